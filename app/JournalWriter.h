#pragma once
// Writes the undo journal of an apply (app/JournalFormat.h): before every change, the rows it
// changes as they were; before the commit, the values it wrote and a closing "complete" record.
#include "app/JournalFormat.h"
#include "app/SupplierList.h"
#include "db/CleanseBatch.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

class FbConnection;
class FbQuery;

namespace cleanse
{

/// The journal file of one apply. Created before the apply writes anything; completed and
/// flushed to disk before the commit; renamed to "<name>.void" when the apply is rolled back
/// (or left neither completed nor voided).
class JournalWriter
{
public:
    /// Creates the file in the log folder, named after `database` and the time, and writes its
    /// header, which names the database as the engine on `conx` does (and its server, for a
    /// server connection), and the supplier list `list` when known. Throws CleanseRefused,
    /// naming the folder, when it cannot be written.
    JournalWriter(FbConnection &conx, const QString &database, const SupplierListIdentity &list = {});
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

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
        JournalRowKey row;
        QString where; ///< the column the row was read by, and its value
        qint64 value = 0;
    };
    void writeLine(const QJsonObject &record);
    void writeBytes(const QByteArray &line);
    void recordRows(const QString &table, const QString &where, qint64 value, const QList<QJsonObject> &rows);
    struct Batched;
    /// The rows `select` (one ":V" parameter) gives for each of `values`, a batch per round trip.
    QList<QList<QJsonObject>> readRows(const QString &select, const QList<cleansedb::BatchKey> &values);
    /// The master-stock rows of a supplier with their identity in this transaction.
    QString stockSelect();

    FbConnection &fConx;
    std::unique_ptr<FbQuery> fQ;
    QFile fFile;
    QString fPath;
    QSet<JournalRowKey> fSeen;
    QList<Tracked> fTracked;
    qsizetype fAfterWritten = 0; ///< the tracked rows whose "after" record is written
    std::map<QString, std::unique_ptr<Batched>> fBatched; ///< the batched selects, by their statement
    QStringList fStockColumns;                            ///< TBL_MASTER_STOCK's stored columns, read once
    struct PreparedRow {
        QString version; ///< the transaction that wrote the row as prepared
        QByteArray line; ///< its "deleted" record
    };
    QHash<QByteArray, PreparedRow> fPrepared;             ///< by the row's key in this transaction
    QCryptographicHash fHash{QCryptographicHash::Sha256}; ///< of every line written so far
    int fRows = 0;
    bool fDone = false;
};

} // namespace cleanse
