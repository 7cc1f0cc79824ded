/*
 * Filters mouse events application-wide. Presses and double-clicks on the watched window are
 * swallowed, along with their release, while busy or within a double-click interval of the settle
 * point. A modal dialog hiding sets that point and calls modalClosed. Every press and release on
 * any window updates the timestamp that settle copies.
 */
#include "app/PressFilter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace cleanse
{

PressFilter::PressFilter(QWidget *window, std::function<bool()> busy, std::function<void()> modalClosed)
    : fWindow(window), fBusy(std::move(busy)), fModalClosed(std::move(modalClosed))
{
    qApp->installEventFilter(this);
}

PressFilter::~PressFilter()
{
    qApp->removeEventFilter(this);
}

void PressFilter::settle()
{
    fSettleStamp = fLastMouseStamp;
}

bool PressFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const quint64 stamp = static_cast<QMouseEvent *>(event)->timestamp();
        auto *w = qobject_cast<QWidget *>(watched);
        const bool mine = w && w->window() == fWindow;
        if (event->type() == QEvent::MouseButtonRelease) {
            fLastMouseStamp = stamp;
            if (mine && fSwallowRelease) {
                fSwallowRelease = false;
                return true;
            }
            return false;
        }
        fLastMouseStamp = stamp;
        // Example: with a settle at stamp 1000 and a 400 ms interval, presses stamped 1000 to 1399
        // are swallowed; one at 1400 passes.
        const bool early = fSettleStamp && stamp >= *fSettleStamp &&
                           stamp - *fSettleStamp < quint64(QApplication::doubleClickInterval());
        if (mine && (fBusy() || early)) {
            fSwallowRelease = true;
            return true;
        }
        return false;
    }
    case QEvent::Hide: {
        // A dialog closing: the click that closed it must not go on to act on the window.
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w != fWindow && w->isWindow() && w->isModal()) {
            settle();
            fModalClosed();
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace cleanse
