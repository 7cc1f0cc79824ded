#pragma once
// Activity log: one weekly text file per ISO week in the `logs` folder beside the program
// (or the user's state folder where that cannot be written), plus optional named files.
// Files are UTF-8, CR LF, only ever appended to and never held open between lines.
//
// The log folder is, in order of preference:
//   $VQ32_LOG_DIR when set (tests point it into a temporary folder);
//   <folder of the program file>/logs when it can be created and written;
//   $XDG_STATE_HOME/Tallomar/VQ32/logs (default ~/.local/state/Tallomar/VQ32/logs).
#include <QDateTime>
#include <QString>
#include <functional>

/// The process's one log object. Creating a second one throws EAbort.
class CLog
{
public:
    /// Registers this object as the log and creates the current weekly file when missing.
    CLog();
    ~CLog();
    CLog(const CLog &) = delete;
    CLog &operator=(const CLog &) = delete;

    /// The registered log object, or nullptr.
    static CLog *instance();

    /// Appends one line to the current weekly file; failures are swallowed and make it false.
    /// A line is written whole or not at all.
    bool logMessage(const QString &msg);
    /// Appends one line to the current weekly file, whole or not at all; throws FileWriteError
    /// naming the file and the system's error when it cannot be written.
    void logMessageOrThrow(const QString &msg);

    /// Full path of the weekly file for `now`; creates the log folder.
    QString getLogFileName(const QDateTime &now) const;
    /// Full path of the named log file `logName` for `now`; creates the log folder.
    QString getNamedLogFile(const QString &logName, const QDateTime &now) const;

    /// The clock lines are stamped with (local time); tests replace it.
    void setClock(std::function<QDateTime()> clock);
    /// The current time by the log's clock.
    QDateTime now() const;

private:
    std::function<QDateTime()> fClock;
};

/// The folder log files go to, ending in a separator; created when missing (EInOutError).
QString getLogFolder();
/// The log folder of a program file in `programFolder`: its `logs` subfolder when that can be
/// created and written, else the user's state folder. Ignores VQ32_LOG_DIR.
QString getLogFolderFor(const QString &programFolder);

/// "yy-mm-dd hh:nn:ss " + the trimmed message, CR LF; each line break inside it (CR LF or a bare
/// LF) becomes CR LF and 18 blanks, so continuation lines start under the message.
QString formatLogLine(const QString &msg, const QDateTime &now);
/// "yymmdd hhnnss: " + the message unchanged (on the next line when it holds a CR), CR LF.
QString formatNamedLogLine(const QString &msg, const QDateTime &now);

/// True when a line can be appended to the log object's current weekly file now (folder and
/// file are created when missing), or when there is no log object. Otherwise false, with
/// `folder` set to the log folder that cannot be written.
bool canWriteLog(QString *folder = nullptr);

/// Current debug bit mask ("Debug" / "DebugLevel" in the settings store, default 0); 0 when it
/// cannot be read. Read again whenever the settings file is not exactly as at the last read (its
/// identity, size and times, or a write by this process), so a level another program sets takes
/// effect on the next line; otherwise answered without reading the file.
int getDebugLevel();

/// Logs `msg` when every bit of `level` is set in the debug level (level 0: always, also when the
/// level cannot be read), to the weekly file or, with a log name, to that named file. False when
/// the line could not be written; never throws.
bool writeLog(const QString &msg, int level = 0, const QString &logName = QString());

/// Logs `msg` (level 0) to the weekly file of the log object, for a line that must reach the log
/// before the work goes on: throws FileWriteError, naming the log file and the system's error,
/// when it cannot be written. Does nothing without a log object.
void writeLogOrThrow(const QString &msg);

/// writeLogOrThrow for a run of many lines: the weekly file stays open between them (opened at
/// the first line, again when the week changes) instead of being opened and closed per line.
/// Every line is the same bytes, written the same way (one write, whole or not at all), and is
/// in the file when the call returns; a failure throws the same FileWriteError. Without a log
/// object nothing is written. Closes the file when destroyed.
class LogLineWriter
{
public:
    LogLineWriter() = default;
    ~LogLineWriter();
    LogLineWriter(const LogLineWriter &) = delete;
    LogLineWriter &operator=(const LogLineWriter &) = delete;

    /// Appends one line (level 0) to the log object's weekly file, or throws FileWriteError.
    void writeOrThrow(const QString &msg);

private:
    void closeFile();

    int fFd = -1;
    QString fFile;
    int fYear = 0;
    int fWeek = 0;
};

/// Start-up step of the unit: creates the log object.
void InitialiseLog();
/// End of the unit: frees the log object.
void FinaliseLog();
