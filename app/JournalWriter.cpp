#include "app/JournalWriter.h"

#include "app/CleanseTypes.h"
#include "db/CleanseSql.h"
#include "db/DatabaseIdentity.h"
#include "db/JournalTables.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/Failure.h"
#include "services/Signals.h"
#include "services/uLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <cerrno>
#include <set>
#include <tuple>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cleanse
{

namespace
{

QList<cleansedb::BatchKey> keysOf(const QList<qint64> &ids)
{
    QList<cleansedb::BatchKey> keys;
    for (qint64 id : ids)
        keys.append(cleansedb::BatchKey{id});
    return keys;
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

} // namespace

JournalWriter::JournalWriter(FbConnection &conx, const QString &database, const SupplierListIdentity &list)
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
        fPath = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + kJournalSuffix;
        fFile.setFileName(fPath);
        opened = fFile.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (!opened && !QFile::exists(fPath))
            break;
    }
    JournalHeader header;
    header.program =
        QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion();
    header.server = server;
    header.identity = identity;
    header.started = QDateTime::currentDateTimeUtc();
    header.list = list;
    QString problem;
    if (!opened) {
        problem = fFile.errorString();
    } else {
        const QByteArray line = recordLine(headerRecord(header));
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

JournalWriter::~JournalWriter()
{
    if (!fDone)
        markVoid();
}

void JournalWriter::writeLine(const QJsonObject &record)
{
    writeBytes(recordLine(record));
}

void JournalWriter::writeBytes(const QByteArray &line)
{
    if (fFile.write(line) != line.size())
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
    fHash.addData(line);
}

// A batched select and its columns' names as the select gives them.
struct JournalWriter::Batched {
    std::unique_ptr<cleansedb::BatchSelect> select;
    QStringList names;
};

QList<QList<QJsonObject>> JournalWriter::readRows(const QString &select,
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

void JournalWriter::recordRows(const QString &table, const QString &where, qint64 value,
                               const QList<QJsonObject> &rows)
{
    const cleansedb::JournalTable &spec = *cleansedb::journalTable(table);
    for (const QJsonObject &row : rows) {
        const JournalRowKey id{table, row.value(spec.key()).toString()};
        if (fSeen.contains(id))
            continue; // the first record holds the state before the apply
        fSeen.insert(id);
        fTracked.append({id, where, value});
        writeLine(rowRecord(RecordKind::Before, id, row));
        ++fRows;
    }
}

void JournalWriter::record(const QList<Read> &reads)
{
    const cleansedb::JournalTable &products = *cleansedb::journalTable(QStringLiteral("TBL_PRODUCTS"));
    const cleansedb::JournalTable &details = *cleansedb::journalTable(QStringLiteral("TBL_PRODUCT_DETAILS"));
    const cleansedb::JournalTable &suppliers = *cleansedb::journalTable(QStringLiteral("TBL_SUPPLIERS"));
    QList<cleansedb::BatchKey> sids, cids, suppIds;
    for (const Read &r : reads)
        (r.kind == Read::Product  ? sids
         : r.kind == Read::Detail ? cids
                                  : suppIds)
            .append(cleansedb::BatchKey{r.id});
    const auto productRows = readRows(cleansedb::selectJournalled(products, products.key()), sids);
    const auto detailRows = readRows(cleansedb::selectJournalled(details, details.key()), cids);
    const auto supplierDetailRows =
        readRows(cleansedb::selectJournalled(details, QStringLiteral("SUPP_ID")), suppIds);
    const auto supplierRows =
        readRows(cleansedb::selectJournalled(suppliers, QStringLiteral("SUPP_ID")), suppIds);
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

// The stored columns of the master-stock rows of a supplier, after the row's identity in this
// transaction and the transaction that wrote its version.
QString JournalWriter::stockSelect()
{
    if (fStockColumns.isEmpty())
        fStockColumns = cleansedb::storedColumns(*fQ, cleansedb::kMasterStockTable);
    return cleansedb::selectMasterStock(fStockColumns);
}

void JournalWriter::prepareMasterStock(const QList<qint64> &suppIds)
{
    const QList<cleansedb::BatchKey> keys = keysOf(suppIds);
    if (keys.isEmpty())
        return;
    cleansedb::BatchSelect b(fConx, stockSelect());
    for (b.open(keys); !b.eof(); b.next()) {
        stopsignal::checkPoint();
        QJsonObject row;
        for (int i = 2; i < b.fieldCount(); ++i)
            row.insert(b.fieldName(i), encode(b.fields(i)));
        fPrepared.insert(b.fields(0).asBytes(),
                         {b.fields(1).asString(), recordLine(deletedRecord(suppIds.at(b.key()), row))});
    }
    b.close();
}

void JournalWriter::deleteMasterStock(const QList<qint64> &suppIds)
{
    const QList<cleansedb::BatchKey> keys = keysOf(suppIds);
    if (keys.isEmpty())
        return;
    // Each row is deleted as it is read, so the row recorded is the row deleted. A batch that
    // fails part-way is taken back to its savepoint whole, so that it can be sent again.
    QList<QByteArray> lines;
    fConx.execImmediate(QStringLiteral("savepoint CLEANSE_MASTER_STOCK"));
    try {
        cleansedb::BatchSelect b(fConx, stockSelect());
        b.setDeleteEachRow(cleansedb::quoted(cleansedb::kMasterStockTable));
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
            lines << recordLine(deletedRecord(suppIds.at(b.key()), row));
        }
        b.close();
    } catch (...) {
        fConx.execImmediate(QStringLiteral("rollback to savepoint CLEANSE_MASTER_STOCK"));
        throw;
    }
    fConx.execImmediate(QStringLiteral("release savepoint CLEANSE_MASTER_STOCK only"));
    for (const QByteArray &line : std::as_const(lines)) {
        writeBytes(line);
        ++fRows;
    }
}

void JournalWriter::writeAfter()
{
    // Rows read by their supplier (its details and its own row) are read back the same way, the
    // others by their key; a batch of selects per round trip. All reads see the same uncommitted
    // state.
    QHash<JournalRowKey, QJsonObject> now;
    std::set<std::tuple<QString, QString, qint64>> groupsRead;                // table, column, value
    std::map<std::pair<QString, QString>, QList<cleansedb::BatchKey>> groups; // by table and column
    for (const Tracked &t : std::as_const(fTracked)) {
        const cleansedb::JournalTable &spec = *cleansedb::journalTable(t.row.table);
        if (t.where == spec.key() || !groupsRead.insert({t.row.table, t.where, t.value}).second)
            continue;
        groups[{t.row.table, t.where}].append(cleansedb::BatchKey{t.value});
    }
    const auto remember = [&](const cleansedb::JournalTable &spec, const QString &where,
                              const QList<cleansedb::BatchKey> &values) {
        for (const QList<QJsonObject> &rows : readRows(cleansedb::selectJournalled(spec, where), values))
            for (const QJsonObject &row : rows)
                now.insert({spec.table, row.value(spec.key()).toString()}, row);
    };
    for (const auto &[group, values] : groups)
        remember(*cleansedb::journalTable(group.first), group.second, values);
    QMap<QString, QList<cleansedb::BatchKey>> byKey; // by table: the keys not read with a group
    for (const Tracked &t : std::as_const(fTracked))
        if (!now.contains(t.row))
            byKey[t.row.table].append(cleansedb::BatchKey{t.row.key});
    for (auto it = byKey.constBegin(); it != byKey.constEnd(); ++it) {
        const cleansedb::JournalTable &spec = *cleansedb::journalTable(it.key());
        remember(spec, spec.key(), it.value());
    }
    for (; fAfterWritten < fTracked.size(); ++fAfterWritten) {
        stopsignal::checkPoint();
        const Tracked &t = fTracked.at(fAfterWritten);
        const auto known = now.constFind(t.row);
        writeLine(rowRecord(RecordKind::After, t.row,
                            known != now.constEnd() ? QJsonValue(*known) : QJsonValue(QJsonValue::Null)));
    }
    // On disk now, so that the closing record's flush has little left to write.
    if (!syncToDisk(fFile))
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
}

void JournalWriter::complete()
{
    if (fAfterWritten < fTracked.size())
        writeAfter();
    writeLine(completeRecord(fRows, QString::fromLatin1(fHash.result().toHex())));
    if (!syncToDisk(fFile))
        throw FileWriteError(QStringLiteral("the undo journal"), fPath, errno);
    fFile.close();
    fDone = true;
}

void JournalWriter::markVoid()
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
        fFile.write(voidLine());
        syncToDisk(fFile);
        fFile.close();
    }
}

} // namespace cleanse
