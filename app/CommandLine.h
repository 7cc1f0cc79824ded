#pragma once
// The command-line modes that run without a window: listing and registering databases, the
// CSV report of the proposal, which is an editable plan, and applying an edited plan.
#include <QDate>
#include <QString>
#include <QStringList>

namespace cleanse
{

/// What the command line asked for.
struct CommandLine {
    bool help = false;
    bool version = false;
    bool listDatabases = false;
    bool report = false;
    QString apply;              ///< --apply PLAN (with --all-databases: the folder of plans)
    bool dryRun = false;        ///< --dry-run: --apply checks and counts, and writes nothing
    bool allDatabases = false;  ///< --all-databases
    QString output;             ///< --output DIR (--report --all-databases)
    int jobs = 1;               ///< --jobs N (--all-databases): databases worked on at once
    QString oneDatabase;        ///< the registered database a child run of --all-databases takes
    QString database;           ///< --database PATH
    QString undo;               ///< --undo JOURNAL
    bool databaseMoved = false; ///< --database-moved: the journal's database is now at another path or server
    QStringList registerDatabase; ///< --register-database NAME PATH (two values)
    QDate asOf;                   ///< --as-of YYYY-MM-DD
    QString supplierList;         ///< --supplier-list FILE
    bool history = false;         ///< --history
    QString error;                ///< a usage error; empty when the arguments were fine
    QString helpText;

    /// True when the run needs no window.
    bool headless() const
    {
        return help || version || listDatabases || report || !apply.isEmpty() || !undo.isEmpty() ||
               !registerDatabase.isEmpty() || history || !error.isEmpty();
    }
};

/// Parses the program's arguments (argv[0] first).
CommandLine parseCommandLine(const QStringList &arguments);

/// Runs a headless mode; returns the process exit status.
int runHeadless(const CommandLine &cmd);

/// The database to open when no window asks: --database, else the only registered one.
/// Empty with `why` set when none can be chosen.
QString databaseForReport(const QString &explicitPath, QString *why);

/// Connection user name from the settings (default "SYSDBA").
QString databaseUserName();

/// Code page of the store's text kept in character set NONE, from the setting
/// Database\CodePage (default "Windows-1252", the store system's own).
QString databaseCodePage();

} // namespace cleanse
