/*
 * Exercises the utility service's field splitting, separator stack, Y/N flags, integer text,
 * day-number dates, fixed-point money, typed-date parsing, placeholders, paths and program-folder
 * lookup. It uses Qt Test's data-driven slots: each *_data slot fills a table, and the slot with
 * the same name runs once per row, fetching the columns and comparing the helper's result. The
 * separator stack is process-wide state shared by every test. Tests that push a separator must pop
 * it, or use TSeparatorScope, because init asserts the depth is back to zero. Tests touching the
 * log or the settings store run inside a TempServicesEnv.
 */
#include "services/uLog.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "support/UtilsTestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTest>
#include <limits>

using testsupport::NoticeRecorder;
using testsupport::TempServicesEnv;

// Qt Test runs each private slot as a test function and calls init before it and cleanup after it,
// once per data row for data-driven slots.
class TestUUtils : public QObject
{
    Q_OBJECT
private slots:
    // Fixing the default locale to US English gives the locale-dependent helpers a known decimal,
    // grouping and date separator unless a row sets its own.
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // A non-zero depth here means an earlier test or row left a separator pushed, which would
        // silently change the default-separator results below.
        QCOMPARE(SeparatorDepth(), 0);
    }
    // dateToText and formatMoney change the default locale per row, so it is reset here to keep
    // later tests on a known locale.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    // Rows with an explicit separator are checked both through the *Sep functions and through a
    // pushed separator, and the two paths must agree. A field index past the end yields an empty
    // string, and a negative index reads field 0.
    void fields_data()
    {
        QTest::addColumn<QString>("sep"); // empty: nothing pushed, "@"
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("count");
        QTest::newRow("middle") << ";"
                                << "a;b;c" << 1 << "b" << 3;
        QTest::newRow("past end") << ";"
                                  << "a;b;c" << 3 << "" << 3;
        // Index -1 reads the same field as index 0, so "a" rather than an empty string.
        QTest::newRow("negative is field 0") << ";"
                                             << "a;b;c" << -1 << "a" << 3;
        // Empty text still counts as one (empty) field, so the count is never zero.
        QTest::newRow("empty text") << ";"
                                    << "" << 0 << "" << 1;
        QTest::newRow("no separator") << ";"
                                      << "abc" << 0 << "abc" << 1;
        // A trailing separator adds an empty last field: "a;b;" has 3 fields and field 2 is "".
        QTest::newRow("trailing separator") << ";"
                                            << "a;b;" << 2 << "" << 3;
        // A leading separator makes field 0 empty and shifts the real text to field 1.
        QTest::newRow("leading separator 0") << ";"
                                             << ";a" << 0 << "" << 2;
        QTest::newRow("leading separator 1") << ";"
                                             << ";a" << 1 << "a" << 2;
        QTest::newRow("default @ field 2") << ""
                                           << "7@N@Main shop" << 2 << "Main shop" << 3;
        QTest::newRow("default @ field 3") << ""
                                           << "7@N@Main shop" << 3 << "" << 3;
        // Under the default "@", a ";" is ordinary text, so the whole string is one field.
        QTest::newRow("other separator is text") << ""
                                                 << "a;b" << 0 << "a;b" << 1;
        QTest::newRow("backslash path") << "\\"
                                        << "Database\\List\\Main" << 2 << "Main" << 3;
        // The separator may be a single blank, as in space-separated date parts.
        QTest::newRow("blank") << " "
                               << "15 06 85" << 1 << "06" << 3;
        // Overlapping occurrences of a longer separator count, extraction does not overlap.
        QTest::newRow("overlap count") << "xx"
                                       << "axxxb" << 0 << "a" << 3;
        // The count of 3 comes from two matches of "xx", at offsets 1 and 2 of "axxxb", plus one.
        // After "a" is cut at the first match, the rest "xb" is what fields 1 and 2 both return.
        QTest::newRow("overlap field 1") << "xx"
                                         << "axxxb" << 1 << "xb" << 3;
        QTest::newRow("overlap field 2") << "xx"
                                         << "axxxb" << 2 << "xb" << 3;
    }
    // Empty-separator rows return early, because they test the default "@" and pushing an empty
    // separator is not exercised.
    void fields()
    {
        QFETCH(QString, sep);
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, field);
        QFETCH(int, count);
        if (sep.isEmpty()) {
            QCOMPARE(GetField(index, text), field);
            QCOMPARE(FieldCount(text), count);
            return;
        }
        QCOMPARE(GetFieldSep(index, text, sep), field);
        QCOMPARE(FieldCountSep(text, sep), count);
        // The *Sep calls take their separator as an argument and must leave the stack untouched.
        QCOMPARE(SeparatorDepth(), 0);
        // With sep on top of the stack, GetField and FieldCount must give exactly what the
        // explicit calls gave.
        PushSeparator(sep);
        QCOMPARE(GetField(index, text), field);
        QCOMPARE(FieldCount(text), count);
        // Popping here restores depth 0, which init checks before the next row.
        PopSeparator();
    }

    // ReplaceField rebuilds the text with one field swapped. Out-of-range indexes, past the end or
    // negative, leave the text unchanged instead of appending fields.
    void replaceField_data()
    {
        QTest::addColumn<QString>("sep");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("flag of an entry") << "@"
                                          << "7@N@Main shop" << 1 << "Y"
                                          << "7@Y@Main shop";
        QTest::newRow("index past end adds nothing") << "@"
                                                     << "7@N@Main shop" << 5 << "Y"
                                                     << "7@N@Main shop";
        QTest::newRow("negative index") << "@"
                                        << "7@N@Main shop" << -1 << "Y"
                                        << "7@N@Main shop";
        QTest::newRow("empty last field") << ";"
                                          << "a;b;" << 2 << "z"
                                          << "a;b;z";
        QTest::newRow("empty first field") << ";"
                                           << ";b" << 0 << "z"
                                           << "z;b";
        // Replacing field 0 of empty text yields the value alone, matching the one-field count of
        // empty text.
        QTest::newRow("empty text") << ";"
                                    << "" << 0 << "v"
                                    << "v";
        // The value is inserted verbatim, so a separator inside it raises the field count: "a;b"
        // becomes "x;y;b" with 3 fields.
        QTest::newRow("value holding the separator") << ";"
                                                     << "a;b" << 0 << "x;y"
                                                     << "x;y;b";
    }
    void replaceField()
    {
        QFETCH(QString, sep);
        QFETCH(QString, text);
        QFETCH(int, index);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // The scope pushes sep for the rest of this block and pops it at exit, so ReplaceField
        // sees the row's separator.
        TSeparatorScope scope(sep);
        QCOMPARE(ReplaceField(index, text, value), expected);
    }

    // The stack is last-in-first-out over a base of "@" at depth 0. The base cannot be popped:
    // popping the empty stack throws and leaves the depth at 0.
    void separatorStack()
    {
        QCOMPARE(CurrentSeparator(), QStringLiteral("@"));
        PushSeparator(";");
        PushSeparator(",");
        QCOMPARE(CurrentSeparator(), QStringLiteral(","));
        // An explicit separator inside a block leaves the block's separator in place.
        QCOMPARE(GetFieldSep(1, "a\\b", "\\"), QStringLiteral("b"));
        QCOMPARE(CurrentSeparator(), QStringLiteral(","));
        PopSeparator();
        QCOMPARE(CurrentSeparator(), QStringLiteral(";"));
        PopSeparator();
        QCOMPARE(CurrentSeparator(), QStringLiteral("@"));
        QVERIFY_THROWS_EXCEPTION(EListError, PopSeparator());
        // The second pop must throw something catchable as std::out_of_range as well, so a handler
        // written for the standard type also catches this failure.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, PopSeparator());
        QCOMPARE(SeparatorDepth(), 0);
    }

    // A manual push plus two scopes gives depth 3. Throwing out of the block unwinds both scopes
    // in reverse order, leaving only the manual ";" at depth 1.
    void scopeRestoresStackOnException()
    {
        PushSeparator(";");
        try {
            TSeparatorScope outer(",");
            TSeparatorScope inner("\\");
            QCOMPARE(SeparatorDepth(), 3);
            throw std::runtime_error("fail inside the block");
        } catch (const std::runtime_error &) {
        }
        QCOMPARE(SeparatorDepth(), 1);
        QCOMPARE(CurrentSeparator(), QStringLiteral(";"));
        // The manual push is not scoped, so it is popped by hand to satisfy the depth check in the
        // next init.
        PopSeparator();
    }

    // Only a single "Y" or "y" reads as true. Longer words, a leading blank, digits and empty text
    // all read as false.
    void flags_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Y") << "Y" << true;
        QTest::newRow("y") << "y" << true;
        QTest::newRow("N") << "N" << false;
        QTest::newRow("Yes") << "Yes" << false;
        QTest::newRow("blank Y") << " Y" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("1") << "1" << false;
    }
    void flags()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(YNToBool(text), expected);
        QCOMPARE(BoolToYN(true), QStringLiteral("Y"));
        QCOMPARE(BoolToYN(false), QStringLiteral("N"));
        // Writing a flag and reading it back must give the same boolean, for both table outcomes.
        QCOMPARE(YNToBool(BoolToYN(expected)), expected);
        QCOMPARE(BoolToInt(true), qint64(1));
        QCOMPARE(BoolToInt(false), qint64(0));
    }

    // TextToInt accepts only a complete signed decimal that fits in qint64, leading zeros allowed.
    // Any trailing letter, decimal point, hex prefix or overflow returns the default instead.
    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("def");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << "42" << qint64(5) << qint64(42);
        QTest::newRow("negative") << "-3" << qint64(5) << qint64(-3);
        QTest::newRow("trailing letter") << "12a" << qint64(5) << qint64(5);
        QTest::newRow("empty") << "" << qint64(-1) << qint64(-1);
        QTest::newRow("decimal point") << "1.5" << qint64(5) << qint64(5);
        QTest::newRow("hex prefix") << "0x10" << qint64(5) << qint64(5);
        QTest::newRow("largest") << "9223372036854775807" << qint64(5) << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << "-9223372036854775808" << qint64(5)
                                  << std::numeric_limits<qint64>::min();
        // 9223372036854775808 is one above the qint64 maximum, so it falls back to 5 instead of
        // wrapping.
        QTest::newRow("overflow") << "9223372036854775808" << qint64(5) << qint64(5);
        QTest::newRow("leading zeros") << "007" << qint64(5) << qint64(7);
    }
    void integers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, def);
        QFETCH(qint64, expected);
        QCOMPARE(TextToInt(text, def), expected);
        // Rows whose result equals the default are skipped here, because a fallback result cannot
        // show whether IntToText output parses back.
        if (expected != def)
            QCOMPARE(TextToInt(IntToText(expected), def), expected);
        QCOMPARE(IntToText(-3), QStringLiteral("-3"));
        // The most negative value must print in full, since it has no positive counterpart in
        // qint64.
        QCOMPARE(IntToText(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775808"));
    }

    // Dates are doubles counting days from 30 Dec 1899, with the time as a fraction of the day.
    // For example, 18:00 adds 0.75 and 10:11:12.013 adds 36672013 / 86400000.
    void dateConversions_data()
    {
        QTest::addColumn<QDateTime>("dt");
        QTest::addColumn<double>("value");
        // Built in local time, the same zone the converters are compared in.
        const auto at = [](int y, int m, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, mi, s, ms));
        };
        QTest::newRow("epoch") << at(1899, 12, 30) << 0.0;
        QTest::newRow("threshold 1980") << at(1980, 1, 1) << 29221.0;
        QTest::newRow("evening") << at(2025, 12, 14, 18) << 46005.75;
        QTest::newRow("noon of epoch") << at(1899, 12, 30, 12) << 0.5;
        // Before the epoch, the time fraction takes the day's sign: 29 Dec 1899 is day -1, and
        // 06:00 adds 0.25 in magnitude, giving -1.25 rather than -0.75.
        QTest::newRow("before epoch keeps the day whole") << at(1899, 12, 29, 6) << -1.25;
        QTest::newRow("first day") << at(1, 1, 1) << -693593.0;
        QTest::newRow("last millisecond")
            << at(9999, 12, 31, 23, 59, 59, 999) << 2958465.0 + 86399999.0 / 86400000.0;
        QTest::newRow("millisecond") << at(2024, 3, 5, 10, 11, 12, 13) << 45356.0 + 36672013.0 / 86400000.0;
    }
    void dateConversions()
    {
        QFETCH(QDateTime, dt);
        QFETCH(double, value);
        QCOMPARE(QDateTimeToDateTime(dt), value);
        QCOMPARE(DateTimeToQDateTime(value), dt);
        QCOMPARE(DateTimeToQDate(value), dt.date());
        // A date alone converts like midnight of that date, so it always has a zero fraction.
        QCOMPARE(QDateToDateTime(dt.date()), QDateTimeToDateTime(QDateTime(dt.date(), QTime(0, 0))));
    }

    // Checks millisecond precision across a whole day, rounding near midnight, and how invalid
    // inputs and values out of range map in both directions.
    void dateConversionEdges()
    {
        // Every millisecond of a day survives the round trip.
        const QDate day(2025, 3, 30);
        // Stepping by 997 ms gives about 86,660 samples whose millisecond parts vary, without
        // looping over all 86.4 million values.
        for (int ms = 0; ms < 86400000; ms += 997) {
            const QDateTime dt(day, QTime::fromMSecsSinceStartOfDay(ms));
            if (dt.time() != QTime::fromMSecsSinceStartOfDay(ms))
                continue; // a wall-clock time the local zone skips
            QCOMPARE(DateTimeToQDateTime(QDateTimeToDateTime(dt)), dt);
        }
        // Within half a millisecond of midnight rounds to the next day.
        QCOMPARE(DateTimeToQDateTime(45356.0 + 0.9999999999), QDateTime(QDate(2024, 3, 6), QTime(0, 0)));
        // NaN and day numbers far outside the year 1 to 9999 span of the conversion rows must
        // yield invalid results, not garbage dates.
        QVERIFY(!DateTimeToQDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
        QVERIFY(!DateTimeToQDateTime(1e12).isValid());
        QVERIFY(!DateTimeToQDate(-1e7).isValid());
        // An invalid QDateTime maps to day 0.0, the epoch.
        QCOMPARE(QDateTimeToDateTime(QDateTime()), 0.0);
        QCOMPARE(DateTimeToQDate(TodayDateTime()), QDate::currentDate());
    }

    // DateToText prints day, month and four-digit year joined by sep, ignoring the time fraction.
    // Dates before 29221 (1 Jan 1980) give empty text unless always is set. An empty sep takes the
    // default locale's date separator: "/" for en_US and C, "." for de_DE.
    void dateToText_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("sep");
        QTest::addColumn<bool>("always");
        QTest::addColumn<double>("date");
        QTest::addColumn<QString>("expected");
        // Serials come from QDateToDateTime, so these rows rely on the conversions tested above
        // rather than on hand-computed day numbers.
        const double mar5 = QDateToDateTime(QDate(2024, 3, 5));
        const double dec31 = QDateToDateTime(QDate(1979, 12, 31));
        QTest::newRow("slash") << "en_US"
                               << "/" << false << mar5 << "05/03/2024";
        QTest::newRow("time ignored") << "en_US"
                                      << "-" << false << mar5 + 0.99 << "05-03-2024";
        QTest::newRow("before 1980") << "en_US"
                                     << "/" << false << dec31 << "";
        QTest::newRow("before 1980 always") << "en_US"
                                            << "/" << true << dec31 << "31/12/1979";
        QTest::newRow("threshold") << "en_US"
                                   << "/" << false << 29221.0 << "01/01/1980";
        QTest::newRow("zero always") << "en_US"
                                     << "/" << true << 0.0 << "30/12/1899";
        QTest::newRow("user separator US") << "en_US"
                                           << "" << false << mar5 << "05/03/2024";
        QTest::newRow("user separator German") << "de_DE"
                                               << "" << false << mar5 << "05.03.2024";
        QTest::newRow("user separator C") << "C"
                                          << "" << false << mar5 << "05/03/2024";
        // NaN and 1e9 days are unprintable, so they give empty text even with always set.
        QTest::newRow("not a number") << "en_US"
                                      << "/" << true << std::numeric_limits<double>::quiet_NaN() << "";
        QTest::newRow("beyond 9999") << "en_US"
                                     << "/" << true << 1e9 << "";
    }
    void dateToText()
    {
        QFETCH(QString, locale);
        QFETCH(QString, sep);
        QFETCH(bool, always);
        QFETCH(double, date);
        QFETCH(QString, expected);
        // Changing the default locale only affects rows with an empty sep. cleanup resets it
        // afterwards.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(DateToText(sep, always, date), expected);
    }

    // PadLeft fills on the left up to width. Longer text is kept unless truncate is set, which
    // keeps the leftmost characters, so "123" becomes "12". A zero width with truncate gives empty
    // text, and a negative width leaves the text as it is.
    void padLeft_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("widened") << "7" << 2 << false << "07";
        QTest::newRow("longer kept") << "123" << 2 << false << "123";
        QTest::newRow("longer cut") << "123" << 2 << true << "12";
        QTest::newRow("exact") << "12" << 2 << true << "12";
        QTest::newRow("empty") << "" << 3 << false << "000";
        QTest::newRow("zero width cut") << "12" << 0 << true << "";
        QTest::newRow("negative width") << "12" << -1 << false << "12";
    }
    void padLeft()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, truncate);
        QFETCH(QString, expected);
        QCOMPARE(PadLeft(text, width, QLatin1Char('0'), truncate), expected);
    }

    // Amounts are qint64 with four implied decimals, so 12345000 is 1234.5000. digits sets how
    // many decimals are shown. Rounding sends an exact half upward, so 2.675 shows 2.68 but -2.675
    // shows -2.67. Brackets replace the minus sign only for results that are still negative after
    // rounding.
    void formatMoney_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("digits");
        QTest::addColumn<bool>("thousands");
        QTest::addColumn<bool>("brackets");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("expected");
        const qint64 maxAmount = std::numeric_limits<qint64>::max();
        const qint64 minAmount = std::numeric_limits<qint64>::min();
        QTest::newRow("thousands") << "en_US" << 2 << true << false << qint64(12345000) << "1,234.50";
        QTest::newRow("no thousands") << "en_US" << 2 << false << false << qint64(12345000) << "1234.50";
        QTest::newRow("brackets") << "en_US" << 2 << true << true << qint64(-12345000) << "(1,234.50)";
        QTest::newRow("minus") << "en_US" << 2 << true << false << qint64(-12345000) << "-1,234.50";
        QTest::newRow("brackets ignore positives")
            << "en_US" << 2 << true << true << qint64(12345000) << "1,234.50";
        QTest::newRow("half shows higher") << "en_US" << 2 << true << false << qint64(26750) << "2.68";
        QTest::newRow("negative half nearer zero")
            << "en_US" << 2 << true << false << qint64(-26750) << "-2.67";
        QTest::newRow("below half") << "en_US" << 2 << true << false << qint64(26749) << "2.67";
        // 9999950 is 999.995, which rounds up to 1000.00 and so gains a thousands group.
        QTest::newRow("carry into thousands")
            << "en_US" << 2 << true << false << qint64(9999950) << "1,000.00";
        QTest::newRow("no decimals") << "en_US" << 0 << true << false << qint64(12345000) << "1,235";
        // -1234.5 rounds upward to -1234 under the half-up rule.
        QTest::newRow("no decimals negative half")
            << "en_US" << 0 << true << false << qint64(-12345000) << "-1,234";
        QTest::newRow("four decimals") << "en_US" << 4 << true << false << qint64(12345) << "1.2345";
        QTest::newRow("zero") << "en_US" << 2 << true << true << qint64(0) << "0.00";
        // -0.0001 rounds to zero, which shows neither a minus sign nor brackets.
        QTest::newRow("tiny negative shows no sign") << "en_US" << 2 << true << true << qint64(-1) << "0.00";
        QTest::newRow("million") << "en_US" << 2 << true << false << qint64(12345678900) << "1,234,567.89";
        // The maximum 922337203685477.5807 rounds to .58. The minimum, ending .5808, also rounds
        // to .58 inside brackets.
        QTest::newRow("largest") << "en_US" << 2 << true << false << maxAmount << "922,337,203,685,477.58";
        QTest::newRow("smallest") << "en_US" << 2 << true << true << minAmount << "(922,337,203,685,477.58)";
        // With four decimals, the maximum is expected with only 18 significant digits, so the
        // final 07 appears as 10.
        QTest::newRow("18 significant digits")
            << "en_US" << 4 << false << false << maxAmount << "922337203685477.5810";
        // German swaps the marks, with "." grouping thousands and "," before the decimals.
        QTest::newRow("German") << "de_DE" << 2 << true << false << qint64(-12345000) << "-1.234,50";
        QTest::newRow("German no thousands")
            << "de_DE" << 2 << false << true << qint64(-12345000) << "(1234,50)";
    }
    void formatMoney()
    {
        QFETCH(QString, locale);
        QFETCH(int, digits);
        QFETCH(bool, thousands);
        QFETCH(bool, brackets);
        QFETCH(qint64, amount);
        QFETCH(QString, expected);
        // Decimal and grouping marks follow the default locale, so each row sets its own.
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(FormatMoney(digits, thousands, brackets, amount), expected);
    }

    // Converting from double scales by 10000 and rounds to the nearest unit. -2.675, not exact in
    // binary, still gives -26750, and 0.00016 (1.6 units) rounds to 2. CurrencyToDouble divides
    // back.
    void currencyFromDouble()
    {
        QCOMPARE(CurrencyFromDouble(1234.5), qint64(12345000));
        QCOMPARE(CurrencyFromDouble(-2.675), qint64(-26750));
        QCOMPARE(CurrencyFromDouble(0.00016), qint64(2));
        QCOMPARE(CurrencyToDouble(12345000), 1234.5);
    }

    // ParseTypedDate reads a typed date relative to a given today and returns its day number, or
    // 0. Day, month and year may be separated by any non-digit run or packed as DDMM, DDMMYY or
    // DDMMYYYY. A missing month or year comes from today, and so does an out-of-range month (13)
    // or a year of 00. Two-digit years 80 to 99 mean 19xx, and 79 or less mean 20xx.
    void parseTypedDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("expected"); // invalid: result 0
        QTest::addColumn<bool>("invalidShown");
        const QDate t(2025, 12, 14);
        QTest::newRow("day/month") << "5/3" << t << QDate(2025, 3, 5) << false;
        QTest::newRow("DDMM") << "0503" << t << QDate(2025, 3, 5) << false;
        QTest::newRow("DDMMYY") << "050324" << t << QDate(2024, 3, 5) << false;
        QTest::newRow("DDMMYYYY") << "05032024" << t << QDate(2024, 3, 5) << false;
        QTest::newRow("dots, 80s") << "15.06.85" << t << QDate(1985, 6, 15) << false;
        QTest::newRow("month 13 is this month") << "1/13/2024" << t << QDate(2024, 12, 1) << false;
        QTest::newRow("year 0 is this year") << "1/1/00" << t << QDate(2025, 1, 1) << false;
        QTest::newRow("typed year stays") << "5/3/2026" << t << QDate(2026, 3, 5) << false;
        QTest::newRow("day only") << "20" << t << QDate(2025, 12, 20) << false;
        // With today 14 Jan 2025, 5 June with no year would be months ahead, so it is expected in
        // 2024. 28 Feb, next month, stays in 2025.
        QTest::newRow("back a year") << "5/6" << QDate(2025, 1, 14) << QDate(2024, 6, 5) << false;
        QTest::newRow("end of next month stays")
            << "28/2" << QDate(2025, 1, 14) << QDate(2025, 2, 28) << false;
        QTest::newRow("digit run day and month") << "45" << t << QDate(2025, 5, 4) << false;
        // Five-digit runs are expected a month earlier than their literal reading. 31530 is
        // expected as 30 Apr 2030, with the day clamped to the shorter month.
        QTest::newRow("digit run back a month") << "12345" << t << QDate(2045, 2, 12) << false;
        QTest::newRow("blanks and letters") << "  5 - 3 -  24 x" << t << QDate(2024, 3, 5) << false;
        QTest::newRow("year 79 and 80") << "1/1/79" << t << QDate(2079, 1, 1) << false;
        QTest::newRow("year 80") << "1/1/80" << t << QDate(1980, 1, 1) << false;
        QTest::newRow("back a year keeps month end")
            << "31/3" << QDate(2025, 1, 14) << QDate(2024, 3, 31) << false;
        QTest::newRow("back a month keeps month end") << "31530" << t << QDate(2030, 4, 30) << false;
        // Dates that cannot exist, or input that has digits but no usable date, return 0 and raise
        // one "Invalid Date" error notice.
        QTest::newRow("31 November") << "31/11/2025" << t << QDate() << true;
        QTest::newRow("29 February 2023") << "29/2/2023" << t << QDate() << true;
        QTest::newRow("day 0") << "0" << t << QDate() << true;
        QTest::newRow("year first") << "2024-06-15" << t << QDate() << true;
        QTest::newRow("year beyond 9999") << "1/1/10000" << t << QDate() << true;
        QTest::newRow("digits overflow") << "123456789012345678901234" << t << QDate() << true;
        // Text with no digits at all returns 0 quietly, with no notice.
        QTest::newRow("letters") << "abc" << t << QDate() << false;
        QTest::newRow("empty") << "" << t << QDate() << false;
        QTest::newRow("blanks") << " / . " << t << QDate() << false;
    }
    void parseTypedDate()
    {
        QFETCH(QString, text);
        QFETCH(QDate, today);
        QFETCH(QDate, expected);
        QFETCH(bool, invalidShown);
        // The recorder captures error notices raised while it is alive, so only this parse call's
        // notices are compared.
        NoticeRecorder notices;
        const double result = ParseTypedDate(text, today);
        QCOMPARE(result, expected.isValid() ? QDateToDateTime(expected) : 0.0);
        QCOMPARE(notices.errors, invalidShown ? QStringList{"Invalid Date"} : QStringList());
        // The parser may use separators internally but must leave the stack as it found it.
        QCOMPARE(SeparatorDepth(), 0);
    }

    // Names are applied in list order, each replacing every bracketed, case-sensitive occurrence.
    // Text inserted by an earlier name is therefore rewritten by a later one ([A] to [B] to x),
    // but not the other way round.
    void placeholders_data()
    {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("every occurrence")
            << "Dear [NAME], [NAME]!" << QStringList{"NAME"} << QStringList{"Ann"} << "Dear Ann, Ann!";
        QTest::newRow("case sensitive")
            << "[name] [NAME]" << QStringList{"NAME"} << QStringList{"Ann"} << "[name] Ann";
        QTest::newRow("later placeholder in a value")
            << "[A]" << QStringList{"A", "B"} << QStringList{"[B]", "x"} << "x";
        QTest::newRow("earlier placeholder in a value stays")
            << "[B]" << QStringList{"A", "B"} << QStringList{"x", "[A]"} << "[A]";
        QTest::newRow("no lists") << "[A]" << QStringList() << QStringList() << "[A]";
        QTest::newRow("empty value") << "a[A]b" << QStringList{"A"} << QStringList{""} << "ab";
    }
    void placeholders()
    {
        QFETCH(QString, templ);
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(uu_ReplaceFieldsWithValuesInString(templ, names, values), expected);
    }

    // When the name and value lists differ in length, the template comes back unchanged and a
    // single CRLF-terminated line is appended to the current log file. The temporary environment
    // keeps that log separate, so the file holds only this line.
    void placeholderMismatchIsLogged()
    {
        TempServicesEnv env;
        QVERIFY(env.isValid());
        CLog log;
        const QString templ = QStringLiteral("Dear [NAME] [CITY]");
        QCOMPARE(uu_ReplaceFieldsWithValuesInString(templ, {"NAME", "CITY"}, {"Ann"}), templ);
        QFile file(log.getLogFileName(log.now()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(
            text.endsWith(QStringLiteral(" uu_ReplaceFieldsWithValuesInString: var arrays do not match\r\n")),
            qPrintable(text));
        // Exactly one line ending means one log entry was written for the mismatch, not one per
        // placeholder.
        QCOMPARE(text.count(QStringLiteral("\r\n")), 1);
    }

    // Either "/" or "\" already at the end counts as present. Otherwise QDir::separator() is
    // appended, and empty text becomes the separator alone. Passing false creates nothing on disk.
    void includeBackslash_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString sep = QDir::separator();
        QTest::newRow("appended") << "/data/x"
                                  << "/data/x" + sep;
        QTest::newRow("slash present") << "/data/x/"
                                       << "/data/x/";
        QTest::newRow("backslash present") << "C:\\Data\\"
                                           << "C:\\Data\\";
        QTest::newRow("windows path") << "C:\\Data"
                                      << "C:\\Data" + sep;
        QTest::newRow("empty") << "" << sep;
    }
    void includeBackslash()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(IncludeBackslash(path, false), expected);
    }

    // With true, the missing folders a/b/c are created in one call, and repeating the call on an
    // existing folder gives the same result. A regular file in the way, whether as a parent or as
    // the target itself, throws EInOutError.
    void includeBackslashCreates()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString deep = tmp.path() + QStringLiteral("/a/b/c");
        QCOMPARE(IncludeBackslash(deep, true), deep + QStringLiteral("/"));
        QVERIFY(QFileInfo(deep).isDir());
        QCOMPARE(IncludeBackslash(deep, true), deep + QStringLiteral("/")); // exists already
        QFile blocker(tmp.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(EInOutError,
                                 IncludeBackslash(blocker.fileName() + QStringLiteral("/sub"), true));
        QVERIFY_THROWS_EXCEPTION(EInOutError, IncludeBackslash(blocker.fileName(), true));
    }

    // ModuleFileName must name the running test binary as an absolute, executable path. Links are
    // resolved on both sides before comparing with Qt's own idea of the application path.
    void moduleFileName()
    {
        const QFileInfo exe(ModuleFileName());
        QVERIFY(exe.isAbsolute());
        QVERIFY(exe.isExecutable());
        QCOMPARE(exe.canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(exe.completeBaseName(), QStringLiteral("tst_uUtils"));
    }

    void programFolder_data()
    {
        QTest::addColumn<QString>("stored");   // "<tmp>" stands for a folder holding VQ32Main.exe
        QTest::addColumn<bool>("besideExe");   // VQ32Main.exe put beside the running executable
        QTest::addColumn<QString>("expected"); // "<tmp>", "<exe>" or "<parent>"
        QTest::newRow("registered folder") << "<tmp>" << false << "<tmp>";
        QTest::newRow("registered folder with slash") << "<tmp>/" << true << "<tmp>";
        QTest::newRow("missing value, beside the executable") << "" << true << "<exe>";
        QTest::newRow("missing value, parent of the executable") << "" << false << "<parent>";
        // A stored folder without VQ32Main.exe is not used, and lookup falls back to the parent of
        // the executable's folder.
        QTest::newRow("folder without the program") << "<none>" << false << "<parent>";
    }
    // Builds a temporary store folder holding an empty VQ32Main.exe and a "none" folder without
    // it. It optionally stores ProgramFolder and optionally places VQ32Main.exe beside the test
    // executable, then checks which folder InitialiseUtils settles on.
    void programFolder()
    {
        QFETCH(QString, stored);
        QFETCH(bool, besideExe);
        QFETCH(QString, expected);
        TempServicesEnv env;
        QVERIFY(env.isValid());
        const QString store = env.path() + QStringLiteral("/store");
        QVERIFY(QDir().mkpath(store));
        QVERIFY(QDir().mkpath(env.path() + QStringLiteral("/none")));
        QFile mainExe(store + QStringLiteral("/VQ32Main.exe"));
        QVERIFY(mainExe.open(QIODevice::WriteOnly));
        mainExe.close();
        const QDir exeDir = QFileInfo(ModuleFileName()).absoluteDir();
        QFile beside(exeDir.filePath(QStringLiteral("VQ32Main.exe")));
        // Checking first ensures the guard below only deletes a file this test created, never one
        // left there by something else.
        QVERIFY2(!beside.exists(), "a stray VQ32Main.exe beside the test executable");
        if (besideExe) {
            QVERIFY(beside.open(QIODevice::WriteOnly));
            beside.close();
        }
        // The guard runs on every exit, including the early return of a failed QVERIFY or
        // QCOMPARE, so the stray file never leaks into later rows.
        const auto cleanupBeside = qScopeGuard([&beside] { beside.remove(); });

        // Empty means the value is never written, which covers the missing-value rows.
        if (!stored.isEmpty()) {
            stored.replace(QStringLiteral("<tmp>"), store)
                .replace(QStringLiteral("<none>"), env.path() + "/none");
            // The value is written under TempServicesEnv, so only this row's store is affected.
            TVQ32Reg().WriteString(QString(), QStringLiteral("ProgramFolder"), stored);
        }
        QDir parent = exeDir;
        QVERIFY(parent.cdUp());
        // The expected folder has no trailing slash, and the comparison below adds one, so
        // "<tmp>/" in the table must come back with a single slash.
        expected.replace(QStringLiteral("<tmp>"), store)
            .replace(QStringLiteral("<exe>"), exeDir.absolutePath())
            .replace(QStringLiteral("<parent>"), parent.absolutePath());

        // Initialisation performs the folder lookup and must leave the separator stack at its "@"
        // base.
        InitialiseUtils();
        QCOMPARE(GetProgramFolder(), expected + QStringLiteral("/"));
        QCOMPARE(CurrentSeparator(), QStringLiteral("@"));
        // The start-up read leaves the value in the store, holding what was there or empty.
        bool encoded = false;
        // The encoded flag is an out parameter and is not checked here.
        QCOMPARE(TVQ32Reg().GetDataType(QString(), QStringLiteral("ProgramFolder"), encoded),
                 TVQ32Reg::rdString);
        // Finalising must also leave the default separator in place.
        FinaliseUtils();
        QCOMPARE(CurrentSeparator(), QStringLiteral("@"));
    }
};

// The GUI-less main creates a QCoreApplication, which applicationFilePath needs, and runs every
// slot. The moc include is required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestUUtils)
#include "tst_uUtils.moc"
