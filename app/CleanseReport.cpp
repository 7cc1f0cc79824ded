#include "app/CleanseReport.h"

#include "app/CleanseWorkflow.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace cleanse
{

const QString kReportHeader = QStringLiteral(
    "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,sell_price,alternatives,"
    "sales_12m,proposed");

QString csvField(const QString &value)
{
    const auto special = [](QChar c) { return c == u',' || c == u'"' || c == u'\r' || c == u'\n'; };
    if (std::none_of(value.cbegin(), value.cend(), special))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace
{
// The shortest text that reads back as the same double, never in exponent form. Money and
// quantities take the quick way; zero loses its sign and huge values keep Qt's padding.
QString number(double v)
{
    if (v == 0)
        return QStringLiteral("0");
    if (std::fabs(v) < 1e15) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    return QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
}
} // namespace

QString reportCsv(CleanseWorkflow &wf)
{
    MemTable &sup = wf.cdsSup();
    MemTable &prd = wf.cdsPrd();

    // Fields are looked up once: the loops run once per supplier and per product.
    QHash<qint64, QString> codes;
    const MemField supId = sup.fieldByName(u"SUPP_ID"), supCode = sup.fieldByName(u"SUPP_CODE");
    for (sup.first(); !sup.eof(); sup.next())
        codes.insert(supId.asInteger(), supCode.asString());
    sup.first();

    const MemField origSupp = prd.fieldByName(u"ORIGINAL_SUPP_ID"), supplier = prd.fieldByName(u"SUPPLIER"),
                   sid = prd.fieldByName(u"SID"), cid = prd.fieldByName(u"CID"),
                   sku = prd.fieldByName(u"SKU"), code = prd.fieldByName(u"PRODUCT_CODE"),
                   description = prd.fieldByName(u"DESCRIPTION"), price = prd.fieldByName(u"SELL_PRICE"),
                   alternatives = prd.fieldByName(u"ALTERNATIVE_COUNT"), sales = prd.fieldByName(u"SAL"),
                   deactivate = prd.fieldByName(u"DEACTIVATE");
    const QString eol = QStringLiteral("\r\n");
    QString out = kReportHeader + eol;
    out.reserve(out.size() + qsizetype(prd.recordCount()) * 128);
    const auto add = [&out](const QString &value, QChar after) {
        out += csvField(value);
        out += after;
    };
    for (prd.first(); !prd.eof(); prd.next()) {
        const qint64 supplierId = origSupp.asInteger();
        add(QString::number(supplierId), u',');
        add(codes.value(supplierId), u',');
        add(supplier.asString(), u',');
        add(QString::number(sid.asInteger()), u',');
        add(QString::number(cid.asInteger()), u',');
        add(QString::number(sku.asInteger()), u',');
        add(code.asString(), u',');
        add(description.asString(), u',');
        add(number(price.asFloat()), u',');
        add(QString::number(alternatives.asInteger()), u',');
        add(number(sales.asFloat()), u',');
        out += deactivate.asInteger() == 1 ? QLatin1String("retire") : QLatin1String("keep");
        out += eol;
    }
    prd.first();
    return out;
}

} // namespace cleanse
