#include "app/CleanseReport.h"

#include "app/CleanseWorkflow.h"

#include <QHash>
#include <QLocale>

namespace cleanse
{

const QString kReportHeader = QStringLiteral(
    "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,sell_price,alternatives,"
    "sales_12m,proposed");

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
} // namespace

QString reportCsv(CleanseWorkflow &wf)
{
    MemTable &sup = wf.cdsSup();
    MemTable &prd = wf.cdsPrd();

    QHash<qint64, QString> codes;
    for (sup.first(); !sup.eof(); sup.next())
        codes.insert(sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger(),
                     sup.fieldByName(QStringLiteral("SUPP_CODE")).asString());
    sup.first();

    const QString eol = QStringLiteral("\r\n");
    QString out = kReportHeader + eol;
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
            number(f("SELL_PRICE").asFloat()),
            QString::number(f("ALTERNATIVE_COUNT").asInteger()),
            number(f("SAL").asFloat()),
            f("DEACTIVATE").asInteger() == 1 ? QStringLiteral("retire") : QStringLiteral("keep"),
        };
        QStringList quoted;
        quoted.reserve(row.size());
        for (const QString &v : row)
            quoted << csvField(v);
        out += quoted.join(QLatin1Char(',')) + eol;
    }
    prd.first();
    return out;
}

} // namespace cleanse
