// The plan's CSV reader and the report's field writer. Whatever records the reader makes of a
// text, written again field by field with csvField (commas, CR LF, after a first row of their own
// as every report has) and read back, are the same fields, each starting on the line the written
// text puts it.
#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace
{

// Line breaks in a field as the reader counts them: CR LF, a lone LF or a lone CR is one.
int lineBreaks(const QString &field)
{
    int n = 0;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == u'\n')
            ++n;
        else if (field.at(i) == u'\r' && !(i + 1 < field.size() && field.at(i + 1) == u'\n'))
            ++n;
    }
    return n;
}

QString shownRecord(const cleanse::CsvRecord &r)
{
    QStringList shown;
    for (const QString &f : r.fields)
        shown << fuzz::shown(f);
    return QStringLiteral("line %1: ").arg(r.line) + shown.join(u',');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<cleanse::CsvRecord> records;
    QString error;
    if (!cleanse::parseCsv(text, &records, &error)) {
        FUZZ_CHECK(!error.isEmpty(), "a text refused without a reason");
        return 0;
    }
    int previous = 0;
    for (const cleanse::CsvRecord &r : records) {
        FUZZ_CHECK(r.line > previous, "records out of line order", shownRecord(r));
        FUZZ_CHECK(!r.fields.isEmpty(), "a record without fields", shownRecord(r));
        previous = r.line;
    }

    QString written = QStringLiteral("plan_for_database,x\r\n");
    QList<int> lines;
    int line = 2;
    for (const cleanse::CsvRecord &r : records) {
        lines << line;
        QStringList cells;
        for (const QString &f : r.fields) {
            cells << cleanse::csvField(f);
            line += lineBreaks(f);
        }
        written += cells.join(u',') + QStringLiteral("\r\n");
        ++line;
    }
    QList<cleanse::CsvRecord> again;
    FUZZ_CHECK(cleanse::parseCsv(written, &again, &error), "written fields cannot be read back", error);
    FUZZ_CHECK(again.size() == records.size() + 1, "written records read back as another number of records",
               QStringLiteral("%1 written, %2 read").arg(records.size() + 1).arg(again.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        const cleanse::CsvRecord &r = again.at(i + 1);
        FUZZ_CHECK(r.fields == records.at(i).fields, "written fields read back as others",
                   shownRecord(records.at(i)) + QStringLiteral(" became ") + shownRecord(r));
        FUZZ_CHECK(r.line == lines.at(i), "a record read back on another line",
                   shownRecord(r) + QStringLiteral(", written on line %1").arg(lines.at(i)));
    }
    return 0;
}
