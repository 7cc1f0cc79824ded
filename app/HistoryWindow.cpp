#include "app/HistoryWindow.h"

#include "app/CleanseJournal.h"
#include "app/CleansePlan.h"
#include "app/CleanseWorkflow.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "services/AdvDialogs.h"
#include "services/Answer.h"
#include "services/uFailure.h"
#include "services/uHouseStyle.h"
#include "services/uLog.h"
#include "services/uProgress.h"
#include "services/uSignals.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace cleanse;

namespace
{

QString when(const CleanseEntry &e)
{
    return e.started.isValid() ? e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               : QStringLiteral("(unknown)");
}

QString count(int n)
{
    return n < 0 ? QStringLiteral("?") : QString::number(n);
}

} // namespace

THistoryWindow::THistoryWindow(FbConnection &conx, QWidget *parent) : QDialog(parent), fConx(conx)
{
    setObjectName(QStringLiteral("fmHistory"));
    setWindowTitle(QStringLiteral("History"));
    setFont(housestyle::font(13));
    resize(900, 420);

    lbHeading = new QLabel(this);
    lbHeading->setObjectName(QStringLiteral("lbHeading"));
    lbHeading->setWordWrap(true);

    sgHistory = new QTableWidget(this);
    sgHistory->setObjectName(QStringLiteral("sgHistory"));
    sgHistory->setColumnCount(8);
    sgHistory->setHorizontalHeaderLabels(
        {QStringLiteral("When"), QStringLiteral("State"), QStringLiteral("Products retired"),
         QStringLiteral("Products moved"), QStringLiteral("Suppliers retired"),
         QStringLiteral("Supplier list"), QStringLiteral("Program"), QStringLiteral("Journal")});
    sgHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    sgHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgHistory->verticalHeader()->hide();
    sgHistory->horizontalHeader()->setStretchLastSection(true);
    connect(sgHistory, &QTableWidget::itemSelectionChanged, this, &THistoryWindow::updateButtons);

    cmUndo = new QPushButton(QStringLiteral("Undo"), this);
    cmUndo->setObjectName(QStringLiteral("cmUndo"));
    cmClose = new QPushButton(QStringLiteral("Close"), this);
    cmClose->setObjectName(QStringLiteral("cmClose"));
    connect(cmUndo, &QPushButton::clicked, this, &THistoryWindow::cmUndoClick);
    connect(cmClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmUndo);
    buttons->addWidget(cmClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbHeading);
    layout->addWidget(sgHistory, 1);
    layout->addLayout(buttons);

    refresh();
}

void THistoryWindow::refresh()
{
    const QString openedAs = fConx.param(QStringLiteral("database"));
    cleansedb::DatabaseIdentity database;
    QString folder;
    try {
        database = cleansedb::identifyDatabase(fConx);
        folder = getLogFolder();
    } catch (const std::exception &e) {
        fEntries.clear();
        sgHistory->setRowCount(0);
        lbHeading->setText(
            QStringLiteral("The history cannot be shown: %1").arg(QString::fromUtf8(e.what())));
        updateButtons();
        return;
    }
    fEntries = readCleanseHistory(folder, database, openedAs);
    // What each cleanse's files say is checked against the open database.
    QString unchecked;
    for (CleanseEntry &e : fEntries) {
        try {
            checkAgainstDatabase(e, fConx);
        } catch (const stopsignal::EStopRequested &) {
            throw;
        } catch (const std::exception &ex) {
            unchecked = QString::fromUtf8(ex.what());
        }
    }
    lbHeading->setText(
        (fEntries.isEmpty() ? QStringLiteral("No cleanse of %1 is recorded in the log folder %2.")
                                  .arg(database.file, QDir::toNativeSeparators(folder))
                            : QStringLiteral("Cleanses of %1, newest first, from the journals in %2.")
                                  .arg(database.file, QDir::toNativeSeparators(folder))) +
        (unchecked.isEmpty() ? QString()
                             : QStringLiteral(" The states are as the journals say: the database could not "
                                              "be read to check them (%1).")
                                   .arg(unchecked)));
    sgHistory->setRowCount(int(fEntries.size()));
    for (int r = 0; r < fEntries.size(); ++r) {
        const CleanseEntry &e = fEntries.at(r);
        const QStringList cells{when(e),
                                stateName(e.state),
                                count(e.productsRetired),
                                count(e.productsMoved),
                                count(e.suppliersRetired),
                                listLabel(e.list),
                                e.program,
                                QDir::toNativeSeparators(e.journal)};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            if (c >= 2 && c <= 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (!e.problem.isEmpty())
                item->setToolTip(e.problem);
            sgHistory->setItem(r, c, item);
        }
    }
    sgHistory->resizeColumnsToContents();
    if (!fEntries.isEmpty())
        sgHistory->selectRow(0);
    updateButtons();
}

void THistoryWindow::updateButtons()
{
    const int row = sgHistory->currentRow();
    cmUndo->setEnabled(row >= 0 && row < fEntries.size() && fEntries.at(row).canUndo());
}

void THistoryWindow::cmUndoClick()
{
    const int row = sgHistory->currentRow();
    if (row < 0 || row >= fEntries.size() || !fEntries.at(row).canUndo())
        return;
    const CleanseEntry entry = fEntries.at(row);
    const QString question =
        QStringLiteral(
            "Undo the cleanse of %1? It restores %2 products, %3 product details, %4 suppliers and "
            "%5 master-stock rows to what they held before it, provided none of them has changed "
            "since. The master-stock quantities come back as they were at the cleanse, so sales made "
            "since then are not in them.")
            .arg(when(entry))
            .arg(entry.products)
            .arg(entry.details)
            .arg(entry.suppliers)
            .arg(entry.masterStock);
    if (toAnswer(AdvConfirmDlg(question)) != Answer::Yes)
        return;

    const QString journal = QDir::toNativeSeparators(entry.journal);
    cmUndo->setEnabled(false);
    cmClose->setEnabled(false);
    const auto idle = qScopeGuard([this] {
        cmClose->setEnabled(true);
        refresh();
    });
    QString message;
    bool done = false;
    try {
        TProgressWindowFactory factory;
        std::unique_ptr<IProgress> progress = factory.createProgress(TProgressOptions(poBar), true);
        // Each row is checked, then written back.
        progress->InitialiseProgress(qint32(2 * (entry.products + entry.details + entry.suppliers) +
                                            entry.suppliers + entry.masterStock));
        setUndoObserver([&progress](UndoStep step) {
            if (step == UndoStep::Checking || step == UndoStep::Restoring)
                progress->StepProgress();
        });
        const auto unobserve = qScopeGuard([] { setUndoObserver({}); });
        const UndoSummary restored =
            undoJournal(fConx, entry.journal, [&entry] { recordUndoSent(entry.journal); });
        progress.reset();
        message =
            QStringLiteral("The cleanse of %1 was undone: %2 products, %3 product details, %4 suppliers "
                           "and %5 master-stock rows are as they were before it.")
                .arg(when(entry))
                .arg(restored.products)
                .arg(restored.details)
                .arg(restored.suppliers)
                .arg(restored.masterStock);
        writeLog(QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers and %5 "
                                "master-stock rows restored.")
                     .arg(journal)
                     .arg(restored.products)
                     .arg(restored.details)
                     .arg(restored.suppliers)
                     .arg(restored.masterStock),
                 0);
        const QString why = recordUndo(entry.journal, restored);
        if (!why.isEmpty())
            message +=
                QStringLiteral("\n\nIts record %1 could not be written, so the history still shows the "
                               "cleanse as committed: %2")
                    .arg(QDir::toNativeSeparators(undoRecordPath(entry.journal)), why);
        done = true;
    } catch (const CleanseRefused &e) {
        const QString full = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Undo refused: ") + full, 0);
        message = shortenedRefusal(full);
    } catch (const stopsignal::EStopRequested &) {
        writeLog(QStringLiteral("Undo of %1 stopped by a signal; it was rolled back and nothing was changed.")
                     .arg(journal),
                 0);
        return; // the program is ending
    } catch (const std::exception &e) {
        // A commit cut off on its way comes as an OperatorFailure that says so already.
        if (!dynamic_cast<const OperatorFailure *>(&e))
            dropUndoSent(entry.journal);
        const FailureOutcome outcome = failureKind(e) == FbError::Kind::Network
                                           ? FailureOutcome::ServerDiscards
                                           : FailureOutcome::RolledBack;
        writeLog(QStringLiteral("Undo of %1 failed: %2").arg(journal, QString::fromUtf8(e.what())), 0);
        message = failureMessage(e, outcome, QStringLiteral("the undo"));
    }
    if (done)
        AdvInfoDlg(message);
    else
        AdvErrorDlg(message);
}
