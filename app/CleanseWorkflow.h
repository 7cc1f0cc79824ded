#pragma once
// The database work of the cleanse wizard, kept apart from the widgets so it runs the
// same under the window, the command-line report and the tests.
#include "app/SupplierList.h"
#include "platform/dataset/MemTable.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/uProgressSink.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

/// Asks the operator to tick entries of a selection list ("id@flag@text").
class ISelectionAsker
{
public:
    virtual ~ISelectionAsker() = default;
    /// Shows the chooser; on OK rewrites the flag field of each entry in place and returns true.
    virtual bool selectFromList(const QString &heading, const QString &subHeading, QStringList &list) = 0;
};

namespace cleanse
{

/// Today's date as the steps see it; tests and the report's --as-of set it.
QDate today();
/// Sets the date today() returns; an invalid date goes back to the system clock.
void setToday(const QDate &date);
/// The first day of the twelve-month sales window ending on `day`.
QDate twelveMonthsBefore(const QDate &day);

/// Result of the deferred start's database choice.
struct DatabaseChoice {
    QString path; ///< path to open (see resolveRegisteredPath), empty when none
    QString name; ///< display name; set only when the operator picked from several
    QString note; ///< for the operator: a Windows local path was replaced or refused; else empty
};

/// Picks a database from getDBDetails entries ("name;local;server;colour"): the only one
/// without asking, else through the chooser (first ticked entry wins). A Windows local path
/// gives way to the entry's server path, or to no path with a note.
DatabaseChoice chooseDatabase(const QStringList &registered, ISelectionAsker &asker);

/// A column's type as the database declares it in its system tables.
struct ColumnType {
    bool found = false;
    int type = 0;      ///< RDB$FIELD_TYPE
    int subType = 0;   ///< RDB$FIELD_SUB_TYPE (1 NUMERIC, 2 DECIMAL; 1 text blob)
    int length = 0;    ///< characters of a text column
    int precision = 0; ///< declared digits of NUMERIC / DECIMAL (0 for plain integers)
    int scale = 0;     ///< decimal places (RDB$FIELD_SCALE is their negative)
    bool isText() const { return type == 14 || type == 37; }
    bool isTextBlob() const { return type == 261 && subType == 1; }
    bool isExactNumber() const { return type == 7 || type == 8 || type == 16; }
    /// The type as SQL writes it, for messages ("VARCHAR(10)", "NUMERIC(18,4)").
    QString sqlName() const;
};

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

/// A supplier as the operator sees it on the supplier list.
struct SupplierRef {
    qint64 id = 0;
    QString code;
    QString company;
};

/// The apply refused before writing anything; the message says why and what to do.
class CleanseRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace cleanse

/// Owns the connection, the reusable queries and the two working sets, and runs the
/// three forward steps and the product grid's edits.
class CleanseWorkflow
{
public:
    /// Where the embedded supplier list is read from.
    static const QString kSupplierListResource;

    CleanseWorkflow();
    ~CleanseWorkflow();

    FbConnection &conx() { return *fConx; }
    FbQuery &q1() { return *fQ1; }
    FbQuery &q2() { return *fQ2; }
    MemTable &cdsSup() { return *fSup; }
    MemTable &cdsPrd() { return *fPrd; }

    /// Progress displays come from here (silent ones unless set).
    void setProgressFactory(IProgressFactory *factory);
    /// The chooser used by moveToAlternative.
    void setSelectionAsker(ISelectionAsker *asker) { fAsker = asker; }
    /// Where the built-in supplier list is read from (tests point it elsewhere).
    void setSupplierListResource(const QString &path)
    {
        fListResource = path;
        fList.reset();
    }
    /// The list the steps match (the built-in one unless set).
    void setSupplierList(const cleanse::SupplierList &list) { fList = list; }
    /// The list in use; reads the built-in one on first use.
    const cleanse::SupplierList &supplierList();

    /// Matches the supplier list against the store; returns true when it ran to its end.
    /// An empty result shows the "nothing to do" notice; check cdsSup().isEmpty() after.
    bool LoadSupplierFile();
    /// Lists the active products of the ticked suppliers with alternatives and sales.
    bool CheckAffectedProducts();
    /// Writes the cleanse in one transaction of its own and commits it retaining. On failure
    /// rolls all of it back and throws an OperatorFailure whose message says what happened and
    /// that nothing was changed. Refuses to start while another transaction is open.
    bool StartProcessing();
    /// The same in the caller's transaction on conx(), for example the snapshot the plan was
    /// checked in: commits it at the end, or rolls it back on failure.
    bool StartProcessing(FbTransaction &transaction);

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
    /// The name of the supplier the current product row was listed through, which a move to
    /// another supplier does not change.
    QString retiringSupplierName();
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

    /// The undo journal of the last committed apply (empty before one).
    QString lastJournal() const { return fLastJournal; }

    /// What the last committed apply changed: a move counts only where the product still had
    /// the chosen supplier's detail row when the apply ran.
    struct ApplyCounts {
        int productsRetired = 0;
        int productsMoved = 0;
        int suppliersRetired = 0;
    };
    ApplyCounts lastApplyCounts() const { return fLastCounts; }

    /// Counts the statements executed (benchmarks).
    qint64 statementsExecuted() const { return fStatements; }

private:
    std::unique_ptr<IProgress> newProgress();
    bool apply(FbTransaction *given);
    void openQuery(FbQuery &q);
    void execQuery(FbQuery &q);
    struct ProductFields;
    struct ListingColumns;
    void appendProductRow(ProductFields &fields, const ListingColumns &listing, qint64 origSupp, double dat1,
                          double dat2);

    std::unique_ptr<FbConnection> fConx;
    std::unique_ptr<FbQuery> fQ1;
    std::unique_ptr<FbQuery> fQ2;
    std::unique_ptr<FbQuery> fQ3; ///< the sales sum of step two, next to the alternatives on fQ2
    std::unique_ptr<MemTable> fSup;
    std::unique_ptr<MemTable> fPrd;
    QHash<qint64, QString> fExactPrices; ///< see setExactSellPrice
    TSilentProgressFactory fSilent;
    IProgressFactory *fProgress = &fSilent;
    ISelectionAsker *fAsker = nullptr;
    QString fListResource = kSupplierListResource;
    std::optional<cleanse::SupplierList> fList;
    qint64 fStatements = 0;
    /// Suppliers ticked for retirement when the products were last checked: no alternatives.
    QSet<qint64> fRetiring;
    std::optional<cleanse::PriceRule> fPriceRule;
    QString fPriceRuleDatabase;
    QString fLastJournal;
    ApplyCounts fLastCounts;
};
