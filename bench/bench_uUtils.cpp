// Costs of the text routines and of one activity-log line (settings read, folder check,
// open/append/close). Prints nanoseconds per call: min, median and max of five repetitions.
#include "bench/Repeat.h"
#include "services/uLog.h"
#include "services/uUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace
{

void measure(const char *name, int iterations, const std::function<void()> &op)
{
    op(); // warm up caches and lazily made state
    const benchrepeat::Spread ns = benchrepeat::repeat(benchrepeat::DefaultRepeats, [&] {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < iterations; ++i)
            op();
        return double(timer.nsecsElapsed()) / iterations;
    });
    benchrepeat::print(qPrintable(QStringLiteral("%1 (%2 calls)").arg(QLatin1String(name)).arg(iterations)),
                       ns, "ns/call");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VQ32_REGISTRY_MACHINE", QFile::encodeName(dir.filePath("machine.reg")));
    qputenv("VQ32_REGISTRY_USER", QFile::encodeName(dir.filePath("user.reg")));
    qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath("logs")));

    QStringList parts;
    for (int i = 0; i < 1000; ++i)
        parts << QStringLiteral("field%1").arg(i);
    const QString list = parts.join(QLatin1Char(','));
    volatile qsizetype sink = 0;

    measure("GetFieldSep(500, 1000 fields)", 20000,
            [&] { sink = sink + GetFieldSep(500, list, ",").size(); });
    measure("FieldCountSep(1000 fields)", 20000, [&] { sink = sink + FieldCountSep(list, ","); });
    measure("ReplaceField(500, 1000 fields)", 5000, [&] {
        TSeparatorScope scope(",");
        sink = sink + ReplaceField(500, list, "x").size();
    });
    measure("GetField(2, selection entry)", 200000,
            [&] { sink = sink + GetField(2, "7@N@Main shop@x").size(); });
    measure("FormatMoney(2, thousands)", 200000,
            [&] { sink = sink + FormatMoney(2, true, false, 12345678900).size(); });
    measure("DateToText", 200000, [&] { sink = sink + DateToText("/", false, 45356.5).size(); });
    measure("ParseTypedDate(\"15.06.85\")", 100000,
            [&] { sink = sink + qsizetype(ParseTypedDate("15.06.85")); });

    CLog log;
    measure("writeLog level 0 (weekly file)", 2000,
            [] { writeLog(QStringLiteral("Retired product 123456")); });
    measure("writeLog level 1, filtered out", 2000, [] { writeLog(QStringLiteral("trace"), 1); });
    return sink == -1 ? 1 : 0;
}
