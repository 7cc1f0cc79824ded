#include "services/Signals.h"

#include "services/uLog.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <ibase.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace stopsignal
{

namespace
{

std::atomic<int> g_signal{0};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_abandoned{false}; // a cancellation point threw
std::atomic<bool> g_logged{false};    // the stop line is written
std::atomic<int> g_graceSeconds{20};
QString g_committedWork; // main thread only: what was committed, empty when nothing
// What a commit was sent for and has not returned yet; read by the waiting thread.
std::mutex g_sentMutex;
QString g_sentWork;
std::function<void(const QString &, bool)> g_commitObserver;

// The main-thread object that is woken; guarded so it cannot go while a wake is posted.
std::mutex g_wakeMutex;
StopOnSignal *g_wake = nullptr;

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void postWake(int signal)
{
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    if (!g_wake)
        return;
    QMetaObject::invokeMethod(
        g_wake, [signal] { QCoreApplication::exit(exitStatusFor(signal)); }, Qt::QueuedConnection);
}

QString stopLine(int signal, const QString &what)
{
    return QStringLiteral("Stopped by %1 (exit status %2)%3")
        .arg(signalName(signal))
        .arg(exitStatusFor(signal))
        .arg(what);
}

// The main thread did not wind down in time, or the signal came again: end the process
// here. An uncommitted transaction dies with it and the database discards its work.
[[noreturn]] void forceExit(int signal)
{
    QString sent;
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        sent = g_sentWork;
    }
    if (!sent.isEmpty()) {
        // The commit is on its way: the database may have taken it, so nothing here may say
        // that it discards the work.
        if (!g_logged.exchange(true)) {
            const QString line =
                QStringLiteral(
                    "Stopped by %1 (exit status %2): ended while the commit of %3 was on its way to "
                    "the database, so whether %3 was committed is unknown; supplier-cleanse "
                    "--history shows it.")
                    .arg(signalName(signal))
                    .arg(kCommitUnknownStatus)
                    .arg(sent);
            if (CLog *log = CLog::instance())
                log->logMessage(line);
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        }
        std::fflush(stderr);
        ::_exit(kCommitUnknownStatus);
    }
    if (!g_logged.exchange(true)) {
        const QString line = stopLine(
            signal, QStringLiteral(": ended without waiting for the work in progress; the database discards "
                                   "anything it had not committed."));
        if (CLog *log = CLog::instance())
            log->logMessage(line); // level 0: written whatever the debug level
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    ::_exit(exitStatusFor(signal));
}

void waitForSignals()
{
    const sigset_t set = stopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    request(signal);
    const int grace = g_graceSeconds.load();
    const timespec limit{grace, 0};
    // A second stop signal, or the grace period running out, ends the process at once.
    while (true) {
        const int again = sigtimedwait(&set, nullptr, &limit);
        if (again > 0 || errno == EAGAIN)
            forceExit(signal);
    }
}

// Firebird's own signal handler runs only when a stop signal reaches a thread that does not
// block it (one started before install()). It would shut every attachment down under the
// running step, so the shutdown is refused and the signal passed on to the waiting thread.
int refuseSignalShutdown(const int reason, const int, void *)
{
    if (reason != fb_shutrsn_signal)
        return 0;
    if (pending() == 0)
        ::kill(::getpid(), SIGTERM);
    return 1;
}

} // namespace

EStopRequested::EStopRequested(int signal)
    : std::runtime_error(QStringLiteral("Stopped by %1.").arg(signalName(signal)).toStdString()),
      fSignal(signal)
{
}

void install()
{
    if (g_installed.exchange(true))
        return;
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(waitForSignals).detach();
    ISC_STATUS_ARRAY status{};
    fb_shutdown_callback(status, refuseSignalShutdown, fb_shut_confirmation, nullptr);
}

bool installed()
{
    return g_installed.load();
}

int pending()
{
    return g_signal.load();
}

void request(int signal)
{
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal))
        postWake(signal);
}

void checkPoint()
{
    if (const int signal = g_signal.load()) {
        g_abandoned = true;
        throw EStopRequested(signal);
    }
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

void setGraceSeconds(int seconds)
{
    g_graceSeconds = seconds > 0 ? seconds : 1;
}

void commitSent(const QString &work)
{
    std::function<void(const QString &, bool)> observer;
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        g_sentWork = work;
        observer = g_commitObserver;
    }
    if (observer)
        observer(work, false);
}

void commitRefused()
{
    std::lock_guard<std::mutex> lock(g_sentMutex);
    g_sentWork.clear();
}

void setCommitObserver(std::function<void(const QString &work, bool landed)> observer)
{
    std::lock_guard<std::mutex> lock(g_sentMutex);
    g_commitObserver = std::move(observer);
}

void committed(const QString &work)
{
    std::function<void(const QString &, bool)> observer;
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        g_sentWork.clear();
        observer = g_commitObserver;
    }
    if (observer)
        observer(work, true);
    g_committedWork = work;
    g_abandoned = false; // what was abandoned before is not what the status reports on
}

int exitStatus(int status)
{
    const int signal = g_signal.load();
    if (signal == 0)
        return status;
    if (!g_abandoned && !g_committedWork.isEmpty()) {
        // The work was done before the stop could abandon it: the status must not say otherwise.
        if (!g_logged.exchange(true)) {
            const QString line =
                QStringLiteral("Stopped by %1 after %2 was committed; it stands (exit status %3).")
                    .arg(signalName(signal), g_committedWork)
                    .arg(status);
            writeLog(line, 0);
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        }
        return status;
    }
    if (!g_logged.exchange(true)) {
        const QString line =
            stopLine(signal, g_abandoned ? QStringLiteral("; the step in progress was abandoned.")
                                         : QStringLiteral("."));
        writeLog(line, 0);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    return exitStatusFor(signal);
}

StopOnSignal::StopOnSignal()
{
    {
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        g_wake = this;
    }
    if (const int signal = pending())
        postWake(signal); // arrived before there was anything to wake
}

StopOnSignal::~StopOnSignal()
{
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    if (g_wake == this)
        g_wake = nullptr;
}

} // namespace stopsignal
