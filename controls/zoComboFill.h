#pragma once
// The drop-down box's database fills: run a statement and turn its rows into the box's
// "id@text[@extra...]" items. Core: no widget is involved, the box only shows the result.
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class FbQuery;

/// Reads one row of a query into an item's display text and tag.
using TCallbackDescEx = std::function<bool(FbQuery &aDS, QString &value, int &tag)>;

/// Items a fill produced: one text and one tag per row, in the statement's order.
struct TZOFillItems {
    QStringList texts;
    QVector<int> tags;
};

namespace zoComboFill
{

/// The item put first when a fill asks for it.
extern const QString kAllItem;

/// Every column of every row of `tableName`; `cbf` gives each item's text and tag.
TZOFillItems fromTable(FbQuery &q, const QString &tableName, const QString &keyFld,
                       const TCallbackDescEx &cbf, const QString &sqlAppendix, bool insertAllString);
/// `descFld` (one field, or two joined by a comma) and up to three `miscFields` as extra columns;
/// the statement goes to the log.
TZOFillItems fromFields(FbQuery &q, const QString &tableName, const QString &keyFld, const QString &descFld,
                        const QStringList &miscFields, const QString &sqlAppendix, bool insertAllString);
/// A complete statement; `dscFld` names the display field.
TZOFillItems fromStatement(FbQuery &q, const QString &sqlText, const QString &keyFld, const QString &dscFld,
                           bool insertAllString);

} // namespace zoComboFill
