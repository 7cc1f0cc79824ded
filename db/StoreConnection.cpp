#include "db/StoreConnection.h"

#include "platform/sql/FbError.h"
#include "services/uVQ32Reg.h"

#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace storedb
{

namespace
{

// Connects as the parameters stand; a refused login asks for the password and tries again.
void connectWithPrompt(FbConnection &conx, const PasswordPrompt &prompt)
{
    std::optional<FbError> refused;
    try {
        conx.connect();
        return;
    } catch (const FbError &e) {
        if (e.kind() != FbError::Kind::LoginRefused || !prompt)
            throw;
        refused = e;
    }
    const QString user = conx.param(QStringLiteral("User_Name"));
    for (int i = 0; i < kPasswordTries; ++i) {
        QString password;
        if (!prompt(user.isEmpty() ? QStringLiteral("SYSDBA") : user, i > 0, password))
            break;
        // Kept only in the connection's parameters, in memory, for this run.
        conx.setParam(QStringLiteral("Password"), password);
        try {
            conx.connect();
            return;
        } catch (const FbError &e) {
            if (e.kind() != FbError::Kind::LoginRefused)
                throw;
            refused = e;
        }
    }
    throw *refused;
}

} // namespace

QString serverSetting()
{
    TVQ32Reg reg;
    const QString server =
        reg.ReadString(QStringLiteral("Database"), QStringLiteral("Server"), QStringLiteral("localhost"))
            .trimmed();
    return server;
}

bool isServerPath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return false; // a Unix path, even with a colon in a file name
    const qsizetype colon = path.indexOf(QLatin1Char(':'));
    return colon > 1;
}

int cachePagesSetting()
{
    TVQ32Reg reg;
    return std::max<int>(
        kDefaultCachePages,
        reg.ReadInteger(QStringLiteral("Database"), QStringLiteral("CachePages"), kDefaultMaxCachePages));
}

int storeCachePages(const QString &localPath, int maxPages)
{
    // The whole file in 8 KB pages and a quarter more: the store's working set is at most its
    // file, and the store system makes its databases with 8 KB pages. A large store's file is
    // mostly sales lines, which the cleanse reads once each; what it reads again (products,
    // details, suppliers, master stock and their indexes) fits in far less.
    const qint64 pages = QFileInfo(localPath).size() / 8192;
    return int(
        std::clamp<qint64>(pages + pages / 4, kDefaultCachePages, std::max(kDefaultCachePages, maxPages)));
}

QString throughServer(const QString &server, const QString &localPath)
{
    return server + QLatin1Char(':') + QFileInfo(localPath).absoluteFilePath();
}

Route connectStore(FbConnection &conx, const QString &path, const QString &server,
                   const PasswordPrompt &prompt, Route *route)
{
    if (route)
        *route = Route::Direct;
    conx.disconnect();
    conx.setParam(QStringLiteral("database"), path);
    if (isServerPath(path)) {
        connectWithPrompt(conx, prompt);
        return Route::Direct;
    }
    try {
        // Only the embedded engine takes a cache size from its client.
        conx.setParam(QStringLiteral("PageBuffers"),
                      QString::number(storeCachePages(path, cachePagesSetting())));
        conx.connect();
        return Route::Direct;
    } catch (const FbError &local) {
        conx.setParam(QStringLiteral("PageBuffers"), QString());
        // "Database already opened with engine instance, incompatible with current": a server
        // (or another program's engine) has the file. Only a server can share it.
        if (local.kind() != FbError::Kind::DatabaseInUse || server.isEmpty())
            throw;
        if (route)
            *route = Route::ThroughServer;
        conx.setParam(QStringLiteral("database"), throughServer(server, path));
        try {
            connectWithPrompt(conx, prompt);
            return Route::ThroughServer;
        } catch (const FbError &remote) {
            if (remote.kind() == FbError::Kind::LoginRefused)
                throw;
            // No server there, or not the one that holds the file: the file is simply in use.
            conx.setParam(QStringLiteral("database"), path);
            throw FbError(local.message() + QStringLiteral("\nThrough the server %1: ").arg(server) +
                              remote.message(),
                          FbError::Kind::DatabaseInUse);
        }
    }
}

} // namespace storedb
