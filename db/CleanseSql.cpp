/*
 * Typed wrappers over the cleanse's statements: each resets the given query to its statement,
 * binds the one parameter, reads at most the first row and closes the query again.
 */
#include "db/CleanseSql.h"

#include "platform/sql/FbQuery.h"

namespace cleansedb
{

ProductNow productNowFrom(const FbField &active, const FbField &currentCid, const FbField &supplierId,
                          const FbField &sellPrice)
{
    ProductNow p;
    // Any value other than 'Y' reads as inactive.
    p.active = active.asString() == QLatin1String("Y");
    p.currentCid = currentCid.asInteger();
    p.supplierId = supplierId.asInteger();
    // A null price sets noPrice; price and priceText are still taken from the field, whatever it
    // yields for null.
    p.noPrice = sellPrice.isNull();
    p.price = sellPrice.asFloat();
    p.priceText = sellPrice.asString();
    return p;
}

std::optional<ProductNow> productNow(FbQuery &q, qint64 sid)
{
    q.close();
    q.setSQL(QString::fromLatin1(kProductNow));
    q.params(0).setAsInteger(sid);
    q.open();
    if (q.eof()) {
        q.close();
        return std::nullopt;
    }
    const ProductNow p = productNowFrom(q.fields(0), q.fields(1), q.fields(2), q.fields(3));
    q.close();
    return p;
}

std::optional<QString> supplierCode(FbQuery &q, qint64 id)
{
    q.close();
    q.setSQL(QString::fromLatin1(kSupplierCodeById));
    q.params(0).setAsInteger(id);
    q.open();
    std::optional<QString> code;
    if (!q.eof())
        code = q.fields(0).asString();
    q.close();
    return code;
}

// The identifier a"b comes out as "a""b".
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

} // namespace cleansedb
