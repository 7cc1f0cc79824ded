/*
 * Reads the products that the retiring suppliers list and turns them into review rows.
 * `listProducts` fetches each supplier's products in batched round trips. `readAffectedProducts`
 * then flattens them in supplier order and in each supplier's listing order, and feeds that flat
 * sequence to the batched alternative-supplier and sales reads. It joins the three results by
 * position, so the join loop must walk `listed` in the same order it was flattened.
 * `readAlternatives` serves a single product on a query the caller owns, and closes that query on
 * return.
 */
#include "app/ProductStep.h"

#include "app/CleanseTypes.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "services/uUtils.h"

#include <QScopeGuard>
#include <functional>
#include <vector>

namespace cleanse
{

namespace
{
// A product as the listing of its supplier gives it.
struct ListedProduct {
    qint64 sid = 0, cid = 0, sku = 0, supplierId = 0;
    QString description, company, productCode;
    bool noPrice = true;
    double price = 0;
};

// The products of each supplier, in the suppliers' order, each supplier's as its listing gives
// them; `supplierDone` runs once for each supplier whose products have all arrived. Only the
// columns the working set takes come back: far more rows per fetch than the listing's own.
std::vector<QList<ListedProduct>> listProducts(FbConnection &conx, cleansedb::StatementMeter &meter,
                                               const QList<qint64> &suppliers,
                                               const std::function<void()> &supplierDone)
{
    // `done` counts the suppliers already reported. `doneUpTo(key)` steps progress for each
    // supplier before `key`, so a supplier with no products is still counted once. For example,
    // when the first row of key 3 arrives, suppliers 0, 1 and 2 are counted.
    qsizetype done = 0;
    const auto doneUpTo = [&](qsizetype key) {
        for (; done < key; ++done)
            supplierDone();
    };
    // There is one list per supplier, indexed by `listing.key()`, which the code treats as the
    // supplier's position in `suppliers`.
    std::vector<QList<ListedProduct>> out(size_t(suppliers.size()));
    cleansedb::BatchSelect listing(
        conx, QString::fromLatin1(cleansedb::kProductsOfSupplier), cleansedb::kBatchSize,
        {QStringLiteral("SID"), QStringLiteral("CID"), QStringLiteral("SKU"), QStringLiteral("DESCRIPTION"),
         QStringLiteral("COMPANY"), QStringLiteral("PRODUCT_CODE"), QStringLiteral("SELL_PRICE"),
         QStringLiteral("SUPP_ID")});
    // Keys are built in `suppliers` order, so each key's index matches the position used for `out`
    // and for the progress count.
    QList<cleansedb::BatchKey> keys;
    for (qint64 id : suppliers)
        keys.append(cleansedb::BatchKey{id});
    meter.checkPoint();
    meter.count(suppliers.size());
    listing.open(keys);
    // With no rows at all, every supplier still counts as done, and the fields are never bound.
    if (listing.eof()) {
        doneUpTo(suppliers.size());
        return out;
    }
    // The field references are bound once after `open` and re-read for each row as the cursor
    // advances.
    const FbField &sid = listing.fields(0), &cid = listing.fields(1), &sku = listing.fields(2),
                  &description = listing.fields(3), &company = listing.fields(4),
                  &productCode = listing.fields(5), &sellPrice = listing.fields(6),
                  &supplierId = listing.fields(7);
    for (; !listing.eof(); listing.next()) {
        ListedProduct p;
        p.sid = sid.asInteger();
        p.cid = cid.asInteger();
        p.sku = sku.asInteger();
        p.description = description.asString();
        p.company = company.asString();
        p.productCode = productCode.asString();
        // `noPrice` keeps a NULL sell price apart from a price of 0.
        p.noPrice = sellPrice.isNull();
        if (!p.noPrice)
            p.price = sellPrice.asFloat();
        p.supplierId = supplierId.asInteger();
        doneUpTo(listing.key());
        out[size_t(listing.key())].append(p);
    }
    listing.close();
    // Counts the trailing suppliers that listed nothing after the last row.
    doneUpTo(suppliers.size());
    return out;
}
} // namespace

QList<ProductRow> readAffectedProducts(FbConnection &conx, cleansedb::StatementMeter &meter,
                                       const ProductQuery &query, IProgress &progress)
{
    // The suppliers being retired, as a set, for the membership checks on alternative ids below.
    const QSet<qint64> retiring(query.suppliers.cbegin(), query.suppliers.cend());
    // The sales window runs from twelve months before `asOf` up to `asOf`, both given as date-time
    // doubles.
    const double dat1 = QDateToDateTime(twelveMonthsBefore(query.asOf));
    const double dat2 = QDateToDateTime(query.asOf);

    // The reads go first, a batch of suppliers or products per round trip.
    progress.InitialiseProgress(qint32(query.suppliers.size()));
    const std::vector<QList<ListedProduct>> listed =
        listProducts(conx, meter, query.suppliers, [&] { progress.StepProgress(); });
    // These are flattened in the same order as `listed`. The alternatives and sales vectors are
    // read by this position.
    QList<std::pair<qint64, qint64>> products;
    QList<qint64> sids;
    for (const QList<ListedProduct> &ofSupplier : listed)
        for (const ListedProduct &p : ofSupplier) {
            products.append({p.sid, p.supplierId});
            sids << p.sid;
        }
    progress.InitialiseProgress(qint32(products.size()));
    int reads = 0;
    // With sales, each product is read twice (alternatives, then sales), so progress steps on
    // every second read. For example, 3 products give 6 reads and 3 steps, matching
    // `products.size()`.
    const int readsEach = query.readsSales ? 2 : 1;
    const auto step = [&] {
        if (++reads % readsEach == 0)
            progress.StepProgress();
    };
    meter.checkPoint();
    meter.count(products.size());
    const std::vector<QList<qint64>> alternatives =
        cleansedb::alternativeSuppliers(conx, products, cleansedb::kBatchSize, step);
    // Defaults to zeros, so when `readsSales` is false every product has sales 0 and is proposed
    // for retirement.
    std::vector<double> sales(size_t(sids.size()), 0.0);
    if (query.readsSales) {
        meter.checkPoint();
        meter.count(sids.size());
        sales = cleansedb::sales12Months(conx, sids, dat1, dat2, cleansedb::kBatchSize, step);
    }

    QList<ProductRow> out;
    out.reserve(sids.size());
    // `product` is the flat position across all suppliers, kept in step with the order of
    // `products` and `sids`.
    size_t product = 0;
    for (size_t s = 0; s < listed.size(); ++s) {
        for (const ListedProduct &p : listed[s]) {
            ProductRow row;
            row.sid = p.sid;
            row.cid = p.cid;
            row.sku = p.sku;
            row.description = p.description;
            row.productCode = p.productCode;
            if (!p.noPrice) // a missing price stays missing, not 0
                row.sellPrice = p.price;
            // `storePrice` keeps the price as read, so later edits to `sellPrice` can be compared
            // against it.
            row.storePrice = row.sellPrice;
            row.supplier = p.company;
            // The original supplier comes from the query's order through `s`, not from the row's
            // own `supplierId`.
            row.originalSupplierId = query.suppliers.at(qsizetype(s));
            for (qint64 id : alternatives[product])
                row.alternativeCount += !retiring.contains(id);
            row.sales = sales[product];
            // A product with no sales in the window is proposed for retirement.
            row.retire = row.sales == 0.0;
            out.append(std::move(row));
            ++product;
        }
    }
    return out;
}

QList<QPair<qint64, QString>> readAlternatives(FbQuery &q, cleansedb::StatementMeter &meter, qint64 sid,
                                               qint64 originalSupplier, const QSet<qint64> &retiring)
{
    // `q` may still hold an earlier statement, so it is closed before the new SQL and parameters
    // are set.
    q.close();
    q.setSQL(cleansedb::kAlternatives);
    q.params(0).setAsInteger(sid);
    q.params(1).setAsInteger(originalSupplier);
    meter.open(q);
    // The guard closes `q` on every exit, including an exception thrown while reading rows.
    const auto closeQuery = qScopeGuard([&q] { q.close(); });

    // The cursor is forward-only: read every alternative before deciding.
    QList<QPair<qint64, QString>> rows;
    for (; !q.eof(); q.next())
        if (!retiring.contains(q.fields(0).asInteger())) // retiring too: no alternative
            rows.append({q.fields(0).asInteger(), q.fields(1).asString()});
    return rows;
}

} // namespace cleanse
