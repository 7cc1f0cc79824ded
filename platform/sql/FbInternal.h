#pragma once
// Shared internals of the database layer: the Firebird master interfaces, a status
// holder that turns failures into FbError, and the prepared-statement records kept
// by a connection.
#include "platform/sql/FbError.h"
#include "platform/sql/FbRef.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <firebird/Interface.h>
#include <memory>
#include <vector>

namespace fbi
{

Firebird::IMaster *master();
Firebird::IUtil *util();

/// A status wrapper whose failed calls throw FbError by themselves: the generated API
/// methods call checkException() after every call.
class ThrowingStatus : public Firebird::BaseStatusWrapper<ThrowingStatus>
{
public:
    explicit ThrowingStatus(Firebird::IStatus *s) : BaseStatusWrapper(s) {}
    static void checkException(ThrowingStatus *s)
    {
        if (s->dirty && (s->getState() & Firebird::IStatus::STATE_ERRORS))
            throw FbError::fromStatus(s);
    }
};

/// The statuses of one owner: st() for calls whose failure throws FbError, st.quiet() for
/// clean-up calls whose failure is looked at with failed() or ignored. Each wrapper has an
/// IStatus of its own, so a quiet failure never shows up in a later throwing call.
class Status
{
public:
    Status()
        : fThrowRaw(master()->getStatus()), fQuietRaw(master()->getStatus()), fThrow(fThrowRaw),
          fQuiet(fQuietRaw)
    {
    }
    ~Status()
    {
        fThrowRaw->dispose();
        fQuietRaw->dispose();
    }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    /// The wrapper to pass to an API call whose failure throws; cleared first.
    ThrowingStatus *operator()()
    {
        fThrow.init();
        return &fThrow;
    }
    /// The wrapper for a clean-up call that must not throw; cleared first.
    Firebird::CheckStatusWrapper *quiet()
    {
        fQuiet.init();
        return &fQuiet;
    }
    /// True when the last quiet() call failed.
    bool failed() const { return (fQuiet.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

private:
    Firebird::IStatus *fThrowRaw;
    Firebird::IStatus *fQuietRaw;
    ThrowingStatus fThrow;
    Firebird::CheckStatusWrapper fQuiet;
};

/// The result of turning ":NAME" markers into "?".
struct ParsedSql {
    QByteArray text;          ///< rewritten statement, UTF-8
    QStringList names;        ///< distinct parameter names (upper-case), first appearance first
    std::vector<int> markers; ///< for each "?" in order, the index into names
};

/// Rewrites ":NAME" markers outside quotes, double-quoted identifiers and comments.
/// Texts of PSQL modules (create/alter procedure, trigger, ...) are left as they are;
/// in EXECUTE BLOCK only the part before the body's AS is rewritten.
ParsedSql parseSql(const QString &sql, bool paramCheck);

/// Layout of one column of a message.
struct Column {
    QString name;
    unsigned type = 0; ///< SQL_* without the nullable bit
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

/// An input message laid out for one combination of bound value kinds.
struct InMessage {
    std::vector<quint32> signature;
    FbRef<Firebird::IMessageMetadata> meta;
    std::vector<Column> columns;
    unsigned length = 0;
};

/// A prepared statement kept by the connection for its SQL text.
struct PreparedStmt {
    ~PreparedStmt();
    const ParsedSql *key = nullptr; ///< the statement cache's key: the parse it was prepared from
    std::shared_ptr<const ParsedSql> parsed;
    FbRef<Firebird::IStatement> stmt;
    unsigned type = 0; ///< isc_info_sql_stmt_*
    FbRef<Firebird::IMessageMetadata> inMeta;
    FbRef<Firebird::IMessageMetadata> outMeta;
    std::vector<Column> inputs;
    std::vector<Column> outputs;
    unsigned outLength = 0;
    QHash<QString, int> fieldIndex; ///< upper-case name -> first column with it
    bool upperNames = false;        ///< every column name is upper-case
    std::vector<std::unique_ptr<InMessage>> inMessages;
    bool inUse = false;
    bool needsWrite = false; ///< a select that writes (selectable procedure): no read-only auto-commit
    quint64 lastUse = 0;
};

/// Reads the column layout of a message.
std::vector<Column> describe(Firebird::IMessageMetadata *meta, Status &status);

} // namespace fbi
