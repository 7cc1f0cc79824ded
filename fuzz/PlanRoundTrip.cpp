// A supplier row and a product row as an operator left them (a decision, a move and a new
// price), with any texts a store's columns hold and any ids and prices, written by the review's
// writer and read back by the plan reader: the same ids, prices and decisions;
// and the text cells read back as CSV give the texts written, with the "'" the formula guard puts
// before a text a spreadsheet would evaluate.
#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "fuzz/FuzzCheck.h"

#include <QBuffer>
#include <QLocale>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

namespace
{

// The same 32-bit bound as the reader enforces, so every id drawn here must be accepted.
constexpr qint64 kMaxId = 2147483647;

// Characters that matter to CSV, to the formula guard and to text decoding, picked more often
// than the rest of Unicode.
const char16_t kSpecial[] = {u'"', u',',  u'\r', u'\n',  u'=',   u'+',   u'-',   u'@',  u'\t',
                             u' ', u'\'', u';',  0xfeff, 0x2028, 0x00a0, 0x0000, 0xfffd};

// Draws 0 to maxChars characters, stopping early when input runs out; each takes a mode byte, and
// 96 of the 256 values (three in eight) pick from kSpecial, 96 more pick printable ASCII, and the
// rest any Unicode scalar value.
QString text(FuzzedDataProvider &in, int maxChars)
{
    QString out;
    const int n = in.ConsumeIntegralInRange<int>(0, maxChars);
    for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        const uint8_t how = in.ConsumeIntegral<uint8_t>();
        if (how < 96) {
            out += QChar(kSpecial[how % std::size(kSpecial)]);
        } else if (how < 192) {
            out += QChar(char16_t(in.ConsumeIntegralInRange<int>(0x20, 0x7e)));
        } else {
            // The range is shortened by the 0x800 surrogate code points and values from 0xd800 up
            // are shifted past them: 0xd800 becomes 0xe000 and the top, 0x10f7ff, becomes
            // 0x10ffff.
            char32_t c = in.ConsumeIntegralInRange<char32_t>(0, 0x10ffff - 0x800);
            if (c >= 0xd800)
                c += 0x800; // no surrogate halves: a store's text is whole characters
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// Fixed notation in the C locale with the fewest digits that read back the same double: 12345
// cents gives "123.45" and -50 cents gives "-0.5", a form plain() with a sign allowed accepts.
QString number(double v)
{
    return v == 0 ? QStringLiteral("0") : QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
}

// The text a cell must read back as: the same text, with a leading apostrophe when
// startsLikeFormula says it would start like a formula.
QString guarded(const QString &t)
{
    return cleanse::startsLikeFormula(t) ? u'\'' + t : t;
}

QString differs(const char *what, const QString &wrote, const QString &read)
{
    return QStringLiteral("%1: wrote %2, read %3")
        .arg(QLatin1String(what), fuzz::shown(wrote), fuzz::shown(read));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Ids are drawn inside the accepted range so a refusal can only come from the writer or the
    // reader; sku takes any 64-bit value.
    const qint64 supplierId = in.ConsumeIntegralInRange<qint64>(1, kMaxId);
    const qint64 sid = in.ConsumeIntegralInRange<qint64>(1, kMaxId);
    const qint64 cid = in.ConsumeIntegralInRange<qint64>(1, kMaxId);
    const qint64 sku = in.ConsumeIntegral<qint64>();
    const bool supplierRetires = in.ConsumeBool();
    const bool productRetires = in.ConsumeBool();
    const bool priced = in.ConsumeBool();
    // Up to a billion either way in whole units, written as sell_price only when priced.
    const qint64 cents = in.ConsumeIntegralInRange<qint64>(-100000000000LL, 100000000000LL);
    const double sales = in.ConsumeFloatingPointInRange<double>(-1e9, 1e9);
    const int alternatives = in.ConsumeIntegral<int>();
    std::optional<qint64> moveTo;
    QString newPrice;
    // A move is only drawn for a product that is not retired, and a new price only with a move,
    // matching the decisions the reader accepts.
    if (!productRetires && in.ConsumeBool()) {
        moveTo = in.ConsumeIntegralInRange<qint64>(1, kMaxId);
        if (in.ConsumeBool()) {
            newPrice = QString::number(in.ConsumeIntegralInRange<qint64>(0, 999999999999LL));
            // Adds 1 to 4 decimals: the number is left-padded to that width, then cut to it, so 7
            // with 2 decimals gives ".07" and 1234 with 2 gives ".12"; trailing zeros such as
            // "5.10" stay.
            if (const int decimals = in.ConsumeIntegralInRange<int>(0, 4))
                newPrice += u'.' + QString::number(in.ConsumeIntegralInRange<int>(0, 9999))
                                       .rightJustified(decimals, u'0')
                                       .left(decimals);
        }
    }
    const QString supplierCode = text(in, 10), company = text(in, 30), productCode = text(in, 20),
                  description = text(in, 30);
    const QString sellPrice = priced ? number(double(cents) / 100) : QString();

    cleanse::SupplierRow supplier;
    supplier.id = supplierId;
    supplier.code = supplierCode;
    supplier.company = company;
    supplier.retire = supplierRetires;
    cleanse::ProductRow product;
    product.sid = sid;
    product.cid = cid;
    product.sku = sku;
    product.description = description;
    product.productCode = productCode;
    if (priced)
        product.storePrice = product.sellPrice = double(cents) / 100;
    product.supplier = company;
    product.originalSupplierId = supplierId;
    product.alternativeCount = alternatives;
    product.sales = sales;
    product.retire = productRetires;
    product.moveTo = moveTo;
    if (!newPrice.isEmpty()) {
        product.sellPrice = newPrice.toDouble();
        product.exactPrice = newPrice;
    }
    // The writer leaves new_price empty where the price typed is the store's own.
    const QString expectedNewPrice =
        !newPrice.isEmpty() && product.sellPrice != product.storePrice ? newPrice : QString();

    // A heading row, CR LF, then the review CSV; the fixed path, name and dates only fill the
    // heading row.
    QString plan =
        cleanse::planHeadingRow({QStringLiteral("/srv/store.fdb"), QStringLiteral("store"),
                                 QStringLiteral("2026-01-02 03:04:05.6789")},
                                QDate(2026, 12, 1), QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
    plan += QStringLiteral("\r\n") + cleanse::reviewCsv({supplier}, {product});

    QByteArray bytes = plan.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const cleanse::PlanText read = cleanse::readPlanText(buffer);
    QStringList problems;
    for (const cleanse::PlanProblem &p : read.problems)
        problems << QString::number(p.line) + u' ' + p.text;
    FUZZ_CHECK(read.problems.isEmpty(), "a written plan read with problems", problems.join(u'\n'));
    FUZZ_CHECK(read.suppliers.size() == 1 && read.products.size() == 1,
               "a written plan read with other rows");
    const cleanse::PlanRow &s = read.suppliers.first();
    const cleanse::PlanRow &p = read.products.first();
    FUZZ_CHECK(s.supplierId == supplierId && s.retire == supplierRetires,
               "the supplier row read back as another");
    FUZZ_CHECK(p.supplierId == supplierId && p.sid == sid && p.cid == cid && p.retire == productRetires &&
                   p.moveTo == moveTo,
               "the product row's ids or decision read back as others");
    FUZZ_CHECK(p.sellPrice == sellPrice, "sell_price read back as another",
               differs("sell_price", sellPrice, p.sellPrice));
    FUZZ_CHECK(p.newPrice == expectedNewPrice, "new_price read back as another",
               differs("new_price", expectedNewPrice, p.newPrice));

    QList<cleanse::CsvRecord> records;
    QString error;
    // The same bytes read as plain CSV: two records come before the supplier and product rows.
    FUZZ_CHECK(cleanse::parseCsv(QString::fromUtf8(bytes), &records, &error), "a written plan is no CSV",
               error);
    FUZZ_CHECK(records.size() == 4, "a written plan read as another number of records",
               QString::number(records.size()));
    const QStringList &sf = records.at(2).fields, &pf = records.at(3).fields;
    FUZZ_CHECK(sf.size() == 14 && pf.size() == 14, "a written row read with another number of fields");
    const struct {
        const char *what;
        QString wrote, read;
    } cells[] = {
        {"supplier_code", guarded(supplierCode), sf.at(1)}, {"supplier", guarded(company), sf.at(2)},
        {"supplier_code", guarded(supplierCode), pf.at(1)}, {"supplier", guarded(company), pf.at(2)},
        {"product_code", guarded(productCode), pf.at(6)},   {"description", guarded(description), pf.at(7)}};
    for (const auto &c : cells)
        FUZZ_CHECK(c.wrote == c.read, "a text cell read back as another", differs(c.what, c.wrote, c.read));
    return 0;
}
