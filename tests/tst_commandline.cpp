// The program's command-line modes, run as a separate process as an operator would.
#include "app/CleansePlan.h"
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/ParallelRuns.h"
#include "app/WorkingColumns.h"
#include "db/DatabaseIdentity.h"
#include "platform/registry/RegStore.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/Signals.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "support/TestDatabase.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{

// The outcome of one program run. exitCode stays -1 when run() gave up waiting or the process did
// not exit normally, so a hang or crash never matches an expected status.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

/// First codes of the embedded wholesaler's list (not "Ovrel").
QStringList listedCodes(int n)
{
    // The wholesaler's list is read from a resource built into the tests, so codes picked here are
    // ones the program finds on its own copy of the list.
    QFile f(QStringLiteral(":/SLISTCSV"));
    QStringList codes;
    // If the resource does not open, the list comes back empty; callers check its size, so the
    // test fails rather than building stores from no codes.
    if (!f.open(QIODevice::ReadOnly))
        return codes;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The field is trimmed so blanks or a carriage return left by splitting on '\n' never
        // become part of a code.
        const QString code = GetFieldSep(1, QString::fromLatin1(line), QStringLiteral(",")).trimmed();
        // Blank lines give empty codes and are skipped, and "Ovrel" is never handed out as a
        // listed code.
        if (!code.isEmpty() && code != QLatin1String("Ovrel"))
            codes << code;
        // The loop stops at n codes; a shorter list returns fewer, which the callers' size checks
        // catch.
        if (codes.size() == n)
            break;
    }
    return codes;
}

/// The report after its first row, which must name the database the plan was made for and,
/// when given, the as-of date.
QString planBody(const QString &out, const char *asOf = nullptr)
{
    // Without a CR LF, eol is -1, and left(-1) returns the whole text; the eol < 0 test below then
    // rejects it.
    const qsizetype eol = out.indexOf(QStringLiteral("\r\n"));
    const QString first = out.left(eol);
    // The heading must start with the plan marker and a comma, and must carry as_of and made_at
    // fields, for the text to count as a plan.
    const bool named = first.startsWith(cleanse::kPlanMarker + QLatin1Char(',')) &&
                       first.contains(QStringLiteral(",as_of,")) &&
                       first.contains(QStringLiteral(",made_at,"));
    // The as-of value is matched as ",as_of,VALUE,", so a longer value that merely starts with the
    // expected date does not pass.
    if (eol < 0 || !named || (asOf && !first.contains(QStringLiteral(",as_of,%1,").arg(QLatin1String(asOf)))))
        return QStringLiteral("<no plan heading in: %1>").arg(out);
    // +2 skips the CR LF ending the heading, leaving the report's header row first.
    return out.mid(eol + 2);
}

/// Every row of every table of the database at `path`, one text per row, in a fixed order.
QStringList dumpDatabase(const QString &path)
{
    // Opens the file at path directly, as the database's owner, so a dump sees every table
    // whatever the program did to it.
    FbConnection c;
    c.setParam(QStringLiteral("database"), path);
    c.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    c.connect();
    FbQuery q(c);
    // Lists only user tables (RDB$SYSTEM_FLAG 0) and leaves out views (RDB$VIEW_BLR set), ordered
    // by name. Two dumps of like databases then list their tables in the same order.
    q.setSQL(QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS\r\n"
                            " where RDB$SYSTEM_FLAG = 0 and RDB$VIEW_BLR is null order by 1"));
    QStringList tables;
    for (q.open(); !q.eof(); q.next())
        tables << q.fields(0).asString();
    // The query object is closed here and reopened with new SQL for each table below.
    q.close();
    QStringList out;
    for (const QString &table : std::as_const(tables)) {
        QStringList rows;
        q.setSQL(QStringLiteral("select * from %1").arg(table));
        for (q.open(); !q.eof(); q.next()) {
            QStringList row;
            for (int i = 0; i < q.fieldCount(); ++i) {
                // LAST_CHANGED is skipped because two databases given the same decisions at
                // different moments still differ in it.
                if (q.fields(i).name() == QLatin1String("LAST_CHANGED"))
                    continue; // the trigger's clock, not a decision
                // A null is written as "<null>" so it never compares equal to an empty string.
                row << (q.fields(i).isNull() ? QStringLiteral("<null>") : q.fields(i).asString());
            }
            // Each row starts with its table's name and '|', which rowsOf relies on to count one
            // table's rows.
            rows << table + QLatin1Char('|') + row.join(QLatin1Char('|'));
        }
        q.close();
        // "select *" has no order, so rows are sorted per table; dumps of two databases with the
        // same rows then compare equal.
        rows.sort();
        out << rows;
    }
    return out;
}

/// A plan as a spreadsheet saves it: a byte-order mark, fields quoted where needed, CR LF.
QString writeCsv(const QList<cleanse::CsvRecord> &records)
{
    // The text opens with U+FEFF, the byte-order mark a spreadsheet puts at the start of a CSV
    // UTF-8 file.
    QString out(QChar(0xfeff));
    for (const cleanse::CsvRecord &r : records) {
        QStringList fields;
        for (const QString &f : r.fields)
            fields << cleanse::csvField(f);
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

bool writeFile(const QString &path, const QString &text)
{
    QFile f(path);
    // Succeeds only when the file opens and the write does not fail. The text goes out as UTF-8
    // with no mark added here, since writeCsv puts the mark into the text.
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

/// The ids of the plan fixture by name ("s1", "pMove", "cidOld", ...).
using Ids = QHash<QString, int>;

/// The dump's rows of one table.
qsizetype rowsOf(const QStringList &dump, const char *table)
{
    // Counts rows whose prefix is the table's name followed by '|', so "TBL_X" never counts rows
    // of a table named "TBL_XY".
    return std::count_if(dump.cbegin(), dump.cend(), [table](const QString &row) {
        return row.startsWith(QLatin1String(table) + QLatin1Char('|'));
    });
}

/// `text` with every "{name}" replaced by the fixture id of that name.
QString withIds(QString text, const Ids &ids)
{
    // Each "{name}" found among the ids is replaced by its number; braces naming no fixture id
    // stay as written.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), QString::number(it.value()));
    return text;
}

} // namespace

// One temporary folder serves the whole suite and lives as long as the test object. Files made in
// it, such as small.fdb and plan-master.fdb, are reused by later tests rather than rebuilt.
class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The path of the built program, set by initTestCase before any test runs it.
    QString program;

    /// Runs the program; `settings` names the folder of its settings files ("" for the shared
    /// one); `stderrFd`, when not -1, becomes its standard error (a terminal, say).
    /// The program's environment: the settings files in the folder `settings` ("" for the shared
    /// one) and the log folder of the tests.
    QProcessEnvironment programEnvironment(const QString &settings = QString())
    {
        // Starts from the test's own environment and points the program's settings files and log
        // folder into the test folder. Every run then reads and writes only files the suite owns.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An empty settings name uses the shared files right under the test folder; any other name
        // gives the run a subfolder of its own.
        const QString regs = settings.isEmpty() ? QString() : settings + QLatin1Char('/');
        env.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"),
                   dir.filePath(regs + QStringLiteral("machine/registry.reg")));
        env.insert(QStringLiteral("VQ32_REGISTRY_USER"),
                   dir.filePath(regs + QStringLiteral("user/registry.reg")));
        env.insert(QStringLiteral("VQ32_LOG_DIR"), dir.filePath(QStringLiteral("logs")));
        return env;
    }

    // Runs the program with the given arguments and waits for it to end. stdout is read as UTF-8
    // and stderr in the local 8-bit encoding, while stderrFd can stand in for the child's standard
    // error.
    Run run(const QStringList &args, const QString &settings = QString(), int stderrFd = -1)
    {
        QProcess p;
        p.setProcessEnvironment(programEnvironment(settings));
        if (stderrFd != -1)
            p.setChildProcessModifier([stderrFd] { ::dup2(stderrFd, 2); });
        p.start(program, args);
        Run r;
        // Waits up to a minute while processing events. On a timeout the process is killed and the
        // empty Run with exit code -1 is returned, which no test expects.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000)) {
            p.kill();
            return r;
        }
        // A crash gives -1 instead of whatever exit code QProcess reports for it.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    /// Backs `from` up with gbak and restores it as `to` (replaced): the same rows in a database
    /// of its own, as a store that restored a backup has.
    bool restoredCopy(const QString &from, const QString &to)
    {
        // The same backup file serves every call and is removed first, so each call works from a
        // fresh backup.
        const QString backup = dir.filePath(QStringLiteral("restore.fbk"));
        QFile::remove(backup);
        // Backs up, then restores with -rep, which replaces the target. The backup is finished
        // before the restore starts, so from and to may name the same file, as a restore in place
        // does.
        for (const QStringList &args : {QStringList{"-b", from, backup}, QStringList{"-rep", backup, to}}) {
            QProcess p;
            p.start(QStringLiteral("gbak"), QStringList{"-user", "SYSDBA"} + args);
            // A failing step logs its arguments and gbak's error output and returns false; the
            // restore never runs after a failed backup.
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                qWarning("gbak %s: %s", qPrintable(args.join(u' ')), p.readAllStandardError().constData());
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // CTest passes the build folder in CLEANSE_BINARY_DIR; the program is expected there under
        // its own name.
        program = qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
        // Without the program, every test is skipped instead of failing.
        if (!QFile::exists(program))
            QSKIP("the program is not built beside the tests (run through CTest)");
        QVERIFY(dir.isValid());
    }

    // Each row must end with status 2 and nothing on stdout. The two rows with nothing registered
    // depend on the shared settings holding no database yet, which holds because QTest runs the
    // slots in declaration order and this one comes before any registration in the shared
    // settings.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("unknown option") << QStringList{"--bogus"};
        QTest::newRow("as-of without report") << QStringList{"--as-of", "2026-01-01"};
        QTest::newRow("bad date") << QStringList{"--report", "--as-of", "2026-13-01"};
        QTest::newRow("register without path") << QStringList{"--register-database", "Main"};
        QTest::newRow("report with nothing registered") << QStringList{"--report"};
        QTest::newRow("report and apply") << QStringList{"--report", "--apply", "plan.csv"};
        QTest::newRow("all databases alone") << QStringList{"--all-databases"};
        QTest::newRow("all databases and one")
            << QStringList{"--apply", "plans", "--all-databases", "--database", "x.fdb"};
        QTest::newRow("all reports without a folder") << QStringList{"--report", "--all-databases"};
        QTest::newRow("output of one report") << QStringList{"--report", "--output", "plans"};
        QTest::newRow("apply with nothing registered") << QStringList{"--apply", "plan.csv"};
        QTest::newRow("undo with report") << QStringList{"--undo", "x.jsonl", "--report"};
        QTest::newRow("jobs of one report") << QStringList{"--report", "--jobs", "2"};
        QTest::newRow("dry run of a report") << QStringList{"--report", "--dry-run"};
        QTest::newRow("database moved without undo")
            << QStringList{"--database-moved", "--database", "x.fdb"};
        // Each --jobs value is refused: zero, a negative number, a word, a fraction and an empty
        // value.
        for (const char *jobs : {"0", "-1", "two", "1.5", ""})
            QTest::addRow("jobs \"%s\"", jobs)
                << QStringList{"--apply", "plans", "--all-databases", "--jobs", QString::fromLatin1(jobs)};
    }
    // Status 2 marks a usage error. Nothing may go to stdout, so no partial report could be taken
    // for a plan, and stderr must explain the refusal.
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
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("list separator ;") << "Main;Old"
                                          << "/data/old.fdb"
                                          << "\";\" or \"@\"";
        QTest::newRow("entry separator @") << "Shop@Home"
                                           << "/data/old.fdb"
                                           << "\";\" or \"@\"";
        // 256 characters is one more than a key name may hold; the last statement of the test
        // checks that 255 passes.
        QTest::newRow("longer than a key name") << QString(256, QLatin1Char('n')) << "/data/old.fdb"
                                                << "at most 255 characters";
        // The path is refused for ";" as well, since the database list joins paths with it too.
        QTest::newRow("list separator ; in the path") << "Semi"
                                                      << "/srv/semi;x.fdb"
                                                      << "its path may not contain \";\"";
    }
    void registerRefusesNamesTheListCannotHold()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, why);
        // On a machine that never ran the program, not even the start-up's defaults are written.
        const QString fresh = QStringLiteral("fresh-") + QString::fromLatin1(QTest::currentDataTag());
        const Run first = run({"--register-database", name, path}, fresh);
        QCOMPARE(first.exitCode, 2);
        // The settings folder must not even exist after the refusal: no default was written before
        // the name was checked.
        QVERIFY2(!QFileInfo::exists(dir.filePath(fresh)), qPrintable(first.err));
        auto settings = [this] {
            QByteArray all;
            for (const char *f : {"machine/registry.reg", "user/registry.reg"}) {
                QFile file(dir.filePath(QLatin1String(f)));
                all += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
            }
            return all;
        };
        // A run that succeeds first writes the start-up defaults, so the before and after
        // snapshots can differ only by what the refused registration did.
        run({"--list-databases"}); // start-up writes its defaults; compare after those
        const QByteArray before = settings();
        const Run r = run({"--register-database", name, path});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(why) && r.err.contains(QStringLiteral("nothing was written")),
                 qPrintable(r.err));
        // The settings files must be byte for byte what they were before the refused registration.
        QCOMPARE(settings(), before);
        // The longest name a key can have is accepted.
        QCOMPARE(run({"--register-database", QString(255, QLatin1Char('k')), "/data/k.fdb"}).exitCode, 0);
        // The shared settings files are removed, since registerAndList expects the list to hold
        // exactly the database it registers.
        for (const char *f : {"machine/registry.reg", "user/registry.reg"})
            QFile::remove(dir.filePath(QLatin1String(f)));
    }

    // A settings file without its header cannot be read at all: the program says so plainly,
    // names the file and leaves it as it was.
    void unreadableSettingsFile()
    {
        const QString settings = QStringLiteral("bad-header");
        // A machine settings file in its own folder, so no other test's settings are touched.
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
        // Status 1, not 2: the command line was fine, and the start-up failed on the file.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("The program could not start because its settings could not "
                                                 "be read; nothing was changed.")) &&
                     r.err.contains(file) && r.err.contains(QStringLiteral("line 1")),
                 qPrintable(r.err));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The unreadable file must be left exactly as written, with no repair and no defaults
        // added.
        QCOMPARE(f.readAll(), bytes);
    }

    void registerAndList()
    {
        // A name with a space is registered as one argument.
        QCOMPARE(run({"--register-database", "Demo Store", "/data/demo.fdb"}).exitCode, 0);
        const Run r = run({"--list-databases"});
        QCOMPARE(r.exitCode, 0);
        // The list prints one line per database: name, a tab, then the path. It holds only this
        // entry because the shared files were removed before.
        QCOMPARE(r.out, QStringLiteral("Demo Store\t/data/demo.fdb\n"));
    }

    void reportOfADatabase()
    {
        // Two codes from the wholesaler's list, so the supplier added with the first one is on the
        // list and therefore retires.
        const QStringList codes = listedCodes(2);
        QCOMPARE(codes.size(), 2);
        QString path;
        int s1 = 0, p1 = 0, p2 = 0;
        QString cid1, cid2, sku1, sku2;
        {
            // The database is built in this scope, then disconnected and copied into the test
            // folder, so the program opens a file that no connection of the test holds.
            TestDatabase db;
            TESTDB_REQUIRE(db);
            // The name holds a comma and accented letters, so the report must quote it and write
            // it in UTF-8.
            s1 = db.addSupplier(codes.at(0), QStringLiteral("Crème, Fraîche & Co"));
            // A supplier whose code is not on the list; it must appear nowhere in the report.
            db.addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
            p1 = db.addSuppliedProduct(QStringLiteral("Sold Lately"), s1, 2.5, QStringLiteral("SL-1"));
            p2 = db.addSuppliedProduct(QStringLiteral("Sold Long Ago"), s1, 1.25, QStringLiteral("SA-1"));
            // p1's sale is recent, while p2's falls exactly at the edge of the sales window on the
            // first as-of day checked below.
            db.addSale(p1, 3, QDateToDateTime(QDate(2026, 3, 1)));
            db.addSale(p2, 4, QDateToDateTime(QDate(2025, 3, 1)));
            // Reads one column of a product's row as text, for the expected report rows.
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
            // Disconnecting first means the file copied holds every row written and no open
            // attachment.
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        // Builds the expected report: the header, s1's own row with empty product fields proposed
        // for retirement, then one row per product. A product row has sku, product code,
        // description, price, 0 alternatives, its sales count and its proposal. Only p2's sales
        // and proposal vary with the as-of day.
        const auto rowsFor = [&](const char *p2Proposal, const char *p2Sales) {
            return cleanse::kReportHeader + QStringLiteral("\r\n") +
                   QStringLiteral("%1,%2,\"Crème, Fraîche & Co\",,,,,,,,,retire,,\r\n")
                       .arg(s1)
                       .arg(codes.at(0)) +
                   QStringLiteral(
                       "%1,%2,\"Crème, Fraîche & Co\",%3,%4,%5,SL-1,Sold Lately,2.5,0,3,keep,,\r\n")
                       .arg(s1)
                       .arg(codes.at(0))
                       .arg(p1)
                       .arg(cid1, sku1) +
                   QStringLiteral(
                       "%1,%2,\"Crème, Fraîche & Co\",%3,%4,%5,SA-1,Sold Long Ago,1.25,0,%6,%7,,\r\n")
                       .arg(s1)
                       .arg(codes.at(0))
                       .arg(p2)
                       .arg(cid2, sku2, QLatin1String(p2Sales), QLatin1String(p2Proposal));
        };
        // The sale of 1 March 2025 is inside the window on 1 March 2026 and outside a day later.
        Run r = run({"--report", "--database", path, "--as-of", "2026-03-01"});
        QCOMPARE(r.exitCode, 0);
        // On the first as-of day, p2's 4 sales still count, so it is kept like p1.
        QCOMPARE(planBody(r.out, "2026-03-01"), rowsFor("keep", "4"));
        // The summary goes to stderr, keeping stdout a clean CSV. Both products are kept, but
        // their only supplier retires, hence 2 kept products left without an active supplier.
        QCOMPARE(
            r.err.trimmed(),
            QStringLiteral("Suppliers to retire: 1; products to retire: 0; products kept: 2; kept products "
                           "left without an active supplier: 2."));
        // One day later, p2's sale falls outside the window: its sales become 0 and its proposal
        // becomes retire.
        r = run({"--report", "--database", path, "--as-of", "2026-03-02"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(planBody(r.out, "2026-03-02"), rowsFor("retire", "0"));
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
            // The index is dropped first, since the column it covers cannot be dropped while the
            // index uses it; the column is then recreated five characters wide.
            db.connection().execImmediate(QStringLiteral("drop index IX_SUPPLIERS_CODE"));
            db.connection().execImmediate(QStringLiteral("alter table TBL_SUPPLIERS drop SUPP_CODE"));
            db.connection().execImmediate(
                QStringLiteral("alter table TBL_SUPPLIERS add SUPP_CODE varchar(5)"));
            s1 = db.addSupplier(codes.at(0), QStringLiteral("First Ltd"));
            // The second supplier is inserted by hand with a fixed six-digit id and no products.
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
        // Both suppliers are proposed for retirement, with only their own rows since neither has
        // products.
        QCOMPARE(planBody(r.out),
                 cleanse::kReportHeader + QStringLiteral("\r\n%1,%2,First Ltd,,,,,,,,,retire,,\r\n"
                                                         "123456,%3,Long Id Ltd,,,,,,,,,retire,,\r\n")
                                              .arg(s1)
                                              .arg(codes.at(0), codes.at(1)));
        QVERIFY2(r.err.contains(
                     QStringLiteral("Suppliers to retire: 2; products to retire: 0; products kept: 0; kept "
                                    "products left without an active supplier: 0.")),
                 qPrintable(r.err));
        // stderr names the supplier with id 123456, whose retired code does not fit the
        // five-character column.
        QVERIFY2(r.err.contains(QStringLiteral("Supplier id 123456, code %1, Long Id Ltd").arg(codes.at(1))),
                 qPrintable(r.err));
        // The first supplier is never named in such a note.
        QVERIFY2(!r.err.contains(QStringLiteral("Supplier id %1,").arg(s1)), qPrintable(r.err));
    }

    void reportWithNothingToPropose()
    {
        QString path;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            // The only supplier is not on the wholesaler's list, so nothing can be proposed.
            db.addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
            path = dir.filePath(QStringLiteral("empty.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        const Run r = run({"--report", "--database", path});
        QCOMPARE(r.exitCode, 0);
        // Even with nothing to do, the report still prints its heading and header, so a plan file
        // made of it stays readable.
        QCOMPARE(planBody(r.out), cleanse::kReportHeader + QStringLiteral("\r\n"));
        // The summary line is replaced by a plain note that there is nothing to do.
        QCOMPARE(r.err.trimmed(), QStringLiteral("Supplier file processed. Nothing to do."));
    }

    // Texts a spreadsheet would run as formulas are written as text, and the plan made of such
    // a report still applies.
    void reportWithFormulaTextsApplies()
    {
        // The test process logs into the same folder that run() gives the program.
        qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("logs"))));
        const QString path = dir.filePath(QStringLiteral("formulas.fdb"));
        // QFile::copy does not overwrite, so a file left by an earlier run is removed first.
        QFile::remove(path);
        int pMove = 0, pRetire = 0, alt = 0, altCid = 0;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            // Each text starts with a character a spreadsheet would read as a formula: '=', '+',
            // '@', '-' or a tab.
            const int s =
                db.addSupplier(listedCodes(1).value(0), QStringLiteral("=HYPERLINK(\"http://h\",\"x\")"));
            alt = db.addSupplier(QStringLiteral("99998"), QStringLiteral("+Alt"));
            pMove = db.addSuppliedProduct(QStringLiteral("@SUM(A1)"), s, 1.5, QStringLiteral("-2+3"));
            // A detail row of the alternative supplier gives pMove the one alternative its report
            // row shows.
            altCid = db.addDetail(pMove, alt, QStringLiteral("A-1"), 1.0);
            pRetire = db.addSuppliedProduct(QStringLiteral("\tTabbed"), s, 0.5, QStringLiteral("R-1"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        Run r = run({"--report", "--database", path, "--as-of", "2026-03-01"});
        QCOMPARE(r.exitCode, 0);
        // The formula text is written behind an apostrophe, then quoted, because it holds commas,
        // with each inner quote doubled.
        const QString supplierCells =
            QStringLiteral("%1,\"'=HYPERLINK(\"\"http://h\"\",\"\"x\"\")\",").arg(listedCodes(1).value(0));
        QVERIFY2(r.out.contains(supplierCells + QStringLiteral(",,,,,,,,retire,,\r\n")), qPrintable(r.out));
        QVERIFY2(r.out.contains(supplierCells + QStringLiteral("%1,").arg(pMove)), qPrintable(r.out));
        // pMove's row: the SKU and description carry the apostrophe, with 1 alternative, 0 sales
        // and a retire proposal.
        QVERIFY2(r.out.contains(QStringLiteral(",'-2+3,'@SUM(A1),1.5,1,0,retire,,\r\n")), qPrintable(r.out));
        // A leading tab counts as formula text too and is written behind an apostrophe.
        QVERIFY2(r.out.contains(QStringLiteral(",R-1,'\tTabbed,0.5,0,0,retire,,\r\n")), qPrintable(r.out));

        QList<cleanse::CsvRecord> plan;
        QString error;
        // The report's own output, parsed back into records, is the plan a reviewer would edit.
        QVERIFY2(cleanse::parseCsv(r.out, &plan, &error), qPrintable(error));
        bool edited = false;
        for (cleanse::CsvRecord &rec : plan) {
            // Field 3 is sid in the header's order (supplier_id, supplier_code, supplier, sid,
            // ...), so this picks pMove's row.
            if (rec.fields.value(3) != QString::number(pMove))
                continue;
            // 14 columns: 11 is proposed, 12 move_to and 13 new_price.
            QCOMPARE(rec.fields.size(), 14);
            rec.fields[11] = QStringLiteral("keep");
            rec.fields[12] = QString::number(alt);
            rec.fields[13] = QStringLiteral("2.5");
            edited = true;
        }
        QVERIFY(edited);
        const QString planFile = dir.filePath(QStringLiteral("formulas.csv"));
        // The plan is saved as a spreadsheet would save it: byte-order mark, quoting and CR LF.
        QVERIFY(writeFile(planFile, writeCsv(plan)));
        r = run({"--apply", planFile, "--database", path});
        // The apply must succeed although the text cells still carry the apostrophes the report
        // added.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("applied and committed")), qPrintable(r.err));
        FbConnection c;
        c.setParam(QStringLiteral("database"), path);
        c.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        c.connect();
        FbQuery q(c);
        // Reads each product's active flag, its current detail row and that row's sell price.
        q.setSQL(QStringLiteral("select p.IS_ACTIVE, p.CURRENT_CID, d.SELL_PRICE from TBL_PRODUCTS p\r\n"
                                " join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID where p.SID = :SID"));
        QStringList rows;
        for (const int sid : {pMove, pRetire}) {
            // The same prepared query is reopened once per product with a new SID parameter.
            q.params(0).setAsInteger(sid);
            q.open();
            QVERIFY(!q.eof());
            rows << QStringLiteral("%1 %2 %3")
                        .arg(q.fields(0).asString(), q.fields(1).asString(), q.fields(2).asString());
            q.close();
        }
        // pMove stays active, now on the alternative's detail row, at the new price 2.5.
        QCOMPARE(rows.at(0), QStringLiteral("Y %1 2.5").arg(altCid));
        // pRetire was retired, so its flag starts with "N".
        QVERIFY2(rows.at(1).startsWith(QStringLiteral("N ")), qPrintable(rows.at(1)));
    }

    /// A store database with one listed supplier and one product, copied into the test folder.
    QString smallStore(const QString &name)
    {
        // The store is made once per name; a later call returns the file already in the test
        // folder, and an empty path signals failure.
        const QString path = dir.filePath(name);
        if (QFile::exists(path))
            return path;
        TestDatabase db;
        // Without the test database engine, the empty path makes the callers' QVERIFY fail.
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
        QVERIFY(planBody(piped.out).startsWith(cleanse::kReportHeader));
        QVERIFY2(!piped.err.contains(QLatin1Char('\r')) && !piped.err.contains(QLatin1Char('[')),
                 qPrintable(piped.err));

        // On a terminal: one bar line per step, each finished at 100%.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // The guard closes the master on every way out of the test, including a failed QVERIFY.
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        // grantpt and unlockpt must succeed before the slave side can be opened.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        QByteArray screen;
        // The notifier reads the master while run() waits in the event loop, so the program's
        // progress output is taken off as it comes rather than filling the terminal's buffer.
        QSocketNotifier reader(master, QSocketNotifier::Read);
        connect(&reader, &QSocketNotifier::activated, this, [&screen, master] {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                screen.append(buf, qsizetype(n));
        });
        const Run onTerminal = run({"--report", "--database", path}, QString(), slave);
        ::close(slave);
        // Every end of the terminal is closed now: what is still in it reads out, then the read
        // fails (the poll's limit only guards against a test that hangs).
        for (char buf[4096];;) {
            // Each wait is capped at 10 seconds; nothing read, or a failed read, ends the loop.
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            screen.append(buf, qsizetype(n));
        }
        QCOMPARE(onTerminal.exitCode, 0);
        // The CSV must be the same whether stderr is a terminal or a pipe.
        QCOMPARE(planBody(onTerminal.out), planBody(piped.out));
        const QString text = QString::fromLocal8Bit(screen);
        // A progress line starts with a carriage return, so each step redraws its bar on one line.
        QVERIFY2(text.contains(QStringLiteral("\rSupplier list [")), qPrintable(text));
        // The backreference \1 forces the counted lines to equal the total, as in "[####] 100%
        // 120/120 lines": the bar finished the whole supplier list.
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\[#+\\] 100% (\\d+)/\\1 lines"))),
                 qPrintable(text));
        // The small store has one listed supplier, so its step ends at 1/1.
        QVERIFY2(text.contains(QStringLiteral("] 100% 1/1 suppliers")), qPrintable(text));
    }

    void reportOfAWindowsRegistration_data()
    {
        // "<store>" is replaced by the path of the test's own store, which the program can open.
        QTest::addColumn<QString>("serverPath"); // "<store>": the test's database
        QTest::newRow("server path") << "<store>";
        QTest::newRow("no server path") << "";
        QTest::newRow("server path without a host") << "D:\\VQ32\\Data\\STORE.FDB";
    }
    void reportOfAWindowsRegistration()
    {
        QFETCH(QString, serverPath);
        // Only the "<store>" row has a server path the program can open; the other two must be
        // refused.
        const bool withServerPath = serverPath == QLatin1String("<store>");
        const QString path = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!path.isEmpty());
        if (withServerPath)
            serverPath = path;
        // Each row gets its own settings folder, with spaces turned into '-' in the folder name.
        const QString settings = QStringLiteral("windows-%1")
                                     .arg(QString::fromLatin1(QTest::currentDataTag()))
                                     .replace(QLatin1Char(' '), QLatin1Char('-'));
        // A drive-letter path that does not exist on this machine.
        const QString windowsPath = QStringLiteral("C:\\VQ32\\Data\\STORE.FDB");
        {
            // Points this process's TVQ32Reg at the row's settings files, the same paths
            // programEnvironment hands the program. The block ends the object's life before the
            // program runs.
            qputenv("VQ32_REGISTRY_MACHINE",
                    QFile::encodeName(dir.filePath(settings + "/machine/registry.reg")));
            qputenv("VQ32_REGISTRY_USER", QFile::encodeName(dir.filePath(settings + "/user/registry.reg")));
            TVQ32Reg reg;
            reg.registerDatabase(QStringLiteral("Store"), windowsPath, serverPath);
        }
        // --report without --database reports on the one registered database.
        const Run r = run({"--report"}, settings);
        if (withServerPath) {
            QCOMPARE(r.exitCode, 0);
            QVERIFY(planBody(r.out).startsWith(cleanse::kReportHeader));
            QVERIFY(r.out.contains(QStringLiteral("SP-1")));
            // The note, then the report's summary line.
            const QStringList err = r.err.trimmed().split(QLatin1Char('\n'));
            QCOMPARE(err.size(), 2);
            QCOMPARE(err.first(), QStringLiteral("The registered path %1 of \"Store\" belongs to a Windows "
                                                 "machine, so its server path %2 is opened instead.")
                                      .arg(windowsPath, path));
            QVERIFY2(err.last().startsWith(QStringLiteral("Suppliers to retire: ")), qPrintable(r.err));
        } else {
            // Without a usable server path, the run is a usage error with nothing on stdout. The
            // message tells how to register a local path, and it makes no mention of a network
            // request.
            QCOMPARE(r.exitCode, 2);
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.contains(QStringLiteral("belongs to a Windows machine")), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("--register-database \"Store\" PATH")), qPrintable(r.err));
            QVERIFY(!r.err.contains(QStringLiteral("network request")));
        }
    }

    // Another program registered a path holding ";": no mode opens the database at the part
    // before it, and each names the entry.
    void storedEntryHoldingASeparator_data()
    {
        QTest::addColumn<QStringList>("args"); // "<plans>": the folder of plans
        QTest::addColumn<int>("exitCode");
        QTest::newRow("list") << QStringList{"--list-databases"} << 0;
        QTest::newRow("report") << QStringList{"--report"} << 2;
        QTest::newRow("apply") << QStringList{"--apply", "<plans>/Semi.csv"} << 2;
        // The modes for one database refuse with status 2, while the modes for all databases end
        // with status 1. Listing still succeeds and names the entry.
        QTest::newRow("report all") << QStringList{"--report", "--all-databases", "--output", "<plans>"} << 1;
        QTest::newRow("apply all") << QStringList{"--apply", "<plans>", "--all-databases"} << 1;
    }
    void storedEntryHoldingASeparator()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        // "semi" is a real store, so a program that cut the path at ";" would open it.
        const QString semi = dir.filePath(QStringLiteral("semi"));
        if (!QFile::exists(semi))
            QVERIFY(QFile::copy(smallStore(QStringLiteral("small.fdb")), semi));
        const QString settings = QStringLiteral("semicolon");
        const QString machine = dir.filePath(settings + QStringLiteral("/machine/registry.reg"));
        QVERIFY(QDir().mkpath(QFileInfo(machine).absolutePath()));
        // The entry is written straight into the machine settings file, as another program could,
        // bypassing --register-database, which would refuse the ";".
        regstore::RegStore(machine).update([&](regstore::RegTree &t) {
            regstore::RegKey *key = t.create(
                QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\Semi"));
            // LocalPath is the real store's path followed by ";x.fdb"; the server path is left
            // empty.
            key->setValue(regstore::RegValue::fromString(QStringLiteral("LocalPath"), semi + ";x.fdb"));
            key->setValue(regstore::RegValue::fromString(QStringLiteral("ServerPath"), QString()));
            return true;
        });
        const QString plans = dir.filePath(QStringLiteral("semi-plans"));
        // The plan is made once with --database, which bypasses the registry, and is reused by the
        // later rows.
        if (!QFile::exists(plans + QStringLiteral("/Semi.csv"))) {
            QVERIFY(QDir().mkpath(plans));
            const Run r = run({"--report", "--database", semi});
            QCOMPARE(r.exitCode, 0);
            QVERIFY(writeFile(plans + QStringLiteral("/Semi.csv"), r.out));
        }
        // "<plans>" in the row's arguments becomes the plan folder.
        for (QString &a : args)
            a.replace(QStringLiteral("<plans>"), plans);
        // Dumps taken before and after show that no mode wrote to the store behind the bad entry.
        const QStringList before = dumpDatabase(semi);
        const Run r = run(args, settings);
        QCOMPARE(r.exitCode, exitCode);
        // The message quotes the entry as name, path and server path, each followed by ";"; here
        // the server path is empty, hence the final ";".
        QVERIFY2(r.err.contains(QStringLiteral("The registered database entry \"Semi;%1;x.fdb;\" holds "
                                               "\";\"")
                                    .arg(semi)),
                 qPrintable(r.err));
        // stdout must neither list the bare path nor hold a report's header row.
        QVERIFY2(!r.out.contains(semi + QLatin1Char('\n')) && !r.out.contains(QStringLiteral("supplier_id")),
                 qPrintable(r.out));
        QCOMPARE(dumpDatabase(semi), before);
    }

    // Names that differ only in case or in how their letters are composed are one name; a relative
    // path is made absolute when registered and refused when a settings file holds one; a name or
    // path another program stored with control characters is listed escaped.
    void registeredNamesAndPaths()
    {
        const QString settings = QStringLiteral("names");
        QCOMPARE(run({"--register-database", "North", "/data/north-a.fdb"}, settings).exitCode, 0);
        // Names are compared without case, so "NORTH" replaces "North". stderr says which entry
        // was replaced and by what.
        Run r = run({"--register-database", "NORTH", "/data/north-b.fdb"}, settings);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(
            r.err.contains(QStringLiteral("Replaced the registered database \"North\" (/data/north-a.fdb) by "
                                          "\"NORTH\" as /data/north-b.fdb")),
            qPrintable(r.err));
        // "Cafe" with a combining accent and the precomposed "Café" are one name; the later
        // registration replaces the earlier one and keeps its own spelling.
        const QString decomposed = QStringLiteral("Cafe\u0301"), composed = QStringLiteral("Caf\u00e9");
        QCOMPARE(run({"--register-database", decomposed, "/data/cafe-a.fdb"}, settings).exitCode, 0);
        r = run({"--register-database", composed, "/data/cafe-b.fdb"}, settings);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.startsWith(QStringLiteral("Registered \"%1\"").arg(composed)), qPrintable(r.err));
        // Two entries remain, with the later spelling and paths of each.
        QStringList list = run({"--list-databases"}, settings).out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(list, (QStringList{QStringLiteral("%1\t/data/cafe-b.fdb").arg(composed),
                                    QStringLiteral("North\t/data/north-b.fdb")}));

        // Relative, from this test's folder: stored as the file it names here.
        QProcess p;
        // Run by hand with the test folder as working directory, so "here.fdb" is relative to it.
        p.setProcessEnvironment(programEnvironment(settings));
        p.setWorkingDirectory(dir.path());
        p.start(program, {"--register-database", "Here", "here.fdb"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        list = run({"--list-databases"}, settings).out.split(u'\n', Qt::SkipEmptyParts);
        // The list holds the absolute path of the file as seen from the test folder.
        QVERIFY2(
            list.contains(QStringLiteral("Here\t") + QFileInfo(dir.filePath("here.fdb")).absoluteFilePath()),
            qPrintable(list.join('\n')));

        // Written by another program: a relative path is refused, control characters escaped.
        const QString machine = dir.filePath(settings + QStringLiteral("/machine/registry.reg"));
        regstore::RegStore(machine).update([&](regstore::RegTree &t) {
            const QString base =
                QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\");
            regstore::RegKey *rel = t.create(base + QStringLiteral("Elsewhere"));
            // A relative path, which --register-database would have made absolute.
            rel->setValue(
                regstore::RegValue::fromString(QStringLiteral("LocalPath"), QStringLiteral("data/x.fdb")));
            regstore::RegKey *odd = t.create(base + QStringLiteral("Odd"));
            // A path holding a tab and an escape sequence, which would act on a terminal if
            // printed raw.
            odd->setValue(regstore::RegValue::fromString(QStringLiteral("LocalPath"),
                                                         QStringLiteral("/srv/a\tb\x1b[2K.fdb")));
            return true;
        });
        r = run({"--list-databases"}, settings);
        // The relative entry is refused with a note on stderr that names it.
        QVERIFY2(r.err.contains(QStringLiteral("\"Elsewhere\" has the relative path data/x.fdb")),
                 qPrintable(r.err));
        // Control characters are listed escaped: the tab as \t and the escape as \x1b. No raw
        // escape character may reach stdout.
        QVERIFY2(r.out.contains(QStringLiteral("Odd\t/srv/a\\tb\\x1b[2K.fdb\n")), qPrintable(r.out));
        QVERIFY(!r.out.contains(QChar(0x1b)));
    }

    /// The plan fixture: suppliers s1 (with products), s2 (one product, sold) and s3 (none) on
    /// the wholesaler's list, a1 off it; pMove can go to a1 or to the retiring s3.
    QString planStore(Ids *ids)
    {
        // The fixture is built once per test process. Its ids are kept in a static, and both are
        // reused while the file exists.
        const QString path = dir.filePath(QStringLiteral("plan-master.fdb"));
        static Ids made;
        if (!made.isEmpty() && QFile::exists(path)) {
            *ids = made;
            return path;
        }
        const QStringList codes = listedCodes(3);
        // Fewer than three listed codes means the resource could not be read; the empty path fails
        // the caller.
        if (codes.size() != 3)
            return QString();
        TestDatabase db;
        if (!db.isValid())
            return QString();
        // i is another name for the static, so the ids written here survive for later calls.
        Ids &i = made;
        // s1, s2 and s3 carry listed codes and are therefore proposed for retirement; a1 carries
        // an unlisted code.
        i["s1"] = db.addSupplier(codes.at(0), QStringLiteral("Retiring, First & Co"));
        i["s2"] = db.addSupplier(codes.at(1), QStringLiteral("Kept Supplier"));
        i["s3"] = db.addSupplier(codes.at(2), QStringLiteral("No Products Ltd"));
        i["a1"] = db.addSupplier(QStringLiteral("99998"), QStringLiteral("Alt One"));
        i["pKeep"] = db.addSuppliedProduct(QStringLiteral("Keep Me"), i["s1"], 2.0, QStringLiteral("K-1"));
        i["pMove"] =
            db.addSuppliedProduct(QStringLiteral("Move \"Me\""), i["s1"], 1.5, QStringLiteral("M-1"));
        // pMove gets detail rows of a1 and of s3, so its alternatives are one supplier that stays
        // and one that retires.
        i["cidAlt"] = db.addDetail(i["pMove"], i["a1"], QStringLiteral("AM-1"), 1.0);
        db.addDetail(i["pMove"], i["s3"], QStringLiteral("S3-1"), 1.1);
        i["pRetire"] =
            db.addSuppliedProduct(QStringLiteral("Retire Me"), i["s1"], 0.5, QStringLiteral("R-1"));
        // cidRetire is pRetire's current detail row, read back after the product was added.
        i["cidRetire"] = int(db.scalarInt(
            QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(i["pRetire"])));
        i["cidOld"] = db.addDetail(i["pRetire"], i["a1"], QStringLiteral("AR-1"), 0.6, false);
        i["pOfKept"] = db.addSuppliedProduct(QStringLiteral("Of Kept"), i["s2"], 3.0, QStringLiteral("OK-1"));
        // pOfKept's sale lies within the sales window of the as-of day planCopy reports with.
        db.addSale(i["pOfKept"], 2, QDateToDateTime(QDate(2026, 2, 1)));
        // Three master-stock rows; the plan applied as the wizard would leaves two of them.
        db.addMasterStock(i["pKeep"], i["s1"]);
        db.addMasterStock(i["pOfKept"], i["s2"]);
        db.addMasterStock(i["pMove"], i["a1"]);
        db.connection().disconnect();
        if (!QFile::copy(db.path(), path))
            return QString();
        *ids = made;
        return path;
    }

    /// A copy of the plan fixture under `name`, and the plan --report makes of it.
    bool planCopy(const QString &name, QString *path, QList<cleanse::CsvRecord> *plan, Ids *ids)
    {
        // Each call works on a fresh copy of the fixture, with any earlier copy of that name
        // removed first.
        const QString master = planStore(ids);
        *path = dir.filePath(name);
        QFile::remove(*path);
        if (master.isEmpty() || !QFile::copy(master, *path))
            return false;
        // The fixed as-of day keeps the sales counts, and with them the plan, the same on every
        // run.
        const Run r = run({"--report", "--database", *path, "--as-of", "2026-03-01"});
        QString error;
        // 9 records: the heading, the header, rows for s1, s2 and s3, and rows for pKeep, pMove,
        // pRetire and pOfKept. a1 has no row, since it is not on the list.
        return r.exitCode == 0 && cleanse::parseCsv(r.out, plan, &error) && plan->size() == 9;
    }

    /// The plan record of a fixture row: "heading", a supplier ("s2") or a product ("pMove").
    static cleanse::CsvRecord *planRow(QList<cleanse::CsvRecord> &plan, const QString &key, const Ids &ids)
    {
        // The heading is always record 0 and the header record 1; data rows start at 2.
        if (key == QLatin1String("heading"))
            return &plan[0];
        if (key == QLatin1String("header"))
            return &plan[1];
        // An unknown key gives id 0, which matches no row.
        const QString id = QString::number(ids.value(key));
        for (qsizetype i = 2; i < plan.size(); ++i) {
            const QStringList &f = plan.at(i).fields;
            // Keys starting with 'p' match the sid field; any other key matches the supplier_id of
            // a row with an empty sid. That is the supplier's own row, not one of its products.
            if (key.startsWith(u'p') ? f.value(3) == id : (f.value(0) == id && f.value(3).isEmpty()))
                return &plan[i];
        }
        return nullptr;
    }

    /// Applies "row:column=value;..." edits, joined by " & ", to the plan (a column's name, or
    /// its number on the heading row); "row:delete" removes the row.
    static bool editPlan(QList<cleanse::CsvRecord> &plan, const QString &edits, const Ids &ids)
    {
        // Splits on " & ", then splits each part at its first ':' into the row key and that row's
        // changes. For example, "pMove:proposed=Keep;move_to={a1}" sets two fields on pMove's row.
        for (const QString &one : edits.split(QStringLiteral(" & ")))
            if (!editRow(plan, one.section(u':', 0, 0), one.section(u':', 1), ids))
                return false;
        return true;
    }
    static bool editRow(QList<cleanse::CsvRecord> &plan, const QString &key, const QString &edits,
                        const Ids &ids)
    {
        cleanse::CsvRecord *row = planRow(plan, key, ids);
        if (!row)
            return false;
        if (edits == QLatin1String("delete")) {
            // The pointer difference gives the row's index. After the removal the pointer is no
            // longer used.
            plan.removeAt(row - plan.data());
            return true;
        }
        // The header is copied before any edit, so editing the header row itself cannot shift
        // later column lookups.
        const QStringList header = plan.at(1).fields;
        for (const QString &edit : edits.split(u';')) {
            const QString column = edit.section(u'=', 0, 0);
            // The heading row's fields have no names, so its column is given by number. Other rows
            // look up the name in the header, and an unknown name gives -1 and fails the edit.
            const int at = key == QLatin1String("heading") ? column.toInt() : int(header.indexOf(column));
            if (at < 0)
                return false;
            // Short rows are padded with empty fields, so an edit can set a column past a row's
            // end.
            while (row->fields.size() <= at)
                row->fields << QString();
            // The value is taken after the first '=' and its {names} become ids; a value such as
            // "1,234.50" stays whole.
            row->fields[at] = withIds(edit.section(u'=', 1), ids);
        }
        return true;
    }

    // The same review made in a spreadsheet and in the wizard leaves the same database: a
    // product kept, one moved with a new price, a supplier kept.
    void planAppliedAsTheWizardWould()
    {
        qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("logs"))));
        Ids ids;
        QString viaPlan;
        QList<cleanse::CsvRecord> plan;
        // The plan is reported from its own copy; the master itself is never changed.
        QVERIFY(planCopy(QStringLiteral("via-plan.fdb"), &viaPlan, &plan, &ids));
        const QString viaWizard = dir.filePath(QStringLiteral("via-wizard.fdb"));
        QFile::remove(viaWizard);
        // The wizard's copy comes from the same master, so both paths start from the same rows.
        QVERIFY(QFile::copy(planStore(&ids), viaWizard));
        const QStringList before = dumpDatabase(viaPlan);

        // "Keep" with a capital letter is accepted as keep. pMove is kept on a1 with a new price,
        // and s2 is kept as well.
        QVERIFY(
            editPlan(plan,
                     QStringLiteral("pKeep:proposed=keep & pMove:proposed=Keep;move_to={a1};new_price=3.75 & "
                                    "s2:proposed=keep"),
                     ids));
        const QString planFile = dir.filePath(QStringLiteral("edited.csv"));
        QVERIFY(writeFile(planFile, writeCsv(plan)));
        const Run r = run({"--apply", planFile, "--database", viaPlan});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // With s2 kept, two suppliers retire (s1 and s3). pRetire is retired, pMove moved and
        // pKeep kept.
        QVERIFY2(r.err.contains(QStringLiteral("The plan was applied and committed: suppliers retired: 2; "
                                               "products retired: 1; products moved: 1; products kept: 1.")),
                 qPrintable(r.err));

        {
            // The same decisions go through the in-process workflow, on the second copy and with
            // the same as-of day.
            cleanse::CleanseWorkflow wf;
            wf.setAsOf(QDate(2026, 3, 1));
            wf.conx().setParam(QStringLiteral("database"), viaWizard);
            wf.conx().setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
            wf.conx().connect();
            QVERIFY(wf.LoadSupplierFile());
            QVERIFY(wf.working().cdsSup().locate(cleanse::col::kSuppId, ids["s2"]));
            // Toggling the located supplier turns its proposed retirement into keep, as in the
            // wizard.
            cleanse::WorkingSets::toggleDeactivate(wf.working().cdsSup());
            // The affected products are worked out only after the supplier decisions, just as the
            // plan's checks see them.
            QVERIFY(wf.CheckAffectedProducts());
            MemTable &prd = wf.working().cdsPrd();
            QVERIFY(prd.locate(cleanse::col::kSid, ids["pKeep"]));
            cleanse::WorkingSets::toggleDeactivate(prd);
            QVERIFY(prd.locate(cleanse::col::kSid, ids["pMove"]));
            wf.moveToAlternative(); // the one alternative that does not retire: no chooser
            prd.edit();
            // The new price goes on the current detail row, which the move has just made a1's.
            prd.fieldByName(cleanse::col::kSellPrice).setAsFloat(3.75);
            prd.post();
            QVERIFY(wf.StartProcessing());
        }
        const QStringList after = dumpDatabase(viaPlan);
        // The two databases must hold the same rows, apart from the LAST_CHANGED column the dump
        // leaves out.
        QCOMPARE(after, dumpDatabase(viaWizard));
        // Not two cleanses that did nothing alike: the decisions are in the database.
        QVERIFY(after != before);
        // pMove's a1 detail row carries the new price 3.75, so the decisions really reached the
        // database.
        QVERIFY(std::any_of(after.cbegin(), after.cend(), [&](const QString &row) {
            return row.startsWith(
                       withIds(QStringLiteral("TBL_PRODUCT_DETAILS|{cidAlt}|{pMove}|{a1}|"), ids)) &&
                   row.contains(QStringLiteral("|3.75|"));
        }));
        QCOMPARE(rowsOf(before, "TBL_MASTER_STOCK"), 3);
        // Three master-stock rows before and two after: the row of the product whose supplier
        // retired was removed.
        QCOMPARE(rowsOf(after, "TBL_MASTER_STOCK"), 2); // s1's row went with it
    }

    // A dry run checks as the apply does and says what it would commit: the same counts and the
    // same refusals and exit status, with nothing written, no journal and no line of a cleanse.
    void dryRunWritesNothing_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        // The plan as made retires all three listed suppliers and three products; pOfKept, with
        // its recent sale, is kept.
        QTest::newRow("the plan as made")
            << "" << 0 << "suppliers retired: 3; products retired: 3; products moved: 0; products kept: 1.";
        QTest::newRow("a move and a kept product")
            << "pKeep:proposed=keep & pMove:proposed=Keep;move_to={a1};new_price=3.75 & s2:proposed=keep" << 0
            << "suppliers retired: 2; products retired: 1; products moved: 1; products kept: 1.";
        // A sid no product has makes both the dry run and the real apply fail with status 1 and
        // the same message.
        QTest::newRow("a stale row") << "pRetire:sid=999999" << 1 << "No product has SID 999999.";
    }

    void dryRunWritesNothing()
    {
        QFETCH(QString, edits);
        QFETCH(int, status);
        QFETCH(QString, said);
        Ids ids;
        QString path;
        QList<cleanse::CsvRecord> plan;
        QVERIFY(planCopy(QStringLiteral("dry-run.fdb"), &path, &plan, &ids));
        if (!edits.isEmpty())
            QVERIFY(editPlan(plan, edits, ids));
        const QString planFile = dir.filePath(QStringLiteral("dry-run.csv"));
        QVERIFY(writeFile(planFile, writeCsv(plan)));
        const QDir logs(dir.filePath(QStringLiteral("logs")));
        // Journal files carry the database file's base name, so this pattern matches journals for
        // dry-run.fdb.
        const QStringList journals = logs.entryList({QStringLiteral("journal-dry-run-*")}, QDir::Files);
        const QStringList before = dumpDatabase(path);
        // Concatenates every .log file in name order, so text added by one run shows as the tail
        // beyond the earlier length.
        const auto logText = [&logs] {
            QString text;
            for (const QFileInfo &log :
                 logs.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
                QFile f(log.filePath());
                if (f.open(QIODevice::ReadOnly))
                    text += QString::fromUtf8(f.readAll());
            }
            return text;
        };
        // The log length before the dry run; everything past it was written by the dry run.
        const qsizetype logged = logText().size();

        const Run dry = run({"--apply", planFile, "--database", path, "--dry-run"});
        QCOMPARE(dry.exitCode, status);
        QVERIFY2(dry.err.contains(withIds(said, ids)), qPrintable(dry.err));
        // The dry run left every row unchanged and added no journal.
        QCOMPARE(dumpDatabase(path), before);
        QCOMPARE(logs.entryList({QStringLiteral("journal-dry-run-*")}, QDir::Files), journals);
        const QString added = logText().mid(logged);
        // None of the lines a real cleanse logs may appear in what the dry run added.
        for (const char *line :
             {"Cleanse of", "Deactivating", "Undo journal", "Cleanse committed", "StartProcessing"})
            QVERIFY2(!added.contains(QLatin1String(line)), qPrintable(added));

        // Applied for real, the plan commits what the dry run said.
        const Run real = run({"--apply", planFile, "--database", path});
        QCOMPARE(real.exitCode, status);
        if (status == 0) {
            QVERIFY2(
                dry.err.contains(QStringLiteral("Dry run, nothing was changed: applied now, the plan would "
                                                "commit ") +
                                 said),
                qPrintable(dry.err));
            QVERIFY2(real.err.contains(QStringLiteral("The plan was applied and committed: ") + said),
                     qPrintable(real.err));
        } else {
            // When the plan is refused, the dry run and the real apply print the same text.
            QCOMPARE(dry.err, real.err);
        }
    }

    void planCheckFailures_data()
    {
        QTest::addColumn<QString>("edits");    // see editPlan
        QTest::addColumn<QString>("sql");      // run on the database after the plan was made
        QTest::addColumn<QString>("lineOf");   // the row the problem is reported on
        QTest::addColumn<QString>("expected"); // the problem's text, or its start
        // Overwriting field 0 of the heading removes the plan marker, so the file is no plan.
        QTest::newRow("not a plan") << "heading:0=supplier_id"
                                    << ""
                                    << "heading"
                                    << "The first row does not name the database";
        // Field 1 of the heading is the database path the plan was made for.
        QTest::newRow("plan of another database")
            << "heading:1=/elsewhere/other.fdb"
            << ""
            << "heading"
            << "The plan was made for the database /elsewhere/other.fdb on ";
        // Another store of the chain keeps its database at the same path: its plan names its
        // server, or its database's creation time, and nothing else tells them apart.
        QTest::newRow("plan of another server")
            << "heading:7=store-b"
            << ""
            << "heading"
            << "The plan was made for the database {path} on store-b (created ";
        // Field 9 of the heading is the database's creation time; a different time at the same
        // path and server means another database.
        QTest::newRow("plan of another database at the same path")
            << "heading:9=2019-05-06 at 07:08:09.1000"
            << ""
            << "heading"
            << "The plan was made for the database {path} on {here} (created 2019-05-06 07:08:09.1000), not "
               "for {path} on {here} (created ";
        QTest::newRow("unknown product") << "pRetire:sid=999999"
                                         << ""
                                         << "pRetire"
                                         << "No product has SID 999999.";
        QTest::newRow("unknown supplier") << "s3:supplier_id=999999"
                                          << ""
                                          << "s3"
                                          << "No supplier has id 999999.";
        // The SQL runs after the plan was made, standing for a change made in the store between
        // report and apply.
        QTest::newRow("supplier's code changed")
            << ""
            << "update TBL_SUPPLIERS set SUPP_CODE = 'X1' where SUPP_ID = {s3}"
            << "s3"
            << "Supplier {s3} is no longer on the wholesaler's list";
        QTest::newRow("current detail changed")
            << ""
            << "update TBL_PRODUCTS set CURRENT_CID = {cidOld} where SID = {pRetire}"
            << "pRetire"
            << "Product {pRetire} changed since the plan was made: its current detail row is now {cidOld} of "
               "supplier {a1}";
        QTest::newRow("current detail's supplier changed")
            << ""
            << "update TBL_PRODUCT_DETAILS set SUPP_ID = {a1} where CID = {cidRetire}"
            << "pRetire"
            << "Product {pRetire} changed since the plan was made";
        QTest::newRow("current detail's price changed")
            << ""
            << "update TBL_PRODUCT_DETAILS set SELL_PRICE = 0.55 where CID = {cidRetire}"
            << "pRetire"
            << "Product {pRetire} changed since the plan was made: its sell price is now \"0.55\", the plan "
               "has \"0.5\".";
        QTest::newRow("sell_price typed over") << "pKeep:sell_price=2.10"
                                               << ""
                                               << "pKeep"
                                               << "Product {pKeep} changed since the plan was made: its sell "
                                                  "price is now \"2\", the plan has \"2.10\".";
        QTest::newRow("product retired since")
            << ""
            << "update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = {pRetire}"
            << "pRetire"
            << "Product {pRetire} is no longer active";
        // With s2 kept, it is still no supplier of pMove at all, so a move to it is refused.
        QTest::newRow("move_to not a supplier of it")
            << "s2:proposed=keep & pMove:proposed=keep;move_to={s2}"
            << ""
            << "pMove"
            << "move_to {s2} is not an active supplier of product {pMove} outside special offers.";
        QTest::newRow("move_to a special offer")
            << "pMove:proposed=keep;move_to={a1}"
            << "update TBL_PRODUCT_DETAILS set SPECIAL_OFFER = 'Y' where CID = {cidAlt}"
            << "pMove"
            << "move_to {a1} is not an active supplier of product {pMove}";
        QTest::newRow("move_to inactive")
            << "pMove:proposed=keep;move_to={a1}"
            << "update TBL_PRODUCT_DETAILS set IS_ACTIVE = 'N' where CID = {cidAlt}"
            << "pMove"
            << "move_to {a1} is not an active supplier of product {pMove}";
        QTest::newRow("move_to a supplier made inactive")
            << "pMove:proposed=keep;move_to={a1}"
            << "update TBL_SUPPLIERS set IS_ACTIVE = 'N' where SUPP_ID = {a1}"
            << "pMove"
            << "move_to {a1} is not an active supplier of product {pMove}";
        // s3 does supply pMove, but the plan retires s3, so a move to it is refused.
        QTest::newRow("move_to retired in the plan") << "pMove:proposed=keep;move_to={s3}"
                                                     << ""
                                                     << "pMove"
                                                     << "move_to {s3} is a supplier the plan retires.";
        // Five decimals is one more than the column holds; the test of the column's limit shows
        // four are accepted.
        QTest::newRow("price with too many decimals")
            << "pMove:proposed=keep;move_to={a1};new_price=1.23456"
            << ""
            << "pMove"
            << "new_price: \"1.23456\" is not a price the store can hold.";
        // Sixteen digits before the point is more than the column's fourteen.
        QTest::newRow("price too large") << "pMove:proposed=keep;move_to={a1};new_price=1000000000000000"
                                         << ""
                                         << "pMove"
                                         << "new_price: \"1000000000000000\" is not a price";
        QTest::newRow("negative price") << "pMove:proposed=keep;move_to={a1};new_price=-2"
                                        << ""
                                        << "pMove"
                                        << "new_price: \"-2\" is not a price";
        QTest::newRow("price with a decimal comma")
            << "pMove:proposed=keep;move_to={a1};new_price=30,500"
            << ""
            << "pMove"
            << "new_price: \"30,500\" is not a price as a plan writes it: digits with a \".\" before any "
               "decimals (as in 1234.50), without digit grouping, decimal comma or currency symbol.";
        QTest::newRow("price with grouping") << "pMove:proposed=keep;move_to={a1};new_price=1,234.50"
                                             << ""
                                             << "pMove"
                                             << "new_price: \"1,234.50\" is not a price as a plan writes it";
        QTest::newRow("price with a currency symbol")
            << "pMove:proposed=keep;move_to={a1};new_price=3.50 €"
            << ""
            << "pMove"
            << "new_price: \"3.50 €\" is not a price as a plan writes it";
        QTest::newRow("sell_price re-saved with a decimal comma")
            << "pRetire:sell_price=0,5"
            << ""
            << "pRetire"
            << "sell_price: \"0,5\" is not a price as a plan writes it";
        // 2147483648 is one past the largest 32-bit signed id, 2147483647.
        QTest::newRow("sid beyond the id column") << "pRetire:sid=2147483648"
                                                  << ""
                                                  << "pRetire"
                                                  << "sid \"2147483648\" is not an id: ids run from 1 to "
                                                     "2147483647.";
        QTest::newRow("supplier id beyond the id column") << "s3:supplier_id=4294967296"
                                                          << ""
                                                          << "s3"
                                                          << "supplier_id \"4294967296\" is not an id";
        QTest::newRow("move_to beyond the id column") << "pMove:proposed=keep;move_to=2147483648"
                                                      << ""
                                                      << "pMove"
                                                      << "move_to \"2147483648\" is not an id";
        // Deleting a listed supplier's row is reported on the header's line, since the row is no
        // longer there to name.
        QTest::newRow("listed supplier without a row") << "s3:delete"
                                                       << ""
                                                       << "header"
                                                       << "Supplier {s3} (code ";
        QTest::newRow("price without a move") << "pKeep:proposed=keep;new_price=2.5"
                                              << ""
                                              << "pKeep"
                                              << "new_price is written to the detail row of the supplier";
        QTest::newRow("retired and moved") << "pMove:move_to={a1}"
                                           << ""
                                           << "pMove"
                                           << "A product to retire is neither moved nor priced";
        QTest::newRow("no decision") << "pKeep:proposed=maybe"
                                     << ""
                                     << "pKeep"
                                     << "proposed is \"maybe\"; it must be retire or keep.";
        QTest::newRow("kept supplier's product retired")
            << "s2:proposed=keep & pOfKept:proposed=retire"
            << ""
            << "pOfKept"
            << "Product {pOfKept} belongs to supplier {s2}, which the plan keeps";
        // A missing product row is reported on its supplier's line.
        QTest::newRow("affected product without a row")
            << "pRetire:delete"
            << ""
            << "s1"
            << "Product {pRetire} (Retire Me) of supplier {s1} is affected now but has no row in the plan";
    }
    void planCheckFailures()
    {
        QFETCH(QString, edits);
        QFETCH(QString, sql);
        QFETCH(QString, lineOf);
        QFETCH(QString, expected);
        Ids ids;
        QString path;
        QList<cleanse::CsvRecord> plan;
        QVERIFY(planCopy(QStringLiteral("checked.fdb"), &path, &plan, &ids));
        // The line is read before editPlan, since a deleted row's record is gone afterwards. Rows
        // looked up here lie before any deleted row, so the written file has them on the same
        // line.
        const cleanse::CsvRecord *at = planRow(plan, lineOf, ids);
        QVERIFY(at);
        const int line = at->line;
        if (!edits.isEmpty())
            QVERIFY(editPlan(plan, edits, ids));
        const QString planFile = dir.filePath(QStringLiteral("checked.csv"));
        QVERIFY(writeFile(planFile, writeCsv(plan)));
        // The change runs on the database after the plan was written, so the plan's view is stale.
        if (!sql.isEmpty()) {
            FbConnection c;
            c.setParam(QStringLiteral("database"), path);
            c.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
            c.connect();
            c.execImmediate(withIds(sql, ids));
        }
        const QStringList before = dumpDatabase(path);
        const Run r = run({"--apply", planFile, "--database", path});
        // Every check failure gives status 1, opens with the plan's name and says nothing was
        // changed.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(
                     QStringLiteral("The plan %1 was not applied and nothing was changed: ").arg(planFile)),
                 qPrintable(r.err));
        // {path} and {here} become the copy's path and this machine's name, both quoted in heading
        // messages.
        const QString said = withIds(expected, ids)
                                 .replace(QStringLiteral("{path}"), path)
                                 .replace(QStringLiteral("{here}"), cleansedb::thisMachine());
        // Each problem follows a newline as "Plan line N: text", with N the line of the row the
        // problem is reported on.
        QVERIFY2(r.err.contains(QStringLiteral("\nPlan line %1: %2").arg(line).arg(said)), qPrintable(r.err));
        // A refused plan leaves every row as it was.
        QCOMPARE(dumpDatabase(path), before);
    }

    // The same plan saved in other forms: what can be read is applied, what cannot is named.
    void planFileForms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("expected"); // the problem on line 1; empty: applied
        QTest::newRow("UTF-16 LE with a byte-order mark") << "utf16le-bom"
                                                          << "";
        QTest::newRow("UTF-16 BE with a byte-order mark") << "utf16be-bom"
                                                          << "";
        QTest::newRow("blank line after the first row") << "blank"
                                                        << "";
        QTest::newRow("blank spreadsheet row after the first row") << "blank-cells"
                                                                   << "";
        QTest::newRow("UTF-16 without a byte-order mark")
            << "utf16le"
            << "The plan is UTF-16 text without a byte-order mark; save it as CSV UTF-8 with commas.";
        QTest::newRow("separated by semicolons")
            << "semicolons"
            << "The plan's fields are separated by semicolons, as a spreadsheet set to decimal commas saves "
               "CSV; save it as CSV UTF-8 with commas.";
        QTest::newRow("separated by tabs") << "tabs"
                                           << "The plan's fields are separated by tabs, as a spreadsheet "
                                              "saves text; save it as CSV UTF-8 with "
                                              "commas.";
        QTest::newRow("no plan") << "other"
                                 << "The first row does not name the database the plan was made for, so this "
                                    "is no plan written by --report.";
    }
    void planFileForms()
    {
        QFETCH(QString, form);
        QFETCH(QString, expected);
        Ids ids;
        QString path;
        QList<cleanse::CsvRecord> plan;
        QVERIFY(planCopy(QStringLiteral("forms.fdb"), &path, &plan, &ids));
        // writeCsv starts the text with U+FEFF, so encoding it gives a byte-order mark.
        QString text = writeCsv(plan); // with a byte-order mark
        // firstBreak is just past the CR LF of the first row, where a blank line is inserted.
        const qsizetype firstBreak = text.indexOf(QStringLiteral("\r\n")) + 2;
        QByteArray bytes;
        // UTF-16 with the mark in either byte order must apply; dropping the first character
        // removes the mark for the unmarked form. Semicolons and tabs replace every comma, and the
        // blank forms insert a line right after the first row. Any other form puts a foreign first
        // row before the plan.
        if (form == QLatin1String("utf16le-bom"))
            bytes = QStringEncoder(QStringConverter::Utf16LE).encode(text);
        else if (form == QLatin1String("utf16be-bom"))
            bytes = QStringEncoder(QStringConverter::Utf16BE).encode(text);
        else if (form == QLatin1String("utf16le"))
            bytes = QStringEncoder(QStringConverter::Utf16LE).encode(text.mid(1));
        else if (form == QLatin1String("semicolons"))
            bytes = text.replace(u',', u';').toUtf8();
        else if (form == QLatin1String("tabs"))
            bytes = text.replace(u',', u'\t').toUtf8();
        else if (form == QLatin1String("blank"))
            bytes = text.insert(firstBreak, QStringLiteral("\r\n")).toUtf8();
        else if (form == QLatin1String("blank-cells"))
            bytes = text.insert(firstBreak, QStringLiteral(",,,,,\r\n")).toUtf8();
        else
            bytes = QByteArrayLiteral("supplier_id,sid\r\n") + text.toUtf8();
        const QString planFile = dir.filePath(QStringLiteral("forms.csv"));
        {
            QFile f(planFile);
            // Bytes are written as they are, with nothing converted or added.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        const QStringList before = dumpDatabase(path);
        const Run r = run({"--apply", planFile, "--database", path});
        if (expected.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            // Every form that is read applies the plan as made, which retires three suppliers.
            QVERIFY2(
                r.err.contains(QStringLiteral("The plan was applied and committed: suppliers retired: 3;")),
                qPrintable(r.err));
            return;
        }
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("\nPlan line 1: %1\n").arg(expected)), qPrintable(r.err));
        QCOMPARE(dumpDatabase(path), before);
    }

    // A price at the column's limit reaches the column as written, not through a float.
    void planPriceAtTheColumnsLimit()
    {
        Ids ids;
        QString path;
        QList<cleanse::CsvRecord> plan;
        QVERIFY(planCopy(QStringLiteral("limit.fdb"), &path, &plan, &ids));
        // Fourteen digits and four decimals, the largest price the column holds.
        QVERIFY(editPlan(
            plan, QStringLiteral("pMove:proposed=keep;move_to={a1};new_price=99999999999999.9999"), ids));
        const QString planFile = dir.filePath(QStringLiteral("limit.csv"));
        QVERIFY(writeFile(planFile, writeCsv(plan)));
        const Run r = run({"--apply", planFile, "--database", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        FbConnection c;
        c.setParam(QStringLiteral("database"), path);
        c.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        c.connect();
        FbQuery q(c);
        // Cast to text in the database, so the value read is the stored decimal and never passes
        // through a float.
        q.setSQL(
            QStringLiteral("select cast(SELL_PRICE as varchar(30)) from TBL_PRODUCT_DETAILS where CID = %1")
                .arg(ids["cidAlt"]));
        q.open();
        QVERIFY(!q.eof());
        QCOMPARE(q.fields(0).asString(), QStringLiteral("99999999999999.9999"));
    }

    // Three registered stores, one of them no database at all: the other two are reported and
    // applied, the broken one is named in its place, and the run ends with a failure status;
    // the same when two stores are worked on at once.
    void allDatabasesGoOnPastAFailure_data()
    {
        QTest::addColumn<QStringList>("jobs");
        QTest::newRow("one at a time") << QStringList{};
        QTest::newRow("two at once") << QStringList{"--jobs", "2"};
        // Five jobs for three stores must behave like two.
        QTest::newRow("more at once than stores") << QStringList{"--jobs", "5"};
    }
    void allDatabasesGoOnPastAFailure()
    {
        QFETCH(QStringList, jobs);
        const QString small = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!small.isEmpty());
        const QString settings =
            QStringLiteral("all-databases-") + QString::fromLatin1(QTest::currentDataTag());
        QStringList paths;
        // Two real stores, a and c, with a broken file named b between them in name order.
        for (const char *name : {"shop-a.fdb", "shop-c.fdb"}) {
            paths << dir.filePath(QLatin1String(name));
            QFile::remove(paths.last());
            QVERIFY(QFile::copy(small, paths.last()));
        }
        const QString broken = dir.filePath(QStringLiteral("shop-b.fdb"));
        // A text file at the path the program will try to open as a database.
        QVERIFY(writeFile(broken, QStringLiteral("not a database")));
        QCOMPARE(run({"--register-database", "Shop A", paths.at(0)}, settings).exitCode, 0);
        QCOMPARE(run({"--register-database", "Shop B", broken}, settings).exitCode, 0);
        QCOMPARE(run({"--register-database", "Shop C", paths.at(1)}, settings).exitCode, 0);
        const QString plans = dir.filePath(settings + QStringLiteral("/plans"));

        // The extra --jobs arguments of the row go after the fixed ones.
        Run r = run(QStringList{"--report", "--all-databases", "--output", plans} + jobs, settings);
        QCOMPARE(r.exitCode, 1);
        // Four lines: one per store in name order, even when stores run at once, then the summary.
        QStringList lines = r.err.trimmed().split(u'\n');
        QVERIFY2(lines.size() == 4, qPrintable(r.err));
        // i picks A for 0 and C for 2; both good stores get their own summary line.
        for (int i : {0, 2})
            QVERIFY2(lines.at(i).startsWith(
                         QStringLiteral("Shop %1: Suppliers to retire: 1; products to retire: 1;")
                             .arg(QLatin1Char(i ? 'C' : 'A'))),
                     qPrintable(r.err));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Shop B: FAILED: ")), qPrintable(r.err));
        // The run counts 2 done and 1 failed, and ends with status 1.
        QCOMPARE(lines.at(3), QStringLiteral("2 of 3 database(s) done, 1 failed."));
        QVERIFY(QFile::exists(plans + QStringLiteral("/Shop A.csv")));
        // A store that failed gets no plan file.
        QVERIFY(!QFile::exists(plans + QStringLiteral("/Shop B.csv")));
        // A plan for the broken store too, so its apply fails at the database.
        QVERIFY(QFile::copy(plans + QStringLiteral("/Shop A.csv"), plans + QStringLiteral("/Shop B.csv")));

        // The apply of all stores reads each store's plan from the folder by its file name.
        r = run(QStringList{"--apply", plans, "--all-databases"} + jobs, settings);
        QCOMPARE(r.exitCode, 1);
        lines = r.err.trimmed().split(u'\n');
        QVERIFY2(lines.size() == 4, qPrintable(r.err));
        for (int i : {0, 2})
            QVERIFY2(lines.at(i).startsWith(QStringLiteral("Shop %1: The plan was applied and committed: ")
                                                .arg(QLatin1Char(i ? 'C' : 'A'))),
                     qPrintable(r.err));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Shop B: FAILED: ")), qPrintable(r.err));
        QCOMPARE(lines.at(3), QStringLiteral("2 of 3 database(s) done, 1 failed."));
        // Each good store has a supplier row holding a field that begins with '#'. The apply
        // reached both, and the failure between them did not stop the store after it.
        for (const QString &path : std::as_const(paths)) {
            const QStringList rows = dumpDatabase(path);
            QVERIFY(std::any_of(rows.cbegin(), rows.cend(), [](const QString &row) {
                return row.startsWith(QStringLiteral("TBL_SUPPLIERS|")) && row.contains(QStringLiteral("|#"));
            }));
        }
    }

    // A stop in the middle of --all-databases --jobs: every store still has its line (a store
    // never started says so) and the run its summary line.
    void allDatabasesStoppedStillSayEveryStore()
    {
        const QString small = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!small.isEmpty());
        const QString settings = QStringLiteral("all-databases-stopped");
        QStringList names;
        // Six stores, more than two jobs finish at once, so a stop lands while some have not
        // started.
        for (int i = 0; i < 6; ++i) {
            names << QStringLiteral("Stop %1").arg(i);
            const QString path = dir.filePath(QStringLiteral("stop-%1.fdb").arg(i));
            QFile::remove(path);
            QVERIFY(QFile::copy(small, path));
            QCOMPARE(run({"--register-database", names.last(), path}, settings).exitCode, 0);
        }
        QProcess p;
        p.setProcessEnvironment(programEnvironment(settings));
        // Started directly, not through run(), so the test can signal the program while it works.
        p.start(program, {"--report", "--all-databases", "--output", dir.filePath(settings + "/plans"),
                          "--jobs", "2"});
        QByteArray err;
        // Collects stderr until the first store's line appears or the program has ended on its
        // own.
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += p.readAllStandardError();
                return err.contains("Stop 0: ") || p.state() == QProcess::NotRunning;
            },
            60000));
        ::kill(pid_t(p.processId()), SIGINT);
        // The program must end after SIGINT, within the same minute's limit.
        QVERIFY(QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000));
        err += p.readAllStandardError();
        const QStringList lines = QString::fromLocal8Bit(err).split(u'\n', Qt::SkipEmptyParts);
        // Each store has exactly one line, including a store that never started.
        for (const QString &name : std::as_const(names))
            QVERIFY2(
                lines.filter(QRegularExpression(QStringLiteral("^") + name + QStringLiteral(": "))).size() ==
                    1,
                err.constData());
        // The summary is still printed. Single digits suffice, as there are six stores.
        QVERIFY2(
            !lines
                 .filter(QRegularExpression(QStringLiteral("^\\d of 6 database\\(s\\) done, \\d failed\\.$")))
                 .isEmpty(),
            err.constData());
        // 128 + SIGINT (130 on Linux) is the status of a run the signal stopped. Then either some
        // store says it was not started because of the stop, or no store failed.
        if (p.exitCode() == 128 + SIGINT)
            QVERIFY2(!lines.filter(QStringLiteral("not started: the run was stopped by SIGINT")).isEmpty() ||
                         lines.filter(QStringLiteral(": FAILED: ")).isEmpty(),
                     err.constData());
    }

    void csvRecords_data()
    {
        QTest::addColumn<QString>("text");
        // Each record is shown as its line number, a colon and its fields joined by "|"; records
        // are joined by " / ".
        QTest::addColumn<QString>("records"); // records joined by " / ", fields by "|", each "line:fields"
        QTest::newRow("plain, CR LF") << "a,b\r\nc,d\r\n"
                                      << "1:a|b / 2:c|d";
        QTest::newRow("LF, no final break") << "a,b\nc"
                                            << "1:a|b / 2:c";
        // The byte-order mark is dropped and does not become part of the first field.
        QTest::newRow("byte-order mark") << QStringLiteral("\ufeffsid,x\r\n") << "1:sid|x";
        // A quoted field keeps its comma, and each doubled quote becomes one quote.
        QTest::newRow("quoted comma and quote") << "\"a,\"\"b\"\"\",c\r\n"
                                                << "1:a,\"b\"|c";
        QTest::newRow("line break inside quotes") << "\"two\r\nlines\",x\r\nnext,y\r\n"
                                                  << "1:two\r\nlines|x / 3:next|y";
        // Two commas give three empty fields, none dropped.
        QTest::newRow("empty fields kept") << ",,\r\n"
                                           << "1:||";
    }
    void csvRecords()
    {
        QFETCH(QString, text);
        QFETCH(QString, records);
        QList<cleanse::CsvRecord> got;
        QString error;
        QVERIFY(cleanse::parseCsv(text, &got, &error));
        QStringList shown;
        for (const cleanse::CsvRecord &r : std::as_const(got))
            shown << QStringLiteral("%1:%2").arg(r.line).arg(r.fields.join(u'|'));
        QCOMPARE(shown.join(QStringLiteral(" / ")), records);
    }
    void csvUnclosedQuote()
    {
        QList<cleanse::CsvRecord> got;
        QString error;
        QVERIFY(!cleanse::parseCsv(QStringLiteral("a,b\r\n\"open,\r\nstill"), &got, &error));
        QVERIFY2(error.contains(QStringLiteral("starts on line 2")), qPrintable(error));
    }

    // A file whose first row is no plan is refused on its first bytes, however long it is.
    void planReaderStopsAtAForeignFirstRow()
    {
        // 32 MiB of one endless row follows a foreign first row.
        QByteArray bytes(32 << 20, 'x');
        bytes.prepend("supplier_id,sid\r\n");
        QBuffer in(&bytes);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const cleanse::PlanText plan = cleanse::readPlanText(in);
        QCOMPARE(plan.problems.size(), 1);
        QCOMPARE(plan.problems.first().line, 1);
        // The reader stopped within the first MiB after refusing the first row, so a large file
        // costs little.
        QVERIFY(in.pos() < (1 << 20));
    }

    // Bytes that are no plan after a plan's first row end in a problem, never in a crash or in
    // the whole file held as records.
    void planReaderRefusesRowsNoPlanHas_data()
    {
        QTest::addColumn<QByteArray>("rest"); // after the first row
        QTest::addColumn<QString>("expected");
        // Four MiB in one row is more than any plan row can hold.
        QTest::newRow("one endless row") << QByteArray(4 << 20, 'x') << "longer than any plan row";
        QTest::newRow("endless empty fields") << QByteArray(4 << 20, ',') << "longer than any plan row";
        QTest::newRow("quote never closed") << QByteArray("\"supplier_id,sid\r\n1,2\r\n")
                                            << "the quoted field that starts on line 2 is never closed";
        QTest::newRow("no header") << QByteArray("\r\n,,,\r\n") << "The header row is missing.";
        // The size 10 is given because the bytes hold NULs, which would otherwise end the literal
        // early.
        QTest::newRow("binary") << QByteArray("\0\xff\xfe\x01\"\r\r\n\0", 10) << "The header row lacks";
        // A spreadsheet user copied a column beside itself and edited one of the two.
        const QByteArray header = "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,"
                                  "sell_price,alternatives,sales_12m,proposed,move_to,new_price";
        // The header has 14 columns; a copied "proposed" is column 15, so the two differing values
        // are refused, naming columns 12 and 15.
        QTest::newRow("decision column twice")
            << header + ",proposed\r\n1,c,n,,,,,,,,,retire,,,keep\r\n"
            << "The header row names the column(s) proposed (columns 12 and 15) twice";
        // Column names compare without case, so "Description" repeats "description" even though
        // that column is never read.
        QTest::newRow("an unread column twice, in another case") << header + ",Description\r\n"
                                                                 << "description (columns 8 and 15) twice";
    }
    void planReaderRefusesRowsNoPlanHas()
    {
        QFETCH(QByteArray, rest);
        QFETCH(QString, expected);
        // A first row the reader accepts, so what follows is what each row tests.
        QByteArray bytes = "plan_for_database,/x.fdb\r\n" + rest;
        QBuffer in(&bytes);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const cleanse::PlanText plan = cleanse::readPlanText(in);
        QCOMPARE(plan.problems.size(), 1);
        QVERIFY2(plan.problems.first().text.contains(expected), qPrintable(plan.problems.first().text));
        // After the problem, no supplier or product row is kept.
        QVERIFY(plan.products.isEmpty() && plan.suppliers.isEmpty());
    }

    // A plan with endless faulty rows lists a bounded number of problems, read or checked.
    void planProblemsAreBounded_data()
    {
        QTest::addColumn<QString>("row"); // "%1": a running number
        // "perhaps" is no decision, so each row is unreadable. The other form names supplier ids
        // the fixture does not have.
        QTest::newRow("rows that cannot be read") << "%1,c,n,,,,,,,,,perhaps,,";
        QTest::newRow("suppliers the database lacks") << "%1,c,n,,,,,,,,,retire,,";
    }
    void planProblemsAreBounded()
    {
        QFETCH(QString, row);
        Ids ids;
        QString path;
        QList<cleanse::CsvRecord> plan;
        QVERIFY(planCopy(QStringLiteral("bounded.fdb"), &path, &plan, &ids));
        QString text = writeCsv(plan);
        // 1500 faulty rows, with ids from 1000000 on, more than the limit of problems listed.
        for (int i = 0; i < 1500; ++i)
            text += row.arg(1000000 + i) + QStringLiteral("\r\n");
        const QString planFile = dir.filePath(QStringLiteral("bounded.csv"));
        QVERIFY(writeFile(planFile, text));
        const Run r = run({"--apply", planFile, "--database", path});
        QCOMPARE(r.exitCode, 1);
        // Exactly 1000 problems are listed, then one line says rows were left unchecked.
        QCOMPARE(r.err.count(QStringLiteral("\nPlan line ")), 1000);
        QVERIFY2(r.err.contains(QStringLiteral("\nPlan: The plan has more than 1000 problems; the rows after "
                                               "these were not ")),
                 qPrintable(r.err.left(2000)));
    }

    void planFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file"); // empty: cut, with a hash
        QTest::newRow("plain") << "Shop A"
                               << "Shop A.csv";
        // '/' and ':' cannot appear in a file name and each becomes '_'.
        QTest::newRow("characters a file name cannot hold") << "a/b:c"
                                                            << "a_b_c.csv";
        // A leading '.' would hide the file, so '_' is put in front.
        QTest::newRow("hidden") << ".shop"
                                << "_.shop.csv";
        // 251 bytes plus ".csv" is 255 bytes, the longest name that fits; 252 bytes is cut.
        QTest::newRow("251 bytes fit")
            << QString(251, QLatin1Char('n')) << QString(251, QLatin1Char('n')) + ".csv";
        QTest::newRow("252 bytes") << QString(252, QLatin1Char('n')) << "";
        QTest::newRow("255 characters") << QString(255, QLatin1Char('n')) << "";
        // 100 characters of 3 UTF-8 bytes each make 300 bytes, so the name is cut even though it
        // is short in characters.
        QTest::newRow("100 CJK characters") << QString(100, QChar(0x4e2d)) << "";
        // 200 bytes then 20 four-byte emoji: the cut falls inside the emoji, which must not be
        // split.
        QTest::newRow("emoji across the cut")
            << QString(200, QLatin1Char('e')) + QString::fromUtf8("😀").repeated(20) << "";
    }
    // A child run of --all-databases --jobs that ends without reporting is told by how far its
    // commit got: never sent (nothing changed), sent (unknown), returned (it stands).
    void childRunEndings_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("ok");
        // A child's output is read together with how it ended. The "ending" column gives the start
        // of the line the parent adds, or stays empty when the child's own report stands.
        QTest::addColumn<QString>("ending"); // the start of the parent's line; empty: none
        // The two marker lines a child prints when it sends its commit and when the commit
        // returns.
        const QByteArray sent = QByteArray(cleanse::kChildCommitSent) + '\n';
        const QByteArray landed = QByteArray(cleanse::kChildCommitted) + '\n';
        QTest::newRow("reported success") << sent + landed + "Main: applied\n" << false << 0 << true << "";
        QTest::newRow("reported failure") << QByteArray("Main: FAILED: x\n") << false << 1 << false << "";
        QTest::newRow("killed before its commit")
            << QByteArray() << true << -1 << false
            << "Main: FAILED: its run ended before it reported (killed); a change it had not committed";
        QTest::newRow("killed with its commit sent")
            << sent << true << -1 << false
            << "Main: FAILED: its run ended after it sent its commit (killed), so whether it was cleansed is "
               "unknown";
        // Exit status 3, the status for a commit of unknown outcome, reads like a kill after the
        // commit was sent.
        QTest::newRow("ended at once with its commit sent")
            << sent << false << int(stopsignal::kCommitUnknownStatus) << false
            << "Main: FAILED: its run ended after it sent its commit (exit status 3)";
        // A stop that reaches a child after it printed its lines: what it reported stands.
        QTest::newRow("stopped after it reported")
            << sent + landed + "Main: applied\n" + cleanse::kChildReported +
                   " ok\nStopped by SIGTERM (exit status 143).\n"
            << false << 143 << true << "";
        QTest::newRow("stopped after it reported a failure")
            << QByteArray("Main: FAILED: x\n") + cleanse::kChildReported + " failed\nStopped by SIGTERM.\n"
            << false << 143 << false << "";
        // Killed after the commit returned: the run counts as ok, and the parent says the cleanse
        // stands.
        QTest::newRow("killed right after its commit")
            << sent + landed << true << -1 << true
            << "Main: its cleanse was committed and stands, but its run ended before it reported (killed)";
    }
    void childRunEndings()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, crashed);
        QFETCH(int, exitCode);
        QFETCH(bool, ok);
        QFETCH(QString, ending);
        cleanse::ChildResult result;
        result.output = output;
        result.crashed = crashed;
        result.exitCode = exitCode;
        // A crash carries an error text, here "killed", which the parent's line repeats.
        result.error = crashed ? QStringLiteral("killed") : QString();
        const cleanse::ChildReport report = cleanse::readChildResult(QStringLiteral("Main"), result);
        QCOMPARE(report.ok, ok);
        QVERIFY2(ending.isEmpty() ? report.ending.isEmpty() : report.ending.startsWith(ending),
                 qPrintable(report.ending));
        // The lines forwarded from the child leave out the child's program-name messages and its
        // stop notice.
        QVERIFY(!report.output.contains("supplier-cleanse: "));
        QVERIFY(!report.output.contains("Stopped by"));
        // "discarded" may appear only when the child printed no commit marker at all.
        QVERIFY(!report.ending.contains(QStringLiteral("discarded")) || !output.contains("commit"));
    }

    void planFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString got = cleanse::planFileName(name);
        if (!file.isEmpty()) {
            QCOMPARE(got, file);
            return;
        }
        // A cut name must still be at most 255 UTF-8 bytes and end in ".csv".
        QVERIFY2(got.toUtf8().size() <= 255 && got.endsWith(QStringLiteral(".csv")), qPrintable(got));
        // Encoding and decoding give back the same text only if no character was split at the cut.
        QVERIFY(QString::fromUtf8(got.toUtf8()) == got); // no half character
        // The start of the name is kept, so the file can still be recognised.
        QVERIFY(got.startsWith(name.left(20)));
        // A name that differs only past the cut gets a file of its own.
        QVERIFY(cleanse::planFileName(name + QLatin1Char('2')) != got);
    }

    // Registered names as long as a key name allows still get their plan files, each its own.
    void longNamesGetTheirPlans()
    {
        const QString store = smallStore(QStringLiteral("small.fdb"));
        QVERIFY(!store.isEmpty());
        const QString settings = QStringLiteral("long-names");
        // Two names of 255 characters differ only in their last one; cut names must still give two
        // files. The third name is long in bytes but not in characters.
        const QStringList names{QString(254, QLatin1Char('n')) + QLatin1Char('A'),
                                QString(254, QLatin1Char('n')) + QLatin1Char('B'),
                                QString(100, QChar(0x4e2d))};
        for (const QString &name : names)
            QCOMPARE(run({"--register-database", name, store}, settings).exitCode, 0);
        const QString plans = dir.filePath(QStringLiteral("long-plans"));
        const Run r = run({"--report", "--all-databases", "--output", plans}, settings);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // One file per name: no plan overwrote another.
        QCOMPARE(QDir(plans).entryList(QDir::Files).size(), names.size());
        for (const QString &name : names)
            QVERIFY(QFile::exists(QDir(plans).filePath(cleanse::planFileName(name))));
    }

    void reportOfAMissingDatabase()
    {
        const Run r = run({"--report", "--database", dir.filePath(QStringLiteral("missing.fdb"))});
        // A missing database is a runtime failure, status 1, and the message names the file.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.contains(QStringLiteral("missing.fdb")));
    }

    void undoOfACleanse()
    {
        const QStringList codes = listedCodes(1);
        QCOMPARE(codes.size(), 1);
        const QString logs = dir.filePath(QStringLiteral("undo-logs"));
        // The in-process cleanse writes its journal into this folder; the guard removes the
        // setting when the test ends.
        qputenv("VQ32_LOG_DIR", QFile::encodeName(logs));
        const auto unset = qScopeGuard([] { qunsetenv("VQ32_LOG_DIR"); });
        QString path, journal;
        int sid = 0;
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            const int supp = db.addSupplier(codes.at(0), QStringLiteral("Retiring Ltd"));
            sid = db.addSuppliedProduct(QStringLiteral("Retire Me"), supp, 1.5, QStringLiteral("RM-1"));
            // A master-stock row holding 7, which the undo must bring back.
            db.addMasterStock(sid, supp, 7);
            cleanse::CleanseWorkflow wf;
            wf.conx().setParam(QStringLiteral("database"), db.path());
            wf.conx().connect();
            QVERIFY(wf.LoadSupplierFile());
            QVERIFY(wf.CheckAffectedProducts());
            // The cleanse runs in process, on the fixture's own file, before it is copied.
            QVERIFY(wf.StartProcessing());
            journal = wf.lastJournal();
            wf.conx().disconnect();
            path = dir.filePath(QStringLiteral("undo.fdb"));
            db.connection().disconnect();
            QVERIFY(QFile::copy(db.path(), path));
        }
        // The journal was written into the folder the environment named.
        QVERIFY(QFileInfo(journal).absolutePath().startsWith(logs));

        // The undo runs on a copy: the same database, moved, as the option says.
        Run r = run({"--undo", journal, "--database", path, "--database-moved"});
        QCOMPARE(r.exitCode, 0);
        // One row of each kind comes back: product, detail, supplier and master stock.
        QVERIFY2(r.out.contains(
                     QStringLiteral("1 products, 1 product details, 1 suppliers and 1 master-stock rows "
                                    "restored")),
                 qPrintable(r.out + r.err));
        {
            FbConnection conx;
            conx.setParam(QStringLiteral("database"), path);
            conx.connect();
            FbQuery q(conx);
            // Concatenates both active flags, the product code and the supplier code, next to the
            // total stock; the result must read "YY", "RM-1" and the listed code, with 7 in stock.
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
        r = run({"--undo", journal, "--database", path, "--database-moved"});
        // A second undo finds nothing left to undo, refuses with status 1 and changes nothing.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("was not undone and nothing was changed")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("nothing to undo")), qPrintable(r.err));
    }

    // A journal undoes only the database it was written for: a copy or the moved file when the
    // operator says so, never another database, whatever --database names.
    void undoChecksItsDatabase_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("said");
        const QString moveHint = QStringLiteral("; if the database was moved or copied there, undo it with "
                                                "--database-moved.");
        const QString other = QStringLiteral(
            ", which is open, and a database created at another time is another database (another store, a "
            "copy made before the cleanse or a restored backup).");
        // Rows with an empty expected text must succeed; the others must be refused with that
        // text.
        QTest::newRow("its own database") << "same" << false << "";
        QTest::newRow("a copy") << "copy" << false << moveHint;
        QTest::newRow("a copy, said moved") << "copy" << true << "";
        // Built the same way and cleansed the same way: same ids, same rows, another database.
        QTest::newRow("another database") << "other" << false << other;
        // --database-moved does not make another database acceptable.
        QTest::newRow("another database, said moved") << "other" << true << other;
    }

    void undoChecksItsDatabase()
    {
        QFETCH(QString, target);
        QFETCH(bool, moved);
        QFETCH(QString, said);
        const QStringList codes = listedCodes(1);
        QCOMPARE(codes.size(), 1);
        qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("identity-logs"))));
        const auto unset = qScopeGuard([] { qunsetenv("VQ32_LOG_DIR"); });
        // A store with one retiring product, cleansed; returns the journal.
        const auto cleansed = [&codes](TestDatabase &db) {
            const int supp = db.addSupplier(codes.at(0), QStringLiteral("Retiring Ltd"));
            const int sid =
                db.addSuppliedProduct(QStringLiteral("Retire Me"), supp, 1.5, QStringLiteral("RM-1"));
            db.addMasterStock(sid, supp, 7);
            cleanse::CleanseWorkflow wf;
            wf.conx().setParam(QStringLiteral("database"), db.path());
            wf.conx().connect();
            if (!wf.LoadSupplierFile() || !wf.CheckAffectedProducts() || !wf.StartProcessing())
                return QString();
            db.connection().disconnect();
            return wf.lastJournal();
        };
        TestDatabase db, another;
        TESTDB_REQUIRE(db);
        TESTDB_REQUIRE(another);
        // Only the first fixture is cleansed here; the other is cleansed only for the "other" row.
        const QString journal = cleansed(db);
        QVERIFY(!journal.isEmpty());
        QString path = db.path();
        if (target == QLatin1String("copy")) {
            path = dir.filePath(QStringLiteral("identity-copy.fdb"));
            QFile::remove(path);
            QVERIFY(QFile::copy(db.path(), path));
        } else if (target == QLatin1String("other")) {
            // The fixtures are copies of one file; a backup restored is a database of its own.
            QVERIFY(!cleansed(another).isEmpty());
            path = dir.filePath(QStringLiteral("identity-restored.fdb"));
            // Restoring a backup gives a database created at another time, unlike a plain file
            // copy.
            QVERIFY(restoredCopy(another.path(), path));
        }
        // The dump before the undo; on a refusal the database must not change.
        const QStringList before = dumpDatabase(path);
        QStringList args{"--undo", journal, "--database", path};
        if (moved)
            args << QStringLiteral("--database-moved");
        const Run r = run(args);
        if (said.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            // On success, the undo must have changed the rows.
            QVERIFY(dumpDatabase(path) != before);
            return;
        }
        QCOMPARE(r.exitCode, 1);
        // The message names the journal's database by path, machine and creation time, then the
        // target the same way.
        const QString was = QStringLiteral("%1 on %2 (created ").arg(db.path(), cleansedb::thisMachine());
        QVERIFY2(
            r.err.startsWith(QStringLiteral("The journal %1 was not undone and nothing was changed: it was "
                                            "written for the database %2")
                                 .arg(journal, was)),
            qPrintable(r.err));
        QVERIFY2(r.err.contains(
                     QStringLiteral("), not for %1 on %2 (created ").arg(path, cleansedb::thisMachine())),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QCOMPARE(dumpDatabase(path), before);
    }

    // A store restored its database from a backup at the same path: the same rows, but to the
    // engine another database. A plan made before is refused, and a cleanse made before is
    // neither listed in its history nor undone there.
    void restoredDatabaseAtTheSamePath()
    {
        const QStringList codes = listedCodes(1);
        QCOMPARE(codes.size(), 1);
        // The program's log folder, which programEnvironment sets for every run.
        const QString logs = dir.filePath(QStringLiteral("logs")); // the program's, as run() sets it
        const QString path = dir.filePath(QStringLiteral("restored.fdb"));
        {
            TestDatabase db;
            TESTDB_REQUIRE(db);
            const int supp = db.addSupplier(codes.at(0), QStringLiteral("Retiring Ltd"));
            db.addSuppliedProduct(QStringLiteral("Retire Me"), supp, 1.5, QStringLiteral("RM-1"));
            db.connection().disconnect();
            QFile::remove(path);
            QVERIFY(QFile::copy(db.path(), path));
        }
        // Writes a report of the store to a file in the test folder, or returns an empty path when
        // the report fails.
        const auto planOf = [this, &path](const QString &name) {
            const Run r = run({"--report", "--database", path});
            const QString file = dir.filePath(name);
            return r.exitCode == 0 && writeFile(file, r.out) ? file : QString();
        };
        const QString before = planOf(QStringLiteral("before-restore.csv"));
        QVERIFY(!before.isEmpty());
        // Restoring the file over itself keeps its rows but gives it a new creation time.
        QVERIFY(restoredCopy(path, path));
        const QStringList restoredOnce = dumpDatabase(path);
        // The plan made before the restore is refused on its heading line, and nothing changes.
        Run r = run({"--apply", before, "--database", path});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(
                     QStringLiteral("Plan line 1: The plan was made for the database %1 on %2 (created ")
                         .arg(path, cleansedb::thisMachine())),
                 qPrintable(r.err));
        QCOMPARE(dumpDatabase(path), restoredOnce);

        // A plan made after the restore applies.
        const QString after = planOf(QStringLiteral("after-restore.csv"));
        r = run({"--apply", after, "--database", path});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QFileInfoList journals =
            QDir(logs).entryInfoList({QStringLiteral("journal-restored-*.jsonl")}, QDir::Files);
        // Exactly one journal for restored.fdb, the one this apply wrote.
        QCOMPARE(journals.size(), 1);
        const QString journal = journals.first().filePath();
        r = run({"--history", "--database", path});
        // History for this database lists that journal.
        QVERIFY2(r.out.contains(journal), qPrintable(r.out + r.err));

        // A second restore makes the journaled database another database again.
        QVERIFY(restoredCopy(path, path));
        const QStringList restored = dumpDatabase(path);
        r = run({"--history", "--database", path});
        QVERIFY2(r.exitCode == 0 && !r.out.contains(journal), qPrintable(r.out + r.err));
        // History over all journals says the file at that path is not the journal's database.
        r = run({"--history"});
        QVERIFY2(
            r.err.contains(QStringLiteral("The database at %1 is not the one the journal %2 was written for")
                               .arg(path, journal)),
            qPrintable(r.out + r.err));
        // Without --database, the undo opens the journal's own path; even with --database-moved,
        // it refuses another database.
        r = run({"--undo", journal, "--database-moved"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("a database created at another time is another database")),
                 qPrintable(r.err));
        QCOMPARE(dumpDatabase(path), restored);
    }

    void undoOpensTheFileTheCleanseChanged()
    {
        // The cleanse opened its store by a path relative to its working folder; the undo runs
        // in another folder that holds a copy under that same relative path.
        const QStringList codes = listedCodes(1);
        QCOMPARE(codes.size(), 1);
        qputenv("VQ32_LOG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("logs"))));
        // The guard restores the working folder and the log setting on every way out.
        const QString previous = QDir::currentPath();
        const auto back = qScopeGuard([&previous] {
            QDir::setCurrent(previous);
            qunsetenv("VQ32_LOG_DIR");
        });
        TestDatabase db;
        TESTDB_REQUIRE(db);
        const int supp = db.addSupplier(codes.at(0), QStringLiteral("Retiring Ltd"));
        const int sid = db.addSuppliedProduct(QStringLiteral("Retire Me"), supp, 1.5, QStringLiteral("RM-1"));
        const QFileInfo store(db.path());
        QString journal;
        {
            // The cleanse opens the store by its bare file name, relative to this folder.
            QVERIFY(QDir::setCurrent(store.absolutePath()));
            cleanse::CleanseWorkflow wf;
            wf.conx().setParam(QStringLiteral("database"), store.fileName());
            wf.conx().connect();
            QVERIFY(wf.LoadSupplierFile());
            QVERIFY(wf.CheckAffectedProducts());
            QVERIFY(wf.StartProcessing());
            journal = wf.lastJournal();
        }
        db.connection().disconnect();
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // The copy sits elsewhere under the same file name, so the relative name would open it.
        const QString copy = QDir(elsewhere).filePath(store.fileName());
        QVERIFY(QFile::copy(db.path(), copy));
        QVERIFY(QDir::setCurrent(elsewhere));

        // The undo gets no --database and runs from the copy's folder.
        const Run r = run({"--undo", journal});
        QDir::setCurrent(previous);
        QCOMPARE(r.exitCode, 0);
        const auto active = [sid](const QString &path) {
            FbConnection conx;
            conx.setParam(QStringLiteral("database"), path);
            conx.connect();
            FbQuery q(conx);
            q.setSQL(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = :SID"));
            q.params(0).setAsInteger(sid);
            q.open();
            return q.fields(0).asString();
        };
        // The original file was undone and its product is active again, while the copy under the
        // same relative name was left alone.
        QCOMPARE(active(db.path()), QStringLiteral("Y"));
        QCOMPARE(active(copy), QStringLiteral("N"));
        db.connection().connect();
    }

    void undoRefusesAJournalItCannotRead_data()
    {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << "missing.jsonl"
                                 << "it cannot be read: No such file or directory";
        // A folder named as the journal is refused as a folder, not as a file that failed to read.
        QTest::newRow("a folder") << "."
                                  << "it cannot be read: it is a folder";
        QTest::newRow("not a journal") << "plan.csv"
                                       << "it is no undo journal of this program";
    }
    void undoRefusesAJournalItCannotRead()
    {
        QFETCH(QString, journal);
        QFETCH(QString, says);
        QFile plan(dir.filePath(QStringLiteral("plan.csv")));
        QVERIFY(plan.open(QIODevice::WriteOnly));
        // A small CSV with no journal content, to stand where a journal is expected.
        plan.write("supplier_id,sid,cid\r\n");
        plan.close();
        // No database registered, none given: the journal is refused before one is looked for.
        const Run r = run({"--undo", dir.filePath(journal)}, QStringLiteral("no-databases"));
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("was not undone and nothing was changed: ") + says),
                 qPrintable(r.err));
        // The refusal never mentions registered databases, since it comes before any database is
        // looked for.
        QVERIFY2(!r.err.contains(QStringLiteral("registered")), qPrintable(r.err));
    }
};

// Runs the suite under a QCoreApplication; the program itself runs in separate processes.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
