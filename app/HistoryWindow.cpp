/*
 * Shows the cleanses recorded for the database open on the given connection and lets the operator
 * undo a committed one. The constructor lays out the heading, an eight-column table and two
 * buttons, then calls refresh. refresh identifies the database, reads its journals from the log
 * folder, checks each entry against the connection and fills one row per entry, selecting the
 * first. Selection changes call updateButtons, which enables Undo only for an entry that can be
 * undone. cmUndoClick asks for confirmation, runs the undo on the same connection with a progress
 * bar and refreshes on every way out; showEvent widens and centres the dialog once.
 */
#include "app/HistoryWindow.h"

#include "app/CleansePlan.h"
#include "app/CleanseTypes.h"
#include "app/CleanseUndo.h"
#include "app/JournalReader.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "services/AdvDialogs.h"
#include "services/Answer.h"
#include "services/Failure.h"
#include "services/HouseStyle.h"
#include "services/Signals.h"
#include "services/uLog.h"
#include "services/uProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace cleanse
{

namespace
{

// The start in local time, or "(unknown)" when the entry's start is not a valid time; the table's
// first column and the undo's messages both use it.
QString when(const CleanseEntry &e)
{
    return e.started.isValid() ? e.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               : QStringLiteral("(unknown)");
}

// A negative count shows as "?": -1 gives "?", 7 gives "7".
QString count(int n)
{
    return n < 0 ? QStringLiteral("?") : QString::number(n);
}

} // namespace

// The connection is held by reference and used by every refresh and undo, so it must outlive the
// dialog.
HistoryWindow::HistoryWindow(FbConnection &conx, QWidget *parent) : QDialog(parent), fConx(conx)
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
    // Eight columns, matching the eight labels below and the eight cells refresh builds for each
    // row.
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
    // Titles at the left edge stay in sight when the table is scrolled part-way; a long path
    // keeps its file name and shows whole in its tip.
    sgHistory->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sgHistory->setTextElideMode(Qt::ElideMiddle);
    // Keeps Undo's enabled state in step with the chosen row.
    connect(sgHistory, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::updateButtons);

    cmUndo = new QPushButton(QStringLiteral("Undo"), this);
    cmUndo->setObjectName(QStringLiteral("cmUndo"));
    cmClose = new QPushButton(QStringLiteral("Close"), this);
    cmClose->setObjectName(QStringLiteral("cmClose"));
    // Enter closes the window; the undo takes a click or a Space on its own button.
    cmUndo->setAutoDefault(false);
    cmClose->setDefault(true);
    connect(cmUndo, &QPushButton::clicked, this, &HistoryWindow::cmUndoClick);
    connect(cmClose, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmUndo);
    buttons->addWidget(cmClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbHeading);
    layout->addWidget(sgHistory, 1);
    layout->addLayout(buttons);

    // Filled here, so the first row is selected and Undo set before the dialog is first shown.
    refresh();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Sizing and centring happen on the first show only; later shows keep the size and place the
    // operator left.
    if (fCentred)
        return;
    fCentred = true;
    // On the screen's centre, frame included, rather than where the dialog's placement over its
    // borderless owner puts it.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Wide enough for every column's contents, as far as the screen allows.
    QHeaderView *header = sgHistory->horizontalHeader();
    // Stretching is off while measuring, so the columns and the header's length reflect their
    // contents rather than the viewport; it is turned back on so the last column takes any spare
    // width.
    header->setStretchLastSection(false);
    sgHistory->resizeColumnsToContents();
    // The header's full length, both frame edges, a vertical scroll bar's width and 4 pixels of
    // slack.
    const int columns =
        header->length() + 2 * sgHistory->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    header->setStretchLastSection(true);
    // The dialog's width less the table's is its margins; for example a 900-wide dialog holding an
    // 880-wide table whose columns need 1000 wants 1020.
    const int wanted = width() - sgHistory->width() + columns;
    // Only grows, and never past the screen's available width less the frame's extra width and 16
    // pixels.
    if (wanted > width())
        resize(std::min(wanted, area.width() - (frameGeometry().width() - width()) - 16), height());
    const QRect frame = frameGeometry();
    // Puts the frame's centre on the available area's centre, shifted one pixel right and down.
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + QPoint(1, 1));
}

void HistoryWindow::refresh()
{
    // The path the connection was opened with, passed on because older journals name the database
    // by that path.
    const QString openedAs = fConx.param(QStringLiteral("database"));
    cleansedb::DatabaseIdentity database;
    QString folder;
    // If the database cannot be identified or the log folder found, the table empties, the heading
    // gives the error and Undo is disabled.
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
    // Each entry is checked on its own; a failure leaves it as its files say and only the last
    // message is kept for the heading. A stop request is rethrown rather than taken as a read
    // failure.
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
    // Row r shows fEntries[r]; updateButtons and cmUndoClick rely on that through currentRow.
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
                                QFileInfo(e.journal).fileName()};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells.at(c));
            // Columns 2 to 4 hold the three counts.
            if (c >= 2 && c <= 4)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The journal's cell holds its file's name (the heading names the folder); its tip
            // the whole path.
            if (c == cells.size() - 1)
                item->setToolTip(QDir::toNativeSeparators(e.journal) +
                                 (e.problem.isEmpty() ? QString() : QStringLiteral("\n") + e.problem));
            else if (!e.problem.isEmpty())
                item->setToolTip(e.problem);
            sgHistory->setItem(r, c, item);
        }
    }
    // Selecting row 0, the newest, enables Undo through the selection signal; updateButtons is
    // still called so an empty table leaves Undo disabled.
    sgHistory->resizeColumnsToContents();
    if (!fEntries.isEmpty())
        sgHistory->selectRow(0);
    updateButtons();
}

void HistoryWindow::updateButtons()
{
    const int row = sgHistory->currentRow();
    // currentRow is -1 when nothing is chosen, which disables Undo.
    cmUndo->setEnabled(row >= 0 && row < fEntries.size() && fEntries.at(row).canUndo());
}

void HistoryWindow::cmUndoClick()
{
    const int row = sgHistory->currentRow();
    // Checked again because the slot is public and can be called without the button.
    if (row < 0 || row >= fEntries.size() || !fEntries.at(row).canUndo())
        return;
    // A copy, independent of fEntries, which the guard's refresh replaces.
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
    // The dialog defaults to No; any answer but Yes leaves without undoing.
    if (toAnswer(AdvConfirmDlg(question, QString(), QString(), QString(), answerCode(Answer::No))) !=
        Answer::Yes)
        return;

    // Both buttons are disabled during the undo; the guard re-enables Close and refreshes on every
    // exit, including the stop request and an exception, and refresh sets Undo again.
    cmUndo->setEnabled(false);
    cmClose->setEnabled(false);
    const auto idle = qScopeGuard([this] {
        cmClose->setEnabled(true);
        refresh();
    });
    UndoOutcome undone;
    try {
        ProgressWindowFactory factory;
        std::unique_ptr<IProgress> progress = factory.createProgress(TProgressOptions(poBar), true);
        // Each row is checked, then written back.
        progress->InitialiseProgress(qint32(2 * (entry.products + entry.details + entry.suppliers) +
                                            entry.suppliers + entry.masterStock));
        // The journal is read again from its file rather than taken from the entry.
        undone = runUndo(fConx, readJournalFile(entry.journal), entry.journal, false, progress.get());
    } catch (const stopsignal::EStopRequested &) {
        return; // the program is ending
    }
    QString message;
    switch (undone.result) {
    case UndoOutcome::Result::Committed:
        message =
            QStringLiteral("The cleanse of %1 was undone: %2 products, %3 product details, %4 suppliers "
                           "and %5 master-stock rows are as they were before it.")
                .arg(when(entry))
                .arg(undone.restored.products)
                .arg(undone.restored.details)
                .arg(undone.restored.suppliers)
                .arg(undone.restored.masterStock);
        // An undo that committed is still reported as done, with the record's path and the reason
        // it could not be written added.
        if (!undone.recordProblem.isEmpty())
            message +=
                QStringLiteral("\n\nIts record %1 could not be written, so the history still shows the "
                               "cleanse as committed: %2")
                    .arg(QDir::toNativeSeparators(undoRecordPath(entry.journal)), undone.recordProblem);
        AdvInfoDlg(message);
        return;
    // Refused and Failed messages fall through to the error dialog after the switch, while
    // Committed returned above.
    case UndoOutcome::Result::Refused:
        message = shortenedRefusal(undone.message);
        break;
    case UndoOutcome::Result::Failed:
        message = undone.message;
        break;
    }
    AdvErrorDlg(message);
}

} // namespace cleanse
