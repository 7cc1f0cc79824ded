#pragma once
// The settings file on disk: flock on "<file>.lock" with a time limit, a whole-file read with a
// size limit, and replacement through a flushed temporary file renamed over the old one.
// Failures throw RegAccessError (permissions, read-only file system) or RegStoreError.
#include <QByteArray>
#include <QString>
#include <optional>

namespace regstore::regfile
{

/// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
};

/// Throws RegAccessError or RegStoreError for `errno` value `e`: "<what> "<path>": <reason>".
[[noreturn]] void fail(const QString &what, const QString &path, int e);
/// The absolute path; for a symbolic link, the file it points to.
QString resolvedPath(const QString &path);
/// The absolute folder of a path.
QString folderOf(const QString &path);
/// Creates `dir` with its missing parents; 0 or the errno value of the failure.
int makeFolders(const QString &dir);
/// Takes the flock `op` (LOCK_SH, LOCK_EX) on `fd`; throws when another process holds it
/// beyond lockTimeout().
void acquire(int fd, int op, const QString &lockPath);
/// The whole file, or nothing when it does not exist.
std::optional<QByteArray> readWhole(const QString &path);
/// Replaces the file with `content` atomically, keeping its permissions (and owner for root).
void replaceFile(const QString &path, const QByteArray &content);
/// access(2) by the effective user.
bool mayAccess(const QString &path, int mode);
/// True for an existing file nobody may write, or this process may not.
bool isReadOnlyFile(const QString &path);
/// Removes the temporary files writers that died left beside `path`; under the exclusive lock only.
void removeStaleTemporaries(const QString &path);

/// How long acquire() waits for another process's lock (ms).
void setLockTimeout(int ms);
int lockTimeout();

} // namespace regstore::regfile
