/*
 * Builds the SQL the undo journal uses and runs catalogue, description and count queries. The
 * static journalTables() list drives selectJournalled() and restoreJournalled(), both of which
 * rely on each table's key being its first column. storedColumns() and columnTypes() run on a
 * caller's query, closing it before and after use. masterStockCounts() sends one count select per
 * supplier through BatchSelect and returns the counts in the order of the input ids.
 */
#include "db/JournalTables.h"

#include "db/CleanseSql.h"

namespace cleansedb
{

namespace
{

// The catalogue's columns of a table that a row can be inserted with.
constexpr const char *kStoredColumns =
    "select r.RDB$FIELD_NAME from RDB$RELATION_FIELDS r\r\n"
    "  join RDB$FIELDS f on f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE\r\n"
    " where r.RDB$RELATION_NAME = :REL and f.RDB$COMPUTED_BLR is null order by r.RDB$FIELD_POSITION";

QStringList quotedAll(const QStringList &names)
{
    QStringList out;
    for (const QString &n : names)
        out << quoted(n);
    return out;
}

// "select <columns> from <table>", with " where <whereColumn> = :V" when a column is given;
// `columns` as the select names them, the rest quoted here.
QString select(const QStringList &columns, const QString &table, const QString &whereColumn = {})
{
    // Only the table is quoted here; callers quote the columns themselves, which lets expressions
    // such as count(*) or aliased row keys pass through unchanged.
    const QString all =
        QStringLiteral("select %1 from %2").arg(columns.join(QStringLiteral(", ")), quoted(table));
    return whereColumn.isEmpty() ? all : all + QStringLiteral(" where %1 = :V").arg(quoted(whereColumn));
}

} // namespace

const QList<JournalTable> &journalTables()
{
    // A function-local static, built once on first call, so the pointers journalTable() hands out
    // stay valid.
    static const QList<JournalTable> all = {
        {QStringLiteral("TBL_PRODUCTS"),
         {QStringLiteral("SID"), QStringLiteral("IS_ACTIVE"), QStringLiteral("CURRENT_CID")}},
        {QStringLiteral("TBL_PRODUCT_DETAILS"),
         {QStringLiteral("CID"), QStringLiteral("PRODUCT_CODE"), QStringLiteral("PC1"),
          QStringLiteral("IS_ACTIVE"), QStringLiteral("SELL_PRICE")}},
        {QStringLiteral("TBL_SUPPLIERS"),
         {QStringLiteral("SUPP_ID"), QStringLiteral("SUPP_CODE"), QStringLiteral("IS_ACTIVE")}},
    };
    return all;
}

const JournalTable *journalTable(const QString &table)
{
    // A linear, case-sensitive search over the three entries.
    for (const JournalTable &t : journalTables())
        if (t.table == table)
            return &t;
    return nullptr;
}

QString selectJournalled(const JournalTable &t, const QString &whereColumn, bool lock)
{
    // In a read-committed transaction "with lock" reads each row's latest committed version and
    // locks it; a row changed by a transaction that commits meanwhile fails the statement.
    const QString rows = select(quotedAll(t.columns), t.table, whereColumn);
    return lock ? rows + QStringLiteral(" with lock") : rows;
}

QString restoreJournalled(const JournalTable &t)
{
    QStringList sets;
    // The loop starts at 1 so the key at index 0 appears only in the where clause; for the
    // suppliers this gives SUPP_CODE = :V1, IS_ACTIVE = :V2 where SUPP_ID = :K.
    for (qsizetype i = 1; i < t.columns.size(); ++i)
        sets << QStringLiteral("%1 = :V%2").arg(quoted(t.columns.at(i))).arg(i);
    return QStringLiteral("update %1 set %2 where %3 = :K")
        .arg(quoted(t.table), sets.join(QStringLiteral(", ")), quoted(t.key()));
}

QString selectMasterStock(const QStringList &storedColumns)
{
    // Named, since a cursor over the select needs every column to have a name.
    return select(QStringList{QStringLiteral("RDB$DB_KEY as CLEANSE_ROW_KEY"),
                              QStringLiteral("RDB$RECORD_VERSION as CLEANSE_ROW_VERSION")} +
                      quotedAll(storedColumns),
                  kMasterStockTable, QStringLiteral("SUPP_ID"));
}

QString insertMasterStock(const QStringList &columns)
{
    QStringList values;
    // Parameters are numbered from 0, so :P0 binds columns[0], :P1 binds columns[1], and so on.
    for (qsizetype i = 0; i < columns.size(); ++i)
        values << QStringLiteral(":P%1").arg(i);
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(quoted(kMasterStockTable), quotedAll(columns).join(QStringLiteral(", ")),
             values.join(QStringLiteral(", ")));
}

QString countMasterStock()
{
    // count(*) is passed as a select expression, so select() leaves it unquoted.
    return select({QStringLiteral("count(*)")}, kMasterStockTable, QStringLiteral("SUPP_ID"));
}

QStringList storedColumns(FbQuery &q, const QString &table)
{
    q.close();
    q.setSQL(QString::fromLatin1(kStoredColumns));
    // The table name is bound as a parameter; trimmed() below strips the trailing blanks of the
    // catalogue's fixed-width name column.
    q.params(0).setAsString(table);
    QStringList out;
    for (q.open(); !q.eof(); q.next())
        out << q.fields(0).asString().trimmed();
    q.close();
    return out;
}

QHash<QString, FbField::DataType> columnTypes(FbQuery &q, const QStringList &columns, const QString &table)
{
    q.close();
    q.setSQL(select(quotedAll(columns), table) + QStringLiteral(" where 1 = 0")); // no row read
    q.open();
    QHash<QString, FbField::DataType> types;
    // The keys are whatever name() reports for each described column, and the values are their
    // driver data types.
    for (int i = 0; i < q.fieldCount(); ++i)
        types.insert(q.fields(i).name(), q.fields(i).dataType());
    q.close();
    return types;
}

QHash<QString, QHash<QString, FbField::DataType>> journalColumnTypes(FbQuery &q)
{
    QHash<QString, QHash<QString, FbField::DataType>> types;
    for (const JournalTable &t : journalTables())
        types.insert(t.table, columnTypes(q, t.columns, t.table));
    return types;
}

QList<qint64> masterStockCounts(FbConnection &conx, const QStringList &supplierIds, int batchSize)
{
    // Each slot matches its supplier's position in supplierIds and starts at 0.
    QList<qint64> out(supplierIds.size(), 0);
    QList<BatchKey> keys;
    for (const QString &id : supplierIds)
        keys.append(BatchKey{id});
    BatchSelect b(conx, countMasterStock(), batchSize);
    QList<bool> seen(keys.size(), false);
    // b.key() is used as the position in supplierIds; only the first row for each position is
    // kept, so any later row for that supplier is ignored.
    for (b.open(keys); !b.eof(); b.next())
        if (!seen[b.key()]) {
            seen[b.key()] = true;
            out[b.key()] = b.fields(0).asInteger();
        }
    return out;
}

} // namespace cleansedb
