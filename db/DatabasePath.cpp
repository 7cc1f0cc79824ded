#include "db/DatabasePath.h"

#include <QRegularExpression>

namespace cleanse
{

bool isWindowsLocalPath(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(path).hasMatch() || path.startsWith(QLatin1String("\\\\"));
}

RegisteredPath resolveRegisteredPath(const QString &name, const QString &localPath, const QString &serverPath)
{
    if (!isWindowsLocalPath(localPath))
        return {localPath, {}};
    // A server path without a host ("C:\...") names a file over there just the same.
    const QString server = serverPath.trimmed();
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

} // namespace cleanse
