/*
 * Holds the review's two in-memory tables and fills them in two steps. LoadSupplierFile reads the
 * supplier list, drops repeated codes, looks up the rest in the store and adds one ticked row per
 * supplier found. CheckAffectedProducts reads the products of the suppliers that step left ticked,
 * in batches, with their alternative suppliers and, optionally, twelve months of sales, then adds
 * one product row each with a proposed tick. The ticks at that moment become fRetiring, which
 * later filters alternatives, and fProposed keeps what was proposed. Typed prices are kept as
 * exact text, and every progress step and every opened query is a stop-signal checkpoint.
 */
#include "app/CleanseReview.h"

#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbError.h"
#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uSignals.h"
#include "services/uUtils.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVariant>
#include <algorithm>
#include <ibase.h>
#include <stdexcept>

using namespace cleanse;

namespace
{
// Removes leading and trailing blanks and control characters.
QString trimControl(const QString &s)
{
    // Any character at or below 0x20 counts as blank, so " ACME\r" becomes "ACME" and an all-blank
    // field becomes empty.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

} // namespace

namespace
{
// Every progress step is a cancellation point: after a stop signal the step in progress is
// abandoned there, and the apply rolls back as on any other failure.
class TStoppableProgress final : public IProgress
{
public:
    // Takes ownership of the inner display and forwards every call to it.
    explicit TStoppableProgress(std::unique_ptr<IProgress> inner) : fInner(std::move(inner)) {}
    void InitialiseProgress(qint32 max) override
    {
        // The checkpoint comes before the inner display moves, so a stopped step is never shown as
        // done.
        stopsignal::checkPoint();
        fInner->InitialiseProgress(max);
    }
    void StepProgress() override
    {
        stopsignal::checkPoint();
        fInner->StepProgress();
    }
    // Setting a value or a status text is not a checkpoint.
    void SetProgress(qint64 value) override { fInner->SetProgress(value); }
    void setMainStatus(const QString &text) override { fInner->setMainStatus(text); }
    void setMinorStatus(const QString &text) override { fInner->setMinorStatus(text); }

private:
    std::unique_ptr<IProgress> fInner;
};
} // namespace

const QString CleanseReview::kSupplierListResource = QStringLiteral(":/SLISTCSV");

CleanseReview::CleanseReview(FbConnection &conx)
    : fConx(conx), fQ1(std::make_unique<FbQuery>(conx)), fQ2(std::make_unique<FbQuery>(conx)),
      fSup(std::make_unique<MemTable>()), fPrd(std::make_unique<MemTable>())
{

    fSup->addFieldDef(col::kSuppId, FieldType::Integer);
    fSup->addFieldDef(col::kSuppCode, FieldType::String, 10);
    fSup->addFieldDef(col::kCompany, FieldType::String, 30);
    fSup->addFieldDef(col::kDeactivate, FieldType::String, 1);

    fPrd->addFieldDef(col::kSid, FieldType::Integer);
    fPrd->addFieldDef(col::kCid, FieldType::Integer);
    fPrd->addFieldDef(col::kDescription, FieldType::String, 30);
    fPrd->addFieldDef(col::kProductCode, FieldType::String, 20);
    fPrd->addFieldDef(col::kSellPrice, FieldType::Float);
    fPrd->addFieldDef(col::kDeactivate, FieldType::String, 1);
    fPrd->addFieldDef(col::kSupplier, FieldType::String, 30);
    fPrd->addFieldDef(col::kAlternativeCount, FieldType::Integer);
    fPrd->addFieldDef(col::kOriginalSuppId, FieldType::Integer);
    fPrd->addFieldDef(col::kSuppId, FieldType::Integer);
    fPrd->addFieldDef(col::kSales, FieldType::Float);
    fPrd->addFieldDef(col::kSku, FieldType::Integer);
    // Both data sets are created only after all of their field definitions.
    fSup->createDataSet();
    fPrd->createDataSet();
    MemField price = fPrd->fieldByName(col::kSellPrice);
    price.setCurrency(true);
    // A typed price the store cannot hold is refused at the cell, not at the end of the apply.
    price.setOnSetText([this](const QString &text) {
        PriceRule rule;
        try {
            // sellPriceRule may have to read the database; its failure becomes a MemTableError so
            // the cell reports it like a bad price.
            rule = sellPriceRule();
        } catch (const std::exception &e) {
            throw MemTableError(QStringLiteral("The sell price was not changed: the store's price column "
                                               "could not be read. %1")
                                    .arg(QString::fromUtf8(e.what())));
        }
        QVariant value;
        QString error;
        QString exact;
        if (!parsePrice(text, QLocale(), rule, &value, &error, &exact))
            throw MemTableError(error);
        // The float cell cannot hold every price the column can; the apply writes the digits.
        setExactSellPrice(fPrd->fieldByName(col::kSid).asInteger(), exact);
        return value;
    });
}

CleanseReview::~CleanseReview()
{
    // Queries go before the connection they run on.
    fQ2.reset();
    fQ1.reset();
}

void CleanseReview::setProgressFactory(IProgressFactory *factory)
{
    // A null factory falls back to the silent one, so fProgress is never null.
    fProgress = factory ? factory : &fSilent;
}

std::unique_ptr<IProgress> CleanseReview::newProgress()
{
    // Every display is wrapped, so each of its steps can stop the step.
    return std::make_unique<TStoppableProgress>(fProgress->createProgress(TProgressOptions(poBar), true));
}

void CleanseReview::openQuery(FbQuery &q)
{
    // Checked before the round trip, so a stop lands before the query runs, and only queries that
    // are actually opened are counted.
    stopsignal::checkPoint();
    ++fStatements;
    q.open();
}

const SupplierList &CleanseReview::supplierList()
{
    // Built from fListResource on first use; setSupplierListResource clears fList, so the next
    // call reads the new resource.
    if (!fList)
        fList = SupplierList::builtIn(fListResource);
    return *fList;
}

bool CleanseReview::LoadSupplierFile()
{
    const FbReadTransaction reads(fConx); // one read transaction for the step's lookups
    auto progress = newProgress();
    MemTable &sup = *fSup;
    // Unfilters, closes and recreates the table to empty it before refilling.
    sup.setFiltered(false);
    sup.close();
    sup.createDataSet();

    const QStringList lines = supplierList().lines();

    progress->InitialiseProgress(qint32(lines.size()));
    QStringList codes;
    QSet<QString> listed;
    for (const QString &line : lines) {
        progress->StepProgress();
        // The code is the second comma-separated field of the line, as GetFieldSep counts from
        // zero.
        const QString code = trimControl(GetFieldSep(1, line, QStringLiteral(",")));
        if (code.isEmpty())
            continue;
        if (code == QLatin1String("Ovrel"))
            continue; // the wholesaler's own code
        // A code the list names twice is one supplier: its products are listed once, in the
        // report as in the plan's check.
        if (listed.contains(code))
            continue;
        listed.insert(code);
        codes << code;
    }
    // A code with no match in the store comes back with a non-positive id and gets no row.
    for (const SupplierFound &found : findSuppliers(codes)) {
        if (found.id <= 0)
            continue;
        sup.append();
        sup.fieldByName(col::kSuppId).setAsInteger(found.id);
        sup.fieldByName(col::kSuppCode).setAsString(found.code);
        sup.fieldByName(col::kCompany).setAsString(found.company);
        // Every supplier found starts ticked for retirement.
        sup.fieldByName(col::kDeactivate).setAsString(QStringLiteral("1"));
        sup.post();
    }
    sup.first();
    // The progress window closes before any notice shows.
    progress.reset();

    if (sup.isEmpty())
        noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
    // Returns true even when no supplier matched; the caller checks hasSuppliers.
    return true;
}

// The product working set's fields, looked up once per step rather than once per value.
struct CleanseReview::ProductFields {
    // Handles for prd's fields; CheckAffectedProducts makes them after recreating the data set, so
    // they refer to the current fields.
    explicit ProductFields(MemTable &prd)
        : sid(prd.fieldByName(col::kSid)), cid(prd.fieldByName(col::kCid)), sku(prd.fieldByName(col::kSku)),
          description(prd.fieldByName(col::kDescription)), supplier(prd.fieldByName(col::kSupplier)),
          productCode(prd.fieldByName(col::kProductCode)), sellPrice(prd.fieldByName(col::kSellPrice)),
          originalSupplier(prd.fieldByName(col::kOriginalSuppId)),
          deactivate(prd.fieldByName(col::kDeactivate)),
          alternativeCount(prd.fieldByName(col::kAlternativeCount)), sales(prd.fieldByName(col::kSales))
    {
    }
    MemField sid, cid, sku, description, supplier, productCode, sellPrice, originalSupplier, deactivate,
        alternativeCount, sales;
};

bool CleanseReview::CheckAffectedProducts()
{
    const FbReadTransaction reads(fConx); // one read transaction for the step's selects
    MemTable &sup = *fSup;
    MemTable &prd = *fPrd;
    // A quick filter left on a grid must not hide rows from the step.
    sup.setFiltered(false);
    prd.setFiltered(false);
    {
        sup.disableControls();
        std::unique_ptr<IProgress> progress;
        // The guard releases the progress and re-enables the grid even when a checkpoint or a read
        // throws.
        const auto release = qScopeGuard([&] {
            progress.reset(); // the progress window goes first, then the grid repaints
            sup.enableControls();
        });
        progress = newProgress();

        // The ticks as they stand now: alternatives among these are not counted or offered.
        fRetiring.clear();
        for (sup.first(); !sup.eof(); sup.next())
            if (sup.fieldByName(col::kDeactivate).asInteger() > 0)
                fRetiring.insert(sup.fieldByName(col::kSuppId).asInteger());
        sup.first();
        prd.close();
        prd.createDataSet();
        fProposed.clear();

        const QDate day = asOf();
        // The sales window runs from twelve months before the as-of day to that day, as date-time
        // values.
        const double dat1 = QDateToDateTime(twelveMonthsBefore(day));
        const double dat2 = QDateToDateTime(day);

        // The reads go first, a batch of suppliers or products per round trip.
        QList<qint64> ticked;
        // Collected in table order with the same tick test as the loop at 487, so listed[i]
        // belongs to the i-th ticked supplier that the loop meets.
        for (sup.first(); !sup.eof(); sup.next())
            if (sup.fieldByName(col::kDeactivate).asInteger() > 0)
                ticked << sup.fieldByName(col::kSuppId).asInteger();
        // The progress counts the suppliers as their products arrive, then each product once,
        // over its two reads.
        progress->InitialiseProgress(qint32(ticked.size()));
        const std::vector<QList<ListedProduct>> listed =
            listProducts(ticked, [&] { progress->StepProgress(); });
        QList<std::pair<qint64, qint64>> products;
        QList<qint64> sids;
        for (const QList<ListedProduct> &ofSupplier : listed)
            for (const ListedProduct &p : ofSupplier) {
                products.append({p.sid, p.supplierId});
                sids << p.sid;
            }
        // Reinitialised to count products for the alternative and sales reads.
        progress->InitialiseProgress(qint32(products.size()));
        int reads = 0;
        // With sales each product reports twice, once per read, so the bar steps on every second
        // call: 3 products make 6 calls and 3 steps.
        const int readsEach = fReadsSales ? 2 : 1;
        const auto step = [&] {
            if (++reads % readsEach == 0)
                progress->StepProgress();
        };
        stopsignal::checkPoint();
        fStatements += products.size();
        const std::vector<QList<qint64>> alternatives =
            cleansedb::alternativeSuppliers(fConx, products, cleansedb::kBatchSize, step);
        // Without the sales read every product keeps 0.0 and so is proposed for retirement.
        std::vector<double> sales(size_t(sids.size()), 0.0);
        if (fReadsSales) {
            stopsignal::checkPoint();
            fStatements += sids.size();
            sales = cleansedb::sales12Months(fConx, sids, dat1, dat2, cleansedb::kBatchSize, step);
        }

        ProductFields fields(prd);
        // `product` indexes alternatives and sales in the same flattened order as products and
        // sids were built.
        size_t next = 0, product = 0;
        for (sup.first(); !sup.eof(); sup.next()) {
            if (sup.fieldByName(col::kDeactivate).asInteger() <= 0)
                continue;
            const qint64 origSupp = sup.fieldByName(col::kSuppId).asInteger();
            for (const ListedProduct &p : listed[next]) {
                appendProductRow(fields, p, origSupp, alternatives[product], sales[product]);
                ++product;
            }
            ++next;
        }
        sup.first();
        prd.first();
    }
    // After the block, so the progress window is gone and the grid is enabled before the notice.
    if (prd.isEmpty())
        noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
    return true;
}

void CleanseReview::appendProductRow(ProductFields &f, const ListedProduct &p, qint64 origSupp,
                                     const QList<qint64> &alternativeIds, double sales)
{
    MemTable &prd = *fPrd;
    prd.append();
    f.sid.setAsInteger(p.sid);
    f.cid.setAsInteger(p.cid);
    f.sku.setAsInteger(p.sku);
    f.description.setAsString(p.description);
    f.supplier.setAsString(p.company);
    f.productCode.setAsString(p.productCode);
    if (!p.noPrice) // a missing price stays missing, not 0
        f.sellPrice.setAsFloat(p.price);
    f.originalSupplier.setAsInteger(origSupp);
    // Counts only alternatives not being retired: ids {5, 7} with 7 retiring give 1.
    qint64 count = 0;
    for (qint64 id : alternativeIds)
        count += !fRetiring.contains(id);
    f.alternativeCount.setAsInteger(count);
    f.sales.setAsFloat(sales);
    // No sales in the window proposes retirement, and any sales propose keeping.
    f.deactivate.setAsString(sales == 0.0 ? QStringLiteral("1") : QStringLiteral("0"));
    prd.post();
    // Records step two's proposal by SID, the baseline later edits are measured against.
    fProposed.insert(p.sid, {sales == 0.0, p.noPrice ? std::nullopt : std::optional<double>(p.price)});
}

QList<CleanseReview::Orphan> CleanseReview::keptWithoutSupplier(bool showProgress)
{
    // A cursor of its own walks every row: the grid keeps its filter and its current row, and
    // is not repainted for each product.
    const std::unique_ptr<MemTable> prd = fPrd->clone();
    std::unique_ptr<IProgress> progress;
    if (showProgress) {
        progress = newProgress();
        progress->InitialiseProgress(qint32(prd->recordCount()));
    }
    const MemField deactivate = prd->fieldByName(col::kDeactivate), moveTo = prd->fieldByName(col::kSuppId),
                   alternatives = prd->fieldByName(col::kAlternativeCount), sku = prd->fieldByName(col::kSku),
                   description = prd->fieldByName(col::kDescription);
    QList<Orphan> out;
    for (prd->first(); !prd->eof(); prd->next()) {
        if (progress)
            progress->StepProgress();
        // Skips retired rows, rows moved to a supplier (SUPP_ID set) and rows with a non-retiring
        // alternative; what remains is kept with no supplier.
        if (deactivate.asInteger() == 1 || !moveTo.isNull() || alternatives.asInteger() > 0)
            continue;
        out.append({sku.asInteger(), description.asString()});
    }
    return out;
}

QString CleanseReview::keptWithoutSupplierQuestion(const QList<Orphan> &orphans)
{
    constexpr qsizetype shown = 10;
    QString text =
        orphans.size() == 1
            ? QStringLiteral("1 kept product will be left without an active supplier: the supplier "
                             "being retired is its only one that is active and not a special offer.")
            : QStringLiteral("%1 kept products will be left without an active supplier: the supplier "
                             "being retired is the only one of each that is active and not a special "
                             "offer.")
                  .arg(orphans.size());
    // Names at most ten: 13 orphans give ten lines and then "... and 3 more."
    for (qsizetype i = 0; i < orphans.size() && i < shown; ++i)
        text += QStringLiteral("\n%1 %2").arg(IntToText(orphans.at(i).sku), orphans.at(i).description);
    if (orphans.size() > shown)
        text += QStringLiteral("\n... and %1 more.").arg(orphans.size() - shown);
    return text + QStringLiteral("\n\nGo on to the confirmation? No returns to the product list.");
}

void CleanseReview::toggleDeactivate(MemTable &table)
{
    table.edit();
    auto f = table.fieldByName(col::kDeactivate);
    f.setAsInteger(1 - f.asInteger());
    table.post();
}

bool CleanseReview::supplierIsLink() const
{
    // Reads the current product row only.
    return fPrd->fieldByName(col::kAlternativeCount).asInteger() > 0;
}

QList<QPair<qint64, QString>> CleanseReview::alternatives()
{
    MemTable &prd = *fPrd;
    FbQuery &q = *fQ2;
    // q2 is shared, so it is closed before its SQL and parameters change; the guard closes it
    // again even if reading throws.
    q.close();
    q.setSQL(cleansedb::kAlternatives);
    q.params(0).setAsInteger(prd.fieldByName(col::kSid).asInteger());
    // Excludes the product's original supplier through the second parameter.
    q.params(1).setAsInteger(prd.fieldByName(col::kOriginalSuppId).asInteger());
    openQuery(q);
    const auto closeQuery = qScopeGuard([&q] { q.close(); });

    // The cursor is forward-only: read every alternative before deciding.
    QList<QPair<qint64, QString>> rows;
    for (; !q.eof(); q.next())
        if (!fRetiring.contains(q.fields(0).asInteger())) // retiring too: no alternative
            rows.append({q.fields(0).asInteger(), q.fields(1).asString()});
    return rows;
}

void CleanseReview::moveTo(qint64 suppId, const QString &company)
{
    MemTable &prd = *fPrd;
    prd.edit();
    prd.fieldByName(col::kSuppId).setAsInteger(suppId);
    prd.fieldByName(col::kSupplier).setAsString(company);
    // A move always keeps the product, and the SUPP_ID it sets marks the row as moved for
    // keptWithoutSupplier.
    prd.fieldByName(col::kDeactivate).setAsInteger(0);
    prd.post();
}

QString CleanseReview::exactSellPrice(qint64 sid, double shown) const
{
    const QString text = fExactPrices.value(sid);
    bool ok = false;
    // Parsed in the C locale, so the kept text must use a dot. For example "1.10" kept and 1.1
    // shown return "1.10"; once the cell holds 1.2, or no text was kept, the result is empty.
    const double value = QLocale::c().toDouble(text, &ok);
    return ok && value == shown ? text : QString();
}

void CleanseReview::moveToAlternative()
{
    const QList<QPair<qint64, QString>> rows = alternatives();
    // One alternative moves the row without asking; none does nothing; several need an asker, and
    // without one nothing happens.
    if (rows.size() == 1) {
        moveTo(rows.first().first, rows.first().second);
    } else if (rows.size() >= 2 && fAsker) {
        QStringList list;
        for (const auto &r : rows)
            list << IntToText(r.first) + QStringLiteral("@N@") + r.second;
        if (fAsker->selectFromList(QStringLiteral("Supplier Selection"),
                                   QStringLiteral("Select the new Supplier"), list)) {
            for (const QString &entry : std::as_const(list)) {
                if (GetFieldSep(1, entry, QStringLiteral("@")) == QLatin1String("Y")) {
                    moveTo(TextToInt(GetFieldSep(0, entry, QStringLiteral("@")), 0),
                           GetFieldSep(2, entry, QStringLiteral("@")));
                    break;
                }
            }
        }
    }
}
