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
    if (!serverPath.trimmed().isEmpty())
        return {serverPath.trimmed(),
                QStringLiteral("The registered path %1 of \"%2\" belongs to a Windows machine, so its server "
                               "path %3 is opened instead.")
                    .arg(localPath, name, serverPath.trimmed())};
    return {
        {},
        QStringLiteral("The registered path %1 of \"%2\" belongs to a Windows machine and cannot be opened "
                       "here, so nothing was opened or changed; register this machine's path with "
                       "supplier-cleanse --register-database \"%2\" PATH.")
            .arg(localPath, name)};
}

} // namespace cleanse
