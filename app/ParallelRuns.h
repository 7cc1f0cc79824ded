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

/// Runs `program` once per entry of `runs` (its arguments), at most `jobs` at once. `done` is
/// called on the calling thread for each run in the list's order, as soon as that run and
/// every run before it have ended. After a stop signal no further run starts; the running
/// ones are sent SIGTERM and waited for, and stopsignal::EStopRequested is thrown.
void runInParallel(const QString &program, const QList<QStringList> &runs, int jobs,
                   const std::function<void(qsizetype, const ChildResult &)> &done);

} // namespace cleanse
