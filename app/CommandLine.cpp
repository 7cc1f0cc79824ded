/*
 * Turns a parsed command line into the process exit status. A usage error is printed with a hint
 * and gives 2. Otherwise the mode picks one handler, and that handler's status is returned. A
 * std::exception thrown by a handler is printed through failureMessage and gives 1, and a stop
 * request also gives 1, with no message.
 */
#include "app/CommandLine.h"

#include "app/AllDatabasesMode.h"
#include "app/ApplyMode.h"
#include "app/DatabasesMode.h"
#include "app/HeadlessRun.h"
#include "app/HistoryMode.h"
#include "app/ReportMode.h"
#include "app/UndoMode.h"
#include "services/Failure.h"
#include "services/Signals.h"

#include <QCoreApplication>

namespace cleanse
{

int runHeadless(const CommandLine &cmd)
{
    // Status 2 marks a usage error, kept apart from the 1 of a run that started and failed.
    if (!cmd.error.isEmpty()) {
        printErr(cmd.error);
        printErr(QStringLiteral("Try --help."));
        return 2;
    }
    try {
        switch (cmd.mode) {
        case RunMode::Help:
            printOut(cmd.helpText);
            return 0;
        case RunMode::Version:
            printOut(QCoreApplication::applicationName() + QLatin1Char(' ') +
                     QCoreApplication::applicationVersion() + QLatin1Char('\n'));
            return 0;
        case RunMode::RegisterDatabase:
            return runRegisterDatabase(cmd.registerDatabase);
        case RunMode::ListDatabases:
            return runListDatabases();
        case RunMode::AllDatabases:
            return runAllDatabases(cmd);
        case RunMode::Report:
            return runReport(cmd);
        case RunMode::Apply:
            return runApply(cmd);
        case RunMode::Undo:
            return runUndo(cmd);
        case RunMode::History:
            return runHistory(cmd);
        // The wizard has nothing to run here, so it leaves the switch for the final return 0.
        case RunMode::Wizard:
            break;
        }
    } catch (const stopsignal::EStopRequested &) {
        return 1; // the caller turns this into the signal's exit status and says so
    } catch (const std::exception &e) {
        printErr(failureMessage(e));
        return 1;
    }
    return 0;
}

} // namespace cleanse
