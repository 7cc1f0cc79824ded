#include "app/CleanseReport.h"

#include "app/CleanseWorkflow.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>

namespace cleanse
{

const QString kReportHeader = QStringLiteral(
    "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,sell_price,alternatives,"
    "sales_12m,proposed,move_to,new_price");

QString csvField(const QString &value)
{
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"')) &&
        !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace
{
QString number(double v)
{
    return QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
}

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &v : fields)
        quoted << csvField(v);
    return quoted.join(QLatin1Char(','));
}
} // namespace

QString reportCsv(CleanseWorkflow &wf)
{
    MemTable &sup = wf.cdsSup();
    MemTable &prd = wf.cdsPrd();

    QHash<qint64, QString> codes;
    for (sup.first(); !sup.eof(); sup.next())
        codes.insert(sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger(),
                     sup.fieldByName(QStringLiteral("SUPP_CODE")).asString());

    // Product rows in the order the step listed them, with the supplier each came through.
    QList<QPair<qint64, QString>> products;
    for (prd.first(); !prd.eof(); prd.next()) {
        const auto f = [&prd](const char *name) { return prd.fieldByName(QLatin1String(name)); };
        const qint64 supplierId = f("ORIGINAL_SUPP_ID").asInteger();
        const QStringList row = {
            QString::number(supplierId),
            codes.value(supplierId),
            f("SUPPLIER").asString(),
            QString::number(f("SID").asInteger()),
            QString::number(f("CID").asInteger()),
            QString::number(f("SKU").asInteger()),
            f("PRODUCT_CODE").asString(),
            f("DESCRIPTION").asString(),
            f("SELL_PRICE").isNull() ? QString() : number(f("SELL_PRICE").asFloat()),
            QString::number(f("ALTERNATIVE_COUNT").asInteger()),
            number(f("SAL").asFloat()),
            f("DEACTIVATE").asInteger() == 1 ? QStringLiteral("retire") : QStringLiteral("keep"),
            QString(), // move_to and new_price: the operator's to fill in
            QString(),
        };
        products.append({supplierId, csvLine(row)});
    }
    prd.first();

    // Suppliers in list order, each a row of its own, which decides whether it retires, followed
    // by the products listed through it.
    const QString eol = QStringLiteral("\r\n");
    QString out = kReportHeader + eol;
    qsizetype next = 0;
    QSet<qint64> supplierRows;
    for (sup.first(); !sup.eof(); sup.next()) {
        if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() <= 0)
            continue;
        const qint64 id = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
        if (!supplierRows.contains(id)) {
            supplierRows.insert(id);
            QStringList row(14);
            row[0] = QString::number(id);
            row[1] = sup.fieldByName(QStringLiteral("SUPP_CODE")).asString();
            row[2] = sup.fieldByName(QStringLiteral("COMPANY")).asString();
            row[11] = QStringLiteral("retire");
            out += csvLine(row) + eol;
        }
        while (next < products.size() && products.at(next).first == id)
            out += products.at(next++).second + eol;
    }
    sup.first();
    while (next < products.size())
        out += products.at(next++).second + eol;
    return out;
}

QString reportSummary(CleanseWorkflow &wf)
{
    MemTable &sup = wf.cdsSup();
    MemTable &prd = wf.cdsPrd();
    QSet<qint64> suppliers;
    for (sup.first(); !sup.eof(); sup.next())
        if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() > 0)
            suppliers.insert(sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger());
    sup.first();
    int retire = 0, keep = 0;
    for (prd.first(); !prd.eof(); prd.next())
        (prd.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() == 1 ? retire : keep)++;
    prd.first();
    return QStringLiteral("Suppliers to retire: %1; products to retire: %2; products kept: %3; kept products "
                          "left without an active supplier: %4.")
        .arg(suppliers.size())
        .arg(retire)
        .arg(keep)
        .arg(wf.keptWithoutSupplier().size());
}

} // namespace cleanse
