#pragma once
// The store system's settings the program reads to reach its databases, as typed values: the
// login a connection makes and the registered databases.
#include "db/DatabasePath.h"

#include <QList>
#include <QString>

class FbConnection;

namespace cleansedb
{

/// How a connection logs in and reads the store's text.
struct ConnectionSettings {
    QString userName; ///< Database\UserName (default "SYSDBA")
    /// Database\CodePage (default "Windows-1252", the store system's own): the code page of the
    /// store's text kept in character set NONE.
    QString codePage;

    /// Gives `conx` this user name and code page.
    void applyTo(FbConnection &conx) const;
};

/// Reads Database\UserName, then Database\CodePage; an empty setting reads as its default.
ConnectionSettings readConnectionSettings();

/// The registered databases in the list's order, read field by field from the settings; an
/// entry that cannot be opened carries its refusal (see cleanse::registeredDatabase).
QList<cleanse::RegisteredDatabase> registeredDatabases();

} // namespace cleansedb
