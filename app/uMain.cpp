#include "app/uMain.h"

#include "app/CleanseReview.h"
#include "app/CommandLine.h"
#include "app/DatabaseChoice.h"
#include "app/HistoryWindow.h"
#include "app/SupplierList.h"
#include "app/WorkingColumns.h"
#include "controls/frm_gridFilter.h"
#include "db/DatabasePath.h"
#include "db/StoreConnection.h"
#include "dialogs/frm_selectFromList.h"
#include "platform/sql/FbError.h"
#include "services/AdvDialogs.h"
#include "services/uFailure.h"
#include "services/uHouseStyle.h"
#include "services/uProgress.h"
#include "services/uSignals.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace
{

const QColor kWindowColour(0, 128, 192);

/// The chooser of the store system's shared dialogs.
class DialogSelectionAsker final : public ISelectionAsker
{
public:
    bool selectFromList(const QString &heading, const QString &subHeading, QStringList &list) override
    {
        return ShowSelectList(heading, subHeading, list);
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
    fWorkflow->conx().setParam(QStringLiteral("User_Name"), cleanse::databaseUserName());
    fWorkflow->conx().setParam(QStringLiteral("CodePage"), cleanse::databaseCodePage());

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
    lbList = new QLabel(Panel1);
    lbList->setObjectName(QStringLiteral("lbList"));
    lbList->setWordWrap(true);

    gSup = new TZODBGrid(Panel2);
    gSup->setObjectName(QStringLiteral("gSup"));
    gSup->setDataSet(&fWorkflow->review().cdsSup());
    setupGrid(gSup);
    gSup->addColumn(col::kDeactivate, QStringLiteral("Deactivate"), 80, Qt::AlignCenter, true);
    gSup->addColumn(col::kSuppCode, QStringLiteral("Code"), 100, Qt::AlignCenter, true);
    gSup->addColumn(col::kCompany, QStringLiteral("Supplier"), 243, {}, true);
    gSup->setFieldsFixedColumnWidth({col::kSuppCode, col::kDeactivate});
    gSup->setOnCellClick([this](TrColumn &c) { gridCellClick(c); });
    gSup->hide();

    gPrd = new TZODBGrid(Panel2);
    gPrd->setObjectName(QStringLiteral("gPrd"));
    gPrd->setDataSet(&fWorkflow->review().cdsPrd());
    setupGrid(gPrd);
    gPrd->addColumn(col::kDeactivate, QStringLiteral("Deactivate"), 66, Qt::AlignCenter, true);
    gPrd->addColumn(col::kDescription, QStringLiteral("Product"), 40, {}, true);
    gPrd->addColumn(col::kSupplier, QStringLiteral("Supplier"), 120, {}, true);
    gPrd->addColumn(col::kProductCode, QStringLiteral("P/Code"), 80, Qt::AlignRight | Qt::AlignVCenter, true);
    TrColumn *price = gPrd->addColumn(col::kSellPrice, QStringLiteral("Sell Price"), 80, {}, false);
    TrColumn *sales = gPrd->addColumn(col::kSales, QStringLiteral("1Yr Sales"), 80, {}, true);
    gPrd->columns(3)->setTitleAlignment(Qt::AlignCenter);
    price->setTitleAlignment(Qt::AlignCenter);
    sales->setTitleAlignment(Qt::AlignCenter);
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

    layoutControls();
}

TfmMain::~TfmMain()
{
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
    const bool products = look.productsShown && fWorkflow->review().hasProducts();
    if (products)
        fPrdPlace = Fill;
    gPrd->setVisible(products);
    layoutControls();
    fStep = step;
    cmHistory->setVisible(step == WizardStep::LoadList);
    lbList->setVisible(step == WizardStep::LoadList);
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
    lbList->setGeometry(108, 0, std::max(0, cmNext->x() - 8 - 108), 40);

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
    QWidget::closeEvent(event);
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
            QStringList registered;
            {
                TVQ32Reg reg;
                reg.getDBDetails(registered, QStringLiteral(";"), QString());
            }
            const QList<cleanse::RegisteredDatabase> databases = cleanse::readRegisteredDatabases(registered);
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
            QStringList registered;
            TVQ32Reg reg;
            reg.getDBDetails(registered, QStringLiteral(";"), QString());
            for (const cleanse::RegisteredDatabase &database : cleanse::readRegisteredDatabases(registered))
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
        // Nothing is matched from a list that breaks the format; the step says why again.
        fListProblem = QString::fromUtf8(e.what());
        lbList->setText(QStringLiteral("Supplier list: refused"));
        lbList->setToolTip(fListProblem);
        AdvErrorDlg(fListProblem);
        return;
    }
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
    return fWorkflow->LoadSupplierFile();
}

bool TfmMain::CheckAffectedProducts()
{
    const bool ok = fWorkflow->CheckAffectedProducts();
    if (!fWorkflow->review().hasProducts()) {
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
        if (!fWorkflow->review().hasSuppliers()) {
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
                const auto orphans = fWorkflow->review().keptWithoutSupplier(true);
                answer = orphans.isEmpty()
                             ? Answer::Yes
                             : toAnswer(AdvConfirmDlg(CleanseReview::keptWithoutSupplierQuestion(orphans)));
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        runStep(
            [&answer] {
                answer = toAnswer(AdvConfirmDlg(QStringLiteral(
                    "Please confirm your selection of product changes and product/supplier deactivations.")));
                return true;
            },
            false);
        if (answer != Answer::Yes)
            return;
        enterStep(WizardStep::Applied);
        runStep([this] { return StartProcessing(); });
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
        enterStep(WizardStep::LoadList);
        break;
    case WizardStep::Products:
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
        CleanseReview::toggleDeactivate(*table);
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
            fWorkflow->review().moveToAlternative();
            return true;
        },
        false);
    gPrd->fitFixedWidthsToContent(); // the new supplier's name may be longer
}
