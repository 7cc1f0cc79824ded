#pragma once
// The connection's state as FbConnection and FbQuery share it.
#include "platform/sql/FbCallGate.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbInternal.h"
#include "platform/sql/FbQuery.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct FbConnection::Impl {
    QMap<QString, QString> params; ///< lower-case name -> value
    FbRef<Firebird::IAttachment> att;
    FbRef<Firebird::ITransaction> explicitTra;
    FbRef<Firebird::ITransaction> readTra;                  ///< shared by selects while readScopes > 0
    int readScopes = 0;                                     ///< live FbReadTransaction objects
    FbIsolation readIsolation = FbIsolation::ReadCommitted; ///< chosen by the outermost read scope
    fbi::Status status;
    std::vector<unsigned char> tpbWrite;         ///< read-committed, wait with lock timeout
    std::vector<unsigned char> tpbRead;          ///< the same, read-only (auto-commit selects)
    std::vector<unsigned char> tpbSnapshotWrite; ///< concurrency, wait with lock timeout
    std::vector<unsigned char> tpbSnapshotRead;  ///< the same, read-only (snapshot read scopes)
    int lockTimeout = FbConnection::DefaultLockTimeout;
    int cacheSize = FbConnection::DefaultStatementCacheSize;
    quint64 useCounter = 0;
    int unused = 0; ///< cached statements no query holds
    std::unordered_map<const fbi::ParsedSql *, std::vector<std::unique_ptr<fbi::PreparedStmt>>> cache;
    QHash<QString, std::shared_ptr<const fbi::ParsedSql>> parsed;
    QSet<FbQuery::Impl *> queries;
    /// Watches the engine calls of a server connection; null for a local file (and when no
    /// observer is installed), whose calls run as they are.
    std::unique_ptr<fbi::CallGate> gate;

    /// Runs an engine call (or a piece of this layer that makes some) through the gate.
    template <class F> decltype(auto) call(F &&f)
    {
        if (!gate)
            return f();
        return gate->run(std::forward<F>(f));
    }

    /// Connects when "database" is set and the connection is not open (auto-connect).
    void ensureConnected(FbConnection &self);
    /// The cached parse of `sql`.
    std::shared_ptr<const fbi::ParsedSql> parse(const QString &sql, bool paramCheck);
    /// A prepared statement of `parsedSql` not used by another query, prepared in `tra` when new.
    fbi::PreparedStmt *acquire(const std::shared_ptr<const fbi::ParsedSql> &parsedSql,
                               Firebird::ITransaction *tra);
    /// Gives a statement back to the cache (or frees it when caching is off or it is DDL).
    void release(fbi::PreparedStmt *ps);
    /// Frees unused statements beyond the cache size (all unused ones with `all`).
    void trim(bool all);
    /// Starts a short transaction for one statement.
    FbRef<Firebird::ITransaction> startAuto(bool readOnly);
    /// Starts a transaction of the given access and isolation.
    FbRef<Firebird::ITransaction> start(bool readOnly, FbIsolation isolation);
    /// Ends a short transaction: commit, or rollback (errors of the rollback are ignored).
    /// A failed commit is rolled back and thrown; `tra` is empty afterwards either way.
    void endAuto(FbRef<Firebird::ITransaction> &tra, bool commit);
    /// Rolls back and ends `tra`; a failure is ignored (the server discards the work).
    void rollbackQuietly(FbRef<Firebird::ITransaction> &tra);
    /// Lets queries whose cursor runs in `tra` keep their remaining rows before it ends.
    void detachCursors(Firebird::ITransaction *tra);
    /// The shared read transaction of a read scope (started when needed), or nullptr outside one.
    Firebird::ITransaction *sharedRead();
    /// Ends the shared read transaction; never throws (it wrote nothing that could be lost).
    void endSharedRead();
};

namespace fbi
{

/// Runs `f` through the gate of `conn`, or as it is without a connection or gate.
template <class F> decltype(auto) gated(FbConnection *conn, F &&f)
{
    if (!conn || !conn->impl().gate)
        return f();
    return conn->impl().gate->run(std::forward<F>(f));
}

} // namespace fbi

/// One fetched row: the output message and the contents of its blob columns.
struct FbRow {
    std::vector<unsigned char> msg;
    std::vector<QByteArray> blobs; ///< per column; filled for blob columns only
};

struct FbQuery::Impl {
    FbConnection *conn = nullptr;
    QString sql;
    bool paramCheck = true;
    std::shared_ptr<const fbi::ParsedSql> parsed;
    std::vector<FbParam> params;
    fbi::PreparedStmt *ps = nullptr; ///< checked out of the connection's cache
    std::vector<FbField> fields;
    std::vector<unsigned char> inBuf;
    std::vector<quint32> sigScratch;             ///< reused by parameter binding
    std::vector<QByteArray> textScratch;         ///< reused by parameter binding
    FbRef<Firebird::ITransaction> autoTra;       ///< the query's own short transaction
    Firebird::ITransaction *cursorTra = nullptr; ///< transaction the open cursor runs in (not owned)
    FbRef<Firebird::IResultSet> rs;
    std::deque<FbRow> kept;           ///< rows fetched ahead when the transaction ended under the cursor
    std::optional<FbError> keptError; ///< why fetching ahead stopped early; raised after the kept rows
    FbRow row;
    bool hasRow = false;
    bool active = false;
    qint64 rowNo = 0;
    qint64 affected = -1;

    /// Fetches every remaining row into `kept` and closes the cursor (transaction ending).
    void keepRemainingRows();
    /// Closes the cursor and ends the query's own transaction (committed, or rolled back
    /// without `commit`); with `quiet` no failure escapes.
    void closeCursor(bool quiet, bool commit = true);
    /// Releases the prepared statement (text change, disconnect, destruction).
    void releaseStatement();
    /// Closes the query without a word (disconnect): no cursor, no row, not active.
    void shut();
};
