/*
 * A date-entry control and its drop-down calendar. TZOCalendar pairs a line edit with a "..."
 * button, and the button opens a frameless TFrmCalendar tool window below it. That window holds a
 * year bar, a 2 x 6 month grid, a 7 x 6 day grid, a button showing the selected date and a
 * quick-date menu. TCalendarGrid is a fixed-size grid of text cells: it leaves painting to its
 * onDrawCell hook and emits clicked and doubleClicked. The drop-down keeps its own fDate and hands
 * it back to the control through setDate when it closes. Deactivation (clicking away, Escape, or
 * focus leaving the panel) sets fDate to -1 first, which cancels that hand-back. The two sides
 * point at each other through fDropDown and calendar, and the control's destructor cuts that link.
 */
#include "controls/ZOCalendar.h"

#include "services/AdvDialogs.h"
#include "services/HouseStyle.h"
#include "services/uUtils.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <cmath>

namespace
{

// Colours of the drop-down, as RGB.
const QColor kTopBar(128, 179, 255);
const QColor kBottomBar(64, 159, 255);
const QColor kSelectedText(255, 0, 0);
const QColor kOtherMonthText(166, 202, 240);
// The light 3D colour of the form, seen as its one-pixel margin.
const QColor k3DLight(227, 227, 227);

// Index of the day-count field in a day cell's comma-separated text; FillCalendar writes that
// count as the first field.
constexpr int kDaySep = 0;

// True for NaN or a date below MinValidDate; onOrBefore also counts MinValidDate itself as no
// date, as cmSelectedClick asks, while ButtonClick passes false.
bool isNoDate(TDateTime d, bool onOrBefore)
{
    return std::isnan(d) || (onOrBefore ? d <= MinValidDate : d < MinValidDate);
}

// The time of day as a positive fraction; the sign of the day count carries the
// direction, as the date-time format has it.
double timeOfDay(TDateTime d)
{
    return std::fabs(d - std::trunc(d));
}
// Rebuilds a date-time from whole days and a time fraction, adding the time at or after day zero
// and subtracting it before, so withTime(-1, 0.25) gives -1.25 and timeOfDay(-1.25) gives back
// 0.25.
TDateTime withTime(qint64 days, double time)
{
    return days >= 0 ? double(days) + time : double(days) - time;
}

QPixmap arrowPixmap(bool left, const QColor &colour)
{
    // Drawn at the device pixel ratio so the 16 x 16 logical glyph stays sharp on dense screens;
    // with no application object the ratio is 1.
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath path;
    if (left) {
        path.moveTo(11, 3);
        path.lineTo(4, 8);
        path.lineTo(11, 13);
    } else {
        path.moveTo(5, 3);
        path.lineTo(12, 8);
        path.lineTo(5, 13);
    }
    path.closeSubpath();
    p.drawPath(path);
    return pm;
}

// A small calendar sheet with a drop mark: the quick-date menu.
QPixmap menuPixmap(const QColor &colour)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(20, 20) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 3.5, 13, 12), 1.5, 1.5);
    p.fillRect(QRectF(2.5, 3.5, 13, 3), colour);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(5 + c * 3.5, 8.5 + r * 3.5, 2, 2));
    QPainterPath tri;
    tri.moveTo(14, 15);
    tri.lineTo(20, 15);
    tri.lineTo(17, 19);
    tri.closeSubpath();
    p.drawPath(tri);
    return pm;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TZOCalendar
// ---------------------------------------------------------------------------------------------

TZOCalendar::TZOCalendar(QWidget *owner) : QFrame(owner)
{
    // Starting at -1 means the first month click is never taken for a repeat of the last one.
    fLastCol = -1;
    fLastRow = -1;
    fDate = 0;
    setFrameShape(QFrame::NoFrame);
    // Height of a single-line edit; the width is the form's business.
    resize(121, 20);
    setMinimumHeight(20);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    fEdit = new QLineEdit(this);
    fEdit->setAlignment(Qt::AlignCenter);
    fEdit->setFrame(true);
    fEdit->installEventFilter(this);

    fButton = new QToolButton(this);
    fButton->setText(QStringLiteral("..."));
    fButton->setFixedWidth(20);
    fButton->setCursor(Qt::PointingHandCursor);
    fButton->setAutoRaise(true);
    // A speed button never takes the focus from the edit.
    fButton->setFocusPolicy(Qt::NoFocus);
    fButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // The lambda passes the button as sender, in the same way every handler in this file is wired.
    connect(fButton, &QToolButton::clicked, this, [this]() { ButtonClick(fButton); });

    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(fEdit, 1);
    lay->addWidget(fButton);

    // Focus given to the control goes to the edit.
    setFocusProxy(fEdit);
    setEnabled(true);
    // fDate was zeroed just above, so a new control starts on NowDateTime, and setDate then fills
    // the edit.
    if (fDate == 0)
        fDate = NowDateTime();
    setDate(fDate);
    // Setting the widget's own font runs updateButtonColour once at start, so the "..." text
    // contrasts with the panel from the outset.
    setFont(font());
}

TZOCalendar::~TZOCalendar()
{
    // An open drop-down must not hand its date to a control being destroyed.
    if (fDropDown) {
        // Clearing calendar leaves the drop-down no control to hand its date to or to keep its
        // last month click in.
        fDropDown->calendar = nullptr;
        delete fDropDown.data();
    }
}

void TZOCalendar::setDate(TDateTime value)
{
    fDate = value;
    // DateToText is given fAllowAllDates as well as the value, so the same date can read
    // differently depending on that flag.
    fEdit->setText(DateToText(QString(), fAllowAllDates, value));
    QColor colour = palette().color(QPalette::WindowText);
    // The hook may change the colour; the edit's palette is touched only when a hook is set, so
    // without one the edit keeps its own text colour.
    if (fOnGetColour) {
        fOnGetColour(this, fDate, colour);
        QPalette pal = fEdit->palette();
        pal.setColor(QPalette::Text, colour);
        fEdit->setPalette(pal);
    }
    // fOnChanged fires on every setDate: typing, Enter, the drop-down or code, even when the value
    // is unchanged.
    if (fOnChanged)
        fOnChanged(this);
}

void TZOCalendar::setEnabled(bool value)
{
    fEnabled = value;
    // The edit becomes read-only rather than disabled, so its text stays readable, and only the
    // button is greyed.
    fEdit->setReadOnly(!value);
    fButton->setEnabled(value);
}

void TZOCalendar::setFont(const QFont &value)
{
    QWidget::setFont(value);
    updateButtonColour();
}

void TZOCalendar::updateButtonColour()
{
    // The sum of the channels decides: below 384 (a mean under 128), such as 64,64,64 with a sum
    // of 192, counts as dark and gets white text.
    const QColor panel = palette().color(backgroundRole());
    const int sum = panel.red() + panel.green() + panel.blue();
    QPalette pal = fButton->palette();
    pal.setColor(QPalette::ButtonText, sum < 384 ? QColor(Qt::white) : palette().color(QPalette::WindowText));
    fButton->setPalette(pal);
}

void TZOCalendar::changeEvent(QEvent *event)
{
    // A font change recolours the button, and QFrame still receives the event.
    if (event->type() == QEvent::FontChange)
        updateButtonColour();
    QFrame::changeEvent(event);
}

bool TZOCalendar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == fEdit) {
        if (event->type() == QEvent::KeyPress) {
            const auto *ke = static_cast<QKeyEvent *>(event);
            if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
                // KeyPress clears this character when it consumes Enter, and returning true then
                // keeps the edit from seeing the key.
                QChar key(13);
                KeyPress(fEdit, key);
                if (key.isNull())
                    return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // Only focus moving within the form counts as leaving the edit; another
            // window (the drop-down, a message box) taking activation does not.
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                EditExit(fEdit);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TZOCalendar::EditExit(QObject *)
{
    // Whatever ParseTypedDate makes of the text goes through setDate, which rewrites the edit in
    // DateToText form and fires fOnChanged.
    setDate(ParseTypedDate(fEdit->text()));
}

void TZOCalendar::KeyPress(QObject *sender, QChar &Key)
{
    // Only a carriage return is handled; any other key is left as it was.
    if (Key != QChar(13))
        return;
    EditExit(sender);
    // This is skipped when sameRoutine finds it matches fOnChanged, which setDate in EditExit has
    // just fired, so one Enter does not run the same handler twice.
    if (fOnEnterPressed && !fOnEnterPressed.sameRoutine(fOnChanged))
        fOnEnterPressed(sender);
    // Zero tells eventFilter that Enter was consumed.
    Key = QChar(0);
}

void TZOCalendar::ButtonClick(QObject *)
{
    fEdit->setFocus(Qt::OtherFocusReason);
    // One drop-down per control: a second press replaces the first without handing back.
    if (fDropDown)
        fDropDown->FormDeactivate(fDropDown);

    auto *dd = new TFrmCalendar(this);
    dd->calendar = this;
    fDropDown = dd;
    // The control's own fDate is changed here without setDate, so its edit text stays as it was
    // until a date comes back.
    if (isNoDate(fDate, false) && !fAllowAllDates)
        fDate = TodayDateTime();
    dd->setDate(fDate);
    // The window is top-level, so the control's bottom-left corner is mapped to screen coordinates
    // to place it.
    dd->move(mapToGlobal(QPoint(0, 0)) + QPoint(0, height()));

    // Only the family is copied and the drop-down keeps its own size; the year edit and the
    // selected-date button use 10 points.
    QFont f = dd->font();
    f.setFamily(font().family());
    dd->setFont(f);
    QFont small = dd->font();
    small.setPointSize(10);
    dd->ebYear->setFont(small);
    dd->cmSelected->setFont(small);

    // Activation matters: a later WindowDeactivate is read as the user leaving, which cancels.
    dd->show();
    dd->raise();
    dd->activateWindow();
}

// ---------------------------------------------------------------------------------------------
// TCalendarGrid
// ---------------------------------------------------------------------------------------------

TCalendarGrid::TCalendarGrid(int cols, int rows, int colWidth, int rowHeight, QWidget *parent)
    : QWidget(parent), fCols(cols), fRows(rows), fColWidth(colWidth), fRowHeight(rowHeight)
{
    // Cells are kept in row-major order at row * fCols + col; in the 7-column day grid, column 3
    // of row 2 is entry 17.
    fCells.resize(cols * rows);
    // The widget is exactly the size of its cells; for the day grid, 7 x 20 by 6 x 20 gives 140 x
    // 120.
    setFixedSize(cols * colWidth, rows * rowHeight);
    // StrongFocus lets arrow keys and Enter reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void TCalendarGrid::setCurrent(int col, int row)
{
    if (col < 0 || col >= fCols || row < 0 || row >= fRows)
        return;
    if (col == fCol && row == fRow)
        return;
    // Only the old and new current cells are repainted.
    update(cellRect(fCol, fRow));
    fCol = col;
    fRow = row;
    update(cellRect(fCol, fRow));
}

QString TCalendarGrid::cell(int col, int row) const
{
    // An out-of-range cell reads as an empty string.
    if (col < 0 || col >= fCols || row < 0 || row >= fRows)
        return QString();
    return fCells.at(row * fCols + col);
}

void TCalendarGrid::setCell(int col, int row, const QString &text)
{
    if (col < 0 || col >= fCols || row < 0 || row >= fRows)
        return;
    QString &c = fCells[row * fCols + col];
    // Repainting happens only on a real change, because FillCalendar rewrites all 42 day cells on
    // every date change.
    if (c != text) {
        c = text;
        update(cellRect(col, row));
    }
}

QRect TCalendarGrid::cellRect(int col, int row) const
{
    return QRect(col * fColWidth, row * fRowHeight, fColWidth, fRowHeight);
}

void TCalendarGrid::clickCell(int col, int row)
{
    setCurrent(col, row);
    emit clicked();
}

void TCalendarGrid::doubleClickCell(int col, int row)
{
    setCurrent(col, row);
    emit doubleClicked();
}

bool TCalendarGrid::cellAt(const QPoint &pos, int &col, int &row) const
{
    // Negative positions are rejected first because integer division rounds toward zero, so x = -5
    // would otherwise land in column 0.
    if (pos.x() < 0 || pos.y() < 0)
        return false;
    // With 20 x 20 cells, the point (45, 30) gives column 2 and row 1; a point past the last
    // column or row gives false.
    col = pos.x() / fColWidth;
    row = pos.y() / fRowHeight;
    return col < fCols && row < fRows;
}

void TCalendarGrid::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor base = palette().color(QPalette::Base);
    for (int r = 0; r < fRows; ++r) {
        for (int c = 0; c < fCols; ++c) {
            const QRect rect = cellRect(c, r);
            // Each cell is drawn between save and restore, so a hook's font or pen does not leak
            // into the next cell; the brush is preset to Base for the hook to fill with.
            p.save();
            p.setBrush(base);
            p.setPen(Qt::NoPen);
            if (onDrawCell)
                onDrawCell(this, p, c, r, rect, c == fCol && r == fRow);
            else
                p.fillRect(rect, base);
            p.restore();
        }
    }
}

void TCalendarGrid::mousePressEvent(QMouseEvent *event)
{
    int c, r;
    // Any press clears the pending click, so a right press or a press outside the cells cancels
    // it.
    fPressed = false;
    if (event->button() != Qt::LeftButton || !cellAt(event->position().toPoint(), c, r))
        return;
    fDoublePress = false;
    fPressed = true;
    setCurrent(c, r);
}

void TCalendarGrid::mouseReleaseEvent(QMouseEvent *event)
{
    int c, r;
    // clicked fires only for a release that ends a single left press on the cell made current by
    // that press; pressing one day and releasing over another gives no click.
    const bool wasPressed = fPressed && !fDoublePress;
    fPressed = false;
    fDoublePress = false;
    if (event->button() == Qt::LeftButton && wasPressed && cellAt(event->position().toPoint(), c, r) &&
        c == fCol && r == fRow)
        emit clicked();
}

void TCalendarGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    int c, r;
    if (event->button() != Qt::LeftButton || !cellAt(event->position().toPoint(), c, r))
        return;
    // The release that ends a double click is not another click.
    fDoublePress = true;
    fPressed = true;
    setCurrent(c, r);
    // The first press and release of a double click have already emitted clicked, so doubleClicked
    // follows a selection that is already in place.
    emit doubleClicked();
}

void TCalendarGrid::keyPressEvent(QKeyEvent *event)
{
    int c = fCol, r = fRow;
    switch (event->key()) {
    case Qt::Key_Left:
        --c;
        break;
    case Qt::Key_Right:
        ++c;
        break;
    case Qt::Key_Up:
        --r;
        break;
    case Qt::Key_Down:
        ++r;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter acts as a double click on the current cell, which closes the drop-down and keeps
        // the date.
        emit doubleClicked();
        return;
    default:
        // Unhandled keys go to the base handler, which passes them to the parents; this is how
        // Escape reaches TFrmCalendar::event.
        QWidget::keyPressEvent(event);
        return;
    }
    // A keyboard move counts as a click on the cell moved to.
    if (c >= 0 && c < fCols && r >= 0 && r < fRows)
        clickCell(c, r);
}

// ---------------------------------------------------------------------------------------------
// TFrmCalendar
// ---------------------------------------------------------------------------------------------

TFrmCalendar::TFrmCalendar(QWidget *owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    // The window is deleted once closed, unless closeEvent clears this attribute.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Calendar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    // The window colour shows only as the one-pixel margin around pnBackground, which is placed 1
    // pixel in on each side.
    pal.setColor(QPalette::Window, k3DLight);
    setPalette(pal);
    setFont(housestyle::font(11));

    pnBackground = new QFrame(this);
    housestyle::paintPanel(pnBackground);

    pnTop = new QFrame(pnBackground);
    pnTop->setAutoFillBackground(true);
    pal = pnTop->palette();
    pal.setColor(QPalette::Window, kTopBar);
    pnTop->setPalette(pal);

    const QColor glyph(0, 0, 64);
    cmPvYear = new QToolButton(pnTop);
    cmPvYear->setAutoRaise(true);
    cmPvYear->setIcon(QIcon(arrowPixmap(true, glyph)));
    cmPvYear->setToolTip(QStringLiteral("Previous year"));
    cmPvYear->setFocusPolicy(Qt::NoFocus);
    cmPvYear->setCursor(Qt::PointingHandCursor);
    cmNxYear = new QToolButton(pnTop);
    cmNxYear->setAutoRaise(true);
    cmNxYear->setIcon(QIcon(arrowPixmap(false, glyph)));
    cmNxYear->setToolTip(QStringLiteral("Next year"));
    cmNxYear->setFocusPolicy(Qt::NoFocus);
    cmNxYear->setCursor(Qt::PointingHandCursor);
    ebYear = new QLineEdit(pnTop);
    ebYear->setAlignment(Qt::AlignCenter);
    // Five characters allow years up to 99999 to be typed; ebYearChange rejects any year above
    // 9999.
    ebYear->setMaxLength(5);
    auto *top = new QHBoxLayout(pnTop);
    top->setContentsMargins(4, 3, 4, 3);
    top->setSpacing(4);
    top->addWidget(cmPvYear);
    top->addStretch(1);
    top->addWidget(ebYear);
    top->addStretch(1);
    top->addWidget(cmNxYear);
    ebYear->setFixedWidth(70);

    // The month grid is 2 x 6 cells of 39 x 20, giving 78 x 120. Both grids are 120 high, so they
    // share one top.
    sgMon = new TCalendarGrid(2, 6, 39, 20, pnBackground);
    pal = sgMon->palette();
    pal.setColor(QPalette::Base, housestyle::DarkGrey);
    sgMon->setPalette(pal);
    sgDay = new TCalendarGrid(7, 6, 20, 20, pnBackground);
    pal = sgDay->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    sgDay->setPalette(pal);

    pnBottom = new QFrame(pnBackground);
    pnBottom->setAutoFillBackground(true);
    pal = pnBottom->palette();
    pal.setColor(QPalette::Window, kBottomBar);
    pnBottom->setPalette(pal);
    cmSelected = new QPushButton(pnBottom);
    cmSelected->setCursor(Qt::PointingHandCursor);
    cmSelected->setAutoDefault(false);
    cmSelected->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: rgb(0,0,64); border: 1px solid rgb(0,0,64);"
                       " border-radius: 3px; font-weight: bold; }"
                       "QPushButton:hover { background: rgb(255,255,224); }"));
    LMDButton1 = new QToolButton(pnBottom);
    LMDButton1->setAutoRaise(true);
    LMDButton1->setIcon(QIcon(menuPixmap(Qt::white)));
    LMDButton1->setIconSize(QSize(20, 20));
    LMDButton1->setToolTip(QStringLiteral("Quick dates"));
    LMDButton1->setFocusPolicy(Qt::NoFocus);
    LMDButton1->setCursor(Qt::PointingHandCursor);
    auto *bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(6, 5, 6, 5);
    bottom->setSpacing(6);
    bottom->addWidget(cmSelected, 1);
    bottom->addWidget(LMDButton1);
    cmSelected->setFixedHeight(30);
    LMDButton1->setFixedSize(30, 30);

    pm = new QMenu(this);
    // Each tag goes into the action's data, and cmPMClick switches on it; the names become object
    // names.
    const struct {
        int tag;
        const char *name;
        const char *caption;
    } items[] = {
        {1, "oday1", "Today"},
        {2, "Yesterday1", "Yesterday"},
        {3, "StartoftheMonth1", "Start of Month"},
        {4, "EndoftheMonth1", "End of Month"},
        {5, "StartoftheYear1", "Start of Year"},
        {6, "EndoftheYear1", "End of Year"},
        {7, "StartofFiscalYear1", "Start of Fiscal Year"},
        {8, "EndofFiscalYear1", "End of Fiscal Year"},
    };
    for (const auto &it : items) {
        QAction *a = pm->addAction(QString::fromLatin1(it.caption));
        a->setObjectName(QString::fromLatin1(it.name));
        a->setData(it.tag);
        connect(a, &QAction::triggered, this, [this, a]() { cmPMClick(a); });
    }

    // textChanged also fires when FillCalendar sets the year text, which is why ebYearChange
    // checks fChangeDisabled.
    connect(ebYear, &QLineEdit::textChanged, this, [this]() { ebYearChange(ebYear); });
    connect(cmPvYear, &QToolButton::clicked, this, [this]() { cmPvYearClick(cmPvYear); });
    connect(cmNxYear, &QToolButton::clicked, this, [this]() { cmNxYearClick(cmNxYear); });
    connect(cmSelected, &QPushButton::clicked, this, [this]() { cmSelectedClick(cmSelected); });
    connect(LMDButton1, &QToolButton::clicked, this, [this]() { LMDButton1Click(LMDButton1); });
    connect(sgDay, &TCalendarGrid::clicked, this, [this]() { sgDayClick(sgDay); });
    connect(sgDay, &TCalendarGrid::doubleClicked, this, [this]() { sgDayDblClick(sgDay); });
    connect(sgMon, &TCalendarGrid::clicked, this, [this]() { sgMonClick(sgMon); });
    connect(sgMon, &TCalendarGrid::doubleClicked, this, [this]() { sgMonDblClick(sgMon); });
    sgDay->onDrawCell = [this](TCalendarGrid *g, QPainter &p, int c, int r, const QRect &rect, bool sel) {
        sgDayDrawCell(g, p, c, r, rect, sel);
    };
    sgMon->onDrawCell = [this](TCalendarGrid *g, QPainter &p, int c, int r, const QRect &rect, bool sel) {
        sgMonDrawCell(g, p, c, r, rect, sel);
    };
    // This fires when focus moves from a widget inside pnBackground to another widget of this
    // window that is neither pnBackground nor inside it; the drop-down then cancels.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (old && now && now->window() == this && pnBackground->isAncestorOf(old) && now != pnBackground &&
            !pnBackground->isAncestorOf(now))
            pnBackgroundExit(pnBackground);
    });

    // FormCreate must run before the layout below, because it sets the fixed 230 x 200 size that
    // width() and height() read.
    FormCreate(this);

    // Fixed layout inside the 230 x 200 client area.
    pnBackground->setGeometry(1, 1, width() - 2, height() - 2);
    const int w = pnBackground->width();
    const int h = pnBackground->height();
    pnTop->setGeometry(0, 0, w, 31);
    pnBottom->setGeometry(0, h - 40, w, 40);
    // For example, (198 - 31 - 40 - 120) / 2 = 3, so the grids start at y = 34. The gap is (228 -
    // 78 - 140) / 3 = 3, which puts the month grid at x = 3 and the day grid at x = 85.
    const int gridTop = 31 + (h - 31 - 40 - sgMon->height()) / 2;
    const int gap = (w - sgMon->width() - sgDay->width()) / 3;
    sgMon->move(gap, gridTop);
    sgDay->move(w - gap - sgDay->width(), gridTop);
    // Focus sent to the window lands on the day grid, so the arrow keys move through the days at
    // once.
    setFocusProxy(sgDay);
}

TFrmCalendar::~TFrmCalendar() = default;

bool TFrmCalendar::allowAllDates() const
{
    // With no control attached, all dates are refused.
    return calendar && calendar->AllowAllDates();
}

void TFrmCalendar::FormCreate(QObject *)
{
    fChangeDisabled = false;
    setFixedSize(230, 200);
    // Stepping 32 days at a time from 1 January lands in month i + 1 for each i: 32 days gives 2
    // February and 352 days gives mid December. Cells fill two per row, so June sits in column 1
    // of row 2.
    const QDate jan1(QDate::currentDate().year(), 1, 1);
    const QLocale loc;
    for (int i = 0; i < 12; ++i)
        sgMon->setCell(i % 2, i / 2, loc.monthName(jan1.addDays(32 * i).month(), QLocale::ShortFormat));
    // The drop-down shows today until ButtonClick gives it the control's date.
    setDate(TodayDateTime());
}

void TFrmCalendar::setDate(TDateTime value)
{
    // While the grids and year edit are refilled, their signals must not re-enter the click and
    // year handlers; the scope guard clears the flag even when FillCalendar returns early.
    fChangeDisabled = true;
    auto enable = qScopeGuard([this]() { fChangeDisabled = false; });
    fDate = value;
    FillCalendar(value);
    const QDate d = DateTimeToQDate(fDate);
    // An invalid date leaves the button blank.
    cmSelected->setText(d.isValid() ? QLocale().toString(d, QStringLiteral("dd MMM yyyy")) : QString());
}

void TFrmCalendar::FillCalendar(TDateTime date)
{
    const QDate d = DateTimeToQDate(date);
    // An invalid date leaves both grids as they were.
    if (!d.isValid())
        return;
    const int month = d.month();
    ebYear->setText(QString::number(d.year()));
    // Month m goes to column (m - 1) % 2 and row (m - 1) / 2, so June lands at column 1, row 2.
    sgMon->setCurrent((month - 1) % 2, (month - 1) / 2);

    const QDate firstDate(d.year(), month, 1);
    const qint64 first = qint64(QDateToDateTime(firstDate));
    const qint64 last = first + firstDate.daysInMonth() - 1;
    // dayOfWeek runs from Monday = 1 to Sunday = 7, so start is the Monday on or before the 1st; a
    // 1st that falls on a Wednesday gives w = 3 and start = first - 2.
    const int w = firstDate.dayOfWeek();
    qint64 start = first - (w - 1);
    // A month that begins on a Monday gets a whole leading week, so row 0 always holds days of the
    // month before.
    if (start == first)
        start -= 7;
    for (int i = 0; i < 42; ++i) {
        const qint64 day = start + i;
        const QDate cellDate = firstDate.addDays(day - first);
        const bool outside = day < first || day > last;
        // Each cell reads "day count,day of month,outside flag"; a trailing 31 from the month
        // before ends in ",31,1".
        sgDay->setCell(i % 7, i / 7,
                       QStringLiteral("%1,%2,%3").arg(day).arg(cellDate.day()).arg(outside ? 1 : 0));
        // Only an exact whole-day match marks a cell, so a date with a time part leaves the
        // current cell where it was.
        if (date == double(day))
            sgDay->setCurrent(i % 7, i / 7);
    }
}

void TFrmCalendar::FormClose(QObject *, bool &freeOnClose)
{
    // -1 marks a cancel from FormDeactivate, so nothing goes back; otherwise the control's setDate
    // updates its edit and fires fOnChanged.
    if (fDate != -1 && calendar)
        calendar->setDate(fDate);
    freeOnClose = true;
}

void TFrmCalendar::closeEvent(QCloseEvent *event)
{
    // fClosed makes FormClose run only once, even if a close event arrives again.
    if (fClosed) {
        event->accept();
        return;
    }
    fClosed = true;
    bool freeOnClose = true;
    FormClose(this, freeOnClose);
    setAttribute(Qt::WA_DeleteOnClose, freeOnClose);
    event->accept();
}

bool TFrmCalendar::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::WindowDeactivate:
        // The quick-date menu is a popup of this window, not another window.
        if (!fClosed && !fSuppressDeactivate && !QApplication::activePopupWidget() && isVisible())
            FormDeactivate(this);
        break;
    case QEvent::KeyPress:
        // Escape cancels, and the key is consumed.
        if (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Escape) {
            FormDeactivate(this);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void TFrmCalendar::FormDeactivate(QObject *)
{
    if (fClosed)
        return;
    // Setting -1 before close is what makes FormClose hand nothing back.
    setDate(-1);
    close();
}

void TFrmCalendar::pnBackgroundExit(QObject *sender)
{
    FormDeactivate(sender);
}

void TFrmCalendar::sgDayClick(QObject *)
{
    // Clicks produced while setDate is refilling the grid are ignored.
    if (fChangeDisabled)
        return;
    const QString cell = sgDay->cell(sgDay->col(), sgDay->row());
    // The cell's day count becomes the date; a pale cell from a neighbouring month therefore moves
    // the whole grid to that month.
    setDate(double(TextToInt(GetFieldSep(kDaySep, cell, QStringLiteral(",")), 0)));
}

void TFrmCalendar::sgDayDblClick(QObject *)
{
    // The first click of the pair already set the date through sgDayClick, and close hands it
    // back.
    close();
}

void TFrmCalendar::sgMonClick(QObject *)
{
    if (fChangeDisabled)
        return;
    // The last month cell clicked is kept by the control, so it holds across drop-downs.
    int dummyCol = -1, dummyRow = -1;
    // The references point at the control's fields when there is one, or at locals fixed at -1. A
    // repeat click on the last month cell clicked is ignored, and that memory lasts as long as the
    // control.
    int &lastCol = calendar ? calendar->fLastCol : dummyCol;
    int &lastRow = calendar ? calendar->fLastRow : dummyRow;
    if (sgMon->col() == lastCol && sgMon->row() == lastRow)
        return;
    lastCol = sgMon->col();
    lastRow = sgMon->row();

    const QDate d = DateTimeToQDate(fDate);
    if (!d.isValid())
        return;
    // Months run along rows, two to a row: column 0 of row 3 gives 7, which is July.
    const int month = sgMon->row() * 2 + sgMon->col() + 1;
    // The day steps down until it fits: 31 January moved to February 2023 tries 31, 30 and 29
    // before landing on 28. The stop at 27 ends the search, since every month has 28 days.
    for (int day = d.day();; --day) {
        const QDate nd(d.year(), month, day);
        if (nd.isValid()) {
            setDate(QDateToDateTime(nd));
            return;
        }
        if (day <= 27)
            return;
    }
}

void TFrmCalendar::sgMonDblClick(QObject *)
{
    const QDate d = DateTimeToQDate(fDate);
    // The double click's first click already moved to the month, so this picks the 1st of it.
    if (d.isValid())
        setDate(QDateToDateTime(QDate(d.year(), d.month(), 1)));
    close();
}

void TFrmCalendar::ebYearChange(QObject *)
{
    if (fChangeDisabled)
        return;
    const qint64 typed = TextToInt(ebYear->text(), 0);
    const QDate d = DateTimeToQDate(fDate);
    // Each edit applies at once; a value of 0 or less, the shown year again, or no valid shown
    // date changes nothing.
    if (typed <= 0 || !d.isValid() || typed == d.year())
        return;
    const int year = int(typed & 0xFFFF);
    // Years beyond 9999 have no date-time; an impossible date is ignored silently.
    if (year < 1 || year > 9999)
        return;
    // A day that does not exist in the new year, such as 29 February in a year that is not a leap
    // year, leaves the date unchanged.
    const QDate nd(year, d.month(), d.day());
    if (nd.isValid())
        setDate(QDateToDateTime(nd));
}

static TDateTime moveMonths(TDateTime value, int months)
{
    const QDate d = DateTimeToQDate(value);
    if (!d.isValid())
        return value;
    // addMonths falls back to the month's last day, so 29 February 2024 plus 12 months gives 28
    // February 2025; the time of day is kept through withTime, and a result outside years 1 to
    // 9999 keeps the old value.
    const QDate nd = d.addMonths(months);
    if (!nd.isValid() || nd.year() < 1 || nd.year() > 9999)
        return value;
    return withTime(qint64(QDateToDateTime(nd)), timeOfDay(value));
}

void TFrmCalendar::cmNxYearClick(QObject *)
{
    setDate(moveMonths(fDate, 12));
}

void TFrmCalendar::cmPvYearClick(QObject *)
{
    setDate(moveMonths(fDate, -12));
}

void TFrmCalendar::cmSelectedClick(QObject *)
{
    // Without a valid date, and unless all dates are allowed, the window stays open and shows an
    // error.
    if (isNoDate(fDate, true) && !allowAllDates()) {
        // The error box takes the activation; that is not leaving the drop-down.
        fSuppressDeactivate = true;
        {
            auto restore = qScopeGuard([this]() { fSuppressDeactivate = false; });
            AdvErrorDlg(QStringLiteral("Invalid Date"));
        }
        // The window takes back activation after the box closes, if it is still open, so a later
        // click away still cancels.
        if (!fClosed && isVisible()) {
            raise();
            activateWindow();
        }
        return;
    }
    // close hands fDate to the control.
    close();
}

void TFrmCalendar::LMDButton1Click(QObject *)
{
    // The menu is a popup, which event() checks for so that opening it does not cancel the
    // drop-down.
    pm->popup(QCursor::pos());
}

void TFrmCalendar::cmPMClick(QObject *sender)
{
    const auto *action = qobject_cast<const QAction *>(sender);
    // With no action the tag is 0, and the menu only closes the window.
    const int tag = action ? action->data().toInt() : 0;
    const QDate shown = DateTimeToQDate(fDate);
    const TDateTime today = TodayDateTime();
    switch (tag) {
    case 1:
        setDate(today);
        break;
    case 2:
        setDate(today - 1);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        // Tags 3 to 8 need a valid shown date: tags 5 and 7 give 1 January and tags 6 and 8 give
        // 31 December of the shown year; tag 4 uses daysInMonth, such as 29 in February 2024.
        if (shown.isValid()) {
            QDate nd;
            if (tag == 3)
                nd = QDate(shown.year(), shown.month(), 1);
            else if (tag == 4)
                nd = QDate(shown.year(), shown.month(), shown.daysInMonth());
            else if (tag == 5 || tag == 7)
                nd = QDate(shown.year(), 1, 1);
            else
                nd = QDate(shown.year(), 12, 31);
            setDate(QDateToDateTime(nd));
        }
        break;
    default:
        break;
    }
    // Every item closes the window, handing the date back.
    close();
}

void TFrmCalendar::sgMonDrawCell(TCalendarGrid *, QPainter &p, int aCol, int aRow, const QRect &rect,
                                 bool selected)
{
    // Month cells take the panel's colour rather than Base; the selected month is bold and red.
    p.fillRect(rect, pnBackground->palette().color(QPalette::Window));
    QFont f = font();
    f.setBold(selected);
    p.setFont(f);
    p.setPen(selected ? kSelectedText : housestyle::TextOnDark);
    p.drawText(rect.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop, sgMon->cell(aCol, aRow));
}

void TFrmCalendar::sgDayDrawCell(TCalendarGrid *sender, QPainter &p, int aCol, int aRow, const QRect &rect,
                                 bool selected)
{
    const QString cell = sender->cell(aCol, aRow);
    // The brush is the grid's Base colour, preset by paintEvent.
    p.fillRect(rect, p.brush());
    QFont f = font();
    QColor colour = palette().color(QPalette::WindowText);
    // Selected styling wins over the pale italic used for cells outside the month, which field 2
    // flags.
    if (selected) {
        f.setBold(true);
        colour = kSelectedText;
    } else if (TextToInt(GetFieldSep(2, cell, QStringLiteral(",")), 0) > 0) {
        f.setItalic(true);
        colour = kOtherMonthText;
    }
    p.setFont(f);
    p.setPen(colour);
    // Field 1, the day of the month, is the text shown.
    p.drawText(rect.adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               GetFieldSep(1, cell, QStringLiteral(",")));
}
