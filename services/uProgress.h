#pragma once
// Progress of long work on the main thread, shown in a TfmProgress window that the object owns.
#include "platform/sql/FbServerWait.h"
#include "services/ProgressSink.h"
#include "services/frm_progress.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

/// Owns one progress window for the length of a piece of work.
class TProgress final : public IProgress
{
public:
    /// Creates the window; shows it and processes pending events when isVisible.
    explicit TProgress(TProgressOptions options, bool isVisible);
    ~TProgress() override;
    TProgress(const TProgress &) = delete;
    TProgress &operator=(const TProgress &) = delete;

    void InitialiseProgress(qint32 max) override;
    void StepProgress() override;
    void SetProgress(qint64 value) override;
    /// Offers the text to the activity log at level 1, then shows it as the main status.
    void setMainStatus(const QString &text) override;
    void setMinorStatus(const QString &text) override;

    void Show();
    void Hide();
    void Close();

    /// The window, for inspection; null after destruction.
    TfmProgress *form() const { return p.get(); }
    /// The window of the newest TProgress alive, or nullptr.
    static TfmProgress *currentForm();

private:
    std::unique_ptr<TfmProgress> p;
};

/// The wizard's observer of a database server that does not answer. Calls of server
/// connections run on a worker thread; while one waits, the main thread keeps the windows
/// painted but drops the operator's input, except the progress window's Stop button. Past the
/// threshold the progress window (or one of its own when none is shown) says so and offers
/// Stop, which stops the program as SIGINT does and cancels the waiting call.
class WindowWaitObserver final : public QObject, public IFbWaitObserver
{
public:
    WindowWaitObserver();
    ~WindowWaitObserver() override;
    bool runsCallsOnWorker() const override { return true; }
    void waiting(const FbWait &wait, const std::function<void()> &cancel) override;
    void answered(const FbWait &wait) override;
    void idle() override;
    /// The window that shows the wait, while one does.
    TfmProgress *window() const { return fWindow; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stop();

    QPointer<TfmProgress> fWindow;
    std::unique_ptr<TfmProgress> fOwnWindow;
    std::function<void()> fCancel;
    FbWait fLast;
    int fLoggedAt = 0;   // seconds of the last sentence logged, 0 when none for this call
    int fLoggedStop = 0; // the stop signal it knew of
    bool fPumping = false;
};

/// Creates TProgress windows for code that reports through IProgressFactory.
class ProgressWindowFactory final : public IProgressFactory
{
public:
    std::unique_ptr<IProgress> createProgress(TProgressOptions options, bool isVisible) override;
};
