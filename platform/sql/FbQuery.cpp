#include "platform/sql/FbQuery.h"

#include "platform/NameLookup.h"
#include "platform/sql/FbBinding.h"
#include "platform/sql/FbBlob.h"
#include "platform/sql/FbConnectionImpl.h"
#include "platform/sql/FbValue.h"

#include <algorithm>
#include <ibase.h>

using namespace Firebird;

namespace
{

bool isSelect(unsigned type)
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

FbConnection::Impl &connImpl(FbConnection *c)
{
    if (!c)
        throw FbError(QStringLiteral("The query's connection no longer exists"));
    return c->impl();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Cursor and statement

void FbQuery::Impl::closeCursor(bool quiet, bool commit)
{
    // A cursor only lives while its connection does (disconnect shuts every query).
    if (rs && conn) {
        FbConnection::Impl &c = conn->impl();
        FbRef<IResultSet> r = std::move(rs);
        if (quiet) {
            r->close(c.status.quiet());
            if (!c.status.failed())
                r.ended();
        } else {
            try {
                r->close(c.status());
                r.ended();
            } catch (...) {
                c.rollbackQuietly(autoTra);
                cursorTra = nullptr;
                throw;
            }
        }
    }
    cursorTra = nullptr;
    if (autoTra && conn) {
        if (quiet) {
            try {
                conn->impl().endAuto(autoTra, commit);
            } catch (const FbError &) {
                // Closing on a failure path: the first error is the one to report.
            }
        } else {
            conn->impl().endAuto(autoTra, commit);
        }
    }
}

void FbQuery::Impl::shut()
{
    closeCursor(true);
    kept.clear();
    keptError.reset();
    hasRow = false;
    active = false;
    rowNo = 0;
    releaseStatement();
}

void FbQuery::Impl::releaseStatement()
{
    if (ps && conn)
        conn->impl().release(ps);
    ps = nullptr;
    fields.clear();
}

namespace
{

void readBlobs(FbQuery::Impl &q, ITransaction *tra)
{
    FbConnection::Impl &c = q.conn->impl();
    fbi::readBlobs(q.row, q.ps->outputs, c.att.get(), tra, c.status);
}

// Fetches the next row from the cursor; at the end the cursor and the query's own
// transaction are closed, so an auto-commit select holds nothing after its last row.
bool fetchRow(FbQuery::Impl &q)
{
    fbi::Status &st = q.conn->impl().status;
    q.row.msg.resize(q.ps->outLength);
    int r = IStatus::RESULT_NO_DATA;
    try {
        r = q.rs->fetchNext(st(), q.row.msg.data());
    } catch (...) {
        q.hasRow = false;
        // A failed auto-commit statement keeps nothing it wrote.
        q.closeCursor(true, false);
        throw;
    }
    if (r == IStatus::RESULT_OK) {
        readBlobs(q, q.cursorTra);
        q.hasRow = true;
        ++q.rowNo;
        return true;
    }
    q.hasRow = false;
    q.closeCursor(false);
    return false;
}

} // namespace

void FbQuery::Impl::keepRemainingRows()
{
    if (!rs)
        return;
    FbRow current = row;
    const bool had = hasRow;
    const qint64 no = rowNo;
    try {
        while (rs && fetchRow(*this))
            kept.push_back(row);
    } catch (const FbError &e) {
        // The rows read so far stay readable; the failure comes after them.
        keptError = e;
    }
    closeCursor(true);
    row = std::move(current);
    hasRow = had;
    rowNo = no;
}

// ---------------------------------------------------------------------------------------------
// FbQuery

FbQuery::FbQuery(FbConnection &connection) : d(std::make_unique<Impl>())
{
    d->conn = &connection;
    connection.impl().queries.insert(d.get());
}

FbQuery::~FbQuery()
{
    fbi::gated(d->conn, [&] {
        d->closeCursor(true);
        d->releaseStatement();
    });
    if (d->conn)
        d->conn->impl().queries.remove(d.get());
}

FbConnection &FbQuery::connection() const
{
    if (!d->conn)
        throw FbError(QStringLiteral("The query's connection no longer exists"));
    return *d->conn;
}

void FbQuery::setSQL(const QString &text)
{
    if (text == d->sql && d->parsed)
        return;
    close();
    fbi::gated(d->conn, [&] { d->releaseStatement(); });
    d->sql = text;
    d->parsed = connImpl(d->conn).parse(text, d->paramCheck);
    d->params.assign(size_t(d->parsed->names.size()), FbParam());
    for (qsizetype i = 0; i < d->parsed->names.size(); ++i)
        d->params[size_t(i)].fName = d->parsed->names.at(i);
}

const QString &FbQuery::sql() const
{
    return d->sql;
}

void FbQuery::setParamCheck(bool on)
{
    if (on == d->paramCheck)
        return;
    d->paramCheck = on;
    const QString text = d->sql;
    d->sql.clear();
    d->parsed.reset();
    setSQL(text);
}

int FbQuery::paramCount() const
{
    return int(d->params.size());
}

FbParam *FbQuery::findParam(QAnyStringView name)
{
    // Names are distinct regardless of case, so the usual exact spelling, which needs no
    // case folding, finds the same parameter.
    for (auto &p : d->params)
        if (namelookup::sameSpelling(p.fName, name))
            return &p;
    for (auto &p : d->params)
        if (QAnyStringView::compare(p.fName, name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

FbParam &FbQuery::paramByName(QAnyStringView name)
{
    if (FbParam *p = findParam(name))
        return *p;
    throw FbError(QStringLiteral("Parameter '%1' not found").arg(name.toString()));
}

FbParam &FbQuery::params(int index)
{
    if (index < 0 || size_t(index) >= d->params.size())
        throw FbError(QStringLiteral("Parameter index %1 out of range (%2 parameters)")
                          .arg(index)
                          .arg(d->params.size()));
    return d->params[size_t(index)];
}

struct FbQueryRunner {
    // Runs the statement; with `wantRows` the query is left open on its first row.
    static void run(FbQuery &query, FbQuery::Impl &q, bool wantRows)
    {
        fbi::gated(q.conn, [&] { runRetrying(query, q, wantRows); });
    }

    static void runRetrying(FbQuery &query, FbQuery::Impl &q, bool wantRows)
    {
        try {
            runOnce(query, q, wantRows);
        } catch (const FbError &e) {
            // Auto-commit selects read in a read-only transaction (their own or a read
            // scope's), which costs the engine no commit write; a select that writes after
            // all (a selectable procedure) failed before delivering a row, wrote nothing,
            // and runs again in a read-write transaction of its own.
            if (!e.hasCode(isc_read_only_trans) || !q.ps || q.ps->needsWrite || !q.conn ||
                q.conn->impl().explicitTra)
                throw;
            q.ps->needsWrite = true;
            runOnce(query, q, wantRows);
        }
    }

    static void runOnce(FbQuery &query, FbQuery::Impl &q, bool wantRows)
    {
        FbConnection::Impl &c = connImpl(q.conn);
        if (std::all_of(q.sql.cbegin(), q.sql.cend(), [](QChar ch) { return ch.isSpace(); }))
            throw FbError(QStringLiteral("The query has no SQL text"));
        c.ensureConnected(*q.conn);
        fbi::Status &st = c.status;

        // An unprepared statement is prepared read-only and moves to a read-write
        // transaction once it shows itself to be a write.
        ITransaction *tra = c.explicitTra.get();
        const bool readOnly = !tra && (!q.ps || readsOnly(*q.ps));
        if (!tra)
            tra = beginAuto(c, q, readOnly);
        try {
            if (!q.ps) {
                q.ps = c.acquire(q.parsed, tra);
                setupFieldsFor(query, q);
                if (readOnly && !readsOnly(*q.ps)) {
                    c.endAuto(q.autoTra, true);
                    tra = beginAuto(c, q, false);
                }
            }
            fbi::PreparedStmt &ps = *q.ps;
            if (ps.type == isc_info_sql_stmt_ddl)
                c.trim(true);
            const bool select = isSelect(ps.type);
            if (wantRows && ps.outputs.empty())
                throw FbError(QStringLiteral("The statement returns no rows; run it with execSQL"));
            fbi::InMessage *im = fbi::bindInput(q, tra);
            q.affected = -1;
            q.rowNo = 0;
            q.hasRow = false;
            q.kept.clear();
            q.keptError.reset();
            if (wantRows && select) {
                q.rs.reset(
                    ps.stmt->openCursor(st(), tra, im->meta.get(), q.inBuf.data(), ps.outMeta.get(), 0));
                q.cursorTra = tra;
                q.active = true;
                fetchRow(q);
                return;
            }
            if (select) {
                FbRef<IResultSet> rs(
                    ps.stmt->openCursor(st(), tra, im->meta.get(), q.inBuf.data(), ps.outMeta.get(), 0));
                rs->close(st());
                rs.ended();
            } else {
                q.row.msg.assign(ps.outLength, 0);
                ps.stmt->execute(st(), tra, im->meta.get(), q.inBuf.data(),
                                 ps.outputs.empty() ? nullptr : ps.outMeta.get(),
                                 ps.outputs.empty() ? nullptr : q.row.msg.data());
                if (ps.type == isc_info_sql_stmt_insert || ps.type == isc_info_sql_stmt_update ||
                    ps.type == isc_info_sql_stmt_delete) {
                    q.affected = qint64(ps.stmt->getAffectedRecords(st()));
                }
                if (wantRows) {
                    // A procedure or RETURNING statement gives its one row here.
                    readBlobs(q, tra);
                    q.hasRow = true;
                    q.rowNo = 1;
                    q.active = true;
                }
            }
            c.endAuto(q.autoTra, true);
        } catch (...) {
            q.hasRow = false;
            q.active = false;
            q.closeCursor(true, false);
            throw;
        }
    }

    // Prepares the statement (once) without running it.
    static void prepareOnly(FbQuery &query, FbQuery::Impl &q)
    {
        FbConnection::Impl &c = connImpl(q.conn);
        if (std::all_of(q.sql.cbegin(), q.sql.cend(), [](QChar ch) { return ch.isSpace(); }))
            throw FbError(QStringLiteral("The query has no SQL text"));
        c.ensureConnected(*q.conn);
        if (q.ps)
            return;
        ITransaction *tra = c.explicitTra.get();
        if (!tra)
            tra = beginAuto(c, q, true);
        try {
            q.ps = c.acquire(q.parsed, tra);
            setupFieldsFor(query, q);
            c.endAuto(q.autoTra, true);
        } catch (...) {
            q.closeCursor(true, false);
            throw;
        }
    }

    // True for a select not known to write.
    static bool readsOnly(const fbi::PreparedStmt &ps) { return isSelect(ps.type) && !ps.needsWrite; }

    // The auto-commit transaction a statement runs in: the shared one of a read scope for
    // a read, else one of the query's own.
    static ITransaction *beginAuto(FbConnection::Impl &c, FbQuery::Impl &q, bool readOnly)
    {
        if (readOnly)
            if (ITransaction *shared = c.sharedRead())
                return shared;
        q.autoTra = c.startAuto(readOnly);
        return q.autoTra.get();
    }

    static void setupFieldsFor(FbQuery &query, FbQuery::Impl &q)
    {
        q.fields.clear();
        q.fields.reserve(q.ps->outputs.size());
        for (size_t i = 0; i < q.ps->outputs.size(); ++i) {
            const fbi::Column &col = q.ps->outputs[i];
            FbField f;
            f.fQuery = &query;
            f.fIndex = int(i);
            f.fName = col.name;
            f.fType = fbi::fieldType(col);
            f.fSize = fbi::fieldSize(col);
            f.fScale = col.scale < 0 ? -col.scale : 0;
            q.fields.push_back(std::move(f));
        }
    }
};

void FbQuery::open()
{
    if (d->active)
        close();
    FbQueryRunner::run(*this, *d, true);
}

void FbQuery::prepare()
{
    if (d->active)
        close();
    fbi::gated(d->conn, [&] { FbQueryRunner::prepareOnly(*this, *d); });
}

void FbQuery::execSQL()
{
    if (d->active)
        close();
    FbQueryRunner::run(*this, *d, false);
}

void FbQuery::close()
{
    d->kept.clear();
    d->keptError.reset();
    d->hasRow = false;
    d->rowNo = 0;
    const bool wasActive = d->active;
    d->active = false;
    if (wasActive || d->rs || d->autoTra)
        fbi::gated(d->conn, [&] { d->closeCursor(false); });
}

bool FbQuery::active() const
{
    return d->active;
}

bool FbQuery::eof() const
{
    return !d->hasRow;
}

void FbQuery::next()
{
    if (!d->active)
        throw FbError(QStringLiteral("Cannot move on a closed query"));
    if (!d->hasRow)
        return;
    if (!d->kept.empty()) {
        d->row = std::move(d->kept.front());
        d->kept.pop_front();
        ++d->rowNo;
        return;
    }
    if (d->rs) {
        fbi::gated(d->conn, [&] { fetchRow(*d); });
        return;
    }
    d->hasRow = false;
    if (d->keptError) {
        const FbError e = *d->keptError;
        d->keptError.reset();
        throw e;
    }
}

void FbQuery::first()
{
    if (!d->active)
        throw FbError(QStringLiteral("Cannot move on a closed query"));
    if (d->rowNo == 0 || (d->rowNo == 1 && d->hasRow))
        return;
    if (d->rowNo == 1 && d->ps && !isSelect(d->ps->type)) {
        // The one row of a procedure or RETURNING statement is still in the buffer;
        // running the statement again would repeat what it wrote.
        d->hasRow = true;
        return;
    }
    // Cursors are forward-only: run the statement again with the same values.
    close();
    open();
}

qint64 FbQuery::rowsAffected() const
{
    return d->affected;
}

int FbQuery::fieldCount() const
{
    return d->active ? int(d->fields.size()) : 0;
}

const FbField *FbQuery::findField(QAnyStringView name) const
{
    if (!d->active || !d->ps)
        return nullptr;
    if (d->ps->upperNames) {
        // Every column name is upper-case: the first column spelt exactly like `name` is
        // the one the index gives, found without building a string.
        for (const FbField &f : d->fields)
            if (namelookup::sameSpelling(f.name(), name))
                return &f;
    }
    const QString text = name.toString();
    auto it = d->ps->fieldIndex.constFind(text);
    if (it == d->ps->fieldIndex.constEnd())
        it = d->ps->fieldIndex.constFind(text.toUpper());
    if (it == d->ps->fieldIndex.constEnd())
        return nullptr;
    return &d->fields[size_t(*it)];
}

const FbField &FbQuery::fieldByName(QAnyStringView name) const
{
    if (const FbField *f = findField(name))
        return *f;
    throw FbError(QStringLiteral("Field '%1' not found").arg(name.toString()));
}

QString FbQuery::paramDeclaration(int index) const
{
    if (!d->ps || !d->parsed)
        throw FbError(QStringLiteral("The statement has not run, so its parameters are not described"));
    const auto &markers = d->parsed->markers;
    for (size_t i = 0; i < markers.size() && i < d->ps->inputs.size(); ++i)
        if (markers[i] == index)
            return fbi::declaration(d->ps->inputs[i]);
    throw FbError(
        QStringLiteral("Parameter index %1 out of range (%2 parameters)").arg(index).arg(d->params.size()));
}

QString FbQuery::fieldDeclaration(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw FbError(QStringLiteral("Field index %1 out of range (%2 fields)").arg(index).arg(fieldCount()));
    return fbi::declaration(d->ps->outputs[size_t(index)]);
}

const FbField &FbQuery::fields(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw FbError(QStringLiteral("Field index %1 out of range (%2 fields)").arg(index).arg(fieldCount()));
    return d->fields[size_t(index)];
}
