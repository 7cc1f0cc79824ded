#include "app/CommandLine.h"

#include "app/CleanseJournal.h"
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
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
#include <QDir>
#include <QScopeGuard>
#include <cstdio>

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
    int confirm(const QString &) override { return 7; }
};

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
        QStringLiteral("Prints the proposed cleanse as CSV without a window; changes nothing."));
    const QCommandLineOption asOf(
        QStringLiteral("as-of"), QStringLiteral("Takes this date as today for the sales window of --report."),
        QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption undo(
        QStringLiteral("undo"),
        QStringLiteral("Takes back the cleanse this undo journal recorded, when none of its rows has changed "
                       "since; the database is the journal's unless --database names another."),
        QStringLiteral("JOURNAL"));
    p.addOptions({help, version, database, list, reg, report, asOf, undo});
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
    cmd.database = p.value(database);
    cmd.undo = p.value(undo);
    if (p.isSet(undo) && cmd.undo.isEmpty()) {
        cmd.error = QStringLiteral("--undo needs the path of an undo journal.");
        return cmd;
    }
    if (!cmd.undo.isEmpty() && (cmd.report || cmd.listDatabases || p.isSet(reg))) {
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
    if (cmd.asOf.isValid() && !cmd.report)
        cmd.error = QStringLiteral("--as-of goes with --report.");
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
        const QString sep = QStringLiteral(";");
        const RegisteredPath resolved =
            resolveRegisteredPath(GetFieldSep(0, entries.first(), sep), GetFieldSep(1, entries.first(), sep),
                                  GetFieldSep(2, entries.first(), sep));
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
    for (const QString &e : std::as_const(entries))
        out += GetFieldSep(0, e, QStringLiteral(";")) + QLatin1Char('\t') +
               GetFieldSep(1, e, QStringLiteral(";")) + QLatin1Char('\n');
    printOut(out);
    if (entries.isEmpty())
        printErr(QStringLiteral("No database is registered."));
    return 0;
}

int registerDatabase(const QStringList &nameAndPath)
{
    TVQ32Reg reg;
    reg.registerDatabase(nameAndPath.at(0), nameAndPath.at(1));
    printErr(QStringLiteral("Registered \"%1\" as %2 in %3.")
                 .arg(nameAndPath.at(0), nameAndPath.at(1), reg.branchFile()));
    return 0;
}

int report(const CommandLine &cmd)
{
    QString why;
    const QString path = databaseForReport(cmd.database, &why);
    if (path.isEmpty()) {
        printErr(why);
        return 2;
    }
    if (cmd.asOf.isValid())
        setToday(cmd.asOf);

    StderrNotices notices;
    setNoticeSink(&notices);
    const auto restore = qScopeGuard([] { setNoticeSink(nullptr); });

    TTerminalProgressFactory progress; // outlives the workflow that points at it
    CleanseWorkflow wf;
    wf.setProgressFactory(&progress);
    wf.conx().setParam(QStringLiteral("User_Name"), databaseUserName());
    wf.conx().setParam(QStringLiteral("CodePage"), databaseCodePage());
    const QString server = storedb::serverSetting();
    storedb::Route route = storedb::Route::Direct;
    try {
        // No one to ask for a password here: ISC_PASSWORD supplies it, as for any Firebird tool.
        storedb::connectStore(wf.conx(), path, server, {}, &route);
    } catch (const FbError &e) {
        if (route != storedb::Route::ThroughServer || e.kind() != FbError::Kind::LoginRefused)
            throw;
        printErr(QStringLiteral("The database is open in a Firebird server (%1) that refused the login, so "
                                "nothing was read or changed; set ISC_PASSWORD to the database password, or "
                                "start the wizard, which asks for it.")
                     .arg(server));
        return 1;
    }
    {
        // Both steps read in one transaction; the report writes nothing.
        const FbReadTransaction reads(wf.conx());
        progress.setStep(QStringLiteral("Supplier list"), QStringLiteral("lines"));
        wf.LoadSupplierFile();
        if (wf.cdsSup().isEmpty()) {
            printOut(reportCsv(wf));
            return 0;
        }
        progress.setStep(QStringLiteral("Affected products"), QStringLiteral("suppliers"));
        wf.CheckAffectedProducts();
    }
    printOut(reportCsv(wf));
    printErr(reportSummary(wf));
    // The apply refuses suppliers whose retired code the store cannot hold; say so here too.
    try {
        ColumnType column;
        const QList<SupplierRef> refused = wf.unstorableRetiredCodes(&column);
        if (!refused.isEmpty()) {
            printErr(QStringLiteral("The cleanse would not start: the store's supplier code column (%1) "
                                    "cannot hold the retired code, \"#\" followed by the supplier id, of "
                                    "%2 listed supplier(s); they must be unticked first:")
                         .arg(column.sqlName())
                         .arg(refused.size()));
            for (const SupplierRef &s : refused)
                printErr(QStringLiteral("Supplier id %1, code %2, %3").arg(s.id).arg(s.code, s.company));
        }
    } catch (const stopsignal::EStopRequested &) {
        throw;
    } catch (const std::exception &e) {
        printErr(QStringLiteral("Could not check whether the store can hold the retired supplier codes: %1")
                     .arg(QString::fromUtf8(e.what())));
    }
    return 0;
}

int undo(const CommandLine &cmd)
{
    QString path = cmd.database.isEmpty() ? journalDatabase(cmd.undo) : cmd.database;
    if (path.isEmpty()) {
        QString why;
        path = databaseForReport(QString(), &why);
        if (path.isEmpty()) {
            printErr(why);
            return 2;
        }
    }
    FbConnection conx;
    conx.setParam(QStringLiteral("User_Name"), databaseUserName());
    conx.setParam(QStringLiteral("CodePage"), databaseCodePage());
    const QString server = storedb::serverSetting();
    storedb::Route route = storedb::Route::Direct;
    try {
        storedb::connectStore(conx, path, server, {}, &route);
    } catch (const FbError &e) {
        if (route != storedb::Route::ThroughServer || e.kind() != FbError::Kind::LoginRefused)
            throw;
        printErr(QStringLiteral("The database is open in a Firebird server (%1) that refused the login, so "
                                "nothing was read or changed; set ISC_PASSWORD to the database password.")
                     .arg(server));
        return 1;
    }
    const QString journal = QDir::toNativeSeparators(cmd.undo);
    UndoSummary done;
    try {
        done = undoJournal(conx, cmd.undo);
    } catch (const CleanseRefused &e) {
        writeLog(QStringLiteral("Undo refused: ") + QString::fromUtf8(e.what()), 0);
        printErr(QString::fromUtf8(e.what()));
        return 1;
    } catch (const stopsignal::EStopRequested &) {
        writeLog(QStringLiteral("Undo of %1 stopped by a signal; it was rolled back and nothing was changed.")
                     .arg(journal),
                 0);
        throw;
    } catch (const std::exception &e) {
        const FailureOutcome outcome = failureKind(e) == FbError::Kind::Network
                                           ? FailureOutcome::ServerDiscards
                                           : FailureOutcome::RolledBack;
        writeLog(QStringLiteral("Undo of %1 failed: %2").arg(journal, QString::fromUtf8(e.what())), 0);
        throw OperatorFailure(
            failureMessage(e, outcome).replace(QStringLiteral("the cleanse"), QStringLiteral("the undo")),
            failureKind(e));
    }
    const QString summary =
        QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers "
                       "and %5 master-stock rows restored.")
            .arg(journal)
            .arg(done.products)
            .arg(done.details)
            .arg(done.suppliers)
            .arg(done.masterStock);
    writeLog(summary, 0);
    printOut(summary + QLatin1Char('\n'));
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
        if (cmd.report)
            return report(cmd);
        if (!cmd.undo.isEmpty())
            return undo(cmd);
    } catch (const stopsignal::EStopRequested &) {
        return 1; // the caller turns this into the signal's exit status and says so
    } catch (const std::exception &e) {
        printErr(failureMessage(e));
        return 1;
    }
    return 0;
}

} // namespace cleanse
