#include "app/CleanseApply.h"

#include "app/JournalWriter.h"
#include "app/ReviewRows.h"
#include "app/TransactionOutcome.h"
#include "app/WorkingSets.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbError.h"
#include "services/Failure.h"
#include "services/Notice.h"
#include "services/Signals.h"
#include "services/uLog.h"
#include "services/uUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <chrono>
#include <ibase.h>
#include <stdexcept>
#include <thread>

namespace cleanse
{

namespace
{
// The name of the supplier product `p` was listed through, which a move does not change.
QString retiringSupplierName(const ProductRow &p, const QList<SupplierRow> &suppliers)
{
    if (!p.moveTo)
        return p.supplier;
    for (const SupplierRow &s : suppliers)
        if (s.id == p.originalSupplierId)
            return s.company;
    return p.supplier;
}

// The refusal naming `suppliers`, which the apply raises before writing anything.
QString retiredCodeRefusal(const QList<SupplierRef> &suppliers, const ColumnType &column)
{
    QString text =
        QStringLiteral("The cleanse was not started and nothing was changed: the store's supplier "
                       "code column (%1) cannot hold the retired code, \"#\" followed by the "
                       "supplier id, of %2. Untick %3 on the supplier list and check the affected "
                       "products again.")
            .arg(column.sqlName(),
                 suppliers.size() == 1 ? QStringLiteral("this supplier")
                                       : QStringLiteral("these %1 suppliers").arg(suppliers.size()),
                 suppliers.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    for (const SupplierRef &s : suppliers)
        text += QStringLiteral("\nSupplier id %1, code %2, %3").arg(s.id).arg(s.code, s.company);
    return text;
}
} // namespace

CleanseApply::CleanseApply(FbConnection &conx, Input input) : fConx(conx), fInput(std::move(input)) {}

QList<SupplierRef> unstorableRetiredCodes(const QList<SupplierRow> &suppliers,
                                          cleansedb::StoreCatalogue &catalogue, cleansedb::ColumnType *column)
{
    QList<qint64> ticked;
    for (const SupplierRow &s : suppliers)
        if (s.retire)
            ticked << s.id;
    const QList<qint64> refused = catalogue.unstorableRetiredCodes(ticked, column);
    QList<SupplierRef> out;
    for (const SupplierRow &s : suppliers)
        if (s.retire && refused.contains(s.id))
            out.append({s.id, s.code, s.company});
    return out;
}

CleanseApply::~CleanseApply() = default;

void CleanseApply::refuseWithoutLog()
{
    // The log is the audit trail of a cleanse: without it the cleanse does not start. Like
    // any refusal before writing, it leaves the product list for another try.
    QString logFolder;
    if (!canWriteLog(&logFolder))
        throw CleanseRefused(QStringLiteral("The activity log cannot be written in the folder %1; the "
                                            "cleanse was not started and nothing was changed. Make the "
                                            "folder writable and start the cleanse again.")
                                 .arg(logFolder)
                                 .toStdString());
}

void CleanseApply::refuseUnstorableCodes(bool logged)
{
    // A retired code the store cannot hold would fail the apply part-way; name those
    // suppliers before anything is written, so the operator can untick them.
    ColumnType codeColumn;
    const QList<SupplierRef> refused =
        unstorableRetiredCodes(fInput.working.suppliers(), fInput.catalogue, &codeColumn);
    if (!refused.isEmpty()) {
        const QString message = retiredCodeRefusal(refused, codeColumn);
        if (logged)
            writeLog(QStringLiteral("TfmMain.StartProcessing: ") + message, 0);
        throw CleanseRefused(message.toStdString());
    }
}

FbTransaction *CleanseApply::begin(FbTransaction *given, std::optional<FbTransaction> &own)
{
    // An open transaction here that was not handed over would be someone else's work, which
    // must be neither committed nor rolled back by the cleanse.
    if (given) {
        if (!given->active())
            throw std::runtime_error(
                "The transaction given to the cleanse is not active; the cleanse was not started.");
        return given;
    }
    if (fConx.inTransaction())
        throw std::runtime_error(
            "A transaction is already open on the connection; the cleanse was not started.");
    return &own.emplace(fConx);
}

void CleanseApply::send(cleansedb::BatchWrite &writes, const QList<cleansedb::WriteStep> &steps)
{
    for (qsizetype sent = 0; sent < steps.size();) {
        stopsignal::checkPoint();
        sent += writes.runBatch(steps, sent);
    }
}

CleanseApply::Build CleanseApply::build(const QList<ProductRow> &products,
                                        const QList<SupplierRow> &suppliers)
{
    enum { Retire, SetCurrentDetail, SetSellPrice };
    enum { BlankDetails, RetireSupplier };
    Build out;
    cleansedb::BatchSelect details(fConx, QString::fromLatin1(cleansedb::kDetailOfSupplier), fBatchSize);
    for (qsizetype first = 0; first < products.size(); first += fBatchSize) {
        const QList<ProductRow> batch = products.mid(first, fBatchSize);
        // The chosen supplier's detail row of each product moved (none for a product kept
        // without a move: 0 may be a supplier of this store). No write of the apply changes a
        // column this reads.
        QList<cleansedb::BatchKey> moves;
        for (const ProductRow &p : batch)
            if (!p.retire && p.moveTo)
                moves.append(cleansedb::BatchKey{p.sid, qint64(*p.moveTo)});
        std::vector<std::optional<qint64>> cids(size_t(moves.size()));
        stopsignal::checkPoint();
        for (details.open(moves); !details.eof(); details.next())
            if (!cids[size_t(details.key())])
                cids[size_t(details.key())] = details.fields(0).asInteger();
        details.close();

        Batch &b = out.products.emplace_back();
        b.rows = batch.size();
        size_t move = 0;
        for (const ProductRow &p : batch) {
            if (p.retire) {
                b.lines << QStringLiteral("Deactivating ") + IntToText(p.sku) + QLatin1Char(' ') +
                               p.description + QLatin1Char(' ') + retiringSupplierName(p, suppliers);
                b.reads.append({JournalWriter::Read::Product, p.sid});
                b.steps.append(cleansedb::WriteStep{Retire, {p.sid}});
                ++out.counts.productsRetired;
                continue;
            }
            if (!p.moveTo)
                continue;
            const std::optional<qint64> cid = cids[move++];
            if (!cid)
                continue;
            b.reads.append({JournalWriter::Read::Product, p.sid});
            b.reads.append({JournalWriter::Read::Detail, *cid});
            b.steps.append(cleansedb::WriteStep{SetCurrentDetail, {*cid, p.sid}});
            ++out.counts.productsMoved;
            // An empty price cell leaves the new detail row's price as it is. As text where the
            // operator's exact decimal is known: the engine converts it to the column's NUMERIC
            // exactly.
            if (!p.exactPrice.isEmpty())
                b.steps.append(cleansedb::WriteStep{SetSellPrice, {p.exactPrice, *cid, p.exactPrice}});
            else if (p.sellPrice)
                b.steps.append(cleansedb::WriteStep{SetSellPrice, {*p.sellPrice, *cid, *p.sellPrice}});
        }
    }
    for (qsizetype first = 0; first < suppliers.size(); first += fBatchSize) {
        const QList<SupplierRow> batch = suppliers.mid(first, fBatchSize);
        Batch &b = out.suppliers.emplace_back();
        b.rows = batch.size();
        for (const SupplierRow &s : batch) {
            if (!s.retire)
                continue;
            b.reads.append({JournalWriter::Read::Supplier, s.id});
            b.steps.append(cleansedb::WriteStep{BlankDetails, {s.id}});
            b.steps.append(cleansedb::WriteStep{RetireSupplier, {s.id}});
            ++out.counts.suppliersRetired;
            out.retiring << s.id;
        }
    }
    return out;
}

void CleanseApply::sendBatches(const QList<Batch> &batches, cleansedb::BatchWrite &writes,
                               JournalWriter &journal, LogLineWriter *log, IProgress &progress)
{
    for (const Batch &b : batches) {
        QList<JournalWriter::Read> reads;
        reads.reserve(b.reads.size());
        for (const auto &[kind, key] : b.reads)
            reads.append({JournalWriter::Read::Kind(kind), key});
        // One batch's writes touch no row another's reads return.
        journal.record(reads);
        // The lines reach the log before their products change, or the cleanse stops.
        for (const QString &line : b.lines)
            log->writeOrThrow(line);
        send(writes, b.steps);
        for (qsizetype i = 0; i < b.rows; ++i) // a step for each row sent
            progress.StepProgress();
    }
}

void CleanseApply::deleteMasterStock(const QList<qint64> &retiring, JournalWriter &journal)
{
    // The tills lower these rows' quantities all day: they are deleted last, a batch of suppliers
    // per round trip, each row recorded as it is deleted, so a till waits for the cleanse only
    // from here to the commit. What the journal needs of them was read and encoded before. A row
    // with a sale in progress is waited for; when that sale commits, Firebird 3 fails the statement
    // with an update conflict, the batch goes back to its savepoint whole and is sent again, and
    // then deletes the row as the sale left it.
    journal.prepareMasterStock(retiring);
    for (qsizetype first = 0; first < retiring.size(); first += fBatchSize) {
        const QList<qint64> batch = retiring.mid(first, fBatchSize);
        retryingSales(batch.size(), [&] { journal.deleteMasterStock(batch); });
    }
}

void CleanseApply::retryingSales(qsizetype suppliers, const std::function<void()> &work)
{
    // Firebird 3 reports a lock wait that ran out as an update conflict too: a batch is tried
    // again only while its tries have not waited the lock timeout, so a row held that long still
    // fails the cleanse as before.
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 1;; ++attempt) {
        stopsignal::checkPoint();
        try {
            work();
            return;
        } catch (const FbError &e) {
            const bool conflict = e.hasCode(isc_update_conflict) || e.hasCode(isc_deadlock);
            if (!conflict || e.hasCode(isc_lock_timeout) || attempt >= kSaleRetries ||
                waited.elapsed() >= 1000LL * fConx.lockTimeout())
                throw;
            ++fRetries;
            writeLog(
                QStringLiteral("The master stock of %1 supplier(s) met a sale being written; tried again "
                               "(try %2).")
                    .arg(suppliers)
                    .arg(attempt + 1),
                0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
        }
    }
}

CleanseApply::Counts CleanseApply::dryRun()
{
    refuseWithoutLog();
    const QList<SupplierRow> suppliers = fInput.working.suppliers();
    const QList<ProductRow> products = fInput.working.products();
    refuseUnstorableCodes(false);
    return build(products, suppliers).counts;
}

void CleanseApply::run(FbTransaction *given)
{
    refuseWithoutLog();
    const QList<SupplierRow> suppliers = fInput.working.suppliers();
    const QList<ProductRow> products = fInput.working.products();
    refuseUnstorableCodes(true);
    // The cleanse's first line names the list it was made from.
    const SupplierListIdentity list = fInput.list;
    writeLogOrThrow(
        QStringLiteral("Cleanse of %1 started with %2")
            .arg(QDir::toNativeSeparators(fConx.param(QStringLiteral("database"))), list.describe()));
    // The way back: without its journal the cleanse does not start either.
    JournalWriter journal(fConx, fConx.param(QStringLiteral("database")), list);
    auto progress = fInput.newProgress();

    // The whole cleanse is one transaction: a failure part-way leaves the store as it was.
    std::optional<FbTransaction> own;
    FbTransaction *tx = nullptr;
    bool committing = false;
    fCounts = {};
    fRetries = 0;
    try {
        tx = begin(given, own);
        const Build built = build(products, suppliers);
        LogLineWriter log; // the activity log opened once for the apply's lines
        {
            cleansedb::BatchWrite writes(
                fConx, {cleansedb::kRetireProduct, cleansedb::kSetCurrentDetail, cleansedb::kSetSellPrice},
                fBatchSize);
            progress->InitialiseProgress(qint32(2 * Build::rowsOf(built.products)));
            sendBatches(built.products, writes, journal, &log, *progress);
        }
        {
            cleansedb::BatchWrite writes(fConx, {cleansedb::kBlankDetails, cleansedb::kRetireSupplier},
                                         fBatchSize);
            const qsizetype supplierRows = Build::rowsOf(built.suppliers);
            progress->InitialiseProgress(qint32(2 * supplierRows));
            for (qsizetype i = 0; i < supplierRows; ++i)
                progress->StepProgress();
            sendBatches(built.suppliers, writes, journal, &log, *progress);
        }
        fCounts = built.counts;
        journal.writeAfter();
        deleteMasterStock(built.retiring, journal);
        journal.complete();
        log.writeOrThrow(QStringLiteral("Undo journal written: ") + QDir::toNativeSeparators(journal.path()));
        // The last moment a stop can still roll the cleanse back.
        stopsignal::checkPoint();
        committing = true;
        stopsignal::commitSent(QStringLiteral("the cleanse"));
        if (given) {
            tx->commit();
        } else {
            tx->commitRetaining();
            tx->dismiss(); // the retained transaction stays open on the connection for what follows
        }
        // From here on a stop no longer abandons the cleanse: it stands, and the exit says so.
        stopsignal::committed(QStringLiteral("the cleanse"));
    } catch (const std::exception &e) {
        const TransactionOutcome outcome = settleFailedTransaction(tx, e, committing);
        // A commit that may have landed keeps its journal: the undo checks the rows anyway.
        if (outcome.result != FailureOutcome::CommitUnknown) {
            journal.markVoid();
            stopsignal::commitRefused();
        }
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + QString::fromUtf8(e.what()) +
                     QStringLiteral(" - ") + outcome.sentence(QStringLiteral("cleanse")),
                 0);
        if (dynamic_cast<const stopsignal::EStopRequested *>(&e))
            throw; // a stop signal ends the program; it is no failure to show
        throw OperatorFailure(failureMessage(e, outcome.result), failureKind(e));
    }
    // Outside the failure path: nothing after the commit may report the cleanse as rolled back.
    fJournalPath = journal.path();
    logCommitted();
}

void CleanseApply::logCommitted()
{
    // Tells a committed cleanse from one whose "Deactivating" lines were rolled back. A log that
    // cannot take it must not leave the operator believing the cleanse did not happen.
    try {
        writeLogOrThrow(
            QStringLiteral("Cleanse committed: %1 products retired, %2 moved, %3 suppliers retired")
                .arg(fCounts.productsRetired)
                .arg(fCounts.productsMoved)
                .arg(fCounts.suppliersRetired));
    } catch (const FileWriteError &e) {
        noticeError(QStringLiteral("The cleanse was committed and its changes stand, but the activity log %1 "
                                   "could not record it, so the log does not show the commit.\n\n%2")
                        .arg(QDir::toNativeSeparators(e.path()), QString::fromUtf8(e.what())));
    }
}

} // namespace cleanse
