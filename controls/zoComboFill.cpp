#include "controls/zoComboFill.h"

#include "db/FillSql.h"
#include "platform/sql/FbQuery.h"
#include "services/uLog.h"
#include "services/uUtils.h"

namespace zoComboFill
{

const QString kAllItem = QStringLiteral("-1@- All -");

namespace
{

const QString kItemSeparator = QStringLiteral("@");

/// The identifier text of the current row's key field; a date key shows as its day count.
QString keyText(FbQuery &q, const QString &keyFld)
{
    const FbField &f = q.fieldByName(keyFld);
    const FbField::DataType t = f.dataType();
    if (t == FbField::DataType::Date || t == FbField::DataType::Time || t == FbField::DataType::DateTime)
        return FormatMoney(2, true, false, CurrencyFromDouble(f.asDateTime()));
    return f.asString();
}

/// The frame shared by the fills: runs the statement and adds one item per row through `addRow`.
TZOFillItems run(FbQuery &q, const QString &sqlText, bool logStatement, bool insertAllString,
                 const std::function<void(TZOFillItems &)> &addRow)
{
    TZOFillItems items;
    q.close();
    q.setSQL(sqlText);
    if (logStatement)
        writeLog(sqlText, 1);
    q.open();
    while (!q.eof()) {
        addRow(items);
        q.next();
    }
    q.close();
    if (insertAllString) {
        items.texts.prepend(kAllItem);
        items.tags.prepend(0);
    }
    return items;
}

} // namespace

TZOFillItems fromTable(FbQuery &q, const QString &tableName, const QString &keyFld,
                       const TCallbackDescEx &cbf, const QString &sqlAppendix, bool insertAllString)
{
    // Table, key and appendix are the calling code's own names and clauses, never operator
    // input, so the statement is put together from them as text.
    const QString sqlText = fillsql::allColumns(tableName, sqlAppendix);
    return run(q, sqlText, false, insertAllString, [&](TZOFillItems &items) {
        QString value;
        int tag = 0;
        cbf(q, value, tag);
        items.texts.append(keyText(q, keyFld) + kItemSeparator + value);
        items.tags.append(tag);
    });
}

TZOFillItems fromFields(FbQuery &q, const QString &tableName, const QString &keyFld, const QString &descFld,
                        const QStringList &miscFields, const QString &sqlAppendix, bool insertAllString)
{
    // Table, field names and appendix are the calling code's own, never operator input,
    // so the statement is put together from them as text.
    const QString sqlText = fillsql::fields(tableName, keyFld, descFld, miscFields, sqlAppendix);

    // A qualified key ("p.SID") is read by its bare column name.
    const qsizetype dot = keyFld.indexOf(QLatin1Char('.'));
    const QString keyName = dot >= 0 ? keyFld.mid(dot + 1) : keyFld;
    const bool twoDescFields = descFld.contains(QLatin1Char(','));
    const QStringList shownMisc = miscFields.mid(0, 3);

    return run(q, sqlText, true, insertAllString, [&](TZOFillItems &items) {
        QString item = keyText(q, keyName) + kItemSeparator + q.fields(0).asString();
        if (twoDescFields)
            item += QStringLiteral(" - ") + q.fields(1).asString();
        for (const QString &f : shownMisc)
            item += kItemSeparator + q.fieldByName(f).asString();
        items.texts.append(item);
        items.tags.append(0);
    });
}

TZOFillItems fromStatement(FbQuery &q, const QString &sqlText, const QString &keyFld, const QString &dscFld,
                           bool insertAllString)
{
    return run(q, sqlText, false, insertAllString, [&](TZOFillItems &items) {
        items.texts.append(keyText(q, keyFld) + kItemSeparator + q.fieldByName(dscFld).asString());
        items.tags.append(0);
    });
}

} // namespace zoComboFill
