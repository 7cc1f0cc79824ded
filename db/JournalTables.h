#pragma once
// The tables the undo journal records and the statements it reads and restores them with. Every
// table and column name in these statements goes through quoted(), as the catalogue spells it.
#include "db/CleanseBatch.h"
#include "platform/sql/FbQuery.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class FbConnection;

namespace cleansedb
{

/// A table whose rows an apply changes in place: its key column first, then the columns it writes.
struct JournalTable {
    QString table;
    QStringList columns;

    /// The key column.
    const QString &key() const { return columns.first(); }
};

/// The master-stock table, whose rows an apply deletes whole.
inline const QString kMasterStockTable = QStringLiteral("TBL_MASTER_STOCK");
/// The products, the product details and the suppliers, in the order an undo restores them.
const QList<JournalTable> &journalTables();
/// The journalled table named `table`; null for any other name.
const JournalTable *journalTable(const QString &table);

/// The journalled columns of `t`, key first, of the rows whose `whereColumn` is ":V"; with
/// `lock`, each row read is locked until the transaction ends.
QString selectJournalled(const JournalTable &t, const QString &whereColumn, bool lock = false);
/// Writes a row of `t` back: "update <table> set <c1> = :V1, ... where <key> = :K".
QString restoreJournalled(const JournalTable &t);
/// The master-stock rows of a supplier (":V") with every one of `storedColumns`, after the row's
/// key in this transaction and the number of the transaction that wrote its version.
QString selectMasterStock(const QStringList &storedColumns);
/// Inserts a master-stock row with `columns`: "insert into <table> (<columns>) values (:P0, ...)".
QString insertMasterStock(const QStringList &columns);
/// The number of master-stock rows of a supplier (":V").
QString countMasterStock();

/// The columns of `table` a row can be inserted with (computed columns left out), in order.
QStringList storedColumns(FbQuery &q, const QString &table);
/// The types of `columns` of `table`, by column, read from a select's description.
QHash<QString, FbField::DataType> columnTypes(FbQuery &q, const QStringList &columns, const QString &table);
/// columnTypes() of the journalled columns of every journalled table, by table.
QHash<QString, QHash<QString, FbField::DataType>> journalColumnTypes(FbQuery &q);
/// The master-stock rows of each supplier id now, a batch per round trip.
QList<qint64> masterStockCounts(FbConnection &conx, const QStringList &supplierIds,
                                int batchSize = kBatchSize);

} // namespace cleansedb
