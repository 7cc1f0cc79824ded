#pragma once
// The cleanse's one-row writes sent many per round trip. A batch of steps (each one of the
// given statements with its parameters) goes to the server as one EXECUTE BLOCK that runs the
// statements, unchanged, in the steps' order. It runs on the connection's current transaction
// and commits nothing; a step that fails fails its whole batch, which the block leaves unwritten.
#include "db/CleanseBatch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class FbConnection;
class FbQuery;

namespace cleansedb
{

/// One step: the index of its statement and its parameters' values in order of first
/// appearance in that statement.
struct WriteStep {
    int statement = 0;
    BatchKey values;
};

class BatchWrite
{
public:
    /// `statements` with ":NAME" parameters; a name used by several of them takes the type the
    /// first one declares. Each is described on the first run() by running it once with null
    /// parameters (which match no row).
    BatchWrite(FbConnection &connection, const QStringList &statements, int batchSize = kBatchSize);
    ~BatchWrite();
    BatchWrite(const BatchWrite &) = delete;
    BatchWrite &operator=(const BatchWrite &) = delete;

    /// Runs the steps of `steps` from `first`, at most one batch of them, in one round trip;
    /// returns how many it ran.
    qsizetype runBatch(const QList<WriteStep> &steps, qsizetype first);
    /// The steps a batch holds.
    int batchSize() const { return fBatchSize; }

    /// The block last prepared.
    const QString &blockSql() const { return fBlockSql; }

private:
    void describe();
    void prepare(int keys);

    FbConnection &fConnection;
    QStringList fStatements;
    int fBatchSize;
    std::unique_ptr<FbQuery> fBlock;
    QString fBlockSql;
    int fBlockKeys = 0;
    QStringList fParamNames; ///< the union of the statements' parameters
    QStringList fParamTypes;
    QList<QList<int>> fStatementParams; ///< per statement, its parameters' indexes into fParamNames
    bool fDescribed = false;
};

} // namespace cleansedb
