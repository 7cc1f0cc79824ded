/*
 * Turns plan bytes into a PlanText, and writes the first row and the file name that plans use.
 * DecodedInput picks an encoding from any byte-order mark and hands decoded text in chunks to a
 * csv::Reader built by planCsv. PlanTextReader then reads the first row (the marker and its named
 * values), the header (column names to indexes), and every later row. Each reason to refuse a plan
 * is collected as a PlanProblem instead of stopping at the first. planHeadingRow writes the first
 * row that readHeading reads back, and parseCsv splits text already held in memory with the same
 * limits.
 */
#include "app/CleansePlan.h"

#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/Csv.h"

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

// planHeadingRow writes this as the first field and readHeading requires it, quoted or not, before
// reading anything further.
const QString kPlanMarker = QStringLiteral("plan_for_database");

namespace
{

/// Longest record and most fields a plan row can need; anything longer is no plan.
constexpr qsizetype kMaxRecordChars = 1 << 20;
// Shared by parseCsv and readPlanText, so both refuse the same oversized records.
constexpr qsizetype kMaxFields = 1024;

/// The reader of a plan's records, with the plan's limits.
csv::Reader planCsv(std::function<bool(QString *)> more)
{
    csv::Reader::Limits limits;
    limits.maxRecordChars = kMaxRecordChars;
    limits.maxFields = kMaxFields;
    // Only commas separate fields; readHeading has already told the operator about semicolon or
    // tab plans before any record is read.
    return csv::Reader(std::move(more), u',', limits);
}

/// Why `reader` failed, as the plan's messages say it.
QString csvFailure(const csv::Reader &reader)
{
    // Any failure other than TooLong is worded as an unclosed quoted field.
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
        // peek() does not consume, so only a recognised mark is skipped and any other first bytes
        // stay for the decoder; without a mark the bytes are read as UTF-8.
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
            // The decoder keeps state between calls, so a multi-byte character split across two 64
            // KiB reads is decoded whole; a read that yields no text yet is not handed on, and the
            // loop reads again.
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

// The whole text goes to the reader as one chunk: the callback gives it on its first call and
// returns false on every later call, and a leading U+FEFF is dropped from it.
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
    // One record is reused for every read; each complete record is copied into `records`.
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
    // as_of is an ISO date and made_at is converted to UTC and written with a trailing Z.
    QString row = QStringLiteral("%1,%2,as_of,%3,made_at,%4")
                      .arg(kPlanMarker, csv::field(database.file), asOf.toString(Qt::ISODate),
                           madeAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    // server and database_created are added only when known, so a short row like an older plan's
    // is still written and read. The " at " put into database_created is turned back into a space
    // by readHeading.
    if (!database.server.isEmpty())
        row += QStringLiteral(",server,") + csv::field(database.server);
    // "2026-12-16 at 20:21:05.4410": a spreadsheet keeps it as text, where it would turn a date
    // and time into its own format and drop the fraction.
    if (!database.created.isEmpty())
        row += QStringLiteral(",database_created,") +
               csv::field(QString(database.created).replace(QLatin1Char(' '), QStringLiteral(" at ")));
    // The list's name goes through csv::field; its line count and hex hash are written as they
    // are.
    if (list.isKnown())
        row += QStringLiteral(",supplier_list,%1,list_lines,%2,list_sha256,%3")
                   .arg(csv::field(list.name))
                   .arg(list.lines)
                   .arg(list.sha256);
    return row;
}

QString planFileName(const QString &databaseName)
{
    QString name = databaseName;
    // Control characters and the characters forbidden on either system become "_", one for one, so
    // the name keeps its length.
    for (QChar &c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.unicode() < 0x20)
            c = u'_';
    if (name.startsWith(u'.'))
        name.prepend(u'_'); // no hidden file, and never "." or ".."
    const QString ext = QStringLiteral(".csv");
    constexpr qsizetype kMaxBytes = 255; // a file name's limit on the usual file systems
    // ".csv" is ASCII, so its character count equals its byte count; only the name needs measuring
    // in UTF-8.
    if (name.toUtf8().size() + ext.size() <= kMaxBytes)
        return name + ext;
    // The tag hashes the name as given, before replacement, and takes 12 hex digits: "~" plus 12
    // characters.
    const QString tag =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(databaseName.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // room = 255 - 4 - 13 = 238 bytes, so a 300-character ASCII name keeps 238 characters and the
    // result is exactly 255 bytes.
    const qsizetype room = kMaxBytes - ext.size() - tag.size();
    qsizetype bytes = 0;
    qsizetype cut = 0;
    while (cut < name.size()) {
        // A surrogate pair is measured and kept or cut as one, so the cut never splits a
        // character.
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
    // Only columns marked planReads are included, in productColumns order; readHeader refuses a
    // header lacking any of them.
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
    // Examples: "-12.50" with a sign allowed is accepted (four digits, one point); "12." and ".5"
    // are accepted; "-", "." and "1,234" are refused; a second "." is refused.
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
    // fInput is declared before fCsv, so it is built first; the reader pulls its chunks from it
    // through the callback.
    explicit PlanTextReader(QIODevice &in)
        : fInput(in), fCsv(planCsv([this](QString *chunk) { return fInput.more(chunk); }))
    {
    }

    PlanText run()
    {
        // The order is the first row, then the header, then the rows; a failure in either of the
        // first two leaves suppliers and products empty.
        if (!readHeading() || !readHeader())
            return std::move(fOut);
        CsvRecord r;
        while (!full() && next(&r))
            readRow(r);
        // Once the problem count reaches the limit, rows stop being read and this line-0 note is
        // added, so the list can end one past kMaxPlanProblems.
        if (full())
            fOut.problems.append({0, QStringLiteral("The plan has more than %1 problems; the rows after "
                                                    "these were not read.")
                                         .arg(kMaxPlanProblems)});
        return std::move(fOut);
    }

private:
    void problem(int line, const QString &text) { fOut.problems.append({line, text}); }
    bool full() const { return fOut.problems.size() >= kMaxPlanProblems; }

    /// The next record; false at the end or on a record that cannot be read (a problem).
    bool next(CsvRecord *r)
    {
        switch (fCsv.next(r)) {
        case csv::Reader::Result::Record:
            return true;
        case csv::Reader::Result::End:
            return false;
        // A record that cannot be read adds a line-0 problem and ends the reading as if the text
        // had ended.
        case csv::Reader::Result::Failed:
            break;
        }
        problem(0, QStringLiteral("The plan cannot be read: %1.").arg(csvFailure(fCsv)));
        return false;
    }

    static bool blank(const CsvRecord &r)
    {
        // A record with no fields at all also counts as blank.
        return std::all_of(r.fields.cbegin(), r.fields.cend(),
                           [](const QString &f) { return f.trimmed().isEmpty(); });
    }

    QString cell(const CsvRecord &r, const char *column) const
    {
        // A column missing from the header looks up index -1 and a short row has no field at that
        // index; both give an empty cell. Callers pass lower-case names because the header names
        // are stored in lower case.
        return r.fields.value(fColumn.value(QLatin1String(column), -1)).trimmed();
    }

    // The first characters decide whether this is a plan at all, before the rest is read.
    bool readHeading()
    {
        // marker (17 chars) + 4 leaves room for a byte-order mark, two quotes and the character
        // after the marker. Unquoted, that character is at 17; quoted, it is at 19, after the
        // closing quote.
        QString head = fCsv.lookAhead(kPlanMarker.size() + 4).toString();
        if (head.startsWith(QChar(0xfeff)))
            head.remove(0, 1);
        const bool quoted = head.startsWith(u'"');
        const QString after = head.mid(kPlanMarker.size() + (quoted ? 2 : 0), 1);
        const bool marked = head.mid(quoted ? 1 : 0, kPlanMarker.size()) == kPlanMarker &&
                            (!quoted || head.mid(kPlanMarker.size() + 1, 1) == QLatin1String("\""));
        if (!marked || after != QLatin1String(",")) {
            // The semicolon and tab messages need the marker to be present; a NUL character in the
            // text is what UTF-16 without a mark decodes to as UTF-8.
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
        // Field 0 is the marker and field 1 the file; as_of, made_at and any unknown key are
        // passed over, and an odd last field has no pair and is ignored.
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
        // Blank rows are skipped. When none is left, "missing" is reported only if next() has not
        // already reported why reading stopped.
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
        // Names are trimmed and put in lower case. Empty names are never reported as duplicates; a
        // later empty one replaces the earlier. Example: "SID" in columns 3 and 7 gives "sid
        // (columns 3 and 7)".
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
        // Missing columns are checked only after duplicates, because a repeated name would make
        // the lookup ambiguous.
        if (!missing.isEmpty())
            problem(header.line, QStringLiteral("The header row lacks the column(s) %1.")
                                     .arg(missing.join(QStringLiteral(", "))));
        return missing.isEmpty();
    }

    std::optional<qint64> id(const CsvRecord &r, const char *column, bool optional = false)
    {
        const QString text = cell(r, column);
        // An empty cell is acceptable only when `optional`; otherwise it fails the number
        // conversion below and is reported as "not an id".
        if (text.isEmpty() && optional)
            return std::nullopt;
        bool ok = false;
        const qint64 v = text.toLongLong(&ok);
        // Zero and negative values are refused. Every failure adds a problem and returns nullopt,
        // which callers turn into 0.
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
        // Only the problems this row adds decide whether it is kept, so a row with any problem is
        // neither stored nor counted as a duplicate.
        const qsizetype before = fOut.problems.size();
        PlanRow row;
        row.line = r.line;
        const QString proposed = cell(r, "proposed").toLower();
        if (proposed != QLatin1String("retire") && proposed != QLatin1String("keep"))
            problem(
                r.line,
                QStringLiteral("proposed is \"%1\"; it must be retire or keep.").arg(cell(r, "proposed")));
        // A proposed value that is neither retire nor keep leaves retire false, but the row is
        // dropped anyway because it has a problem.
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
        // A product row must carry a valid sid and cid; sell_price may be empty.
        row.sid = id(r, "sid").value_or(0);
        row.cid = id(r, "cid").value_or(0);
        row.sellPrice = cell(r, "sell_price");
        if (!row.sellPrice.isEmpty() && !plainDecimal(row.sellPrice, true))
            problem(r.line, notPlainPrice("sell_price", row.sellPrice));
        row.moveTo = id(r, "move_to", true);
        row.newPrice = cell(r, "new_price");
        if (!row.newPrice.isEmpty() && !plainDecimal(row.newPrice, false))
            problem(r.line, notPlainPrice("new_price", row.newPrice));
        // A retired product must have neither move_to nor new_price; a kept product may have
        // move_to alone, both, or neither, but new_price needs move_to.
        if (row.retire && (row.moveTo || !row.newPrice.isEmpty()))
            problem(r.line, QStringLiteral("A product to retire is neither moved nor priced; clear move_to "
                                           "and new_price, or make it keep."));
        else if (!row.moveTo && !row.newPrice.isEmpty())
            problem(r.line, QStringLiteral("new_price is written to the detail row of the supplier the "
                                           "product moves to; give move_to, or clear new_price."));
        if (fOut.problems.size() != before)
            return;
        // The check uses the same zero-means-unseen rule as the supplier check, keyed by sid.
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

} // namespace

PlanText readPlanText(QIODevice &in)
{
    return PlanTextReader(in).run();
}

} // namespace cleanse
