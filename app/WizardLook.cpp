/*
 * Gives the wizard's buttons and its two TZODBGrids their shared look. setupGrid applies what both
 * grids have in common: colours, options, tick images and the columns from the column tables. The
 * supplier and product setups then fix some column widths and scale them, and the product grid
 * adds centred titles and supplier links.
 */
#include "app/WizardLook.h"

#include "app/WorkingColumns.h"
#include "controls/uZODBGrid.h"
#include "services/HouseStyle.h"

#include <QPushButton>

namespace cleanse
{
namespace
{
// The colours, options, tick images and columns both grids share.
void setupGrid(TZODBGrid &grid, const QColor &activeRow, const QList<std::pair<QString, GridColumn>> &columns)
{
    grid.setColor(QColor(254, 255, 255));
    grid.setOptions(TGridOptions(dgEditing) | dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                    dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack);
    grid.setColorActiveRow(activeRow);
    grid.setColumnWidthMode(cwAutoWidth);
    grid.setImages(TickBoxImages(16));
    // The deactivate column shows image 0 for the text "1" and image 1 for "0", the strings the
    // column tables write for a retired and a kept row.
    grid.setDataImages(col::kDeactivate, {{QStringLiteral("1"), 0}, {QStringLiteral("0"), 1}});
    for (const auto &[field, c] : columns)
        grid.addColumn(field, c.title, c.width, Qt::Alignment(c.alignment), c.readOnly);
}
} // namespace

QPushButton *wizardButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setupSupplierGrid(TZODBGrid &grid, const QColor &activeRow)
{
    setupGrid(grid, activeRow, gridColumns(supplierColumns()));
    // Only the code and deactivate columns keep fixed widths; the company column is left to the
    // auto-width mode.
    grid.setFieldsFixedColumnWidth({col::kSuppCode, col::kDeactivate});
    // The fixed widths were drawn for Segoe UI at 13 pixels.
    grid.scaleFixedWidths(housestyle::widthScale());
}

void setupProductGrid(TZODBGrid &grid, const QColor &activeRow)
{
    setupGrid(grid, activeRow, gridColumns(productColumns()));
    for (const QString &field : {col::kProductCode, col::kSellPrice, col::kSales})
        grid.columnByField(field)->setTitleAlignment(Qt::AlignCenter);
    grid.setFieldsFixedColumnWidth({col::kSid, col::kCid, col::kProductCode, col::kSellPrice,
                                    col::kDeactivate, col::kSupplier, col::kSales});
    grid.setLinkFields({col::kSupplier});
    // A supplier cell is a link only where the product has another supplier to move to.
    grid.setOnGeneralEvent([](TGeneralEventArgs &args) {
        // Only geIsLink queries are answered. Example: a Supplier cell on a row whose alternative
        // count is 2 is a link; with 0 it is plain text.
        if (args.kind != geIsLink)
            return;
        args.result = args.fieldName.compare(col::kSupplier, Qt::CaseInsensitive) == 0 &&
                      args.row.asInteger(col::kAlternativeCount) > 0;
    });
    grid.scaleFixedWidths(housestyle::widthScale());
}

} // namespace cleanse
