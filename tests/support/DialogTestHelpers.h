#pragma once
// Answering nested modal dialogs from tests: waits for a modal widget of a given kind,
// so a box raised from inside another dialog is not mistaken for its parent.
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <functional>

namespace dialogtest
{

/// Runs `answer` on the first active modal widget that is a T (see testsupport::watchModal:
/// real-time deadline; the test fails, and no box is left open, when none comes).
template <class T>
void whenModalOf(std::function<void(T *)> answer, int timeoutMs = testsupport::DefaultModalTimeoutMs,
                 testsupport::Modal expectation = testsupport::Modal::Required)
{
    testsupport::watchModal([](QWidget *w) { return qobject_cast<T *>(w) != nullptr; },
                            [answer](QWidget *w) { answer(static_cast<T *>(w)); }, timeoutMs,
                            T::staticMetaObject.className(), expectation);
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
