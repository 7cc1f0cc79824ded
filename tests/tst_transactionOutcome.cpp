// How a failed transaction is sorted, on a real embedded database.
#include "app/TransactionOutcome.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "support/TestDatabase.h"

#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(FailureOutcome)
Q_DECLARE_METATYPE(FbError::Kind)

class TestTransactionOutcome : public QObject
{
    Q_OBJECT

private slots:
    void sorting_data()
    {
        QTest::addColumn<bool>("begun");
        QTest::addColumn<bool>("endedFirst");
        QTest::addColumn<FbError::Kind>("kind");
        QTest::addColumn<bool>("committing");
        QTest::addColumn<FailureOutcome>("expected");
        QTest::addColumn<QString>("sentence");
        const auto K = FbError::Kind::Other, N = FbError::Kind::Network;
        QTest::newRow("nothing begun") << false << false << K << false << FailureOutcome::NothingChanged
                                       << QStringLiteral("nothing was changed.");
        QTest::newRow("statement failed: rolled back")
            << true << false << K << false << FailureOutcome::RolledBack
            << QStringLiteral("the undo was rolled back and nothing was changed.");
        QTest::newRow("commit refused: rolled back")
            << true << false << FbError::Kind::LockConflict << true << FailureOutcome::RolledBack
            << QStringLiteral("the undo was rolled back and nothing was changed.");
        QTest::newRow("connection lost before the commit")
            << true << false << N << false << FailureOutcome::ServerDiscards
            << QStringLiteral("the connection is gone; the server discards the uncommitted undo.");
        QTest::newRow("connection lost during the commit")
            << true << false << N << true << FailureOutcome::CommitUnknown
            << QStringLiteral("the commit may or may not have reached the database.");
        QTest::newRow("connection lost during a commit that ended the transaction")
            << true << true << N << true << FailureOutcome::CommitUnknown
            << QStringLiteral("the commit may or may not have reached the database.");
    }
    void sorting()
    {
        QFETCH(bool, begun);
        QFETCH(bool, endedFirst);
        QFETCH(FbError::Kind, kind);
        QFETCH(bool, committing);
        QFETCH(FailureOutcome, expected);
        QFETCH(QString, sentence);

        TestDatabase db;
        TESTDB_REQUIRE(db);
        FbConnection conx;
        conx.setParam(QStringLiteral("database"), db.path());
        conx.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        conx.connect();
        std::unique_ptr<FbTransaction> tx;
        if (begun)
            tx = std::make_unique<FbTransaction>(conx);
        if (endedFirst)
            tx->rollback();

        const cleanse::TransactionOutcome outcome = cleanse::settleFailedTransaction(
            tx.get(), FbError(QStringLiteral("driver text"), kind), committing);
        QCOMPARE(outcome.result, expected);
        QCOMPARE(outcome.sentence(QStringLiteral("undo")), sentence);
        // Whatever the kind, no transaction is left open on the connection.
        QVERIFY(!tx || !tx->active());
        QVERIFY(!conx.inTransaction());
    }

    void rollbackFailureNamesItsText()
    {
        cleanse::TransactionOutcome outcome;
        outcome.result = FailureOutcome::RollbackFailed;
        outcome.rollbackError = QStringLiteral("connection shutdown");
        QCOMPARE(outcome.sentence(QStringLiteral("cleanse")),
                 QStringLiteral("the rollback failed too (connection shutdown); the server discards the "
                                "uncommitted cleanse when the connection ends."));
    }
};

QTEST_GUILESS_MAIN(TestTransactionOutcome)
#include "tst_transactionOutcome.moc"
