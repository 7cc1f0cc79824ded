#pragma once
// The undo journal of an apply: before every change, the rows it changes as they were; before
// the commit, the values it wrote and a closing "complete" record. JSON Lines beside the
// activity logs, so a cleanse can be taken back by --undo.
//
// Line 1:  {"kind":"header","format":"supplier-cleanse undo journal","version":2,
//           "program":..,"database":..,"server":..,"host":..,"database_created":..,"started":..,
//           "supplier_list":{"name":..,"lines":N,"sha256":..}}
//          "database" is the engine's own name for the file; "server" the Firebird server it
//          was reached through (host or host/port), empty for the embedded engine; "host" the
//          machine holding the file as cleansedb::serverIdentity() names it and
//          "database_created" the engine's creation time of the database (both absent in older
//          journals); "supplier_list" the list the cleanse was made from (absent in older
//          journals).
// Rows:    {"kind":"before","table":"TBL_PRODUCTS","key":"12","row":{"SID":"12",..}}
//          {"kind":"after","table":..,"key":..,"row":{..}}   (what the apply left)
//          {"kind":"deleted","table":"TBL_MASTER_STOCK","supplier":"5","row":{every column}}
//          Readers take the records in any order.
// Last:    {"kind":"complete","rows":N,"sha256":..,"finished":..}
//          "sha256" is the hex SHA-256 of the exact bytes of every line before this one.
// Version 1 journals lack "server" and "sha256" (and their "database" is the path as given).
// A value is null, a JSON string (numbers, dates and times as exact text; text and blobs whose
// bytes are valid UTF-8), or {"base64":".."} for text and blob bytes that are not.
#include "app/SupplierList.h"
#include "db/CleanseBatch.h"
#include "db/DatabaseIdentity.h"
#include "platform/sql/FbQuery.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class FbConnection;

namespace cleanse
{

/// The journal file of one apply. Created before the apply writes anything; completed and
/// flushed to disk before the commit; renamed to "<name>.void" when the apply is rolled back
/// (or left neither completed nor voided).
class CleanseJournal
{
public:
    /// The file name's extension.
    static const QString kSuffix;
    /// Appended to the name of the journal of an apply that was rolled back.
    static const QString kVoidSuffix;

    /// Creates the file in the log folder, named after `database` and the time, and writes its
    /// header, which names the database as the engine on `conx` does (and its server, for a
    /// server connection), and the supplier list `list` when known. Throws CleanseRefused,
    /// naming the folder, when it cannot be written.
    CleanseJournal(FbConnection &conx, const QString &database, const SupplierListIdentity &list = {});
    ~CleanseJournal();
    CleanseJournal(const CleanseJournal &) = delete;
    CleanseJournal &operator=(const CleanseJournal &) = delete;

    /// Where the journal is (with ".void" once voided).
    QString path() const { return fPath; }

    /// Reads the master-stock rows (every column) of each supplier in `suppIds` and makes their
    /// records ready, so that deleteMasterStock() has little left to do while it holds them.
    void prepareMasterStock(const QList<qint64> &suppIds);
    /// Deletes the master-stock rows of each supplier in `suppIds` and records each as it was
    /// deleted (every column), in the suppliers' order, in one round trip. A batch that fails
    /// changes nothing and records nothing, so it can be tried again.
    void deleteMasterStock(const QList<qint64> &suppIds);
    /// What one record() entry reads: a product row or a product detail row (once per row), or a
    /// supplier's detail rows and its supplier row.
    struct Read {
        enum Kind { Product, Detail, Supplier } kind;
        qint64 id;
    };
    /// Records `reads` in their order, as the one-row calls would one after the other, reading
    /// the rows a batch of keys per round trip. Call it before any of them changes.
    void record(const QList<Read> &reads);
    /// Reads and writes what the apply wrote into every row recorded so far, and flushes the
    /// file to disk. Throws when the file cannot be written.
    void writeAfter();
    /// Writes what the apply wrote into every recorded row not written yet, the closing record,
    /// and flushes the file to disk. Throws when the file cannot be written.
    void complete();
    /// Marks the journal of a rolled-back apply void. Never throws.
    void markVoid();

private:
    struct Tracked {
        QString table;
        QString key;
        QString where; ///< the column the row was read by, and its value
        qint64 value = 0;
    };
    void writeLine(const QJsonObject &record);
    void recordRows(const QString &table, const QString &where, qint64 value, const QList<QJsonObject> &rows);
    struct Batched;
    /// The rows `select` (one ":V" parameter) gives for each of `values`, a batch per round trip.
    QList<QList<QJsonObject>> readRows(const QString &select, const QList<cleansedb::BatchKey> &values);

    FbConnection &fConx;
    std::unique_ptr<FbQuery> fQ;
    QFile fFile;
    QString fPath;
    QSet<QString> fSeen;
    QList<Tracked> fTracked;
    qsizetype fAfterWritten = 0; ///< the tracked rows whose "after" record is written
    std::map<QString, std::unique_ptr<Batched>> fBatched; ///< the batched selects, by their statement
    QStringList fStockColumns;                            ///< TBL_MASTER_STOCK's stored columns, read once
    QString stockSelect();
    struct PreparedRow {
        QString version; ///< the transaction that wrote the row as prepared
        QByteArray line; ///< its "deleted" record
    };
    QHash<QByteArray, PreparedRow> fPrepared;             ///< by the row's key in this transaction
    QCryptographicHash fHash{QCryptographicHash::Sha256}; ///< of every line written so far
    int fRows = 0;
    bool fDone = false;
};

/// What an undo restored.
struct UndoSummary {
    int products = 0;
    int details = 0;
    int suppliers = 0;
    int masterStock = 0;
};

/// A journal as read from its bytes, before any database is looked at.
struct JournalRecord {
    QString table;
    QString key; ///< the row's key; for a deleted master-stock row, its supplier id
    QJsonObject row;
};
struct ParsedJournal {
    /// Why it cannot be undone, one sentence ("it is void, ..."); empty when it can be.
    QString problem;
    int version = 0;
    QString database; ///< the header's database
    QString server;   ///< the server it was reached through; empty for a local file
    /// The database it was written for; older journals leave the creation time empty and name
    /// the machine by "server" (empty: this machine).
    cleansedb::DatabaseIdentity identity;
    QList<JournalRecord> before;
    QList<JournalRecord> deleted;
    /// What the cleanse left, by table and key; null for a row that was gone.
    QMap<QPair<QString, QString>, QJsonValue> after;

    /// What to open for the database the journal was written for.
    QString target() const;
};

/// Reads and checks a journal line by line from `in`: its form, its record count and checksum.
/// Never throws; a journal that cannot be undone comes back with its problem.
ParsedJournal readJournal(QIODevice &in);
/// The same for a journal held in memory.
ParsedJournal readJournal(const QByteArray &bytes);
/// The same for the file at `journalPath` (void by its name, or unreadable with the system's
/// reason).
ParsedJournal readJournalFile(const QString &journalPath);

/// The operator's message for a journal refused for `problem`.
QString undoRefusal(const QString &journalPath, const QString &problem);

/// The database a journal's header names.
cleansedb::DatabaseIdentity journalIdentity(const QJsonObject &header);

/// The database a journal was written for (what to open), empty when the file cannot be read.
QString journalDatabase(const QString &journalPath);

/// How the rows a journal names stand in its database now: each row the cleanse changed, and each
/// supplier whose master stock it deleted, holds what the cleanse left, what it held before, or
/// neither (changed since).
struct JournalRowsNow {
    int asWritten = 0;
    int asBefore = 0;
    int neither = 0;
};
/// Compares the rows of a complete `journal` with the database on `conx`, a batch per round trip,
/// in a read-only transaction of its own. Throws FbError.
JournalRowsNow compareWithDatabase(FbConnection &conx, const ParsedJournal &journal);

/// Where an undo is, told at each of its cancellation points.
enum class UndoStep {
    Checking,   ///< a row is about to be compared with what the cleanse wrote
    Restoring,  ///< a row is about to be written back
    Committing, ///< the commit is about to be sent
    Committed   ///< the commit returned
};
/// Called at every step of every undo of this process (progress displays and tests); empty
/// for none.
void setUndoObserver(std::function<void(UndoStep)> observer);

/// Restores every row of `journal` (read from `journalPath`) in one transaction on `conx`.
/// Throws CleanseRefused, writing nothing, when the journal has a problem or when a row no
/// longer holds what the cleanse wrote (the message names the rows). Every row checked and
/// every row restored is a cancellation point, and so is the moment before the commit; a stop
/// there rolls the undo back. A connection lost during the commit throws an OperatorFailure
/// saying the undo may or may not have reached the database.
/// `beforeCommit`, when given, runs right before the commit is sent (the undo's record of itself).
/// The database on `conx` must be the one the journal names: another creation time is refused
/// always; another path or server (a copy, or the database moved) only unless `databaseMoved`.
/// The row checks and the restores travel `batchSize` rows a round trip at most.
UndoSummary undoJournal(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                        const std::function<void()> &beforeCommit = {}, bool databaseMoved = false,
                        int batchSize = cleansedb::kBatchSize);
/// Reads the journal at `journalPath`, then undoes it as above.
UndoSummary undoJournal(FbConnection &conx, const QString &journalPath,
                        const std::function<void()> &beforeCommit = {});

} // namespace cleanse
