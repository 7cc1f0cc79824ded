/*
 * Fills, reads back and edits the two in-memory working tables the wizard's grids show, moving
 * each field through the column descriptions' store and load functions. Step one's suppliers go in
 * with setSuppliers and step two's products with setProducts. setProducts also records each
 * product's proposed tick and store price by SID, which products() and productDecisions compare
 * with the rows as the operator left them. A typed or moved sell price keeps its exact decimal
 * text in a side table keyed by SID, handed back only while the float cell still reads as the same
 * number. Walks that must not disturb the grid use a cloned cursor.
 */
#include "app/WorkingSets.h"

#include "app/WorkingColumns.h"

#include <QLocale>
#include <QVariant>
#include <cmath>

namespace cleanse
{

// Fields are defined from the column lists before createDataSet builds each table; the sell price
// field then gets a text handler, so a typed price is checked and parsed before the cell accepts
// it.
WorkingSets::WorkingSets() : fSup(std::make_unique<MemTable>()), fPrd(std::make_unique<MemTable>())
{
    defineFields(*fSup, supplierColumns());
    defineFields(*fPrd, productColumns());
    fSup->createDataSet();
    fPrd->createDataSet();
    MemField price = fPrd->fieldByName(col::kSellPrice);
    price.setCurrency(true);
    // A typed price the store cannot hold is refused at the cell, not at the end of the apply.
    price.setOnSetText([this](const QString &text) {
        // The price rule is fetched for each typed price, and a failure to read it becomes a
        // MemTableError, which refuses the text and leaves the cell's old value.
        PriceRule rule;
        try {
            rule = fPriceRule();
        } catch (const std::exception &e) {
            throw MemTableError(QStringLiteral("The sell price was not changed: the store's price column "
                                               "could not be read. %1")
                                    .arg(QString::fromUtf8(e.what())));
        }
        QVariant value;
        QString error;
        QString exact;
        // parsePrice gives the value the cell stores, an error text for the refusal, and the exact
        // digits that are kept by SID for the apply.
        if (!parsePrice(text, QLocale(), rule, &value, &error, &exact))
            throw MemTableError(error);
        // The float cell cannot hold every price the column can; the apply writes the digits.
        setExactSellPrice(fPrd->fieldByName(col::kSid).asInteger(), exact);
        // The cell takes this parsed value, not the typed text.
        return value;
    });
}

WorkingSets::~WorkingSets() = default;

// Every supplier column is looked up by field with no check for an empty name, and fields[i] pairs
// with columns[i], so each supplier column must name a field of the table.
void WorkingSets::setSuppliers(const QList<SupplierRow> &rows)
{
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    sup.close();
    // close then createDataSet empties the table before step one's rows are appended.
    sup.createDataSet();
    const QList<WorkingColumn<SupplierRow>> &columns = supplierColumns();
    QList<MemField> fields;
    for (const auto &c : columns)
        fields << sup.fieldByName(c.field);
    for (const SupplierRow &row : rows) {
        sup.append();
        for (qsizetype i = 0; i < columns.size(); ++i)
            columns.at(i).store(row, fields[i]);
        sup.post();
    }
    sup.first();
}

// The proposals go with the rows, so productDecisions never compares against an earlier read.
void WorkingSets::clearProducts()
{
    fPrd->close();
    fPrd->createDataSet();
    fProposed.clear();
}

void WorkingSets::setProducts(const QList<ProductRow> &rows, const QList<qint64> &retiring)
{
    // Duplicate ids in `retiring` collapse into one set entry.
    fRetiring = QSet<qint64>(retiring.cbegin(), retiring.cend());
    clearProducts();
    MemTable &prd = *fPrd;
    // Fields are looked up once: the loop runs once per product.
    const QList<WorkingColumn<ProductRow>> &columns = productColumns();
    QList<std::pair<const WorkingColumn<ProductRow> *, MemField>> fields;
    for (const auto &c : columns)
        if (!c.field.isEmpty())
            fields.append({&c, prd.fieldByName(c.field)});
    for (const ProductRow &p : rows) {
        prd.append();
        for (auto &[column, field] : fields)
            column->store(p, field);
        prd.post();
        // Keyed by SID: when two rows share a SID, the later row's proposal replaces the earlier
        // one.
        fProposed.insert(p.sid, {p.retire, p.storePrice});
    }
    prd.first();
}

QList<SupplierRow> WorkingSets::suppliers()
{
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    const QList<WorkingColumn<SupplierRow>> &columns = supplierColumns();
    QList<MemField> fields;
    for (const auto &c : columns)
        fields << sup.fieldByName(c.field);
    QList<SupplierRow> out;
    out.reserve(sup.recordCount());
    // The walk is unfiltered, so filtered-out rows are included; it ends on the first row, which
    // moves the grid's current row.
    for (sup.first(); !sup.eof(); sup.next()) {
        SupplierRow r;
        for (qsizetype i = 0; i < columns.size(); ++i)
            columns.at(i).load(r, fields.at(i));
        out.append(std::move(r));
    }
    sup.first();
    return out;
}

QList<qint64> WorkingSets::tickedSuppliers()
{
    QList<qint64> out;
    // Goes through suppliers(), so the supplier table is left unfiltered on its first row.
    for (const SupplierRow &s : suppliers())
        if (s.retire)
            out << s.id;
    return out;
}

QList<ProductRow> WorkingSets::products()
{
    MemTable &prd = *fPrd;
    prd.setFiltered(false);
    // Fields are looked up once: the loop runs once per product.
    QList<std::pair<const WorkingColumn<ProductRow> *, MemField>> fields;
    for (const auto &c : productColumns())
        if (!c.field.isEmpty())
            fields.append({&c, prd.fieldByName(c.field)});
    QList<ProductRow> out;
    out.reserve(prd.recordCount());
    for (prd.first(); !prd.eof(); prd.next()) {
        ProductRow r;
        for (const auto &[column, field] : fields)
            column->load(r, field);
        // For example, kept text "12.345" with the cell showing 12.345 gives exactPrice "12.345";
        // after the cell is edited to 12.35 the text no longer reads as it, so exactPrice stays
        // empty and the float is used.
        if (r.sellPrice)
            r.exactPrice = exactSellPrice(r.sid, *r.sellPrice);
        // A SID with no proposal gets a default Proposal, so storePrice is empty.
        r.storePrice = fProposed.value(r.sid).price;
        out.append(std::move(r));
    }
    prd.first();
    return out;
}

// Step one ticks every supplier, so each unticked row is one decision: five suppliers with two
// unticked give 2.
int WorkingSets::supplierDecisions()
{
    int n = 0;
    for (const SupplierRow &s : suppliers())
        n += !s.retire;
    return n;
}

int WorkingSets::productDecisions()
{
    // A cursor of its own: the grid keeps its filter and current row.
    const std::unique_ptr<MemTable> prd = fPrd->clone();
    const MemField sid = prd->fieldByName(col::kSid), price = prd->fieldByName(col::kSellPrice),
                   deactivate = prd->fieldByName(col::kDeactivate), moveTo = prd->fieldByName(col::kSuppId);
    int n = 0;
    for (prd->first(); !prd->eof(); prd->next()) {
        // A SID missing from fProposed compares against a default proposal: not retired and no
        // price.
        const Proposal proposed = fProposed.value(sid.asInteger());
        const std::optional<double> now =
            price.isNull() ? std::nullopt : std::optional<double>(price.asFloat());
        const bool priceChanged =
            now.has_value() != proposed.price.has_value() || (now && std::abs(*now - *proposed.price) > 1e-9);
        // A row counts once however many of its tick, move and price differ. For example, a
        // proposal of retire with price 4.5 and a row still ticked, unmoved and at 4.5 adds 0; a
        // price of 4.6 adds 1.
        n += (deactivate.asInteger() == 1) != proposed.retire || !moveTo.isNull() || priceChanged;
    }
    return n;
}

bool WorkingSets::setSupplierRetired(qint64 id, bool retire)
{
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    const MemField supId = sup.fieldByName(col::kSuppId);
    bool found = false;
    // Every row carrying `id` is set, not only the first, and the walk ignores the filter and ends
    // on the first row.
    for (sup.first(); !sup.eof(); sup.next()) {
        if (supId.asInteger() != id)
            continue;
        found = true;
        sup.edit();
        sup.fieldByName(col::kDeactivate).setAsInteger(retire ? 1 : 0);
        sup.post();
    }
    sup.first();
    return found;
}

void WorkingSets::setProductRetired(int row, bool retire)
{
    MemTable &prd = *fPrd;
    // `row` counts from 0 while record numbers count from 1.
    prd.setRecNo(row + 1);
    prd.edit();
    prd.fieldByName(col::kDeactivate).setAsInteger(retire ? 1 : 0);
    prd.post();
}

void WorkingSets::setCurrentProduct(int row)
{
    fPrd->setRecNo(row + 1);
}

void WorkingSets::moveProduct(int row, qint64 suppId, const QString &company, const QString &exactPrice)
{
    MemTable &prd = *fPrd;
    prd.setRecNo(row + 1);
    // moveTo also clears DEACTIVATE, so a moved product is kept.
    moveTo(suppId, company);
    if (exactPrice.isEmpty())
        return;
    prd.edit();
    // The text is read with the C locale, so `exactPrice` must use '.' as its decimal point.
    prd.fieldByName(col::kSellPrice).setAsFloat(QLocale::c().toDouble(exactPrice));
    prd.post();
    // The grid's float cannot hold every price the column can: the written text goes on.
    setExactSellPrice(prd.fieldByName(col::kSid).asInteger(), exactPrice);
}

void WorkingSets::moveTo(qint64 suppId, const QString &company)
{
    MemTable &prd = *fPrd;
    prd.edit();
    // Acts on the current row; the caller positions the cursor first.
    prd.fieldByName(col::kSuppId).setAsInteger(suppId);
    prd.fieldByName(col::kSupplier).setAsString(company);
    prd.fieldByName(col::kDeactivate).setAsInteger(0);
    prd.post();
}

qint64 WorkingSets::currentSid() const
{
    return fPrd->fieldByName(col::kSid).asInteger();
}

qint64 WorkingSets::currentOriginalSupplier() const
{
    return fPrd->fieldByName(col::kOriginalSuppId).asInteger();
}

bool WorkingSets::supplierIsLink() const
{
    return fPrd->fieldByName(col::kAlternativeCount).asInteger() > 0;
}

void WorkingSets::toggleDeactivate(MemTable &table)
{
    table.edit();
    auto f = table.fieldByName(col::kDeactivate);
    // Turns 1 into 0 and 0 into 1; it relies on the field holding one of them.
    f.setAsInteger(1 - f.asInteger());
    table.post();
}

QString WorkingSets::exactSellPrice(qint64 sid, double shown) const
{
    const QString text = fExactPrices.value(sid);
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    // An unknown SID yields empty text, which does not parse, so the result is empty. The
    // comparison is exact: kept "19.99" with shown 19.99 returns "19.99", and with shown 20
    // returns empty.
    return ok && value == shown ? text : QString();
}

QList<WorkingSets::Orphan> WorkingSets::keptWithoutSupplier(IProgress *progress)
{
    // A cursor of its own walks every row: the grid keeps its filter and its current row, and
    // is not repainted for each product.
    const std::unique_ptr<MemTable> prd = fPrd->clone();
    if (progress)
        progress->InitialiseProgress(qint32(prd->recordCount()));
    const MemField deactivate = prd->fieldByName(col::kDeactivate), moveTo = prd->fieldByName(col::kSuppId),
                   alternatives = prd->fieldByName(col::kAlternativeCount), sku = prd->fieldByName(col::kSku),
                   description = prd->fieldByName(col::kDescription);
    QList<Orphan> out;
    for (prd->first(); !prd->eof(); prd->next()) {
        if (progress)
            progress->StepProgress();
        // A retired, moved or alternative-bearing product has a supplier after the cleanse; any
        // other row is reported.
        if (deactivate.asInteger() == 1 || !moveTo.isNull() || alternatives.asInteger() > 0)
            continue;
        out.append({sku.asInteger(), description.asString()});
    }
    return out;
}

} // namespace cleanse
