#pragma once
// Opening the store database the way a store machine needs it: the registered local path
// with the embedded engine, or, when the store's Firebird server holds that file (the
// point-of-sale system is running), the same file through that server, asking for the
// password when the server refuses the one it has.
#include "platform/sql/FbConnection.h"

#include <QString>
#include <functional>

namespace storedb
{

/// How many typed passwords a connect accepts before it gives up.
constexpr int kPasswordTries = 3;

/// How the connection reached the database.
enum class Route {
    Direct,       ///< the path as given (a local file, or a server path)
    ThroughServer ///< the local file through the server of serverSetting()
};

/// Asks for the database password of `user`; `again` is true after a refused one.
/// Returns false when the operator gives up. An empty function never asks.
using PasswordPrompt = std::function<bool(const QString &user, bool again, QString &password)>;

/// The setting Database\Server (default "localhost", may be "host/port"): the Firebird
/// server that holds the store's databases when its point-of-sale system runs.
QString serverSetting();

/// True for "host:path" and "host/port:path"; a drive letter ("C:\...") is a local path.
bool isServerPath(const QString &path);

/// The embedded engine's default page cache, in pages.
constexpr int kDefaultCachePages = 2048;
/// The default of the setting Database\CachePages (64 MB at 8 KB a page).
constexpr int kDefaultMaxCachePages = 8192;

/// The setting Database\CachePages (default kDefaultMaxCachePages, at least kDefaultCachePages):
/// the most pages of cache a store's embedded connection asks for.
int cachePagesSetting();

/// Pages of cache for the local file `localPath`: enough for the whole file (a quarter more
/// than its 8 KB pages), but at least kDefaultCachePages and at most `maxPages`. connectStore()
/// asks the embedded engine for it, bounded by cachePagesSetting(); the database's header is
/// never changed.
int storeCachePages(const QString &localPath, int maxPages = kDefaultMaxCachePages);

/// "server:absolute path" for a local file reached through `server`.
QString throughServer(const QString &server, const QString &localPath);

/// Connects `conx` to `path`. A local file that a Firebird server holds is opened through
/// `server` instead; a login the server refuses (there, or at a server path) is retried with
/// passwords from `prompt`, at most kPasswordTries of them. `route`, when given, says which
/// way was taken, also when the connect then failed. Throws FbError.
Route connectStore(FbConnection &conx, const QString &path, const QString &server,
                   const PasswordPrompt &prompt, Route *route = nullptr);

} // namespace storedb
