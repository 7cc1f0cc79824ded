#include "services/frm_progress.h"

#include "services/HouseStyle.h"
#include "services/ResourceImage.h"
#include "services/uUtils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <limits>

namespace
{

const QColor kCoverColour(0xF0, 0xF0, 0xF0);
const QColor kDividerColour(0x26, 0x28, 0x26);
const QColor kGradientLeft(0xFF, 0xE6, 0x3C);
const QColor kGradientRight(0xFF, 0x8C, 0x00);
constexpr int kWidth = 431;
constexpr int kPanelHeight = 106;
constexpr int kBaseHeight = 53;
constexpr int kGradientWidth = 360;
constexpr int kGradientHeight = 25;
constexpr int kNoAnswerHeight = 96;

// num / den rounded to the nearest integer, halves to the even neighbour (num >= 0, den > 0).
qint64 roundHalfEven(qint64 num, qint64 den)
{
    const qint64 q = num / den;
    const qint64 r2 = (num % den) * 2;
    if (r2 > den || (r2 == den && (q & 1)))
        return q + 1;
    return q;
}

QFont uiFont(int pixels, bool bold = false)
{
    QFont f = housestyle::font(pixels);
    f.setBold(bold);
    return f;
}

QLabel *makeLabel(QWidget *parent, const QString &text, int pixels, const QRect &geometry, bool bold = false,
                  Qt::Alignment align = Qt::AlignLeft)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(uiFont(pixels, bold));
    l->setAlignment(align | Qt::AlignTop);
    l->setGeometry(geometry);
    return l;
}

// The filled part of the bar: a 360 x 25 yellow-to-orange gradient drawn centred in whatever
// width the cover leaves.
class TGradientImage final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r((width() - kGradientWidth) / 2, (height() - kGradientHeight) / 2, kGradientWidth,
                      kGradientHeight);
        QLinearGradient g(r.left(), 0, r.right() + 1, 0);
        g.setColorAt(0, kGradientLeft);
        g.setColorAt(1, kGradientRight);
        p.fillRect(r, g);
    }
};

} // namespace

TfmProgress::TfmProgress(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setWindowTitle(QStringLiteral("Progress"));
    setFont(uiFont(11));
    housestyle::paintPanel(this);
    resize(kWidth, 264);

    outerPanel = new QFrame(this);
    outerPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    outerPanel->setLineWidth(1);
    housestyle::paintPanel(outerPanel);
    innerPanel = new QWidget(outerPanel);
    housestyle::paintPanel(innerPanel);

    lbBaseStatus = makeLabel(innerPanel, QStringLiteral("Processing Data"), 19, QRect(48, 16, 0, 0));
    lbBaseStatus->adjustSize();

    pnProgress1 = new QWidget(innerPanel);
    pnProgress1->setObjectName(QStringLiteral("pnProgress1"));
    housestyle::paintPanel(pnProgress1);
    Image2 = new QWidget(pnProgress1);
    housestyle::paintPanel(Image2, kDividerColour);
    Image2->setGeometry(16, 3, 400, 2);
    imgSpin = new QLabel(pnProgress1);
    imgSpin->setGeometry(52, 25, 48, 48);
    imgSpin->setAlignment(Qt::AlignCenter);
    lbMinorStatus1 = makeLabel(pnProgress1, QStringLiteral("Please wait..."), 13, QRect(124, 48, 269, 36));

    pnProgress2 = new QWidget(innerPanel);
    pnProgress2->setObjectName(QStringLiteral("pnProgress2"));
    housestyle::paintPanel(pnProgress2);
    lbMinorStatus2 = makeLabel(pnProgress2, QString(), 11, QRect(48, 3, 269, 17));
    lbProgress0101 = makeLabel(pnProgress2, QStringLiteral("0%"), 11, QRect(32, 60, 152, 15), true);
    lbProgress0102 =
        makeLabel(pnProgress2, QStringLiteral("0/0"), 11, QRect(240, 59, 153, 15), false, Qt::AlignRight);

    pnProgress = new QFrame(pnProgress2);
    pnProgress->setObjectName(QStringLiteral("pnProgress"));
    pnProgress->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnProgress->setLineWidth(1);
    housestyle::paintPanel(pnProgress, Qt::white);
    pnProgress->setGeometry(32, 26, 361, 27);
    Image1 = new TGradientImage(pnProgress);
    Image1->setObjectName(QStringLiteral("Image1"));
    pnProgressOffset = new QWidget(pnProgress);
    pnProgressOffset->setObjectName(QStringLiteral("pnProgressOffset"));
    housestyle::paintPanel(pnProgressOffset, kCoverColour);
    layoutBar();

    // An animated spinner when the resources carry one; the window works without it.
    try {
        LoadResourceImage(imgSpin, QStringLiteral("WHEEL"), rikGIF);
    } catch (...) {
    }

    // Shown only while the database server does not answer: the one input the window takes.
    pnNoAnswer = new QWidget(innerPanel);
    pnNoAnswer->setObjectName(QStringLiteral("pnNoAnswer"));
    housestyle::paintPanel(pnNoAnswer);
    lbNoAnswer = makeLabel(pnNoAnswer, QString(), 11, QRect(16, 6, 300, 84));
    lbNoAnswer->setWordWrap(true);
    cmStop = new QPushButton(QStringLiteral("Stop"), pnNoAnswer);
    cmStop->setObjectName(QStringLiteral("cmStop"));
    cmStop->setFocusPolicy(Qt::NoFocus);
    cmStop->setGeometry(328, 34, 80, 28);
    connect(cmStop, &QPushButton::clicked, this, &TfmProgress::stopClicked);
    pnNoAnswer->hide();

    SetStyle(1);
    InitialiseProgress(0);
    fIsVisible = true;
}

TfmProgress::~TfmProgress() = default;

void TfmProgress::SetStyle(int aValue)
{
    fStyle = aValue;
    const bool spinner = (aValue & 1) != 0;
    const bool bar = (aValue & 2) != 0;
    pnProgress1->setVisible(spinner);
    pnProgress2->setVisible(bar);
    lbMinorStatus2->setVisible(bar && !spinner);
    resize(width(), panelsHeight());
    layoutPanels();
}

int TfmProgress::panelsHeight() const
{
    const bool spinner = (fStyle & 1) != 0;
    const bool bar = (fStyle & 2) != 0;
    return kBaseHeight + kPanelHeight * (int(spinner) + int(bar)) +
           (pnNoAnswer->isHidden() ? 0 : kNoAnswerHeight);
}

void TfmProgress::SetNoAnswer(const QString &text)
{
    const bool show = !text.isEmpty();
    lbNoAnswer->setText(text);
    if (show == !pnNoAnswer->isHidden())
        return;
    pnNoAnswer->setVisible(show);
    cmStop->setEnabled(true);
    resize(width(), panelsHeight());
    layoutPanels();
    raise();
}

void TfmProgress::layoutPanels()
{
    outerPanel->setGeometry(rect());
    innerPanel->setGeometry(1, 1, std::max(0, width() - 2), std::max(0, height() - 2));
    const int w = innerPanel->width();
    int bottom = innerPanel->height();
    if (!pnNoAnswer->isHidden()) {
        bottom -= kNoAnswerHeight;
        pnNoAnswer->setGeometry(0, bottom, w, kNoAnswerHeight);
    }
    // Bottom-aligned panels stack upwards in this order: the bar lowest, the spinner above it.
    if (!pnProgress2->isHidden()) {
        bottom -= kPanelHeight;
        pnProgress2->setGeometry(0, bottom, w, kPanelHeight);
    }
    if (!pnProgress1->isHidden()) {
        bottom -= kPanelHeight;
        pnProgress1->setGeometry(0, bottom, w, kPanelHeight);
    }
}

void TfmProgress::layoutBar()
{
    const QRect client = pnProgress->contentsRect();
    const int cover = std::clamp(fCoverWidth, 0, client.width());
    Image1->setGeometry(client.left(), client.top(), client.width() - cover, client.height());
    pnProgressOffset->setGeometry(client.right() + 1 - cover, client.top(), cover, client.height());
}

void TfmProgress::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TfmProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!fCentred) {
        fCentred = true;
        if (const QScreen *s = housestyle::homeScreen(this))
            move(s->geometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void TfmProgress::closeEvent(QCloseEvent *event)
{
    // The window takes no input: only the owner closes it.
    if (event->spontaneous())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void TfmProgress::SetBaseStatus(const QString &aValue)
{
    lbBaseStatus->setText(aValue);
    lbBaseStatus->adjustSize();
    SetMinorStatus(QStringLiteral("Please Wait"));
    QCoreApplication::processEvents();
    raise();
}

void TfmProgress::SetMinorStatus(const QString &aValue)
{
    lbMinorStatus1->setText(aValue);
    lbMinorStatus1->move(lbMinorStatus1->x(), imgSpin->y() + imgSpin->height() - lbMinorStatus1->height());
    lbMinorStatus2->setText(aValue);
    QCoreApplication::processEvents();
    raise();
}

void TfmProgress::InitialiseProgress(qint64 max)
{
    fMax = qint32(std::clamp<qint64>(max, 0, std::numeric_limits<qint32>::max()));
    fCur = 0;
    if (max > 0 && fStyle < 2)
        SetStyle(2);
    UpdateDisplay();
}

void TfmProgress::StepProgress()
{
    if (fCur < fMax)
        ++fCur;
    UpdateDisplay();
}

void TfmProgress::SetProgress(qint64 aValue)
{
    fMax = 100;
    fCur = qint32(std::clamp<qint64>(aValue, 0, 100));
    UpdateDisplay();
}

int TfmProgress::percentOf(qint64 cur, qint64 max)
{
    if (max <= 0)
        return 0;
    return int(std::min<qint64>(roundHalfEven(std::max<qint64>(cur, 0) * 100, max), 100));
}

void TfmProgress::UpdateDisplay()
{
    const int percent = percentOf(fCur, fMax);
    lbProgress0101->setText(IntToText(percent) + QLatin1Char('%'));
    lbProgress0102->setText(IntToText(fCur) + QLatin1Char('/') + IntToText(fMax));

    // Cover and repaint only when the whole percentage the bar shows changes, so a step stays cheap.
    const int barWidth = pnProgress->contentsRect().width();
    if (barWidth <= 0)
        return;
    const qint64 shown = roundHalfEven(qint64(Image1->width()) * 100, barWidth);
    if (shown == percent)
        return;
    fCoverWidth = int(roundHalfEven(qint64(100 - percent) * barWidth, 100));
    layoutBar();
    QCoreApplication::processEvents();
    raise();
}
