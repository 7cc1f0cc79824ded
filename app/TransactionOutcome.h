#pragma once
// What a failed transaction left in the database, sorted one way for every piece of work that
// writes: rolled back, rollback failed, discarded by the server, or a commit of unknown fate.
#include "services/Failure.h"

#include <QString>
#include <exception>

class FbTransaction;
namespace cleanse
{

struct TransactionOutcome {
    FailureOutcome result = FailureOutcome::NothingChanged;
    QString rollbackError; ///< the rollback's own failure, when it failed

    /// The clause the log ends its failure line with, naming the work ("cleanse", "undo"):
    /// "the cleanse was rolled back and nothing was changed." and the like.
    QString sentence(const QString &work) const;
};

/// Rolls `tx` back when it is still active (`tx` may be null: no transaction was begun) and
/// sorts the failure `e`. A lost connection is no rollback: the server discards the work. A
/// failure while `committing` whose rollback failed too, or over a lost connection, may have
/// come after the commit landed: its outcome is unknown.
TransactionOutcome settleFailedTransaction(FbTransaction *tx, const std::exception &e, bool committing);

} // namespace cleanse
