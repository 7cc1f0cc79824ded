/*
 * Derives a price rule from a column's type, then parses typed prices against it. For exact
 * numbers, forColumn sets the decimal places and the largest unscaled digit string; for floating
 * types it sets a float ceiling. parsePrice strips currency symbols, spaces, a plus sign and
 * grouping, then checks digits, decimal places and size. Every refusal names what the same rule
 * accepts.
 */
#include "app/PriceRule.h"

#include <cmath>
#include <limits>

namespace cleanse
{

PriceRule PriceRule::forColumn(const ColumnType &column)
{
    PriceRule rule;
    if (!column.found)
        return rule;
    if (column.isExactNumber()) {
        // The column's scale counts negatively: -2 gives two decimal places, and a positive scale
        // is clamped to 0.
        rule.scale = qMax(0, -column.scale);
        if (column.precision > 0) {
            // Precision 5 allows the digits 99999, which is 999.99 at scale 2.
            rule.maxUnscaled = QString(column.precision, u'9');
        } else {
            // A plain integer type: its storage is the limit.
            rule.maxUnscaled = column.type == cleansedb::FieldTypeCode::Smallint ? QStringLiteral("32767")
                               : column.type == cleansedb::FieldTypeCode::Integer
                                   ? QStringLiteral("2147483647")
                                   : QStringLiteral("9223372036854775807");
        }
    } else if (column.type == cleansedb::FieldTypeCode::Float) {
        rule.maxFloat = double(std::numeric_limits<float>::max());
    } else if (column.type == cleansedb::FieldTypeCode::Double) {
        rule.maxFloat = std::numeric_limits<double>::max();
    }
    return rule;
}

namespace
{

// The largest value of `rule` as the operator would type it.
QString largestPrice(const PriceRule &rule, const QLocale &locale)
{
    const QString &digits = rule.maxUnscaled;
    if (rule.scale <= 0)
        return digits;
    // Example: 99999 at scale 2 gives 999 and 99. Five digits at scale 7 give 0 and the padded
    // fraction 0099999.
    const QString whole =
        digits.size() > rule.scale ? digits.left(digits.size() - rule.scale) : QStringLiteral("0");
    const QString frac = digits.right(rule.scale).rightJustified(rule.scale, u'0');
    return whole + locale.decimalPoint() + frac;
}

QString allowedPrices(const PriceRule &rule, const QLocale &locale)
{
    if (rule.maxUnscaled.isEmpty())
        return QStringLiteral("Enter a number of 0 or more.");
    if (rule.scale <= 0)
        return QStringLiteral("Enter a whole number from 0 to %1.").arg(largestPrice(rule, locale));
    return QStringLiteral("Enter a number from 0 to %1 with at most %2 decimal place%3.")
        .arg(largestPrice(rule, locale))
        .arg(rule.scale)
        .arg(rule.scale == 1 ? QString() : QStringLiteral("s"));
}

// Removes grouping from the whole part: groups of three after the first, or none at all.
bool ungroup(QString &whole, const QString &separator)
{
    if (separator.isEmpty() || !whole.contains(separator))
        return true;
    const QStringList groups = whole.split(separator);
    // Example: "1,234,567" becomes 1234567, while "12,34" and ",123" are refused.
    if (groups.first().isEmpty() || groups.first().size() > 3)
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3)
            return false;
    whole = groups.join(QString());
    return true;
}

bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

bool parsePrice(const QString &text, const QLocale &locale, const PriceRule &rule, QVariant *value,
                QString *error, QString *exact)
{
    if (exact)
        exact->clear();
    const auto refuse = [&] {
        if (error)
            *error =
                QStringLiteral("The sell price was not changed: \"%1\" is not a price the store can hold. %2")
                    .arg(text.trimmed(), allowedPrices(rule, locale));
        return false;
    };
    QString s = text;
    // Each symbol is removed wherever it appears, and then every space, so a symbol on either side
    // and spaced digits both pass.
    for (const QString &symbol :
         {locale.currencySymbol(QLocale::CurrencySymbol), locale.currencySymbol(QLocale::CurrencyIsoCode)})
        if (!symbol.isEmpty())
            s.remove(symbol);
    s.removeIf([](QChar c) { return c.isSpace(); });
    if (s.isEmpty()) {
        if (!text.trimmed().isEmpty())
            return refuse(); // a currency symbol alone
        if (value)
            *value = QVariant();
        return true;
    }
    if (s.startsWith(u'+') || s.startsWith(locale.positiveSign()))
        s.remove(0, s.startsWith(u'+') ? 1 : locale.positiveSign().size());

    // The locale's decimal separator, or a full stop where the locale does not group with one.
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    QString whole = s, frac;
    qsizetype at = s.indexOf(point);
    // Example: in a locale with a comma decimal and space grouping, "12.5" still splits at the
    // full stop.
    if (at < 0 && point != QLatin1String(".") && group != QLatin1String("."))
        at = s.indexOf(u'.');
    if (at >= 0) {
        whole = s.left(at);
        frac = s.mid(at + 1);
    }
    if (!ungroup(whole, group) || !allDigits(whole) || !allDigits(frac) ||
        (whole.isEmpty() && frac.isEmpty()))
        return refuse(); // not a number, a negative one included

    // Example: "007.50" at scale 1 becomes whole 7 and fraction 5, which passes.
    while (frac.endsWith(u'0'))
        frac.chop(1);
    qsizetype lead = 0;
    while (lead < whole.size() && whole.at(lead) == u'0')
        ++lead;
    whole = whole.mid(lead);
    if (rule.scale >= 0 && frac.size() > rule.scale)
        return refuse();
    if (!rule.maxUnscaled.isEmpty()) {
        // Example: at scale 2 with max 99999, "999.5" gives 99950 and passes, while "1000" gives
        // 100000 and is refused. Leading zeros are dropped first, keeping one digit, so equal
        // lengths compare as numbers.
        QString unscaled = whole + frac.leftJustified(rule.scale, u'0');
        qsizetype z = 0;
        while (z < unscaled.size() - 1 && unscaled.at(z) == u'0')
            ++z;
        unscaled = unscaled.mid(z);
        const QString &max = rule.maxUnscaled;
        if (unscaled.size() > max.size() || (unscaled.size() == max.size() && unscaled > max))
            return refuse();
    }
    bool ok = false;
    // The value is parsed in the C locale from the normalised digits, and a float column's ceiling
    // is checked on it.
    const double v = QLocale::c().toDouble((whole.isEmpty() ? QStringLiteral("0") : whole) +
                                               (frac.isEmpty() ? QString() : QLatin1Char('.') + frac),
                                           &ok);
    if (!ok || !std::isfinite(v) || (rule.maxFloat > 0 && v > rule.maxFloat))
        return refuse();
    if (value)
        *value = v;
    // Example: ",50" in a comma-decimal locale gives the exact text "0.5".
    if (exact)
        *exact = (whole.isEmpty() ? QStringLiteral("0") : whole) + (frac.isEmpty() ? QString() : u'.' + frac);
    return true;
}

} // namespace cleanse
