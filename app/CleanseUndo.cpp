/*
 * Runs the undo of one recorded cleanse and keeps a small JSON record beside its journal, named by
 * the journal's path plus ".undone", that tells the history what became of it. runUndo hands
 * undoJournal a callback that writes an "undoing" record before the commit is sent. After a commit
 * it rewrites the record as "undone" with the restored counts; after most failures it removes the
 * "undoing" record. readUndoRecord reads the record back, and ignores one that names another
 * journal by checksum or, for older records, by file name.
 */
#include "app/CleanseUndo.h"

#include "app/CleanseTypes.h"
#include "app/InputFile.h"
#include "services/Failure.h"
#include "services/Signals.h"
#include "services/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace cleanse
{

UndoOutcome runUndo(FbConnection &conx, const ParsedJournal &journal, const QString &journalPath,
                    bool databaseMoved, IProgress *progress)
{
    // The journal path in the platform's separators, used only in the log's lines.
    const QString shown = QDir::toNativeSeparators(journalPath);
    UndoOutcome out;
    try {
        // The callback writes the "undoing" record before the commit goes out, so a commit whose
        // answer never arrives still leaves a trace.
        out.restored = undoJournal(
            conx, journal, journalPath, [&journalPath] { recordUndoSent(journalPath); }, databaseMoved,
            cleansedb::kBatchSize, progress);
    } catch (const CleanseRefused &e) {
        // A refusal is the operator's answer, not a failure: its text becomes the message
        // unchanged, and no record is touched.
        out.result = UndoOutcome::Result::Refused;
        out.message = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("Undo refused: ") + out.message, 0);
        return out;
    } catch (const stopsignal::EStopRequested &) {
        writeLog(QStringLiteral("Undo of %1 stopped by a signal; it was rolled back and nothing was changed.")
                     .arg(shown),
                 0);
        // Rethrown so the caller sees the stop; only the log line is added here.
        throw;
    } catch (const std::exception &e) {
        // A commit cut off on its way comes as an OperatorFailure that says so already.
        if (!dynamic_cast<const OperatorFailure *>(&e))
            dropUndoSent(journalPath);
        // A network failure gets a message saying the server discards the transaction; any other
        // failure is reported as rolled back.
        const FailureOutcome outcome = failureKind(e) == FbError::Kind::Network
                                           ? FailureOutcome::ServerDiscards
                                           : FailureOutcome::RolledBack;
        writeLog(QStringLiteral("Undo of %1 failed: %2").arg(shown, QString::fromUtf8(e.what())), 0);
        out.result = UndoOutcome::Result::Failed;
        out.message = failureMessage(e, outcome, QStringLiteral("the undo"));
        out.kind = failureKind(e);
        return out;
    }
    out.result = UndoOutcome::Result::Committed;
    writeLog(QStringLiteral("Undo of %1 committed: %2 products, %3 product details, %4 suppliers and %5 "
                            "master-stock rows restored.")
                 .arg(shown)
                 .arg(out.restored.products)
                 .arg(out.restored.details)
                 .arg(out.restored.suppliers)
                 .arg(out.restored.masterStock),
             0);
    // A record that cannot be written leaves the result Committed; only its reason is kept for the
    // caller.
    out.recordProblem = recordUndo(journalPath, out.restored);
    return out;
}

namespace
{

const QString kUndoneSuffix = QStringLiteral(".undone");

// Writes the record of an undo of `journalPath` beside it: `fields` and what every record names.
QString writeUndoRecord(const QString &journalPath, QJsonObject fields)
{
    // Every record names its journal by file name and by checksum, and names the program and
    // version that wrote it.
    fields.insert(QStringLiteral("journal"), QFileInfo(journalPath).fileName());
    fields.insert(QStringLiteral("journal_sha256"), journalFileSha256(journalPath));
    fields.insert(QStringLiteral("program"), QCoreApplication::applicationName() + QLatin1Char(' ') +
                                                 QCoreApplication::applicationVersion());
    QSaveFile out(undoRecordPath(journalPath));
    const QByteArray bytes = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    // QSaveFile writes to a temporary file and replaces the record only on commit: a failed open,
    // a short write or a failed commit returns the error text and leaves any earlier record as it
    // was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return out.errorString();
    return QString();
}

// The record beside `journalPath` as written; empty when there is none to read.
QJsonObject undoRecordAt(const QString &journalPath)
{
    QFile record(undoRecordPath(journalPath));
    // A file that fails the input check against kMaxUndoRecordBytes, or will not open, reads as no
    // record; bytes that are not a JSON object also give an empty object.
    if (!notAnInputFile(record.fileName(), kMaxUndoRecordBytes).isEmpty() ||
        !record.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(record.readAll()).object();
}

// True when the record of an undo names the journal of `bytes` at `journalPath`: by its checksum,
// or for a record written before records carried one, by its file name.
bool recordNames(const QJsonObject &record, const QString &journalPath, const QByteArray &bytes)
{
    const QJsonValue sha = record.value(QStringLiteral("journal_sha256"));
    // When a checksum is present it alone decides; the file name is compared only when the record
    // has no checksum.
    if (!sha.isUndefined())
        return sha.toString() == journalSha256(bytes);
    return record.value(QStringLiteral("journal")).toString() == QFileInfo(journalPath).fileName();
}

} // namespace

QString undoRecordPath(const QString &journalPath)
{
    return journalPath + kUndoneSuffix;
}

QString recordUndoSent(const QString &journalPath)
{
    return writeUndoRecord(journalPath,
                           {{QStringLiteral("kind"), QStringLiteral("undoing")},
                            {QStringLiteral("sent"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
}

void dropUndoSent(const QString &journalPath)
{
    // Only an "undoing" record is removed, so the "undone" record of an earlier committed undo
    // survives a later failed one.
    if (undoRecordAt(journalPath).value(QStringLiteral("kind")).toString() == QLatin1String("undoing"))
        QFile::remove(undoRecordPath(journalPath));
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

UndoRecord readUndoRecord(const QString &journalPath, const QByteArray &journalBytes)
{
    const QJsonObject record = undoRecordAt(journalPath);
    UndoRecord out;
    // No record, or a record for another journal, gives Kind::None.
    if (record.isEmpty() || !recordNames(record, journalPath, journalBytes))
        return out;
    const QString kind = record.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("undone")) {
        out.kind = UndoRecord::Kind::Committed;
        out.finished =
            QDateTime::fromString(record.value(QStringLiteral("finished")).toString(), Qt::ISODate);
    } else if (kind == QLatin1String("undoing")) {
        out.kind = UndoRecord::Kind::Sent;
    }
    return out;
}

} // namespace cleanse
