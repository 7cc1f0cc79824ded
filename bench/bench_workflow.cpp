// Times the three cleanse steps through the workflow, without a window and with the default
// decisions (every listed supplier ticked, the proposal as made), on demo store databases.
//   bench_workflow [--scales 1,5] [--keep DIR]
#include "app/CleanseWorkflow.h"
#include "bench/DirectReview.h"
#include "db/DemoDatabase.h"
#include "services/uLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace
{

struct StepFigures {
    const char *name;
    double ms = 0;
    qint64 statements = 0;
};

void runScale(double scale, const QString &folder)
{
    const QDate asOf(2026, 6, 15);
    const QString path = QStringLiteral("%1/bench-scale-%2.fdb").arg(folder).arg(scale);
    QFile::remove(path);
    QElapsedTimer t;
    t.start();
    DemoOptions options;
    options.scale = scale;
    options.asOf = asOf;
    const DemoSummary summary = demodb::createDemoDatabase(path, options, true);
    std::printf("scale %g: demo database with %d suppliers (%d listed), %d products, %d sales lines built in "
                "%.1f s\n",
                scale, summary.suppliers, summary.listedSuppliers, summary.products, summary.salesLines,
                double(t.elapsed()) / 1000.0);

    cleanse::setToday(asOf);
    CleanseWorkflow wf;
    wf.conx().setParam(QStringLiteral("database"), path);
    wf.conx().connect();

    StepFigures steps[3] = {{"load supplier list"}, {"check affected products"}, {"apply the cleanse"}};
    const auto timed = [&](StepFigures &f, const std::function<void()> &step) {
        const qint64 before = wf.statementsExecuted();
        QElapsedTimer st;
        st.start();
        step();
        f.ms = double(st.nsecsElapsed()) / 1e6;
        f.statements = wf.statementsExecuted() - before;
    };
    timed(steps[0], [&] { wf.LoadSupplierFile(); });
    timed(steps[1], [&] { wf.CheckAffectedProducts(); });
    const int products = wf.cdsPrd().recordCount();
    int retired = 0;
    for (wf.cdsPrd().first(); !wf.cdsPrd().eof(); wf.cdsPrd().next())
        retired += wf.cdsPrd().fieldByName(QStringLiteral("DEACTIVATE")).asInteger() == 1;

    // The same review statements for the same suppliers and products, straight on the OO API.
    std::vector<benchreview::Work> work;
    wf.cdsSup().first();
    wf.cdsPrd().first();
    for (MemTable &sup = wf.cdsSup(); !sup.eof(); sup.next())
        work.push_back({int(sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger()), {}});
    wf.cdsSup().first();
    for (MemTable &prd = wf.cdsPrd(); !prd.eof(); prd.next()) {
        const int supp = int(prd.fieldByName(QStringLiteral("ORIGINAL_SUPP_ID")).asInteger());
        for (auto &w : work)
            if (w.supplier == supp)
                w.sids.push_back(int(prd.fieldByName(QStringLiteral("SID")).asInteger()));
    }
    wf.cdsPrd().first();
    double directMs = 0;
    {
        benchreview::Direct direct(path);
        QElapsedTimer dt;
        dt.start();
        const benchreview::Totals t = direct.run(work, benchreview::day(cleanse::twelveMonthsBefore(asOf)),
                                                 benchreview::day(asOf), false, false);
        if (t.rows != products)
            throw std::runtime_error("the direct loop listed another number of products");
        directMs = double(dt.nsecsElapsed()) / 1e6;
    }

    timed(steps[2], [&] { wf.StartProcessing(); });

    std::printf("  %d suppliers matched, %d products listed, %d proposed for retirement\n",
                wf.cdsSup().recordCount(), products, retired);
    std::printf("  %-26s %10s %11s %16s\n", "step", "ms", "statements", "us per product");
    for (const StepFigures &f : steps)
        std::printf("  %-26s %10.1f %11lld %16.1f\n", f.name, f.ms, static_cast<long long>(f.statements),
                    products ? f.ms * 1000.0 / products : 0.0);
    std::printf("  review statements straight on the OO API: %.1f ms; step two / direct = %.2f\n", directMs,
                directMs > 0 ? steps[1].ms / directMs : 0.0);
    wf.conx().disconnect();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption scalesOpt(QStringLiteral("scales"), QStringLiteral("Comma-separated scales."),
                                       QStringLiteral("LIST"), QStringLiteral("1,5"));
    const QCommandLineOption keepOpt(
        QStringLiteral("keep"), QStringLiteral("Folder for the databases (kept)."), QStringLiteral("DIR"));
    p.addOptions({scalesOpt, keepOpt});
    p.addHelpOption();
    p.process(app);

    // Log lines of the apply go to a scratch folder, not beside the program.
    QTemporaryDir scratch;
    qputenv("VQ32_LOG_DIR", (scratch.path() + QStringLiteral("/logs")).toLocal8Bit());
    qputenv("VQ32_REGISTRY_MACHINE", (scratch.path() + QStringLiteral("/machine.reg")).toLocal8Bit());
    qputenv("VQ32_REGISTRY_USER", (scratch.path() + QStringLiteral("/user.reg")).toLocal8Bit());
    InitialiseLog();

    const QString folder = p.isSet(keepOpt) ? p.value(keepOpt) : scratch.path();
    try {
        for (const QString &s : p.value(scalesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
            runScale(s.toDouble(), folder);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    FinaliseLog();
    return 0;
}
