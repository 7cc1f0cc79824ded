// The reads of steps one and two, a batch of keys per round trip.
#include "app/CleanseReview.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbError.h"
#include "services/uSignals.h"

#include <algorithm>
#include <ibase.h>

using namespace cleanse;

namespace
{
// A value the engine could not convert to the type it is compared with.
bool isValueConversionError(const FbError &e)
{
    return e.hasCode(isc_string_truncation) || e.hasCode(isc_convert_error) || e.hasCode(isc_arith_except) ||
           e.hasCode(isc_numeric_out_of_range) || e.hasCode(isc_transliteration_failed) ||
           e.hasCode(isc_malformed_string);
}

} // namespace

// Each code's supplier (its first row), the codes a batch at a time. A batch holding a code the
// store's SUPP_CODE cannot hold fails as a whole; its codes are then looked up one by one, so such
// a code matches nothing and the others still match.
QList<CleanseReview::SupplierFound> CleanseReview::findSuppliers(const QStringList &codes)
{
    QList<SupplierFound> out(codes.size());
    cleansedb::BatchSelect batch(
        fConx, QString::fromLatin1(cleansedb::kSupplierByCode), cleansedb::kBatchSize,
        {QStringLiteral("SUPP_ID"), QStringLiteral("SUPP_CODE"), QStringLiteral("COMPANY")});
    for (qsizetype first = 0; first < codes.size(); first += cleansedb::kBatchSize) {
        const qsizetype count = std::min<qsizetype>(cleansedb::kBatchSize, codes.size() - first);
        QList<cleansedb::BatchKey> keys;
        for (qsizetype i = 0; i < count; ++i)
            keys.append(cleansedb::BatchKey{codes.at(first + i)});
        stopsignal::checkPoint();
        try {
            QList<bool> seen(count, false);
            for (batch.open(keys); !batch.eof(); batch.next()) {
                const qsizetype k = batch.key();
                if (seen[k])
                    continue;
                seen[k] = true;
                out[first + k] = {batch.fields(0).asInteger(), batch.fields(1).asString(),
                                  batch.fields(2).asString()};
            }
            batch.close();
            fStatements += count;
        } catch (const FbError &e) {
            if (!isValueConversionError(e))
                throw;
            batch.close();
            for (qsizetype i = 0; i < count; ++i)
                out[first + i] = findSupplier(codes.at(first + i));
        }
    }
    return out;
}

CleanseReview::SupplierFound CleanseReview::findSupplier(const QString &code)
{
    FbQuery &q = *fQ1;
    q.close();
    q.setSQL(cleansedb::kSupplierByCode);
    q.params(0).setAsString(code);
    try {
        openQuery(q);
    } catch (const FbError &e) {
        // A code too long for this store's SUPP_CODE, or not of its type, is no code of it.
        if (!isValueConversionError(e))
            throw;
        q.close();
        return {};
    }
    SupplierFound found;
    if (!q.eof())
        found = {q.fieldByName(QStringLiteral("SUPP_ID")).asInteger(),
                 q.fieldByName(QStringLiteral("SUPP_CODE")).asString(),
                 q.fieldByName(QStringLiteral("COMPANY")).asString()};
    q.close();
    return found;
}

// The products of each supplier, in the suppliers' order, each supplier's as its listing gives
// them. Only the columns the working set takes come back: far more rows per fetch than the
// listing's own.
std::vector<QList<CleanseReview::ListedProduct>>
CleanseReview::listProducts(const QList<qint64> &suppliers, const std::function<void()> &supplierDone)
{
    qsizetype done = 0; // suppliers whose products have all arrived
    const auto doneUpTo = [&](qsizetype key) {
        for (; done < key; ++done)
            supplierDone();
    };
    std::vector<QList<ListedProduct>> out(size_t(suppliers.size()));
    cleansedb::BatchSelect listing(
        fConx, QString::fromLatin1(cleansedb::kProductsOfSupplier), cleansedb::kBatchSize,
        {QStringLiteral("SID"), QStringLiteral("CID"), QStringLiteral("SKU"), QStringLiteral("DESCRIPTION"),
         QStringLiteral("COMPANY"), QStringLiteral("PRODUCT_CODE"), QStringLiteral("SELL_PRICE"),
         QStringLiteral("SUPP_ID")});
    QList<cleansedb::BatchKey> keys;
    for (qint64 id : suppliers)
        keys.append(cleansedb::BatchKey{id});
    stopsignal::checkPoint();
    fStatements += suppliers.size();
    listing.open(keys);
    if (listing.eof()) {
        doneUpTo(suppliers.size());
        return out;
    }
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
        p.noPrice = sellPrice.isNull();
        if (!p.noPrice)
            p.price = sellPrice.asFloat();
        p.supplierId = supplierId.asInteger();
        doneUpTo(listing.key());
        out[size_t(listing.key())].append(p);
    }
    listing.close();
    doneUpTo(suppliers.size());
    return out;
}
