#pragma once
// Running the window where nobody can see it. Without a display Qt cannot start a window at
// all, and on a platform without a screen (offscreen, minimal) a modal prompt would wait for
// an answer that never comes.
#include <QObject>
#include <QString>

/// Why no window can be shown here (no display for the platform Qt would use), or an empty
/// text when one can. Looks at QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY only.
QString missingDisplay();

/// True when the application runs on a platform without a screen (offscreen, minimal).
bool platformHasNoScreen();

/// While it lives, a modal window still shown `timeoutMs` after it appeared is cancelled
/// (rejected, or closed) and one line on standard error names it and its text. The program
/// installs it on a platform without a screen; tests answer their own dialogs and do not.
class UnansweredPromptGuard final : public QObject
{
public:
    explicit UnansweredPromptGuard(int timeoutMs);
    ~UnansweredPromptGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void expire(QWidget *window, int serial);

    int fTimeoutMs;
    int fSerial = 0;
};
