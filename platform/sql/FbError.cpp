#include "platform/sql/FbError.h"

#include "platform/sql/FbInternal.h"

#include <cerrno>
#include <cstring>
#include <firebird/Interface.h>
#include <ibase.h>
#include <iberror.h>
#include <vector>

namespace
{

FbError::Kind classify(const QList<qint64> &codes, const QList<qint64> &osErrors)
{
    for (qint64 c : codes) {
        switch (c) {
        case isc_lock_conflict:
        case isc_deadlock:
        case isc_update_conflict:
        case isc_lock_timeout:
            return FbError::Kind::LockConflict;
        case isc_already_opened:
            return FbError::Kind::DatabaseInUse;
        case isc_read_only_database:
            return FbError::Kind::ReadOnly;
        case isc_login:
        case isc_login_error: // what a Firebird 3 server says when its auth plugin turns the user away
            return FbError::Kind::LoginRefused;
        case isc_network_error:
        case isc_net_connect_err:
        case isc_net_connect_listen_err:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_net_server_shutdown:
        case isc_att_shutdown: // the server ended the attachment as it shut down
            return FbError::Kind::Network;
        default:
            break;
        }
    }
    // A failed write names only the file and the operation; the reason is the OS error.
    for (qint64 e : osErrors) {
        if (e == ENOSPC || e == EDQUOT || e == EFBIG)
            return FbError::Kind::DiskFull;
        if (e == EROFS)
            return FbError::Kind::ReadOnly;
    }
    return FbError::Kind::Other;
}

// Firebird truncates silently when the buffer is short, so grow until the text fits.
std::string formatStatus(Firebird::IStatus *status)
{
    std::vector<char> buf(2048);
    for (;;) {
        const unsigned n = fbi::util()->formatStatus(buf.data(), unsigned(buf.size()), status);
        if ((n > 0 && n < buf.size() - 1) || buf.size() >= (1u << 22))
            return std::string(buf.data(), std::min<size_t>(n, buf.size()));
        buf.resize(buf.size() * 4);
    }
}

} // namespace

FbError::FbError(const QString &message, Kind kind) : std::runtime_error(message.toStdString()), fKind(kind)
{
}

FbError::FbError(const std::string &what, QList<qint64> codes, QList<qint64> osErrors, int sqlCode,
                 QString sqlState)
    : std::runtime_error(what), fCodes(std::move(codes)), fOsErrors(std::move(osErrors)),
      fKind(classify(fCodes, fOsErrors)), fSqlCode(sqlCode), fSqlState(std::move(sqlState))
{
}

FbError FbError::fromStatus(Firebird::IStatus *status)
{
    QList<qint64> codes;
    QList<qint64> osErrors;
    QString sqlState;
    bool readWriteRefused = false;
    const ISC_STATUS *v = status->getErrors();
    // The vector is a list of (argument kind, value[, value]) ending with isc_arg_end.
    for (const ISC_STATUS *p = v; *p != isc_arg_end;) {
        const ISC_STATUS arg = *p++;
        if (arg == isc_arg_cstring) {
            p += 2;
            continue;
        }
        // "no permission for read-write access to database ...": the engine opened the file
        // read-only (a read-only file system or file), so nothing can be written to it.
        if (arg == isc_arg_string && !codes.isEmpty() && codes.last() == isc_no_priv &&
            std::strcmp(reinterpret_cast<const char *>(*p), "read-write") == 0)
            readWriteRefused = true;
        // A server sends the operating system's error behind a failed read or write as its text:
        // the errors the classification knows are recognised by their text again.
        if ((arg == isc_arg_interpreted || arg == isc_arg_string) && !codes.isEmpty() &&
            (codes.contains(isc_io_error) || codes.last() == isc_io_write_err)) {
            const char *text = reinterpret_cast<const char *>(*p);
            for (int e : {ENOSPC, EDQUOT, EFBIG, EROFS})
                if (std::strcmp(text, std::strerror(e)) == 0)
                    osErrors.append(e);
        }
        if (arg == isc_arg_gds)
            codes.append(qint64(*p));
        else if (arg == isc_arg_unix)
            osErrors.append(qint64(*p));
        else if (arg == isc_arg_sql_state)
            sqlState = QString::fromLatin1(reinterpret_cast<const char *>(*p));
        ++p;
    }
    // isc_sqlcode and fb_sqlstate have no counterpart in the OO API.
    const int sqlCode = int(isc_sqlcode(v));
    if (sqlState.isEmpty()) {
        char state[FB_SQLSTATE_SIZE] = {};
        fb_sqlstate(state, v);
        sqlState = QString::fromLatin1(state);
    }
    FbError error(formatStatus(status), std::move(codes), std::move(osErrors), sqlCode, sqlState);
    if (readWriteRefused && error.fKind == Kind::Other)
        error.fKind = Kind::ReadOnly;
    return error;
}

QString FbError::message() const
{
    return QString::fromUtf8(what());
}
