/*
 * Runs a report or an apply over every registered database, either one after another in this
 * process or, when --jobs is above one, by handing each database to a child run of this same
 * program. runAllDatabases checks the plan folder, the registered list and the supplier list, then
 * walks the entries in order, giving each a plan file inside the folder. An entry whose plan file
 * name is already claimed, or which resolves to no path, fails without being read. In this
 * process, runOneDatabase yields each Outcome and printDatabaseLines prints it at once. With
 * children, Place slots keep the list's order, and handOver prints the waiting slots before each
 * child's forwarded output. A child run handles only its named entry, signals its commit through a
 * commit observer, and returns after that entry.
 */
#include "app/AllDatabasesMode.h"

#include "app/ApplyMode.h"
#include "app/CleansePlan.h"
#include "app/HeadlessRun.h"
#include "app/ParallelRuns.h"
#include "app/ReportMode.h"
#include "db/DatabasePath.h"
#include "db/StoreSettings.h"
#include "services/Failure.h"
#include "services/Signals.h"
#include "services/TerminalProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>
#include <cstdio>
#include <stdexcept>

namespace cleanse
{

namespace
{

/// Prints one database's lines of an all-databases run: its summary, then its notes.
void printDatabaseLines(const QString &name, const Outcome &outcome)
{
    // A success gets an empty prefix, so a failure reads like "shop: FAILED: The plan … could not
    // be written: …".
    printErr(QStringLiteral("%1: %2%3")
                 .arg(name, outcome.ok ? QString() : QStringLiteral("FAILED: "), outcome.summary));
    for (const QString &note : std::as_const(outcome.notes))
        printErr(QStringLiteral("  ") + note);
}

/// Reports or applies one registered database of an all-databases run, on a connection and in
/// transactions of its own.
Outcome runOneDatabase(const CommandLine &cmd, const QString &path, const QString &planFile,
                       const SupplierList &list, TerminalProgressFactory &progress, KeptNotices &notices)
{
    Outcome outcome;
    // notices is shared by every database of the run; clearing it keeps an earlier database's info
    // line from becoming this one's summary.
    notices.infos.clear();
    try {
        if (cmd.report) {
            const QString plan = makePlan(path, cmd.asOf, list, progress, &outcome);
            // QSaveFile replaces the plan only on commit, so a failed write leaves no half-written
            // plan under planFile.
            QSaveFile out(planFile);
            const QByteArray bytes = plan.toUtf8();
            // A short write counts as a failure too, as does a failed commit.
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                throw std::runtime_error(QStringLiteral("The plan %1 could not be written: %2")
                                             .arg(planFile, out.errorString())
                                             .toStdString());
            // With no summary from makePlan, the first kept info notice stands in, else "Nothing
            // to do."; the plan's path is appended either way.
            if (outcome.summary.isEmpty())
                outcome.summary = notices.infos.value(0, QStringLiteral("Nothing to do."));
            outcome.summary += QStringLiteral(" Plan: %1").arg(planFile);
        } else if (!QFileInfo::exists(planFile)) {
            // Every registered store is meant: one left without a plan is not cleansed.
            outcome.ok = false;
            outcome.summary =
                QStringLiteral("There is no plan %1 for it, so nothing was changed.").arg(planFile);
        } else {
            // The apply's outcome replaces this one whole, notes included.
            outcome = applyPlan(path, planFile, list, progress, cmd.dryRun);
        }
    } catch (const stopsignal::EStopRequested &) {
        // A stop ends the whole run instead of counting as one failed database.
        throw;
    } catch (const std::exception &e) {
        outcome.ok = false;
        outcome.summary = failureMessage(e).simplified(); // one line per database
    }
    return outcome;
}

/// The arguments of a child run that takes the registered database `name` alone.
QStringList childArguments(const CommandLine &cmd, const QString &name)
{
    // No --jobs is passed on; a child would not start children anyway, since inChildren needs an
    // empty oneDatabase.
    QStringList args{QStringLiteral("--all-databases"), QStringLiteral("--one-database"), name};
    if (cmd.report) {
        args << QStringLiteral("--report") << QStringLiteral("--output") << cmd.output;
        // The as-of date goes to the child in ISO form only when set.
        if (cmd.asOf.isValid())
            args << QStringLiteral("--as-of") << cmd.asOf.toString(Qt::ISODate);
    } else {
        args << QStringLiteral("--apply") << cmd.apply;
        if (cmd.dryRun)
            args << QStringLiteral("--dry-run");
    }
    if (!cmd.supplierList.isEmpty())
        args << QStringLiteral("--supplier-list") << cmd.supplierList;
    return args;
}

} // namespace

int runAllDatabases(const CommandLine &cmd)
{
    // In report mode the folder receives the plans, in apply mode it must already hold them.
    const QString folder = cmd.report ? cmd.output : cmd.apply;
    if (cmd.report && !QDir().mkpath(folder)) {
        printErr(QStringLiteral("The folder %1 for the plans could not be made; nothing was read or changed.")
                     .arg(folder));
        // A folder that cannot be made returns 1, while a missing apply folder or an empty
        // registry returns 2.
        return 1;
    }
    if (!cmd.report && !QFileInfo(folder).isDir()) {
        printErr(QStringLiteral("--apply with --all-databases takes the folder of the plans, and %1 is no "
                                "folder; nothing was changed.")
                     .arg(folder));
        return 2;
    }
    const QList<RegisteredDatabase> entries = cleansedb::registeredDatabases();
    if (entries.isEmpty()) {
        printErr(QStringLiteral("No database is registered; register them with --register-database."));
        return 2;
    }
    const std::optional<SupplierList> list = supplierListFor(cmd);
    // Without a supplier list the run ends before any database is touched.
    if (!list)
        return 1;

    KeptNotices notices;
    const NoticesTo sink(notices);
    TerminalProgressFactory progress;
    const bool child = !cmd.oneDatabase.isEmpty();
    const bool inChildren = cmd.jobs > 1 && !child;
    // A child tells its parent when its commit goes out and when it has returned, so a child that
    // dies on the way is not reported as having changed nothing.
    if (child)
        stopsignal::setCommitObserver([](const QString &, bool landed) {
            printErr(QLatin1String(landed ? kChildCommitted : kChildCommitSent));
        });
    // Clears the observer on every return or throw, so it does not outlive this run.
    const auto unobserve = qScopeGuard([child] {
        if (child)
            stopsignal::setCommitObserver({});
    });
    // Keyed by the lower-cased file name: if "Shop" and "shop" both map to the same lower-cased
    // name, the second one registered is refused.
    QHash<QString, QString> fileOwner; // plan file name -> database that has it
    // Each database in the list's order: its outcome, or (inChildren) the child run that has it.
    struct Place {
        QString name;
        Outcome outcome;
        // Index into runs, or -1 when the outcome is already final (refused, or run in this
        // process).
        qsizetype run = -1;
    };
    QList<Place> places;
    QList<QStringList> runs;
    int failed = 0;
    for (const RegisteredDatabase &entry : entries) {
        const QString name = entry.name;
        // A child skips every other entry and returns when it reaches its own.
        if (child && name != cmd.oneDatabase)
            continue;
        const QString fileName = planFileName(name);
        const QString planFile = QDir(folder).filePath(fileName);
        Place slot{name, {}, -1};
        const RegisteredPath resolved = resolveRegisteredDatabase(entry);
        if (fileOwner.contains(fileName.toLower())) {
            slot.outcome.ok = false;
            slot.outcome.summary =
                QStringLiteral("Its plan would be the file %1, which belongs to \"%2\"; nothing was "
                               "read or changed. Register it under a name that differs in more "
                               "than case or the characters a file name cannot hold.")
                    .arg(fileName, fileOwner.value(fileName.toLower()));
        } else if (resolved.path.isEmpty()) {
            slot.outcome.ok = false;
            slot.outcome.summary = resolved.note.isEmpty()
                                       ? QStringLiteral("It has no local path; nothing was read or changed.")
                                       : resolved.note;
        } else {
            // Only a database that is actually run claims its file name; a refused one leaves it
            // free.
            fileOwner.insert(fileName.toLower(), name);
            if (inChildren) {
                slot.run = runs.size();
                runs << childArguments(cmd, name);
            } else {
                slot.outcome = runOneDatabase(cmd, resolved.path, planFile, *list, progress, notices);
            }
        }
        if (inChildren) {
            places << slot;
        } else {
            // Each false ok adds one.
            failed += !slot.outcome.ok;
            printDatabaseLines(name, slot.outcome);
        }
        if (child) {
            printErr(QLatin1String(kChildReported) +
                     (slot.outcome.ok ? QStringLiteral(" ok") : QStringLiteral(" failed")));
            return slot.outcome.ok ? 0 : 1; // the parent counts and sums up
        }
    }
    // Reached only by a child whose name is no longer among the registered entries.
    if (child) {
        printErr(QStringLiteral("%1: FAILED: it is no longer registered; nothing was read or changed.")
                     .arg(cmd.oneDatabase));
        return 1;
    }

    if (inChildren) {
        // Index of the first slot not yet printed; slots are printed strictly in list order.
        qsizetype printed = 0;
        const auto printUpTo = [&](qsizetype end) {
            for (; printed < end; ++printed) {
                failed += !places.at(printed).outcome.ok;
                printDatabaseLines(places.at(printed).name, places.at(printed).outcome);
            }
        };
        // Example: with places [A run 0, B refused, C run 1], handOver(0) forwards A and sets
        // printed to 1; handOver(1) finds C at index 2, prints B first, then forwards C's output
        // and sets printed to 3.
        const auto handOver = [&](qsizetype run, const ChildResult &result) {
            qsizetype at = printed;
            while (places.at(at).run != run)
                ++at;
            printUpTo(at);
            // The child printed its own lines; they pass through as they are, less
            // its commit markers.
            const ChildReport report = readChildResult(places.at(at).name, result);
            // The child's bytes go to stderr unchanged and are flushed at once, so they come
            // before the lines printed after them.
            std::fwrite(report.output.constData(), 1, size_t(report.output.size()), stderr);
            std::fflush(stderr);
            failed += !report.ok;
            if (!report.ending.isEmpty())
                printErr(report.ending);
            printed = at + 1;
        };
        try {
            // applicationFilePath starts this same executable for each child's arguments.
            runInParallel(QCoreApplication::applicationFilePath(), runs, cmd.jobs, handOver);
        } catch (const stopsignal::EStopRequested &stop) {
            // Every store still gets its line, and the run its summary, before the stop ends it.
            for (qsizetype at = printed; at < places.size(); ++at)
                if (places.at(at).run >= 0)
                    places[at].outcome = {false,
                                          QStringLiteral("not started: the run was stopped by %1 first, so "
                                                         "nothing was read or changed.")
                                              .arg(stopsignal::signalName(stop.signal())),
                                          {}};
            printUpTo(places.size());
            printErr(QStringLiteral("%1 of %2 database(s) done, %3 failed.")
                         .arg(entries.size() - failed)
                         .arg(entries.size())
                         .arg(failed));
            // Rethrown after the summary so that the stop still ends the program.
            throw;
        }
        printUpTo(places.size());
    }
    // For example, 5 entries with 2 failures print "3 of 5 database(s) done, 2 failed."
    printErr(QStringLiteral("%1 of %2 database(s) done, %3 failed.")
                 .arg(entries.size() - failed)
                 .arg(entries.size())
                 .arg(failed));
    return failed ? 1 : 0;
}

} // namespace cleanse
