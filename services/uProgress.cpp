/*
 * Drives progress windows for long work on the main thread and shows waits on a database server
 * that does not answer. Each TProgress owns one TfmProgress and registers itself in a list kept
 * oldest first, so currentForm can hand out the newest visible window. When a wait is reported,
 * WindowWaitObserver borrows that window, or creates its own, logs the waiting sentence at
 * intervals, and routes the Stop button to stop. While idle it pumps events under an
 * application-wide filter that drops input. answered undoes the borrowing and clears the logging
 * state for the next call.
 */
#include "services/uProgress.h"

#include "services/ServerWait.h"
#include "services/Signals.h"
#include "services/frm_progress.h"
#include "services/uLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPushButton>
#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace
{

// Each constructor appends and each destructor removes its object, so the list never holds a
// destroyed TProgress.
QList<TProgress *> g_progresses; // alive, oldest first (main thread)

} // namespace

TProgress::TProgress(TProgressOptions options, bool isVisible) : p(std::make_unique<TfmProgress>())
{
    // Only the exact single-flag sets choose the spinner (1) or the bar (2); every other set of
    // options gets style 3.
    int style = 3;
    if (options == TProgressOptions(poSpinner))
        style = 1;
    else if (options == TProgressOptions(poBar))
        style = 2;
    p->SetStyle(style);
    g_progresses.append(this);
    if (isVisible) {
        p->show();
        // Pending events are processed so the window can paint before the caller's work keeps the
        // event loop busy.
        QCoreApplication::processEvents();
    }
}

TProgress::~TProgress()
{
    // The object leaves the list before its window is hidden and freed, so currentForm cannot
    // return a window that is being destroyed.
    g_progresses.removeAll(this);
    if (p)
        p->hide();
    p.reset();
}

void TProgress::InitialiseProgress(qint32 max)
{
    if (p)
        p->InitialiseProgress(qint64(max));
}

void TProgress::StepProgress()
{
    if (p)
        p->StepProgress();
}

void TProgress::SetProgress(qint64 value)
{
    if (p)
        p->SetProgress(value);
}

void TProgress::setMainStatus(const QString &text)
{
    // With level 1 the text reaches the log only when bit 1 is set in the debug level.
    writeLog(text, 1, QString());
    if (p)
        p->SetBaseStatus(text);
}

void TProgress::setMinorStatus(const QString &text)
{
    if (p)
        p->SetMinorStatus(text);
}

void TProgress::Show()
{
    if (p)
        p->show();
}

void TProgress::Hide()
{
    if (p)
        p->hide();
}

void TProgress::Close()
{
    if (p)
        p->close();
}

TfmProgress *TProgress::currentForm()
{
    // Walks from newest to oldest and skips hidden windows, so a visible nested progress wins over
    // the one that started it.
    for (qsizetype i = g_progresses.size() - 1; i >= 0; --i)
        if (TfmProgress *f = g_progresses.at(i)->form(); f && f->isVisible())
            return f;
    return nullptr;
}

WindowWaitObserver::WindowWaitObserver()
{
    // The filter is installed on the whole application so that eventFilter sees events for every
    // widget; it acts only while fPumping is set.
    qApp->installEventFilter(this);
}

WindowWaitObserver::~WindowWaitObserver()
{
    // The registration is cleared only while this object is still the installed observer, so one
    // installed later stays in place.
    if (fbwait::observer() == this)
        fbwait::install(nullptr);
}

void WindowWaitObserver::idle()
{
    // Painting, timers and the Stop button go on; the input filter drops the rest.
    fPumping = true;
    QCoreApplication::processEvents();
    fPumping = false;
}

bool WindowWaitObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (!fPumping)
        return false;
    // Input counts as keyboard and mouse events, shortcuts, and a Close the user started; a Close
    // sent by the program is not spontaneous and passes.
    const bool input = event->isInputEvent() || event->type() == QEvent::ShortcutOverride ||
                       event->type() == QEvent::Shortcut ||
                       (event->type() == QEvent::Close && event->spontaneous());
    if (!input)
        return false;
    // Returning true drops the event; only input addressed to the Stop button while it is enabled
    // gets through.
    return !(fWindow && watched == fWindow->cmStop && fWindow->cmStop->isEnabled());
}

void WindowWaitObserver::waiting(const FbWait &wait, const std::function<void()> &cancel)
{
    fCancel = cancel;
    fLast = wait;
    // Only the first report of a call picks the window and connects Stop; answered disconnects it,
    // so a later call cannot connect twice.
    if (!fWindow) {
        fWindow = TProgress::currentForm();
        if (!fWindow) {
            fOwnWindow = std::make_unique<TfmProgress>();
            fOwnWindow->SetBaseStatus(QStringLiteral("Waiting for the database server"));
            fOwnWindow->show();
            fWindow = fOwnWindow.get();
        }
        connect(fWindow, &TfmProgress::stopClicked, this, &WindowWaitObserver::stop);
    }
    // A nonzero pending signal means a stop is already requested, so the button is disabled rather
    // than offered again.
    const int signal = stopsignal::pending();
    if (signal != 0)
        fWindow->cmStop->setEnabled(false);
    const QString text = serverwait::waitingSentence(wait, serverwait::Front::Window, signal);
    fWindow->SetNoAnswer(text); // the seconds go on counting in the window
    // Logs on the first report, again once the threshold has passed since the last logged second,
    // or when the stop signal changed. With a threshold of 10 and a first log at 3 seconds, the
    // next is at 13 or later; max keeps fLoggedAt nonzero for a report at 0 seconds.
    if (fLoggedAt == 0 || wait.seconds >= fLoggedAt + fbwait::threshold() || signal != fLoggedStop) {
        fLoggedAt = std::max(wait.seconds, 1);
        fLoggedStop = signal;
        writeLog(text, 0);
    }
}

void WindowWaitObserver::answered(const FbWait &wait)
{
    writeLog(serverwait::answeredSentence(wait), 0);
    if (fWindow) {
        disconnect(fWindow, &TfmProgress::stopClicked, this, &WindowWaitObserver::stop);
        fWindow->SetNoAnswer(QString());
    }
    fWindow = nullptr;
    // Resetting fOwnWindow destroys a window this observer created; a borrowed one stays with its
    // TProgress.
    fOwnWindow.reset();
    fCancel = {};
    fLoggedAt = 0;
    fLoggedStop = 0;
}

void WindowWaitObserver::stop()
{
    if (fWindow)
        fWindow->cmStop->setEnabled(false);
    // As Ctrl+C would: the signal's thread records it and ends a program that cannot wind down.
    if (stopsignal::installed())
        ::kill(::getpid(), SIGINT);
    else
        stopsignal::request(SIGINT);
    // The cancel function is called only while the commit state is NotSent; otherwise the call is
    // left to run until it answers.
    if (fLast.commit == FbCommitState::NotSent && fCancel)
        fCancel();
    if (fWindow)
        fWindow->SetNoAnswer(serverwait::waitingSentence(fLast, serverwait::Front::Window, SIGINT));
}

std::unique_ptr<IProgress> ProgressWindowFactory::createProgress(TProgressOptions options, bool isVisible)
{
    return std::make_unique<TProgress>(options, isVisible);
}
