#pragma once
// Points the settings store's two branch files into a temporary folder for the life of a test,
// so no test touches the machine's or the user's real settings.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class RegistrySandbox
{
public:
    /// With machineWritable false the machine-wide file lies below a plain file, where no
    /// process (not even root) can create it, so the store falls back to the user's branch.
    explicit RegistrySandbox(bool machineWritable = true);
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox &) = delete;
    RegistrySandbox &operator=(const RegistrySandbox &) = delete;

    bool isValid() const { return fDir.isValid(); }
    QString folder() const { return fDir.path(); }
    QString machineFile() const { return fMachine; }
    QString userFile() const { return fUser; }
    /// Makes the user's branch unwritable as well (its file below a plain file).
    void blockUserBranch();

    /// Whole content of a file ("" when missing).
    static QByteArray read(const QString &path);
    /// Writes a file as is, creating its folder.
    static void write(const QString &path, const QByteArray &bytes);

private:
    QTemporaryDir fDir;
    QString fMachine;
    QString fUser;
    QByteArray fOldMachine, fOldUser;
    bool fHadMachine, fHadUser;
};
