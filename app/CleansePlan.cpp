#include "app/CleansePlan.h"

#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace cleanse
{

const QString kPlanMarker = QStringLiteral("plan_for_database");

namespace
{

/// Longest record and most fields a plan row can need; anything longer is no plan.
constexpr qsizetype kMaxRecordChars = 1 << 20;
constexpr qsizetype kMaxFields = 1024;
/// Problems listed before the reading stops.
constexpr qsizetype kMaxProblems = 1000;

/// The reader of a plan's records, with the plan's limits.
csv::Reader planCsv(std::function<bool(QString *)> more)
{
    csv::Reader::Limits limits;
    limits.maxRecordChars = kMaxRecordChars;
    limits.maxFields = kMaxFields;
    return csv::Reader(std::move(more), u',', limits);
}

/// Why `reader` failed, as the plan's messages say it.
QString csvFailure(const csv::Reader &reader)
{
    if (reader.failure() == csv::Reader::Failure::TooLong)
        return QStringLiteral(
                   "the row that starts on line %1 is longer than any plan row, so this is no plan "
                   "written by --report")
            .arg(reader.failureLine());
    return QStringLiteral("the quoted field that starts on line %1 is never closed")
        .arg(reader.failureLine());
}

/// The decoded text of `in`, in chunks; a UTF-8 or UTF-16 byte-order mark chooses the encoding
/// and is dropped.
class DecodedInput
{
public:
    explicit DecodedInput(QIODevice &in) : fIn(in)
    {
        const QByteArray head = in.peek(3);
        QStringConverter::Encoding encoding = QStringConverter::Utf8;
        if (head.startsWith("\xff\xfe")) {
            encoding = QStringConverter::Utf16LE;
            in.skip(2);
        } else if (head.startsWith("\xfe\xff")) {
            encoding = QStringConverter::Utf16BE;
            in.skip(2);
        } else if (head.startsWith("\xef\xbb\xbf")) {
            in.skip(3);
        }
        fDecoder = QStringDecoder(encoding);
    }

    /// The next chunk of text; false at the end.
    bool more(QString *chunk)
    {
        while (!fDone) {
            const QByteArray bytes = fIn.read(1 << 16);
            if (bytes.isEmpty())
                fDone = true;
            *chunk = fDecoder.decode(bytes);
            if (!chunk->isEmpty())
                return true;
        }
        return false;
    }

private:
    QIODevice &fIn;
    QStringDecoder fDecoder;
    bool fDone = false;
};

} // namespace

bool parseCsv(const QString &text, QList<CsvRecord> *records, QString *error)
{
    records->clear();
    bool given = false;
    csv::Reader reader = planCsv([&](QString *chunk) {
        if (given)
            return false;
        given = true;
        *chunk = text.startsWith(QChar(0xfeff)) ? text.mid(1) : text;
        return !chunk->isEmpty();
    });
    CsvRecord rec;
    for (;;) {
        switch (reader.next(&rec)) {
        case csv::Reader::Result::Record:
            records->append(rec);
            break;
        case csv::Reader::Result::End:
            return true;
        case csv::Reader::Result::Failed:
            if (error)
                *error = csvFailure(reader);
            return false;
        }
    }
}

QString planHeadingRow(const cleansedb::DatabaseIdentity &database, const QDate &asOf,
                       const QDateTime &madeAt, const SupplierListIdentity &list)
{
    QString row = QStringLiteral("%1,%2,as_of,%3,made_at,%4")
                      .arg(kPlanMarker, csvField(database.file), asOf.toString(Qt::ISODate),
                           madeAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    if (!database.server.isEmpty())
        row += QStringLiteral(",server,") + csvField(database.server);
    // "2026-12-16 at 20:21:05.4410": a spreadsheet keeps it as text, where it would turn a date
    // and time into its own format and drop the fraction.
    if (!database.created.isEmpty())
        row += QStringLiteral(",database_created,") +
               csvField(QString(database.created).replace(QLatin1Char(' '), QStringLiteral(" at ")));
    if (list.isKnown())
        row += QStringLiteral(",supplier_list,%1,list_lines,%2,list_sha256,%3")
                   .arg(csvField(list.name))
                   .arg(list.lines)
                   .arg(list.sha256);
    return row;
}

QString planFileName(const QString &databaseName)
{
    QString name = databaseName;
    for (QChar &c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'_';
    if (name.startsWith(u'.'))
        name.prepend(u'_'); // no hidden file, and never "." or ".."
    const QString ext = QStringLiteral(".csv");
    constexpr qsizetype kMaxBytes = 255; // a file name's limit on the usual file systems
    if (name.toUtf8().size() + ext.size() <= kMaxBytes)
        return name + ext;
    const QString tag =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(databaseName.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const qsizetype room = kMaxBytes - ext.size() - tag.size();
    qsizetype bytes = 0;
    qsizetype cut = 0;
    while (cut < name.size()) {
        const qsizetype width = name.at(cut).isHighSurrogate() && cut + 1 < name.size() ? 2 : 1;
        const qsizetype size = name.mid(cut, width).toUtf8().size();
        if (bytes + size > room)
            break;
        bytes += size;
        cut += width;
    }
    return name.left(cut) + tag + ext;
}

namespace
{

// The report's columns the reader takes the plan's rows from, in report order.
QStringList planColumns()
{
    QStringList out;
    for (const WorkingColumn<ProductRow> &c : productColumns())
        if (c.planReads)
            out << c.report;
    return out;
}

/// Largest id the store's INTEGER id columns hold.
constexpr qint64 kMaxId = 2147483647;

/// A price as a plan writes it: digits, and a "." before any decimals (a sign where allowed).
bool plainDecimal(const QString &text, bool signAllowed)
{
    qsizetype i = signAllowed && text.startsWith(u'-') ? 1 : 0;
    qsizetype digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

QString notPlainPrice(const char *column, const QString &text)
{
    return QStringLiteral("%1: \"%2\" is not a price as a plan writes it: digits with a \".\" before any "
                          "decimals (as in 1234.50), without digit grouping, decimal comma or currency "
                          "symbol.")
        .arg(QLatin1String(column), text);
}

/// Reads the records of a plan after its first row has been checked.
class PlanTextReader
{
public:
    explicit PlanTextReader(QIODevice &in)
        : fInput(in), fCsv(planCsv([this](QString *chunk) { return fInput.more(chunk); }))
    {
    }

    PlanText run()
    {
        if (!readHeading() || !readHeader())
            return std::move(fOut);
        CsvRecord r;
        while (!full() && next(&r))
            readRow(r);
        if (full())
            fOut.problems.append({0, QStringLiteral("The plan has more than %1 problems; the rows after "
                                                    "these were not read.")
                                         .arg(kMaxProblems)});
        return std::move(fOut);
    }

private:
    void problem(int line, const QString &text) { fOut.problems.append({line, text}); }
    bool full() const { return fOut.problems.size() >= kMaxProblems; }

    /// The next record; false at the end or on a record that cannot be read (a problem).
    bool next(CsvRecord *r)
    {
        switch (fCsv.next(r)) {
        case csv::Reader::Result::Record:
            return true;
        case csv::Reader::Result::End:
            return false;
        case csv::Reader::Result::Failed:
            break;
        }
        problem(0, QStringLiteral("The plan cannot be read: %1.").arg(csvFailure(fCsv)));
        return false;
    }

    static bool blank(const CsvRecord &r)
    {
        return std::all_of(r.fields.cbegin(), r.fields.cend(),
                           [](const QString &f) { return f.trimmed().isEmpty(); });
    }

    QString cell(const CsvRecord &r, const char *column) const
    {
        return r.fields.value(fColumn.value(QLatin1String(column), -1)).trimmed();
    }

    // The first characters decide whether this is a plan at all, before the rest is read.
    bool readHeading()
    {
        QString head = fCsv.lookAhead(kPlanMarker.size() + 4).toString();
        if (head.startsWith(QChar(0xfeff)))
            head.remove(0, 1);
        const bool quoted = head.startsWith(u'"');
        const QString after = head.mid(kPlanMarker.size() + (quoted ? 2 : 0), 1);
        const bool marked = head.mid(quoted ? 1 : 0, kPlanMarker.size()) == kPlanMarker &&
                            (!quoted || head.mid(kPlanMarker.size() + 1, 1) == QLatin1String("\""));
        if (!marked || after != QLatin1String(",")) {
            problem(1, marked && after == QLatin1String(";")
                           ? QStringLiteral("The plan's fields are separated by semicolons, as a spreadsheet "
                                            "set to decimal commas saves CSV; save it as CSV UTF-8 with "
                                            "commas.")
                       : marked && after == QLatin1String("\t")
                           ? QStringLiteral("The plan's fields are separated by tabs, as a spreadsheet saves "
                                            "text; save it as CSV UTF-8 with commas.")
                       : head.contains(QChar(0))
                           ? QStringLiteral("The plan is UTF-16 text without a byte-order mark; save it as "
                                            "CSV UTF-8 with commas.")
                           : QStringLiteral("The first row does not name the database the plan was made "
                                            "for, so this is no plan written by --report."));
            return false;
        }
        CsvRecord r;
        if (!next(&r))
            return false;
        fOut.database.file = r.fields.value(1).trimmed();
        // Named values follow in pairs; older plans end after "made_at".
        for (int i = 2; i + 1 < r.fields.size(); i += 2) {
            const QString key = r.fields.at(i).trimmed(), value = r.fields.at(i + 1).trimmed();
            if (key == QLatin1String("server"))
                fOut.database.server = value.toLower();
            else if (key == QLatin1String("database_created"))
                fOut.database.created = QString(value).replace(QStringLiteral(" at "), QStringLiteral(" "));
            else if (key == QLatin1String("supplier_list"))
                fOut.list.name = value;
            else if (key == QLatin1String("list_lines"))
                fOut.list.lines = value.toInt();
            else if (key == QLatin1String("list_sha256"))
                fOut.list.sha256 = value.toLower();
        }
        return true;
    }

    bool readHeader()
    {
        CsvRecord header;
        bool found = false;
        while (!found && next(&header))
            found = !blank(header); // blank rows a spreadsheet left under the first
        if (!found) {
            if (fOut.problems.isEmpty())
                problem(2, QStringLiteral("The header row is missing."));
            return false;
        }
        fOut.headerLine = header.line;
        // A column named twice (a copy a spreadsheet user made beside it) leaves no telling which
        // holds the decisions.
        QStringList twice;
        for (int i = 0; i < header.fields.size(); ++i) {
            const QString name = header.fields.at(i).trimmed().toLower();
            if (!name.isEmpty() && fColumn.contains(name))
                twice << QStringLiteral("%1 (columns %2 and %3)")
                             .arg(name)
                             .arg(fColumn.value(name) + 1)
                             .arg(i + 1);
            else
                fColumn.insert(name, i);
        }
        if (!twice.isEmpty()) {
            problem(header.line,
                    QStringLiteral("The header row names the column(s) %1 twice; keep one of each.")
                        .arg(twice.join(QStringLiteral(", "))));
            return false;
        }
        QStringList missing;
        for (const QString &c : planColumns())
            if (!fColumn.contains(c))
                missing << c;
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
        if (v > kMaxId) {
            problem(r.line, QStringLiteral("%1 \"%2\" is not an id: ids run from 1 to %3.")
                                .arg(QLatin1String(column), text)
                                .arg(kMaxId));
            return std::nullopt;
        }
        return v;
    }

    void readRow(const CsvRecord &r)
    {
        if (blank(r))
            return; // a blank row a spreadsheet left
        const qsizetype before = fOut.problems.size();
        PlanRow row;
        row.line = r.line;
        const QString proposed = cell(r, "proposed").toLower();
        if (proposed != QLatin1String("retire") && proposed != QLatin1String("keep"))
            problem(
                r.line,
                QStringLiteral("proposed is \"%1\"; it must be retire or keep.").arg(cell(r, "proposed")));
        row.retire = proposed == QLatin1String("retire");
        row.supplierId = id(r, "supplier_id").value_or(0);
        if (cell(r, "sid").isEmpty()) {
            if (!cell(r, "move_to").isEmpty() || !cell(r, "new_price").isEmpty())
                problem(r.line, QStringLiteral("move_to and new_price belong on product rows, not on a "
                                               "supplier's row."));
            if (fOut.problems.size() != before)
                return;
            if (const auto first = fSupplierLine.value(row.supplierId)) {
                problem(r.line, QStringLiteral("Supplier %1 already has its row on line %2.")
                                    .arg(row.supplierId)
                                    .arg(first));
                return;
            }
            fSupplierLine.insert(row.supplierId, r.line);
            fOut.suppliers.append(std::move(row));
            return;
        }
        row.sid = id(r, "sid").value_or(0);
        row.cid = id(r, "cid").value_or(0);
        row.sellPrice = cell(r, "sell_price");
        if (!row.sellPrice.isEmpty() && !plainDecimal(row.sellPrice, true))
            problem(r.line, notPlainPrice("sell_price", row.sellPrice));
        row.moveTo = id(r, "move_to", true);
        row.newPrice = cell(r, "new_price");
        if (!row.newPrice.isEmpty() && !plainDecimal(row.newPrice, false))
            problem(r.line, notPlainPrice("new_price", row.newPrice));
        if (row.retire && (row.moveTo || !row.newPrice.isEmpty()))
            problem(r.line, QStringLiteral("A product to retire is neither moved nor priced; clear move_to "
                                           "and new_price, or make it keep."));
        else if (!row.moveTo && !row.newPrice.isEmpty())
            problem(r.line, QStringLiteral("new_price is written to the detail row of the supplier the "
                                           "product moves to; give move_to, or clear new_price."));
        if (fOut.problems.size() != before)
            return;
        if (const auto first = fProductLine.value(row.sid)) {
            problem(r.line,
                    QStringLiteral("Product %1 already has its row on line %2.").arg(row.sid).arg(first));
            return;
        }
        fProductLine.insert(row.sid, r.line);
        fOut.products.append(std::move(row));
    }

    DecodedInput fInput;
    csv::Reader fCsv;
    PlanText fOut;
    QHash<QString, int> fColumn;
    QHash<qint64, int> fSupplierLine;
    QHash<qint64, int> fProductLine;
};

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
                                     .arg(kMaxProblems)});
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
    bool full() const { return fProblems.size() >= kMaxProblems; }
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

PlanText readPlanText(QIODevice &in)
{
    return PlanTextReader(in).run();
}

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
