#pragma once
// The cleanse wizard window: a borderless window with the database name on top, the supplier
// or product grid in the middle and the two wizard buttons at the bottom.
#include "app/CleanseWorkflow.h"
#include "controls/frm_gridFilter.h"
#include "controls/uZODBGrid.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class TProgressWindowFactory;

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

    /// The wizard's steps, in the order the forward button goes through them.
    enum class WizardStep {
        LoadList = 0,  ///< before the supplier list is loaded
        Suppliers = 1, ///< the suppliers to retire
        Products = 2,  ///< the affected products
        Applied = 3,   ///< the cleanse started; only Close is left
    };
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
    QPushButton *cmHistory = nullptr; ///< first page: the history of cleanses and their undo
    QLabel *lbList = nullptr;         ///< first page: the supplier list in use

public slots:
    /// Deferred start: choose the database and connect.
    void WMUser();
    void cmNextClick();
    void cmBackClick();
    /// Opens the history window on the open database.
    void cmHistoryClick();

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
    void gPrdGeneralEvent(TGeneralEventArgs &args);
    void gPrdLinkClick(TrColumn &column);

    /// Enters `step`: the buttons' texts and visibility and the grid shown come from one table.
    void enterStep(WizardStep step);
    void setupGrid(TZODBGrid *grid);
    void layoutControls();
    void connectDatabase(const QString &path);
    /// Reads the supplier list of this run and names it on the first page.
    void loadSupplierList();
    /// Runs one step with the buttons guarded; shows a failure in the error box. A wizard step
    /// closes the grids' filter windows first.
    bool runStep(const std::function<bool()> &step, bool closeFilters = true);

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
    std::unique_ptr<TProgressWindowFactory> fProgress;
    std::unique_ptr<ISelectionAsker> fAsker;
    std::unique_ptr<CleanseWorkflow> fWorkflow;
};
