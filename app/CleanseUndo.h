#pragma once
// One undo of a recorded cleanse, as the history window and --undo both run it: the undo in its
// transaction, its record beside the journal, the log's lines and what became of it.
#include "app/CleanseJournal.h"
#include "platform/sql/FbError.h"

#include <QString>

class FbConnection;

namespace cleanse
{

/// What became of an undo.
struct UndoOutcome {
    enum class Result {
        Committed, ///< the rows are back; `restored` counts them
        Refused,   ///< nothing was changed; `message` says why (every row it names)
        Failed     ///< rolled back (or cut off in its commit); `message` is the operator's sentence
    };
    Result result = Result::Failed;
    UndoSummary restored;
    QString message;
    FbError::Kind kind = FbError::Kind::Other; ///< of a failure
    /// Committed, but the record beside the journal could not be written: why.
    QString recordProblem;
};

/// Undoes `journal` (read from `journalPath`) on `conx`: writes the undo's record before its
/// commit and completes it after, and logs "Undo of … committed: …", "Undo refused: …" or
/// "Undo of … failed: …". `databaseMoved` as for undoJournal(). A stop signal is logged and
/// passed on (stopsignal::EStopRequested), the undo rolled back.
UndoOutcome runUndo(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                    bool databaseMoved = false);

} // namespace cleanse
