#pragma once
// Step three of the cleanse: writes what the review decided in one transaction, with the
// undo journal and the activity log's lines, and counts what it changed.
#include "app/CleanseTypes.h"
#include "app/SupplierList.h"
#include "db/CleanseWriteBatch.h"
#include "db/StoreCatalogue.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class IProgress;
class LogLineWriter;

namespace cleanse
{
struct ProductRow;
struct SupplierRow;
class JournalWriter;
class WorkingSets;
} // namespace cleanse
namespace cleanse
{

class CleanseApply
{
public:
    /// What a committed apply changed: a move counts only where the product still had the
    /// chosen supplier's detail row when the apply ran.
    struct Counts {
        int productsRetired = 0;
        int productsMoved = 0;
        int suppliersRetired = 0;
    };

    /// What the apply writes from: the working sets as they stand, the store's catalogue, the
    /// list they were made from and where its progress shows.
    struct Input {
        WorkingSets &working;
        cleansedb::StoreCatalogue &catalogue;
        SupplierListIdentity list;
        std::function<std::unique_ptr<IProgress>()> newProgress;
    };

    /// Writes on `conx` what the working sets of `input` hold.
    CleanseApply(FbConnection &conx, Input input);
    ~CleanseApply();

    /// Runs the cleanse in `given` (committed at the end) or, when null, in a transaction of
    /// its own committed retaining. Refusals before writing throw CleanseRefused; a failure
    /// after rolls the cleanse back and throws an OperatorFailure.
    void run(FbTransaction *given);

    /// What run() would commit, read in the transaction open on the connection: the same
    /// refusals (CleanseRefused, with no log line) and counts, and nothing written, no journal
    /// made, no log line of a cleanse.
    Counts dryRun();

    /// The undo journal and the counts of the committed apply.
    QString journalPath() const { return fJournalPath; }
    Counts counts() const { return fCounts; }

    /// Products or suppliers whose statements go to the server in one round trip (tests).
    void setBatchSize(int size) { fBatchSize = size; }
    /// How often a batch of master-stock rows was tried again after meeting a sale.
    int retries() const { return fRetries; }

    /// Tries of a batch that meets one sale after another before the cleanse gives up.
    static constexpr int kSaleRetries = 50;

private:
    /// One round trip of writes: the rows the journal records first, the log lines, the steps.
    struct Batch {
        QList<std::pair<int, qint64>> reads; ///< the rows the journal records: kind, key
        QList<cleansedb::WriteStep> steps;
        QStringList lines;
        qsizetype rows = 0; ///< products or suppliers it stands for (progress)
    };
    /// Everything the apply writes, built before the first write from the working sets and the
    /// chosen suppliers' detail rows.
    struct Build {
        QList<Batch> products;
        QList<Batch> suppliers;
        QList<qint64> retiring; ///< suppliers whose master stock goes
        Counts counts;
        /// The rows `batches` stand for, which the progress counts.
        static qsizetype rowsOf(const QList<Batch> &batches)
        {
            qsizetype n = 0;
            for (const Batch &b : batches)
                n += b.rows;
            return n;
        }
    };

    void refuseWithoutLog();
    void refuseUnstorableCodes(bool logged);
    FbTransaction *begin(FbTransaction *given, std::optional<FbTransaction> &own);
    Build build(const QList<cleanse::ProductRow> &products, const QList<cleanse::SupplierRow> &suppliers);
    void sendBatches(const QList<Batch> &batches, cleansedb::BatchWrite &writes,
                     cleanse::JournalWriter &journal, LogLineWriter *log, IProgress &progress);
    void deleteMasterStock(const QList<qint64> &retiring, cleanse::JournalWriter &journal);
    void retryingSales(qsizetype suppliers, const std::function<void()> &work);
    void send(cleansedb::BatchWrite &writes, const QList<cleansedb::WriteStep> &steps);
    void logCommitted();

    FbConnection &fConx;
    Input fInput;
    QString fJournalPath;
    Counts fCounts;
    int fBatchSize = cleansedb::kBatchSize;
    int fRetries = 0;
};

/// The ticked suppliers of `suppliers` whose retired code ("#" and the id) the store's
/// TBL_SUPPLIERS.SUPP_CODE cannot hold; `column` receives the column's type.
QList<SupplierRef> unstorableRetiredCodes(const QList<SupplierRow> &suppliers,
                                          cleansedb::StoreCatalogue &catalogue,
                                          cleansedb::ColumnType *column = nullptr);

} // namespace cleanse
