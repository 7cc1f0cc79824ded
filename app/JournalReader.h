#pragma once
// Reads an undo journal (app/JournalFormat.h) from its bytes, before any database is looked at:
// the records an undo restores, whether it can be undone at all, and what the history shows of it.
#include "app/JournalFormat.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

namespace cleanse
{

/// A row record: a journalled row as it was before the apply, or a master-stock row it deleted.
struct JournalRecord {
    QString table;
    QString key; ///< the row's key; for a deleted master-stock row, its supplier id
    QJsonObject row;

    /// The row, for a row before the apply.
    JournalRowKey rowKey() const { return {table, key}; }
};

/// What the history shows of a journal, counted from every record whatever its problem.
struct JournalTally {
    /// The first line as a header; left empty when the journal has no line.
    JournalHeader header;
    /// The "before" records of each table and the "deleted" ones.
    int products = 0;
    int details = 0;
    int suppliers = 0;
    int masterStock = 0;
    /// The "after" records of products, and of those the products left inactive.
    int productsAfter = 0;
    int productsRetiredAfter = 0;
    bool anyAfter = false; ///< some "after" record is there
    bool complete = false; ///< a closing record is there
    bool voided = false;   ///< a void record is there
};

/// A journal as read from its bytes.
struct ParsedJournal {
    /// Why it cannot be undone, one sentence ("it is void, ..."); empty when it can be. A journal
    /// that cannot be undone holds no records.
    QString problem;
    int version = 0;
    QString database; ///< the header's database
    QString server;   ///< the server it was reached through; empty for a local file
    /// The database it was written for; older journals leave the creation time empty and name
    /// the machine by "server" (empty: this machine).
    cleansedb::DatabaseIdentity identity;
    QList<JournalRecord> before;
    QList<JournalRecord> deleted;
    /// What the cleanse left, by row; null for a row that was gone.
    QMap<JournalRowKey, QJsonValue> after;
    JournalTally tally;

    /// What to open for the database the journal was written for.
    QString target() const;
};

/// The problem of the journal of an apply that was rolled back.
inline const QString kVoidProblem =
    QStringLiteral("it is void, since the cleanse it belongs to was rolled back.");

/// Reads and checks a journal line by line from `in`: its form, its record count and checksum.
/// Never throws; a journal that cannot be undone comes back with its problem.
ParsedJournal readJournal(QIODevice &in);
/// The same for a journal held in memory.
ParsedJournal readJournal(const QByteArray &bytes);
/// The same for the file at `journalPath` (void by its name, or unreadable with the system's
/// reason).
ParsedJournal readJournalFile(const QString &journalPath);

/// Opens the journal at `journalPath` as `file`, refusing one of more than `maxBytes` (above 0);
/// returns why it cannot be read ("it cannot be read: ..."), empty when it is open.
QString openJournalFile(QFile &file, const QString &journalPath, qint64 maxBytes = 0);

/// The database a journal was written for (what to open), empty when the file cannot be read.
QString journalDatabase(const QString &journalPath);

/// A journal's own identity: the hex SHA-256 of its bytes.
QString journalSha256(const QByteArray &bytes);
/// journalSha256() of the file at `journalPath`; empty when it cannot be read.
QString journalFileSha256(const QString &journalPath);

} // namespace cleanse
