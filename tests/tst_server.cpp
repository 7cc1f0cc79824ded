// The database layer against a real Firebird server (scripts/fbserver.sh): how it
// classes what a server says when it refuses a login or holds the database file, and how
// the store connection gets to a file the server holds.
#include "db/StoreConnection.h"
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
    void heldFileGoesThroughTheServer_data();
    void heldFileGoesThroughTheServer();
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

void TestServerLayer::heldFileGoesThroughTheServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<int>("prompts");
    QTest::newRow("password typed") << testserver::address() << QStringList{testserver::password()} << true
                                    << 1;
    QTest::newRow("wrong, then right")
        << testserver::address() << QStringList{"x", testserver::password()} << true << 2;
    QTest::newRow("no server there") << QStringLiteral("127.0.0.1/1") << QStringList{"x"} << false << 0;
    QTest::newRow("no server setting") << QString() << QStringList{"x"} << false << 0;
}

void TestServerLayer::heldFileGoesThroughTheServer()
{
    TESTSERVER_REQUIRE();
    QFETCH(QString, server);
    QFETCH(QStringList, answers);
    QFETCH(bool, connects);
    QFETCH(int, prompts);
    qunsetenv("ISC_PASSWORD");
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.connection().disconnect();
    auto held = testserver::connectTo(db.path());

    int asked = 0;
    const storedb::PasswordPrompt prompt = [&](const QString &user, bool again, QString &password) {
        if (user != QLatin1String("SYSDBA") || again != (asked > 0))
            return false;
        password = answers.value(asked++);
        return true;
    };
    FbConnection conx;
    storedb::Route route = storedb::Route::Direct;
    try {
        QCOMPARE(storedb::connectStore(conx, db.path(), server, prompt, &route),
                 storedb::Route::ThroughServer);
        QVERIFY(connects);
        QCOMPARE(conx.param(QStringLiteral("database")), storedb::throughServer(server, db.path()));
        FbQuery q(conx);
        q.setSQL(QStringLiteral("select count(*) from TBL_SUPPLIERS"));
        q.open();
        QCOMPARE(q.fields(0).asInteger(), 0);
    } catch (const FbError &e) {
        QVERIFY2(!connects, e.what());
        if (prompts > 0) {
            QCOMPARE(route, storedb::Route::ThroughServer);
            QCOMPARE(e.kind(), FbError::Kind::LoginRefused);
        } else {
            QCOMPARE(e.kind(), FbError::Kind::DatabaseInUse);
            QVERIFY(e.message().contains(QStringLiteral("Database already opened")));
        }
    }
    QCOMPARE(asked, prompts);
}

QTEST_GUILESS_MAIN(TestServerLayer)
#include "tst_server.moc"
