/*
 * Turns numbers into text for the CSV files and lists the columns that tie supplier and product
 * rows to the grids and to those files. appendNumber and appendInteger append straight into the
 * output string. Each table entry gives a field name, its type and size, a writer into the grid's
 * memory field and a reader back into the row, the grid column's settings, a CSV header, and
 * appenders for a product row and for a supplier row. An entry with no field name and null
 * accessors exists only in the CSV. Both tables are built once, on first use, and handed out by
 * reference.
 */
#include "app/WorkingColumns.h"

#include "services/Csv.h"

#include <QLocale>
#include <charconv>
#include <cmath>
#include <string_view>

namespace cleanse
{

void appendNumber(QString &out, double v)
{
    // The shortest digits that read back as v, never an exponent, zero without its sign, and
    // from 1e16 on the digits padded with zeros rather than the exact value; no string per value.
    if (!std::isfinite(v)) {
        // NaN and the infinities take the C locale's own text, the same whatever the system
        // language.
        out += QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
        return;
    }
    // Minus zero compares equal to zero too, so both print as "0".
    if (v == 0) {
        out += u'0';
        return;
    }
    char buf[400]; // the longest fixed form of a double has about 330 characters
    if (std::fabs(v) < 1e16) {
        // to_chars without a precision gives the shortest digits that read back. Example: 0.1
        // gives "0.1" and 12.5 gives "12.5", never "1.25e+01".
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out += QLatin1StringView(buf, r.ptr);
        return;
    }
    char sci[32];
    // Example: 1.5e20 gives "1.5e+20"; its digits "15" and its exponent 20 are taken apart and
    // padded below.
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view s(sci, size_t(r.ptr - sci));
    const size_t e = s.find('e');
    int exponent = 0;
    // from_chars does not take a leading plus, so it is stepped over. The exponent here is at
    // least 16, since smaller magnitudes returned above.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
    char *o = buf;
    int digits = 0;
    for (size_t i = 0; i < e; ++i) {
        if (s[i] == '.')
            continue;
        *o++ = s[i];
        // A minus sign is copied but not counted as a digit.
        digits += s[i] != '-';
    }
    // Zeros fill the places from the last digit down to the units. For "15" with exponent 20 that
    // is 19 zeros, 21 digits in all.
    for (int k = digits - 1; k < exponent; ++k)
        *o++ = '0';
    out += QLatin1StringView(buf, o);
}

void appendInteger(QString &out, qint64 v)
{
    // Twenty-four characters hold any qint64, whose longest form, a sign and 19 digits, is 20.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1StringView(buf, r.ptr);
}

// The tables below name only what each column has; the rest keeps its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace
{
using SupplierColumn = WorkingColumn<SupplierRow>;
using ProductColumn = WorkingColumn<ProductRow>;

// The word written for a decision in the proposed column, for products and suppliers alike.
QLatin1StringView decision(bool retire)
{
    return retire ? QLatin1StringView("retire") : QLatin1StringView("keep");
}

// A move and its price count only for a product that is kept, as the apply has it.
bool moved(const ProductRow &p)
{
    return !p.retire && p.moveTo.has_value();
}

constexpr int kCentre = int(Qt::AlignCenter);
} // namespace

const QList<SupplierColumn> &supplierColumns()
{
    // The id column passes empty grid settings; the code, company and deactivate columns carry
    // theirs.
    static const QList<SupplierColumn> columns = {
        {col::kSuppId, FieldType::Integer, 0, [](const SupplierRow &r, MemField &f) { f.setAsInteger(r.id); },
         [](SupplierRow &r, const MemField &f) { r.id = f.asInteger(); }},
        {col::kSuppCode,
         FieldType::String,
         10,
         [](const SupplierRow &r, MemField &f) { f.setAsString(r.code); },
         [](SupplierRow &r, const MemField &f) { r.code = f.asString(); },
         {2, QStringLiteral("Code"), 100, kCentre}},
        {col::kCompany,
         FieldType::String,
         30,
         [](const SupplierRow &r, MemField &f) { f.setAsString(r.company); },
         [](SupplierRow &r, const MemField &f) { r.company = f.asString(); },
         {3, QStringLiteral("Supplier"), 243}},
        {col::kDeactivate,
         FieldType::String,
         1,
         [](const SupplierRow &r, MemField &f) {
             // A retired row writes "1" and a kept one "0", the strings the grid's tick images are
             // keyed on. Reading back, any value above zero counts as retired.
             f.setAsString(r.retire ? QStringLiteral("1") : QStringLiteral("0"));
         },
         [](SupplierRow &r, const MemField &f) { r.retire = f.asInteger() > 0; },
         {1, QStringLiteral("Deactivate"), 80, kCentre}},
    };
    return columns;
}

const QList<ProductColumn> &productColumns()
{
    // Each product entry adds, after the grid settings, a CSV header and a product appender. The
    // supplier appender is set only where a supplier row has something to write in that column.
    static const QList<ProductColumn> columns = {
        {col::kOriginalSuppId,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsInteger(r.originalSupplierId); },
         [](ProductRow &r, const MemField &f) { r.originalSupplierId = f.asInteger(); },
         {},
         QStringLiteral("supplier_id"),
         [](QString &out, const ProductRow &r, const ReportContext &) {
             appendInteger(out, r.originalSupplierId);
         },
         [](QString &out, const SupplierRow &s) { appendInteger(out, s.id); },
         true},
        {{},
         FieldType::Integer,
         0,
         nullptr,
         nullptr,
         {},
         QStringLiteral("supplier_code"),
         [](QString &out, const ProductRow &r, const ReportContext &c) {
             // This column has no grid field: the code is looked up by the product's original
             // supplier id in the report's supplier codes.
             csv::appendText(out, c.supplierCodes.value(r.originalSupplierId));
         },
         [](QString &out, const SupplierRow &s) { csv::appendText(out, s.code); }},
        {col::kSupplier,
         FieldType::String,
         30,
         [](const ProductRow &r, MemField &f) { f.setAsString(r.supplier); },
         [](ProductRow &r, const MemField &f) { r.supplier = f.asString(); },
         {3, QStringLiteral("Supplier"), 120},
         QStringLiteral("supplier"),
         [](QString &out, const ProductRow &r, const ReportContext &) { csv::appendText(out, r.supplier); },
         [](QString &out, const SupplierRow &s) { csv::appendText(out, s.company); }},
        {col::kSid,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsInteger(r.sid); },
         [](ProductRow &r, const MemField &f) { r.sid = f.asInteger(); },
         {},
         QStringLiteral("sid"),
         [](QString &out, const ProductRow &r, const ReportContext &) { appendInteger(out, r.sid); },
         nullptr,
         true},
        {col::kCid,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsInteger(r.cid); },
         [](ProductRow &r, const MemField &f) { r.cid = f.asInteger(); },
         {},
         QStringLiteral("cid"),
         [](QString &out, const ProductRow &r, const ReportContext &) { appendInteger(out, r.cid); },
         nullptr,
         true},
        {col::kSku,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsInteger(r.sku); },
         [](ProductRow &r, const MemField &f) { r.sku = f.asInteger(); },
         {},
         QStringLiteral("sku"),
         [](QString &out, const ProductRow &r, const ReportContext &) { appendInteger(out, r.sku); }},
        {col::kProductCode,
         FieldType::String,
         20,
         [](const ProductRow &r, MemField &f) { f.setAsString(r.productCode); },
         [](ProductRow &r, const MemField &f) { r.productCode = f.asString(); },
         {4, QStringLiteral("P/Code"), 80, int(Qt::AlignRight | Qt::AlignVCenter)},
         QStringLiteral("product_code"),
         [](QString &out, const ProductRow &r, const ReportContext &) {
             csv::appendText(out, r.productCode);
         }},
        {col::kDescription,
         FieldType::String,
         30,
         [](const ProductRow &r, MemField &f) { f.setAsString(r.description); },
         [](ProductRow &r, const MemField &f) { r.description = f.asString(); },
         {2, QStringLiteral("Product"), 40},
         QStringLiteral("description"),
         [](QString &out, const ProductRow &r, const ReportContext &) {
             csv::appendText(out, r.description);
         }},
        {col::kSellPrice,
         FieldType::Float,
         0,
         [](const ProductRow &r, MemField &f) {
             if (r.sellPrice) // a missing price stays missing, not 0
                 f.setAsFloat(*r.sellPrice);
         },
         [](ProductRow &r, const MemField &f) {
             // A null field leaves the row's price as it was rather than clearing it.
             if (!f.isNull())
                 r.sellPrice = f.asFloat();
         },
         {5, QStringLiteral("Sell Price"), 80, 0, false},
         QStringLiteral("sell_price"),
         [](QString &out, const ProductRow &r, const ReportContext &c) {
             // The decisions show the price the store had; a changed one goes to new_price.
             const std::optional<double> &shown = c.decisions ? r.storePrice : r.sellPrice;
             // No price of the chosen kind leaves the cell empty.
             if (shown)
                 appendNumber(out, *shown);
         },
         nullptr,
         true},
        {col::kAlternativeCount,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsInteger(r.alternativeCount); },
         [](ProductRow &r, const MemField &f) { r.alternativeCount = f.asInteger(); },
         {},
         QStringLiteral("alternatives"),
         [](QString &out, const ProductRow &r, const ReportContext &) {
             appendInteger(out, r.alternativeCount);
         }},
        {col::kSales,
         FieldType::Float,
         0,
         [](const ProductRow &r, MemField &f) { f.setAsFloat(r.sales); },
         [](ProductRow &r, const MemField &f) { r.sales = f.asFloat(); },
         {6, QStringLiteral("1Yr Sales"), 80},
         QStringLiteral("sales_12m"),
         [](QString &out, const ProductRow &r, const ReportContext &) { appendNumber(out, r.sales); }},
        {col::kDeactivate,
         FieldType::String,
         1,
         [](const ProductRow &r, MemField &f) {
             // A retired row writes "1" and a kept one "0". Reading back, only exactly 1 counts as
             // retired, where the supplier column takes any value above zero.
             f.setAsString(r.retire ? QStringLiteral("1") : QStringLiteral("0"));
         },
         [](ProductRow &r, const MemField &f) { r.retire = f.asInteger() == 1; },
         {1, QStringLiteral("Deactivate"), 66, kCentre},
         QStringLiteral("proposed"),
         [](QString &out, const ProductRow &r, const ReportContext &) { out += decision(r.retire); },
         [](QString &out, const SupplierRow &s) { out += decision(s.retire); },
         true},
        {col::kSuppId,
         FieldType::Integer,
         0,
         [](const ProductRow &r, MemField &f) {
             // No move target leaves the field unwritten.
             if (r.moveTo)
                 f.setAsInteger(*r.moveTo);
         },
         [](ProductRow &r, const MemField &f) {
             // A null field keeps whatever moveTo the row had.
             if (!f.isNull())
                 r.moveTo = f.asInteger();
         },
         {},
         QStringLiteral("move_to"),
         [](QString &out, const ProductRow &r, const ReportContext &c) {
             // Left empty in the proposal: the operator's to fill in.
             if (c.decisions && moved(r))
                 appendInteger(out, *r.moveTo);
         },
         nullptr,
         true},
        {{},
         FieldType::Integer,
         0,
         nullptr,
         nullptr,
         {},
         QStringLiteral("new_price"),
         [](QString &out, const ProductRow &r, const ReportContext &c) {
             // Nothing is written for the proposal, for a product that is retired or not moved,
             // for one without a price, or for one whose price equals the store's. Example: store
             // 4.50 and sell 4.50 leave the cell empty, while sell 4.75 writes it.
             if (!c.decisions || !moved(r) || !r.sellPrice || r.sellPrice == r.storePrice)
                 return;
             // The exact price text, when the row has one, is copied as it stands instead of being
             // formatted again from the double.
             if (!r.exactPrice.isEmpty())
                 out += r.exactPrice;
             else
                 appendNumber(out, *r.sellPrice);
         },
         nullptr,
         true},
    };
    return columns;
}

} // namespace cleanse
