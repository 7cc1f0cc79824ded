#include "app/uMain.h"

#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "app/DatabaseChoice.h"
#include "app/HistoryWindow.h"
#include "app/InputFile.h"
#include "app/PlanCheck.h"
#include "app/SupplierList.h"
#include "app/WorkingColumns.h"
#include "controls/frm_gridFilter.h"
#include "db/DatabasePath.h"
#include "db/StoreConnection.h"
#include "db/StoreSettings.h"
#include "dialogs/frm_selectFromList.h"
#include "platform/sql/FbError.h"
#include "services/AdvDialogs.h"
#include "services/uFailure.h"
#include "services/uHouseStyle.h"
#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uProgress.h"
#include "services/uSignals.h"
#include "services/uUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace
{

const QColor kWindowColour(0, 128, 192);

/// The chooser of the store system's shared dialogs, whose list keeps the entries as
/// "id@flag@text".
class DialogSelectionAsker final : public ISelectionAsker
{
public:
    bool selectFromList(const QString &heading, const QString &subHeading,
                        QList<cleanse::SelectionEntry> &entries) override
    {
        QStringList list;
        for (const cleanse::SelectionEntry &e : std::as_const(entries))
            list << IntToText(e.id) + (e.ticked ? QStringLiteral("@Y@") : QStringLiteral("@N@")) + e.text;
        if (!ShowSelectList(heading, subHeading, list))
            return false;
        for (qsizetype i = 0; i < entries.size() && i < list.size(); ++i)
            entries[i].ticked = GetFieldSep(1, list.at(i), QStringLiteral("@")) == QLatin1String("Y");
        return true;
    }
};

// The password prompt of a refused login; the password lives only in the connection's
// parameters for this run.
bool askPassword(QWidget *parent, const QString &user, bool again, QString &password)
{
    const QString label = again ? QStringLiteral("The password was refused. Password for %1:").arg(user)
                                : QStringLiteral("Password for %1:").arg(user);
    bool ok = false;
    password = QInputDialog::getText(parent, QStringLiteral("Database Password"), label, QLineEdit::Password,
                                     QString(), &ok);
    return ok;
}

// Adds the working table's `columns` to `grid`, in their order.
void addGridColumns(TZODBGrid &grid, const QList<std::pair<QString, cleanse::GridColumn>> &columns)
{
    for (const auto &[field, c] : columns)
        grid.addColumn(field, c.title, c.width, Qt::Alignment(c.alignment), c.readOnly);
}

// The question before the confirmation naming `orphans` (the first ten of them).
QString keptWithoutSupplierQuestion(const QList<cleanse::WorkingSets::Orphan> &orphans)
{
    constexpr qsizetype shown = 10;
    QString text =
        orphans.size() == 1
            ? QStringLiteral("1 kept product will be left without an active supplier: the supplier "
                             "being retired is its only one that is active and not a special offer.")
            : QStringLiteral("%1 kept products will be left without an active supplier: the supplier "
                             "being retired is the only one of each that is active and not a special "
                             "offer.")
                  .arg(orphans.size());
    for (qsizetype i = 0; i < orphans.size() && i < shown; ++i)
        text += QStringLiteral("\n%1 %2").arg(IntToText(orphans.at(i).sku), orphans.at(i).description);
    if (orphans.size() > shown)
        text += QStringLiteral("\n... and %1 more.").arg(orphans.size() - shown);
    return text + QStringLiteral("\n\nGo on to the confirmation? No returns to the product list.");
}

} // namespace

TfmMain::TfmMain(const QString &databasePath, QWidget *parent, const QString &supplierListFile)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), fDatabasePath(databasePath),
      fListFile(supplierListFile), fProgress(std::make_unique<TProgressWindowFactory>()),
      fAsker(std::make_unique<DialogSelectionAsker>()), fWorkflow(std::make_unique<CleanseWorkflow>())
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Supplier Cleanse"));
    setFont(housestyle::font(13));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColour);
    setPalette(pal);
    resize(962, 739);

    fWorkflow->setProgressFactory(fProgress.get());
    fWorkflow->setSelectionAsker(fAsker.get());
    cleansedb::readConnectionSettings().applyTo(fWorkflow->conx());

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAutoFillBackground(true);
    QPalette panelPal = Panel2->palette();
    panelPal.setColor(QPalette::Window, palette().color(QPalette::Button));
    Panel2->setPalette(panelPal);

    Label1 = new QLabel(QStringLiteral("Database Name"), Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    Label1->setAutoFillBackground(true);

    Panel1 = new QWidget(Panel2);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    cmBack = new QPushButton(QStringLiteral("Close"), Panel1);
    cmBack->setObjectName(QStringLiteral("cmBack"));
    cmBack->setCursor(Qt::PointingHandCursor);
    cmNext = new QPushButton(QStringLiteral("Load Ovrel Supplier File"), Panel1);
    cmNext->setObjectName(QStringLiteral("cmNext"));
    cmNext->setCursor(Qt::PointingHandCursor);
    connect(cmBack, &QPushButton::clicked, this, &TfmMain::cmBackClick);
    connect(cmNext, &QPushButton::clicked, this, &TfmMain::cmNextClick);
    cmHistory = new QPushButton(QStringLiteral("History"), Panel1);
    cmHistory->setObjectName(QStringLiteral("cmHistory"));
    cmHistory->setCursor(Qt::PointingHandCursor);
    cmHistory->setEnabled(false); // until a database is open
    connect(cmHistory, &QPushButton::clicked, this, &TfmMain::cmHistoryClick);
    cmOpenReview = new QPushButton(QStringLiteral("Open review..."), Panel1);
    cmOpenReview->setObjectName(QStringLiteral("cmOpenReview"));
    cmOpenReview->setCursor(Qt::PointingHandCursor);
    cmOpenReview->setEnabled(false); // until a database is open
    connect(cmOpenReview, &QPushButton::clicked, this, &TfmMain::cmOpenReviewClick);
    cmSaveReview = new QPushButton(QStringLiteral("Save review..."), Panel1);
    cmSaveReview->setObjectName(QStringLiteral("cmSaveReview"));
    cmSaveReview->setCursor(Qt::PointingHandCursor);
    cmSaveReview->hide();
    connect(cmSaveReview, &QPushButton::clicked, this, &TfmMain::cmSaveReviewClick);
    lbList = new QLabel(Panel1);
    lbList->setObjectName(QStringLiteral("lbList"));
    lbList->setWordWrap(true);

    pnListRefused = new QWidget(Panel2);
    pnListRefused->setObjectName(QStringLiteral("pnListRefused"));
    lbListRefused = new QLabel(pnListRefused);
    lbListRefused->setObjectName(QStringLiteral("lbListRefused"));
    lbListRefused->setWordWrap(true);
    lbListRefused->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbListRefused->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmReloadList = new QPushButton(QStringLiteral("Reload"), pnListRefused);
    cmReloadList->setObjectName(QStringLiteral("cmReloadList"));
    cmReloadList->setCursor(Qt::PointingHandCursor);
    connect(cmReloadList, &QPushButton::clicked, this, &TfmMain::cmReloadListClick);
    cmOtherList = new QPushButton(QStringLiteral("Other file..."), pnListRefused);
    cmOtherList->setObjectName(QStringLiteral("cmOtherList"));
    cmOtherList->setCursor(Qt::PointingHandCursor);
    connect(cmOtherList, &QPushButton::clicked, this, &TfmMain::cmOtherListClick);
    pnListRefused->hide();

    lbOutcome = new QLabel(Panel2);
    lbOutcome->setObjectName(QStringLiteral("lbOutcome"));
    lbOutcome->setAlignment(Qt::AlignCenter);
    lbOutcome->setWordWrap(true);
    lbOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbOutcome->hide();

    gSup = new TZODBGrid(Panel2);
    gSup->setObjectName(QStringLiteral("gSup"));
    gSup->setDataSet(&fWorkflow->working().cdsSup());
    setupGrid(gSup);
    addGridColumns(*gSup, cleanse::gridColumns(cleanse::supplierColumns()));
    gSup->setFieldsFixedColumnWidth({col::kSuppCode, col::kDeactivate});
    gSup->setOnCellClick([this](TrColumn &c) { gridCellClick(c); });
    gSup->hide();

    gPrd = new TZODBGrid(Panel2);
    gPrd->setObjectName(QStringLiteral("gPrd"));
    gPrd->setDataSet(&fWorkflow->working().cdsPrd());
    setupGrid(gPrd);
    addGridColumns(*gPrd, cleanse::gridColumns(cleanse::productColumns()));
    for (const QString &field : {col::kProductCode, col::kSellPrice, col::kSales})
        gPrd->columnByField(field)->setTitleAlignment(Qt::AlignCenter);
    gPrd->setFieldsFixedColumnWidth({col::kSid, col::kCid, col::kProductCode, col::kSellPrice,
                                     col::kDeactivate, col::kSupplier, col::kSales});
    gPrd->setLinkFields({col::kSupplier});
    gPrd->setOnCellClick([this](TrColumn &c) { gridCellClick(c); });
    gPrd->setOnGeneralEvent([this](TGeneralEventArgs &a) { gPrdGeneralEvent(a); });
    gPrd->setOnLinkClick([this](TrColumn &c) { gPrdLinkClick(c); });
    gPrd->hide();
    // The fixed widths were drawn for Segoe UI at 13 pixels.
    gSup->scaleFixedWidths(housestyle::widthScale());
    gPrd->scaleFixedWidths(housestyle::widthScale());

    // A click on a button leaves the focus where the operator's eyes are; Tab still reaches
    // them, in reading order.
    for (QPushButton *b : {cmHistory, cmOpenReview, cmSaveReview, cmNext, cmBack})
        b->setFocusPolicy(Qt::TabFocus);
    setTabOrder(gSup, gPrd);
    setTabOrder(gPrd, cmHistory);
    setTabOrder(cmHistory, cmOpenReview);
    setTabOrder(cmOpenReview, cmSaveReview);
    setTabOrder(cmSaveReview, cmReloadList);
    setTabOrder(cmReloadList, cmOtherList);
    setTabOrder(cmOtherList, cmNext);
    setTabOrder(cmNext, cmBack);

    layoutControls();
    qApp->installEventFilter(this);
}

TfmMain::~TfmMain()
{
    qApp->removeEventFilter(this);
    // The grids go before the tables they show.
    delete gSup;
    delete gPrd;
    gSup = gPrd = nullptr;
}

void TfmMain::setupGrid(TZODBGrid *grid)
{
    grid->setColor(QColor(254, 255, 255));
    grid->setOptions(TGridOptions(dgEditing) | dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                     dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack);
    grid->setColorActiveRow(palette().color(QPalette::Button));
    grid->setColumnWidthMode(cwAutoWidth);
    grid->setImages(TickBoxImages(16));
    grid->setDataImages(col::kDeactivate, {{QStringLiteral("1"), 0}, {QStringLiteral("0"), 1}});
}

namespace
{
// What each wizard step shows, in WizardStep order.
struct StepLook {
    const char *next; ///< the forward button's text
    const char *back; ///< the back button's text
    bool nextShown;
    bool suppliersShown;
    bool productsShown; ///< when there are products to show
};
constexpr StepLook kStepLooks[] = {
    {"Load Ovrel Supplier File", "Close", true, false, false},
    {"Check Affected Products", "Back", true, true, false},
    {"Start Processing", "Back", true, false, true},
    {"Start Processing", "Close", false, false, false},
};
} // namespace

void TfmMain::enterStep(WizardStep step)
{
    const StepLook &look = kStepLooks[int(step)];
    cmNext->setText(QString::fromLatin1(look.next));
    cmBack->setText(QString::fromLatin1(look.back));
    cmNext->setVisible(look.nextShown);
    if (look.suppliersShown)
        fSupPlace = Fill;
    gSup->setVisible(look.suppliersShown);
    const bool products = look.productsShown && fWorkflow->working().hasProducts();
    if (products)
        fPrdPlace = Fill;
    gPrd->setVisible(products);
    const bool changed = fStep != step;
    fStep = step;
    const bool first = step == WizardStep::LoadList;
    cmHistory->setVisible(first);
    cmOpenReview->setVisible(first);
    lbList->setVisible(first);
    pnListRefused->setVisible(first && !fListProblem.isEmpty());
    cmNext->setEnabled(!first || fListProblem.isEmpty());
    cmSaveReview->setVisible(step == WizardStep::Products && fWorkflow->working().hasProducts());
    lbOutcome->setVisible(step == WizardStep::Applied);
    layoutControls();
    if (changed)
        settle(); // a second click of a double-click must not act on the new meaning
    focusGrid();
}

void TfmMain::layoutControls()
{
    const QRect client = rect();
    Panel2->setGeometry(client.adjusted(2, 2, -2, -2));
    const int w = Panel2->width();
    const int h = Panel2->height();
    Label1->setGeometry(8, 8, w - 16, 40);
    Panel1->setGeometry(8, h - 8 - 40, w - 16, 40);
    cmBack->setGeometry(Panel1->width() - 100, 0, 100, 40);
    cmNext->setGeometry(cmBack->x() - 4 - 175, 0, 175, 40);
    cmHistory->setGeometry(0, 0, 100, 40);
    cmOpenReview->setGeometry(108, 0, 110, 40);
    cmSaveReview->setGeometry(0, 0, 110, 40);
    lbList->setGeometry(226, 0, std::max(0, cmNext->x() - 8 - 226), 40);

    const int top = Label1->geometry().bottom() + 1 + 8;
    const int bottom = Panel1->y() - 8;
    const auto place = [&](TZODBGrid *g, GridPlace where, int width) {
        switch (where) {
        case Left:
            g->setGeometry(8, top, width, bottom - top);
            break;
        case Right:
            g->setGeometry(w - 8 - width, top, width, bottom - top);
            break;
        case Fill:
            g->setGeometry(8, top, w - 16, bottom - top);
            break;
        case Hidden:
            break;
        }
    };
    place(gSup, fSupPlace, 449);
    place(gPrd, fPrdPlace, 474);
    pnListRefused->setGeometry(8, top, w - 16, bottom - top);
    lbListRefused->setGeometry(0, 0, pnListRefused->width(), std::max(0, pnListRefused->height() - 48));
    cmReloadList->setGeometry(0, pnListRefused->height() - 40, 110, 40);
    cmOtherList->setGeometry(118, pnListRefused->height() - 40, 110, 40);
    lbOutcome->setGeometry(8, top, w - 16, bottom - top);
    // No title or value is cut: a fixed column too narrow for its data widens, and the
    // automatic column gives up the room.
    for (TZODBGrid *g : {gSup, gPrd})
        if (!g->isHidden())
            g->fitFixedWidthsToContent();
}

void TfmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TfmMain::closeEvent(QCloseEvent *event)
{
    if (fBusy) {
        event->ignore(); // the step finishes first
        return;
    }
    if (!mayClose()) {
        event->ignore();
        focusGrid();
        return;
    }
    QWidget::closeEvent(event);
}

bool TfmMain::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const quint64 stamp = static_cast<QMouseEvent *>(event)->timestamp();
        auto *w = qobject_cast<QWidget *>(watched);
        const bool mine = w && w->window() == this;
        if (event->type() == QEvent::MouseButtonRelease) {
            fLastMouseStamp = stamp;
            if (mine && fSwallowRelease) {
                fSwallowRelease = false;
                return true;
            }
            return false;
        }
        fLastMouseStamp = stamp;
        // A press while a step runs, or the second press of a double-click whose first one
        // changed what lies under the pointer, does nothing.
        const bool early = fSettleStamp && stamp >= *fSettleStamp &&
                           stamp - *fSettleStamp < quint64(QApplication::doubleClickInterval());
        if (mine && (fBusy || early)) {
            fSwallowRelease = true;
            return true;
        }
        return false;
    }
    case QEvent::Hide: {
        // A dialog closing: the click that closed it must not go on to act on this window, and
        // the focus comes back to the grid rather than to whatever held it before.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w != this && w->isWindow() && w->isModal()) {
            settle();
            QTimer::singleShot(0, this, &TfmMain::focusGrid);
        }
        return false;
    }
    default:
        return false;
    }
}

void TfmMain::settle()
{
    fSettleStamp = fLastMouseStamp;
}

void TfmMain::focusGrid()
{
    TZODBGrid *grid = fStep == WizardStep::Suppliers ? gSup : fStep == WizardStep::Products ? gPrd : nullptr;
    if (!grid || grid->isHidden() || !grid->isEnabled())
        return;
    const QWidget *focus = focusWidget();
    if (focus && focus != grid && grid->isAncestorOf(focus))
        return; // a cell being edited keeps its editor
    grid->setFocus(Qt::OtherFocusReason);
}

bool TfmMain::mayClose()
{
    if (fStep != WizardStep::Suppliers && fStep != WizardStep::Products)
        return true;
    cleanse::WorkingSets &review = fWorkflow->working();
    if (fStep == WizardStep::Suppliers) {
        const int n = review.supplierDecisions();
        if (n == 0)
            return true;
        return toAnswer(AdvConfirmDlg(QStringLiteral("Close the program? The %1 supplier(s) you unticked are "
                                                     "not kept: the next start lists every supplier ticked "
                                                     "again.")
                                          .arg(n),
                                      QString(), QString(), QString(), answerCode(Answer::No))) ==
               Answer::Yes;
    }
    const int n = review.supplierDecisions() + review.productDecisions();
    if (n == 0)
        return true;
    const QString file = autosavePath();
    if (toAnswer(
            AdvConfirmDlg(QStringLiteral("Close the program? The review holds %1 decision(s) (suppliers "
                                         "unticked, products ticked or unticked, moved or priced). It is "
                                         "saved to %2 and offered when the program starts again.")
                              .arg(n)
                              .arg(QDir::toNativeSeparators(file)),
                          QString(), QString(), QString(), answerCode(Answer::No))) != Answer::Yes)
        return false;
    QString error;
    if (!saveReview(file, &error)) {
        AdvErrorDlg(QStringLiteral("The review could not be saved to %1, so the program stays open with the "
                                   "review as it was; nothing was changed.\n\n%2")
                        .arg(QDir::toNativeSeparators(file), error));
        return false;
    }
    writeLog(QStringLiteral("Review saved on closing to %1").arg(QDir::toNativeSeparators(file)), 0);
    return true;
}

bool TfmMain::mayGoBack()
{
    cleanse::WorkingSets &review = fWorkflow->working();
    QString question;
    if (fStep == WizardStep::Suppliers) {
        if (const int n = review.supplierDecisions())
            question = QStringLiteral("Go back to the first page? The %1 supplier(s) you unticked are ticked "
                                      "again when the list is loaded again.")
                           .arg(n);
    } else if (fStep == WizardStep::Products) {
        if (const int n = review.productDecisions())
            question = QStringLiteral("Go back to the supplier list? The %1 decision(s) on the product list "
                                      "(products ticked or unticked, moved or priced) are discarded; the "
                                      "supplier ticks stay. \"Save review...\" keeps them.")
                           .arg(n);
    }
    if (question.isEmpty())
        return true;
    const bool yes = toAnswer(AdvConfirmDlg(question, QString(), QString(), QString(),
                                            answerCode(Answer::No))) == Answer::Yes;
    focusGrid();
    return yes;
}

QString TfmMain::autosavePath()
{
    QString database = fWorkflow->conx().param(QStringLiteral("database"));
    try {
        database = cleansedb::identifyDatabase(fWorkflow->conx()).file;
    } catch (const std::exception &) {
        // The path it was opened by names it well enough.
    }
    return getLogFolder() + QStringLiteral("reviews/") + cleanse::planFileName(database);
}

bool TfmMain::saveReview(const QString &file, QString *error)
{
    QByteArray bytes;
    try {
        bytes = cleanse::reviewPlan(*fWorkflow).toUtf8();
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        *error = QStringLiteral("The folder %1 could not be made.")
                     .arg(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
        return false;
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

bool TfmMain::openReview(const QString &file)
{
    QFile in(file);
    const QString notAFile = cleanse::notAnInputFile(file);
    if (!notAFile.isEmpty() || !in.open(QIODevice::ReadOnly)) {
        AdvErrorDlg(
            QStringLiteral("The review %1 could not be read, so nothing was opened or changed.\n\n%2")
                .arg(QDir::toNativeSeparators(file), notAFile.isEmpty() ? in.errorString() : notAFile));
        return false;
    }
    QList<cleanse::PlanProblem> problems;
    if (!runStep([&] {
            problems = cleanse::loadPlan(*fWorkflow, in);
            return true;
        })) {
        enterStep(WizardStep::LoadList);
        return false;
    }
    if (!problems.isEmpty()) {
        // The steps rebuild the tables the check filled.
        enterStep(WizardStep::LoadList);
        QString text =
            QStringLiteral("The review %1 was not opened and nothing was changed: %2 of its rows do "
                           "not match the database or the supplier list in use.")
                .arg(QDir::toNativeSeparators(file))
                .arg(problems.size());
        constexpr int kShown = 15;
        for (int i = 0; i < problems.size() && i < kShown; ++i) {
            const cleanse::PlanProblem &p = problems.at(i);
            text += p.line > 0 ? QStringLiteral("\nLine %1: %2").arg(p.line).arg(p.text)
                               : QStringLiteral("\n%1").arg(p.text);
        }
        if (problems.size() > kShown)
            text += QStringLiteral("\n... and %1 more.").arg(problems.size() - kShown);
        AdvErrorDlg(text);
        return false;
    }
    fSupPlace = Fill;
    fPrdPlace = fWorkflow->working().hasProducts() ? Fill : Hidden;
    fWorkflow->working().cdsPrd().first(); // the check leaves the cursor on the last row it set
    enterStep(WizardStep::Products);
    writeLog(QStringLiteral("Review opened from %1").arg(QDir::toNativeSeparators(file)), 0);
    return true;
}

void TfmMain::cmOpenReviewClick()
{
    if (fBusy || fStep != WizardStep::LoadList)
        return;
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open review"),
                                                      QFileInfo(autosavePath()).absolutePath(),
                                                      QStringLiteral("Plans (*.csv);;All files (*)"));
    if (!file.isEmpty())
        openReview(file);
    focusGrid();
}

void TfmMain::cmSaveReviewClick()
{
    if (fBusy || fStep != WizardStep::Products)
        return;
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save review"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(cleanse::planFileName(fDBName.isEmpty() ? QStringLiteral("review") : fDBName)),
        QStringLiteral("Plans (*.csv)"));
    if (file.isEmpty())
        return;
    QString error;
    if (!saveReview(file, &error))
        AdvErrorDlg(
            QStringLiteral("The review was not saved to %1; the review in the window is as it was.\n\n%2")
                .arg(QDir::toNativeSeparators(file), error));
    else
        AdvInfoDlg(
            QStringLiteral("The review was saved to %1. \"Open review...\" on the first page takes it up "
                           "again.")
                .arg(QDir::toNativeSeparators(file)));
    focusGrid();
}

void TfmMain::cmReloadListClick()
{
    if (fBusy || fStep != WizardStep::LoadList)
        return;
    loadSupplierList();
    enterStep(WizardStep::LoadList);
}

void TfmMain::cmOtherListClick()
{
    if (fBusy || fStep != WizardStep::LoadList)
        return;
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Supplier list"), QFileInfo(fListFile).absolutePath(),
        QStringLiteral("Supplier lists (*.csv *.txt);;All files (*)"));
    if (file.isEmpty())
        return;
    fListFile = file;
    loadSupplierList();
    enterStep(WizardStep::LoadList);
}

void TfmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!fShownOnce) {
        fShownOnce = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TfmMain::FormShow()
{
    // Runs after the first paint, so the window is on screen before any database work.
    QMetaObject::invokeMethod(this, &TfmMain::WMUser, Qt::QueuedConnection);
}

void TfmMain::WMUser()
{
    const auto done = qScopeGuard([this] { emit started(); });
    loadSupplierList();
    QString path = fDatabasePath;
    if (path.isEmpty()) {
        try {
            const QList<cleanse::RegisteredDatabase> databases = cleansedb::registeredDatabases();
            const cleanse::DatabaseChoice choice = cleanse::chooseDatabase(databases, *fAsker);
            path = choice.path;
            if (!choice.name.isEmpty())
                fDBName = choice.name;
            else if (databases.size() == 1 && !path.isEmpty())
                fDBName = databases.first().name;
            if (!choice.note.isEmpty()) {
                // A Windows local path: refused, or replaced by the server path, which the label shows.
                std::fprintf(stderr, "%s\n", choice.note.toLocal8Bit().constData());
                if (path.isEmpty())
                    AdvErrorDlg(choice.note);
                else
                    fDBName += QStringLiteral(" (server path %1)").arg(path);
            }
        } catch (const std::exception &e) {
            // The settings could not be read: nothing can be chosen.
            AdvErrorDlg(QStringLiteral("The settings could not be read, so no database was opened; nothing "
                                       "was changed.\n\n") +
                        QString::fromUtf8(e.what()));
            path.clear();
        }
    } else {
        // A path given on the command line shows its registered name when it has one.
        fDBName = path;
        try {
            for (const cleanse::RegisteredDatabase &database : cleansedb::registeredDatabases())
                if (database.localPath == path) {
                    fDBName = database.name;
                    break;
                }
        } catch (const std::exception &) {
            // Unreadable settings only cost the name; the path still opens.
        }
    }
    if (path.isEmpty()) {
        if (isVisible())
            close();
        return;
    }
    if (!fDBName.isEmpty())
        Label1->setText(fDBName);
    connectDatabase(path);
    offerSavedReview();
}

void TfmMain::offerSavedReview()
{
    if (!fWorkflow->conx().connected() || !fListProblem.isEmpty())
        return;
    const QString file = autosavePath();
    const QFileInfo info(file);
    if (!info.exists())
        return;
    if (toAnswer(
            AdvConfirmDlg(QStringLiteral("A review of this database was saved when the program closed on "
                                         "%1, in %2. Open it and go on with it?")
                              .arg(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                   QDir::toNativeSeparators(file)))) == Answer::Yes)
        openReview(file);
}

void TfmMain::connectDatabase(const QString &path)
{
    FbConnection &conx = fWorkflow->conx();
    try {
        // A file the store's server holds is opened through that server; a refused login
        // asks for the password.
        storedb::connectStore(conx, path, storedb::serverSetting(),
                              [this](const QString &user, bool again, QString &password) {
                                  return askPassword(this, user, again, password);
                              });
    } catch (const std::exception &e) {
        AdvErrorDlg(failureMessage(e));
    }
    cmHistory->setEnabled(conx.connected());
    cmOpenReview->setEnabled(conx.connected() && fListProblem.isEmpty());
}

void TfmMain::loadSupplierList()
{
    try {
        // Without a file the workflow keeps its own built-in list.
        const QString file = fListFile.isEmpty() ? cleanse::SupplierList::settingFile() : fListFile;
        if (!file.isEmpty())
            fWorkflow->setSupplierList(cleanse::SupplierList::fromFile(file));
        fListProblem.clear();
    } catch (const std::exception &e) {
        // Nothing is matched from a list that breaks the format: the first page says why and
        // how to go on, and the forward button waits for a list that can be used.
        fListProblem = QString::fromUtf8(e.what());
        lbList->setText(QStringLiteral("Supplier list: refused"));
        lbList->setToolTip(fListProblem);
        lbListRefused->setText(fListProblem +
                               QStringLiteral("\n\nMend the file and choose \"Reload\", or "
                                              "choose \"Other file...\" to use another list."));
        cmNext->setEnabled(false);
        cmOpenReview->setEnabled(false);
        pnListRefused->setVisible(fStep == WizardStep::LoadList);
        AdvErrorDlg(fListProblem);
        return;
    }
    pnListRefused->hide();
    lbListRefused->clear();
    cmNext->setEnabled(true);
    cmOpenReview->setEnabled(fWorkflow->conx().connected());
    try {
        const cleanse::SupplierList &list = fWorkflow->supplierList();
        lbList->setText(QStringLiteral("Supplier list: %1").arg(list.caption()));
        lbList->setToolTip(list.identity().describe());
    } catch (const std::exception &) {
        // A built-in list that cannot be read fails the first step, which says so.
        lbList->setText(QStringLiteral("Supplier list: built in"));
    }
}

void TfmMain::cmHistoryClick()
{
    if (fBusy)
        return;
    fBusy = true;
    const auto idle = qScopeGuard([this] { fBusy = false; });
    THistoryWindow history(fWorkflow->conx(), this);
    history.exec();
}

bool TfmMain::runStep(const std::function<bool()> &step, bool closeFilters)
{
    // The progress window processes pending events while a step runs: nothing the operator
    // does meanwhile may start another step, edit a row or filter the tables being walked.
    // A step walks whole tables, so it closes the filter windows; a supplier link acts on one
    // row and leaves them open.
    if (closeFilters) {
        gSup->CloseAllFilterForms();
        gPrd->CloseAllFilterForms();
    }
    fBusy = true;
    gSup->setEnabled(false);
    gPrd->setEnabled(false);
    const auto idle = qScopeGuard([this] {
        fBusy = false;
        gSup->setEnabled(true);
        gPrd->setEnabled(true);
        focusGrid(); // a dialog the step showed may have closed while the grids were disabled
    });
    try {
        return step();
    } catch (const stopsignal::EStopRequested &) {
        return false; // the program is ending; the stop is logged on the way out
    } catch (const std::exception &e) {
        // Only the apply writes, and it reports its own outcome; every other step read only.
        AdvErrorDlg(failureMessage(e));
        return false;
    }
}

bool TfmMain::LoadSupplierFile()
{
    if (!fListProblem.isEmpty())
        throw OperatorFailure(fListProblem, FbError::Kind::Other);
    const bool ok = fWorkflow->LoadSupplierFile();
    if (!fWorkflow->working().hasSuppliers())
        noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
    return ok;
}

bool TfmMain::CheckAffectedProducts()
{
    const bool ok = fWorkflow->CheckAffectedProducts();
    if (!fWorkflow->working().hasProducts()) {
        noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
        fPrdPlace = Hidden;
        gPrd->hide();
    }
    return ok;
}

bool TfmMain::StartProcessing()
{
    try {
        return fWorkflow->StartProcessing();
    } catch (const cleanse::CleanseRefused &e) {
        // Nothing was written: the product list comes back, so the operator can step back
        // to the suppliers and untick the ones named.
        enterStep(WizardStep::Products);
        AdvErrorDlg(QString::fromUtf8(e.what()));
        return false;
    }
}

void TfmMain::cmNextClick()
{
    if (fBusy)
        return; // a step is running; the progress window lets clicks through
    switch (fStep) {
    case WizardStep::LoadList:
        if (!runStep([this] { return LoadSupplierFile(); }))
            return;
        if (!fWorkflow->working().hasSuppliers()) {
            close(); // nothing on the list is in this store
            return;
        }
        enterStep(WizardStep::Suppliers);
        break;
    case WizardStep::Suppliers:
        if (!runStep([this] { return CheckAffectedProducts(); }))
            return;
        enterStep(WizardStep::Products);
        break;
    case WizardStep::Products: {
        Answer answer = Answer::Closed;
        // Kept products losing their only supplier are named first; No leaves the review open,
        // its quick filter and current row as they were.
        runStep(
            [this, &answer] {
                const auto orphans = fWorkflow->working().keptWithoutSupplier(fWorkflow->newProgress().get());
                answer = orphans.isEmpty() ? Answer::Yes
                                           : toAnswer(AdvConfirmDlg(keptWithoutSupplierQuestion(orphans)));
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        runStep(
            [&answer] {
                answer = toAnswer(AdvConfirmDlg(QStringLiteral("Please confirm your selection of product "
                                                               "changes and product/supplier deactivations."),
                                                QString(), QString(), QString(), answerCode(Answer::No)));
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        enterStep(WizardStep::Applied);
        if (runStep([this] { return StartProcessing(); })) {
            const CleanseWorkflow::ApplyCounts done = fWorkflow->lastApplyCounts();
            lbOutcome->setText(
                QStringLiteral("Cleanse committed: %1 products retired, %2 moved, %3 suppliers retired")
                    .arg(done.productsRetired)
                    .arg(done.productsMoved)
                    .arg(done.suppliersRetired));
            // The review is done with: a saved copy would only offer it again.
            QFile::remove(autosavePath());
        }
        break;
    }
    case WizardStep::Applied:
        break;
    }
}

void TfmMain::cmBackClick()
{
    if (fBusy)
        return;
    switch (fStep) {
    case WizardStep::Suppliers:
        if (mayGoBack())
            enterStep(WizardStep::LoadList);
        break;
    case WizardStep::Products:
        if (mayGoBack())
            enterStep(WizardStep::Suppliers);
        break;
    case WizardStep::LoadList:
    case WizardStep::Applied:
        close();
        break;
    }
}

void TfmMain::gridCellClick(TrColumn &column)
{
    if (fBusy || column.fieldName().compare(col::kDeactivate, Qt::CaseInsensitive) != 0)
        return;
    if (MemTable *table = column.grid()->dataSet())
        cleanse::WorkingSets::toggleDeactivate(*table);
}

void TfmMain::gPrdGeneralEvent(TGeneralEventArgs &args)
{
    if (args.kind != geIsLink)
        return;
    args.result = args.fieldName.compare(col::kSupplier, Qt::CaseInsensitive) == 0 &&
                  args.row.asInteger(col::kAlternativeCount) > 0;
}

void TfmMain::gPrdLinkClick(TrColumn &)
{
    if (fBusy)
        return;
    runStep(
        [this] {
            fWorkflow->moveToAlternative();
            return true;
        },
        false);
    gPrd->fitFixedWidthsToContent(); // the new supplier's name may be longer
    focusGrid();
}
