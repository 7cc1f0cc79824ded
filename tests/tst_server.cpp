// The database layer against a real Firebird server (scripts/fbserver.sh): how it
// classes what a server says when it refuses a login or holds the database file.
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"

#include <QtTest>

class TestServerLayer : public QObject
{
    Q_OBJECT
private slots:
    void connectsThroughServer();
    void wrongPasswordIsLoginRefused();
    void fileHeldByServerIsDatabaseInUse();
};

void TestServerLayer::connectsThroughServer()
{
    TESTSERVER_REQUIRE();
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.addSupplier(QStringLiteral("100001"), QStringLiteral("Via Server Ltd"));
    db.connection().disconnect();
    auto conx = testserver::connectTo(db.path());
    FbQuery q(*conx);
    q.setSQL(QStringLiteral("select COMPANY from TBL_SUPPLIERS where SUPP_CODE = '100001'"));
    q.open();
    QCOMPARE(q.fields(0).asString(), QStringLiteral("Via Server Ltd"));
}

void TestServerLayer::wrongPasswordIsLoginRefused()
{
    TESTSERVER_REQUIRE();
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.connection().disconnect();
    FbConnection conx;
    conx.setParam(QStringLiteral("database"), testserver::databaseOn(db.path()));
    conx.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    conx.setParam(QStringLiteral("Password"), QStringLiteral("not-the-password"));
    try {
        conx.connect();
        QFAIL("a wrong password was accepted");
    } catch (const FbError &e) {
        QCOMPARE(e.kind(), FbError::Kind::LoginRefused);
    }
}

void TestServerLayer::fileHeldByServerIsDatabaseInUse()
{
    TESTSERVER_REQUIRE();
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.connection().disconnect();
    auto held = testserver::connectTo(db.path());
    FbConnection local;
    local.setParam(QStringLiteral("database"), db.path());
    try {
        local.connect();
        QFAIL("the embedded engine opened a file the server holds");
    } catch (const FbError &e) {
        QVERIFY2(e.kind() == FbError::Kind::DatabaseInUse, e.what());
    }
}

QTEST_GUILESS_MAIN(TestServerLayer)
#include "tst_server.moc"
