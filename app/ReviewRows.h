#pragma once
// The typed rows of the review's two working tables, as the steps produce them and the report,
// the plan and the apply read them.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace cleanse
{

/// A row of the supplier table.
struct SupplierRow {
    qint64 id = 0;
    QString code;
    QString company;
    bool retire = false; ///< ticked for retirement
};

/// A row of the product table.
struct ProductRow {
    qint64 sid = 0;
    qint64 cid = 0;
    qint64 sku = 0;
    QString description;
    QString productCode;
    std::optional<double> sellPrice;  ///< none when the store has no price
    std::optional<double> storePrice; ///< the price step two read, before any edit
    QString supplier;                 ///< the company shown (a move's chosen supplier)
    qint64 originalSupplierId = 0;    ///< the retiring supplier the product was listed through
    qint64 alternativeCount = 0;
    double sales = 0;
    bool retire = false;
    std::optional<qint64> moveTo; ///< the supplier a move chose
    QString exactPrice;           ///< the operator's digits of sellPrice, empty when none were typed
};

} // namespace cleanse
