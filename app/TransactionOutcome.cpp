/*
 * Sorts a failed writing transaction into one outcome and words it for the log.
 * settleFailedTransaction tries the rollback first, then lets a lost connection and then an
 * interrupted commit overwrite what the rollback reported, so the last rule that matches wins.
 * sentence turns the chosen outcome into the closing clause, naming the work and, after a failed
 * rollback, its error.
 */
#include "app/TransactionOutcome.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"

namespace cleanse
{

QString TransactionOutcome::sentence(const QString &work) const
{
    switch (result) {
    case FailureOutcome::NothingChanged:
        break;
    case FailureOutcome::RolledBack:
        return QStringLiteral("the %1 was rolled back and nothing was changed.").arg(work);
    case FailureOutcome::RollbackFailed:
        return QStringLiteral("the rollback failed too (%1); the server discards the uncommitted %2 when the "
                              "connection ends.")
            .arg(rollbackError, work);
    case FailureOutcome::ServerDiscards:
        return QStringLiteral("the connection is gone; the server discards the uncommitted %1.").arg(work);
    case FailureOutcome::CommitUnknown:
        return QStringLiteral("the commit may or may not have reached the database.");
    }
    // NothingChanged breaks out of the switch to end here, which is also the outcome of a null or
    // inactive transaction.
    return QStringLiteral("nothing was changed.");
}

TransactionOutcome settleFailedTransaction(FbTransaction *tx, const std::exception &e, bool committing)
{
    TransactionOutcome outcome;
    bool rollbackFailed = false;
    if (tx && tx->active()) {
        try {
            tx->rollback();
            outcome.result = FailureOutcome::RolledBack;
        } catch (const std::exception &re) {
            outcome.rollbackError = QString::fromUtf8(re.what());
            outcome.result = FailureOutcome::RollbackFailed;
            rollbackFailed = true;
        }
    }
    // Example: a commit lost with the link that the client rolled back without error goes
    // RolledBack, then ServerDiscards, then CommitUnknown.
    const bool network = failureKind(e) == FbError::Kind::Network;
    // The client "rolls back" a transaction whose server is gone without a word to it.
    if (tx && network && !rollbackFailed)
        outcome.result = FailureOutcome::ServerDiscards;
    // A commit cut off on its way may have landed before the link went.
    if (committing && (rollbackFailed || network))
        outcome.result = FailureOutcome::CommitUnknown;
    return outcome;
}

} // namespace cleanse
