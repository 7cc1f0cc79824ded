/*
 * Builds the report and the review as CSV text from the working supplier and product rows. Each
 * product row is first rendered into one buffer through the productColumns cells. Those rows are
 * then copied out under the row of the supplier they were listed through. reportCsv leaves out
 * unticked suppliers, while reviewCsv writes every one. reviewPlan puts a heading row naming the
 * database, the as-of day, the current UTC time and the list before the review, and reportSummary
 * counts the working sets.
 */
#include "app/CleanseReport.h"

#include "app/CleansePlan.h"
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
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

namespace
{
// Joins each column's report name with commas, in productColumns order; it is evaluated once, into
// kReportHeader.
QString reportHeader()
{
    QStringList names;
    for (const WorkingColumn<ProductRow> &c : productColumns())
        names << c.report;
    return names.join(u',');
}
} // namespace

const QString kReportHeader = reportHeader();

bool startsLikeFormula(QStringView value)
{
    return csv::startsLikeFormula(value);
}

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
QString planRows(const QList<SupplierRow> &suppliers, const QList<ProductRow> &productRows, bool decisions)
{
    // Maps each supplier id to its code for the cells, through the context; when an id repeats,
    // the later row's code wins.
    QHash<qint64, QString> codes;
    for (const SupplierRow &row : suppliers)
        codes.insert(row.id, row.code);
    const ReportContext context{codes, decisions};
    const QList<WorkingColumn<ProductRow>> &columns = productColumns();

    // Product rows in the order the step listed them, with the supplier each came through,
    // written one after another into `rows`.
    struct ProductPlace {
        qint64 supplierId;
        qsizetype begin, end;
    };
    QList<ProductPlace> products;
    products.reserve(productRows.size());
    QString rows;
    // Reserves about 128 characters a row as an estimate, so most appends do not reallocate.
    rows.reserve(productRows.size() * 128);
    for (const ProductRow &p : productRows) {
        const qsizetype begin = rows.size();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                rows += u',';
            columns.at(i).cell(rows, p, context);
        }
        rows += QLatin1StringView("\r\n");
        // Records the span [begin, end) of the row just written, CR LF included, so it can be
        // copied out later in supplier order.
        products.append({p.originalSupplierId, begin, rows.size()});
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
    // `next` walks the products once: the interleaving relies on products being grouped by
    // supplier in the suppliers' order, as step two lists them. For example, suppliers A and B
    // with products a1, a2, b1 give header, A, a1, a2, B, b1.
    qsizetype next = 0;
    QSet<qint64> supplierRows;
    for (const SupplierRow &s : suppliers) {
        // Without decisions an unticked supplier gets no row, and it takes none of the products.
        if (!s.retire && !decisions)
            continue;
        const qint64 id = s.id;
        // A supplier id listed twice gets its own row once; its products follow whichever
        // occurrence reaches them first.
        if (!supplierRows.contains(id)) {
            supplierRows.insert(id);
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    out += u',';
                // A column with no supplier cell leaves an empty field between the commas.
                if (const auto cell = columns.at(i).supplierCell)
                    cell(out, s);
            }
            out += QLatin1StringView("\r\n");
        }
        while (next < products.size() && products.at(next).supplierId == id)
            appendProduct(products.at(next++));
    }
    // Products no supplier row took are written at the end, so every product row appears exactly
    // once.
    while (next < products.size())
        appendProduct(products.at(next++));
    return out;
}
} // namespace

QString reportCsv(const QList<SupplierRow> &suppliers, const QList<ProductRow> &products)
{
    return planRows(suppliers, products, false);
}

QString reviewCsv(const QList<SupplierRow> &suppliers, const QList<ProductRow> &products)
{
    return planRows(suppliers, products, true);
}

QString reportCsv(CleanseWorkflow &wf)
{
    return reportCsv(wf.working().suppliers(), wf.working().products());
}

QString reviewCsv(CleanseWorkflow &wf)
{
    return reviewCsv(wf.working().suppliers(), wf.working().products());
}

QString reviewPlan(CleanseWorkflow &wf)
{
    // Writes the heading row and CR LF, then the review rows with their own header.
    return planHeadingRow(cleansedb::identifyDatabase(wf.conx()), wf.asOf(), QDateTime::currentDateTimeUtc(),
                          wf.supplierList().identity()) +
           QStringLiteral("\r\n") + reviewCsv(wf);
}

QString reportSummary(CleanseWorkflow &wf)
{
    // A set, so a supplier id on two ticked rows is counted once.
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
