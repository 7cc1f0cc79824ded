// Cost of one progress step in a shown window: the steps between whole-percentage changes
// (labels only) and a full run including the steps that move the bar and process events.
// Prints microseconds per step: min, median and max of five repetitions.
// Run: bench_progress [items]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "bench/Repeat.h"
#include "services/uProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{

void report(const char *name, qint64 steps, const std::function<qint64()> &run)
{
    const benchrepeat::Spread us = benchrepeat::repeat(
        benchrepeat::DefaultRepeats, [&] { return double(run()) / 1000.0 / double(steps); });
    benchrepeat::print(qPrintable(QStringLiteral("%1 (%2 steps)").arg(QLatin1String(name)).arg(steps)), us,
                       "us/step");
}

} // namespace

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (items <= 0)
        return 1;

    // A million items: the percentage changes every 10,000 steps, so nearly all steps are cheap.
    report("StepProgress, whole run", items, [items] {
        TProgress progress(poBar, true);
        progress.InitialiseProgress(items);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < items; ++i)
            progress.StepProgress();
        return t.nsecsElapsed();
    });
    // 100 items: every step changes the percentage, moves the bar and processes events.
    const int runs = 200;
    report("StepProgress, every step a new percentage", qint64(runs) * 100, [] {
        TProgress progress(poBar, true);
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < runs; ++r) {
            progress.InitialiseProgress(100);
            for (int i = 0; i < 100; ++i)
                progress.StepProgress();
        }
        return t.nsecsElapsed();
    });
    return 0;
}
