#pragma once
// --report: the first two steps run read-only and the proposal printed as a plan (CSV), which
// --apply reads once edited.
#include "app/CommandOptions.h"
#include "app/HeadlessRun.h"

#include <QDate>
#include <QString>

class TerminalProgressFactory;

namespace cleanse
{

/// Runs the first two steps read-only on `path` and returns the plan: the row naming the
/// database, then the report.
QString makePlan(const QString &path, const QDate &asOf, const SupplierList &list,
                 TerminalProgressFactory &progress, Outcome *outcome);

/// Prints the plan of the database --database names, else of the only registered one.
int runReport(const CommandLine &cmd);

} // namespace cleanse
