// FbQuery against real embedded databases: parameter rewriting, value types both
// ways, nulls, scaled numbers, CHAR padding, accented text, cursors, the statement cache.
#include "bench/ReviewSql.h"
#include "platform/sql/FbDateTime.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbInternal.h"
#include "platform/sql/FbQuery.h"
#include "support/TestDatabase.h"

#include <QtTest>
#include <cmath>
#include <memory>

using namespace reviewsql;

class TestFbQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void namedParameters_data();
    void namedParameters();
    void repeatedAndQuotedParametersOnTheServer();

    void valuesBothWays_data();
    void valuesBothWays();
    void dateTimes_data();
    void dateTimes();
    void dayCountConversion();
    void nullsAndEmptyResults();
    void accentedTextThroughWin1252();
    void textOfACharsetNoneDatabase_data();
    void textOfACharsetNoneDatabase();
    void charsetNoneParametersInTheCodePage();
    void longTextBlob();
    void valuesRefusedByTheEngine_data();
    void valuesRefusedByTheEngine();

    void parametersTakeTheStatementTypes();
    void fieldsByNameAndPosition();
    void cursorMovesAndReruns();
    void rowsKeptWhenTheTransactionEnds();
    void procedureAndReturningGiveOneRow();
    void openRefusesAStatementWithoutRows();
    void selectableProcedureThatWrites();
    void statementCacheReusesPreparedStatements();

private:
    std::unique_ptr<TestDatabase> fDb;
    int fNextId = 0;
};

void TestFbQuery::initTestCase()
{
    fDb = std::make_unique<TestDatabase>();
    TESTDB_REQUIRE(*fDb);
    fDb->connection().execImmediate(
        "create table T_VALUES (ID integer not null primary key, I integer, SI smallint, BI bigint,"
        " N4 numeric(18,4), N2 numeric(9,2), DP double precision, FL float, DT date, TM time, TS timestamp,"
        " C1 char(1), C5 char(5), V30 varchar(30), BT blob sub_type text, BO boolean)");
}

void TestFbQuery::cleanupTestCase()
{
    fDb.reset();
}

// ---------------------------------------------------------------------------------------------

void TestFbQuery::namedParameters_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("rewritten");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("markers");

    QTest::newRow("plain") << "select * from T where A = :A and B = :b"
                           << "select * from T where A = ? and B = ?" << QStringList{"A", "B"} << 2;
    QTest::newRow("repeat binds both") << "where SID = :SID or PARENT = :sid"
                                       << "where SID = ? or PARENT = ?" << QStringList{"SID"} << 2;
    QTest::newRow("string literal") << "select ':X', 'it''s :Y' from T where C = :Z"
                                    << "select ':X', 'it''s :Y' from T where C = ?" << QStringList{"Z"} << 1;
    QTest::newRow("quoted identifier")
        << "select \"A:B\" from T where \"C\"\"D\" = :E"
        << "select \"A:B\" from T where \"C\"\"D\" = ?" << QStringList{"E"} << 1;
    QTest::newRow("line comment") << "select 1 -- :X here\nfrom T where A = :A"
                                  << "select 1 -- :X here\nfrom T where A = ?" << QStringList{"A"} << 1;
    QTest::newRow("block comment") << "select /* :X\n :Y */ A from T where A = :A"
                                   << "select /* :X\n :Y */ A from T where A = ?" << QStringList{"A"} << 1;
    QTest::newRow("q literal") << "select q'{a :X ' b}' from T where A = :A"
                               << "select q'{a :X ' b}' from T where A = ?" << QStringList{"A"} << 1;
    QTest::newRow("no identifier after colon")
        << "select A[1:2], ': ' from T where B = :B1"
        << "select A[1:2], ': ' from T where B = ?" << QStringList{"B1"} << 1;
    QTest::newRow("name with digits and underscore") << "values (:V_1, :V2$)"
                                                     << "values (?, ?)" << QStringList{"V_1", "V2$"} << 2;
    QTest::newRow("procedure body untouched")
        << "create procedure P (A int) returns (B int) as begin B = :A; suspend; end"
        << "create procedure P (A int) returns (B int) as begin B = :A; suspend; end" << QStringList{} << 0;
    QTest::newRow("create or alter trigger untouched")
        << "CREATE OR ALTER TRIGGER X FOR T BEFORE INSERT AS BEGIN NEW.A = :B; END"
        << "CREATE OR ALTER TRIGGER X FOR T BEFORE INSERT AS BEGIN NEW.A = :B; END" << QStringList{} << 0;
    QTest::newRow("execute block header only")
        << "execute block (P int = :P) returns (R int) as begin R = :P; suspend; end"
        << "execute block (P int = ?) returns (R int) as begin R = :P; suspend; end" << QStringList{"P"} << 1;
    QTest::newRow("unterminated quote") << "select 'abc :X"
                                        << "select 'abc :X" << QStringList{} << 0;
}

void TestFbQuery::namedParameters()
{
    QFETCH(QString, sql);
    QFETCH(QString, rewritten);
    QFETCH(QStringList, names);
    QFETCH(int, markers);
    const fbi::ParsedSql p = fbi::parseSql(sql, true);
    QCOMPARE(QString::fromUtf8(p.text), rewritten);
    QCOMPARE(p.names, names);
    QCOMPARE(int(p.markers.size()), markers);
    const fbi::ParsedSql off = fbi::parseSql(sql, false);
    QCOMPARE(QString::fromUtf8(off.text), sql);
    QVERIFY(off.names.isEmpty());
}

void TestFbQuery::repeatedAndQuotedParametersOnTheServer()
{
    TestDatabase &db = *fDb;
    const int a = db.addSupplier("R1", "First");
    db.addSupplier("R2", "Second");
    FbQuery q(db.connection());
    q.setSQL("select count(*), max(':ID -- not a parameter') from TBL_SUPPLIERS\r\n"
             " where SUPP_ID = :ID or SUPP_ID = :id + 1 /* :ID */");
    QCOMPARE(q.paramCount(), 1);
    q.params(0).setAsInteger(a);
    q.open();
    QCOMPARE(q.fields(0).asInteger(), 2);
    QCOMPARE(q.fields(1).asString(), QString(":ID -- not a parameter"));
    q.close();

    q.setParamCheck(false);
    q.setSQL("select ':X' from RDB$DATABASE");
    QCOMPARE(q.paramCount(), 0);
    q.open();
    QCOMPARE(q.fields(0).asString(), QString(":X"));
}

// ---------------------------------------------------------------------------------------------

void TestFbQuery::valuesBothWays_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("bindAs");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<double>("number");

    QTest::newRow("integer") << "I"
                             << "int" << QVariant(42) << "42" << qint64(42) << 42.0;
    QTest::newRow("integer null") << "I"
                                  << "null" << QVariant() << "" << qint64(0) << 0.0;
    QTest::newRow("integer from text") << "I"
                                       << "string" << QVariant("17") << "17" << qint64(17) << 17.0;
    QTest::newRow("integer from float rounds") << "I"
                                               << "float" << QVariant(2.6) << "3" << qint64(3) << 3.0;
    QTest::newRow("smallint") << "SI"
                              << "int" << QVariant(-7) << "-7" << qint64(-7) << -7.0;
    QTest::newRow("bigint beyond double")
        << "BI"
        << "int" << QVariant(qint64(9007199254740993LL)) << "9007199254740993" << qint64(9007199254740993LL)
        << 9007199254740992.0;
    QTest::newRow("numeric exact") << "N4"
                                   << "float" << QVariant(12.3456) << "12.3456" << qint64(12) << 12.3456;
    QTest::newRow("numeric rounded by engine")
        << "N4"
        << "float" << QVariant(1.23456) << "1.2346" << qint64(1) << 1.2346;
    QTest::newRow("numeric tiny negative")
        << "N4"
        << "string" << QVariant("-0.0001") << "-0.0001" << qint64(0) << -0.0001;
    QTest::newRow("numeric from integer") << "N4"
                                          << "int" << QVariant(5) << "5" << qint64(5) << 5.0;
    QTest::newRow("numeric half rounds away") << "N4"
                                              << "float" << QVariant(2.5) << "2.5" << qint64(3) << 2.5;
    QTest::newRow("numeric negative half") << "N4"
                                           << "float" << QVariant(-2.5) << "-2.5" << qint64(-3) << -2.5;
    QTest::newRow("numeric largest") << "N4"
                                     << "string" << QVariant("922337203685477.5807") << "922337203685477.5807"
                                     << qint64(922337203685478LL) << 922337203685477.5807;
    QTest::newRow("numeric 9,2") << "N2"
                                 << "float" << QVariant(19.99) << "19.99" << qint64(20) << 19.99;
    QTest::newRow("numeric null") << "N2"
                                  << "null" << QVariant() << "" << qint64(0) << 0.0;
    QTest::newRow("double") << "DP"
                            << "float" << QVariant(0.1) << "0.1" << qint64(0) << 0.1;
    QTest::newRow("float") << "FL"
                           << "float" << QVariant(1.5) << "1.5" << qint64(2) << 1.5;
    QTest::newRow("varchar") << "V30"
                             << "string" << QVariant("Plain text") << "Plain text" << qint64(0) << 0.0;
    QTest::newRow("varchar from integer") << "V30"
                                          << "int" << QVariant(123) << "123" << qint64(123) << 123.0;
    QTest::newRow("varchar empty is not null") << "V30"
                                               << "string" << QVariant("") << "" << qint64(0) << 0.0;
    QTest::newRow("char(1) flag") << "C1"
                                  << "string" << QVariant("Y") << "Y" << qint64(0) << 0.0;
    QTest::newRow("char(5) without its padding") << "C5"
                                                 << "string" << QVariant("ab") << "ab" << qint64(0) << 0.0;
    QTest::newRow("char(5) accented")
        << "C5"
        << "string" << QVariant(QString::fromUtf8("é")) << QString::fromUtf8("é") << qint64(0) << 0.0;
    QTest::newRow("char(5) inner blanks kept") << "C5"
                                               << "string" << QVariant(" a b ") << " a b" << qint64(0) << 0.0;
    QTest::newRow("text blob") << "BT"
                               << "string" << QVariant(QString::fromUtf8("Line 1\r\nLine 2 – Crème"))
                               << QString::fromUtf8("Line 1\r\nLine 2 – Crème") << qint64(0) << 0.0;
    QTest::newRow("text blob null") << "BT"
                                    << "null" << QVariant() << "" << qint64(0) << 0.0;
    QTest::newRow("boolean") << "BO"
                             << "int" << QVariant(1) << "True" << qint64(1) << 1.0;
    QTest::newRow("timestamp") << "TS"
                               << "datetime" << QVariant(45000.5) << "2023-03-15 12:00:00" << qint64(45000)
                               << 45000.5;
    QTest::newRow("timestamp from text") << "TS"
                                         << "string" << QVariant("2023-03-15 14:30:00")
                                         << "2023-03-15 14:30:00" << qint64(45000) << 45000.0 + 14.5 / 24.0;
    QTest::newRow("date") << "DT"
                          << "datetime" << QVariant(45000.0) << "2023-03-15" << qint64(45000) << 45000.0;
    QTest::newRow("date from timestamp drops time")
        << "DT"
        << "datetime" << QVariant(45000.75) << "2023-03-15" << qint64(45000) << 45000.0;
    QTest::newRow("time") << "TM"
                          << "datetime" << QVariant(0.75) << "18:00:00" << qint64(0) << 0.75;
}

void TestFbQuery::valuesBothWays()
{
    QFETCH(QString, column);
    QFETCH(QString, bindAs);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(qint64, integer);
    QFETCH(double, number);

    const int id = ++fNextId;
    FbQuery q(fDb->connection());
    q.setSQL(QStringLiteral("insert into T_VALUES (ID, %1) values (:ID, :V)").arg(column));
    q.paramByName("ID").setAsInteger(id);
    FbParam &v = q.paramByName("v");
    if (bindAs == "int")
        v.setAsInteger(value.toLongLong());
    else if (bindAs == "float")
        v.setAsFloat(value.toDouble());
    else if (bindAs == "string")
        v.setAsString(value.toString());
    else if (bindAs == "datetime")
        v.setAsDateTime(value.toDouble());
    else
        v.clear();
    q.execSQL();
    QCOMPARE(q.rowsAffected(), 1);

    q.setSQL(QStringLiteral("select %1 from T_VALUES where ID = :ID").arg(column));
    q.paramByName("ID").setAsInteger(id);
    q.open();
    QVERIFY(!q.eof());
    const FbField &f = q.fieldByName(column);
    QCOMPARE(f.isNull(), bindAs == "null");
    QCOMPARE(f.asString(), text);
    if (f.dataType() != FbField::DataType::String && f.dataType() != FbField::DataType::FixedString &&
        f.dataType() != FbField::DataType::TextBlob) {
        QCOMPARE(f.asInteger(), integer);
        QCOMPARE(f.asFloat(), number);
    }
    q.close();
}

void TestFbQuery::dateTimes_data()
{
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text");

    QTest::newRow("day zero") << 0.0 << "1899-12-30 00:00:00";
    QTest::newRow("1 Jan 1980") << 29221.0 << "1980-01-01 00:00:00";
    QTest::newRow("14:30") << 45000.0 + 14.5 / 24.0 << "2023-03-15 14:30:00";
    QTest::newRow("last second") << 45000.0 + 86399.0 / 86400.0 << "2023-03-15 23:59:59";
    QTest::newRow("a third of a day") << 45000.0 + 1.0 / 3.0 << "2023-03-15 08:00:00";
    QTest::newRow("milliseconds") << 45000.0 + (12 * 3600 + 0.123) / 86400.0 << "2023-03-15 12:00:00.123";
    QTest::newRow("leap day") << 45351.0 << "2024-02-29 00:00:00";
    QTest::newRow("negative: day before, 06:00") << -1.25 << "1899-12-29 06:00:00";
    QTest::newRow("rounds up to next midnight") << 45000.0 + 0.99999999999 << "2023-03-16 00:00:00";
}

void TestFbQuery::dateTimes()
{
    QFETCH(double, days);
    QFETCH(QString, text);
    const int id = ++fNextId;
    FbQuery q(fDb->connection());
    q.setSQL("insert into T_VALUES (ID, TS) values (:ID, :TS)");
    q.params(0).setAsInteger(id);
    q.params(1).setAsDateTime(days);
    q.execSQL();
    q.setSQL("select TS, cast(TS as varchar(30)) from T_VALUES where ID = :ID");
    q.params(0).setAsInteger(id);
    q.open();
    QCOMPARE(q.fields(0).asString(), text);
    // Firebird's own rendering agrees with the date and time we sent.
    QVERIFY2(q.fields(1).asString().startsWith(text.left(19)), qPrintable(q.fields(1).asString()));
    // Back to the same day count, exact to Firebird's 1/10000 s.
    const double back = q.fields(0).asDateTime();
    QVERIFY2(std::fabs(back - days) <= 0.5 / 864000000.0 + 1e-12, qPrintable(QString::number(back, 'f', 12)));
}

void TestFbQuery::dayCountConversion()
{
    // ISC_DATE counts from 17 November 1858: the program's day 0 is its day 15018.
    QCOMPARE(fbdt::toIsc(0).date, 15018);
    QCOMPARE(fbdt::toIsc(0).time, 0u);
    QCOMPARE(fbdt::toIsc(0.5).time, 432000000u);
    QCOMPARE(fbdt::toIsc(-1.25).date, 15017);
    QCOMPARE(fbdt::toIsc(-1.25).time, 216000000u);
    const fbdt::IscStamp up = fbdt::toIsc(1.99999999999);
    QCOMPARE(up.date, 15020);
    QCOMPARE(up.time, 0u);
    QCOMPARE(fbdt::fromIsc(15017, 216000000u), -1.25);
    QCOMPARE(fbdt::fromIsc(15018 + 45000, 0), 45000.0);
}

void TestFbQuery::nullsAndEmptyResults()
{
    FbQuery q(fDb->connection());
    // A lookup without a match reads as 0 / empty.
    q.setSQL("select * from TBL_SUPPLIERS where SUPP_CODE = :SC");
    q.params(0).setAsString("no such");
    q.open();
    QVERIFY(q.active());
    QVERIFY(q.eof());
    QVERIFY(q.fieldCount() > 5);
    QVERIFY(q.fieldByName("SUPP_ID").isNull());
    QCOMPARE(q.fieldByName("SUPP_ID").asInteger(), 0);
    QCOMPARE(q.fieldByName("COMPANY").asString(), QString());
    QCOMPARE(q.fieldByName("CREATED").asDateTime(), 0.0);
    q.next();
    QVERIFY(q.eof());
    q.close();
    QVERIFY(!q.active());
    QCOMPARE(q.fieldCount(), 0);

    // A sum over no rows is one null row.
    q.setSQL(SalesSql);
    q.paramByName("SID").setAsInteger(-1);
    q.paramByName("DAT1").setAsDateTime(40000);
    q.paramByName("DAT2").setAsDateTime(50000);
    q.open();
    QVERIFY(!q.eof());
    QVERIFY(q.fields(0).isNull());
    QCOMPARE(q.fields(0).asFloat(), 0.0);
    QCOMPARE(q.fields(0).dataType(), FbField::DataType::Numeric);
    QCOMPARE(q.fields(0).scale(), 4);
}

void TestFbQuery::accentedTextThroughWin1252()
{
    const QString name = QString::fromUtf8("Crème Brûlée Müller Ñandú");
    const int id = fDb->addSupplier(QString::fromUtf8("Çé1"), name);
    FbQuery q(fDb->connection());
    q.setSQL("select COMPANY, SUPP_CODE, octet_length(COMPANY), char_length(COMPANY) from TBL_SUPPLIERS"
             " where SUPP_ID = :ID and COMPANY = :NAME");
    q.params(0).setAsInteger(id);
    q.params(1).setAsString(name);
    q.open();
    QVERIFY(!q.eof());
    QCOMPARE(q.fields(0).asString(), name);
    QCOMPARE(q.fields(1).asString(), QString::fromUtf8("Çé1"));
    // Stored one byte per character: really WIN1252, not UTF-8 bytes in a WIN1252 column.
    QCOMPARE(q.fields(2).asInteger(), name.size());
    QCOMPARE(q.fields(3).asInteger(), name.size());
}

void TestFbQuery::textOfACharsetNoneDatabase_data()
{
    QTest::addColumn<QString>("codePage");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("padded");

    // Bytes 43 61 66 E9 20 80 20 9C: "Café € œ" in Windows-1252, "CafÚ Ç £" in code page 850.
    QTest::newRow("default Windows-1252")
        << QString() << QString::fromUtf8("Café € œ") << QString::fromUtf8("Ñé");
    QTest::newRow("set to Windows-1252")
        << "Windows-1252" << QString::fromUtf8("Café € œ") << QString::fromUtf8("Ñé");
    QTest::newRow("set to IBM850") << "IBM850" << QString::fromUtf8("CafÚ Ç £") << QString::fromUtf8("ÐÚ");
}

void TestFbQuery::textOfACharsetNoneDatabase()
{
    QFETCH(QString, codePage);
    QFETCH(QString, company);
    QFETCH(QString, padded);

    TestDatabase db(QStringLiteral("NONE"));
    TESTDB_REQUIRE(db);
    db.connection().execImmediate("create table T_NONE (C4 char(4), BT blob sub_type text)");
    db.connection().execImmediate("insert into TBL_SUPPLIERS (SUPP_CODE, COMPANY) values "
                                  "('10001', x'436166E92080209C')");
    db.connection().execImmediate("insert into T_NONE (C4, BT) values (x'D1E9', x'436166E92080209C')");
    db.connection().disconnect();
    db.connection().setParam("CodePage", codePage);
    db.connection().connect();

    FbQuery q(db.connection());
    q.setSQL("select COMPANY, SUPP_CODE from TBL_SUPPLIERS");
    q.open();
    QCOMPARE(q.fields(0).asString(), company);
    QVERIFY(!q.fields(0).asString().contains(QChar::ReplacementCharacter));
    QCOMPARE(q.fields(1).asString(), QStringLiteral("10001"));
    q.setSQL("select C4, BT from T_NONE");
    q.open();
    QCOMPARE(q.fields(0).asString(), padded);
    QCOMPARE(q.fields(1).asString(), company);
}

void TestFbQuery::charsetNoneParametersInTheCodePage()
{
    TestDatabase db(QStringLiteral("NONE"));
    TESTDB_REQUIRE(db);
    // What the program writes goes in as the store system's own bytes and reads back the same.
    const QString name = QString::fromUtf8("Crème € Brûlée");
    const int id = db.addSupplier(QStringLiteral("10001"), name);
    db.setSetup(name, name, name);
    QCOMPARE(db.scalarText(QStringLiteral("select COMPANY from TBL_SUPPLIERS where SUPP_ID = %1").arg(id)),
             name);
    QCOMPARE(db.scalarInt(QStringLiteral("select octet_length(COMPANY) from TBL_SUPPLIERS")), name.size());
    QCOMPARE(db.scalarText(QStringLiteral("select EMAIL_DB_BODY from TBL_SETUP")), name);
    QCOMPARE(db.scalarInt(QStringLiteral("select octet_length(EMAIL_DB_BODY) from TBL_SETUP")), name.size());
    FbQuery q(db.connection());
    q.setSQL("select SUPP_ID from TBL_SUPPLIERS where COMPANY = :NAME");
    q.params(0).setAsString(name);
    q.open();
    QCOMPARE(q.fields(0).asInteger(), id);

    // A character the code page lacks is refused rather than stored as something else.
    q.setSQL("update TBL_SUPPLIERS set COMPANY = :NAME");
    q.params(0).setAsString(QString::fromUtf8("Tea 漢"));
    QVERIFY_THROWS_EXCEPTION(FbError, q.execSQL());
    QCOMPARE(db.scalarText(QStringLiteral("select COMPANY from TBL_SUPPLIERS")), name);

    // An unknown code page is named in the failure.
    db.connection().disconnect();
    db.connection().setParam("CodePage", "No-Such-Page");
    db.connection().connect();
    q.setSQL("select COMPANY from TBL_SUPPLIERS");
    q.open();
    try {
        q.fields(0).asString();
        QFAIL("an unknown code page was taken");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains("No-Such-Page"), qPrintable(e.message()));
    }
}

void TestFbQuery::longTextBlob()
{
    QString body;
    for (int i = 0; body.size() < 100000; ++i)
        body += QString::fromUtf8("Zeile %1 – Grüße aus Köln\r\n").arg(i);
    fDb->setSetup(QString::fromUtf8("Épicerie"), "Subject", body);
    FbQuery q(fDb->connection());
    q.setSQL("select * from TBL_SETUP");
    q.open();
    QCOMPARE(q.fieldByName("EMAIL_DB_BODY").dataType(), FbField::DataType::TextBlob);
    QCOMPARE(q.fieldByName("EMAIL_DB_BODY").asString(), body);
    QCOMPARE(q.fieldByName("OUR_ADD1").asString(), QString::fromUtf8("Épicerie"));
    q.close();
    // A short text into the same blob goes through the engine's own conversion.
    fDb->setSetup("Shop", "S", QString::fromUtf8("Grüße"));
    QCOMPARE(fDb->scalarText("select EMAIL_DB_BODY from TBL_SETUP where SETUP_ID = 1"),
             QString::fromUtf8("Grüße"));
}

void TestFbQuery::valuesRefusedByTheEngine_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("character outside WIN1252") << "insert into T_VALUES (ID, V30) values (:ID, :V)"
                                               << QString::fromUtf8("Ω omega") << "transliterate";
    QTest::newRow("text too long for the column")
        << "insert into T_VALUES (ID, V30) values (:ID, :V)" << QString(31, u'x') << "truncation";
    QTest::newRow("text that is no number") << "insert into T_VALUES (ID, I) values (:ID, :V)"
                                            << "twelve"
                                            << "conversion error";
    QTest::newRow("smallint overflow") << "insert into T_VALUES (ID, SI) values (:ID, :V)"
                                       << "70000"
                                       << "overflow";
}

void TestFbQuery::valuesRefusedByTheEngine()
{
    QFETCH(QString, sql);
    QFETCH(QString, value);
    QFETCH(QString, message);
    FbQuery q(fDb->connection());
    q.setSQL(sql);
    q.params(0).setAsInteger(++fNextId);
    if (QTest::currentDataTag() == QByteArray("smallint overflow"))
        q.params(1).setAsInteger(value.toLongLong());
    else
        q.params(1).setAsString(value);
    try {
        q.execSQL();
        QFAIL("the engine accepted the value");
    } catch (const FbError &e) {
        QVERIFY2(e.message().contains(message, Qt::CaseInsensitive), qPrintable(e.message()));
        QVERIFY(!e.errorCodes().isEmpty());
        QVERIFY(e.sqlCode() < 0);
        QCOMPARE(e.kind(), FbError::Kind::Other);
    }
    QVERIFY(!q.active());
    // Nothing half-written, and the connection goes on.
    QCOMPARE(fDb->scalarInt(QStringLiteral("select count(*) from T_VALUES where ID = %1").arg(fNextId)), 0);
}

// ---------------------------------------------------------------------------------------------

void TestFbQuery::parametersTakeTheStatementTypes()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int retiring = db.addSupplier("11111", "Retiring");
    const int alt1 = db.addSupplier("22222", "Alternative One");
    const int alt2 = db.addSupplier("33333", "Alternative Two");
    const int inactive = db.addSupplier("44444", "Inactive Row");
    const int special = db.addSupplier("55555", "Special Offer Row");
    const int sid = db.addSuppliedProduct("Product", retiring, 3.5);
    db.addDetail(sid, alt1);
    db.addDetail(sid, alt2);
    db.addDetail(sid, inactive, QString(), 1, false);
    db.addDetail(sid, special, QString(), 1, true, true);
    db.addSale(sid, 2, 45000.0);       // on the window's first day, midnight
    db.addSale(sid, 3, 45200.5);       // inside
    db.addSale(sid, -1.5, 45365.0);    // a return on the last day
    db.addSale(sid, 100, 45365.25);    // later on the last day: outside
    db.addSale(sid, 100, 44999.99999); // before the window

    FbQuery q(db.connection());
    q.setSQL("select * from TBL_SUPPLIERS where SUPP_CODE = :SC");
    q.params(0).setAsString("  22222 ");
    q.open();
    QVERIFY(q.eof()); // compared as given: the caller trims
    q.close();
    q.params(0).setAsString("22222");
    q.open();
    QCOMPARE(q.fieldByName("SUPP_ID").asInteger(), alt1);
    q.close();

    q.setSQL(CountSql);
    q.params(0).setAsInteger(sid);
    q.params(1).setAsInteger(retiring);
    q.open();
    QCOMPARE(q.fields(0).asInteger(), 2);
    q.close();
    q.params(1).clear(); // "is distinct from null" keeps every supplier
    q.open();
    QCOMPARE(q.fields(0).asInteger(), 3);
    q.close();

    q.setSQL(SalesSql);
    q.paramByName("SID").setAsInteger(sid);
    q.paramByName("DAT1").setAsDateTime(45000);
    q.paramByName("DAT2").setAsDateTime(45365);
    q.open();
    QCOMPARE(q.fields(0).asFloat(), 3.5);
    QCOMPARE(q.fields(0).asString(), QString("3.5"));
    q.close();

    q.setSQL("select distinct d.SUPP_ID, s.COMPANY from TBL_PRODUCT_DETAILS d\r\n"
             "  join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
             " where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = 'Y' and"
             " d.SPECIAL_OFFER = 'N'");
    q.params(0).setAsInteger(sid);
    q.params(1).setAsInteger(retiring);
    QList<qint64> ids;
    for (q.open(); !q.eof(); q.next())
        ids << q.fields(0).asInteger();
    QCOMPARE(ids, (QList<qint64>{alt1, alt2}));

    // Positional parameters of the apply step; the float is rounded into NUMERIC(18,4) by the engine.
    const qint64 cid =
        db.scalarInt(QStringLiteral("select CID from TBL_PRODUCT_DETAILS where SUPP_ID = %1").arg(alt1));
    q.setSQL("update TBL_PRODUCT_DETAILS set SELL_PRICE = :SP1 where CID = :CID and SELL_PRICE <> :SP2");
    q.params(0).setAsFloat(4.99999);
    q.params(1).setAsInteger(cid);
    q.params(2).setAsFloat(4.99999);
    q.execSQL();
    QCOMPARE(q.rowsAffected(), 1);
    QCOMPARE(
        db.scalarText(QStringLiteral("select SELL_PRICE from TBL_PRODUCT_DETAILS where CID = %1").arg(cid)),
        QString("5"));
    q.params(0).setAsFloat(5.0);
    q.params(2).setAsFloat(5.0);
    q.execSQL();
    QCOMPARE(q.rowsAffected(), 0);

    q.setSQL("update TBL_SUPPLIERS set SUPP_CODE = '#'|| cast(SUPP_ID as varchar(7)), IS_ACTIVE = 'N'\r\n"
             "   where SUPP_ID = :SUPP_ID");
    q.params(0).setAsInteger(retiring);
    q.execSQL();
    QCOMPARE(
        db.scalarText(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = %1")
                          .arg(retiring)),
        QStringLiteral("#%1N").arg(retiring));
}

void TestFbQuery::fieldsByNameAndPosition()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int supp = db.addSupplier("12345", "Supplier");
    const int sid = db.addSuppliedProduct("Joined", supp, 1.25, "PC-1");
    FbQuery q(db.connection());
    q.setSQL(ListingSql);
    q.paramByName("sup").setAsInteger(supp);
    q.open();
    QVERIFY(!q.eof());
    QCOMPARE(q.fields(0).name(), QString("SID"));
    QCOMPARE(q.fieldByName("sid").asInteger(), sid);
    // Equal names: the first (the product's IS_ACTIVE, CHAR(1) under UTF8) wins.
    QCOMPARE(q.fieldByName("Is_Active").asString(), QString("Y"));
    QCOMPARE(q.fieldByName("Is_Active").size(), 1);
    QCOMPARE(q.fieldByName("DESCRIPTION").asString(), QString("Joined"));
    QCOMPARE(q.fieldByName("PRODUCT_CODE").asString(), QString("PC-1"));
    QCOMPARE(q.fieldByName("SELL_PRICE").asFloat(), 1.25);
    QCOMPARE(q.fieldByName("COMPANY").asString(), QString("Supplier"));
    QVERIFY(q.findField("NOPE") == nullptr);
    QVERIFY_THROWS_EXCEPTION(FbError, q.fieldByName("NOPE"));
    QVERIFY_THROWS_EXCEPTION(FbError, q.fields(q.fieldCount()));
    QVERIFY_THROWS_EXCEPTION(FbError, q.fields(-1));
    QVERIFY_THROWS_EXCEPTION(FbError, q.paramByName("NOPE"));
    QVERIFY_THROWS_EXCEPTION(FbError, q.params(1));
    try {
        q.fieldByName("NOPE");
    } catch (const FbError &e) {
        QCOMPARE(e.message(), QString("Field 'NOPE' not found"));
    }
}

void TestFbQuery::cursorMovesAndReruns()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    for (int i = 1; i <= 3; ++i)
        db.addSupplier(QString::number(i), QStringLiteral("S%1").arg(i));
    FbQuery q(db.connection());
    QVERIFY_THROWS_EXCEPTION(FbError, q.open()); // no text
    q.setSQL("select COMPANY from TBL_SUPPLIERS order by SUPP_ID");
    QVERIFY_THROWS_EXCEPTION(FbError, q.next()); // closed
    QStringList seen;
    for (q.open(); !q.eof(); q.next())
        seen << q.fields(0).asString();
    QCOMPARE(seen, (QStringList{"S1", "S2", "S3"}));
    q.next();
    QVERIFY(q.eof());
    QVERIFY(q.fields(0).isNull());
    q.first(); // forward-only cursor: runs again
    QVERIFY(!q.eof());
    QCOMPARE(q.fields(0).asString(), QString("S1"));
    q.next();
    QCOMPARE(q.fields(0).asString(), QString("S2"));

    // A one-row result read past its end comes back on first() too.
    FbQuery one(db.connection());
    one.setSQL("select COMPANY from TBL_SUPPLIERS where SUPP_ID = 2");
    one.open();
    one.next();
    QVERIFY(one.eof());
    one.first();
    QVERIFY(!one.eof());
    QCOMPARE(one.fields(0).asString(), QString("S2"));

    // Two queries with the same text read independently.
    FbQuery other(db.connection());
    other.setSQL(q.sql());
    other.open();
    QCOMPARE(other.fields(0).asString(), QString("S1"));
    q.next();
    other.next();
    QCOMPARE(q.fields(0).asString(), QString("S3"));
    QCOMPARE(other.fields(0).asString(), QString("S2"));

    // Setting the same text keeps the values; new text starts with null parameters.
    q.setSQL("select count(*) from TBL_SUPPLIERS where SUPP_ID > :ID");
    q.params(0).setAsInteger(1);
    q.setSQL("select count(*) from TBL_SUPPLIERS where SUPP_ID > :ID");
    q.open();
    QCOMPARE(q.fields(0).asInteger(), 2);
    q.setSQL("select count(*) from TBL_SUPPLIERS where SUPP_ID >= :ID");
    QVERIFY(!q.active());
    QVERIFY(q.params(0).isNull());
}

void TestFbQuery::rowsKeptWhenTheTransactionEnds()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    for (int i = 1; i <= 5; ++i)
        db.addSupplier(QString::number(i), QStringLiteral("S%1").arg(i));
    FbConnection &conx = db.connection();
    for (const bool commit : {true, false}) {
        conx.startTransaction();
        FbQuery q(conx);
        q.setSQL("select COMPANY from TBL_SUPPLIERS order by SUPP_ID");
        q.open();
        q.next();
        QCOMPARE(q.fields(0).asString(), QString("S2"));
        if (commit)
            conx.commit();
        else
            conx.rollback();
        QStringList rest;
        for (; !q.eof(); q.next())
            rest << q.fields(0).asString();
        QCOMPARE(rest, (QStringList{"S2", "S3", "S4", "S5"}));
        q.close();
    }
}

void TestFbQuery::procedureAndReturningGiveOneRow()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int closed = db.addPeriod(45000, 45030.99999, false);
    FbQuery q(db.connection());
    q.setSQL("execute procedure SP_GET_PERIOD_ID (:D1, :UID)");
    q.paramByName("D1").setAsDateTime(45010.5);
    q.paramByName("UID").setAsInteger(0);
    q.open();
    QVERIFY(!q.eof());
    QCOMPARE(q.fields(0).asInteger(), closed);
    q.next();
    QVERIFY(q.eof());
    q.first(); // the row again, without running the procedure a second time
    QVERIFY(!q.eof());
    QCOMPARE(q.fields(0).asInteger(), closed);
    q.close();

    // A date without a period opens the month as a new active period.
    q.paramByName("D1").setAsDateTime(45351); // 29 February 2024
    q.paramByName("UID").setAsInteger(0);
    q.open();
    const qint64 created = q.fields(0).asInteger();
    QVERIFY(created > closed);
    q.close();
    q.setSQL("select START_DATE, END_DATE, IS_ACTIVE from TBL_ACC_PERIODS where PERIOD_ID = :PID");
    q.paramByName("PID").setAsInteger(created);
    q.open();
    QCOMPARE(q.fields(0).asString(), QString("2024-02-01 00:00:00"));
    QCOMPARE(q.fields(1).asString(), QString("2024-02-29 23:59:59.999"));
    QCOMPARE(q.fields(2).asString(), QString("Y"));

    const int id = db.addSupplier("RET", "Returning");
    QVERIFY(id > 0);
    QCOMPARE(db.scalarText(QStringLiteral("select COMPANY from TBL_SUPPLIERS where SUPP_ID = %1").arg(id)),
             QString("Returning"));
}

void TestFbQuery::openRefusesAStatementWithoutRows()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.addSupplier("1", "Before");
    FbQuery q(db.connection());
    q.setSQL("update TBL_SUPPLIERS set COMPANY = 'After'");
    QVERIFY_THROWS_EXCEPTION(FbError, q.open());
    QVERIFY(!q.active());
    QCOMPARE(db.scalarText("select COMPANY from TBL_SUPPLIERS"), QString("Before"));
    q.execSQL();
    QCOMPARE(q.rowsAffected(), 1);
    QCOMPARE(db.scalarText("select COMPANY from TBL_SUPPLIERS"), QString("After"));
    // A select run with execSQL reads nothing and fails nothing.
    q.setSQL("select * from TBL_SUPPLIERS");
    q.execSQL();
    QVERIFY(!q.active());
}

void TestFbQuery::selectableProcedureThatWrites()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbConnection &conx = db.connection();
    conx.execImmediate("create table T_LOG (N integer)");
    conx.execImmediate("create procedure SP_NEXT (A integer) returns (N integer) as\n"
                       "begin\n  insert into T_LOG values (:A);\n"
                       "  select count(*) from T_LOG into :N;\n  suspend;\nend");
    FbQuery q(conx);
    q.setSQL("select N from SP_NEXT(:A)");
    for (int i = 1; i <= 3; ++i) {
        q.params(0).setAsInteger(i);
        q.open();
        QCOMPARE(q.fields(0).asInteger(), i);
        q.close();
    }
    QCOMPARE(db.scalarInt("select sum(N) from T_LOG"), 6);

    // A statement that fails part way keeps nothing of its auto-commit transaction.
    conx.execImmediate("create procedure SP_FAIL returns (N integer) as\n"
                       "begin\n  insert into T_LOG values (100);\n  N = 1;\n  suspend;\n"
                       "  insert into T_LOG values (200);\n  N = 1 / 0;\n  suspend;\nend");
    q.setSQL("select N from SP_FAIL");
    q.open();
    QCOMPARE(q.fields(0).asInteger(), 1);
    QVERIFY_THROWS_EXCEPTION(FbError, q.next());
    QVERIFY(q.eof());
    QCOMPARE(db.scalarInt("select sum(N) from T_LOG"), 6);
}

void TestFbQuery::statementCacheReusesPreparedStatements()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int supp = db.addSupplier("1", "S");
    const int sid = db.addSuppliedProduct("P", supp);
    db.addSale(sid, 4, 45100);

    // Counts this attachment's prepared statements whose text starts as given.
    auto prepared = [&](FbConnection &conx, const QString &start) {
        FbQuery m(conx);
        m.setSQL("select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = CURRENT_CONNECTION"
                 " and MON$SQL_TEXT starting with :T");
        m.params(0).setAsString(start);
        m.open();
        return m.fields(0).asInteger();
    };

    for (const int cacheSize : {FbConnection::DefaultStatementCacheSize, 0}) {
        auto conx = db.newConnection();
        conx->disconnect();
        conx->setParam("StatementCacheSize", QString::number(cacheSize));
        conx->connect();
        FbQuery q2(*conx);
        for (int i = 0; i < 25; ++i) {
            q2.close();
            q2.setSQL(CountSql);
            q2.params(0).setAsInteger(sid);
            q2.params(1).setAsInteger(supp);
            q2.open();
            QCOMPARE(q2.fields(0).asInteger(), 0);
            q2.close();
            q2.setSQL(SalesSql);
            q2.paramByName("SID").setAsInteger(sid);
            q2.paramByName("DAT1").setAsDateTime(45000);
            q2.paramByName("DAT2").setAsDateTime(45200);
            q2.open();
            QCOMPARE(q2.fields(0).asFloat(), 4.0);
        }
        // Still bound to q2: one each way; given back: kept only by the cache.
        QCOMPARE(prepared(*conx, "select sum(QTY)"), 1);
        QCOMPARE(prepared(*conx, "select count(distinct"), cacheSize > 0 ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(TestFbQuery)
#include "tst_fbquery.moc"
