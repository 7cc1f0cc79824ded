#pragma once
// The registry editor's export format: a parser that imports a file as the registry editor would
// (and lists every line it would drop) and a writer that exports a tree as the registry editor does.
// Text only: no file and no lock is involved.
#include "platform/registry/RegTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace regstore
{

/// A line the importer rejects or ignores.
struct RegParseIssue {
    int line = 0;
    QString reason;
    QString text; ///< the line as read
};

/// A write refused because the file has lines the store skipped on reading: writing it would
/// drop them. Names the file and the first such line.
class RegSkippedLinesError : public RegFormatError
{
public:
    RegSkippedLinesError(const QString &file, const RegParseIssue &first);
};

/// What the importer made of a file: the keys it would import and every line it would drop.
struct RegParseResult {
    RegTree tree;
    QList<RegParseIssue> issues; ///< in line order
    /// False when the header is missing or wrong: then nothing is read.
    bool readable = true;
};

/// Parses a whole file: UTF-16LE after a byte-order mark, else 8-bit text (UTF-8, or the
/// Windows-1252 code page for a REGEDIT4 file and for lines that are not UTF-8).
RegParseResult parseRegText(const QByteArray &bytes);
/// Parses a whole file; throws RegFormatError naming `fileName` for the first issue.
RegTree parseRegFile(const QByteArray &bytes, const QString &fileName);
/// The tree as the registry editor exports it, in UTF-8 with CR LF line ends.
QByteArray formatRegText(const RegTree &tree);

} // namespace regstore
