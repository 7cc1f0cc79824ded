/*
 * Carries each query parameter as a typed value and packs the current values into the input
 * message the engine reads. bindInput first compares every marker's parameter with the statement's
 * own input column and records a code per marker: Native, or a type the engine should convert
 * from. That code vector is looked up among the prepared statement's cached message layouts; when
 * none matches, a new layout is built from the statement's metadata with the overridden columns
 * re-described. A second pass writes null flags and values into the query's buffer, reusing the
 * text encoded in the first pass and writing long text as a blob in the given transaction.
 */
#include "platform/sql/FbBinding.h"

#include "platform/sql/FbBlob.h"
#include "platform/sql/FbConnectionImpl.h"
#include "platform/sql/FbDateTime.h"
#include "platform/sql/FbValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ibase.h>

using namespace Firebird;

// ---------------------------------------------------------------------------------------------
// FbParam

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
    // Shares fFloat with Float; the type tag tells them apart, and the value is a day count later
    // split by fbdt::toIsc.
    fType = Type::DateTime;
    fFloat = days;
}

void FbParam::setAsBytes(const QByteArray &value)
{
    fType = Type::Bytes;
    fBytes = value;
}

void FbParam::clear()
{
    // Only the tag and the text and byte buffers are reset; fInt and fFloat keep their old
    // contents.
    fType = Type::Null;
    fText.clear();
    fBytes.clear();
}

namespace fbi
{

namespace
{

// How one marker is sent: in the statement's own type, or re-described so the
// engine converts the value (codes are compared to find a cached message layout).
enum Override : quint32 {
    // The kind sits in the top byte; for AsText the low 24 bits carry the buffer length, so
    // layouts differing only in text size get distinct codes.
    Native = 0,
    AsInt64 = 1u << 24,
    AsDouble = 2u << 24,
    AsStamp = 3u << 24,
    AsText = 4u << 24
};

quint32 textBucket(qsizetype bytes)
{
    // Rounds up to a multiple of 64, at least 64, capped at MaxVarying: 0 bytes gives 64, 100
    // gives 128.
    const qsizetype b = std::max<qsizetype>(64, (bytes + 63) / 64 * 64);
    return quint32(std::min<qsizetype>(b, MaxVarying));
}

} // namespace

// Lays out the input message for the current values and fills it.
InMessage *bindInput(FbQuery::Impl &q, ITransaction *tra)
{
    PreparedStmt &ps = *q.ps;
    FbConnection::Impl &c = q.conn->impl();
    Status &st = c.status;
    const auto &markers = q.parsed->markers;
    const size_t n = markers.size();

    // Scratch vectors owned by the query and reused on every call; sig is reset to Native for all
    // markers.
    std::vector<quint32> &sig = q.sigScratch;
    std::vector<QByteArray> &texts = q.textScratch;
    sig.assign(n, Native);
    texts.resize(n);
    bool anyOverride = false;
    for (size_t m = 0; m < n; ++m) {
        const Column &nat = ps.inputs[m];
        // Marker m takes its value from params[markers[m]].
        const FbParam &p = q.params[size_t(markers[m])];
        quint32 code = Native;
        switch (p.type()) {
        case FbParam::Type::Null:
            break;
        case FbParam::Type::Integer: {
            const qint64 v = p.integerValue();
            // An integer stays native only when the column has scale 0 and the value fits its
            // width; 70000 for an SQL_SHORT column is re-described as a 64-bit integer so the
            // engine converts it. Double and boolean columns take the value natively and are
            // converted in the fill pass.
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
            // A DATE column takes a whole day count natively; 45000.5 carries a time and is sent
            // as a timestamp instead.
            if (nat.type != SQL_TIMESTAMP &&
                !(nat.type == SQL_TYPE_DATE && p.floatValue() == std::trunc(p.floatValue())))
                code = AsStamp;
            break;
        case FbParam::Type::String:
        case FbParam::Type::Bytes: {
            // Bytes go as they are; strings are encoded for a NONE column without translation,
            // else as UTF-8.
            texts[m] = p.type() == FbParam::Type::Bytes
                           ? p.bytesValue()
                           : encodeText(p.stringValue(), storesNone(nat) ? CsNone : CsUtf8, q.conn, p.name());
            const qsizetype bytes = texts[m].size();
            // Text up to MaxVarying is sent as varchar for the engine to turn into the blob;
            // longer text keeps the native blob column and is written with writeBlob.
            if (nat.type == SQL_BLOB) {
                if (bytes <= qsizetype(MaxVarying))
                    code = AsText | textBucket(bytes);
            } else if (!(nat.type == SQL_VARYING && bytes <= qsizetype(nat.length))) {
                if (bytes > qsizetype(MaxVarying))
                    throw FbError(QStringLiteral("Text of %1 bytes is too long for parameter '%2'")
                                      .arg(bytes)
                                      .arg(p.name()));
                // For a CHAR column the buffer is at least the declared length: 10 bytes for
                // CHAR(100) gives max(10, 100) = 100, bucket 128.
                code = AsText | textBucket(std::max<qsizetype>(bytes, nat.type == SQL_TEXT ? nat.length : 0));
            }
            break;
        }
        }
        sig[m] = code;
        anyOverride = anyOverride || code != Native;
    }

    InMessage *msg = nullptr;
    // Layouts are added only when no signature matches, so at most one entry equals sig.
    for (auto &im : ps.inMessages)
        if (im->signature == sig)
            msg = im.get();
    if (!msg) {
        auto im = std::make_unique<InMessage>();
        im->signature = sig;
        if (anyOverride) {
            // The builder starts from the statement's own input metadata, so Native markers keep
            // their description.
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
                    const Column &nat = ps.inputs[m];
                    const bool text = nat.type == SQL_VARYING || nat.type == SQL_TEXT || storesNone(nat);
                    // Bytes for a binary blob go in untranslated.
                    const bool bytes = q.params[size_t(markers[m])].type() == FbParam::Type::Bytes;
                    // Character columns keep their own set, bytes for a non-text blob go as
                    // octets, and everything else is UTF-8.
                    charSet = text                                                ? nat.charSet
                              : bytes && nat.type == SQL_BLOB && nat.subType != 1 ? CsOctets
                                                                                  : CsUtf8;
                }
                // Or-ing in 1 marks the column nullable, so the null flag written in the fill pass
                // is honoured.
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
        im->columns = describe(im->meta.get(), st);
        im->length = im->meta->getMessageLength(st());
        ps.inMessages.push_back(std::move(im));
        msg = ps.inMessages.back().get();
    }

    // Offsets and length come from the chosen layout, which may differ from call to call.
    q.inBuf.resize(msg->length);
    unsigned char *buf = q.inBuf.data();
    for (size_t m = 0; m < n; ++m) {
        const Column &col = msg->columns[m];
        const FbParam &p = q.params[size_t(markers[m])];
        unsigned char *at = buf + col.offset;
        *reinterpret_cast<short *>(buf + col.nullOffset) = p.isNull() ? -1 : 0;
        switch (p.type()) {
        case FbParam::Type::Null:
            break;
        case FbParam::Type::Integer:
            // col.type is the layout's type: an override makes it SQL_INT64 and takes the default
            // branch, while SQL_SHORT and SQL_LONG occur only after the range check passed, so
            // these casts keep the value.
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
            // Only whole day counts reach a native DATE column, so the date part alone holds the
            // value.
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
        case FbParam::Type::Bytes:
            // A blob column remains only for text longer than MaxVarying; the blob is written in
            // `tra` and its id stored.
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

} // namespace fbi
