#pragma once
// The cleanse wizard window: a borderless window with the database name on top, the supplier
// or product grid in the middle and the two wizard buttons at the bottom.
#include "app/CleanseWorkflow.h"
#include "app/ListRefusedPanel.h"
#include "app/WizardSteps.h"
#include "controls/frm_gridFilter.h"
#include "controls/uZODBGrid.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class ProgressWindowFactory;
namespace cleanse
{
class PressFilter;

/// The wizard window `fmMain`; owns the cleanse workflow for its whole life.
class TfmMain : public QWidget
{
    Q_OBJECT
public:
    /// With a database path the deferred start opens it instead of the registered ones; with a
    /// supplier list file the steps match that list instead of the setting's or the built-in one.
    explicit TfmMain(const QString &databasePath = QString(), QWidget *parent = nullptr,
                     const QString &supplierListFile = QString());
    ~TfmMain() override;

    using WizardStep = cleanse::WizardStep;
    WizardStep step() const { return fStep; }
    /// step() as a number 0..3.
    int state() const { return int(fStep); }
    CleanseWorkflow &workflow() { return *fWorkflow; }
    QString dbName() const { return fDBName; }
    /// True while a step runs; the buttons ignore clicks then.
    bool busy() const { return fBusy; }

    QWidget *Panel2 = nullptr;
    QLabel *Label1 = nullptr;
    QWidget *Panel1 = nullptr;
    QPushButton *cmBack = nullptr;
    QPushButton *cmNext = nullptr;
    TZODBGrid *gSup = nullptr;
    TZODBGrid *gPrd = nullptr;
    QPushButton *cmHistory = nullptr;    ///< first page: the history of cleanses and their undo
    QPushButton *cmOpenReview = nullptr; ///< first page: opens a saved review
    QPushButton *cmSaveReview = nullptr; ///< product page: saves the review as a plan
    QLabel *lbList = nullptr;            ///< first page: the supplier list in use
    /// First page, after a refused list: why and what to do.
    cleanse::ListRefusedPanel *pnListRefused = nullptr;
    QLabel *lbListRefused = nullptr;
    QPushButton *cmReloadList = nullptr; ///< reads the refused list file again
    QPushButton *cmOtherList = nullptr;  ///< picks another list file
    QLabel *lbOutcome = nullptr;         ///< after the commit: what the cleanse did

    /// Where the review of the open database is saved when the window closes with decisions.
    QString autosavePath();
    /// Writes the review as a plan to `file`; on failure returns false with `error` set.
    bool saveReview(const QString &file, QString *error);
    /// Reads the plan in `file` into the review after the apply's checks and shows the product
    /// list; shows why and stays on the first page when the plan is refused.
    bool openReview(const QString &file);

public slots:
    /// Deferred start: choose the database and connect.
    void WMUser();
    void cmNextClick();
    void cmBackClick();
    /// Opens the history window on the open database.
    void cmHistoryClick();
    void cmOpenReviewClick();
    void cmSaveReviewClick();
    void cmReloadListClick();
    void cmOtherListClick();

signals:
    /// Emitted when the deferred start has finished (connected or not).
    void started();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormShow();
    bool LoadSupplierFile();
    bool CheckAffectedProducts();
    bool StartProcessing();
    void gridCellClick(TrColumn &column);
    void gPrdLinkClick(TrColumn &column);

    /// Enters `step`: the buttons' texts and visibility and the grid shown come from one table.
    void enterStep(WizardStep step);
    void layoutControls();
    void connectDatabase(const QString &path);
    /// Offers the review saved when the window last closed on this database.
    void offerSavedReview();
    /// Reads the supplier list of this run and names it on the first page.
    void loadSupplierList();
    /// Runs one step with the buttons guarded; shows a failure in the error box. A wizard step
    /// closes the grids' filter windows first.
    bool runStep(const std::function<bool()> &step, bool closeFilters = true);
    /// Gives the focus back to the grid shown, on its current row (the one acted on).
    void focusGrid();
    /// Asks before closing the window would lose decisions; saves the review when they are on
    /// the product list. True when the window may close.
    bool mayClose();
    /// Asks before Back discards the decisions of the page shown. True when it may go back.
    bool mayGoBack();

    enum GridPlace { Hidden, Left, Right, Fill };
    GridPlace fSupPlace = Left;
    GridPlace fPrdPlace = Right;

    WizardStep fStep = WizardStep::LoadList;
    QString fDBName;
    QString fDatabasePath;
    QString fListFile;    ///< --supplier-list
    QString fListProblem; ///< why the list was refused; empty when it is in use
    bool fBusy = false;
    bool fShownOnce = false;
    std::unique_ptr<cleanse::PressFilter> fPresses; ///< presses while busy or just settled go nowhere
    std::unique_ptr<ProgressWindowFactory> fProgress;
    std::unique_ptr<ISelectionAsker> fAsker;
    std::unique_ptr<CleanseWorkflow> fWorkflow;
};

} // namespace cleanse
