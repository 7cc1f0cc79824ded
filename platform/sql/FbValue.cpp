/*
 * Turns the bytes of one result cell into the text, integer, floating, date-time or raw byte value
 * that FbField's accessors return, and turns text parameters back into bytes. Each FbField
 * accessor builds a Cell from the query's current row with cellOf and hands it to one cell
 * function. valueOf reads the column's null indicator and value offset in the row's output
 * message, and each converter then switches on the SQL type. Text of character set NONE goes
 * through per-thread decoder and encoder caches keyed by the connection's code page. cellInteger,
 * cellFloat and cellDateTime call one another and cellString for types they cannot read directly.
 */
#include "platform/sql/FbValue.h"

#include "platform/sql/FbConnectionImpl.h"
#include "platform/sql/FbDateTime.h"

#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <ibase.h>
#include <memory>

namespace fbi
{

namespace
{

// Powers of ten from 10^0 to 10^18, indexed by a column's scale. 10^18 is the largest that fits in
// qint64, so the valid indexes are 0 to 18.
const qint64 Pow10[] = {1LL,
                        10LL,
                        100LL,
                        1000LL,
                        10000LL,
                        100000LL,
                        1000000LL,
                        10000000LL,
                        100000000LL,
                        1000000000LL,
                        10000000000LL,
                        100000000000LL,
                        1000000000000LL,
                        10000000000000LL,
                        100000000000000LL,
                        1000000000000000LL,
                        10000000000000000LL,
                        100000000000000000LL,
                        1000000000000000000LL};

// The code page of a connection's NONE text: its "CodePage" parameter, else the store
// system's own Windows-1252.
QString codePageOf(const FbConnection *conn)
{
    // A null connection and a blank parameter both fall back to the default, and surrounding
    // blanks are trimmed before the name is used.
    const QString name = conn ? conn->param(QStringLiteral("CodePage")).trimmed() : QString();
    return name.isEmpty() ? QStringLiteral("Windows-1252") : name;
}

QString unknownCodePage(const QString &name)
{
    return QStringLiteral("The code page \"%1\" set for the database's text is unknown").arg(name);
}

// Converters are looked up by name once; both work without state, so one serves every call.
QStringDecoder &decoderFor(const QString &name)
{
    // One cache per thread, so no locking is needed and each entry lives as long as its thread. An
    // unknown name stays cached as an invalid decoder and throws again on every lookup.
    thread_local QHash<QString, std::shared_ptr<QStringDecoder>> cache;
    auto &d = cache[name];
    if (!d)
        d = std::make_shared<QStringDecoder>(qPrintable(name), QStringConverter::Flag::Stateless);
    if (!d->isValid())
        throw FbError(unknownCodePage(name));
    return *d;
}

QStringEncoder &encoderFor(const QString &name)
{
    // Works like decoderFor. The encoder is handed out by reference because encodeText may replace
    // the cached object in place after an error.
    thread_local QHash<QString, std::shared_ptr<QStringEncoder>> cache;
    auto &e = cache[name];
    if (!e)
        e = std::make_shared<QStringEncoder>(qPrintable(name), QStringConverter::Flag::Stateless);
    if (!e->isValid())
        throw FbError(unknownCodePage(name));
    return *e;
}

// CHAR values come back without their padding blanks, as the store system reads them.
QString trimPadding(QString s)
{
    qsizetype n = s.size();
    // Only U+0020 is stripped, so tabs at the end survive, and an all-blank value becomes empty.
    while (n > 0 && s.at(n - 1) == u' ')
        --n;
    s.truncate(n);
    return s;
}

// Firebird pads CHAR(n) to n * bytes-per-character under UTF8; keep n characters.
QString cutToChars(QString s, qsizetype n)
{
    qsizetype units = 0;
    // Walks UTF-16 code units and counts a surrogate pair as one character. For CHAR(2) UTF8 (8
    // bytes, n = 2), 'a😀' followed by padding keeps 3 units. A high surrogate at the very end
    // counts as one unit.
    for (qsizetype chars = 0; units < s.size() && chars < n; ++chars)
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size()) ? 2 : 1;
    s.truncate(units);
    return s;
}

QString scaledText(qint64 v, int places)
{
    const bool neg = v < 0;
    // The negation goes through quint64, so the smallest qint64 also gets its magnitude without
    // signed overflow.
    quint64 mag = neg ? quint64(0) - quint64(v) : quint64(v);
    QString digits = QString::number(mag);
    // Left-pads so that at least one digit stays before the point. For v = 5 and places = 2 the
    // digits become '005', which splits into '0' and '05' and gives '0.05'.
    if (digits.size() <= places)
        digits = QString(places - digits.size() + 1, u'0') + digits;
    QString s = digits.left(digits.size() - places);
    QString frac = digits.right(places);
    // Trailing zeros of the fraction are dropped: v = 1230 with places = 2 gives '12.3', and v =
    // 1200 gives '12' with no point.
    while (frac.endsWith(u'0'))
        frac.chop(1);
    if (!frac.isEmpty())
        s += u'.' + frac;
    if (neg && s != QLatin1String("0"))
        s.prepend(u'-');
    return s;
}

// Rounds v / 10^places half away from zero, exactly.
qint64 scaledRound(qint64 v, int places)
{
    // Division truncates toward zero, so r carries v's sign. Doubling |r| compares it with half of
    // p using integers only. For v = -125 and places = 1: q = -12, r = -5, and 10 >= 10, so q
    // becomes -13.
    const qint64 p = Pow10[places];
    qint64 q = v / p;
    const qint64 r = v % p;
    if (r >= 0 ? r * 2 >= p : -r * 2 >= p)
        q += v < 0 ? -1 : 1;
    return q;
}

double scaledDouble(qint64 v, int places)
{
    // Both operands are exact below 2^53, so the quotient is the correctly rounded value.
    if (v > -(1LL << 53) && v < (1LL << 53))
        return double(v) / double(Pow10[places]);
    // Beyond 2^53 the integer may already round when converted to double, so the exact decimal
    // text is parsed instead.
    return scaledText(v, places).toDouble();
}

template <typename F> QString shortest(F v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// The fraction is padded to four digits and its trailing zeros are dropped: 500 gives '.05', and 0
// gives nothing at all.
QString fracText(unsigned frac)
{
    if (frac == 0)
        return QString();
    QString f = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
    while (f.endsWith(u'0'))
        f.chop(1);
    return u'.' + f;
}

QString dateText(ISC_DATE date)
{
    unsigned y = 0, m = 0, d = 0;
    // The year is padded to four digits, giving 'YYYY-MM-DD' text that cellDateTime can parse
    // back.
    util()->decodeDate(date, &y, &m, &d);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

QString timeText(ISC_TIME time)
{
    unsigned h = 0, mi = 0, s = 0, f = 0;
    util()->decodeTime(time, &h, &mi, &s, &f);
    return QStringLiteral("%1:%2:%3")
               .arg(h, 2, 10, QLatin1Char('0'))
               .arg(mi, 2, 10, QLatin1Char('0'))
               .arg(s, 2, 10, QLatin1Char('0')) +
           fracText(f);
}

// Any type other than SHORT or LONG is read as 64 bits; the callers pass only the three integer
// types.
qint64 integerOf(const unsigned char *p, unsigned type)
{
    switch (type) {
    case SQL_SHORT:
        return *reinterpret_cast<const ISC_SHORT *>(p);
    case SQL_LONG:
        return *reinterpret_cast<const ISC_LONG *>(p);
    default:
        return *reinterpret_cast<const ISC_INT64 *>(p);
    }
}

// The bytes of the cell's value, or nullptr for null / no row.
const unsigned char *valueOf(const Cell &c)
{
    // A nonzero short at nullOffset marks SQL NULL. A Cell built without a row has no col or msg,
    // so it reads as null without touching the message.
    if (!c.col || !c.msg || *reinterpret_cast<const short *>(c.msg + c.col->nullOffset))
        return nullptr;
    return c.msg + c.col->offset;
}

} // namespace

// Text of character set NONE holds the bytes the store system wrote in its code page;
// the engine hands them over unconverted.
QString decodeText(const char *p, qsizetype n, unsigned charSet, const FbConnection *conn)
{
    // OCTETS bytes map one-to-one onto U+0000..U+00FF, so no byte is lost. asBytes gives the raw
    // bytes instead.
    if (charSet == CsOctets)
        return QString::fromLatin1(p, n);
    if (charSet == CsNone) {
        // All-ASCII NONE text is read as Latin-1 directly, so it never looks up the code page and
        // never throws for an unknown name.
        bool ascii = true;
        for (qsizetype i = 0; i < n && ascii; ++i)
            ascii = static_cast<unsigned char>(p[i]) < 0x80;
        if (!ascii)
            return decoderFor(codePageOf(conn)).decode(QByteArrayView(p, n));
        return QString::fromLatin1(p, n);
    }
    return QString::fromUtf8(p, n);
}

// The bytes of a text parameter for a column of character set `charSet`.
QByteArray encodeText(const QString &text, unsigned charSet, const FbConnection *conn, const QString &param)
{
    // Only NONE consults the code page; every other character set gets UTF-8 bytes.
    if (charSet != CsNone)
        return text.toUtf8();
    const QString name = codePageOf(conn);
    QStringEncoder &enc = encoderFor(name);
    QByteArray bytes = enc.encode(text);
    if (enc.hasError()) {
        // resetState() leaves the error flag set, which would refuse every later text: the
        // shared encoder is replaced by a fresh one.
        enc = QStringEncoder(qPrintable(name), QStringConverter::Flag::Stateless);
        throw FbError(QStringLiteral("The text for parameter '%1' holds characters that the code page %2 "
                                     "cannot hold")
                          .arg(param, name));
    }
    return bytes;
}

bool storesNone(const Column &c)
{
    if (c.charSet != CsNone)
        return false;
    // Non-text types and binary blobs of set NONE give false. Only VARCHAR, CHAR and sub-type 1
    // blobs are encoded in the code page.
    return c.type == SQL_VARYING || c.type == SQL_TEXT || (c.type == SQL_BLOB && c.subType == 1);
}
QString declaration(const Column &c)
{
    // A scaled integer is declared NUMERIC with the type's digit count and the positive scale:
    // SQL_LONG with scale -2 gives NUMERIC(9,2).
    const auto integer = [&](const char *plain, int digits) {
        return c.scale == 0 ? QString::fromLatin1(plain)
                            : QStringLiteral("NUMERIC(%1,%2)").arg(digits).arg(-c.scale);
    };
    // Pairs each listed set with its bytes per character, which turns byte lengths into character
    // counts. Any unlisted set throws FbError.
    const auto charSet = [&]() -> std::pair<QString, unsigned> {
        switch (c.charSet) {
        case CsNone:
            return {QStringLiteral("NONE"), 1};
        case CsOctets:
            return {QStringLiteral("OCTETS"), 1};
        case 2:
            return {QStringLiteral("ASCII"), 1};
        case 3:
            return {QStringLiteral("UNICODE_FSS"), 3};
        case CsUtf8:
            return {QStringLiteral("UTF8"), 4};
        case 21:
            return {QStringLiteral("ISO8859_1"), 1};
        case 53:
            return {QStringLiteral("WIN1252"), 1};
        default:
            throw FbError(QStringLiteral("Character set %1 of column %2 has no declaration here")
                              .arg(c.charSet)
                              .arg(c.name));
        }
    };
    switch (c.type) {
    case SQL_VARYING:
    case SQL_TEXT: {
        const auto [name, bytes] = charSet();
        return QStringLiteral("%1(%2) CHARACTER SET %3")
            .arg(QLatin1String(c.type == SQL_TEXT ? "CHAR" : "VARCHAR"))
            .arg(std::max(1u, c.length / bytes))
            .arg(name);
    }
    // DECIMAL keeps a four-digit scaled number in an INTEGER, as NUMERIC(9,s) does.
    case SQL_SHORT:
        return c.scale == 0 ? QStringLiteral("SMALLINT") : QStringLiteral("NUMERIC(4,%1)").arg(-c.scale);
    case SQL_LONG:
        return integer("INTEGER", 9);
    case SQL_INT64:
        return integer("BIGINT", 18);
    case SQL_FLOAT:
        return QStringLiteral("FLOAT");
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return QStringLiteral("DOUBLE PRECISION");
    case SQL_TYPE_DATE:
        return QStringLiteral("DATE");
    case SQL_TYPE_TIME:
        return QStringLiteral("TIME");
    case SQL_TIMESTAMP:
        return QStringLiteral("TIMESTAMP");
    case SQL_BOOLEAN:
        return QStringLiteral("BOOLEAN");
    case SQL_BLOB:
        if (c.subType == 1)
            return QStringLiteral("BLOB SUB_TYPE TEXT CHARACTER SET %1").arg(charSet().first);
        return QStringLiteral("BLOB SUB_TYPE %1").arg(c.subType);
    default:
        throw FbError(
            QStringLiteral("Column %1 has a type (%2) with no declaration here").arg(c.name).arg(c.type));
    }
}

FbField::DataType fieldType(const Column &c)
{
    switch (c.type) {
    case SQL_VARYING:
        return FbField::DataType::String;
    case SQL_TEXT:
        return FbField::DataType::FixedString;
    case SQL_SHORT:
        // Any negative scale reports Numeric, while a positive scale keeps the plain integer type.
        return c.scale < 0 ? FbField::DataType::Numeric : FbField::DataType::SmallInt;
    case SQL_LONG:
        return c.scale < 0 ? FbField::DataType::Numeric : FbField::DataType::Integer;
    case SQL_INT64:
        return c.scale < 0 ? FbField::DataType::Numeric : FbField::DataType::BigInt;
    case SQL_FLOAT:
        return FbField::DataType::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FbField::DataType::Double;
    case SQL_TYPE_DATE:
        return FbField::DataType::Date;
    case SQL_TYPE_TIME:
        return FbField::DataType::Time;
    case SQL_TIMESTAMP:
        return FbField::DataType::DateTime;
    case SQL_BOOLEAN:
        return FbField::DataType::Boolean;
    case SQL_BLOB:
        return c.subType == 1 ? FbField::DataType::TextBlob : FbField::DataType::BinaryBlob;
    default:
        return FbField::DataType::Other;
    }
}

int fieldSize(const Column &c)
{
    switch (c.type) {
    case SQL_VARYING:
    case SQL_TEXT:
        // Text reports its byte length, divided by four only for UTF8; other multibyte sets report
        // bytes. Integer types report a digit count, and every other type reports 0.
        return int(c.charSet == CsUtf8 ? c.length / 4 : c.length);
    case SQL_SHORT:
        return 5;
    case SQL_LONG:
        return 10;
    case SQL_INT64:
        return 18;
    default:
        return 0;
    }
}
bool cellIsNull(const Cell &c)
{
    return valueOf(c) == nullptr;
}

QString cellString(const Cell &c)
{
    const unsigned char *p = valueOf(c);
    if (!p)
        return QString();
    switch (c.col->type) {
    case SQL_VARYING:
        // A VARCHAR value is a 2-byte length followed by that many bytes.
        return decodeText(reinterpret_cast<const char *>(p) + 2, *reinterpret_cast<const ISC_USHORT *>(p),
                          c.col->charSet, c.conn);
    case SQL_TEXT: {
        // CHAR is read for its full declared byte length. Under UTF8 it is first cut to length/4
        // characters, and then its trailing blanks are stripped.
        QString s = decodeText(reinterpret_cast<const char *>(p), c.col->length, c.col->charSet, c.conn);
        return trimPadding(c.col->charSet == CsUtf8 ? cutToChars(s, c.col->length / 4) : s);
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, c.col->type);
        if (c.col->scale < 0)
            return scaledText(v, -c.col->scale);
        if (c.col->scale > 0)
            return QString::number(v) + QString(c.col->scale, u'0');
        return QString::number(v);
    }
    case SQL_FLOAT:
        return shortest(*reinterpret_cast<const float *>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return shortest(*reinterpret_cast<const double *>(p));
    case SQL_TYPE_DATE:
        return dateText(*reinterpret_cast<const ISC_DATE *>(p));
    case SQL_TYPE_TIME:
        return timeText(*reinterpret_cast<const ISC_TIME *>(p));
    case SQL_TIMESTAMP: {
        const auto *ts = reinterpret_cast<const ISC_TIMESTAMP *>(p);
        return dateText(ts->timestamp_date) + u' ' + timeText(ts->timestamp_time);
    }
    case SQL_BOOLEAN:
        // Any nonzero byte reads as true.
        return *p ? QStringLiteral("True") : QStringLiteral("False");
    case SQL_BLOB: {
        // The blob's contents are already in the row's blob list; cellOf sets blob only for blob
        // columns.
        const QByteArray &b = *c.blob;
        if (c.col->subType == 1)
            return decodeText(b.constData(), b.size(), c.col->charSet, c.conn);
        // Binary blobs are widened byte by byte, the same way OCTETS text is.
        return QString::fromLatin1(b);
    }
    default:
        throw FbError(
            QStringLiteral("Field '%1' has a type the layer cannot read (%2)").arg(*c.name).arg(c.col->type));
    }
}

qint64 cellInteger(const Cell &c)
{
    const unsigned char *p = valueOf(c);
    if (!p)
        return 0;
    switch (c.col->type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, c.col->type);
        // A negative scale rounds half away from zero, so 1.50 stored as 150 with scale -2 gives
        // 2. A positive scale multiplies up.
        if (c.col->scale < 0)
            return scaledRound(v, -c.col->scale);
        return c.col->scale > 0 ? v * Pow10[c.col->scale] : v;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: {
        // Date and time values are truncated to whole days first, so a timestamp yields its day
        // number. Floats are rounded half away from zero by llround.
        const double v = (c.col->type == SQL_FLOAT || c.col->type == SQL_DOUBLE || c.col->type == SQL_D_FLOAT)
                             ? cellFloat(c)
                             : std::trunc(cellDateTime(c));
        // 9.2e18 lies just under the qint64 limit of about 9.22e18, so llround only sees values it
        // can represent. NaN and infinities are refused as well.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            throw FbError(
                QStringLiteral("Value %1 of field '%2' does not fit an integer").arg(v).arg(*c.name));
        return std::llround(v);
    }
    case SQL_BOOLEAN:
        return *p ? 1 : 0;
    default: {
        // Text and blob cells are parsed, first as an integer and then as a number that is
        // rounded, so '12.5' gives 13. Blank text gives 0.
        const QString s = cellString(c).trimmed();
        if (s.isEmpty())
            return 0;
        bool ok = false;
        const qint64 v = s.toLongLong(&ok);
        if (ok)
            return v;
        const double f = s.toDouble(&ok);
        if (ok && std::isfinite(f) && std::fabs(f) < 9.2e18)
            return std::llround(f);
        throw FbError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    }
    }
}

double cellFloat(const Cell &c)
{
    const unsigned char *p = valueOf(c);
    if (!p)
        return 0;
    switch (c.col->type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, c.col->type);
        if (c.col->scale < 0)
            return scaledDouble(v, -c.col->scale);
        return c.col->scale > 0 ? double(v) * double(Pow10[c.col->scale]) : double(v);
    }
    case SQL_FLOAT:
        // Widening float to double is exact, so 0.1f keeps its float error here, unlike the
        // shortest text that cellString gives.
        return double(*reinterpret_cast<const float *>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return *reinterpret_cast<const double *>(p);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
        return cellDateTime(c);
    case SQL_BOOLEAN:
        return *p ? 1.0 : 0.0;
    default: {
        const QString s = cellString(c).trimmed();
        if (s.isEmpty())
            return 0;
        bool ok = false;
        const double f = s.toDouble(&ok);
        if (ok)
            return f;
        throw FbError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    }
    }
}

double cellDateTime(const Cell &c)
{
    const unsigned char *p = valueOf(c);
    if (!p)
        return 0;
    switch (c.col->type) {
    case SQL_TYPE_DATE:
        return fbdt::fromIscDate(*reinterpret_cast<const ISC_DATE *>(p));
    case SQL_TYPE_TIME:
        return fbdt::fromIscTime(*reinterpret_cast<const ISC_TIME *>(p));
    case SQL_TIMESTAMP: {
        const auto *ts = reinterpret_cast<const ISC_TIMESTAMP *>(p);
        return fbdt::fromIsc(ts->timestamp_date, ts->timestamp_time);
    }
    case SQL_VARYING:
    case SQL_TEXT:
    case SQL_BLOB: {
        const QString s = cellString(c).trimmed();
        if (s.isEmpty())
            return 0;
        // Days count from 1899-12-30, and the time of day is the fraction: '1900-01-01 12:00'
        // gives 2.5.
        static const QDate epoch(1899, 12, 30);
        QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(QString(s).replace(u' ', u'T'), Qt::ISODateWithMs);
        if (dt.isValid()) {
            const double day = double(epoch.daysTo(dt.date()));
            const double frac = double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
            // Before the epoch the fraction is subtracted, so the magnitude grows: 1899-12-29
            // 06:00 gives -1.25.
            return day < 0 ? day - frac : day + frac;
        }
        // A date without a time falls back to a whole day number.
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (d.isValid())
            return double(epoch.daysTo(d));
        throw FbError(QStringLiteral("'%1' is not a valid date and time").arg(s));
    }
    default:
        // Other types go through cellFloat, so integers and booleans read as day numbers.
        return cellFloat(c);
    }
}

} // namespace fbi

// ---------------------------------------------------------------------------------------------
// FbField

namespace
{

// Without a current row or a prepared statement, only conn and name are set, so every accessor
// sees null. The name is held by address, so the Cell must not outlive the field.
fbi::Cell cellOf(const FbQuery::Impl &q, int index, const QString &name)
{
    fbi::Cell c;
    c.conn = q.conn;
    c.name = &name;
    if (!q.hasRow || !q.ps)
        return c;
    c.col = &q.ps->outputs[size_t(index)];
    c.msg = q.row.msg.data();
    if (c.col->type == SQL_BLOB)
        c.blob = &q.row.blobs[size_t(index)];
    return c;
}

} // namespace

bool FbField::isNull() const
{
    return fbi::cellIsNull(cellOf(*fQuery->d, fIndex, fName));
}

QString FbField::asString() const
{
    return fbi::cellString(cellOf(*fQuery->d, fIndex, fName));
}

// Unlike asString, text columns give their stored bytes undecoded: CHAR keeps its padding and its
// full byte length. Types that are not text give their asString text as UTF-8.
QByteArray FbField::asBytes() const
{
    const fbi::Cell c = cellOf(*fQuery->d, fIndex, fName);
    const unsigned char *p = fbi::valueOf(c);
    if (!p)
        return QByteArray();
    switch (c.col->type) {
    case SQL_VARYING:
        return QByteArray(reinterpret_cast<const char *>(p) + 2, *reinterpret_cast<const ISC_USHORT *>(p));
    case SQL_TEXT:
        return QByteArray(reinterpret_cast<const char *>(p), qsizetype(c.col->length));
    case SQL_BLOB:
        return *c.blob;
    default:
        return fbi::cellString(c).toUtf8();
    }
}

qint64 FbField::asInteger() const
{
    return fbi::cellInteger(cellOf(*fQuery->d, fIndex, fName));
}

double FbField::asFloat() const
{
    return fbi::cellFloat(cellOf(*fQuery->d, fIndex, fName));
}

double FbField::asDateTime() const
{
    return fbi::cellDateTime(cellOf(*fQuery->d, fIndex, fName));
}
