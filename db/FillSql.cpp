/*
 * Builds the drop-down selects by plain concatenation of the caller's table, field names and
 * appendix, with no quoting.
 */
#include "db/FillSql.h"

namespace fillsql
{

QString allColumns(const QString &tableName, const QString &sqlAppendix)
{
    return QStringLiteral("select * from ") + tableName + QLatin1Char(' ') + sqlAppendix;
}

QString fields(const QString &tableName, const QString &keyFld, const QString &descFld,
               const QStringList &miscFields, const QString &sqlAppendix)
{
    QStringList lines;
    // The description comes first and the key second, so descFld NAME and keyFld ID give "select
    // NAME, ID".
    lines << QStringLiteral("select ") + descFld + QStringLiteral(", ") + keyFld;
    for (const QString &f : miscFields)
        lines << QStringLiteral(", ") + f;
    lines << QStringLiteral(" from ") + tableName + QLatin1Char(' ') + sqlAppendix;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace fillsql
