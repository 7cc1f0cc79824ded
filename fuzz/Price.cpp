// The typed price reader: any text in each locale the program supports, against the rules of a
// floating-point price column and of exact ones of any digits and decimal places. An accepted
// price fits its rule, and its exact text is a plain decimal whose value is the value read.
#include "app/CleanseWorkflow.h"
#include "fuzz/FuzzCheck.h"

#include <QLocale>
#include <QRegularExpression>
#include <QVariant>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const QLocale locales[] = {QLocale::c(), QLocale(QStringLiteral("en_GB")),
                                      QLocale(QStringLiteral("de_DE")), QLocale(QStringLiteral("fr_FR")),
                                      QLocale(QStringLiteral("de_CH"))};
    const QLocale &locale = locales[data[0] % std::size(locales)];
    // The second byte: a floating-point column (with or without a largest value) or NUMERIC(p, s).
    cleanse::PriceRule rule;
    int digits = 0;
    if (data[1] < 64) {
        rule.maxFloat = data[1] % 2 ? 3.4028234663852886e38 : 0;
    } else {
        digits = 1 + data[1] % 18;
        rule.scale = (data[1] / 18) % (digits + 1);
        if (rule.scale > 4)
            rule.scale = data[1] % 5 <= digits ? data[1] % 5 : 0;
        rule.maxUnscaled = QString(digits, u'9');
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    QVariant value;
    QString error, exact;
    if (!cleanse::parsePrice(text, locale, rule, &value, &error, &exact)) {
        FUZZ_CHECK(!error.isEmpty() && exact.isEmpty(), "a price refused without a reason",
                   fuzz::shown(text));
        return 0;
    }
    const QString shown = QStringLiteral("%1 in %2, scale %3, %4 digits: exact %5")
                              .arg(fuzz::shown(text), locale.name())
                              .arg(rule.scale)
                              .arg(digits)
                              .arg(fuzz::shown(exact));
    if (exact.isEmpty()) {
        FUZZ_CHECK(value.isNull() && text.trimmed().isEmpty(), "a price accepted without its exact text",
                   shown);
        return 0;
    }
    static const QRegularExpression plain(QStringLiteral("^(0|[1-9][0-9]*)(\\.[0-9]*[1-9])?$"));
    FUZZ_CHECK(plain.match(exact).hasMatch(), "an exact price in another form", shown);
    const qsizetype point = exact.indexOf(u'.');
    const qsizetype decimals = point < 0 ? 0 : exact.size() - point - 1;
    if (rule.scale >= 0) {
        FUZZ_CHECK(decimals <= rule.scale, "a price accepted with more decimals than its column holds",
                   shown);
        const qsizetype whole = point < 0 ? exact.size() : point;
        FUZZ_CHECK((exact.startsWith(u'0') ? 0 : whole) + rule.scale <= digits,
                   "a price accepted with more digits than its column holds", shown);
    }
    bool ok = false;
    const double v = QLocale::c().toDouble(exact, &ok);
    FUZZ_CHECK(ok && value.typeId() == QMetaType::Double && value.toDouble() == v && v >= 0 &&
                   std::isfinite(v),
               "a price whose value is not its exact text",
               shown + QStringLiteral(", value %1").arg(value.toString()));
    FUZZ_CHECK(rule.maxFloat == 0 || v <= rule.maxFloat, "a price beyond the column's largest value", shown);
    return 0;
}
