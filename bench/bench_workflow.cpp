// Times the three cleanse steps through the workflow, without a window and with the default
// decisions (every listed supplier ticked, the proposal as made), on demo store databases:
// each round on a fresh copy, min, median and max over the rounds.
//   bench_workflow [--scales 1,5] [--rounds N] [--keep DIR]
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "bench/DirectReview.h"
#include "bench/Repeat.h"
#include "db/DemoDatabase.h"
#include "services/uLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace
{

const char *const StepNames[3] = {"load supplier list", "check affected products", "apply the cleanse"};

struct Round {
    double ms[3] = {0, 0, 0};
    qint64 statements[3] = {0, 0, 0};
    double directMs = 0;
    int suppliers = 0, products = 0, retired = 0;
};

// One run of the three steps on `path` (changed by the apply), and the review statements
// straight on the OO API for the same suppliers and products.
Round runOnce(const QString &path, const QDate &asOf)
{
    Round r;
    cleanse::CleanseWorkflow wf;
    wf.setAsOf(asOf);
    wf.conx().setParam(QStringLiteral("database"), path);
    wf.conx().connect();
    const auto timed = [&](int step, const std::function<void()> &work) {
        const qint64 before = wf.statementsExecuted();
        QElapsedTimer st;
        st.start();
        work();
        r.ms[step] = double(st.nsecsElapsed()) / 1e6;
        r.statements[step] = wf.statementsExecuted() - before;
    };
    timed(0, [&] { wf.LoadSupplierFile(); });
    timed(1, [&] { wf.CheckAffectedProducts(); });
    r.suppliers = wf.working().cdsSup().recordCount();
    r.products = wf.working().cdsPrd().recordCount();
    for (wf.working().cdsPrd().first(); !wf.working().cdsPrd().eof(); wf.working().cdsPrd().next())
        r.retired += wf.working().cdsPrd().fieldByName(cleanse::col::kDeactivate).asInteger() == 1;

    std::vector<benchreview::Work> work;
    wf.working().cdsSup().first();
    wf.working().cdsPrd().first();
    for (MemTable &sup = wf.working().cdsSup(); !sup.eof(); sup.next())
        work.push_back({int(sup.fieldByName(cleanse::col::kSuppId).asInteger()), {}});
    wf.working().cdsSup().first();
    for (MemTable &prd = wf.working().cdsPrd(); !prd.eof(); prd.next()) {
        const int supp = int(prd.fieldByName(cleanse::col::kOriginalSuppId).asInteger());
        for (auto &w : work)
            if (w.supplier == supp)
                w.sids.push_back(int(prd.fieldByName(cleanse::col::kSid).asInteger()));
    }
    wf.working().cdsPrd().first();
    {
        benchreview::Direct direct(path);
        QElapsedTimer dt;
        dt.start();
        const benchreview::Totals t = direct.run(work, benchreview::day(cleanse::twelveMonthsBefore(asOf)),
                                                 benchreview::day(asOf), false, true);
        if (t.rows != r.products)
            throw std::runtime_error("the direct loop listed another number of products");
        r.directMs = double(dt.nsecsElapsed()) / 1e6;
    }
    timed(2, [&] { wf.StartProcessing(); });
    wf.conx().disconnect();
    return r;
}

void runScale(double scale, const QString &folder, int rounds)
{
    const QDate asOf(2026, 6, 15);
    const QString path = QStringLiteral("%1/bench-scale-%2.fdb").arg(folder).arg(scale);
    const QString copy = QStringLiteral("%1/bench-scale-%2-round.fdb").arg(folder).arg(scale);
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

    std::vector<Round> done;
    for (int i = 0; i < rounds; ++i) {
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            throw std::runtime_error("cannot copy the demo database for a round");
        done.push_back(runOnce(copy, asOf));
    }
    QFile::remove(copy);

    const Round &first = done.front();
    std::printf("  %d suppliers matched, %d products listed, %d proposed for retirement; %d rounds on fresh "
                "copies\n",
                first.suppliers, first.products, first.retired, rounds);
    std::vector<double> direct, ratio;
    for (const Round &r : done) {
        direct.push_back(r.directMs);
        ratio.push_back(r.directMs > 0 ? r.ms[1] / r.directMs : 0.0);
    }
    for (int step = 0; step < 3; ++step) {
        std::vector<double> ms, perProduct;
        for (const Round &r : done) {
            ms.push_back(r.ms[step]);
            perProduct.push_back(r.products ? r.ms[step] * 1000.0 / r.products : 0.0);
        }
        std::printf("  %s: %lld statements\n", StepNames[step],
                    static_cast<long long>(first.statements[step]));
        benchrepeat::print("  ms", benchrepeat::spread(ms), "ms");
        benchrepeat::print("  per product", benchrepeat::spread(perProduct), "us");
    }
    std::printf("  review statements straight on the OO API, one transaction:\n");
    benchrepeat::print("  ms", benchrepeat::spread(direct), "ms");
    benchrepeat::print("  step two / direct", benchrepeat::spread(ratio), "");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption scalesOpt(QStringLiteral("scales"), QStringLiteral("Comma-separated scales."),
                                       QStringLiteral("LIST"), QStringLiteral("1,5"));
    const QCommandLineOption roundsOpt(QStringLiteral("rounds"), QStringLiteral("Rounds per scale."),
                                       QStringLiteral("N"), QString::number(benchrepeat::DefaultRepeats));
    const QCommandLineOption keepOpt(
        QStringLiteral("keep"), QStringLiteral("Folder for the databases (kept)."), QStringLiteral("DIR"));
    p.addOptions({scalesOpt, roundsOpt, keepOpt});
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
            runScale(s.toDouble(), folder, std::max(1, p.value(roundsOpt).toInt()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    FinaliseLog();
    return 0;
}
