#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace testsupport
{

namespace
{

// The test function (and data row) running now; a watcher belongs to it.
QByteArray currentTest()
{
    const char *fn = QTest::currentTestFunction();
    const char *tag = QTest::currentDataTag();
    return QByteArray(fn ? fn : "") + '/' + QByteArray(tag ? tag : "");
}

QString describe(QWidget *w)
{
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->windowTitle());
}

void closeModal(QWidget *w)
{
    if (auto *d = qobject_cast<QDialog *>(w))
        d->reject();
    else
        w->close();
}

// Polls from the event loop with its own timer, against a monotonic clock: ticks are only
// delivered while an event loop runs, so they say nothing about how long anything took.
// After a stretch without ticks (the code under test blocked, say in a slow connect) the
// deadline waits until the event loop has run freely for a moment: the first tick after the
// block can come from a processEvents() just before the awaited box is shown.
class ModalWatcher final : public QObject
{
public:
    ModalWatcher(std::function<bool(QWidget *)> match, std::function<void(QWidget *)> answer, int timeoutMs,
                 const char *what, Modal expectation)
        : QObject(qApp), fMatch(std::move(match)), fAnswer(std::move(answer)), fTimeoutMs(timeoutMs),
          fWhat(QString::fromLatin1(what)), fExpectation(expectation), fTest(currentTest())
    {
        fClock.start();
        fTicks.start();
        fTimer.setInterval(10);
        QObject::connect(&fTimer, &QTimer::timeout, this, [this] { poll(); });
        fTimer.start();
    }

private:
    enum State { Waiting, Answered, Sweeping };
    static constexpr qint64 BlockedGapMs = 250;
    static constexpr qint64 SettleMs = 500;

    void finish()
    {
        fTimer.stop();
        deleteLater();
    }

    void fail(const QString &message) { QTest::qFail(qPrintable(message), __FILE__, __LINE__); }

    // True once the deadline has passed and the event loop has been free since a block.
    bool expired()
    {
        const qint64 now = fTicks.elapsed();
        if (now - fLastTick > BlockedGapMs)
            fSettledAt = now + SettleMs;
        fLastTick = now;
        return fClock.elapsed() > fTimeoutMs && now > fSettledAt;
    }

    void poll()
    {
        if (currentTest() != fTest) {
            // The test that waited has ended; what it waited for is no longer anyone's.
            if (fState == Waiting && fExpectation == Modal::Required)
                qWarning("watchModal: the test ended before a modal %s appeared", qPrintable(fWhat));
            finish();
            return;
        }
        const bool late = expired();
        QWidget *modal = QApplication::activeModalWidget();
        const bool shown = modal && modal->isVisible();
        switch (fState) {
        case Waiting:
            if (shown && fMatch(modal)) {
                fState = Answered;
                fAnswered = modal;
                fClock.restart();
                const auto answer = fAnswer; // the answer may open nested boxes and watchers
                answer(modal);
                return;
            }
            if (!late)
                return;
            if (fExpectation == Modal::Optional) {
                finish();
                return;
            }
            if (shown) {
                fail(QStringLiteral("Expected a modal %1 within %2 ms; closed %3 instead")
                         .arg(fWhat)
                         .arg(fTimeoutMs)
                         .arg(describe(modal)));
                closeModal(modal);
            } else {
                fail(QStringLiteral("No modal %1 appeared within %2 ms").arg(fWhat).arg(fTimeoutMs));
            }
            fState = Sweeping;
            return;
        case Answered:
            if (!fAnswered || !fAnswered->isVisible()) {
                finish();
                return;
            }
            if (late) {
                fail(QStringLiteral("The modal %1 was still open %2 ms after its answer; closed it")
                         .arg(describe(fAnswered))
                         .arg(fTimeoutMs));
                closeModal(fAnswered);
                fState = Sweeping;
            }
            return;
        case Sweeping:
            // The test has failed already; nothing it shows from now on can be answered.
            if (shown) {
                qWarning("watchModal: closing %s, shown after the test failed", qPrintable(describe(modal)));
                closeModal(modal);
            }
            return;
        }
    }

    std::function<bool(QWidget *)> fMatch;
    std::function<void(QWidget *)> fAnswer;
    int fTimeoutMs;
    QString fWhat;
    Modal fExpectation;
    QByteArray fTest;
    QTimer fTimer;
    QElapsedTimer fClock; // since the watcher began waiting, or since its answer
    QElapsedTimer fTicks; // for the gaps between ticks
    qint64 fLastTick = 0;
    qint64 fSettledAt = 0;
    State fState = Waiting;
    QPointer<QWidget> fAnswered;
};

} // namespace

void watchModal(std::function<bool(QWidget *)> match, std::function<void(QWidget *)> answer, int timeoutMs,
                const char *what, Modal expectation)
{
    new ModalWatcher(std::move(match), std::move(answer), timeoutMs, what, expectation);
}

void whenModal(std::function<void(QWidget *)> answer, int timeoutMs)
{
    watchModal([](QWidget *) { return true; }, std::move(answer), timeoutMs, "widget");
}

bool clickButton(QWidget *w, const QString &caption)
{
    const auto buttons = w->findChildren<QAbstractButton *>();
    for (QAbstractButton *b : buttons) {
        if (QString(b->text()).remove(QLatin1Char('&')) == caption) {
            b->click();
            return true;
        }
    }
    return false;
}

QString screenshotDir()
{
    QString dir = qEnvironmentVariable("CLEANSE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("CLEANSE_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QString writeScreenshot(QWidget *w, const QString &name)
{
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    w->grab().save(path);
    return path;
}

} // namespace testsupport
