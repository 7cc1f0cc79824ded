/*
 * Qt Test cases for the csv module. They write single fields with csv::field or csv::appendText
 * and parse them back with csv::readAll. They parse whole texts into records with the line each
 * record starts on, and check that csv::Reader refuses input that breaks its ReadLimits. Each test
 * slot pairs with a _data slot, whose rows QTest feeds through QFETCH by column name. Every
 * written field is read back between two other fields, so quoting must keep separators and line
 * breaks inside the field.
 */
#include "services/Csv.h"

#include <QTest>

class TestCsv : public QObject
{
    Q_OBJECT
private slots:
    void writeAndReadBack_data();
    void writeAndReadBack();
    void readRecords_data();
    void readRecords();
    void refusals_data();
    void refusals();
};

void TestCsv::writeAndReadBack_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("asText");   // written with the formula guard
    QTest::addColumn<QString>("field"); // as written
    QTest::addColumn<QString>("back");  // as read back

    QTest::newRow("plain") << ","
                           << "Tea bags 80" << false << "Tea bags 80"
                           << "Tea bags 80";
    QTest::newRow("empty") << ","
                           << "" << false << ""
                           << "";
    // A field holding the active separator is wrapped in quotes, and the quotes are gone when it
    // is read back.
    QTest::newRow("separator") << ","
                               << "Bread, white" << false << "\"Bread, white\""
                               << "Bread, white";
    // Each embedded quote is doubled inside the wrapping quotes: the 9-character value becomes a
    // 12-character field, with 1 added by doubling and 2 by wrapping.
    QTest::newRow("quote") << ","
                           << "12\" pizza" << false << "\"12\"\" pizza\""
                           << "12\" pizza";
    // Two quotes double to four, and wrapping brings the field to six quote characters.
    QTest::newRow("only quotes") << ","
                                 << "\"\"" << false << "\"\"\"\"\"\""
                                 << "\"\"";
    // Any kind of line break forces quoting, whether it is LF, CR or the CR LF pair below.
    QTest::newRow("LF") << ","
                        << "two\nlines" << false << "\"two\nlines\""
                        << "two\nlines";
    QTest::newRow("CR") << ","
                        << "two\rlines" << false << "\"two\rlines\""
                        << "two\rlines";
    QTest::newRow("CR LF") << ","
                           << "two\r\nlines" << false << "\"two\r\nlines\""
                           << "two\r\nlines";
    // Only the active separator triggers quoting: under "," a semicolon stays bare, while the next
    // row quotes it under ";".
    QTest::newRow("other separator left alone") << ","
                                                << "a;b" << false << "a;b"
                                                << "a;b";
    QTest::newRow("semicolon under ;") << ";"
                                       << "a;b" << false << "\"a;b\""
                                       << "a;b";
    QTest::newRow("comma under ;") << ";"
                                   << "a,b" << false << "a,b"
                                   << "a,b";
    // With the formula guard, a leading = gets an apostrophe prepended, and the apostrophe stays
    // in the value read back. No quotes are needed because there is no separator.
    QTest::newRow("leading = guarded") << ","
                                       << "=1+1" << true << "'=1+1"
                                       << "'=1+1";
    // The guard adds the apostrophe, and the comma in the value then forces quoting of the guarded
    // text.
    QTest::newRow("leading @ guarded and quoted") << ","
                                                  << "@A,B" << true << "\"'@A,B\""
                                                  << "'@A,B";
    // A leading CR is guarded like = or @, and the CR also forces quoting.
    QTest::newRow("leading CR guarded and quoted") << ","
                                                   << "\r=1" << true << "\"'\r=1\""
                                                   << "'\r=1";
    // The guard looks only at the first character, so an = further in is left alone.
    QTest::newRow("= inside not guarded") << ","
                                          << "P=1" << true << "P=1"
                                          << "P=1";
    QTest::newRow("number not guarded") << ","
                                        << "-1.25" << false << "-1.25"
                                        << "-1.25";
}

void TestCsv::writeAndReadBack()
{
    QFETCH(QString, separator);
    QFETCH(QString, value);
    QFETCH(bool, asText);
    QFETCH(QString, field);
    QFETCH(QString, back);

    QString written;
    // Guarded rows go through appendText, which appends to the still-empty written. Other rows
    // take field's return value.
    if (asText)
        csv::appendText(written, value, separator);
    else
        written = csv::field(value, separator);
    QCOMPARE(written, field);

    // Between two other fields, over two records: the field comes back whole and in place.
    const QString record = QStringLiteral("x") + separator + written + separator + QStringLiteral("y");
    QList<csv::Record> records;
    // Both records end in CR LF, and the final CR LF must not produce a third, empty record. The
    // first character of separator is what the reader splits on.
    QVERIFY(csv::readAll(record + QStringLiteral("\r\n") + record + QStringLiteral("\r\n"), &records, nullptr,
                         nullptr, separator.front()));
    QCOMPARE(records.size(), 2);
    for (const csv::Record &r : std::as_const(records))
        QCOMPARE(r.fields, (QStringList{QStringLiteral("x"), back, QStringLiteral("y")}));
    QString unified = back;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // CR LF, LF and CR: one line break each
    const int breaks = int(unified.count(u'\n') + unified.count(u'\r'));
    QCOMPARE(records.at(1).line, 2 + breaks);
}

void TestCsv::readRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<QList<int>>("lines");

    // Any of CR LF, LF or CR ends a record, and the last record needs no terminator. "d,,e" yields
    // an empty middle field.
    QTest::newRow("line ends CR LF, LF and CR, none at the end")
        << "a,b\r\nc\nd,,e\rf" << QList<QStringList>{{"a", "b"}, {"c"}, {"d", "", "e"}, {"f"}}
        << QList<int>{1, 2, 3, 4};
    // A blank line is kept as a record with one empty field, not skipped.
    QTest::newRow("empty record") << "a\r\n\r\nb\r\n"
                                  << QList<QStringList>{{"a"}, {""}, {"b"}} << QList<int>{1, 2, 3};
    QTest::newRow("quoted separators and breaks")
        << "\"a,b\",\"c\r\nd\"\r\ne" << QList<QStringList>{{"a,b", "c\r\nd"}, {"e"}} << QList<int>{1, 3};
    // Text after a closing quote is appended to the field up to the separator, so "ab" followed by
    // c gives abc.
    QTest::newRow("text after a closing quote kept")
        << "\"ab\"c,d" << QList<QStringList>{{"abc", "d"}} << QList<int>{1};
    // Empty text yields no records, not one empty record.
    QTest::newRow("nothing") << "" << QList<QStringList>{} << QList<int>{};
}

void TestCsv::readRecords()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, records);
    QFETCH(QList<int>, lines);
    QList<csv::Record> got;
    QVERIFY(csv::readAll(text, &got));
    QCOMPARE(got.size(), records.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).fields, records.at(i));
        QCOMPARE(got.at(i).line, lines.at(i));
    }

    // The same text in one-character chunks reads the same.
    qsizetype at = 0;
    // The callback hands out one character per call and returns false once the text is used up.
    // Quotes and CR LF pairs therefore arrive split across chunks, and a CR and LF arriving
    // separately must still count as one line end.
    csv::Reader reader([&](QString *chunk) {
        if (at >= text.size())
            return false;
        *chunk = text.mid(at++, 1);
        return true;
    });
    csv::Record r;
    for (const QStringList &expected : std::as_const(records)) {
        QCOMPARE(reader.next(&r), csv::Reader::Result::Record);
        QCOMPARE(r.fields, expected);
    }
    // After the last record the reader reports End rather than another record.
    QCOMPARE(reader.next(&r), csv::Reader::Result::End);
}

void TestCsv::refusals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("maxChars");
    QTest::addColumn<qsizetype>("maxFields");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("readBefore");

    // The largest qsizetype stands for no limit in that column.
    const qsizetype none = std::numeric_limits<qsizetype>::max();
    QTest::newRow("quote never closed")
        << "a\r\nb,\"open\r\nstill" << none << none << int(csv::Reader::Failure::Unclosed) << 2 << 1;
    QTest::newRow("record too long") << "ok\r\n\"12\r\n345\"\r\n"
                                     << qsizetype(4) << none << int(csv::Reader::Failure::TooLong) << 2 << 1;
    QTest::newRow("unquoted too long")
        << "abcdef" << qsizetype(5) << none << int(csv::Reader::Failure::TooLong) << 1 << 0;
    // Too many fields is reported with the same TooLong failure as too many characters.
    QTest::newRow("too many fields") << "a,b\r\na,b,c" << none << qsizetype(2)
                                     << int(csv::Reader::Failure::TooLong) << 2 << 1;
}

void TestCsv::refusals()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, maxChars);
    QFETCH(qsizetype, maxFields);
    QFETCH(int, failure);
    QFETCH(int, line);
    QFETCH(int, readBefore);
    // given makes the callback supply the whole text on its first call and false on every call
    // after.
    bool given = false;
    csv::ReadLimits limits;
    limits.maxRecordChars = maxChars;
    limits.maxFields = maxFields;
    csv::Reader reader(
        [&](QString *chunk) {
            if (given)
                return false;
            given = true;
            *chunk = text;
            return true;
        },
        u',', limits);
    csv::Record r;
    int read = 0;
    csv::Reader::Result result;
    // Records before the bad one still come out first, and readBefore counts them.
    while ((result = reader.next(&r)) == csv::Reader::Result::Record)
        ++read;
    QCOMPARE(result, csv::Reader::Result::Failed);
    QCOMPARE(read, readBefore);
    QCOMPARE(int(reader.failure()), failure);
    QCOMPARE(reader.failureLine(), line);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
