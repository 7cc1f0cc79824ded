/*
 * Writes CSV fields, quoting them only when needed and putting an apostrophe before text a
 * spreadsheet would take for a formula, and reads records back through Reader. Reader pulls text
 * in chunks from its `more` callback into fBuf and parses from fPos, counting lines in fLine as it
 * goes. Each next() call starts with a clean failure state. readAll feeds one whole string as a
 * single chunk and collects every record.
 */
#include "services/Csv.h"

#include <algorithm>

namespace csv
{

bool needsQuotes(QStringView value, QStringView separator)
{
    // A multi-character separator cannot be compared one character at a time, so `sep` falls back
    // to the quote (already tested), and the contains() at the end checks it instead: with
    // separator "; " the value "a; b" needs quotes.
    const QChar sep = separator.size() == 1 ? separator.front() : QChar(u'"');
    for (const QChar c : value)
        if (c == sep || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    return separator.size() > 1 && value.contains(separator);
}

void appendField(QString &out, QStringView value, QStringView separator)
{
    if (!needsQuotes(value, separator)) {
        out += value;
        return;
    }
    out += u'"';
    for (const QChar c : value) {
        out += c;
        // Inner quotes are doubled, so a"b becomes "a""b".
        if (c == u'"')
            out += u'"';
    }
    out += u'"';
}

QString field(const QString &value, QStringView separator)
{
    // Returns the value itself, so an unquoted field needs no second string.
    if (!needsQuotes(value, separator))
        return value;
    QString quoted;
    appendField(quoted, value, separator);
    return quoted;
}

bool startsLikeFormula(QStringView value)
{
    if (value.isEmpty())
        return false;
    const QChar c = value.front();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

void appendText(QString &out, const QString &value, QStringView separator)
{
    if (!startsLikeFormula(value)) {
        appendField(out, value, separator);
        return;
    }
    QString guarded;
    // The apostrophe adds one character: "=1+2" becomes '=1+2, which is then quoted only if
    // appendField's own rules call for it.
    guarded.reserve(value.size() + 1);
    guarded += u'\'';
    guarded += value;
    appendField(out, guarded, separator);
}

Reader::Reader(std::function<bool(QString *)> more, QChar separator, Limits limits)
    : fMore(std::move(more)), fSeparator(separator), fLimits(limits)
{
}

Reader::Result Reader::fail(Failure failure, int line)
{
    fFailure = failure;
    fFailureLine = line;
    return Result::Failed;
}

Reader::Result Reader::next(Record *rec)
{
    fFailure = Failure::None;
    fFailureLine = 0;
    if (!available())
        return Result::End;
    rec->line = fLine;
    rec->fields.clear();
    QString field;
    qsizetype chars = 0;
    for (;;) {
        // A field counts as quoted only when the quote is its first character.
        if (available() && at() == u'"') {
            const int opened = fLine;
            ++fPos;
            for (;;) {
                if (!available())
                    return fail(Failure::Unclosed, opened);
                const QChar c = at();
                ++fPos;
                // Inside quotes, "" adds one quote character; a quote followed by anything else
                // closes the field.
                if (c == u'"') {
                    if (available() && at() == u'"') {
                        ++fPos;
                        field += u'"';
                    } else {
                        break;
                    }
                } else {
                    // LF counts a line, and so does a CR not followed by LF, so CR LF counts once.
                    // available() may fetch the next chunk to see past a CR at a chunk's end.
                    if (c == u'\n' || (c == u'\r' && !(available() && at() == u'\n')))
                        ++fLine;
                    field += c;
                }
                if (++chars > fLimits.maxRecordChars)
                    return fail(Failure::TooLong, rec->line);
            }
        }
        // Unquoted text, or what a spreadsheet left after a closing quote, up to the separator.
        while (available() && at() != fSeparator && at() != u'\r' && at() != u'\n') {
            // The scan stays inside the current chunk. A run that crosses into the next chunk is
            // finished by the enclosing loop, whose available() fetches that chunk.
            qsizetype end = fPos + 1; // the run up to the separator in this chunk, at once
            while (end < fBuf.size() && fBuf.at(end) != fSeparator && fBuf.at(end) != u'\r' &&
                   fBuf.at(end) != u'\n')
                ++end;
            field += QStringView(fBuf).mid(fPos, end - fPos);
            chars += end - fPos;
            fPos = end;
            if (chars > fLimits.maxRecordChars)
                return fail(Failure::TooLong, rec->line);
        }
        // Empty fields are kept: "a,,b" gives three fields, and "a," ends with an empty one.
        rec->fields << field;
        field.clear();
        // The check comes after the append, so a record fails on field maxFields + 1.
        if (rec->fields.size() > fLimits.maxFields)
            return fail(Failure::TooLong, rec->line);
        if (available() && at() == fSeparator) {
            ++fPos;
            continue;
        }
        // CR, LF or CR LF each end one record.
        if (available() && at() == u'\r')
            ++fPos;
        if (available() && at() == u'\n')
            ++fPos;
        ++fLine;
        return Result::Record;
    }
}

QStringView Reader::lookAhead(qsizetype n)
{
    // Unlike available(), this keeps the unread rest of the buffer and appends the new chunk to
    // it, so the text looked at stays in place for next().
    while (fBuf.size() - fPos < n) {
        QString chunk;
        if (!fMore(&chunk))
            break;
        fBuf = fBuf.mid(fPos) + chunk;
        fPos = 0;
    }
    return QStringView(fBuf).mid(fPos, std::min(n, fBuf.size() - fPos));
}

bool Reader::available()
{
    // Once the buffer is used up it is dropped and the next chunk is requested. Empty chunks are
    // skipped, and false means the text has ended.
    while (fPos >= fBuf.size()) {
        fBuf.clear();
        fPos = 0;
        if (!fMore(&fBuf))
            return false;
    }
    return true;
}

bool readAll(const QString &text, QList<Record> *records, Reader::Failure *failure, int *failureLine,
             QChar separator)
{
    records->clear();
    bool given = false;
    Reader reader(
        [&](QString *chunk) {
            if (given)
                return false;
            given = true;
            *chunk = text;
            return !chunk->isEmpty();
        },
        separator);
    Record rec;
    for (;;) {
        switch (reader.next(&rec)) {
        case Reader::Result::Record:
            records->append(rec);
            break;
        case Reader::Result::End:
            return true;
        // Records read before the failing one stay in `records`.
        case Reader::Result::Failed:
            if (failure)
                *failure = reader.failure();
            if (failureLine)
                *failureLine = reader.failureLine();
            return false;
        }
    }
}

} // namespace csv
