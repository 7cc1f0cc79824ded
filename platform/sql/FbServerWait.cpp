/*
 * Keeps the process-wide observer and threshold, and runs each engine call of a connection through
 * a CallGate that watches how long it waits. With runsCallsOnWorker() false, the call runs on the
 * calling thread while watchLoop looks once a second and reports waits past the threshold;
 * otherwise workLoop runs the call and the calling thread polls every 50 ms, calling idle() and
 * waiting(). fCall numbers each call and fReported records the one reported, so answered() follows
 * only a reported call and cancel() acts only on that same call.
 */
#include "platform/sql/FbServerWait.h"

#include "platform/sql/FbCallGate.h"
#include "platform/sql/FbInternal.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace
{

IFbWaitObserver *g_observer = nullptr;
int g_thresholdSeconds = fbwait::DefaultThresholdSeconds;

// The gate's thread runs this call itself: a call made inside one is not handed on again.
thread_local bool t_onGateThread = false;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How often a waiting call is looked at, and how soon the waiting thread starts to keep the
// screen alive.
constexpr auto kTick = std::chrono::milliseconds(1000);
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr qint64 kIdleAfterMs = 200;

} // namespace

namespace fbwait
{

void install(IFbWaitObserver *observer, int thresholdSeconds)
{
    g_observer = observer;
    // A threshold below one second is raised to one, so 0 or -5 becomes 1.
    g_thresholdSeconds = std::max(thresholdSeconds, 1);
}

IFbWaitObserver *observer()
{
    return g_observer;
}

int threshold()
{
    return g_thresholdSeconds;
}

} // namespace fbwait

namespace fbi
{

CallGate::CallGate(IFbWaitObserver *observer, int thresholdSeconds)
    : fObserver(observer), fThresholdMs(qint64(std::max(thresholdSeconds, 1)) * 1000),
      fOnWorker(observer->runsCallsOnWorker())
{
    // The mode is fixed for the gate's life: exactly one of the two loops runs on fThread.
    fThread = fOnWorker ? std::thread([this] { workLoop(); }) : std::thread([this] { watchLoop(); });
}

CallGate::~CallGate()
{
    {
        // fEnd is set under the mutex before notifying, so a loop between its check and its wait
        // still sees it; join() waits for a job already running.
        std::lock_guard<std::mutex> lock(fMutex);
        fEnd = true;
    }
    fWake.notify_all();
    fThread.join();
}

void CallGate::setAttachment(Firebird::IAttachment *att)
{
    std::lock_guard<std::mutex> lock(fMutex);
    fAtt = att;
}

FbWait CallGate::waitOf(qint64 startMs) const
{
    FbWait w;
    // Whole seconds truncate: 2999 ms waited reads as 2.
    w.seconds = int((nowMs() - startMs) / 1000);
    w.commit = fCommit.load();
    return w;
}

void CallGate::cancel(quint64 call)
{
    std::lock_guard<std::mutex> lock(fMutex);
    // Only the call that was reported, and never a commit: a stop may not abandon work whose
    // commit is on its way.
    if (!fAtt || fCall.load() != call || fStartMs.load() == 0 || fCommit.load() != FbCommitState::NotSent)
        return;
    Status st;
    fAtt->cancelOperation(st.quiet(), fb_cancel_raise);
}

void CallGate::runErased(Thunk thunk, void *arg)
{
    // On the gate's own thread, or re-entered from the waiting loop through idle() or waiting(), a
    // hand-over would wait on the same gate that is already busy, so the call runs in place.
    if (t_onGateThread || fBusy) {
        // Inside a call already (or re-entered from the waiting loop): no second hand-over.
        thunk(arg);
        return;
    }
    fBusy = true;
    // Clears fBusy on every exit, thrown ones included.
    struct Idle {
        bool &busy;
        ~Idle() { busy = false; }
    } idle{fBusy};
    if (fOnWorker)
        runOnWorker(thunk, arg);
    else
        runWatched(thunk, arg);
}

void CallGate::runWatched(Thunk thunk, void *arg)
{
    const quint64 call = fCall.fetch_add(1) + 1;
    const qint64 start = nowMs();
    fStartMs.store(start);
    // Runs even when the call throws: zeroing fStartMs stops the watcher from reporting it, and
    // answered() follows only if the watcher reported this call number.
    struct End {
        CallGate &g;
        quint64 call;
        qint64 start;
        ~End()
        {
            g.fStartMs.store(0);
            if (g.fReported.load() == call)
                g.fObserver->answered(g.waitOf(start));
        }
    } end{*this, call, start};
    thunk(arg);
}

void CallGate::watchLoop()
{
    std::unique_lock<std::mutex> lock(fMutex);
    while (!fEnd) {
        fWake.wait_for(lock, kTick);
        const qint64 start = fStartMs.load();
        const quint64 call = fCall.load();
        // fStartMs of 0 means no call is running.
        if (fEnd || start == 0 || nowMs() - start < fThresholdMs)
            continue;
        fReported.store(call);
        const FbWait w = waitOf(start);
        // The mutex is released around the observer, because cancel() takes it and may be called
        // from inside waiting().
        lock.unlock();
        fObserver->waiting(w, [this, call] { cancel(call); });
        lock.lock();
    }
}

void CallGate::runOnWorker(Thunk thunk, void *arg)
{
    const quint64 call = fCall.fetch_add(1) + 1;
    const qint64 start = nowMs();
    std::unique_lock<std::mutex> lock(fMutex);
    fJob = thunk;
    fJobArg = arg;
    fJobDone = false;
    fJobError = nullptr;
    fStartMs.store(start);
    fWake.notify_all();
    qint64 lastReport = 0;
    bool reported = false;
    while (!fDone.wait_for(lock, kSlice, [this] { return fJobDone; })) {
        // Bounded by the call: it returns when the server answers, fails or the process ends.
        lock.unlock();
        const qint64 now = nowMs();
        if (now - start >= kIdleAfterMs)
            fObserver->idle();
        // Past the threshold, reports come at most once every 1000 ms, though the loop wakes every
        // 50 ms.
        if (now - start >= fThresholdMs && now - lastReport >= 1000) {
            lastReport = now;
            reported = true;
            fReported.store(call);
            fObserver->waiting(waitOf(start), [this, call] { cancel(call); });
        }
        lock.lock();
    }
    fStartMs.store(0);
    // The job's exception is moved to the calling thread and rethrown only after answered(), so a
    // reported wait is always closed.
    const std::exception_ptr error = fJobError;
    fJobError = nullptr;
    lock.unlock();
    if (reported)
        fObserver->answered(waitOf(start));
    if (error)
        std::rethrow_exception(error);
}

void CallGate::workLoop()
{
    t_onGateThread = true;
    std::unique_lock<std::mutex> lock(fMutex);
    while (true) {
        fWake.wait(lock, [this] { return fEnd || fJob; });
        if (fEnd)
            return;
        // Exchanging clears fJob, so each handed-over job runs once and the wait predicate blocks
        // again.
        const Thunk job = std::exchange(fJob, nullptr);
        void *arg = fJobArg;
        lock.unlock();
        std::exception_ptr error;
        try {
            job(arg);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        fJobError = error;
        fJobDone = true;
        fDone.notify_all();
    }
}

} // namespace fbi
