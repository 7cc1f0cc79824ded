#pragma once
// Which registered database the wizard opens when none is given on the command line.
#include "db/DatabasePath.h"

#include <QList>
#include <QString>

namespace cleanse
{

class ISelectionAsker;

/// Result of the deferred start's database choice.
struct DatabaseChoice {
    QString path; ///< path to open (see resolveRegisteredPath), empty when none
    QString name; ///< display name; set only when the operator picked from several
    QString note; ///< for the operator: a Windows local path was replaced or refused; else empty
};

/// Picks one of the registered databases: the only one without asking, else through the
/// chooser (first ticked entry wins). A Windows local path gives way to the entry's server
/// path, or to no path with a note.
DatabaseChoice chooseDatabase(const QList<RegisteredDatabase> &registered, ISelectionAsker &asker);

} // namespace cleanse
