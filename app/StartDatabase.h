#pragma once
// The database the wizard opens when it starts, and the name its label shows.
#include <QString>

namespace cleanse
{

class ISelectionAsker;

/// The outcome of the choice at start.
struct StartDatabase {
    QString path;  ///< empty: nothing is opened and the window closes
    QString name;  ///< empty: the label keeps its text
    QString error; ///< why nothing can be opened, for the operator; empty when there is nothing to say
};

/// A `givenPath` (from the command line) is opened under its registered name when it has one;
/// without one, the registered databases are offered through `asker`.
StartDatabase chooseStartDatabase(const QString &givenPath, ISelectionAsker &asker);

} // namespace cleanse
