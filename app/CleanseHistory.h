#pragma once
// The cleanses recorded in the log folder, read from their undo journals (and the records their
// undos left beside them) into typed entries for the history window and --history.
#include "app/SupplierList.h"
#include "db/DatabaseIdentity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class FbConnection;

namespace cleanse
{

/// What became of a recorded cleanse.
enum class CleanseState {
    Committed,    ///< its journal is complete and no undo is recorded
    Undone,       ///< an undo of it committed
    RolledBack,   ///< its journal is void
    CutOff,       ///< its journal ends before the closing record: the program stopped mid-way
    Damaged,      ///< its journal was changed after it was written, or cannot be read
    NotCommitted, ///< its journal is complete, but its database holds what it held before
    Unknown       ///< neither its files nor its database tell whether it (or its undo) committed
};
/// "committed", "undone", "rolled back", "cut off", "damaged", "not committed", "unknown".
QString stateName(CleanseState state);

/// One cleanse as its journal records it.
struct CleanseEntry {
    QString journal;                      ///< the journal's path
    QDateTime started;                    ///< UTC; invalid when the journal does not say
    QString program;                      ///< program and version
    QString database;                     ///< as the journal names it
    cleansedb::DatabaseIdentity identity; ///< the database the journal was written for
    SupplierListIdentity list;            ///< unknown for journals written before lists were recorded
    /// What the cleanse wrote; -1 where the journal holds no record of it (cut off before).
    int productsRetired = -1;
    int productsMoved = -1;
    int suppliersRetired = 0;
    /// The rows an undo restores.
    int products = 0;
    int details = 0;
    int suppliers = 0;
    int masterStock = 0;
    CleanseState state = CleanseState::Damaged;
    QString problem;       ///< why it cannot be undone; empty for a committed cleanse
    QDateTime undoneAt;    ///< when an undo committed (UTC), for an undone cleanse
    bool undoSent = false; ///< an undo of it sent its commit (it may not have landed)
    /// True once the state was checked against the database rather than taken from the files.
    bool checked = false;

    /// True when the history offers to undo it.
    bool canUndo() const { return state == CleanseState::Committed; }
};

/// Reads the journal at `journalPath` (and its undo record) into an entry. Never throws.
CleanseEntry readCleanseEntry(const QString &journalPath);

/// The cleanses whose journals are in `folder`, newest first. With `of`, only those of that
/// database: the same file on the same server, created at the same time where the journal
/// records it; a journal that names the file only by `openedAs` (the path as given, as the first
/// journals did) on the same server counts too.
QList<CleanseEntry> readCleanseHistory(const QString &folder,
                                       const std::optional<cleansedb::DatabaseIdentity> &of = std::nullopt,
                                       const QString &openedAs = {});

/// Settles the state of `entry` by what the database on `conx` (the one its journal names)
/// holds now: "committed" only when its rows hold what the cleanse wrote, "undone" when they hold
/// what they held before and an undo of it sent its commit, "not committed" when they hold what
/// they held before and no undo did, "unknown" (saying why) when some rows hold the one and some
/// the other. Entries whose files already settle it (rolled back, cut off, damaged) are left.
/// Throws FbError when the database cannot be read.
void checkAgainstDatabase(CleanseEntry &entry, FbConnection &conx);

/// The list as the history shows it: "NAME (N lines)", or "not recorded".
QString listLabel(const SupplierListIdentity &list);

/// One line for scripts, fields separated by tabs: start (UTC, ISO), state, program, list,
/// products retired, products moved, suppliers retired ("?" where unknown), database, journal.
QString historyLine(const CleanseEntry &entry);

/// An undo's refusal with at most `rows` of the rows it names, and how many more there are.
QString shortenedRefusal(const QString &message, int rows = 10);

} // namespace cleanse
