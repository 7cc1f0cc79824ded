/*
 * Turns the entries into the list dialog's "id@Y@text" or "id@N@text" strings and reads the ticks
 * back by position. A cancelled dialog leaves the entries untouched.
 */
#include "app/SelectionDialog.h"

#include "dialogs/frm_selectFromList.h"
#include "services/uUtils.h"

namespace cleanse
{

bool DialogSelectionAsker::selectFromList(const QString &heading, const QString &subHeading,
                                          QList<SelectionEntry> &entries)
{
    QStringList list;
    for (const SelectionEntry &e : std::as_const(entries))
        list << IntToText(e.id) + (e.ticked ? QStringLiteral("@Y@") : QStringLiteral("@N@")) + e.text;
    if (!ShowSelectList(heading, subHeading, list))
        return false;
    // Entries and strings are matched by index up to the shorter count. Only the flag field, field
    // 1 of the "@"-separated text, sets `ticked`.
    for (qsizetype i = 0; i < entries.size() && i < list.size(); ++i)
        entries[i].ticked = GetFieldSep(1, list.at(i), QStringLiteral("@")) == QLatin1String("Y");
    return true;
}

} // namespace cleanse
