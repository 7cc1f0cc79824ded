// FbConnection against real embedded databases: auto-commit and explicit
// transactions, lock conflicts between connections, and connection failures as
// Firebird reports them.
#include "db/StoreConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "services/uVQ32Reg.h"
#include "support/RegistrySandbox.h"
#include "support/TestDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QtTest>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace
{

// Rows of TBL_SUPPLIERS with this code, as `conx` sees them now.
qint64 countCode(FbConnection &conx, const QString &code)
{
    FbQuery q(conx);
    q.setSQL("select count(*) from TBL_SUPPLIERS where SUPP_CODE = :SC");
    q.params(0).setAsString(code);
    q.open();
    return q.fields(0).asInteger();
}

void insertCode(FbConnection &conx, const QString &code)
{
    FbQuery q(conx);
    q.setSQL("insert into TBL_SUPPLIERS (SUPP_CODE, COMPANY) values (:SC, 'T')");
    q.params(0).setAsString(code);
    q.execSQL();
}

// The transaction `conx` runs an auto-commit select in now.
qint64 currentTransaction(FbConnection &conx)
{
    FbQuery q(conx);
    q.setSQL("select CURRENT_TRANSACTION from RDB$DATABASE");
    q.open();
    return q.fields(0).asInteger();
}

// True while the transaction `id` is active, as another attachment sees it.
bool transactionActive(FbConnection &observer, qint64 id)
{
    FbQuery q(observer);
    q.setSQL("select count(*) from MON$TRANSACTIONS where MON$TRANSACTION_ID = :T");
    q.params(0).setAsInteger(id);
    q.open();
    return q.fields(0).asInteger() == 1;
}

const char *HoldEnv = "FBTEST_HOLD_DATABASE";

} // namespace

Q_DECLARE_METATYPE(FbIsolation)

class TestFbTransactions : public QObject
{
    Q_OBJECT
private slots:
    void autoCommitIsVisibleAtOnce();
    void explicitTransactionEnds_data();
    void explicitTransactionEnds();
    void failingStatementLeavesTheTransactionToTheCaller();
    void scopedTransactionRollsBackUnlessCommitted_data();
    void scopedTransactionRollsBackUnlessCommitted();
    void lockConflictEndsWithTheServersError_data();
    void lockConflictEndsWithTheServersError();
    void disconnectRollsBackAnOpenTransaction();
    void transactionCallsOutsideATransaction();
    void readTransactionIsSharedAndSeesCommits();
    void readTransactionEnds_data();
    void readTransactionEnds();
    void readTransactionAndExplicitTransaction();
    void isolation_data();
    void isolation();
    void connectionFailures_data();
    void connectionFailures();
    void firstUseConnects();
    void remoteLoginOrNetworkFailure();
    void databaseInUseByAnotherProcess();
    void pageCacheOfTheAttachment();
    void storeCacheIsBounded_data();
    void storeCacheIsBounded();
    void pageCacheRefusesBadSizes_data();
    void pageCacheRefusesBadSizes();
};

void TestFbTransactions::autoCommitIsVisibleAtOnce()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    auto other = db.newConnection();
    // With no explicit transaction the insert commits on its own, so the second attachment counts
    // the row straight away and inTransaction stays false.
    insertCode(db.connection(), "AUTO");
    QVERIFY(!db.connection().inTransaction());
    QCOMPARE(countCode(*other, "AUTO"), 1);
    // An open auto-commit cursor holds nothing back from the writer.
    FbQuery reader(db.connection());
    // The reader's cursor stays open on the first connection while the other connection updates
    // the same row; the update still reports one affected row instead of failing on a lock.
    reader.setSQL("select SUPP_CODE from TBL_SUPPLIERS");
    reader.open();
    FbQuery writer(*other);
    writer.setSQL("update TBL_SUPPLIERS set COMPANY = 'Changed' where SUPP_CODE = 'AUTO'");
    writer.execSQL();
    QCOMPARE(writer.rowsAffected(), 1);
    QCOMPARE(db.scalarText("select COMPANY from TBL_SUPPLIERS"), QString("Changed"));
}

// Each row names the way to end the transaction and what follows from it. The retaining variants
// end the work but keep a transaction open on the connection, so stillInTransaction is true for
// them.
void TestFbTransactions::explicitTransactionEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("keptAfter");
    QTest::addColumn<bool>("stillInTransaction");

    QTest::newRow("commit") << "commit" << true << false;
    QTest::newRow("rollback") << "rollback" << false << false;
    QTest::newRow("commit retaining") << "commitRetaining" << true << true;
    QTest::newRow("rollback retaining") << "rollbackRetaining" << false << true;
}

void TestFbTransactions::explicitTransactionEnds()
{
    QFETCH(QString, end);
    QFETCH(bool, keptAfter);
    QFETCH(bool, stillInTransaction);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection();

    conx.startTransaction();
    QVERIFY(conx.inTransaction());
    insertCode(conx, "TX1");
    QCOMPARE(countCode(conx, "TX1"), 1);   // the transaction sees its own row
    QCOMPARE(countCode(*other, "TX1"), 0); // nobody else does yet

    // Any value besides the first three selects rollbackRetaining, which only the fourth data row
    // uses.
    if (end == "commit")
        conx.commit();
    else if (end == "rollback")
        conx.rollback();
    else if (end == "commitRetaining")
        conx.commitRetaining();
    else
        conx.rollbackRetaining();

    QCOMPARE(conx.inTransaction(), stillInTransaction);
    QCOMPARE(countCode(*other, "TX1"), keptAfter ? 1 : 0);
    QCOMPARE(countCode(conx, "TX1"), keptAfter ? 1 : 0);

    // The connection stays usable: a further statement and a rollback of only that one.
    insertCode(conx, "TX2");
    conx.rollback();
    // For example, the "commit retaining" row: TX2 was rolled back, so the count is 0, while TX1,
    // committed by the retaining commit, still counts 1. The "commit" row: TX2 was auto-committed,
    // so the count is 1.
    QCOMPARE(countCode(*other, "TX2"), stillInTransaction ? 0 : 1);
    QCOMPARE(countCode(*other, "TX1"), keptAfter ? 1 : 0);
}

// The rows "retained then left" and "retained and dismissed" keep SCOPED because commitRetaining
// has already committed it before the scope ends.
void TestFbTransactions::scopedTransactionRollsBackUnlessCommitted_data()
{
    QTest::addColumn<QString>("exit");
    QTest::addColumn<bool>("kept");

    QTest::newRow("commit") << "commit" << true;
    QTest::newRow("explicit rollback") << "rollback" << false;
    QTest::newRow("scope left") << "leave" << false;
    QTest::newRow("exception") << "throw" << false;
    QTest::newRow("retained then left") << "retain" << true;
    QTest::newRow("retained and dismissed") << "dismiss" << true;
}

void TestFbTransactions::scopedTransactionRollsBackUnlessCommitted()
{
    QFETCH(QString, exit);
    QFETCH(bool, kept);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection();
    try {
        // tx starts a transaction on conx and ends it at the end of the try block unless commit,
        // rollback or dismiss came first. The failed second construction leaves tx active.
        FbTransaction tx(conx);
        QVERIFY(tx.active());
        QVERIFY_THROWS_EXCEPTION(FbError, FbTransaction{conx}); // one at a time
        insertCode(conx, "SCOPED");
        if (exit == "commit")
            tx.commit();
        else if (exit == "rollback")
            tx.rollback();
        else if (exit == "retain") {
            // SCOPED is committed here, but the transaction goes on, so AFTER lands in it and tx's
            // destructor rolls it back.
            tx.commitRetaining();
            QVERIFY(tx.active());
            insertCode(conx, "AFTER"); // undone when the scope is left
        } else if (exit == "dismiss") {
            tx.commitRetaining();
            // After dismiss, tx's destructor leaves the connection's transaction alone. The
            // uncommitted AFTER row therefore outlives the scope until conx commits.
            tx.dismiss();
            insertCode(conx, "AFTER"); // left open with the connection's transaction
        } else if (exit == "throw")
            throw std::runtime_error("step failed");
        // commit and rollback end tx; leave, retain and dismiss leave it active until the scope
        // closes. The "throw" row never gets here.
        QCOMPARE(tx.active(), exit == "leave" || exit == "retain" || exit == "dismiss");
    } catch (const std::runtime_error &) {
    }
    // Only the dismissed transaction survives the scope; every other exit leaves conx outside a
    // transaction.
    QCOMPARE(conx.inTransaction(), exit == "dismiss");
    QCOMPARE(countCode(*other, "SCOPED"), kept ? 1 : 0);
    // AFTER is absent in every row: retain rolled it back, dismiss has not committed it yet, and
    // the other rows never inserted it.
    QCOMPARE(countCode(*other, "AFTER"), 0);
    if (exit == "dismiss") {
        conx.commit(); // the connection ends it
        QCOMPARE(countCode(*other, "AFTER"), 1);
    }
}

void TestFbTransactions::failingStatementLeavesTheTransactionToTheCaller()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    conx.startTransaction();
    insertCode(conx, "FIRST");
    FbQuery q(conx);
    // SUPP_ID is fixed at 1000, so running the same statement twice guarantees a duplicate key on
    // the second run.
    q.setSQL("insert into TBL_SUPPLIERS (SUPP_ID, SUPP_CODE) values (:ID, 'DUP')");
    q.params(0).setAsInteger(1000);
    q.execSQL();
    try {
        q.execSQL();
        QFAIL("a duplicate key was accepted");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains("PRIMARY or UNIQUE KEY"), qPrintable(e.message()));
        // SQLSTATE class 23 is the standard integrity-constraint-violation class.
        QCOMPARE(e.sqlState(), QString("23000"));
    }
    // The error does not end the transaction: FIRST is still visible to it, and the caller decides
    // whether to roll back.
    QVERIFY(conx.inTransaction());
    QCOMPARE(countCode(conx, "FIRST"), 1);
    conx.rollback();
    QCOMPARE(countCode(conx, "FIRST"), 0);
    // The first DUP insert succeeded, but in the same transaction, so the rollback removes it
    // together with FIRST.
    QCOMPARE(countCode(conx, "DUP"), 0);
}

void TestFbTransactions::lockConflictEndsWithTheServersError_data()
{
    // The waiter's lock timeout in seconds. The holder never commits during the wait, so both rows
    // end in a conflict; 0 fails at once.
    QTest::addColumn<int>("lockTimeout");
    QTest::newRow("wait one second") << 1;
    QTest::newRow("no wait") << 0;
}

void TestFbTransactions::lockConflictEndsWithTheServersError()
{
    QFETCH(int, lockTimeout);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int id = db.addSupplier("LOCK", "Locked");
    FbConnection &holder = db.connection();
    // Only the waiter gets the timeout; lockTimeout() reports back what the connection was created
    // with.
    auto waiter = db.newConnection(lockTimeout);
    QCOMPARE(waiter->lockTimeout(), lockTimeout);

    // The holder's explicit transaction keeps the updated row locked until its commit.
    holder.startTransaction();
    FbQuery h(holder);
    h.setSQL("update TBL_SUPPLIERS set COMPANY = 'Holder' where SUPP_ID = :ID");
    h.params(0).setAsInteger(id);
    h.execSQL();

    FbQuery w(*waiter);
    w.setSQL("update TBL_SUPPLIERS set COMPANY = 'Waiter' where SUPP_ID = :ID");
    w.params(0).setAsInteger(id);
    try {
        // The waiter runs auto-commit. After the failure it must be left outside any transaction,
        // which the check below confirms.
        w.execSQL();
        QFAIL("the locked row was updated");
    } catch (const FbError &e) {
        QCOMPARE(e.kind(), FbError::Kind::LockConflict);
        QVERIFY2(e.message().contains("concurrent"), qPrintable(e.message()));
    }
    QVERIFY(!waiter->inTransaction());
    holder.commit();
    // The same query runs again unchanged once the holder has committed and released the row. Its
    // update is the last one committed, so 'Waiter' is what remains.
    w.execSQL();
    QCOMPARE(w.rowsAffected(), 1);
    QCOMPARE(db.scalarText("select COMPANY from TBL_SUPPLIERS"), QString("Waiter"));
}

void TestFbTransactions::disconnectRollsBackAnOpenTransaction()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    auto conx = db.newConnection();
    // The query is bound to the connection before the transaction starts, and it survives the
    // disconnect and reconnect below.
    FbQuery q(*conx);
    conx->startTransaction();
    insertCode(*conx, "GONE");
    q.setSQL("select SUPP_CODE from TBL_SUPPLIERS");
    q.open();
    QVERIFY(q.active());
    // Disconnecting with a transaction open rolls it back and closes the query's cursor, so GONE
    // never reaches the database.
    conx->disconnect();
    QVERIFY(!conx->connected());
    QVERIFY(!conx->inTransaction());
    QVERIFY(!q.active());
    QCOMPARE(countCode(db.connection(), "GONE"), 0);
    // The query works again once the connection is back.
    conx->connect();
    // The same FbQuery reopens without setting its SQL again; eof at once means the select found
    // no rows, GONE included.
    q.open();
    QVERIFY(q.eof());
}

void TestFbTransactions::transactionCallsOutsideATransaction()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    // Each end call with no transaction open returns without throwing and changes nothing.
    conx.commit();
    conx.rollback();
    conx.commitRetaining();
    conx.rollbackRetaining();
    QVERIFY(!conx.inTransaction());
    conx.startTransaction();
    // Only starting a second transaction is refused, and the first one stays open.
    QVERIFY_THROWS_EXCEPTION(FbError, conx.startTransaction());
    QVERIFY(conx.inTransaction());
    conx.rollback();
}

void TestFbTransactions::readTransactionIsSharedAndSeesCommits()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection();
    conx.execImmediate("create table T_LOG (N integer)");
    // SP_NEXT inserts its argument into T_LOG and returns the new row count, so a select from it
    // writes. This is how the test checks that writes under a read scope still commit.
    conx.execImmediate("create procedure SP_NEXT (A integer) returns (N integer) as\n"
                       "begin\n  insert into T_LOG values (:A);\n"
                       "  select count(*) from T_LOG into :N;\n  suspend;\nend");
    // Outside any scope each auto-commit select gets a transaction of its own, so two successive
    // ids differ.
    QVERIFY(currentTransaction(conx) != currentTransaction(conx));

    qint64 shared = 0;
    {
        // While reads exists, selects on conx share one transaction, as the repeated equal ids
        // show; the other attachment sees that transaction active.
        FbReadTransaction reads(conx);
        shared = currentTransaction(conx);
        QCOMPARE(currentTransaction(conx), shared);
        QCOMPARE(countCode(conx, "SEEN"), 0);
        QCOMPARE(currentTransaction(conx), shared);
        QVERIFY(transactionActive(*other, shared));
        FbQuery mode(conx);
        mode.setSQL("select MON$READ_ONLY, MON$ISOLATION_MODE from MON$TRANSACTIONS"
                    " where MON$TRANSACTION_ID = CURRENT_TRANSACTION");
        mode.open();
        QCOMPARE(mode.fields(0).asInteger(), 1); // read-only
        QCOMPARE(mode.fields(1).asInteger(), 2); // read committed, record versions
        mode.close();

        // Each select sees what another attachment committed before it ran.
        insertCode(*other, "SEEN");
        // Read committed: a row another attachment committed after the shared transaction began is
        // counted by the next select.
        QCOMPARE(countCode(conx, "SEEN"), 1);

        // Writes keep a transaction of their own, committed at once: a plain insert, and a
        // select that turns out to write, run again read-write (also by a second query that
        // takes the prepared statement over from the cache).
        insertCode(conx, "WRITTEN");
        QCOMPARE(countCode(*other, "WRITTEN"), 1);
        FbQuery q(conx);
        q.setSQL("select N from SP_NEXT(:A)");
        // With i = 1, T_LOG holds one row after the call, so N is 1; with i = 2 it holds two, so N
        // is 2.
        for (int i = 1; i <= 2; ++i) {
            q.params(0).setAsInteger(i);
            q.open();
            QCOMPARE(q.fields(0).asInteger(), i);
            q.close();
        }
        // Changing q's SQL releases its SP_NEXT statement, which the new query again then reuses.
        q.setSQL("select 1 from RDB$DATABASE");
        FbQuery again(conx);
        again.setSQL("select N from SP_NEXT(:A)");
        again.params(0).setAsInteger(3);
        again.open();
        QCOMPARE(again.fields(0).asInteger(), 3);
        again.close();
        // A fresh attachment sees all three procedure writes committed: count 3 and sum 1 + 2 + 3
        // = 6.
        auto third = db.newConnection();
        FbQuery log(*third);
        log.setSQL("select count(*), sum(N) from T_LOG");
        log.open();
        QCOMPARE(log.fields(0).asInteger(), 3);
        QCOMPARE(log.fields(1).asInteger(), 6);

        // A failing statement leaves the shared transaction usable; nested scopes join it.
        FbQuery bad(conx);
        // Division by zero fails only when the statement executes, inside the shared transaction.
        bad.setSQL("select 1 / 0 from RDB$DATABASE");
        QVERIFY_THROWS_EXCEPTION(FbError, bad.open());
        {
            // A nested scope joins the shared transaction, and leaving it does not end that
            // transaction.
            FbReadTransaction inner(conx);
            QCOMPARE(currentTransaction(conx), shared);
        }
        QCOMPARE(currentTransaction(conx), shared);
        QVERIFY(transactionActive(*other, shared));
    }
    // Leaving the outer scope ends the shared transaction, so the next select runs in a new one.
    QVERIFY(!transactionActive(*other, shared));
    QVERIFY(currentTransaction(conx) != shared);
}

void TestFbTransactions::readTransactionEnds_data()
{
    QTest::addColumn<bool>("byException");
    QTest::newRow("scope left normally") << false;
    QTest::newRow("scope left by a failing statement") << true;
}

void TestFbTransactions::readTransactionEnds()
{
    QFETCH(bool, byException);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection();
    for (const char *code : {"A", "B", "C"})
        db.addSupplier(code, "S");

    FbQuery cursor(conx);
    cursor.setSQL("select SUPP_CODE from TBL_SUPPLIERS order by SUPP_CODE");
    qint64 shared = 0;
    try {
        FbReadTransaction reads(conx);
        shared = currentTransaction(conx);
        // The cursor opens inside the read scope, and its first row, A, is read there; B and C are
        // read only after the scope has ended.
        cursor.open();
        QCOMPARE(cursor.fields(0).asString(), QString("A"));
        if (byException) {
            FbQuery bad(conx);
            bad.setSQL("select * from NO_SUCH_TABLE");
            // Querying a missing table throws, which leaves the scope by exception so that reads'
            // destructor runs during unwinding.
            bad.open();
        }
    } catch (const FbError &e) {
        // The catch is reached only in the byException row; reaching it otherwise fails the test.
        QVERIFY2(byException, qPrintable(e.message()));
        QVERIFY2(e.message().contains("NO_SUCH_TABLE"), qPrintable(e.message()));
    }
    // Either way the shared transaction has ended once the scope is gone.
    QVERIFY(!transactionActive(*other, shared));
    // The open cursor kept the rows it had not delivered yet.
    QStringList rest;
    // next() comes first because A was already read inside the scope.
    for (cursor.next(); !cursor.eof(); cursor.next())
        rest << cursor.fields(0).asString();
    QCOMPARE(rest, QStringList({"B", "C"}));
}

void TestFbTransactions::readTransactionAndExplicitTransaction()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection();

    // Inside a read scope the explicit transaction takes over until it ends.
    {
        FbReadTransaction reads(conx);
        const qint64 shared = currentTransaction(conx);
        // Starting an explicit transaction inside the scope moves conx's statements to a new
        // transaction, as the differing id shows.
        conx.startTransaction();
        insertCode(conx, "INSIDE");
        const qint64 own = currentTransaction(conx);
        QVERIFY(own != shared);
        QCOMPARE(countCode(conx, "INSIDE"), 1);
        conx.rollback();
        // After the rollback the connection's selects fall back to the shared read transaction,
        // and the rolled-back row is gone.
        QCOMPARE(currentTransaction(conx), shared);
        QCOMPARE(countCode(conx, "INSIDE"), 0);
        conx.startTransaction();
        insertCode(conx, "INSIDE");
        conx.commit();
        // The shared read-committed transaction sees the row the explicit transaction just
        // committed.
        QCOMPARE(countCode(conx, "INSIDE"), 1);
    }

    // Around a read scope the explicit transaction stays the caller's: the scope neither
    // commits nor rolls it back.
    conx.startTransaction();
    insertCode(conx, "OUTSIDE");
    const qint64 own = currentTransaction(conx);
    {
        FbReadTransaction reads(conx);
        // A read scope opened inside an explicit transaction joins it instead of starting its own.
        QCOMPARE(currentTransaction(conx), own);
        QCOMPARE(countCode(conx, "OUTSIDE"), 1);
    }
    QVERIFY(conx.inTransaction());
    QVERIFY(transactionActive(*other, own));
    QCOMPARE(countCode(*other, "OUTSIDE"), 0);
    conx.commit();
    QCOMPARE(countCode(*other, "OUTSIDE"), 1);
}

void TestFbTransactions::isolation_data()
{
    // All four combinations of an explicit transaction or a read scope with each isolation level.
    QTest::addColumn<bool>("explicitTransaction");
    QTest::addColumn<FbIsolation>("isolation");
    QTest::newRow("explicit, read committed") << true << FbIsolation::ReadCommitted;
    QTest::newRow("explicit, snapshot") << true << FbIsolation::Snapshot;
    QTest::newRow("read scope, read committed") << false << FbIsolation::ReadCommitted;
    QTest::newRow("read scope, snapshot") << false << FbIsolation::Snapshot;
}

void TestFbTransactions::isolation()
{
    QFETCH(bool, explicitTransaction);
    QFETCH(FbIsolation, isolation);
    const bool snapshot = isolation == FbIsolation::Snapshot;
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    auto other = db.newConnection(0);
    const int supplier = db.addSupplier(QStringLiteral("KEPT"), QStringLiteral("S"));

    // The optionals let one of the two scopes be built conditionally while both last until the
    // function returns.
    std::optional<FbTransaction> tx;
    std::optional<FbReadTransaction> reads;
    if (explicitTransaction)
        tx.emplace(conx, isolation);
    else
        reads.emplace(conx, isolation);
    // A first select runs in the scope before the other connection commits anything.
    QCOMPARE(countCode(conx, "LATER"), 0);
    FbQuery mode(conx);
    mode.setSQL("select MON$ISOLATION_MODE, MON$READ_ONLY from MON$TRANSACTIONS"
                " where MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    mode.open();
    QCOMPARE(mode.fields(0).asInteger(), snapshot ? 1 : 2); // 1 snapshot (concurrency), 2 read committed
    // The explicit transaction is read-write (0), and the read scope is read-only (1).
    QCOMPARE(mode.fields(1).asInteger(), explicitTransaction ? 0 : 1);
    mode.close();

    // What another connection commits now: the snapshot goes on seeing the database as it was.
    insertCode(*other, "LATER");
    other->execImmediate(
        QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = 'CHANGED' where SUPP_ID = %1").arg(supplier));
    // Snapshot: LATER stays invisible and KEPT keeps its old code. Read committed: LATER is
    // counted and KEPT is gone, renamed to CHANGED.
    QCOMPARE(countCode(conx, "LATER"), snapshot ? 0 : 1);
    QCOMPARE(countCode(conx, "KEPT"), snapshot ? 1 : 0);
    // The write check needs the explicit transaction; a read scope stops here.
    if (!explicitTransaction)
        return;

    // A row changed and committed by another since the snapshot began cannot be written over.
    FbQuery update(conx);
    update.setSQL("update TBL_SUPPLIERS set COMPANY = 'Mine' where SUPP_ID = :ID");
    update.params(0).setAsInteger(supplier);
    // Under snapshot, another transaction committed a change to the row after this one began, so
    // the update fails with an error classified as LockConflict. Under read committed the update
    // succeeds and commits.
    if (snapshot) {
        try {
            update.execSQL();
            QFAIL("a row committed after the snapshot began was written over");
        } catch (const FbError &e) {
            QCOMPARE(e.kind(), FbError::Kind::LockConflict);
        }
        tx->rollback();
    } else {
        update.execSQL();
        tx->commit();
    }
    // CHANGED survives in both branches: the snapshot was rolled back, and the read-committed
    // update changed only COMPANY.
    QCOMPARE(countCode(*other, "CHANGED"), 1);
}

void TestFbTransactions::connectionFailures_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");

    // Each row pairs a connection setting with a fragment its error message must contain. The last
    // row uses a driver other than FB, and its message names the DriverID parameter.
    QTest::newRow("missing file") << "FB"
                                  << "no/such/folder/store.fdb"
                                  << "I/O error";
    QTest::newRow("not a database") << "FB"
                                    << "plain.txt"
                                    << "not a valid database";
    QTest::newRow("other driver") << "ODBC"
                                  << "store.fdb"
                                  << "DriverID";
}

void TestFbTransactions::connectionFailures()
{
    QFETCH(QString, driver);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("plain.txt"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    // 20000 bytes of 'x' make a file that exists and is not empty but is no database.
    plain.write(QByteArray(20000, 'x'));
    plain.close();

    FbConnection conx;
    conx.setParam("DriverID", driver);
    conx.setParam("Database", dir.filePath(file));
    conx.setParam("User_Name", "SYSDBA");
    // Parameter names are matched case-insensitively: set as "Database", read back as "database".
    QCOMPARE(conx.param("database"), dir.filePath(file));
    try {
        conx.connect();
        QFAIL("connected");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        // All three failures are classified as Kind::Other, not as network, login or in-use
        // errors.
        QCOMPARE(e.kind(), FbError::Kind::Other);
    }
    QVERIFY(!conx.connected());
}

void TestFbTransactions::firstUseConnects()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.addSupplier("1", "One");
    FbConnection conx;
    // Only the database is set and connect is never called; the first open connects implicitly.
    conx.setParam("database", db.path());
    db.connection().disconnect(); // the embedded engine serves both connections in this process anyway
    FbQuery q(conx);
    q.setSQL("select COMPANY from TBL_SUPPLIERS");
    q.open();
    QVERIFY(conx.connected());
    QCOMPARE(q.fields(0).asString(), QString("One"));

    // Without a usable database the first statement fails with the driver's own error.
    FbConnection broken;
    broken.setParam("database", db.path() + ".missing");
    FbQuery b(broken);
    b.setSQL("select 1 from RDB$DATABASE");
    try {
        b.open();
        QFAIL("opened");
    } catch (const FbError &e) {
        // The driver's message names the file, so the ".missing" suffix shows up in it.
        QVERIFY2(e.message().contains(".missing"), qPrintable(e.message()));
    }
}

void TestFbTransactions::remoteLoginOrNetworkFailure()
{
    // A server path with a wrong password: refused by a server on this machine, or,
    // with none listening, a network failure. Either way Firebird's own message.
    FbConnection conx;
    // A "host:" prefix makes this a server attachment over the network rather than an embedded
    // one.
    conx.setParam("database", "localhost:/nonexistent/store.fdb");
    conx.setParam("User_Name", "SYSDBA");
    conx.setParam("Password", "not-the-password");
    try {
        conx.connect();
        QFAIL("connected with a wrong password");
    } catch (const FbError &e) {
        // The error message must never echo the password.
        QVERIFY(!e.message().contains("not-the-password"));
        // With no server listening, the network branch is checked and QSKIP ends the test there.
        if (e.kind() == FbError::Kind::Network) {
            QVERIFY2(e.message().contains("network request"), qPrintable(e.message()));
            QSKIP("No Firebird server on localhost: network failure checked, login refusal not exercised");
        }
        QCOMPARE(e.kind(), FbError::Kind::LoginRefused);
        QVERIFY2(e.message().contains("password") || e.message().contains("login"), qPrintable(e.message()));
    }
}

void TestFbTransactions::databaseInUseByAnotherProcess()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    // The embedded engine gives one process the file: release it, let a child hold it.
    db.connection().disconnect();
    // The child is this same test binary, run with HoldEnv set. main then only opens the database
    // and reports READY or FAILED on standard output.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(HoldEnv, db.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    // Output is gathered until either marker appears or 20 seconds pass with no new data.
    while (!out.contains("READY") && !out.contains("FAILED") && child.waitForReadyRead(20000))
        out += child.readAllStandardOutput();
    QVERIFY2(out.contains("READY"), out.constData());

    FbConnection conx;
    conx.setParam("database", db.path());
    try {
        conx.connect();
        QFAIL("opened a database another process holds");
    } catch (const FbError &e) {
        QCOMPARE(e.kind(), FbError::Kind::DatabaseInUse);
        QVERIFY2(e.message().contains("Database already opened with engine instance"),
                 qPrintable(e.message()));
    }
    // Closing the child's standard input ends its read loop, so it disconnects and exits with 0,
    // which frees the file for connect below.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitCode(), 0);
    conx.connect(); // free again
    QVERIFY(conx.connected());
}

// The child mode holds a database open until its standard input closes.
namespace
{
// MON$PAGE_BUFFERS is the page count of the cache of the database as this attachment sees it.
qint64 pageBuffers(FbConnection &conx)
{
    FbQuery q(conx);
    q.setSQL("select MON$PAGE_BUFFERS from MON$DATABASE");
    q.open();
    return q.fields(0).asInteger();
}
} // namespace

// The cache a connection asks for is the engine's for as long as the database stays open in
// the process, and it is the attachment's own: the next opening without it gets the default
// again, so nothing was written to the database's header.
void TestFbTransactions::pageCacheOfTheAttachment()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.connection().disconnect(); // the database is opened afresh by the next attachment
    // Each call opens a fresh attachment with the given PageBuffers; the empty string stands for
    // "no size asked". The returned unique_ptr is a temporary in most calls below, so it is
    // destroyed at the end of that statement.
    const auto open = [&](const QString &pages) {
        auto conx = std::make_unique<FbConnection>();
        conx->setParam("Database", db.path());
        conx->setParam("PageBuffers", pages);
        conx->connect();
        return conx;
    };
    const qint64 defaultPages = pageBuffers(*open(QString()));
    // 3000 must differ from the default, or the checks below would prove nothing.
    QVERIFY(defaultPages != 3000);
    {
        auto asked = open("3000");
        QCOMPARE(pageBuffers(*asked), 3000);
        // A second attachment while the database is open shares its cache.
        QCOMPARE(pageBuffers(*open("5000")), 3000);
    }
    QCOMPARE(pageBuffers(*open(QString())), defaultPages);

    // A store's local file: the cache holds the whole file, and never less than the default.
    RegistrySandbox sandbox;
    FbConnection store;
    storedb::connectStore(store, db.path(), QString(), {});
    QCOMPARE(pageBuffers(store), storedb::storeCachePages(db.path(), storedb::cachePagesSetting()));
    QVERIFY(storedb::storeCachePages(db.path()) >= storedb::kDefaultCachePages);
    // The check assumes pages of 8192 bytes, so cache pages times 8192 covers the file's size.
    QVERIFY(qint64(storedb::storeCachePages(db.path())) * 8192 >= QFileInfo(db.path()).size());
}

// A store's cache holds its whole file up to the setting Database\CachePages, and never less
// than the engine's default.
void TestFbTransactions::storeCacheIsBounded_data()
{
    // Worked numbers: at 8 KB pages, 1 MB is 128 pages, so a 40 MB file is 5120 pages, plus a
    // quarter gives 6400. 1 MB gives 160, raised to the engine default. 240 MB gives 38400, capped
    // at kDefaultMaxCachePages or at the setting, here 16384. A setting of 100 is raised to the
    // default.
    QTest::addColumn<int>("fileMB");
    QTest::addColumn<int>("setting"); // 0: not set
    QTest::addColumn<int>("pages");
    QTest::newRow("small file") << 1 << 0 << storedb::kDefaultCachePages;
    QTest::newRow("file within the default") << 40 << 0 << 40 * 128 * 5 / 4;
    QTest::newRow("file beyond the default") << 240 << 0 << storedb::kDefaultMaxCachePages;
    QTest::newRow("setting raised") << 240 << 16384 << 16384;
    QTest::newRow("setting above the file") << 40 << 16384 << 40 * 128 * 5 / 4;
    QTest::newRow("setting below the engine's default") << 240 << 100 << storedb::kDefaultCachePages;
}

void TestFbTransactions::storeCacheIsBounded()
{
    QFETCH(int, fileMB);
    QFETCH(int, setting);
    QFETCH(int, pages);
    RegistrySandbox sandbox;
    QVERIFY(sandbox.isValid());
    if (setting > 0)
        TVQ32Reg().WriteInteger(QStringLiteral("Database"), QStringLiteral("CachePages"), setting);
    QFile file(sandbox.folder() + QStringLiteral("/store.fdb"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(fileMB) * 1024 * 1024)); // sparse: only its size counts
    file.close();
    QCOMPARE(storedb::storeCachePages(file.fileName(), storedb::cachePagesSetting()), pages);
}

void TestFbTransactions::pageCacheRefusesBadSizes_data()
{
    QTest::addColumn<QString>("pages");
    // A negative size and a non-numeric one must both make connect fail, with a message naming
    // PageBuffers.
    QTest::newRow("negative") << "-1";
    QTest::newRow("not a number") << "many";
}

void TestFbTransactions::pageCacheRefusesBadSizes()
{
    QFETCH(QString, pages);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection conx;
    conx.setParam("Database", db.path());
    conx.setParam("PageBuffers", pages);
    try {
        conx.connect();
        QFAIL("connected with a bad cache size");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains("PageBuffers"), qPrintable(e.message()));
    }
    QVERIFY(!conx.connected());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-empty HoldEnv switches the process to child mode, and no tests run.
    const QString hold = qEnvironmentVariable(HoldEnv);
    if (!hold.isEmpty()) {
        try {
            FbConnection conx;
            conx.setParam("database", hold);
            conx.connect();
            // endl flushes READY, so the parent's waitForReadyRead sees it while the database is
            // held.
            std::cout << "READY" << std::endl;
            std::string line;
            // getline blocks until the parent closes standard input; the lines themselves are
            // ignored.
            while (std::getline(std::cin, line)) {
            }
            conx.disconnect();
            return 0;
        } catch (const std::exception &e) {
            // FAILED plus the error text lets the parent stop waiting and show why.
            std::cout << "FAILED " << e.what() << std::endl;
            return 1;
        }
    }
    TestFbTransactions tc;
    // Records the source path so that QtTest can locate files relative to this source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_fbtransactions.moc"
