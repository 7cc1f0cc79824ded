#pragma once
// What the operator is told while the database server does not answer (see
// platform/sql/FbServerWait.h), and the headless programs' observer that says it.
#include "platform/sql/FbServerWait.h"

#include <QString>
#include <mutex>

namespace serverwait
{

/// Who reads the sentence: it names the way to stop that front end offers.
enum class Front {
    CommandLine, ///< "Ctrl+C", "--history"
    Window       ///< "the Stop button", "History"
};

/// The setting Database\NoAnswerSeconds (default 30, at least 1): seconds without an answer
/// from the database server before the operator is told.
int noAnswerSecondsSetting();

/// The sentence for a call that has waited `wait.seconds`; `stopSignal` is the stop already
/// requested (0: none).
QString waitingSentence(const FbWait &wait, Front front, int stopSignal);
/// The sentence once the server answered.
QString answeredSentence(const FbWait &wait);

/// Says a wait on standard error and in the activity log when it passes the threshold, again
/// every further threshold, and at once when a stop comes; a stop before any commit was sent
/// also cancels the waiting call. Calls run on the calling thread; it speaks from the gate's.
class ConsoleWaitObserver final : public IFbWaitObserver
{
public:
    explicit ConsoleWaitObserver(int thresholdSeconds);
    int threshold() const { return fThreshold; }
    bool runsCallsOnWorker() const override { return false; }
    void waiting(const FbWait &wait, const std::function<void()> &cancel) override;
    void answered(const FbWait &wait) override;

private:
    void say(const QString &line);

    const int fThreshold;
    std::mutex fMutex;
    int fSaidAt = 0;   // seconds of the last sentence, 0 when none for this call
    int fSaidStop = 0; // the stop signal the last sentence knew of
    bool fCancelled = false;
};

/// Installs a ConsoleWaitObserver with the setting's threshold for its lifetime.
class ConsoleWaitScope
{
public:
    ConsoleWaitScope();
    ~ConsoleWaitScope();
    ConsoleWaitScope(const ConsoleWaitScope &) = delete;
    ConsoleWaitScope &operator=(const ConsoleWaitScope &) = delete;

private:
    ConsoleWaitObserver fObserver;
};

} // namespace serverwait
