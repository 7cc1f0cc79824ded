#pragma once
// Shared text routines: separated fields over a process-wide separator stack, flag and
// integer conversions, money and date texts, typed-date parsing, template filling, path
// helpers and the store program folder. Core unit: no widgets.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------------------------

/// Index error of a list, e.g. removing the top of the empty separator stack.
class EListError : public std::out_of_range
{
public:
    explicit EListError(const QString &msg) : std::out_of_range(msg.toStdString()) {}
};

/// Silent abort: the application shows no message for it.
class EAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

/// A file-system operation failed (e.g. a folder that cannot be created).
class EInOutError : public std::runtime_error
{
public:
    explicit EInOutError(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

// ---------------------------------------------------------------------------------------------
// Separator stack and separated fields. Fields are numbered from 0; a missing field is "".
// ---------------------------------------------------------------------------------------------

/// Makes `separator` the current separator.
void PushSeparator(const QString &separator);
/// Removes the top separator; throws EListError when the stack is empty.
void PopSeparator();
/// The top separator, or "@" when the stack is empty.
QString CurrentSeparator();
/// Number of separators on the stack.
int SeparatorDepth();

/// Pushes a separator for the life of a scope and pops it on every way out.
class TSeparatorScope
{
public:
    explicit TSeparatorScope(const QString &separator) { PushSeparator(separator); }
    ~TSeparatorScope();
    TSeparatorScope(const TSeparatorScope &) = delete;
    TSeparatorScope &operator=(const TSeparatorScope &) = delete;
};

/// Field `index` of `text` by the current separator; "" when there is no such field,
/// field 0 for a negative index.
QString GetField(int index, const QString &text);
/// Number of fields of `text` by the current separator (overlapping occurrences count).
int FieldCount(const QString &text);
/// `text` with field `index` replaced by `value`; an index outside the fields changes nothing.
QString ReplaceField(int index, const QString &text, const QString &value);
/// GetField with `separator` pushed for the call.
QString GetFieldSep(int index, const QString &text, const QString &separator);
/// FieldCount with `separator` pushed for the call.
int FieldCountSep(const QString &text, const QString &separator);

// ---------------------------------------------------------------------------------------------
// Flags and integers
// ---------------------------------------------------------------------------------------------

/// "Y" for true, "N" for false.
QString BoolToYN(bool flag);
/// True exactly when the upper-cased text is "Y".
bool YNToBool(const QString &text);
/// 1 for true, 0 for false.
qint64 BoolToInt(bool flag);
/// Decimal text of `value`, "-" first when negative.
QString IntToText(qint64 value);
/// The decimal integer `text` spells (optional sign, surrounding blanks allowed), else `def`.
qint64 TextToInt(const QString &text, qint64 def);

// ---------------------------------------------------------------------------------------------
// Dates: day counts from 30 December 1899, time of day in the fraction (negative values keep
// the day in the integer part and the time as the absolute fraction).
// ---------------------------------------------------------------------------------------------

using TDateTime = double;

/// Dates below this (1 January 1980) count as no date.
inline constexpr TDateTime MinValidDate = 29221.0;

/// The day count of `dt` (local wall-clock); 0 for an invalid QDateTime.
TDateTime QDateTimeToDateTime(const QDateTime &dt);
/// The day count of midnight of `d`; 0 for an invalid QDate.
TDateTime QDateToDateTime(QDate d);
/// Local date-time of `value`, exact to the millisecond; invalid outside years 1 to 9999.
QDateTime DateTimeToQDateTime(TDateTime value);
/// The date part of `value`; invalid outside years 1 to 9999.
QDate DateTimeToQDate(TDateTime value);
/// The current local date and time.
TDateTime NowDateTime();
/// Today, midnight.
TDateTime TodayDateTime();

/// The user's date separator (from the locale's short date format).
QString LocaleDateSeparator();
/// The user's time separator (from the locale's short time format).
QString LocaleTimeSeparator();

/// "dd" sep "mm" sep "yyyy" of the date's day; an empty separator means the user's date
/// separator; a date before MinValidDate gives "" unless `always`.
QString DateToText(const QString &separator, bool always, TDateTime date);

/// The date a user typed (day first; see the unit's notes), or 0. An impossible date shows
/// "Invalid Date" through noticeError() and gives 0; text without digits gives 0 silently.
TDateTime ParseTypedDate(const QString &text);
/// ParseTypedDate relative to the given day instead of today.
TDateTime ParseTypedDate(const QString &text, QDate today);

// ---------------------------------------------------------------------------------------------
// Text and money
// ---------------------------------------------------------------------------------------------

/// Money as a count of ten-thousandths.
using TCurrency = qint64;

/// `units` rounded to the nearest ten-thousandth (half away from zero).
TCurrency CurrencyFromDouble(double units);
/// The amount in units.
double CurrencyToDouble(TCurrency amount);

/// `text` widened on the left with `pad` to at least `width` characters; with `truncate` a
/// longer text is first cut to its first `width` characters.
QString PadLeft(const QString &text, int width, QChar pad, bool truncate = false);

/// The amount with `digits` decimals and the user's separators; a half shows as the higher
/// value (for negatives the one nearer zero); brackets instead of "-" when asked.
QString FormatMoney(int digits, bool showThousands, bool negativeInBrackets, TCurrency amount);

/// `templ` with every "[" + names[i] + "]" replaced by values[i], in list order. Lists of
/// different lengths log the mismatch and return the template unchanged.
QString uu_ReplaceFieldsWithValuesInString(const QString &templ, const QStringList &names,
                                           const QStringList &values);

// ---------------------------------------------------------------------------------------------
// Paths and the store program folder
// ---------------------------------------------------------------------------------------------

/// `path` ending in the platform's separator ("/" or "\" already count); the empty path gives
/// the separator. With `create`, the folder and missing parents are created (EInOutError on
/// failure).
QString IncludeBackslash(const QString &path, bool create);

/// Full path and file name of the running executable.
QString ModuleFileName();

/// The store system's program folder, ending in a separator (set by InitialiseUtils).
QString GetProgramFolder();

/// `text` with its control characters written as escapes ("\\t", "\\n", "\\r", "\\xHH"), so that a
/// name or path printed as a field of a line can neither split the line nor move the terminal's
/// cursor.
QString EscapeControls(const QString &text);

/// Start-up step of the unit: creates the separator stack and finds the store program folder.
void InitialiseUtils();
/// End of the unit: destroys the separator stack.
void FinaliseUtils();
