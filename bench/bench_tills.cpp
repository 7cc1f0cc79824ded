// The cleanse through a Firebird server while the store's tills sell: `--apply` of the store's
// plan, the wizard's apply (the workflow in this process) and `--undo` of an apply's journal,
// each run several times on a fresh copy of a demo store while tills sell at the given rates,
// half of their lines on products the cleanse touches. Prints per case and rate the runs, the
// commits, the retries, the tills' longest and median wait, the sales lost and the cleanse's wall
// time; after the first `--apply` and wizard runs it checks the store against the same plan applied with no
// tills plus the sales the tills committed.
//   bench_tills [--scale 5] [--runs 5] [--rates 10,50] [--tills 4] [--per-till]
//               [--cases apply,wizard,undo] [--tries 3] [--keep DIR] [--program PATH]
// Needs the server of scripts/fbserver.sh: CLEANSE_FB_SERVER and CLEANSE_FB_SERVER_PASSWORD.
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "bench/Repeat.h"
#include "db/DemoDatabase.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "services/uLog.h"
#include "tills/TillSimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace
{

/// Where the runs happen and with what.
struct Setup {
    QString server;   ///< "127.0.0.1/port"
    QString password; ///< SYSDBA's
    QString program;  ///< the supplier-cleanse binary
    QString folder;   ///< databases, plan, logs
    QString demo;     ///< the demo store every run starts from
    QString store;    ///< the copy the runs change (always the same path, so one plan fits all)
    QString plan;
    QString logDir;
    QDate asOf;
    int tills = 4;
    bool perTill = false;
    int tries = 3;
    QList<int> affected, other;

    QString storeOnServer() const { return server + QLatin1Char(':') + store; }
};

/// One run of one case.
struct Run {
    bool committed = false;
    bool committedFirst = false;
    int tries = 0;
    int programRetries = 0; ///< lines of the program's log that say a batch was tried again
    double wallSeconds = 0; ///< first try's start to the final outcome
    QString lastFailure;
    std::vector<tills::SaleRecord> sales;
    int salesLost = 0; ///< committed by a till, missing from the store
};

void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

/// Copies the demo store over the run's store; the server holds neither while no one is attached.
void restoreStore(const Setup &s)
{
    QFile::remove(s.store);
    if (!QFile::copy(s.demo, s.store))
        fail(QStringLiteral("cannot copy %1 to %2").arg(s.demo, s.store));
    QFile::setPermissions(s.store, QFile::ReadOwner | QFile::WriteOwner);
}

std::unique_ptr<FbConnection> connectStore(const Setup &s)
{
    auto c = std::make_unique<FbConnection>();
    c->setParam(QStringLiteral("database"), s.storeOnServer());
    c->setParam(QStringLiteral("Password"), s.password);
    c->connect();
    return c;
}

/// Runs the program; returns its exit status (-1 when it did not end normally) and its standard error.
int runProgram(const Setup &s, const QStringList &arguments, QString *err, QByteArray *out = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_PASSWORD"), s.password);
    p.setProcessEnvironment(env);
    p.start(s.program, arguments);
    if (!p.waitForFinished(30 * 60 * 1000)) {
        p.kill();
        p.waitForFinished();
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

/// Every line of every activity log in the log folder.
QStringList logLines(const Setup &s)
{
    QStringList lines;
    for (const QFileInfo &fi : QDir(s.logDir).entryInfoList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            lines += QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    return lines;
}

int retryLines(const QStringList &lines)
{
    return int(std::count_if(lines.begin(), lines.end(), [](const QString &l) {
        return l.contains(QLatin1String("tried again"), Qt::CaseInsensitive);
    }));
}

/// The journals in the log folder.
QStringList journals(const Setup &s)
{
    return QDir(s.logDir).entryList({QStringLiteral("journal-*.jsonl")}, QDir::Files, QDir::Name);
}

/// The product SIDs of the store's plan (what the cleanse touches) and a sample of the others.
void chooseProducts(Setup &s)
{
    cleanse::CleanseWorkflow wf;
    wf.setAsOf(s.asOf);
    wf.conx().setParam(QStringLiteral("database"), s.storeOnServer());
    wf.conx().setParam(QStringLiteral("Password"), s.password);
    wf.conx().connect();
    wf.LoadSupplierFile();
    wf.CheckAffectedProducts();
    QSet<int> touched;
    MemTable &prd = wf.working().cdsPrd();
    for (prd.first(); !prd.eof(); prd.next())
        touched.insert(int(prd.fieldByName(cleanse::col::kSid).asInteger()));
    prd.first();
    s.affected = touched.values();
    std::sort(s.affected.begin(), s.affected.end());

    FbQuery q(wf.conx());
    q.setSQL(
        QStringLiteral("select p.SID from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID "
                       "where p.IS_ACTIVE = 'Y' and exists (select 1 from TBL_MASTER_STOCK m "
                       "where m.SID = p.SID and m.SUPP_ID = d.SUPP_ID) order by p.SID"));
    QList<int> others;
    for (q.open(); !q.eof(); q.next()) {
        const int sid = int(q.fields(0).asInteger());
        if (!touched.contains(sid))
            others << sid;
    }
    q.close();
    std::mt19937 rng(42);
    std::shuffle(others.begin(), others.end(), rng);
    s.other = others.mid(0, std::max<qsizetype>(s.affected.size(), 500));
    wf.conx().disconnect();
}

tills::TillOptions tillOptions(const Setup &s, double rate, int run)
{
    tills::TillOptions o;
    o.database = s.storeOnServer();
    o.password = s.password;
    o.tills = s.tills;
    o.salesPerSecond = rate;
    o.rateBasis = s.perTill ? tills::RateBasis::PerTill : tills::RateBasis::Total;
    o.affected = s.affected;
    o.other = s.other;
    o.affectedShare = 0.5;
    o.seed = std::uint32_t(1000 + run);
    o.maxRunTime = 60min;
    return o;
}

/// Committed sales whose lines are not all in the store.
int lostSales(const Setup &s, const std::vector<tills::SaleRecord> &sales)
{
    auto c = connectStore(s);
    FbQuery q(*c);
    q.setSQL(QStringLiteral("select TILL_NO, SALE_NO, count(*) from TBL_SALES_LINES where TILL_NO >= 101 "
                            "group by TILL_NO, SALE_NO"));
    QMap<QPair<int, int>, int> stored;
    for (q.open(); !q.eof(); q.next())
        stored[{int(q.fields(0).asInteger()), int(q.fields(1).asInteger())}] = int(q.fields(2).asInteger());
    q.close();
    int lost = 0;
    for (const tills::SaleRecord &sale : sales)
        if (sale.committed() && stored.value({sale.tillNo, sale.saleNo}) != sale.lines.size())
            ++lost;
    return lost;
}

/// Rows of the compared tables as text, sorted; columns a trigger stamps with the time left out.
QMap<QString, QStringList> dumpStore(const Setup &s)
{
    auto c = connectStore(s);
    FbQuery q(*c);
    QMap<QString, QStringList> out;
    for (const char *table :
         {"TBL_PRODUCTS", "TBL_PRODUCT_DETAILS", "TBL_SUPPLIERS", "TBL_MASTER_STOCK", "TBL_SALES_LINES"}) {
        QStringList &rows = out[QLatin1String(table)];
        q.setSQL(QStringLiteral("select * from ") + QLatin1String(table));
        for (q.open(); !q.eof(); q.next()) {
            QStringList cols;
            for (int i = 0; i < q.fieldCount(); ++i) {
                const FbField &f = q.fields(i);
                if (f.name() == QLatin1String("LAST_CHANGED"))
                    continue;
                cols << f.name() + QLatin1Char('=') + (f.isNull() ? QStringLiteral("<null>") : f.asString());
            }
            rows << cols.join(QLatin1Char('|'));
        }
        q.close();
        rows.sort();
    }
    return out;
}

/// The sales' own changes on top of the store as it stands: their lines, and their quantities off
/// the master stock they changed (rows the cleanse deleted stay deleted).
void replaySales(const Setup &s, const std::vector<tills::SaleRecord> &sales)
{
    auto c = connectStore(s);
    FbTransaction tx(*c);
    FbQuery line(*c), stock(*c);
    line.setSQL(QStringLiteral(
        "insert into TBL_SALES_LINES (LINE_ID, SALE_NO, SID, QTY, UNIT_PRICE, TRANS_DATE, "
        "TILL_NO) values (:LINE_ID, :SALE_NO, :SID, :QTY, :UNIT_PRICE, :TRANS_DATE, :TILL_NO)"));
    stock.setSQL(QStringLiteral("update TBL_MASTER_STOCK set QTY_ON_HAND = QTY_ON_HAND - :QTY "
                                "where SID = :SID and SUPP_ID = :SUPP_ID"));
    for (const tills::SaleRecord &sale : sales) {
        if (!sale.committed())
            continue;
        for (const tills::SaleLine &l : sale.lines) {
            line.paramByName(u"LINE_ID").setAsInteger(l.lineId);
            line.paramByName(u"SALE_NO").setAsInteger(sale.saleNo);
            line.paramByName(u"SID").setAsInteger(l.sid);
            line.paramByName(u"QTY").setAsInteger(l.qty);
            if (l.unitPrice.isEmpty())
                line.paramByName(u"UNIT_PRICE").clear();
            else
                line.paramByName(u"UNIT_PRICE").setAsString(l.unitPrice);
            line.paramByName(u"TRANS_DATE").setAsString(l.transDate);
            line.paramByName(u"TILL_NO").setAsInteger(sale.tillNo);
            line.execSQL();
            if (l.stockChanged) {
                stock.paramByName(u"QTY").setAsInteger(l.qty);
                stock.paramByName(u"SID").setAsInteger(l.sid);
                stock.paramByName(u"SUPP_ID").setAsInteger(l.suppId);
                stock.execSQL();
            }
        }
    }
    tx.commit();
}

/// Applies the plan with no tills; throws when it does not commit.
void applyAlone(const Setup &s)
{
    QString err;
    if (runProgram(s, {QStringLiteral("--apply"), s.plan, QStringLiteral("--database"), s.storeOnServer()},
                   &err) != 0)
        fail(QStringLiteral("the apply with no tills failed: ") + err);
}

/// The wizard's apply on a fresh review; the failure's text, empty when it committed.
QString wizardApply(const Setup &s, double *wallSeconds)
{
    cleanse::CleanseWorkflow wf;
    wf.setAsOf(s.asOf);
    wf.conx().setParam(QStringLiteral("database"), s.storeOnServer());
    wf.conx().setParam(QStringLiteral("Password"), s.password);
    wf.conx().connect();
    wf.LoadSupplierFile();
    wf.CheckAffectedProducts();
    const double t0 = benchrepeat::wallSeconds();
    QString failure;
    try {
        if (!wf.StartProcessing())
            failure = QStringLiteral("Start Processing did not run to its end");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    *wallSeconds = benchrepeat::wallSeconds() - t0;
    wf.conx().disconnect();
    return failure;
}

/// One run of `kase` at `rate` on a fresh store.
Run runOnce(const Setup &s, const QString &kase, double rate, int index)
{
    restoreStore(s);
    QString journal;
    if (kase == QLatin1String("undo")) {
        const QStringList before = journals(s);
        applyAlone(s);
        for (const QString &j : journals(s))
            if (!before.contains(j))
                journal = s.logDir + QLatin1Char('/') + j;
        if (journal.isEmpty())
            fail(QStringLiteral("the apply wrote no journal"));
    }
    const int logBefore = int(logLines(s).size());

    Run r;
    tills::TillSimulator sim(tillOptions(s, rate, index));
    sim.start();
    // The tills sell a second before the cleanse starts and a second after it ends.
    std::this_thread::sleep_for(1s);
    const double t0 = benchrepeat::wallSeconds();
    double lastWall = 0;
    while (r.tries < s.tries && !r.committed) {
        ++r.tries;
        QString err;
        int status = 1;
        if (kase == QLatin1String("apply")) {
            status = runProgram(
                s, {QStringLiteral("--apply"), s.plan, QStringLiteral("--database"), s.storeOnServer()},
                &err);
        } else if (kase == QLatin1String("wizard")) {
            err = wizardApply(s, &lastWall);
            status = err.isEmpty() ? 0 : 1;
        } else {
            status = runProgram(
                s, {QStringLiteral("--undo"), journal, QStringLiteral("--database"), s.storeOnServer()},
                &err);
        }
        r.committed = status == 0;
        if (!r.committed)
            r.lastFailure = err.section(QLatin1Char('\n'), 0, 0);
    }
    r.committedFirst = r.committed && r.tries == 1;
    r.wallSeconds = benchrepeat::wallSeconds() - t0;
    std::this_thread::sleep_for(1s);
    r.sales = sim.stop();
    if (!sim.tillErrors().isEmpty())
        fail(sim.tillErrors().join(QLatin1Char('\n')));
    r.programRetries = retryLines(logLines(s).mid(logBefore));
    r.salesLost = lostSales(s, r.sales);
    return r;
}

/// The store after `run` against the same plan applied by `--apply` with no tills plus the run's
/// sales (the wizard's default decisions are the plan's).
QString compareWithIndependentCleanse(const Setup &s, const Run &run)
{
    const QMap<QString, QStringList> withTills = dumpStore(s);
    restoreStore(s);
    if (run.committed)
        applyAlone(s);
    replaySales(s, run.sales);
    const QMap<QString, QStringList> independent = dumpStore(s);
    QStringList differences;
    for (auto it = withTills.cbegin(); it != withTills.cend(); ++it) {
        const QStringList &other = independent.value(it.key());
        if (other == it.value())
            continue;
        const QSet<QString> a(it.value().begin(), it.value().end()), b(other.begin(), other.end());
        differences << QStringLiteral("%1: %2 rows only with the tills, %3 only in the independent cleanse")
                           .arg(it.key())
                           .arg((a - b).size())
                           .arg((b - a).size());
    }
    return differences.isEmpty() ? QStringLiteral("equal (%1)")
                                       .arg(run.committed ? QStringLiteral("cleanse and sales")
                                                          : QStringLiteral("sales only; the apply failed"))
                                 : differences.join(QStringLiteral("; "));
}

void runCase(Setup &s, const QString &kase, double rate, int runs)
{
    std::vector<Run> done;
    QString comparison;
    for (int i = 0; i < runs; ++i) {
        done.push_back(runOnce(s, kase, rate, i));
        if (i == 0 && kase != QLatin1String("undo"))
            comparison = compareWithIndependentCleanse(s, done.back());
    }
    int commits = 0, firstTry = 0, retriedRuns = 0, programRetries = 0, sales = 0, failed = 0, lost = 0,
        retriedSales = 0;
    std::vector<tills::SaleRecord> allSales;
    std::vector<double> walls;
    QStringList failures;
    for (Run &r : done) {
        commits += r.committed;
        firstTry += r.committedFirst;
        retriedRuns += r.tries > 1;
        programRetries += r.programRetries;
        lost += r.salesLost;
        walls.push_back(r.wallSeconds);
        if (!r.lastFailure.isEmpty() && !failures.contains(r.lastFailure))
            failures << r.lastFailure;
        const tills::TillSummary t = tills::summarize(r.sales);
        sales += t.sales;
        failed += t.failed;
        retriedSales += t.retried;
        allSales.insert(allSales.end(), r.sales.begin(), r.sales.end());
    }
    const tills::TillSummary t = tills::summarize(allSales);
    const benchrepeat::Spread wall = benchrepeat::spread(walls);
    std::printf("%-7s %5.0f/s %4d %7d %9d %7d %9d %10.1f %10.1f %7d %6d %6d %6d  %.3f / %.3f / %.3f\n",
                qPrintable(kase), rate, runs, commits, firstTry, retriedRuns, programRetries, t.longestMs,
                t.medianMs, sales, retriedSales, failed, lost, wall.min, wall.median, wall.max);
    for (const QString &f : std::as_const(failures))
        std::printf("        a failed try said: %s\n", qPrintable(f));
    for (const QString &c : std::as_const(t.retryCauses))
        std::printf("        a till tried a sale again after: %s\n", qPrintable(c));
    for (const QString &f : std::as_const(t.failures))
        std::printf("        a till gave up a sale: %s\n", qPrintable(f.section(QLatin1Char('\n'), 0, 0)));
    if (!comparison.isEmpty())
        std::printf("        first run against the plan applied with no tills plus the tills' sales: %s\n",
                    qPrintable(comparison));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption scaleOpt(QStringLiteral("scale"), QStringLiteral("Demo store scale."),
                                      QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption runsOpt(QStringLiteral("runs"), QStringLiteral("Runs per case and rate."),
                                     QStringLiteral("N"), QString::number(benchrepeat::DefaultRepeats));
    const QCommandLineOption ratesOpt(QStringLiteral("rates"),
                                      QStringLiteral("Sales per second, comma-separated."),
                                      QStringLiteral("LIST"), QStringLiteral("10,50"));
    const QCommandLineOption tillsOpt(QStringLiteral("tills"), QStringLiteral("Number of tills."),
                                      QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption perTillOpt(
        QStringLiteral("per-till"), QStringLiteral("The rates are per till (default: all tills together)."));
    const QCommandLineOption casesOpt(QStringLiteral("cases"), QStringLiteral("apply, wizard, undo."),
                                      QStringLiteral("LIST"), QStringLiteral("apply,wizard,undo"));
    const QCommandLineOption triesOpt(QStringLiteral("tries"),
                                      QStringLiteral("Tries of a cleanse that fails, per run."),
                                      QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption keepOpt(
        QStringLiteral("keep"),
        QStringLiteral("Folder for the databases (kept; a demo store there is reused)."),
        QStringLiteral("DIR"));
    const QCommandLineOption programOpt(
        QStringLiteral("program"), QStringLiteral("The supplier-cleanse binary."), QStringLiteral("PATH"));
    p.addOptions(
        {scaleOpt, runsOpt, ratesOpt, tillsOpt, perTillOpt, casesOpt, triesOpt, keepOpt, programOpt});
    p.addHelpOption();
    p.process(app);

    Setup s;
    s.server = qEnvironmentVariable("CLEANSE_FB_SERVER");
    s.password = qEnvironmentVariable("CLEANSE_FB_SERVER_PASSWORD");
    if (s.server.isEmpty() || s.password.isEmpty()) {
        std::fprintf(stderr, "No server: start one with scripts/fbserver.sh and export what it prints "
                             "(bench/tills.sh does both).\n");
        return 2;
    }
    s.program = p.isSet(programOpt)
                    ? p.value(programOpt)
                    : QCoreApplication::applicationDirPath() + QStringLiteral("/../supplier-cleanse");
    if (!QFile::exists(s.program)) {
        std::fprintf(stderr, "The program %s is not built.\n", qPrintable(s.program));
        return 2;
    }
    QTemporaryDir scratch;
    s.folder = QDir(p.isSet(keepOpt) ? p.value(keepOpt) : scratch.path()).absolutePath();
    QDir().mkpath(s.folder);
    // Log lines and journals of the program and of this process go to a scratch folder.
    s.logDir = scratch.path() + QStringLiteral("/logs");
    qputenv("VQ32_LOG_DIR", s.logDir.toLocal8Bit());
    qputenv("VQ32_REGISTRY_MACHINE", (scratch.path() + QStringLiteral("/machine.reg")).toLocal8Bit());
    qputenv("VQ32_REGISTRY_USER", (scratch.path() + QStringLiteral("/user.reg")).toLocal8Bit());
    InitialiseLog();

    const double scale = p.value(scaleOpt).toDouble();
    // The sales window ends yesterday, so the tills' sales never change what the review proposes.
    s.asOf = QDate::currentDate().addDays(-1);
    s.tills = std::max(1, p.value(tillsOpt).toInt());
    s.perTill = p.isSet(perTillOpt);
    s.tries = std::max(1, p.value(triesOpt).toInt());
    s.demo = QStringLiteral("%1/tills-demo-scale-%2-%3.fdb")
                 .arg(s.folder)
                 .arg(scale)
                 .arg(s.asOf.toString(Qt::ISODate));
    s.store = s.folder + QStringLiteral("/tills-store.fdb");
    s.plan = s.folder + QStringLiteral("/tills-plan.csv");
    try {
        if (!QFile::exists(s.demo)) {
            DemoOptions options;
            options.scale = scale;
            options.asOf = s.asOf;
            const double t0 = benchrepeat::wallSeconds();
            const DemoSummary sum = demodb::createDemoDatabase(s.demo, options);
            std::printf(
                "demo store at scale %g: %d suppliers, %d products, %d master-stock rows, %d sales lines, "
                "made in %.1f s\n",
                scale, sum.suppliers, sum.products, sum.masterStock, sum.salesLines,
                benchrepeat::wallSeconds() - t0);
        }
        restoreStore(s);
        QString err;
        QByteArray plan;
        if (runProgram(s,
                       {QStringLiteral("--report"), QStringLiteral("--as-of"), s.asOf.toString(Qt::ISODate),
                        QStringLiteral("--database"), s.storeOnServer()},
                       &err, &plan) != 0)
            fail(QStringLiteral("the report failed: ") + err);
        QFile planFile(s.plan);
        if (!planFile.open(QIODevice::WriteOnly) || planFile.write(plan) != plan.size())
            fail(QStringLiteral("cannot write the plan"));
        planFile.close();
        chooseProducts(s);
        std::printf(
            "store %s at scale %g through %s; %d products the cleanse touches, %d others sold; %d tills, "
            "rates %s, half the lines on touched products; plan: %s\n",
            qPrintable(s.demo), scale, qPrintable(s.server), int(s.affected.size()), int(s.other.size()),
            s.tills, s.perTill ? "per till" : "of all tills together",
            qPrintable(err.section(QLatin1Char('\n'), -1)));
        std::printf("%-7s %7s %4s %7s %9s %7s %9s %10s %10s %7s %6s %6s %6s  %s\n", "case", "rate", "runs",
                    "commits", "first-try", "retried", "prog-retr", "wait-max", "wait-med", "sales", "s-retr",
                    "failed", "lost", "cleanse wall s min / median / max");
        std::printf("%-7s %7s %4s %7s %9s %7s %9s %10s %10s %7s %6s %6s %6s\n", "", "", "", "", "", "runs",
                    "log lines", "ms", "ms", "", "", "", "");
        const int runs = std::max(1, p.value(runsOpt).toInt());
        for (const QString &rate : p.value(ratesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
            for (const QString &kase : p.value(casesOpt).split(QLatin1Char(','), Qt::SkipEmptyParts))
                runCase(s, kase, rate.toDouble(), runs);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    FinaliseLog();
    FbShutdownClient();
    return 0;
}
