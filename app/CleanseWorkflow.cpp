#include "app/CleanseWorkflow.h"

#include "app/CleanseApply.h"
#include "app/CleanseReview.h"

using namespace cleanse;

CleanseWorkflow::CleanseWorkflow() : fConx(std::make_unique<FbConnection>())
{
    fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    fReview = std::make_unique<CleanseReview>(*fConx);
}

CleanseWorkflow::~CleanseWorkflow()
{
    // The review's queries go before the connection they run on.
    fReview.reset();
}

void CleanseWorkflow::setProgressFactory(IProgressFactory *factory)
{
    fReview->setProgressFactory(factory);
}

void CleanseWorkflow::setSelectionAsker(ISelectionAsker *asker)
{
    fReview->setSelectionAsker(asker);
}

void CleanseWorkflow::setSupplierListResource(const QString &path)
{
    fReview->setSupplierListResource(path);
}

void CleanseWorkflow::setAsOf(const QDate &day)
{
    fReview->setAsOf(day);
}

void CleanseWorkflow::setReadsSales(bool reads)
{
    fReview->setReadsSales(reads);
}

QDate CleanseWorkflow::asOf() const
{
    return fReview->asOf();
}

bool CleanseWorkflow::LoadSupplierFile()
{
    return fReview->LoadSupplierFile();
}

bool CleanseWorkflow::CheckAffectedProducts()
{
    return fReview->CheckAffectedProducts();
}

void CleanseWorkflow::setSupplierList(const SupplierList &list)
{
    fReview->setSupplierList(list);
}

const SupplierList &CleanseWorkflow::supplierList()
{
    return fReview->supplierList();
}

qint64 CleanseWorkflow::statementsExecuted() const
{
    return fReview->statementsExecuted();
}

bool CleanseWorkflow::StartProcessing()
{
    return apply(nullptr);
}

bool CleanseWorkflow::StartProcessing(FbTransaction &transaction)
{
    return apply(&transaction);
}

CleanseWorkflow::ApplyCounts CleanseWorkflow::DryRun()
{
    return CleanseApply(*fConx, *fReview).dryRun();
}

bool CleanseWorkflow::apply(FbTransaction *given)
{
    CleanseApply apply(*fConx, *fReview);
    apply.run(given);
    fLastJournal = apply.journalPath();
    fLastCounts = apply.counts();
    return true;
}
