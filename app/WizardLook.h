#pragma once
// The look the wizard's controls share: its buttons and its supplier and product grids.
#include <QColor>
#include <QString>

class QPushButton;
class QWidget;
class TZODBGrid;

namespace cleanse
{

/// A button of the wizard named `name`, with the pointing hand over it.
QPushButton *wizardButton(const QString &text, const char *name, QWidget *parent);
/// Sets the supplier grid's look and columns, with `activeRow` behind the current row.
void setupSupplierGrid(TZODBGrid &grid, const QColor &activeRow);
/// Sets the product grid's look and columns; a supplier cell is a link where the product has
/// an alternative supplier.
void setupProductGrid(TZODBGrid &grid, const QColor &activeRow);

} // namespace cleanse
