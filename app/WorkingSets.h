#pragma once
// The review's two working tables (cdsSup, cdsPrd) as the wizard's grids show them, and the
// operator's edits on them: ticks, moves, exact prices, what step two proposed, the decisions
// taken and the kept products left without a supplier.
#include "app/PriceRule.h"
#include "app/ReviewRows.h"
#include "platform/dataset/MemTable.h"
#include "services/ProgressSink.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace cleanse
{

/// Owns the supplier and product working tables and the review's decisions on them.
class WorkingSets
{
public:
    WorkingSets();
    ~WorkingSets();

    /// The working tables, for the wizard's grids.
    MemTable &cdsSup() { return *fSup; }
    MemTable &cdsPrd() { return *fPrd; }

    /// Where the sell price cell reads the store's price rule from when the operator types a price.
    void setPriceRule(std::function<PriceRule()> rule) { fPriceRule = std::move(rule); }

    /// Step one's rows replace the supplier table; the table is left on its first row.
    void setSuppliers(const QList<SupplierRow> &rows);
    /// Empties the product table before step two reads.
    void clearProducts();
    /// Step two's rows become the product table and what it proposed; the table is left on its
    /// first row. `retiring` are the suppliers ticked when the products were read.
    void setProducts(const QList<ProductRow> &rows, const QList<qint64> &retiring);

    bool hasSuppliers() const { return !fSup->isEmpty(); }
    bool hasProducts() const { return !fPrd->isEmpty(); }
    int productCount() const { return fPrd->recordCount(); }
    /// Every supplier row in table order, filtered rows included; the table is left unfiltered
    /// on its first row.
    QList<SupplierRow> suppliers();
    /// Every product row in table order, the same way.
    QList<ProductRow> products();
    /// The ids of the ticked suppliers in table order, the same way.
    QList<qint64> tickedSuppliers();
    /// The suppliers ticked when the products were last read: none of them is an alternative.
    const QSet<qint64> &retiring() const { return fRetiring; }

    /// The suppliers unticked on the supplier list: step one ticks every one.
    int supplierDecisions();
    /// The products whose row differs from what step two proposed: the tick changed, moved to
    /// another supplier or the sell price changed.
    int productDecisions();

    /// Ticks (`retire`) or unticks every row of supplier `id`; false when the list has none.
    bool setSupplierRetired(qint64 id, bool retire);
    /// Retires or keeps product row `row` (its place in products()) and makes it the current row.
    void setProductRetired(int row, bool retire);
    /// Makes product row `row` the current row.
    void setCurrentProduct(int row);
    /// Moves product row `row` to `suppId`; a non-empty `exactPrice` becomes its new sell
    /// price, written as those digits by the apply.
    void moveProduct(int row, qint64 suppId, const QString &company, const QString &exactPrice);
    /// Points the current product row at `suppId` and keeps the product.
    void moveTo(qint64 suppId, const QString &company);
    /// The current product row's SID and the retiring supplier it was listed through.
    qint64 currentSid() const;
    qint64 currentOriginalSupplier() const;
    /// True when the current product row's supplier cell is a link (it has alternatives).
    bool supplierIsLink() const;
    /// Flips DEACTIVATE of the current row of `table` between "1" and "0".
    static void toggleDeactivate(MemTable &table);

    /// Keeps the exact decimal `text` of product `sid`'s new sell price, which the apply writes
    /// instead of the row's SELL_PRICE while that still reads as the same number.
    void setExactSellPrice(qint64 sid, const QString &text) { fExactPrices.insert(sid, text); }
    /// The exact text kept for `sid` when it reads as `shown`, else empty.
    QString exactSellPrice(qint64 sid, double shown) const;

    /// A product the cleanse keeps although it loses its only supplier.
    struct Orphan {
        qint64 sku = 0;
        QString description;
    };
    /// The products kept (unticked, not moved) whose retiring supplier is their only active,
    /// non-special-offer supplier, in table order, filtered rows included. Leaves the product
    /// table's filter and current row alone; a given `progress` counts the rows.
    QList<Orphan> keptWithoutSupplier(IProgress *progress = nullptr);

private:
    std::unique_ptr<MemTable> fSup;
    std::unique_ptr<MemTable> fPrd;
    std::function<PriceRule()> fPriceRule = [] { return PriceRule(); };
    QHash<qint64, QString> fExactPrices; ///< see setExactSellPrice
    /// What step two proposed for each product (by SID): the tick and the store's price.
    struct Proposal {
        bool retire = false;
        std::optional<double> price;
    };
    QHash<qint64, Proposal> fProposed;
    QSet<qint64> fRetiring;
};

} // namespace cleanse
