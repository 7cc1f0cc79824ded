/*
 * Builds and runs a modal, frameless message box with an optional icon, a row of buttons and an
 * optional check box, and routes the application's error, information and confirmation notices to
 * it. AdvMessageDlg sizes the text label and places the buttons right to left from the last
 * caption. It then computes the client size, lays out the panels and runs exec. The wrappers map
 * the returned 100 plus the button index to their own codes. TMessageForm nests pnMain and
 * pnButtons inside pnBack and re-anchors registered widgets to the bottom right on every resize.
 * The cursor and topmost guards change application-wide state only while the box exists and
 * restore it in their destructors.
 */
#include "services/AdvDialogs.h"

#include "services/HouseStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

constexpr int kIconSize = 32;
// Height of the button strip; layoutPanels keeps it fixed and gives pnMain the rest.
constexpr int kButtonPanelHeight = 64;
// The smallest client size; AdvMessageDlg never sizes the box below it.
constexpr int kStartWidth = 220;
constexpr int kStartHeight = 140;

QFont boxFont()
{
    return housestyle::font(13);
}

// Lays `text` out in lines of at most `width` pixels: at word boundaries and, where one word
// alone is wider than a line (a long path, a long identifier), inside that word, so the text
// never needs more than `width`. Draws it when a painter is given. Returns the size it takes.
QSize layoutWrapped(const QString &text, const QFont &font, int width, QPainter *painter = nullptr)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetricsF fm(font);
    qreal y = 0;
    qreal widest = 0;
    // Each '\n' starts a paragraph. An empty paragraph still advances one line height, so blank
    // lines keep their space.
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            y += fm.height();
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Lines are placed at a running y across all paragraphs, so every layout draws at
            // (0,0) and still lands below the one before.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(0, 0));
    }
    // The width is the widest line actually used, capped at width, and both dimensions round up to
    // whole pixels.
    return QSize(std::min(width, int(std::ceil(widest))), int(std::ceil(y)));
}

/// The message label: once it wraps, it also breaks words that are wider than itself.
class TMessageLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Unwrapped text is painted by QLabel itself. Wrapped text is painted by layoutWrapped at
        // the label's width, the same function AdvMessageDlg measured it with.
        if (!wordWrap()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        layoutWrapped(text(), font(), width(), &p);
    }
};

QWidget *makePanel(QWidget *parent, const QColor &colour)
{
    auto *w = new QWidget(parent);
    housestyle::paintPanel(w, colour);
    return w;
}

QPixmap stockIcon(int iconKind)
{
    QStyle::StandardPixmap sp;
    switch (iconKind) {
    case mikError:
        sp = QStyle::SP_MessageBoxCritical;
        break;
    case mikQuestion:
        sp = QStyle::SP_MessageBoxQuestion;
        break;
    case mikWarning:
        sp = QStyle::SP_MessageBoxWarning;
        break;
    case mikInformation:
        sp = QStyle::SP_MessageBoxInformation;
        break;
    // Any other kind, mikNone included, gets an empty pixmap.
    default:
        return QPixmap();
    }
    return QApplication::style()->standardIcon(sp).pixmap(kIconSize, kIconSize);
}

QString applicationTitle()
{
    return QGuiApplication::applicationDisplayName();
}

// Holds the hourglass while the box is built. The caller's own override cursors are put aside
// for the life of the box, so the box shows normal cursors, and are given back afterwards.
class CursorGuard
{
public:
    CursorGuard()
    {
        // Override cursors form a stack. Each pass copies the top cursor and pops it, and prepend
        // keeps the bottom one first, so the destructor pushes them back in their old order.
        while (const QCursor *c = QGuiApplication::overrideCursor()) {
            fSaved.prepend(*c);
            QGuiApplication::restoreOverrideCursor();
        }
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        fWaiting = true;
    }
    void endWait()
    {
        // Repeated calls pop the wait cursor only once, so the destructor can call this again
        // after AdvMessageDlg already has.
        if (fWaiting)
            QGuiApplication::restoreOverrideCursor();
        fWaiting = false;
    }
    ~CursorGuard()
    {
        endWait();
        // The wait cursor is popped before the saved cursors are pushed back, so the stack ends as
        // it was before the box.
        for (const QCursor &c : std::as_const(fSaved))
            QGuiApplication::setOverrideCursor(c);
    }
    CursorGuard(const CursorGuard &) = delete;
    CursorGuard &operator=(const CursorGuard &) = delete;

private:
    QList<QCursor> fSaved;
    bool fWaiting = false;
};

// Other stay-on-top windows would cover the box; they come down while it is shown. Modal
// windows are left alone: hiding one to change its flags would end its modal loop.
class TopMostGuard
{
public:
    explicit TopMostGuard(const QWidget *box)
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w == box || !w->isVisible() || w->isModal() || w->windowModality() != Qt::NonModal ||
                !w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                continue;
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            // Changing window flags hides a widget, so it is shown again at once.
            w->show();
            // QPointer lets the destructor skip windows that were deleted while the box was open.
            fLowered.append(w);
        }
    }
    ~TopMostGuard()
    {
        for (const QPointer<QWidget> &w : std::as_const(fLowered)) {
            if (!w)
                continue;
            // Visibility is read before the flag change hides the window, so a window hidden
            // meanwhile stays hidden.
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            if (visible)
                w->show();
        }
    }
    TopMostGuard(const TopMostGuard &) = delete;
    TopMostGuard &operator=(const TopMostGuard &) = delete;

private:
    QList<QPointer<QWidget>> fLowered;
};

} // namespace

TMessageForm::TMessageForm(QWidget *parent) : QDialog(parent)
{
    // The form's own panel shows as a one-pixel edge around pnBack, which layoutPanels insets by
    // one pixel on each side.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFont(boxFont());
    housestyle::paintPanel(this);

    pnBack = makePanel(this, Qt::white);
    pnBack->setObjectName(QStringLiteral("pnBack"));
    pnMain = makePanel(pnBack, housestyle::DarkGrey);
    pnMain->setObjectName(QStringLiteral("pnMain"));
    pnButtons = makePanel(pnBack, housestyle::DarkGrey);
    pnButtons->setObjectName(QStringLiteral("pnButtons"));

    image = new QLabel(pnMain);
    image->setObjectName(QStringLiteral("image"));
    image->setGeometry(0, 0, kIconSize, kIconSize);
    image->setAlignment(Qt::AlignCenter);
    // Stays hidden until AdvMessageDlg gives it a pixmap.
    image->hide();

    MsgLabel = new TMessageLabel(pnMain);
    MsgLabel->setObjectName(QStringLiteral("MsgLabel"));
    MsgLabel->setTextFormat(Qt::PlainText);
    MsgLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    MsgLabel->setFont(boxFont());

    // These three surfaces receive the mouse events that drag the frameless box; see pnMouseDown.
    pnMain->installEventFilter(this);
    MsgLabel->installEventFilter(this);
    pnButtons->installEventFilter(this);
    // Keys reach the focused button first; the box must see Escape and Alt+F4 before it.
    qApp->installEventFilter(this);

    // A starting size gives layoutPanels real geometry before AdvMessageDlg sizes the box.
    resize(kStartWidth, kStartHeight);
    layoutPanels();
}

void TMessageForm::layoutPanels()
{
    const int w = width();
    const int h = height();
    // pnButtons sits at the bottom of pnBack with a one-pixel margin, and pnMain fills the space
    // above it. At 220x140 the strip starts at y = 138 - 1 - 64 = 73.
    pnBack->setGeometry(1, 1, std::max(0, w - 2), std::max(0, h - 2));
    const int bw = pnBack->width();
    const int bh = pnBack->height();
    pnButtons->setGeometry(1, std::max(0, bh - 1 - kButtonPanelHeight), std::max(0, bw - 2),
                           kButtonPanelHeight);
    pnMain->setGeometry(1, 1, std::max(0, bw - 2), std::max(0, pnButtons->y() - 1));
    // Each anchored widget keeps the gaps that anchorRightBottom recorded. Buttons move, while the
    // check box keeps its x and stretches its width.
    for (const Anchor &a : std::as_const(fAnchors)) {
        const QWidget *p = a.w->parentWidget();
        const int top = p->height() - a.bottomGap - a.w->height();
        if (a.stretch)
            a.w->setGeometry(a.w->x(), top, std::max(0, p->width() - a.rightGap - a.w->x()), a.w->height());
        else
            a.w->move(p->width() - a.rightGap - a.w->width(), top);
    }
}

// The gaps are taken from the widget's current position, so the widget must be placed first. A
// button at x 104, 100 wide, in a 218-wide strip records a right gap of 14.
void TMessageForm::anchorRightBottom(QWidget *w)
{
    const QWidget *p = w->parentWidget();
    const QRect g = w->geometry();
    const bool stretch = (w == checkBox);
    fAnchors.append({w, p->width() - (g.x() + g.width()), p->height() - (g.y() + g.height()), stretch});
}

void TMessageForm::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutPanels();
}

void TMessageForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // fCentred limits the centring to the first show.
    if (!fCentred) {
        fCentred = true;
        if (const QScreen *s = housestyle::homeScreen(this))
            move(s->geometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void TMessageForm::closeEvent(QCloseEvent *event)
{
    // A window manager turns Alt+F4 into a close request before the key reaches us.
    if (event->spontaneous() && !altF4Allowed) {
        event->ignore();
        return;
    }
    // Closing ends the modal loop without a button; the caller reads that as 2.
    QDialog::closeEvent(event);
}

bool TMessageForm::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *w = qobject_cast<QWidget *>(watched);
        // The application-wide filter sees keys for every widget, so only keys inside this box
        // while it is visible are handled. A true result from FormKeyDown stops the key before it
        // reaches the focused button.
        if (w && w->window() == this && isVisible())
            return FormKeyDown(static_cast<QKeyEvent *>(event));
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (watched == pnMain || watched == MsgLabel || watched == pnButtons)
            return pnMouseDown(watched, event);
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TMessageForm::FormKeyDown(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // With escapeCloses set, Escape ends the box with 2, the same code as a close; otherwise
        // the key is just swallowed.
        if (escapeCloses)
            done(2);
        return true; // never the dialog's own reject
    }
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::AltModifier) {
        // close() sends a close event that is not spontaneous, so closeEvent lets it through.
        if (altF4Allowed)
            close();
        return true;
    }
    return false;
}

bool TMessageForm::pnMouseDown(QObject *, QEvent *event)
{
    auto *me = static_cast<QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (me->button() != Qt::LeftButton)
            return false;
        if (QWidget *grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        if (windowHandle() && windowHandle()->startSystemMove())
            return true;
        // No system move on this platform: follow the mouse ourselves.
        fDragging = true;
        // The offset from the frame corner to the pointer keeps the grabbed spot under the cursor
        // while dragging.
        fDragOffset = me->globalPosition().toPoint() - frameGeometry().topLeft();
        return true;
    case QEvent::MouseMove:
        if (!fDragging)
            return false;
        // A move with the left button up means the release was missed, so the drag stops.
        if (!(me->buttons() & Qt::LeftButton)) {
            fDragging = false;
            return false;
        }
        move(me->globalPosition().toPoint() - fDragOffset);
        return true;
    case QEvent::MouseButtonRelease:
        if (!fDragging || me->button() != Qt::LeftButton)
            return false;
        fDragging = false;
        return true;
    default:
        return false;
    }
}

int AdvMessageDlg(const QString &msg, const QStringList &captions, int iconKind, const QString &caption,
                  int buttonHeight, bool sysMenu, bool escapeCloses, bool altF4Allowed,
                  const QString &cbCaption, const QString &cbRegSection, const QString &cbRegKey,
                  int cbRegValue, int focusButton)
{
    // Pending events are handled first, so waiting repaints happen before the box and the cursor
    // change.
    QCoreApplication::processEvents();
    CursorGuard cursor;
    QApplication::beep();

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Wrapping starts when the text is wider than half the primary screen plus 100 pixels: a
    // 1920-pixel screen gives 1060, and with no screen the limit is 612.
    const int maxTextWidth = (screen ? screen->geometry().width() : 1024) / 2 + 100;

    QString text = msg;
    // When the second-to-last character is CR, the last two characters are dropped, which removes
    // a trailing CR LF.
    if (text.size() >= 2 && text.at(text.size() - 2) == QLatin1Char('\r'))
        text.chop(2);
    // The label breaks lines at LF only.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    auto form = std::make_unique<TMessageForm>();
    form->escapeCloses = escapeCloses;
    form->altF4Allowed = altF4Allowed;
    form->setWindowTitle(caption);
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (sysMenu)
        flags |= Qt::WindowSystemMenuHint;
    form->setWindowFlags(flags);
    form->resize(kStartWidth, kStartHeight);
    form->layoutPanels();

    // The label sizes itself to its longest line, and wraps only past the maximum width.
    QLabel *label = form->MsgLabel;
    label->setText(text);
    const QFontMetrics fm(label->font());
    // Measured unwrapped in a huge rectangle to get the natural width of the longest line.
    QRect textRect = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, text);
    if (maxTextWidth < textRect.width()) {
        label->setWordWrap(true);
        // Wrapped text is laid out 32 pixels under the limit, so a 1060 limit gives lines of at
        // most 1028 pixels.
        textRect = QRect(QPoint(0, 0), layoutWrapped(text, label->font(), maxTextWidth - 32));
    }
    const int labelW = textRect.width();
    // At least one line high, so empty text still gets a line.
    const int labelH = std::max(textRect.height(), fm.height());
    label->resize(labelW, labelH);

    const bool withIcon = iconKind != mikNone;
    QLabel *image = form->image;
    if (withIcon) {
        image->setPixmap(stockIcon(iconKind));
        image->setGeometry(16, 0, kIconSize, kIconSize);
        image->show();
    }

    int labelTop;
    int imageTop;
    // A single short line is centred on y = 34, so a 16-pixel line goes at 26. The icon is also
    // centred when the text is under two lines; otherwise it aligns with the label. Taller text
    // and its icon both start at 18.
    if (labelH < 33) {
        labelTop = 34 - labelH / 2;
        imageTop = (2 * fm.height() > labelH) ? 34 - image->height() / 2 : labelTop;
    } else {
        labelTop = 18;
        imageTop = 18;
    }
    // The text starts 31 pixels right of the 32-pixel icon at 16, which is x 63, or at 16 when
    // there is no icon.
    const int labelLeft = withIcon ? image->width() + 31 : 16;
    label->move(labelLeft, labelTop);
    if (withIcon)
        image->move(16, imageTop);

    const QFontMetrics formFm(form->font());
    // Every button gets the width of the widest caption plus 8, and never less than 100.
    int buttonWidth = 100;
    for (const QString &c : captions)
        buttonWidth = std::max(buttonWidth, formFm.horizontalAdvance(c) + 8);

    const QPalette buttonPalette = QApplication::palette("QPushButton");
    form->buttons.resize(captions.size());
    // Buttons are built from the last caption, with k counting from the right. The last caption
    // sits 16 pixels from the right edge, and each earlier one is buttonWidth + 7 further left.
    for (qsizetype i = captions.size() - 1, k = 0; i >= 0; --i, ++k) {
        auto *b = new QPushButton(captions.at(i), form->pnButtons);
        b->setObjectName(QStringLiteral("button%1").arg(i));
        b->setPalette(buttonPalette);
        b->setAutoDefault(true);
        b->setDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        const int left = form->pnButtons->width() - 16 - buttonWidth - (buttonWidth + 7) * int(k);
        b->setGeometry(left, 10, buttonWidth, buttonHeight);
        // The result is 100 plus the caption's index, so the first caption returns 100 wherever it
        // is placed.
        const int result = 100 + int(i);
        QObject::connect(b, &QPushButton::clicked, form.get(),
                         [f = form.get(), result]() { f->done(result); });
        form->anchorRightBottom(b);
        form->buttons[i] = b;
    }
    // The tab order follows the captions' order, left to right, rather than the order of creation.
    for (qsizetype i = 0; i + 1 < form->buttons.size(); ++i)
        QWidget::setTabOrder(form->buttons.at(i), form->buttons.at(i + 1));

    if (!cbCaption.isEmpty()) {
        form->pbCbRegSection = cbRegSection;
        form->pbCbRegKey = cbRegKey;
        form->pbCbRegValue = cbRegValue;
        auto *cb = new QCheckBox(cbCaption, form->pnMain);
        cb->setObjectName(QStringLiteral("checkBox"));
        form->checkBox = cb;
        const int cbH = cb->sizeHint().height();
        // Placed 8 pixels above the current bottom of pnMain. The anchor recorded next carries it
        // down when the box is resized, and lower() keeps it beneath the label where the two
        // overlap.
        cb->setGeometry(labelLeft, form->pnMain->height() - cbH - 8, form->width() - labelLeft, cbH);
        cb->lower();
        form->anchorRightBottom(cb);
    }

    // The client width is the largest of the start width, the text with its margins and the button
    // row. Two 100-pixel buttons need 2 * 107 + 31 = 245.
    const int textNeed = withIcon ? image->width() + labelW + 55 : labelW + 40;
    const int buttonNeed = int(captions.size()) * (buttonWidth + 7) + 31;
    const int clientW = std::max({kStartWidth, textNeed, buttonNeed});
    int clientH = std::max(kStartHeight, labelH + buttonHeight + 67);
    // The check box adds 32 pixels of height below the text.
    if (form->checkBox)
        clientH += 32;
    form->resize(clientW, clientH);
    form->layoutPanels();
    if (!form->buttons.isEmpty())
        form->buttons.at(std::clamp(focusButton, 0, int(form->buttons.size()) - 1))->setFocus();

    int result;
    {
        // The hourglass is lifted only once the box is built. The scope restores the lowered
        // topmost windows as soon as exec returns.
        TopMostGuard topMost(form.get());
        cursor.endWait();
        result = form->exec();
    }
    // The form is deleted and events are processed so it disappears before the caller goes on; the
    // cursor guard restores the saved cursors on return.
    form.reset();
    QCoreApplication::processEvents();
    // A close request or an application shutdown ends the modal loop without a button.
    return result == 0 ? 2 : result;
}

int AdvConfirmDlg(const QString &msg, const QString &caption, const QString &cbCaption,
                  const QString &cbRegKey, int defaultAnswer)
{
    // No button is the default one; the default answer's button has the focus, so Enter and
    // the space bar press it.
    const QString title = caption.isEmpty() ? applicationTitle() : caption;
    // The focus goes to No only when the default answer is No; any other value focuses Yes.
    const int focus = defaultAnswer == answerCode(Answer::No) ? 1 : 0;
    const int r =
        AdvMessageDlg(msg, {QStringLiteral("&Yes"), QStringLiteral("&No")}, mikQuestion, title, 40, false,
                      false, false, cbCaption, QStringLiteral("Dialogs"), cbRegKey, 0, focus);
    // Button codes become Answer codes; any other result, such as 2 from a closed box, passes
    // through unchanged.
    if (r == 100)
        return answerCode(Answer::Yes);
    if (r == 101)
        return answerCode(Answer::No);
    return r;
}

int AdvInfoDlg(const QString &msg, const QString &caption)
{
    const QString title = caption.isEmpty() ? applicationTitle() : caption;
    AdvMessageDlg(msg, {QStringLiteral("&Ok")}, mikInformation, title, 40, false, false, false);
    // Always 1, whatever ended the box.
    return 1;
}

int AdvErrorDlg(const QString &msg, const QString &caption)
{
    const QString title = caption.isEmpty() ? applicationTitle() : caption;
    const int r = AdvMessageDlg(msg, {QStringLiteral("&Ok")}, mikError, title, 40, false, false, false);
    // OK maps to 1, and any other result passes through unchanged.
    return r == 100 ? 1 : r;
}

void DialogNoticeSink::showError(const QString &msg)
{
    AdvErrorDlg(msg);
}

void DialogNoticeSink::showInfo(const QString &msg)
{
    AdvInfoDlg(msg);
}

int DialogNoticeSink::confirm(const QString &msg)
{
    return AdvConfirmDlg(msg);
}

void installDialogNoticeSink()
{
    // A function-local static lasts for the whole program, so the registered sink stays valid, and
    // repeated calls register the same object.
    static DialogNoticeSink sink;
    setNoticeSink(&sink);
}
