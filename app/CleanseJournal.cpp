#include "app/CleanseJournal.h"

#include "app/CleansePlan.h"
#include "app/CleanseTypes.h"
#include "app/InputFile.h"
#include "app/TransactionOutcome.h"
#include "db/CleanseBatch.h"
#include "db/CleanseSql.h"
#include "db/CleanseWriteBatch.h"
#include "db/StoreConnection.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "services/uFailure.h"
#include "services/uLog.h"
#include "services/uSignals.h"
#include "services/uUtils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cleanse
{

const QString CleanseJournal::kSuffix = QStringLiteral(".jsonl");
const QString CleanseJournal::kVoidSuffix = QStringLiteral(".void");

namespace
{

const QString kFormat = QStringLiteral("supplier-cleanse undo journal");
const QString kMasterStock = QStringLiteral("TBL_MASTER_STOCK");
constexpr int kVersion = 2;

// The rows an apply changes in place: the key column first, then the columns it writes.
struct TableSpec {
    QString table;
    QStringList columns;
    const QString &key() const { return columns.first(); }
    QString select(const QString &whereColumn) const
    {
        return cleansedb::selectColumns(columns, table, whereColumn);
    }
};

const QList<TableSpec> &specs()
{
    static const QList<TableSpec> all = {
        {QStringLiteral("TBL_PRODUCTS"),
         {QStringLiteral("SID"), QStringLiteral("IS_ACTIVE"), QStringLiteral("CURRENT_CID")}},
        {QStringLiteral("TBL_PRODUCT_DETAILS"),
         {QStringLiteral("CID"), QStringLiteral("PRODUCT_CODE"), QStringLiteral("PC1"),
          QStringLiteral("IS_ACTIVE"), QStringLiteral("SELL_PRICE")}},
        {QStringLiteral("TBL_SUPPLIERS"),
         {QStringLiteral("SUPP_ID"), QStringLiteral("SUPP_CODE"), QStringLiteral("IS_ACTIVE")}},
    };
    return all;
}

// One row of a table, as the journal's bookkeeping names it.
QString rowId(const QString &table, const QString &key)
{
    return table + QLatin1Char('\t') + key;
}

const TableSpec *specOf(const QString &table)
{
    for (const TableSpec &s : specs())
        if (s.table == table)
            return &s;
    return nullptr;
}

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
    if (length <= 0)
        return text;
    qsizetype chars =
        text.size() - std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
    while (chars > length && text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
        --chars;
    }
    return text;
}

QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Text and blobs travel as their stored bytes, so a code page can neither change nor refuse
// them; everything else as the exact text the engine converts back.
QJsonValue encode(const FbField &f)
{
    if (f.isNull())
        return QJsonValue(QJsonValue::Null);
    if (!holdsBytes(f.dataType()))
        return f.asString();
    const QByteArray bytes = f.asBytes();
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return f.dataType() == FbField::DataType::FixedString ? toDeclaredLength(text, f.size()) : text;
    return QJsonObject{{QStringLiteral("base64"), QString::fromLatin1(bytes.toBase64())}};
}

// Two values of a column alike; CHAR values alike whatever their trailing blanks, since
// journals of an earlier version hold them padded to their length in bytes.
bool sameValue(const QJsonValue &a, const QJsonValue &b, FbField::DataType type)
{
    if (type == FbField::DataType::FixedString && a.isString() && b.isString())
        return withoutTrailingBlanks(a.toString()) == withoutTrailingBlanks(b.toString());
    return a == b;
}

// A journalled value as a restore binds it: text and blobs as their stored bytes (CHAR without
// its padding, which the column adds again), everything else as its exact text.
cleansedb::BatchValue restoreValue(const QJsonValue &v, FbField::DataType type)
{
    if (v.isNull() || v.isUndefined())
        return std::monostate{};
    if (v.isObject())
        return QByteArray::fromBase64(v.toObject().value(QStringLiteral("base64")).toString().toLatin1());
    if (type == FbField::DataType::FixedString)
        return withoutTrailingBlanks(v.toString()).toUtf8();
    if (holdsBytes(type))
        return v.toString().toUtf8();
    return v.toString();
}

// The rows named by `keys` (table, key) as they stand now, null for none; each table's keys a
// batch per round trip. With `lock`, each row read is locked until the transaction ends.
QMap<QPair<QString, QString>, QJsonValue> rowsNow(FbConnection &conx,
                                                  const QList<QPair<QString, QString>> &keys,
                                                  bool lock = false, int batchSize = cleansedb::kBatchSize)
{
    QMap<QPair<QString, QString>, QJsonValue> out;
    QMap<QString, QStringList> byTable;
    for (const auto &k : keys) {
        byTable[k.first] << k.second;
        out.insert(k, QJsonValue(QJsonValue::Null));
    }
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        const TableSpec &spec = *specOf(it.key());
        QList<cleansedb::BatchKey> batchKeys;
        for (const QString &key : it.value())
            batchKeys.append(cleansedb::BatchKey{key});
        const QString select = spec.select(spec.key());
        cleansedb::BatchSelect b(conx, lock ? cleansedb::withLock(select) : select, batchSize);
        QList<bool> seen(batchKeys.size(), false);
        for (b.open(batchKeys); !b.eof(); b.next()) {
            const qsizetype k = b.key();
            if (seen[k])
                continue; // the first row, as rowNow takes it
            seen[k] = true;
            QJsonObject row;
            for (int i = 0; i < b.fieldCount(); ++i)
                row.insert(b.fieldName(i), encode(b.fields(i)));
            out.insert({it.key(), it.value().at(k)}, row);
        }
    }
    return out;
}

// The master-stock rows of each supplier id now, a batch per round trip.
QList<qint64> masterStockCounts(FbConnection &conx, const QStringList &supplierIds,
                                int batchSize = cleansedb::kBatchSize)
{
    QList<qint64> out(supplierIds.size(), 0);
    QList<cleansedb::BatchKey> keys;
    for (const QString &id : supplierIds)
        keys.append(cleansedb::BatchKey{id});
    cleansedb::BatchSelect b(conx, QString::fromLatin1(cleansedb::kMasterStockCount), batchSize);
    QList<bool> seen(keys.size(), false);
    for (b.open(keys); !b.eof(); b.next())
        if (!seen[b.key()]) {
            seen[b.key()] = true;
            out[b.key()] = b.fields(0).asInteger();
        }
    return out;
}

QString selectStored(const QStringList &columns, const QString &table, const QString &whereColumn = {})
{
    QStringList list;
    for (const QString &c : columns)
        list << cleansedb::quoted(c);
    return cleansedb::selectColumns(list, table, whereColumn);
}

// The types of the columns of a select, read from its description.
QHash<QString, FbField::DataType> columnTypes(FbQuery &q, const QString &statement)
{
    q.close();
    q.setSQL(cleansedb::withoutRows(statement));
    q.open();
    QHash<QString, FbField::DataType> types;
    for (int i = 0; i < q.fieldCount(); ++i)
        types.insert(q.fields(i).name(), q.fields(i).dataType());
    q.close();
    return types;
}

// The types of the journalled columns of every table, by table and column.
QHash<QString, QHash<QString, FbField::DataType>> specTypes(FbQuery &q)
{
    QHash<QString, QHash<QString, FbField::DataType>> types;
    for (const TableSpec &spec : specs())
        types.insert(spec.table, columnTypes(q, cleansedb::selectColumns(spec.columns, spec.table)));
    return types;
}

// A file name part from a database path: its base name in safe characters.
QString fileNamePart(const QString &database)
{
    QString base = database.section(QRegularExpression(QStringLiteral("[/\\\\:]")), -1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    base.replace(unsafe, QStringLiteral("_"));
    return base.isEmpty() ? QStringLiteral("database") : base;
}

bool syncToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    if (::fsync(file.handle()) != 0)
        return false;
    // The new file's entry in its folder has to survive a crash as well.
    const int dir =
        ::open(QFile::encodeName(QFileInfo(file.fileName()).absolutePath()).constData(), O_RDONLY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

// A value for a message; CHAR padding left out.
QString shown(const QJsonValue &v)
{
    if (v.isNull() || v.isUndefined())
        return QStringLiteral("null");
    if (v.isObject())
        return QStringLiteral("bytes ") + v.toObject().value(QStringLiteral("base64")).toString();
    QString text = v.toString();
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

CleanseJournal::CleanseJournal(FbConnection &conx, const QString &database, const SupplierListIdentity &list)
    : fConx(conx), fQ(std::make_unique<FbQuery>(conx))
{
    const auto cannotWrite = [](const QString &folder, const QString &why) {
        return CleanseRefused(QStringLiteral("The undo journal cannot be written in the log folder %1; the "
                                             "cleanse was not started and nothing was changed. Make the "
                                             "folder writable and start the cleanse again.\n\n%2")
                                  .arg(QDir::toNativeSeparators(folder), why)
                                  .toStdString());
    };
    // The file as the engine names it, so an undo run elsewhere opens the same one; and for a
    // server connection ("host:path", "host/port:path", or a local file the store's server
    // holds) the server too.
    const QString server = cleansedb::serverPart(conx.param(QStringLiteral("database"))).text;
    const cleansedb::DatabaseIdentity identity = cleansedb::identifyDatabase(conx);
    QString folder;
    try {
        folder = getLogFolder();
    } catch (const std::exception &e) {
        throw cannotWrite(qEnvironmentVariable("VQ32_LOG_DIR"), QString::fromUtf8(e.what()));
    }
    const QString stem = folder + QStringLiteral("journal-") + fileNamePart(database) + QLatin1Char('-') +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    bool opened = false;
    for (int n = 1; n < 100 && !opened; ++n) {
        fPath = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + kSuffix;
        fFile.setFileName(fPath);
        opened = fFile.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (!opened && !QFile::exists(fPath))
            break;
    }
    QJsonObject header{{QStringLiteral("kind"), QStringLiteral("header")},
                       {QStringLiteral("format"), kFormat},
                       {QStringLiteral("version"), kVersion},
                       {QStringLiteral("program"), QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                       QCoreApplication::applicationVersion()},
                       {QStringLiteral("database"), identity.file},
                       {QStringLiteral("server"), server},
                       {QStringLiteral("host"), identity.server},
                       {QStringLiteral("database_created"), identity.created},
                       {QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
    // Readers that know no list take the header as before: the field is one more key.
    if (list.isKnown())
        header.insert(QStringLiteral("supplier_list"), QJsonObject{{QStringLiteral("name"), list.name},
                                                                   {QStringLiteral("lines"), list.lines},
                                                                   {QStringLiteral("sha256"), list.sha256}});
    QString problem;
    if (!opened) {
        problem = fFile.errorString();
    } else {
        const QByteArray line = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
        if (fFile.write(line) != line.size() || !fFile.flush())
            problem = fFile.errorString();
        fHash.addData(line);
    }
    if (!problem.isEmpty()) {
        if (opened) {
            fFile.close();
            fFile.remove();
        }
        fDone = true;
        throw cannotWrite(folder, problem);
    }
}

CleanseJournal::~CleanseJournal()
{
    if (!fDone)
        markVoid();
}

void CleanseJournal::writeLine(const QJsonObject &record)
{
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    if (fFile.write(line) != line.size())
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
    fHash.addData(line);
}

// A batched select and its columns' names as the select gives them.
struct CleanseJournal::Batched {
    std::unique_ptr<cleansedb::BatchSelect> select;
    QStringList names;
};

QList<QList<QJsonObject>> CleanseJournal::readRows(const QString &select,
                                                   const QList<cleansedb::BatchKey> &values)
{
    QList<QList<QJsonObject>> rows(values.size());
    if (values.isEmpty())
        return rows;
    std::unique_ptr<Batched> &b = fBatched[select];
    if (!b) {
        b = std::make_unique<Batched>();
        FbQuery &q = *fQ;
        q.close();
        q.setSQL(select);
        q.params(0).clear(); // matches no row
        q.open();
        for (int i = 0; i < q.fieldCount(); ++i)
            b->names << q.fields(i).name();
        q.close();
        b->select = std::make_unique<cleansedb::BatchSelect>(fConx, select);
    }
    cleansedb::BatchSelect &s = *b->select;
    for (s.open(values); !s.eof(); s.next()) {
        stopsignal::checkPoint();
        QJsonObject row;
        for (int i = 0; i < s.fieldCount(); ++i)
            row.insert(b->names.at(i), encode(s.fields(i)));
        rows[s.key()].append(row);
    }
    s.close();
    return rows;
}

void CleanseJournal::recordRows(const QString &table, const QString &where, qint64 value,
                                const QList<QJsonObject> &rows)
{
    const TableSpec &spec = *specOf(table);
    for (const QJsonObject &row : rows) {
        const QString key = row.value(spec.key()).toString();
        const QString id = rowId(table, key);
        if (fSeen.contains(id))
            continue; // the first record holds the state before the apply
        fSeen.insert(id);
        fTracked.append({table, key, where, value});
        writeLine({{QStringLiteral("kind"), QStringLiteral("before")},
                   {QStringLiteral("table"), table},
                   {QStringLiteral("key"), key},
                   {QStringLiteral("row"), row}});
        ++fRows;
    }
}

void CleanseJournal::record(const QList<Read> &reads)
{
    const TableSpec &products = *specOf(QStringLiteral("TBL_PRODUCTS"));
    const TableSpec &details = *specOf(QStringLiteral("TBL_PRODUCT_DETAILS"));
    const TableSpec &suppliers = *specOf(QStringLiteral("TBL_SUPPLIERS"));
    QList<cleansedb::BatchKey> sids, cids, suppIds;
    for (const Read &r : reads)
        (r.kind == Read::Product  ? sids
         : r.kind == Read::Detail ? cids
                                  : suppIds)
            .append(cleansedb::BatchKey{r.id});
    const auto productRows = readRows(products.select(products.key()), sids);
    const auto detailRows = readRows(details.select(details.key()), cids);
    const auto supplierDetailRows = readRows(details.select(QStringLiteral("SUPP_ID")), suppIds);
    const auto supplierRows = readRows(suppliers.select(QStringLiteral("SUPP_ID")), suppIds);
    qsizetype p = 0, d = 0, s = 0;
    for (const Read &r : reads) {
        if (r.kind == Read::Product) {
            recordRows(products.table, products.key(), r.id, productRows.at(p++));
        } else if (r.kind == Read::Detail) {
            recordRows(details.table, details.key(), r.id, detailRows.at(d++));
        } else {
            recordRows(details.table, QStringLiteral("SUPP_ID"), r.id, supplierDetailRows.at(s));
            recordRows(suppliers.table, QStringLiteral("SUPP_ID"), r.id, supplierRows.at(s));
            ++s;
        }
    }
}

namespace
{
// A master-stock row's "deleted" record, ready to be written.
QByteArray deletedLine(qint64 suppId, const QJsonObject &row)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("deleted")},
                                     {QStringLiteral("table"), kMasterStock},
                                     {QStringLiteral("supplier"), QString::number(suppId)},
                                     {QStringLiteral("row"), row}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}
} // namespace

// The stored columns of the master-stock rows of a supplier, after the row's identity in this
// transaction and the transaction that wrote its version.
QString CleanseJournal::stockSelect()
{
    if (fStockColumns.isEmpty())
        fStockColumns = cleansedb::storedColumns(*fQ, kMasterStock);
    QStringList columns;
    for (const QString &c : std::as_const(fStockColumns))
        columns << cleansedb::quoted(c);
    return cleansedb::selectWithRowVersion(columns, kMasterStock, QStringLiteral("SUPP_ID"));
}

void CleanseJournal::prepareMasterStock(const QList<qint64> &suppIds)
{
    QList<cleansedb::BatchKey> keys;
    for (qint64 id : suppIds)
        keys.append(cleansedb::BatchKey{id});
    if (keys.isEmpty())
        return;
    cleansedb::BatchSelect b(fConx, stockSelect());
    for (b.open(keys); !b.eof(); b.next()) {
        stopsignal::checkPoint();
        QJsonObject row;
        for (int i = 2; i < b.fieldCount(); ++i)
            row.insert(b.fieldName(i), encode(b.fields(i)));
        fPrepared.insert(b.fields(0).asBytes(),
                         {b.fields(1).asString(), deletedLine(suppIds.at(b.key()), row)});
    }
    b.close();
}

void CleanseJournal::deleteMasterStock(const QList<qint64> &suppIds)
{
    QList<cleansedb::BatchKey> keys;
    for (qint64 id : suppIds)
        keys.append(cleansedb::BatchKey{id});
    if (keys.isEmpty())
        return;
    // Each row is deleted as it is read, so the row recorded is the row deleted. A batch that
    // fails part-way is taken back to its savepoint whole, so that it can be sent again.
    QList<QByteArray> lines;
    fConx.execImmediate(QStringLiteral("savepoint CLEANSE_MASTER_STOCK"));
    try {
        cleansedb::BatchSelect b(fConx, stockSelect());
        b.setDeleteEachRow(kMasterStock);
        for (b.open(keys); !b.eof(); b.next()) {
            // A row as prepared is taken as it was encoded then; one a sale changed since, or one
            // added since, is encoded now.
            const auto prepared = fPrepared.constFind(b.fields(0).asBytes());
            if (prepared != fPrepared.constEnd() && prepared->version == b.fields(1).asString()) {
                lines << prepared->line;
                continue;
            }
            QJsonObject row;
            for (int i = 2; i < b.fieldCount(); ++i)
                row.insert(b.fieldName(i), encode(b.fields(i)));
            lines << deletedLine(suppIds.at(b.key()), row);
        }
        b.close();
    } catch (...) {
        fConx.execImmediate(QStringLiteral("rollback to savepoint CLEANSE_MASTER_STOCK"));
        throw;
    }
    fConx.execImmediate(QStringLiteral("release savepoint CLEANSE_MASTER_STOCK only"));
    for (const QByteArray &line : std::as_const(lines)) {
        if (fFile.write(line) != line.size())
            throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
        fHash.addData(line);
        ++fRows;
    }
}

void CleanseJournal::writeAfter()
{
    // Rows read by their supplier (its details and its own row) are read back the same way, the
    // others by their key; a batch of selects per round trip. All reads see the same uncommitted
    // state.
    QHash<QString, QJsonObject> now;
    QSet<QString> groupsRead;
    QMap<QString, QPair<QString, QList<cleansedb::BatchKey>>> groups; // by select: table, values
    for (const Tracked &t : std::as_const(fTracked)) {
        const TableSpec &spec = *specOf(t.table);
        if (t.where == spec.key())
            continue;
        const QString group =
            t.table + QLatin1Char('\t') + t.where + QLatin1Char('\t') + QString::number(t.value);
        if (groupsRead.contains(group))
            continue;
        groupsRead.insert(group);
        auto &g = groups[spec.select(t.where)];
        g.first = t.table;
        g.second.append(cleansedb::BatchKey{t.value});
    }
    const auto remember = [&](const QString &select, const QList<cleansedb::BatchKey> &values,
                              const TableSpec &spec) {
        for (const QList<QJsonObject> &rows : readRows(select, values))
            for (const QJsonObject &row : rows)
                now.insert(rowId(spec.table, row.value(spec.key()).toString()), row);
    };
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        remember(it.key(), it.value().second, *specOf(it.value().first));
    QMap<QString, QList<cleansedb::BatchKey>> byKey; // by table: the keys not read with a group
    for (const Tracked &t : std::as_const(fTracked))
        if (!now.contains(rowId(t.table, t.key)))
            byKey[t.table].append(cleansedb::BatchKey{t.key});
    for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it) {
        const TableSpec &spec = *specOf(it.key());
        remember(spec.select(spec.key()), it.value(), spec);
    }
    for (; fAfterWritten < fTracked.size(); ++fAfterWritten) {
        stopsignal::checkPoint();
        const Tracked &t = fTracked.at(fAfterWritten);
        const auto known = now.constFind(rowId(t.table, t.key));
        writeLine({{QStringLiteral("kind"), QStringLiteral("after")},
                   {QStringLiteral("table"), t.table},
                   {QStringLiteral("key"), t.key},
                   {QStringLiteral("row"),
                    known != now.constEnd() ? QJsonValue(*known) : QJsonValue(QJsonValue::Null)}});
    }
    // On disk now, so that the closing record's flush has little left to write.
    if (!syncToDisk(fFile))
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
}

void CleanseJournal::complete()
{
    if (fAfterWritten < fTracked.size())
        writeAfter();
    writeLine({{QStringLiteral("kind"), QStringLiteral("complete")},
               {QStringLiteral("rows"), fRows},
               {QStringLiteral("sha256"), QString::fromLatin1(fHash.result().toHex())},
               {QStringLiteral("finished"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
    if (!syncToDisk(fFile))
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
    fFile.close();
    fDone = true;
}

void CleanseJournal::markVoid()
{
    fDone = true;
    if (fPath.isEmpty() || fPath.endsWith(kVoidSuffix))
        return;
    fFile.close();
    const QString voided = fPath + kVoidSuffix;
    if (QFile::rename(fPath, voided)) {
        fPath = voided;
        return;
    }
    // Not renamed: a closing "void" record refuses the undo all the same.
    if (fFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const QByteArray line = QByteArrayLiteral("{\"kind\":\"void\"}\n");
        fFile.write(line);
        syncToDisk(fFile);
        fFile.close();
    }
}

namespace
{

std::function<void(UndoStep)> &undoObserver()
{
    static std::function<void(UndoStep)> observer;
    return observer;
}

void undoStep(UndoStep step)
{
    if (step != UndoStep::Committed)
        stopsignal::checkPoint();
    if (const auto &observer = undoObserver())
        observer(step);
}

QString targetOf(const QString &database, const QString &server)
{
    return server.isEmpty() || database.isEmpty() ? database : server + QLatin1Char(':') + database;
}

// Keys of the journalled tables are integers; anything else cannot name a row.
bool isKey(const QString &text)
{
    static const QRegularExpression key(QStringLiteral("^-?[0-9]{1,18}$"));
    return key.match(text).hasMatch();
}

// An undo's restores, sent a batch per round trip in the order they are added. Each statement
// has a batch of its own (their parameters share names, not types); a batch goes when it is
// full or when the next restore uses another statement.
class RestoreBatches
{
public:
    RestoreBatches(FbConnection &conx, int batchSize) : fConx(conx), fBatchSize(batchSize) {}

    void add(const QString &statement, cleansedb::BatchKey values)
    {
        if (statement != fStatement) {
            finish();
            fStatement = statement;
        }
        std::unique_ptr<cleansedb::BatchWrite> &writes = fWrites[statement];
        if (!writes)
            writes = std::make_unique<cleansedb::BatchWrite>(fConx, QStringList{statement}, fBatchSize);
        fSteps.append(cleansedb::WriteStep{0, std::move(values)});
        if (fSteps.size() >= writes->batchSize())
            finish();
    }
    /// Sends what is waiting.
    void finish()
    {
        if (fSteps.isEmpty())
            return;
        cleansedb::BatchWrite &writes = *fWrites.at(fStatement);
        for (qsizetype sent = 0; sent < fSteps.size();)
            sent += writes.runBatch(fSteps, sent);
        fSteps.clear();
    }

private:
    FbConnection &fConx;
    int fBatchSize;
    std::map<QString, std::unique_ptr<cleansedb::BatchWrite>> fWrites;
    QString fStatement;
    QList<cleansedb::WriteStep> fSteps;
};

} // namespace

namespace
{
// Whatever was opened, the undo writes only to the database its journal was written for.
void refuseAnotherDatabase(FbConnection &conx, const ParsedJournal &journal, bool databaseMoved,
                           const std::function<CleanseRefused(const QString &)> &refuse)
{
    cleansedb::DatabaseIdentity here = cleansedb::identifyDatabase(conx);
    const cleansedb::DatabaseIdentity &was = journal.identity;
    const cleansedb::IdentityMatch match = cleansedb::matchIdentity(was, here);
    if (match == cleansedb::IdentityMatch::Same)
        return;
    if (was.created.isEmpty())
        here.created.clear(); // an older journal cannot tell
    if (match == cleansedb::IdentityMatch::Other)
        throw refuse(QStringLiteral("it was written for the database %1, not for %2, which is open, and a "
                                    "database created at another time is another database (another "
                                    "store, a copy made before the cleanse or a restored backup).")
                         .arg(was.describe(), here.describe()));
    if (!databaseMoved)
        throw refuse(QStringLiteral("it was written for the database %1, not for %2, which is open; if the "
                                    "database was moved or copied there, undo it with --database-moved.")
                         .arg(was.describe(), here.describe()));
}
} // namespace

QString ParsedJournal::target() const
{
    return targetOf(database, server);
}

ParsedJournal readJournal(QIODevice &in)
{
    ParsedJournal j;
    const auto refuse = [&j](const QString &why) {
        ParsedJournal refused;
        refused.problem = why;
        refused.version = j.version;
        refused.database = j.database;
        refused.server = j.server;
        refused.identity = j.identity;
        return refused;
    };
    const QString isVoid = QStringLiteral("it is void, since the cleanse it belongs to was rolled back.");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int lineNo = 0;
    bool complete = false;
    qint64 rows = 0, declared = -1;
    QString checksum;
    QString damagedAt;
    while (!in.atEnd()) {
        const QByteArray raw = in.readLine();
        ++lineNo;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) {
            if (!complete)
                hash.addData(raw);
            continue;
        }
        QJsonParseError err;
        const QJsonObject rec = QJsonDocument::fromJson(line, &err).object();
        const QString kind = rec.value(QStringLiteral("kind")).toString();
        if (j.version == 0) { // the first line with anything on it is the header
            const int version = rec.value(QStringLiteral("version")).toInt();
            if (err.error != QJsonParseError::NoError || kind != QLatin1String("header") ||
                rec.value(QStringLiteral("format")).toString() != kFormat || version < 1 ||
                version > kVersion)
                return refuse(QStringLiteral("it is no undo journal of this program."));
            j.version = version;
            j.database = rec.value(QStringLiteral("database")).toString();
            j.server = rec.value(QStringLiteral("server")).toString();
            j.identity = journalIdentity(rec);
            hash.addData(raw);
            continue;
        }
        if (kind == QLatin1String("void"))
            return refuse(isVoid);
        if (!damagedAt.isEmpty())
            continue; // a void record further on says more
        const auto damaged = [&] { damagedAt = QStringLiteral("it is damaged at line %1.").arg(lineNo); };
        if (err.error != QJsonParseError::NoError || kind.isEmpty() || complete) {
            damaged();
            continue;
        }
        if (kind == QLatin1String("complete")) {
            complete = true;
            declared = rec.value(QStringLiteral("rows")).toInteger(-1);
            checksum = rec.value(QStringLiteral("sha256")).toString();
            continue;
        }
        hash.addData(raw);
        const QString table = rec.value(QStringLiteral("table")).toString();
        const QJsonValue row = rec.value(QStringLiteral("row"));
        if (kind == QLatin1String("before") || kind == QLatin1String("after")) {
            const TableSpec *spec = specOf(table);
            const QString key = rec.value(QStringLiteral("key")).toString();
            if (!spec || !isKey(key) ||
                !(row.isObject() || (kind == QLatin1String("after") && row.isNull()))) {
                damaged();
                continue;
            }
            if (kind == QLatin1String("after")) {
                j.after.insert({table, key}, row);
                continue;
            }
            const QJsonObject values = row.toObject();
            bool whole = values.value(spec->key()).toString() == key;
            for (const QString &c : spec->columns)
                whole = whole && values.contains(c);
            if (!whole) {
                damaged();
                continue;
            }
            j.before.append({table, key, values});
            ++rows;
        } else if (kind == QLatin1String("deleted") && table == kMasterStock && row.isObject() &&
                   isKey(rec.value(QStringLiteral("supplier")).toString())) {
            j.deleted.append({table, rec.value(QStringLiteral("supplier")).toString(), row.toObject()});
            ++rows;
        } else {
            damaged();
        }
    }
    if (lineNo == 0)
        return refuse(QStringLiteral("it is empty."));
    if (!damagedAt.isEmpty())
        return refuse(damagedAt);
    if (!complete)
        return refuse(
            QStringLiteral("it is incomplete, since the cleanse it belongs to did not reach its commit."));
    if (declared != rows)
        return refuse(QStringLiteral("it was changed after it was written: it holds %1 row record(s) where "
                                     "the cleanse wrote %2.")
                          .arg(rows)
                          .arg(declared));
    if (j.version >= 2 && checksum != QString::fromLatin1(hash.result().toHex()))
        return refuse(QStringLiteral("it was changed after it was written: its records no longer match the "
                                     "checksum written with them."));
    for (const JournalRecord &b : std::as_const(j.before))
        if (!j.after.contains({b.table, b.key}))
            return refuse(QStringLiteral("it lacks what the cleanse wrote into %1 %2.").arg(b.table, b.key));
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
    if (journalPath.endsWith(CleanseJournal::kVoidSuffix)) {
        j.problem = QStringLiteral("it is void, since the cleanse it belongs to was rolled back.");
        return j;
    }
    if (const QString why = notAnInputFile(journalPath); !why.isEmpty()) {
        j.problem = QStringLiteral("it cannot be read: %1.").arg(why);
        return j;
    }
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        j.problem = QStringLiteral("it cannot be read: %1.").arg(file.errorString());
        return j;
    }
    return readJournal(file);
}

QString undoRefusal(const QString &journalPath, const QString &problem)
{
    return QStringLiteral("The journal %1 was not undone and nothing was changed: %2")
        .arg(QDir::toNativeSeparators(journalPath), problem);
}

cleansedb::DatabaseIdentity journalIdentity(const QJsonObject &header)
{
    cleansedb::DatabaseIdentity id;
    id.file = header.value(QStringLiteral("database")).toString();
    id.created = header.value(QStringLiteral("database_created")).toString();
    id.server = header.value(QStringLiteral("host")).toString();
    if (id.server.isEmpty()) {
        // Older journals: the server as reached; none was the embedded engine here.
        const QString server = header.value(QStringLiteral("server")).toString();
        id.server = cleansedb::serverIdentity(server.isEmpty() ? QString() : server + QStringLiteral(":/"));
    }
    return id;
}

QString journalDatabase(const QString &journalPath)
{
    QFile f(journalPath);
    if (!notAnInputFile(journalPath).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    const QJsonObject header = QJsonDocument::fromJson(f.readLine()).object();
    return targetOf(header.value(QStringLiteral("database")).toString(),
                    header.value(QStringLiteral("server")).toString());
}

void setUndoObserver(std::function<void(UndoStep)> observer)
{
    undoObserver() = std::move(observer);
}

UndoSummary undoJournal(FbConnection &conx, const QString &journalPath,
                        const std::function<void()> &beforeCommit)
{
    return undoJournal(conx, readJournalFile(journalPath), journalPath, beforeCommit);
}

JournalRowsNow compareWithDatabase(FbConnection &conx, const ParsedJournal &journal)
{
    JournalRowsNow out;
    const FbReadTransaction reads(conx, FbIsolation::Snapshot); // one state of the database
    FbQuery q(conx);
    const QHash<QString, QHash<QString, FbField::DataType>> types = specTypes(q);
    const auto same = [&types](const TableSpec &spec, const QJsonValue &a, const QJsonValue &b) {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();
        for (const QString &c : spec.columns)
            if (!sameValue(a.toObject().value(c), b.toObject().value(c), types.value(spec.table).value(c)))
                return false;
        return true;
    };
    QList<QPair<QString, QString>> keys;
    for (const JournalRecord &b : journal.before)
        keys.append({b.table, b.key});
    const QMap<QPair<QString, QString>, QJsonValue> now = rowsNow(conx, keys);
    for (const JournalRecord &b : journal.before) {
        const TableSpec &spec = *specOf(b.table);
        const QPair<QString, QString> key{b.table, b.key};
        const QJsonValue before(b.row), after = journal.after.value(key), is = now.value(key);
        if (same(spec, before, after))
            continue; // a row the cleanse left as it was tells nothing
        if (same(spec, is, after))
            ++out.asWritten;
        else if (same(spec, is, before))
            ++out.asBefore;
        else
            ++out.neither;
    }
    QMap<QString, int> journalled; // supplier id -> its deleted master-stock rows
    for (const JournalRecord &d : journal.deleted)
        ++journalled[d.key];
    const QList<qint64> counts = masterStockCounts(conx, journalled.keys());
    qsizetype i = 0;
    for (auto it = journalled.cbegin(); it != journalled.cend(); ++it) {
        const qint64 count = counts.at(i++);
        if (count == 0)
            ++out.asWritten;
        else if (count >= it.value())
            ++out.asBefore;
        else
            ++out.neither;
    }
    return out;
}

UndoSummary undoJournal(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                        const std::function<void()> &beforeCommit, bool databaseMoved, int batchSize)
{
    const auto refuse = [&journalPath](const QString &why) {
        return CleanseRefused(undoRefusal(journalPath, why).toStdString());
    };
    if (!journal.problem.isEmpty())
        throw refuse(journal.problem);
    refuseAnotherDatabase(conx, journal, databaseMoved, refuse);

    FbTransaction tx(conx);
    FbQuery q(conx);
    const QHash<QString, QHash<QString, FbField::DataType>> types = specTypes(q);
    // The columns of `spec` that differ between two rows.
    const auto differing = [&types](const TableSpec &spec, const QJsonObject &a, const QJsonObject &b) {
        QStringList out;
        for (const QString &c : spec.columns)
            if (!sameValue(a.value(c), b.value(c), types.value(spec.table).value(c)))
                out << c;
        return out;
    };

    // Every row must still hold what the cleanse wrote, or the undo would overwrite later work.
    // The rows are read and locked first, a batch per round trip: nobody else can change them
    // between this check and the restore, and one another program is changing fails the undo.
    stopsignal::checkPoint();
    const QMap<QPair<QString, QString>, QJsonValue> rowsAfter =
        rowsNow(conx, journal.after.keys(), true, batchSize);
    QStringList changed;
    for (auto it = journal.after.cbegin(); it != journal.after.cend(); ++it) {
        undoStep(UndoStep::Checking);
        const TableSpec &spec = *specOf(it.key().first);
        const QJsonValue now = rowsAfter.value(it.key());
        if (now.isNull() && it.value().isNull())
            continue;
        const QString where = QStringLiteral("%1 %2 %3").arg(spec.table, spec.key(), it.key().second);
        if (now.isNull() || it.value().isNull()) {
            changed << where + (now.isNull() ? QStringLiteral(": the row is gone")
                                             : QStringLiteral(": the row is back"));
            continue;
        }
        const QJsonObject was = it.value().toObject(), is = now.toObject();
        QStringList columns;
        for (const QString &c : differing(spec, was, is))
            columns << QStringLiteral("%1 is %2, the cleanse wrote %3")
                           .arg(c, shown(is.value(c)), shown(was.value(c)));
        if (!columns.isEmpty())
            changed << where + QStringLiteral(": ") + columns.join(QStringLiteral("; "));
    }
    QMap<QString, int> journalledStock; // supplier id -> its deleted rows in the journal
    for (const JournalRecord &d : journal.deleted)
        ++journalledStock[d.key];
    QStringList stockAdded;
    QMap<QString, qint64> stockNow;
    const QList<qint64> stockCounts = masterStockCounts(conx, journalledStock.keys(), batchSize);
    qsizetype stockIndex = 0;
    for (auto it = journalledStock.cbegin(); it != journalledStock.cend(); ++it) {
        undoStep(UndoStep::Checking);
        const qint64 count = stockCounts.at(stockIndex++);
        stockNow.insert(it.key(), count);
        if (count > 0)
            stockAdded << QStringLiteral(
                              "TBL_MASTER_STOCK: %1 row(s) of supplier id %2 were added after the cleanse "
                              "deleted its rows")
                              .arg(count)
                              .arg(it.key());
    }
    if (!changed.isEmpty() || !stockAdded.isEmpty()) {
        // A journal of a cleanse that never committed (or was undone already): its rows hold
        // what they held before it.
        bool asBefore = true;
        QList<QPair<QString, QString>> keys;
        for (const JournalRecord &b : journal.before)
            keys.append({b.table, b.key});
        const QMap<QPair<QString, QString>, QJsonValue> rowsBefore = rowsNow(conx, keys, false, batchSize);
        for (const JournalRecord &b : journal.before) {
            undoStep(UndoStep::Checking);
            const TableSpec &spec = *specOf(b.table);
            const QJsonValue now = rowsBefore.value({b.table, b.key});
            if (now.isNull() || !differing(spec, b.row, now.toObject()).isEmpty()) {
                asBefore = false;
                break;
            }
        }
        for (auto it = journalledStock.cbegin(); asBefore && it != journalledStock.cend(); ++it)
            asBefore = stockNow.value(it.key()) >= it.value();
        if (asBefore)
            throw refuse(QStringLiteral("every row it names still holds what it held before the cleanse, so "
                                        "the cleanse it records was never committed (or was undone "
                                        "already) and there is nothing to undo."));
        QStringList what;
        if (!changed.isEmpty())
            what << QStringLiteral("%1 row(s) changed after the cleanse").arg(changed.size());
        if (!stockAdded.isEmpty())
            what << QStringLiteral("master-stock rows of %1 supplier(s) were added after the cleanse deleted "
                                   "theirs")
                        .arg(stockAdded.size());
        changed.sort();
        throw refuse(
            QStringLiteral("%1; undo them by hand or leave the cleanse as it is.\n%2")
                .arg(what.join(QStringLiteral(", and ")), (stockAdded + changed).join(QLatin1Char('\n'))));
    }

    // The restores go a batch per round trip, in the order they would go one by one: products,
    // details and suppliers, then the master-stock rows. A row that fails fails its batch, and
    // the undo is rolled back whole.
    UndoSummary summary;
    RestoreBatches restores(conx, batchSize);
    for (const TableSpec &spec : specs()) {
        const QHash<QString, FbField::DataType> &tableTypes = types[spec.table];
        const QString restore = cleansedb::updateByKey(spec.table, spec.columns);
        for (const JournalRecord &b : journal.before) {
            if (b.table != spec.table)
                continue;
            undoStep(UndoStep::Restoring);
            cleansedb::BatchKey values; // V1, V2, ... then K, as the update names them
            for (qsizetype i = 1; i < spec.columns.size(); ++i)
                values.push_back(
                    restoreValue(b.row.value(spec.columns.at(i)), tableTypes.value(spec.columns.at(i))));
            values.push_back(restoreValue(b.row.value(spec.key()), tableTypes.value(spec.key())));
            restores.add(restore, std::move(values));
            ++(spec.table == QLatin1String("TBL_PRODUCTS")          ? summary.products
               : spec.table == QLatin1String("TBL_PRODUCT_DETAILS") ? summary.details
                                                                    : summary.suppliers);
        }
    }

    // Deleted master-stock rows go back with every column the table stores today; a column
    // the journal names but the table no longer has would lose data, so it refuses.
    if (!journal.deleted.isEmpty()) {
        const QStringList live = cleansedb::storedColumns(q, kMasterStock);
        const QHash<QString, FbField::DataType> stockTypes = columnTypes(q, selectStored(live, kMasterStock));
        for (const JournalRecord &d : journal.deleted) {
            undoStep(UndoStep::Restoring);
            QStringList columns;
            for (const QString &c : live)
                if (d.row.contains(c))
                    columns << c;
            for (auto it = d.row.constBegin(); it != d.row.constEnd(); ++it)
                if (!live.contains(it.key()))
                    throw refuse(QStringLiteral("the column %1 of TBL_MASTER_STOCK, which the journal holds, "
                                                "no longer exists.")
                                     .arg(it.key()));
            cleansedb::BatchKey values;
            for (const QString &c : std::as_const(columns))
                values.push_back(restoreValue(d.row.value(c), stockTypes.value(c)));
            restores.add(cleansedb::insertRow(kMasterStock, columns), std::move(values));
            ++summary.masterStock;
        }
    }
    restores.finish();
    undoStep(UndoStep::Committing); // the last chance to leave the store as it was
    if (beforeCommit)
        beforeCommit();
    stopsignal::commitSent(QStringLiteral("the undo"));
    try {
        tx.commit();
    } catch (const std::exception &e) {
        // Sorted as the apply sorts its own: only a commit that may have landed is reported so.
        if (settleFailedTransaction(&tx, e, true).result != FailureOutcome::CommitUnknown) {
            stopsignal::commitRefused();
            throw;
        }
        throw OperatorFailure(failureMessage(e, FailureOutcome::CommitUnknown, QStringLiteral("the undo")),
                              failureKind(e));
    }
    stopsignal::committed(QStringLiteral("the undo"));
    undoStep(UndoStep::Committed);
    return summary;
}

} // namespace cleanse
