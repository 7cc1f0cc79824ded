// The review's typed rows and calls for those outside it (the report, the plan, the apply),
// and the store's column checks the review answers for.
#include "app/CleanseReview.h"
#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "services/uSignals.h"

#include <QLocale>
#include <QScopeGuard>
#include <cmath>

using namespace cleanse;

// Reads one column's type through the shared fQ1, closing whatever it held first. No row gives a
// ColumnType with found false; otherwise type, subType, length, precision and scale come in the
// query's column order.
ColumnType CleanseReview::columnType(const QString &table, const QString &column)
{
    FbQuery &q = *fQ1;
    q.close();
    q.setSQL(cleansedb::kColumnType);
    q.params(0).setAsString(table);
    q.params(1).setAsString(column);
    openQuery(q);
    // Closes fQ1 on every return, the not-found one included, and if a field read throws.
    const auto closeQuery = qScopeGuard([&q] { q.close(); });
    ColumnType t;
    if (q.eof())
        return t;
    t.found = true;
    t.type = int(q.fields(0).asInteger());
    t.subType = int(q.fields(1).asInteger());
    t.length = int(q.fields(2).asInteger());
    t.precision = int(q.fields(3).asInteger());
    t.scale = int(q.fields(4).asInteger());
    return t;
}

// Lists the suppliers ticked to retire whose retired code, "#" followed by the id, the store's
// SUPP_CODE cannot hold, and passes that column's type out through `column` when given. A missing
// column or a text blob column gives an empty list. Example: id 12345 gives "#12345", six
// characters: a varchar(5) lists the supplier, a varchar(6) does not. An eight-digit id is always
// listed, because of the varchar(7) cast.
QList<SupplierRef> CleanseReview::unstorableRetiredCodes(ColumnType *column)
{
    const ColumnType code = columnType(QStringLiteral("TBL_SUPPLIERS"), QStringLiteral("SUPP_CODE"));
    if (column)
        *column = code;
    QList<SupplierRef> out;
    if (!code.found || code.isTextBlob())
        return out;
    MemTable &sup = *fSup;
    // Unfiltered, so a supplier hidden by a grid filter is still checked.
    sup.setFiltered(false);
    for (sup.first(); !sup.eof(); sup.next()) {
        if (sup.fieldByName(col::kDeactivate).asInteger() <= 0)
            continue;
        const qint64 id = sup.fieldByName(col::kSuppId).asInteger();
        // The retire statement casts the id to varchar(7): a longer id fails there too.
        const qsizetype idLength = QString::number(id).size();
        // "1 +" counts the "#". A column that is not text lists every ticked supplier.
        if (code.isText() && idLength <= 7 && 1 + idLength <= code.length)
            continue;
        out.append(
            {id, sup.fieldByName(col::kSuppCode).asString(), sup.fieldByName(col::kCompany).asString()});
    }
    sup.first();
    return out;
}

// Builds the refusal that names the column and every listed supplier, one line each. One supplier
// reads "this supplier ... Untick it"; two read "these 2 suppliers ... Untick them".
QString CleanseReview::retiredCodeRefusal(const QList<SupplierRef> &suppliers, const ColumnType &column)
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

// Cached per database: the rule is rebuilt only when none exists yet or the connection's
// "database" parameter has changed since it was built, so switching stores rereads the SELL_PRICE
// column's type.
PriceRule CleanseReview::sellPriceRule()
{
    const QString database = fConx.param(QStringLiteral("database"));
    if (!fPriceRule || fPriceRuleDatabase != database) {
        fPriceRule = PriceRule::forColumn(
            columnType(QStringLiteral("TBL_PRODUCT_DETAILS"), QStringLiteral("SELL_PRICE")));
        fPriceRuleDatabase = database;
    }
    return *fPriceRule;
}

// A snapshot of every supplier row, filter off; ticked means a deactivate value above zero. Leaves
// the cursor on the first row.
QList<SupplierRow> CleanseReview::suppliers()
{
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    const MemField id = sup.fieldByName(col::kSuppId), code = sup.fieldByName(col::kSuppCode),
                   company = sup.fieldByName(col::kCompany), ticked = sup.fieldByName(col::kDeactivate);
    QList<SupplierRow> out;
    out.reserve(sup.recordCount());
    for (sup.first(); !sup.eof(); sup.next())
        out.append({id.asInteger(), code.asString(), company.asString(), ticked.asInteger() > 0});
    sup.first();
    return out;
}

// One typed row per product, filter off. A null price leaves both sellPrice and exactPrice empty.
// storePrice comes from the proposal kept for the sid, or a default Proposal when there is none.
// retire needs deactivate exactly 1, and moveTo is set only when the target column is not null.
QList<ProductRow> CleanseReview::products()
{
    MemTable &prd = *fPrd;
    prd.setFiltered(false);
    // Fields are looked up once: the loop runs once per product.
    const MemField sid = prd.fieldByName(col::kSid), cid = prd.fieldByName(col::kCid),
                   sku = prd.fieldByName(col::kSku), description = prd.fieldByName(col::kDescription),
                   code = prd.fieldByName(col::kProductCode), price = prd.fieldByName(col::kSellPrice),
                   supplier = prd.fieldByName(col::kSupplier),
                   origSupp = prd.fieldByName(col::kOriginalSuppId),
                   alternatives = prd.fieldByName(col::kAlternativeCount),
                   sales = prd.fieldByName(col::kSales), deactivate = prd.fieldByName(col::kDeactivate),
                   moveTo = prd.fieldByName(col::kSuppId);
    QList<ProductRow> out;
    out.reserve(prd.recordCount());
    for (prd.first(); !prd.eof(); prd.next()) {
        ProductRow r;
        r.sid = sid.asInteger();
        r.cid = cid.asInteger();
        r.sku = sku.asInteger();
        r.description = description.asString();
        r.productCode = code.asString();
        if (!price.isNull()) {
            r.sellPrice = price.asFloat();
            r.exactPrice = exactSellPrice(r.sid, *r.sellPrice);
        }
        r.storePrice = fProposed.value(r.sid).price;
        r.supplier = supplier.asString();
        r.originalSupplierId = origSupp.asInteger();
        r.alternativeCount = alternatives.asInteger();
        r.sales = sales.asFloat();
        r.retire = deactivate.asInteger() == 1;
        if (!moveTo.isNull())
            r.moveTo = moveTo.asInteger();
        out.append(std::move(r));
    }
    prd.first();
    return out;
}

// Counts the suppliers not ticked to retire.
int CleanseReview::supplierDecisions()
{
    int n = 0;
    for (const SupplierRow &s : suppliers())
        n += !s.retire;
    return n;
}

int CleanseReview::productDecisions()
{
    // A cursor of its own: the grid keeps its filter and current row.
    const std::unique_ptr<MemTable> prd = fPrd->clone();
    const MemField sid = prd->fieldByName(col::kSid), price = prd->fieldByName(col::kSellPrice),
                   deactivate = prd->fieldByName(col::kDeactivate), moveTo = prd->fieldByName(col::kSuppId);
    int n = 0;
    for (prd->first(); !prd->eof(); prd->next()) {
        const Proposal proposed = fProposed.value(sid.asInteger());
        const std::optional<double> now =
            price.isNull() ? std::nullopt : std::optional<double>(price.asFloat());
        // Prices count as equal within 1e-9, so float rounding alone marks no change.
        const bool priceChanged =
            now.has_value() != proposed.price.has_value() || (now && std::abs(*now - *proposed.price) > 1e-9);
        n += (deactivate.asInteger() == 1) != proposed.retire || !moveTo.isNull() || priceChanged;
    }
    return n;
}

// Sets the flag on every row with that id, duplicates included, and returns whether any matched.
// The filter is lifted, so a hidden row is found too.
bool CleanseReview::setSupplierRetired(qint64 id, bool retire)
{
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    const MemField supId = sup.fieldByName(col::kSuppId);
    bool found = false;
    for (sup.first(); !sup.eof(); sup.next()) {
        if (supId.asInteger() != id)
            continue;
        found = true;
        sup.edit();
        sup.fieldByName(col::kDeactivate).setAsInteger(retire ? 1 : 0);
        sup.post();
    }
    sup.first();
    return found;
}

void CleanseReview::setProductRetired(int row, bool retire)
{
    MemTable &prd = *fPrd;
    // `row` counts from zero and the record number from one: row 0 is record 1.
    prd.setRecNo(row + 1);
    prd.edit();
    prd.fieldByName(col::kDeactivate).setAsInteger(retire ? 1 : 0);
    prd.post();
}

// Makes `row` current, since alternatives() reads the current product; the last alternative
// matching suppId gives the name, and nullopt means no match.
std::optional<QString> CleanseReview::alternativeCompany(int row, qint64 suppId)
{
    fPrd->setRecNo(row + 1);
    std::optional<QString> company;
    for (const auto &[id, name] : alternatives())
        if (id == suppId)
            company = name;
    return company;
}

void CleanseReview::moveProduct(int row, qint64 suppId, const QString &company, const QString &exactPrice)
{
    MemTable &prd = *fPrd;
    prd.setRecNo(row + 1);
    moveTo(suppId, company);
    // Empty text moves the product and leaves its price as it was.
    if (exactPrice.isEmpty())
        return;
    prd.edit();
    // Parsed in the C locale, so a "." decimal point reads the same under any user locale.
    prd.fieldByName(col::kSellPrice).setAsFloat(QLocale::c().toDouble(exactPrice));
    prd.post();
    // The grid's float cannot hold every price the column can: the written text goes on.
    setExactSellPrice(prd.fieldByName(col::kSid).asInteger(), exactPrice);
}

std::vector<std::optional<cleansedb::ProductNow>> CleanseReview::productsNow(const QList<qint64> &sids)
{
    stopsignal::checkPoint();
    // One statement counted per sid, checked for a stop before the reads begin.
    fStatements += sids.size();
    return cleansedb::productsNow(fConx, sids);
}

std::optional<QString> CleanseReview::supplierCode(qint64 id)
{
    // Reads through fQ2, leaving fQ1 free for columnType and the other lookups.
    return cleansedb::supplierCode(*fQ2, id);
}
