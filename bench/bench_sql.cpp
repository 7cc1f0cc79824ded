// The product-review statements through the data layer against the same work
// written directly on the Firebird OO API, on a scale-1 demo database (embedded).
//
//   bench_sql [--db PATH] [--iterations N] [--rounds R] [--scale S]
//
// Without --db a demo database is built in a temporary folder first. The work is
// the review step's: per supplier the product listing, and per listed product
// (N of them, default 20,000) the count of alternative suppliers and the
// twelve-month sales sum, with the text of the reused query replaced each time.
#include "bench/DirectReview.h"
#include "bench/Repeat.h"
#include "db/DemoDatabase.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbDateTime.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <firebird/Interface.h>
#include <functional>
#include <ibase.h>
#include <stdexcept>
#include <vector>

using namespace Firebird;
using namespace benchreview;

namespace
{

Totals viaLayer(FbConnection &conx, const std::vector<Work> &work, double dat1, double dat2)
{
    FbQuery q1(conx);
    FbQuery q2(conx);
    Totals t;
    for (const Work &w : work) {
        q1.close();
        q1.setSQL(ListingSql);
        q1.params(0).setAsInteger(w.supplier);
        q1.open();
        size_t listed = 0;
        while (!q1.eof() && listed < w.sids.size()) {
            const qint64 sid = q1.fieldByName("SID").asInteger();
            q1.fieldByName("CID").asInteger();
            q1.fieldByName("SKU").asInteger();
            q1.fieldByName("DESCRIPTION").asString();
            q1.fieldByName("COMPANY").asString();
            q1.fieldByName("PRODUCT_CODE").asString();
            q1.fieldByName("SELL_PRICE").asFloat();
            ++t.rows;
            ++listed;

            q2.close();
            q2.setSQL(CountSql);
            q2.params(0).setAsInteger(sid);
            q2.params(1).setAsInteger(w.supplier);
            q2.open();
            t.count += q2.fields(0).asInteger();
            q2.close();

            q2.setSQL(SalesSql);
            q2.paramByName("SID").setAsInteger(sid);
            q2.paramByName("DAT1").setAsDateTime(dat1);
            q2.paramByName("DAT2").setAsDateTime(dat2);
            q2.open();
            t.sales += q2.fields(0).asFloat();
            q2.close();
            q1.next();
        }
        q1.close();
    }
    return t;
}

// --- directly on the OO API -------------------------------------------------------------------

template <typename F> double seconds(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

// CPU time of this process (the embedded engine runs inside it), which other
// programs on a busy machine do not inflate.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString path;
    int iterations = 20000;
    int rounds = benchrepeat::DefaultRepeats;
    double scale = 1.0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--db" && i + 1 < args.size())
            path = args[++i];
        else if (args[i] == "--iterations" && i + 1 < args.size())
            iterations = args[++i].toInt();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == "--scale" && i + 1 < args.size())
            scale = args[++i].toDouble();
        else {
            std::fprintf(stderr, "usage: bench_sql [--db PATH] [--iterations N] [--rounds R] [--scale S]\n");
            return 2;
        }
    }

    try {
        QTemporaryDir dir;
        const QDate asOf(2025, 3, 15);
        if (path.isEmpty()) {
            path = dir.filePath("bench.fdb");
            DemoOptions o;
            o.scale = scale;
            o.asOf = asOf;
            DemoSummary s;
            const double t = seconds([&] { s = demodb::createDemoDatabase(path, o); });
            std::printf(
                "demo database, scale %g: %d suppliers, %d products, %d sales lines, built in %.1f s\n",
                scale, s.suppliers, s.products, s.salesLines, t);
        }

        FbConnection conx;
        conx.setParam("database", path);
        conx.connect();

        // The review step's own shape: suppliers in order, each listed product in turn,
        // until `iterations` products have had their count and sales read.
        std::vector<Work> work;
        {
            std::vector<int> suppliers;
            FbQuery q(conx);
            q.setSQL("select SUPP_ID from TBL_SUPPLIERS order by SUPP_ID");
            for (q.open(); !q.eof(); q.next())
                suppliers.push_back(int(q.fields(0).asInteger()));
            FbQuery l(conx);
            l.setSQL(ListingSql);
            int total = 0;
            for (size_t i = 0; total < iterations; i = (i + 1) % suppliers.size()) {
                Work w{suppliers[i], {}};
                l.params(0).setAsInteger(suppliers[i]);
                for (l.open(); !l.eof() && total < iterations; l.next(), ++total)
                    w.sids.push_back(int(l.fieldByName("SID").asInteger()));
                l.close();
                if (!w.sids.empty())
                    work.push_back(std::move(w));
            }
        }
        const double dat1 = day(asOf.addMonths(-12));
        const double dat2 = day(asOf);

        // Warm both paths up (page cache, metadata) before timing.
        const std::vector<Work> warm(work.begin(), work.begin() + std::min<size_t>(work.size(), 20));
        viaLayer(conx, warm, dat1, dat2);
        Direct direct(path);
        direct.run(warm, dat1, dat2, false, false);

        FbConnection noCache;
        noCache.setParam("database", path);
        noCache.setParam("StatementCacheSize", "0");
        noCache.connect();

        // The machine may be busy: every variant runs `rounds` times, interleaved, and the
        // spread of each is reported.
        struct Variant {
            Variant(const char *n, std::function<Totals()> r) : name(n), run(std::move(r)) {}
            const char *name;
            std::function<Totals()> run;
            std::vector<double> wall, cpu;
            Totals result;
        };
        std::vector<Variant> variants = {
            {"layer, auto-commit (as the steps ran before)",
             [&] { return viaLayer(conx, work, dat1, dat2); }},
            {"direct OO API, one prepare, same transactions",
             [&] { return direct.run(work, dat1, dat2, false, false); }},
            {"direct OO API, fresh prepare per execution",
             [&] { return direct.run(work, dat1, dat2, true, false); }},
            {"layer without statement cache", [&] { return viaLayer(noCache, work, dat1, dat2); }},
            {"layer, one read transaction (as the steps run)",
             [&] {
                 const FbReadTransaction reads(conx);
                 return viaLayer(conx, work, dat1, dat2);
             }},
            {"direct OO API, one transaction", [&] { return direct.run(work, dat1, dat2, false, true); }},
        };
        for (int r = 0; r < rounds; ++r)
            for (Variant &v : variants) {
                const double c0 = cpuSeconds();
                v.wall.push_back(seconds([&] { v.result = v.run(); }));
                v.cpu.push_back(cpuSeconds() - c0);
            }
        for (const Variant &v : variants)
            if (!(v.result == variants[0].result))
                throw std::runtime_error("the variants read different results");

        const Totals &t = variants[0].result;
        std::printf(
            "%d products reviewed in %zu supplier listings: %d listing, %d count and %d sales executions;"
            " %d rounds\n",
            int(t.rows), work.size(), int(work.size()), int(t.rows), int(t.rows), rounds);
        for (const Variant &v : variants) {
            std::printf("  %s\n", v.name);
            benchrepeat::print("  wall", benchrepeat::spread(v.wall), "s");
            benchrepeat::print("  CPU", benchrepeat::spread(v.cpu), "s");
        }
        auto ratio = [&](size_t a, size_t b, const char *what) {
            const auto m = [](const std::vector<double> &x) { return benchrepeat::spread(x).median; };
            std::printf("  %-48s wall %6.3f  CPU %6.3f (medians)\n", what,
                        m(variants[a].wall) / m(variants[b].wall), m(variants[a].cpu) / m(variants[b].cpu));
        };
        ratio(0, 1, "ratio layer / direct (auto-commit)");
        ratio(4, 5, "ratio layer / direct (one transaction)");
        ratio(3, 0, "layer without / with statement cache");
        ratio(2, 1, "direct fresh prepare / one prepare");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sql: %s\n", e.what());
        return 1;
    }
}
