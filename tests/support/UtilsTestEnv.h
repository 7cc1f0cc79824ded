#pragma once
// Fixtures for tests of the text, log and settings services: a temporary folder that holds
// the settings branch files and the log folder, and a recorder for notices.
#include "services/Notice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>

namespace testsupport
{

/// Points VQ32_REGISTRY_MACHINE, VQ32_REGISTRY_USER and VQ32_LOG_DIR into a fresh temporary
/// folder for its lifetime and restores the previous values afterwards.
class TempServicesEnv
{
public:
    TempServicesEnv();
    ~TempServicesEnv();
    TempServicesEnv(const TempServicesEnv &) = delete;
    TempServicesEnv &operator=(const TempServicesEnv &) = delete;

    bool isValid() const { return fDir.isValid(); }
    /// The temporary folder.
    QString path() const { return fDir.path(); }
    /// The log folder (not created yet).
    QString logDir() const;
    /// Sets (or, with an empty value, unsets) an environment variable until destruction.
    void setEnv(const char *name, const QByteArray &value);

private:
    QTemporaryDir fDir;
    std::map<QByteArray, std::pair<bool, QByteArray>> fSaved;
};

/// Text of the current log instance's file for now ("" when there is none yet).
QString currentLogText();

/// Every line of every activity-log file in `logDir` (another process's logs), file by file.
QStringList logFolderLines(const QString &logDir);

/// Installs itself as the notice sink and records what it is shown; answers confirm with 6.
class NoticeRecorder final : public INoticeSink
{
public:
    NoticeRecorder() { setNoticeSink(this); }
    ~NoticeRecorder() override { setNoticeSink(nullptr); }
    void showError(const QString &msg) override { errors << msg; }
    void showInfo(const QString &msg) override { infos << msg; }
    int confirm(const QString &msg) override
    {
        questions << msg;
        return 6;
    }
    QStringList errors;
    QStringList infos;
    QStringList questions;
};

} // namespace testsupport
