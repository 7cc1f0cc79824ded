#pragma once
// The chooser of the cleanse, shown by the store system's shared list dialog.
#include "app/CleanseTypes.h"

namespace cleanse
{

/// Asks through the shared list dialog, whose list keeps the entries as "id@flag@text".
class DialogSelectionAsker final : public ISelectionAsker
{
public:
    bool selectFromList(const QString &heading, const QString &subHeading,
                        QList<SelectionEntry> &entries) override;
};

} // namespace cleanse
