#include "platform/registry/RegStore.h"

#include "platform/registry/RegFile.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace regstore
{

using namespace regfile;

RegStore::RegStore(const QString &filePath) : fPath(filePath) {}

void RegStore::setLockTimeout(int ms)
{
    regfile::setLockTimeout(ms);
}

int RegStore::lockTimeout()
{
    return regfile::lockTimeout();
}

namespace
{

std::atomic<quint64> g_writeCount{0};

// The file's keys; throws RegFormatError when the file cannot be read at all.
RegParseResult readable(const QByteArray &bytes, const QString &path)
{
    RegParseResult r = parseRegText(bytes);
    if (!r.readable)
        throw RegFormatError(path, r.issues.first().line, r.issues.first().reason);
    return r;
}
} // namespace

RegTree RegStore::load(QList<RegParseIssue> *skipped) const
{
    const QString path = resolvedPath(fPath);
    // Writers replace the file by rename, so a reader that cannot take the lock still sees a whole file.
    Fd lock(::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDONLY | O_CLOEXEC));
    if (lock.fd >= 0)
        acquire(lock.fd, LOCK_SH, path + QStringLiteral(".lock"));
    const std::optional<QByteArray> bytes = readWhole(path);
    if (!bytes)
        return RegTree();
    RegParseResult r = readable(*bytes, path);
    if (skipped)
        *skipped = r.issues;
    return std::move(r.tree);
}

void RegStore::update(const std::function<bool(RegTree &)> &change)
{
    const QString path = resolvedPath(fPath);
    const QString dir = folderOf(path);
    if (const int e = makeFolders(dir))
        fail(QStringLiteral("Cannot create the folder"), dir, e);
    const QString lockName = path + QStringLiteral(".lock");
    Fd lock(::open(QFile::encodeName(lockName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.fd < 0)
        fail(QStringLiteral("Cannot open the lock file"), lockName, errno);
    acquire(lock.fd, LOCK_EX, lockName);
    if (isReadOnlyFile(path))
        throw RegAccessError(QStringLiteral("The settings file \"%1\" is read-only").arg(path));

    const std::optional<QByteArray> bytes = readWhole(path);
    RegTree tree;
    if (bytes) {
        RegParseResult r = readable(*bytes, path);
        if (!r.issues.isEmpty())
            throw RegSkippedLinesError(path, r.issues.first());
        tree = std::move(r.tree);
    }
    if (!change(tree))
        return;
    replaceFile(path, formatRegText(tree));
    ++g_writeCount;
    removeStaleTemporaries(path);
}

quint64 RegStore::writeCount()
{
    return g_writeCount.load();
}

bool RegStore::canWrite(bool createFolder) const
{
    const QString path = resolvedPath(fPath);
    QString dir = folderOf(path);
    if (createFolder && makeFolders(dir) != 0)
        return false;
    // A folder that does not exist yet is writable when its nearest existing parent is.
    while (!QFileInfo::exists(dir)) {
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            return false;
        dir = parent;
    }
    if (!QFileInfo(dir).isDir() || !mayAccess(dir, W_OK | X_OK))
        return false;
    if (QFileInfo::exists(path) && (!mayAccess(path, R_OK) || isReadOnlyFile(path)))
        return false;
    const QString lockName = path + QStringLiteral(".lock");
    if (QFileInfo::exists(lockName) && !mayAccess(lockName, R_OK | W_OK))
        return false;
    return true;
}

} // namespace regstore
