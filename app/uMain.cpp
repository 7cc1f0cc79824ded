/*
 * The wizard's main window: a frameless form whose Next and Back buttons walk a CleanseWorkflow
 * through loading the supplier list, reviewing the suppliers, reviewing the affected products and
 * applying the cleanse. enterStep sets, from the step's look, which grids, buttons and labels
 * show. Each piece of work goes through runStep, which sets fBusy and disables both grids so
 * clicks let through by the progress window are ignored, and turns exceptions into an error
 * dialog. The list and the database are opened only after the first paint, by a queued call, which
 * then offers the autosaved review. Review files are opened and saved through the review-file
 * helpers, and a successful apply removes the autosave.
 */
#include "app/uMain.h"

#include "app/DatabaseLogin.h"
#include "app/HistoryWindow.h"
#include "app/LeavingReview.h"
#include "app/ListInUse.h"
#include "app/PlanCheck.h"
#include "app/PressFilter.h"
#include "app/ReviewFile.h"
#include "app/SelectionDialog.h"
#include "app/StartDatabase.h"
#include "app/WizardLook.h"
#include "app/WizardQuestions.h"
#include "app/WorkingColumns.h"
#include "db/StoreSettings.h"
#include "platform/sql/FbError.h"
#include "services/AdvDialogs.h"
#include "services/Failure.h"
#include "services/HouseStyle.h"
#include "services/Signals.h"
#include "services/uLog.h"
#include "services/uProgress.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace cleanse
{

namespace
{

const QColor kWindowColour(0, 128, 192);

} // namespace

TfmMain::TfmMain(const QString &databasePath, QWidget *parent, const QString &supplierListFile)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), fDatabasePath(databasePath),
      fListFile(supplierListFile), fProgress(std::make_unique<ProgressWindowFactory>()),
      fAsker(std::make_unique<cleanse::DialogSelectionAsker>()),
      fWorkflow(std::make_unique<CleanseWorkflow>())
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Supplier Cleanse"));
    setFont(housestyle::font(13));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColour);
    setPalette(pal);
    resize(962, 739);

    // The workflow gets the window's progress factory and selection asker before any step can run.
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
    cmBack = cleanse::wizardButton(QStringLiteral("Close"), "cmBack", Panel1);
    cmNext = cleanse::wizardButton(QStringLiteral("Load Ovrel Supplier File"), "cmNext", Panel1);
    connect(cmBack, &QPushButton::clicked, this, &TfmMain::cmBackClick);
    connect(cmNext, &QPushButton::clicked, this, &TfmMain::cmNextClick);
    cmHistory = cleanse::wizardButton(QStringLiteral("History"), "cmHistory", Panel1);
    cmHistory->setEnabled(false); // until a database is open
    connect(cmHistory, &QPushButton::clicked, this, &TfmMain::cmHistoryClick);
    cmOpenReview = cleanse::wizardButton(QStringLiteral("Open review..."), "cmOpenReview", Panel1);
    cmOpenReview->setEnabled(false); // until a database is open
    connect(cmOpenReview, &QPushButton::clicked, this, &TfmMain::cmOpenReviewClick);
    cmSaveReview = cleanse::wizardButton(QStringLiteral("Save review..."), "cmSaveReview", Panel1);
    cmSaveReview->hide();
    connect(cmSaveReview, &QPushButton::clicked, this, &TfmMain::cmSaveReviewClick);
    lbList = new QLabel(Panel1);
    lbList->setObjectName(QStringLiteral("lbList"));
    lbList->setWordWrap(true);

    pnListRefused = new cleanse::ListRefusedPanel(Panel2);
    lbListRefused = pnListRefused->text;
    cmReloadList = pnListRefused->reload;
    cmOtherList = pnListRefused->other;
    connect(cmReloadList, &QPushButton::clicked, this, &TfmMain::cmReloadListClick);
    connect(cmOtherList, &QPushButton::clicked, this, &TfmMain::cmOtherListClick);
    pnListRefused->hide();

    lbOutcome = new QLabel(Panel2);
    lbOutcome->setObjectName(QStringLiteral("lbOutcome"));
    lbOutcome->setAlignment(Qt::AlignCenter);
    lbOutcome->setWordWrap(true);
    lbOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbOutcome->hide();

    // The grids are bound to the workflow's working tables and stay hidden until enterStep shows
    // them.
    gSup = new TZODBGrid(Panel2);
    gSup->setObjectName(QStringLiteral("gSup"));
    gSup->setDataSet(&fWorkflow->working().cdsSup());
    cleanse::setupSupplierGrid(*gSup, palette().color(QPalette::Button));
    gSup->setOnCellClick([this](TrColumn &c) { gridCellClick(c); });
    gSup->hide();

    gPrd = new TZODBGrid(Panel2);
    gPrd->setObjectName(QStringLiteral("gPrd"));
    gPrd->setDataSet(&fWorkflow->working().cdsPrd());
    cleanse::setupProductGrid(*gPrd, palette().color(QPalette::Button));
    gPrd->setOnCellClick([this](TrColumn &c) { gridCellClick(c); });
    gPrd->setOnLinkClick([this](TrColumn &c) { gPrdLinkClick(c); });
    gPrd->hide();

    // A click on a button leaves the focus where the operator's eyes are; Tab still reaches
    // them, in reading order.
    for (QPushButton *b : {cmHistory, cmOpenReview, cmSaveReview, cmNext, cmBack})
        b->setFocusPolicy(Qt::TabFocus);
    // Each widget is chained after the one before it, giving Tab the reading order from the grids
    // to the Close button.
    QWidget *const order[] = {gSup,         gPrd,        cmHistory, cmOpenReview, cmSaveReview,
                              cmReloadList, cmOtherList, cmNext,    cmBack};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    layoutControls();
    // The press filter is given a test of fBusy and a callback that refocuses the grid on the next
    // event-loop pass, after the current event is done.
    fPresses = std::make_unique<cleanse::PressFilter>(
        this, [this] { return fBusy; }, [this] { QTimer::singleShot(0, this, &TfmMain::focusGrid); });
}

TfmMain::~TfmMain()
{
    // The press filter is reset before the grids and the window it filters are torn down.
    fPresses.reset();
    // The grids go before the tables they show.
    delete gSup;
    delete gPrd;
    gSup = gPrd = nullptr;
}

void TfmMain::enterStep(WizardStep step)
{
    const cleanse::StepLook &look = cleanse::stepLook(step);
    cmNext->setText(QString::fromLatin1(look.next));
    cmBack->setText(QString::fromLatin1(look.back));
    cmNext->setVisible(look.nextShown);
    if (look.suppliersShown)
        fSupPlace = Fill;
    gSup->setVisible(look.suppliersShown);
    // The product grid shows only when the step asks for it and step two found products.
    const bool products = look.productsShown && fWorkflow->working().hasProducts();
    if (products)
        fPrdPlace = Fill;
    gPrd->setVisible(products);
    // Computed before fStep is overwritten; only a real change of step settles the pending
    // presses.
    const bool changed = fStep != step;
    fStep = step;
    const bool first = step == WizardStep::LoadList;
    cmHistory->setVisible(first);
    cmOpenReview->setVisible(first);
    lbList->setVisible(first);
    pnListRefused->setVisible(first && !fListProblem.isEmpty());
    // On the first page Next waits for a usable list; on every other page it is enabled.
    cmNext->setEnabled(!first || fListProblem.isEmpty());
    cmSaveReview->setVisible(step == WizardStep::Products && fWorkflow->working().hasProducts());
    lbOutcome->setVisible(step == WizardStep::Applied);
    layoutControls();
    if (changed)
        fPresses->settle(); // a second click of a double-click must not act on the new meaning
    focusGrid();
}

void TfmMain::layoutControls()
{
    const QRect client = rect();
    Panel2->setGeometry(client.adjusted(2, 2, -2, -2));
    // Panel2 sits 2 pixels inside the window: at 962 wide, w is 958 and the button bar 942, so
    // Close sits at x 842, Next at 663 and the list label gets 663 - 8 - 226 = 429 pixels.
    const int w = Panel2->width();
    const int h = Panel2->height();
    Label1->setGeometry(8, 8, w - 16, 40);
    Panel1->setGeometry(8, h - 8 - 40, w - 16, 40);
    cmBack->setGeometry(Panel1->width() - 100, 0, 100, 40);
    cmNext->setGeometry(cmBack->x() - 4 - 175, 0, 175, 40);
    cmHistory->setGeometry(0, 0, 100, 40);
    cmOpenReview->setGeometry(108, 0, 110, 40);
    // Save review shares History's place; History shows only on the first page and Save only on
    // the product page.
    cmSaveReview->setGeometry(0, 0, 110, 40);
    lbList->setGeometry(226, 0, std::max(0, cmNext->x() - 8 - 226), 40);

    // The label runs from y 8 to 47, so the grids start at 56 and end 8 pixels above the button
    // bar.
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
        // A hidden place leaves the grid's geometry as it was.
        case Hidden:
            break;
        }
    };
    place(gSup, fSupPlace, 449);
    place(gPrd, fPrdPlace, 474);
    pnListRefused->place(QRect(8, top, w - 16, bottom - top));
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
    // Only the review pages may refuse; a refusal puts the focus back on the grid.
    if (!mayClose()) {
        event->ignore();
        focusGrid();
        return;
    }
    QWidget::closeEvent(event);
}

void TfmMain::focusGrid()
{
    // Only the two review pages have a grid to focus; the other pages leave the focus where it is.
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
    // The first and last pages close without asking; the review pages ask, with the product page
    // saying whether products are at stake.
    if (fStep != WizardStep::Suppliers && fStep != WizardStep::Products)
        return true;
    return cleanse::mayCloseReview(*fWorkflow, fStep == WizardStep::Products);
}

bool TfmMain::mayGoBack()
{
    const std::optional<bool> yes =
        cleanse::askGoingBack(fWorkflow->working(), fStep == WizardStep::Products);
    // No answer means nothing needed asking, so going back goes ahead; otherwise the operator's
    // answer decides, after the grid gets the focus back.
    if (!yes)
        return true;
    focusGrid();
    return *yes;
}

QString TfmMain::autosavePath()
{
    return cleanse::reviewAutosavePath(*fWorkflow);
}

bool TfmMain::saveReview(const QString &file, QString *error)
{
    return cleanse::writeReviewFile(*fWorkflow, file, error);
}

bool TfmMain::openReview(const QString &file)
{
    QFile in(file);
    // A non-empty result is the reason the file cannot be read; nothing is loaded then.
    const QString unreadable = cleanse::openReviewFile(in, file);
    if (!unreadable.isEmpty()) {
        cleanse::showReviewUnreadable(file, unreadable);
        return false;
    }
    QList<cleanse::PlanProblem> problems;
    // Loading runs as a step, so fBusy guards the tables while the plan fills them; a thrown error
    // returns to the first page.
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
        cleanse::showReviewRefused(file, problems);
        return false;
    }
    // Both grids fill the panel; the product grid is hidden when the review holds no products.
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
    // The open dialog starts in the autosave's folder.
    const QString file = cleanse::chooseReviewToOpen(this, QFileInfo(autosavePath()).absolutePath());
    if (!file.isEmpty())
        openReview(file);
    focusGrid();
}

void TfmMain::cmSaveReviewClick()
{
    if (fBusy || fStep != WizardStep::Products)
        return;
    const QString file = cleanse::chooseReviewToSave(this, fDBName);
    if (file.isEmpty())
        return;
    QString error;
    // Both outcomes are reported to the operator before the grid gets the focus back.
    if (!saveReview(file, &error))
        cleanse::showReviewNotSaved(file, error);
    else
        cleanse::showReviewSaved(file);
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
    const QString file = cleanse::chooseSupplierList(this, QFileInfo(fListFile).absolutePath());
    if (file.isEmpty())
        return;
    fListFile = file;
    // The chosen file replaces fListFile, so later reloads read it.
    loadSupplierList();
    enterStep(WizardStep::LoadList);
}

void TfmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show centres the window on its screen and starts the database work; later
    // shows do neither.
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
    // started is emitted on every way out, the early return included.
    const auto done = qScopeGuard([this] { emit started(); });
    // The list is read before the database is chosen, so fListProblem is known when the saved
    // review is offered.
    loadSupplierList();
    const cleanse::StartDatabase start = cleanse::chooseStartDatabase(fDatabasePath, *fAsker);
    if (!start.name.isEmpty())
        fDBName = start.name;
    if (!start.error.isEmpty())
        AdvErrorDlg(start.error);
    const QString path = start.path;
    // No database chosen: the window closes if it is showing.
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
    // A saved review is offered only when the database is connected and the list can be used.
    if (!fWorkflow->conx().connected() || !fListProblem.isEmpty())
        return;
    const QString file = autosavePath();
    const QFileInfo info(file);
    if (!info.exists())
        return;
    if (cleanse::askOpenSavedReview(file, info.lastModified()))
        openReview(file);
}

void TfmMain::connectDatabase(const QString &path)
{
    FbConnection &conx = fWorkflow->conx();
    cleanse::connectAsking(conx, path, this);
    cmHistory->setEnabled(conx.connected());
    // Open review needs both a connection and a usable list; loadSupplierList sets the same button
    // once the list is known.
    cmOpenReview->setEnabled(conx.connected() && fListProblem.isEmpty());
}

void TfmMain::loadSupplierList()
{
    const cleanse::ListInUse list = cleanse::loadListInUse(*fWorkflow, fListFile);
    fListProblem = list.problem;
    lbList->setText(list.label);
    if (list.tip)
        lbList->setToolTip(*list.tip);
    if (!fListProblem.isEmpty()) {
        // Nothing is matched from a list that breaks the format: the first page says why and
        // how to go on, and the forward button waits for a list that can be used.
        pnListRefused->showProblem(fListProblem);
        cmNext->setEnabled(false);
        cmOpenReview->setEnabled(false);
        pnListRefused->setVisible(fStep == WizardStep::LoadList);
        // The refusal panel shows only on the first page, but the error dialog is shown on any
        // page.
        AdvErrorDlg(fListProblem);
        return;
    }
    pnListRefused->hide();
    lbListRefused->clear();
    cmNext->setEnabled(true);
    cmOpenReview->setEnabled(fWorkflow->conx().connected());
}

void TfmMain::cmHistoryClick()
{
    if (fBusy)
        return;
    // fBusy stays set while the modal history window runs, so the other buttons ignore clicks let
    // through meanwhile.
    fBusy = true;
    const auto idle = qScopeGuard([this] { fBusy = false; });
    HistoryWindow history(fWorkflow->conx(), this);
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
    // The guard restores the idle state whether the step returns, returns false or throws.
    const auto idle = qScopeGuard([this] {
        fBusy = false;
        gSup->setEnabled(true);
        gPrd->setEnabled(true);
        focusGrid(); // a dialog the step showed may have closed while the grids were disabled
    });
    try {
        return step();
    } catch (const stopsignal::EStopRequested &) {
        // A stop request ends the step quietly with false.
        return false; // the program is ending; the stop is logged on the way out
    } catch (const std::exception &e) {
        // Only the apply writes, and it reports its own outcome; every other step read only.
        AdvErrorDlg(failureMessage(e));
        return false;
    }
}

bool TfmMain::LoadSupplierFile()
{
    // Thrown so runStep shows the list's problem in its error dialog and the step fails.
    if (!fListProblem.isEmpty())
        throw OperatorFailure(fListProblem, FbError::Kind::Other);
    const bool ok = fWorkflow->LoadSupplierFile();
    if (!fWorkflow->working().hasSuppliers())
        cleanse::noticeNothingToDo();
    return ok;
}

bool TfmMain::CheckAffectedProducts()
{
    const bool ok = fWorkflow->CheckAffectedProducts();
    if (!fWorkflow->working().hasProducts()) {
        cleanse::noticeNoAffectedProducts();
        // An empty product read hides the product grid until products come back.
        fPrdPlace = Hidden;
        gPrd->hide();
    }
    return ok;
}

bool TfmMain::StartProcessing()
{
    try {
        // A refusal is caught here, before runStep's general handler, so the wizard returns to the
        // product page while the error shows.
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
        // Starts as Closed, so a step that throws before answering leaves the review open.
        Answer answer = Answer::Closed;
        // Kept products losing their only supplier are named first; No leaves the review open,
        // its quick filter and current row as they were.
        runStep(
            [this, &answer] {
                const auto orphans = fWorkflow->working().keptWithoutSupplier(fWorkflow->newProgress().get());
                answer = orphans.isEmpty() ? Answer::Yes : cleanse::askKeptWithoutSupplier(orphans);
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        runStep(
            [&answer] {
                answer = cleanse::askConfirmCleanse();
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        // The Applied page shows before the apply runs; its outcome text is set only when the
        // apply succeeds.
        enterStep(WizardStep::Applied);
        if (runStep([this] { return StartProcessing(); })) {
            lbOutcome->setText(cleanse::cleanseOutcomeText(fWorkflow->lastApplyCounts()));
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
        // Back from the suppliers returns to the first page, and from the products to the
        // suppliers, each only after mayGoBack agrees.
        if (mayGoBack())
            enterStep(WizardStep::LoadList);
        break;
    case WizardStep::Products:
        if (mayGoBack())
            enterStep(WizardStep::Suppliers);
        break;
    case WizardStep::LoadList:
    case WizardStep::Applied:
        // On the first and last pages Back is the Close button.
        close();
        break;
    }
}

void TfmMain::gridCellClick(TrColumn &column)
{
    // Only a click on the DEACTIVATE column, matched case-insensitively, toggles anything, and
    // only while no step runs.
    if (fBusy || column.fieldName().compare(col::kDeactivate, Qt::CaseInsensitive) != 0)
        return;
    // The clicked grid's own table is toggled on its current row; a grid with no table is ignored.
    if (MemTable *table = column.grid()->dataSet())
        cleanse::WorkingSets::toggleDeactivate(*table);
}

void TfmMain::gPrdLinkClick(TrColumn &)
{
    if (fBusy)
        return;
    // Runs as a step that keeps the filter windows open, since only the current row changes.
    runStep(
        [this] {
            fWorkflow->moveToAlternative();
            return true;
        },
        false);
    gPrd->fitFixedWidthsToContent(); // the new supplier's name may be longer
    focusGrid();
}

} // namespace cleanse
