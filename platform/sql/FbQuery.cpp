#include "platform/sql/FbQuery.h"

#include "platform/NameLookup.h"
#include "platform/sql/FbConnectionImpl.h"
#include "platform/sql/FbDateTime.h"

#include <QDateTime>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ibase.h>
#include <limits>

using namespace Firebird;

namespace
{

constexpr unsigned CsNone = 0;
constexpr unsigned CsOctets = 1;
constexpr unsigned CsUtf8 = 4;
constexpr unsigned MaxVarying = 32765;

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

bool isSelect(unsigned type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

FbConnection::Impl &connImpl(FbConnection *c)
{
    if (!c)
        throw FbError(QStringLiteral("The query's connection no longer exists"));
    return c->impl();
}

// The code page of a connection's NONE text: its "CodePage" parameter, else the store
// system's own Windows-1252.
QString codePageOf(const FbConnection *conn)
{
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
    thread_local QHash<QString, std::shared_ptr<QStringEncoder>> cache;
    auto &e = cache[name];
    if (!e)
        e = std::make_shared<QStringEncoder>(qPrintable(name), QStringConverter::Flag::Stateless);
    if (!e->isValid())
        throw FbError(unknownCodePage(name));
    return *e;
}

// Text of character set NONE holds the bytes the store system wrote in its code page;
// the engine hands them over unconverted.
QString decodeText(const char *p, qsizetype n, unsigned charSet, const FbConnection *conn)
{
    if (charSet == CsOctets)
        return QString::fromLatin1(p, n);
    if (charSet == CsNone) {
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
    if (charSet != CsNone)
        return text.toUtf8();
    const QString name = codePageOf(conn);
    QStringEncoder &enc = encoderFor(name);
    QByteArray bytes = enc.encode(text);
    if (enc.hasError()) {
        enc.resetState();
        throw FbError(QStringLiteral("The text for parameter '%1' holds characters that the code page %2 "
                                     "cannot hold")
                          .arg(param, name));
    }
    return bytes;
}

// A text column (or text blob) of character set NONE, whose parameters go in the code page.
bool storesNone(const fbi::Column &c)
{
    if (c.charSet != CsNone)
        return false;
    return c.type == SQL_VARYING || c.type == SQL_TEXT || (c.type == SQL_BLOB && c.subType == 1);
}

// CHAR values come back without their padding blanks, as the store system reads them.
QString trimPadding(QString s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == u' ')
        --n;
    s.truncate(n);
    return s;
}

// Firebird pads CHAR(n) to n * bytes-per-character under UTF8; keep n characters.
QString cutToChars(QString s, qsizetype n)
{
    qsizetype units = 0;
    for (qsizetype chars = 0; units < s.size() && chars < n; ++chars)
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size()) ? 2 : 1;
    s.truncate(units);
    return s;
}

QString scaledText(qint64 v, int places)
{
    const bool neg = v < 0;
    quint64 mag = neg ? quint64(0) - quint64(v) : quint64(v);
    QString digits = QString::number(mag);
    if (digits.size() <= places)
        digits = QString(places - digits.size() + 1, u'0') + digits;
    QString s = digits.left(digits.size() - places);
    QString frac = digits.right(places);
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
    return scaledText(v, places).toDouble();
}

template <typename F> QString shortest(F v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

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
    fbi::util()->decodeDate(date, &y, &m, &d);
    return QStringLiteral("%1-%2-%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

QString timeText(ISC_TIME time)
{
    unsigned h = 0, mi = 0, s = 0, f = 0;
    fbi::util()->decodeTime(time, &h, &mi, &s, &f);
    return QStringLiteral("%1:%2:%3")
               .arg(h, 2, 10, QLatin1Char('0'))
               .arg(mi, 2, 10, QLatin1Char('0'))
               .arg(s, 2, 10, QLatin1Char('0')) +
           fracText(f);
}

FbField::DataType fieldType(const fbi::Column &c)
{
    switch (c.type) {
    case SQL_VARYING:
        return FbField::DataType::String;
    case SQL_TEXT:
        return FbField::DataType::FixedString;
    case SQL_SHORT:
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

int fieldSize(const fbi::Column &c)
{
    switch (c.type) {
    case SQL_VARYING:
    case SQL_TEXT:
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

QByteArray readBlob(IAttachment *att, ITransaction *tra, const ISC_QUAD &id, fbi::Status &st)
{
    ISC_QUAD bid = id;
    FbRef<IBlob> blob(att->openBlob(st(), tra, &bid, 0, nullptr));
    QByteArray out;
    char buf[32768];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(st(), sizeof buf, buf, &got);
        if (r != IStatus::RESULT_OK && r != IStatus::RESULT_SEGMENT)
            break; // no more data (a failure has thrown)
        out.append(buf, got);
    }
    // Everything is read: a blob that fails to close loses nothing.
    blob->close(st.quiet());
    if (!st.failed())
        blob.ended();
    return out;
}

ISC_QUAD writeBlob(IAttachment *att, ITransaction *tra, const QByteArray &data, fbi::Status &st)
{
    ISC_QUAD id{};
    FbRef<IBlob> blob(att->createBlob(st(), tra, &id, 0, nullptr));
    for (qsizetype pos = 0; pos < data.size(); pos += 32768) {
        const unsigned n = unsigned(std::min<qsizetype>(32768, data.size() - pos));
        blob->putSegment(st(), n, data.constData() + pos);
    }
    blob->close(st());
    blob.ended();
    return id;
}

// How one marker is sent: in the statement's own type, or re-described so the
// engine converts the value (codes are compared to find a cached message layout).
enum Override : quint32 {
    Native = 0,
    AsInt64 = 1u << 24,
    AsDouble = 2u << 24,
    AsStamp = 3u << 24,
    AsText = 4u << 24
};

quint32 textBucket(qsizetype bytes)
{
    const qsizetype b = std::max<qsizetype>(64, (bytes + 63) / 64 * 64);
    return quint32(std::min<qsizetype>(b, MaxVarying));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FbParam

void FbParam::setAsString(const QString &value)
{
    fType = Type::String;
    fText = value;
}

void FbParam::setAsInteger(qint64 value)
{
    fType = Type::Integer;
    fInt = value;
}

void FbParam::setAsFloat(double value)
{
    fType = Type::Float;
    fFloat = value;
}

void FbParam::setAsDateTime(double days)
{
    fType = Type::DateTime;
    fFloat = days;
}

void FbParam::clear()
{
    fType = Type::Null;
    fText.clear();
}

// ---------------------------------------------------------------------------------------------
// Query internals

void FbQuery::Impl::closeCursor(bool quiet, bool commit)
{
    // A cursor only lives while its connection does (disconnect shuts every query).
    if (rs && conn) {
        FbConnection::Impl &c = conn->impl();
        FbRef<IResultSet> r = std::move(rs);
        if (quiet) {
            r->close(c.status.quiet());
            if (!c.status.failed())
                r.ended();
        } else {
            try {
                r->close(c.status());
                r.ended();
            } catch (...) {
                c.rollbackQuietly(autoTra);
                cursorTra = nullptr;
                throw;
            }
        }
    }
    cursorTra = nullptr;
    if (autoTra && conn) {
        if (quiet) {
            try {
                conn->impl().endAuto(autoTra, commit);
            } catch (const FbError &) {
                // Closing on a failure path: the first error is the one to report.
            }
        } else {
            conn->impl().endAuto(autoTra, commit);
        }
    }
}

void FbQuery::Impl::shut()
{
    closeCursor(true);
    kept.clear();
    keptError.reset();
    hasRow = false;
    active = false;
    rowNo = 0;
    releaseStatement();
}

void FbQuery::Impl::releaseStatement()
{
    if (ps && conn)
        conn->impl().release(ps);
    ps = nullptr;
    fields.clear();
}

namespace
{

void readBlobs(FbQuery::Impl &q, ITransaction *tra)
{
    const auto &cols = q.ps->outputs;
    for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].type != SQL_BLOB)
            continue;
        if (q.row.blobs.size() != cols.size())
            q.row.blobs.resize(cols.size());
        const unsigned char *m = q.row.msg.data();
        if (*reinterpret_cast<const short *>(m + cols[i].nullOffset)) {
            q.row.blobs[i].clear();
            continue;
        }
        const auto &id = *reinterpret_cast<const ISC_QUAD *>(m + cols[i].offset);
        q.row.blobs[i] = readBlob(q.conn->impl().att.get(), tra, id, q.conn->impl().status);
    }
}

// Fetches the next row from the cursor; at the end the cursor and the query's own
// transaction are closed, so an auto-commit select holds nothing after its last row.
bool fetchRow(FbQuery::Impl &q)
{
    fbi::Status &st = q.conn->impl().status;
    q.row.msg.resize(q.ps->outLength);
    int r = IStatus::RESULT_NO_DATA;
    try {
        r = q.rs->fetchNext(st(), q.row.msg.data());
    } catch (...) {
        q.hasRow = false;
        // A failed auto-commit statement keeps nothing it wrote.
        q.closeCursor(true, false);
        throw;
    }
    if (r == IStatus::RESULT_OK) {
        readBlobs(q, q.cursorTra);
        q.hasRow = true;
        ++q.rowNo;
        return true;
    }
    q.hasRow = false;
    q.closeCursor(false);
    return false;
}

} // namespace

void FbQuery::Impl::keepRemainingRows()
{
    if (!rs)
        return;
    FbRow current = row;
    const bool had = hasRow;
    const qint64 no = rowNo;
    try {
        while (rs && fetchRow(*this))
            kept.push_back(row);
    } catch (const FbError &e) {
        // The rows read so far stay readable; the failure comes after them.
        keptError = e;
    }
    closeCursor(true);
    row = std::move(current);
    hasRow = had;
    rowNo = no;
}

// ---------------------------------------------------------------------------------------------
// FbQuery

FbQuery::FbQuery(FbConnection &connection) : d(std::make_unique<Impl>())
{
    d->conn = &connection;
    connection.impl().queries.insert(d.get());
}

FbQuery::~FbQuery()
{
    d->closeCursor(true);
    d->releaseStatement();
    if (d->conn)
        d->conn->impl().queries.remove(d.get());
}

FbConnection &FbQuery::connection() const
{
    if (!d->conn)
        throw FbError(QStringLiteral("The query's connection no longer exists"));
    return *d->conn;
}

void FbQuery::setSQL(const QString &text)
{
    if (text == d->sql && d->parsed)
        return;
    close();
    d->releaseStatement();
    d->sql = text;
    d->parsed = connImpl(d->conn).parse(text, d->paramCheck);
    d->params.assign(size_t(d->parsed->names.size()), FbParam());
    for (qsizetype i = 0; i < d->parsed->names.size(); ++i)
        d->params[size_t(i)].fName = d->parsed->names.at(i);
}

const QString &FbQuery::sql() const
{
    return d->sql;
}

void FbQuery::setParamCheck(bool on)
{
    if (on == d->paramCheck)
        return;
    d->paramCheck = on;
    const QString text = d->sql;
    d->sql.clear();
    d->parsed.reset();
    setSQL(text);
}

int FbQuery::paramCount() const
{
    return int(d->params.size());
}

FbParam *FbQuery::findParam(QAnyStringView name)
{
    // Names are distinct regardless of case, so the usual exact spelling, which needs no
    // case folding, finds the same parameter.
    for (auto &p : d->params)
        if (namelookup::sameSpelling(p.fName, name))
            return &p;
    for (auto &p : d->params)
        if (QAnyStringView::compare(p.fName, name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

FbParam &FbQuery::paramByName(QAnyStringView name)
{
    if (FbParam *p = findParam(name))
        return *p;
    throw FbError(QStringLiteral("Parameter '%1' not found").arg(name.toString()));
}

FbParam &FbQuery::params(int index)
{
    if (index < 0 || size_t(index) >= d->params.size())
        throw FbError(QStringLiteral("Parameter index %1 out of range (%2 parameters)")
                          .arg(index)
                          .arg(d->params.size()));
    return d->params[size_t(index)];
}

namespace
{

// Lays out the input message for the current values and fills it.
fbi::InMessage *bindInput(FbQuery::Impl &q, ITransaction *tra)
{
    fbi::PreparedStmt &ps = *q.ps;
    FbConnection::Impl &c = q.conn->impl();
    fbi::Status &st = c.status;
    const auto &markers = q.parsed->markers;
    const size_t n = markers.size();

    std::vector<quint32> &sig = q.sigScratch;
    std::vector<QByteArray> &texts = q.textScratch;
    sig.assign(n, Native);
    texts.resize(n);
    bool anyOverride = false;
    for (size_t m = 0; m < n; ++m) {
        const fbi::Column &nat = ps.inputs[m];
        const FbParam &p = q.params[size_t(markers[m])];
        quint32 code = Native;
        switch (p.type()) {
        case FbParam::Type::Null:
            break;
        case FbParam::Type::Integer: {
            const qint64 v = p.integerValue();
            const bool fits = nat.scale == 0 && ((nat.type == SQL_INT64) ||
                                                 (nat.type == SQL_LONG && v >= INT32_MIN && v <= INT32_MAX) ||
                                                 (nat.type == SQL_SHORT && v >= INT16_MIN && v <= INT16_MAX));
            if (!fits && nat.type != SQL_DOUBLE && nat.type != SQL_BOOLEAN)
                code = AsInt64;
            break;
        }
        case FbParam::Type::Float:
            if (nat.type != SQL_DOUBLE)
                code = AsDouble;
            break;
        case FbParam::Type::DateTime:
            if (nat.type != SQL_TIMESTAMP &&
                !(nat.type == SQL_TYPE_DATE && p.floatValue() == std::trunc(p.floatValue())))
                code = AsStamp;
            break;
        case FbParam::Type::String: {
            texts[m] = encodeText(p.stringValue(), storesNone(nat) ? CsNone : CsUtf8, q.conn, p.name());
            const qsizetype bytes = texts[m].size();
            if (nat.type == SQL_BLOB) {
                if (bytes <= qsizetype(MaxVarying))
                    code = AsText | textBucket(bytes);
            } else if (!(nat.type == SQL_VARYING && bytes <= qsizetype(nat.length))) {
                if (bytes > qsizetype(MaxVarying))
                    throw FbError(QStringLiteral("Text of %1 bytes is too long for parameter '%2'")
                                      .arg(bytes)
                                      .arg(p.name()));
                code = AsText | textBucket(std::max<qsizetype>(bytes, nat.type == SQL_TEXT ? nat.length : 0));
            }
            break;
        }
        }
        sig[m] = code;
        anyOverride = anyOverride || code != Native;
    }

    fbi::InMessage *msg = nullptr;
    for (auto &im : ps.inMessages)
        if (im->signature == sig)
            msg = im.get();
    if (!msg) {
        auto im = std::make_unique<fbi::InMessage>();
        im->signature = sig;
        if (anyOverride) {
            FbRef<IMetadataBuilder> b(ps.inMeta->getBuilder(st()));
            for (size_t m = 0; m < n; ++m) {
                const quint32 code = sig[m];
                if (code == Native)
                    continue;
                const unsigned i = unsigned(m);
                const quint32 kind = code & 0xff000000u;
                unsigned type = SQL_INT64, length = 8, charSet = 0;
                if (kind == AsDouble) {
                    type = SQL_DOUBLE;
                } else if (kind == AsStamp) {
                    type = SQL_TIMESTAMP;
                    length = sizeof(ISC_TIMESTAMP);
                } else if (kind == AsText) {
                    type = SQL_VARYING;
                    length = code & 0xffffffu;
                    const fbi::Column &nat = ps.inputs[m];
                    charSet = (nat.type == SQL_VARYING || nat.type == SQL_TEXT || storesNone(nat))
                                  ? nat.charSet
                                  : CsUtf8;
                }
                b->setType(st(), i, type | 1);
                b->setSubType(st(), i, 0);
                b->setScale(st(), i, 0);
                b->setCharSet(st(), i, charSet);
                b->setLength(st(), i, length);
            }
            im->meta.reset(b->getMetadata(st()));
        } else {
            im->meta = FbRef<IMessageMetadata>::shared(ps.inMeta.get());
        }
        im->columns = fbi::describe(im->meta.get(), st);
        im->length = im->meta->getMessageLength(st());
        ps.inMessages.push_back(std::move(im));
        msg = ps.inMessages.back().get();
    }

    q.inBuf.resize(msg->length);
    unsigned char *buf = q.inBuf.data();
    for (size_t m = 0; m < n; ++m) {
        const fbi::Column &col = msg->columns[m];
        const FbParam &p = q.params[size_t(markers[m])];
        unsigned char *at = buf + col.offset;
        *reinterpret_cast<short *>(buf + col.nullOffset) = p.isNull() ? -1 : 0;
        switch (p.type()) {
        case FbParam::Type::Null:
            break;
        case FbParam::Type::Integer:
            switch (col.type) {
            case SQL_SHORT:
                *reinterpret_cast<ISC_SHORT *>(at) = ISC_SHORT(p.integerValue());
                break;
            case SQL_LONG:
                *reinterpret_cast<ISC_LONG *>(at) = ISC_LONG(p.integerValue());
                break;
            case SQL_DOUBLE:
                *reinterpret_cast<double *>(at) = double(p.integerValue());
                break;
            case SQL_BOOLEAN:
                *reinterpret_cast<FB_BOOLEAN *>(at) = p.integerValue() != 0 ? FB_TRUE : FB_FALSE;
                break;
            default:
                *reinterpret_cast<ISC_INT64 *>(at) = p.integerValue();
                break;
            }
            break;
        case FbParam::Type::Float:
            *reinterpret_cast<double *>(at) = p.floatValue();
            break;
        case FbParam::Type::DateTime: {
            const fbdt::IscStamp s = fbdt::toIsc(p.floatValue());
            if (col.type == SQL_TYPE_DATE) {
                *reinterpret_cast<ISC_DATE *>(at) = s.date;
            } else {
                auto *ts = reinterpret_cast<ISC_TIMESTAMP *>(at);
                ts->timestamp_date = s.date;
                ts->timestamp_time = s.time;
            }
            break;
        }
        case FbParam::Type::String:
            if (col.type == SQL_BLOB) {
                *reinterpret_cast<ISC_QUAD *>(at) = writeBlob(c.att.get(), tra, texts[m], st);
            } else {
                const QByteArray &t = texts[m];
                *reinterpret_cast<ISC_USHORT *>(at) = ISC_USHORT(t.size());
                std::memcpy(at + sizeof(ISC_USHORT), t.constData(), size_t(t.size()));
            }
            break;
        }
    }
    return msg;
}

} // namespace

struct FbQueryRunner {
    // Runs the statement; with `wantRows` the query is left open on its first row.
    static void run(FbQuery &query, FbQuery::Impl &q, bool wantRows)
    {
        try {
            runOnce(query, q, wantRows);
        } catch (const FbError &e) {
            // Auto-commit selects read in a read-only transaction (their own or a read
            // scope's), which costs the engine no commit write; a select that writes after
            // all (a selectable procedure) failed before delivering a row, wrote nothing,
            // and runs again in a read-write transaction of its own.
            if (!e.hasCode(isc_read_only_trans) || !q.ps || q.ps->needsWrite || !q.conn ||
                q.conn->impl().explicitTra)
                throw;
            q.ps->needsWrite = true;
            runOnce(query, q, wantRows);
        }
    }

    static void runOnce(FbQuery &query, FbQuery::Impl &q, bool wantRows)
    {
        FbConnection::Impl &c = connImpl(q.conn);
        if (std::all_of(q.sql.cbegin(), q.sql.cend(), [](QChar ch) { return ch.isSpace(); }))
            throw FbError(QStringLiteral("The query has no SQL text"));
        c.ensureConnected(*q.conn);
        fbi::Status &st = c.status;

        // An unprepared statement is prepared read-only and moves to a read-write
        // transaction once it shows itself to be a write.
        ITransaction *tra = c.explicitTra.get();
        const bool readOnly = !tra && (!q.ps || readsOnly(*q.ps));
        if (!tra)
            tra = beginAuto(c, q, readOnly);
        try {
            if (!q.ps) {
                q.ps = c.acquire(q.parsed, tra);
                setupFieldsFor(query, q);
                if (readOnly && !readsOnly(*q.ps)) {
                    c.endAuto(q.autoTra, true);
                    tra = beginAuto(c, q, false);
                }
            }
            fbi::PreparedStmt &ps = *q.ps;
            if (ps.type == isc_info_sql_stmt_ddl)
                c.trim(true);
            const bool select = isSelect(ps.type);
            if (wantRows && ps.outputs.empty())
                throw FbError(QStringLiteral("The statement returns no rows; run it with execSQL"));
            fbi::InMessage *im = bindInput(q, tra);
            q.affected = -1;
            q.rowNo = 0;
            q.hasRow = false;
            q.kept.clear();
            q.keptError.reset();
            if (wantRows && select) {
                q.rs.reset(
                    ps.stmt->openCursor(st(), tra, im->meta.get(), q.inBuf.data(), ps.outMeta.get(), 0));
                q.cursorTra = tra;
                q.active = true;
                fetchRow(q);
                return;
            }
            if (select) {
                FbRef<IResultSet> rs(
                    ps.stmt->openCursor(st(), tra, im->meta.get(), q.inBuf.data(), ps.outMeta.get(), 0));
                rs->close(st());
                rs.ended();
            } else {
                q.row.msg.assign(ps.outLength, 0);
                ps.stmt->execute(st(), tra, im->meta.get(), q.inBuf.data(),
                                 ps.outputs.empty() ? nullptr : ps.outMeta.get(),
                                 ps.outputs.empty() ? nullptr : q.row.msg.data());
                if (ps.type == isc_info_sql_stmt_insert || ps.type == isc_info_sql_stmt_update ||
                    ps.type == isc_info_sql_stmt_delete) {
                    q.affected = qint64(ps.stmt->getAffectedRecords(st()));
                }
                if (wantRows) {
                    // A procedure or RETURNING statement gives its one row here.
                    readBlobs(q, tra);
                    q.hasRow = true;
                    q.rowNo = 1;
                    q.active = true;
                }
            }
            c.endAuto(q.autoTra, true);
        } catch (...) {
            q.hasRow = false;
            q.active = false;
            q.closeCursor(true, false);
            throw;
        }
    }

    // True for a select not known to write.
    static bool readsOnly(const fbi::PreparedStmt &ps) { return isSelect(ps.type) && !ps.needsWrite; }

    // The auto-commit transaction a statement runs in: the shared one of a read scope for
    // a read, else one of the query's own.
    static ITransaction *beginAuto(FbConnection::Impl &c, FbQuery::Impl &q, bool readOnly)
    {
        if (readOnly)
            if (ITransaction *shared = c.sharedRead())
                return shared;
        q.autoTra = c.startAuto(readOnly);
        return q.autoTra.get();
    }

    static void setupFieldsFor(FbQuery &query, FbQuery::Impl &q)
    {
        q.fields.clear();
        q.fields.reserve(q.ps->outputs.size());
        for (size_t i = 0; i < q.ps->outputs.size(); ++i) {
            const fbi::Column &col = q.ps->outputs[i];
            FbField f;
            f.fQuery = &query;
            f.fIndex = int(i);
            f.fName = col.name;
            f.fType = fieldType(col);
            f.fSize = fieldSize(col);
            f.fScale = col.scale < 0 ? -col.scale : 0;
            q.fields.push_back(std::move(f));
        }
    }
};

void FbQuery::open()
{
    if (d->active)
        close();
    FbQueryRunner::run(*this, *d, true);
}

void FbQuery::execSQL()
{
    if (d->active)
        close();
    FbQueryRunner::run(*this, *d, false);
}

void FbQuery::close()
{
    d->kept.clear();
    d->keptError.reset();
    d->hasRow = false;
    d->rowNo = 0;
    const bool wasActive = d->active;
    d->active = false;
    if (wasActive || d->rs || d->autoTra)
        d->closeCursor(false);
}

bool FbQuery::active() const
{
    return d->active;
}

bool FbQuery::eof() const
{
    return !d->hasRow;
}

void FbQuery::next()
{
    if (!d->active)
        throw FbError(QStringLiteral("Cannot move on a closed query"));
    if (!d->hasRow)
        return;
    if (!d->kept.empty()) {
        d->row = std::move(d->kept.front());
        d->kept.pop_front();
        ++d->rowNo;
        return;
    }
    if (d->rs) {
        fetchRow(*d);
        return;
    }
    d->hasRow = false;
    if (d->keptError) {
        const FbError e = *d->keptError;
        d->keptError.reset();
        throw e;
    }
}

void FbQuery::first()
{
    if (!d->active)
        throw FbError(QStringLiteral("Cannot move on a closed query"));
    if (d->rowNo == 0 || (d->rowNo == 1 && d->hasRow))
        return;
    if (d->rowNo == 1 && d->ps && !isSelect(d->ps->type)) {
        // The one row of a procedure or RETURNING statement is still in the buffer;
        // running the statement again would repeat what it wrote.
        d->hasRow = true;
        return;
    }
    // Cursors are forward-only: run the statement again with the same values.
    close();
    open();
}

qint64 FbQuery::rowsAffected() const
{
    return d->affected;
}

int FbQuery::fieldCount() const
{
    return d->active ? int(d->fields.size()) : 0;
}

const FbField *FbQuery::findField(QAnyStringView name) const
{
    if (!d->active || !d->ps)
        return nullptr;
    if (d->ps->upperNames) {
        // Every column name is upper-case: the first column spelt exactly like `name` is
        // the one the index gives, found without building a string.
        for (const FbField &f : d->fields)
            if (namelookup::sameSpelling(f.name(), name))
                return &f;
    }
    const QString text = name.toString();
    auto it = d->ps->fieldIndex.constFind(text);
    if (it == d->ps->fieldIndex.constEnd())
        it = d->ps->fieldIndex.constFind(text.toUpper());
    if (it == d->ps->fieldIndex.constEnd())
        return nullptr;
    return &d->fields[size_t(*it)];
}

const FbField &FbQuery::fieldByName(QAnyStringView name) const
{
    if (const FbField *f = findField(name))
        return *f;
    throw FbError(QStringLiteral("Field '%1' not found").arg(name.toString()));
}

const FbField &FbQuery::fields(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw FbError(QStringLiteral("Field index %1 out of range (%2 fields)").arg(index).arg(fieldCount()));
    return d->fields[size_t(index)];
}

// ---------------------------------------------------------------------------------------------
// FbField

namespace
{

// The bytes of a field in the current row, or nullptr for null / no row.
const unsigned char *cell(const FbQuery::Impl &q, int index, const fbi::Column *&col)
{
    if (!q.hasRow || !q.ps)
        return nullptr;
    col = &q.ps->outputs[size_t(index)];
    const unsigned char *m = q.row.msg.data();
    if (*reinterpret_cast<const short *>(m + col->nullOffset))
        return nullptr;
    return m + col->offset;
}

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

} // namespace

bool FbField::isNull() const
{
    const fbi::Column *col = nullptr;
    return cell(*fQuery->d, fIndex, col) == nullptr;
}

QString FbField::asString() const
{
    const FbQuery::Impl &q = *fQuery->d;
    const fbi::Column *col = nullptr;
    const unsigned char *p = cell(q, fIndex, col);
    if (!p)
        return QString();
    switch (col->type) {
    case SQL_VARYING:
        return decodeText(reinterpret_cast<const char *>(p) + 2, *reinterpret_cast<const ISC_USHORT *>(p),
                          col->charSet, q.conn);
    case SQL_TEXT: {
        QString s = decodeText(reinterpret_cast<const char *>(p), col->length, col->charSet, q.conn);
        return trimPadding(col->charSet == CsUtf8 ? cutToChars(s, col->length / 4) : s);
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, col->type);
        if (col->scale < 0)
            return scaledText(v, -col->scale);
        if (col->scale > 0)
            return QString::number(v) + QString(col->scale, u'0');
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
        return *p ? QStringLiteral("True") : QStringLiteral("False");
    case SQL_BLOB: {
        const QByteArray &b = q.row.blobs[size_t(fIndex)];
        if (col->subType == 1)
            return decodeText(b.constData(), b.size(), col->charSet, q.conn);
        return QString::fromLatin1(b);
    }
    default:
        throw FbError(
            QStringLiteral("Field '%1' has a type the layer cannot read (%2)").arg(fName).arg(col->type));
    }
}

qint64 FbField::asInteger() const
{
    const FbQuery::Impl &q = *fQuery->d;
    const fbi::Column *col = nullptr;
    const unsigned char *p = cell(q, fIndex, col);
    if (!p)
        return 0;
    switch (col->type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, col->type);
        if (col->scale < 0)
            return scaledRound(v, -col->scale);
        return col->scale > 0 ? v * Pow10[col->scale] : v;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP: {
        const double v = (col->type == SQL_FLOAT || col->type == SQL_DOUBLE || col->type == SQL_D_FLOAT)
                             ? asFloat()
                             : std::trunc(asDateTime());
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
            throw FbError(QStringLiteral("Value %1 of field '%2' does not fit an integer").arg(v).arg(fName));
        return std::llround(v);
    }
    case SQL_BOOLEAN:
        return *p ? 1 : 0;
    default: {
        const QString s = asString().trimmed();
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

double FbField::asFloat() const
{
    const FbQuery::Impl &q = *fQuery->d;
    const fbi::Column *col = nullptr;
    const unsigned char *p = cell(q, fIndex, col);
    if (!p)
        return 0;
    switch (col->type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const qint64 v = integerOf(p, col->type);
        if (col->scale < 0)
            return scaledDouble(v, -col->scale);
        return col->scale > 0 ? double(v) * double(Pow10[col->scale]) : double(v);
    }
    case SQL_FLOAT:
        return double(*reinterpret_cast<const float *>(p));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return *reinterpret_cast<const double *>(p);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
        return asDateTime();
    case SQL_BOOLEAN:
        return *p ? 1.0 : 0.0;
    default: {
        const QString s = asString().trimmed();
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

double FbField::asDateTime() const
{
    const FbQuery::Impl &q = *fQuery->d;
    const fbi::Column *col = nullptr;
    const unsigned char *p = cell(q, fIndex, col);
    if (!p)
        return 0;
    switch (col->type) {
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
        const QString s = asString().trimmed();
        if (s.isEmpty())
            return 0;
        static const QDate epoch(1899, 12, 30);
        QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(QString(s).replace(u' ', u'T'), Qt::ISODateWithMs);
        if (dt.isValid()) {
            const double day = double(epoch.daysTo(dt.date()));
            const double frac = double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
            return day < 0 ? day - frac : day + frac;
        }
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (d.isValid())
            return double(epoch.daysTo(d));
        throw FbError(QStringLiteral("'%1' is not a valid date and time").arg(s));
    }
    default:
        return asFloat();
    }
}
