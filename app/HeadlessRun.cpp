/*
 * Shared helpers for the headless modes. They print to stderr and stdout, route notices to a sink
 * for one scope, and connect without anyone to ask for a password. They also choose the database
 * and supplier list for a run and print its outcome. startRun combines databaseForReport and
 * supplierListFor into the refusal status a mode returns before it connects.
 */
#include "app/HeadlessRun.h"

#include "db/DatabasePath.h"
#include "db/StoreConnection.h"
#include "db/StoreSettings.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "services/Failure.h"

#include <cstdio>

namespace cleanse
{

void printErr(const QString &text)
{
    // Messages go to stderr in the local 8-bit encoding with a newline added; printOut instead
    // writes UTF-8 exactly as given and flushes, so stdout carries data.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Scoped: notices go to the sink from construction until the destructor sets the sink back to
// none.
NoticesTo::NoticesTo(INoticeSink &sink)
{
    setNoticeSink(&sink);
}

NoticesTo::~NoticesTo()
{
    setNoticeSink(nullptr);
}

void connectHeadless(FbConnection &conx, const QString &path, bool wizardAsks)
{
    cleansedb::readConnectionSettings().applyTo(conx);
    const QString server = storedb::serverSetting();
    storedb::Route route = storedb::Route::Direct;
    try {
        // No one to ask for a password here: ISC_PASSWORD supplies it, as for any Firebird tool.
        storedb::connectStore(conx, path, server, {}, &route);
    } catch (const FbError &e) {
        // Only a login refused through the server is reworded for the operator; any other FbError,
        // and a refusal on a direct connection, propagates unchanged.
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

QString databaseForReport(const QString &explicitPath, QString *why)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QList<RegisteredDatabase> entries = cleansedb::registeredDatabases();
    QString path;
    QString note;
    // With no explicit path, only a lone registered entry is used; with several, the run refuses
    // rather than guessing.
    if (entries.size() == 1) {
        const RegisteredPath resolved = resolveRegisteredDatabase(entries.first());
        path = resolved.path;
        note = resolved.note;
        // A note that comes with a usable path is printed as a warning; a note without a path
        // becomes the reason for refusing.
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

std::optional<SupplierList> supplierListFor(const CommandLine &cmd)
{
    try {
        // Any SupplierListError is printed here and returned as no list, so startRun only has to
        // test the optional.
        return SupplierList::forRun(cmd.supplierList);
    } catch (const SupplierListError &e) {
        printErr(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

RunStart startRun(const CommandLine &cmd)
{
    RunStart start;
    QString why;
    start.path = databaseForReport(cmd.database, &why);
    if (start.path.isEmpty()) {
        printErr(why);
        // Status 2 when there is no database, like a usage error, and 1 when the supplier list
        // could not be read, its error already printed.
        start.refused = 2;
        return start;
    }
    start.list = supplierListFor(cmd);
    if (!start.list)
        start.refused = 1;
    return start;
}

void printOutcome(const Outcome &outcome)
{
    // An empty summary prints nothing, while each note is printed on a line of its own.
    if (!outcome.summary.isEmpty())
        printErr(outcome.summary);
    for (const QString &note : outcome.notes)
        printErr(note);
}

} // namespace cleanse
