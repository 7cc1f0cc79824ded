/*
 * Builds the sentences that tell the operator about a database call that is slow to answer, and
 * speaks them for headless programs. The threshold is read from the settings; if they cannot be
 * read, the default is used. ConsoleWaitObserver gets waiting() calls while a call is outstanding
 * and answered() when it returns. It limits how often it speaks within one call, and it cancels a
 * call whose commit was not yet sent once a stop signal is pending. ConsoleWaitScope installs the
 * observer for its lifetime, and on destruction removes it only if it is still the installed one.
 */
#include "services/ServerWait.h"

#include "services/Signals.h"
#include "services/uLog.h"
#include "services/uVQ32Reg.h"

#include <algorithm>
#include <cstdio>

namespace serverwait
{

int noAnswerSecondsSetting()
{
    try {
        TVQ32Reg reg;
        // A stored zero or negative value becomes 1.
        return std::max(1, int(reg.ReadInteger(QStringLiteral("Database"), QStringLiteral("NoAnswerSeconds"),
                                               fbwait::DefaultThresholdSeconds)));
    } catch (const std::exception &) {
        return fbwait::DefaultThresholdSeconds; // settings that cannot be read do not stop the work
    }
}

QString waitingSentence(const FbWait &wait, Front front, int stopSignal)
{
    const bool window = front == Front::Window;
    const QString stopHow = window ? QStringLiteral("the Stop button") : QStringLiteral("Ctrl+C");
    const QString history = window ? QStringLiteral("History") : QStringLiteral("--history");
    // The sentence follows how far the commit got. Before it is sent, stopping changes nothing.
    // Once it is sent, the outcome is unknown until the server answers. After it, the work stands.
    switch (wait.commit) {
    case FbCommitState::NotSent:
        if (stopSignal != 0)
            return QStringLiteral(
                       "The database server has not answered for %1 s; still waiting. Stopping: the "
                       "work in progress is rolled back when the server answers, or discarded by "
                       "the database if the program has to end first; nothing will have been "
                       "changed.")
                .arg(wait.seconds);
        return QStringLiteral("The database server has not answered for %1 s; still waiting. Stop with %2: "
                              "nothing will have been changed.")
            .arg(wait.seconds)
            .arg(stopHow);
    case FbCommitState::Sent:
        if (stopSignal != 0)
            return QStringLiteral(
                       "The database server has not answered for %1 s since the commit was sent; "
                       "still waiting. Stopping: the outcome of the commit is unknown here, and %2 "
                       "shows it.")
                .arg(wait.seconds)
                .arg(history);
        return QStringLiteral(
                   "The database server has not answered for %1 s since the commit was sent; still "
                   "waiting. The outcome of the commit will be known when the server answers; "
                   "stopped with %2 now, it is unknown here, and %3 shows it.")
            .arg(wait.seconds)
            .arg(stopHow, history);
    case FbCommitState::Committed:
        // Falls through to the committed sentence after the switch.
        break;
    }
    return QStringLiteral("The database server has not answered for %1 s; still waiting. The work was "
                          "committed and stands, whatever happens now.")
        .arg(wait.seconds);
}

QString answeredSentence(const FbWait &wait)
{
    return QStringLiteral("The database server answered after %1 s.").arg(wait.seconds);
}

ConsoleWaitObserver::ConsoleWaitObserver(int thresholdSeconds) : fThreshold(std::max(thresholdSeconds, 1)) {}

void ConsoleWaitObserver::say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // The log object, not writeLog: this runs on the gate's thread, and the log's debug-level
    // cache belongs to the main thread. Level 0 lines are written whatever the level.
    if (CLog *log = CLog::instance())
        log->logMessage(line);
}

void ConsoleWaitObserver::waiting(const FbWait &wait, const std::function<void()> &cancel)
{
    std::lock_guard<std::mutex> lock(fMutex);
    const int stop = stopsignal::pending();
    // Cancels at most once per call, and only before a commit was sent; a call whose commit is
    // sent or done is left to finish.
    if (stop != 0 && !fCancelled && wait.commit == FbCommitState::NotSent) {
        fCancelled = true;
        cancel(); // the server fails the call once it answers; the step then rolls back
    }
    // Example with threshold 30: the first waiting() of a call always speaks, say at 30 s. Calls
    // from 31 to 59 s stay silent and 60 s speaks again. A newly pending stop speaks at once
    // because it differs from fSaidStop.
    if (fSaidAt != 0 && wait.seconds < fSaidAt + fThreshold && stop == fSaidStop)
        return;
    // At least 1, because 0 means nothing was said yet for this call.
    fSaidAt = std::max(wait.seconds, 1);
    fSaidStop = stop;
    say(waitingSentence(wait, Front::CommandLine, stop));
}

void ConsoleWaitObserver::answered(const FbWait &wait)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Resets so that the next call's first waiting() speaks, and may cancel again.
    fSaidAt = 0;
    fSaidStop = 0;
    fCancelled = false;
    say(answeredSentence(wait));
}

ConsoleWaitScope::ConsoleWaitScope() : fObserver(noAnswerSecondsSetting())
{
    fbwait::install(&fObserver, fObserver.threshold());
}

ConsoleWaitScope::~ConsoleWaitScope()
{
    // An observer installed by someone else since then is left in place.
    if (fbwait::observer() == &fObserver)
        fbwait::install(nullptr);
}

} // namespace serverwait
