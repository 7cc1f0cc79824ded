#include "app/CleanseReport.h"

#include "app/CleansePlan.h"
#include "app/CleanseWorkflow.h"
#include "services/Csv.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <charconv>
#include <cmath>
#include <string_view>

namespace cleanse
{

const QString kReportHeader = QStringLiteral(
    "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,sell_price,alternatives,"
    "sales_12m,proposed,move_to,new_price");

bool startsLikeFormula(QStringView value)
{
    return csv::startsLikeFormula(value);
}

namespace
{
// Appends what QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest) gives, without
// a string per value: the shortest digits that read back as v, never an exponent, zero
// without its sign, and from 1e16 on the digits padded with zeros rather than the exact value.
void appendNumber(QString &out, double v)
{
    if (!std::isfinite(v)) {
        out += QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
        return;
    }
    if (v == 0) {
        out += u'0';
        return;
    }
    char buf[400]; // the longest fixed form of a double has about 330 characters
    if (std::fabs(v) < 1e16) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out += QLatin1StringView(buf, r.ptr);
        return;
    }
    char sci[32];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const std::string_view s(sci, size_t(r.ptr - sci));
    const size_t e = s.find('e');
    int exponent = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
    char *o = buf;
    int digits = 0;
    for (size_t i = 0; i < e; ++i) {
        if (s[i] == '.')
            continue;
        *o++ = s[i];
        digits += s[i] != '-';
    }
    for (int k = digits - 1; k < exponent; ++k)
        *o++ = '0';
    out += QLatin1StringView(buf, o);
}

void appendInteger(QString &out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1StringView(buf, r.ptr);
}
} // namespace

QString csvField(const QString &value)
{
    return csv::field(value);
}

QString csvText(const QString &value)
{
    QString out;
    csv::appendText(out, value);
    return out;
}

namespace
{
// The report's rows; with `decisions` the review as the operator left it: every supplier (an
// unticked one as keep), each product's price as the store had it, its tick, move and new price.
QString planRows(CleanseWorkflow &wf, bool decisions)
{
    const QList<SupplierRow> suppliers = wf.working().suppliers();
    const QList<ProductRow> productRows = wf.working().products();

    QHash<qint64, QString> codes;
    for (const SupplierRow &row : suppliers)
        codes.insert(row.id, row.code);

    // Product rows in the order the step listed them, with the supplier each came through,
    // written one after another into `rows`.
    struct ProductPlace {
        qint64 supplierId;
        qsizetype begin, end;
    };
    QList<ProductPlace> products;
    products.reserve(productRows.size());
    QString rows;
    rows.reserve(productRows.size() * 128);
    for (const cleanse::ProductRow &p : productRows) {
        const qsizetype begin = rows.size();
        const qint64 supplierId = p.originalSupplierId;
        appendInteger(rows, supplierId);
        rows += u',';
        csv::appendText(rows, codes.value(supplierId));
        rows += u',';
        csv::appendText(rows, p.supplier);
        rows += u',';
        appendInteger(rows, p.sid);
        rows += u',';
        appendInteger(rows, p.cid);
        rows += u',';
        appendInteger(rows, p.sku);
        rows += u',';
        csv::appendText(rows, p.productCode);
        rows += u',';
        csv::appendText(rows, p.description);
        rows += u',';
        const std::optional<double> &shown = decisions ? p.storePrice : p.sellPrice;
        if (shown)
            appendNumber(rows, *shown);
        rows += u',';
        appendInteger(rows, p.alternativeCount);
        rows += u',';
        appendNumber(rows, p.sales);
        if (!decisions) {
            rows +=
                // move_to and new_price stay empty: the operator's to fill in
                p.retire ? QLatin1StringView(",retire,,\r\n") : QLatin1StringView(",keep,,\r\n");
        } else {
            // A move and its price count only for a product that is kept, as the apply has it.
            const bool moved = !p.retire && p.moveTo;
            rows += p.retire ? QLatin1StringView(",retire,") : QLatin1StringView(",keep,");
            if (moved)
                appendInteger(rows, *p.moveTo);
            rows += u',';
            if (moved && p.sellPrice && p.sellPrice != p.storePrice) {
                if (!p.exactPrice.isEmpty())
                    rows += p.exactPrice;
                else
                    appendNumber(rows, *p.sellPrice);
            }
            rows += QLatin1StringView("\r\n");
        }
        products.append({supplierId, begin, rows.size()});
    }

    // Suppliers in list order, each a row of its own, which decides whether it retires, followed
    // by the products listed through it.
    QString out;
    out.reserve(rows.size() + 256);
    out += kReportHeader;
    out += QLatin1StringView("\r\n");
    const auto appendProduct = [&](const ProductPlace &p) {
        out += QStringView(rows).sliced(p.begin, p.end - p.begin);
    };
    qsizetype next = 0;
    QSet<qint64> supplierRows;
    for (const SupplierRow &s : suppliers) {
        if (!s.retire && !decisions)
            continue;
        const qint64 id = s.id;
        if (!supplierRows.contains(id)) {
            supplierRows.insert(id);
            appendInteger(out, id);
            out += u',';
            csv::appendText(out, s.code);
            out += u',';
            csv::appendText(out, s.company);
            out += s.retire ? QLatin1StringView(",,,,,,,,,retire,,\r\n")
                            : QLatin1StringView(",,,,,,,,,keep,,\r\n");
        }
        while (next < products.size() && products.at(next).supplierId == id)
            appendProduct(products.at(next++));
    }
    while (next < products.size())
        appendProduct(products.at(next++));
    return out;
}
} // namespace

QString reportCsv(CleanseWorkflow &wf)
{
    return planRows(wf, false);
}

QString reviewCsv(CleanseWorkflow &wf)
{
    return planRows(wf, true);
}

QString reviewPlan(CleanseWorkflow &wf)
{
    return planHeadingRow(cleansedb::identifyDatabase(wf.conx()), wf.asOf(), QDateTime::currentDateTimeUtc(),
                          wf.supplierList().identity()) +
           QStringLiteral("\r\n") + reviewCsv(wf);
}

QString reportSummary(CleanseWorkflow &wf)
{
    QSet<qint64> suppliers;
    for (const SupplierRow &s : wf.working().suppliers())
        if (s.retire)
            suppliers.insert(s.id);
    int retire = 0, keep = 0;
    for (const ProductRow &p : wf.working().products())
        (p.retire ? retire : keep)++;
    return QStringLiteral("Suppliers to retire: %1; products to retire: %2; products kept: %3; kept products "
                          "left without an active supplier: %4.")
        .arg(suppliers.size())
        .arg(retire)
        .arg(keep)
        .arg(wf.working().keptWithoutSupplier().size());
}

} // namespace cleanse
