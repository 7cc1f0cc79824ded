#pragma once
// Which path of a registered database this machine opens. Settings exported from the store's
// Windows machines hold Windows paths, which the Firebird client here would misread ("C" as a
// host name).
#include <QList>
#include <QString>
#include <QStringList>

namespace cleanse
{

/// True for a path that only names a file on a Windows machine: a drive path ("C:\...", "C:/...")
/// or a UNC path ("\\server\share\...").
bool isWindowsLocalPath(const QString &path);

/// The path to open for a registered database and what the operator is told about it.
struct RegisteredPath {
    QString path; ///< what to open; empty when the entry cannot be opened on this machine
    QString note; ///< one sentence for the operator; empty when the local path is used as it is
};

/// The local path as it is; for a Windows local path the server path when the entry has one,
/// else no path and a note saying how to register this machine's path.
RegisteredPath resolveRegisteredPath(const QString &name, const QString &localPath,
                                     const QString &serverPath);

/// A registered database: its name, paths and colour, and why it is not opened when it is not.
struct RegisteredDatabase {
    QString name;       ///< the entry's name (of a list text entry: its first field)
    QString localPath;  ///< empty when a list text entry does not split into its four fields
    QString serverPath; ///< likewise
    qint32 colour = 0;  ///< likewise; 0 = none
    QString refusal;    ///< for an entry whose name or paths hold ";", or a relative path: why
};

/// True for a path of a local file that is neither absolute here nor a Windows path, nor a
/// server's "host:path": it would name another file from each folder the program runs in.
bool isRelativeLocalPath(const QString &path);

/// A registered database from its stored fields. One whose name or paths hold ";" is refused
/// whole, as the store system's other programs read the list cut at ";"; a relative local path
/// is refused too.
RegisteredDatabase registeredDatabase(const QString &name, const QString &localPath,
                                      const QString &serverPath, qint32 colour);

/// Reads a list text entry ("name;local;server;colour"). An entry that does not have exactly four fields
/// (another program registered a name or path holding ";") is refused whole rather than cut at a ";".
RegisteredDatabase readRegisteredDatabase(const QString &entry);

/// readRegisteredDatabase of each entry, in order.
QList<RegisteredDatabase> readRegisteredDatabases(const QStringList &entries);

/// resolveRegisteredPath of a registered database; a refused entry gives no path and its refusal.
RegisteredPath resolveRegisteredDatabase(const RegisteredDatabase &database);

} // namespace cleanse
