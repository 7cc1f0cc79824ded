#pragma once
// Runs the program itself as child processes, a few at a time, and hands their results back
// in the order the runs were listed, whatever order they end in.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace cleanse
{

/// How one child run ended.
struct ChildResult {
    bool started = true;  ///< false when the program could not be started at all
    bool crashed = false; ///< ended by a signal or a crash, not by returning
    int exitCode = -1;    ///< the status it returned (when it did)
    QByteArray output;    ///< its standard output and error, as it wrote them
    QString error;        ///< why it could not be started or waited for
};

/// The lines a child run writes on standard error when its commit goes out and when it has
/// returned; the parent takes them out of what it passes on.
inline constexpr const char *kChildCommitSent = "supplier-cleanse: commit sent";
inline constexpr const char *kChildCommitted = "supplier-cleanse: commit returned";
/// The line a child run writes once it has printed its database's lines, followed by " ok" or
/// " failed": a stop that reaches it after this changes nothing of what it reported.
inline constexpr const char *kChildReported = "supplier-cleanse: reported";

/// What a child run's output says of it, its commit markers taken out.
struct ChildReport {
    QByteArray output; ///< what it printed, less the markers
    bool ok = false;   ///< it reported success, or died after its commit returned
    /// For a run that ended without reporting, the line that says what became of its database.
    QString ending;
};
/// Reads `result` of the child run for the database `name`.
ChildReport readChildResult(const QString &name, const ChildResult &result);

/// Runs `program` once per entry of `runs` (its arguments), at most `jobs` at once. `done` is
/// called on the calling thread for each run in the list's order, as soon as that run and
/// every run before it have ended. After a stop signal no further run starts; the running
/// ones are sent SIGTERM and waited for, and stopsignal::EStopRequested is thrown.
void runInParallel(const QString &program, const QList<QStringList> &runs, int jobs,
                   const std::function<void(qsizetype, const ChildResult &)> &done);

} // namespace cleanse
