#include "services/Unattended.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace
{

const char *const kSerialProperty = "unansweredPromptSerial";

bool isModalWindow(const QWidget *w)
{
    return w->isWindow() && w->windowModality() != Qt::NonModal;
}

} // namespace

QString missingDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const QString forced = qEnvironmentVariable("QT_QPA_PLATFORM").trimmed();
    if (forced.isEmpty())
        return x11 || wayland ? QString() : QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    // A list of platforms is tried in order: one that can start is enough.
    for (const QString &entry : forced.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb") ? x11 : name.startsWith(QLatin1String("wayland")) ? wayland : true)
            return {};
    }
    return QStringLiteral("QT_QPA_PLATFORM is \"%1\" and its display variable is not set").arg(forced);
#else
    return {};
#endif
}

bool platformHasNoScreen()
{
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

UnansweredPromptGuard::UnansweredPromptGuard(int timeoutMs) : fTimeoutMs(timeoutMs)
{
    qApp->installEventFilter(this);
}

UnansweredPromptGuard::~UnansweredPromptGuard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool UnansweredPromptGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (isModalWindow(w)) {
            // A window shown again gets a fresh deadline; the earlier timer sees the new serial.
            const int serial = ++fSerial;
            w->setProperty(kSerialProperty, serial);
            QPointer<QWidget> guarded(w);
            QTimer::singleShot(fTimeoutMs, this, [this, guarded, serial] {
                if (guarded)
                    expire(guarded, serial);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void UnansweredPromptGuard::expire(QWidget *window, int serial)
{
    if (!window->isVisible() || window->property(kSerialProperty).toInt() != serial)
        return;
    QStringList texts;
    const auto labels = window->findChildren<QLabel *>();
    for (const QLabel *l : labels)
        if (l->isVisibleTo(window) && !l->text().trimmed().isEmpty())
            texts << l->text().simplified();
    const QString line =
        QStringLiteral(
            "Nobody can answer the window \"%1\" on the %2 platform; it was cancelled after %3 s.%4")
            .arg(window->windowTitle(), QGuiApplication::platformName())
            .arg(fTimeoutMs / 1000)
            .arg(texts.isEmpty() ? QString() : QStringLiteral(" It said: ") + texts.join(QLatin1Char(' ')));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (auto *dialog = qobject_cast<QDialog *>(window))
        dialog->reject();
    else
        window->close();
}
