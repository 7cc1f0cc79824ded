#pragma once
// The cleanse's one-row writes sent many per round trip. A batch of steps (each one of the
// given statements with its parameters) goes to the server as one EXECUTE BLOCK that runs the
// statements, unchanged, in the steps' order. It runs on the connection's current transaction
// and commits nothing; a step that fails fails its whole batch, which the block leaves unwritten.
// Where batches go per key (sendsBlocks()), each step runs on its own, and a step that fails
// leaves the steps before it written.
#include "db/CleanseBatch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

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
    /// `statements` with ":NAME" parameters (updates, deletes, inserts); a name used by several
    /// of them takes the type the first one declares. Each is prepared, not run, on the first
    /// runBatch() for its description.
    BatchWrite(FbConnection &connection, const QStringList &statements, int batchSize = kBatchSize);
    ~BatchWrite();
    BatchWrite(const BatchWrite &) = delete;
    BatchWrite &operator=(const BatchWrite &) = delete;

    /// Runs the steps of `steps` from `first`, at most one batch of them, in one round trip;
    /// returns how many it ran.
    qsizetype runBatch(const QList<WriteStep> &steps, qsizetype first);
    /// The steps a batch holds: at most the size given, fewer when so many would not fit in one
    /// block (known once the first batch ran).
    int batchSize() const { return fBatchSize; }

    /// The block last prepared.
    const QString &blockSql() const { return fBlockSql; }

private:
    void describe();
    qsizetype runEach(const QList<WriteStep> &steps, qsizetype first);
    QString blockText(int keys) const;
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
    std::vector<std::unique_ptr<FbQuery>> fOnes; ///< each statement on its own, when run per key
};

} // namespace cleansedb
