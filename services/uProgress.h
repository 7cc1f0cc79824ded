#pragma once
// Progress of long work on the main thread, shown in a TfmProgress window that the object owns.
#include "services/uProgressSink.h"

#include <QString>
#include <memory>

class TfmProgress;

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

private:
    std::unique_ptr<TfmProgress> p;
};

/// Creates TProgress windows for code that reports through IProgressFactory.
class TProgressWindowFactory final : public IProgressFactory
{
public:
    std::unique_ptr<IProgress> createProgress(TProgressOptions options, bool isVisible) override;
};
