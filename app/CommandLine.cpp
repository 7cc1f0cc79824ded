#include "app/CommandLine.h"

#include "app/CleanseHistory.h"
#include "app/CleanseJournal.h"
#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "app/CleanseUndo.h"
#include "app/CleanseWorkflow.h"
#include "app/InputFile.h"
#include "app/ParallelRuns.h"
#include "app/PlanCheck.h"
#include "app/SupplierList.h"
#include "app/TransactionOutcome.h"
#include "db/DatabaseIdentity.h"
#include "db/DatabasePath.h"
#include "db/StoreConnection.h"
#include "platform/sql/FbError.h"
#include "services/uFailure.h"
#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uSignals.h"
#include "services/uTerminalProgress.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace cleanse
{

namespace
{

void printErr(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

/// Notices of a headless run: one line each on standard error.
class StderrNotices final : public INoticeSink
{
public:
    void showError(const QString &msg) override { printErr(msg); }
    void showInfo(const QString &msg) override { printErr(msg); }
    int confirm(const QString &) override { return answerCode(Answer::No); }
};

/// The options of the supplier list and the history.
struct ListOptions {
    QCommandLineOption supplierList{
        QStringLiteral("supplier-list"),
        QStringLiteral("Matches the wholesaler's list in this file (five comma-separated fields a line) "
                       "instead of the built-in one or the setting Cleanse\\SupplierListFile; for the "
                       "wizard, --report and --apply."),
        QStringLiteral("FILE")};
    QCommandLineOption history{QStringLiteral("history"),
                               QStringLiteral("Prints the cleanses recorded in the log folder, one line each "
                                              "(of the database --database names, else of all)."),
                               QString()};
};

/// Takes the list and history options into `cmd`; returns a usage error, empty when none.
QString readListOptions(const QCommandLineParser &p, const ListOptions &o, CommandLine &cmd)
{
    cmd.supplierList = p.value(o.supplierList);
    cmd.history = p.isSet(o.history);
    if (p.isSet(o.supplierList) && cmd.supplierList.isEmpty())
        return QStringLiteral("--supplier-list needs the path of a supplier list file.");
    const QStringList given = p.optionNames();
    const auto any = [&given](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(),
                           [&given](const char *n) { return given.contains(QLatin1String(n)); });
    };
    if (cmd.history && (p.isSet(o.supplierList) || any({"report", "apply", "all-databases", "output", "undo",
                                                        "list-databases", "register-database", "as-of"})))
        return QStringLiteral("--history goes alone, or with --database.");
    if (p.isSet(o.supplierList) && any({"undo", "list-databases", "register-database"}))
        return QStringLiteral("--supplier-list goes with the wizard, --report or --apply.");
    return QString();
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Retires the suppliers the wholesaler lists as inactive, and their products, in a store database."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the program's version."));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("Opens this database (a file path, host:path or host/port:path) "
                       "instead of choosing from the registered ones."),
        QStringLiteral("PATH"));
    const QCommandLineOption list(QStringLiteral("list-databases"),
                                  QStringLiteral("Lists the registered databases."));
    const QCommandLineOption reg(QStringLiteral("register-database"),
                                 QStringLiteral("Registers a database: --register-database NAME PATH."),
                                 QStringLiteral("NAME"));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Prints the proposed cleanse as CSV, a plan --apply reads once edited, without a "
                       "window; changes nothing."));
    const QCommandLineOption asOf(
        QStringLiteral("as-of"), QStringLiteral("Takes this date as today for the sales window of --report."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption apply(
        QStringLiteral("apply"),
        QStringLiteral("Checks an edited plan, as --report wrote it, against its database and applies it; "
                       "writes nothing when any row fails the check. With --all-databases: the folder "
                       "of the plans."),
        QStringLiteral("PLAN"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("With --apply: checks the plan as --apply does and prints what it would change, "
                       "writing nothing (no journal, no log line of a cleanse); the exit status is the "
                       "one --apply would have."));
    const QCommandLineOption all(
        QStringLiteral("all-databases"),
        QStringLiteral("Runs --report or --apply on every registered database in turn."));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("With --report --all-databases: the folder that receives one plan per database."),
        QStringLiteral("DIR"));
    const QCommandLineOption jobs(
        QStringLiteral("jobs"),
        QStringLiteral(
            "With --all-databases: works on up to N databases at once, each on a connection of its "
            "own (default 1); the lines still come in the list's order."),
        QStringLiteral("N"), QStringLiteral("1"));
    // A child run of --all-databases --jobs: the one registered database it takes.
    QCommandLineOption oneDatabase(QStringLiteral("one-database"), QString(), QStringLiteral("NAME"));
    oneDatabase.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption undo(
        QStringLiteral("undo"),
        QStringLiteral("Takes back the cleanse this undo journal recorded, when none of its rows has changed "
                       "since; the database is the journal's unless --database names another."),
        QStringLiteral("JOURNAL"));
    const QCommandLineOption moved(
        QStringLiteral("database-moved"),
        QStringLiteral("With --undo: the journal's database was moved or copied to the path or server "
                       "--database names; the database must still be the one the journal was written "
                       "for (its creation time)."));
    p.addOptions({help, version, database, list, reg, report, asOf, apply, all, output, jobs, oneDatabase,
                  undo, moved, dryRun});
    const ListOptions listOptions;
    p.addOptions({listOptions.supplierList, listOptions.history});
    p.addPositionalArgument(QStringLiteral("PATH"),
                            QStringLiteral("With --register-database: the database's path."),
                            QStringLiteral("[PATH]"));

    CommandLine cmd;
    cmd.helpText =
        p.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("supplier-cleanse"));
    if (!p.parse(arguments)) {
        cmd.error = p.errorText();
        return cmd;
    }
    cmd.help = p.isSet(help);
    cmd.version = p.isSet(version);
    cmd.listDatabases = p.isSet(list);
    cmd.report = p.isSet(report);
    cmd.apply = p.value(apply);
    cmd.allDatabases = p.isSet(all);
    cmd.output = p.value(output);
    cmd.database = p.value(database);
    cmd.undo = p.value(undo);
    cmd.databaseMoved = p.isSet(moved);
    cmd.dryRun = p.isSet(dryRun);
    cmd.error = readListOptions(p, listOptions, cmd);
    if (!cmd.error.isEmpty())
        return cmd;
    if (cmd.dryRun && !p.isSet(apply)) {
        cmd.error = QStringLiteral("--dry-run goes with --apply.");
        return cmd;
    }
    if (cmd.databaseMoved && !p.isSet(undo)) {
        cmd.error = QStringLiteral("--database-moved goes with --undo and --database.");
        return cmd;
    }
    if (p.isSet(undo) && cmd.undo.isEmpty()) {
        cmd.error = QStringLiteral("--undo needs the path of an undo journal.");
        return cmd;
    }
    if (!cmd.undo.isEmpty() && (cmd.report || cmd.listDatabases || p.isSet(reg) || p.isSet(apply) ||
                                cmd.allDatabases || p.isSet(output))) {
        cmd.error = QStringLiteral("--undo goes alone, or with --database.");
        return cmd;
    }
    if (p.isSet(reg)) {
        const QStringList rest = p.positionalArguments();
        if (rest.size() != 1) {
            cmd.error = QStringLiteral("--register-database takes a name and a path.");
            return cmd;
        }
        // Refused here, before anything is written, so a bad name is a usage error (status 2).
        const QString problem = TVQ32Reg::databaseNameProblem(p.value(reg));
        if (!problem.isEmpty()) {
            cmd.error = QStringLiteral("The database \"%1\" was not registered and nothing was written: %2.")
                            .arg(p.value(reg), problem);
            return cmd;
        }
        const QString pathProblem = TVQ32Reg::databasePathProblem(rest.first());
        if (!pathProblem.isEmpty()) {
            cmd.error = QStringLiteral("The database \"%1\" was not registered and nothing was written: %2.")
                            .arg(p.value(reg), pathProblem);
            return cmd;
        }
        cmd.registerDatabase = {p.value(reg), rest.first()};
    } else if (!p.positionalArguments().isEmpty()) {
        cmd.error = QStringLiteral("Unexpected argument: %1").arg(p.positionalArguments().first());
        return cmd;
    }
    if (p.isSet(asOf)) {
        cmd.asOf = QDate::fromString(p.value(asOf), Qt::ISODate);
        if (!cmd.asOf.isValid()) {
            cmd.error =
                QStringLiteral("--as-of needs a date written YYYY-MM-DD, not \"%1\".").arg(p.value(asOf));
            return cmd;
        }
    }
    if (p.isSet(jobs)) {
        bool number = false;
        cmd.jobs = p.value(jobs).toInt(&number);
        if (!number || cmd.jobs < 1) {
            cmd.error =
                QStringLiteral("--jobs needs a whole number of databases to work on at once, 1 or more, "
                               "not \"%1\".")
                    .arg(p.value(jobs));
            return cmd;
        }
    }
    cmd.oneDatabase = p.value(oneDatabase);
    if (cmd.asOf.isValid() && !cmd.report)
        cmd.error = QStringLiteral("--as-of goes with --report.");
    else if (p.isSet(apply) && cmd.apply.isEmpty())
        cmd.error = QStringLiteral("--apply needs the plan's file name.");
    else if (cmd.report && !cmd.apply.isEmpty())
        cmd.error = QStringLiteral("--report and --apply do not go together.");
    else if (cmd.allDatabases && !cmd.report && cmd.apply.isEmpty())
        cmd.error = QStringLiteral("--all-databases goes with --report or --apply.");
    else if (cmd.allDatabases && p.isSet(database))
        cmd.error = QStringLiteral("--all-databases and --database do not go together.");
    else if (cmd.report && cmd.allDatabases && cmd.output.isEmpty())
        cmd.error = QStringLiteral("--report --all-databases writes one plan per database into the folder "
                                   "given with --output DIR.");
    else if (p.isSet(output) && !(cmd.report && cmd.allDatabases))
        cmd.error = QStringLiteral("--output goes with --report --all-databases.");
    else if ((p.isSet(jobs) || p.isSet(oneDatabase)) && !cmd.allDatabases)
        cmd.error = QStringLiteral("--jobs goes with --all-databases.");
    return cmd;
}

QString databaseUserName()
{
    TVQ32Reg reg;
    const QString user =
        reg.ReadString(QStringLiteral("Database"), QStringLiteral("UserName"), QStringLiteral("SYSDBA"));
    return user.isEmpty() ? QStringLiteral("SYSDBA") : user;
}

QString databaseCodePage()
{
    TVQ32Reg reg;
    const QString page =
        reg.ReadString(QStringLiteral("Database"), QStringLiteral("CodePage"), QStringLiteral("Windows-1252"))
            .trimmed();
    return page.isEmpty() ? QStringLiteral("Windows-1252") : page;
}

QString databaseForReport(const QString &explicitPath, QString *why)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    QStringList entries;
    TVQ32Reg reg;
    reg.getDBDetails(entries, QStringLiteral(";"), QString());
    QString path;
    QString note;
    if (entries.size() == 1) {
        const RegisteredPath resolved = resolveRegisteredDatabase(readRegisteredDatabase(entries.first()));
        path = resolved.path;
        note = resolved.note;
        if (!path.isEmpty() && !note.isEmpty())
            printErr(note);
    }
    if (path.isEmpty() && why) {
        if (!note.isEmpty())
            *why = note;
        else if (entries.isEmpty())
            *why = QStringLiteral(
                "No database is registered; give one with --database PATH or --register-database.");
        else if (entries.size() > 1)
            *why = QStringLiteral("Several databases are registered; choose one with --database PATH.");
        else
            *why = QStringLiteral("The registered database has no local path.");
    }
    return path;
}

namespace
{

int listDatabases()
{
    QStringList entries;
    TVQ32Reg reg;
    reg.getDBDetails(entries, QStringLiteral(";"), QString());
    QString out;
    QStringList refused;
    for (const RegisteredDatabase &entry : readRegisteredDatabases(entries)) {
        if (entry.refusal.isEmpty())
            out += EscapeControls(entry.name) + QLatin1Char('\t') + EscapeControls(entry.localPath) +
                   QLatin1Char('\n');
        else
            refused << entry.refusal;
    }
    printOut(out);
    for (const QString &why : std::as_const(refused))
        printErr(why);
    if (entries.isEmpty())
        printErr(QStringLiteral("No database is registered."));
    return 0;
}

int registerDatabase(const QStringList &nameAndPath)
{
    // One name, however its letters are cased or composed: the settings store's keys ignore case,
    // and "Café" typed two ways looks the same in the chooser.
    const QString name = nameAndPath.at(0).normalized(QString::NormalizationForm_C);
    const auto key = [](const QString &n) {
        return n.normalized(QString::NormalizationForm_C).toCaseFolded();
    };
    // Stored absolute: a path relative to where the program ran would open another file elsewhere.
    QString path = nameAndPath.at(1);
    if (isRelativeLocalPath(path))
        path = QFileInfo(path).absoluteFilePath();
    TVQ32Reg reg;
    QStringList entries;
    reg.getDBDetails(entries, QStringLiteral(";"), QString());
    for (const RegisteredDatabase &old : readRegisteredDatabases(entries)) {
        if (key(old.name) != key(name) || old.name == name)
            continue;
        reg.registerDatabase(old.name, path);
        printErr(
            QStringLiteral("Replaced the registered database \"%1\" (%2) by \"%3\" as %4 in %5: names that "
                           "differ only in case or in how their letters are composed are one name.")
                .arg(EscapeControls(old.name), EscapeControls(old.localPath), name, path, reg.branchFile()));
        return 0;
    }
    reg.registerDatabase(name, path);
    printErr(QStringLiteral("Registered \"%1\" as %2 in %3.").arg(name, path, reg.branchFile()));
    return 0;
}

/// Connects the way every headless mode does. Throws; a login the server refused becomes a
/// failure that says how to give the password (`wizardAsks`: the wizard can ask for it too).
void connectHeadless(FbConnection &conx, const QString &path, bool wizardAsks = true)
{
    conx.setParam(QStringLiteral("User_Name"), databaseUserName());
    conx.setParam(QStringLiteral("CodePage"), databaseCodePage());
    const QString server = storedb::serverSetting();
    storedb::Route route = storedb::Route::Direct;
    try {
        // No one to ask for a password here: ISC_PASSWORD supplies it, as for any Firebird tool.
        storedb::connectStore(conx, path, server, {}, &route);
    } catch (const FbError &e) {
        if (route != storedb::Route::ThroughServer || e.kind() != FbError::Kind::LoginRefused)
            throw;
        throw OperatorFailure(
            QStringLiteral("The database is open in a Firebird server (%1) that refused the login, so "
                           "nothing was read or changed; set ISC_PASSWORD to the database password%2")
                .arg(server, wizardAsks ? QStringLiteral(", or start the wizard, which asks for it.")
                                        : QStringLiteral(".")),
            e.kind());
    }
}

/// What a headless run of one database printed or failed with.
struct Outcome {
    bool ok = true;
    QString summary;   ///< the one line for this database
    QStringList notes; ///< further lines: problems found, notes for the operator
};

/// Prints an outcome on standard error: its line, then its notes.
void printOutcome(const Outcome &outcome)
{
    if (!outcome.summary.isEmpty())
        printErr(outcome.summary);
    for (const QString &note : outcome.notes)
        printErr(note);
}

/// Keeps the steps' notices for the caller, which words its own lines.
class KeptNotices final : public INoticeSink
{
public:
    QStringList infos;
    void showError(const QString &msg) override { printErr(msg); }
    void showInfo(const QString &msg) override { infos << msg; }
    int confirm(const QString &) override { return answerCode(Answer::No); }
};

/// The list of a report or an apply, read whole before any database is looked at; on a
/// refusal says why and gives nothing.
std::optional<SupplierList> supplierListFor(const CommandLine &cmd)
{
    try {
        return SupplierList::forRun(cmd.supplierList);
    } catch (const SupplierListError &e) {
        printErr(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

/// Runs the first two steps read-only on `path` and returns the plan: the row naming the
/// database, then the report.
QString makePlan(const QString &path, const QDate &asOf, const SupplierList &list,
                 TTerminalProgressFactory &progress, Outcome *outcome)
{
    CleanseWorkflow wf;
    wf.setAsOf(asOf);
    wf.setProgressFactory(&progress);
    wf.setSupplierList(list);
    connectHeadless(wf.conx(), path);
    QString plan;
    {
        // Both steps read one snapshot of the store, so a cleanse another program commits
        // meanwhile cannot leave the report half before and half after it; it writes nothing.
        const FbReadTransaction reads(wf.conx(), FbIsolation::Snapshot);
        plan = planHeadingRow(cleansedb::identifyDatabase(wf.conx()), wf.asOf(),
                              QDateTime::currentDateTimeUtc(), list.identity()) +
               QStringLiteral("\r\n");
        progress.setStep(QStringLiteral("Supplier list"), QStringLiteral("lines"));
        wf.LoadSupplierFile();
        if (!wf.working().hasSuppliers()) {
            noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
            return plan + reportCsv(wf);
        }
        progress.setStep(QStringLiteral("Affected products"), QStringLiteral("suppliers"));
        wf.CheckAffectedProducts();
        if (!wf.working().hasProducts())
            noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
    }
    plan += reportCsv(wf);
    outcome->summary = reportSummary(wf);
    // The apply refuses suppliers whose retired code the store cannot hold; say so here too.
    try {
        ColumnType column;
        const QList<SupplierRef> refused = wf.unstorableRetiredCodes(&column);
        if (!refused.isEmpty()) {
            outcome->notes << QStringLiteral(
                                  "The cleanse would not start: the store's supplier code column (%1) "
                                  "cannot hold the retired code, \"#\" followed by the supplier id, of "
                                  "%2 listed supplier(s); they must be unticked first:")
                                  .arg(column.sqlName())
                                  .arg(refused.size());
            for (const SupplierRef &s : refused)
                outcome->notes
                    << QStringLiteral("Supplier id %1, code %2, %3").arg(s.id).arg(s.code, s.company);
        }
    } catch (const stopsignal::EStopRequested &) {
        throw;
    } catch (const std::exception &e) {
        outcome->notes << QStringLiteral(
                              "Could not check whether the store can hold the retired supplier codes: %1")
                              .arg(QString::fromUtf8(e.what()));
    }
    return plan;
}

int report(const CommandLine &cmd)
{
    QString why;
    const QString path = databaseForReport(cmd.database, &why);
    if (path.isEmpty()) {
        printErr(why);
        return 2;
    }
    const std::optional<SupplierList> list = supplierListFor(cmd);
    if (!list)
        return 1;

    StderrNotices notices;
    setNoticeSink(&notices);
    const auto restore = qScopeGuard([] { setNoticeSink(nullptr); });
    TTerminalProgressFactory progress;
    Outcome outcome;
    printOut(makePlan(path, cmd.asOf, *list, progress, &outcome));
    printOutcome(outcome);
    return 0;
}

/// "suppliers retired: N; products retired: N; products moved: N; products kept: N."
QString countsText(CleanseWorkflow &wf, const CleanseWorkflow::ApplyCounts &counts)
{
    const int kept = wf.working().productCount() - counts.productsRetired - counts.productsMoved;
    return QStringLiteral(
               "suppliers retired: %1; products retired: %2; products moved: %3; products kept: %4.")
        .arg(counts.suppliersRetired)
        .arg(counts.productsRetired)
        .arg(counts.productsMoved)
        .arg(kept);
}

/// The outcome of a plan whose rows do not match the database.
Outcome refusedPlan(const QString &planFile, const QList<PlanProblem> &problems)
{
    Outcome outcome;
    outcome.ok = false;
    outcome.summary = QStringLiteral("The plan %1 was not applied and nothing was changed: %2 of its rows "
                                     "do not match the database.")
                          .arg(planFile)
                          .arg(problems.size());
    for (const PlanProblem &pr : problems)
        outcome.notes << (pr.line > 0 ? QStringLiteral("Plan line %1: %2").arg(pr.line).arg(pr.text)
                                      : QStringLiteral("Plan: %1").arg(pr.text));
    return outcome;
}

/// The check of an apply and its counts, in one read-only snapshot that locks nothing: no row is
/// written, no journal made, no line of a cleanse logged.
Outcome dryRunPlan(CleanseWorkflow &wf, const QString &planFile, QIODevice &file,
                   TTerminalProgressFactory &progress)
{
    progress.setStep(QStringLiteral("Checking the plan"), QStringLiteral("suppliers"));
    const QList<PlanProblem> problems = loadPlan(wf, file);
    if (!problems.isEmpty())
        return refusedPlan(planFile, problems);
    Outcome outcome;
    try {
        const FbReadTransaction reads(wf.conx(), FbIsolation::Snapshot);
        outcome.summary =
            QStringLiteral("Dry run, nothing was changed: applied now, the plan would commit ") +
            countsText(wf, wf.DryRun());
    } catch (const CleanseRefused &e) {
        outcome.ok = false;
        outcome.summary = QString::fromUtf8(e.what());
    }
    return outcome;
}

/// Checks the plan in `planFile` against `path` and applies it through the wizard's own last step;
/// with `dryRun` only checks it and counts what the apply would change, writing nothing.
Outcome applyPlan(const QString &path, const QString &planFile, const SupplierList &list,
                  TTerminalProgressFactory &progress, bool dryRun)
{
    Outcome outcome;
    QFile file(planFile);
    const QString notAFile = notAnInputFile(planFile);
    if (!notAFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        outcome.ok = false;
        outcome.summary = QStringLiteral("The plan %1 could not be read, so nothing was changed: %2")
                              .arg(planFile, notAFile.isEmpty() ? file.errorString() : notAFile);
        return outcome;
    }

    CleanseWorkflow wf;
    wf.setProgressFactory(&progress);
    wf.setSupplierList(list);
    wf.setReadsSales(false); // the check compares decisions; the plan's sales are for reading
    connectHeadless(wf.conx(), path);
    if (dryRun)
        return dryRunPlan(wf, planFile, file, progress);
    // One read-committed transaction checks and writes. The check locks the plan's suppliers,
    // products and detail rows before it reads them, so no other program can change them between
    // the check and the writes: one that is changing them fails the apply as a lock conflict.
    // The tills' own rows (master stock) are written last, as the sales in progress leave them.
    FbTransaction transaction(wf.conx(), FbIsolation::ReadCommitted);
    progress.setStep(QStringLiteral("Checking the plan"), QStringLiteral("suppliers"));
    QList<PlanProblem> problems;
    try {
        problems = loadPlan(wf, file); // read as it is checked, never whole
    } catch (const FbError &e) {
        const TransactionOutcome outcome = settleFailedTransaction(&transaction, e, false);
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + e.message() + QStringLiteral(" - ") +
                     outcome.sentence(QStringLiteral("cleanse")),
                 0);
        throw OperatorFailure(failureMessage(e, outcome.result), e.kind());
    }
    if (!problems.isEmpty())
        return refusedPlan(planFile, problems);
    progress.setStep(QStringLiteral("Applying"), QStringLiteral("rows"));
    try {
        wf.StartProcessing(transaction);
    } catch (const CleanseRefused &e) {
        outcome.ok = false;
        outcome.summary = QString::fromUtf8(e.what());
        return outcome;
    }

    // The apply's own counts: a move whose detail row went since the check is not counted.
    outcome.summary =
        QStringLiteral("The plan was applied and committed: ") + countsText(wf, wf.lastApplyCounts());
    return outcome;
}

int applyCommand(const CommandLine &cmd)
{
    QString why;
    const QString path = databaseForReport(cmd.database, &why);
    if (path.isEmpty()) {
        printErr(why);
        return 2;
    }
    const std::optional<SupplierList> list = supplierListFor(cmd);
    if (!list)
        return 1;
    KeptNotices notices;
    setNoticeSink(&notices);
    const auto restore = qScopeGuard([] { setNoticeSink(nullptr); });
    TTerminalProgressFactory progress;
    const Outcome outcome = applyPlan(path, cmd.apply, *list, progress, cmd.dryRun);
    printOutcome(outcome);
    return outcome.ok ? 0 : 1;
}

/// Prints one database's lines of an all-databases run: its summary, then its notes.
void printDatabaseLines(const QString &name, const Outcome &outcome)
{
    printErr(QStringLiteral("%1: %2%3")
                 .arg(name, outcome.ok ? QString() : QStringLiteral("FAILED: "), outcome.summary));
    for (const QString &note : std::as_const(outcome.notes))
        printErr(QStringLiteral("  ") + note);
}

/// Reports or applies one registered database of an all-databases run, on a connection and in
/// transactions of its own.
Outcome runOneDatabase(const CommandLine &cmd, const QString &path, const QString &planFile,
                       const SupplierList &list, TTerminalProgressFactory &progress, KeptNotices &notices)
{
    Outcome outcome;
    notices.infos.clear();
    try {
        if (cmd.report) {
            const QString plan = makePlan(path, cmd.asOf, list, progress, &outcome);
            QSaveFile out(planFile);
            const QByteArray bytes = plan.toUtf8();
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw std::runtime_error(QStringLiteral("The plan %1 could not be written: %2")
                                             .arg(planFile, out.errorString())
                                             .toStdString());
            if (outcome.summary.isEmpty())
                outcome.summary = notices.infos.value(0, QStringLiteral("Nothing to do."));
            outcome.summary += QStringLiteral(" Plan: %1").arg(planFile);
        } else if (!QFileInfo::exists(planFile)) {
            // Every registered store is meant: one left without a plan is not cleansed.
            outcome.ok = false;
            outcome.summary =
                QStringLiteral("There is no plan %1 for it, so nothing was changed.").arg(planFile);
        } else {
            outcome = applyPlan(path, planFile, list, progress, cmd.dryRun);
        }
    } catch (const stopsignal::EStopRequested &) {
        throw;
    } catch (const std::exception &e) {
        outcome.ok = false;
        outcome.summary = failureMessage(e).simplified(); // one line per database
    }
    return outcome;
}

/// The arguments of a child run that takes the registered database `name` alone.
QStringList childArguments(const CommandLine &cmd, const QString &name)
{
    QStringList args{QStringLiteral("--all-databases"), QStringLiteral("--one-database"), name};
    if (cmd.report) {
        args << QStringLiteral("--report") << QStringLiteral("--output") << cmd.output;
        if (cmd.asOf.isValid())
            args << QStringLiteral("--as-of") << cmd.asOf.toString(Qt::ISODate);
    } else {
        args << QStringLiteral("--apply") << cmd.apply;
        if (cmd.dryRun)
            args << QStringLiteral("--dry-run");
    }
    if (!cmd.supplierList.isEmpty())
        args << QStringLiteral("--supplier-list") << cmd.supplierList;
    return args;
}

/// --report or --apply on every registered database, one after the other or (--jobs) several
/// at once in child processes of this program; a failing database is named and the next one
/// goes on, and the lines come in the list's order either way.
int allDatabases(const CommandLine &cmd)
{
    const QString folder = cmd.report ? cmd.output : cmd.apply;
    if (cmd.report && !QDir().mkpath(folder)) {
        printErr(QStringLiteral("The folder %1 for the plans could not be made; nothing was read or changed.")
                     .arg(folder));
        return 1;
    }
    if (!cmd.report && !QFileInfo(folder).isDir()) {
        printErr(QStringLiteral("--apply with --all-databases takes the folder of the plans, and %1 is no "
                                "folder; nothing was changed.")
                     .arg(folder));
        return 2;
    }
    QStringList entries;
    {
        TVQ32Reg reg;
        reg.getDBDetails(entries, QStringLiteral(";"), QString());
    }
    if (entries.isEmpty()) {
        printErr(QStringLiteral("No database is registered; register them with --register-database."));
        return 2;
    }
    const std::optional<SupplierList> list = supplierListFor(cmd);
    if (!list)
        return 1;

    KeptNotices notices;
    setNoticeSink(&notices);
    const auto restore = qScopeGuard([] { setNoticeSink(nullptr); });
    TTerminalProgressFactory progress;
    const bool child = !cmd.oneDatabase.isEmpty();
    const bool inChildren = cmd.jobs > 1 && !child;
    // A child tells its parent when its commit goes out and when it has returned, so a child that
    // dies on the way is not reported as having changed nothing.
    if (child)
        stopsignal::setCommitObserver([](const QString &, bool landed) {
            printErr(QLatin1String(landed ? kChildCommitted : kChildCommitSent));
        });
    const auto unobserve = qScopeGuard([child] {
        if (child)
            stopsignal::setCommitObserver({});
    });
    QHash<QString, QString> fileOwner; // plan file name -> database that has it
    // Each database in the list's order: its outcome, or (inChildren) the child run that has it.
    struct Place {
        QString name;
        Outcome outcome;
        qsizetype run = -1;
    };
    QList<Place> places;
    QList<QStringList> runs;
    int failed = 0;
    for (const RegisteredDatabase &entry : readRegisteredDatabases(entries)) {
        const QString name = entry.name;
        if (child && name != cmd.oneDatabase)
            continue;
        const QString fileName = planFileName(name);
        const QString planFile = QDir(folder).filePath(fileName);
        Place slot{name, {}, -1};
        const RegisteredPath resolved = resolveRegisteredDatabase(entry);
        if (fileOwner.contains(fileName.toLower())) {
            slot.outcome.ok = false;
            slot.outcome.summary =
                QStringLiteral("Its plan would be the file %1, which belongs to \"%2\"; nothing was "
                               "read or changed. Register it under a name that differs in more "
                               "than case or the characters a file name cannot hold.")
                    .arg(fileName, fileOwner.value(fileName.toLower()));
        } else if (resolved.path.isEmpty()) {
            slot.outcome.ok = false;
            slot.outcome.summary = resolved.note.isEmpty()
                                       ? QStringLiteral("It has no local path; nothing was read or changed.")
                                       : resolved.note;
        } else {
            fileOwner.insert(fileName.toLower(), name);
            if (inChildren) {
                slot.run = runs.size();
                runs << childArguments(cmd, name);
            } else {
                slot.outcome = runOneDatabase(cmd, resolved.path, planFile, *list, progress, notices);
            }
        }
        if (inChildren) {
            places << slot;
        } else {
            failed += !slot.outcome.ok;
            printDatabaseLines(name, slot.outcome);
        }
        if (child) {
            printErr(QLatin1String(kChildReported) +
                     (slot.outcome.ok ? QStringLiteral(" ok") : QStringLiteral(" failed")));
            return slot.outcome.ok ? 0 : 1; // the parent counts and sums up
        }
    }
    if (child) {
        printErr(QStringLiteral("%1: FAILED: it is no longer registered; nothing was read or changed.")
                     .arg(cmd.oneDatabase));
        return 1;
    }

    if (inChildren) {
        qsizetype printed = 0;
        const auto printUpTo = [&](qsizetype end) {
            for (; printed < end; ++printed) {
                failed += !places.at(printed).outcome.ok;
                printDatabaseLines(places.at(printed).name, places.at(printed).outcome);
            }
        };
        const auto handOver = [&](qsizetype run, const ChildResult &result) {
            qsizetype at = printed;
            while (places.at(at).run != run)
                ++at;
            printUpTo(at);
            // The child printed its own lines; they pass through as they are, less
            // its commit markers.
            const ChildReport report = readChildResult(places.at(at).name, result);
            std::fwrite(report.output.constData(), 1, size_t(report.output.size()), stderr);
            std::fflush(stderr);
            failed += !report.ok;
            if (!report.ending.isEmpty())
                printErr(report.ending);
            printed = at + 1;
        };
        try {
            runInParallel(QCoreApplication::applicationFilePath(), runs, cmd.jobs, handOver);
        } catch (const stopsignal::EStopRequested &stop) {
            // Every store still gets its line, and the run its summary, before the stop ends it.
            for (qsizetype at = printed; at < places.size(); ++at)
                if (places.at(at).run >= 0)
                    places[at].outcome = {false,
                                          QStringLiteral("not started: the run was stopped by %1 first, so "
                                                         "nothing was read or changed.")
                                              .arg(stopsignal::signalName(stop.signal())),
                                          {}};
            printUpTo(places.size());
            printErr(QStringLiteral("%1 of %2 database(s) done, %3 failed.")
                         .arg(entries.size() - failed)
                         .arg(entries.size())
                         .arg(failed));
            throw;
        }
        printUpTo(places.size());
    }
    printErr(QStringLiteral("%1 of %2 database(s) done, %3 failed.")
                 .arg(entries.size() - failed)
                 .arg(entries.size())
                 .arg(failed));
    return failed ? 1 : 0;
}

int undo(const CommandLine &cmd)
{
    const QString journal = QDir::toNativeSeparators(cmd.undo);
    // The journal first: one that cannot be undone is refused for what is wrong with it,
    // before any database is chosen or opened.
    const ParsedJournal parsed = readJournalFile(cmd.undo);
    if (!parsed.problem.isEmpty()) {
        const QString message = undoRefusal(cmd.undo, parsed.problem);
        writeLog(QStringLiteral("Undo refused: ") + message, 0);
        printErr(message);
        return 1;
    }
    QString path = cmd.database.isEmpty() ? parsed.target() : cmd.database;
    if (path.isEmpty()) {
        QString why;
        path = databaseForReport(QString(), &why);
        if (path.isEmpty()) {
            printErr(why);
            return 2;
        }
    }
    FbConnection conx;
    connectHeadless(conx, path, false);
    const UndoOutcome undone = runUndo(conx, parsed, cmd.undo, cmd.databaseMoved);
    switch (undone.result) {
    case UndoOutcome::Result::Refused:
        printErr(undone.message);
        return 1;
    case UndoOutcome::Result::Failed:
        throw OperatorFailure(undone.message, undone.kind);
    case UndoOutcome::Result::Committed:
        break;
    }
    const UndoSummary &done = undone.restored;
    printOut(QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers "
                            "and %5 master-stock rows restored.\n")
                 .arg(journal)
                 .arg(done.products)
                 .arg(done.details)
                 .arg(done.suppliers)
                 .arg(done.masterStock));
    if (!undone.recordProblem.isEmpty())
        printErr(QStringLiteral("The undo was committed and stands, but its record %1 could not be written, "
                                "so the history still shows the cleanse as committed: %2")
                     .arg(QDir::toNativeSeparators(undoRecordPath(cmd.undo)), undone.recordProblem));
    return 0;
}

int history(const CommandLine &cmd)
{
    std::optional<cleansedb::DatabaseIdentity> of;
    std::unique_ptr<FbConnection> named;
    if (!cmd.database.isEmpty()) {
        named = std::make_unique<FbConnection>();
        connectHeadless(*named, cmd.database, false);
        of = cleansedb::identifyDatabase(*named);
    }
    const QString folder = getLogFolder();
    // Older journals name the database by the path it was opened with.
    QList<CleanseEntry> entries = readCleanseHistory(folder, of, cmd.database);
    // Each cleanse's state is checked against its database where that can be opened; one that
    // cannot keeps what its files say, and the output says so.
    std::map<QString, std::unique_ptr<FbConnection>> opened;
    std::map<QString, cleansedb::DatabaseIdentity> found; // target -> what is there now
    QHash<QString, QString> unreachable;                  // database -> why
    for (CleanseEntry &e : entries) {
        const QString target = named ? QString() : journalDatabase(e.journal);
        if (!named && (target.isEmpty() || unreachable.contains(target)))
            continue;
        try {
            FbConnection *conx = named.get();
            if (!conx) {
                std::unique_ptr<FbConnection> &c = opened[target];
                if (!c) {
                    c = std::make_unique<FbConnection>();
                    connectHeadless(*c, target, false);
                    found[target] = cleansedb::identifyDatabase(*c);
                }
                conx = c.get();
                // What is at the journal's path now may be another database (a restored backup,
                // another file put there): its rows say nothing about this cleanse.
                if (cleansedb::matchIdentity(e.identity, found[target]) != cleansedb::IdentityMatch::Same) {
                    printErr(
                        QStringLiteral("The database at %1 is not the one the journal %2 was written for "
                                       "(%3, not %4), so the state of that cleanse is as its journal "
                                       "says, not checked against it.")
                            .arg(target, QDir::toNativeSeparators(e.journal), e.identity.describe(),
                                 found[target].describe()));
                    continue;
                }
            }
            checkAgainstDatabase(e, *conx);
        } catch (const stopsignal::EStopRequested &) {
            throw;
        } catch (const std::exception &ex) {
            opened.erase(target);
            unreachable.insert(named ? cmd.database : target, QString::fromUtf8(ex.what()).simplified());
        }
    }
    for (auto it = unreachable.cbegin(); it != unreachable.cend(); ++it)
        printErr(QStringLiteral("The database %1 could not be read, so the states of its cleanses are as "
                                "their journals say, not checked against it: %2")
                     .arg(it.key(), it.value()));
    QString out;
    for (const CleanseEntry &e : std::as_const(entries))
        out += historyLine(e) + QLatin1Char('\n');
    printOut(out);
    if (out.isEmpty())
        printErr(QStringLiteral("No cleanse%1 is recorded in the log folder %2.")
                     .arg(cmd.database.isEmpty() ? QString() : QStringLiteral(" of ") + cmd.database,
                          QDir::toNativeSeparators(folder)));
    return 0;
}

} // namespace

int runHeadless(const CommandLine &cmd)
{
    if (!cmd.error.isEmpty()) {
        printErr(cmd.error);
        printErr(QStringLiteral("Try --help."));
        return 2;
    }
    if (cmd.help) {
        printOut(cmd.helpText);
        return 0;
    }
    if (cmd.version) {
        printOut(QCoreApplication::applicationName() + QLatin1Char(' ') +
                 QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        return 0;
    }
    try {
        if (!cmd.registerDatabase.isEmpty())
            return registerDatabase(cmd.registerDatabase);
        if (cmd.listDatabases)
            return listDatabases();
        if (cmd.allDatabases)
            return allDatabases(cmd);
        if (cmd.report)
            return report(cmd);
        if (!cmd.apply.isEmpty())
            return applyCommand(cmd);
        if (!cmd.undo.isEmpty())
            return undo(cmd);
        if (cmd.history)
            return history(cmd);
    } catch (const stopsignal::EStopRequested &) {
        return 1; // the caller turns this into the signal's exit status and says so
    } catch (const std::exception &e) {
        printErr(failureMessage(e));
        return 1;
    }
    return 0;
}

} // namespace cleanse
