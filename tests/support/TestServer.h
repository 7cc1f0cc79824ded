#pragma once
// The Firebird server that scripts/test.sh starts for the tests labelled "server"
// (scripts/fbserver.sh): where it listens, its SYSDBA password, and killing and
// restarting it the way a crash and a restart would.
#include "platform/sql/FbConnection.h"

#include <QString>
#include <QtTest>
#include <memory>

namespace testserver
{

/// "127.0.0.1/<port>" of the test server, empty when none was started.
QString address();
/// SYSDBA's password on the test server.
QString password();
/// The server's folder (configuration, logs, pid file).
QString dir();
/// "<address>:<path>", the connect string of a database file through the server.
QString databaseOn(const QString &path);
/// True when running in CI (CI=true), where a missing server fails a test instead of skipping it.
bool inCi();
/// A connection through the server to `path`, connected as SYSDBA. Throws FbError.
std::unique_ptr<FbConnection> connectTo(const QString &path,
                                        int lockTimeoutSeconds = FbConnection::DefaultLockTimeout);
/// Kills the server at once (SIGKILL) and waits until it is gone.
bool kill(QString *error = nullptr);
/// Starts the server again on the same port with the same password (a no-op when it runs).
bool restart(QString *error = nullptr);

/// A second port of the test server: a forwarder on 127.0.0.1 that passes every connection on
/// to the server, so the same server is reached as another "127.0.0.1/<port>", the way one store
/// reaches several stores' servers through tunnels on its own machine.
class SecondPort
{
public:
    SecondPort();
    ~SecondPort();
    SecondPort(const SecondPort &) = delete;
    SecondPort &operator=(const SecondPort &) = delete;

    /// "127.0.0.1/<port>" of the forwarder; empty when it could not listen.
    QString address() const;
    /// "<address>:<path>".
    QString databaseOn(const QString &path) const;

private:
    struct Loop;
    std::unique_ptr<Loop> fLoop;
};

} // namespace testserver

/// Fails (in CI) or skips the current test when no test server was started.
#define TESTSERVER_REQUIRE()                                                                                 \
    do {                                                                                                     \
        if (testserver::address().isEmpty()) {                                                               \
            if (testserver::inCi())                                                                          \
                QFAIL("No Firebird test server: CLEANSE_FB_SERVER is not set (run scripts/test.sh)");        \
            QSKIP("No Firebird test server: CLEANSE_FB_SERVER is not set (run scripts/test.sh)");            \
        }                                                                                                    \
    } while (0)
