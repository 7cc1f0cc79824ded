// Accounting period look-ups without the dialog, on a real embedded database: closed or open,
// and the period procedure in a transaction of its own or under a savepoint in the caller's.
#include "db/AccountingPeriods.h"
#include "platform/sql/FbQuery.h"
#include "support/TestDatabase.h"

#include <QDate>
#include <QTest>

namespace
{

// Midnight of the given day as the double date the period look-ups take; a fraction added to it,
// as with the 0.9 below, moves later within the same day.
double day(int y, int m, int d)
{
    return QDateToDateTime(QDate(y, m, d));
}

/// January 2021 closed, February 2021 open, 1979 closed.
struct PeriodDatabase {
    // Each fixture has its own database, so periods that one case opens or adds are never seen by
    // another case.
    TestDatabase db;
    int february = 0;
    explicit PeriodDatabase(bool brokenProcedure)
    {
        if (!db.isValid())
            return;
        // The end is the next period's start less 0.0001 of a day, so a time late on 31 January
        // still falls in January while 1 February at midnight falls in February.
        db.addPeriod(day(2021, 1, 1), day(2021, 2, 1) - 0.0001, false);
        // Keeps the id returned for February, which periodID must give back for 14 February when
        // the procedure works.
        february = db.addPeriod(day(2021, 2, 1), day(2021, 3, 1) - 0.0001, true);
        db.addPeriod(day(1979, 1, 1), day(1979, 12, 31), false);
        // The cache is cleared first so that no statement prepared against the procedure is still
        // held when it is dropped; after the drop, every call to the procedure fails.
        if (brokenProcedure) {
            db.connection().clearStatementCache();
            db.connection().execImmediate(QStringLiteral("drop procedure SP_GET_PERIOD_ID"));
        }
    }
};

// Counts matching period rows on the given connection; used on a second connection, it sees only
// committed rows.
qint64 count(FbConnection &conx, const QString &where)
{
    FbQuery q(conx);
    q.setSQL(QStringLiteral("select count(*) from TBL_ACC_PERIODS where ") + where);
    q.open();
    return q.fields(0).asInteger();
}

} // namespace

class TestAccountingPeriods : public QObject
{
    Q_OBJECT
private slots:
    void isClosed_data();
    void isClosed();
    void periodID_data();
    void periodID();
};

void TestAccountingPeriods::isClosed_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("periodsAdded");
    QTest::newRow("closed period, late on its last day") << day(2021, 1, 31) + 0.9 << true << 0;
    QTest::newRow("open period") << day(2021, 2, 1) << false << 0;
    QTest::newRow("before 1980 never closed") << day(1979, 6, 15) << false << 0;
    QTest::newRow("no period row: the procedure opens one") << day(2022, 7, 15) << false << 1;
}

void TestAccountingPeriods::isClosed()
{
    QFETCH(double, date);
    QFETCH(bool, closed);
    QFETCH(int, periodsAdded);
    PeriodDatabase pdb(false);
    TESTDB_REQUIRE(pdb.db);
    FbQuery q(pdb.db.connection());
    // The query is lent to the look-up, which must close it and leave no transaction open,
    // whatever the date.
    QCOMPARE(TAccountingPeriods(q).isClosed(date, 0), closed);
    QVERIFY(!q.active());
    QVERIFY(!pdb.db.connection().inTransaction());
    // A period the procedure opened is committed: another connection sees it.
    auto other = pdb.db.newConnection();
    // Only the 2022 date has no period row, so only that case may leave a committed row from 2022
    // onwards.
    QCOMPARE(count(*other, QStringLiteral("START_DATE >= '2022-01-01'")), qint64(periodsAdded));
}

void TestAccountingPeriods::periodID_data()
{
    QTest::addColumn<bool>("outer");
    QTest::addColumn<bool>("failing");
    QTest::newRow("own transaction") << false << false;
    QTest::newRow("caller's transaction") << true << false;
    QTest::newRow("own transaction, procedure fails") << false << true;
    QTest::newRow("caller's transaction, procedure fails") << true << true;
}

// The period look-up must join the caller's transaction when one is open and run in its own
// otherwise; if the procedure fails, it returns 0 and still leaves the caller's work and
// transaction untouched.
void TestAccountingPeriods::periodID()
{
    QFETCH(bool, outer);
    QFETCH(bool, failing);
    PeriodDatabase pdb(failing);
    TESTDB_REQUIRE(pdb.db);
    FbConnection &conx = pdb.db.connection();
    FbQuery q(conx);
    const QString callerWork = QStringLiteral("DESCRIPTION = 'caller work'");
    if (outer) {
        // The caller's work is left uncommitted here so the checks below can tell whether the
        // look-up committed it or rolled it back.
        conx.startTransaction();
        q.setSQL(QStringLiteral("insert into TBL_ACC_PERIODS (PERIOD_ID, DESCRIPTION, START_DATE, END_DATE) "
                                "values (900001, 'caller work', '2040-01-01', '2040-01-31')"));
        q.execSQL();
        q.close();
    }

    const qint64 id = TAccountingPeriods(q).periodID(day(2021, 2, 14), 0);
    QCOMPARE(id, failing ? qint64(0) : qint64(pdb.february));
    // Open afterwards only when the caller had opened one: the look-up's own transaction is ended,
    // and the caller's is not.
    QCOMPARE(conx.inTransaction(), outer);
    QVERIFY(!q.active());
    if (!outer)
        return;
    // The caller's transaction is still open, with the caller's work in it and not committed.
    QCOMPARE(count(conx, callerWork), qint64(1));
    auto other = pdb.db.newConnection();
    QCOMPARE(count(*other, callerWork), qint64(0));
    // Rolling back must still remove the caller's row, so the look-up neither committed it nor
    // ended its transaction.
    conx.rollback();
    QCOMPARE(count(conx, callerWork), qint64(0));
}

QTEST_GUILESS_MAIN(TestAccountingPeriods)
#include "tst_accountingPeriods.moc"
