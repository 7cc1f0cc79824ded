#pragma once
// --apply (and --dry-run): an edited plan checked against its database and applied in one
// transaction through the wizard's own last step, or only checked and counted.
#include "app/CommandOptions.h"
#include "app/HeadlessRun.h"

#include <QString>

class TerminalProgressFactory;

namespace cleanse
{

/// Checks the plan in `planFile` against `path` and applies it through the wizard's own last step;
/// with `dryRun` only checks it and counts what the apply would change, writing nothing.
Outcome applyPlan(const QString &path, const QString &planFile, const SupplierList &list,
                  TerminalProgressFactory &progress, bool dryRun);

/// Applies (or with --dry-run checks) the plan --apply names on the database --database names,
/// else on the only registered one.
int runApply(const CommandLine &cmd);

} // namespace cleanse
