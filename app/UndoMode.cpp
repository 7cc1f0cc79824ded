/*
 * Runs the --undo command from the console: reads and checks the journal, picks the database,
 * connects, undoes, and turns the result into an exit code and printed lines. A refused journal or
 * undo returns 1, no database found returns 2, and a committed undo returns 0. A failed undo is
 * thrown as an OperatorFailure carrying its message and kind, for the caller to report.
 */
#include "app/UndoMode.h"

#include "app/CleanseHistory.h"
#include "app/CleanseUndo.h"
#include "app/HeadlessRun.h"
#include "app/JournalReader.h"
#include "platform/sql/FbConnection.h"
#include "services/Failure.h"
#include "services/uLog.h"

#include <QDir>

namespace cleanse
{

int runUndo(const CommandLine &cmd)
{
    const QString journal = QDir::toNativeSeparators(cmd.undo);
    // The journal first: one that cannot be undone is refused for what is wrong with it,
    // before any database is chosen or opened.
    const ParsedJournal parsed = readJournalFile(cmd.undo);
    if (!parsed.problem.isEmpty()) {
        const QString message = undoRefusal(cmd.undo, parsed.problem);
        writeLog(QStringLiteral("Undo refused: ") + message, 0);
        printErr(message);
        return 1;
    }
    // --database wins over the database the journal records; when both are empty,
    // databaseForReport picks one or gives the reason printed before exit code 2.
    QString path = cmd.database.isEmpty() ? parsed.target() : cmd.database;
    if (path.isEmpty()) {
        QString why;
        path = databaseForReport(QString(), &why);
        if (path.isEmpty()) {
            printErr(why);
            return 2;
        }
    }
    FbConnection conx;
    connectHeadless(conx, path, false);
    const UndoOutcome undone = runUndo(conx, parsed, cmd.undo, cmd.databaseMoved);
    switch (undone.result) {
    case UndoOutcome::Result::Refused:
        printErr(undone.message);
        return 1;
    case UndoOutcome::Result::Failed:
        throw OperatorFailure(undone.message, undone.kind);
    case UndoOutcome::Result::Committed:
        break;
    }
    const UndoSummary &done = undone.restored;
    printOut(QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers "
                            "and %5 master-stock rows restored.\n")
                 .arg(journal)
                 .arg(done.products)
                 .arg(done.details)
                 .arg(done.suppliers)
                 .arg(done.masterStock));
    // A record that could not be written does not change the exit code: the undo itself is
    // committed.
    if (!undone.recordProblem.isEmpty())
        printErr(QStringLiteral("The undo was committed and stands, but its record %1 could not be written, "
                                "so the history still shows the cleanse as committed: %2")
                     .arg(QDir::toNativeSeparators(undoRecordPath(cmd.undo)), undone.recordProblem));
    return 0;
}

} // namespace cleanse
