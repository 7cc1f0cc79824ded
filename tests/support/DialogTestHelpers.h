#pragma once
// Answering nested modal dialogs from tests: waits for a modal widget of a given kind,
// so a box raised from inside another dialog is not mistaken for its parent.
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace dialogtest
{

/// Runs `answer` on the first active modal widget that is a T (polled from the event loop).
/// Warns when none appears within timeoutMs.
template <class T> void whenModalOf(std::function<void(T *)> answer, int timeoutMs = 5000)
{
    auto *timer = new QTimer(qApp);
    auto *waited = new int(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, waited, answer, timeoutMs]() {
        T *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            answer(modal);
            return;
        }
        *waited += 10;
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            qWarning("whenModalOf: no modal widget of the expected kind appeared");
        }
    });
    timer->start();
}

/// Clicks the button captioned `caption` in the dialog `w`; when there is none, rejects the
/// dialog so a test never hangs in its modal loop. Returns whether the button was there.
inline bool clickOrClose(QWidget *w, const QString &caption)
{
    if (testsupport::clickButton(w, caption))
        return true;
    if (auto *d = qobject_cast<QDialog *>(w))
        d->reject();
    else
        w->close();
    return false;
}

} // namespace dialogtest
