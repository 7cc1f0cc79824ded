// Times the cleanse steps through the workflow on a given database, once per process, with
// the proposal as made (every listed supplier ticked, products without sales retired, none
// moved): the workflow side of bench/compare_apply.sh and bench/compare_server.sh, whose
// other side is direct_cleanse. The apply changes the database: give it a copy.
//
//   bench_steps --database PATH [--as-of YYYY-MM-DD] [--apply]
//
// Writes "time <step> <cpu seconds> <wall seconds>" per step to standard error, like
// direct_cleanse --times. Log lines go where VQ32_LOG_DIR points (the scripts set it).
#include "app/CleanseWorkflow.h"
#include "services/uLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <ctime>
#include <functional>

namespace
{

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void timed(const char *step, const std::function<void()> &work)
{
    const double c0 = cpuSeconds(), w0 = wallSeconds();
    work();
    std::fprintf(stderr, "time %s %.6f %.6f\n", step, cpuSeconds() - c0, wallSeconds() - w0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption dbOpt(QStringLiteral("database"),
                                   QStringLiteral("Database (path or host:path)."), QStringLiteral("PATH"));
    const QCommandLineOption asOfOpt(QStringLiteral("as-of"), QStringLiteral("Today for the sales window."),
                                     QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption applyOpt(QStringLiteral("apply"), QStringLiteral("Run the third step too."));
    p.addOptions({dbOpt, asOfOpt, applyOpt});
    p.addHelpOption();
    p.process(app);
    if (!p.isSet(dbOpt)) {
        std::fprintf(stderr, "--database is required\n");
        return 2;
    }

    InitialiseLog();
    int rc = 0;
    try {
        cleanse::CleanseWorkflow wf;
        if (p.isSet(asOfOpt))
            wf.setAsOf(QDate::fromString(p.value(asOfOpt), Qt::ISODate));
        wf.conx().setParam(QStringLiteral("database"), p.value(dbOpt));
        timed("connect", [&] { wf.conx().connect(); });
        timed("step1", [&] { wf.LoadSupplierFile(); });
        timed("step2", [&] { wf.CheckAffectedProducts(); });
        if (p.isSet(applyOpt))
            timed("apply", [&] { wf.StartProcessing(); });
        std::fprintf(stderr, "rows %d suppliers %d products %lld statements\n",
                     wf.working().cdsSup().recordCount(), wf.working().cdsPrd().recordCount(),
                     static_cast<long long>(wf.statementsExecuted()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 1;
    }
    FinaliseLog();
    return rc;
}
