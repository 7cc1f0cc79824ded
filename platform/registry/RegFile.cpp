#include "platform/registry/RegFile.h"

#include "platform/registry/RegTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace regstore::regfile
{

namespace
{

// Larger files are not settings; refusing them keeps a stray path from eating memory.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

int g_lockTimeoutMs = 30000;

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

bool isAccessErrno(int e)
{
    return e == EACCES || e == EPERM || e == EROFS || e == ENOTDIR;
}

mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(v);
            }
        }
    }
    return 022;
}

} // namespace

Fd::~Fd()
{
    if (fd >= 0)
        ::close(fd);
}

void setLockTimeout(int ms)
{
    g_lockTimeoutMs = ms;
}

int lockTimeout()
{
    return g_lockTimeoutMs;
}

[[noreturn]] void fail(const QString &what, const QString &path, int e)
{
    const QString msg = QStringLiteral("%1 \"%2\": %3").arg(what, path, errnoText(e));
    if (isAccessErrno(e))
        throw RegAccessError(msg);
    throw RegStoreError(msg);
}

QString resolvedPath(const QString &path)
{
    // Replace the file a link points to, not the link itself.
    const QFileInfo fi(path);
    if (!fi.isSymLink())
        return fi.absoluteFilePath();
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.symLinkTarget() : canonical;
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

int makeFolders(const QString &dir)
{
    const QByteArray p = QFile::encodeName(dir);
    if (::mkdir(p.constData(), 0777) == 0)
        return 0;
    if (errno == EEXIST) {
        struct stat st;
        if (::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return ENOTDIR;
    }
    if (errno != ENOENT)
        return errno;
    const QString parent = QFileInfo(dir).absolutePath();
    if (parent == dir)
        return ENOENT;
    if (const int e = makeFolders(parent))
        return e;
    if (::mkdir(p.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// Waits for the flock with short sleeps, so a lock held for too long becomes an error and not a hang.
void acquire(int fd, int op, const QString &lockPath)
{
    QElapsedTimer timer;
    timer.start();
    int sleepUs = 200;
    for (;;) {
        if (::flock(fd, op | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            fail(QStringLiteral("Cannot lock"), lockPath, errno);
        if (timer.elapsed() >= g_lockTimeoutMs)
            throw RegStoreError(
                QStringLiteral("The settings file \"%1\" stayed locked by another process for %2 ms")
                    .arg(lockPath.chopped(5))
                    .arg(g_lockTimeoutMs));
        std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
        sleepUs = std::min(sleepUs * 2, 10000);
    }
}

std::optional<QByteArray> readWhole(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    Fd f(::open(p.constData(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(QStringLiteral("Cannot read the settings file"), path, errno);
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0)
        fail(QStringLiteral("Cannot read the settings file"), path, errno);
    if (!S_ISREG(st.st_mode))
        throw RegStoreError(QStringLiteral("The settings file \"%1\" is not a regular file").arg(path));
    if (st.st_size > kMaxFileSize)
        throw RegStoreError(QStringLiteral("The settings file \"%1\" is too large").arg(path));
    QByteArray out;
    out.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot read the settings file"), path, errno);
        }
        if (n == 0)
            break;
        out.append(buf, n);
        if (out.size() > kMaxFileSize)
            throw RegStoreError(QStringLiteral("The settings file \"%1\" is too large").arg(path));
    }
    return out;
}

// Temporary file in the same folder, flushed, renamed over the target, folder flushed.
void replaceFile(const QString &path, const QByteArray &content)
{
    const QString dir = folderOf(path);
    QByteArray tmpl = QFile::encodeName(dir + QStringLiteral("/.") + QFileInfo(path).fileName() +
                                        QStringLiteral(".XXXXXX"));
    Fd f(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (f.fd < 0)
        fail(QStringLiteral("Cannot create a temporary file in"), dir, errno);
    struct Unlinker {
        const char *name;
        bool armed = true;
        ~Unlinker()
        {
            if (armed)
                ::unlink(name);
        }
    } unlinker{tmpl.constData()};

    struct stat old;
    const QByteArray target = QFile::encodeName(path);
    if (::stat(target.constData(), &old) == 0) {
        ::fchmod(f.fd, old.st_mode & 07777);
        if (::geteuid() == 0)
            (void)::fchown(f.fd, old.st_uid, old.st_gid);
    } else {
        ::fchmod(f.fd, 0666 & ~currentUmask());
    }

    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(f.fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write the settings file"), path, errno);
        }
        done += n;
    }
    if (::fsync(f.fd) != 0)
        fail(QStringLiteral("Cannot flush the settings file"), path, errno);
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0)
        fail(QStringLiteral("Cannot write the settings file"), path, errno);
    if (::rename(tmpl.constData(), target.constData()) != 0)
        fail(QStringLiteral("Cannot replace the settings file"), path, errno);
    unlinker.armed = false;

    Fd d(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0 && ::fsync(d.fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        fail(QStringLiteral("Cannot flush the folder"), dir, errno);
}

bool mayAccess(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

// A file whose permissions give no one write access is read-only, for the superuser as well:
// an administrator marks a settings file read-only to keep it as it is.
bool isReadOnlyFile(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & 0222) == 0 || !mayAccess(path, W_OK);
}

// Temporary files of writers that died between creating and renaming them. Only called under the
// exclusive lock, so no living writer of this file has one.
void removeStaleTemporaries(const QString &path)
{
    const QString prefix = QLatin1Char('.') + QFileInfo(path).fileName() + QLatin1Char('.');
    const QDir dir(folderOf(path));
    for (const QString &name :
         dir.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // mkostemp's six letters and digits, nothing else.
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QStringView tail = QStringView(name).sliced(prefix.size());
        if (!std::all_of(tail.begin(), tail.end(),
                         [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            continue;
        struct stat st;
        const QByteArray full = QFile::encodeName(dir.filePath(name));
        if (::lstat(full.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(full.constData());
    }
}

} // namespace regstore::regfile
