// Cost of settings-store operations on a branch file of realistic size: the read that finds its
// value (no write), the write that changes a value (temporary file, fsync, rename), and the
// database list. Prints microseconds per operation: min, median and max of five repetitions.
// Run: bench_regstore [iterations]
#include "bench/Repeat.h"
#include "services/uVQ32Reg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace
{

void measure(const char *name, int n, const std::function<void(int)> &op)
{
    int next = 0;
    const benchrepeat::Spread us = benchrepeat::repeat(benchrepeat::DefaultRepeats, [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            op(next++);
        return double(t.nsecsElapsed()) / 1000.0 / n;
    });
    benchrepeat::print(qPrintable(QStringLiteral("%1 (%2 ops)").arg(QLatin1String(name)).arg(n)), us,
                       "us/op");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("VQ32_REGISTRY_MACHINE", QFile::encodeName(dir.filePath(QStringLiteral("m/registry.reg"))));
    qputenv("VQ32_REGISTRY_USER", QFile::encodeName(dir.filePath(QStringLiteral("u/registry.reg"))));

    {
        TVQ32Reg reg;
        for (int i = 0; i < 20; ++i)
            reg.registerDatabase(QStringLiteral("Shop%1").arg(i), QStringLiteral("/data/shop%1.fdb").arg(i),
                                 QStringLiteral("server:/data/shop%1.fdb").arg(i), i);
        for (int i = 0; i < 100; ++i)
            reg.WriteString(QStringLiteral("Settings\\Group%1").arg(i % 10), QStringLiteral("Value%1").arg(i),
                            QStringLiteral("some setting text %1").arg(i));
        reg.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0);
    }
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("m/registry.reg"))).size();
    std::printf("branch file: %lld bytes\n", static_cast<long long>(size));

    measure("RegReadInteger (stored, no write)", n,
            [](int) { RegReadInteger(QStringLiteral("DebugLevel"), QStringLiteral("Debug"), 0); });
    measure("TVQ32Reg create + ReadString (stored)", n, [](int) {
        TVQ32Reg reg;
        reg.ReadString(QStringLiteral("Settings\\Group3"), QStringLiteral("Value33"), QString());
    });
    measure("getDBDetails (20 databases)", n, [](int) {
        TVQ32Reg reg;
        QStringList list;
        reg.getDBDetails(list, QStringLiteral(";"), QString());
    });
    measure("WriteInteger (changed: fsync + rename)", std::max(1, n / 10), [](int i) {
        TVQ32Reg reg;
        reg.WriteInteger(QStringLiteral("Bench"), QStringLiteral("Counter"), i);
    });
    return 0;
}
