// Start-up and shutdown of supplier-cleanse, in the store system's fixed order.
#include "app/CommandLine.h"
#include "app/uMain.h"
#include "platform/sql/FbConnection.h"
#include "services/AdvDialogs.h"
#include "services/ServerWait.h"
#include "services/Signals.h"
#include "services/Unattended.h"
#include "services/uLog.h"
#include "services/uProgress.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QScopeGuard>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

/// The shared units' start-up: log object, settings, separator stack and program folder.
/// Returns an error text when the settings cannot be read.
QString initialiseUnits()
{
    InitialiseLog();
    try {
        // Creates the root value when missing; nothing depends on it.
        RegReadInteger(QStringLiteral("Quorvane"), QString(), 1);
        InitialiseUtils();
    } catch (const std::exception &e) {
        return QStringLiteral("The program could not start because its settings could not be read; nothing "
                              "was changed.\n\n") +
               QString::fromUtf8(e.what());
    }
    return {};
}

void finaliseUnits()
{
    // The embedded engine's threads end here, not while the process exits around them.
    FbShutdownClient();
    FinaliseUtils();
    FinaliseLog();
}

// Seconds a modal prompt may stay unanswered where nobody can see it.
constexpr int kUnansweredPromptMs = 10000;

// Messages Qt gives while the application object starts: a display that is named but cannot
// be reached ends in a fatal message (and an abort); the operator gets one line instead.
QList<std::pair<QtMsgType, QString>> g_startupMessages;
QtMessageHandler g_previousHandler = nullptr;

void startupMessage(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtFatalMsg) {
        g_startupMessages.append({type, msg});
        return;
    }
    std::fprintf(stderr,
                 "supplier-cleanse cannot open its window (%s); to see the proposed cleanse without a "
                 "display, run it with --report.\n",
                 msg.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(2);
}

void endOfStartupMessages()
{
    qInstallMessageHandler(g_previousHandler);
    for (const auto &[type, msg] : std::as_const(g_startupMessages))
        qt_message_output(type, QMessageLogContext(), msg);
    g_startupMessages.clear();
}

QStringList arguments(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    // First, before any thread exists: every later thread inherits the blocked stop signals.
    stopsignal::install();
    const cleanse::CommandLine cmd = cleanse::parseCommandLine(arguments(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("supplier-cleanse"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLEANSE_VERSION));

    // Refused arguments touch nothing: the start-up below would write the settings' defaults
    // back and create this week's log file.
    if (!cmd.error.isEmpty())
        return cleanse::runHeadless(cmd);

    if (!cmd.headless()) {
        const QString why = missingDisplay();
        if (!why.isEmpty()) {
            std::fprintf(stderr,
                         "supplier-cleanse needs a display to show its window (%s); to see the proposed "
                         "cleanse without one, run it with --report.\n",
                         why.toLocal8Bit().constData());
            return 2;
        }
    }

    // The shared units start before the application object and finish after it.
    const QString error = initialiseUnits();
    const auto finish = qScopeGuard(finaliseUnits);

    if (cmd.headless()) {
        QCoreApplication app(argc, argv);
        const stopsignal::StopOnSignal stopOnSignal;
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
            return 1;
        }
        const serverwait::ConsoleWaitScope waits; // a silent server is reported, not waited on mutely
        return stopsignal::exitStatus(cleanse::runHeadless(cmd));
    }

    g_previousHandler = qInstallMessageHandler(startupMessage);
    QApplication app(argc, argv);
    endOfStartupMessages();
    const stopsignal::StopOnSignal stopOnSignal;
    std::unique_ptr<UnansweredPromptGuard> unanswered;
    if (platformHasNoScreen())
        unanswered = std::make_unique<UnansweredPromptGuard>(kUnansweredPromptMs);
    installDialogNoticeSink();
    if (!error.isEmpty()) {
        AdvErrorDlg(error);
        return stopsignal::exitStatus(1);
    }
    // Server calls run on a worker so the progress window can say when the server is silent.
    WindowWaitObserver waits;
    fbwait::install(&waits, serverwait::noAnswerSecondsSetting());
    const QString icon = QCoreApplication::applicationDirPath() + QStringLiteral("/Res/VQ32.ico");
    QGuiApplication::setDesktopFileName(QStringLiteral("supplier-cleanse"));
    if (QFile::exists(icon))
        QApplication::setWindowIcon(QIcon(icon));
    else // the installed program's own icon from the hicolor theme
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("supplier-cleanse")));

    cleanse::TfmMain fmMain(cmd.database, nullptr, cmd.supplierList);
    fmMain.show();
    return stopsignal::exitStatus(QApplication::exec());
}
