#pragma once
// Which database a plan or journal was made on. The engine's name of the file is the same on
// every store of a chain that keeps its database at the same path, so the server it was reached
// through and the database's creation time go with it. A file copy keeps the creation time (so
// does a physical nbackup restore); a gbak restore or a new database gets a new one.
#include <QString>

class FbConnection;

namespace cleansedb
{

/// The server part of a connection string and its parts: "host" or "host/port" before the path
/// of "host:path", "host/port:path", "[v6]/port:path" or "inet://host:port/path"; empty for a
/// local file.
struct ServerPart {
    QString text; ///< as written, what goes before ":" when the path is joined to it again
    QString host;
    QString port; ///< empty when not given
};
ServerPart serverPart(const QString &connected);

/// This machine as identities name it: its host name in lower case.
QString thisMachine();

/// The machine that holds the file a connection string reaches: this machine for a local file,
/// for the default port of a loopback name and for the store's own server (Database\Server);
/// otherwise the host in lower case with the port when it is not the default one.
QString serverIdentity(const QString &connected);

/// A database as a plan or journal records it.
struct DatabaseIdentity {
    QString file;    ///< the file as the engine names it
    QString server;  ///< serverIdentity() of the connection; empty when not recorded
    QString created; ///< the engine's creation time, as it gives it; empty when not recorded

    /// "FILE on SERVER (created CREATED)", leaving out what is not recorded.
    QString describe() const;
};

/// The identity of the database open on `conx`. Throws FbError.
DatabaseIdentity identifyDatabase(FbConnection &conx);

/// How a recorded identity stands to an open database's.
enum class IdentityMatch {
    Same,      ///< the same file on the same server, created at the same time where recorded
    Elsewhere, ///< created at the same time (or not recorded), but another path or server: moved or copied
    Other      ///< created at another time: another database, whatever its path
};
/// Compares `recorded` with `open`; what `recorded` leaves empty (older files) is not compared.
IdentityMatch matchIdentity(const DatabaseIdentity &recorded, const DatabaseIdentity &open);

} // namespace cleansedb
