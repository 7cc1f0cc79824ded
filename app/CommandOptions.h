#pragma once
// What the command line asks for, as parseCommandLine reads it: the options, the mode they
// select and the rules of which options need or exclude which.
#include <QDate>
#include <QString>
#include <QStringList>

namespace cleanse
{

/// The headless modes, in the order one is taken when several are asked for; Wizard: none.
enum class RunMode {
    Help,
    Version,
    RegisterDatabase,
    ListDatabases,
    AllDatabases,
    Report,
    Apply,
    Undo,
    History,
    Wizard
};

/// What the command line asked for.
struct CommandLine {
    RunMode mode = RunMode::Wizard; ///< the mode the run takes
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
    bool headless() const { return mode != RunMode::Wizard || !error.isEmpty(); }
};

/// Parses the program's arguments (argv[0] first); a usage error is kept in `error`.
CommandLine parseCommandLine(const QStringList &arguments);

} // namespace cleanse
