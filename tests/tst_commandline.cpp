// The program's command-line modes, run as a separate process as an operator would.
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

    /// Runs the program; `settings` names the folder of its settings files ("" for the shared
    /// one); `stderrFd`, when not -1, becomes its standard error (a terminal, say).
    Run run(const QStringList &args, const QString &settings = QString(), int stderrFd = -1)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString regs = settings.isEmpty() ? QString() : settings + QLatin1Char('/');
        env.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"),
                   dir.filePath(regs + QStringLiteral("machine/registry.reg")));
        env.insert(QStringLiteral("VQ32_REGISTRY_USER"),
                   dir.filePath(regs + QStringLiteral("user/registry.reg")));
        env.insert(QStringLiteral("VQ32_LOG_DIR"), dir.filePath(QStringLiteral("logs")));
        p.setProcessEnvironment(env);
        if (stderrFd != -1)
            p.setChildProcessModifier([stderrFd] { ::dup2(stderrFd, 2); });
        p.start(program, args);
        Run r;
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000)) {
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
        QTest::newRow("undo with report") << QStringList{"--undo", "x.jsonl", "--report"};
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
        // On a machine that never ran the program, not even the start-up's defaults are written.
        const QString fresh = QStringLiteral("fresh-") + QString::fromLatin1(QTest::currentDataTag());
        const Run first = run({"--register-database", name, "/data/old.fdb"}, fresh);
        QCOMPARE(first.exitCode, 2);
        QVERIFY2(!QFileInfo::exists(dir.filePath(fresh)), qPrintable(first.err));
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

    // A settings file without its header cannot be read at all: the program says so plainly,
    // names the file and leaves it as it was.
    void unreadableSettingsFile()
    {
        const QString settings = QStringLiteral("bad-header");
        const QString file = dir.filePath(settings + QStringLiteral("/machine/registry.reg"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        const QByteArray bytes(
            "\r\nWindows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32]\r\n\"Quorvane\"=dword:00000001\r\n");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const Run r = run({"--list-databases"}, settings);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("The program could not start because its settings could not "
                                                 "be read; nothing was changed.")) &&
                     r.err.contains(file) && r.err.contains(QStringLiteral("line 1")),
                 qPrintable(r.err));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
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
        QCOMPARE(
            r.err.trimmed(),
            QStringLiteral("Suppliers to retire: 1; products to retire: 0; products kept: 2; kept products "
                           "left without an active supplier: 2."));
        r = run({"--report", "--database", path, "--as-of", "2026-03-02"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, rowsFor("retire", "0"));
    }

    void reportOfSuppliersWithoutProducts()
    {
        // A store whose codes hold five characters: the second supplier's retired code does not fit.
        const QStringList codes = listedCodes(2);
        QCOMPARE(codes.size(), 2);
        QString path;
        int s1 = 0;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            db.connection().execImmediate(QStringLiteral("drop index IX_SUPPLIERS_CODE"));
            db.connection().execImmediate(QStringLiteral("alter table TBL_SUPPLIERS drop SUPP_CODE"));
            db.connection().execImmediate(
                QStringLiteral("alter table TBL_SUPPLIERS add SUPP_CODE varchar(5)"));
            s1 = db.addSupplier(codes.at(0), QStringLiteral("First Ltd"));
            db.connection().execImmediate(
                QStringLiteral(
                    "insert into TBL_SUPPLIERS (SUPP_ID, SUPP_CODE, COMPANY) values (123456, '%1', "
                    "'Long Id Ltd')")
                    .arg(codes.at(1)));
            path = dir.filePath(QStringLiteral("no-products.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        const Run r = run({"--report", "--database", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, cleanse::kReportHeader + QStringLiteral("\r\n%1,%2,First Ltd,,,,,,,,,retire\r\n"
                                                                "123456,%3,Long Id Ltd,,,,,,,,,retire\r\n")
                                                     .arg(s1)
                                                     .arg(codes.at(0), codes.at(1)));
        QVERIFY2(r.err.contains(QStringLiteral(
                     "Suppliers to retire: 2; products to retire: 0; products kept: 0; kept products "
                     "left without an active supplier: 0.")),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Supplier id 123456, code %1, Long Id Ltd").arg(codes.at(1))),
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("Supplier id %1,").arg(s1)), qPrintable(r.err));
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

    /// A store database with one listed supplier and one product, copied into the test folder.
    QString smallStore(const QString &name)
    {
        const QString path = dir.filePath(name);
        if (QFile::exists(path))
            return path;
        TestDatabase db;
        if (!db.isValid())
            return QString();
        const int s = db.addSupplier(listedCodes(1).value(0), QStringLiteral("Listed Supplier"));
        db.addSuppliedProduct(QStringLiteral("Some Product"), s, 2.5, QStringLiteral("SP-1"));
        db.connection().disconnect();
        return QFile::copy(db.path(), path) ? path : QString();
    }

    void reportProgressOnlyOnATerminal()
    {
        const QString path = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!path.isEmpty());

        // Through a pipe: the CSV on standard output and no progress on standard error.
        Run piped = run({"--report", "--database", path});
        QCOMPARE(piped.exitCode, 0);
        QVERIFY(piped.out.startsWith(cleanse::kReportHeader));
        QVERIFY2(!piped.err.contains(QLatin1Char('\r')) && !piped.err.contains(QLatin1Char('[')),
                 qPrintable(piped.err));

        // On a terminal: one bar line per step, each finished at 100%.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        QByteArray screen;
        QSocketNotifier reader(master, QSocketNotifier::Read);
        connect(&reader, &QSocketNotifier::activated, this, [&screen, master] {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                screen.append(buf, qsizetype(n));
        });
        const Run onTerminal = run({"--report", "--database", path}, QString(), slave);
        ::close(slave);
        QTest::qWait(100);
        QCOMPARE(onTerminal.exitCode, 0);
        QCOMPARE(onTerminal.out, piped.out);
        const QString text = QString::fromLocal8Bit(screen);
        QVERIFY2(text.contains(QStringLiteral("\rSupplier list [")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\[#+\\] 100% (\\d+)/\\1 lines"))),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("] 100% 1/1 suppliers")), qPrintable(text));
    }

    void reportOfAWindowsRegistration_data()
    {
        QTest::addColumn<QString>("serverPath"); // "<store>": the test's database
        QTest::newRow("server path") << "<store>";
        QTest::newRow("no server path") << "";
        QTest::newRow("server path without a host") << "D:\\VQ32\\Data\\STORE.FDB";
    }
    void reportOfAWindowsRegistration()
    {
        QFETCH(QString, serverPath);
        const bool withServerPath = serverPath == QLatin1String("<store>");
        const QString path = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!path.isEmpty());
        if (withServerPath)
            serverPath = path;
        const QString settings = QStringLiteral("windows-%1")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()))
                                     .replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString windowsPath = QStringLiteral("C:\\VQ32\\Data\\STORE.FDB");
        {
            qputenv("VQ32_REGISTRY_MACHINE",
                    QFile::encodeName(dir.filePath(settings + "/machine/registry.reg")));
            qputenv("VQ32_REGISTRY_USER", QFile::encodeName(dir.filePath(settings + "/user/registry.reg")));
            TVQ32Reg reg;
            reg.registerDatabase(QStringLiteral("Store"), windowsPath, serverPath);
        }
        const Run r = run({"--report"}, settings);
        if (withServerPath) {
            QCOMPARE(r.exitCode, 0);
            QVERIFY(r.out.startsWith(cleanse::kReportHeader));
            QVERIFY(r.out.contains(QStringLiteral("SP-1")));
            // The note, then the report's summary line.
            const QStringList err = r.err.trimmed().split(QLatin1Char('\n'));
            QCOMPARE(err.size(), 2);
            QCOMPARE(err.first(), QStringLiteral("The registered path %1 of \"Store\" belongs to a Windows "
                                                 "machine, so its server path %2 is opened instead.")
                                      .arg(windowsPath, path));
            QVERIFY2(err.last().startsWith(QStringLiteral("Suppliers to retire: ")), qPrintable(r.err));
        } else {
            QCOMPARE(r.exitCode, 2);
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.contains(QStringLiteral("belongs to a Windows machine")), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("--register-database \"Store\" PATH")), qPrintable(r.err));
            QVERIFY(!r.err.contains(QStringLiteral("network request")));
        }
    }

    void reportOfAMissingDatabase()
    {
        const Run r = run({"--report", "--database", dir.filePath(QStringLiteral("missing.fdb"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains(QStringLiteral("missing.fdb")));
    }

    void undoOfACleanse()
    {
        const QStringList codes = listedCodes(1);
        QCOMPARE(codes.size(), 1);
        const QString logs = dir.filePath(QStringLiteral("undo-logs"));
        qputenv("VQ32_LOG_DIR", QFile::encodeName(logs));
        const auto unset = qScopeGuard([] { qunsetenv("VQ32_LOG_DIR"); });
        QString path, journal;
        int sid = 0;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            const int supp = db.addSupplier(codes.at(0), QStringLiteral("Retiring Ltd"));
            sid = db.addSuppliedProduct(QStringLiteral("Retire Me"), supp, 1.5, QStringLiteral("RM-1"));
            db.addMasterStock(sid, supp, 7);
            CleanseWorkflow wf;
            wf.conx().setParam(QStringLiteral("database"), db.path());
            wf.conx().connect();
            QVERIFY(wf.LoadSupplierFile());
            QVERIFY(wf.CheckAffectedProducts());
            QVERIFY(wf.StartProcessing());
            journal = wf.lastJournal();
            wf.conx().disconnect();
            path = dir.filePath(QStringLiteral("undo.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        QVERIFY(QFileInfo(journal).absolutePath().startsWith(logs));

        Run r = run({"--undo", journal, "--database", path});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(
                     QStringLiteral("1 products, 1 product details, 1 suppliers and 1 master-stock rows "
                                    "restored")),
                 qPrintable(r.out + r.err));
        {
            FbConnection conx;
            conx.setParam(QStringLiteral("database"), path);
            conx.connect();
            FbQuery q(conx);
            q.setSQL(
                QStringLiteral("select p.IS_ACTIVE || d.IS_ACTIVE || d.PRODUCT_CODE || s.SUPP_CODE, "
                               "(select sum(QTY_ON_HAND) from TBL_MASTER_STOCK) from TBL_PRODUCTS p "
                               "join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID join TBL_SUPPLIERS s on "
                               "s.SUPP_ID = d.SUPP_ID where p.SID = :SID"));
            q.params(0).setAsInteger(sid);
            q.open();
            QCOMPARE(q.fields(0).asString(), QStringLiteral("YYRM-1") + codes.at(0));
            QCOMPARE(q.fields(1).asString(), QStringLiteral("7"));
            q.close();
        }

        // Undone once, the rows no longer hold what the cleanse wrote.
        r = run({"--undo", journal, "--database", path});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("was not undone and nothing was changed")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("TBL_PRODUCTS SID %1: IS_ACTIVE is \"Y\"").arg(sid)),
                 qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
