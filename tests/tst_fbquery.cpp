#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "support/TestDatabase.h"

#include <QtTest>

class TestFbQuery : public QObject {
    Q_OBJECT
private slots:
    void smoke();
};

void TestFbQuery::smoke()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int s = db.addSupplier("12345", QString::fromUtf8("Café Crème"));
    const int sid = db.addSuppliedProduct("Thing", s, 2.5);
    FbQuery q(db.connection());
    q.setSQL("select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'");
    q.paramByName("SUP").setAsInteger(s);
    q.open();
    QVERIFY(!q.eof());
    QCOMPARE(q.fieldByName("SID").asInteger(), sid);
    QCOMPARE(q.fieldByName("company").asString(), QString::fromUtf8("Café Crème"));
    QCOMPARE(q.fieldByName("SELL_PRICE").asFloat(), 2.5);
    QCOMPARE(q.fieldByName("IS_ACTIVE").asString(), QString("Y"));
    q.next();
    QVERIFY(q.eof());
    q.close();
}

QTEST_GUILESS_MAIN(TestFbQuery)
#include "tst_fbquery.moc"
