#pragma once
// The files a cleanse takes from outside (plans, journals, supplier lists, the history's records):
// only regular files are opened, so a pipe, a device or a folder named in their place is refused
// at once instead of blocking the program or feeding it without end.
#include <QFileInfo>
#include <QString>

namespace cleanse
{

/// Why `path` is not to be read as an input file ("it is a folder", ...), empty when it is a
/// regular file (a link to one included) or does not exist (opening it then says so), and, with
/// `maxBytes` above 0, holds at most that many bytes.
inline QString notAnInputFile(const QString &path, qint64 maxBytes = 0)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (!info.isFile())
        return QStringLiteral("it is no regular file (a pipe, a device or a socket)");
    if (maxBytes > 0 && info.size() > maxBytes)
        return QStringLiteral("it holds %1 bytes, more than the %2 such a file can hold")
            .arg(info.size())
            .arg(maxBytes);
    return QString();
}

/// Journals are read whole by the history: no cleanse writes one this large.
inline constexpr qint64 kMaxJournalBytes = qint64(1) << 30;
/// A supplier list is read whole before anything else is done.
inline constexpr qint64 kMaxSupplierListBytes = 16 << 20;
/// An undo's record beside its journal is one short line.
inline constexpr qint64 kMaxUndoRecordBytes = 64 << 10;

} // namespace cleanse
