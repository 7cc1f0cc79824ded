// The modal watchers the widget tests answer dialogs with: a dialog that is not answered in
// time fails the test and is closed, so no test waits for ever in a modal loop.
#include "services/AdvDialogs.h"
#include "support/DialogTestHelpers.h"

#include <QElapsedTimer>
#include <QInputDialog>
#include <QTest>
#include <QThread>

class TestTestSupport : public QObject
{
    Q_OBJECT

private slots:
    void answersAfterABlockedEventLoop()
    {
        // The deadline is real time, and a box found at the first look after a long block
        // (a slow connect) is still answered.
        bool answered = false;
        dialogtest::whenModalOf<TMessageForm>(
            [&answered](TMessageForm *box) {
                answered = true;
                dialogtest::clickOrClose(box, QStringLiteral("Ok"));
            },
            300);
        QThread::msleep(600);
        AdvErrorDlg(QStringLiteral("after a slow step"));
        QVERIFY(answered);
    }

    void unansweredBoxIsClosed_data()
    {
        QTest::addColumn<int>("waitBeforeMs");
        QTest::addColumn<bool>("answerLeavesItOpen");
        // The box comes after the deadline (the event loop ran meanwhile): the test fails and
        // the late box is closed instead of waiting for ever.
        QTest::newRow("box after the deadline") << 500 << false;
        // The answer found no button to press: the box is closed at the deadline.
        QTest::newRow("answer leaves the box open") << 0 << true;
    }
    void unansweredBoxIsClosed()
    {
        QFETCH(int, waitBeforeMs);
        QFETCH(bool, answerLeavesItOpen);
        dialogtest::whenModalOf<TMessageForm>(
            [answerLeavesItOpen](TMessageForm *box) {
                if (!answerLeavesItOpen)
                    box->close();
            },
            200);
        QEXPECT_FAIL("", "the watcher fails the test when the box is not answered in time", Continue);
        if (waitBeforeMs > 0)
            QTest::qWait(waitBeforeMs);
        QElapsedTimer clock;
        clock.start();
        AdvErrorDlg(QStringLiteral("nobody answers this"));
        QVERIFY(clock.elapsed() < 5000);
    }

    void boxOfAnotherKindIsClosed()
    {
        QEXPECT_FAIL("", "a box of another kind than the one waited for fails the test", Continue);
        dialogtest::whenModalOf<QInputDialog>([](QInputDialog *d) { d->accept(); }, 200);
        AdvErrorDlg(QStringLiteral("not the expected dialog"));
    }

    void optionalWatcherEndsQuietly()
    {
        bool ran = false;
        testsupport::watchModal([](QWidget *) { return true; }, [&ran](QWidget *) { ran = true; }, 100,
                                "widget", testsupport::Modal::Optional);
        QTest::qWait(300);
        QVERIFY(!ran);
    }
};

QTEST_MAIN(TestTestSupport)
#include "tst_testSupport.moc"
