#pragma once
// The selects that fill the drop-down boxes, put together from the calling code's own table,
// field names and clauses (never operator input).
#include <QStringList>

namespace fillsql
{

/// "select * from <table> <appendix>".
QString allColumns(const QString &tableName, const QString &sqlAppendix);
/// "select <desc>, <key>", ", <misc>" per further field and " from <table> <appendix>", one to a
/// line (CR LF).
QString fields(const QString &tableName, const QString &keyFld, const QString &descFld,
               const QStringList &miscFields, const QString &sqlAppendix);

} // namespace fillsql
