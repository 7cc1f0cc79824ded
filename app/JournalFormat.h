#pragma once
// The undo journal's format: its file names, its records and how a column's value is held. The
// writer (JournalWriter) and the reader (JournalReader) both build on it.
//
// An undo journal is JSON Lines beside the activity logs:
// Line 1:  {"kind":"header","format":"supplier-cleanse undo journal","version":2,
//           "program":..,"database":..,"server":..,"host":..,"database_created":..,"started":..,
//           "supplier_list":{"name":..,"lines":N,"sha256":..}}
//          "database" is the engine's own name for the file; "server" the Firebird server it
//          was reached through (host or host/port), empty for the embedded engine; "host" the
//          machine holding the file as cleansedb::serverIdentity() names it and
//          "database_created" the engine's creation time of the database (both absent in older
//          journals); "supplier_list" the list the cleanse was made from (absent in older
//          journals).
// Rows:    {"kind":"before","table":"TBL_PRODUCTS","key":"12","row":{"SID":"12",..}}
//          {"kind":"after","table":..,"key":..,"row":{..}}   (what the apply left)
//          {"kind":"deleted","table":"TBL_MASTER_STOCK","supplier":"5","row":{every column}}
//          Readers take the records in any order.
// Last:    {"kind":"complete","rows":N,"sha256":..,"finished":..}
//          "sha256" is the hex SHA-256 of the exact bytes of every line before this one.
// Version 1 journals lack "server" and "sha256" (and their "database" is the path as given).
// A value is null, a JSON string (numbers, dates and times as exact text; text and blobs whose
// bytes are valid UTF-8), or {"base64":".."} for text and blob bytes that are not.
#include "app/SupplierList.h"
#include "db/CleanseBatch.h"
#include "db/DatabaseIdentity.h"
#include "platform/sql/FbQuery.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <tuple>

namespace cleanse
{

/// A journal file's extension.
inline const QString kJournalSuffix = QStringLiteral(".jsonl");
/// Appended to the name of the journal of an apply that was rolled back.
inline const QString kVoidSuffix = QStringLiteral(".void");
/// The header's "format".
inline const QString kJournalFormat = QStringLiteral("supplier-cleanse undo journal");
/// The version this program writes; it reads every one up to it.
inline constexpr int kJournalVersion = 2;

/// One row of a journalled table: its table and its key as the journal holds it (an integer's text).
struct JournalRowKey {
    QString table;
    QString key;

    friend bool operator==(const JournalRowKey &a, const JournalRowKey &b)
    {
        return a.table == b.table && a.key == b.key;
    }
    /// By table, then by key's text.
    friend bool operator<(const JournalRowKey &a, const JournalRowKey &b)
    {
        return std::tie(a.table, a.key) < std::tie(b.table, b.key);
    }
    friend size_t qHash(const JournalRowKey &k, size_t seed = 0) { return qHashMulti(seed, k.table, k.key); }
};

/// True when `text` can be a key of a journalled table: an integer of at most 18 digits.
bool isJournalKey(const QString &text);

/// The header: the database the journal was written for, by whom, when and from which list.
struct JournalHeader {
    int version = 0;
    QString format;
    QString program; ///< program and version
    QString server;  ///< the server it was reached through; empty for a local file
    /// "database", "host" and "database_created"; older journals leave the creation time empty
    /// and name the machine by "server" (empty: this machine).
    cleansedb::DatabaseIdentity identity;
    QDateTime started;         ///< UTC
    SupplierListIdentity list; ///< unknown in older journals
};
/// The header record of `header` (this program's format and version whatever it holds).
QJsonObject headerRecord(const JournalHeader &header);
/// The header `record` holds, whatever its format.
JournalHeader readHeader(const QJsonObject &record);
/// What to open for a database the header names: "server:database", or the file alone.
QString journalTarget(const QString &database, const QString &server);

/// The kinds of record after the header.
enum class RecordKind {
    Other,    ///< none this program writes
    Header,   ///< the first line
    Before,   ///< a row as it was before the apply changed it
    After,    ///< what the apply left in a row (null: the row was gone)
    Deleted,  ///< a master-stock row the apply deleted, every column
    Complete, ///< the closing record: rows and checksum
    Void      ///< the journal of an apply rolled back whose file could not be renamed
};
/// The kind of `record` ("kind").
RecordKind recordKind(const QJsonObject &record);
/// A "before" or "after" record of the row `id`.
QJsonObject rowRecord(RecordKind kind, const JournalRowKey &id, const QJsonValue &row);
/// A "deleted" record of a master-stock row of the supplier `suppId`.
QJsonObject deletedRecord(qint64 suppId, const QJsonObject &row);
/// The closing record of a journal of `rows` row records whose lines hash to `sha256` (hex).
QJsonObject completeRecord(int rows, const QString &sha256);
/// The void record, as its line.
QByteArray voidLine();
/// `record` as its line: compact JSON and a line feed.
QByteArray recordLine(const QJsonObject &record);

/// A column's value as the journal holds it. Text and blobs travel as their stored bytes, so a
/// code page can neither change nor refuse them; everything else as the exact text the engine
/// converts back.
QJsonValue encode(const FbField &f);
/// Two values of a column of type `type` alike; CHAR values alike whatever their trailing
/// blanks, since journals of an earlier version hold them padded to their length in bytes.
bool sameValue(const QJsonValue &a, const QJsonValue &b, FbField::DataType type);
/// A journalled value as a restore binds it: text and blobs as their stored bytes (CHAR without
/// its padding, which the column adds again), everything else as its exact text.
cleansedb::BatchValue restoreValue(const QJsonValue &v, FbField::DataType type);

} // namespace cleanse
