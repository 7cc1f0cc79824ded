// Cost of one activity-log line with an empty settings file and with a large one (a full export
// of a store machine's settings, about 1.8 MB). Every line asks for the debug level; the direct
// read of the level (a locked read and parse of the whole file) is measured beside it for
// comparison. Prints min, median and max over several rounds, in microseconds per call.
#include "platform/registry/RegStore.h"
#include "services/uLog.h"
#include "services/uVQ32Reg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

// Rounds of calls, each round running until it has taken `budgetMs` (at least three calls).
void measure(const char *name, int rounds, int budgetMs, const std::function<void()> &op)
{
    op(); // warm up caches and lazily made state
    std::vector<double> us;
    int calls = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        int n = 0;
        while (n < 3 || timer.elapsed() < budgetMs) {
            op();
            ++n;
        }
        us.push_back(double(timer.nsecsElapsed()) / n / 1000.0);
        calls += n;
    }
    std::sort(us.begin(), us.end());
    std::printf("%-60s min %9.2f  median %9.2f  max %9.2f us/call  (%d rounds, %d calls)\n", name, us.front(),
                us[us.size() / 2], us.back(), rounds, calls);
    std::fflush(stdout);
}

// A machine branch as large as a full store export: many keys with a few values each.
QByteArray largeSettings(const QString &root)
{
    regstore::RegTree tree;
    const QString base = root + QLatin1Char('\\') + TVQ32Reg::rootPath();
    tree.create(base + QStringLiteral("\\Debug"))
        ->setValue(regstore::RegValue::fromDWord(QStringLiteral("DebugLevel"), 0));
    for (int i = 0; i < 9000; ++i) {
        regstore::RegKey *k = tree.create(base + QStringLiteral("\\Modules\\Module%1\\Options").arg(i));
        k->setValue(regstore::RegValue::fromString(QStringLiteral("Caption"),
                                                   QStringLiteral("Back office module number %1").arg(i)));
        k->setValue(regstore::RegValue::fromString(QStringLiteral("Path"),
                                                   QStringLiteral("C:\\Store\\Modules\\mod%1.dll").arg(i)));
        k->setValue(regstore::RegValue::fromDWord(QStringLiteral("Flags"), quint32(i)));
    }
    return regstore::formatRegText(tree);
}

void round(const char *label)
{
    const int rounds = 5;
    const int budgetMs = 200;
    const QString title = QString::fromLatin1(label);
    measure(qPrintable(title + QStringLiteral(": writeLog level 0")), rounds, budgetMs,
            [] { writeLog(QStringLiteral("Deactivating 123456 Sample product")); });
    measure(qPrintable(title + QStringLiteral(": writeLog level 1, filtered out")), rounds, budgetMs,
            [] { writeLog(QStringLiteral("trace"), 1); });
    measure(qPrintable(title + QStringLiteral(": getDebugLevel")), rounds, budgetMs, [] { getDebugLevel(); });
    measure(qPrintable(title + QStringLiteral(": level read through the store")), rounds, budgetMs,
            [] { TVQ32Reg().ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0); });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString machine = dir.filePath(QStringLiteral("machine.reg"));
    qputenv("VQ32_REGISTRY_MACHINE", QFile::encodeName(machine));
    qputenv("VQ32_REGISTRY_USER", QFile::encodeName(dir.filePath(QStringLiteral("user.reg"))));
    qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("logs"))));

    CLog log;
    round("empty settings");

    const QByteArray big = largeSettings(TVQ32Reg().rootKeyName());
    QFile f(machine);
    if (!f.open(QIODevice::WriteOnly) || f.write(big) != big.size())
        return 1;
    f.close();
    std::printf("settings file: %lld bytes\n", static_cast<long long>(big.size()));
    round("large settings");
    return 0;
}
