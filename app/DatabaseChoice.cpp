/*
 * Picks which registered database to open. A single entry is taken without asking. With several,
 * the chooser is shown and the first ticked entry is taken. With none, or a cancelled chooser, the
 * result stays empty. The entry taken is resolved through resolveRegisteredDatabase, and its path
 * and note go into the result.
 */
#include "app/DatabaseChoice.h"

#include "app/CleanseTypes.h"

namespace cleanse
{

DatabaseChoice chooseDatabase(const QList<RegisteredDatabase> &registered, ISelectionAsker &asker)
{
    QList<SelectionEntry> choices;
    for (qsizetype i = 0; i < registered.size(); ++i)
        choices.append({i, false, registered.at(i).name});

    DatabaseChoice choice;
    const auto take = [&choice](const RegisteredDatabase &database) {
        const RegisteredPath resolved = resolveRegisteredDatabase(database);
        choice.path = resolved.path;
        choice.note = resolved.note;
    };
    if (registered.size() == 1) {
        take(registered.at(0));
    } else if (registered.size() > 1) {
        if (asker.selectFromList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"),
                                 choices)) {
            for (qsizetype i = 0; i < choices.size(); ++i) {
                if (choices.at(i).ticked) {
                    take(registered.at(i));
                    choice.name = registered.at(i).name;
                    break;
                }
            }
        }
    }
    return choice;
}

} // namespace cleanse
