#include "app/PlanCheck.h"

#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>

namespace cleanse
{

namespace
{

/// Checks a plan that reads well against the database and loads its decisions.
class PlanReader
{
public:
    explicit PlanReader(CleanseWorkflow &wf) : fWf(wf), fQuery(wf.conx()) {}

    QList<PlanProblem> run(QIODevice &in)
    {
        PlanText plan = readPlanText(in);
        if (plan.headerLine == 0 && !plan.problems.isEmpty())
            return plan.problems; // no plan, or none that can be read
        // Whatever --database said: another store keeps its database at the same path, so a plan
        // names the server and the database's creation time too (older plans only the file).
        cleansedb::DatabaseIdentity here = cleansedb::identifyDatabase(fWf.conx());
        if (cleansedb::matchIdentity(plan.database, here) != cleansedb::IdentityMatch::Same) {
            if (plan.database.server.isEmpty())
                here.server.clear();
            if (plan.database.created.isEmpty())
                here.created.clear();
            return {{1, QStringLiteral("The plan was made for the database %1, not for %2, which is open.")
                            .arg(plan.database.describe(), here.describe())}};
        }
        const SupplierListIdentity used = fWf.supplierList().identity();
        if (plan.list.isKnown() && plan.list.sha256 != used.sha256)
            return {
                {1, QStringLiteral("The plan was made from %1, not from %2, which this run uses; apply it "
                                   "with --supplier-list naming the list it was made from, or make a "
                                   "new plan with --report.")
                        .arg(plan.list.describe(), used.describe())}};
        fProblems = std::move(plan.problems);
        fHeaderLine = plan.headerLine;
        fSuppliers = std::move(plan.suppliers);
        fProducts = std::move(plan.products);
        for (const PlanRow &s : std::as_const(fSuppliers))
            fSupplierLine.insert(s.supplierId, s.line);
        if (fProblems.isEmpty())
            checkPrices();
        if (fProblems.isEmpty())
            checkAgainstDatabase();
        std::stable_sort(fProblems.begin(), fProblems.end(),
                         [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
        if (fCut)
            fProblems.append({0, QStringLiteral("The plan has more than %1 problems; the rows after these "
                                                "were not checked.")
                                     .arg(kMaxPlanProblems)});
        return fProblems;
    }

private:
    void problem(int line, const QString &text)
    {
        if (!full())
            fProblems.append({line, text});
        else
            fCut = true;
    }
    bool full() const { return fProblems.size() >= kMaxPlanProblems; }
    /// True once the problems are too many to check on.
    bool stop()
    {
        fCut = fCut || full();
        return fCut;
    }

    // A new price must also fit the store's column.
    void checkPrices()
    {
        bool any = false;
        for (const PlanRow &p : std::as_const(fProducts))
            any = any || !p.newPrice.isEmpty();
        if (!any)
            return;
        const PriceRule rule = fWf.sellPriceRule();
        for (const PlanRow &p : std::as_const(fProducts)) {
            QString error;
            if (!p.newPrice.isEmpty() && !parsePrice(p.newPrice, QLocale::c(), rule, nullptr, &error))
                problem(p.line, QStringLiteral("new_price: %1")
                                    .arg(error.remove(QStringLiteral("The sell price was not changed: "))));
        }
    }

    // In the apply's transaction, the rows the check reads are locked first: from then on nobody
    // else can change them until the apply has committed or rolled back, so what the check saw
    // is what the apply overwrites. One that another program is changing fails the apply.
    void lockPlanRows()
    {
        QList<qint64> suppliers, sids, cids;
        for (const PlanRow &s : std::as_const(fSuppliers))
            suppliers << s.supplierId;
        for (const PlanRow &p : std::as_const(fProducts)) {
            sids << p.sid;
            if (p.cid > 0)
                cids << p.cid;
        }
        cleansedb::lockRows(fWf.conx(), cleansedb::kLockSupplier, suppliers);
        cleansedb::lockRows(fWf.conx(), cleansedb::kLockProduct, sids);
        cleansedb::lockRows(fWf.conx(), cleansedb::kLockDetail, cids);
    }

    void checkAgainstDatabase()
    {
        if (fWf.conx().inTransaction())
            lockPlanRows();
        const FbReadTransaction reads(fWf.conx()); // the checks see one state of the database
        WorkingSets &review = fWf.working();
        fWf.LoadSupplierFile();

        // Suppliers: each must still be matched by the wholesaler's list, and each supplier the
        // list matches must have its row; the plan decides their ticks.
        QHash<qint64, bool> retireSupplier;
        QSet<qint64> matched;
        for (const SupplierRow &row : review.suppliers())
            matched.insert(row.id);
        for (const PlanRow &s : std::as_const(fSuppliers)) {
            if (stop())
                break;
            if (!matched.contains(s.supplierId)) {
                problem(s.line, supplierGone(s.supplierId));
                continue;
            }
            retireSupplier.insert(s.supplierId, s.retire);
        }
        for (const SupplierRow &row : review.suppliers()) {
            if (!fSupplierLine.contains(row.id))
                problem(fHeaderLine,
                        QStringLiteral("Supplier %1 (code %2, %3) is matched by the wholesaler's list but "
                                       "has no row in the plan; make a new plan.")
                            .arg(row.id)
                            .arg(row.code, row.company));
        }
        for (auto it = matched.cbegin(); it != matched.cend(); ++it)
            review.setSupplierRetired(*it, retireSupplier.value(*it, false));

        // Products: each must still be active with the current detail row the plan was made from.
        // Their rows are read first, a batch per round trip.
        QList<qint64> toRead;
        for (const PlanRow &p : std::as_const(fProducts))
            if (fSupplierLine.contains(p.supplierId))
                toRead << p.sid;
        const std::vector<std::optional<cleansedb::ProductNow>> nowRows = productsNow(toRead);
        size_t nextRead = 0;
        for (const PlanRow &p : std::as_const(fProducts)) {
            if (stop())
                break;
            if (!fSupplierLine.contains(p.supplierId)) {
                problem(p.line, QStringLiteral("Supplier %1, under which product %2 is listed, has no row of "
                                               "its own in the plan.")
                                    .arg(p.supplierId)
                                    .arg(p.sid));
                continue;
            }
            const std::optional<cleansedb::ProductNow> &now = nowRows[nextRead++];
            if (!now) {
                problem(p.line, QStringLiteral("No product has SID %1.").arg(p.sid));
                continue;
            }
            const bool active = now->active;
            const qint64 cid = now->currentCid;
            const qint64 supplier = now->supplierId;
            const bool noPrice = now->noPrice;
            const double price = now->price;
            const QString priceText = now->priceText;
            // The price the reviewer saw is the one a move without new_price carries over; a
            // sell_price typed over in the plan would otherwise be ignored without a word.
            bool priceOk = false;
            const double planned = QLocale::c().toDouble(p.sellPrice, &priceOk);
            const bool samePrice =
                noPrice ? p.sellPrice.isEmpty() : priceOk && std::abs(planned - price) < 0.00005;
            if (!active)
                problem(p.line,
                        QStringLiteral("Product %1 is no longer active; it changed since the plan was "
                                       "made.")
                            .arg(p.sid));
            else if (cid != p.cid || supplier != p.supplierId)
                problem(p.line,
                        QStringLiteral("Product %1 changed since the plan was made: its current detail "
                                       "row is now %2 of supplier %3, the plan has %4 of supplier %5.")
                            .arg(p.sid)
                            .arg(cid)
                            .arg(supplier)
                            .arg(p.cid)
                            .arg(p.supplierId));
            else if (!samePrice)
                problem(p.line,
                        QStringLiteral("Product %1 changed since the plan was made: its sell price is now "
                                       "\"%2\", the plan has \"%3\". A new price goes in new_price, with "
                                       "move_to.")
                            .arg(p.sid)
                            .arg(noPrice ? QString() : priceText, p.sellPrice));
            else if (!retireSupplier.value(p.supplierId, true) && (p.retire || p.moveTo))
                problem(p.line,
                        QStringLiteral("Product %1 belongs to supplier %2, which the plan keeps, so it "
                                       "is not changed; make its row keep without move_to or "
                                       "new_price.")
                            .arg(p.sid)
                            .arg(p.supplierId));
        }
        if (!fProblems.isEmpty())
            return;

        // The wizard's own listing of the suppliers the plan retires, then the plan's decisions
        // on its rows; every listed product must have been reviewed.
        fWf.CheckAffectedProducts();
        QHash<qint64, const PlanRow *> bySid;
        for (const PlanRow &p : std::as_const(fProducts))
            bySid.insert(p.sid, &p);
        QSet<qint64> listed;
        const QList<ProductRow> rows = review.products();
        for (int i = 0; i < rows.size(); ++i) {
            const ProductRow &row = rows.at(i);
            const PlanRow *p = bySid.value(row.sid);
            if (!p) {
                problem(fSupplierLine.value(row.originalSupplierId),
                        QStringLiteral("Product %1 (%2) of supplier %3 is affected now but has no row in the "
                                       "plan; make a new plan.")
                            .arg(row.sid)
                            .arg(row.description)
                            .arg(row.originalSupplierId));
                continue;
            }
            listed.insert(row.sid);
            review.setProductRetired(i, p->retire);
            if (p->moveTo)
                moveTo(i, *p);
        }
        for (const PlanRow &p : std::as_const(fProducts))
            if (retireSupplier.value(p.supplierId, false) && !listed.contains(p.sid))
                problem(p.line,
                        QStringLiteral("Product %1 is not among the products the cleanse affects now; "
                                       "make a new plan.")
                            .arg(p.sid));
    }

    // Moves product row `row` as the wizard's supplier link does, after checking that the
    // plan's supplier is one the link would offer.
    void moveTo(int row, const PlanRow &p)
    {
        WorkingSets &review = fWf.working();
        for (const SupplierRow &s : review.suppliers()) {
            if (s.id != *p.moveTo)
                continue;
            if (s.retire) {
                problem(p.line, QStringLiteral("move_to %1 is a supplier the plan retires.").arg(*p.moveTo));
                return;
            }
            break;
        }
        const std::optional<QString> company = fWf.alternativeCompany(row, *p.moveTo);
        if (!company) {
            problem(p.line,
                    QStringLiteral("move_to %1 is not an active supplier of product %2 outside special "
                                   "offers.")
                        .arg(*p.moveTo)
                        .arg(p.sid));
            return;
        }
        review.moveProduct(row, *p.moveTo, *company, p.newPrice);
    }

    QString supplierGone(qint64 id)
    {
        const std::optional<QString> code = cleansedb::supplierCode(fQuery, id);
        if (!code)
            return QStringLiteral("No supplier has id %1.").arg(id);
        return QStringLiteral(
                   "Supplier %1 is no longer on the wholesaler's list of this database (its code is "
                   "now \"%2\"); it changed since the plan was made.")
            .arg(id)
            .arg(*code);
    }

    // Each product as the store holds it now, in order (none where there is no such product),
    // a batch per round trip.
    std::vector<std::optional<cleansedb::ProductNow>> productsNow(const QList<qint64> &sids)
    {
        fWf.meter().checkPoint();
        fWf.meter().count(sids.size());
        return cleansedb::productsNow(fWf.conx(), sids);
    }

    CleanseWorkflow &fWf;
    FbQuery fQuery; ///< the supplier code look-ups
    QList<PlanProblem> fProblems;
    bool fCut = false; ///< problems were left out
    int fHeaderLine = 0;
    QList<PlanRow> fSuppliers;
    QList<PlanRow> fProducts;
    QHash<qint64, int> fSupplierLine;
};

} // namespace

QList<PlanProblem> loadPlan(CleanseWorkflow &wf, QIODevice &in)
{
    return PlanReader(wf).run(in);
}

QList<PlanProblem> loadPlan(CleanseWorkflow &wf, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return loadPlan(wf, buffer);
}

} // namespace cleanse
