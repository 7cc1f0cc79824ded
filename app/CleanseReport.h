#pragma once
// The command-line proposal: steps one and two run read-only, printed as CSV.
#include <QString>

class CleanseWorkflow;

namespace cleanse
{

/// The report's header row (no line break).
extern const QString kReportHeader;

/// One CSV field quoted the RFC 4180 way: in double quotes, with inner quotes doubled,
/// only when it holds a comma, a quote or a line break.
QString csvField(const QString &value);

/// The report of the product working set as it stands: header row and one row per product,
/// every line ended by CR LF.
QString reportCsv(CleanseWorkflow &wf);

} // namespace cleanse
