#include "app/CleanseUndo.h"

#include "app/CleanseHistory.h"
#include "app/CleanseTypes.h"
#include "services/uFailure.h"
#include "services/uLog.h"
#include "services/uSignals.h"

#include <QDir>

namespace cleanse
{

UndoOutcome runUndo(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                    bool databaseMoved)
{
    const QString shown = QDir::toNativeSeparators(journalPath);
    UndoOutcome out;
    try {
        out.restored = undoJournal(
            conx, journal, journalPath, [&journalPath] { recordUndoSent(journalPath); }, databaseMoved);
    } catch (const CleanseRefused &e) {
        out.result = UndoOutcome::Result::Refused;
        out.message = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Undo refused: ") + out.message, 0);
        return out;
    } catch (const stopsignal::EStopRequested &) {
        writeLog(QStringLiteral("Undo of %1 stopped by a signal; it was rolled back and nothing was changed.")
                     .arg(shown),
                 0);
        throw;
    } catch (const std::exception &e) {
        // A commit cut off on its way comes as an OperatorFailure that says so already.
        if (!dynamic_cast<const OperatorFailure *>(&e))
            dropUndoSent(journalPath);
        const FailureOutcome outcome = failureKind(e) == FbError::Kind::Network
                                           ? FailureOutcome::ServerDiscards
                                           : FailureOutcome::RolledBack;
        writeLog(QStringLiteral("Undo of %1 failed: %2").arg(shown, QString::fromUtf8(e.what())), 0);
        out.result = UndoOutcome::Result::Failed;
        out.message = failureMessage(e, outcome, QStringLiteral("the undo"));
        out.kind = failureKind(e);
        return out;
    }
    out.result = UndoOutcome::Result::Committed;
    writeLog(QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers and %5 "
                            "master-stock rows restored.")
                 .arg(shown)
                 .arg(out.restored.products)
                 .arg(out.restored.details)
                 .arg(out.restored.suppliers)
                 .arg(out.restored.masterStock),
             0);
    out.recordProblem = recordUndo(journalPath, out.restored);
    return out;
}

} // namespace cleanse
