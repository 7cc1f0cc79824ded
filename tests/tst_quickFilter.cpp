// The grid's quick filter as a record test: which records pass for which text and columns.
#include "platform/dataset/MemTable.h"
#include "platform/dataset/QuickFilter.h"

#include <QTest>

class TestQuickFilter : public QObject
{
    Q_OBJECT
private slots:
    void foldAscii_data();
    void foldAscii();
    void accepts_data();
    void accepts();
    void missingFieldIsAnError();
};

void TestQuickFilter::foldAscii_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("letters and digits") << "Bread 11b"
                                        << "BREAD 11B";
    QTest::newRow("non-ASCII letters stay") << "crème brûlée"
                                            << "CRèME BRûLéE";
    QTest::newRow("empty") << ""
                           << "";
}

void TestQuickFilter::foldAscii()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(TQuickFilter::foldAscii(text), folded);
    QCOMPARE(TQuickFilter(text).wanted(), folded);
}

void TestQuickFilter::accepts_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<bool>("accepted");

    // The record: CODE 1101, NAME "Brown Brötchen", STATUS "Active", PRICE 2.5
    const QStringList all{"CODE", "NAME", "STATUS", "PRICE"};
    QTest::newRow("any case in a text column") << "bROWN b" << all << true;
    QTest::newRow("inside a number column") << "10" << all << true;
    QTest::newRow("float as its plain text") << "2.5" << all << true;
    QTest::newRow("no column holds it") << "tea" << all << false;
    QTest::newRow("only STATUS holds it") << "activ" << all << false;
    QTest::newRow("column not shown") << "brown" << QStringList{"CODE", "PRICE"} << false;
    QTest::newRow("lower-case column name") << "brown" << QStringList{"name"} << true;
    QTest::newRow("empty text") << "" << all << true;
    QTest::newRow("no column but STATUS") << "tea" << QStringList{"STATUS"} << true;
    QTest::newRow("no column at all") << "tea" << QStringList{} << true;
    QTest::newRow("non-ASCII letter of the other case") << "BRÖT" << QStringList{"NAME"} << false;
    QTest::newRow("non-ASCII letter of the same case") << "brötchen" << QStringList{"NAME"} << true;
}

void TestQuickFilter::accepts()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, columns);
    QFETCH(bool, accepted);

    MemTable t;
    t.addFieldDef(QStringLiteral("CODE"), FieldType::Integer);
    t.addFieldDef(QStringLiteral("NAME"), FieldType::String, 40);
    t.addFieldDef(QStringLiteral("STATUS"), FieldType::String, 10);
    t.addFieldDef(QStringLiteral("PRICE"), FieldType::Float);
    t.createDataSet();
    t.append();
    t.fieldByName("CODE").setAsInteger(1101);
    t.fieldByName("NAME").setAsString(QStringLiteral("Brown Brötchen"));
    t.fieldByName("STATUS").setAsString(QStringLiteral("Active"));
    t.fieldByName("PRICE").setAsString(QStringLiteral("2.5"));
    t.post();

    QCOMPARE(TQuickFilter(filter).accepts(t, columns), accepted);
}

void TestQuickFilter::missingFieldIsAnError()
{
    MemTable t;
    t.addFieldDef(QStringLiteral("NAME"), FieldType::String, 40);
    t.createDataSet();
    t.append();
    t.fieldByName("NAME").setAsString(QStringLiteral("Tea"));
    t.post();
    // A match in an earlier column decides before the missing one is reached.
    QVERIFY(TQuickFilter(QStringLiteral("tea")).accepts(t, {QStringLiteral("NAME"), QStringLiteral("GONE")}));
    QVERIFY_THROWS_EXCEPTION(MemTableError,
                             TQuickFilter(QStringLiteral("x")).accepts(t, {QStringLiteral("GONE")}));
}

QTEST_GUILESS_MAIN(TestQuickFilter)
#include "tst_quickFilter.moc"
