#include "platform/registry/RegStore.h"
#include "services/Failure.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "support/UtilsTestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempServicesEnv;

namespace
{

QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

QDateTime at(int y, int m, int d, int h = 12, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, mi, s));
}

// The settings branch as another program would write it: only the debug level, as a dword
// (the file's size does not change with the level) or as the given text.
QByteArray settingsWithLevel(const QString &level, bool asText = false)
{
    TVQ32Reg reg;
    regstore::RegTree tree;
    tree.create(reg.rootKeyName() + QLatin1Char('\\') + TVQ32Reg::rootPath() + QStringLiteral("\\Debug"))
        ->setValue(asText ? regstore::RegValue::fromString(QStringLiteral("DebugLevel"), level)
                          : regstore::RegValue::fromDWord(QStringLiteral("DebugLevel"), level.toUInt()));
    return regstore::formatRegText(tree);
}

timespec modificationTime(const QString &path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

void setModificationTime(const QString &path, const timespec &t)
{
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Writes the file the way an editor that saves in place does: same inode, no truncation first.
bool overwriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    return f.write(bytes) == bytes.size() && f.resize(bytes.size());
}

// Writes the file the way a careful program does: a new file renamed over the old one.
bool replaceByRename(const QString &path, const QByteArray &bytes)
{
    const QString tmp = path + QStringLiteral(".new");
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0;
}

// Child process: takes the settings file's lock and keeps it until killed.
int holdLockMain(const QString &file)
{
    regstore::RegStore(file).update([](regstore::RegTree &) {
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
        return false;
    });
    return 0;
}

} // namespace

class TestULog : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup()
    {
        QLocale::setDefault(QLocale::system());
        QVERIFY(!CLog::instance());
    }

    void fileNames_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("logName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ISO year before New Year") << at(2021, 1, 2) << ""
                                                  << "tst_uLog_2020_53.log";
        QTest::newRow("ISO year after New Year") << at(2024, 12, 30) << ""
                                                 << "tst_uLog_2025_01.log";
        QTest::newRow("mid December") << at(2025, 12, 14) << ""
                                      << "tst_uLog_2025_50.log";
        QTest::newRow("named: calendar year") << at(2024, 12, 30) << "trace"
                                              << "trace_2024_01.log";
        QTest::newRow("named: extension dropped") << at(2021, 1, 2) << "trace.txt"
                                                  << "trace_2021_53.log";
        QTest::newRow("named: last extension only") << at(2025, 12, 14) << "a.b.txt"
                                                    << "a.b_2025_50.log";
        QTest::newRow("named with _: kept") << at(2025, 12, 14) << "my_trace.txt"
                                            << "my_trace.txt";
        QTest::newRow("named with _: no extension") << at(2025, 12, 14) << "no_ext"
                                                    << "no_ext";
    }
    void fileNames()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, logName);
        QFETCH(QString, expected);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        log.setClock([now] { return now; });
        QVERIFY(writeLog(QStringLiteral("line"), 0, logName));
        const QString path = QDir(env.logDir()).filePath(expected);
        QVERIFY2(readAll(path).endsWith(QStringLiteral("line\r\n")), qPrintable(path));
        const QString built = logName.isEmpty() ? log.getLogFileName(now) : log.getNamedLogFile(logName, now);
        QCOMPARE(QFileInfo(built).absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    }

    void lines_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("logName");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("expected");
        const QString indent(18, QLatin1Char(' '));
        QTest::newRow("plain") << "en_US"
                               << ""
                               << "Retired product 123"
                               << "25-12-14 18:05:09 Retired product 123\r\n";
        QTest::newRow("continuation under the message") << "en_US"
                                                        << ""
                                                        << "a\r\nb"
                                                        << "25-12-14 18:05:09 a\r\n" + indent + "b\r\n";
        QTest::newRow("bare LF continues the same way") << "en_US"
                                                        << ""
                                                        << "a\nb"
                                                        << "25-12-14 18:05:09 a\r\n" + indent + "b\r\n";
        QTest::newRow("Firebird message: CR LF, bare LF and a final LF")
            << "en_US"
            << ""
            << "Cannot retire 12\r\nlock conflict on no wait transaction\ndeadlock\n"
            << "25-12-14 18:05:09 Cannot retire 12\r\n" + indent +
                   "lock conflict on no wait transaction\r\n" + indent + "deadlock\r\n";
        QTest::newRow("trimmed") << "en_US"
                                 << ""
                                 << "  padded \t"
                                 << "25-12-14 18:05:09 padded\r\n";
        QTest::newRow("control characters and a final break") << "en_US"
                                                              << ""
                                                              << "\x01x\r\n"
                                                              << "25-12-14 18:05:09 x\r\n";
        QTest::newRow("empty") << "en_US"
                               << ""
                               << ""
                               << "25-12-14 18:05:09 \r\n";
        QTest::newRow("UTF-8") << "en_US"
                               << ""
                               << "Ünïcode €"
                               << "25-12-14 18:05:09 Ünïcode €\r\n";
        QTest::newRow("locale time separator") << "fi_FI"
                                               << ""
                                               << "x"
                                               << "25-12-14 18.05.09 x\r\n";
        QTest::newRow("named: untrimmed") << "en_US"
                                          << "trace"
                                          << "  padded  "
                                          << "251214 180509:   padded  \r\n";
        QTest::newRow("named: CR starts a new line") << "en_US"
                                                     << "trace"
                                                     << "a\rb"
                                                     << "251214 180509: \r\na\rb\r\n";
        QTest::newRow("named: LF alone stays") << "en_US"
                                               << "trace"
                                               << "a\nb"
                                               << "251214 180509: a\nb\r\n";
    }
    void lines()
    {
        QFETCH(QString, locale);
        QFETCH(QString, logName);
        QFETCH(QString, msg);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        TempServicesEnv env;
        QVERIFY(env.isValid());
        const QDateTime now = at(2025, 12, 14, 18, 5, 9);
        CLog log;
        log.setClock([now] { return now; });
        QVERIFY(writeLog(msg, 0, logName));
        QVERIFY(writeLog(msg, 0, logName));
        const QString path = logName.isEmpty() ? log.getLogFileName(now) : log.getNamedLogFile(logName, now);
        QCOMPARE(readAll(path), expected + expected); // appended, never rewritten
    }

    void debugLevel_data()
    {
        QTest::addColumn<int>("debugLevel");
        QTest::addColumn<int>("lineLevel");
        QTest::addColumn<bool>("written");
        QTest::newRow("level 0, always") << 0 << 0 << true;
        QTest::newRow("trace off") << 0 << 1 << false;
        QTest::newRow("trace on") << 1 << 1 << true;
        QTest::newRow("level 3 needs both bits") << 1 << 3 << false;
        QTest::newRow("level 3 with both bits") << 3 << 3 << true;
        QTest::newRow("other bit only") << 2 << 1 << false;
        QTest::newRow("level 0 under any mask") << 6 << 0 << true;
    }
    void debugLevel()
    {
        QFETCH(int, debugLevel);
        QFETCH(int, lineLevel);
        QFETCH(bool, written);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        TVQ32Reg().WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), debugLevel);
        QCOMPARE(getDebugLevel(), debugLevel);
        CLog log;
        QVERIFY(writeLog(QStringLiteral("trace line"), lineLevel));
        QVERIFY(writeLog(QStringLiteral("named line"), lineLevel, QStringLiteral("trace")));
        const QDateTime now = log.now();
        QCOMPARE(readAll(log.getLogFileName(now)).contains(QStringLiteral("trace line")), written);
        QCOMPARE(
            readAll(log.getNamedLogFile(QStringLiteral("trace"), now)).contains(QStringLiteral("named line")),
            written);
    }

    void debugLevelAppearsOnceRead()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        bool encoded = false;
        QCOMPARE(TVQ32Reg().GetDataType(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), encoded),
                 TVQ32Reg::rdUnknown);
        QVERIFY(writeLog(QStringLiteral("not written"), 1));
        QCOMPARE(TVQ32Reg().GetDataType(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), encoded),
                 TVQ32Reg::rdInteger);
        QCOMPARE(getDebugLevel(), 0);
    }

    void weekChangesAtMondayMidnight()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        log.setClock([] { return at(2025, 12, 14, 23, 59, 59); }); // Sunday
        QVERIFY(writeLog(QStringLiteral("sunday")));
        log.setClock([] { return at(2025, 12, 15, 0, 0, 0); }); // Monday
        QVERIFY(writeLog(QStringLiteral("monday")));
        const QDir dir(env.logDir());
        QCOMPARE(readAll(dir.filePath("tst_uLog_2025_50.log")),
                 QStringLiteral("25-12-14 23:59:59 sunday\r\n"));
        QCOMPARE(readAll(dir.filePath("tst_uLog_2025_51.log")),
                 QStringLiteral("25-12-15 00:00:00 monday\r\n"));
    }

    void missingFolderIsRecreated()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        QVERIFY(writeLog(QStringLiteral("first")));
        QVERIFY(QDir(env.logDir()).removeRecursively());
        QVERIFY(writeLog(QStringLiteral("second")));
        const QString text = readAll(log.getLogFileName(log.now()));
        QVERIFY2(text.endsWith(QStringLiteral(" second\r\n")) && !text.contains(QStringLiteral("first")),
                 qPrintable(text));
    }

    void oneLogObject()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        QVERIFY(writeLog(QStringLiteral("no log yet"))); // nothing to write to, still true
        QVERIFY(!QFileInfo::exists(env.logDir()));
        {
            CLog log;
            QCOMPARE(CLog::instance(), &log);
            // The weekly file exists, empty, from the start.
            QCOMPARE(QFileInfo(log.getLogFileName(log.now())).size(), qint64(0));
            QVERIFY(QFileInfo::exists(log.getLogFileName(log.now())));
            QVERIFY_THROWS_EXCEPTION(EAbort, CLog());
            QCOMPARE(CLog::instance(), &log);
            QVERIFY_THROWS_EXCEPTION(EAbort, InitialiseLog()); // nor through the unit
        }
        QVERIFY(!CLog::instance());
        InitialiseLog();
        QVERIFY(CLog::instance());
        QVERIFY(writeLog(QStringLiteral("through the unit's object")));
        FinaliseLog();
        QVERIFY(!CLog::instance());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("logName");
        QTest::addColumn<QString>("blockedName"); // made a folder so the file cannot be opened
        QTest::newRow("weekly file blocked") << ""
                                             << "<weekly>";
        QTest::newRow("named file blocked") << "my_trace.log"
                                            << "my_trace.log";
    }
    void failures()
    {
        QFETCH(QString, logName);
        QFETCH(QString, blockedName);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        const QDateTime now = at(2025, 12, 14);
        log.setClock([now] { return now; });
        if (blockedName == QLatin1String("<weekly>"))
            blockedName = QFileInfo(log.getLogFileName(now)).fileName();
        QVERIFY(QDir(env.logDir()).mkpath(blockedName));
        QVERIFY(!writeLog(QStringLiteral("x"), 0, logName));
    }

    // A disk that fills part-way through a line: the line is not left in part, and the caller
    // that must know learns why. The limit is the process's file size limit, set in a child.
    void lineWrittenWholeOrNotAtAll_data()
    {
        QTest::addColumn<int>("room"); // bytes the file may still grow by
        QTest::addColumn<QString>("how");
        QTest::newRow("part of a line fits, told") << 10 << "writeLogOrThrow";
        QTest::newRow("part of a line fits, swallowed") << 10 << "writeLog";
        QTest::newRow("nothing fits, told") << 0 << "writeLogOrThrow";
        QTest::newRow("part of a line fits, file kept open") << 10 << "LogLineWriter";
        QTest::newRow("nothing fits, file kept open") << 0 << "LogLineWriter";
    }
    void lineWrittenWholeOrNotAtAll()
    {
        QFETCH(int, room);
        QFETCH(QString, how);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        const QDateTime now = at(2025, 12, 14, 18, 5, 9);
        log.setClock([now] { return now; });
        QVERIFY(writeLog(QStringLiteral("before the disk filled")));
        const QString file = log.getLogFileName(log.now());
        QByteArray before = readAll(file).toUtf8();
        // The writer that keeps the file open has written a line before the disk fills.
        const bool keptOpen = how == QLatin1String("LogLineWriter");
        const QString opened = QStringLiteral("opened");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            LogLineWriter writer;
            qsizetype size = before.size();
            if (keptOpen) {
                writer.writeOrThrow(opened);
                size += formatLogLine(opened, now).toUtf8().size();
            }
            const rlimit limit{rlim_t(size + room), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const QString line = QStringLiteral("Deactivating 1234 a line longer than the room left");
            if (how == QLatin1String("writeLog"))
                ::_exit(writeLog(line) ? 1 : 0);
            try {
                if (keptOpen)
                    writer.writeOrThrow(line);
                else
                    writeLogOrThrow(line);
            } catch (const FileWriteError &e) {
                ::_exit(e.error() == EFBIG && e.path() == file && e.kind() == FbError::Kind::DiskFull ? 0
                                                                                                      : 2);
            }
            ::_exit(1);
        }
        if (keptOpen)
            before += formatLogLine(opened, now).toUtf8();
        int status = -1;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(readAll(file).toUtf8(), before);
        // The next line starts a line of its own.
        QVERIFY(writeLog(QStringLiteral("after")));
        const QByteArray after = readAll(file).toUtf8();
        QVERIFY2(after.startsWith(before) && after.count("\r\n") == before.count("\r\n") + 1 &&
                     after.endsWith(" after\r\n"),
                 after.constData());
    }

    // Whatever stops the debug level from being read, the lines that are always written are.
    // The writer that keeps the file open writes what writeLogOrThrow writes, each line in the
    // file when the call returns, and moves to the next week's file at the week's change.
    void writerWritesTheSameLines()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        QDateTime now = at(2025, 12, 14, 23, 59, 58); // Sunday
        log.setClock([&now] { return now; });
        const QStringList lines{
            QStringLiteral("Deactivating 1234 Bread Alpha"), QStringLiteral("  two\nlines \u00e9  "),
            QStringLiteral("Cleanse committed: 1 products retired, 0 moved, 1 suppliers retired")};
        const QString sunday = log.getLogFileName(now);
        for (const QString &l : lines)
            writeLogOrThrow(l);
        const QByteArray expected = readAll(sunday).toUtf8();
        QVERIFY(QFile::remove(sunday));

        LogLineWriter writer;
        QByteArray soFar;
        for (const QString &l : lines) {
            writer.writeOrThrow(l);
            soFar += formatLogLine(l, now).toUtf8();
            QCOMPARE(readAll(sunday).toUtf8(), soFar);
        }
        QCOMPARE(readAll(sunday).toUtf8(), expected);

        now = at(2025, 12, 15, 0, 0, 1); // Monday
        writer.writeOrThrow(QStringLiteral("next week"));
        QCOMPARE(readAll(sunday).toUtf8(), expected);
        QCOMPARE(readAll(log.getLogFileName(now)), formatLogLine(QStringLiteral("next week"), now));
    }

    // A weekly file that cannot be opened: the writer throws what writeLogOrThrow throws.
    void writerFailsLikeWriteLogOrThrow()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        const QDateTime now = at(2025, 12, 14);
        log.setClock([now] { return now; });
        const QString file = log.getLogFileName(now);
        QVERIFY(QDir().mkpath(file));
        LogLineWriter writer;
        try {
            writer.writeOrThrow(QStringLiteral("x"));
            QFAIL("no FileWriteError");
        } catch (const FileWriteError &e) {
            QCOMPARE(e.path(), file);
            QCOMPARE(e.error(), EISDIR);
        }
    }

    void unreadableLevelCountsAsZero_data()
    {
        QTest::addColumn<QByteArray>("settings"); // written to both branch files; empty: none
        QTest::addColumn<bool>("lockHeld");
        QTest::newRow("not a settings file") << QByteArray("this is not a registry file\r\n") << false;
        QTest::newRow("level stored as text") << settingsWithLevel(QStringLiteral("1"), true) << false;
        QTest::newRow("lock held too long") << QByteArray() << true;
    }
    void unreadableLevelCountsAsZero()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, lockHeld);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        if (!settings.isEmpty()) {
            for (const QString &f : {TVQ32Reg::machineFile(), TVQ32Reg::userFile()}) {
                QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
                QFile file(f);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(settings);
            }
        }
        QProcess holder;
        const int oldTimeout = regstore::RegStore::lockTimeout();
        if (lockHeld) {
            holder.start(QCoreApplication::applicationFilePath(), {"--hold", TVQ32Reg().branchFile()});
            QVERIFY(holder.waitForReadyRead(20000));
            QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
            regstore::RegStore::setLockTimeout(200);
        }
        CLog log;
        QVERIFY(writeLog(QStringLiteral("Deactivating 42"), 0));
        QVERIFY(writeLog(QStringLiteral("a trace"), 1));
        regstore::RegStore::setLockTimeout(oldTimeout);
        if (lockHeld) {
            holder.kill();
            holder.waitForFinished(10000);
        }
        const QString text = readAll(log.getLogFileName(log.now()));
        QVERIFY2(text.contains(QStringLiteral(" Deactivating 42\r\n")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("a trace")));
    }

    // The level is not read afresh for every line, yet a level another program writes into the
    // settings file between two lines takes effect on the second, however it writes it.
    void levelChangeTakesEffectOnNextLine_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("settleFirst"); // the file's last change lies well before the first line
        for (const bool settle : {false, true}) {
            const char *when = settle ? ", file settled" : ", file just written";
            QTest::addRow("in place, same size, time put back%s", when) << "in place" << settle;
            QTest::addRow("replaced, same size, time put back%s", when) << "replaced" << settle;
            QTest::addRow("by this process's store%s", when) << "store" << settle;
        }
    }
    void levelChangeTakesEffectOnNextLine()
    {
        QFETCH(QString, how);
        QFETCH(bool, settleFirst);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        const QString file = TVQ32Reg().branchFile();
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(replaceByRename(file, settingsWithLevel(QStringLiteral("0"))));
        if (settleFirst) {
            setModificationTime(file, timespec{modificationTime(file).tv_sec - 3600, 123456789});
            QTest::qWait(250);
        }
        const timespec before = modificationTime(file);

        CLog log;
        QVERIFY(writeLog(QStringLiteral("first trace"), 1));
        QVERIFY(writeLog(QStringLiteral("second trace"), 1)); // answered from what was read
        if (how == QLatin1String("store")) {
            TVQ32Reg().WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 1);
        } else {
            const QByteArray next = settingsWithLevel(QStringLiteral("1"));
            QCOMPARE(next.size(), QFileInfo(file).size());
            QVERIFY(how == QLatin1String("in place") ? overwriteInPlace(file, next)
                                                     : replaceByRename(file, next));
            setModificationTime(file, before);
        }
        QVERIFY(writeLog(QStringLiteral("third trace"), 1));
        const QString text = readAll(log.getLogFileName(log.now()));
        QVERIFY(!text.contains(QStringLiteral("first trace")) &&
                !text.contains(QStringLiteral("second trace")));
        QVERIFY2(text.contains(QStringLiteral(" third trace\r\n")), qPrintable(text));
        QCOMPARE(getDebugLevel(), 1);
    }

    void folderChoice_data()
    {
        QTest::addColumn<bool>("logsBlocked");  // a file named "logs" beside the program
        QTest::addColumn<QString>("stateHome"); // "<tmp>" for an absolute folder in the temp dir
        QTest::addColumn<QString>("expected");
        QTest::newRow("beside the program") << false << "<tmp>/state"
                                            << "<tmp>/prog/logs/";
        QTest::newRow("state folder") << true << "<tmp>/state"
                                      << "<tmp>/state/Tallomar/VQ32/logs/";
        QTest::newRow("default state folder") << true << ""
                                              << "<tmp>/home/.local/state/Tallomar/VQ32/logs/";
        QTest::newRow("relative state folder ignored") << true << "state"
                                                       << "<tmp>/home/.local/state/Tallomar/VQ32/logs/";
    }
    void folderChoice()
    {
        QFETCH(bool, logsBlocked);
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        const QString prog = env.path() + QStringLiteral("/prog");
        QVERIFY(QDir().mkpath(prog));
        if (logsBlocked) {
            QFile blocker(prog + QStringLiteral("/logs"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        env.setEnv("XDG_STATE_HOME",
                   QFile::encodeName(stateHome.replace(QStringLiteral("<tmp>"), env.path())));
        env.setEnv("HOME", QFile::encodeName(env.path() + QStringLiteral("/home")));
        expected.replace(QStringLiteral("<tmp>"), env.path());
        QCOMPARE(getLogFolderFor(prog), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // VQ32_LOG_DIR wins over both.
        QCOMPARE(getLogFolder(), env.logDir() + QStringLiteral("/"));
    }

    void installedProgramLogsToStateFolder()
    {
        // Even where /usr/bin can be written (as root), no logs folder is made there.
        TempServicesEnv env;
        QVERIFY(env.isValid());
        env.setEnv("XDG_STATE_HOME", QFile::encodeName(env.path() + QStringLiteral("/state")));
        const bool existed = QFileInfo::exists(QStringLiteral("/usr/bin/logs"));
        QCOMPARE(getLogFolderFor(QStringLiteral("/usr/bin")),
                 env.path() + QStringLiteral("/state/Tallomar/VQ32/logs/"));
        QCOMPARE(QFileInfo::exists(QStringLiteral("/usr/bin/logs")), existed);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdLockMain(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestULog tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_uLog.moc"
