#include "app/HistoryMode.h"

#include "app/CleanseHistory.h"
#include "app/HeadlessRun.h"
#include "app/JournalReader.h"
#include "db/DatabaseIdentity.h"
#include "platform/sql/FbConnection.h"
#include "services/Signals.h"
#include "services/uLog.h"

#include <QDir>
#include <QHash>
#include <map>
#include <memory>
#include <optional>

namespace cleanse
{

int runHistory(const CommandLine &cmd)
{
    std::optional<cleansedb::DatabaseIdentity> of;
    std::unique_ptr<FbConnection> named;
    if (!cmd.database.isEmpty()) {
        named = std::make_unique<FbConnection>();
        connectHeadless(*named, cmd.database, false);
        of = cleansedb::identifyDatabase(*named);
    }
    const QString folder = getLogFolder();
    // Older journals name the database by the path it was opened with.
    QList<CleanseEntry> entries = readCleanseHistory(folder, of, cmd.database);
    // Each cleanse's state is checked against its database where that can be opened; one that
    // cannot keeps what its files say, and the output says so.
    std::map<QString, std::unique_ptr<FbConnection>> opened;
    std::map<QString, cleansedb::DatabaseIdentity> found; // target -> what is there now
    QHash<QString, QString> unreachable;                  // database -> why
    for (CleanseEntry &e : entries) {
        const QString target = named ? QString() : journalDatabase(e.journal);
        if (!named && (target.isEmpty() || unreachable.contains(target)))
            continue;
        try {
            FbConnection *conx = named.get();
            if (!conx) {
                std::unique_ptr<FbConnection> &c = opened[target];
                if (!c) {
                    c = std::make_unique<FbConnection>();
                    connectHeadless(*c, target, false);
                    found[target] = cleansedb::identifyDatabase(*c);
                }
                conx = c.get();
                // What is at the journal's path now may be another database (a restored backup,
                // another file put there): its rows say nothing about this cleanse.
                if (cleansedb::matchIdentity(e.identity, found[target]) != cleansedb::IdentityMatch::Same) {
                    printErr(
                        QStringLiteral("The database at %1 is not the one the journal %2 was written for "
                                       "(%3, not %4), so the state of that cleanse is as its journal "
                                       "says, not checked against it.")
                            .arg(target, QDir::toNativeSeparators(e.journal), e.identity.describe(),
                                 found[target].describe()));
                    continue;
                }
            }
            checkAgainstDatabase(e, *conx);
        } catch (const stopsignal::EStopRequested &) {
            throw;
        } catch (const std::exception &ex) {
            opened.erase(target);
            unreachable.insert(named ? cmd.database : target, QString::fromUtf8(ex.what()).simplified());
        }
    }
    for (auto it = unreachable.cbegin(); it != unreachable.cend(); ++it)
        printErr(QStringLiteral("The database %1 could not be read, so the states of its cleanses are as "
                                "their journals say, not checked against it: %2")
                     .arg(it.key(), it.value()));
    QString out;
    for (const CleanseEntry &e : std::as_const(entries))
        out += historyLine(e) + QLatin1Char('\n');
    printOut(out);
    if (out.isEmpty())
        printErr(QStringLiteral("No cleanse%1 is recorded in the log folder %2.")
                     .arg(cmd.database.isEmpty() ? QString() : QStringLiteral(" of ") + cmd.database,
                          QDir::toNativeSeparators(folder)));
    return 0;
}

} // namespace cleanse
