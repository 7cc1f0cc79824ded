#include "services/uLog.h"

#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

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

// Appends `line` in one write, so lines of concurrent processes never interleave.
bool appendLine(const QString &fileName, const QString &line)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    file.write(line.toUtf8()); // a failed write loses the line but is not reported
    file.unsetError();
    file.close();
    return file.error() == QFileDevice::NoError;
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

void CLog::logMessage(const QString &msg)
{
    try {
        const QDateTime stamp = now();
        appendLine(getLogFileName(stamp), formatLogLine(msg, stamp));
    } catch (...) {
        // Logging never interrupts its caller; the line is lost.
    }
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
    QString body = msg;
    body.replace(kCrLf, kCrLf + QString(18, QLatin1Char(' ')));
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
    TVQ32Reg reg;
    return reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0);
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
                g_readingDebugLevel = false;
                throw;
            }
            g_readingDebugLevel = false;
        }
        if ((level & debugLevel) != level)
            return true;
        if (!logName.isEmpty()) {
            const QDateTime stamp = log->now();
            return appendLine(log->getNamedLogFile(logName, stamp), formatNamedLogLine(msg, stamp));
        }
        log->logMessage(msg);
        return true;
    } catch (...) {
        return false;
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
