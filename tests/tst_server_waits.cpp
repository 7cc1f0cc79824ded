// A database server that stops answering while the program waits on it (its process paused
// with SIGSTOP, as a full disk or a hung machine would leave it): the headless commands and
// the progress window say so within the threshold (Database\NoAnswerSeconds, 2 s here), the
// work goes on once the server answers, and a stop meanwhile changes nothing.
#include "db/DemoDatabase.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "platform/sql/FbServerWait.h"
#include "services/Signals.h"
#include "services/frm_progress.h"
#include "services/uProgress.h"
#include "services/uVQ32Reg.h"
#include "support/RegistrySandbox.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>

namespace
{

constexpr int NoAnswerSeconds = 2;

const QRegularExpression kWaitingLine(
    QStringLiteral("The database server has not answered for (\\d+) s; still waiting\\. Stop with Ctrl\\+C: "
                   "nothing will have been changed\\."));
const QRegularExpression kStoppingLine(
    QStringLiteral("The database server has not answered for \\d+ s; still waiting\\. Stopping: the work in "
                   "progress is rolled back when the server answers, or discarded by the database if the "
                   "program has to end first; nothing will have been changed\\."));

pid_t serverPid()
{
    QFile f(testserver::dir() + QStringLiteral("/server.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(f.readAll().trimmed().toLongLong());
}

/// The process state letter from /proc ('T' when stopped), or 0.
char processState(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
}

/// Pauses (SIGSTOP) or resumes (SIGCONT) the server and waits until it is so.
bool setServerPaused(bool paused)
{
    const pid_t pid = serverPid();
    if (pid <= 0 || ::kill(pid, paused ? SIGSTOP : SIGCONT) != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if ((processState(pid) == 'T') == paused)
            return true;
        QThread::msleep(20);
    }
    return false;
}

/// Reads the process's output until `pattern` shows in standard error (two minutes at most).
bool waitForError(QProcess &p, QByteArray *out, QByteArray *err, const QRegularExpression &pattern)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000) {
        *out += p.readAllStandardOutput();
        *err += p.readAllStandardError();
        if (pattern.match(QString::fromLocal8Bit(*err)).hasMatch())
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(200);
    }
    return false;
}

/// Reads standard output until `line` has come.
bool waitForLine(QProcess &p, QByteArray *out, const QByteArray &line)
{
    QElapsedTimer clock;
    clock.start();
    while (!out->contains(line + '\n') && clock.elapsed() < 120000) {
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(200);
        *out += p.readAllStandardOutput();
    }
    return out->contains(line + '\n');
}

bool finish(QProcess &p, QByteArray *out, QByteArray *err)
{
    const bool ended = p.waitForFinished(120000);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    *out += p.readAllStandardOutput();
    *err += p.readAllStandardError();
    return ended;
}

} // namespace

class TestServerWaits : public QObject
{
    Q_OBJECT

    RegistrySandbox sandbox; // the threshold setting, for this process and the ones it starts
    QTemporaryDir dir;
    QString pristine;
    QMap<QString, QStringList> before;
    int runs = 0;

    QString freshStore()
    {
        const QString store = dir.filePath(QStringLiteral("run%1.fdb").arg(++runs));
        return QFile::copy(pristine, store) ? store : QString();
    }

    QProcessEnvironment environment(const QString &logDir) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ISC_PASSWORD"), testserver::password());
        env.remove(QStringLiteral("ISC_USER"));
        env.insert(QStringLiteral("VQ32_LOG_DIR"), logDir);
        return env;
    }

    QString unchanged(const QString &store) const
    {
        const auto after = tableRows(*testserver::connectTo(store));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (after.value(it.key()) != *it)
                return it.key() + QStringLiteral(" changed");
        return {};
    }

private slots:
    void initTestCase()
    {
        TESTSERVER_REQUIRE();
        QVERIFY(sandbox.isValid());
        QVERIFY(dir.isValid());
        QVERIFY2(serverPid() > 0, "the test server's pid file is missing");
        TVQ32Reg().WriteInteger(QStringLiteral("Database"), QStringLiteral("NoAnswerSeconds"),
                                NoAnswerSeconds);
        pristine = dir.filePath(QStringLiteral("store.fdb"));
        DemoOptions options;
        options.scale = 0.05;
        options.asOf = QDate(2026, 6, 15);
        demodb::createDemoDatabase(pristine, options);
        before = tableRows(*testserver::connectTo(pristine));
        QVERIFY(before.value(QStringLiteral("TBL_PRODUCTS")).size() > 100);
    }

    // --report on a server that is paused before it starts: it says so on standard error and
    // in the log, keeps waiting, and once the server answers makes its plan as ever.
    void reportSaysSoAndGoesOn()
    {
        const QString store = freshStore();
        QVERIFY(!store.isEmpty());
        const QString logDir = dir.filePath(QStringLiteral("logs%1").arg(runs));
        const auto resume = qScopeGuard([] { setServerPaused(false); });
        QVERIFY(setServerPaused(true));
        QProcess p;
        p.setProcessEnvironment(environment(logDir));
        p.start(qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse"),
                {QStringLiteral("--report"), QStringLiteral("--as-of"), QStringLiteral("2026-06-15"),
                 QStringLiteral("--database"), testserver::databaseOn(store)});
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        QByteArray out, err;
        QVERIFY2(waitForError(p, &out, &err, kWaitingLine), err.constData());
        QCOMPARE(p.state(), QProcess::Running);
        QVERIFY(out.isEmpty());

        QVERIFY(setServerPaused(false));
        QVERIFY2(finish(p, &out, &err), "the report did not end once the server answered");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(out.startsWith("plan_for_database,"), out.left(200).constData());
        QVERIFY2(err.contains("The database server answered after "), err.constData());
        const int said = kWaitingLine.match(QString::fromLocal8Bit(err)).captured(1).toInt();
        QVERIFY2(said >= NoAnswerSeconds, err.constData());

        const QStringList log = testsupport::logFolderLines(logDir);
        QVERIFY2(!log.filter(kWaitingLine).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(!log.filter(QStringLiteral("The database server answered after ")).isEmpty());
    }

    // An apply whose first products are written when the server stops answering: SIGTERM during
    // the wait is acknowledged, and once the server answers the apply rolls back, changing nothing.
    void stopDuringTheWaitChangesNothing()
    {
        const QString store = freshStore();
        QVERIFY(!store.isEmpty());
        const QString logDir = dir.filePath(QStringLiteral("logs%1").arg(runs));
        const auto resume = qScopeGuard([] { setServerPaused(false); });
        QProcess p;
        p.setProcessEnvironment(environment(logDir));
        // 5 ms a step, a grace period far beyond the test's waits.
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/cleanse_driver"),
                {QStringLiteral("apply"), testserver::databaseOn(store), QStringLiteral("5"),
                 QStringLiteral("600")});
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        QByteArray out, err;
        QVERIFY2(waitForLine(p, &out, "WRITING"), (out + p.readAllStandardError()).constData());
        QVERIFY(setServerPaused(true));
        QVERIFY2(waitForError(p, &out, &err, kWaitingLine), (out + err).constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(waitForError(p, &out, &err, kStoppingLine), (out + err).constData());
        QCOMPARE(p.state(), QProcess::Running);

        QVERIFY(setServerPaused(false));
        QVERIFY2(finish(p, &out, &err), "the apply did not end once the server answered");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 128 + SIGTERM);
        QVERIFY2(!out.contains("COMMITTED"), out.constData());
        const QStringList log = testsupport::logFolderLines(logDir);
        QVERIFY(!log.filter(QStringLiteral("Deactivating ")).isEmpty());
        QVERIFY(log.filter(QStringLiteral("Cleanse committed")).isEmpty());
        QCOMPARE(log.filter(QStringLiteral("the cleanse was rolled back and nothing was changed.")).size(),
                 1);
        QVERIFY(!log.filter(kStoppingLine).isEmpty());
        const QString changed = unchanged(store);
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }

    // The wizard's front end: a statement on a paused server runs on the connection's worker
    // while the progress window says so and offers Stop; Stop requests the stop and the work
    // ends with nothing changed. Last: it leaves this process with a stop requested.
    void windowSaysSoAndStops()
    {
        const QString store = freshStore();
        QVERIFY(!store.isEmpty());
        WindowWaitObserver observer;
        fbwait::install(&observer, NoAnswerSeconds);
        const auto uninstall = qScopeGuard([] { fbwait::install(nullptr); });
        const auto conx = testserver::connectTo(store);
        const auto resume = qScopeGuard([] { setServerPaused(false); });

        TProgress progress(poSpinner, true);
        QString shown;
        bool pressed = false;
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            TfmProgress *w = progress.form();
            if (pressed || !w->lbNoAnswer->isVisible())
                return;
            shown = w->lbNoAnswer->text();
            testsupport::writeScreenshot(w, QStringLiteral("progress-no-answer"));
            // Input other than Stop is dropped while the call waits.
            QTest::mouseClick(w->cmStop, Qt::LeftButton);
            pressed = true;
            setServerPaused(false);
        });

        bool stopped = false;
        {
            FbTransaction tx(*conx);
            FbQuery q(*conx);
            q.setSQL(QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = 'X' where SUPP_ID > 0"));
            QVERIFY(setServerPaused(true));
            watch.start();
            try {
                q.execSQL();
                stopsignal::checkPoint(); // where a step next looks
            } catch (const stopsignal::EStopRequested &) {
                stopped = true;
            } catch (const FbError &e) {
                stopped =
                    e.message().contains(QStringLiteral("cancel"), Qt::CaseInsensitive); // the cancelled call
            }
            watch.stop();
        }
        QVERIFY2(pressed, "the progress window never said the server was not answering");
        QVERIFY2(shown.contains(QRegularExpression(QStringLiteral(
                     "^The database server has not answered for \\d+ s; still waiting\\. Stop with "
                     "the Stop button: nothing will have been changed\\.$"))),
                 qPrintable(shown));
        QVERIFY(stopped);
        QCOMPARE(stopsignal::pending(), int(SIGINT));
        QVERIFY(!progress.form()->lbNoAnswer->isVisible());
        const QString changed = unchanged(store);
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }
};

QTEST_MAIN(TestServerWaits)
#include "tst_server_waits.moc"
