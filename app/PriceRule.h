#pragma once
// The sell prices a column can hold, and reading a price as the operator types it.
#include "db/StoreCatalogue.h"

#include <QLocale>
#include <QString>
#include <QVariant>

namespace cleanse
{

/// A column's type as the store's catalogue declares it.
using ColumnType = cleansedb::ColumnType;

/// The sell prices a price column can hold: never negative, and for an exact number at most
/// its declared digits and decimal places.
struct PriceRule {
    int scale = -1;      ///< decimal places allowed; -1 for no limit (floating-point column)
    QString maxUnscaled; ///< the largest value's digits without the decimal point; empty: no limit
    double maxFloat = 0; ///< the largest value of a floating-point column; 0: no limit
    /// The rule of a column of this type; an unknown type only refuses negative prices.
    static PriceRule forColumn(const ColumnType &column);
};

/// Reads a price as typed in `locale` (its decimal separator, digit grouping and currency
/// symbol accepted). Returns false with `error` saying what is allowed when the text is no
/// number, is negative or does not fit `rule`; an empty text gives a null `value`. `exact`, when
/// given, receives the price as a plain decimal ("1234.5"), empty for an empty text.
bool parsePrice(const QString &text, const QLocale &locale, const PriceRule &rule, QVariant *value,
                QString *error, QString *exact = nullptr);

} // namespace cleanse
