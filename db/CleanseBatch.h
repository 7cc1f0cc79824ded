#pragma once
// The cleanse's one-key statements (db/CleanseSql.h) run for many keys per round trip. A batch of
// keys goes to the server as one EXECUTE BLOCK that runs the statement, unchanged, once per key
// in the keys' order and returns its rows with the key's index, so every key gets exactly the
// rows, in the order, that running the statement on its own would give. Each runs on the
// connection's current transaction (or an auto-commit one, as FbQuery does); none commits.
#include "db/CleanseSql.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class FbConnection;
class FbField;
class FbParam;
class FbQuery;

namespace cleansedb
{

/// Keys per round trip: the block's text (a CASE branch per key and parameter) and its input
/// message stay far below the engine's 64 KB limits for the cleanse's statements.
inline constexpr int kBatchSize = 200;

/// The connection parameter that says how batches travel: "block" (an EXECUTE BLOCK a batch)
/// or "per-key" (the statement itself, once per key, kept prepared). Unset: blocks through a
/// server, and per key on the embedded engine, where a block saves no round trip yet costs
/// its own work per key.
inline constexpr const char *kBatchRouteParam = "BatchRoute";
/// True when batches on `connection` travel as blocks.
bool sendsBlocks(const FbConnection &connection);

/// A date-time parameter as FbParam::setAsDateTime takes it: days since 30 December 1899.
struct BatchDays {
    double days = 0;
};
/// One parameter value, bound as the FbParam setter of its kind binds it (bytes as setAsBytes).
using BatchValue = std::variant<std::monostate, qint64, double, QString, QByteArray, BatchDays>;
/// The values of a one-key statement's parameters for one key, in order of first appearance.
using BatchKey = std::vector<BatchValue>;
/// Binds `v` as the FbParam setter of its kind binds it.
void bindBatchValue(FbParam &p, const BatchValue &v);
/// The name of parameter `param` of the key at `key` in a batch block.
QString batchKeyParam(int key, int param);
/// The parts of a batch block that carry a one-key statement's parameters for `keys` keys.
struct BatchKeyParams {
    QStringList inputs; ///< each key's copy of every parameter, as block inputs
    QString picks;      ///< per parameter, the statement that sets it from the key at KEY_INDEX
    QString declares;   ///< per parameter, its variable
};
BatchKeyParams batchKeyParams(const QStringList &names, const QStringList &types, int keys);

/// A select with parameters run for a list of keys, a batch per round trip. Read it like a
/// forward-only FbQuery: open(), then rows until eof(), each with the index of its key.
class BatchSelect
{
public:
    /// `select` is the one-key statement with ":NAME" parameters. The block is prepared on the
    /// first open() (after one run of `select` with null parameters, for its description) and
    /// kept for later ones. `columns`, when given, names the select's columns the block returns
    /// (each the first of its name); the select still runs unchanged and the rows are the same,
    /// only narrower, so more of them travel per fetch.
    BatchSelect(FbConnection &connection, const QString &select, int batchSize = kBatchSize,
                const QStringList &columns = {});
    ~BatchSelect();
    BatchSelect(const BatchSelect &) = delete;
    BatchSelect &operator=(const BatchSelect &) = delete;

    /// Runs the select for every key and stands on the first row. No keys, no round trip.
    void open(const QList<BatchKey> &keys);
    /// True past the last row of the last key.
    bool eof() const;
    /// Moves to the next row, running the next batch when this one has no more.
    void next();
    /// Closes the cursor.
    void close();

    /// The index into open()'s keys of the row's key.
    qsizetype key() const;
    /// The select's columns, with the types it describes.
    int fieldCount() const;
    const FbField &fields(int index) const;
    /// The name the select gives its returned column `index`.
    QString fieldName(int index) const;
    /// The select's column named `name` (case-insensitive; the first of equal names).
    const FbField *findField(QAnyStringView name) const;
    const FbField &fieldByName(QAnyStringView name) const;

    /// Deletes from `table` each row the select returns, as it returns it (the select must read
    /// `table` alone): every row given is a row deleted, whatever other transactions commit
    /// meanwhile. A batch that fails part-way may leave some of its rows deleted; run it inside
    /// a savepoint. Call before the first open(). Always sent as blocks.
    void setDeleteEachRow(const QString &table) { fDeleteFrom = table; }

    /// The block for a batch (after open()).
    const QString &blockSql() const { return fBlockSql; }

private:
    void describe();
    void runBatch();
    void runKey();
    const FbQuery &rows() const;

    FbConnection &fConnection;
    QString fSelect;
    int fBatchSize;
    std::unique_ptr<FbQuery> fBlock;
    QString fBlockSql;
    int fBlockKeys = 0; ///< keys the prepared block takes
    QStringList fParamNames;
    QStringList fParamTypes;
    QString fDeleteFrom;     ///< the table whose rows are deleted as returned, empty for none
    QStringList fColumns;    ///< the columns asked for, empty for all
    QStringList fFieldNames; ///< upper-case, of the returned columns
    QStringList fAllNames;   ///< upper-case, of every column of the select
    QStringList fNames;      ///< as the select gives them, of the returned columns
    QStringList fAllTypes;
    QList<int> fReturned; ///< the select's column behind each returned one
    QList<BatchKey> fKeys;
    qsizetype fNext = 0;  ///< the first key of the next batch
    qsizetype fFirst = 0; ///< the first key of the running batch
    bool fOpen = false;
    bool fPerKey = false;          ///< the select runs on its own, once per key
    std::unique_ptr<FbQuery> fOne; ///< the select, when run per key
};

/// productNow() for each SID, in order.
std::vector<std::optional<ProductNow>> productsNow(FbConnection &connection, const QList<qint64> &sids,
                                                   int batchSize = kBatchSize);
/// supplierCode() for each supplier id, in order.
std::vector<std::optional<QString>> supplierCodes(FbConnection &connection, const QList<qint64> &ids,
                                                  int batchSize = kBatchSize);
/// Runs the one-key `lockSelect` (one of the kLock statements) for every id, a batch per round
/// trip, in the connection's explicit transaction: each row is locked until it ends.
void lockRows(FbConnection &connection, const char *lockSelect, const QList<qint64> &ids,
              int batchSize = kBatchSize);
/// Called once for each key whose rows have all been read, in key order, while the batches run.
using KeyDone = std::function<void()>;
/// kAlternativeSuppliers for each (SID, supplier id) pair: the ids of the product's other active
/// suppliers, in the statement's order.
std::vector<QList<qint64>> alternativeSuppliers(FbConnection &connection,
                                                const QList<std::pair<qint64, qint64>> &products,
                                                int batchSize = kBatchSize, const KeyDone &keyDone = {});
/// kSales12Months for each SID between the two days (days since 30 December 1899, as the
/// statement binds them): the quantity sold, 0 when none.
std::vector<double> sales12Months(FbConnection &connection, const QList<qint64> &sids, double from, double to,
                                  int batchSize = kBatchSize, const KeyDone &keyDone = {});

} // namespace cleansedb
