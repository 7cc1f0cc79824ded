#include "support/TestServer.h"

#include <QDir>
#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// fbserver.sh prints "export NAME=value" lines; a restart changes the pid.
bool runScript(const QString &command, QString *error)
{
    const QString script =
        QDir(qEnvironmentVariable("CLEANSE_TEST_SOURCE_DIR")).filePath(QStringLiteral("scripts/fbserver.sh"));
    QProcess p;
    p.start(QStringLiteral("bash"), {script, command, testserver::dir()});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("fbserver.sh %1 failed: %2")
                         .arg(command, QString::fromLocal8Bit(p.readAllStandardError()));
        p.kill();
        return false;
    }
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("export CLEANSE_FB_SERVER_PID=")))
            qputenv("CLEANSE_FB_SERVER_PID", line.mid(29).toLatin1());
    }
    return true;
}

} // namespace

namespace testserver
{

QString address()
{
    return qEnvironmentVariable("CLEANSE_FB_SERVER");
}

QString password()
{
    return qEnvironmentVariable("CLEANSE_FB_SERVER_PASSWORD");
}

QString dir()
{
    return qEnvironmentVariable("CLEANSE_FB_SERVER_DIR");
}

QString databaseOn(const QString &path)
{
    return address() + QLatin1Char(':') + path;
}

bool inCi()
{
    return qEnvironmentVariable("CI").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<FbConnection> connectTo(const QString &path, int lockTimeoutSeconds)
{
    auto c = std::make_unique<FbConnection>();
    c->setParam(QStringLiteral("database"), databaseOn(path));
    c->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    c->setParam(QStringLiteral("Password"), password());
    c->setParam(QStringLiteral("LockTimeout"), QString::number(lockTimeoutSeconds));
    c->connect();
    return c;
}

bool kill(QString *error)
{
    return runScript(QStringLiteral("kill"), error);
}

bool restart(QString *error)
{
    return runScript(QStringLiteral("start"), error);
}

struct SecondPort::Loop {
    int listener = -1;
    int wake[2] = {-1, -1};
    quint16 port = 0;
    quint16 target = 0;
    std::thread thread;

    static int connectTo(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    // Passes bytes both ways until the forwarder stops; a side that closes closes its pair.
    void run()
    {
        std::vector<std::pair<int, int>> pairs; // client, server
        char buf[65536];
        for (;;) {
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const auto &[c, sv] : pairs) {
                fds.push_back({c, POLLIN, 0});
                fds.push_back({sv, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            const std::size_t polled = pairs.size();
            if (fds[1].revents & POLLIN) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int sv = c >= 0 ? connectTo(target) : -1;
                if (sv >= 0)
                    pairs.emplace_back(c, sv);
                else if (c >= 0)
                    ::close(c);
            }
            std::vector<std::pair<int, int>> kept(pairs.begin() + qsizetype(polled),
                                                  pairs.end()); // just accepted
            for (std::size_t i = 0; i < polled; ++i) {
                bool open = true;
                for (int side = 0; side < 2 && open; ++side) {
                    if (!fds[2 + 2 * i + side].revents)
                        continue;
                    const int from = side ? pairs[i].second : pairs[i].first;
                    const int to = side ? pairs[i].first : pairs[i].second;
                    const ssize_t n = ::read(from, buf, sizeof buf);
                    for (ssize_t done = 0; n > 0 && done < n && open;) {
                        const ssize_t w = ::write(to, buf + done, std::size_t(n - done));
                        open = w > 0;
                        done += w > 0 ? w : 0;
                    }
                    open = open && n > 0;
                }
                if (open) {
                    kept.push_back(pairs[i]);
                } else {
                    ::close(pairs[i].first);
                    ::close(pairs[i].second);
                }
            }
            pairs.swap(kept);
        }
        for (const auto &[c, sv] : pairs) {
            ::close(c);
            ::close(sv);
        }
    }
};

SecondPort::SecondPort() : fLoop(std::make_unique<Loop>())
{
    const QString server = testserver::address();
    fLoop->target = server.mid(server.indexOf(QLatin1Char('/')) + 1).toUShort();
    fLoop->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fLoop->target == 0 || fLoop->listener < 0 ||
        ::bind(fLoop->listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(fLoop->listener, 16) != 0 ||
        ::getsockname(fLoop->listener, reinterpret_cast<sockaddr *>(&a), &size) != 0 ||
        ::pipe(fLoop->wake) != 0)
        return;
    fLoop->port = ntohs(a.sin_port);
    fLoop->thread = std::thread([loop = fLoop.get()] { loop->run(); });
}

SecondPort::~SecondPort()
{
    if (fLoop->thread.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(fLoop->wake[1], &stop, 1);
        fLoop->thread.join();
    }
    for (const int fd : {fLoop->listener, fLoop->wake[0], fLoop->wake[1]})
        if (fd >= 0)
            ::close(fd);
}

QString SecondPort::address() const
{
    return fLoop->port ? QStringLiteral("127.0.0.1/%1").arg(fLoop->port) : QString();
}

QString SecondPort::databaseOn(const QString &path) const
{
    return address() + QLatin1Char(':') + path;
}

} // namespace testserver
