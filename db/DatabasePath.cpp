/*
 * Decides which path of a registered database this machine opens, and writes the sentence the
 * operator sees when a path is replaced or refused. readRegisteredDatabase() splits a stored entry
 * and passes its fields to registeredDatabase(), which refuses names or paths holding ";" and
 * relative local paths. resolveRegisteredDatabase() passes a refusal through unchanged or hands
 * the paths to resolveRegisteredPath(). The result is either a path with an optional note, or an
 * empty path with the reason.
 */
#include "db/DatabasePath.h"

#include <QRegularExpression>

namespace cleanse
{

bool isWindowsLocalPath(const QString &path)
{
    // A drive letter followed by "\" or "/", or a leading "\\". "C:/x" matches, but "C:x" does
    // not.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(path).hasMatch() || path.startsWith(QLatin1String("\\\\"));
}

RegisteredPath resolveRegisteredPath(const QString &name, const QString &localPath, const QString &serverPath)
{
    // A local path that is not a Windows one is used as it is, with no note.
    if (!isWindowsLocalPath(localPath))
        return {localPath, {}};
    // A server path without a host ("C:\...") names a file over there just the same.
    const QString server = serverPath.trimmed();
    // The server path is used only when it is not itself a Windows local path. For example, local
    // "C:\data\s.fdb" with server "srv:C:\data\s.fdb" opens the server path.
    if (!server.isEmpty() && !isWindowsLocalPath(server))
        return {server,
                QStringLiteral("The registered path %1 of \"%2\" belongs to a Windows machine, so its server "
                               "path %3 is opened instead.")
                    .arg(localPath, name, server)};
    return {
        {},
        QStringLiteral("The registered path %1 of \"%2\" belongs to a Windows machine and cannot be opened "
                       "here, so nothing was opened or changed; register this machine's path with "
                       "supplier-cleanse --register-database \"%2\" PATH.")
            .arg(localPath, name)};
}

bool isRelativeLocalPath(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    // No leading slash or backslash and no colon anywhere, which rules out server "host:path"
    // forms and drive paths. "data/s.fdb" counts as relative; "srv:/d.fdb" does not.
    return !path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('\\')) &&
           !path.contains(QLatin1Char(':')) && !drive.match(path).hasMatch();
}

namespace
{

QString holdsSeparator(const QString &stored)
{
    return QStringLiteral("The registered database entry \"%1\" holds \";\" in its name or paths, so it "
                          "cannot be told where one ends; nothing was opened or changed. Register the "
                          "database again under a name and path without \";\".")
        .arg(stored);
}

} // namespace

RegisteredDatabase registeredDatabase(const QString &name, const QString &localPath,
                                      const QString &serverPath, qint32 colour)
{
    RegisteredDatabase e;
    e.name = name;
    const QLatin1Char separator(';');
    // Any of the three fields holding ";" refuses the whole entry, and its paths and colour are
    // left unset.
    if (name.contains(separator) || localPath.contains(separator) || serverPath.contains(separator)) {
        // The refusal shows the fields joined the way they are stored.
        e.refusal = holdsSeparator(name + separator + localPath + separator + serverPath);
        return e;
    }
    e.localPath = localPath;
    e.serverPath = serverPath;
    e.colour = colour;
    // The paths are kept even when refused, but resolveRegisteredDatabase() returns only the
    // refusal.
    if (isRelativeLocalPath(e.localPath))
        e.refusal = QStringLiteral("The registered database \"%1\" has the relative path %2, which names "
                                   "another file from each folder the program runs in; nothing was opened "
                                   "or changed. Register it again with its full path.")
                        .arg(e.name, e.localPath);
    return e;
}

RegisteredDatabase readRegisteredDatabase(const QString &entry)
{
    const QStringList fields = entry.split(QLatin1Char(';'));
    // Exactly four fields are required; a colour that is not a number becomes 0.
    if (fields.size() == 4)
        return registeredDatabase(fields.at(0), fields.at(1), fields.at(2), fields.at(3).toInt());
    RegisteredDatabase e;
    // Even a refused entry keeps its first field as its name.
    e.name = fields.value(0);
    // Without the colour, the last field, the entry is the name and paths as they are stored.
    e.refusal = holdsSeparator(entry.left(entry.lastIndexOf(QLatin1Char(';'))));
    return e;
}

QList<RegisteredDatabase> readRegisteredDatabases(const QStringList &entries)
{
    QList<RegisteredDatabase> databases;
    databases.reserve(entries.size());
    for (const QString &entry : entries)
        databases << readRegisteredDatabase(entry);
    return databases;
}

RegisteredPath resolveRegisteredDatabase(const RegisteredDatabase &database)
{
    if (!database.refusal.isEmpty())
        return {{}, database.refusal};
    return resolveRegisteredPath(database.name, database.localPath, database.serverPath);
}

} // namespace cleanse
