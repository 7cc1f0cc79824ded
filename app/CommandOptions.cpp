// The program's options: what each one is, which mode it belongs to, and the rules of which
// options need or exclude which, read by parseCommandLine.
#include "app/CommandOptions.h"

#include "services/uVQ32Reg.h"

#include <QCommandLineParser>
#include <algorithm>

namespace cleanse
{

namespace
{

/// One option of the command line.
struct OptionSpec {
    // Every spelling of the option; parseCommandLine looks up the last one when it decides the
    // mode, so the long name goes last.
    QStringList names;
    QString description;
    QString valueName; ///< empty for a switch
    // Given to QCommandLineOption for the help text and for value() when the option is absent;
    // only --jobs has one, while cmd.jobs is set by parseJobs only when --jobs is given.
    QString defaultValue;
    RunMode mode;         ///< the mode it belongs to; Wizard: the wizard's, which other modes take too
    bool selects = false; ///< giving it asks for that mode
    // Set through HiddenFromHelp, so the option is left out of the help text but is still parsed.
    bool hidden = false;
};

/// The options, in the order the help lists them.
QList<OptionSpec> optionTable()
{
    // Each entry becomes one QCommandLineOption. When several selecting options are given,
    // parseCommandLine keeps the lowest RunMode, so the order of RunMode decides which mode wins,
    // not the order of this list.
    return {
        {{QStringLiteral("h"), QStringLiteral("help")},
         QStringLiteral("Shows this help."),
         {},
         {},
         RunMode::Help,
         true},
        {{QStringLiteral("v"), QStringLiteral("version")},
         QStringLiteral("Shows the program's version."),
         {},
         {},
         RunMode::Version,
         true},
        {{QStringLiteral("database")},
         QStringLiteral("Opens this database (a file path, host:path or host/port:path) "
                        "instead of choosing from the registered ones."),
         QStringLiteral("PATH"),
         {},
         RunMode::Wizard},
        {{QStringLiteral("list-databases")},
         QStringLiteral("Lists the registered databases."),
         {},
         {},
         RunMode::ListDatabases,
         true},
        {{QStringLiteral("register-database")},
         QStringLiteral("Registers a database: --register-database NAME PATH."),
         QStringLiteral("NAME"),
         {},
         RunMode::RegisterDatabase,
         true},
        {{QStringLiteral("report")},
         QStringLiteral("Prints the proposed cleanse as CSV, a plan --apply reads once edited, without a "
                        "window; changes nothing."),
         {},
         {},
         RunMode::Report,
         true},
        {{QStringLiteral("as-of")},
         QStringLiteral("Takes this date as today for the sales window of --report."),
         QStringLiteral("YYYY-MM-DD"),
         {},
         RunMode::Report},
        {{QStringLiteral("apply")},
         QStringLiteral("Checks an edited plan, as --report wrote it, against its database and applies it; "
                        "writes nothing when any row fails the check. With --all-databases: the folder "
                        "of the plans."),
         QStringLiteral("PLAN"),
         {},
         RunMode::Apply,
         true},
        {{QStringLiteral("all-databases")},
         QStringLiteral("Runs --report or --apply on every registered database in turn."),
         {},
         {},
         RunMode::AllDatabases,
         true},
        {{QStringLiteral("output")},
         QStringLiteral("With --report --all-databases: the folder that receives one plan per database."),
         QStringLiteral("DIR"),
         {},
         RunMode::AllDatabases},
        {{QStringLiteral("jobs")},
         QStringLiteral(
             "With --all-databases: works on up to N databases at once, each on a connection of its "
             "own (default 1); the lines still come in the list's order."),
         QStringLiteral("N"),
         QStringLiteral("1"),
         RunMode::AllDatabases},
        // A child run of --all-databases --jobs: the one registered database it takes.
        {{QStringLiteral("one-database")},
         {},
         QStringLiteral("NAME"),
         {},
         RunMode::AllDatabases,
         false,
         true},
        {{QStringLiteral("undo")},
         QStringLiteral(
             "Takes back the cleanse this undo journal recorded, when none of its rows has changed "
             "since; the database is the journal's unless --database names another."),
         QStringLiteral("JOURNAL"),
         {},
         RunMode::Undo,
         true},
        {{QStringLiteral("database-moved")},
         QStringLiteral("With --undo: the journal's database was moved or copied to the path or server "
                        "--database names; the database must still be the one the journal was written "
                        "for (its creation time)."),
         {},
         {},
         RunMode::Undo},
        {{QStringLiteral("dry-run")},
         QStringLiteral("With --apply: checks the plan as --apply does and prints what it would change, "
                        "writing nothing (no journal, no log line of a cleanse); the exit status is the "
                        "one --apply would have."),
         {},
         {},
         RunMode::Apply},
        {{QStringLiteral("supplier-list")},
         QStringLiteral("Matches the wholesaler's list in this file (five comma-separated fields a line) "
                        "instead of the built-in one or the setting Cleanse\\SupplierListFile; for the "
                        "wizard, --report and --apply."),
         QStringLiteral("FILE"),
         {},
         RunMode::Wizard},
        {{QStringLiteral("history")},
         QStringLiteral("Prints the cleanses recorded in the log folder, one line each "
                        "(of the database --database names, else of all)."),
         {},
         {},
         RunMode::History,
         true},
    };
}

/// What a rule asks of the options once it applies.
enum class Check {
    Value,  ///< the value of others[0] is not empty
    AnyOf,  ///< at least one of others is given
    AllOf,  ///< every one of others is given
    NoneOf, ///< none of others is given
    Parse,  ///< `parse` takes a value into the result, or says why it cannot
};

using Parser = QString (*)(const QCommandLineParser &p, CommandLine &cmd);

/// One rule of the options given together.
struct Rule {
    QStringList when; ///< the rule applies when all of these are given (none: always)
    // For Value only others[0] is read; Parse reads neither others nor text.
    Check check;
    QStringList others;
    QString text; ///< the usage error when the check fails
    // Used only with Check::Parse; it returns an empty string on success, else the usage error,
    // and may write fields of cmd as it goes.
    Parser parse = nullptr;
};

// Its rule has no 'when', so it runs on every command line and is the one check of positional
// arguments. Without --register-database any positional argument is an error. With it, exactly one
// must follow, the path, because the name is the option's own value. Example: '--register-database
// Shop /data/shop.fdb' gives rest = ["/data/shop.fdb"] and registerDatabase = ["Shop",
// "/data/shop.fdb"].
QString parsePositional(const QCommandLineParser &p, CommandLine &cmd)
{
    const QString reg = QStringLiteral("register-database");
    if (!p.isSet(reg)) {
        if (!p.positionalArguments().isEmpty())
            return QStringLiteral("Unexpected argument: %1").arg(p.positionalArguments().first());
        return QString();
    }
    const QStringList rest = p.positionalArguments();
    if (rest.size() != 1)
        return QStringLiteral("--register-database takes a name and a path.");
    // Refused here, before anything is written, so a bad name is a usage error (status 2).
    const QString problem = TVQ32Reg::databaseNameProblem(p.value(reg));
    if (!problem.isEmpty())
        return QStringLiteral("The database \"%1\" was not registered and nothing was written: %2.")
            .arg(p.value(reg), problem);
    const QString pathProblem = TVQ32Reg::databasePathProblem(rest.first());
    if (!pathProblem.isEmpty())
        return QStringLiteral("The database \"%1\" was not registered and nothing was written: %2.")
            .arg(p.value(reg), pathProblem);
    // Name first, then path, in the order runRegisterDatabase reads them with at(0) and at(1).
    cmd.registerDatabase = {p.value(reg), rest.first()};
    return QString();
}

// Runs only when --as-of is given. Text that is not an ISO date, or a date that cannot exist such
// as 2023-02-30, leaves asOf invalid and is refused with the text quoted back.
QString parseAsOf(const QCommandLineParser &p, CommandLine &cmd)
{
    const QString text = p.value(QStringLiteral("as-of"));
    cmd.asOf = QDate::fromString(text, Qt::ISODate);
    if (!cmd.asOf.isValid())
        return QStringLiteral("--as-of needs a date written YYYY-MM-DD, not \"%1\".").arg(text);
    return QString();
}

// Accepts only a whole number of 1 or more. "abc" fails toInt, "0" and "-2" fail the range check,
// and toInt also refuses values too large for an int. On failure cmd.jobs may hold 0, but the
// error is returned with it.
QString parseJobs(const QCommandLineParser &p, CommandLine &cmd)
{
    const QString text = p.value(QStringLiteral("jobs"));
    bool number = false;
    cmd.jobs = text.toInt(&number);
    if (!number || cmd.jobs < 1)
        return QStringLiteral("--jobs needs a whole number of databases to work on at once, 1 or more, "
                              "not \"%1\".")
            .arg(text);
    return QString();
}

/// Which options need or exclude which, checked in this order: the first that fails is the
/// usage error reported.
QList<Rule> ruleTable()
{
    // Turns a brace list of literals into a QStringList, so that each rule fits on one line of the
    // table.
    const auto o = [](std::initializer_list<const char *> names) {
        QStringList list;
        for (const char *n : names)
            list << QLatin1String(n);
        return list;
    };
    // Order matters here. The --history and --undo exclusions come before parsePositional, so
    // '--history --register-database X P' reports the --history rule, not the positional check.
    // --as-of is parsed before its pairing with --report is checked, so a bad date is reported
    // first. Only parsePositional has an empty 'when' and applies every time.
    return {
        {o({"supplier-list"}), Check::Value, o({"supplier-list"}),
         QStringLiteral("--supplier-list needs the path of a supplier list file.")},
        {o({"history"}), Check::NoneOf,
         o({"supplier-list", "report", "apply", "all-databases", "output", "undo", "list-databases",
            "register-database", "as-of"}),
         QStringLiteral("--history goes alone, or with --database.")},
        {o({"supplier-list"}), Check::NoneOf, o({"undo", "list-databases", "register-database"}),
         QStringLiteral("--supplier-list goes with the wizard, --report or --apply.")},
        {o({"dry-run"}), Check::AnyOf, o({"apply"}), QStringLiteral("--dry-run goes with --apply.")},
        {o({"database-moved"}), Check::AnyOf, o({"undo"}),
         QStringLiteral("--database-moved goes with --undo and --database.")},
        {o({"undo"}), Check::Value, o({"undo"}), QStringLiteral("--undo needs the path of an undo journal.")},
        {o({"undo"}), Check::NoneOf,
         o({"report", "list-databases", "register-database", "apply", "all-databases", "output"}),
         QStringLiteral("--undo goes alone, or with --database.")},
        {{}, Check::Parse, {}, {}, parsePositional},
        {o({"as-of"}), Check::Parse, {}, {}, parseAsOf},
        {o({"jobs"}), Check::Parse, {}, {}, parseJobs},
        {o({"as-of"}), Check::AnyOf, o({"report"}), QStringLiteral("--as-of goes with --report.")},
        {o({"apply"}), Check::Value, o({"apply"}), QStringLiteral("--apply needs the plan's file name.")},
        {o({"report"}), Check::NoneOf, o({"apply"}),
         QStringLiteral("--report and --apply do not go together.")},
        {o({"all-databases"}), Check::AnyOf, o({"report", "apply"}),
         QStringLiteral("--all-databases goes with --report or --apply.")},
        {o({"all-databases"}), Check::NoneOf, o({"database"}),
         QStringLiteral("--all-databases and --database do not go together.")},
        {o({"report", "all-databases"}), Check::Value, o({"output"}),
         QStringLiteral("--report --all-databases writes one plan per database into the folder "
                        "given with --output DIR.")},
        {o({"output"}), Check::AllOf, o({"report", "all-databases"}),
         QStringLiteral("--output goes with --report --all-databases.")},
        {o({"jobs"}), Check::AnyOf, o({"all-databases"}),
         QStringLiteral("--jobs goes with --all-databases.")},
        {o({"one-database"}), Check::AnyOf, o({"all-databases"}),
         QStringLiteral("--jobs goes with --all-databases.")},
    };
}

/// The usage error of the first rule the options given fail, or empty.
QString checkRules(const QCommandLineParser &p, CommandLine &cmd)
{
    // A rule applies only when every name in 'when' is set; std::all_of on an empty list is true,
    // so an empty 'when' always applies. The first failing rule's text, or a parser's own message,
    // is returned at once. Later rules, and their parsers, then never run, so cmd may be only
    // partly filled.
    const auto given = [&p](const QString &name) { return p.isSet(name); };
    for (const Rule &rule : ruleTable()) {
        if (!std::all_of(rule.when.cbegin(), rule.when.cend(), given))
            continue;
        bool holds = true;
        switch (rule.check) {
        case Check::Value:
            holds = !p.value(rule.others.first()).isEmpty();
            break;
        case Check::AnyOf:
            holds = std::any_of(rule.others.cbegin(), rule.others.cend(), given);
            break;
        case Check::AllOf:
            holds = std::all_of(rule.others.cbegin(), rule.others.cend(), given);
            break;
        case Check::NoneOf:
            holds = std::none_of(rule.others.cbegin(), rule.others.cend(), given);
            break;
        // A parser reports through its return value; holds stays true, so the empty text of these
        // rules is never returned.
        case Check::Parse:
            if (const QString why = rule.parse(p, cmd); !why.isEmpty())
                return why;
            break;
        }
        if (!holds)
            return rule.text;
    }
    return QString();
}

} // namespace

// Registers every entry of optionTable, then records the help text before parsing. An unknown
// option or a missing value stops the parse, with the parser's own error kept in cmd.error.
// Otherwise the mode is chosen, each option is copied into the result, and checkRules runs last to
// find the first broken rule.
CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Retires the suppliers the wholesaler lists as inactive, and their products, in a store database."));
    const QList<OptionSpec> options = optionTable();
    for (const OptionSpec &spec : options) {
        QCommandLineOption option(spec.names, spec.description, spec.valueName, spec.defaultValue);
        if (spec.hidden)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(option);
    }
    p.addPositionalArgument(QStringLiteral("PATH"),
                            QStringLiteral("With --register-database: the database's path."),
                            QStringLiteral("[PATH]"));

    CommandLine cmd;
    // Taken before parsing, so the help text is kept even when the arguments fail to parse; the
    // executable placeholder gets a fixed program name.
    cmd.helpText =
        p.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("supplier-cleanse"));
    if (!p.parse(arguments)) {
        cmd.error = p.errorText();
        return cmd;
    }
    // RunMode lists the modes by priority, so std::min keeps the earliest. For example, '--report
    // --help' gives Help and '--apply P --undo J' gives Apply. With no selecting option, cmd.mode
    // stays Wizard, the largest value.
    for (const OptionSpec &spec : options)
        if (spec.selects && p.isSet(spec.names.last()))
            cmd.mode = std::min(cmd.mode, spec.mode);
    cmd.help = p.isSet(QStringLiteral("help"));
    cmd.version = p.isSet(QStringLiteral("version"));
    cmd.listDatabases = p.isSet(QStringLiteral("list-databases"));
    cmd.report = p.isSet(QStringLiteral("report"));
    // A value option that was not given reads as an empty string here; --jobs is not copied this
    // way and comes only from parseJobs.
    cmd.apply = p.value(QStringLiteral("apply"));
    cmd.allDatabases = p.isSet(QStringLiteral("all-databases"));
    cmd.output = p.value(QStringLiteral("output"));
    cmd.database = p.value(QStringLiteral("database"));
    cmd.undo = p.value(QStringLiteral("undo"));
    cmd.databaseMoved = p.isSet(QStringLiteral("database-moved"));
    cmd.dryRun = p.isSet(QStringLiteral("dry-run"));
    cmd.oneDatabase = p.value(QStringLiteral("one-database"));
    cmd.supplierList = p.value(QStringLiteral("supplier-list"));
    cmd.history = p.isSet(QStringLiteral("history"));
    // Runs after every field is filled, because the parsers it calls add asOf, jobs and
    // registerDatabase to the same cmd.
    cmd.error = checkRules(p, cmd);
    return cmd;
}

} // namespace cleanse
