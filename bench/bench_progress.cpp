// Cost of one progress step in a shown window: the steps between whole-percentage changes
// (labels only) and a full run including the steps that move the bar and process events.
// Run: bench_progress [items]   (offscreen unless QT_QPA_PLATFORM says otherwise)
#include "services/uProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace
{

void report(const char *name, qint64 steps, qint64 nsecs)
{
    std::printf("%-44s %10lld steps %10.3f us/step\n", name, static_cast<long long>(steps),
                double(nsecs) / 1000.0 / double(steps));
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
    {
        TProgress progress(poBar, true);
        progress.InitialiseProgress(items);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < items; ++i)
            progress.StepProgress();
        report("StepProgress, whole run", items, t.nsecsElapsed());
    }
    // 100 items: every step changes the percentage, moves the bar and processes events.
    {
        TProgress progress(poBar, true);
        const int runs = 200;
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < runs; ++r) {
            progress.InitialiseProgress(100);
            for (int i = 0; i < 100; ++i)
                progress.StepProgress();
        }
        report("StepProgress, every step a new percentage", qint64(runs) * 100, t.nsecsElapsed());
    }
    return 0;
}
