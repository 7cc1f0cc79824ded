#pragma once
// Steps one and two of the cleanse and the operator's edits between them: the supplier list
// matched against the store, the affected products with their alternatives and sales, and
// the decisions taken on both. The two working tables live here; the wizard's grids show them.
#include "app/CleanseTypes.h"
#include "app/PriceRule.h"
#include "app/SupplierList.h"
#include "db/CleanseSql.h"
#include "platform/dataset/MemTable.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/uProgressSink.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cleanse
{

/// A row of the supplier table as the report and the plan read it.
struct SupplierRow {
    qint64 id = 0;
    QString code;
    QString company;
    bool retire = false; ///< ticked for retirement
};

/// A row of the product table as the report and the plan read it.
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

/// Owns the review's queries (q1, q2) and the two working tables
/// (cdsSup, cdsPrd) on a connection it does not own.
class CleanseReview
{
public:
    /// Where the embedded supplier list is read from.
    static const QString kSupplierListResource;

    explicit CleanseReview(FbConnection &conx);
    ~CleanseReview();

    /// The working tables, for the wizard's grids.
    MemTable &cdsSup() { return *fSup; }
    MemTable &cdsPrd() { return *fPrd; }

    /// Progress displays come from here (silent ones unless set).
    void setProgressFactory(IProgressFactory *factory);
    /// A progress display whose every step is a stop-signal checkpoint.
    std::unique_ptr<IProgress> newProgress();
    /// The chooser used by moveToAlternative.
    void setSelectionAsker(ISelectionAsker *asker) { fAsker = asker; }
    /// Where the supplier list is read from (tests point it elsewhere).
    void setSupplierListResource(const QString &path)
    {
        fListResource = path;
        fList.reset();
    }
    /// The list the steps match (the built-in one unless set).
    void setSupplierList(const cleanse::SupplierList &list) { fList = list; }
    /// The list in use; reads the built-in one on first use.
    const cleanse::SupplierList &supplierList();
    /// The day the twelve-month sales window of step two ends on; an invalid date (the default)
    /// takes the system date when the step runs.
    void setAsOf(const QDate &day) { fAsOf = day; }
    /// The day step two's sales window ends on: the one set, else today's system date.
    QDate asOf() const { return fAsOf.isValid() ? fAsOf : QDate::currentDate(); }
    /// Whether step two sums each product's twelve months of sales (the default). A check that
    /// only compares a plan's decisions with the store needs none, and the sales lines are the
    /// most pages step two reads.
    void setReadsSales(bool reads) { fReadsSales = reads; }

    /// Matches the supplier list against the store; returns true when it ran to its end.
    /// An empty result shows the "nothing to do" notice; check hasSuppliers() after.
    bool LoadSupplierFile();
    /// Lists the active products of the ticked suppliers with alternatives and sales.
    bool CheckAffectedProducts();

    bool hasSuppliers() const { return !fSup->isEmpty(); }
    bool hasProducts() const { return !fPrd->isEmpty(); }
    int productCount() const { return fPrd->recordCount(); }
    /// Every supplier row in table order, filtered rows included; the table is left unfiltered
    /// on its first row.
    QList<cleanse::SupplierRow> suppliers();
    /// Every product row in table order, the same way.
    QList<cleanse::ProductRow> products();

    /// The suppliers unticked on the supplier list: step one ticks every one.
    int supplierDecisions();
    /// The products whose row differs from what step two proposed: the tick changed, moved to
    /// another supplier or the sell price changed.
    int productDecisions();

    /// Ticks (`retire`) or unticks every row of supplier `id`; false when the list has none.
    bool setSupplierRetired(qint64 id, bool retire);
    /// Retires or keeps product row `row` (its place in products()) and makes it the current row.
    void setProductRetired(int row, bool retire);
    /// The company of `suppId` among product row `row`'s alternatives, none when it is not one.
    std::optional<QString> alternativeCompany(int row, qint64 suppId);
    /// Moves product row `row` to `suppId`; a non-empty `exactPrice` becomes its new sell
    /// price, written as those digits by the apply.
    void moveProduct(int row, qint64 suppId, const QString &company, const QString &exactPrice);

    /// A product the cleanse keeps although it loses its only supplier.
    struct Orphan {
        qint64 sku = 0;
        QString description;
    };
    /// The products kept (unticked, not moved) whose retiring supplier is their only active,
    /// non-special-offer supplier, in table order, filtered rows included. Leaves the product
    /// table's filter and current row alone; with `showProgress` a progress display counts the rows.
    QList<Orphan> keptWithoutSupplier(bool showProgress = false);
    /// The question before the confirmation naming `orphans` (the first ten of them).
    static QString keptWithoutSupplierQuestion(const QList<Orphan> &orphans);

    /// Flips DEACTIVATE of the current row of `table` between "1" and "0".
    static void toggleDeactivate(MemTable &table);
    /// True when the current product row's supplier cell is a link (it has alternatives).
    bool supplierIsLink() const;
    /// Moves the current product row to another supplier (chooser when several).
    void moveToAlternative();
    /// The current product row's alternatives (supplier id and company) that the link offers:
    /// active, not on special offer, not being retired. Reads them on q2.
    QList<QPair<qint64, QString>> alternatives();
    /// Points the current product row at `suppId` and keeps the product.
    void moveTo(qint64 suppId, const QString &company);
    /// Keeps the exact decimal `text` of product `sid`'s new sell price, which the apply writes
    /// instead of the row's SELL_PRICE while that still reads as the same number.
    void setExactSellPrice(qint64 sid, const QString &text) { fExactPrices.insert(sid, text); }
    /// The exact text kept for `sid` when it reads as `shown`, else empty.
    QString exactSellPrice(qint64 sid, double shown) const;

    /// Reads a column's declared type from the system tables (one statement on q1).
    cleanse::ColumnType columnType(const QString &table, const QString &column);
    /// The ticked suppliers whose retired code ("#" and the id) TBL_SUPPLIERS.SUPP_CODE cannot
    /// hold; `column` receives the column's type. Reads the column's type once.
    QList<cleanse::SupplierRef> unstorableRetiredCodes(cleanse::ColumnType *column = nullptr);
    /// What "Sell Price" accepts, from TBL_PRODUCT_DETAILS.SELL_PRICE as the database declares
    /// it; read once per database.
    cleanse::PriceRule sellPriceRule();
    /// The refusal naming `suppliers`, which the apply raises before writing anything.
    static QString retiredCodeRefusal(const QList<cleanse::SupplierRef> &suppliers,
                                      const cleanse::ColumnType &column);

    /// Each product as the store holds it now, in order (none where there is no such product),
    /// a batch per round trip.
    std::vector<std::optional<cleansedb::ProductNow>> productsNow(const QList<qint64> &sids);
    /// Supplier `id`'s code as the store holds it now (read on q2), none when there is none.
    std::optional<QString> supplierCode(qint64 id);

    /// Counts the statements executed (benchmarks).
    qint64 statementsExecuted() const { return fStatements; }
    /// Opens `q` as one of the cleanse's statements: a stop-signal checkpoint, then counted.
    void openQuery(FbQuery &q);

private:
    struct ProductFields;
    // A product as the listing of its supplier gives it.
    struct ListedProduct {
        qint64 sid = 0, cid = 0, sku = 0, supplierId = 0;
        QString description, company, productCode;
        bool noPrice = true;
        double price = 0;
    };
    struct SupplierFound {
        qint64 id = 0;
        QString code, company;
    };
    QList<SupplierFound> findSuppliers(const QStringList &codes);
    SupplierFound findSupplier(const QString &code);
    /// The products of each supplier; `supplierDone` runs once for each supplier whose products
    /// have all arrived, in order.
    std::vector<QList<ListedProduct>> listProducts(const QList<qint64> &suppliers,
                                                   const std::function<void()> &supplierDone);
    void appendProductRow(ProductFields &fields, const ListedProduct &product, qint64 origSupp,
                          const QList<qint64> &alternativeIds, double sales);

    FbConnection &fConx;
    std::unique_ptr<FbQuery> fQ1;
    std::unique_ptr<FbQuery> fQ2;
    std::unique_ptr<MemTable> fSup;
    std::unique_ptr<MemTable> fPrd;
    QHash<qint64, QString> fExactPrices; ///< see setExactSellPrice
    /// What step two proposed for each product (by SID): the tick and the store's price.
    struct Proposal {
        bool retire = false;
        std::optional<double> price;
    };
    QHash<qint64, Proposal> fProposed;
    TSilentProgressFactory fSilent;
    IProgressFactory *fProgress = &fSilent;
    ISelectionAsker *fAsker = nullptr;
    QString fListResource = kSupplierListResource;
    std::optional<cleanse::SupplierList> fList;
    QDate fAsOf;
    bool fReadsSales = true;
    qint64 fStatements = 0;
    /// Suppliers ticked for retirement when the products were last checked: no alternatives.
    QSet<qint64> fRetiring;
    std::optional<cleanse::PriceRule> fPriceRule;
    QString fPriceRuleDatabase;
};
