/*
 * The drop-down window of a combo box: a frameless tool window that stacks a header, a "no items"
 * panel holding a list grid, and a footer. The grid's row 0 is hidden and items start at row 1,
 * with column 0 holding the identifier and column 1 the text. The grid hands painting, typed
 * characters, mouse releases and current-cell changes to the window's handlers, which write the
 * picked row into the box's edit and selected ID. SetSize fits width and column 1 on each
 * activation, AdjustHeight fits height to the row count, and layoutPanels places the panels after
 * every resize. Activation, deactivation, focus moving to another window and hiding report to the
 * box through SetDropOutActive.
 */
#include "controls/zoComboDropOut.h"

#include "controls/zoComboBox.h"
#include "controls/zoComboShared.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QStyledItemDelegate>

using zocombo::idOf;
using zocombo::TypedCharEvent;

namespace
{

// Floor for column 1 after SetSize hands it the grid's spare width.
constexpr int kMinColumn1Width = 80;
// Subtracted from SetSize's spare width when the scroll bar is shown, instead of the style metric
// used for the window width.
constexpr int kAssumedScrollBarWidth = 18;
const QColor kHeaderColour(0, 64, 128);
const QColor kNoItemsColour(1, 100, 197);
// Background of the grid's current row in sgDataDrawCell, which also switches that row's text to
// the palette colour.
const QColor kCurrentRowColour(196, 196, 255);

/// Draws the list cells through the drop-down's handler.
class ComboCellDelegate : public QStyledItemDelegate
{
public:
    ComboCellDelegate(TfmZOComboDropOut *owner, QObject *parent) : QStyledItemDelegate(parent), fOwner(owner)
    {
    }
    // Saving and restoring keeps the clip from reaching later cells; the clip cuts text wider than
    // its cell, such as centred text with a negative offset.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setClipRect(option.rect);
        fOwner->sgDataDrawCell(*p, index.column(), index.row(), option.rect);
        p->restore();
    }

private:
    TfmZOComboDropOut *fOwner;
};

QPixmap triangleGlyph()
{
    // Transparent 8 x 8 canvas; the polygon spans the full width at y 2 and narrows to x 4 at y 6,
    // so it points down.
    QPixmap pm(8, 8);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({QPoint(0, 2), QPoint(8, 2), QPoint(4, 6)}));
    return pm;
}

void fillColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    // Child widgets do not paint their Window colour unless auto-fill is on.
    w->setAutoFillBackground(true);
}

void textColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TZOComboGrid
// ---------------------------------------------------------------------------------------------

TZOComboGrid::TZOComboGrid(TfmZOComboDropOut *owner) : QTableWidget(owner), fOwner(owner)
{
    // Column 0 holds the identifier read by idOf, column 1 the shown text, and columns 2 to 5
    // extra values, hidden by FormCreate until widened. Two rows means the hidden row 0 plus one
    // item row.
    setColumnCount(6);
    setRowCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(0);
    // A fixed 20-pixel row height keeps visibleRowCount's division by kDefaultRowHeight correct.
    verticalHeader()->setDefaultSectionSize(TfmZOComboDropOut::kDefaultRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only on or off is ever used; scrollBarShown reads this policy back.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(false);
    setItemDelegate(new ComboCellDelegate(owner, this));
    setRowHidden(0, true);
}

QString TZOComboGrid::cell(int col, int row) const
{
    // Negative indices, and cells that never got an item, both give an empty string.
    const QTableWidgetItem *it = (row >= 0 && col >= 0) ? item(row, col) : nullptr;
    return it ? it->text() : QString();
}

void TZOComboGrid::setCell(int col, int row, const QString &text)
{
    QTableWidgetItem *it = item(row, col);
    // An empty text for a missing cell creates no item, so blank cells stay itemless.
    if (!it) {
        if (text.isEmpty())
            return;
        it = new QTableWidgetItem;
        // Selectable but not editable.
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, col, it);
    }
    it->setText(text);
}

int TZOComboGrid::colWidth(int col) const
{
    // A hidden column counts as 0, so SetSize's width sums skip it.
    return isColumnHidden(col) ? 0 : columnWidth(col);
}

void TZOComboGrid::setColWidth(int col, int width)
{
    // A width of 0 or less hides the column; FormCreate uses this for columns 0 and 2 to 5.
    if (width <= 0) {
        setColumnHidden(col, true);
        return;
    }
    setColumnHidden(col, false);
    setColumnWidth(col, width);
}

int TZOComboGrid::row() const
{
    // While currentChanged runs sgDataSelectCell this returns the row moved from, matching moveTo,
    // which calls sgDataSelectCell before the grid moves; either way the handler compares the new
    // row with the old one.
    return fSelecting ? fRowBefore : currentRow();
}

int TZOComboGrid::col() const
{
    return fSelecting ? fColBefore : currentColumn();
}

void TZOComboGrid::moveTo(int col, int row)
{
    // Moving to the cell already current runs no selection.
    if (row == currentRow() && col == currentColumn())
        return;
    // Stops currentChanged, fired by setCurrentCell below, from running the selection a second
    // time.
    fMoving = true;
    fOwner->sgDataSelectCell(col, row);
    setCurrentCell(row, col);
    fMoving = false;
}

int TZOComboGrid::visibleRowCount() const
{
    // Whole rows that fit, capped at the item count. For example a grid height of 219 gives 10;
    // with 4 items it gives 4.
    const int fit = fOwner->gridHeight() / TfmZOComboDropOut::kDefaultRowHeight;
    return std::max(0, std::min(fit, rowCount() - 1));
}

void TZOComboGrid::setScrollBarShown(bool value)
{
    setVerticalScrollBarPolicy(value ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TZOComboGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableWidget::currentChanged(current, previous);
    // The selection already ran for a moveTo, is skipped while fSilent is set, and an invalid
    // index has no row to select.
    if (fMoving || fSilent || !current.isValid())
        return;
    // The grid has already moved; the row selection sees the cell it moves from as current.
    fSelecting = true;
    // -1 when there was no previous cell.
    fRowBefore = previous.isValid() ? previous.row() : -1;
    fColBefore = previous.isValid() ? previous.column() : -1;
    fOwner->sgDataSelectCell(current.column(), current.row());
    fSelecting = false;
}

void TZOComboGrid::keyPressEvent(QKeyEvent *event)
{
    // Enter or Return becomes '\r' and Backspace '\b'; other keys with text and no Ctrl or Alt
    // give their first character. Delete and arrow keys stay null and fall through to the table's
    // own handling.
    QChar ch;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        ch = QLatin1Char('\r');
    else if (event->key() == Qt::Key_Backspace)
        ch = QLatin1Char('\b');
    else if (!event->text().isEmpty() && event->key() != Qt::Key_Delete &&
             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        ch = event->text().at(0);
    if (ch.isNull()) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    fOwner->sgDataKeyPress(ch);
    event->accept();
}

void TZOComboGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class runs first so the press has already made the clicked row current.
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        fOwner->sgDataMouseUp(event->position().toPoint());
}

// ---------------------------------------------------------------------------------------------
// TfmZOComboDropOut
// ---------------------------------------------------------------------------------------------

TfmZOComboDropOut::TfmZOComboDropOut(QWidget *aOwner, TZOComboBox *aCustomCombo)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), fMyCombo(aCustomCombo)
{
    // Made without an owner whatever aOwner is; ButtonClick attaches it to the box's window.
    Q_UNUSED(aOwner)
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    // Starting size only; FormCreate sizes column 1 from this width, and SetSize and AdjustHeight
    // replace it later.
    resize(120, 251);

    pnBackground = new QFrame(this);
    fillColour(pnBackground, palette().color(QPalette::Base));

    pnHeader = new QFrame(pnBackground);
    fillColour(pnHeader, kHeaderColour);
    // Hidden by default; gridHeight, layoutPanels and AdjustHeight each leave a hidden header out.
    pnHeader->hide();
    Image1 = new QLabel(pnHeader);
    Image1->setGeometry(0, 3, 24, 24);
    lbCaption = new QLabel(pnHeader);
    QFont bold = font();
    bold.setBold(true);
    lbCaption->setFont(bold);
    textColour(lbCaption, Qt::white);
    lbCaption->setAlignment(Qt::AlignCenter);

    pnFooter = new QFrame(pnBackground);
    fillColour(pnFooter, kHeaderColour);
    LMDSimpleLabel2 = new QLabel(QStringLiteral("Select an item from the list"), pnFooter);
    textColour(LMDSimpleLabel2, Qt::white);
    LMDSimpleLabel2->setAlignment(Qt::AlignCenter);

    LMDSimplePanel1 = new QFrame(pnBackground);
    fillColour(LMDSimplePanel1, palette().color(QPalette::Base));
    // A mouse release on the empty panel or its label closes the window through eventFilter.
    LMDSimplePanel1->installEventFilter(this);
    LMDSimpleLabel1 = new QLabel(QStringLiteral("No items to select"), LMDSimplePanel1);
    LMDSimpleLabel1->setFont(bold);
    textColour(LMDSimpleLabel1, kNoItemsColour);
    LMDSimpleLabel1->setAlignment(Qt::AlignCenter);
    LMDSimpleLabel1->installEventFilter(this);

    // Created with the window as its owner for the handler calls, then moved onto the panel and
    // raised above the "No items to select" label, which shows only where the grid does not cover
    // it.
    sgData = new TZOComboGrid(this);
    sgData->setParent(LMDSimplePanel1);
    sgData->raise();

    Image2 = triangleGlyph();

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Only a focus move from inside this window to a widget in another window counts as
        // leaving.
        if (old && now && isAncestorOf(old) && now->window() != this)
            pnBackgroundExit(this);
    });
    FormCreate(this);
    layoutPanels();
}

void TfmZOComboDropOut::FormCreate(QObject *sender)
{
    Q_UNUSED(sender)
    sgData->setRowHidden(0, true);
    // At the starting width of 120, column 1 gets 110 and every other column is hidden.
    sgData->setColWidth(0, 0);
    sgData->setColWidth(1, width() - 10);
    for (int c = 2; c <= 5; ++c)
        sgData->setColWidth(c, 0);
}

int TfmZOComboDropOut::gridHeight() const
{
    // Subtracts the shown header, the footer's fixed height and the 1-pixel border on each side of
    // the grid. For example a height of 251 with only the footer shown gives 219.
    return height() - (pnHeader->isHidden() ? 0 : pnHeader->height()) -
           (pnFooter->isHidden() ? 0 : kFooterHeight) - 2;
}

void TfmZOComboDropOut::layoutPanels()
{
    const int w = width();
    const int h = height();
    pnBackground->setGeometry(0, 0, w, h);
    int top = 0;
    if (!pnHeader->isHidden()) {
        pnHeader->setGeometry(0, 0, w, kHeaderHeight);
        lbCaption->setGeometry(lbCaption->x(), 0, lbCaption->width(), kHeaderHeight);
        top = kHeaderHeight;
    }
    const int footer = pnFooter->isHidden() ? 0 : kFooterHeight;
    // The footer stays at the bottom even when hidden; only the height left for the panel leaves
    // it out.
    pnFooter->setGeometry(0, h - kFooterHeight, w, kFooterHeight);
    LMDSimpleLabel2->setGeometry(0, 0, w, kFooterHeight);
    LMDSimplePanel1->setGeometry(0, top, w, h - top - footer);
    LMDSimpleLabel1->setGeometry(0, 0, w, std::min(h - top - footer, 40));
    // The 1-pixel inset shows the panel's Base colour as a border; clamping to 0 avoids negative
    // sizes in a tiny window.
    sgData->setGeometry(1, 1, std::max(0, w - 2), std::max(0, h - top - footer - 2));
}

void TfmZOComboDropOut::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TfmZOComboDropOut::AdjustHeight()
{
    // The footer shows only when the box asks for it and the grid is visible.
    pnFooter->setVisible(fMyCombo && fMyCombo->fShowFooter && !sgData->isHidden());
    int frame = pnHeader->isHidden() ? 2 : pnHeader->height();
    if (!pnFooter->isHidden())
        frame += kFooterHeight;
    // Each item row counts as 21 pixels. For example 5 items with the header hidden and the footer
    // shown: frame 32, 32 + 5 * 21 = 137, inside the clamp of 64 to 232; 20 items would give 452,
    // cut to 232.
    int h = frame + (sgData->rowCount() - 1) * (kDefaultRowHeight + 1);
    h = std::max(h, frame + 32);
    h = std::min(h, frame + 10 * kDefaultRowHeight);
    resize(width(), h);
    layoutPanels();
    if (sgData->visibleRowCount() <= sgData->rowCount())
        sgData->setScrollBarShown(false);
}

void TfmZOComboDropOut::SetSize()
{
    TZOComboGrid *g = sgData;
    const QFontMetrics fm(g->font());
    int w = 0;
    for (int r = 1; r < g->rowCount(); ++r)
        w = std::max(w, fm.horizontalAdvance(g->cell(1, r)));
    for (int c = 0; c < g->columnCount(); ++c)
        if (c != 1)
            w += g->colWidth(c);
    // Uses the scroll bar state left by the previous sizing, since the decision below needs the
    // new width first.
    if (g->scrollBarShown())
        w += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (w > kMaxWidth)
        w = kMaxWidth;
    // The window is never narrower than the box, even past kMaxWidth.
    if (fMyCombo && w < fMyCombo->width())
        w = fMyCombo->width();
    resize(w, height());
    layoutPanels();

    int sum = 0;
    for (int c = 0; c < g->columnCount(); ++c)
        sum += g->colWidth(c);
    int spare;
    // The scroll bar is needed when fewer rows fit than there are items.
    if (g->visibleRowCount() < g->rowCount() - 1) {
        g->setScrollBarShown(true);
        spare = g->width() - sum - kAssumedScrollBarWidth;
    } else {
        g->setScrollBarShown(false);
        spare = g->width() - sum;
    }
    // Column 1 takes up the slack. For example a 200-wide window gives a 198-wide grid; with
    // column 1 at 110, no other columns and no scroll bar, spare is 88 and column 1 becomes 198.
    const int col1 = g->colWidth(1) + spare;
    g->setColWidth(1, col1 > kMinColumn1Width ? col1 : kMinColumn1Width);
}

void TfmZOComboDropOut::FormActivate(QObject *sender)
{
    Q_UNUSED(sender)
    SetSize();
    if (fMyCombo)
        fMyCombo->SetDropOutActive(true);
}

void TfmZOComboDropOut::FormDeactivate(QObject *sender)
{
    Q_UNUSED(sender)
    if (fMyCombo)
        fMyCombo->SetDropOutActive(false);
}

void TfmZOComboDropOut::pnBackgroundExit(QObject *sender)
{
    Q_UNUSED(sender)
    if (fMyCombo)
        fMyCombo->SetDropOutActive(false);
}

void TfmZOComboDropOut::LMDSimplePanel1Click(QObject *sender)
{
    Q_UNUSED(sender)
    hide();
}

void TfmZOComboDropOut::sgDataDrawCell(QPainter &p, int aCol, int aRow, const QRect &rect)
{
    QColor background = palette().color(QPalette::Base);
    QColor text = fMyCombo ? fMyCombo->fEditFontColour : palette().color(QPalette::Text);
    // The current row is highlighted; other rows use the box's edit colour, or the palette text
    // colour without a box.
    if (aRow == sgData->currentRow()) {
        background = kCurrentRowColour;
        text = palette().color(QPalette::Text);
    }
    p.fillRect(rect, background);
    p.setPen(text);
    p.setFont(sgData->font());
    const QString s = sgData->cell(aCol, aRow);
    const QFontMetrics fm(sgData->font());
    int x = rect.left();
    // Column 0 is left-aligned and the others centred: a 50-pixel text in a 110-pixel cell starts
    // 30 pixels in. The baseline at the ascent puts the text at the top of the row.
    if (aCol > 0)
        x = rect.left() + (rect.width() - fm.horizontalAdvance(s)) / 2;
    p.drawText(QPoint(x, rect.top() + fm.ascent()), s);
}

void TfmZOComboDropOut::sgDataKeyPress(QChar &key)
{
    if (!fMyCombo)
        return;
    QLineEdit *edit = fMyCombo->fEdit;
    if (key == QLatin1Char('\b')) {
        // Without a selection the last character goes and the cursor moves to the end.
        if (!edit->hasSelectedText()) {
            QString t = edit->text();
            t.chop(1);
            edit->setText(t);
            edit->setCursorPosition(int(t.length()));
        } else {
            // Only the selected part goes; the character before it stays.
            const int start = edit->selectionStart();
            QString t = edit->text();
            t.remove(start, edit->selectedText().length());
            edit->setText(t);
            edit->setCursorPosition(start);
        }
    } else if (key == QLatin1Char('\r')) {
        // A null point tells sgDataMouseUp to pick the current row, so Enter works like a click.
        sgDataMouseUp(QPoint(0, 0));
    } else {
        // Posted, so the edit receives the character through the event loop after this handler
        // returns.
        QCoreApplication::postEvent(edit, new TypedCharEvent(key));
    }
}

void TfmZOComboDropOut::sgDataMouseUp(const QPoint &pos)
{
    if (!fMyCombo)
        return;
    try {
        // A click below the last row gives -1, whose cell is empty, so the edit keeps its text but
        // still takes focus.
        const int r = pos.isNull() ? sgData->currentRow() : sgData->rowAt(pos.y());
        const QString text = sgData->cell(1, r);
        if (!text.isEmpty())
            fMyCombo->fEdit->setText(text);
        fMyCombo->fEdit->setFocus();
        fMyCombo->fEdit->selectAll();
    } catch (...) {
    }
    // Runs after any exception above, so a pick always closes the window.
    hide();
}

void TfmZOComboDropOut::sgDataSelectCell(int aCol, int aRow)
{
    Q_UNUSED(aCol)
    if (!fMyCombo)
        return;
    TZOComboBox *box = fMyCombo;
    try {
        const QString text = sgData->cell(1, aRow);
        // The row that was already current, with its text already in the edit, only refreshes the
        // ID and raises no change.
        if (aRow == sgData->row() && box->fEdit->text() == text) {
            box->fSelectedID = idOf(sgData->cell(0, aRow));
            return;
        }
        if (!text.isEmpty()) {
            box->fEdit->setText(text);
            box->fSelectedID = idOf(sgData->cell(0, aRow));
            if (box->fEnabled)
                box->fEdit->selectAll();
        }
        // Raised even when the row's text is empty and the edit was left as it is.
        box->raiseChanged();
    } catch (...) {
    }
}

bool TfmZOComboDropOut::event(QEvent *event)
{
    // Each activation resizes through FormActivate before the box hears of it.
    if (event->type() == QEvent::WindowActivate)
        FormActivate(this);
    else if (event->type() == QEvent::WindowDeactivate)
        FormDeactivate(this);
    return QWidget::event(event);
}

void TfmZOComboDropOut::setVisible(bool visible)
{
    // Showing, or hiding an already hidden window, needs no flag.
    if (visible || !isVisible()) {
        QWidget::setVisible(visible);
        return;
    }
    // Hiding the active window deactivates it, on some platforms from within the hide.
    const bool outer = fHidingItself;
    // The previous value is restored afterwards, so a nested hide does not clear the flag while
    // the outer one still runs.
    fHidingItself = true;
    QWidget::setVisible(false);
    fHidingItself = outer;
}

void TfmZOComboDropOut::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hiding the active window deactivates it; close the drop-down the same way.
    if (fMyCombo && fMyCombo->fDropOutActive)
        fMyCombo->SetDropOutActive(false);
}

bool TfmZOComboDropOut::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == LMDSimplePanel1 || watched == LMDSimpleLabel1) &&
        event->type() == QEvent::MouseButtonRelease)
        LMDSimplePanel1Click(watched);
    // The release is passed on, not consumed.
    return QWidget::eventFilter(watched, event);
}
