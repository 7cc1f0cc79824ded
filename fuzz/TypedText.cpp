// Dates, integers and amounts as operators type and read them. The input is the typed text,
// optionally followed by a NUL and bytes that pick the day taken as today, the locale, an amount
// and a number of decimals (missing bytes read as 0: today 14 December 2025, the C locale).
#include "fuzz/FuzzCheck.h"
#include "services/uUtils.h"

#include <QLocale>
#include <array>
#include <cstddef>
#include <cstdint>

namespace
{

// Counts the errors ParseTypedDate shows.
class ErrorCounter : public fuzz::SilentNotices
{
public:
    void showError(const QString &) override { ++errors; }
    int errors = 0;
};

ErrorCounter &notices()
{
    static ErrorCounter sink;
    return sink;
}

const std::array<QLocale, 6> &locales()
{
    static const std::array<QLocale, 6> all{QLocale::c(),
                                            QLocale(QStringLiteral("en_US")),
                                            QLocale(QStringLiteral("en_GB")),
                                            QLocale(QStringLiteral("de_DE")),
                                            QLocale(QStringLiteral("fr_FR")),
                                            QLocale(QStringLiteral("de_CH"))};
    return all;
}

// The knobs after the NUL, read little-endian; bytes past the end read as 0.
class Knobs
{
public:
    Knobs(const uint8_t *data, size_t size) : fData(data), fSize(size) {}
    quint64 take(int bytes)
    {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i, ++fPos)
            v |= quint64(fPos < fSize ? fData[fPos] : 0) << (8 * i);
        return v;
    }

private:
    const uint8_t *fData;
    size_t fSize;
    size_t fPos = 0;
};

void checkDate(const QString &text, QDate today)
{
    ErrorCounter &sink = notices();
    sink.errors = 0;
    const TDateTime parsed = ParseTypedDate(text, today);
    const int errors = sink.errors;
    FUZZ_CHECK(errors <= 1, "more than one error shown for one date", fuzz::shown(text));
    if (errors == 1)
        FUZZ_CHECK(parsed == 0.0, "a date given with an error shown", fuzz::shown(text));
    if (parsed == 0.0)
        return;
    const QDate d = DateTimeToQDate(parsed);
    FUZZ_CHECK(d.isValid() && QDateToDateTime(d) == parsed, "a typed date that is no whole day",
               fuzz::shown(text) + QStringLiteral(" gave %1").arg(parsed, 0, 'f', 6));
    // A date written out in full reads back as itself, however it is written.
    if (d.year() < 100)
        return; // four-digit years below 100 read as two-digit years
    const QString forms[] = {DateToText(QStringLiteral("/"), true, parsed),
                             DateToText(QStringLiteral("."), true, parsed),
                             d.toString(QStringLiteral("ddMMyyyy"))};
    for (const QString &form : forms) {
        const TDateTime again = ParseTypedDate(form, today);
        FUZZ_CHECK(again == parsed, "a date written out reads back as another",
                   fuzz::shown(text) + QStringLiteral(" gave ") + d.toString(Qt::ISODate) +
                       QStringLiteral(", ") + form +
                       QStringLiteral(" read back as %1").arg(again, 0, 'f', 6));
    }
}

void checkInteger(const QString &text, qint64 number)
{
    const qint64 a = TextToInt(text, 1);
    const qint64 b = TextToInt(text, 2);
    if (a == b) {
        // The text spells a: a sign and decimal digits between blanks.
        const QString core = text.trimmed();
        FUZZ_CHECK(!core.isEmpty(), "blank text read as an integer", fuzz::shown(text));
        for (qsizetype i = 0; i < core.size(); ++i) {
            const QChar c = core.at(i);
            const bool sign = i == 0 && core.size() > 1 && (c == u'-' || c == u'+');
            FUZZ_CHECK(sign || (c >= u'0' && c <= u'9'), "a text that is no integer read as one",
                       fuzz::shown(text) + QStringLiteral(" read as %1").arg(a));
        }
        FUZZ_CHECK(TextToInt(IntToText(a), 0) == a, "an integer's text reads back as another", IntToText(a));
    } else {
        FUZZ_CHECK(a == 1 && b == 2, "a text read as two different integers", fuzz::shown(text));
    }
    const QString spaced = QStringLiteral(" ") + IntToText(number) + QStringLiteral(" ");
    FUZZ_CHECK(TextToInt(spaced, number ^ 1) == number, "an integer between blanks did not read back",
               spaced);
}

// The amount as FormatMoney shows it without thousands and brackets, worked out independently:
// amount + 0.00001 rounded half away from zero to `digits` decimals (0 to 4).
QString expectedMoney(qint64 amount, int digits, const QLocale &locale)
{
    const __int128 x = __int128(amount) * 10 + 1; // hundred-thousandths
    const bool negative = x < 0;
    const __int128 magnitude = negative ? -x : x;
    __int128 unit = 1;
    for (int i = digits; i < 5; ++i)
        unit *= 10;
    const __int128 q = (magnitude + unit / 2) / unit;
    qint64 scale = 1;
    for (int i = 0; i < digits; ++i)
        scale *= 10;
    QString text = QString::number(qint64(q / scale));
    if (digits > 0)
        text +=
            locale.decimalPoint() + QStringLiteral("%1").arg(qint64(q % scale), digits, 10, QLatin1Char('0'));
    if (negative && q != 0)
        text.prepend(u'-');
    return text;
}

void checkMoney(qint64 amount, int digits, const QLocale &locale)
{
    QLocale::setDefault(locale);
    const QString plain = FormatMoney(digits, false, false, amount);
    const QString grouped = FormatMoney(digits, true, false, amount);
    const QString bracketed = FormatMoney(digits, false, true, amount);
    const QString detail =
        QStringLiteral("%1 with %2 decimals in %3: ").arg(amount).arg(digits).arg(locale.name()) +
        fuzz::shown(plain);
    QString ungrouped = grouped;
    ungrouped.remove(locale.groupSeparator());
    FUZZ_CHECK(ungrouped == plain, "thousands separators change more than the grouping",
               detail + QStringLiteral(" / ") + fuzz::shown(grouped));
    if (plain.startsWith(u'-'))
        FUZZ_CHECK(bracketed == u'(' + plain.mid(1) + u')', "brackets are not the sign's place",
                   detail + QStringLiteral(" / ") + fuzz::shown(bracketed));
    else
        FUZZ_CHECK(bracketed == plain, "brackets on an amount shown without a sign",
                   detail + QStringLiteral(" / ") + fuzz::shown(bracketed));
    // Up to 10^13 units every decimal up to the fourth is shown exactly as rounded.
    constexpr qint64 kExactLimit = 100000000000000000LL;
    if (digits <= 4 && amount > -kExactLimit && amount < kExactLimit) {
        const QString expected = expectedMoney(amount, digits, locale);
        FUZZ_CHECK(plain == expected, "an amount shown wrongly",
                   detail + QStringLiteral(", expected ") + expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setNoticeSink(&notices());
    locales();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t textSize = 0;
    while (textSize < size && data[textSize] != 0)
        ++textSize;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(textSize));
    const size_t knobStart = textSize < size ? textSize + 1 : size;
    Knobs knobs(data + knobStart, size - knobStart);

    const QDate today = QDate(2025, 12, 14).addDays(qint16(knobs.take(2)));
    const QLocale &locale = locales().at(knobs.take(1) % locales().size());
    const qint64 amount = qint64(knobs.take(8));
    const int digits = int(knobs.take(1) % 8);

    checkDate(text, today);
    checkInteger(text, amount);
    checkMoney(amount, digits, locale);
    return 0;
}
