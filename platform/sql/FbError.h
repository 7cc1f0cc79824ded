#pragma once
// The one exception type of the database layer. It carries Firebird's own
// formatted status text, so callers can show exactly what the server said.
#include <QList>
#include <QString>
#include <stdexcept>

namespace Firebird
{
class IStatus;
}

/// A database failure: Firebird's full status text as what(), its error codes and a coarse kind.
class FbError : public std::runtime_error
{
public:
    /// Coarse classification of a failure for callers that react to it.
    enum class Kind {
        LockConflict,  ///< a row is locked by another transaction (after the lock wait ran out)
        Network,       ///< the link to a server failed or was lost
        DatabaseInUse, ///< another process holds the database file (embedded engine)
        LoginRefused,  ///< user name or password refused
        DiskFull,      ///< the disk holding the database (or its temporary space) is full
        ReadOnly,      ///< the database, or the file system it lives on, is read-only
        Other          ///< anything else
    };

    /// A failure raised by the layer itself (no Firebird status behind it).
    explicit FbError(const QString &message, Kind kind = Kind::Other);

    /// Builds the error from a failed status vector (message via IUtil::formatStatus).
    static FbError fromStatus(Firebird::IStatus *status);

    /// The message as a QString (the same text as what()).
    QString message() const;
    /// The ISC error codes (isc_arg_gds entries) of the status, in order.
    const QList<qint64> &errorCodes() const { return fCodes; }
    /// The operating system error numbers (isc_arg_unix entries) of the status, in order.
    const QList<qint64> &osErrors() const { return fOsErrors; }
    /// True when `code` is one of errorCodes().
    bool hasCode(qint64 code) const { return fCodes.contains(code); }
    /// The classification derived from the codes.
    Kind kind() const { return fKind; }
    /// The legacy SQLCODE of the status (0 for errors raised by the layer).
    int sqlCode() const { return fSqlCode; }
    /// The SQLSTATE of the status, empty when Firebird gave none.
    QString sqlState() const { return fSqlState; }

private:
    FbError(const std::string &what, QList<qint64> codes, QList<qint64> osErrors, int sqlCode,
            QString sqlState);

    QList<qint64> fCodes;
    QList<qint64> fOsErrors;
    Kind fKind = Kind::Other;
    int fSqlCode = 0;
    QString fSqlState;
};
