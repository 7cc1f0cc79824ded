#pragma once
// A Firebird server that stops answering (its disk is full, its process is paused) leaves an
// engine call waiting in the client library without a word. With an observer installed, every
// call of a connection through a server is watched: past the threshold the observer hears
// about it about once a second until the answer comes, and may cancel the call.
//
// Calls of a server connection run on the calling thread while a watching thread of the
// connection reports the wait (runsCallsOnWorker() false), or on that thread while the calling
// thread waits and reports, so that a window stays painted (true). Connections to a local file
// are never watched and cost nothing more.
#include <QString>
#include <functional>

/// Where the commit of a connection's explicit transaction stands while a call waits.
enum class FbCommitState {
    NotSent,  ///< nothing of the transaction was committed: stopping changes nothing
    Sent,     ///< the commit was sent and has not come back: its outcome is unknown
    Committed ///< the commit came back: the work stands
};

/// A call that has waited for the server past the threshold.
struct FbWait {
    int seconds = 0; ///< waited so far, whole seconds
    FbCommitState commit = FbCommitState::NotSent;
};

/// Hears about calls of server connections that wait for the server past the threshold.
class IFbWaitObserver
{
public:
    virtual ~IFbWaitObserver() = default;
    /// True: calls run on a worker thread and the calling thread waits, calling idle() and
    /// waiting(); false: calls run on the calling thread and waiting() comes from another one.
    virtual bool runsCallsOnWorker() const = 0;
    /// About once a second while a call has waited at least the threshold. `cancel` asks the
    /// server to fail the running call (it does so once it answers); it may be kept until
    /// answered().
    virtual void waiting(const FbWait &wait, const std::function<void()> &cancel) = 0;
    /// The call waiting() reported on has returned (on the calling thread).
    virtual void answered(const FbWait &wait) = 0;
    /// With runsCallsOnWorker(): on the calling thread, every few tens of milliseconds while a
    /// call has run longer than a moment.
    virtual void idle() {}
};

namespace fbwait
{

/// Default seconds without an answer before a wait is reported.
constexpr int DefaultThresholdSeconds = 30;

/// Installs `observer` (not owned) with its threshold (at least one second) for server
/// connections that connect from now on; nullptr installs none. Call it on the main thread
/// while no server connection is open; the observer must outlive the connections.
void install(IFbWaitObserver *observer, int thresholdSeconds = DefaultThresholdSeconds);
/// The installed observer, or nullptr.
IFbWaitObserver *observer();
/// The threshold in seconds.
int threshold();

} // namespace fbwait
