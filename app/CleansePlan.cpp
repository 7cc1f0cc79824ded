#include "app/CleansePlan.h"

#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <optional>

namespace cleanse
{

const QString kPlanMarker = QStringLiteral("plan_for_database");

bool parseCsv(const QString &text, QList<CsvRecord> *records, QString *error)
{
    records->clear();
    qsizetype i = text.startsWith(QChar(0xfeff)) ? 1 : 0;
    const qsizetype n = text.size();
    int line = 1;
    while (i < n) {
        CsvRecord rec;
        rec.line = line;
        QString field;
        bool endOfRecord = false;
        while (!endOfRecord) {
            if (i < n && text.at(i) == u'"') {
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        if (error)
                            *error = QStringLiteral("the quoted field that starts on line %1 is never closed")
                                         .arg(opened);
                        return false;
                    }
                    const QChar c = text.at(i++);
                    if (c == u'"') {
                        if (i < n && text.at(i) == u'"') {
                            field += u'"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == u'\n' || (c == u'\r' && !(i < n && text.at(i) == u'\n')))
                        ++line;
                    field += c;
                }
            }
            // Unquoted text, or what a spreadsheet left after a closing quote, up to the separator.
            while (i < n && text.at(i) != u',' && text.at(i) != u'\r' && text.at(i) != u'\n')
                field += text.at(i++);
            rec.fields << field;
            field.clear();
            if (i < n && text.at(i) == u',') {
                ++i;
                continue;
            }
            if (i < n && text.at(i) == u'\r')
                ++i;
            if (i < n && text.at(i) == u'\n')
                ++i;
            ++line;
            endOfRecord = true;
        }
        records->append(rec);
    }
    return true;
}

QString databaseIdentity(FbConnection &conx)
{
    FbQuery q(conx);
    q.setSQL(QStringLiteral("select rdb$get_context('SYSTEM', 'DB_NAME') from RDB$DATABASE"));
    q.open();
    const QString name = q.eof() ? QString() : q.fields(0).asString();
    q.close();
    return name;
}

QString planHeadingRow(const QString &database, const QDate &asOf, const QDateTime &madeAt)
{
    return QStringLiteral("%1,%2,as_of,%3,made_at,%4")
        .arg(kPlanMarker, csvField(database), asOf.toString(Qt::ISODate),
             madeAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
}

QString planFileName(const QString &databaseName)
{
    QString name = databaseName;
    for (QChar &c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'_';
    if (name.startsWith(u'.'))
        name.prepend(u'_'); // no hidden file, and never "." or ".."
    return name + QStringLiteral(".csv");
}

namespace
{

const char *const kColumns[] = {"supplier_id", "sid",     "cid",      "sell_price",
                                "proposed",    "move_to", "new_price"};

struct PlanRow {
    int line = 0;
    qint64 supplierId = 0;
    qint64 sid = 0;
    qint64 cid = 0;
    bool retire = true;
    QString sellPrice; ///< as the plan shows the current detail's price
    std::optional<qint64> moveTo;
    QVariant newPrice; ///< null: unchanged
};

class PlanReader
{
public:
    explicit PlanReader(CleanseWorkflow &wf) : fWf(wf) {}

    QList<PlanProblem> run(const QString &text)
    {
        QList<CsvRecord> records;
        QString error;
        if (!parseCsv(text, &records, &error)) {
            problem(0, QStringLiteral("The plan cannot be read: %1.").arg(error));
            return fProblems;
        }
        if (!readHeading(records) || !readHeader(records))
            return fProblems;
        readRows(records);
        if (fProblems.isEmpty())
            checkAgainstDatabase();
        std::stable_sort(fProblems.begin(), fProblems.end(),
                         [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
        return fProblems;
    }

private:
    void problem(int line, const QString &text) { fProblems.append({line, text}); }

    QString cell(const CsvRecord &r, const char *column) const
    {
        return r.fields.value(fColumn.value(QLatin1String(column), -1)).trimmed();
    }

    bool readHeading(const QList<CsvRecord> &records)
    {
        if (records.isEmpty() || records.first().fields.value(0).trimmed() != kPlanMarker) {
            problem(1,
                    QStringLiteral("The first row does not name the database the plan was made for, so this "
                                   "is no plan written by --report."));
            return false;
        }
        const QString planned = records.first().fields.value(1).trimmed();
        const QString here = databaseIdentity(fWf.conx());
        if (planned != here) {
            problem(1, QStringLiteral("The plan was made for the database %1, not for %2, which is open.")
                           .arg(planned, here));
            return false;
        }
        return true;
    }

    bool readHeader(const QList<CsvRecord> &records)
    {
        if (records.size() < 2) {
            problem(records.first().line + 1, QStringLiteral("The header row is missing."));
            return false;
        }
        const CsvRecord &header = records.at(1);
        for (int i = 0; i < header.fields.size(); ++i)
            fColumn.insert(header.fields.at(i).trimmed().toLower(), i);
        QStringList missing;
        for (const char *c : kColumns)
            if (!fColumn.contains(QLatin1String(c)))
                missing << QLatin1String(c);
        if (!missing.isEmpty())
            problem(header.line, QStringLiteral("The header row lacks the column(s) %1.")
                                     .arg(missing.join(QStringLiteral(", "))));
        return missing.isEmpty();
    }

    std::optional<qint64> id(const CsvRecord &r, const char *column, bool optional = false)
    {
        const QString text = cell(r, column);
        if (text.isEmpty() && optional)
            return std::nullopt;
        bool ok = false;
        const qint64 v = text.toLongLong(&ok);
        if (!ok || v <= 0) {
            problem(r.line, QStringLiteral("%1 \"%2\" is not an id.").arg(QLatin1String(column), text));
            return std::nullopt;
        }
        return v;
    }

    void readRows(const QList<CsvRecord> &records)
    {
        const QLocale c = QLocale::c();
        const PriceRule priceRule = fWf.sellPriceRule();
        for (qsizetype i = 2; i < records.size(); ++i) {
            const CsvRecord &r = records.at(i);
            if (std::all_of(r.fields.cbegin(), r.fields.cend(),
                            [](const QString &f) { return f.trimmed().isEmpty(); }))
                continue; // a blank row a spreadsheet left
            const int before = int(fProblems.size());
            PlanRow row;
            row.line = r.line;
            const QString proposed = cell(r, "proposed").toLower();
            if (proposed != QLatin1String("retire") && proposed != QLatin1String("keep"))
                problem(r.line, QStringLiteral("proposed is \"%1\"; it must be retire or keep.")
                                    .arg(cell(r, "proposed")));
            row.retire = proposed == QLatin1String("retire");
            row.supplierId = id(r, "supplier_id").value_or(0);
            const bool supplierRow = cell(r, "sid").isEmpty();
            if (supplierRow) {
                if (!cell(r, "move_to").isEmpty() || !cell(r, "new_price").isEmpty())
                    problem(r.line, QStringLiteral("move_to and new_price belong on product rows, not on a "
                                                   "supplier's row."));
                if (fProblems.size() != before)
                    continue;
                if (const auto first = fSupplierLine.value(row.supplierId)) {
                    problem(r.line, QStringLiteral("Supplier %1 already has its row on line %2.")
                                        .arg(row.supplierId)
                                        .arg(first));
                    continue;
                }
                fSupplierLine.insert(row.supplierId, r.line);
                fSuppliers.append(row);
                continue;
            }
            row.sid = id(r, "sid").value_or(0);
            row.cid = id(r, "cid").value_or(0);
            row.sellPrice = cell(r, "sell_price");
            row.moveTo = id(r, "move_to", true);
            const QString price = cell(r, "new_price");
            if (!price.isEmpty()) {
                QString error;
                if (!parsePrice(price, c, priceRule, &row.newPrice, &error))
                    problem(r.line,
                            QStringLiteral("new_price: %1")
                                .arg(error.remove(QStringLiteral("The sell price was not changed: "))));
            }
            if (row.retire && (row.moveTo || !price.isEmpty()))
                problem(r.line,
                        QStringLiteral("A product to retire is neither moved nor priced; clear move_to "
                                       "and new_price, or make it keep."));
            else if (!row.moveTo && !price.isEmpty())
                problem(r.line, QStringLiteral("new_price is written to the detail row of the supplier the "
                                               "product moves to; give move_to, or clear new_price."));
            if (fProblems.size() != before)
                continue;
            if (const auto first = fProductLine.value(row.sid)) {
                problem(r.line,
                        QStringLiteral("Product %1 already has its row on line %2.").arg(row.sid).arg(first));
                continue;
            }
            fProductLine.insert(row.sid, r.line);
            fProducts.append(row);
        }
    }

    void checkAgainstDatabase()
    {
        const FbReadTransaction reads(fWf.conx()); // the checks see one state of the database
        MemTable &sup = fWf.cdsSup();
        MemTable &prd = fWf.cdsPrd();
        fWf.LoadSupplierFile();

        // Suppliers: each must still be matched by the wholesaler's list; the plan decides
        // their ticks, and a supplier the plan does not name is not touched.
        QHash<qint64, bool> retireSupplier;
        for (const PlanRow &s : std::as_const(fSuppliers)) {
            if (!sup.locate(QStringLiteral("SUPP_ID"), s.supplierId)) {
                problem(s.line, supplierGone(s.supplierId));
                continue;
            }
            retireSupplier.insert(s.supplierId, s.retire);
        }
        for (sup.first(); !sup.eof(); sup.next()) {
            const qint64 id = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
            sup.edit();
            sup.fieldByName(QStringLiteral("DEACTIVATE"))
                .setAsInteger(retireSupplier.value(id, false) ? 1 : 0);
            sup.post();
        }
        sup.first();

        // Products: each must still be active with the current detail row the plan was made from.
        FbQuery &q = fWf.q2();
        for (const PlanRow &p : std::as_const(fProducts)) {
            if (!fSupplierLine.contains(p.supplierId)) {
                problem(p.line, QStringLiteral("Supplier %1, under which product %2 is listed, has no row of "
                                               "its own in the plan.")
                                    .arg(p.supplierId)
                                    .arg(p.sid));
                continue;
            }
            q.close();
            q.setSQL(QStringLiteral(
                "select p.IS_ACTIVE, p.CURRENT_CID, d.SUPP_ID, d.SELL_PRICE from TBL_PRODUCTS p\r\n"
                "  left join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n"
                " where p.SID = :SID"));
            q.params(0).setAsInteger(p.sid);
            q.open();
            if (q.eof()) {
                problem(p.line, QStringLiteral("No product has SID %1.").arg(p.sid));
                q.close();
                continue;
            }
            const bool active = q.fields(0).asString() == QLatin1String("Y");
            const qint64 cid = q.fields(1).asInteger();
            const qint64 supplier = q.fields(2).asInteger();
            const bool noPrice = q.fields(3).isNull();
            const double price = q.fields(3).asFloat();
            const QString priceText = q.fields(3).asString();
            q.close();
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
        for (prd.first(); !prd.eof(); prd.next()) {
            const qint64 sid = prd.fieldByName(QStringLiteral("SID")).asInteger();
            const qint64 from = prd.fieldByName(QStringLiteral("ORIGINAL_SUPP_ID")).asInteger();
            const PlanRow *p = bySid.value(sid);
            if (!p) {
                problem(fSupplierLine.value(from),
                        QStringLiteral("Product %1 (%2) of supplier %3 is affected now but has no row in the "
                                       "plan; make a new plan.")
                            .arg(sid)
                            .arg(prd.fieldByName(QStringLiteral("DESCRIPTION")).asString())
                            .arg(from));
                continue;
            }
            listed.insert(sid);
            prd.edit();
            prd.fieldByName(QStringLiteral("DEACTIVATE")).setAsInteger(p->retire ? 1 : 0);
            prd.post();
            if (p->moveTo)
                moveTo(*p);
        }
        prd.first();
        for (const PlanRow &p : std::as_const(fProducts))
            if (retireSupplier.value(p.supplierId, false) && !listed.contains(p.sid))
                problem(p.line,
                        QStringLiteral("Product %1 is not among the products the cleanse affects now; "
                                       "make a new plan.")
                            .arg(p.sid));
    }

    // Moves the current product row as the wizard's supplier link does, after checking that the
    // plan's supplier is one the link would offer.
    void moveTo(const PlanRow &p)
    {
        MemTable &prd = fWf.cdsPrd();
        MemTable &sup = fWf.cdsSup();
        if (sup.locate(QStringLiteral("SUPP_ID"), *p.moveTo) &&
            sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() > 0) {
            problem(p.line, QStringLiteral("move_to %1 is a supplier the plan retires.").arg(*p.moveTo));
            return;
        }
        std::optional<QString> company;
        for (const auto &[id, name] : fWf.alternatives())
            if (id == *p.moveTo)
                company = name;
        if (!company) {
            problem(p.line,
                    QStringLiteral("move_to %1 is not an active supplier of product %2 outside special "
                                   "offers.")
                        .arg(*p.moveTo)
                        .arg(p.sid));
            return;
        }
        fWf.moveTo(*p.moveTo, *company);
        if (!p.newPrice.isNull()) {
            prd.edit();
            prd.fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(p.newPrice.toDouble());
            prd.post();
        }
    }

    QString supplierGone(qint64 id)
    {
        FbQuery &q = fWf.q2();
        q.close();
        q.setSQL(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = :SUP"));
        q.params(0).setAsInteger(id);
        q.open();
        const bool found = !q.eof();
        const QString code = found ? q.fields(0).asString() : QString();
        q.close();
        if (!found)
            return QStringLiteral("No supplier has id %1.").arg(id);
        return QStringLiteral(
                   "Supplier %1 is no longer on the wholesaler's list of this database (its code is "
                   "now \"%2\"); it changed since the plan was made.")
            .arg(id)
            .arg(code);
    }

    CleanseWorkflow &fWf;
    QList<PlanProblem> fProblems;
    QHash<QString, int> fColumn;
    QList<PlanRow> fSuppliers;
    QList<PlanRow> fProducts;
    QHash<qint64, int> fSupplierLine;
    QHash<qint64, int> fProductLine;
};

} // namespace

QList<PlanProblem> loadPlan(CleanseWorkflow &wf, const QString &text)
{
    return PlanReader(wf).run(text);
}

} // namespace cleanse
