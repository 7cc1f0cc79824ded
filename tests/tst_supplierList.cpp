// The wholesaler's list from a file: its format, its identity, the list a run uses, and how the
// identity travels through plans, journals, the log and the history, run as an operator would.
#include "app/CleanseHistory.h"
#include "app/SupplierList.h"
#include "services/uVQ32Reg.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace cleanse;

namespace
{

// Outcome of one program run; exitCode stays -1 when the run timed out or did not end normally,
// and out and err then stay empty.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// True only if the file opened and every byte was written; an empty array gives an empty file and
// true, which the "empty file" row relies on.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Builds a list file body from supplier codes, one supplierListLine per code, each ended with CR
// LF.
QByteArray listOf(const QStringList &codes)
{
    QByteArray out;
    for (const QString &c : codes)
        out += supplierListLine(c).toLatin1() + "\r\n";
    return out;
}

// Lowercase hex SHA-256 of the raw bytes, the form compared with identity().sha256, the plan
// heading, the journal and the log.
QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestSupplierList : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Path of supplier-cleanse in the directory named by CLEANSE_BINARY_DIR, set once in
    // initTestCase.
    QString program;
    std::unique_ptr<testsupport::TempServicesEnv> env;

    QString file(const QString &name) const { return dir.filePath(name); }

    // Runs the program and waits at most two minutes; a run that does not finish is killed and
    // gives an empty Run with exit code -1, and a crash also gives -1. Standard output is read as
    // UTF-8 because reports are written back as plans; standard error is read in the local 8-bit
    // encoding.
    Run run(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // The registry variables are copied from this process, so the child reads the settings the
        // test writes through TVQ32Reg, and its journals and log go to this test's log folder.
        e.insert(QStringLiteral("VQ32_REGISTRY_MACHINE"), qEnvironmentVariable("VQ32_REGISTRY_MACHINE"));
        e.insert(QStringLiteral("VQ32_REGISTRY_USER"), qEnvironmentVariable("VQ32_REGISTRY_USER"));
        e.insert(QStringLiteral("VQ32_LOG_DIR"), env->logDir());
        p.setProcessEnvironment(e);
        p.start(program, args);
        Run r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    /// A store with suppliers 10001 (two products: one retired, one kept) and 10002 (one
    /// product), closed so the program can open it. Returns its path.
    QString makeStore(const QString &name)
    {
        TestDatabase db;
        if (!db.isValid())
            return QString();
        const int s1 = db.addSupplier(QStringLiteral("10001"), QStringLiteral("First Retiring"));
        const int s2 = db.addSupplier(QStringLiteral("10002"), QStringLiteral("Second Retiring"));
        db.addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.5, QStringLiteral("R-1"));
        db.addSuppliedProduct(QStringLiteral("Also Retire"), s2, 2.5, QStringLiteral("R-2"));
        db.addMasterStock(db.addSuppliedProduct(QStringLiteral("Stocked"), s1, 3.0, QStringLiteral("S-1")),
                          s1);
        // The connection is closed before the copy, so the copied file can be opened by the
        // program.
        db.connection().disconnect();
        const QString path = file(name);
        // QFile::copy does not overwrite an existing file, so an earlier copy under the same name
        // is removed first.
        QFile::remove(path);
        return QFile::copy(db.path(), path) ? path : QString();
    }

    // Opens a store as SYSDBA and returns its rows from tableRows, which is given LAST_CHANGED as
    // well; the maps taken before and after a run show whether the run changed the store.
    static QMap<QString, QStringList> rowsOf(const QString &path)
    {
        FbConnection c;
        c.setParam(QStringLiteral("database"), path);
        c.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        c.connect();
        return tableRows(c, {QStringLiteral("LAST_CHANGED")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        program = qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
    }

    void init()
    {
        // A new services environment for each test, so a SupplierListFile setting or a journal
        // from one test does not reach the next.
        env = std::make_unique<testsupport::TempServicesEnv>();
        QVERIFY(env->isValid());
    }

    void cleanup() { env.reset(); }

    void formatFaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A line of 0 means the message names no line, as for the empty file.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("what");
        const QByteArray good = "A Ltd,10001,Inactive,No Active Products,EPOS to close";
        QTest::newRow("empty file") << QByteArray() << 0 << QString("the file is empty");
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + good + "\r\n" << 1 << QString("byte-order mark");
        // Positions count from 1: in "Caf\xE9", C is 1, a 2, f 3, and the byte 0xE9 is at 4.
        QTest::newRow("8-bit byte")
            << good + "\r\nCaf\xE9 Ltd,10002,Inactive,No Active Products,EPOS to close\r\n"
            << 2 << QString("byte 0xE9 at position 4, which is not 7-bit");
        QTest::newRow("control character") << good + "\r\n" + good + "\r\nB\tLtd,1,a,b,c\r\n"
                                           << 3 << QString("control character 0x09 at position 2");
        // The array is built with an explicit length of 12 so the embedded NUL is kept; a plain
        // string literal would end at it.
        QTest::newRow("NUL byte") << good + "\r\n" + QByteArray("X,1,a,b,\0c\r\n", 12) << 2
                                  << QString("control character 0x00");
        QTest::newRow("carriage return alone") << good + "\r" + good + "\r\n"
                                               << 1 << QString("carriage return that no line feed follows");
        QTest::newRow("blank line") << good + "\r\n\r\n" + good + "\r\n" << 2 << QString("is blank");
        // The last line holds one space and counts as blank.
        QTest::newRow("blank line at the end") << good + "\n \n" << 2 << QString("is blank");
        QTest::newRow("four fields") << good + "\nB Ltd,10002,Inactive,No Active Products\n"
                                     << 2 << QString("has 4 field(s) where the list has five");
        // The comma in "B, Ltd" splits the name, giving six fields; no quoting is tried.
        QTest::newRow("six fields") << QByteArray("B, Ltd,10002,Inactive,No Active Products,EPOS to close\n")
                                    << 1 << QString("has 6 field(s)");
        QTest::newRow("one field") << good + "\n" + good + "\n10003\n" << 3 << QString("has 1 field(s)");
    }

    void formatFaults()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, what);
        const QString path = file(QStringLiteral("faulty.csv"));
        QVERIFY(writeBytes(path, bytes));
        // fromFile must throw SupplierListError; returning a list fails the test.
        try {
            SupplierList::fromFile(path);
            QFAIL("a list that breaks the format was taken");
        } catch (const SupplierListError &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(
                message.startsWith(QStringLiteral("The supplier list faulty.csv was not used, so nothing was "
                                                  "looked up or changed: ")),
                qPrintable(message));
            // The line is checked only when the row names one, in the form ": line N ".
            if (line > 0)
                QVERIFY2(message.contains(QStringLiteral(": line %1 ").arg(line)), qPrintable(message));
            QVERIFY2(message.contains(what), qPrintable(message));
        }
    }

    void acceptedForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray a = "A Ltd,10001,Inactive,No Active Products,EPOS to close";
        // Quotes inside a field are kept as plain characters, as the comparison of lines().at(1)
        // shows.
        const QByteArray b = "B \"Quoted\" Ltd,Ovrel,Inactive,No Active Products,EPOS to close";
        QTest::newRow("CR LF") << a + "\r\n" + b + "\r\n";
        QTest::newRow("LF") << a + "\n" + b + "\n";
        QTest::newRow("mixed line ends") << a + "\n" + b + "\r\n";
        // A last line without a line end still counts as a line.
        QTest::newRow("no line end at the end") << a + "\r\n" + b;
    }

    void acceptedForms()
    {
        QFETCH(QByteArray, bytes);
        const QString path = file(QStringLiteral("wholesaler-2027.csv"));
        QVERIFY(writeBytes(path, bytes));
        const SupplierList list = SupplierList::fromFile(path);
        QCOMPARE(list.lines().size(), 2);
        QCOMPARE(list.lines().at(1),
                 QStringLiteral("B \"Quoted\" Ltd,Ovrel,Inactive,No Active Products,EPOS to close"));
        QCOMPARE(list.identity().name, QStringLiteral("wholesaler-2027.csv"));
        QCOMPARE(list.identity().lines, 2);
        // The hash covers the raw file bytes, line ends included, so the four rows give four
        // different hashes while the line count stays 2.
        QCOMPARE(list.identity().sha256, sha(bytes));
        QVERIFY(!list.isBuiltIn());
        // Only the caption's start and end are pinned; the part between is not checked.
        QVERIFY2(list.caption().startsWith(QStringLiteral("wholesaler-2027.csv of ")),
                 qPrintable(list.caption()));
        QVERIFY2(list.caption().endsWith(QStringLiteral(", 2 lines")), qPrintable(list.caption()));
    }

    void builtInListHasTheFileFormat()
    {
        QFile res(SupplierList::kResource);
        QVERIFY(res.open(QIODevice::ReadOnly));
        const QByteArray bytes = res.readAll();
        // The built-in resource is parsed by fromBytes as if it were a file, so builtIn() must
        // hold exactly its lines.
        const SupplierList asFile = SupplierList::fromBytes(bytes, QStringLiteral("SLISTCSV"));
        const SupplierList builtIn = SupplierList::builtIn();
        QCOMPARE(asFile.lines(), builtIn.lines());
        QCOMPARE(builtIn.identity().lines, 445);
        QCOMPARE(builtIn.identity().sha256, sha(bytes));
        // The built-in list's identity hashes the resource bytes but carries the name "built in"
        // instead of a file name.
        QCOMPARE(builtIn.identity().name, QStringLiteral("built in"));
        QCOMPARE(builtIn.caption(), QStringLiteral("built in, 445 lines"));
    }

    void listOfTheRun_data()
    {
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("expected");
        // The option wins over the setting; with neither, the built-in list is used.
        QTest::newRow("neither: built in") << false << false << QString("built in");
        QTest::newRow("the setting") << false << true << QString("from-setting.csv");
        QTest::newRow("the option over the setting") << true << true << QString("from-option.csv");
        QTest::newRow("the option") << true << false << QString("from-option.csv");
    }

    void listOfTheRun()
    {
        QFETCH(bool, option);
        QFETCH(bool, setting);
        QFETCH(QString, expected);
        QVERIFY(writeBytes(file(QStringLiteral("from-option.csv")), listOf({"10001"})));
        QVERIFY(writeBytes(file(QStringLiteral("from-setting.csv")), listOf({"10002"})));
        // The setting names the second file through TVQ32Reg, in the Cleanse section under
        // SupplierListFile.
        if (setting) {
            TVQ32Reg reg;
            reg.WriteString(QStringLiteral("Cleanse"), QStringLiteral("SupplierListFile"),
                            file(QStringLiteral("from-setting.csv")));
        }
        // An empty path stands for no --supplier-list option.
        const SupplierList list =
            SupplierList::forRun(option ? file(QStringLiteral("from-option.csv")) : QString());
        QCOMPARE(list.identity().name, expected);
    }

    // Before the store is opened: a store that does not exist is never reached.
    void refusedListLooksNothingUp_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("viaSetting");
        QTest::newRow("report, option") << QStringList{"--report"} << false;
        QTest::newRow("report, setting") << QStringList{"--report"} << true;
        QTest::newRow("apply, option") << QStringList{"--apply", "plan.csv"} << false;
    }

    void refusedListLooksNothingUp()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, viaSetting);
        const QString bad = file(QStringLiteral("bad.csv"));
        QVERIFY(writeBytes(bad, listOf({"10001"}) + "Short Ltd,10002,Inactive\r\n"));
        QStringList all = args;
        // The store does not exist, so any attempt to open it would show its name in the error,
        // which the last check forbids.
        all << QStringLiteral("--database") << file(QStringLiteral("no-such-store.fdb"));
        if (viaSetting) {
            TVQ32Reg reg;
            reg.WriteString(QStringLiteral("Cleanse"), QStringLiteral("SupplierListFile"), bad);
        } else {
            all << QStringLiteral("--supplier-list") << bad;
        }
        const Run r = run(all);
        // Exit code 1 with nothing on standard output, so no partial report is left to save as a
        // plan.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(
                     QStringLiteral("The supplier list bad.csv was not used, so nothing was looked up "
                                    "or changed: line 2 has 3 field(s)")),
                 qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral("no-such-store")), qPrintable(r.err));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("history with report") << QStringList{"--history", "--report"};
        QTest::newRow("history with a list") << QStringList{"--history", "--supplier-list", "a.csv"};
        QTest::newRow("list with undo") << QStringList{"--undo", "j.jsonl", "--supplier-list", "a.csv"};
        QTest::newRow("list without a file") << QStringList{"--report", "--supplier-list"};
    }

    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = run(args);
        // Usage errors end with exit code 2, apart from the 1 of refused work.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(QStringLiteral("Try --help.")), qPrintable(r.err));
    }

    // The list travels: the plan's first row, the journal's header, the log's first line of the
    // cleanse and the history name it; a plan from another list is refused, naming that list.
    void identityTravelsWithTheWork()
    {
        const QString store = makeStore(QStringLiteral("store.fdb"));
        QVERIFY(!store.isEmpty());
        // The copy has the same bytes as list A, while list B adds a third code and so has another
        // line count and hash.
        const QByteArray listA = listOf({"10001", "10002"});
        const QString fileA = file(QStringLiteral("list-a.csv"));
        const QString fileB = file(QStringLiteral("list-b.csv"));
        const QString copyOfA = file(QStringLiteral("list-a-copy.csv"));
        QVERIFY(writeBytes(fileA, listA));
        QVERIFY(writeBytes(copyOfA, listA));
        QVERIFY(writeBytes(fileB, listOf({"10001", "10002", "10009"})));

        const Run report = run({"--report", "--database", store, "--supplier-list", fileA});
        QVERIFY2(report.exitCode == 0, qPrintable(report.err));
        // The heading is the report's first line, up to its first CR LF.
        const QString heading = report.out.left(report.out.indexOf(QStringLiteral("\r\n")));
        QVERIFY2(heading.endsWith(QStringLiteral(",supplier_list,list-a.csv,list_lines,2,list_sha256,") +
                                  sha(listA)),
                 qPrintable(heading));
        const QString plan = file(QStringLiteral("plan.csv"));
        // The report's standard output is saved unchanged as the plan to apply.
        QVERIFY(writeBytes(plan, report.out.toUtf8()));
        const QMap<QString, QStringList> before = rowsOf(store);

        // Applying with list B must be refused at the heading, naming both lists and list A's line
        // count and hash.
        const Run other = run({"--apply", plan, "--database", store, "--supplier-list", fileB});
        QCOMPARE(other.exitCode, 1);
        QVERIFY2(other.err.contains(
                     QStringLiteral("Plan line 1: The plan was made from the supplier list list-a.csv "
                                    "(2 lines, SHA-256 %1), not from the supplier list list-b.csv")
                         .arg(sha(listA))),
                 qPrintable(other.err));
        // Without --supplier-list the built-in list is in use, which is not list A either.
        const Run builtIn = run({"--apply", plan, "--database", store});
        QCOMPARE(builtIn.exitCode, 1);
        QVERIFY2(builtIn.err.contains(QStringLiteral("not from the supplier list built in (445 lines")),
                 qPrintable(builtIn.err));
        // Neither refused apply changed the store.
        QCOMPARE(rowsOf(store), before);

        // The same list under another name is the same list.
        const Run applied = run({"--apply", plan, "--database", store, "--supplier-list", copyOfA});
        QVERIFY2(applied.exitCode == 0, qPrintable(applied.err));

        // The one successful apply leaves exactly one journal in the log folder.
        const QStringList journals = QDir(env->logDir()).entryList({QStringLiteral("journal-*.jsonl")});
        QCOMPARE(journals.size(), 1);
        const QString journal = QDir(env->logDir()).filePath(journals.first());
        QFile jf(journal);
        QVERIFY(jf.open(QIODevice::ReadOnly));
        // The journal's first line is a JSON header whose supplier_list object holds the list in
        // use: the copy's name, with list A's count and hash.
        const QJsonObject list =
            QJsonDocument::fromJson(jf.readLine()).object().value("supplier_list").toObject();
        QCOMPARE(list.value("name").toString(), QStringLiteral("list-a-copy.csv"));
        QCOMPARE(list.value("lines").toInt(), 2);
        QCOMPARE(list.value("sha256").toString(), sha(listA));

        const QStringList log = testsupport::logFolderLines(env->logDir());
        const qsizetype first =
            log.indexOf(QRegularExpression(QStringLiteral(".*Cleanse of .* started with .*")));
        QVERIFY2(first >= 0, qPrintable(log.join('\n')));
        QVERIFY2(
            log.at(first).endsWith(QStringLiteral("started with the supplier list list-a-copy.csv (2 lines, "
                                                  "SHA-256 %1)")
                                       .arg(sha(listA))),
            qPrintable(log.at(first)));
        // Deactivating appears in the log only after the line naming the list.
        const qsizetype deactivating = log.indexOf(QRegularExpression(QStringLiteral(".*Deactivating .*")));
        QVERIFY(deactivating > first);

        // On failure the lambda returns the error text as the only line, so the size checks fail
        // with it shown.
        const auto history = [&] {
            const Run h = run({"--history", "--database", store});
            return h.exitCode == 0 ? h.out.split('\n', Qt::SkipEmptyParts) : QStringList{h.err};
        };
        QStringList lines = history();
        QCOMPARE(lines.size(), 1);
        QStringList fields = lines.first().split('\t');
        // Each history line has nine tab-separated fields: field 1 is the state, field 3 the list
        // name with its line count, and the last the journal path.
        QCOMPARE(fields.size(), 9);
        QCOMPARE(fields.at(1), QStringLiteral("committed"));
        QCOMPARE(fields.at(3), QStringLiteral("list-a-copy.csv (2 lines)"));
        QCOMPARE(fields.mid(4, 3), (QStringList{"3", "0", "2"}));
        // The journal path is compared in the platform's native separators.
        QCOMPARE(fields.last(), QDir::toNativeSeparators(journal));

        // The undo names only the journal; no --database is given.
        const Run undo = run({"--undo", journal});
        QVERIFY2(undo.exitCode == 0, qPrintable(undo.err));
        // After the undo the store's rows equal the snapshot taken before any apply.
        QCOMPARE(rowsOf(store), before);
        lines = history();
        QCOMPARE(lines.size(), 1);
        // The same history line remains, its state now undone.
        QCOMPARE(lines.first().split('\t').at(1), QStringLiteral("undone"));
        // Other stores' cleanses are not this store's history; without --database all are listed.
        QCOMPARE(run({"--history", "--database", makeStore(QStringLiteral("other.fdb"))}).out, QString());
        // This store's cleanse is the only one recorded, so listing all stores gives the same
        // line.
        QCOMPARE(run({"--history"}).out.split('\n', Qt::SkipEmptyParts), lines);
    }

    // A list that names a code twice means that supplier once: the report lists its products once,
    // and the unedited plan applies.
    void aCodeListedTwiceIsReadOnce()
    {
        const QString store = makeStore(QStringLiteral("twice.fdb"));
        QVERIFY(!store.isEmpty());
        const QString list = file(QStringLiteral("twice.csv"));
        QVERIFY(writeBytes(list, listOf({"10001", "10002", "10001"})));
        const Run report = run({"--report", "--database", store, "--supplier-list", list});
        QVERIFY2(report.exitCode == 0, qPrintable(report.err));
        // The two lines before the rows are dropped, leaving one line per supplier and product.
        QStringList rows = report.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(2);
        QCOMPARE(rows.size(), 5); // two suppliers and their three products, each once
        QVERIFY2(report.err.contains(QStringLiteral("Suppliers to retire: 2; products to retire: 3;")),
                 qPrintable(report.err));
        const QString plan = file(QStringLiteral("twice-plan.csv"));
        QVERIFY(writeBytes(plan, report.out.toUtf8()));
        // The unedited plan applies with the same list, so the repeated code does not make it
        // fail.
        const Run applied = run({"--apply", plan, "--database", store, "--supplier-list", list});
        QVERIFY2(applied.exitCode == 0, qPrintable(applied.err));
    }

    // Only regular files are read: a pipe or a device named as a plan, a journal, a list or found
    // as a journal in the log folder is refused at once with its name, never waited on or read
    // without end.
    void onlyRegularFilesAreRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("special"); // "fifo" or a device
        QTest::newRow("plan, a pipe") << "plan"
                                      << "fifo";
        QTest::newRow("plan, endless") << "plan"
                                       << "/dev/zero";
        QTest::newRow("journal, a pipe") << "journal"
                                         << "fifo";
        QTest::newRow("list, a pipe") << "list"
                                      << "fifo";
        QTest::newRow("list, endless") << "list"
                                       << "/dev/zero";
        QTest::newRow("history, a link to an endless device") << "history"
                                                              << "/dev/zero";
        QTest::newRow("history, a pipe") << "history"
                                         << "fifo";
    }
    void onlyRegularFilesAreRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, special);
        const QString store = makeStore(QStringLiteral("special.fdb"));
        QVERIFY(!store.isEmpty());
        // For history, the special file sits in the log folder under a journal-style name, so
        // --history finds it there.
        const QString name =
            kind == QLatin1String("history")
                ? QDir(env->logDir()).filePath(QStringLiteral("journal-special-20260101-000000.jsonl"))
                : file(QStringLiteral("special-") + kind);
        QFile::remove(name);
        // The log folder may not exist yet in a fresh environment, so it is made first.
        QVERIFY(QDir().mkpath(QFileInfo(name).path()));
        if (special == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(special, name));
        // The guard removes the pipe or link on every way out of the test, failed checks included.
        const auto removed = qScopeGuard([&name] { QFile::remove(name); });
        QStringList args;
        if (kind == QLatin1String("plan"))
            args = {"--apply", name, "--database", store};
        else if (kind == QLatin1String("journal"))
            args = {"--undo", name, "--database", store};
        else if (kind == QLatin1String("list"))
            args = {"--report", "--database", store, "--supplier-list", name};
        else
            args = {"--history"};
        const Run r = run(args);
        // A special file found while listing history must not stop the listing, so the exit code
        // stays 0.
        if (kind == QLatin1String("history")) {
            // Listed as a journal that cannot be read, or not listed at all; never read.
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(r.out.isEmpty() || r.out.contains(QStringLiteral("\tdamaged\t")),
                     qPrintable(r.out + r.err));
            return;
        }
        // A blocking read would hit run's two-minute limit and give -1 instead of the expected 1.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(name) && r.err.contains(QStringLiteral("no regular file")),
                 qPrintable(r.err));
    }

    // A plan written before plans named their list is checked against the list in use.
    void planWithoutAListIsCheckedAgainstTheListInUse()
    {
        const QString store = makeStore(QStringLiteral("old-plan.fdb"));
        QVERIFY(!store.isEmpty());
        const QString fileA = file(QStringLiteral("list-a.csv"));
        QVERIFY(writeBytes(fileA, listOf({"10001", "10002"})));
        const Run report = run({"--report", "--database", store, "--supplier-list", fileA});
        QVERIFY2(report.exitCode == 0, qPrintable(report.err));
        QString old = report.out;
        const qsizetype cut = old.indexOf(QStringLiteral(",supplier_list,"));
        QVERIFY(cut > 0);
        // Removes from ",supplier_list," up to the end of the first line, so the heading loses the
        // list's name, line count and hash.
        old.remove(cut, old.indexOf(QStringLiteral("\r\n")) - cut);
        const QString plan = file(QStringLiteral("old-plan.csv"));
        QVERIFY(writeBytes(plan, old.toUtf8()));

        // The built-in list matches neither supplier: the rows are refused, not the list.
        const Run refused = run({"--apply", plan, "--database", store});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("is no longer on the wholesaler's list")),
                 qPrintable(refused.err));
        // With no list named in the plan, no list-mismatch message is expected.
        QVERIFY2(!refused.err.contains(QStringLiteral("was made from")), qPrintable(refused.err));
        // With list A in use, the suppliers in the plan are on the list again and the apply
        // succeeds.
        const Run applied = run({"--apply", plan, "--database", store, "--supplier-list", fileA});
        QVERIFY2(applied.exitCode == 0, qPrintable(applied.err));
    }
};

QTEST_GUILESS_MAIN(TestSupplierList)
#include "tst_supplierList.moc"
