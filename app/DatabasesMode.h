#pragma once
// --list-databases and --register-database: the registered databases seen and filled from the
// command line, on a machine where no other store program does.
#include <QStringList>

namespace cleanse
{

/// Prints each registered database's name and local path; says why an entry cannot be opened.
int runListDatabases();

/// Registers `nameAndPath` (name, then path); a name that differs from a registered one only in
/// case or composition replaces that one.
int runRegisterDatabase(const QStringList &nameAndPath);

} // namespace cleanse
