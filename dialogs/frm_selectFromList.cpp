#include "dialogs/frm_selectFromList.h"

#include "controls/rDBGrid.h"
#include "db/EmailSettingsStore.h"
#include "dialogs/frm_EmailSettings.h"
#include "dialogs/frm_getUserInputValue.h"
#include "platform/dataset/MemTable.h"
#include "platform/sql/FbQuery.h"
#include "services/AdvDialogs.h"
#include "services/HouseStyle.h"
#include "services/uUtils.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace
{

const QString kChecked = QStringLiteral("CHECKED");
const QString kDescription = QStringLiteral("DESCRIPTION");
const QString kDetails = QStringLiteral("DETAILS");

// Colours given as RGB.
const QColor kTitleBackground(0, 0, 64);
const QColor kColumnColour(127, 157, 185);
const QColor kBoxBorder(0, 0, 64);

QPixmap tickBox(int kind)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(24, 24) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBoxBorder, 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.75, 3.75, 16.5, 16.5), 2.5, 2.5);
    if (kind == 2) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBoxBorder);
        p.drawRect(QRectF(8, 8, 8, 8));
        return pm;
    }
    QPainterPath tick;
    tick.moveTo(7.5, 12.5);
    tick.lineTo(10.5, 15.75);
    tick.lineTo(16.75, 8.25);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kind == 0 ? kBoxBorder : QColor(200, 200, 200), 2.6, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPath(tick);
    return pm;
}

// A calendar sheet with a plus or a minus, for the date list buttons.
QPixmap dateGlyph(bool add)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(28, 28) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0, 0, 64);
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(2.8, 4.8, 18.4, 17.4), 2, 2);
    p.fillRect(QRectF(2.8, 4.8, 18.4, 4.5), ink);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRect(QRectF(6 + c * 4.5, 12 + r * 4.5, 2.5, 2.5));
    const QColor mark = add ? QColor(0, 140, 60) : QColor(200, 30, 30);
    p.setBrush(mark);
    p.drawEllipse(QRectF(15, 15, 12, 12));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18, 21), QPointF(24, 21));
    if (add)
        p.drawLine(QPointF(21, 18), QPointF(21, 24));
    return pm;
}

int textWidth(const QFontMetrics &fm, const QString &text)
{
    return fm.horizontalAdvance(text);
}

// Runs a button handler the way the application's error handling would: a failure is
// shown in the error box and the dialog stays open.
template <class F> void guarded(F &&handler)
{
    try {
        handler();
    } catch (const MemTableError &e) {
        AdvErrorDlg(e.message());
    } catch (const std::exception &e) {
        AdvErrorDlg(QString::fromUtf8(e.what()));
    }
}

} // namespace

void TfmSelectFromList::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(QColor(0, 0, 64), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

TfmSelectFromList::TfmSelectFromList(QWidget *parent) : QDialog(parent, Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Select from list"));

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFont(housestyle::font(13));

    cds = new MemTable(this);
    createTable();

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *gridArea = new QWidget(this);
    root->addWidget(gridArea, 1);
    auto *gl = new QVBoxLayout(gridArea);
    gl->setContentsMargins(8, 8, 8, 8);
    // The base grid, as the chooser's form has it: a quick filter would hide rows from the
    // title click that ticks every row, and copy or export have no place here.
    sg1 = new TrDBGrid(gridArea);
    gl->addWidget(sg1);
    for (int kind = 0; kind < 3; ++kind)
        fCheckImages << tickBox(kind);
    setupGrid();

    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    root->addWidget(bar);
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(8, 8, 8, 8);
    bl->setSpacing(8);
    cmSpecial = new QPushButton(QStringLiteral("SPECIAL"), bar);
    cmAddDate = new QPushButton(bar);
    cmAddDate->setIcon(QIcon(dateGlyph(true)));
    cmAddDate->setIconSize(QSize(28, 28));
    cmAddDate->setToolTip(QStringLiteral("Add a date"));
    cmDeleteDate = new QPushButton(bar);
    cmDeleteDate->setIcon(QIcon(dateGlyph(false)));
    cmDeleteDate->setIconSize(QSize(28, 28));
    cmDeleteDate->setToolTip(QStringLiteral("Delete the date"));
    cmOk = new QPushButton(QStringLiteral("&Send"), bar);
    LMDButton2 = new QPushButton(QStringLiteral("&Cancel"), bar);
    cmSpecial->setFixedSize(100, 40);
    cmAddDate->setFixedSize(40, 40);
    cmDeleteDate->setFixedSize(40, 40);
    cmOk->setFixedSize(100, 40);
    LMDButton2->setFixedSize(100, 40);
    // Enter must not confirm the choice; only a click on cmOk does.
    for (QPushButton *b : {cmSpecial, cmAddDate, cmDeleteDate, cmOk, LMDButton2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    bl->addWidget(cmSpecial);
    bl->addWidget(cmAddDate);
    bl->addWidget(cmDeleteDate);
    bl->addStretch(1);
    bl->addWidget(cmOk);
    bl->addWidget(LMDButton2);
    cmSpecial->hide();
    cmAddDate->hide();
    cmDeleteDate->hide();

    connect(cmOk, &QPushButton::clicked, this, [this]() { guarded([this]() { cmOkClick(cmOk); }); });
    connect(LMDButton2, &QPushButton::clicked, this, [this]() { LMDButton2Click(LMDButton2); });
    connect(cmSpecial, &QPushButton::clicked, this,
            [this]() { guarded([this]() { cmSpecialClick(cmSpecial); }); });
    connect(cmAddDate, &QPushButton::clicked, this,
            [this]() { guarded([this]() { cmAddDateClick(cmAddDate); }); });
    connect(cmDeleteDate, &QPushButton::clicked, this,
            [this]() { guarded([this]() { cmDeleteDateClick(cmDeleteDate); }); });

    resize(578, 541);
    FormCreate(this);
}

TfmSelectFromList::~TfmSelectFromList() = default;

void TfmSelectFromList::createTable()
{
    cds->close();
    cds->clearFieldDefs();
    cds->addFieldDef(QStringLiteral("ID"), FieldType::Integer);
    cds->addFieldDef(kChecked, FieldType::String, 1);
    cds->addFieldDef(QStringLiteral("DESCRIPTION"), FieldType::String, 30);
    cds->addFieldDef(QStringLiteral("DETAILS"), FieldType::String, 30);
    cds->createDataSet();
}

void TfmSelectFromList::setupGrid()
{
    QFont gridFont(QStringLiteral("Verdana"));
    gridFont.setPixelSize(16);
    sg1->setFont(gridFont);
    QFont titleFont = gridFont;
    titleFont.setBold(true);
    sg1->setTitleFont(titleFont);
    sg1->setTitleFontColor(Qt::white);
    sg1->setFixedColor(kTitleBackground);
    sg1->setOptions(dgTitles | dgColLines | dgRowLines);
    sg1->setTitleLines(2);
    sg1->setRowLines(2);
    sg1->setColorActiveRow(QColor());
    sg1->setCellHighlight(false);
    sg1->setCellPadding(8); // a long name ends clear of the grid's edge
    sg1->setDataSet(cds);
    sg1->clearColumns();
    TrColumn *tick = sg1->addColumn(kChecked, QStringLiteral(" "), 48, Qt::AlignCenter, true);
    tick->setTitleAlignment(Qt::AlignCenter);
    TrColumn *desc = sg1->addColumn(kDescription, QStringLiteral("Description"), 200,
                                    Qt::AlignRight | Qt::AlignVCenter, true);
    desc->setTitleAlignment(Qt::AlignCenter);
    sg1->setFieldsFixedColumnWidth({kChecked});
    sg1->setColumnWidthMode(cwAutoWidth);
    sg1->setImages(fCheckImages);
    // Lower-case flags count as ticked too, so they get the same pictures.
    sg1->setDataImages(kChecked, {{QStringLiteral("Y"), 0},
                                  {QStringLiteral("N"), 1},
                                  {QStringLiteral("y"), 0},
                                  {QStringLiteral("n"), 1}});

    sg1->setOnCellClick([this](TrColumn &c) { guarded([this, &c]() { sg1CellClick(c.index()); }); });
    sg1->setOnTitleClick([this](TrColumn &c) { guarded([this, &c]() { sg1TitleClick(c.index()); }); });
    sg1->setOnGetCellParams([this](TGridCellParams &params) { sg1GetCellParams(params); });
    sg1->setOnDrawTitleCellEnd(
        [this](QPainter &p, int aCol, int aRow, const QRect &rect, TGridDrawState state) {
            sg1DrawTitleCellEnd(p, aCol, aRow, rect, state);
        });
    sg1->setOnDrawColumnCellEnd(
        [this](QPainter &p, const QRect &rect, int dataCol, TrColumn &column, TGridDrawState state,
               const TGridRow &row) { sg1DrawColumnCellEnd(p, rect, dataCol, column, state, row); });
}

void TfmSelectFromList::FormCreate(QObject *)
{
    sg1->setOptions(sg1->options() | dgTitleClick);
    const int textHeight = QFontMetrics(sg1->font()).height();
    // The heading and sub-heading drawn over the title must fit as well.
    QFont h1 = sg1->font();
    h1.setBold(true);
    h1.setPointSize(12);
    QFont h2 = sg1->font();
    h2.setBold(false);
    h2.setPointSize(7);
    const int headings = 2 + QFontMetrics(h1).height() + 6 + QFontMetrics(h2).height() + 2;
    sg1->setTitleHeight(qMax(textHeight + 14, headings));
}

void TfmSelectFromList::setGridColours()
{
    sg1->setFixedColor(kTitleBackground);
    for (int i = 0; i < sg1->columnCount(); ++i)
        sg1->columns(i)->setColor(kColumnColour);
}

QColor TfmSelectFromList::column0Colour() const
{
    const QColor c = sg1->columnCount() > 0 ? sg1->columns(0)->color() : QColor();
    return c.isValid() ? c : sg1->color();
}

void TfmSelectFromList::sg1GetCellParams(TGridCellParams &params)
{
    params.background = column0Colour();
    if (params.fieldName.compare(kDescription, Qt::CaseInsensitive) == 0)
        params.fontColor = YNToBool(params.row.asString(kChecked)) ? QColor(Qt::white) : QColor(Qt::black);
}

void TfmSelectFromList::sg1DrawTitleCellEnd(QPainter &p, int aCol, int, const QRect &rect, TGridDrawState)
{
    const QRect r = rect;
    if (aCol == tickColumn()) {
        p.fillRect(r, sg1->fixedColor());
        int image = -1;
        switch (TextToInt(tickCaption(), 0)) {
        case 0:
            image = 2;
            break;
        case 1:
            image = 0;
            break;
        case 2:
            image = 1;
            break;
        default:
            break;
        }
        if (image >= 0)
            p.drawPixmap(r.left() + (r.width() - 24) / 2, r.top() + (r.height() - 24) / 2,
                         fCheckImages.at(image));
        return;
    }
    TrColumn *column = sg1->columns(aCol);
    if (!column || column->fieldName().compare(kDescription, Qt::CaseInsensitive) != 0)
        return;
    p.fillRect(r, sg1->fixedColor());
    p.save();
    // Centred over the span from the grid's left edge to the right edge of this cell.
    QFont f = sg1->font();
    f.setBold(true);
    f.setPointSize(12);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm1(f);
    const int h1Width = textWidth(fm1, fHeader1);
    p.drawText(QRect((r.left() + r.width() - h1Width) / 2, r.top() + 2, h1Width, fm1.height()),
               Qt::AlignLeft | Qt::AlignTop, fHeader1);
    f.setBold(false);
    f.setPointSize(7);
    p.setFont(f);
    const QFontMetrics fm2(f);
    const int h2Width = textWidth(fm2, fHeader2);
    p.drawText(QRect((r.left() + r.width() - h2Width) / 2, r.top() + fm1.height() + 6, h2Width, fm2.height()),
               Qt::AlignLeft | Qt::AlignTop, fHeader2);
    p.restore();
}

void TfmSelectFromList::sg1DrawColumnCellEnd(QPainter &p, const QRect &rect, int, TrColumn &column,
                                             TGridDrawState, const TGridRow &row)
{
    if (column.fieldName().compare(kDescription, Qt::CaseInsensitive) != 0)
        return;
    const QString details = row.asString(kDetails);
    if (details.isEmpty())
        return;
    p.save();
    QFont f = sg1->font();
    f.setBold(false);
    f.setPointSize(7);
    p.setFont(f);
    const QFontMetrics fm(f);
    const int w = textWidth(fm, details);
    const int h = fm.height();
    const QRect textRect(rect.left() + rect.width() - w - 4, rect.top() + rect.height() - h - 2, w, h);
    p.fillRect(textRect, column0Colour());
    p.setPen(YNToBool(row.asString(kChecked)) ? QColor(Qt::white) : QColor(Qt::black));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, details);
    p.restore();
}

void TfmSelectFromList::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Centred on the screen of the window it was opened from (the wizard); Qt's own placement
    // of a dialog without a parent is not centred.
    if (const QScreen *s = housestyle::homeScreen(this))
        move(s->geometry().center() - QPoint(width() / 2, height() / 2));
    FormShow(this);
}

void TfmSelectFromList::FormShow(QObject *)
{
    cds->first();
}

void TfmSelectFromList::setHeaders(const QString &header1, const QString &header2)
{
    fHeader1 = header1;
    fHeader2 = header2;
}

void TfmSelectFromList::setSpecialVisible(bool visible)
{
    cmSpecial->setVisible(visible);
}

void TfmSelectFromList::setDateButtonsVisible(bool visible)
{
    cmAddDate->setVisible(visible);
    cmDeleteDate->setVisible(visible);
}

QString TfmSelectFromList::tickCaption() const
{
    return sg1->columns(tickColumn())->titleCaption();
}

void TfmSelectFromList::setTickCaption(const QString &caption)
{
    sg1->columns(tickColumn())->setTitleCaption(caption);
}

int TfmSelectFromList::TickState() const
{
    return int(TextToInt(tickCaption(), 0));
}

void TfmSelectFromList::AddRow(qint64 id, const QString &name)
{
    cds->append();
    cds->fieldByName(QStringLiteral("ID")).setAsInteger(id);
    cds->fieldByName(kChecked).setAsString(QStringLiteral("N"));
    cds->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(name);
    cds->post();
}

void TfmSelectFromList::LoadList(const QStringList &list)
{
    TSeparatorScope sep(QStringLiteral("@"));
    createTable();
    cds->disableControls();
    auto enable = qScopeGuard([this]() { cds->enableControls(); });
    for (const QString &line : list) {
        cds->append();
        cds->fieldByName(QStringLiteral("ID")).setAsInteger(TextToInt(GetField(0, line), 0));
        cds->fieldByName(kChecked).setAsString(GetField(1, line));
        cds->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(GetField(2, line));
        cds->fieldByName(QStringLiteral("DETAILS")).setAsString(GetField(3, line));
        cds->post();
    }
}

void TfmSelectFromList::WriteBack(QStringList &list) const
{
    TSeparatorScope sep(QStringLiteral("@"));
    // A cursor of our own, so the form's current row stays where the operator left it.
    std::unique_ptr<MemTable> rows = cds->clone();
    QStringList result;
    result.reserve(list.size());
    for (const QString &line : list) {
        const qint64 id = TextToInt(GetField(0, line), 0);
        const QString flag = rows->locate(QStringLiteral("ID"), QVariant(id))
                                 ? rows->fieldByName(kChecked).asString()
                                 : QStringLiteral("N");
        result << ReplaceField(1, line, flag);
    }
    // Swapped in whole, so a failure part way leaves the caller's list as it was.
    list.swap(result);
}

void TfmSelectFromList::UpdateCheckState()
{
    std::unique_ptr<MemTable> clone = cds->clone();
    clone->first();
    int state = -1;
    int stored = -1;
    while (!clone->eof() && state != 0) {
        if (YNToBool(clone->fieldByName(kChecked).asString()))
            state = state == 2 ? 0 : 1;
        else
            state = state == 1 ? 0 : 2;
        // Stored after each row; writing an unchanged caption again would only repaint.
        if (state != stored) {
            setTickCaption(QString::number(state));
            stored = state;
        }
        clone->next();
    }
    cmOk->setEnabled(state != 2);
}

void TfmSelectFromList::sg1CellClick(int)
{
    // A click on an empty grid has no row to tick (an edit there would start a new one).
    if (cds->isEmpty())
        return;
    cds->edit();
    MemField checked = cds->fieldByName(kChecked);
    checked.setAsString(YNToBool(checked.asString()) ? QStringLiteral("N") : QStringLiteral("Y"));
    cds->post();
    UpdateCheckState();
}

void TfmSelectFromList::sg1TitleClick(int column)
{
    if (column == tickColumn() && !cds->isEmpty()) {
        const int recNo = cds->recNo();
        cds->disableControls();
        auto restore = qScopeGuard([this, recNo]() {
            cds->setRecNo(recNo);
            cds->enableControls();
        });
        for (cds->first(); !cds->eof(); cds->next()) {
            cds->edit();
            const qint64 state = TextToInt(tickCaption(), 0);
            cds->fieldByName(kChecked).setAsString(state == 0 || state == 2 ? QStringLiteral("Y")
                                                                            : QStringLiteral("N"));
            cds->post();
        }
    }
    UpdateCheckState();
}

int TfmSelectFromList::tickColumn() const
{
    return 0;
}

void TfmSelectFromList::cmOkClick(QObject *)
{
    if (fListType != sltEmailDebtors || !fQ) {
        done(QDialog::Accepted);
        return;
    }
    // An email needs a subject and body template before the first one goes out.
    if (TEmailSettingsStore(*fQ).hasTemplates()) {
        done(QDialog::Accepted);
        return;
    }
    AdvInfoDlg(QStringLiteral("This is the first email with this system\r\n"
                              "You need to supply a template for the email subject and body"));
    if (ShowEmailSettings(*fQ))
        done(QDialog::Accepted);
}

void TfmSelectFromList::LMDButton2Click(QObject *)
{
    done(QDialog::Rejected);
}

void TfmSelectFromList::cmSpecialClick(QObject *)
{
    if (fListType == sltEmailDebtors && fQ)
        ShowEmailSettings(*fQ);
}

void TfmSelectFromList::cmAddDateClick(QObject *)
{
    const TDateTime answer = AskDateTime(nullptr, QStringLiteral("Select a date"), TodayDateTime());
    // A cancelled dialog answers 0, which is no date either.
    if (std::isnan(answer) || answer < MinValidDate)
        return;
    cds->append();
    cds->fieldByName(QStringLiteral("ID")).setAsInteger(qint64(std::trunc(answer)));
    cds->fieldByName(kDescription).setAsString(DateToText(QString(), false, answer));
    cds->fieldByName(kChecked).setAsString(QStringLiteral("Y"));
    cds->post();
}

void TfmSelectFromList::cmDeleteDateClick(QObject *)
{
    if (cds->recordCount() > 0)
        cds->deleteRecord();
}

bool ShowSelectList(const QString &heading, const QString &subHeading, QStringList &list)
{
    return ShowSelectList(heading, subHeading, list, TSelectListOptions());
}

bool ShowSelectList(const QString &heading, const QString &subHeading, QStringList &list,
                    const TSelectListOptions &options)
{
    // Declared first so it is popped after the form is gone, on every way out.
    TSeparatorScope sep(QStringLiteral("@"));
    auto form = std::make_unique<TfmSelectFromList>(nullptr);
    form->setListType(options.listType);
    form->setQuery(options.query);
    form->setHeaders(heading, subHeading);
    form->setGridColours();
    form->cmOk->setText(QStringLiteral("Ok"));
    form->setSpecialVisible(options.showSpecial);
    form->setDateButtonsVisible(options.showDateButtons);
    form->LoadList(list);
    if (form->exec() != QDialog::Accepted)
        return false;
    form->WriteBack(list);
    return true;
}
