// The drop-down box's database fills without a box: the items each fill makes of its statement's
// rows, on a real embedded database.
#include "controls/zoComboFill.h"
#include "platform/sql/FbQuery.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"

#include <QTest>
#include <memory>

class TestZOComboFill : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fills_data();
    void fills();
    void dateKeyShowsAsDayCount();
    void failingStatementThrows();

private:
    std::unique_ptr<TestDatabase> fDb;
    int fAlpha = 0;
    int fBravo = 0;
};

namespace
{

enum Fill { Table, Fields, Statement };

bool describeSupplier(FbQuery &ds, QString &value, int &tag)
{
    value = ds.fieldByName(QStringLiteral("COMPANY")).asString().toUpper();
    tag = int(ds.fieldByName(QStringLiteral("SUPP_CODE")).asInteger());
    return true;
}

} // namespace

void TestZOComboFill::initTestCase()
{
    fDb = std::make_unique<TestDatabase>();
    TESTDB_REQUIRE(*fDb);
    fBravo = fDb->addSupplier(QStringLiteral("100002"), QStringLiteral("Bravo GmbH"));
    fAlpha = fDb->addSupplier(QStringLiteral("100001"), QStringLiteral("Alpha Ltd"));
    fDb->addSupplier(QStringLiteral("100003"), QStringLiteral("Charlie Retired"), false);
}

void TestZOComboFill::fills_data()
{
    QTest::addColumn<int>("fill");
    QTest::addColumn<QString>("desc");
    QTest::addColumn<QStringList>("misc");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("texts"); // #A and #B stand for the two suppliers' identifiers
    QTest::addColumn<QList<int>>("tags");

    QTest::newRow("table, callback gives text and tag")
        << int(Table) << QString() << QStringList() << false << QStringList{"#A@ALPHA LTD", "#B@BRAVO GMBH"}
        << QList<int>{100001, 100002};
    QTest::newRow("table, callback, all first")
        << int(Table) << QString() << QStringList() << true
        << QStringList{"-1@- All -", "#A@ALPHA LTD", "#B@BRAVO GMBH"} << QList<int>{0, 100001, 100002};
    QTest::newRow("fields, qualified key, extra column")
        << int(Fields) << "s.COMPANY" << QStringList{"SUPP_CODE"} << false
        << QStringList{"#A@Alpha Ltd@100001", "#B@Bravo GmbH@100002"} << QList<int>{0, 0};
    QTest::newRow("fields, two description fields, all first")
        << int(Fields) << "s.COMPANY, s.SUPP_CODE" << QStringList() << true
        << QStringList{"-1@- All -", "#A@Alpha Ltd - 100001", "#B@Bravo GmbH - 100002"}
        << QList<int>{0, 0, 0};
    QTest::newRow("fields, only three extra columns shown")
        << int(Fields) << "s.COMPANY" << QStringList{"SUPP_CODE", "IS_ACTIVE", "COMPANY", "SUPP_ID"} << false
        << QStringList{"#A@Alpha Ltd@100001@Y@Alpha Ltd", "#B@Bravo GmbH@100002@Y@Bravo GmbH"}
        << QList<int>{0, 0};
    QTest::newRow("statement") << int(Statement) << "COMPANY" << QStringList() << false
                               << QStringList{"#A@Alpha Ltd", "#B@Bravo GmbH"} << QList<int>{0, 0};
    QTest::newRow("statement without rows, all first")
        << int(Statement) << "none" << QStringList() << true << QStringList{"-1@- All -"} << QList<int>{0};
}

void TestZOComboFill::fills()
{
    QFETCH(int, fill);
    QFETCH(QString, desc);
    QFETCH(QStringList, misc);
    QFETCH(bool, all);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, tags);
    TESTDB_REQUIRE(*fDb);
    for (QString &t : texts)
        t.replace(QLatin1String("#A"), QString::number(fAlpha))
            .replace(QLatin1String("#B"), QString::number(fBravo));

    FbQuery q(fDb->connection());
    TZOFillItems items;
    switch (fill) {
    case Table:
        items = zoComboFill::fromTable(q, QStringLiteral("TBL_SUPPLIERS"), QStringLiteral("SUPP_ID"),
                                       describeSupplier,
                                       QStringLiteral("where IS_ACTIVE = 'Y' order by SUPP_CODE"), all);
        break;
    case Fields:
        items =
            zoComboFill::fromFields(q, QStringLiteral("TBL_SUPPLIERS s"), QStringLiteral("s.SUPP_ID"), desc,
                                    misc, QStringLiteral("where s.IS_ACTIVE = 'Y' order by s.COMPANY"), all);
        break;
    default:
        items = zoComboFill::fromStatement(
            q,
            desc == QLatin1String("none")
                ? QStringLiteral("select SUPP_ID, COMPANY from TBL_SUPPLIERS where SUPP_ID < 0")
                : QStringLiteral(
                      "select SUPP_ID, COMPANY from TBL_SUPPLIERS where IS_ACTIVE = 'Y' order by 2"),
            QStringLiteral("SUPP_ID"), QStringLiteral("COMPANY"), all);
    }
    QCOMPARE(items.texts, texts);
    QCOMPARE(items.tags, tags);
    QVERIFY(!q.active());
}

void TestZOComboFill::dateKeyShowsAsDayCount()
{
    TESTDB_REQUIRE(*fDb);
    const double start = QDateToDateTime(QDate(2021, 3, 1));
    fDb->addPeriod(start, start + 30.5);
    FbQuery q(fDb->connection());
    const TZOFillItems items =
        zoComboFill::fromStatement(q, QStringLiteral("select START_DATE, DESCRIPTION from TBL_ACC_PERIODS"),
                                   QStringLiteral("START_DATE"), QStringLiteral("DESCRIPTION"), false);
    QCOMPARE(items.texts.size(), 1);
    QVERIFY(items.texts.first().startsWith(FormatMoney(2, true, false, CurrencyFromDouble(start)) + '@'));
}

void TestZOComboFill::failingStatementThrows()
{
    TESTDB_REQUIRE(*fDb);
    FbQuery q(fDb->connection());
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             zoComboFill::fromFields(q, QStringLiteral("NO_SUCH_TABLE"), QStringLiteral("ID"),
                                                     QStringLiteral("NAME"), {}, QString(), true));
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        zoComboFill::fromStatement(q, QStringLiteral("select SUPP_ID from TBL_SUPPLIERS"),
                                   QStringLiteral("SUPP_ID"), QStringLiteral("NO_SUCH_FIELD"), false));
    QVERIFY(!fDb->connection().inTransaction());
}

QTEST_GUILESS_MAIN(TestZOComboFill)
#include "tst_zoComboFill.moc"
