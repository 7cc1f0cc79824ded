#include "app/StartDatabase.h"

#include "app/DatabaseChoice.h"
#include "db/DatabasePath.h"
#include "db/StoreSettings.h"

#include <cstdio>

namespace cleanse
{

StartDatabase chooseStartDatabase(const QString &givenPath, ISelectionAsker &asker)
{
    StartDatabase start;
    if (!givenPath.isEmpty()) {
        start.path = givenPath;
        start.name = givenPath;
        try {
            for (const RegisteredDatabase &database : cleansedb::registeredDatabases())
                if (database.localPath == givenPath) {
                    start.name = database.name;
                    break;
                }
        } catch (const std::exception &) {
            // Unreadable settings only cost the name; the path still opens.
        }
        return start;
    }
    try {
        const QList<RegisteredDatabase> databases = cleansedb::registeredDatabases();
        const DatabaseChoice choice = chooseDatabase(databases, asker);
        start.path = choice.path;
        if (!choice.name.isEmpty())
            start.name = choice.name;
        else if (databases.size() == 1 && !start.path.isEmpty())
            start.name = databases.first().name;
        if (!choice.note.isEmpty()) {
            // A Windows local path: refused, or replaced by the server path, which the label shows.
            std::fprintf(stderr, "%s\n", choice.note.toLocal8Bit().constData());
            if (start.path.isEmpty())
                start.error = choice.note;
            else
                start.name += QStringLiteral(" (server path %1)").arg(start.path);
        }
    } catch (const std::exception &e) {
        // The settings could not be read: nothing can be chosen.
        start.error = QStringLiteral("The settings could not be read, so no database was opened; nothing "
                                     "was changed.\n\n") +
                      QString::fromUtf8(e.what());
        start.path.clear();
    }
    return start;
}

} // namespace cleanse
