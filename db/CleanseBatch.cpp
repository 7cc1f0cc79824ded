/*
 * Runs a one-key select for a list of keys, either as one EXECUTE BLOCK per batch of keys or, on
 * the per-key route, as the select itself re-executed once per key. BatchSelect's open() describes
 * the select once, then builds or reuses a block sized to the batch and binds each key's values
 * into the block's K inputs. next() walks the rows and starts the next batch or key only when the
 * current one is exhausted, skipping any that return nothing. key() maps each row back to its
 * index in open()'s list, which the typed wrappers at the end use to fill their per-key results in
 * order and to report finished keys.
 */
#include "db/CleanseBatch.h"

#include "db/StoreConnection.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>

namespace cleansedb
{

bool sendsBlocks(const FbConnection &connection)
{
    // An explicit route wins; any other value, unset included, falls back to storedb::isServerPath
    // on the connection's database parameter.
    const QString route = connection.param(QString::fromLatin1(kBatchRouteParam));
    if (route == QLatin1String("block"))
        return true;
    if (route == QLatin1String("per-key"))
        return false;
    return storedb::isServerPath(connection.param(QStringLiteral("database")));
}

void bindBatchValue(FbParam &p, const BatchValue &v)
{
    std::visit(
        [&p](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            // Each variant alternative picks its FbParam setter at compile time; monostate clears
            // the parameter to null, and the closing else can only be BatchDays, whose day count
            // goes to setAsDateTime.
            if constexpr (std::is_same_v<T, std::monostate>)
                p.clear();
            else if constexpr (std::is_same_v<T, qint64>)
                p.setAsInteger(x);
            else if constexpr (std::is_same_v<T, double>)
                p.setAsFloat(x);
            else if constexpr (std::is_same_v<T, QString>)
                p.setAsString(x);
            else if constexpr (std::is_same_v<T, QByteArray>)
                p.setAsBytes(x);
            else
                p.setAsDateTime(x.days);
        },
        v);
}

QString batchKeyParam(int key, int param)
{
    // Key 3, parameter 1 gives K3_1; describe() refuses select parameters named K or F plus a
    // digit, so these never clash with them.
    return QStringLiteral("K%1_%2").arg(key).arg(param);
}

// For names {SID}, types {bigint} and 2 keys: inputs K0_0 bigint = :K0_0 and K1_0 bigint = :K1_0,
// pick "SID = case KEY_INDEX when 0 then K0_0 when 1 then K1_0 end;" and declare "declare variable
// SID bigint;". The variable takes the select's own parameter name, so the unchanged select's :SID
// reads the value picked for the current key.
BatchKeyParams batchKeyParams(const QStringList &names, const QStringList &types, int keys)
{
    BatchKeyParams out;
    for (int p = 0; p < names.size(); ++p) {
        QString pick = QStringLiteral("    %1 = case KEY_INDEX").arg(names.at(p));
        for (int k = 0; k < keys; ++k) {
            out.inputs << QStringLiteral("%1 %2 = :%1").arg(batchKeyParam(k, p), types.at(p));
            pick += QStringLiteral(" when %1 then %2").arg(k).arg(batchKeyParam(k, p));
        }
        out.picks += pick + QStringLiteral(" end;\n");
        out.declares += QStringLiteral("declare variable %1 %2;\n").arg(names.at(p), types.at(p));
    }
    return out;
}

// A batchSize below 1 is raised to 1, so every block takes at least one key.
BatchSelect::BatchSelect(FbConnection &connection, const QString &select, int batchSize,
                         const QStringList &columns)
    : fConnection(connection), fSelect(select), fBatchSize(std::max(1, batchSize)), fColumns(columns)
{
}

BatchSelect::~BatchSelect() = default;

// The select's description: run once with null parameters (which match no row) on a query of
// its own, so the block declares exactly the types the select delivers and takes.
void BatchSelect::describe()
{
    FbQuery one(fConnection);
    one.setSQL(fSelect);
    for (int i = 0; i < one.paramCount(); ++i)
        one.params(i).clear();
    one.open();
    // Parameter names and declarations are kept in the select's own parameter order; runKey()
    // binds by that position and the block builds its K names from it.
    for (int i = 0; i < one.paramCount(); ++i) {
        fParamNames << one.params(i).name();
        fParamTypes << one.paramDeclaration(i);
    }
    QStringList names;
    for (int i = 0; i < one.fieldCount(); ++i) {
        names << one.fields(i).name();
        fAllNames << one.fields(i).name().toUpper();
        fAllTypes << one.fieldDeclaration(i);
    }
    one.close();
    // Without asked-for columns every select column is returned, in the select's order.
    if (fColumns.isEmpty()) {
        for (int i = 0; i < fAllNames.size(); ++i)
            fReturned << i;
        fFieldNames = fAllNames;
        fNames = names;
    }
    // Each asked-for column matches the first select column of that name, case-insensitively; an
    // unknown one throws and a repeat is dropped, so fReturned holds each column once, in asking
    // order.
    for (const QString &column : std::as_const(fColumns)) {
        const qsizetype i = fAllNames.indexOf(column.toUpper());
        if (i < 0)
            throw FbError(QStringLiteral("Field '%1' not found").arg(column));
        if (fReturned.contains(int(i)))
            continue;
        fReturned << int(i);
        fFieldNames << fAllNames.at(i);
        fNames << names.at(i);
    }
    // The block itself uses KEY_COUNT, KEY_INDEX, F<n> variables and K<k>_<p> inputs, so a select
    // parameter named like any of them would collide and is refused before a block is built.
    for (const QString &name : std::as_const(fParamNames))
        if (name == QLatin1String("KEY_COUNT") || name == QLatin1String("KEY_INDEX") ||
            name.contains(QRegularExpression(QStringLiteral("^[FK][0-9]"))))
            throw FbError(QStringLiteral("The parameter name %1 is taken by the batch block").arg(name));
}

void BatchSelect::open(const QList<BatchKey> &keys)
{
    // Reopening closes any running cursor and restarts the key positions; with no keys it stays
    // open with eof() true, and nothing is described or sent.
    close();
    fKeys = keys;
    fNext = 0;
    fFirst = 0;
    fOpen = true;
    if (fKeys.isEmpty())
        return;
    // The description is taken once and kept for later opens.
    if (fAllNames.isEmpty())
        describe();
    // The route is decided again on each open; a delete table forces blocks, since the delete runs
    // through the block's cursor.
    fPerKey = fDeleteFrom.isEmpty() && !sendsBlocks(fConnection);
    if (fPerKey) {
        if (!fOne) {
            fOne = std::make_unique<FbQuery>(fConnection);
            fOne->setSQL(fSelect);
        }
        runKey();
        // Keys whose select returns no row are run past until one yields a row or the keys run
        // out.
        while (fOne->eof() && fNext < fKeys.size())
            runKey();
        return;
    }
    const int n = int(std::min<qsizetype>(fBatchSize, fKeys.size()));
    // The block is rebuilt only when it must take more keys than the prepared one; a shorter list
    // reuses it with the spare keys nulled by runBatch(). With batch size 200: 5 keys build a
    // 5-key block, a later 3 keys reuse it, a later 300 keys rebuild it for 200.
    if (!fBlock || n > fBlockKeys) {
        // A block for fewer keys than a batch holds when the whole list is shorter: a short
        // list needs no parameters it would leave null.
        const BatchKeyParams params = batchKeyParams(fParamNames, fParamTypes, n);
        const QStringList inputs =
            QStringList{QStringLiteral("KEY_COUNT integer = :KEY_COUNT")} + params.inputs;
        QStringList outputs{QStringLiteral("KEY_INDEX integer")}, into;
        QString declares;
        for (int f : std::as_const(fReturned))
            outputs << QStringLiteral("F%1 %2").arg(f).arg(fAllTypes.at(f));
        // Every select column needs a target in the INTO list, so those not returned get local
        // variables; outputs follow fReturned's order, which fields() relies on when it steps past
        // KEY_INDEX.
        for (int f = 0; f < fAllTypes.size(); ++f) {
            if (!fReturned.contains(f))
                declares += QStringLiteral("declare variable F%1 %2;\n").arg(f).arg(fAllTypes.at(f));
            into << QStringLiteral(":F%1").arg(f);
        }
        declares += params.declares;
        // With a delete table each fetched row is deleted through the named cursor before it is
        // suspended to the caller.
        const QString perRow =
            fDeleteFrom.isEmpty()
                ? QStringLiteral("do suspend;")
                : QStringLiteral("as cursor BATCH_ROW\n    do begin\n      delete from %1 where current of "
                                 "BATCH_ROW;\n      suspend;\n    end")
                      .arg(fDeleteFrom);
        // Per key the loop sets the select's parameter variables from that key's inputs, runs the
        // select into the F variables and suspends each row with KEY_INDEX, so rows come out
        // grouped by key, in key order.
        fBlockSql = QStringLiteral("execute block (%1)\nreturns (%2)\nas\n%3begin\n  KEY_INDEX = 0;\n"
                                   "  while (KEY_INDEX < KEY_COUNT) do\n  begin\n%4"
                                   "    for %5\n    into %6\n    %7\n"
                                   "    KEY_INDEX = KEY_INDEX + 1;\n  end\nend")
                        .arg(inputs.join(QStringLiteral(",\n  ")), outputs.join(QStringLiteral(", ")),
                             declares, params.picks, fSelect, into.join(QStringLiteral(", ")), perRow);
        fBlock = std::make_unique<FbQuery>(fConnection);
        fBlock->setSQL(fBlockSql);
        fBlockKeys = n;
    }
    // Batches whose keys return no rows at all are skipped the same way.
    runBatch();
    while (fBlock->eof() && fNext < fKeys.size())
        runBatch();
}

void BatchSelect::runBatch()
{
    fFirst = fNext;
    // For 450 keys and a 200-key block, batches start at 0, 200 and 400; the last has count 50,
    // and its keys 50 to 199 are bound null and lie beyond KEY_COUNT.
    const qsizetype count = std::min<qsizetype>(fBlockKeys, fKeys.size() - fFirst);
    // The block is closed before its parameters are rebound and it is reopened for the new batch.
    fBlock->close();
    fBlock->paramByName(u"KEY_COUNT").setAsInteger(count);
    for (int k = 0; k < fBlockKeys; ++k) {
        for (int p = 0; p < fParamNames.size(); ++p) {
            FbParam &param = fBlock->paramByName(batchKeyParam(k, p));
            if (k >= count) {
                param.clear();
                continue;
            }
            const BatchKey &key = fKeys.at(fFirst + k);
            // A key with fewer values than the select has parameters throws; extra values are
            // ignored.
            if (size_t(p) >= key.size())
                throw FbError(QStringLiteral("Key %1 has %2 values for %3 parameters")
                                  .arg(fFirst + k)
                                  .arg(key.size())
                                  .arg(fParamNames.size()));
            bindBatchValue(param, key[size_t(p)]);
        }
    }
    // fNext moves past this batch before the open, so next() can tell whether keys remain.
    fNext = fFirst + count;
    fBlock->open();
}

void BatchSelect::runKey()
{
    // One key per run: fFirst is the key whose rows are being read, which key() returns as it is.
    fFirst = fNext++;
    const BatchKey &key = fKeys.at(fFirst);
    if (size_t(fParamNames.size()) > key.size())
        throw FbError(QStringLiteral("Key %1 has %2 values for %3 parameters")
                          .arg(fFirst)
                          .arg(key.size())
                          .arg(fParamNames.size()));
    fOne->close();
    // Binding by position matches fParamNames, since both come from the same statement.
    for (int p = 0; p < fParamNames.size(); ++p)
        bindBatchValue(fOne->params(p), key[size_t(p)]);
    fOne->open();
}

const FbQuery &BatchSelect::rows() const
{
    return fPerKey ? *fOne : *fBlock;
}

bool BatchSelect::eof() const
{
    // Also true before the route's query exists, so an empty or never-run select reads as finished
    // without touching a query.
    return !fOpen || fKeys.isEmpty() || !(fPerKey ? fOne : fBlock) || rows().eof();
}

void BatchSelect::next()
{
    if (eof())
        return;
    if (fPerKey) {
        fOne->next();
        // Running further keys only once the current cursor is exhausted keeps eof() false until
        // the last key's rows are read.
        while (fOne->eof() && fNext < fKeys.size())
            runKey();
        return;
    }
    fBlock->next();
    // The same for batches: an empty batch is passed over rather than ending the read.
    while (fBlock->eof() && fNext < fKeys.size())
        runBatch();
}

void BatchSelect::close()
{
    if (fBlock)
        fBlock->close();
    if (fOne)
        fOne->close();
    // Keys and positions stay until the next open(); only the cursors close.
    fOpen = false;
}

qsizetype BatchSelect::key() const
{
    // On the block route field 0 is KEY_INDEX within the batch: a row with KEY_INDEX 7 in the
    // batch starting at 200 belongs to key 207.
    return fPerKey ? fFirst : fFirst + fBlock->fields(0).asInteger();
}

int BatchSelect::fieldCount() const
{
    return int(fFieldNames.size());
}

const FbField &BatchSelect::fields(int index) const
{
    if (index < 0 || index >= fieldCount() || !(fPerKey ? fOne : fBlock))
        throw FbError(QStringLiteral("Field index %1 out of range (%2 fields)").arg(index).arg(fieldCount()));
    // Per key the returned column maps back to its select column; in a block it is output index +
    // 1, past KEY_INDEX.
    return fPerKey ? fOne->fields(fReturned.at(index)) : fBlock->fields(index + 1);
}

QString BatchSelect::fieldName(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw FbError(QStringLiteral("Field index %1 out of range (%2 fields)").arg(index).arg(fieldCount()));
    return fNames.at(index);
}

const FbField *BatchSelect::findField(QAnyStringView name) const
{
    // Names compare upper-case against fFieldNames; null when absent or before any cursor exists,
    // so fieldByName() can throw with the name.
    const qsizetype i = fFieldNames.indexOf(name.toString().toUpper());
    return i < 0 || !(fPerKey ? fOne : fBlock) ? nullptr : &fields(int(i));
}

const FbField &BatchSelect::fieldByName(QAnyStringView name) const
{
    if (const FbField *f = findField(name))
        return *f;
    throw FbError(QStringLiteral("Field '%1' not found").arg(name.toString()));
}

std::vector<std::optional<ProductNow>> productsNow(FbConnection &connection, const QList<qint64> &sids,
                                                   int batchSize)
{
    // Slots start empty; a SID whose select gives no row stays nullopt.
    std::vector<std::optional<ProductNow>> out(size_t(sids.size()));
    QList<BatchKey> keys;
    for (qint64 sid : sids)
        keys.append(BatchKey{sid});
    BatchSelect b(connection, QString::fromLatin1(kProductNow), batchSize);
    for (b.open(keys); !b.eof(); b.next()) {
        auto &slot = out[size_t(b.key())];
        if (!slot) // productNow() reads the first row only
            slot = productNowFrom(b.fields(0), b.fields(1), b.fields(2), b.fields(3));
    }
    return out;
}

std::vector<std::optional<QString>> supplierCodes(FbConnection &connection, const QList<qint64> &ids,
                                                  int batchSize)
{
    std::vector<std::optional<QString>> out(size_t(ids.size()));
    QList<BatchKey> keys;
    for (qint64 id : ids)
        keys.append(BatchKey{id});
    BatchSelect b(connection, QString::fromLatin1(kSupplierCodeById), batchSize);
    // Only the first row per id is kept, as supplierCode() does.
    for (b.open(keys); !b.eof(); b.next())
        if (!out[size_t(b.key())])
            out[size_t(b.key())] = b.fields(0).asString();
    return out;
}

namespace
{
// Reports the keys before a row's key as read, each once, in order.
class KeysDone
{
public:
    explicit KeysDone(const KeyDone &keyDone) : fKeyDone(keyDone) {}
    // A row for key k proves every earlier key complete, since rows arrive in key order. Keys 0 to
    // 3 with rows only for 1 and 3: the row of key 1 reports key 0, the row of key 3 reports 1 and
    // 2, and the final upTo(4) reports 3.
    void upTo(qsizetype key)
    {
        // An empty callback makes every call a no-op.
        if (!fKeyDone)
            return;
        for (; fDone < key; ++fDone)
            fKeyDone();
    }

private:
    // Held by reference, so a KeysDone lives only inside the call that was given the callback.
    const KeyDone &fKeyDone;
    qsizetype fDone = 0;
};
} // namespace

std::vector<QList<qint64>> alternativeSuppliers(FbConnection &connection,
                                                const QList<std::pair<qint64, qint64>> &products,
                                                int batchSize, const KeyDone &keyDone)
{
    std::vector<QList<qint64>> out(size_t(products.size()));
    QList<BatchKey> keys;
    // Each pair binds SID then SUP, the order in which the statement's parameters first appear.
    for (const auto &[sid, supplier] : products)
        keys.append(BatchKey{sid, supplier});
    BatchSelect b(connection, QString::fromLatin1(kAlternativeSuppliers), batchSize);
    KeysDone done(keyDone);
    for (b.open(keys); !b.eof(); b.next()) {
        done.upTo(b.key());
        out[size_t(b.key())].append(b.fields(0).asInteger());
    }
    // Reports the keys after the last row's key, including trailing keys that had no rows.
    done.upTo(keys.size());
    return out;
}

std::vector<double> sales12Months(FbConnection &connection, const QList<qint64> &sids, double from, double to,
                                  int batchSize, const KeyDone &keyDone)
{
    std::vector<double> out(size_t(sids.size()), 0.0);
    // Keys without a row keep 0.0; seen lets only a key's first row set its total.
    std::vector<bool> seen(size_t(sids.size()), false);
    QList<BatchKey> keys;
    for (qint64 sid : sids)
        keys.append(BatchKey{sid, BatchDays{from}, BatchDays{to}});
    BatchSelect b(connection, QString::fromLatin1(kSales12Months), batchSize);
    KeysDone done(keyDone);
    for (b.open(keys); !b.eof(); b.next()) {
        done.upTo(b.key());
        const size_t k = size_t(b.key());
        if (!seen[k])
            out[k] = b.fields(0).asFloat();
        seen[k] = true;
    }
    done.upTo(keys.size());
    return out;
}

void lockRows(FbConnection &connection, const char *lockSelect, const QList<qint64> &ids, int batchSize)
{
    // No ids: nothing is described or sent.
    if (ids.isEmpty())
        return;
    QList<BatchKey> keys;
    for (qint64 id : ids)
        keys.append(BatchKey{id});
    BatchSelect b(connection, QString::fromLatin1(lockSelect), batchSize);
    // The rows are read only to drive every batch: later batches run only when next() exhausts the
    // current one, so stopping early would leave later ids' selects unrun.
    for (b.open(keys); !b.eof(); b.next()) {
    }
    b.close();
}

} // namespace cleansedb
