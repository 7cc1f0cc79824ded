#pragma once
// Progress of long work as core code reports it. The progress window (TProgress)
// implements IProgress; a factory lets the workflow create one at the point of use.
#include <QFlags>
#include <QString>
#include <memory>

enum TProgressOption { poSpinner = 0x1, poBar = 0x2 };
Q_DECLARE_FLAGS(TProgressOptions, TProgressOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TProgressOptions)

/// One running progress display: counts steps of a known number of items.
class IProgress
{
public:
    virtual ~IProgress() = default;
    /// Starts counting from 0 towards max.
    virtual void InitialiseProgress(qint32 max) = 0;
    /// Counts one item done.
    virtual void StepProgress() = 0;
    /// Shows a percentage (0..100) directly.
    virtual void SetProgress(qint64 value) = 0;
    /// Main status line (also offered to the activity log at level 1).
    virtual void setMainStatus(const QString &text) = 0;
    /// Minor status line.
    virtual void setMinorStatus(const QString &text) = 0;
};

/// Creates progress displays; the GUI gives windows, the command line gives silent ones.
class IProgressFactory
{
public:
    virtual ~IProgressFactory() = default;
    /// A new display with the given panels, shown at once when isVisible.
    virtual std::unique_ptr<IProgress> createProgress(TProgressOptions options, bool isVisible) = 0;
};

/// A display that shows nothing, for work without a screen.
class SilentProgress final : public IProgress
{
public:
    void InitialiseProgress(qint32) override {}
    void StepProgress() override {}
    void SetProgress(qint64) override {}
    void setMainStatus(const QString &) override {}
    void setMinorStatus(const QString &) override {}
};

/// Factory of silent displays.
class SilentProgressFactory final : public IProgressFactory
{
public:
    std::unique_ptr<IProgress> createProgress(TProgressOptions, bool) override
    {
        return std::make_unique<SilentProgress>();
    }
};
