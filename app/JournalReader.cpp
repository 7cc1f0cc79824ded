/*
 * Reads an undo journal line by line and checks it. readJournal parses each non-blank line as a
 * JSON object. It passes every record line to tally for the history and, until a problem is found,
 * to Check. Check keeps the header's fields and collects the before, deleted and after records
 * into the ParsedJournal. It also hashes the raw lines up to the closing record and counts the row
 * records. At finish it compares that count and hash with the closing record's, then requires an
 * after record for each before record. Once a problem is set, every record is dropped, while the
 * tally keeps counting. The file helpers open, size-check and hash journal files.
 */
#include "app/JournalReader.h"

#include "app/InputFile.h"
#include "db/JournalTables.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>

namespace cleanse
{

namespace
{

// Counts a record after the header for the history, whatever the journal's problem.
void tally(JournalTally &t, RecordKind kind, const QJsonObject &rec)
{
    // A missing "table" gives an empty string, which matches no table, so such a before record is
    // counted nowhere.
    const QString table = rec.value(QStringLiteral("table")).toString();
    switch (kind) {
    case RecordKind::Before:
        if (table == QLatin1String("TBL_PRODUCTS"))
            ++t.products;
        else if (table == QLatin1String("TBL_PRODUCT_DETAILS"))
            ++t.details;
        else if (table == QLatin1String("TBL_SUPPLIERS"))
            ++t.suppliers;
        break;
    case RecordKind::Deleted:
        ++t.masterStock;
        break;
    case RecordKind::After:
        t.anyAfter = true;
        if (table == QLatin1String("TBL_PRODUCTS")) {
            ++t.productsAfter;
            // A retired product is left inactive; a moved one stays active.
            t.productsRetiredAfter += rec.value(QStringLiteral("row"))
                                          .toObject()
                                          .value(QStringLiteral("IS_ACTIVE"))
                                          .toString()
                                          .trimmed() == QLatin1String("N");
        }
        break;
    case RecordKind::Complete:
        t.complete = true;
        break;
    case RecordKind::Void:
        t.voided = true;
        break;
    case RecordKind::Header:
    case RecordKind::Other:
        break;
    }
}

// The check of a journal's records, a line at a time; once it has found the journal's problem it
// takes no more lines.
class Check
{
public:
    explicit Check(ParsedJournal &j) : fJ(j) {}

    // The problem text is the only state that marks a settled check; settle is what sets it.
    bool settled() const { return !fJ.problem.isEmpty(); }

    void blankLine(const QByteArray &raw)
    {
        // Blank lines count toward the checksum only up to the closing record, so blank lines
        // after it change nothing.
        if (!fComplete)
            fHash.addData(raw);
    }

    void header(const QByteArray &raw, const QJsonObject &rec, bool parsed)
    {
        const JournalHeader &h = fJ.tally.header;
        // The header was already read into the tally by readJournal, so it must be set before this
        // call; the version must lie in 1..kJournalVersion.
        if (!parsed || recordKind(rec) != RecordKind::Header || h.format != kJournalFormat || h.version < 1 ||
            h.version > kJournalVersion)
            return settle(QStringLiteral("it is no undo journal of this program."));
        fJ.version = h.version;
        fJ.database = h.identity.file;
        fJ.server = h.server;
        fJ.identity = h.identity;
        // The header's raw bytes start the hash, so the checksum also covers the header.
        fHash.addData(raw);
    }

    void record(const QByteArray &raw, const QJsonObject &rec, bool parsed, int lineNo)
    {
        const RecordKind kind = recordKind(rec);
        // A void record settles the check even over earlier damage, because it is tested before
        // fDamagedAt.
        if (kind == RecordKind::Void)
            return settle(kVoidProblem);
        // After the first damage, later lines are only scanned for a void record; fDamagedAt keeps
        // the first damaged line.
        if (!fDamagedAt.isEmpty())
            return; // a void record further on says more
        const auto damaged = [&] { fDamagedAt = QStringLiteral("it is damaged at line %1.").arg(lineNo); };
        // Any line after the closing record counts as damage. The line numbers include blank
        // lines.
        if (!parsed || kind == RecordKind::Other || fComplete)
            return damaged();
        if (kind == RecordKind::Complete) {
            fComplete = true;
            // A missing "rows" gives -1, which never equals the count of rows read (0 or more), so
            // finish reports the journal as changed.
            fDeclared = rec.value(QStringLiteral("rows")).toInteger(-1);
            fChecksum = rec.value(QStringLiteral("sha256")).toString();
            return;
        }
        // The raw line is hashed with its line ending; trimming only serves the JSON parse.
        fHash.addData(raw);
        const QString table = rec.value(QStringLiteral("table")).toString();
        const QJsonValue row = rec.value(QStringLiteral("row"));
        if (kind == RecordKind::Before || kind == RecordKind::After) {
            const cleansedb::JournalTable *spec = cleansedb::journalTable(table);
            const JournalRowKey id{table, rec.value(QStringLiteral("key")).toString()};
            // An after record may have a null row, for a row that was gone; a before record always
            // needs an object.
            if (!spec || !isJournalKey(id.key) ||
                !(row.isObject() || (kind == RecordKind::After && row.isNull())))
                return damaged();
            if (kind == RecordKind::After) {
                // A repeated after key replaces the earlier value.
                fJ.after.insert(id, row);
                return;
            }
            const QJsonObject values = row.toObject();
            // The row is whole only if its key column equals the record's key and it holds every
            // column of the table's spec.
            bool whole = values.value(spec->key()).toString() == id.key;
            for (const QString &c : spec->columns)
                whole = whole && values.contains(c);
            if (!whole)
                return damaged();
            fJ.before.append({table, id.key, values});
            ++fRows;
        } else if (kind == RecordKind::Deleted && table == cleansedb::kMasterStockTable && row.isObject() &&
                   isJournalKey(rec.value(QStringLiteral("supplier")).toString())) {
            fJ.deleted.append({table, rec.value(QStringLiteral("supplier")).toString(), row.toObject()});
            ++fRows;
        } else {
            damaged();
        }
    }

    /// Settles what the whole journal says, once every line is read.
    void finish(int lines)
    {
        if (settled())
            return;
        // lineNo counts blank lines too, so only a source with no line at all is empty.
        if (lines == 0)
            return settle(QStringLiteral("it is empty."));
        if (!fDamagedAt.isEmpty())
            return settle(fDamagedAt);
        if (!fComplete)
            return settle(QStringLiteral(
                "it is incomplete, since the cleanse it belongs to did not reach its commit."));
        // For example, a closing record declaring 5 rows when 4 row records were read gives "holds
        // 4 ... where the cleanse wrote 5".
        if (fDeclared != fRows)
            return settle(
                QStringLiteral("it was changed after it was written: it holds %1 row record(s) where "
                               "the cleanse wrote %2.")
                    .arg(fRows)
                    .arg(fDeclared));
        // Version 1 journals skip the checksum. The hash covers the header, the blank lines before
        // the closing record and the row records, but not the closing record itself.
        if (fJ.version >= 2 && fChecksum != QString::fromLatin1(fHash.result().toHex()))
            return settle(
                QStringLiteral("it was changed after it was written: its records no longer match the "
                               "checksum written with them."));
        // Each before row needs an after record under the same table and key; the first one
        // lacking it is named.
        for (const JournalRecord &b : std::as_const(fJ.before))
            if (!fJ.after.contains(b.rowKey()))
                return settle(
                    QStringLiteral("it lacks what the cleanse wrote into %1 %2.").arg(b.table, b.key));
    }

private:
    // A journal that cannot be undone keeps its header and tally, and no record.
    void settle(const QString &why)
    {
        // Clearing the records makes a journal that cannot be undone hold none, whichever check
        // failed.
        fJ.problem = why;
        fJ.before.clear();
        fJ.deleted.clear();
        fJ.after.clear();
    }

    ParsedJournal &fJ;
    QCryptographicHash fHash{QCryptographicHash::Sha256};
    bool fComplete = false;
    // fDeclared stays -1 until a closing record supplies "rows".
    qint64 fRows = 0, fDeclared = -1;
    QString fChecksum;
    QString fDamagedAt;
};

} // namespace

QString ParsedJournal::target() const
{
    return journalTarget(database, server);
}

ParsedJournal readJournal(QIODevice &in)
{
    ParsedJournal j;
    // check writes straight into j through its reference; j is returned only after finish.
    Check check(j);
    int lineNo = 0;
    bool headerRead = false;
    while (!in.atEnd()) {
        const QByteArray raw = in.readLine();
        ++lineNo;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) {
            if (!check.settled())
                check.blankLine(raw);
            continue;
        }
        QJsonParseError err;
        // A JSON array parses without error but yields an empty object here.
        const QJsonObject rec = QJsonDocument::fromJson(line, &err).object();
        const bool parsed = err.error == QJsonParseError::NoError;
        if (!headerRead) { // the first line with anything on it is the header
            headerRead = true;
            // This must run before check.header, which reads the header back from j.tally.
            j.tally.header = readHeader(rec);
            check.header(raw, rec, parsed);
            continue;
        }
        // The tally counts every record line, even after the check has settled.
        tally(j.tally, recordKind(rec), rec);
        if (!check.settled())
            check.record(raw, rec, parsed, lineNo);
    }
    check.finish(lineNo);
    return j;
}

ParsedJournal readJournal(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes); // shares the bytes
    buffer.open(QIODevice::ReadOnly);
    return readJournal(buffer);
}

ParsedJournal readJournalFile(const QString &journalPath)
{
    ParsedJournal j;
    // A journal whose name ends in the void suffix is void without being opened.
    if (journalPath.endsWith(kVoidSuffix)) {
        j.problem = kVoidProblem;
        return j;
    }
    QFile file;
    j.problem = openJournalFile(file, journalPath);
    return j.problem.isEmpty() ? readJournal(file) : j;
}

QString openJournalFile(QFile &file, const QString &journalPath, qint64 maxBytes)
{
    if (const QString why = notAnInputFile(journalPath, maxBytes); !why.isEmpty())
        return QStringLiteral("it cannot be read: %1.").arg(why);
    file.setFileName(journalPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1.").arg(file.errorString());
    return QString();
}

QString journalDatabase(const QString &journalPath)
{
    QFile f(journalPath);
    if (!notAnInputFile(journalPath).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    // Only the first line is read; the rest of the journal is not checked.
    const JournalHeader header = readHeader(QJsonDocument::fromJson(f.readLine()).object());
    return journalTarget(header.identity.file, header.server);
}

QString journalSha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString journalFileSha256(const QString &journalPath)
{
    QFile f(journalPath);
    // An unreadable file or one over kMaxJournalBytes gives an empty string, never a hash.
    if (!notAnInputFile(journalPath, kMaxJournalBytes).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return journalSha256(f.readAll());
}

} // namespace cleanse
