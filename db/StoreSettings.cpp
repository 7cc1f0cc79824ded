/*
 * Reads the login settings and the list of registered databases from the store system's settings.
 * An empty user name or code page falls back to its default.
 */
#include "db/StoreSettings.h"

#include "platform/sql/FbConnection.h"
#include "services/uVQ32Reg.h"

namespace cleansedb
{

void ConnectionSettings::applyTo(FbConnection &conx) const
{
    conx.setParam(QStringLiteral("User_Name"), userName);
    conx.setParam(QStringLiteral("CodePage"), codePage);
}

ConnectionSettings readConnectionSettings()
{
    const QString defaultUser = QStringLiteral("SYSDBA");
    const QString defaultPage = QStringLiteral("Windows-1252");
    ConnectionSettings settings;
    {
        TVQ32Reg reg;
        settings.userName =
            reg.ReadString(QStringLiteral("Database"), QStringLiteral("UserName"), defaultUser);
    }
    // A setting that exists but is empty falls back to SYSDBA, just as a missing one does.
    if (settings.userName.isEmpty())
        settings.userName = defaultUser;
    {
        TVQ32Reg reg;
        settings.codePage =
            reg.ReadString(QStringLiteral("Database"), QStringLiteral("CodePage"), defaultPage).trimmed();
    }
    if (settings.codePage.isEmpty())
        settings.codePage = defaultPage;
    return settings;
}

QList<cleanse::RegisteredDatabase> registeredDatabases()
{
    QList<cleanse::RegisteredDatabase> databases;
    // Entries are converted in the order they are read, so the list keeps the settings' order.
    for (const TVQ32Reg::DatabaseEntry &entry : TVQ32Reg().databaseList())
        databases << cleanse::registeredDatabase(entry.name, entry.localPath, entry.serverPath, entry.colour);
    return databases;
}

} // namespace cleansedb
