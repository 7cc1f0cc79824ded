/*
 * Drives the cleanse's steps over one Firebird connection and the working sets that carry their
 * state from step to step. LoadSupplierFile matches the list's codes to suppliers;
 * CheckAffectedProducts reads the products of the suppliers ticked there. The alternative-supplier
 * calls move the current product, and StartProcessing or DryRun hand everything to CleanseApply.
 * Each read step runs inside one read transaction. Every progress window is wrapped so that its
 * initialisation and each of its steps is a point where a stop signal takes effect.
 */
#include "app/CleanseWorkflow.h"

#include "app/CleanseApply.h"
#include "app/ProductStep.h"
#include "app/SupplierStep.h"
#include "platform/sql/FbError.h"
#include "services/Signals.h"
#include "services/uUtils.h"

#include <QScopeGuard>

namespace cleanse
{

namespace
{
// Every progress step is a cancellation point: after a stop signal the step in progress is
// abandoned there, and the apply rolls back as on any other failure.
class StoppableProgress final : public IProgress
{
public:
    // Owns the wrapped progress and forwards every call to it.
    explicit StoppableProgress(std::unique_ptr<IProgress> inner) : fInner(std::move(inner)) {}
    void InitialiseProgress(qint32 max) override
    {
        stopsignal::checkPoint();
        fInner->InitialiseProgress(max);
    }
    void StepProgress() override
    {
        stopsignal::checkPoint();
        fInner->StepProgress();
    }
    // Setting a value or a status text is no cancellation point; only initialisation and steps
    // check for a stop.
    void SetProgress(qint64 value) override { fInner->SetProgress(value); }
    void setMainStatus(const QString &text) override { fInner->setMainStatus(text); }
    void setMinorStatus(const QString &text) override { fInner->setMinorStatus(text); }

private:
    std::unique_ptr<IProgress> fInner;
};
} // namespace

const QString CleanseWorkflow::kSupplierListResource = QStringLiteral(":/SLISTCSV");

// The catalogue and the alternatives query run on this connection; the price rule is read through
// the catalogue each time the working sets ask for it.
CleanseWorkflow::CleanseWorkflow() : fConx(std::make_unique<FbConnection>())
{
    fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    fCatalogue = std::make_unique<cleansedb::StoreCatalogue>(*fConx, fMeter);
    fAlternatives = std::make_unique<FbQuery>(*fConx);
    fWorking = std::make_unique<WorkingSets>();
    fWorking->setPriceRule([this] { return sellPriceRule(); });
}

CleanseWorkflow::~CleanseWorkflow()
{
    // Queries go before the connection they run on.
    fAlternatives.reset();
    // Reset here, while fConx still exists, so neither outlives its connection.
    fCatalogue.reset();
}

void CleanseWorkflow::setProgressFactory(IProgressFactory *factory)
{
    // A null factory falls back to the silent one, so fProgress is never null.
    fProgress = factory ? factory : &fSilent;
}

std::unique_ptr<IProgress> CleanseWorkflow::newProgress()
{
    // Every progress this class hands out is wrapped, so each step of each step-run can be
    // stopped.
    return std::make_unique<StoppableProgress>(fProgress->createProgress(TProgressOptions(poBar), true));
}

void CleanseWorkflow::setSupplierListResource(const QString &path)
{
    fListResource = path;
    // Dropping the built list makes the next supplierList() rebuild it from the new path.
    fList.reset();
}

const SupplierList &CleanseWorkflow::supplierList()
{
    // Built once, on first use, from the current resource path.
    if (!fList)
        fList = SupplierList::builtIn(fListResource);
    return *fList;
}

bool CleanseWorkflow::LoadSupplierFile()
{
    const FbReadTransaction reads(*fConx); // one read transaction for the step's lookups
    auto progress = newProgress();
    // Cleared first: if reading the list or matching throws, the step leaves no suppliers rather
    // than the previous ones.
    fWorking->setSuppliers({});
    const QStringList codes = listedSupplierCodes(supplierList().lines(), *progress);
    fWorking->setSuppliers(matchSuppliers(*fConx, fMeter, codes));
    return true;
}

bool CleanseWorkflow::CheckAffectedProducts()
{
    const FbReadTransaction reads(*fConx); // one read transaction for the step's selects
    MemTable &sup = fWorking->cdsSup();
    // A quick filter left on a grid must not hide rows from the step.
    sup.setFiltered(false);
    fWorking->cdsPrd().setFiltered(false);
    sup.disableControls();
    std::unique_ptr<IProgress> progress;
    // On any exit the progress window closes before controls are re-enabled, so the grid repaints
    // once the window is gone.
    const auto release = qScopeGuard([&] {
        progress.reset(); // the progress window goes first, then the grid repaints
        sup.enableControls();
    });
    progress = newProgress();
    // Built once, so the suppliers that were read are the same ones setProducts is given.
    const ProductQuery query{fWorking->tickedSuppliers(), asOf(), fReadsSales};
    fWorking->clearProducts();
    fWorking->setProducts(readAffectedProducts(*fConx, fMeter, query, *progress), query.suppliers);
    return true;
}

QList<QPair<qint64, QString>> CleanseWorkflow::alternatives()
{
    return readAlternatives(*fAlternatives, fMeter, fWorking->currentSid(),
                            fWorking->currentOriginalSupplier(), fWorking->retiring());
}

void CleanseWorkflow::moveToAlternative()
{
    // One alternative moves the product without asking; with two or more and an asker, the chooser
    // decides and its first ticked entry wins. No alternatives, no asker, a cancel or nothing
    // ticked leaves the product where it is.
    const QList<QPair<qint64, QString>> rows = alternatives();
    if (rows.size() == 1) {
        fWorking->moveTo(rows.first().first, rows.first().second);
    } else if (rows.size() >= 2 && fAsker) {
        QList<SelectionEntry> list;
        for (const auto &r : rows)
            list.append({r.first, false, r.second});
        if (fAsker->selectFromList(QStringLiteral("Supplier Selection"),
                                   QStringLiteral("Select the new Supplier"), list)) {
            for (const SelectionEntry &entry : std::as_const(list)) {
                if (entry.ticked) {
                    fWorking->moveTo(entry.id, entry.text);
                    break;
                }
            }
        }
    }
}

std::optional<QString> CleanseWorkflow::alternativeCompany(int row, qint64 suppId)
{
    // Makes `row` current, because alternatives() reads the current product; the last alternative
    // whose id matches gives the name, and nullopt means it is not among them.
    fWorking->setCurrentProduct(row);
    std::optional<QString> company;
    for (const auto &[id, name] : alternatives())
        if (id == suppId)
            company = name;
    return company;
}

PriceRule CleanseWorkflow::sellPriceRule()
{
    // Not cached here: each call rebuilds the rule from the catalogue's SELL_PRICE column.
    return PriceRule::forColumn(fCatalogue->sellPriceColumn());
}

QList<SupplierRef> CleanseWorkflow::unstorableRetiredCodes(ColumnType *column)
{
    return cleanse::unstorableRetiredCodes(fWorking->suppliers(), *fCatalogue, column);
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
    return CleanseApply(*fConx, applyInput()).dryRun();
}

// `given` is null for an apply that runs its own transaction. A throwing run leaves fLastJournal
// and fLastCounts from the previous apply.
bool CleanseWorkflow::apply(FbTransaction *given)
{
    CleanseApply apply(*fConx, applyInput());
    apply.run(given);
    fLastJournal = apply.journalPath();
    fLastCounts = apply.counts();
    return true;
}

CleanseApply::Input CleanseWorkflow::applyInput()
{
    // Progress is passed as a factory, so the apply opens its own stoppable windows as it needs
    // them.
    return {*fWorking, *fCatalogue, supplierList().identity(), [this] { return newProgress(); }};
}

} // namespace cleanse
