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
// Appends the shortest text that reads back as the same double, never in exponent form.
// Money and quantities take the quick way; zero loses its sign, huge values keep Qt's padding.
void appendNumber(QString &out, double v)
{
    if (v == 0) {
        out += u'0';
        return;
    }
    if (std::fabs(v) < 1e15) {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out += QLatin1StringView(buf, r.ptr - buf);
        return;
    }
    out += QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
}

void appendNumber(QString &out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1StringView(buf, r.ptr - buf);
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
    // Numbers never need quotes; texts go through csvField.
    const auto text = [&out](const QString &value) {
        out += csvField(value);
        out += u',';
    };
    const auto integer = [&out](qint64 value) {
        appendNumber(out, value);
        out += u',';
    };
    const auto real = [&out](double value) {
        appendNumber(out, value);
        out += u',';
    };
    for (prd.first(); !prd.eof(); prd.next()) {
        const qint64 supplierId = origSupp.asInteger();
        integer(supplierId);
        text(codes.value(supplierId));
        text(supplier.asString());
        integer(sid.asInteger());
        integer(cid.asInteger());
        integer(sku.asInteger());
        text(code.asString());
        text(description.asString());
        real(price.asFloat());
        integer(alternatives.asInteger());
        real(sales.asFloat());
        out += deactivate.asInteger() == 1 ? QLatin1String("retire") : QLatin1String("keep");
        out += eol;
    }
    prd.first();
    return out;
}

} // namespace cleanse
