#include "app/JournalUndo.h"

#include "app/CleanseTypes.h"
#include "app/TransactionOutcome.h"
#include "db/CleanseWriteBatch.h"
#include "db/DatabaseIdentity.h"
#include "db/JournalTables.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/Failure.h"
#include "services/ProgressSink.h"
#include "services/Signals.h"

#include <QDir>
#include <QHash>
#include <QMap>
#include <map>
#include <memory>

namespace cleanse
{

namespace
{

using ColumnTypes = QHash<QString, QHash<QString, FbField::DataType>>;
using Refusal = std::function<CleanseRefused(const QString &)>;

std::function<void(UndoStep)> &undoObserver()
{
    static std::function<void(UndoStep)> observer;
    return observer;
}

// The rows named by `keys` as they stand now, null for none; each table's keys a batch per round
// trip. With `lock`, each row read is locked until the transaction ends.
QMap<JournalRowKey, QJsonValue> rowsNow(FbConnection &conx, const QList<JournalRowKey> &keys,
                                        bool lock = false, int batchSize = cleansedb::kBatchSize)
{
    QMap<JournalRowKey, QJsonValue> out;
    QMap<QString, QStringList> byTable;
    for (const JournalRowKey &k : keys) {
        byTable[k.table] << k.key;
        out.insert(k, QJsonValue(QJsonValue::Null));
    }
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        const cleansedb::JournalTable &spec = *cleansedb::journalTable(it.key());
        QList<cleansedb::BatchKey> batchKeys;
        for (const QString &key : it.value())
            batchKeys.append(cleansedb::BatchKey{key});
        cleansedb::BatchSelect b(conx, cleansedb::selectJournalled(spec, spec.key(), lock), batchSize);
        QList<bool> seen(batchKeys.size(), false);
        for (b.open(batchKeys); !b.eof(); b.next()) {
            const qsizetype k = b.key();
            if (seen[k])
                continue; // the first row, as a one-row read takes it
            seen[k] = true;
            QJsonObject row;
            for (int i = 0; i < b.fieldCount(); ++i)
                row.insert(b.fieldName(i), encode(b.fields(i)));
            out.insert({it.key(), it.value().at(k)}, row);
        }
    }
    return out;
}

// The master-stock rows the journal deleted, by supplier id.
QMap<QString, int> deletedStock(const ParsedJournal &journal)
{
    QMap<QString, int> out;
    for (const JournalRecord &d : journal.deleted)
        ++out[d.key];
    return out;
}

QList<JournalRowKey> beforeKeys(const ParsedJournal &journal)
{
    QList<JournalRowKey> keys;
    for (const JournalRecord &b : journal.before)
        keys.append(b.rowKey());
    return keys;
}

// A value for a message; CHAR padding left out.
QString shown(const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QStringLiteral("null");
    if (v.isObject())
        return QStringLiteral("bytes ") + v.toObject().value(QStringLiteral("base64")).toString();
    QString text = v.toString();
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The columns of `spec` that differ between two rows.
QStringList differing(const ColumnTypes &types, const cleansedb::JournalTable &spec, const QJsonObject &a,
                      const QJsonObject &b)
{
    QStringList out;
    for (const QString &c : spec.columns)
        if (!sameValue(a.value(c), b.value(c), types.value(spec.table).value(c)))
            out << c;
    return out;
}

// An undo's restores, sent a batch per round trip in the order they are added. Each statement
// has a batch of its own (their parameters share names, not types); a batch goes when it is
// full or when the next restore uses another statement.
class RestoreBatches
{
public:
    RestoreBatches(FbConnection &conx, int batchSize) : fConx(conx), fBatchSize(batchSize) {}

    void add(const QString &statement, cleansedb::BatchKey values)
    {
        if (statement != fStatement) {
            finish();
            fStatement = statement;
        }
        std::unique_ptr<cleansedb::BatchWrite> &writes = fWrites[statement];
        if (!writes)
            writes = std::make_unique<cleansedb::BatchWrite>(fConx, QStringList{statement}, fBatchSize);
        fSteps.append(cleansedb::WriteStep{0, std::move(values)});
        if (fSteps.size() >= writes->batchSize())
            finish();
    }
    /// Sends what is waiting.
    void finish()
    {
        if (fSteps.isEmpty())
            return;
        cleansedb::BatchWrite &writes = *fWrites.at(fStatement);
        for (qsizetype sent = 0; sent < fSteps.size();)
            sent += writes.runBatch(fSteps, sent);
        fSteps.clear();
    }

private:
    FbConnection &fConx;
    int fBatchSize;
    std::map<QString, std::unique_ptr<cleansedb::BatchWrite>> fWrites;
    QString fStatement;
    QList<cleansedb::WriteStep> fSteps;
};

// Whatever was opened, the undo writes only to the database its journal was written for.
void refuseAnotherDatabase(FbConnection &conx, const ParsedJournal &journal, bool databaseMoved,
                           const Refusal &refuse)
{
    cleansedb::DatabaseIdentity here = cleansedb::identifyDatabase(conx);
    const cleansedb::DatabaseIdentity &was = journal.identity;
    const cleansedb::IdentityMatch match = cleansedb::matchIdentity(was, here);
    if (match == cleansedb::IdentityMatch::Same)
        return;
    if (was.created.isEmpty())
        here.created.clear(); // an older journal cannot tell
    if (match == cleansedb::IdentityMatch::Other)
        throw refuse(QStringLiteral("it was written for the database %1, not for %2, which is open, and a "
                                    "database created at another time is another database (another "
                                    "store, a copy made before the cleanse or a restored backup).")
                         .arg(was.describe(), here.describe()));
    if (!databaseMoved)
        throw refuse(QStringLiteral("it was written for the database %1, not for %2, which is open; if the "
                                    "database was moved or copied there, undo it with --database-moved.")
                         .arg(was.describe(), here.describe()));
}

// One undo in the transaction open on its connection: the check that every row still holds
// what the cleanse wrote, then the restores.
class Undo
{
public:
    Undo(FbConnection &conx, const ParsedJournal &journal, int batchSize, IProgress *progress, Refusal refuse)
        : fConx(conx), fQ(conx), fJournal(journal), fBatchSize(batchSize), fProgress(progress),
          fRefuse(std::move(refuse)), fTypes(cleansedb::journalColumnTypes(fQ))
    {
    }

    /// Every row must still hold what the cleanse wrote, or the undo would overwrite later work.
    /// The rows are read and locked first, a batch per round trip: nobody else can change them
    /// between this check and the restore, and one another program is changing fails the undo.
    void refuseLaterChanges()
    {
        stopsignal::checkPoint();
        QStringList changed = changedRows();
        const QStringList stockAdded = addedStock();
        if (changed.isEmpty() && stockAdded.isEmpty())
            return;
        // A journal of a cleanse that never committed (or was undone already): its rows hold
        // what they held before it.
        if (stillAsBefore())
            throw fRefuse(QStringLiteral("every row it names still holds what it held before the cleanse, so "
                                         "the cleanse it records was never committed (or was undone "
                                         "already) and there is nothing to undo."));
        QStringList what;
        if (!changed.isEmpty())
            what << QStringLiteral("%1 row(s) changed after the cleanse").arg(changed.size());
        if (!stockAdded.isEmpty())
            what << QStringLiteral("master-stock rows of %1 supplier(s) were added after the cleanse deleted "
                                   "theirs")
                        .arg(stockAdded.size());
        changed.sort();
        throw fRefuse(
            QStringLiteral("%1; undo them by hand or leave the cleanse as it is.\n%2")
                .arg(what.join(QStringLiteral(", and ")), (stockAdded + changed).join(QLatin1Char('\n'))));
    }

    /// The restores go a batch per round trip, in the order they would go one by one: products,
    /// details and suppliers, then the master-stock rows. A row that fails fails its batch, and
    /// the undo is rolled back whole.
    UndoSummary restore()
    {
        UndoSummary summary;
        RestoreBatches restores(fConx, fBatchSize);
        restoreRows(restores, summary);
        restoreMasterStock(restores, summary);
        restores.finish();
        return summary;
    }

    /// Sends the commit, after `beforeCommit`.
    void commit(FbTransaction &tx, const std::function<void()> &beforeCommit)
    {
        step(UndoStep::Committing); // the last chance to leave the store as it was
        if (beforeCommit)
            beforeCommit();
        stopsignal::commitSent(QStringLiteral("the undo"));
        try {
            tx.commit();
        } catch (const std::exception &e) {
            // Sorted as the apply sorts its own: only a commit that may have landed is reported so.
            if (settleFailedTransaction(&tx, e, true).result != FailureOutcome::CommitUnknown) {
                stopsignal::commitRefused();
                throw;
            }
            throw OperatorFailure(
                failureMessage(e, FailureOutcome::CommitUnknown, QStringLiteral("the undo")), failureKind(e));
        }
        stopsignal::committed(QStringLiteral("the undo"));
        step(UndoStep::Committed);
    }

private:
    void step(UndoStep s)
    {
        if (s != UndoStep::Committed)
            stopsignal::checkPoint();
        if (const auto &observer = undoObserver())
            observer(s);
        if (fProgress && (s == UndoStep::Checking || s == UndoStep::Restoring))
            fProgress->StepProgress();
    }

    // The rows that no longer hold what the cleanse wrote, each with what differs; locked.
    QStringList changedRows()
    {
        const QMap<JournalRowKey, QJsonValue> rowsAfter =
            rowsNow(fConx, fJournal.after.keys(), true, fBatchSize);
        QStringList changed;
        for (auto it = fJournal.after.cbegin(); it != fJournal.after.cend(); ++it) {
            step(UndoStep::Checking);
            const cleansedb::JournalTable &spec = *cleansedb::journalTable(it.key().table);
            const QJsonValue now = rowsAfter.value(it.key());
            if (now.isNull() && it.value().isNull())
                continue;
            const QString where = QStringLiteral("%1 %2 %3").arg(spec.table, spec.key(), it.key().key);
            if (now.isNull() || it.value().isNull()) {
                changed << where + (now.isNull() ? QStringLiteral(": the row is gone")
                                                 : QStringLiteral(": the row is back"));
                continue;
            }
            const QJsonObject was = it.value().toObject(), is = now.toObject();
            QStringList columns;
            for (const QString &c : differing(fTypes, spec, was, is))
                columns << QStringLiteral("%1 is %2, the cleanse wrote %3")
                               .arg(c, shown(is.value(c)), shown(was.value(c)));
            if (!columns.isEmpty())
                changed << where + QStringLiteral(": ") + columns.join(QStringLiteral("; "));
        }
        return changed;
    }

    // The suppliers whose master-stock rows came back after the cleanse deleted them.
    QStringList addedStock()
    {
        const QMap<QString, int> journalled = deletedStock(fJournal);
        const QList<qint64> counts = cleansedb::masterStockCounts(fConx, journalled.keys(), fBatchSize);
        QStringList added;
        qsizetype i = 0;
        for (auto it = journalled.cbegin(); it != journalled.cend(); ++it) {
            step(UndoStep::Checking);
            const qint64 count = counts.at(i++);
            fStockNow.insert(it.key(), count);
            if (count > 0)
                added << QStringLiteral("TBL_MASTER_STOCK: %1 row(s) of supplier id %2 were added after the "
                                        "cleanse deleted its rows")
                             .arg(count)
                             .arg(it.key());
        }
        return added;
    }

    // True when every row holds what it held before the cleanse.
    bool stillAsBefore()
    {
        const QMap<JournalRowKey, QJsonValue> rowsBefore =
            rowsNow(fConx, beforeKeys(fJournal), false, fBatchSize);
        for (const JournalRecord &b : fJournal.before) {
            step(UndoStep::Checking);
            const QJsonValue now = rowsBefore.value(b.rowKey());
            if (now.isNull() ||
                !differing(fTypes, *cleansedb::journalTable(b.table), b.row, now.toObject()).isEmpty())
                return false;
        }
        const QMap<QString, int> journalled = deletedStock(fJournal);
        for (auto it = journalled.cbegin(); it != journalled.cend(); ++it)
            if (fStockNow.value(it.key()) < it.value())
                return false;
        return true;
    }

    void restoreRows(RestoreBatches &restores, UndoSummary &summary)
    {
        for (const cleansedb::JournalTable &spec : cleansedb::journalTables()) {
            const QHash<QString, FbField::DataType> &tableTypes = fTypes[spec.table];
            const QString restore = cleansedb::restoreJournalled(spec);
            for (const JournalRecord &b : fJournal.before) {
                if (b.table != spec.table)
                    continue;
                step(UndoStep::Restoring);
                cleansedb::BatchKey values; // V1, V2, ... then K, as the update names them
                for (qsizetype i = 1; i < spec.columns.size(); ++i)
                    values.push_back(
                        restoreValue(b.row.value(spec.columns.at(i)), tableTypes.value(spec.columns.at(i))));
                values.push_back(restoreValue(b.row.value(spec.key()), tableTypes.value(spec.key())));
                restores.add(restore, std::move(values));
                ++(spec.table == QLatin1String("TBL_PRODUCTS")          ? summary.products
                   : spec.table == QLatin1String("TBL_PRODUCT_DETAILS") ? summary.details
                                                                        : summary.suppliers);
            }
        }
    }

    // Deleted master-stock rows go back with every column the table stores today; a column
    // the journal names but the table no longer has would lose data, so it refuses.
    void restoreMasterStock(RestoreBatches &restores, UndoSummary &summary)
    {
        if (fJournal.deleted.isEmpty())
            return;
        const QStringList live = cleansedb::storedColumns(fQ, cleansedb::kMasterStockTable);
        const QHash<QString, FbField::DataType> stockTypes =
            cleansedb::columnTypes(fQ, live, cleansedb::kMasterStockTable);
        for (const JournalRecord &d : fJournal.deleted) {
            step(UndoStep::Restoring);
            QStringList columns;
            for (const QString &c : live)
                if (d.row.contains(c))
                    columns << c;
            for (auto it = d.row.constBegin(); it != d.row.constEnd(); ++it)
                if (!live.contains(it.key()))
                    throw fRefuse(
                        QStringLiteral("the column %1 of TBL_MASTER_STOCK, which the journal holds, "
                                       "no longer exists.")
                            .arg(it.key()));
            cleansedb::BatchKey values;
            for (const QString &c : std::as_const(columns))
                values.push_back(restoreValue(d.row.value(c), stockTypes.value(c)));
            restores.add(cleansedb::insertMasterStock(columns), std::move(values));
            ++summary.masterStock;
        }
    }

    FbConnection &fConx;
    FbQuery fQ;
    const ParsedJournal &fJournal;
    int fBatchSize;
    IProgress *fProgress;
    Refusal fRefuse;
    ColumnTypes fTypes;              ///< of the journalled columns, by table and column
    QMap<QString, qint64> fStockNow; ///< master-stock rows of each journalled supplier id now
};

} // namespace

QString undoRefusal(const QString &journalPath, const QString &problem)
{
    return QStringLiteral("The journal %1 was not undone and nothing was changed: %2")
        .arg(QDir::toNativeSeparators(journalPath), problem);
}

void setUndoObserver(std::function<void(UndoStep)> observer)
{
    undoObserver() = std::move(observer);
}

JournalRowsNow compareWithDatabase(FbConnection &conx, const ParsedJournal &journal)
{
    JournalRowsNow out;
    const FbReadTransaction reads(conx, FbIsolation::Snapshot); // one state of the database
    FbQuery q(conx);
    const ColumnTypes types = cleansedb::journalColumnTypes(q);
    const auto same = [&types](const cleansedb::JournalTable &spec, const QJsonValue &a,
                               const QJsonValue &b) {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();
        return differing(types, spec, a.toObject(), b.toObject()).isEmpty();
    };
    const QMap<JournalRowKey, QJsonValue> now = rowsNow(conx, beforeKeys(journal));
    for (const JournalRecord &b : journal.before) {
        const cleansedb::JournalTable &spec = *cleansedb::journalTable(b.table);
        const QJsonValue before(b.row), after = journal.after.value(b.rowKey()), is = now.value(b.rowKey());
        if (same(spec, before, after))
            continue; // a row the cleanse left as it was tells nothing
        if (same(spec, is, after))
            ++out.asWritten;
        else if (same(spec, is, before))
            ++out.asBefore;
        else
            ++out.neither;
    }
    const QMap<QString, int> journalled = deletedStock(journal);
    const QList<qint64> counts = cleansedb::masterStockCounts(conx, journalled.keys());
    qsizetype i = 0;
    for (auto it = journalled.cbegin(); it != journalled.cend(); ++it) {
        const qint64 count = counts.at(i++);
        if (count == 0)
            ++out.asWritten;
        else if (count >= it.value())
            ++out.asBefore;
        else
            ++out.neither;
    }
    return out;
}

UndoSummary undoJournal(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                        const std::function<void()> &beforeCommit, bool databaseMoved, int batchSize,
                        IProgress *progress)
{
    const Refusal refuse = [&journalPath](const QString &why) {
        return CleanseRefused(undoRefusal(journalPath, why).toStdString());
    };
    if (!journal.problem.isEmpty())
        throw refuse(journal.problem);
    refuseAnotherDatabase(conx, journal, databaseMoved, refuse);

    FbTransaction tx(conx);
    Undo undo(conx, journal, batchSize, progress, refuse);
    undo.refuseLaterChanges();
    const UndoSummary summary = undo.restore();
    undo.commit(tx, beforeCommit);
    return summary;
}

UndoSummary undoJournal(FbConnection &conx, const QString &journalPath,
                        const std::function<void()> &beforeCommit)
{
    return undoJournal(conx, readJournalFile(journalPath), journalPath, beforeCommit);
}

} // namespace cleanse
