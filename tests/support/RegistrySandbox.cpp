#include "support/RegistrySandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{
const char *const kMachineVar = "VQ32_REGISTRY_MACHINE";
const char *const kUserVar = "VQ32_REGISTRY_USER";
} // namespace

RegistrySandbox::RegistrySandbox(bool machineWritable)
    : fOldMachine(qgetenv(kMachineVar)), fOldUser(qgetenv(kUserVar)),
      fHadMachine(qEnvironmentVariableIsSet(kMachineVar)), fHadUser(qEnvironmentVariableIsSet(kUserVar))
{
    if (machineWritable) {
        fMachine = fDir.filePath(QStringLiteral("etc/Tallomar/VQ32/registry.reg"));
    } else {
        write(fDir.filePath(QStringLiteral("etc-is-a-file")), "x");
        fMachine = fDir.filePath(QStringLiteral("etc-is-a-file/Tallomar/VQ32/registry.reg"));
    }
    fUser = fDir.filePath(QStringLiteral("home/.config/Tallomar/VQ32/registry.reg"));
    qputenv(kMachineVar, QFile::encodeName(fMachine));
    qputenv(kUserVar, QFile::encodeName(fUser));
}

RegistrySandbox::~RegistrySandbox()
{
    if (fHadMachine)
        qputenv(kMachineVar, fOldMachine);
    else
        qunsetenv(kMachineVar);
    if (fHadUser)
        qputenv(kUserVar, fOldUser);
    else
        qunsetenv(kUserVar);
}

void RegistrySandbox::blockUserBranch()
{
    write(fDir.filePath(QStringLiteral("home-is-a-file")), "x");
    fUser = fDir.filePath(QStringLiteral("home-is-a-file/Tallomar/VQ32/registry.reg"));
    qputenv(kUserVar, QFile::encodeName(fUser));
}

QByteArray RegistrySandbox::read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void RegistrySandbox::write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}
