#pragma once
// The store's accounting periods (TBL_ACC_PERIODS) as the batch sales dialog checks a date
// against them: closed or open, and the period the store system assigns to a date.
#include "services/uUtils.h"

#include <QtGlobal>

class FbQuery;

/// Period look-ups through a query it does not own.
class TAccountingPeriods
{
public:
    explicit TAccountingPeriods(FbQuery &q) : fQ(q) {}

    /// True when `date` lies in a closed period (IS_ACTIVE 'N'); never before 1980. A date in no
    /// period asks SP_GET_PERIOD_ID for one as `userID`. Throws FbError.
    bool isClosed(TDateTime date, qint64 userID);
    /// The period holding `date` from SP_GET_PERIOD_ID run as `userID`, or 0 when the call
    /// fails (logged). Without a transaction it runs in one of its own; inside the caller's it
    /// runs under a savepoint, released on success and rolled back to on failure, so the
    /// caller's earlier work is neither committed nor undone and its transaction stays open.
    qint64 periodID(TDateTime date, qint64 userID);

private:
    /// Runs the procedure; the query is closed afterwards whatever happens.
    qint64 callPeriodProcedure(TDateTime date, qint64 userID);

    FbQuery &fQ;
};
