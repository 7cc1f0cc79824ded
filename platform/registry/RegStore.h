#pragma once
// A typed hierarchical key/value store with the registry's model (keys by "\" path under the
// root names HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...; values typed as the registry types
// them), kept as one text file in the registry editor's export format. Every change is one
// read-modify-write under an exclusive flock on "<file>.lock", written through a temporary file
// that is flushed and renamed over the old one, so concurrent processes lose no value and a crash
// never leaves half a file. Lines the registry editor skips on import are skipped on reading too,
// but a file that had any is never overwritten, so nothing of it is lost; a file without a valid
// header cannot be read at all.
#include "platform/registry/RegText.h"
#include "platform/registry/RegTree.h"

#include <QString>
#include <functional>

namespace regstore
{

/// One branch file.
class RegStore
{
public:
    explicit RegStore(const QString &filePath);

    QString filePath() const { return fPath; }
    QString lockPath() const { return fPath + QStringLiteral(".lock"); }

    /// A fresh copy of the file's keys, read under a shared lock; empty when there is no file.
    /// Lines the importer skips are left out (and listed in `skipped` when given). Throws
    /// RegFormatError for a file without a valid header, RegAccessError (unreadable), RegStoreError.
    RegTree load(QList<RegParseIssue> *skipped = nullptr) const;
    /// Reads the file under an exclusive lock and runs `change` on its keys; when `change`
    /// returns true the result replaces the file, and temporary files that killed writers left
    /// beside it are removed. An exception from `change` writes nothing. Throws RegAccessError
    /// before reading when the folder or lock cannot be written or the file is read-only, and
    /// RegSkippedLinesError (without running `change`) when the file has lines it cannot keep.
    void update(const std::function<bool(RegTree &)> &change);
    /// Whether this process can create and write the file (a file without any write permission
    /// bit counts as read-only, also for the superuser). With createFolder the missing folders
    /// are made first. Never throws.
    bool canWrite(bool createFolder) const;

    /// Number of files this process has replaced through any store so far; it changes with
    /// every write, so a cache of a file's contents can tell that it is out of date.
    static quint64 writeCount();

    /// How long an operation waits for another process's lock before it fails (ms).
    static void setLockTimeout(int ms);
    static int lockTimeout();

private:
    QString fPath;
};

} // namespace regstore
