/*
 * Implements connections, transactions and the prepared-statement cache over the engine's
 * interfaces. attach turns the named parameters into a DPB and four prebuilt TPBs, so starting a
 * transaction later only picks one. Statements are cached per parse object and marked in use while
 * a query holds them; release and trim drop the least recently used idle ones beyond the cache
 * size. Three kinds of transaction coexist: a per-statement auto-commit one, a shared read-only
 * one counted by FbReadTransaction scopes, and the explicit one. Calls that reach the engine go
 * through d->call, and the commit state is reported to the gate around commits.
 */
#include "platform/sql/FbConnection.h"

#include "platform/sql/FbConnectionImpl.h"

#include <QtGlobal>
#include <algorithm>
#include <ibase.h>

using namespace Firebird;

namespace
{

// Owns an IXpbBuilder for the length of one call.
class Xpb
{
public:
    Xpb(fbi::Status &st, unsigned kind) : fSt(st) { fB = fbi::util()->getXpbBuilder(st(), kind, nullptr, 0); }
    ~Xpb()
    {
        if (fB)
            fB->dispose();
    }
    Xpb(const Xpb &) = delete;
    Xpb &operator=(const Xpb &) = delete;
    void tag(unsigned char t) { fB->insertTag(fSt(), t); }
    void str(unsigned char t, const QByteArray &v)
    {
        fB->insertBytes(fSt(), t, v.constData(), unsigned(v.size()));
    }
    void num(unsigned char t, int v) { fB->insertInt(fSt(), t, v); }
    // The buffer is copied because the builder, and the memory it returns, are disposed when this
    // Xpb is destroyed.
    std::vector<unsigned char> bytes()
    {
        const unsigned n = fB->getBufferLength(fSt());
        const unsigned char *b = fB->getBuffer(fSt());
        return std::vector<unsigned char>(b, b + n);
    }

private:
    fbi::Status &fSt;
    IXpbBuilder *fB = nullptr;
};

// User name and password go into the DPB; without them fbclient falls back to
// ISC_USER / ISC_PASSWORD, so an absent value is left out rather than sent empty.
void addLogin(Xpb &dpb, const QString &user, const QString &password)
{
    QString u = user;
    // SYSDBA is the default only when no user is given and ISC_USER is unset; with ISC_USER set,
    // no name is sent so fbclient uses it.
    if (u.isEmpty() && qEnvironmentVariableIsEmpty("ISC_USER"))
        u = QStringLiteral("SYSDBA");
    if (!u.isEmpty())
        dpb.str(isc_dpb_user_name, u.toUtf8());
    if (!password.isEmpty())
        dpb.str(isc_dpb_password, password.toUtf8());
    dpb.str(isc_dpb_lc_ctype, "UTF8");
    // Marks the database path as UTF-8, matching the database.toUtf8() that attach passes to the
    // engine.
    dpb.tag(isc_dpb_utf8_filename);
}

std::vector<unsigned char> makeTpb(fbi::Status &st, bool readOnly, int lockTimeout,
                                   FbIsolation isolation = FbIsolation::ReadCommitted)
{
    Xpb tpb(st, IXpbBuilder::TPB);
    // Snapshot maps to concurrency. Otherwise read committed with record versions reads the latest
    // committed version instead of waiting on uncommitted changes. A lock timeout of 0 gives
    // nowait, so a conflicting lock fails at once.
    tpb.tag(readOnly ? isc_tpb_read : isc_tpb_write);
    if (isolation == FbIsolation::Snapshot) {
        tpb.tag(isc_tpb_concurrency);
    } else {
        tpb.tag(isc_tpb_read_committed);
        tpb.tag(isc_tpb_rec_version);
    }
    if (lockTimeout > 0) {
        tpb.tag(isc_tpb_wait);
        tpb.num(isc_tpb_lock_timeout, lockTimeout);
    } else {
        tpb.tag(isc_tpb_nowait);
    }
    return tpb.bytes();
}

// "host:path" and "host/port:path" go through a server; "/path" and "C:\path" do not.
bool throughServer(const QString &path)
{
    // "srv:/db/a.fdb" has ':' at index 3, so it goes through a server; "C:\db\a.fdb" has it at
    // index 1 and "/x:y" starts with '/', so neither does; a path with no ':' gives -1.
    return !path.startsWith(QLatin1Char('/')) && path.indexOf(QLatin1Char(':')) > 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Impl

void FbConnection::Impl::ensureConnected(FbConnection &self)
{
    if (!att)
        self.connect();
}

std::shared_ptr<const fbi::ParsedSql> FbConnection::Impl::parse(const QString &sql, bool paramCheck)
{
    // The prefix keeps a parse made without the parameter check apart from one of the same text
    // made with it.
    const QString key = paramCheck ? sql : QStringLiteral("\x01") + sql;
    auto it = parsed.constFind(key);
    if (it != parsed.constEnd())
        return *it;
    // The whole parse cache is dropped past 1024 entries. Holders keep their shared pointers, but
    // a later parse of the same text is a new object and so gets its own statement-cache list.
    if (parsed.size() > 1024)
        parsed.clear();
    auto p = std::make_shared<const fbi::ParsedSql>(fbi::parseSql(sql, paramCheck));
    parsed.insert(key, p);
    return p;
}

fbi::PreparedStmt *FbConnection::Impl::acquire(const std::shared_ptr<const fbi::ParsedSql> &parsedSql,
                                               ITransaction *tra)
{
    // Keyed by the parse, which the parse cache gives every query with the same text (and
    // which stays alive, and so unique, while a statement of it is cached): no hashing of
    // the text per execution.
    const fbi::ParsedSql *key = parsedSql.get();
    // operator[] creates an empty list for a new key; the catch below erases it if preparing
    // fails, so no empty list is left behind.
    auto &list = cache[key];
    for (auto &ps : list) {
        if (!ps->inUse) {
            ps->inUse = true;
            ps->lastUse = ++useCounter;
            // unused counts idle cached statements, so reusing one lowers it.
            --unused;
            return ps.get();
        }
    }
    auto ps = std::make_unique<fbi::PreparedStmt>();
    ps->key = key;
    ps->parsed = parsedSql;
    try {
        ps->stmt.reset(att->prepare(status(), tra, unsigned(ps->parsed->text.size()),
                                    ps->parsed->text.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    } catch (...) {
        if (list.empty())
            cache.erase(key);
        throw;
    }
    ps->type = ps->stmt->getType(status());
    ps->inMeta.reset(ps->stmt->getInputMetadata(status()));
    ps->outMeta.reset(ps->stmt->getOutputMetadata(status()));
    ps->inputs = fbi::describe(ps->inMeta.get(), status);
    ps->outputs = fbi::describe(ps->outMeta.get(), status);
    ps->outLength = ps->outMeta->getMessageLength(status());
    ps->upperNames = true;
    // Walking backwards makes the first column win when two names match after upper-casing: for
    // "ID" and "id", index 1 is inserted, then replaced by 0. upperNames stays true only if every
    // name was already upper-case.
    for (int i = int(ps->outputs.size()) - 1; i >= 0; --i) {
        const QString &name = ps->outputs[size_t(i)].name;
        const QString upper = name.toUpper();
        ps->upperNames = ps->upperNames && upper == name;
        ps->fieldIndex.insert(upper, i);
    }
    if (ps->inputs.size() != ps->parsed->markers.size())
        throw FbError(QStringLiteral("The statement has %1 parameter markers but %2 were found in its text")
                          .arg(ps->inputs.size())
                          .arg(ps->parsed->markers.size()));
    // A new statement starts in use, so unused is left as it is.
    ps->inUse = true;
    ps->lastUse = ++useCounter;
    fbi::PreparedStmt *raw = ps.get();
    list.push_back(std::move(ps));
    return raw;
}

void FbConnection::Impl::release(fbi::PreparedStmt *ps)
{
    if (!ps)
        return;
    ps->inUse = false;
    ++unused;
    // DDL statements, and every statement when the cache size is 0, are dropped at once; the
    // --unused undoes the count just added.
    if (ps->type == isc_info_sql_stmt_ddl || cacheSize <= 0) {
        auto it = cache.find(ps->key);
        if (it != cache.end()) {
            auto &list = it->second;
            list.erase(
                std::remove_if(list.begin(), list.end(), [ps](const auto &p) { return p.get() == ps; }),
                list.end());
            if (list.empty())
                cache.erase(it);
        }
        --unused;
        return;
    }
    // With a cache size of 64, the 65th idle statement triggers a trim that keeps the 64 most
    // recently used.
    if (unused > cacheSize)
        trim(false);
}

// Recounts idle statements from scratch, so unused is exact afterwards; statements in use are
// never removed.
void FbConnection::Impl::trim(bool all)
{
    std::vector<fbi::PreparedStmt *> idle;
    for (auto &entry : cache)
        for (auto &ps : entry.second)
            if (!ps->inUse)
                idle.push_back(ps.get());
    const size_t keep = all ? 0 : size_t(std::max(cacheSize, 0));
    unused = int(idle.size());
    if (idle.size() <= keep)
        return;
    // The least recently used go first.
    std::sort(idle.begin(), idle.end(), [](auto *a, auto *b) { return a->lastUse < b->lastUse; });
    // After the ascending sort the oldest come first: 70 idle with keep 64 leaves the 6 least
    // recently used as victims.
    idle.resize(idle.size() - keep);
    for (auto *victim : idle) {
        auto it = cache.find(victim->key);
        auto &list = it->second;
        list.erase(
            std::remove_if(list.begin(), list.end(), [victim](const auto &p) { return p.get() == victim; }),
            list.end());
        if (list.empty())
            cache.erase(it);
    }
    unused = int(keep);
}

FbRef<ITransaction> FbConnection::Impl::startAuto(bool readOnly)
{
    return start(readOnly, FbIsolation::ReadCommitted);
}

FbRef<ITransaction> FbConnection::Impl::start(bool readOnly, FbIsolation isolation)
{
    const bool snapshot = isolation == FbIsolation::Snapshot;
    // Picks one of the four TPBs built in attach, which differ only in access mode and isolation.
    const auto &tpb =
        snapshot ? (readOnly ? tpbSnapshotRead : tpbSnapshotWrite) : (readOnly ? tpbRead : tpbWrite);
    return FbRef<ITransaction>(att->startTransaction(status(), unsigned(tpb.size()), tpb.data()));
}

void FbConnection::Impl::endAuto(FbRef<ITransaction> &tra, bool commit)
{
    // Moving out empties the caller's reference whatever happens. A failed commit is rolled back,
    // then the error is rethrown.
    FbRef<ITransaction> t = std::move(tra);
    if (!t)
        return;
    if (commit) {
        try {
            t->commit(status());
            t.ended();
            return;
        } catch (...) {
            rollbackQuietly(t);
            throw;
        }
    }
    rollbackQuietly(t);
}

void FbConnection::Impl::rollbackQuietly(FbRef<ITransaction> &tra)
{
    if (!tra)
        return;
    // Quiet status: a failing rollback does not throw. Only a successful one is marked ended
    // before the reference is dropped.
    tra->rollback(status.quiet());
    if (!status.failed())
        tra.ended();
    tra.reset();
}

void FbConnection::Impl::detachCursors(ITransaction *tra)
{
    // Before tra ends, every query with an open cursor in it is told to keep its remaining rows.
    for (FbQuery::Impl *q : std::as_const(queries))
        if (q->rs && q->cursorTra == tra)
            q->keepRemainingRows();
}

ITransaction *FbConnection::Impl::sharedRead()
{
    // Outside any FbReadTransaction scope there is no shared transaction, so callers use their
    // own.
    if (readScopes <= 0)
        return nullptr;
    // Started lazily by the first select that asks for it, with the isolation the outermost scope
    // chose.
    if (!readTra)
        readTra = start(true, readIsolation);
    return readTra.get();
}

void FbConnection::Impl::endSharedRead()
{
    if (!readTra)
        return;
    detachCursors(readTra.get());
    try {
        // The transaction is read-only, so a commit loses nothing a rollback would not.
        endAuto(readTra, true);
    } catch (const FbError &) {
        // A read-only transaction that cannot commit (the connection is gone) was rolled
        // back by endAuto; nothing it did is lost.
    }
}

// ---------------------------------------------------------------------------------------------
// FbReadTransaction

FbReadTransaction::FbReadTransaction(FbConnection &connection, FbIsolation isolation)
    : fConnection(connection)
{
    FbConnection::Impl &c = connection.impl();
    // Only the outermost scope (count 0 to 1) sets the isolation; nested scopes' choices are
    // ignored.
    if (c.readScopes++ == 0)
        c.readIsolation = isolation;
}

FbReadTransaction::~FbReadTransaction()
{
    FbConnection::Impl &c = fConnection.impl();
    // The last scope to end closes the shared transaction, through the gate like other engine
    // calls.
    if (--c.readScopes == 0)
        c.call([&] { c.endSharedRead(); });
}

// ---------------------------------------------------------------------------------------------
// FbTransaction

FbTransaction::FbTransaction(FbConnection &connection, FbIsolation isolation) : fConnection(connection)
{
    fConnection.startTransaction(isolation);
    // Set only after startTransaction succeeds; if it throws, the constructor throws and no
    // destructor runs.
    fActive = true;
}

FbTransaction::~FbTransaction()
{
    // Rolls back only when neither commit() nor rollback() ended it, dismiss() was not called and
    // the connection still has an explicit transaction.
    if (!fActive || fDismissed || !fConnection.inTransaction())
        return;
    try {
        fConnection.rollback();
    } catch (const FbError &) {
        // The connection is gone or broken; the server discards the uncommitted work.
    }
}

void FbTransaction::commit()
{
    fConnection.commit();
    // Cleared only after a successful commit, so a failed one is still rolled back by the
    // destructor.
    fActive = false;
}

void FbTransaction::commitRetaining()
{
    fConnection.commitRetaining();
}

void FbTransaction::rollback()
{
    // Cleared before the call: a failing rollback has ended the transaction anyway and is not
    // retried by the destructor.
    fActive = false;
    fConnection.rollback();
}

bool FbTransaction::active() const
{
    return fActive && fConnection.inTransaction();
}

void FbTransaction::dismiss()
{
    fDismissed = true;
}

// ---------------------------------------------------------------------------------------------
// FbConnection

FbConnection::FbConnection() : d(std::make_unique<Impl>()) {}

FbConnection::~FbConnection()
{
    try {
        disconnect();
    } catch (const FbError &) {
        // Nothing can be reported from a destructor; the attachment is gone either way.
    }
    // Queries outliving the connection lose their pointer to it.
    for (FbQuery::Impl *q : std::as_const(d->queries))
        q->conn = nullptr;
}

void FbConnection::setParam(const QString &name, const QString &value)
{
    // Names are lower-cased on both set and get, which makes them case-insensitive.
    d->params.insert(name.toLower(), value);
}

QString FbConnection::param(const QString &name) const
{
    return d->params.value(name.toLower());
}

void FbConnection::connect()
{
    if (d->att)
        return;
    const QString database = param(QStringLiteral("database"));
    // The gate is created at most once, and only when an observer is installed and the path goes
    // through a server.
    if (!d->gate && fbwait::observer() && throughServer(database))
        d->gate = std::make_unique<fbi::CallGate>(fbwait::observer(), fbwait::threshold());
    d->call([&] { attach(database); });
}

void FbConnection::attach(const QString &database)
{
    const QString driver = param(QStringLiteral("DriverID"));
    if (!driver.isEmpty() && driver.compare(QLatin1String("FB"), Qt::CaseInsensitive) != 0)
        throw FbError(
            QStringLiteral("Unsupported DriverID \"%1\"; this layer speaks only \"FB\"").arg(driver));
    bool ok = true;
    const QString lt = param(QStringLiteral("LockTimeout"));
    // Empty gives the default; "abc" or "-1" throws. When StatementCacheSize is empty, ok keeps
    // its true value from this check.
    d->lockTimeout = lt.isEmpty() ? DefaultLockTimeout : lt.toInt(&ok);
    if (!ok || d->lockTimeout < 0)
        throw FbError(QStringLiteral("Invalid LockTimeout \"%1\"").arg(lt));
    const QString cs = param(QStringLiteral("StatementCacheSize"));
    d->cacheSize = cs.isEmpty() ? DefaultStatementCacheSize : cs.toInt(&ok);
    if (!ok || d->cacheSize < 0)
        throw FbError(QStringLiteral("Invalid StatementCacheSize \"%1\"").arg(cs));

    fbi::Status &st = d->status;
    // The four TPBs are built once per attach, so start() only selects one.
    d->tpbWrite = makeTpb(st, false, d->lockTimeout);
    d->tpbRead = makeTpb(st, true, d->lockTimeout);
    d->tpbSnapshotWrite = makeTpb(st, false, d->lockTimeout, FbIsolation::Snapshot);
    d->tpbSnapshotRead = makeTpb(st, true, d->lockTimeout, FbIsolation::Snapshot);
    Xpb dpb(st, IXpbBuilder::DPB);
    addLogin(dpb, param(QStringLiteral("User_Name")), param(QStringLiteral("Password")));
    const QString fw = param(QStringLiteral("ForcedWrites"));
    if (!fw.isEmpty())
        dpb.num(isc_dpb_force_write, fw == QLatin1String("0") ? 0 : 1);
    const QString pb = param(QStringLiteral("PageBuffers"));
    if (!pb.isEmpty()) {
        const int pages = pb.toInt(&ok);
        if (!ok || pages < 0)
            throw FbError(QStringLiteral("Invalid PageBuffers \"%1\"").arg(pb));
        // The engine's own setting for this attachment: isc_dpb_num_buffers is not taken by the
        // embedded engine, and isc_dpb_set_page_buffers would write the database's header.
        if (pages > 0)
            dpb.str(isc_dpb_config, QStringLiteral("DefaultDbCachePages = %1").arg(pages).toUtf8());
    }
    const std::vector<unsigned char> b = dpb.bytes();
    const QByteArray path = database.toUtf8();
    // The dispatcher picks the embedded engine or a remote server from the path.
    FbRef<IProvider> prov(fbi::master()->getDispatcher());
    d->att.reset(prov->attachDatabase(st(), path.constData(), unsigned(b.size()), b.data()));
    if (d->gate) {
        // The gate learns the attachment its cancel requests go to, and the new attachment starts
        // with no commit sent.
        d->gate->setAttachment(d->att.get());
        d->gate->setCommitState(FbCommitState::NotSent);
    }
}

void FbConnection::disconnect()
{
    if (!d->att)
        return;
    d->call([&] { detach(); });
}

void FbConnection::detach()
{
    // Queries, transactions and cached statements all belong to the attachment, so they are ended
    // before it detaches; endAuto without commit rolls back quietly.
    for (FbQuery::Impl *q : std::as_const(d->queries))
        q->shut();
    if (d->explicitTra)
        d->endAuto(d->explicitTra, false);
    if (d->readTra)
        d->endAuto(d->readTra, false);
    d->cache.clear();
    d->unused = 0;
    // Moved out first, so the connection counts as disconnected even if detach throws.
    FbRef<IAttachment> att = std::move(d->att);
    if (d->gate)
        d->gate->setAttachment(nullptr);
    att->detach(d->status());
    att.ended();
}

bool FbConnection::connected() const
{
    return bool(d->att);
}

void FbConnection::startTransaction(FbIsolation isolation)
{
    // Checked before connecting, so a second start fails without attaching.
    if (d->explicitTra)
        throw FbError(QStringLiteral("A transaction is already active on this connection"));
    d->ensureConnected(*this);
    d->call([&] { d->explicitTra = d->start(false, isolation); });
    if (d->gate)
        d->gate->setCommitState(FbCommitState::NotSent);
}

void FbConnection::commit()
{
    if (!d->explicitTra)
        return;
    // The state goes to Committed only after the commit returns; a failed commit leaves it at
    // Sent.
    if (d->gate)
        d->gate->setCommitState(FbCommitState::Sent);
    d->call([&] {
        d->detachCursors(d->explicitTra.get());
        d->explicitTra->commit(d->status()); // a failure leaves the transaction for a rollback by the caller
        d->explicitTra.ended();
    });
    if (d->gate)
        d->gate->setCommitState(FbCommitState::Committed);
}

void FbConnection::rollback()
{
    if (!d->explicitTra)
        return;
    if (d->gate)
        d->gate->setCommitState(FbCommitState::NotSent);
    d->call([&] {
        d->detachCursors(d->explicitTra.get());
        // Moved out before the call, so the transaction has ended even if the rollback throws.
        FbRef<ITransaction> t = std::move(d->explicitTra);
        t->rollback(d->status());
        t.ended();
    });
}

void FbConnection::commitRetaining()
{
    if (!d->explicitTra)
        return;
    if (d->gate)
        d->gate->setCommitState(FbCommitState::Sent);
    d->call([&] { d->explicitTra->commitRetaining(d->status()); });
    if (d->gate)
        d->gate->setCommitState(FbCommitState::Committed);
}

void FbConnection::rollbackRetaining()
{
    if (!d->explicitTra)
        return;
    d->call([&] { d->explicitTra->rollbackRetaining(d->status()); });
    if (d->gate)
        d->gate->setCommitState(FbCommitState::NotSent);
}

bool FbConnection::inTransaction() const
{
    return bool(d->explicitTra);
}

void FbConnection::execImmediate(const QString &sql)
{
    d->ensureConnected(*this);
    // DDL may drop or alter objects a cached statement still holds.
    d->call([&] { d->trim(true); });
    const QByteArray text = sql.toUtf8();
    d->call([&] {
        // The explicit transaction when one is active, else a read-write auto-commit one owned
        // here. On failure the owned one is rolled back (nothing when empty); on success it is
        // committed, and endAuto returns at once when own is empty.
        FbRef<ITransaction> own = d->explicitTra ? FbRef<ITransaction>() : d->startAuto(false);
        ITransaction *tra = own ? own.get() : d->explicitTra.get();
        try {
            d->att->execute(d->status(), tra, unsigned(text.size()), text.constData(), 3, nullptr, nullptr,
                            nullptr, nullptr);
        } catch (...) {
            d->rollbackQuietly(own);
            throw;
        }
        d->endAuto(own, true);
    });
}

void FbConnection::clearStatementCache()
{
    d->call([&] { d->trim(true); });
}

int FbConnection::lockTimeout() const
{
    return d->lockTimeout;
}

void FbConnection::createDatabase(const QString &path, const QString &user, const QString &password,
                                  const QString &charset, int pageSize, bool forcedWrites)
{
    // A local status, since no connection exists yet.
    fbi::Status st;
    Xpb dpb(st, IXpbBuilder::DPB);
    addLogin(dpb, user, password);
    dpb.num(isc_dpb_sql_dialect, 3);
    if (pageSize > 0)
        dpb.num(isc_dpb_page_size, pageSize);
    if (!charset.isEmpty())
        dpb.str(isc_dpb_set_db_charset, charset.toUtf8());
    // The force-write tag is sent only to turn synchronous writes off.
    if (!forcedWrites)
        dpb.num(isc_dpb_force_write, 0);
    const std::vector<unsigned char> b = dpb.bytes();
    const QByteArray p = path.toUtf8();
    FbRef<IProvider> prov(fbi::master()->getDispatcher());
    FbRef<IAttachment> att(prov->createDatabase(st(), p.constData(), unsigned(b.size()), b.data()));
    // The new database is detached at once; callers attach through connect().
    att->detach(st());
    att.ended();
}

bool FbShutdownClient()
{
    fbi::Status st;
    FbRef<IProvider> prov(fbi::master()->getDispatcher());
    // Quiet status: a failure is returned as false rather than thrown.
    prov->shutdown(st.quiet(), 0, fb_shutrsn_app_stopped);
    return !st.failed();
}
