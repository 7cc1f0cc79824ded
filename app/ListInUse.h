#pragma once
// The supplier list a wizard run matches, read into the workflow and named for the first page.
#include <QString>
#include <optional>

namespace cleanse
{

class CleanseWorkflow;

/// The list of this run as the first page names it.
struct ListInUse {
    QString problem;            ///< why the list file was refused; empty when it is in use
    QString label;              ///< "Supplier list: ..."
    std::optional<QString> tip; ///< the label's tool tip; none leaves the one shown
};

/// Reads `file`, else the setting's file, into `wf`; without either the workflow keeps its
/// built-in list.
ListInUse loadListInUse(CleanseWorkflow &wf, const QString &file);

} // namespace cleanse
