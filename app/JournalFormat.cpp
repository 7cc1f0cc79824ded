/*
 * Builds the undo journal's JSON records and lines and reads headers back, and converts column
 * values between the engine's fields and their journalled form. Each record names its kind under
 * "kind" with text from kindName, and recordKind maps the text back through the same names, so the
 * two stay in step. encode writes a value, sameValue compares two journalled values and
 * restoreValue turns one into what a restore binds, each choosing its handling by the column's
 * data type. holdsBytes picks the types kept as their stored bytes.
 */
#include "app/JournalFormat.h"

#include "db/JournalTables.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace cleanse
{

namespace
{

const QString kKind = QStringLiteral("kind");

// Values of these four types travel as their bytes: text when valid UTF-8, base64 otherwise; all
// other types as their asString text.
bool holdsBytes(FbField::DataType t)
{
    return t == FbField::DataType::String || t == FbField::DataType::FixedString ||
           t == FbField::DataType::TextBlob || t == FbField::DataType::BinaryBlob;
}

// CHAR text as the column stores it: padded to its declared length in characters. The engine
// delivers a CHAR of a multi-byte character set padded to its length in bytes ("Y   " for a
// UTF8 CHAR(1)).
QString toDeclaredLength(QString text, int length)
{
    // A length of 0 or less is taken as unknown, and the text is kept whole.
    if (length <= 0)
        return text;
    // Characters are counted as UTF-16 units less low surrogates, so a surrogate pair counts once.
    qsizetype chars =
        text.size() - std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
    // Only trailing blanks beyond the length are chopped: "Y   " of length 1 becomes "Y". Text
    // longer than that in non-blank characters stays as it is.
    while (chars > length && text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
        --chars;
    }
    return text;
}

QString withoutTrailingBlanks(QString text)
{
    // Every trailing space goes, so CHAR values compare and bind without any padding.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Other has no name and gives an empty string, which recordKind never matches.
QString kindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Header:
        return QStringLiteral("header");
    case RecordKind::Before:
        return QStringLiteral("before");
    case RecordKind::After:
        return QStringLiteral("after");
    case RecordKind::Deleted:
        return QStringLiteral("deleted");
    case RecordKind::Complete:
        return QStringLiteral("complete");
    case RecordKind::Void:
        return QStringLiteral("void");
    case RecordKind::Other:
        break;
    }
    return QString();
}

} // namespace

bool isJournalKey(const QString &text)
{
    // Compiled once; an optional minus and 1 to 18 digits, so "-12" passes while "+12" and a
    // 19-digit number do not.
    static const QRegularExpression key(QStringLiteral("^-?[0-9]{1,18}$"));
    return key.match(text).hasMatch();
}

QJsonObject headerRecord(const JournalHeader &header)
{
    // Always written with this program's format and version; the identity's file, server and
    // creation time go under "database", "host" and "database_created".
    QJsonObject record{{kKind, kindName(RecordKind::Header)},
                       {QStringLiteral("format"), kJournalFormat},
                       {QStringLiteral("version"), kJournalVersion},
                       {QStringLiteral("program"), header.program},
                       {QStringLiteral("database"), header.identity.file},
                       {QStringLiteral("server"), header.server},
                       {QStringLiteral("host"), header.identity.server},
                       {QStringLiteral("database_created"), header.identity.created},
                       {QStringLiteral("started"), header.started.toString(Qt::ISODate)}};
    // Readers that know no list take the header as before: the field is one more key.
    if (header.list.isKnown())
        record.insert(QStringLiteral("supplier_list"),
                      QJsonObject{{QStringLiteral("name"), header.list.name},
                                  {QStringLiteral("lines"), header.list.lines},
                                  {QStringLiteral("sha256"), header.list.sha256}});
    return record;
}

JournalHeader readHeader(const QJsonObject &record)
{
    JournalHeader h;
    // Missing keys read as 0 or empty strings; nothing here checks the format or version.
    h.version = record.value(QStringLiteral("version")).toInt();
    h.format = record.value(QStringLiteral("format")).toString();
    h.program = record.value(QStringLiteral("program")).toString();
    h.server = record.value(QStringLiteral("server")).toString();
    h.identity.file = record.value(QStringLiteral("database")).toString();
    h.identity.created = record.value(QStringLiteral("database_created")).toString();
    h.identity.server = record.value(QStringLiteral("host")).toString();
    // Without "host", it comes from serverIdentity of "server:/", or of an empty string for the
    // embedded engine.
    if (h.identity.server.isEmpty()) {
        // Older journals: the server as reached; none was the embedded engine here.
        h.identity.server =
            cleansedb::serverIdentity(h.server.isEmpty() ? QString() : h.server + QStringLiteral(":/"));
    }
    // A missing or non-ISO "started" gives an invalid time, which the history shows as
    // "(unknown)".
    h.started = QDateTime::fromString(record.value(QStringLiteral("started")).toString(), Qt::ISODate);
    // A missing "supplier_list" reads as an empty object, leaving name, lines and sha256 empty or
    // 0.
    const QJsonObject list = record.value(QStringLiteral("supplier_list")).toObject();
    h.list = {list.value(QStringLiteral("name")).toString(), list.value(QStringLiteral("lines")).toInt(),
              list.value(QStringLiteral("sha256")).toString()};
    return h;
}

QString journalTarget(const QString &database, const QString &server)
{
    // "db1" through "host" gives "host:db1"; an empty server or an empty database gives the
    // database as it is.
    return server.isEmpty() || database.isEmpty() ? database : server + QLatin1Char(':') + database;
}

RecordKind recordKind(const QJsonObject &record)
{
    const QString kind = record.value(kKind).toString();
    // Other is left out, so a missing or unknown kind text gives Other.
    for (RecordKind k : {RecordKind::Header, RecordKind::Before, RecordKind::After, RecordKind::Deleted,
                         RecordKind::Complete, RecordKind::Void})
        if (kind == kindName(k))
            return k;
    return RecordKind::Other;
}

QJsonObject rowRecord(RecordKind kind, const JournalRowKey &id, const QJsonValue &row)
{
    return {{kKind, kindName(kind)},
            {QStringLiteral("table"), id.table},
            {QStringLiteral("key"), id.key},
            {QStringLiteral("row"), row}};
}

QJsonObject deletedRecord(qint64 suppId, const QJsonObject &row)
{
    // The supplier's id is written as decimal text, like the row keys.
    return {{kKind, kindName(RecordKind::Deleted)},
            {QStringLiteral("table"), cleansedb::kMasterStockTable},
            {QStringLiteral("supplier"), QString::number(suppId)},
            {QStringLiteral("row"), row}};
}

QJsonObject completeRecord(int rows, const QString &sha256)
{
    // "finished" is the UTC time of this call.
    return {{kKind, kindName(RecordKind::Complete)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("sha256"), sha256},
            {QStringLiteral("finished"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
}

QByteArray voidLine()
{
    // The same bytes recordLine gives for the record {"kind":"void"}.
    return QByteArrayLiteral("{\"kind\":\"void\"}\n");
}

QByteArray recordLine(const QJsonObject &record)
{
    // Compact JSON keeps a record on one line; the closing record's checksum covers these exact
    // bytes.
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

QJsonValue encode(const FbField &f)
{
    // Null becomes JSON null, which restoreValue turns back into the empty alternative.
    if (f.isNull())
        return QJsonValue(QJsonValue::Null);
    if (!holdsBytes(f.dataType()))
        return f.asString();
    const QByteArray bytes = f.asBytes();
    const QString text = QString::fromUtf8(bytes);
    // Bytes are kept as text only if decoding and re-encoding them gives the same bytes, so
    // invalid UTF-8 goes to base64.
    if (text.toUtf8() == bytes)
        return f.dataType() == FbField::DataType::FixedString ? toDeclaredLength(text, f.size()) : text;
    return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
}

bool sameValue(const QJsonValue &a, const QJsonValue &b, FbField::DataType type)
{
    // CHAR strings compare without trailing blanks, so "Y" and "Y   " are alike; everything else,
    // base64 objects and nulls included, by exact JSON equality.
    if (type == FbField::DataType::FixedString && a.isString() && b.isString())
        return withoutTrailingBlanks(a.toString()) == withoutTrailingBlanks(b.toString());
    return a == b;
}

cleansedb::BatchValue restoreValue(const QJsonValue &v, FbField::DataType type)
{
    if (v.isNull() || v.isUndefined())
        return std::monostate{};
    // A base64 object decodes to bytes whatever the column's type.
    if (v.isObject())
        return QByteArray::fromBase64(v.toObject().value(QStringLiteral("base64")).toString().toLatin1());
    if (type == FbField::DataType::FixedString)
        return withoutTrailingBlanks(v.toString()).toUtf8();
    // Other text and blob types bind their UTF-8 bytes; the remaining types bind the text for the
    // engine to convert.
    if (holdsBytes(type))
        return v.toString().toUtf8();
    return v.toString();
}

} // namespace cleanse
