/*
 * Reads a finished child run's merged output into a report, and runs many children at once under
 * one local event loop. readChildResult drops the commit markers and stops at the reported line.
 * runInParallel caps how many children run, fills each run's result slot as it ends, and hands
 * results to the callback strictly by index. Once a stop is pending, no new child starts; any
 * still running are terminated and waited for before checkPoint.
 */
#include "app/ParallelRuns.h"

#include "services/Signals.h"

#include <QEventLoop>
#include <QProcess>
#include <memory>
#include <optional>
#include <vector>

namespace cleanse
{

ChildReport readChildResult(const QString &name, const ChildResult &result)
{
    ChildReport report;
    bool sent = false, landed = false;
    const QList<QByteArray> lines = result.output.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line == kChildCommitSent) {
            sent = true;
        } else if (line == kChildCommitted) {
            landed = true;
        } else if (line.startsWith(kChildReported)) {
            // It said what became of its database; what a stop made it print after is no news.
            report.ok = line == QByteArray(kChildReported) + " ok";
            return report;
        } else {
            // Other lines are kept with their newline restored, except after the last piece; "a\n"
            // splits into "a" and "", so its final newline survives.
            report.output += line + (i + 1 < lines.size() ? "\n" : "");
        }
    }
    // A normally ended child with exit status 0 or 1 counts as reported, with 0 meaning ok. A
    // crash, a failed start or any other status falls back to whether the commit-returned marker
    // was seen.
    const bool reported = result.started && !result.crashed && (result.exitCode == 0 || result.exitCode == 1);
    report.ok = reported ? result.exitCode == 0 : landed;
    if (reported)
        return report; // it said what became of its database
    const QString how =
        result.error.isEmpty() ? QStringLiteral("exit status %1").arg(result.exitCode) : result.error;
    if (landed)
        report.ending =
            QStringLiteral("%1: its cleanse was committed and stands, but its run ended before it "
                           "reported (%2); supplier-cleanse --history shows what it did.")
                .arg(name, how);
    else if (sent)
        report.ending =
            QStringLiteral("%1: FAILED: its run ended after it sent its commit (%2), so whether it "
                           "was cleansed is unknown; supplier-cleanse --history shows it.")
                .arg(name, how);
    else
        report.ending =
            QStringLiteral("%1: FAILED: its run ended before it reported (%2); a change it had not "
                           "committed was discarded.")
                .arg(name, how);
    return report;
}

void runInParallel(const QString &program, const QList<QStringList> &runs, int jobs,
                   const std::function<void(qsizetype, const ChildResult &)> &done)
{
    const qsizetype total = runs.size();
    // Slots are indexed like runs. Processes live until return so their output can be read and
    // leftovers terminated.
    std::vector<std::unique_ptr<QProcess>> processes(static_cast<size_t>(total));
    std::vector<std::optional<ChildResult>> results(static_cast<size_t>(total));
    qsizetype nextToStart = 0;
    qsizetype nextToHand = 0;
    int running = 0;
    QEventLoop loop;

    std::function<void()> startMore;
    // Records run i's result with its output, hands over the finished prefix, refills free slots,
    // and quits once all are handed over.
    const auto finish = [&](qsizetype i, ChildResult result) {
        QProcess &p = *processes[size_t(i)];
        result.output = p.readAll();
        results[size_t(i)] = std::move(result);
        --running;
        // Handed over in the list's order; a later run that ended first waits here.
        while (nextToHand < total && results[size_t(nextToHand)]) {
            done(nextToHand, *results[size_t(nextToHand)]);
            ++nextToHand;
        }
        startMore();
        if (nextToHand == total)
            loop.quit();
    };
    startMore = [&] {
        // Example: 5 runs with jobs 2 start runs 0 and 1; each finish frees a slot for the next.
        while (running < jobs && nextToStart < total && !stopsignal::pending()) {
            const qsizetype i = nextToStart++;
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            QProcess *raw = p.get();
            // The loop is the handlers' context object, so they are disconnected when the loop is
            // destroyed at return.
            QObject::connect(raw, &QProcess::finished, &loop,
                             [&, i, raw](int code, QProcess::ExitStatus status) {
                                 ChildResult r;
                                 r.exitCode = code;
                                 r.crashed = status != QProcess::NormalExit;
                                 r.error = r.crashed ? raw->errorString() : QString();
                                 finish(i, std::move(r));
                             });
            QObject::connect(raw, &QProcess::errorOccurred, &loop, [&, i, raw](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart)
                    return; // the others end in finished()
                ChildResult r;
                r.started = false;
                r.error = raw->errorString();
                finish(i, std::move(r));
            });
            // The slot and count are set before start, so finish finds both even if a failed start
            // reports at once.
            processes[size_t(i)] = std::move(p);
            ++running;
            raw->start(program, runs.at(i));
        }
    };

    // With no runs, no finish would ever quit the loop.
    if (total == 0)
        return;
    startMore();
    // Skipped when every run already ended inside startMore, since a quit before exec has no
    // effect.
    if (nextToHand < total)
        loop.exec(); // a stop signal ends it too
    if (nextToHand < total) {
        // Stopped: every child still running rolls back on SIGTERM as on any stop.
        for (const auto &p : processes)
            if (p && p->state() != QProcess::NotRunning)
                p->terminate();
        // All are asked to terminate first and then waited for, so they wind down together.
        for (const auto &p : processes)
            if (p && p->state() != QProcess::NotRunning)
                p->waitForFinished(-1);
    }
    stopsignal::checkPoint();
}

} // namespace cleanse
