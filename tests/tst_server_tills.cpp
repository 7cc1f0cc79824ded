// The cleanse against a server while the store's tills sell: the apply of a plan, the wizard's
// apply and the undo each commit, every sale a till committed is in the store with its stock
// taken off, and a change to a row of the plan still stops the apply.
#include "app/CleanseWorkflow.h"
#include "app/CommandLine.h"
#include "services/uLog.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "support/UtilsTestEnv.h"
#include "tills/TillSimulator.h"

#include <QDate>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace
{

constexpr double StartingStock = 100;
constexpr int Tills = 3;

/// What a cleanse's run under the tills ended in: its exit status and what it said.
struct RunResult {
    int status = -1;
    QString output;
};

} // namespace

class TestServerTills : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    QString listFile;
    int s1 = 0, s2 = 0, s3 = 0;
    QList<int> affected, other, soldBefore;

    QString database() const { return testserver::databaseOn(db->path()); }

    RunResult runProgram(const QStringList &arguments, QByteArray *out = nullptr)
    {
        const QString program =
            qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
        if (!QFile::exists(program))
            return {-1, QStringLiteral("the program is not built beside the tests (run through CTest)")};
        QProcess p;
        p.start(program, arguments);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return {-1, QStringLiteral("the program did not finish within two minutes")};
        }
        if (out)
            *out = p.readAllStandardOutput();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    /// The plan --report proposes for the store, written to a file; empty when the report failed.
    QString writePlan()
    {
        QByteArray csv;
        const RunResult r = runProgram({QStringLiteral("--report"), QStringLiteral("--database"), database(),
                                        QStringLiteral("--supplier-list"), listFile},
                                       &csv);
        if (r.status != 0) {
            qWarning("%s", qPrintable(r.output));
            return {};
        }
        const QString planFile = env->path() + QStringLiteral("/plan.csv");
        QFile f(planFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size())
            return {};
        return planFile;
    }

    /// A workflow connected through the server with steps one and two done.
    std::unique_ptr<cleanse::CleanseWorkflow> reviewedWorkflow()
    {
        auto wf = std::make_unique<cleanse::CleanseWorkflow>();
        wf->setSupplierListResource(listFile);
        wf->conx().setParam(QStringLiteral("database"), database());
        wf->conx().setParam(QStringLiteral("Password"), testserver::password());
        wf->conx().connect();
        if (!wf->LoadSupplierFile() || !wf->CheckAffectedProducts())
            return nullptr;
        return wf;
    }

    tills::TillOptions tillOptions() const
    {
        tills::TillOptions o;
        o.database = database();
        o.password = testserver::password();
        o.tills = Tills;
        o.salesPerSecond = 25;
        o.affected = affected;
        o.other = other;
        o.affectedShare = 0.5;
        o.linesPerSale = 2;
        o.seed = 7;
        o.maxRunTime = 90s;
        return o;
    }

    /// Starts the tills and waits until they have sold for a while.
    bool startSelling(tills::TillSimulator &sim)
    {
        sim.start();
        return sim.waitForCommitted(20, 30s);
    }

    /// Lets the tills sell a while after the cleanse, then stops them.
    std::vector<tills::SaleRecord> stopSelling(tills::TillSimulator &sim)
    {
        sim.waitForCommitted(sim.committedSoFar() + 20, 30s);
        return sim.stop();
    }

    /// Every sale the tills committed is in the store line for line, no line of a failed sale is,
    /// and every sale of a product the cleanse leaves alone took its quantity off that product's
    /// master stock.
    void verifySales(const std::vector<tills::SaleRecord> &sales, const tills::TillSimulator &sim)
    {
        QVERIFY2(sim.tillErrors().isEmpty(), qPrintable(sim.tillErrors().join(QLatin1Char('\n'))));
        const tills::TillSummary sum = tills::summarize(sales);
        QVERIFY2(sum.failed == 0, qPrintable(QStringLiteral("%1 of %2 sales failed: %3")
                                                 .arg(sum.failed)
                                                 .arg(sum.sales)
                                                 .arg(sum.failures.join(QStringLiteral(" | ")))));
        QMap<QString, int> recorded;
        QMap<int, double> soldOther;
        for (const tills::SaleRecord &sale : sales) {
            if (!sale.committed())
                continue;
            recorded[QStringLiteral("%1/%2").arg(sale.tillNo).arg(sale.saleNo)] = int(sale.lines.size());
            for (const tills::SaleLine &line : sale.lines) {
                if (!other.contains(line.sid))
                    continue;
                QVERIFY2(line.stockChanged, qPrintable(QStringLiteral("a sale of SID %1 changed no master "
                                                                      "stock")
                                                           .arg(line.sid)));
                soldOther[line.sid] += line.qty;
            }
        }
        auto c = testserver::connectTo(db->path());
        FbQuery q(*c);
        q.setSQL(QStringLiteral("select TILL_NO, SALE_NO, count(*) from TBL_SALES_LINES where TILL_NO >= 101 "
                                "group by TILL_NO, SALE_NO"));
        QMap<QString, int> stored;
        for (q.open(); !q.eof(); q.next())
            stored[QStringLiteral("%1/%2").arg(q.fields(0).asInteger()).arg(q.fields(1).asInteger())] =
                int(q.fields(2).asInteger());
        q.close();
        QCOMPARE(stored.size(), recorded.size());
        QCOMPARE(stored, recorded);
        for (const int sid : std::as_const(other)) {
            q.setSQL(QStringLiteral("select QTY_ON_HAND from TBL_MASTER_STOCK where SID = %1").arg(sid));
            q.open();
            QVERIFY(!q.eof());
            QCOMPARE(q.fields(0).asFloat(), StartingStock - soldOther.value(sid));
            q.close();
        }
    }

    /// The retiring suppliers, their master stock and the products without sales are retired;
    /// the staying supplier and its products are not.
    void verifyCleansed()
    {
        auto c = testserver::connectTo(db->path());
        FbQuery q(*c);
        q.setSQL(QStringLiteral("select SUPP_ID, SUPP_CODE, IS_ACTIVE from TBL_SUPPLIERS order by SUPP_ID"));
        QStringList suppliers;
        for (q.open(); !q.eof(); q.next())
            suppliers << q.fields(1).asString() + q.fields(2).asString();
        q.close();
        QCOMPARE(suppliers, (QStringList{QStringLiteral("#%1N").arg(s1), QStringLiteral("#%1N").arg(s2),
                                         QStringLiteral("20001Y")}));
        q.setSQL(QStringLiteral("select count(*) from TBL_MASTER_STOCK where SUPP_ID in (%1, %2)")
                     .arg(s1)
                     .arg(s2));
        q.open();
        QCOMPARE(q.fields(0).asInteger(), 0);
        q.close();
        for (const int sid : std::as_const(affected) + other) {
            q.setSQL(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(sid));
            q.open();
            const bool retired = affected.contains(sid) && !soldBefore.contains(sid);
            QCOMPARE(q.fields(0).asString(), retired ? QStringLiteral("N") : QStringLiteral("Y"));
            q.close();
        }
    }

    /// Everything as it was before the cleanse, stock quantities aside.
    void verifyRestored(const QMap<QString, QStringList> &before)
    {
        auto c = testserver::connectTo(db->path());
        const QStringList leaveOut{QStringLiteral("QTY_ON_HAND"), QStringLiteral("LAST_CHANGED")};
        const QMap<QString, QStringList> now = tableRows(*c, leaveOut);
        for (const char *table : {"TBL_SUPPLIERS", "TBL_PRODUCTS", "TBL_PRODUCT_DETAILS", "TBL_MASTER_STOCK"})
            QCOMPARE(now.value(QLatin1String(table)), before.value(QLatin1String(table)));
    }

    QMap<QString, QStringList> storeRows()
    {
        auto c = testserver::connectTo(db->path());
        return tableRows(*c, {QStringLiteral("QTY_ON_HAND"), QStringLiteral("LAST_CHANGED")});
    }

private slots:
    void init()
    {
        TESTSERVER_REQUIRE();
        env = std::make_unique<testsupport::TempServicesEnv>();
        env->setEnv("ISC_PASSWORD", testserver::password().toUtf8());
        InitialiseLog();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        listFile = writeSupplierListOf(env->path(), {"10001", "10002"});
        QVERIFY(!listFile.isEmpty());
        s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring One"));
        s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Retiring Two"));
        s3 = db->addSupplier(QStringLiteral("20001"), QStringLiteral("Staying"));
        affected.clear();
        other.clear();
        soldBefore.clear();
        const double lastMonth = QDate(1899, 12, 30).daysTo(QDate::currentDate().addDays(-30));
        for (int i = 0; i < 24; ++i) {
            const int supp = i % 2 ? s2 : s1;
            const int sid = db->addSuppliedProduct(QStringLiteral("Affected %1").arg(i), supp, 2.5,
                                                   QStringLiteral("AF-%1").arg(i));
            db->addMasterStock(sid, supp, StartingStock);
            // Every fourth one sold lately, so the plan keeps it; some have the staying supplier too.
            if (i % 4 == 0) {
                db->addSale(sid, 1, lastMonth);
                soldBefore << sid;
            }
            if (i % 3 == 0)
                db->addDetail(sid, s3, QStringLiteral("ST-%1").arg(i), 2.75);
            affected << sid;
        }
        for (int i = 0; i < 8; ++i) {
            const int sid = db->addSuppliedProduct(QStringLiteral("Other %1").arg(i), s3, 1.25,
                                                   QStringLiteral("OT-%1").arg(i));
            db->addMasterStock(sid, s3, StartingStock);
            other << sid;
        }
        // From here on the server has the file.
        db->connection().disconnect();
    }

    void cleanup()
    {
        db.reset();
        FinaliseLog();
        env.reset();
    }

    // Each way of writing a cleanse (or taking one back) gets through while the tills sell, and
    // no till loses a sale to it.
    void cleanseCommitsWhileTillsSell_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("--apply of the report's plan") << "apply";
        QTest::newRow("the wizard's Start Processing") << "wizard";
        QTest::newRow("--undo of the wizard's journal") << "undo";
    }
    void cleanseCommitsWhileTillsSell()
    {
        QFETCH(QString, how);
        const QMap<QString, QStringList> before = storeRows();
        QString planFile, journal;
        std::unique_ptr<cleanse::CleanseWorkflow> wf;
        if (how == QLatin1String("apply")) {
            planFile = writePlan();
            QVERIFY(!planFile.isEmpty());
        } else {
            wf = reviewedWorkflow();
            QVERIFY(wf);
            if (how == QLatin1String("undo")) {
                QVERIFY(wf->StartProcessing());
                journal = wf->lastJournal();
                QVERIFY(!journal.isEmpty());
                wf.reset();
            }
        }

        tills::TillSimulator sim(tillOptions());
        QVERIFY2(startSelling(sim), qPrintable(sim.tillErrors().join(QLatin1Char('\n'))));
        RunResult run;
        if (how == QLatin1String("apply")) {
            run = runProgram({QStringLiteral("--apply"), planFile, QStringLiteral("--database"), database(),
                              QStringLiteral("--supplier-list"), listFile});
        } else if (how == QLatin1String("wizard")) {
            try {
                run.status = wf->StartProcessing() ? 0 : 1;
            } catch (const std::exception &e) {
                run.output = QString::fromUtf8(e.what());
            }
            wf.reset();
        } else {
            run = runProgram({QStringLiteral("--undo"), journal, QStringLiteral("--database"), database()});
        }
        const std::vector<tills::SaleRecord> sales = stopSelling(sim);
        QVERIFY2(run.status == 0, qPrintable(run.output));
        verifySales(sales, sim);
        if (how == QLatin1String("undo"))
            verifyRestored(before);
        else
            verifyCleansed();
    }

    // A row of the plan that another program changes and commits after the report still fails
    // the apply with nothing changed, tills or not: before the apply starts (its check refuses
    // the plan) and once it has checked the plan (its writes meet the change).
    void planChangeStillFailsTheApply_data()
    {
        QTest::addColumn<bool>("whileChecking");
        QTest::newRow("changed before the apply") << false;
        // The apply locks the plan's rows as it checks them: a change in progress is waited for,
        // and the check then sees it.
        QTest::newRow("committed while the apply's check waits for the row") << true;
    }
    void planChangeStillFailsTheApply()
    {
        QFETCH(bool, whileChecking);
        const QString planFile = writePlan();
        QVERIFY(!planFile.isEmpty());
        const QMap<QString, QStringList> before = storeRows();
        auto editor = testserver::connectTo(db->path());
        if (whileChecking)
            editor->startTransaction();
        editor->execImmediate(
            QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = 'NEW-CODE' where SUPP_ID = %1").arg(s1));
        std::atomic<bool> sawWait{false};
        std::thread committer;
        if (whileChecking)
            committer = std::thread([&] {
                sawWait =
                    waitForRunningStatement(*testserver::connectTo(db->path()), QStringLiteral("with lock"));
                editor->commit();
            });
        const auto joined = qScopeGuard([&committer] {
            if (committer.joinable())
                committer.join();
        });

        tills::TillSimulator sim(tillOptions());
        QVERIFY2(startSelling(sim), qPrintable(sim.tillErrors().join(QLatin1Char('\n'))));
        const int status = cleanse::runHeadless(cleanse::parseCommandLine(
            {QStringLiteral("supplier-cleanse"), QStringLiteral("--apply"), planFile,
             QStringLiteral("--database"), database(), QStringLiteral("--supplier-list"), listFile}));
        const std::vector<tills::SaleRecord> sales = stopSelling(sim);
        if (committer.joinable())
            committer.join();
        QCOMPARE(sawWait.load(), whileChecking);
        QCOMPARE(status, 1);
        verifySales(sales, sim);

        const QMap<QString, QStringList> now = storeRows();
        for (const char *table : {"TBL_PRODUCTS", "TBL_PRODUCT_DETAILS", "TBL_MASTER_STOCK"})
            QCOMPARE(now.value(QLatin1String(table)), before.value(QLatin1String(table)));
        FbQuery q(*editor);
        q.setSQL(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS order by SUPP_ID"));
        QStringList suppliers;
        for (q.open(); !q.eof(); q.next())
            suppliers << q.fields(0).asString();
        q.close();
        QCOMPARE(suppliers, (QStringList{"NEW-CODEY", "10002Y", "20001Y"}));
    }
};

QTEST_MAIN(TestServerTills)
#include "tst_server_tills.moc"
