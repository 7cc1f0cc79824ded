// Stopping an apply that runs through the store's Firebird server (scripts/fbserver.sh), as a
// service manager, a logout or Ctrl+C would: cleanse_driver runs the program's own cleanse
// code and signal handling against a database the server holds, and is signalled once it has
// changed its first products. The rollback goes over the wire before the process ends.
#include "app/CleanseHistory.h"
#include "db/DemoDatabase.h"
#include "platform/sql/FbQuery.h"
#include "services/Signals.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace
{

// A few hundred products in the apply, built in a few seconds.
constexpr double DemoScale = 0.05;

/// Every row of every table, each table's rows as text, sorted.
using Snapshot = QMap<QString, QStringList>;

Snapshot snapshot(const QString &path)
{
    return tableRows(*testserver::connectTo(path));
}

/// The first row that differs, empty when every table is as it was.
QString firstDifference(const Snapshot &before, const Snapshot &after)
{
    if (before.keys() != after.keys())
        return QStringLiteral("the tables are not the same");
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QStringList &now = after[it.key()];
        for (qsizetype i = 0; i < std::max(it->size(), now.size()); ++i) {
            if (it->value(i) != now.value(i))
                return QStringLiteral("%1 row %2: \"%3\" is now \"%4\"")
                    .arg(it.key())
                    .arg(i)
                    .arg(it->value(i), now.value(i));
        }
    }
    return {};
}

/// Reads standard output until `line` has come.
bool waitFor(QProcess &p, QByteArray *out, const QByteArray &line)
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

/// The driver's environment: the server's password only there, settings and logs in `logDir`.
QProcessEnvironment driverEnvironment(const QString &logDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_PASSWORD"), testserver::password());
    env.remove(QStringLiteral("ISC_USER"));
    env.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"), logDir + QStringLiteral("/machine.reg"));
    env.insert(QStringLiteral("VQ32_REGISTRY_USER"), logDir + QStringLiteral("/user.reg"));
    env.insert(QStringLiteral("VQ32_LOG_DIR"), logDir);
    return env;
}

} // namespace

class TestServerSignals : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString driver;
    QString pristine; // the store as built; every run works on a copy
    Snapshot before;
    int runs = 0;

private slots:
    void initTestCase()
    {
        TESTSERVER_REQUIRE();
        driver = QCoreApplication::applicationDirPath() + QStringLiteral("/cleanse_driver");
        QVERIFY2(QFile::exists(driver), "cleanse_driver is not built beside the tests");
        QVERIFY(dir.isValid());
        pristine = dir.filePath(QStringLiteral("store.fdb"));
        DemoOptions options;
        options.scale = DemoScale;
        options.asOf = QDate(2026, 6, 15);
        demodb::createDemoDatabase(pristine, options);
        before = snapshot(pristine);
        QVERIFY(before.value(QStringLiteral("TBL_PRODUCTS")).size() > 100);
    }

    void applyStopsAndRollsBack_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
    }
    void applyStopsAndRollsBack()
    {
        QFETCH(int, signal);
        QFETCH(QString, name);
        QString store, logDir, out, err;
        int exitCode = -1;
        // A machine so busy that the apply commits before the signal lands gets another try
        // on a fresh copy, every step slowed down more.
        for (int delayMs = 2; delayMs <= 128; delayMs *= 4) {
            store = dir.filePath(QStringLiteral("run%1.fdb").arg(++runs));
            logDir = dir.filePath(QStringLiteral("logs%1").arg(runs));
            QVERIFY(QFile::copy(pristine, store));
            QProcess p;
            p.setProcessEnvironment(driverEnvironment(logDir));
            p.start(driver,
                    {QStringLiteral("apply"), testserver::databaseOn(store), QString::number(delayMs)});
            QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
            QByteArray stdOut;
            QVERIFY2(waitFor(p, &stdOut, "WRITING"), qPrintable(stdOut + p.readAllStandardError()));
            ::kill(pid_t(p.processId()), signal);
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished();
                QFAIL("the driver did not end after the signal");
            }
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            exitCode = p.exitCode();
            out = QString::fromUtf8(stdOut + p.readAllStandardOutput());
            err = QString::fromLocal8Bit(p.readAllStandardError());
            if (!out.contains(QStringLiteral("COMMITTED")))
                break;
            qInfo("the apply committed before the signal (%d ms a step); again, slower", delayMs);
        }
        QVERIFY2(!out.contains(QStringLiteral("COMMITTED")), "every apply committed before the signal");
        QCOMPARE(exitCode, 128 + signal);

        const QStringList lines = testsupport::logFolderLines(logDir);
        QVERIFY2(!lines.filter(QStringLiteral("Deactivating ")).isEmpty(), "the apply had not begun");
        QVERIFY(lines.filter(QStringLiteral("Cleanse committed")).isEmpty());
        const QStringList rolledBack = lines.filter(QStringLiteral("rolled back"));
        QCOMPARE(rolledBack.size(), 1);
        QVERIFY2(
            rolledBack.first().endsWith(QStringLiteral("Stopped by %1. - the cleanse was rolled back and "
                                                       "nothing was changed.")
                                            .arg(name)),
            qPrintable(rolledBack.first()));
        const QString stop =
            QStringLiteral("Stopped by %1 (exit status %2); the step in progress was abandoned.")
                .arg(name)
                .arg(128 + signal);
        QCOMPARE(lines.filter(stop).size(), 1);
        QVERIFY2(err.contains(stop), qPrintable(err));
        QVERIFY(!(out + err + lines.join(QLatin1Char('\n'))).contains(testserver::password()));

        const QString changed = firstDifference(before, snapshot(store));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }

    // Just before its commit the apply can still be stopped, and a log line that cannot be
    // written still stops it; once committed, neither undoes the cleanse nor says it was undone.
    // The log is never left with part of a line.
    void aroundTheCommit_data()
    {
        QTest::addColumn<QString>("moment"); // see cleanse_driver
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("committed");
        QTest::addColumn<QString>("lastLogLine"); // the start of the log's last line
        QTest::addColumn<QString>("said");        // on standard error
        QTest::addColumn<QString>("history");     // the state the history finds in the database
        QTest::newRow("stopped at the commit")
            << "stop-at-commit" << 128 + SIGTERM << false
            << "Stopped by SIGTERM (exit status 143); the step in progress was abandoned."
            << "Stopped by SIGTERM (exit status 143); the step in progress was abandoned."
            << "rolled back";
        QTest::newRow("stopped once committed")
            << "stop-once-committed" << 0 << true
            << "Stopped by SIGTERM after the cleanse was committed; it stands (exit status 0)."
            << "Stopped by SIGTERM after the cleanse was committed; it stands (exit status 0)."
            << "committed";
        QTest::newRow("log full at the commit")
            << "log-full-at-commit" << 1 << false << "Deactivating "
            << "The disk holding the activity log %1 is full; the cleanse was rolled back and nothing "
               "was changed."
            << "rolled back";
        QTest::newRow("log full once committed")
            << "log-full-once-committed" << 0 << true << "Undo journal written: "
            << "The cleanse was committed and its changes stand, but the activity log %1 could not "
               "record it"
            << "committed";
        // Ended at once with its commit on the way: nothing may say the work was discarded, and the
        // history tells from the database that it did not land.
        QTest::newRow("stopped twice in the commit")
            << "stop-twice-in-commit" << int(stopsignal::kCommitUnknownStatus) << false
            << "Stopped by SIGTERM (exit status 3): ended while the commit of the cleanse was on its way to "
               "the database, so whether the cleanse was committed is unknown"
            << "Stopped by SIGTERM (exit status 3): ended while the commit of the cleanse was on its way"
            << "not committed";
    }
    void aroundTheCommit()
    {
        QFETCH(QString, moment);
        QFETCH(int, exitCode);
        QFETCH(bool, committed);
        QFETCH(QString, lastLogLine);
        QFETCH(QString, said);
        QFETCH(QString, history);
        const QString store = dir.filePath(QStringLiteral("run%1.fdb").arg(++runs));
        const QString logDir = dir.filePath(QStringLiteral("logs%1").arg(runs));
        QVERIFY(QFile::copy(pristine, store));
        QProcess p;
        p.setProcessEnvironment(driverEnvironment(logDir));
        p.start(driver, {QStringLiteral("apply"), testserver::databaseOn(store), QStringLiteral("0"),
                         QStringLiteral("20"), QStringLiteral("0"), moment});
        QVERIFY2(p.waitForFinished(120000), "the driver did not end");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(out.contains(moment.endsWith(QLatin1String("once-committed"))
                                  ? QStringLiteral("AFTER COMMIT")
                                  : QStringLiteral("AT COMMIT")),
                 qPrintable(out + err));
        QCOMPARE(p.exitCode(), exitCode);
        QCOMPARE(out.contains(QStringLiteral("COMMITTED")), committed);

        const QDir logs(logDir);
        const QStringList logFiles = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
        QCOMPARE(logFiles.size(), 1);
        const QString logFile = QDir::toNativeSeparators(logs.filePath(logFiles.first()));
        if (said.contains(QLatin1String("%1")))
            said = said.arg(logFile);
        QVERIFY2(err.contains(said), qPrintable(err));
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.endsWith("\r\n"), text.right(200).constData()); // no line left in part
        const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY2(lines.last().mid(18).startsWith(lastLogLine), qPrintable(lines.last()));
        QCOMPARE(lines.filter(QStringLiteral("Cleanse committed")).isEmpty(),
                 !committed || moment.startsWith(QLatin1String("log-full")));

        const QString changed = firstDifference(before, snapshot(store));
        QVERIFY2(changed.isEmpty() != committed, qPrintable(changed));
        QVERIFY2(!(err + lines.join(QLatin1Char('\n'))).contains(QStringLiteral("discards")),
                 qPrintable(err));

        const QList<cleanse::CleanseEntry> entries = cleanse::readCleanseHistory(logDir);
        QCOMPARE(entries.size(), 1);
        cleanse::CleanseEntry entry = entries.first();
        cleanse::checkAgainstDatabase(entry, *testserver::connectTo(store));
        QCOMPARE(cleanse::stateName(entry.state), history);
    }
};

QTEST_GUILESS_MAIN(TestServerSignals)
#include "tst_server_signals.moc"
