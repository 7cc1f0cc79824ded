#include "app/CleanseHistory.h"

#include "app/InputFile.h"
#include "services/uUtils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace cleanse
{

namespace
{

const QString kUndoneSuffix = QStringLiteral(".undone");

QString flag(const QJsonValue &v)
{
    return v.toString().trimmed();
}

// A journal as an undo's record names it: the SHA-256 of its bytes, so a record moved beside
// another journal names the wrong one.
QString journalIdentity(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString journalIdentityOf(const QString &journalPath)
{
    QFile f(journalPath);
    if (!notAnInputFile(journalPath, kMaxJournalBytes).isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return journalIdentity(f.readAll());
}

// True when the record of an undo names the journal of `bytes` at `journalPath`: by its checksum,
// or for a record written before records carried one, by its file name.
bool recordNames(const QJsonObject &record, const QString &journalPath, const QByteArray &bytes)
{
    const QJsonValue sha = record.value(QStringLiteral("journal_sha256"));
    if (!sha.isUndefined())
        return sha.toString() == journalIdentity(bytes);
    return record.value(QStringLiteral("journal")).toString() == QFileInfo(journalPath).fileName();
}

} // namespace

QString stateName(CleanseState state)
{
    switch (state) {
    case CleanseState::Committed:
        return QStringLiteral("committed");
    case CleanseState::Undone:
        return QStringLiteral("undone");
    case CleanseState::RolledBack:
        return QStringLiteral("rolled back");
    case CleanseState::CutOff:
        return QStringLiteral("cut off");
    case CleanseState::NotCommitted:
        return QStringLiteral("not committed");
    case CleanseState::Unknown:
        return QStringLiteral("unknown");
    case CleanseState::Damaged:
        break;
    }
    return QStringLiteral("damaged");
}

QString undoRecordPath(const QString &journalPath)
{
    return journalPath + kUndoneSuffix;
}

CleanseEntry readCleanseEntry(const QString &journalPath)
{
    CleanseEntry e;
    e.journal = journalPath;
    if (const QString why = notAnInputFile(journalPath, kMaxJournalBytes); !why.isEmpty()) {
        e.problem = QStringLiteral("it cannot be read: %1.").arg(why);
        return e;
    }
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly)) {
        e.problem = QStringLiteral("it cannot be read: %1.").arg(file.errorString());
        return e;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    // A light pass for what the history shows; the full check of the records is readJournal's.
    bool header = false, complete = false, voided = false;
    int products = 0, retired = 0;
    bool anyAfter = false;
    for (const QByteArray &raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject rec = QJsonDocument::fromJson(line).object();
        const QString kind = rec.value(QStringLiteral("kind")).toString();
        const QString table = rec.value(QStringLiteral("table")).toString();
        if (!header) {
            header = true;
            e.started = QDateTime::fromString(rec.value(QStringLiteral("started")).toString(), Qt::ISODate);
            e.program = rec.value(QStringLiteral("program")).toString();
            e.database = rec.value(QStringLiteral("database")).toString();
            e.identity = journalIdentity(rec);
            const QJsonObject list = rec.value(QStringLiteral("supplier_list")).toObject();
            e.list = {list.value(QStringLiteral("name")).toString(),
                      list.value(QStringLiteral("lines")).toInt(),
                      list.value(QStringLiteral("sha256")).toString()};
        } else if (kind == QLatin1String("before")) {
            if (table == QLatin1String("TBL_PRODUCTS"))
                ++e.products;
            else if (table == QLatin1String("TBL_PRODUCT_DETAILS"))
                ++e.details;
            else if (table == QLatin1String("TBL_SUPPLIERS"))
                ++e.suppliers;
        } else if (kind == QLatin1String("deleted")) {
            ++e.masterStock;
        } else if (kind == QLatin1String("after")) {
            anyAfter = true;
            if (table == QLatin1String("TBL_PRODUCTS")) {
                ++products;
                // A retired product is left inactive; a moved one stays active.
                retired +=
                    flag(rec.value(QStringLiteral("row")).toObject().value(QStringLiteral("IS_ACTIVE"))) ==
                    QLatin1String("N");
            }
        } else if (kind == QLatin1String("complete")) {
            complete = true;
        } else if (kind == QLatin1String("void")) {
            voided = true;
        }
    }
    e.suppliersRetired = e.suppliers;
    if (anyAfter || complete) {
        e.productsRetired = retired;
        e.productsMoved = products - retired;
    }

    const ParsedJournal parsed = readJournal(bytes);
    if (voided || journalPath.endsWith(CleanseJournal::kVoidSuffix)) {
        e.state = CleanseState::RolledBack;
        e.problem = QStringLiteral("it is void, since the cleanse it belongs to was rolled back.");
    } else if (!parsed.problem.isEmpty()) {
        e.state = complete ? CleanseState::Damaged : CleanseState::CutOff;
        e.problem = parsed.problem;
    } else {
        e.state = CleanseState::Committed;
        QFile record(undoRecordPath(journalPath));
        if (notAnInputFile(record.fileName(), kMaxUndoRecordBytes).isEmpty() &&
            record.open(QIODevice::ReadOnly)) {
            const QJsonObject undone = QJsonDocument::fromJson(record.readAll()).object();
            const QString kind = recordNames(undone, journalPath, bytes)
                                     ? undone.value(QStringLiteral("kind")).toString()
                                     : QString();
            if (kind == QLatin1String("undone")) {
                e.state = CleanseState::Undone;
                e.undoSent = true;
                e.undoneAt =
                    QDateTime::fromString(undone.value(QStringLiteral("finished")).toString(), Qt::ISODate);
                e.problem = QStringLiteral("it was undone already.");
            } else if (kind == QLatin1String("undoing")) {
                e.state = CleanseState::Unknown;
                e.undoSent = true;
                e.problem = QStringLiteral("an undo of it sent its commit but never heard whether it landed; "
                                           "the history of its open database shows which.");
            }
        }
    }
    // Nothing of a cleanse that never committed stands.
    if (e.state == CleanseState::RolledBack || e.state == CleanseState::CutOff)
        e.productsRetired = e.productsMoved = e.suppliersRetired = 0;
    return e;
}

void checkAgainstDatabase(CleanseEntry &entry, FbConnection &conx)
{
    if (entry.state != CleanseState::Committed && entry.state != CleanseState::Undone &&
        entry.state != CleanseState::Unknown)
        return; // rolled back, cut off or damaged: the files settle it
    const ParsedJournal journal = readJournalFile(entry.journal);
    if (!journal.problem.isEmpty())
        return;
    const JournalRowsNow rows = compareWithDatabase(conx, journal);
    entry.checked = true;
    // The commit of a cleanse, and of its undo, is all or nothing: one row holding what only the
    // cleanse wrote means it committed (the rest may have changed since), and every row holding
    // what it held before means it never did or was undone.
    if (rows.asWritten > 0) {
        entry.state = CleanseState::Committed; // an undo that said nothing did not land
        entry.problem.clear();
        entry.undoneAt = {};
    } else if (rows.asBefore > 0) {
        entry.productsRetired = entry.productsMoved = entry.suppliersRetired = 0;
        if (entry.undoSent) {
            entry.state = CleanseState::Undone;
            entry.problem = QStringLiteral("it was undone already.");
        } else {
            entry.state = CleanseState::NotCommitted;
            entry.problem = QStringLiteral("its database holds what it held before the cleanse, so the "
                                           "cleanse was never committed (or was undone already) and there "
                                           "is nothing to undo.");
        }
    } else if (rows.neither > 0) {
        entry.state = CleanseState::Unknown;
        entry.problem =
            QStringLiteral("every row it changed has changed again since, so the database does not "
                           "tell whether it committed.");
    }
    // No row tells either way (it changed nothing): the files stand.
}

QList<CleanseEntry> readCleanseHistory(const QString &folder,
                                       const std::optional<cleansedb::DatabaseIdentity> &of,
                                       const QString &openedAs)
{
    const auto belongs = [&](const CleanseEntry &e) {
        if (!of)
            return true;
        if (cleansedb::matchIdentity(e.identity, *of) == cleansedb::IdentityMatch::Same)
            return true;
        return e.identity.created.isEmpty() && !openedAs.isEmpty() && e.database == openedAs &&
               e.identity.server == of->server;
    };
    const QStringList names = QDir(folder).entryList(
        {QStringLiteral("journal-*") + CleanseJournal::kSuffix,
         QStringLiteral("journal-*") + CleanseJournal::kSuffix + CleanseJournal::kVoidSuffix},
        QDir::Files);
    QList<CleanseEntry> out;
    for (const QString &name : names) {
        CleanseEntry e = readCleanseEntry(QDir(folder).filePath(name));
        if (belongs(e))
            out.append(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const CleanseEntry &a, const CleanseEntry &b) {
        return a.started != b.started ? a.started > b.started : a.journal > b.journal;
    });
    return out;
}

QString listLabel(const SupplierListIdentity &list)
{
    if (!list.isKnown())
        return QStringLiteral("not recorded");
    return QStringLiteral("%1 (%2 lines)").arg(list.name).arg(list.lines);
}

QString historyLine(const CleanseEntry &entry)
{
    const auto count = [](int n) { return n < 0 ? QStringLiteral("?") : QString::number(n); };
    return QStringList{entry.started.isValid() ? entry.started.toUTC().toString(Qt::ISODate)
                                               : QStringLiteral("?"),
                       stateName(entry.state),
                       EscapeControls(entry.program),
                       EscapeControls(listLabel(entry.list)),
                       count(entry.productsRetired),
                       count(entry.productsMoved),
                       count(entry.suppliersRetired),
                       EscapeControls(entry.database),
                       EscapeControls(QDir::toNativeSeparators(entry.journal))}
        .join(QLatin1Char('\t'));
}

namespace
{
// Writes the record of an undo of `journalPath` beside it: `fields` and what every record names.
QString writeUndoRecord(const QString &journalPath, QJsonObject fields)
{
    fields.insert(QStringLiteral("journal"), QFileInfo(journalPath).fileName());
    fields.insert(QStringLiteral("journal_sha256"), journalIdentityOf(journalPath));
    fields.insert(QStringLiteral("program"), QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                 QCoreApplication::applicationVersion());
    QSaveFile out(undoRecordPath(journalPath));
    const QByteArray bytes = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return out.errorString();
    return QString();
}
} // namespace

QString recordUndoSent(const QString &journalPath)
{
    return writeUndoRecord(journalPath,
                           {{QStringLiteral("kind"), QStringLiteral("undoing")},
                            {QStringLiteral("sent"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
}

void dropUndoSent(const QString &journalPath)
{
    QFile record(undoRecordPath(journalPath));
    if (!notAnInputFile(record.fileName(), kMaxUndoRecordBytes).isEmpty() ||
        !record.open(QIODevice::ReadOnly))
        return;
    const bool sent =
        QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("kind")).toString() ==
        QLatin1String("undoing");
    record.close();
    if (sent)
        record.remove();
}

QString recordUndo(const QString &journalPath, const UndoSummary &done)
{
    return writeUndoRecord(
        journalPath, {{QStringLiteral("kind"), QStringLiteral("undone")},
                      {QStringLiteral("finished"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                      {QStringLiteral("products"), done.products},
                      {QStringLiteral("details"), done.details},
                      {QStringLiteral("suppliers"), done.suppliers},
                      {QStringLiteral("master_stock"), done.masterStock}});
}

QString shortenedRefusal(const QString &message, int rows)
{
    QStringList lines = message.split(QLatin1Char('\n'));
    const qsizetype named = lines.size() - 1;
    if (named <= rows)
        return message;
    lines = lines.mid(0, rows + 1);
    lines << QStringLiteral("... and %1 more; the activity log names them all.").arg(named - rows);
    return lines.join(QLatin1Char('\n'));
}

} // namespace cleanse
