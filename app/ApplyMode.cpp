#include "app/ApplyMode.h"

#include "app/CleanseApply.h"
#include "app/CleansePlan.h"
#include "app/CleanseWorkflow.h"
#include "app/InputFile.h"
#include "app/PlanCheck.h"
#include "app/TransactionOutcome.h"
#include "platform/sql/FbError.h"
#include "services/Failure.h"
#include "services/TerminalProgress.h"
#include "services/uLog.h"

#include <QFile>

namespace cleanse
{

namespace
{

/// "suppliers retired: N; products retired: N; products moved: N; products kept: N."
QString countsText(CleanseWorkflow &wf, const CleanseWorkflow::ApplyCounts &counts)
{
    const int kept = wf.working().productCount() - counts.productsRetired - counts.productsMoved;
    return QStringLiteral(
               "suppliers retired: %1; products retired: %2; products moved: %3; products kept: %4.")
        .arg(counts.suppliersRetired)
        .arg(counts.productsRetired)
        .arg(counts.productsMoved)
        .arg(kept);
}

/// The outcome of a plan whose rows do not match the database.
Outcome refusedPlan(const QString &planFile, const QList<PlanProblem> &problems)
{
    Outcome outcome;
    outcome.ok = false;
    outcome.summary = QStringLiteral("The plan %1 was not applied and nothing was changed: %2 of its rows "
                                     "do not match the database.")
                          .arg(planFile)
                          .arg(problems.size());
    for (const PlanProblem &pr : problems)
        outcome.notes << (pr.line > 0 ? QStringLiteral("Plan line %1: %2").arg(pr.line).arg(pr.text)
                                      : QStringLiteral("Plan: %1").arg(pr.text));
    return outcome;
}

/// The check of an apply and its counts, in one read-only snapshot that locks nothing: no row is
/// written, no journal made, no line of a cleanse logged.
Outcome dryRunPlan(CleanseWorkflow &wf, const QString &planFile, QIODevice &file,
                   TerminalProgressFactory &progress)
{
    progress.setStep(QStringLiteral("Checking the plan"), QStringLiteral("suppliers"));
    const QList<PlanProblem> problems = loadPlan(wf, file);
    if (!problems.isEmpty())
        return refusedPlan(planFile, problems);
    Outcome outcome;
    try {
        const FbReadTransaction reads(wf.conx(), FbIsolation::Snapshot);
        outcome.summary =
            QStringLiteral("Dry run, nothing was changed: applied now, the plan would commit ") +
            countsText(wf, wf.DryRun());
    } catch (const CleanseRefused &e) {
        outcome.ok = false;
        outcome.summary = QString::fromUtf8(e.what());
    }
    return outcome;
}

} // namespace

Outcome applyPlan(const QString &path, const QString &planFile, const SupplierList &list,
                  TerminalProgressFactory &progress, bool dryRun)
{
    Outcome outcome;
    QFile file(planFile);
    const QString notAFile = notAnInputFile(planFile);
    if (!notAFile.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        outcome.ok = false;
        outcome.summary = QStringLiteral("The plan %1 could not be read, so nothing was changed: %2")
                              .arg(planFile, notAFile.isEmpty() ? file.errorString() : notAFile);
        return outcome;
    }

    CleanseWorkflow wf;
    wf.setProgressFactory(&progress);
    wf.setSupplierList(list);
    wf.setReadsSales(false); // the check compares decisions; the plan's sales are for reading
    connectHeadless(wf.conx(), path);
    if (dryRun)
        return dryRunPlan(wf, planFile, file, progress);
    // One read-committed transaction checks and writes. The check locks the plan's suppliers,
    // products and detail rows before it reads them, so no other program can change them between
    // the check and the writes: one that is changing them fails the apply as a lock conflict.
    // The tills' own rows (master stock) are written last, as the sales in progress leave them.
    FbTransaction transaction(wf.conx(), FbIsolation::ReadCommitted);
    progress.setStep(QStringLiteral("Checking the plan"), QStringLiteral("suppliers"));
    QList<PlanProblem> problems;
    try {
        problems = loadPlan(wf, file); // read as it is checked, never whole
    } catch (const FbError &e) {
        const TransactionOutcome outcome = settleFailedTransaction(&transaction, e, false);
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + e.message() + QStringLiteral(" - ") +
                     outcome.sentence(QStringLiteral("cleanse")),
                 0);
        throw OperatorFailure(failureMessage(e, outcome.result), e.kind());
    }
    if (!problems.isEmpty())
        return refusedPlan(planFile, problems);
    progress.setStep(QStringLiteral("Applying"), QStringLiteral("rows"));
    try {
        wf.StartProcessing(transaction);
    } catch (const CleanseRefused &e) {
        outcome.ok = false;
        outcome.summary = QString::fromUtf8(e.what());
        return outcome;
    }

    // The apply's own counts: a move whose detail row went since the check is not counted.
    outcome.summary =
        QStringLiteral("The plan was applied and committed: ") + countsText(wf, wf.lastApplyCounts());
    return outcome;
}

int runApply(const CommandLine &cmd)
{
    const RunStart start = startRun(cmd);
    if (start.refused)
        return start.refused;
    KeptNotices notices;
    const NoticesTo sink(notices);
    TerminalProgressFactory progress;
    const Outcome outcome = applyPlan(start.path, cmd.apply, *start.list, progress, cmd.dryRun);
    printOutcome(outcome);
    return outcome.ok ? 0 : 1;
}

} // namespace cleanse
