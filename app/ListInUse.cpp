/*
 * Loads the supplier list the workflow uses and builds its status-bar label and tip. An empty
 * `file` falls back to the setting's file, and an empty path leaves the workflow's list as it was.
 * A list that fails to load returns at once, with the problem, label and tip set. Otherwise the
 * label names the list in use, or says "built in" when that list cannot be read.
 */
#include "app/ListInUse.h"

#include "app/CleanseWorkflow.h"
#include "app/SupplierList.h"

namespace cleanse
{

ListInUse loadListInUse(CleanseWorkflow &wf, const QString &file)
{
    ListInUse list;
    try {
        const QString path = file.isEmpty() ? SupplierList::settingFile() : file;
        if (!path.isEmpty())
            wf.setSupplierList(SupplierList::fromFile(path));
    } catch (const std::exception &e) {
        list.problem = QString::fromUtf8(e.what());
        list.label = QStringLiteral("Supplier list: refused");
        list.tip = list.problem;
        return list;
    }
    try {
        const SupplierList &used = wf.supplierList();
        list.label = QStringLiteral("Supplier list: %1").arg(used.caption());
        list.tip = used.identity().describe();
    } catch (const std::exception &) {
        // A built-in list that cannot be read fails the first step, which says so.
        list.label = QStringLiteral("Supplier list: built in");
    }
    return list;
}

} // namespace cleanse
