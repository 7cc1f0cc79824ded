#pragma once
// A journal against its database: how the rows it names stand now, and the undo that writes
// them back in one transaction.
#include "app/JournalReader.h"
#include "db/CleanseBatch.h"

#include <QString>
#include <functional>

class FbConnection;
class IProgress;

namespace cleanse
{

/// What an undo restored.
struct UndoSummary {
    int products = 0;
    int details = 0;
    int suppliers = 0;
    int masterStock = 0;
};

/// The operator's message for a journal refused for `problem`.
QString undoRefusal(const QString &journalPath, const QString &problem);

/// How the rows a journal names stand in its database now: each row the cleanse changed, and each
/// supplier whose master stock it deleted, holds what the cleanse left, what it held before, or
/// neither (changed since).
struct JournalRowsNow {
    int asWritten = 0;
    int asBefore = 0;
    int neither = 0;
};
/// Compares the rows of a complete `journal` with the database on `conx`, a batch per round trip,
/// in a read-only transaction of its own. Throws FbError.
JournalRowsNow compareWithDatabase(FbConnection &conx, const ParsedJournal &journal);

/// Where an undo is, told at each of its cancellation points.
enum class UndoStep {
    Checking,   ///< a row is about to be compared with what the cleanse wrote
    Restoring,  ///< a row is about to be written back
    Committing, ///< the commit is about to be sent
    Committed   ///< the commit returned
};
/// Called at every step of every undo of this process, besides the undo's own progress: where
/// tests stop an undo, or end its server, at a step of their choosing. Empty for none.
void setUndoObserver(std::function<void(UndoStep)> observer);

/// Restores every row of `journal` (read from `journalPath`) in one transaction on `conx`.
/// Throws CleanseRefused, writing nothing, when the journal has a problem or when a row no
/// longer holds what the cleanse wrote (the message names the rows). Every row checked and
/// every row restored is a cancellation point and a step of `progress`, and the moment before
/// the commit is a cancellation point too; a stop there rolls the undo back. A connection lost
/// during the commit throws an OperatorFailure saying the undo may or may not have reached the
/// database.
/// `beforeCommit`, when given, runs right before the commit is sent (the undo's record of itself).
/// The database on `conx` must be the one the journal names: another creation time is refused
/// always; another path or server (a copy, or the database moved) only unless `databaseMoved`.
/// The row checks and the restores travel `batchSize` rows a round trip at most.
UndoSummary undoJournal(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                        const std::function<void()> &beforeCommit = {}, bool databaseMoved = false,
                        int batchSize = cleansedb::kBatchSize, IProgress *progress = nullptr);
/// Reads the journal at `journalPath`, then undoes it as above.
UndoSummary undoJournal(FbConnection &conx, const QString &journalPath,
                        const std::function<void()> &beforeCommit = {});

} // namespace cleanse
