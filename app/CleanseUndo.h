#pragma once
// One undo of a recorded cleanse, as the history window and --undo both run it: the undo in its
// transaction, its record beside the journal, the log's lines and what became of it.
#include "app/JournalReader.h"
#include "app/JournalUndo.h"
#include "platform/sql/FbError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class FbConnection;
class IProgress;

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
/// "Undo of … failed: …". `databaseMoved` as for undoJournal(). Each row checked and each row
/// restored is a step of `progress`, when given. A stop signal is logged and passed on
/// (stopsignal::EStopRequested), the undo rolled back.
UndoOutcome runUndo(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                    bool databaseMoved = false, IProgress *progress = nullptr);

/// The file that records an undo of `journalPath`, beside it.
QString undoRecordPath(const QString &journalPath);
/// Writes the record of an undo about to send its commit beside its journal: should the answer
/// never come, the history knows to look at the database. Returns why it could not be written.
QString recordUndoSent(const QString &journalPath);
/// Removes the record recordUndoSent() wrote, once that undo's commit failed and it was rolled back.
void dropUndoSent(const QString &journalPath);
/// Writes the record of a committed undo beside its journal, so the history shows the
/// cleanse as undone. Returns why it could not be written; empty when it was.
QString recordUndo(const QString &journalPath, const UndoSummary &done);

/// What the record beside a journal says of an undo of it.
struct UndoRecord {
    enum class Kind {
        None,     ///< no record of an undo of this journal
        Sent,     ///< an undo sent its commit and never heard whether it landed
        Committed ///< an undo committed
    };
    Kind kind = Kind::None;
    QDateTime finished; ///< when a committed undo finished (UTC)
};
/// The record beside the journal at `journalPath` whose bytes are `journalBytes`; a record that
/// names another journal (moved beside this one) counts as none.
UndoRecord readUndoRecord(const QString &journalPath, const QByteArray &journalBytes);

} // namespace cleanse
