// Stopping the program with SIGTERM, SIGINT and SIGHUP, and starting it where nobody can see
// it. Every case runs a real process, as a service manager, a logout or `timeout` would meet
// it: the program itself, or cleanse_driver, which runs the program's own cleanse code and
// signal handling with lines on standard output that say how far it got.
#include "app/CleanseHistory.h"
#include "db/DemoDatabase.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace
{

// Large enough that "Check Affected Products" runs for a good part of a second or more.
constexpr double DemoScale = 0.5;

/// How long to wait for a process to get somewhere: `ms` times CLEANSE_TEST_TIME_SCALE, which
/// the test command raises for builds that run several times slower (the sanitizer run).
int waitMs(int ms)
{
    // An unset, zero or non-numeric variable reads as 0, and 1 also leaves `ms` as it is; a scale
    // of 3 turns the 10000 ms start wait into 30000 ms.
    const int scale = qEnvironmentVariableIntValue("CLEANSE_TEST_TIME_SCALE");
    return scale > 1 ? ms * scale : ms;
}

// What a finished process left behind. When it had to be killed after the timeout, all fields keep
// these defaults, so an exit code of -1 with empty output means it never ended by itself.
struct Finished {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

} // namespace

// Each test starts the program or cleanse_driver with its own settings and log folder, reads
// standard output until the driver says how far it got, sends a signal, and then checks three
// things: the exit status 128 + signal, the stop line in that run's log folder, and storeState()
// against a value taken before.
class TestSignals : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString program;
    QString driver;
    QString database;
    // Wall time of an undisturbed --report on the demo store, measured once in initTestCase;
    // reportStopsInStepTwo aims its signal by it.
    qint64 reportMs = 0;
    // Counts calls to environment(), so each run gets a new runN folder; undoStopsOrStands also
    // names its store copy by it.
    int runs = 0;

    /// A fresh settings and log folder for each run.
    QProcessEnvironment environment(QString *logDir)
    {
        // Incrementing first makes the first run's folder run1. Settings files and logs go under
        // it so no run sees another's settings or log lines, and the offscreen platform lets the
        // GUI start without a display (noDisplay takes it out again).
        const QString base = dir.filePath(QStringLiteral("run%1").arg(++runs));
        *logDir = base + QStringLiteral("/logs");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"), base + QStringLiteral("/machine.reg"));
        env.insert(QStringLiteral("VQ32_REGISTRY_USER"), base + QStringLiteral("/user.reg"));
        env.insert(QStringLiteral("VQ32_LOG_DIR"), *logDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // A failed start fails the test but, being inside this helper, returns only from here.
    static void start(QProcess &p, const QString &exe, const QStringList &args,
                      const QProcessEnvironment &env)
    {
        p.setProcessEnvironment(env);
        p.start(exe, args);
        QVERIFY2(p.waitForStarted(waitMs(10000)), qPrintable(p.errorString()));
    }

    /// Reads standard output until `line` has come `count` times after the line `after`.
    static bool waitFor(QProcess &p, QByteArray *out, const QByteArray &after, const QByteArray &line,
                        int count = 1, int timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < waitMs(timeoutMs)) {
            const qsizetype from = after.isEmpty() ? 0 : out->indexOf(after + '\n');
            if (from >= 0) {
                int seen = 0;
                for (qsizetype at = out->indexOf(line + '\n', from); at >= 0;
                     at = out->indexOf(line + '\n', at + 1))
                    ++seen;
                if (seen >= count)
                    return true;
            }
            // A process that ended without the line gives false at once instead of running out the
            // timeout; new output is read only after the check, so what the caller already holds
            // is looked at first.
            if (p.state() == QProcess::NotRunning)
                return false;
            p.waitForReadyRead(200);
            *out += p.readAllStandardOutput();
        }
        return false;
    }

    // `out` carries what a waitFor already read from the process, since that output cannot be read
    // again. On timeout the process is killed and the default Finished is returned.
    static Finished finish(QProcess &p, QByteArray out = {}, int timeoutMs = 60000)
    {
        Finished f;
        if (!p.waitForFinished(waitMs(timeoutMs))) {
            p.kill();
            p.waitForFinished();
            return f;
        }
        f.crashed = p.exitStatus() != QProcess::NormalExit;
        f.exitCode = p.exitCode();
        f.out = QString::fromUtf8(out + p.readAllStandardOutput());
        f.err = QString::fromLocal8Bit(p.readAllStandardError());
        return f;
    }

    /// What a cleanse would change, summed up; equal before and after means nothing changed.
    QString storeState()
    {
        FbConnection conx;
        conx.setParam(QStringLiteral("database"), database);
        conx.connect();
        FbQuery q(conx);
        q.setSQL(QStringLiteral(
            "select (select count(*) from TBL_PRODUCTS where IS_ACTIVE = 'Y'), "
            "(select sum(CURRENT_CID) from TBL_PRODUCTS), "
            "(select count(*) from TBL_SUPPLIERS where IS_ACTIVE = 'Y' and SUPP_CODE not starting with '#'), "
            "(select count(*) from TBL_MASTER_STOCK), "
            "(select count(*) from TBL_PRODUCT_DETAILS where IS_ACTIVE = 'Y'), "
            "(select sum(SELL_PRICE) from TBL_PRODUCT_DETAILS) from RDB$DATABASE"));
        q.open();
        QStringList parts;
        for (int i = 0; i < 6; ++i)
            parts << q.fields(i).asString();
        q.close();
        conx.disconnect();
        return parts.join(QLatin1Char('/'));
    }

    // The three signals a stop is tested with, as one int column named "signal".
    static void addSignalRows()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    // The exit status is 128 plus the signal number, so SIGTERM (15) gives 143. Any signal other
    // than SIGTERM and SIGINT is named SIGHUP; only those three are ever passed.
    static QString stopLine(int signal)
    {
        const char *name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        return QStringLiteral("Stopped by %1 (exit status %2)").arg(QLatin1String(name)).arg(128 + signal);
    }

private slots:
    // The demo store is built once and shared by every test; undoStopsOrStands works on copies of
    // it, while the other tests expect to leave it as it was.
    void initTestCase()
    {
        const QString binaries = qEnvironmentVariable("CLEANSE_BINARY_DIR");
        program = binaries + QStringLiteral("/supplier-cleanse");
        driver = QCoreApplication::applicationDirPath() + QStringLiteral("/cleanse_driver");
        QVERIFY2(QFile::exists(program), "the program is not built beside the tests (run through CTest)");
        QVERIFY2(QFile::exists(driver), "cleanse_driver is not built beside the tests");
        QVERIFY(dir.isValid());

        database = dir.filePath(QStringLiteral("demo.fdb"));
        DemoOptions options;
        options.scale = DemoScale;
        options.asOf = QDate(2026, 6, 15);
        demodb::createDemoDatabase(database, options);

        // How long an undisturbed report takes, so a signal can be aimed into its second step.
        QString logDir;
        QProcess p;
        start(p, program, {QStringLiteral("--report"), QStringLiteral("--database"), database},
              environment(&logDir));
        QElapsedTimer clock;
        clock.start();
        // The timed report gets five minutes (scaled), far more than the default, since the demo
        // store is large.
        const Finished f = finish(p, {}, 300000);
        reportMs = clock.elapsed();
        QCOMPARE(f.exitCode, 0);
        QVERIFY(f.out.count(QLatin1Char('\n')) > 100);
        qInfo("a full report takes %lld ms", reportMs);
    }

    void reportStopsInStepTwo_data() { addSignalRows(); }
    void reportStopsInStepTwo()
    {
        QFETCH(int, signal);
        QString logDir;
        QProcess p;
        Finished last;
        // Step one is a few hundred look-ups; most of the run is step two. A machine busier
        // than at the measurement gets another try, aimed earlier.
        bool signalled = false;
        // The first try is aimed at 60% of the report's time, and each retry halves it until it
        // falls to 100 ms or less: a 4000 ms report is tried at 2400, 1200, 600, 300 and 150 ms.
        // `last` keeps the latest signalled run that printed no rows.
        for (int delay = int(reportMs * 6 / 10); !signalled && delay > 100; delay /= 2) {
            start(p, program, {QStringLiteral("--report"), QStringLiteral("--database"), database},
                  environment(&logDir));
            QTest::qSleep(delay);
            if (p.state() == QProcess::Running) {
                ::kill(pid_t(p.processId()), signal);
                signalled = true;
            } else {
                // Reaped before `p` is started again with a shorter delay.
                p.waitForFinished();
                continue;
            }
            // The report prints its rows only once both steps have run: rows mean the signal
            // came after the steps (during the printing or the checks after it), so try again.
            const Finished f = finish(p);
            if (!f.out.isEmpty()) {
                signalled = false;
                continue;
            }
            last = f;
        }
        // `signalled` stays true only for a run that was still running when signalled and printed
        // no rows.
        QVERIFY2(signalled, "every report ended before the signal");
        const Finished f = last;
        QVERIFY2(!f.crashed, qPrintable(f.err));
        QCOMPARE(f.exitCode, 128 + signal);
        QVERIFY2(f.out.isEmpty(), "an abandoned report printed rows");
        // Exactly one stop line for this signal, and it must say the step was abandoned.
        const QStringList stops = testsupport::logFolderLines(logDir).filter(stopLine(signal));
        QCOMPARE(stops.size(), 1);
        QVERIFY2(stops.first().endsWith(QStringLiteral("; the step in progress was abandoned.")),
                 qPrintable(stops.first()));
        QVERIFY2(f.err.contains(stopLine(signal)), qPrintable(f.err));
    }

    void applyStopsAndRollsBack_data() { addSignalRows(); }
    // The driver is stopped once it has printed WRITING after APPLY, so products are already
    // retired inside the open transaction; an unchanged storeState() then shows the rollback
    // reached the store.
    void applyStopsAndRollsBack()
    {
        QFETCH(int, signal);
        const QString before = storeState();
        QString logDir;
        QProcess p;
        start(p, driver, {QStringLiteral("apply"), database, QStringLiteral("1")}, environment(&logDir));
        QByteArray out;
        // Into the product phase: its first products are retired already, uncommitted.
        QVERIFY2(waitFor(p, &out, "APPLY", "WRITING"), out.constData());
        ::kill(pid_t(p.processId()), signal);
        const Finished f = finish(p, out);
        QVERIFY2(!f.crashed, qPrintable(f.err));
        QCOMPARE(f.exitCode, 128 + signal);
        QVERIFY(!f.out.contains(QStringLiteral("COMMITTED")));
        QCOMPARE(storeState(), before);

        const QStringList lines = testsupport::logFolderLines(logDir);
        // Without "Deactivating " the signal came before any write, and the rollback would prove
        // nothing.
        QVERIFY2(!lines.filter(QStringLiteral("Deactivating ")).isEmpty(), "the apply had not begun");
        QVERIFY(lines.filter(QStringLiteral("Cleanse committed")).isEmpty());
        // Exactly one rollback line: the apply rolled back once, not once per signal handler or
        // step.
        QCOMPARE(lines.filter(QStringLiteral("rolled back")).size(), 1);
        QCOMPARE(lines.filter(stopLine(signal)).size(), 1);
    }

    // The clock starts at the signal, so the 20 s bound covers the grace period and the forced
    // end; finish() allows 30 s so an overrun fails on that bound rather than on the kill.
    void applyStuckIsEndedAfterTheGracePeriod()
    {
        // A step that never reaches its next cancellation point (here: a progress step that
        // sleeps a minute in the middle of the apply) is ended after the grace period; the
        // uncommitted cleanse dies with the process.
        const QString before = storeState();
        QString logDir;
        QProcess p;
        start(p, driver,
              {QStringLiteral("apply"), database, QStringLiteral("0"), QStringLiteral("2"),
               QStringLiteral("60000")},
              environment(&logDir));
        QByteArray out;
        QVERIFY2(waitFor(p, &out, "APPLY", "STALLED"), out.constData());
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        const Finished f = finish(p, out, 30000);
        QVERIFY2(clock.elapsed() < 20000, "the stuck process was not ended in time");
        QCOMPARE(f.exitCode, 128 + SIGTERM);
        QCOMPARE(storeState(), before);
        const QStringList stops = testsupport::logFolderLines(logDir).filter(stopLine(SIGTERM));
        QCOMPARE(stops.size(), 1);
        // The one stop line must say the process was ended without waiting, not that the step
        // stopped at a cancellation point.
        QVERIFY2(stops.first().contains(QStringLiteral("ended without waiting")), qPrintable(stops.first()));
    }

    void undoStopsOrStands_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("at");
        QTest::newRow("SIGTERM while checking") << int(SIGTERM) << QByteArray("CHECKING");
        QTest::newRow("SIGINT while restoring") << int(SIGINT) << QByteArray("RESTORING");
        QTest::newRow("SIGHUP while restoring") << int(SIGHUP) << QByteArray("RESTORING");
        QTest::newRow("SIGTERM once committed") << int(SIGTERM) << QByteArray("UNDO COMMITTED");
        // Killed before it could write that it committed: the history still finds it undone.
        QTest::newRow("SIGKILL once committed") << int(SIGKILL) << QByteArray("UNDO COMMITTED");
    }
    // Each row first applies a cleanse to its own copy and takes its journal from that run's log
    // folder, then runs the undo and signals it at `at`. The history check must find the cleanse
    // undone only when the signal came once the undo had committed.
    void undoStopsOrStands()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, at);
        // A cleansed copy of the demo store and the journal of its cleanse.
        const QString store = dir.filePath(QStringLiteral("undo%1.fdb").arg(runs));
        QVERIFY(QFile::copy(database, store));
        const QString original = database;
        database = store;
        // Restores `database` even when a check fails, so later tests and storeState() use the
        // shared demo store again.
        const auto back = qScopeGuard([&] { database = original; });
        const QString before = storeState();
        QString applyLogs;
        QProcess apply;
        start(apply, driver, {QStringLiteral("apply"), store}, environment(&applyLogs));
        const Finished applied = finish(apply, {}, 300000);
        QCOMPARE(applied.exitCode, 0);
        // Exactly one journal is expected, because the apply had a log folder of its own.
        const QStringList journals = QDir(applyLogs).entryList({QStringLiteral("*.jsonl")}, QDir::Files);
        QCOMPARE(journals.size(), 1);
        const QString journal = QDir(applyLogs).filePath(journals.first());
        const QString cleansed = storeState();
        QVERIFY(cleansed != before);

        QString logDir;
        QProcess p;
        start(p, driver,
              {QStringLiteral("undo"), store, QStringLiteral("0"), QStringLiteral("20"), journal,
               QString::fromLatin1(at)},
              environment(&logDir));
        QByteArray out;
        // An empty `after` counts `at` from the start of the output.
        QVERIFY2(waitFor(p, &out, {}, at), out.constData());
        ::kill(pid_t(p.processId()), signal);
        const Finished f = finish(p, out);
        // Reads the journal again and checks it against the store over a fresh connection, so it
        // sees what the undo committed before the signal.
        const auto historyState = [&] {
            cleanse::CleanseEntry entry = cleanse::readCleanseEntry(journal);
            FbConnection conx;
            conx.setParam(QStringLiteral("database"), store);
            conx.connect();
            cleanse::checkAgainstDatabase(entry, conx);
            return cleanse::stateName(entry.state);
        };
        QCOMPARE(historyState(),
                 at == "UNDO COMMITTED" ? QStringLiteral("undone") : QStringLiteral("committed"));
        // SIGKILL cannot be caught: no exit status, log line or stop message is checked, only that
        // the committed undo put the store back.
        if (signal == SIGKILL) {
            QCOMPARE(storeState(), before);
            return;
        }
        QVERIFY2(!f.crashed, qPrintable(f.err));
        const QStringList lines = testsupport::logFolderLines(logDir);
        // A stop that comes after the commit leaves the undo standing and exits with 0, so the
        // store is back as it was before the apply.
        if (at == "UNDO COMMITTED") {
            // Committed before the stop could abandon it: it stands, and the status says so.
            QCOMPARE(f.exitCode, 0);
            QCOMPARE(storeState(), before);
            QCOMPARE(lines.filter(QStringLiteral("committed:")).size(), 1);
            QCOMPARE(lines.filter(QStringLiteral("after the undo was committed; it stands")).size(), 1);
        } else {
            // A stop before the commit rolls the undo back: the store stays cleansed, and the
            // status, log and standard error all name the signal.
            QCOMPARE(f.exitCode, 128 + signal);
            QCOMPARE(storeState(), cleansed);
            QVERIFY(lines.filter(QStringLiteral("committed:")).isEmpty());
            QCOMPARE(lines.filter(QStringLiteral("it was rolled back and nothing was changed")).size(), 1);
            QCOMPARE(lines.filter(stopLine(signal)).size(), 1);
            QVERIFY2(f.err.contains(stopLine(signal)), qPrintable(f.err));
        }
    }

    void wizardStopsInStepTwo_data() { addSignalRows(); }
    // The signal goes in once STEPPING follows STEP2, so step two is under way; the driver must
    // then report it abandoned and exit with 128 + signal.
    void wizardStopsInStepTwo()
    {
        QFETCH(int, signal);
        QString logDir;
        QProcess p;
        start(p, driver, {QStringLiteral("wizard"), database, QStringLiteral("2")}, environment(&logDir));
        QByteArray out;
        QVERIFY2(waitFor(p, &out, "STEP2", "STEPPING"), out.constData());
        ::kill(pid_t(p.processId()), signal);
        const Finished f = finish(p, out);
        QVERIFY2(!f.crashed, qPrintable(f.err));
        QCOMPARE(f.exitCode, 128 + signal);
        QVERIFY2(f.out.contains(QStringLiteral("STEP2 ABANDONED")), qPrintable(f.out));
        const QStringList stops = testsupport::logFolderLines(logDir).filter(stopLine(signal));
        QCOMPARE(stops.size(), 1);
        QVERIFY(stops.first().endsWith(QStringLiteral("abandoned.")));
    }

    // Started with no command-line mode, the program opens its wizard offscreen; after 1.5 s
    // (scaled) it is idle, and SIGTERM must still end it with the stop line logged.
    void idleWizardStops()
    {
        QString logDir;
        QProcess p;
        start(p, program, {QStringLiteral("--database"), database}, environment(&logDir));
        QTest::qSleep(waitMs(1500));
        ::kill(pid_t(p.processId()), SIGTERM);
        const Finished f = finish(p);
        QVERIFY2(!f.crashed, qPrintable(f.err));
        QCOMPARE(f.exitCode, 128 + SIGTERM);
        QCOMPARE(testsupport::logFolderLines(logDir).filter(stopLine(SIGTERM)).size(), 1);
    }

    void promptIsLeft_data() { addSignalRows(); }
    // After PROMPT the signal arrives while the prompt waits; the driver must print NOT ANSWERED
    // for it and AFTER right after, showing the next box did not wait either.
    void promptIsLeft()
    {
        QFETCH(int, signal);
        QString logDir;
        QProcess p;
        start(p, driver, {QStringLiteral("prompt")}, environment(&logDir));
        QByteArray out;
        QVERIFY2(waitFor(p, &out, {}, "PROMPT", 1, 30000), out.constData());
        ::kill(pid_t(p.processId()), signal);
        const Finished f = finish(p, out, 20000);
        QVERIFY2(!f.crashed, qPrintable(f.err));
        QCOMPARE(f.exitCode, 128 + signal);
        // The prompt counts as unanswered, and the box after it did not wait either.
        QVERIFY2(f.out.contains(QStringLiteral("NOT ANSWERED\nAFTER\n")), qPrintable(f.out));
        QCOMPARE(testsupport::logFolderLines(logDir).filter(stopLine(signal)).size(), 1);
    }

    // Rows for a missing or unusable display; `says` is the text the single error line must
    // contain.
    void noDisplay_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing set") << QString() << QString() << QStringLiteral("needs a display");
        QTest::newRow("xcb without DISPLAY")
            << QStringLiteral("xcb") << QString() << QStringLiteral("needs a display");
        QTest::newRow("DISPLAY that answers nobody")
            << QStringLiteral("xcb") << QStringLiteral(":79") << QStringLiteral("cannot open its window");
    }
    void noDisplay()
    {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, says);
        QString logDir;
        QProcessEnvironment env = environment(&logDir);
        // All three display variables go first, including the offscreen setting from
        // environment(), so only the row's own values reach the program.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess p;
        start(p, program, {QStringLiteral("--database"), database}, env);
        const Finished f = finish(p);
        QVERIFY2(!f.crashed, qPrintable(f.err));
        // Exit status 2 with nothing on standard output and exactly one error line, which names
        // the problem and points to --report.
        QCOMPARE(f.exitCode, 2);
        QVERIFY(f.out.isEmpty());
        const QStringList lines = f.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(says) && lines.first().contains(QStringLiteral("--report")),
                 qPrintable(f.err));
    }

    // The store does not exist, so the connection fails and its error box comes up offscreen. The
    // loop reads standard error until the line appears, the scaled minute passes, or the process
    // ends.
    void unansweredPromptFailsOffscreen()
    {
        // The connection error box comes up where nobody can see it: it is cancelled, said on
        // standard error, and the program can still be stopped.
        QString logDir;
        QProcess p;
        start(p, program, {QStringLiteral("--database"), dir.filePath(QStringLiteral("missing.fdb"))},
              environment(&logDir));
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        while (!err.contains("Nobody can answer") && clock.elapsed() < waitMs(60000) &&
               p.state() == QProcess::Running) {
            p.waitForReadyRead(500);
            err += p.readAllStandardError();
        }
        QVERIFY2(err.contains("Nobody can answer") && err.contains("missing.fdb"), err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        const Finished f = finish(p);
        QCOMPARE(f.exitCode, 128 + SIGTERM);
    }
};

// The test process itself needs no GUI; only the processes it starts use the offscreen platform.
QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
