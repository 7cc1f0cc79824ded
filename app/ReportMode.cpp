/*
 * Builds the read-only plan for report mode. `makePlan` sets up a workflow and connects it without
 * a window. Inside one snapshot transaction it writes the heading row, loads the supplier list and
 * checks the affected products. After the transaction it appends the report, records the summary,
 * and notes any suppliers whose retired code the supplier code column cannot hold. `runReport`
 * starts the run, sends notices to stderr, and prints the plan and the outcome.
 */
#include "app/ReportMode.h"

#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/SupplierList.h"
#include "db/DatabaseIdentity.h"
#include "services/Notice.h"
#include "services/Signals.h"
#include "services/TerminalProgress.h"

#include <QDateTime>

namespace cleanse
{

QString makePlan(const QString &path, const QDate &asOf, const SupplierList &list,
                 TerminalProgressFactory &progress, Outcome *outcome)
{
    CleanseWorkflow wf;
    wf.setAsOf(asOf);
    wf.setProgressFactory(&progress);
    wf.setSupplierList(list);
    connectHeadless(wf.conx(), path);
    QString plan;
    {
        // Both steps read one snapshot of the store, so a cleanse another program commits
        // meanwhile cannot leave the report half before and half after it; it writes nothing.
        const FbReadTransaction reads(wf.conx(), FbIsolation::Snapshot);
        // The heading row records the database, the as-of date, the current UTC time and the
        // supplier list's identity, so the plan can be matched to its source when it is applied.
        plan = planHeadingRow(cleansedb::identifyDatabase(wf.conx()), wf.asOf(),
                              QDateTime::currentDateTimeUtc(), list.identity()) +
               QStringLiteral("\r\n");
        progress.setStep(QStringLiteral("Supplier list"), QStringLiteral("lines"));
        wf.LoadSupplierFile();
        // With no suppliers, the plan returns early with the report of what was loaded; the
        // outcome gets no summary and no notes.
        if (!wf.working().hasSuppliers()) {
            noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
            return plan + reportCsv(wf);
        }
        progress.setStep(QStringLiteral("Affected products"), QStringLiteral("suppliers"));
        wf.CheckAffectedProducts();
        if (!wf.working().hasProducts())
            noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
    }
    // The report is appended after the transaction's scope has ended.
    plan += reportCsv(wf);
    outcome->summary = reportSummary(wf);
    // The apply refuses suppliers whose retired code the store cannot hold; say so here too.
    try {
        ColumnType column;
        const QList<SupplierRef> refused = wf.unstorableRetiredCodes(&column);
        if (!refused.isEmpty()) {
            outcome->notes << QStringLiteral(
                                  "The cleanse would not start: the store's supplier code column (%1) "
                                  "cannot hold the retired code, \"#\" followed by the supplier id, of "
                                  "%2 listed supplier(s); they must be unticked first:")
                                  .arg(column.sqlName())
                                  .arg(refused.size());
            for (const SupplierRef &s : refused)
                outcome->notes
                    << QStringLiteral("Supplier id %1, code %2, %3").arg(s.id).arg(s.code, s.company);
        }
    } catch (const stopsignal::EStopRequested &) {
        throw;
    } catch (const std::exception &e) {
        outcome->notes << QStringLiteral(
                              "Could not check whether the store can hold the retired supplier codes: %1")
                              .arg(QString::fromUtf8(e.what()));
    }
    return plan;
}

int runReport(const CommandLine &cmd)
{
    const RunStart start = startRun(cmd);
    // A nonzero `refused` is returned as the exit code, and nothing is printed.
    if (start.refused)
        return start.refused;

    StderrNotices notices;
    const NoticesTo sink(notices);
    TerminalProgressFactory progress;
    Outcome outcome;
    printOut(makePlan(start.path, cmd.asOf, *start.list, progress, &outcome));
    printOutcome(outcome);
    return 0;
}

} // namespace cleanse
