#pragma once
// The one door to the cleanse for every front end (the wizard, the command line, the tests): the
// connection, the two read steps, the working sets with the operator's edits, the store's
// catalogue and the apply, kept apart from the widgets so they run the same everywhere.
#include "app/CleanseApply.h"
#include "app/CleanseTypes.h"
#include "app/PriceRule.h"
#include "app/ReviewRows.h"
#include "app/SupplierList.h"
#include "app/WorkingSets.h"
#include "db/StatementMeter.h"
#include "db/StoreCatalogue.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/ProgressSink.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>
namespace cleanse
{

/// Holds the connection, runs steps one and two into the working sets and the apply (step three)
/// on what they hold.
class CleanseWorkflow
{
public:
    /// Where the embedded supplier list is read from.
    static const QString kSupplierListResource;

    CleanseWorkflow();
    ~CleanseWorkflow();

    FbConnection &conx() { return *fConx; }
    /// The working tables for the grids, the operator's edits and the typed rows.
    cleanse::WorkingSets &working() { return *fWorking; }
    /// The store's column types.
    cleansedb::StoreCatalogue &catalogue() { return *fCatalogue; }
    /// The stop-signal checkpoint and count of the cleanse's statements.
    cleansedb::StatementMeter &meter() { return fMeter; }

    /// Progress displays come from here (silent ones unless set).
    void setProgressFactory(IProgressFactory *factory);
    /// A progress display whose every step is a stop-signal checkpoint.
    std::unique_ptr<IProgress> newProgress();
    /// The chooser used by moveToAlternative.
    void setSelectionAsker(ISelectionAsker *asker) { fAsker = asker; }
    /// Where the supplier list is read from (tests point it elsewhere).
    void setSupplierListResource(const QString &path);
    /// The day the twelve-month sales window of step two ends on; an invalid date (the default)
    /// takes the system date when the step runs.
    void setAsOf(const QDate &day) { fAsOf = day; }
    /// The day step two's sales window ends on: the one set, else today's system date.
    QDate asOf() const { return fAsOf.isValid() ? fAsOf : QDate::currentDate(); }
    /// Whether step two sums each product's twelve months of sales (the default). A check that
    /// only compares a plan's decisions with the store needs none, and the sales lines are the
    /// most pages step two reads.
    void setReadsSales(bool reads) { fReadsSales = reads; }
    /// The list the steps match (the built-in one unless set).
    void setSupplierList(const cleanse::SupplierList &list) { fList = list; }
    /// The list in use; reads the built-in one on first use.
    const cleanse::SupplierList &supplierList();

    /// Matches the supplier list against the store into the supplier table; returns true when it
    /// ran to its end. Check working().hasSuppliers() after.
    bool LoadSupplierFile();
    /// Lists the active products of the ticked suppliers with alternatives and sales into the
    /// product table. Check working().hasProducts() after.
    bool CheckAffectedProducts();

    /// The current product row's alternatives (supplier id and company) that the link offers:
    /// active, not on special offer, not being retired.
    QList<QPair<qint64, QString>> alternatives();
    /// Moves the current product row to another supplier (chooser when several).
    void moveToAlternative();
    /// The company of `suppId` among product row `row`'s alternatives, none when it is not one.
    std::optional<QString> alternativeCompany(int row, qint64 suppId);

    /// What "Sell Price" accepts, from TBL_PRODUCT_DETAILS.SELL_PRICE as the database declares
    /// it; read once per database.
    cleanse::PriceRule sellPriceRule();
    /// The ticked suppliers whose retired code ("#" and the id) TBL_SUPPLIERS.SUPP_CODE cannot
    /// hold; `column` receives the column's type.
    QList<cleanse::SupplierRef> unstorableRetiredCodes(cleanse::ColumnType *column = nullptr);

    /// What an apply changed, or would change.
    using ApplyCounts = CleanseApply::Counts;

    /// Writes the cleanse in one transaction of its own and commits it retaining. On failure
    /// rolls all of it back and throws an OperatorFailure whose message says what happened and
    /// that nothing was changed. Refuses to start while another transaction is open.
    bool StartProcessing();
    /// The same in the caller's transaction on conx(), for example the snapshot the plan was
    /// checked in: commits it at the end, or rolls it back on failure.
    bool StartProcessing(FbTransaction &transaction);

    /// What StartProcessing() would change, read in the transaction open on conx(); writes
    /// nothing. Throws CleanseRefused for what the apply would refuse before writing.
    ApplyCounts DryRun();

    /// The undo journal of the last committed apply (empty before one).
    QString lastJournal() const { return fLastJournal; }

    /// What the last committed apply changed: a move counts only where the product still had
    /// the chosen supplier's detail row when the apply ran.
    ApplyCounts lastApplyCounts() const { return fLastCounts; }

    /// What the apply writes from: these working sets, catalogue, list and progress.
    CleanseApply::Input applyInput();

    /// Counts the statements executed (benchmarks).
    qint64 statementsExecuted() const { return fMeter.executed(); }

private:
    bool apply(FbTransaction *given);

    std::unique_ptr<FbConnection> fConx;
    cleansedb::StatementMeter fMeter;
    std::unique_ptr<cleansedb::StoreCatalogue> fCatalogue;
    std::unique_ptr<FbQuery> fAlternatives;
    std::unique_ptr<cleanse::WorkingSets> fWorking;
    SilentProgressFactory fSilent;
    IProgressFactory *fProgress = &fSilent;
    ISelectionAsker *fAsker = nullptr;
    QString fListResource = kSupplierListResource;
    std::optional<cleanse::SupplierList> fList;
    QDate fAsOf;
    bool fReadsSales = true;
    QString fLastJournal;
    ApplyCounts fLastCounts;
};

} // namespace cleanse
