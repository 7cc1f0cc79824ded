/*
 * Reads each undo journal in a log folder into a CleanseEntry and formats entries for the history
 * window and for scripts. readCleanseEntry settles an entry's state from the journal's parse and
 * from any undo record beside it. readCleanseHistory runs it on every journal file in the folder,
 * keeps those of the wanted database and sorts them. checkAgainstDatabase may later overwrite the
 * state and counts from what the database rows hold now. historyLine, listLabel and
 * shortenedRefusal only turn entries or messages into text.
 */
#include "app/CleanseHistory.h"

#include "app/CleanseUndo.h"
#include "app/InputFile.h"
#include "app/JournalReader.h"
#include "app/JournalUndo.h"
#include "services/uUtils.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace cleanse
{

// Damaged breaks out to the shared return, so any value outside the listed cases also reads
// "damaged".
QString stateName(CleanseState state)
{
    switch (state) {
    case CleanseState::Committed:
        return QStringLiteral("committed");
    case CleanseState::Undone:
        return QStringLiteral("undone");
    case CleanseState::RolledBack:
        return QStringLiteral("rolled back");
    case CleanseState::CutOff:
        return QStringLiteral("cut off");
    case CleanseState::NotCommitted:
        return QStringLiteral("not committed");
    case CleanseState::Unknown:
        return QStringLiteral("unknown");
    case CleanseState::Damaged:
        break;
    }
    return QStringLiteral("damaged");
}

CleanseEntry readCleanseEntry(const QString &journalPath)
{
    CleanseEntry e;
    e.journal = journalPath;
    QFile file;
    // On a non-empty problem the entry is returned with its defaults: state Damaged, product
    // counts -1.
    e.problem = openJournalFile(file, journalPath, kMaxJournalBytes);
    if (!e.problem.isEmpty())
        return e;
    const QByteArray bytes = file.readAll();
    file.close();

    const ParsedJournal parsed = readJournal(bytes);
    const JournalTally &tally = parsed.tally;
    e.started = tally.header.started;
    e.program = tally.header.program;
    e.database = tally.header.identity.file;
    e.identity = tally.header.identity;
    e.list = tally.header.list;
    e.products = tally.products;
    e.details = tally.details;
    e.suppliers = tally.suppliers;
    e.masterStock = tally.masterStock;
    // Products retired and moved stay -1 unless the journal has "after" records or its closing
    // record; moved is every product written after minus those retired, e.g. 10 after and 4
    // retired gives 6 moved.
    e.suppliersRetired = e.suppliers;
    if (tally.anyAfter || tally.complete) {
        e.productsRetired = tally.productsRetiredAfter;
        e.productsMoved = tally.productsAfter - tally.productsRetiredAfter;
    }

    // A void journal, marked either by its suffix or by a void record, is taken as rolled back
    // before any parse problem is looked at.
    if (tally.voided || journalPath.endsWith(kVoidSuffix)) {
        e.state = CleanseState::RolledBack;
        e.problem = kVoidProblem;
    } else if (!parsed.problem.isEmpty()) {
        // A parse problem with the closing record present means the journal was changed after it
        // was written; without that record, the program stopped before its commit.
        e.state = tally.complete ? CleanseState::Damaged : CleanseState::CutOff;
        e.problem = parsed.problem;
    } else {
        e.state = CleanseState::Committed;
        // An undo record is only looked for beside a journal that parses cleanly.
        const UndoRecord undo = readUndoRecord(journalPath, bytes);
        if (undo.kind == UndoRecord::Kind::Committed) {
            e.state = CleanseState::Undone;
            e.undoSent = true;
            e.undoneAt = undo.finished;
            e.problem = QStringLiteral("it was undone already.");
        } else if (undo.kind == UndoRecord::Kind::Sent) {
            e.state = CleanseState::Unknown;
            e.undoSent = true;
            e.problem = QStringLiteral("an undo of it sent its commit but never heard whether it landed; "
                                       "the history of its open database shows which.");
        }
    }
    // Nothing of a cleanse that never committed stands.
    if (e.state == CleanseState::RolledBack || e.state == CleanseState::CutOff)
        e.productsRetired = e.productsMoved = e.suppliersRetired = 0;
    return e;
}

void checkAgainstDatabase(CleanseEntry &entry, FbConnection &conx)
{
    // Only these three states are ones the database's rows can confirm or contradict.
    if (entry.state != CleanseState::Committed && entry.state != CleanseState::Undone &&
        entry.state != CleanseState::Unknown)
        return; // rolled back, cut off or damaged: the files settle it
    const ParsedJournal journal = readJournalFile(entry.journal);
    // A journal that no longer parses leaves the entry unchecked, as the files have it.
    if (!journal.problem.isEmpty())
        return;
    const JournalRowsNow rows = compareWithDatabase(conx, journal);
    entry.checked = true;
    // The commit of a cleanse, and of its undo, is all or nothing: one row holding what only the
    // cleanse wrote means it committed (the rest may have changed since), and every row holding
    // what it held before means it never did or was undone.
    if (rows.asWritten > 0) {
        entry.state = CleanseState::Committed; // an undo that said nothing did not land
        entry.problem.clear();
        entry.undoneAt = {};
    } else if (rows.asBefore > 0) {
        // As-written rows are tested first, so a single such row wins over any number of rows that
        // hold what they held before; here nothing the cleanse wrote stands, so its counts go to
        // zero.
        entry.productsRetired = entry.productsMoved = entry.suppliersRetired = 0;
        if (entry.undoSent) {
            entry.state = CleanseState::Undone;
            entry.problem = QStringLiteral("it was undone already.");
        } else {
            entry.state = CleanseState::NotCommitted;
            entry.problem = QStringLiteral("its database holds what it held before the cleanse, so the "
                                           "cleanse was never committed (or was undone already) and there "
                                           "is nothing to undo.");
        }
    } else if (rows.neither > 0) {
        // Reached only when no row holds either what the cleanse wrote or what it replaced.
        entry.state = CleanseState::Unknown;
        entry.problem =
            QStringLiteral("every row it changed has changed again since, so the database does not "
                           "tell whether it committed.");
    }
    // No row tells either way (it changed nothing): the files stand.
}

QList<CleanseEntry> readCleanseHistory(const QString &folder,
                                       const std::optional<cleansedb::DatabaseIdentity> &of,
                                       const QString &openedAs)
{
    // Without `of`, every journal belongs. A journal with no recorded creation time also belongs
    // when it names the file by the same opened path on the same server.
    const auto belongs = [&](const CleanseEntry &e) {
        if (!of)
            return true;
        if (cleansedb::matchIdentity(e.identity, *of) == cleansedb::IdentityMatch::Same)
            return true;
        return e.identity.created.isEmpty() && !openedAs.isEmpty() && e.database == openedAs &&
               e.identity.server == of->server;
    };
    // Void journals are listed as well, so rolled-back cleanses appear in the history.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("journal-*") + kJournalSuffix,
                                QStringLiteral("journal-*") + kJournalSuffix + kVoidSuffix},
                               QDir::Files);
    QList<CleanseEntry> out;
    for (const QString &name : names) {
        CleanseEntry e = readCleanseEntry(QDir(folder).filePath(name));
        if (belongs(e))
            out.append(std::move(e));
    }
    // Newest start first; equal starts, invalid ones included, fall back to the journal path in
    // descending order.
    std::stable_sort(out.begin(), out.end(), [](const CleanseEntry &a, const CleanseEntry &b) {
        return a.started != b.started ? a.started > b.started : a.journal > b.journal;
    });
    return out;
}

QString listLabel(const SupplierListIdentity &list)
{
    if (!list.isKnown())
        return QStringLiteral("not recorded");
    return QStringLiteral("%1 (%2 lines)").arg(list.name).arg(list.lines);
}

QString historyLine(const CleanseEntry &entry)
{
    // The -1 of a count the journal never recorded shows as "?".
    const auto count = [](int n) { return n < 0 ? QStringLiteral("?") : QString::number(n); };
    return QStringList{entry.started.isValid() ? entry.started.toUTC().toString(Qt::ISODate)
                                               : QStringLiteral("?"),
                       stateName(entry.state),
                       EscapeControls(entry.program),
                       EscapeControls(listLabel(entry.list)),
                       count(entry.productsRetired),
                       count(entry.productsMoved),
                       count(entry.suppliersRetired),
                       EscapeControls(entry.database),
                       EscapeControls(QDir::toNativeSeparators(entry.journal))}
        .join(QLatin1Char('\t'));
}

QString shortenedRefusal(const QString &message, int rows)
{
    // The first line is the refusal's heading and each further line names one row. E.g. 25 lines
    // with rows 10: named is 24, the first 11 lines are kept and "... and 14 more" is added.
    QStringList lines = message.split(QLatin1Char('\n'));
    const qsizetype named = lines.size() - 1;
    if (named <= rows)
        return message;
    lines = lines.mid(0, rows + 1);
    lines << QStringLiteral("... and %1 more; the activity log names them all.").arg(named - rows);
    return lines.join(QLatin1Char('\n'));
}

} // namespace cleanse
