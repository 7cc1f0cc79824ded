#include "support/TestServer.h"

#include <QDir>
#include <QProcess>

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

} // namespace testserver
