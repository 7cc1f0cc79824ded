// The demo database generator at a small scale: what it promises is in the data.
#include "db/DemoDatabase.h"
#include "db/StoreSchema.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

namespace
{

const QDate AsOf(2024, 2, 29); // twelve months back is 28 February 2023
// At this scale the summary must report 12 suppliers, 400 products and 6000 sales lines. At 0.01,
// existingFileNeedsForce expects 200 products.
constexpr double Scale = 0.02;

// Reads the resource, splits it into lines at '\n' and each line at ',', and collects the trimmed
// second field of every line that has at least two fields. It returns an empty set when the
// resource cannot be opened, and initTestCase fails on that.
QSet<QString> listCodes()
{
    QFile f(":/SLISTCSV");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> codes;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 2)
            codes.insert(QString::fromLatin1(fields.at(1)).trimmed());
    }
    return codes;
}

} // namespace

class TestDemoDb : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void countsMatchTheSummary();
    void suppliersCarryTheWholesalersCodes();
    void productsAndDetails();
    void salesCoverTheTwelveMonthBoundary();
    void setupPeriodsAndGenerators();
    void indexStatisticsRecomputed();
    void sameOptionsGiveTheSameData();
    void existingFileNeedsForce();

private:
    qint64 scalar(const QString &sql);
    QString fingerprint(FbConnection &conx);

    QTemporaryDir fDir;
    QString fPath;
    DemoSummary fSummary;
    std::unique_ptr<FbConnection> fConx;
};

// Builds one database in the temporary directory and opens fConx on it once. Every other slot
// reads this shared database.
void TestDemoDb::initTestCase()
{
    QVERIFY(fDir.isValid());
    QVERIFY2(!listCodes().isEmpty(), "the wholesaler's list resource :/SLISTCSV is missing");
    fPath = fDir.filePath("demo.fdb");
    DemoOptions o;
    o.scale = Scale;
    o.asOf = AsOf;
    fSummary = demodb::createDemoDatabase(fPath, o);
    fConx = std::make_unique<FbConnection>();
    fConx->setParam("database", fPath);
    fConx->connect();
}

void TestDemoDb::cleanupTestCase()
{
    fConx.reset();
}

// Opens the query and returns the first column of its first row as an integer, which suits the
// count and gen_id queries below.
qint64 TestDemoDb::scalar(const QString &sql)
{
    FbQuery q(*fConx);
    q.setSQL(sql);
    q.open();
    return q.fields(0).asInteger();
}

void TestDemoDb::countsMatchTheSummary()
{
    QCOMPARE(fSummary.suppliers, 12);
    QCOMPARE(fSummary.products, 400);
    QCOMPARE(fSummary.salesLines, 6000);
    QCOMPARE(scalar("select count(*) from TBL_SUPPLIERS"), fSummary.suppliers);
    QCOMPARE(scalar("select count(*) from TBL_PRODUCTS"), fSummary.products);
    QCOMPARE(scalar("select count(*) from TBL_PRODUCT_DETAILS"), fSummary.details);
    QCOMPARE(scalar("select count(*) from TBL_MASTER_STOCK"), fSummary.masterStock);
    QCOMPARE(scalar("select count(*) from TBL_SALES_LINES"), fSummary.salesLines);
    // The view must hold exactly one row per sales line.
    QCOMPARE(scalar("select count(*) from VW_ITEM_TRANSACTIONS"), fSummary.salesLines);
    QCOMPARE(scalar("select count(*) from TBL_ACC_PERIODS"), fSummary.periods);
    QVERIFY(fSummary.masterStock > 0);
}

void TestDemoDb::suppliersCarryTheWholesalersCodes()
{
    const QSet<QString> codes = listCodes();
    FbQuery q(*fConx);
    q.setSQL("select SUPP_CODE, COMPANY from TBL_SUPPLIERS order by SUPP_ID");
    int listed = 0;
    bool wholesaler = false;
    bool sixDigits = false;
    bool accented = false;
    for (q.open(); !q.eof(); q.next()) {
        const QString code = q.fields(0).asString();
        // "Ovrel" is counted only as the wholesaler itself, never among listed suppliers, even if
        // the list contains it.
        if (code == "Ovrel")
            wholesaler = true;
        else if (codes.contains(code))
            ++listed;
        // At least one supplier code taken from the list must have six characters.
        if (codes.contains(code) && code.size() == 6)
            sixDigits = true;
        for (const QChar c : q.fields(1).asString())
            accented = accented || c.unicode() > 127;
    }
    QCOMPARE(listed, fSummary.listedSuppliers);
    // Exactly half of the suppliers carry codes from the list.
    QCOMPARE(listed, fSummary.suppliers / 2);
    QVERIFY(wholesaler);
    QVERIFY(sixDigits);
    QVERIFY(accented);
}

void TestDemoDb::productsAndDetails()
{
    // Every product's current row is one of its own detail rows, with 1 to 4 rows each.
    QCOMPARE(scalar("select count(*) from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d"
                    " on d.CID = p.CURRENT_CID and d.SID = p.SID"),
             fSummary.products);
    QCOMPARE(scalar("select count(*) from (select SID from TBL_PRODUCT_DETAILS group by SID"
                    " having count(*) between 1 and 4)"),
             fSummary.products);
    QVERIFY(scalar("select count(*) from TBL_PRODUCT_DETAILS where IS_ACTIVE = 'N'") > 0);
    QVERIFY(scalar("select count(*) from TBL_PRODUCT_DETAILS where SPECIAL_OFFER = 'Y'") > 0);
    QVERIFY(scalar("select count(*) from TBL_PRODUCTS where IS_ACTIVE = 'N'") > 0);
    QVERIFY(scalar("select count(*) from (select SID from TBL_PRODUCT_DETAILS group by SID"
                   " having count(*) > 1)") > 0);
    bool accented = false;
    FbQuery q(*fConx);
    q.setSQL("select DESCRIPTION from TBL_PRODUCTS");
    // The loop stops at the first description that has a character above 127.
    for (q.open(); !q.eof() && !accented; q.next())
        for (const QChar c : q.fields(0).asString())
            accented = accented || c.unicode() > 127;
    QVERIFY(accented);
}

void TestDemoDb::salesCoverTheTwelveMonthBoundary()
{
    FbQuery q(*fConx);
    q.setSQL("select count(*) from TBL_SALES_LINES where TRANS_DATE = :D");
    // The parameter is the day count from QDate(1899, 12, 30) to the day twelve months before
    // AsOf, which is how setAsDateTime takes a date here.
    q.params(0).setAsDateTime(QDate(1899, 12, 30).daysTo(QDate(2023, 2, 28)));
    q.open();
    // At least three sales lines fall on that boundary day.
    QVERIFY(q.fields(0).asInteger() >= 3);
    q.close();
    QVERIFY(scalar("select count(*) from TBL_SALES_LINES where QTY < 0") > 0);
    // Quantities that differ from their integer cast show that fractional quantities exist.
    QVERIFY(scalar("select count(*) from TBL_SALES_LINES where QTY <> cast(QTY as integer)") > 0);
    // Some sales are dated after AsOf.
    QVERIFY(scalar("select count(*) from TBL_SALES_LINES where TRANS_DATE > '2024-02-29'") > 0);
    // No sale may fall before the start of the generated range or on or after the day following
    // AsOf.
    QCOMPARE(scalar("select count(*) from TBL_SALES_LINES where TRANS_DATE < '2022-02-28'"
                    " or TRANS_DATE >= '2024-03-01'"),
             0);
    // Products whose year nets to nothing are there for the wizard to propose.
    QVERIFY(scalar("select count(*) from (select SID from TBL_SALES_LINES where TRANS_DATE"
                   " between '2023-02-28' and '2024-02-29' group by SID having sum(QTY) = 0)") > 0);
    // Products of listed suppliers, with and without sales in the window.
    QVERIFY(scalar("select count(*) from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID"
                   " join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID where s.SUPP_CODE <> 'Ovrel'"
                   " and char_length(s.SUPP_CODE) >= 5 and p.IS_ACTIVE = 'Y'") > 0);
}

void TestDemoDb::setupPeriodsAndGenerators()
{
    // Twelve accounting periods cover the year that ends at the last millisecond of AsOf, and
    // exactly one of them is inactive.
    QCOMPARE(fSummary.periods, 12);
    QCOMPARE(scalar("select count(*) from TBL_ACC_PERIODS where IS_ACTIVE = 'N'"), 1);
    FbQuery q(*fConx);
    q.setSQL("select min(START_DATE), max(END_DATE) from TBL_ACC_PERIODS");
    q.open();
    QCOMPARE(q.fields(0).asString(), QString("2023-03-01 00:00:00"));
    QCOMPARE(q.fields(1).asString(), QString("2024-02-29 23:59:59.999"));
    q.setSQL("select * from TBL_SETUP");
    q.open();
    QCOMPARE(q.fieldByName("SETUP_ID").asInteger(), 1);
    QVERIFY(q.fieldByName("OUR_ADD1").asString().size() > 3);
    QVERIFY(q.fieldByName("EMAIL_DB_SUBJECT").isNull());
    q.close();
    // New rows continue after the generated ones.
    QCOMPARE(scalar("select gen_id(GEN_SID, 0) from RDB$DATABASE"), fSummary.products);
    QCOMPARE(scalar("select gen_id(GEN_LINE_ID, 0) from RDB$DATABASE"), fSummary.salesLines);
    QCOMPARE(scalar("select gen_id(GEN_SUPP_ID, 0) from RDB$DATABASE"), fSummary.suppliers);
}

void TestDemoDb::indexStatisticsRecomputed()
{
    // Indexes with a null or zero system flag are the database's own, and their count must match
    // the summary.
    QCOMPARE(scalar("select count(*) from RDB$INDICES where coalesce(RDB$SYSTEM_FLAG, 0) = 0"),
             fSummary.indexes);
    QVERIFY(fSummary.indexes >= 15);
    // An index made on an empty table keeps selectivity 0 until recomputed.
    QCOMPARE(scalar("select count(*) from RDB$INDICES where coalesce(RDB$SYSTEM_FLAG, 0) = 0"
                    " and coalesce(RDB$STATISTICS, 0) = 0"),
             0);
}

// Joins the supplier list, key and price sums, a quantity sum and all product descriptions into
// one string, with '#' after each column. Two databases built from the same options must give
// equal strings.
QString TestDemoDb::fingerprint(FbConnection &conx)
{
    FbQuery q(conx);
    q.setSQL("select (select list(SUPP_CODE || ':' || COMPANY, '|') from TBL_SUPPLIERS),"
             " (select sum(SID * CID) + sum(SUPP_ID) from TBL_PRODUCT_DETAILS),"
             " (select sum(SELL_PRICE) from TBL_PRODUCT_DETAILS),"
             " (select sum(QTY * SID) from TBL_SALES_LINES),"
             " (select list(DESCRIPTION, '|') from TBL_PRODUCTS)"
             " from RDB$DATABASE");
    q.open();
    QString s;
    for (int i = 0; i < q.fieldCount(); ++i)
        s += q.fields(i).asString() + u'#';
    return s;
}

void TestDemoDb::sameOptionsGiveTheSameData()
{
    const QString path = fDir.filePath("again.fdb");
    DemoOptions o;
    o.scale = Scale;
    o.asOf = AsOf;
    const DemoSummary s = demodb::createDemoDatabase(path, o);
    QCOMPARE(s.details, fSummary.details);
    QCOMPARE(s.masterStock, fSummary.masterStock);
    FbConnection again;
    again.setParam("database", path);
    again.connect();
    const QString a = fingerprint(*fConx);
    // A fingerprint longer than 1000 characters shows that the equality check below compares real
    // data.
    QVERIFY(a.size() > 1000);
    QCOMPARE(fingerprint(again), a);
}

// A 7-byte file already at the path makes creation throw and leaves the file unchanged. Passing
// true as the third argument replaces it with a database over 100000 bytes, holding 200 products
// at scale 0.01.
void TestDemoDb::existingFileNeedsForce()
{
    const QString path = fDir.filePath("existing.fdb");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    DemoOptions o;
    o.scale = 0.01;
    o.asOf = AsOf;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, demodb::createDemoDatabase(path, o));
    QCOMPARE(QFileInfo(path).size(), 7);
    const DemoSummary s = demodb::createDemoDatabase(path, o, true);
    QCOMPARE(s.products, 200);
    QVERIFY(QFileInfo(path).size() > 100000);
}

QTEST_GUILESS_MAIN(TestDemoDb)
#include "tst_demodb.moc"
