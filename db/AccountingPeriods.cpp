#include "db/AccountingPeriods.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/uLog.h"

#include <exception>

namespace
{

/// Closes the query when the scope ends: its cursor belongs to the transaction and must be gone
/// before the transaction ends, on every path.
class QueryCloser
{
public:
    explicit QueryCloser(FbQuery &q) : fQ(q) {}
    ~QueryCloser()
    {
        try {
            fQ.close();
        } catch (const std::exception &) {
            // The transaction ends next anyway; its end reports what matters.
        }
    }
    QueryCloser(const QueryCloser &) = delete;
    QueryCloser &operator=(const QueryCloser &) = delete;

private:
    FbQuery &fQ;
};

/// A savepoint in the caller's transaction, rolled back to unless kept.
class Savepoint
{
public:
    explicit Savepoint(FbConnection &conx) : fConx(conx)
    {
        fConx.execImmediate(QStringLiteral("SAVEPOINT ") + kName);
    }
    ~Savepoint()
    {
        if (fKept)
            return;
        try {
            fConx.execImmediate(QStringLiteral("ROLLBACK TO SAVEPOINT ") + kName);
            fConx.execImmediate(QStringLiteral("RELEASE SAVEPOINT ") + kName);
        } catch (const std::exception &) {
            // The failure that brought us here is what gets reported.
        }
    }
    Savepoint(const Savepoint &) = delete;
    Savepoint &operator=(const Savepoint &) = delete;

    void keep()
    {
        fConx.execImmediate(QStringLiteral("RELEASE SAVEPOINT ") + kName);
        fKept = true;
    }

private:
    static inline const QString kName = QStringLiteral("SP_GET_PERIOD_ID_CALL");
    FbConnection &fConx;
    bool fKept = false;
};

} // namespace

bool TAccountingPeriods::isClosed(TDateTime date, qint64 userID)
{
    if (date < MinValidDate)
        return false;
    fQ.close();
    fQ.setSQL(QStringLiteral(
        "select PERIOD_ID, IS_ACTIVE from TBL_ACC_PERIODS where :DATE1 between START_DATE and END_DATE"));
    fQ.paramByName(QStringLiteral("DATE1")).setAsDateTime(date);
    fQ.open();
    const qint64 period = fQ.fieldByName(QStringLiteral("PERIOD_ID")).asInteger();
    const bool closed = fQ.fieldByName(QStringLiteral("IS_ACTIVE")).asString() == QLatin1String("N");
    fQ.close();
    if (period != 0)
        return closed;

    const qint64 pid = periodID(date, userID);
    fQ.close();
    fQ.setSQL(QStringLiteral("select IS_ACTIVE from TBL_ACC_PERIODS where PERIOD_ID = :PID"));
    fQ.paramByName(QStringLiteral("PID")).setAsInteger(pid);
    fQ.open();
    const bool result = fQ.fieldByName(QStringLiteral("IS_ACTIVE")).asString() == QLatin1String("N");
    fQ.close();
    return result;
}

qint64 TAccountingPeriods::callPeriodProcedure(TDateTime date, qint64 userID)
{
    const QueryCloser closer(fQ);
    fQ.close();
    fQ.setSQL(QStringLiteral("execute procedure SP_GET_PERIOD_ID (:D1, :UID)"));
    fQ.paramByName(QStringLiteral("D1")).setAsDateTime(date);
    fQ.paramByName(QStringLiteral("UID")).setAsInteger(userID);
    fQ.open();
    return fQ.fields(0).asInteger();
}

qint64 TAccountingPeriods::periodID(TDateTime date, qint64 userID)
{
    // In the caller's transaction the procedure runs under a savepoint, so that neither its
    // success nor its failure commits or undoes what the caller did before.
    FbConnection &conx = fQ.connection();
    qint64 id = 0;
    try {
        if (!conx.inTransaction()) {
            FbTransaction transaction(conx);
            id = callPeriodProcedure(date, userID);
            transaction.commit();
        } else {
            Savepoint savepoint(conx);
            id = callPeriodProcedure(date, userID);
            savepoint.keep();
        }
    } catch (const std::exception &e) {
        writeLog(QString::fromUtf8(e.what()), 0);
        id = 0;
    }
    fQ.close();
    return id;
}
