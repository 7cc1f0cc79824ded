// The value conversions behind FbField's accessors, on hand-made cells: every SQL type the
// layer reads against each accessor, nulls, scaled numbers, overflow and text of character
// set NONE. No database is involved.
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbValue.h"

#include <QDate>
#include <QTest>
#include <ibase.h>
#include <limits>

namespace
{

// Copies the object representation of v, in host byte order, so each row can lay out a message
// value byte for byte as the readers take it from the message buffer.
template <typename T> QByteArray raw(T v)
{
    return QByteArray(reinterpret_cast<const char *>(&v), sizeof v);
}

// A VARCHAR's bytes: the length, then the text.
QByteArray varying(const QByteArray &text)
{
    // The prefix is the text's size in bytes, not characters; for example varying("42") is four
    // bytes, a two-byte length of 2 followed by '4' and '2'.
    return raw(ISC_USHORT(text.size())) + text;
}

ISC_DATE date(unsigned y, unsigned m, unsigned d)
{
    return fbi::util()->encodeDate(y, m, d);
}

// frac counts ten-thousandths of a second, so the timestamp row's 1230 is 0.123 s, matching the
// ".123" and 0.123 / 86400 it expects.
ISC_TIME time(unsigned h, unsigned mi, unsigned s, unsigned frac = 0)
{
    return fbi::util()->encodeTime(h, mi, s, frac);
}

// Day count from 1899-12-30, the scale the cellDateTime expectations use; 1899-12-31 gives 1.0 and
// times of day add a fraction of a day.
double daysTo(const QDate &d)
{
    return double(QDate(1899, 12, 30).daysTo(d));
}

// One column with its value (or null) in a message of its own.
struct TestCell {
    // Describes the single column at offset 0 of msg; TestCell's constructor fills every field the
    // readers use.
    fbi::Column col;
    // Zero-filled message buffer holding the value bytes, then a two-byte null indicator.
    std::vector<unsigned char> msg;
    // Holds the contents only for SQL_BLOB columns; for other types it stays empty.
    QByteArray blob;
    // Held as a member because the Cell keeps a pointer to it rather than a copy.
    QString name = QStringLiteral("F");

    // Builds a one-column message in which bytes are the value as stored, or the blob's contents
    // for SQL_BLOB, and null sets the indicator to -1.
    TestCell(unsigned type, int scale, unsigned charSet, const QByteArray &bytes, bool null)
    {
        col.type = type;
        col.scale = scale;
        col.charSet = charSet;
        // Subtype 1 marks the blob as text, which fieldType reports as DataType::TextBlob.
        col.subType = type == SQL_BLOB ? 1 : 0;
        // A blob's bytes are its contents; the message holds its id.
        const QByteArray value = type == SQL_BLOB ? raw(ISC_QUAD{}) : bytes;
        if (type == SQL_BLOB)
            blob = bytes;
        // For VARCHAR the declared length leaves out the two-byte prefix, so varying("x") is three
        // bytes with length 1.
        col.length = unsigned(type == SQL_VARYING ? value.size() - 2 : value.size());
        col.offset = 0;
        // Rounds the value size up to even so the short indicator is two-byte aligned; three bytes
        // give offset 4, four bytes give offset 4.
        col.nullOffset = unsigned((value.size() + 1) & ~1);
        // Sizing to nullOffset plus the indicator covers any alignment gap; zero-filling keeps
        // that gap at zero.
        msg.assign(col.nullOffset + sizeof(short), 0);
        std::copy(value.cbegin(), value.cend(), msg.begin());
        *reinterpret_cast<short *>(msg.data() + col.nullOffset) = null ? -1 : 0;
    }
    // The returned Cell points into this TestCell's members and conn, so it is only usable while
    // both outlive it.
    fbi::Cell cell(const FbConnection *conn) const
    {
        fbi::Cell c;
        c.col = &col;
        c.msg = msg.data();
        c.blob = &blob;
        c.conn = conn;
        c.name = &name;
        return c;
    }
};

} // namespace

class TestFbValue : public QObject
{
    Q_OBJECT
private slots:
    void accessors_data();
    void accessors();
    void noRowReadsAsNull();
    void encodeText_data();
    void encodeText();
};

// Each row pairs one column and value with what all four accessors should return; letters in
// "failing" mark the accessors expected to throw FbError, and their expected values are then
// ignored.
void TestFbValue::accessors_data()
{
    QTest::addColumn<unsigned>("type");
    QTest::addColumn<int>("scale");
    QTest::addColumn<unsigned>("charSet");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("codePage"); // the connection's "CodePage", empty: not set
    QTest::addColumn<int>("dataType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<double>("number");
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("failing"); // accessors that throw FbError: s(tring) i(nteger) f(loat) d(ate)

    using DT = FbField::DataType;
    const QDate day(2026, 6, 15);
    // d is the day count of 2026-06-15; date-bearing rows build their expected integer and number
    // from it.
    const double d = daysTo(day);

    QTest::newRow("smallint") << unsigned(SQL_SHORT) << 0 << 0u << raw(ISC_SHORT(-42)) << false << ""
                              << int(DT::SmallInt) << "-42" << qint64(-42) << -42.0 << -42.0 << "";
    QTest::newRow("integer") << unsigned(SQL_LONG) << 0 << 0u << raw(ISC_LONG(2000000000)) << false << ""
                             << int(DT::Integer) << "2000000000" << qint64(2000000000) << 2e9 << 2e9 << "";
    QTest::newRow("bigint max") << unsigned(SQL_INT64) << 0 << 0u
                                << raw(std::numeric_limits<ISC_INT64>::max()) << false << ""
                                << int(DT::BigInt) << "9223372036854775807"
                                << std::numeric_limits<qint64>::max() << 9223372036854775807.0
                                << 9223372036854775807.0 << "";
    // Scale -2 makes 250 mean 2.5; the text drops the trailing zero, and the integer reading
    // rounds half away from zero to 3, and to -3 in the next row.
    QTest::newRow("numeric trailing zero dropped")
        << unsigned(SQL_LONG) << -2 << 0u << raw(ISC_LONG(250)) << false << "" << int(DT::Numeric) << "2.5"
        << qint64(3) << 2.5 << 2.5 << "";
    QTest::newRow("numeric negative half rounds away")
        << unsigned(SQL_INT64) << -2 << 0u << raw(ISC_INT64(-250)) << false << "" << int(DT::Numeric)
        << "-2.5" << qint64(-3) << -2.5 << -2.5 << "";
    // -7 at scale -3 is -0.007, which rounds to integer 0.
    QTest::newRow("numeric below one") << unsigned(SQL_SHORT) << -3 << 0u << raw(ISC_SHORT(-7)) << false << ""
                                       << int(DT::Numeric) << "-0.007" << qint64(0) << -0.007 << -0.007 << "";
    // ISC_LONG(-0) is plain 0, so the text must come out as "0" and not a signed zero.
    QTest::newRow("numeric negative zero") << unsigned(SQL_LONG) << -2 << 0u << raw(ISC_LONG(-0)) << false
                                           << "" << int(DT::Numeric) << "0" << qint64(0) << 0.0 << 0.0 << "";
    // The text stays exact although a double cannot hold this value; the integer reading rounds
    // ...477.5807 up to ...478.
    QTest::newRow("numeric beyond 2^53")
        << unsigned(SQL_INT64) << -4 << 0u << raw(std::numeric_limits<ISC_INT64>::max()) << false << ""
        << int(DT::Numeric) << "922337203685477.5807" << qint64(922337203685478) << 922337203685477.5807
        << 922337203685477.5807 << "";
    // A positive scale multiplies: 12 at scale 2 reads as 1200, and the column types as Integer,
    // not Numeric.
    QTest::newRow("positive scale") << unsigned(SQL_LONG) << 2 << 0u << raw(ISC_LONG(12)) << false << ""
                                    << int(DT::Integer) << "1200" << qint64(1200) << 1200.0 << 1200.0 << "";
    QTest::newRow("double") << unsigned(SQL_DOUBLE) << 0 << 0u << raw(1.5) << false << "" << int(DT::Double)
                            << "1.5" << qint64(2) << 1.5 << 1.5 << "";
    // The text is the shortest form that reads back as the same float; the number is that float
    // widened to double.
    QTest::newRow("float shortest text")
        << unsigned(SQL_FLOAT) << 0 << 0u << raw(0.1f) << false << "" << int(DT::Float) << "0.1" << qint64(0)
        << double(0.1f) << double(0.1f) << "";
    // 1e19 lies above the qint64 maximum (about 9.22e18), so only the integer reading throws.
    QTest::newRow("double beyond an integer")
        << unsigned(SQL_DOUBLE) << 0 << 0u << raw(1e19) << false << "" << int(DT::Double) << "1e+19"
        << qint64(0) << 1e19 << 1e19 << "i";
    QTest::newRow("boolean") << unsigned(SQL_BOOLEAN) << 0 << 0u << raw(FB_BOOLEAN(FB_TRUE)) << false << ""
                             << int(DT::Boolean) << "True" << qint64(1) << 1.0 << 1.0 << "";
    QTest::newRow("date") << unsigned(SQL_TYPE_DATE) << 0 << 0u << raw(date(2026, 6, 15)) << false << ""
                          << int(DT::Date) << "2026-06-15" << qint64(d) << d << d << "";
    // 18:00 is 0.75 of a day; a time has no date part, so its integer reading is 0.
    QTest::newRow("time") << unsigned(SQL_TYPE_TIME) << 0 << 0u << raw(time(18, 0, 0)) << false << ""
                          << int(DT::Time) << "18:00:00" << qint64(0) << 0.75 << 0.75 << "";
    // 06:00 adds 0.25 day to d, and the 0.123 s fraction adds 0.123 / 86400.
    QTest::newRow("timestamp with fraction")
        << unsigned(SQL_TIMESTAMP) << 0 << 0u << raw(ISC_TIMESTAMP{date(2026, 6, 15), time(6, 0, 0, 1230)})
        << false << "" << int(DT::DateTime) << "2026-06-15 06:00:00.123" << qint64(d)
        << d + 0.25 + 0.123 / 86400 << d + 0.25 + 0.123 / 86400 << "";
    QTest::newRow("varchar utf8") << unsigned(SQL_VARYING) << 0 << fbi::CsUtf8 << varying("Zo\xc3\xab")
                                  << false << "" << int(DT::String) << "Zoë" << qint64(0) << 0.0 << 0.0
                                  << "ifd";
    // The text keeps its blanks, but the integer and float readings skip them and the integer
    // rounds 17.5 up to 18; only the date reading throws.
    QTest::newRow("varchar number with blanks")
        << unsigned(SQL_VARYING) << 0 << fbi::CsUtf8 << varying(" 17.5 ") << false << "" << int(DT::String)
        << " 17.5 " << qint64(18) << 17.5 << 0.0 << "d";
    // An ISO date-time string reads as a date, noon adding 0.5, while the integer and float
    // readings throw.
    QTest::newRow("varchar iso date")
        << unsigned(SQL_VARYING) << 0 << fbi::CsUtf8 << varying("2026-06-15 12:00:00") << false << ""
        << int(DT::String) << "2026-06-15 12:00:00" << qint64(0) << 0.0 << d + 0.5 << "if";
    // A CHAR of 20 bytes: five bytes of UTF-8 text, then 15 blanks of padding that the text
    // reading drops.
    QTest::newRow("char utf8 padding cut")
        << unsigned(SQL_TEXT) << 0 << fbi::CsUtf8 << QByteArray("\xc3\xa9t\xc3\xa9") + QByteArray(20 - 5, ' ')
        << false << "" << int(DT::FixedString) << "été" << qint64(0) << 0.0 << 0.0 << "ifd";
    // With no CodePage set, text in character set NONE is decoded with the connection's default
    // code page.
    QTest::newRow("none in the default code page")
        << unsigned(SQL_VARYING) << 0 << fbi::CsNone << varying("\xe9t\xe9 \x80") << false << ""
        << int(DT::String) << "été €" << qint64(0) << 0.0 << 0.0 << "ifd";
    QTest::newRow("none in a set code page")
        << unsigned(SQL_VARYING) << 0 << fbi::CsNone << varying("\xe1\xe2") << false << "ISO-8859-7"
        << int(DT::String) << "αβ" << qint64(0) << 0.0 << 0.0 << "ifd";
    // Pure ASCII text decodes even when the CodePage names no known encoding.
    QTest::newRow("none ascii needs no code page")
        << unsigned(SQL_VARYING) << 0 << fbi::CsNone << varying("42") << false << "no-such-page"
        << int(DT::String) << "42" << qint64(42) << 42.0 << 0.0 << "d";
    // A non-ASCII byte with an unknown code page makes every accessor throw, string included.
    QTest::newRow("none in an unknown code page")
        << unsigned(SQL_VARYING) << 0 << fbi::CsNone << varying("\xe9") << false << "no-such-page"
        << int(DT::String) << "" << qint64(0) << 0.0 << 0.0 << "sifd";
    // OCTETS bytes map one-to-one onto Latin-1 characters.
    QTest::newRow("octets as latin-1")
        << unsigned(SQL_VARYING) << 0 << fbi::CsOctets << varying("\x01\xff") << false << ""
        << int(DT::String) << QString::fromLatin1("\x01\xff") << qint64(0) << 0.0 << 0.0 << "ifd";
    // The contents come from the cell's blob, not the message, and are decoded like NONE text.
    QTest::newRow("text blob in the code page")
        << unsigned(SQL_BLOB) << 0 << fbi::CsNone << QByteArray("caf\xe9") << false << "" << int(DT::TextBlob)
        << "café" << qint64(0) << 0.0 << 0.0 << "ifd";
    // One null row per type; the expected DataType is taken from fieldType on an equivalent
    // column, and each accessor must give an empty string or zero without throwing.
    for (unsigned type :
         {SQL_SHORT, SQL_INT64, SQL_DOUBLE, SQL_TYPE_DATE, SQL_TIMESTAMP, SQL_VARYING, SQL_BLOB}) {
        // The bytes only fill the message; the null indicator means none of them are read as a
        // value.
        const QByteArray bytes = type == SQL_VARYING ? varying("x")
                                 : type == SQL_BLOB  ? QByteArray("x")
                                                     : raw(0LL);
        const int scale = type == SQL_INT64 ? -2 : 0;
        const fbi::Column c{QString(), type, type == SQL_BLOB ? 1 : 0, 0, scale, fbi::CsUtf8, 0, 0};
        QTest::addRow("null %u", type) << type << scale << fbi::CsUtf8 << bytes << true << ""
                                       << int(fbi::fieldType(c)) << "" << qint64(0) << 0.0 << 0.0 << "";
    }
}

// Builds an unconnected connection and a cell per row, then checks the type, the null flag and
// each accessor either throwing FbError or returning its expected value.
void TestFbValue::accessors()
{
    QFETCH(unsigned, type);
    QFETCH(int, scale);
    QFETCH(unsigned, charSet);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, null);
    QFETCH(QString, codePage);
    QFETCH(int, dataType);
    QFETCH(QString, text);
    QFETCH(qint64, integer);
    QFETCH(double, number);
    QFETCH(double, days);
    QFETCH(QString, failing);

    FbConnection conn; // never connected: only its "CodePage" is read
    // An empty codePage leaves the parameter unset, which is how the default-code-page rows are
    // tested.
    if (!codePage.isEmpty())
        conn.setParam(QStringLiteral("CodePage"), codePage);
    const TestCell tc(type, scale, charSet, bytes, null);
    const fbi::Cell c = tc.cell(&conn);

    // fieldType is judged from the column alone, so nullness cannot change the reported type.
    QCOMPARE(int(fbi::fieldType(tc.col)), dataType);
    QCOMPARE(fbi::cellIsNull(c), null);
    if (failing.contains(u's'))
        QVERIFY_THROWS_EXCEPTION(FbError, fbi::cellString(c));
    else
        QCOMPARE(fbi::cellString(c), text);
    if (failing.contains(u'i'))
        QVERIFY_THROWS_EXCEPTION(FbError, fbi::cellInteger(c));
    else
        QCOMPARE(fbi::cellInteger(c), integer);
    if (failing.contains(u'f'))
        QVERIFY_THROWS_EXCEPTION(FbError, fbi::cellFloat(c));
    else
        QCOMPARE(fbi::cellFloat(c), number);
    if (failing.contains(u'd'))
        QVERIFY_THROWS_EXCEPTION(FbError, fbi::cellDateTime(c));
    else
        QCOMPARE(fbi::cellDateTime(c), days);
}

// A default Cell stands for a query without a current row: every accessor reads as null or zero
// and none throws.
void TestFbValue::noRowReadsAsNull()
{
    const QString name = QStringLiteral("F");
    fbi::Cell c; // no column and no message: the query has no current row
    c.name = &name;
    QVERIFY(fbi::cellIsNull(c));
    QCOMPARE(fbi::cellString(c), QString());
    QCOMPARE(fbi::cellInteger(c), qint64(0));
    QCOMPARE(fbi::cellFloat(c), 0.0);
    QCOMPARE(fbi::cellDateTime(c), 0.0);
}

void TestFbValue::encodeText_data()
{
    QTest::addColumn<unsigned>("charSet");
    QTest::addColumn<QString>("text");
    // Empty bytes mean encodeText must throw FbError rather than return a result.
    QTest::addColumn<QByteArray>("bytes"); // empty: refused

    QTest::newRow("none in the code page") << fbi::CsNone << "été €" << QByteArray("\xe9t\xe9 \x80");
    QTest::newRow("none refuses what the page lacks") << fbi::CsNone << "αβ" << QByteArray();
    QTest::newRow("utf8 takes anything") << fbi::CsUtf8 << "αβ" << QByteArray("\xce\xb1\xce\xb2");
}

void TestFbValue::encodeText()
{
    QFETCH(unsigned, charSet);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    FbConnection conn;
    if (bytes.isEmpty()) {
        // On a refusal the test encodes a second text, checking that the same connection still
        // encodes after a throw.
        QVERIFY_THROWS_EXCEPTION(FbError, fbi::encodeText(text, charSet, &conn, QStringLiteral("P")));
        // The converter is shared: a refusal leaves it fit for the next text.
        QCOMPARE(fbi::encodeText(QStringLiteral("é"), charSet, &conn, QStringLiteral("P")),
                 QByteArray("\xe9"));
    } else {
        QCOMPARE(fbi::encodeText(text, charSet, &conn, QStringLiteral("P")), bytes);
    }
}

// Runs the tests without a GUI application object, since only the conversion functions are
// exercised.
QTEST_GUILESS_MAIN(TestFbValue)
#include "tst_fbvalue.moc"
