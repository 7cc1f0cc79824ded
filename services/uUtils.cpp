/*
 * General helpers: separated fields over a process-wide separator stack, Y/N and integer
 * conversions, day-count dates, typed-date parsing, money texts, template filling and the store
 * program folder. Every field function reads the top of the stack through CurrentSeparator, so
 * GetFieldSep, FieldCountSep and ParseTypedDate push a separator with TSeparatorScope for one call
 * and pop it on every way out. Dates are doubles counting days from the epoch constant, converted
 * to and from Qt dates through it. InitialiseUtils must run before GetProgramFolder returns a
 * path; FinaliseUtils drops the stack, which separators() recreates empty on its next use.
 */
#include "services/uUtils.h"

#include "services/Notice.h"
#include "services/uLog.h"
#include "services/uVQ32Reg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <memory>

namespace
{

// Created by InitialiseUtils, or on first use by code that runs before it (tests, tools).
std::unique_ptr<QStringList> g_separators;

// Creates the stack on demand, so field calls made before InitialiseUtils or after FinaliseUtils
// work with an empty stack and the default separator.
QStringList &separators()
{
    if (!g_separators)
        g_separators = std::make_unique<QStringList>();
    return *g_separators;
}

const QString kDefaultSeparator = QStringLiteral("@");

} // namespace

// ---------------------------------------------------------------------------------------------
// Separator stack and fields
// ---------------------------------------------------------------------------------------------

void PushSeparator(const QString &separator)
{
    separators().append(separator);
}

void PopSeparator()
{
    QStringList &stack = separators();
    // Popping the empty stack throws rather than doing nothing, so an unbalanced pop is reported
    // to the caller.
    if (stack.isEmpty())
        throw EListError(QStringLiteral("List index out of bounds (-1)"));
    stack.removeLast();
}

QString CurrentSeparator()
{
    const QStringList &stack = separators();
    return stack.isEmpty() ? kDefaultSeparator : stack.last();
}

int SeparatorDepth()
{
    return int(separators().size());
}

TSeparatorScope::~TSeparatorScope()
{
    try {
        PopSeparator();
    } catch (const EListError &) {
        // Someone inside the scope popped more than it pushed; nothing left to restore.
    }
}

namespace
{

int countFields(const QString &text, const QString &sep)
{
    // A one-character separator is counted directly; the empty text still has one field, and
    // "a@b@@c" has 3 separators and so 4 fields.
    if (sep.size() == 1)
        return int(text.count(sep.at(0))) + 1;
    // Every position counts, so overlapping occurrences of a longer separator count twice.
    int count = 1;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(sep, from);
        if (at < 0)
            break;
        ++count;
        from = at + 1;
    }
    return count;
}

// Position of field `index` in `text` after consuming `index` separators from the left
// (a missing occurrence leaves the position where it is).
qsizetype fieldStart(int index, const QString &text, const QString &sep)
{
    // A negative index skips the loop and gives position 0, hence field 0. For "a@b@c" and index
    // 2, the first "@" at 1 moves pos to 2, the second at 3 moves it to 4, and field 2 is "c".
    qsizetype pos = 0;
    for (int i = 0; i < index; ++i) {
        const qsizetype at = text.indexOf(sep, pos);
        if (at >= 0)
            pos = at + sep.size();
    }
    return pos;
}

QString fieldAt(qsizetype pos, const QString &text, const QString &sep)
{
    // A field runs to the next separator, or to the end of the text for the last one.
    const qsizetype at = text.indexOf(sep, pos);
    return at >= 0 ? text.mid(pos, at - pos) : text.mid(pos);
}

} // namespace

int FieldCount(const QString &text)
{
    return countFields(text, CurrentSeparator());
}

QString GetField(int index, const QString &text)
{
    const QString sep = CurrentSeparator();
    // An index at or beyond the count gives the empty string instead of repeating the last field.
    if (index >= countFields(text, sep))
        return QString();
    return fieldAt(fieldStart(index, text, sep), text, sep);
}

QString ReplaceField(int index, const QString &text, const QString &value)
{
    const QString sep = CurrentSeparator();
    const int count = countFields(text, sep);
    QString result;
    result.reserve(text.size() + value.size());
    qsizetype pos = 0;
    // The text is rebuilt piece by piece with the separator put back between pieces; for "a@b@c",
    // index 1 and "X" the result is "a@X@c". An index outside 0 to count-1 matches no piece, so
    // every piece is copied unchanged.
    for (int i = 0; i < count; ++i) {
        // Walks the fields in the same order GetField(i) would find them.
        const qsizetype at = text.indexOf(sep, pos);
        const QStringView piece = at >= 0 ? QStringView(text).mid(pos, at - pos) : QStringView(text).mid(pos);
        if (at >= 0)
            pos = at + sep.size();
        if (i > 0)
            result += sep;
        if (i == index)
            result += value;
        else
            result += piece;
    }
    return result;
}

QString GetFieldSep(int index, const QString &text, const QString &separator)
{
    // The scope pops the separator after the result is taken, and also when GetField throws.
    TSeparatorScope scope(separator);
    return GetField(index, text);
}

int FieldCountSep(const QString &text, const QString &separator)
{
    TSeparatorScope scope(separator);
    return FieldCount(text);
}

// ---------------------------------------------------------------------------------------------
// Flags and integers
// ---------------------------------------------------------------------------------------------

QString BoolToYN(bool flag)
{
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}

bool YNToBool(const QString &text)
{
    // Upper-casing makes "y" true as well; any longer text such as "Yes" is false.
    return text.toUpper() == QLatin1String("Y");
}

qint64 BoolToInt(bool flag)
{
    return flag ? 1 : 0;
}

QString IntToText(qint64 value)
{
    return QString::number(value);
}

qint64 TextToInt(const QString &text, qint64 def)
{
    bool ok = false;
    // Text that is not a base-10 integer, or that overflows a qint64, gives `def`.
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? v : def;
}

// ---------------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------------

namespace
{

// Day 0 is midnight of this date; MinValidDate (29221) counts days from it.
const QDate kEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400000;
// 1 January 0001 and 31 December 9999, the range a day count may name.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;

// The first run of non-letters between two fields of a Qt date/time format, e.g. "/" of "d/M/yy".
QString formatSeparator(const QString &format, const QString &fallback)
{
    // The first loop skips leading non-letters and the second skips the first field's letters. The
    // separator then collects until the next letter or a quote, so "d/M/yy" gives "/" and "HH:mm"
    // gives ":". Only its first non-blank character is kept, so ". " gives ".".
    qsizetype i = 0;
    while (i < format.size() && !format.at(i).isLetter())
        ++i;
    while (i < format.size() && format.at(i).isLetter())
        ++i;
    QString sep;
    while (i < format.size() && !format.at(i).isLetter() && format.at(i) != QLatin1Char('\'')) {
        sep += format.at(i);
        ++i;
    }
    // Formats like "d MMM yyyy" have no numeric separator; the fallback serves better there.
    const QString core = sep.trimmed();
    return core.isEmpty() ? fallback : core.left(1);
}

} // namespace

TDateTime QDateTimeToDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    // daysTo is negative before the epoch; 18:00 on the day before gives days -1 and frac 0.75, so
    // the result is -1.75.
    const double days = double(kEpoch.daysTo(dt.date()));
    const double frac = double(dt.time().msecsSinceStartOfDay()) / double(kMsPerDay);
    // Before the epoch the day stays in the integer part and the time is added "backwards".
    return days >= 0 ? days + frac : days - frac;
}

TDateTime QDateToDateTime(QDate d)
{
    return d.isValid() ? double(kEpoch.daysTo(d)) : 0.0;
}

QDateTime DateTimeToQDateTime(TDateTime value)
{
    if (!std::isfinite(value))
        return QDateTime();
    const double day = std::trunc(value);
    if (day < kFirstDay || day > kLastDay)
        return QDateTime();
    // The absolute fraction reads the time back: -1.75 has day -1 and 0.75 of a day, which is
    // 18:00. Rounding to the millisecond can reach a whole day, which the next step carries into
    // the date.
    qint64 ms = std::llround(std::fabs(value - day) * double(kMsPerDay));
    QDate date = kEpoch.addDays(qint64(day));
    if (ms >= kMsPerDay) { // rounds up to the next midnight
        date = date.addDays(1);
        ms -= kMsPerDay;
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QDate DateTimeToQDate(TDateTime value)
{
    if (!std::isfinite(value))
        return QDate();
    const double day = std::trunc(value);
    if (day < kFirstDay || day > kLastDay)
        return QDate();
    return kEpoch.addDays(qint64(day));
}

TDateTime NowDateTime()
{
    return QDateTimeToDateTime(QDateTime::currentDateTime());
}

TDateTime TodayDateTime()
{
    return QDateToDateTime(QDate::currentDate());
}

QString LocaleDateSeparator()
{
    return formatSeparator(QLocale().dateFormat(QLocale::ShortFormat), QStringLiteral("/"));
}

QString LocaleTimeSeparator()
{
    return formatSeparator(QLocale().timeFormat(QLocale::ShortFormat), QStringLiteral(":"));
}

QString DateToText(const QString &separator, bool always, TDateTime date)
{
    const QString sep = separator.isEmpty() ? LocaleDateSeparator() : separator;
    // A date below the limit is blank unless `always`; a value outside years 1 to 9999 is blank
    // even with `always`.
    if (date < MinValidDate && !always)
        return QString();
    const QDate d = DateTimeToQDate(date);
    if (!d.isValid())
        return QString();
    const QChar zero = QLatin1Char('0');
    return QStringLiteral("%1").arg(d.day(), 2, 10, zero) + sep +
           QStringLiteral("%1").arg(d.month(), 2, 10, zero) + sep +
           QStringLiteral("%1").arg(d.year(), 4, 10, zero);
}

TDateTime ParseTypedDate(const QString &text)
{
    return ParseTypedDate(text, QDate::currentDate());
}

TDateTime ParseTypedDate(const QString &text, QDate today)
{
    QString s = text;
    // Every non-digit becomes a blank, so any punctuation the user types splits the fields.
    for (QChar &ch : s) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            ch = QLatin1Char(' ');
    }
    // A run without blanks of 4, 6 or 8 digits is split as DD MM, DD MM YY or DD MM YYYY; runs of
    // any other length stay whole for the one-field branch below.
    if (!s.contains(QLatin1Char(' '))) {
        const QChar b = QLatin1Char(' ');
        if (s.size() == 4)
            s = s.mid(0, 2) + b + s.mid(2, 2);
        else if (s.size() == 6)
            s = s.mid(0, 2) + b + s.mid(2, 2) + b + s.mid(4, 2);
        else if (s.size() == 8)
            s = s.mid(0, 2) + b + s.mid(2, 2) + b + s.mid(4, 4);
    }
    s = s.trimmed();
    if (s.isEmpty())
        return 0.0;
    // Runs of blanks are collapsed so that each blank separates exactly two fields.
    while (s.contains(QLatin1String("  ")))
        s.replace(QLatin1String("  "), QLatin1String(" "));

    qint64 day = 0;
    qint64 month = 0;
    qint64 year = 0;
    int fields = 0;
    {
        TSeparatorScope scope(QStringLiteral(" "));
        fields = FieldCount(s);
        if (fields >= 3) {
            day = TextToInt(GetField(0, s), 0);
            month = TextToInt(GetField(1, s), 0);
            year = TextToInt(GetField(2, s), 0);
        } else if (fields == 2) {
            day = TextToInt(GetField(0, s), 0);
            month = TextToInt(GetField(1, s), 0);
            year = today.year();
        } else {
            const QString f = GetField(0, s);
            const qint64 d = TextToInt(f, 0);
            // A single number up to 31 is a day of today's month. A longer run is split: "15323"
            // gives day "15"; in the rest "323", "32" is over 12, so the month is 3 and the year
            // is "23".
            if (d <= 31) {
                day = d;
                month = today.month();
                year = today.year();
            } else {
                // A run of digits: D or DD, then M or MM, then the year.
                const qsizetype dayLen = TextToInt(f.left(2), 0) > 31 ? 1 : 2;
                day = TextToInt(f.left(dayLen), 0);
                const QString rest = f.mid(dayLen);
                const qsizetype monthLen = TextToInt(rest.left(2), 0) > 12 ? 1 : 2;
                month = TextToInt(rest.left(monthLen), 0);
                year = TextToInt(rest.mid(monthLen), 0);
            }
        }
    }
    const bool yearTyped = fields >= 3;

    // A missing or impossible month silently becomes today's month, whereas a bad day is reported
    // below.
    if (month < 1 || month > 12)
        month = today.month();
    // Year 0 means none was typed. Two-digit years 1 to 79 fall in the 2000s and 80 to 99 in the
    // 1900s, so 85 becomes 1985.
    if (year == 0)
        year = today.year();
    else if (year >= 1 && year <= 79)
        year += 2000;
    else if (year >= 80 && year <= 99)
        year += 1900;

    // The year test also catches a year of more than four digits taken from a long digit run.
    if (year < 1 || year > 9999 || day < 1 || day > 31 || !QDate::isValid(int(year), int(month), int(day))) {
        noticeError(QStringLiteral("Invalid Date"));
        return 0.0;
    }
    QDate result{int(year), int(month), int(day)};

    // A result later than the end of next month is taken as meant for the past. With one field it
    // moves back a month, with day and month only it moves back a year, and with a typed year it
    // stays. QDate::addMonths clamps the day to the target month's length.
    const QDate nextMonth = today.addMonths(1);
    const QDate endOfNextMonth(nextMonth.year(), nextMonth.month(), nextMonth.daysInMonth());
    if (result > endOfNextMonth) {
        if (fields == 1)
            result = result.addMonths(-1);
        else if (!yearTyped)
            result = result.addMonths(-12);
    }
    return QDateToDateTime(result);
}

// ---------------------------------------------------------------------------------------------
// Text and money
// ---------------------------------------------------------------------------------------------

TCurrency CurrencyFromDouble(double units)
{
    // Scaling by 10000 and rounding with llround turns 2.5 units into 25000, with halves going
    // away from zero.
    return TCurrency(std::llround(units * 10000.0));
}

double CurrencyToDouble(TCurrency amount)
{
    return double(amount) / 10000.0;
}

QString PadLeft(const QString &text, int width, QChar pad, bool truncate)
{
    QString s = text;
    if (truncate && s.size() > width)
        s = s.left(std::max(width, 0));
    if (s.size() < width)
        s.prepend(QString(width - s.size(), pad));
    return s;
}

QString FormatMoney(int digits, bool showThousands, bool negativeInBrackets, TCurrency amount)
{
    // Exact decimal arithmetic on the count of ten-thousandths: amount + 0.00001 is split into
    // whole units and five decimals, so no binary rounding can move a half either way.
    digits = std::clamp(digits, 0, 18);
    const bool negative = amount < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative qint64 negates without
    // overflow.
    const quint64 magnitude = negative ? quint64(0) - quint64(amount) : quint64(amount);
    quint64 whole = magnitude / 10000;
    // frac5 holds the four stored decimals times ten, plus one in the fifth place, or minus one
    // for a negative amount. For 1.2350 it is 3501 and rounds to .24; for -1.2350 it is 3499 and
    // rounds to -1.23.
    qint64 frac5 = qint64(magnitude % 10000) * 10 + (negative ? -1 : 1);
    // An exact negative amount, such as -5.0000, gives frac5 -1, so one unit is borrowed: whole 4
    // and frac5 99999, which later rounds back to 5.00.
    if (frac5 < 0) {
        whole -= 1;
        frac5 += 100000;
    }

    // At most 18 significant digits, as the number formatter rounds.
    const int wholeDigits = whole == 0 ? 0 : int(QString::number(whole).size());
    // At most five decimals are ever computed, and fewer when the whole part already uses some of
    // the 18 significant digits; decimals asked beyond `kept` are padded with zeros below.
    const int kept = std::min({digits, 5, 18 - wholeDigits});
    qint64 divisor = 1;
    for (int i = kept; i < 5; ++i)
        divisor *= 10;
    qint64 decimals = frac5 / divisor;
    if ((frac5 % divisor) * 2 >= divisor)
        ++decimals;
    qint64 limit = 1;
    for (int i = 0; i < kept; ++i)
        limit *= 10;
    // Rounding can reach the next unit, as 99999 rounded to two decimals gives 100; the carry then
    // moves into the whole part.
    if (decimals >= limit) {
        decimals -= limit;
        ++whole;
    }

    const QLocale locale;
    QString wholeText = QString::number(whole);
    if (showThousands) {
        const QString group = locale.groupSeparator();
        // A group separator goes in every three digits from the right, so 1234567 becomes
        // 1,234,567 where the group separator is ",".
        for (qsizetype at = wholeText.size() - 3; at > 0; at -= 3)
            wholeText.insert(at, group);
    }
    QString text = wholeText;
    if (digits > 0) {
        QString decimalText =
            kept > 0 ? QStringLiteral("%1").arg(decimals, kept, 10, QLatin1Char('0')) : QString();
        decimalText += QString(digits - kept, QLatin1Char('0'));
        text += locale.decimalPoint() + decimalText;
    }
    // A negative amount that rounds to zero shows no sign (and no brackets).
    if (negative && (whole != 0 || decimals != 0)) {
        if (negativeInBrackets)
            text = QLatin1Char('(') + text + QLatin1Char(')');
        else
            text.prepend(QLatin1Char('-'));
    }
    return text;
}

QString uu_ReplaceFieldsWithValuesInString(const QString &templ, const QStringList &names,
                                           const QStringList &values)
{
    if (names.size() != values.size()) {
        writeLog(QStringLiteral("uu_ReplaceFieldsWithValuesInString: var arrays do not match"), 0);
        return templ;
    }
    QString result = templ;
    // Names are replaced in list order on the growing result, so a value that contains "[" + a
    // later name + "]" is replaced as well.
    for (qsizetype i = 0; i < names.size(); ++i)
        result.replace(QLatin1Char('[') + names.at(i) + QLatin1Char(']'), values.at(i), Qt::CaseSensitive);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Paths and the store program folder
// ---------------------------------------------------------------------------------------------

namespace
{

QString g_programFolder;

const QString kStoreMainProgram = QStringLiteral("VQ32Main.exe");

bool holdsStoreProgram(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(kStoreMainProgram)).isFile();
}

} // namespace

QString IncludeBackslash(const QString &path, bool create)
{
    QString result = path;
    // The empty path gets only the separator appended.
    if (!result.endsWith(QLatin1Char('/')) && !result.endsWith(QLatin1Char('\\')))
        result += QDir::separator();
    if (create && !QDir().mkpath(result))
        throw EInOutError(
            QStringLiteral("Cannot create folder \"%1\"").arg(QDir::toNativeSeparators(result)));
    return result;
}

QString ModuleFileName()
{
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return path;
    }
    // Without an application object, the executable's path is read through the /proc/self/exe
    // link, which exists on Linux.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString GetProgramFolder()
{
    return g_programFolder;
}

void InitialiseUtils()
{
    separators();
    // The folder stored in the settings is tried first, then the executable's folder, and then
    // that folder's parent. The parent is taken whether or not it holds the main program; when
    // cdUp fails, the executable's folder stays.
    QString folder = RegReadString(QStringLiteral("ProgramFolder"), QString(), QString());
    if (!holdsStoreProgram(folder)) {
        const QDir exeDir = QFileInfo(ModuleFileName()).absoluteDir();
        folder = exeDir.absolutePath();
        if (!holdsStoreProgram(folder)) {
            QDir parent = exeDir;
            if (parent.cdUp())
                folder = parent.absolutePath();
        }
    }
    // Creating the folder can throw EInOutError, so a path that cannot be made stops start-up.
    g_programFolder = IncludeBackslash(folder, true);
}

void FinaliseUtils()
{
    // A field call made after this recreates an empty stack through separators().
    g_separators.reset();
}

QString EscapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // C0 controls, DEL and C1 controls become "\x" plus two hex digits; tab, line feed and
    // carriage return get their short escapes, and every other character is copied as is.
    for (const QChar c : text) {
        if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
