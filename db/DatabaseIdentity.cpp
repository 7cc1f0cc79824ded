/*
 * Works out which database a connection reaches, so that a recorded identity can be compared with
 * the open one. serverPart() splits a connection string into its server text, host and port.
 * serverIdentity() reduces that to a machine name, folding local files, loopback names on the
 * default port and the store's own server into thisMachine(). identifyDatabase() reads the
 * engine's file name and creation time and adds the server identity of the connection's "database"
 * parameter. matchIdentity() then ranks a recorded identity against the open one as Same,
 * Elsewhere or Other, checking the creation time first.
 */
#include "db/DatabaseIdentity.h"

#include "db/CleanseSql.h"
#include "db/DatabasePath.h"
#include "db/StoreConnection.h"
#include "platform/sql/FbQuery.h"

#include <QSysInfo>

namespace cleansedb
{

namespace
{

// Empty, "3050" and "gds_db" in any case all count as the default port.
bool isDefaultPort(const QString &port)
{
    return port.isEmpty() || port == QLatin1String("3050") ||
           port.compare(QLatin1String("gds_db"), Qt::CaseInsensitive) == 0;
}

// Compared in lower case; this machine's own host name counts as loopback too.
bool isLoopback(const QString &host)
{
    const QString h = host.toLower();
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") || h == QLatin1String("::1") ||
           h == thisMachine();
}

} // namespace

ServerPart serverPart(const QString &connected)
{
    ServerPart out;
    // A local file returns every part empty, which serverIdentity() reads as this machine.
    if (!storedb::isServerPath(connected))
        return out;
    const qsizetype scheme = connected.indexOf(QLatin1String("://"));
    if (scheme > 0 && connected.left(scheme).startsWith(QLatin1String("inet"), Qt::CaseInsensitive)) {
        // inet://host[:port]/path
        const qsizetype slash = connected.indexOf(QLatin1Char('/'), scheme + 3);
        const QString authority = connected.mid(scheme + 3, slash < 0 ? -1 : slash - scheme - 3);
        out.text = connected.left(slash < 0 ? connected.size() : slash);
        // For a bracketed IPv6 host, the port colon is searched for after "]", so the colons
        // inside the address are not taken.
        const qsizetype colon = authority.startsWith(QLatin1Char('['))
                                    ? authority.indexOf(QLatin1Char(':'), authority.indexOf(QLatin1Char(']')))
                                    : authority.lastIndexOf(QLatin1Char(':'));
        out.host = colon < 0 ? authority : authority.left(colon);
        out.port = colon < 0 ? QString() : authority.mid(colon + 1);
    } else {
        // host[/port]:path, with an IPv6 address in brackets
        const qsizetype close =
            connected.startsWith(QLatin1Char('[')) ? connected.indexOf(QLatin1Char(']')) : -1;
        // "srv/3051:/data/s.fdb" gives text "srv/3051", host "srv" and port "3051"; a leading
        // "[...]" is skipped before looking for the colon.
        const qsizetype colon = connected.indexOf(QLatin1Char(':'), close < 0 ? 0 : close);
        out.text = connected.left(colon);
        const qsizetype slash = out.text.indexOf(QLatin1Char('/'), close < 0 ? 0 : close);
        out.host = slash < 0 ? out.text : out.text.left(slash);
        out.port = slash < 0 ? QString() : out.text.mid(slash + 1);
    }
    // Brackets are stripped, so "[::1]" reaches isLoopback() as "::1".
    if (out.host.startsWith(QLatin1Char('[')) && out.host.endsWith(QLatin1Char(']')))
        out.host = out.host.mid(1, out.host.size() - 2);
    return out;
}

QString thisMachine()
{
    // An empty host name falls back to "localhost".
    const QString name = QSysInfo::machineHostName().toLower();
    return name.isEmpty() ? QStringLiteral("localhost") : name;
}

QString serverIdentity(const QString &connected)
{
    const ServerPart part = serverPart(connected);
    if (part.text.isEmpty())
        return thisMachine();
    if (isLoopback(part.host)) {
        // The store's own server holds the store's local file: the same database either way.
        const ServerPart own = serverPart(storedb::serverSetting() + QStringLiteral(":/"));
        const bool ownServer = isLoopback(own.host) && own.port.compare(part.port, Qt::CaseInsensitive) == 0;
        if (isDefaultPort(part.port) || ownServer)
            return thisMachine();
        // A loopback name on another server port keeps the port, e.g. "myhost/3051".
        return thisMachine() + QLatin1Char('/') + part.port.toLower();
    }
    // A remote host on port 3050 gives "db1"; on port 3051 it gives "db1/3051".
    return isDefaultPort(part.port) ? part.host.toLower()
                                    : part.host.toLower() + QLatin1Char('/') + part.port.toLower();
}

QString DatabaseIdentity::describe() const
{
    QString out = file;
    if (!server.isEmpty())
        out += QStringLiteral(" on %1").arg(server);
    if (!created.isEmpty())
        out += QStringLiteral(" (created %1)").arg(created);
    return out;
}

DatabaseIdentity identifyDatabase(FbConnection &conx)
{
    FbQuery q(conx);
    q.setSQL(QString::fromLatin1(kDatabaseIdentity));
    q.open();
    DatabaseIdentity id;
    // With no row, file and created stay empty.
    if (!q.eof()) {
        id.file = q.fields(0).asString();
        id.created = q.fields(1).asString().trimmed();
    }
    q.close();
    // Uses the connection string as connected, not the engine's file name, so that the server part
    // is available.
    id.server = serverIdentity(conx.param(QStringLiteral("database")));
    return id;
}

IdentityMatch matchIdentity(const DatabaseIdentity &recorded, const DatabaseIdentity &open)
{
    // A recorded creation time that differs outranks any path match and gives Other.
    if (!recorded.created.isEmpty() && recorded.created != open.created)
        return IdentityMatch::Other;
    // A Windows server names its files without regard to case.
    const Qt::CaseSensitivity files =
        cleanse::isWindowsLocalPath(open.file) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (recorded.file.compare(open.file, files) != 0)
        return IdentityMatch::Elsewhere;
    if (!recorded.server.isEmpty() && recorded.server != open.server)
        return IdentityMatch::Elsewhere;
    return IdentityMatch::Same;
}

} // namespace cleansedb
