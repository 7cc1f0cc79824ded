// The program's command-line modes, run as a separate process as an operator would.
#include "app/CleanseReport.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

/// First codes of the embedded wholesaler's list (not "Ovrel").
QStringList listedCodes(int n)
{
    QFile f(QStringLiteral(":/SLISTCSV"));
    QStringList codes;
    if (!f.open(QIODevice::ReadOnly))
        return codes;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QString code = GetFieldSep(1, QString::fromLatin1(line), QStringLiteral(",")).trimmed();
        if (!code.isEmpty() && code != QLatin1String("Ovrel"))
            codes << code;
        if (codes.size() == n)
            break;
    }
    return codes;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString program;

    Run run(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"),
                   dir.filePath(QStringLiteral("machine/registry.reg")));
        env.insert(QStringLiteral("VQ32_REGISTRY_USER"), dir.filePath(QStringLiteral("user/registry.reg")));
        env.insert(QStringLiteral("VQ32_LOG_DIR"), dir.filePath(QStringLiteral("logs")));
        p.setProcessEnvironment(env);
        p.start(program, args);
        Run r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase()
    {
        program = qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
        if (!QFile::exists(program))
            QSKIP("the program is not built beside the tests (run through CTest)");
        QVERIFY(dir.isValid());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("as-of without report") << QStringList{"--as-of", "2026-01-01"};
        QTest::newRow("bad date") << QStringList{"--report", "--as-of", "2026-13-01"};
        QTest::newRow("register without path") << QStringList{"--register-database", "Main"};
        QTest::newRow("report with nothing registered") << QStringList{"--report"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = run(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
    }

    void registerRefusesNamesTheListCannotHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("list separator ;") << "Main;Old"
                                          << "\";\" or \"@\"";
        QTest::newRow("entry separator @") << "Shop@Home"
                                           << "\";\" or \"@\"";
        QTest::newRow("longer than a key name") << QString(256, QLatin1Char('n')) << "at most 255 characters";
    }
    void registerRefusesNamesTheListCannotHold()
    {
        QFETCH(QString, name);
        QFETCH(QString, why);
        auto settings = [this] {
            QByteArray all;
            for (const char *f : {"machine/registry.reg", "user/registry.reg"}) {
                QFile file(dir.filePath(QLatin1String(f)));
                all += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
            }
            return all;
        };
        run({"--list-databases"}); // start-up writes its defaults; compare after those
        const QByteArray before = settings();
        const Run r = run({"--register-database", name, "/data/old.fdb"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(why) && r.err.contains(QStringLiteral("nothing was written")),
                 qPrintable(r.err));
        QCOMPARE(settings(), before);
        // The longest name a key can have is accepted.
        QCOMPARE(run({"--register-database", QString(255, QLatin1Char('k')), "/data/k.fdb"}).exitCode, 0);
        for (const char *f : {"machine/registry.reg", "user/registry.reg"})
            QFile::remove(dir.filePath(QLatin1String(f)));
    }

    void registerAndList()
    {
        QCOMPARE(run({"--register-database", "Demo Store", "/data/demo.fdb"}).exitCode, 0);
        const Run r = run({"--list-databases"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("Demo Store\t/data/demo.fdb\n"));
    }

    void reportOfADatabase()
    {
        const QStringList codes = listedCodes(2);
        QCOMPARE(codes.size(), 2);
        QString path;
        int s1 = 0, p1 = 0, p2 = 0;
        QString cid1, cid2, sku1, sku2;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            s1 = db.addSupplier(codes.at(0), QStringLiteral("Crème, Fraîche & Co"));
            db.addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
            p1 = db.addSuppliedProduct(QStringLiteral("Sold Lately"), s1, 2.5, QStringLiteral("SL-1"));
            p2 = db.addSuppliedProduct(QStringLiteral("Sold Long Ago"), s1, 1.25, QStringLiteral("SA-1"));
            db.addSale(p1, 3, QDateToDateTime(QDate(2026, 3, 1)));
            db.addSale(p2, 4, QDateToDateTime(QDate(2025, 3, 1)));
            const auto one = [&db](const char *col, int sid) {
                return db.scalarText(QStringLiteral("select %1 from TBL_PRODUCTS where SID = %2")
                                         .arg(QLatin1String(col))
                                         .arg(sid));
            };
            cid1 = one("CURRENT_CID", p1);
            cid2 = one("CURRENT_CID", p2);
            sku1 = one("SKU", p1);
            sku2 = one("SKU", p2);
            path = dir.filePath(QStringLiteral("store.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        const auto rowsFor = [&](const char *p2Proposal, const char *p2Sales) {
            return cleanse::kReportHeader + QStringLiteral("\r\n") +
                   QStringLiteral("%1,%2,\"Crème, Fraîche & Co\",%3,%4,%5,SL-1,Sold Lately,2.5,0,3,keep\r\n")
                       .arg(s1)
                       .arg(codes.at(0))
                       .arg(p1)
                       .arg(cid1, sku1) +
                   QStringLiteral(
                       "%1,%2,\"Crème, Fraîche & Co\",%3,%4,%5,SA-1,Sold Long Ago,1.25,0,%6,%7\r\n")
                       .arg(s1)
                       .arg(codes.at(0))
                       .arg(p2)
                       .arg(cid2, sku2, QLatin1String(p2Sales), QLatin1String(p2Proposal));
        };
        // The sale of 1 March 2025 is inside the window on 1 March 2026 and outside a day later.
        Run r = run({"--report", "--database", path, "--as-of", "2026-03-01"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, rowsFor("keep", "4"));
        r = run({"--report", "--database", path, "--as-of", "2026-03-02"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, rowsFor("retire", "0"));
    }

    void reportWithNothingToPropose()
    {
        QString path;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            db.addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
            path = dir.filePath(QStringLiteral("empty.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        const Run r = run({"--report", "--database", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, cleanse::kReportHeader + QStringLiteral("\r\n"));
        QCOMPARE(r.err.trimmed(), QStringLiteral("Supplier file processed. Nothing to do."));
    }

    void reportOfAMissingDatabase()
    {
        const Run r = run({"--report", "--database", dir.filePath(QStringLiteral("missing.fdb"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains(QStringLiteral("missing.fdb")));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
