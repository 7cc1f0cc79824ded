#include "services/uLog.h"

#include "platform/registry/RegStore.h"
#include "services/Failure.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

CLog *g_log = nullptr;
std::unique_ptr<CLog> g_unitLog;
// Set while the debug level is read, so a line logged from inside the settings store cannot
// recurse into another read.
bool g_readingDebugLevel = false;

const QString kCrLf = QStringLiteral("\r\n");

QString twoDigits(int v)
{
    return PadLeft(QString::number(v), 2, QLatin1Char('0'), false);
}

// The name without its last extension; folders in the name are kept.
QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return dot > slash ? name.left(dot) : name;
}

// Removes blanks and control characters at both ends.
QString trimControls(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin) <= QLatin1Char(' '))
        ++begin;
    while (end > begin && s.at(end - 1) <= QLatin1Char(' '))
        --end;
    return s.mid(begin, end - begin);
}

// Appends `line` to the open file in one write, so lines of concurrent processes never
// interleave, and whole or not at all: what a short write (a disk filling up) left of it is cut
// off again. Returns 0, or the system's error number.
int writeLine(int fd, const QString &line)
{
    const off_t before = ::lseek(fd, 0, SEEK_END);
    const QByteArray bytes = line.toUtf8();
    qsizetype done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (error && done > 0 && before >= 0)
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
    return error;
}

// The log file opened for appending; -1 with errno set when it cannot be.
int openForAppend(const QString &fileName)
{
    return ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Opens the file, appends `line` (see writeLine) and closes it. Returns 0, or the system's error
// number.
int appendLine(const QString &fileName, const QString &line)
{
    const int fd = openForAppend(fileName);
    if (fd < 0)
        return errno ? errno : EIO;
    int error = writeLine(fd, line);
    if (::close(fd) != 0 && !error && errno != EINTR)
        error = errno;
    return error;
}

// The log object's weekly file for `stamp`; throws FileWriteError when its folder cannot be made.
QString weeklyFileOrThrow(const CLog &log, const QDateTime &stamp)
{
    try {
        return log.getLogFileName(stamp);
    } catch (const std::exception &) {
        // The folder cannot be made: errno still holds why.
        const int error = errno;
        const QString forced = qEnvironmentVariable("VQ32_LOG_DIR");
        throw FileWriteError(
            QStringLiteral("the activity log"),
            forced.isEmpty() ? QFileInfo(ModuleFileName()).absolutePath() + QStringLiteral("/logs") : forced,
            error);
    }
}

// What stat tells of a settings file: enough to see that it was replaced or rewritten.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp stampOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp();
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// File times advance in ticks of the kernel's coarse clock (whole seconds on some file systems),
// so a file rewritten within the tick of an earlier change keeps its time and, when the size
// stays, looks unchanged. A stamp proves the contents only once the file's last change lies
// further back than a tick from the moment the stamp was taken.
bool settled(const FileStamp &s, const timespec &takenAt)
{
    if (!s.exists)
        return true;
    const qint64 tick = s.mtime.tv_nsec == 0 ? 2000000000 : 100000000;
    return std::max(nanoseconds(s.mtime), nanoseconds(s.ctime)) + tick < nanoseconds(takenAt);
}

// The debug level as last read, with what decided it: the environment the branch files are
// named from, the machine-wide file and its folder (whether this process may write them chooses
// the branch) and the branch file that was read. Every log line asks for the level; while all of
// these stay as they were, the answer needs no lock and no parse.
struct DebugLevelCache {
    bool valid = false;
    QByteArrayList environment;
    QString machineFile;
    QString machineFolder;
    QString branchFile;
    FileStamp machineStamp;
    FileStamp folderStamp;
    FileStamp branchStamp;
    quint64 storeWrites = 0; // regstore::RegStore::writeCount() before the read
    int level = 0;
};
DebugLevelCache g_debugLevel;

QByteArrayList settingsEnvironment()
{
    return {qgetenv("VQ32_REGISTRY_MACHINE"), qgetenv("VQ32_REGISTRY_USER"), qgetenv("XDG_CONFIG_HOME"),
            qgetenv("HOME")};
}

bool debugLevelCacheHolds(const DebugLevelCache &c)
{
    return c.valid && c.storeWrites == regstore::RegStore::writeCount() &&
           c.environment == settingsEnvironment() && stampOf(c.machineFile) == c.machineStamp &&
           stampOf(c.machineFolder) == c.folderStamp &&
           (c.branchFile == c.machineFile || stampOf(c.branchFile) == c.branchStamp);
}

} // namespace

CLog::CLog() : fClock([] { return QDateTime::currentDateTime(); })
{
    if (g_log)
        throw EAbort();
    try {
        QFile file(getLogFileName(now()));
        if (!file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.close();
    } catch (...) {
        // A log that cannot be prepared now may still work for later lines.
    }
    g_log = this;
}

CLog::~CLog()
{
    if (g_log == this)
        g_log = nullptr;
}

CLog *CLog::instance()
{
    return g_log;
}

void CLog::setClock(std::function<QDateTime()> clock)
{
    fClock = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QDateTime CLog::now() const
{
    return fClock();
}

QString CLog::getLogFileName(const QDateTime &now) const
{
    int isoYear = 0;
    const int week = now.date().weekNumber(&isoYear);
    return getLogFolder() + QFileInfo(ModuleFileName()).completeBaseName() + QLatin1Char('_') +
           PadLeft(QString::number(isoYear), 4, QLatin1Char('0'), false) + QLatin1Char('_') +
           PadLeft(QString::number(week), 2, QLatin1Char('0'), false) + QStringLiteral(".log");
}

QString CLog::getNamedLogFile(const QString &logName, const QDateTime &now) const
{
    const QString folder = getLogFolder();
    if (logName.contains(QLatin1Char('_')))
        return folder + logName;
    // The calendar year here, not the ISO week-numbering year of the weekly file.
    return folder + withoutExtension(logName) + QLatin1Char('_') +
           PadLeft(QString::number(now.date().year()), 4, QLatin1Char('0'), false) + QLatin1Char('_') +
           PadLeft(QString::number(now.date().weekNumber()), 2, QLatin1Char('0'), false) +
           QStringLiteral(".log");
}

bool CLog::logMessage(const QString &msg)
{
    try {
        const QDateTime stamp = now();
        return appendLine(getLogFileName(stamp), formatLogLine(msg, stamp)) == 0;
    } catch (...) {
        // Logging never interrupts its caller; the line is lost.
        return false;
    }
}

void CLog::logMessageOrThrow(const QString &msg)
{
    const QDateTime stamp = now();
    const QString file = weeklyFileOrThrow(*this, stamp);
    if (const int error = appendLine(file, formatLogLine(msg, stamp)))
        throw FileWriteError(QStringLiteral("the activity log"), file, error);
}

QString getLogFolder()
{
    const QString forced = qEnvironmentVariable("VQ32_LOG_DIR");
    if (!forced.isEmpty())
        return IncludeBackslash(forced, true);
    return getLogFolderFor(QFileInfo(ModuleFileName()).absolutePath());
}

QString getLogFolderFor(const QString &programFolder)
{
    // A packaged program lives under /usr, which stays read-only even to root: a logs
    // folder there would outlive the package, so it logs to the user's state folder.
    const QString cleaned = QDir::cleanPath(programFolder);
    const bool installed = cleaned == QLatin1String("/usr") || cleaned.startsWith(QLatin1String("/usr/"));
    try {
        if (!installed) {
            const QString folder =
                IncludeBackslash(IncludeBackslash(programFolder, false) + QStringLiteral("logs"), true);
            if (QFileInfo(folder).isWritable())
                return folder;
        }
    } catch (const EInOutError &) {
        // An installed program in a system folder: fall through to the user's state folder.
    }
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return IncludeBackslash(state + QStringLiteral("/Tallomar/VQ32/logs"), true);
}

QString formatLogLine(const QString &msg, const QDateTime &now)
{
    // Firebird's messages break lines with a bare LF; either break continues under the message.
    QString body = msg;
    body.replace(kCrLf, QStringLiteral("\n"));
    body.replace(QLatin1Char('\n'), kCrLf + QString(18, QLatin1Char(' ')));
    body = trimControls(body);
    const QDate d = now.date();
    const QTime t = now.time();
    const QString ts = LocaleTimeSeparator();
    return twoDigits(d.year() % 100) + QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') +
           twoDigits(d.day()) + QLatin1Char(' ') + twoDigits(t.hour()) + ts + twoDigits(t.minute()) + ts +
           twoDigits(t.second()) + QLatin1Char(' ') + body + kCrLf;
}

QString formatNamedLogLine(const QString &msg, const QDateTime &now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    QString line = twoDigits(d.year() % 100) + twoDigits(d.month()) + twoDigits(d.day()) + QLatin1Char(' ') +
                   twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second()) + QStringLiteral(": ");
    if (msg.contains(QLatin1Char('\r')))
        line += kCrLf;
    return line + msg + kCrLf;
}

bool canWriteLog(QString *folder)
{
    CLog *log = CLog::instance();
    if (!log)
        return true;
    QString dir = qEnvironmentVariable("VQ32_LOG_DIR");
    try {
        dir = getLogFolder();
        QFile file(log->getLogFileName(log->now()));
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.close();
            return true;
        }
    } catch (...) {
        // The folder itself cannot be created.
    }
    if (folder)
        *folder = QDir::toNativeSeparators(
            dir.isEmpty() ? QFileInfo(ModuleFileName()).absolutePath() + QStringLiteral("/logs") : dir);
    return false;
}

int getDebugLevel()
{
    if (debugLevelCacheHolds(g_debugLevel))
        return g_debugLevel.level;

    g_debugLevel.valid = false;
    DebugLevelCache c;
    c.environment = settingsEnvironment();
    c.storeWrites = regstore::RegStore::writeCount();
    TVQ32Reg reg;
    c.machineFile = TVQ32Reg::machineFile();
    c.machineFolder = QFileInfo(c.machineFile).absolutePath();
    c.branchFile = reg.branchFile();
    timespec takenAt{};
    ::clock_gettime(CLOCK_REALTIME, &takenAt);
    // Stamps first: a change after them makes a stamp differ next time, never the other way round.
    c.machineStamp = stampOf(c.machineFile);
    c.folderStamp = stampOf(c.machineFolder);
    c.branchStamp = stampOf(c.branchFile);
    try {
        c.level = reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0);
    } catch (const ERegistryException &) {
        // A value of another type: as unreadable as a damaged file, and as lasting.
    } catch (const regstore::RegFormatError &) {
    } catch (...) {
        return 0; // a lock held too long, an I/O error: try again with the next line
    }
    c.valid = settled(c.branchStamp, takenAt);
    g_debugLevel = c;
    return c.level;
}

bool writeLog(const QString &msg, int level, const QString &logName)
{
    try {
        CLog *log = CLog::instance();
        if (!log)
            return true;
        int debugLevel = 0;
        if (!g_readingDebugLevel) {
            g_readingDebugLevel = true;
            try {
                debugLevel = getDebugLevel();
            } catch (...) {
                // A level that cannot be read counts as 0: lines that are always written still are.
                debugLevel = 0;
            }
            g_readingDebugLevel = false;
        }
        if ((level & debugLevel) != level)
            return true;
        if (!logName.isEmpty()) {
            const QDateTime stamp = log->now();
            return appendLine(log->getNamedLogFile(logName, stamp), formatNamedLogLine(msg, stamp)) == 0;
        }
        return log->logMessage(msg);
    } catch (...) {
        return false;
    }
}

void writeLogOrThrow(const QString &msg)
{
    if (CLog *log = CLog::instance())
        log->logMessageOrThrow(msg);
}

LogLineWriter::~LogLineWriter()
{
    closeFile();
}

void LogLineWriter::closeFile()
{
    if (fFd >= 0)
        ::close(fFd);
    fFd = -1;
}

void LogLineWriter::writeOrThrow(const QString &msg)
{
    CLog *log = CLog::instance();
    if (!log)
        return;
    const QDateTime stamp = log->now();
    int year = 0;
    const int week = stamp.date().weekNumber(&year);
    if (fFd < 0 || year != fYear || week != fWeek) {
        closeFile();
        fFile = weeklyFileOrThrow(*log, stamp);
        fFd = openForAppend(fFile);
        if (fFd < 0)
            throw FileWriteError(QStringLiteral("the activity log"), fFile, errno ? errno : EIO);
        fYear = year;
        fWeek = week;
    }
    if (const int error = writeLine(fFd, formatLogLine(msg, stamp))) {
        // The next line opens the file afresh, as a line of its own would.
        closeFile();
        throw FileWriteError(QStringLiteral("the activity log"), fFile, error);
    }
}

void InitialiseLog()
{
    if (!g_unitLog)
        g_unitLog = std::make_unique<CLog>();
}

void FinaliseLog()
{
    g_unitLog.reset();
}
