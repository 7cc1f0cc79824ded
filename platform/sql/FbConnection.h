#pragma once
// A connection to a Firebird database over the OO API, with the parameter names
// and transaction calls the store program's steps use.
//
// A local file path opens with the embedded engine; "host:path" or "host/port:path"
// goes through a server. The connection always talks UTF8.
// Without an explicit transaction every statement runs in its own short
// read-committed transaction (auto-commit); startTransaction() opens one that covers
// every statement on the connection until commit or rollback. An FbReadTransaction
// lets the auto-commit selects of a block share one read-only transaction.
#include <QString>
#include <memory>

class FbQuery;

/// What the statements of a transaction see of the work other transactions commit.
enum class FbIsolation {
    /// Each statement sees what was committed before it ran.
    ReadCommitted,
    /// Every statement sees the database as it was when the transaction started. Changing a
    /// row another transaction has changed and committed since then fails as a lock conflict.
    Snapshot
};

/// A database connection with named parameters, explicit transactions and a statement cache.
class FbConnection
{
public:
    /// Default seconds a statement waits for a row locked by another transaction.
    static constexpr int DefaultLockTimeout = 10;
    /// Default number of prepared statements kept per connection.
    static constexpr int DefaultStatementCacheSize = 64;

    FbConnection();
    /// Disconnects; an open transaction is rolled back.
    ~FbConnection();
    FbConnection(const FbConnection &) = delete;
    FbConnection &operator=(const FbConnection &) = delete;

    /// Sets a parameter (names are case-insensitive): "DriverID" ("FB"), "database",
    /// "User_Name" (default "SYSDBA", or ISC_USER when set), "Password" (ISC_PASSWORD
    /// applies when none is given), "LockTimeout" (seconds, default 10; 0 fails at once),
    /// "StatementCacheSize" (default 64; 0 prepares every statement afresh),
    /// "ForcedWrites" ("1"/"0": switches the database's synchronous writes; owner only),
    /// "PageBuffers" (pages of cache asked for as this attachment's DefaultDbCachePages; never
    /// written to the database's header; the engine takes it only when this attachment opens
    /// the database in the process, and a cache size in the header wins).
    /// Changes take effect at the next connect().
    void setParam(const QString &name, const QString &value);
    /// The value of a parameter, empty when unset.
    QString param(const QString &name) const;

    /// Attaches to the database named by "database". Throws FbError.
    void connect();
    /// Rolls back an open transaction, releases the statements and detaches.
    /// Queries on this connection are closed. Does nothing when not connected.
    void disconnect();
    /// True while attached.
    bool connected() const;

    /// Starts the explicit transaction; throws when one is already active. It waits the lock
    /// timeout for a row another transaction holds, whatever its isolation.
    void startTransaction(FbIsolation isolation = FbIsolation::ReadCommitted);
    /// Commits the explicit transaction and ends it (no-op when none is active).
    void commit();
    /// Rolls back the explicit transaction and ends it (no-op when none is active).
    void rollback();
    /// Commits the explicit transaction's work and keeps it open (no-op when none is active).
    void commitRetaining();
    /// Undoes the explicit transaction's work and keeps it open (no-op when none is active).
    void rollbackRetaining();
    /// True while an explicit transaction is active.
    bool inTransaction() const;

    /// Runs one statement text as it stands (no parameters; DDL included) in the
    /// current transaction or an auto-commit one.
    void execImmediate(const QString &sql);

    /// Releases every prepared statement not in use (for example before dropping
    /// objects they reference).
    void clearStatementCache();

    /// The lock timeout in seconds that transactions of this connection use.
    int lockTimeout() const;

    /// Creates a new database file (fails when it exists) with the given default
    /// character set and page size, and detaches again. `forcedWrites` false creates it
    /// with asynchronous page writes (tests, bulk loads). Throws FbError.
    static void createDatabase(const QString &path, const QString &user = QStringLiteral("SYSDBA"),
                               const QString &password = QString(),
                               const QString &charset = QStringLiteral("WIN1252"), int pageSize = 8192,
                               bool forcedWrites = true);

    struct Impl;
    /// Internal state shared with FbQuery.
    Impl &impl() const { return *d; }

private:
    void attach(const QString &database);
    void detach();

    std::unique_ptr<Impl> d;
};

/// For its lifetime, the auto-commit selects on a connection share one read-only transaction
/// instead of starting and committing one each, which costs the engine (and a server two round
/// trips) per statement. With ReadCommitted each select still sees what was committed before it
/// ran; with Snapshot every select sees the database as it was at the first one, so a block of
/// reads gives one consistent state while others commit. The outermost scope chooses. Statements that write,
/// and selects found to write, keep a read-write transaction of their own; an explicit transaction, while
/// active, takes precedence. The transaction starts with the first select that needs it and ends with the
/// outermost scope, also when that is left by an exception; an open cursor keeps its
/// remaining rows. Must not outlive the connection.
class FbReadTransaction
{
public:
    explicit FbReadTransaction(FbConnection &connection, FbIsolation isolation = FbIsolation::ReadCommitted);
    ~FbReadTransaction();
    FbReadTransaction(const FbReadTransaction &) = delete;
    FbReadTransaction &operator=(const FbReadTransaction &) = delete;

private:
    FbConnection &fConnection;
};

/// The connection's explicit transaction for the lifetime of a scope: the constructor starts
/// it (throwing when one is already active), the destructor rolls it back unless commit() or
/// rollback() ended it first, so no path out of the scope leaves it open. A rollback failure in
/// the destructor is swallowed: the server discards the work when the connection ends. Must not
/// outlive the connection.
class FbTransaction
{
public:
    explicit FbTransaction(FbConnection &connection, FbIsolation isolation = FbIsolation::ReadCommitted);
    ~FbTransaction();
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    /// Commits and ends the transaction. Throws FbError; the transaction then stays active
    /// and is rolled back by rollback() or the destructor.
    void commit();
    /// Commits the work so far and keeps the transaction open (and owned by this scope).
    void commitRetaining();
    /// Rolls back and ends the transaction. Throws FbError (the transaction has ended anyway).
    void rollback();
    /// True until commit() or rollback() has ended the transaction (and while dismissed).
    bool active() const;
    /// Leaves the transaction to the connection when the scope ends: after a commit-retaining
    /// whose open transaction later statements are to run in.
    void dismiss();

private:
    FbConnection &fConnection;
    bool fActive = false;
    bool fDismissed = false;
};

/// Stops the Firebird client before the process ends: detaches what is still attached, rolls
/// back what is still open and joins the embedded engine's threads, so none is still running
/// while the process exits. Returns false when the client reported a failure. Call once, after
/// the last connection has gone.
bool FbShutdownClient();
