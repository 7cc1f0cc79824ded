#pragma once
// A review kept as a plan file: where the window's autosave goes, writing it, opening it.
#include <QString>

class QFile;

namespace cleanse
{

class CleanseWorkflow;

/// Where the review of the database open in `wf` is saved when the window closes with decisions.
QString reviewAutosavePath(CleanseWorkflow &wf);
/// Writes the review in `wf` as a plan to `file` through a temporary file; on failure returns
/// false with `error` set and leaves any older file as it was.
bool writeReviewFile(CleanseWorkflow &wf, const QString &file, QString *error);
/// Opens `in` (named `file`) for reading; returns why it cannot be read, or an empty text.
QString openReviewFile(QFile &in, const QString &file);

} // namespace cleanse
