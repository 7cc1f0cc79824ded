#pragma once
// The columns of the cleanse's two working tables, the supplier list (cdsSup) and the affected
// products (cdsPrd), described once: each column's field in the working table, how it maps to
// the typed row, its place on the wizard's grid and in the report (and so in the plan).
#include "app/ReviewRows.h"
#include "platform/dataset/MemTable.h"

#include <QHash>
#include <QList>
#include <QString>
#include <algorithm>
#include <utility>

namespace cleanse::col
{

// Both tables.
/// The supplier's id; on a product row the supplier a move chose (null when not moved).
inline const QString kSuppId = QStringLiteral("SUPP_ID");
/// "1" to retire the supplier or the product, "0" to keep it.
inline const QString kDeactivate = QStringLiteral("DEACTIVATE");

// The supplier table.
inline const QString kSuppCode = QStringLiteral("SUPP_CODE");
inline const QString kCompany = QStringLiteral("COMPANY");

// The product table.
inline const QString kSid = QStringLiteral("SID");
inline const QString kCid = QStringLiteral("CID");
inline const QString kDescription = QStringLiteral("DESCRIPTION");
inline const QString kProductCode = QStringLiteral("PRODUCT_CODE");
inline const QString kSellPrice = QStringLiteral("SELL_PRICE");
/// The company shown; a move shows the chosen supplier's.
inline const QString kSupplier = QStringLiteral("SUPPLIER");
inline const QString kAlternativeCount = QStringLiteral("ALTERNATIVE_COUNT");
/// The retiring supplier the product was listed through.
inline const QString kOriginalSuppId = QStringLiteral("ORIGINAL_SUPP_ID");
/// The twelve-month sales.
inline const QString kSales = QStringLiteral("SAL");
inline const QString kSku = QStringLiteral("SKU");

} // namespace cleanse::col

namespace cleanse
{

/// What a report cell needs beside its row.
struct ReportContext {
    const QHash<qint64, QString> &supplierCodes; ///< each listed supplier's code
    bool decisions = false; ///< the review as the operator left it rather than the proposal
};

/// A column on the wizard's grid.
struct GridColumn {
    int order = 0; ///< place from the left, from 1; 0: not shown
    QString title;
    int width = 64;
    int alignment = 0; ///< Qt::Alignment flags
    bool readOnly = true;
};

/// One column of the working table of `Row`.
template <class Row> struct WorkingColumn {
    QString field; ///< the working table's field; empty for a column only the report has
    FieldType type = FieldType::Integer;
    int size = 0;                                     ///< characters of a text field
    void (*store)(const Row &, MemField &) = nullptr; ///< the row's value into the field
    void (*load)(Row &, const MemField &) = nullptr;  ///< the field's value into the row
    GridColumn grid;                                  ///< its place on the grid
    QString report;                                   ///< the report's header; empty: not in it
    void (*cell)(QString &, const Row &, const ReportContext &) = nullptr; ///< its report cell
    void (*supplierCell)(QString &, const SupplierRow &) = nullptr; ///< on a supplier's row; none: empty
    bool planReads = false;                                         ///< a column the plan reader needs
};

/// The supplier table's columns, in field order.
const QList<WorkingColumn<SupplierRow>> &supplierColumns();
/// The product table's columns, in report order.
const QList<WorkingColumn<ProductRow>> &productColumns();

/// Defines the fields of `table` from `columns`.
template <class Row> void defineFields(MemTable &table, const QList<WorkingColumn<Row>> &columns)
{
    for (const WorkingColumn<Row> &c : columns)
        if (!c.field.isEmpty())
            table.addFieldDef(c.field, c.type, c.size);
}

/// The fields and grid columns of `columns` that the grid shows, in their grid order.
template <class Row>
QList<std::pair<QString, GridColumn>> gridColumns(const QList<WorkingColumn<Row>> &columns)
{
    QList<std::pair<QString, GridColumn>> shown;
    for (const WorkingColumn<Row> &c : columns)
        if (c.grid.order > 0)
            shown.append({c.field, c.grid});
    std::sort(shown.begin(), shown.end(),
              [](const auto &a, const auto &b) { return a.second.order < b.second.order; });
    return shown;
}

/// Appends a number as QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest) gives it.
void appendNumber(QString &out, double v);
/// Appends an integer's digits.
void appendInteger(QString &out, qint64 v);

} // namespace cleanse
