#pragma once
// Guards a window against presses that would act on something the operator did not aim at: a
// press while a step runs, and the second press of a double-click whose first one changed what
// lies under the pointer.
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace cleanse
{

/// Watches the whole application's mouse input for one window while it lives.
class PressFilter final : public QObject
{
public:
    /// `busy` tells whether a step runs; `modalClosed` runs when a modal dialog hides.
    PressFilter(QWidget *window, std::function<bool()> busy, std::function<void()> modalClosed);
    ~PressFilter() override;

    /// Presses on the window are ignored until a double-click interval after the last mouse
    /// event seen: a button changed its meaning or a dialog closed under the pointer.
    void settle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *fWindow;
    std::function<bool()> fBusy;
    std::function<void()> fModalClosed;
    // Timestamps of the application's mouse events.
    quint64 fLastMouseStamp = 0;
    std::optional<quint64> fSettleStamp;
    bool fSwallowRelease = false; ///< a press was ignored; its release goes too
};

} // namespace cleanse
