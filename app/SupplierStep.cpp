#include "app/SupplierStep.h"

#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "services/uUtils.h"

#include <QSet>
#include <algorithm>
#include <ibase.h>

namespace cleanse
{

namespace
{
// Removes leading and trailing blanks and control characters.
QString trimControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// A value the engine could not convert to the type it is compared with.
bool isValueConversionError(const FbError &e)
{
    return e.hasCode(isc_string_truncation) || e.hasCode(isc_convert_error) || e.hasCode(isc_arith_except) ||
           e.hasCode(isc_numeric_out_of_range) || e.hasCode(isc_transliteration_failed) ||
           e.hasCode(isc_malformed_string);
}

// The supplier of one code (its first row); none for a code the store's SUPP_CODE cannot hold.
SupplierRow findSupplier(FbQuery &q, cleansedb::StatementMeter &meter, const QString &code)
{
    q.close();
    q.setSQL(cleansedb::kSupplierByCode);
    q.params(0).setAsString(code);
    try {
        meter.open(q);
    } catch (const FbError &e) {
        // A code too long for this store's SUPP_CODE, or not of its type, is no code of it.
        if (!isValueConversionError(e))
            throw;
        q.close();
        return {};
    }
    SupplierRow found;
    if (!q.eof())
        found = {q.fieldByName(QStringLiteral("SUPP_ID")).asInteger(),
                 q.fieldByName(QStringLiteral("SUPP_CODE")).asString(),
                 q.fieldByName(QStringLiteral("COMPANY")).asString(), true};
    q.close();
    return found;
}
} // namespace

QStringList listedSupplierCodes(const QStringList &lines, IProgress &progress)
{
    progress.InitialiseProgress(qint32(lines.size()));
    QStringList codes;
    QSet<QString> listed;
    for (const QString &line : lines) {
        progress.StepProgress();
        const QString code = trimControl(GetFieldSep(1, line, QStringLiteral(",")));
        if (code.isEmpty())
            continue;
        if (code == QLatin1String("Ovrel"))
            continue; // the wholesaler's own code
        // A code the list names twice is one supplier: its products are listed once, in the
        // report as in the plan's check.
        if (listed.contains(code))
            continue;
        listed.insert(code);
        codes << code;
    }
    return codes;
}

// Each code's supplier, the codes a batch at a time. A batch holding a code the store's SUPP_CODE
// cannot hold fails as a whole; its codes are then looked up one by one, so such a code matches
// nothing and the others still match.
QList<SupplierRow> matchSuppliers(FbConnection &conx, cleansedb::StatementMeter &meter,
                                  const QStringList &codes)
{
    QList<SupplierRow> found(codes.size());
    cleansedb::BatchSelect batch(
        conx, QString::fromLatin1(cleansedb::kSupplierByCode), cleansedb::kBatchSize,
        {QStringLiteral("SUPP_ID"), QStringLiteral("SUPP_CODE"), QStringLiteral("COMPANY")});
    FbQuery single(conx);
    for (qsizetype first = 0; first < codes.size(); first += cleansedb::kBatchSize) {
        const qsizetype count = std::min<qsizetype>(cleansedb::kBatchSize, codes.size() - first);
        QList<cleansedb::BatchKey> keys;
        for (qsizetype i = 0; i < count; ++i)
            keys.append(cleansedb::BatchKey{codes.at(first + i)});
        meter.checkPoint();
        try {
            QList<bool> seen(count, false);
            for (batch.open(keys); !batch.eof(); batch.next()) {
                const qsizetype k = batch.key();
                if (seen[k])
                    continue;
                seen[k] = true;
                found[first + k] = {batch.fields(0).asInteger(), batch.fields(1).asString(),
                                    batch.fields(2).asString(), true};
            }
            batch.close();
            meter.count(count);
        } catch (const FbError &e) {
            if (!isValueConversionError(e))
                throw;
            batch.close();
            for (qsizetype i = 0; i < count; ++i)
                found[first + i] = findSupplier(single, meter, codes.at(first + i));
        }
    }
    QList<SupplierRow> out;
    for (const SupplierRow &row : std::as_const(found))
        if (row.id > 0)
            out.append(row);
    return out;
}

} // namespace cleanse
