/*
 * Reads column types from the store's catalogue through one reused query and turns them into SQL
 * type names for messages. columnType() is the only reader, and each of its reads is counted and
 * checkpointed through the shared StatementMeter. sellPriceColumn() caches one such read per
 * database parameter. unstorableRetiredCodes() reads the supplier code column once and checks
 * every id against it.
 */
#include "db/StoreCatalogue.h"

#include "db/CleanseSql.h"

#include <QScopeGuard>

namespace cleansedb
{

QString ColumnType::sqlName() const
{
    switch (type) {
    case FieldTypeCode::Smallint:
    case FieldTypeCode::Integer:
    case FieldTypeCode::Bigint:
        // Integer storage with sub type 1 or 2, or with a negative scale, is a scaled number:
        // Bigint with subType 1, precision 18 and scale -4 gives NUMERIC(18,4), and sub type 2
        // writes DECIMAL instead.
        if (subType == 1 || subType == 2 || scale < 0)
            return QStringLiteral("%1(%2,%3)")
                .arg(subType == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC"))
                .arg(precision)
                .arg(-scale);
        return type == FieldTypeCode::Smallint  ? QStringLiteral("SMALLINT")
               : type == FieldTypeCode::Integer ? QStringLiteral("INTEGER")
                                                : QStringLiteral("BIGINT");
    case FieldTypeCode::Float:
        return QStringLiteral("FLOAT");
    case FieldTypeCode::Double:
        return QStringLiteral("DOUBLE PRECISION");
    case FieldTypeCode::Char:
        return QStringLiteral("CHAR(%1)").arg(length);
    case FieldTypeCode::Varchar:
        return QStringLiteral("VARCHAR(%1)").arg(length);
    case FieldTypeCode::Blob:
        return subType == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("BLOB");
    case FieldTypeCode::Date:
        return QStringLiteral("DATE");
    case FieldTypeCode::Time:
        return QStringLiteral("TIME");
    case FieldTypeCode::Timestamp:
        return QStringLiteral("TIMESTAMP");
    case FieldTypeCode::Boolean:
        return QStringLiteral("BOOLEAN");
    default:
        // An unlisted code shows as its number, so a message can still name it.
        return QStringLiteral("type %1").arg(int(type));
    }
}

StoreCatalogue::StoreCatalogue(FbConnection &conx, StatementMeter &meter)
    : fConx(conx), fMeter(meter), fQuery(std::make_unique<FbQuery>(conx))
{
}

StoreCatalogue::~StoreCatalogue() = default;

ColumnType StoreCatalogue::columnType(const QString &table, const QString &column)
{
    FbQuery &q = *fQuery;
    // The shared query may still be open from an earlier call, so it is closed before its SQL and
    // parameters are set again.
    q.close();
    q.setSQL(kColumnType);
    q.params(0).setAsString(table);
    q.params(1).setAsString(column);
    fMeter.open(q);
    // The guard is armed only after the open, so the query is closed on every return from here,
    // the not-found one included.
    const auto closeQuery = qScopeGuard([&q] { q.close(); });
    ColumnType t;
    // No row means the column is not declared, so the result keeps found false and every other
    // field at its default.
    if (q.eof())
        return t;
    t.found = true;
    t.type = FieldTypeCode(q.fields(0).asInteger());
    t.subType = int(q.fields(1).asInteger());
    t.length = int(q.fields(2).asInteger());
    t.precision = int(q.fields(3).asInteger());
    t.scale = int(q.fields(4).asInteger());
    return t;
}

ColumnType StoreCatalogue::sellPriceColumn()
{
    const QString database = fConx.param(QStringLiteral("database"));
    // The cache is keyed on the connection's database parameter, so connecting to another database
    // rereads the type.
    if (!fSellPrice || fSellPriceDatabase != database) {
        fSellPrice = columnType(QStringLiteral("TBL_PRODUCT_DETAILS"), QStringLiteral("SELL_PRICE"));
        fSellPriceDatabase = database;
    }
    return *fSellPrice;
}

QList<qint64> StoreCatalogue::unstorableRetiredCodes(const QList<qint64> &supplierIds, ColumnType *column)
{
    const ColumnType code = columnType(QStringLiteral("TBL_SUPPLIERS"), QStringLiteral("SUPP_CODE"));
    if (column)
        *column = code;
    QList<qint64> out;
    // A missing column or a text blob column yields an empty list; the caller tells these cases
    // apart through `column`.
    if (!code.found || code.isTextBlob())
        return out;
    for (qint64 id : supplierIds) {
        // The retire statement casts the id to varchar(7): a longer id fails there too.
        const qsizetype idLength = QString::number(id).size();
        // A retired code is "#" and the id, so it needs 1 + digits characters. For example, id
        // 12345 needs 6, which fits VARCHAR(6) but not CHAR(5). With a non-text column, every id
        // is listed.
        if (code.isText() && idLength <= 7 && 1 + idLength <= code.length)
            continue;
        out.append(id);
    }
    return out;
}

} // namespace cleansedb
