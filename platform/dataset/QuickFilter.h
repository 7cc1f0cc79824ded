#pragma once
// The data grid's quick filter as a record test: keeps the records in which any of the shown
// fields (other than "STATUS") contains the filter text, ASCII letters compared without case.
#include <QString>
#include <QStringList>

class MemTable;

/// One filter text, upper-cased once when the filter changes rather than per record and field.
class TQuickFilter
{
public:
    explicit TQuickFilter(const QString &text = QString()) : fWanted(foldAscii(text)) {}

    /// The filter text as compared (ASCII letters upper-cased).
    const QString &wanted() const { return fWanted; }
    /// True when the current record of `table` passes: the text occurs in one of the fields named
    /// by `fieldNames` other than "STATUS", or no such field is named. A name the table lacks
    /// throws MemTableError.
    bool accepts(MemTable &table, const QStringList &fieldNames) const;

    /// Upper case of ASCII letters only, as the filter compares; other characters stay as they are.
    static QString foldAscii(QString text);

private:
    QString fWanted;
};
