#pragma once
// CSV as RFC 4180 writes it: fields quoted only when they must be, records read back one at a
// time from text that may arrive in chunks.
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <limits>

namespace csv
{

/// True when `value` must be quoted: it holds `separator`, a double quote, CR or LF.
bool needsQuotes(QStringView value, QStringView separator = u",");

/// Appends `value` as one field: as it is, or in double quotes with inner quotes doubled when
/// needsQuotes.
void appendField(QString &out, QStringView value, QStringView separator = u",");

/// `value` as one field (see appendField).
QString field(const QString &value, QStringView separator = u",");

/// True when a spreadsheet would read a cell starting this way as a formula: it starts with
/// "=", "+", "-", "@", a tab or a carriage return.
bool startsLikeFormula(QStringView value);

/// Appends a text cell as appendField does, with a "'" put before a text that
/// startsLikeFormula, so a spreadsheet shows it as text rather than evaluating it.
void appendText(QString &out, const QString &value, QStringView separator = u",");

/// One record and the line (from 1) on which it starts.
struct Record {
    int line = 0;
    QStringList fields;
};

/// Sizes beyond which the Reader refuses a record (Reader::Failure::TooLong).
struct ReadLimits {
    qsizetype maxRecordChars = std::numeric_limits<qsizetype>::max();
    qsizetype maxFields = std::numeric_limits<qsizetype>::max();
};

/// Reads RFC 4180 records one at a time: fields separated by the separator, optionally in
/// double quotes (inner quotes doubled) that may hold separators and line breaks; records end
/// at CR LF, LF or CR. Text after a closing quote is kept up to the separator, as a spreadsheet
/// leaves it.
class Reader
{
public:
    using Limits = ReadLimits;
    enum class Result { Record, End, Failed };
    enum class Failure { None, Unclosed, TooLong };

    /// `more` gives the next chunk of text and returns false at the end.
    explicit Reader(std::function<bool(QString *)> more, QChar separator = u',', Limits limits = {});

    /// The next record, End after the last one, or Failed (see failure()).
    Result next(Record *rec);

    /// Why the last next() failed.
    Failure failure() const { return fFailure; }
    /// For Unclosed the line the quoted field starts on; for TooLong the record's first line.
    int failureLine() const { return fFailureLine; }

    /// At least `n` characters ahead, unless the text ends sooner; returns what is there.
    QStringView lookAhead(qsizetype n);

private:
    bool available();
    QChar at() const { return fBuf.at(fPos); }
    Result fail(Failure failure, int line);

    std::function<bool(QString *)> fMore;
    QChar fSeparator;
    Limits fLimits;
    QString fBuf;
    qsizetype fPos = 0;
    int fLine = 1;
    Failure fFailure = Failure::None;
    int fFailureLine = 0;
};

/// Every record of `text`. Returns false, with the records before it, when one fails; `failure`
/// and `failureLine` then say why and where (see Reader).
bool readAll(const QString &text, QList<Record> *records, Reader::Failure *failure = nullptr,
             int *failureLine = nullptr, QChar separator = u',');

} // namespace csv
