#pragma once
// The check of an edited plan against the store it was made for, which leaves the plan's
// decisions in the working sets as the wizard would after the same review.
#include "app/CleansePlan.h"

#include <QList>
#include <QString>

class QIODevice;

namespace cleanse
{

class CleanseWorkflow;

/// Checks the plan read from `in` against the database `wf` is connected to and the supplier
/// list it uses (a plan made from another list is refused; one that names no list is checked
/// against the list in use like any other plan), reading it in one
/// read-only transaction, and on success leaves the plan's decisions in the working sets, as
/// the wizard would after the same review. Returns every problem found, ordered by line;
/// when there is any, the working sets are not to be applied.
QList<PlanProblem> loadPlan(CleanseWorkflow &wf, QIODevice &in);
/// loadPlan on a text held in memory.
QList<PlanProblem> loadPlan(CleanseWorkflow &wf, const QString &text);

} // namespace cleanse
