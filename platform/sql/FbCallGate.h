#pragma once
// The gate every engine call of a watched server connection goes through (see FbServerWait.h).
#include "platform/sql/FbServerWait.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <firebird/Interface.h>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace fbi
{

/// Runs a server connection's calls watched by the installed observer, with one thread of its
/// own: the watching thread, or the worker the calls run on.
class CallGate
{
public:
    CallGate(IFbWaitObserver *observer, int thresholdSeconds);
    /// Ends the gate's thread; no call may be running.
    ~CallGate();
    CallGate(const CallGate &) = delete;
    CallGate &operator=(const CallGate &) = delete;

    /// The attachment that cancel requests go to (nullptr once it is being detached).
    void setAttachment(Firebird::IAttachment *att);
    /// Where the commit of the explicit transaction stands.
    void setCommitState(FbCommitState state) { fCommit.store(state); }

    /// Runs `f` and returns what it returns, or throws what it throws.
    template <class F> decltype(auto) run(F &&f)
    {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            runErased([](void *p) { (*static_cast<std::remove_reference_t<F> *>(p))(); }, &f);
        } else {
            std::optional<R> result;
            auto store = [&] { result.emplace(f()); };
            runErased([](void *p) { (*static_cast<decltype(store) *>(p))(); }, &store);
            return R(std::move(*result));
        }
    }

private:
    using Thunk = void (*)(void *);
    void runErased(Thunk thunk, void *arg);
    void runWatched(Thunk thunk, void *arg);
    void runOnWorker(Thunk thunk, void *arg);
    void watchLoop();
    void workLoop();
    void cancel(quint64 call);
    FbWait waitOf(qint64 startMs) const;

    IFbWaitObserver *const fObserver;
    const qint64 fThresholdMs;
    const bool fOnWorker;

    std::mutex fMutex;
    std::condition_variable fWake; // the gate's thread: a job, or the end
    std::condition_variable fDone; // the calling thread: the job is done
    bool fEnd = false;
    Firebird::IAttachment *fAtt = nullptr; // guarded by fMutex
    std::atomic<FbCommitState> fCommit{FbCommitState::NotSent};
    std::atomic<qint64> fStartMs{0};   // when the running call started, 0 when none runs
    std::atomic<quint64> fCall{0};     // number of the running (or last) call
    std::atomic<quint64> fReported{0}; // the call waiting() was told about
    bool fBusy = false;                // calling thread only: a call is running
    // The worker's job, guarded by fMutex.
    Thunk fJob = nullptr;
    void *fJobArg = nullptr;
    bool fJobDone = false;
    std::exception_ptr fJobError;
    std::thread fThread;
};

} // namespace fbi
