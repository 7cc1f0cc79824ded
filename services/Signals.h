#pragma once
// Ending the program on SIGTERM, SIGINT and SIGHUP the way an operator expects.
//
// The Firebird client installs its own SIGINT and SIGTERM handlers, which tear the
// attachments down from a thread of their own while the program is still using them. So
// the stop signals are blocked in every thread (install() runs first in main, and every
// later thread inherits the mask) and a dedicated thread takes them with sigwait(). That
// thread only records the signal and wakes the main thread; the long steps notice it at
// their next cancellation point (checkPoint()), which throws EStopRequested, so the apply
// rolls back as on any failure. A StopOnSignal object ends every running event loop,
// modal dialogs included, and keeps new ones from starting.
//
// Should the main thread not get that far (a statement blocked on a lock or a dead
// server), the waiting thread ends the process after a grace period or at a second
// signal; an uncommitted cleanse is then discarded by the database.
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

namespace stopsignal
{

/// Thrown at a cancellation point once a stop signal has arrived.
class EStopRequested : public std::runtime_error
{
public:
    explicit EStopRequested(int signal);
    int signal() const { return fSignal; }

private:
    int fSignal;
};

/// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and starts the thread that
/// waits for them. Call it first in main, before any other thread exists. Idempotent.
void install();
/// True once install() ran in this process.
bool installed();

/// The stop signal received, 0 when none.
int pending();
/// Records a stop as if `signal` had arrived (the waiting thread and Firebird's shutdown
/// callback use it; tests too).
void request(int signal);
/// A cancellation point: throws EStopRequested when a stop signal has arrived.
void checkPoint();

/// "SIGTERM", "SIGINT", "SIGHUP" or "signal N".
QString signalName(int signal);
/// The exit status for a stop by `signal`: 128 + its number.
constexpr int exitStatusFor(int signal)
{
    return 128 + signal;
}

/// Seconds the main thread has to wind down after a stop signal before the process is
/// ended from the waiting thread (default 20: longer than a statement's lock wait).
void setGraceSeconds(int seconds);

/// Records that the commit of `work` ("the cleanse", "the undo") is about to be sent. From here
/// until committed() a process ended at once can no longer say that the database discards the
/// work: whether the commit landed is unknown, and the forced exit says so with
/// kCommitUnknownStatus. Call it on the main thread right before the commit.
void commitSent(const QString &work);
/// Records that the commit sent last failed and its work was rolled back (or discarded).
void commitRefused();
/// The exit status of a process ended at once after its commit was sent.
inline constexpr int kCommitUnknownStatus = 3;
/// Called on the main thread by commitSent() with `landed` false and by committed() with `landed`
/// true (a child run tells its parent this way); empty for none.
void setCommitObserver(std::function<void(const QString &work, bool landed)> observer);

/// Records that `work` ("the cleanse", "the undo") has just been committed. A stop signal that
/// arrives during or after its commit cannot abandon it any more: unless a later cancellation
/// point throws, exitStatus() then says the work was committed and stands, and keeps `status`.
/// Call it on the main thread right after the commit returned.
void committed(const QString &work);

/// The end of main: after a stop signal, writes the one log line that says so and
/// returns 128 + the signal number; otherwise returns `status` unchanged. A stop that came
/// once the last work was committed (and abandoned nothing since) keeps `status` too.
int exitStatus(int status);

/// While it lives, a stop signal makes the main thread leave every event loop it is in
/// (QCoreApplication::exit with 128 + the signal), so a modal dialog closes as if
/// cancelled and no new one waits. Create it on the main thread after the application
/// object.
class StopOnSignal final : public QObject
{
public:
    StopOnSignal();
    ~StopOnSignal() override;
};

} // namespace stopsignal
