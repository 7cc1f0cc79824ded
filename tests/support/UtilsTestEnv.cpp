#include "support/UtilsTestEnv.h"

#include "services/uLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace testsupport
{

TempServicesEnv::TempServicesEnv()
{
    setEnv("VQ32_REGISTRY_MACHINE",
           QFile::encodeName(QDir(fDir.path()).filePath(QStringLiteral("machine.reg"))));
    setEnv("VQ32_REGISTRY_USER", QFile::encodeName(QDir(fDir.path()).filePath(QStringLiteral("user.reg"))));
    setEnv("VQ32_LOG_DIR", QFile::encodeName(logDir()));
}

TempServicesEnv::~TempServicesEnv()
{
    for (const auto &[name, saved] : fSaved) {
        if (saved.first)
            qputenv(name.constData(), saved.second);
        else
            qunsetenv(name.constData());
    }
}

QString TempServicesEnv::logDir() const
{
    return QDir(fDir.path()).filePath(QStringLiteral("logs"));
}

void TempServicesEnv::setEnv(const char *name, const QByteArray &value)
{
    if (fSaved.find(name) == fSaved.end())
        fSaved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, value);
}

QString currentLogText()
{
    QFile f(CLog::instance()->getLogFileName(QDateTime::currentDateTime()));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList logFolderLines(const QString &logDir)
{
    QStringList lines;
    const QDir d(logDir);
    for (const QString &name : d.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            lines << QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    return lines;
}

} // namespace testsupport
