#include "db/CleanseSql.h"

#include "platform/sql/FbQuery.h"

namespace cleansedb
{

ProductNow productNowFrom(const FbField &active, const FbField &currentCid, const FbField &supplierId,
                          const FbField &sellPrice)
{
    ProductNow p;
    p.active = active.asString() == QLatin1String("Y");
    p.currentCid = currentCid.asInteger();
    p.supplierId = supplierId.asInteger();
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

qint64 masterStockCount(FbQuery &q, const QString &supplierId)
{
    q.close();
    q.setSQL(QString::fromLatin1(kMasterStockCount));
    q.params(0).setAsString(supplierId);
    q.open();
    const qint64 count = q.fields(0).asInteger();
    q.close();
    return count;
}

QStringList storedColumns(FbQuery &q, const QString &table)
{
    q.close();
    q.setSQL(QString::fromLatin1(kStoredColumns));
    q.params(0).setAsString(table);
    QStringList out;
    for (q.open(); !q.eof(); q.next())
        out << q.fields(0).asString().trimmed();
    q.close();
    return out;
}

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString selectColumns(const QStringList &columns, const QString &table, const QString &whereColumn)
{
    const QString select = QStringLiteral("select %1 from %2").arg(columns.join(QStringLiteral(", ")), table);
    return whereColumn.isEmpty() ? select : select + QStringLiteral(" where %1 = :V").arg(whereColumn);
}

QString selectWithRowVersion(const QStringList &columns, const QString &table, const QString &whereColumn)
{
    // Named, since a cursor over the select needs every column to have a name.
    return selectColumns(QStringList{QStringLiteral("RDB$DB_KEY as CLEANSE_ROW_KEY"),
                                     QStringLiteral("RDB$RECORD_VERSION as CLEANSE_ROW_VERSION")} +
                             columns,
                         table, whereColumn);
}

QString withLock(const QString &select)
{
    return select + QStringLiteral(" with lock");
}

QString withoutRows(const QString &select)
{
    return select + QStringLiteral(" where 1 = 0");
}

QString updateByKey(const QString &table, const QStringList &keyThenColumns)
{
    QStringList sets;
    for (qsizetype i = 1; i < keyThenColumns.size(); ++i)
        sets << QStringLiteral("%1 = :V%2").arg(keyThenColumns.at(i)).arg(i);
    return QStringLiteral("update %1 set %2 where %3 = :K")
        .arg(table, sets.join(QStringLiteral(", ")), keyThenColumns.first());
}

QString insertRow(const QString &table, const QStringList &columns)
{
    QStringList names, values;
    for (const QString &c : columns) {
        names << quoted(c);
        values << QStringLiteral(":P%1").arg(values.size());
    }
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(table, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

} // namespace cleansedb
