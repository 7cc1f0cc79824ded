#pragma once
// The undo journal of an apply: before every change, the rows it changes as they were; before
// the commit, the values it wrote and a closing "complete" record. JSON Lines beside the
// activity logs, so a cleanse can be taken back by --undo.
//
// Line 1:  {"kind":"header","format":"supplier-cleanse undo journal","version":1,
//           "program":..,"database":..,"started":..}
// Rows:    {"kind":"before","table":"TBL_PRODUCTS","key":"12","row":{"SID":"12",..}}
//          {"kind":"deleted","table":"TBL_MASTER_STOCK","supplier":"5","row":{every column}}
//          {"kind":"after","table":..,"key":..,"row":{..}}   (what the apply left)
// Last:    {"kind":"complete","rows":N,"finished":..}
// A value is null, a JSON string (numbers, dates and times as exact text; text and blobs whose
// bytes are valid UTF-8), or {"base64":".."} for text and blob bytes that are not.
#include "platform/sql/FbQuery.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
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
    /// header. Throws CleanseRefused, naming the folder, when it cannot be written.
    CleanseJournal(FbConnection &conx, const QString &database);
    ~CleanseJournal();
    CleanseJournal(const CleanseJournal &) = delete;
    CleanseJournal &operator=(const CleanseJournal &) = delete;

    /// Where the journal is (with ".void" once voided).
    QString path() const { return fPath; }

    /// Records a product row before it changes (once per row).
    void recordProduct(qint64 sid);
    /// Records a product detail row before it changes (once per row).
    void recordDetail(qint64 cid);
    /// Records, before a supplier is retired, its master-stock rows (every column), its detail
    /// rows and its supplier row.
    void recordSupplier(qint64 suppId);
    /// Reads what the apply wrote into every recorded row, writes it, the closing record, and
    /// flushes the file to disk. Throws when the file cannot be written.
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
    void recordRows(const QString &table, const QString &where, qint64 value);

    FbConnection &fConx;
    std::unique_ptr<FbQuery> fQ;
    QFile fFile;
    QString fPath;
    QSet<QString> fSeen;
    QList<Tracked> fTracked;
    QStringList fStockColumns; ///< TBL_MASTER_STOCK's stored columns, read once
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

/// The database a journal was written for (its header), empty when the file cannot be read.
QString journalDatabase(const QString &journalPath);

/// Restores every row of the journal in one transaction on `conx`. Throws CleanseRefused,
/// writing nothing, when the journal is void, incomplete or damaged, or when a row no longer
/// holds what the cleanse wrote (the message names the rows).
UndoSummary undoJournal(FbConnection &conx, const QString &journalPath);

} // namespace cleanse
