// The undo journal of an apply and --undo, against real embedded store databases.
#include "app/CleanseApply.h"
#include "app/CleanseHistory.h"
#include "app/CleanseUndo.h"
#include "app/CleanseWorkflow.h"
#include "app/JournalReader.h"
#include "app/JournalUndo.h"
#include "app/WorkingColumns.h"
#include "db/CleanseBatch.h"
#include "db/DatabaseIdentity.h"
#include "platform/sql/FbError.h"
#include "services/Failure.h"
#include "services/ProgressSink.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <atomic>
#include <thread>

using namespace cleanse;

namespace
{

/// Every row of every table. The details' LAST_CHANGED is left out: the store's trigger stamps
/// every update with the time.
QMap<QString, QStringList> snapshot(FbConnection &conx)
{
    return tableRows(conx, {QStringLiteral("LAST_CHANGED")});
}

/// True once a statement whose text holds `fragment` runs on the database at `path` (30 s at most).
bool statementIsWaiting(const QString &path, const QString &fragment)
{
    // A connection of its own, so the statement can be seen while another connection runs it.
    FbConnection watch;
    watch.setParam(QStringLiteral("database"), path);
    watch.connect();
    return waitForRunningStatement(watch, fragment);
}

/// Another program's transaction on the database at `path`: `sql` runs in it at once, and it ends
/// (committed or rolled back) once a statement of the cleanse holding `waiter` in its text runs
/// (and waits on its rows), or after `holdMs` when given.
class OtherTransaction
{
public:
    // The sql runs on the calling thread before the constructor returns, so its row locks are held
    // by the time the test starts the cleanse or undo. The worker thread then either sleeps holdMs
    // or waits for a statement holding waiter, recording whether it saw one. After that it commits
    // or rolls back. Once constructed, only the worker uses fConx.
    OtherTransaction(const QString &path, const QString &sql, const QString &waiter, bool commit,
                     int holdMs = 0)
    {
        fConx.setParam(QStringLiteral("database"), path);
        fConx.connect();
        fConx.startTransaction();
        fConx.execImmediate(sql);
        // path and waiter are copied into the thread, but this is captured by pointer, so the
        // object must stay alive until join.
        fThread = std::thread([this, path, waiter, commit, holdMs] {
            if (holdMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            else
                fSawWait = statementIsWaiting(path, waiter);
            if (commit)
                fConx.commit();
            else
                fConx.rollback();
        });
    }
    // Joins here, so the worker never outlives the connection it ends.
    ~OtherTransaction() { join(); }
    /// Waits for it to end; true when it saw the cleanse wait.
    bool join()
    {
        // The joinable check lets join be called more than once, as
        // masterStockMeetsASaleInProgress does before the destructor runs. A later call just
        // returns the stored flag.
        if (fThread.joinable())
            fThread.join();
        return fSawWait;
    }

private:
    FbConnection fConx;
    std::thread fThread;
    // Atomic because the worker writes it while the test thread may read it. It stays false when
    // holdMs was given, since no wait is then watched for.
    std::atomic<bool> fSawWait{false};
};

} // namespace

// Every test starts from the WIN1252 store that init builds. Tests that need another character set
// tear it down and build their own.
class TestJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    // Kept after the apply so its lastJournal and connection stay reachable. It is reset before
    // the store in cleanup.
    std::unique_ptr<CleanseWorkflow> wf;
    QTemporaryDir listDir;
    // Set by applyInBatchesOf as "retired/moved/suppliers retired".
    QString lastCounts;
    // Ids from makeStore. movedCid is the detail at the alternative that Move Me is moved to.
    int s1 = 0, s2 = 0, alt = 0, pRetire = 0, pMove = 0, pKeep = 0, movedCid = 0;

    // Runs on the test's own connection, apart from the workflow's connection.
    void exec(const QString &sql) { db->connection().execImmediate(sql); }

    // Returns file names only, not paths; callers join them with the log folder.
    QStringList journals(const QString &pattern)
    {
        return QDir(env->logDir()).entryList({pattern}, QDir::Files);
    }

    /// Master stock with the odd columns stores add: text without character set, blobs, dates,
    /// times, exact and inexact numbers, a flag, a quoted name and a computed column.
    void addOddMasterStock(int sid, int suppId)
    {
        // Adds one column of each odd kind to the master-stock table. The cleanse deletes those
        // rows, so the journal and the undo have to carry every one of these types.
        exec(QStringLiteral("alter table TBL_MASTER_STOCK add NOTE_NONE varchar(20) character set NONE, "
                            "add NOTE_UTF char(4) character set UTF8, add PHOTO blob sub_type binary, "
                            "add MEMO blob sub_type text character set NONE, add COUNTED_ON date, "
                            "add COUNTED_AT time, add WEIGHT double precision, add RATIO float, "
                            "add PRICE numeric(18,4), add FLAGGED boolean, add \"Shelf note\" varchar(10), "
                            "add TOTAL computed by (QTY_ON_HAND * 2)"));
        // Statements cached before the alter were prepared against the old table; dropping them
        // makes the insert below and later reads see the new columns.
        db->connection().clearStatementCache();
        // 40000 bytes cycling through every byte value from 0 to 255.
        QByteArray photo;
        for (int i = 0; i < 40000; ++i)
            photo.append(char(i % 256));
        FbQuery q(db->connection());
        q.setSQL(QStringLiteral(
            "insert into TBL_MASTER_STOCK (SID, SUPP_ID, QTY_ON_HAND, LAST_COUNTED, NOTE_NONE, NOTE_UTF, "
            "PHOTO, "
            "MEMO, COUNTED_ON, COUNTED_AT, WEIGHT, RATIO, PRICE, FLAGGED, \"Shelf note\") values (:SID, "
            ":SUPP, "
            "2.5, '2025-02-03 04:05:06.7891', :NONE, :UTF, :PHOTO, :MEMO, '2024-02-29', '10:11:12.3456', :W, "
            ":R, 12345678901234.5678, true, 'a \"b\" c')"));
        q.paramByName("SID").setAsInteger(sid);
        q.paramByName("SUPP").setAsInteger(suppId);
        q.paramByName("NONE").setAsBytes(QByteArray("caf\xE9 \x81\x9D", 7)); // 0x81, 0x9D: no Windows-1252
        q.paramByName("UTF").setAsString(QStringLiteral("Ωé"));
        q.paramByName("PHOTO").setAsBytes(photo);
        // Ten bytes given by length, so the embedded NUL is kept along with the CR LF and the
        // 0xFF.
        q.paramByName("MEMO").setAsBytes(QByteArray("line\r\n\xFF\x00end", 10));
        // The sum is not exactly representable in binary floating point, so a lossy round trip
        // through text would show in the snapshot.
        q.paramByName("W").setAsFloat(0.1 + 0.2);
        // Stored in a single-precision column, where 1.1 is rounded.
        q.paramByName("R").setAsFloat(1.1);
        q.execSQL();
        // A second row of nulls and a small binary blob.
        q.setSQL(QStringLiteral(
            "insert into TBL_MASTER_STOCK (SID, SUPP_ID, PHOTO) values (:SID, :SUPP, :PHOTO)"));
        q.paramByName("SID").setAsInteger(sid);
        q.paramByName("SUPP").setAsInteger(suppId);
        q.paramByName("PHOTO").setAsBytes(QByteArray("\x00\x01\xFE", 3));
        q.execSQL();
    }

    /// The wizard's decisions: one product retired, one moved with a new price, one kept.
    void applyCleanse()
    {
        // A new workflow for each apply, so a second call starts from a fresh connection and
        // working set.
        wf = std::make_unique<CleanseWorkflow>();
        wf->conx().setParam(QStringLiteral("database"), db->path());
        wf->conx().connect();
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), {"10001", "10002"}));
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->working().cdsPrd();
        // Move Me is moved to the alternative and its working row gets a new sell price, which the
        // apply writes.
        QVERIFY(prd.locate(col::kSid, pMove));
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(col::kSellPrice).setAsFloat(4.25);
        prd.post();
        // Keep Me's proposed deactivation is toggled off, so it stays active.
        QVERIFY(prd.locate(col::kSid, pKeep));
        cleanse::WorkingSets::toggleDeactivate(prd);
        // Only StartProcessing commits; lastJournal is read after it.
        QVERIFY(wf->StartProcessing());
    }

    /// The same decisions as applyCleanse(), the apply sending `batchSize` products or
    /// suppliers per round trip; returns its journal's path.
    QString applyInBatchesOf(int batchSize)
    {
        // Built like applyCleanse, but the apply is driven directly so its batch size and route
        // can be set.
        wf = std::make_unique<CleanseWorkflow>();
        wf->conx().setParam(QStringLiteral("database"), db->path());
        wf->conx().connect();
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), {"10001", "10002"}));
        // An empty path on failure; callers check it with isEmpty.
        if (!wf->LoadSupplierFile() || !wf->CheckAffectedProducts())
            return {};
        MemTable &prd = wf->working().cdsPrd();
        if (!prd.locate(col::kSid, pMove))
            return {};
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(col::kSellPrice).setAsFloat(4.25);
        prd.post();
        // Takes its input from the workflow's decisions. The nullptr passed to run below means no
        // progress is reported.
        CleanseApply apply(wf->conx(), wf->applyInput());
        apply.setBatchSize(batchSize);
        // The batch route is set to "block" on the workflow's connection before the run.
        wf->conx().setParam(QString::fromLatin1(cleansedb::kBatchRouteParam), QStringLiteral("block"));
        apply.run(nullptr);
        const CleanseApply::Counts c = apply.counts();
        // For example "4/1/2": four products retired, one moved, two suppliers retired.
        lastCounts =
            QStringLiteral("%1/%2/%3").arg(c.productsRetired).arg(c.productsMoved).arg(c.suppliersRetired);
        return apply.journalPath();
    }

    /// The journal's records after its header, without the closing record's checksum and time.
    static QList<QByteArray> journalRecords(const QString &path)
    {
        // Empty when the file cannot be read. The header and the closing record are dropped by
        // position, as the first and last non-empty lines, so the records of two runs on different
        // stores can be compared.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        if (!lines.isEmpty())
            lines.removeFirst();
        if (!lines.isEmpty())
            lines.removeLast();
        return lines;
    }

    /// The activity log's product lines, without their times.
    QStringList deactivatingLines()
    {
        // Reads every .log file of the log folder in entryList's order. Each line holding
        // "Deactivating" is cut to start there, which drops whatever came before it, such as the
        // time.
        QStringList out;
        for (const QString &name : QDir(env->logDir()).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(QDir(env->logDir()).filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
                if (line.contains(QStringLiteral("Deactivating")))
                    out << line.mid(line.indexOf(QStringLiteral("Deactivating")));
        }
        return out;
    }

    /// The store of every case: two suppliers to retire with their products, an alternative.
    void makeStore(const QString &charset)
    {
        // charset chooses the store's character set, e.g. "WIN1252" from init or "UTF8".
        db = std::make_unique<TestDatabase>(charset);
        TESTDB_REQUIRE(*db);
        s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Also Retiring"));
        alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        pRetire = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.5, QStringLiteral("RM-1"));
        pMove = db->addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.5, QStringLiteral("MM-1"));
        movedCid = db->addDetail(pMove, alt, QStringLiteral("ALT-1"), 2.0);
        pKeep = db->addSuppliedProduct(QStringLiteral("Keep Me"), s2, 3.5, QStringLiteral("KM-1"));
        // Gives every detail of s1 a non-null PC1, so the journal holds a text value to restore on
        // those rows.
        exec(QStringLiteral("update TBL_PRODUCT_DETAILS set PC1 = 'P1' where SUPP_ID = %1").arg(s1));
        db->addMasterStock(pKeep, s2);
        // The odd columns go on the product that retires, so its master stock is deleted and
        // journalled.
        addOddMasterStock(pRetire, s1);
    }

    // Every line of the last journal, header and closing record included, with empty lines
    // dropped.
    QList<QByteArray> journalLines()
    {
        QFile f(wf->lastJournal());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    // Truncates the last journal and rewrites it in the layout that journalLines reads.
    void writeJournal(const QList<QByteArray> &lines)
    {
        QFile f(wf->lastJournal());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join('\n') + '\n');
    }

    // Compact, so each object stays on one line as journal records do.
    static QByteArray compact(const QJsonObject &o)
    {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    /// The refusal of an undo that must change nothing; fails the test when it was undone.
    QString refusal(const QString &journal)
    {
        // Snapshots the store on both sides of the undo. A changed store, or an undo that throws
        // nothing, gives a marker text instead, so the caller's contains checks fail with a
        // readable message. Only CleanseRefused is caught; any other exception ends the test.
        const auto was = snapshot(db->connection());
        QString msg;
        try {
            undoJournal(db->connection(), journal);
        } catch (const CleanseRefused &e) {
            msg = QString::fromUtf8(e.what());
        }
        if (snapshot(db->connection()) != was)
            return QStringLiteral("<the undo changed the database>");
        return msg.isEmpty() ? QStringLiteral("<the undo went through>") : msg;
    }

private slots:
    // A fresh environment, log and WIN1252 store for every test.
    void init()
    {
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        makeStore(QStringLiteral("WIN1252"));
    }

    // Reverse order of setup: workflow, store, log, environment.
    void cleanup()
    {
        wf.reset();
        db.reset();
        FinaliseLog();
        env.reset();
    }

    void undoGivesBackTheDatabase()
    {
        const auto before = snapshot(db->connection());
        applyCleanse();
        // After the cleanse, Move Me points at the alternative's detail.
        QCOMPARE(
            db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(pMove)),
            movedCid);
        // All three master-stock rows are gone: Keep Me's row and the two odd rows of Retire Me.
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 0);
        const auto cleansed = snapshot(db->connection());
        QVERIFY(cleansed != before);
        // A committed apply leaves no void journal and exactly one journal, the one the workflow
        // names.
        QCOMPARE(journals(QStringLiteral("*.void")), QStringList());
        const QStringList files = journals(QStringLiteral("*.jsonl"));
        QCOMPARE(files.size(), 1);
        const QString journal = QDir(env->logDir()).filePath(files.first());
        QCOMPARE(wf->lastJournal(), journal);
        // The journal's header names the store's path.
        QCOMPARE(journalDatabase(journal), db->path());

        // The undo brings back the three master-stock rows and both suppliers.
        const UndoSummary done = undoJournal(db->connection(), journal);
        QCOMPARE(done.masterStock, 3);
        QCOMPARE(done.suppliers, 2);
        const auto undone = snapshot(db->connection());
        // Compared table by table first, so a failure names the table, and then the set of tables.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(undone.value(it.key()), it.value());
        QCOMPARE(undone.keys(), before.keys());

        // The rows hold their old values again, not what the cleanse wrote: a second undo refuses.
        QVERIFY_THROWS_EXCEPTION(CleanseRefused, undoJournal(db->connection(), journal));
        QCOMPARE(snapshot(db->connection()), undone);
    }

    // Every batch size leaves the rows, the journal's records and the log's lines of one
    // product or supplier per round trip; a statement failing inside a batch undoes them all.
    void batchSizesGiveTheSameCleanse_data()
    {
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<QString>("failOn"); // a table whose update the store refuses, if any
        // Two kinds of row: batch sizes 2 and 1000 that must match a batch-of-one run exactly, and
        // runs where a trigger refuses one product or supplier inside a batch.
        QTest::newRow("two, a short last batch") << 2 << QString();
        QTest::newRow("more than the work") << 1000 << QString();
        QTest::newRow("product refused, one batch") << 1000 << QStringLiteral("TBL_PRODUCTS");
        QTest::newRow("supplier refused, one batch") << 1000 << QStringLiteral("TBL_SUPPLIERS");
        QTest::newRow("supplier refused, batches of two") << 2 << QStringLiteral("TBL_SUPPLIERS");
    }

    void batchSizesGiveTheSameCleanse()
    {
        QFETCH(int, batchSize);
        QFETCH(QString, failOn);
        // Two more products of the retiring supplier, so batches of two split the products.
        db->addSuppliedProduct(QStringLiteral("More"), s1, 5.5, QStringLiteral("MO-1"));
        db->addSuppliedProduct(QStringLiteral("Most"), s2, 6.5, QStringLiteral("MO-2"));
        // The baseline run sends one product or supplier per round trip.
        const QString oneJournal = applyInBatchesOf(1);
        QVERIFY(!oneJournal.isEmpty());
        const auto rows = [this]() { // the creation times differ between the two stores
            return tableRows(db->connection(), {QStringLiteral("LAST_CHANGED"), QStringLiteral("CREATED")});
        };
        const auto oneRows = rows();
        const QList<QByteArray> oneRecords = journalRecords(oneJournal);
        const QStringList oneLog = deactivatingLines();
        const QString oneCounts = lastCounts;
        QVERIFY(oneLog.size() >= 3);
        // Retire Me, Keep Me, More and Most retire, because applyInBatchesOf does not toggle Keep
        // Me. Move Me moves and both suppliers retire, which gives 4/1/2.
        QCOMPARE(oneCounts, QStringLiteral("4/1/2"));

        // The same store again, in a folder and log of its own.
        cleanup();
        // cleanup followed by init gives a new environment, log folder and store, with fresh ids
        // in the fields.
        init();
        const int pMore = db->addSuppliedProduct(QStringLiteral("More"), s1, 5.5, QStringLiteral("MO-1"));
        db->addSuppliedProduct(QStringLiteral("Most"), s2, 6.5, QStringLiteral("MO-2"));
        // The trigger refuses the Y-to-N update of one row in the middle of the work: More among
        // the products, or s2 among the suppliers.
        if (!failOn.isEmpty()) {
            exec(QStringLiteral("create exception E_NO 'refused by test'"));
            exec(QStringLiteral("create trigger T_NO for %1 before update as begin if (new.IS_ACTIVE = 'N' "
                                "and old.IS_ACTIVE = 'Y' and %2) then exception E_NO; end")
                     .arg(failOn, failOn == QLatin1String("TBL_PRODUCTS")
                                      ? QStringLiteral("new.SID = %1").arg(pMore)
                                      : QStringLiteral("new.SUPP_ID = %1").arg(s2)));
            const auto before = snapshot(db->connection());
            // The apply throws, the store is unchanged, and the journal is left only under the
            // void suffix.
            QVERIFY_THROWS_EXCEPTION(std::exception, applyInBatchesOf(batchSize));
            QCOMPARE(snapshot(db->connection()), before);
            QCOMPARE(journals(QStringLiteral("*.jsonl")), QStringList());
            QCOMPARE(journals(QStringLiteral("*.jsonl.void")).size(), 1);
            return;
        }
        // The same counts, rows, journal records and log lines as the batch-of-one run.
        const QString journal = applyInBatchesOf(batchSize);
        QCOMPARE(lastCounts, oneCounts);
        QCOMPARE(rows(), oneRows);
        QCOMPARE(journalRecords(journal), oneRecords);
        QCOMPARE(deactivatingLines(), oneLog);
        // And it undoes like the other.
        undoJournal(db->connection(), journal);
    }

    // The undo's rows sent a batch per round trip restore the very bytes the statements sent one
    // row at a time restore: NULLs, CHAR padding, text of character set NONE, blobs and every
    // other column type of the master stock; a row the store refuses undoes the whole undo.
    void batchedUndoRestoresTheSameBytes_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<bool>("refuseOne"); // the store refuses a supplier's restore
        // Batch sizes from one row to more than the work, on both character sets, with and without
        // a supplier restore that the store refuses.
        QTest::newRow("one batch") << "WIN1252" << 1000 << false;
        QTest::newRow("batches of two") << "WIN1252" << 2 << false;
        QTest::newRow("a row a batch, UTF8 store") << "UTF8" << 1 << false;
        QTest::newRow("batches of two, UTF8 store") << "UTF8" << 2 << false;
        QTest::newRow("one batch, a supplier refused") << "WIN1252" << 1000 << true;
        QTest::newRow("batches of two, a supplier refused") << "UTF8" << 2 << true;
    }
    void batchedUndoRestoresTheSameBytes()
    {
        QFETCH(QString, charset);
        QFETCH(int, batchSize);
        QFETCH(bool, refuseOne);
        // init built a WIN1252 store, so any other character set rebuilds the environment, log and
        // store.
        if (charset != QLatin1String("WIN1252")) {
            cleanup();
            env = std::make_unique<testsupport::TempServicesEnv>();
            InitialiseLog();
            makeStore(charset);
        }
        // NULLs and text of character set NONE in what goes back, more products than a batch,
        // and the master stock's remaining column types.
        exec(QStringLiteral("update TBL_PRODUCT_DETAILS set PC1 = null, SELL_PRICE = null where SID = %1")
                 .arg(pRetire));
        // Three more products, the middle one at s2, priced 0, 1.25 and 2.5.
        for (int i = 0; i < 3; ++i)
            db->addSuppliedProduct(QStringLiteral("Extra %1").arg(i), i == 1 ? s2 : s1, 1.25 * i,
                                   QStringLiteral("EX-%1").arg(i));
        // Further column types. Below they are filled only on the odd master-stock row that has
        // NOTE_NONE set, so the second row keeps them null. A CHAR(6) holding two bytes brings in
        // padding.
        exec(QStringLiteral("alter table TBL_MASTER_STOCK add BIN_CODE char(6) character set NONE, "
                            "add NOTE_BYTES varchar(8) character set NONE, add SHELF smallint, add BIG "
                            "bigint, add SCALED decimal(9,3), add CASES integer"));
        db->connection().clearStatementCache();
        exec(QStringLiteral(
                 "update TBL_MASTER_STOCK set BIN_CODE = x'C3A9', NOTE_BYTES = x'C3A9', SHELF = -7, BIG = "
                 "-9223372036854775807, SCALED = 123456.789, CASES = 2147483647 where SUPP_ID = %1 "
                 "and NOTE_NONE is not null")
                 .arg(s1));
        const auto rows = [this] { return tableRows(db->connection(), {QStringLiteral("LAST_CHANGED")}); };
        const auto before = rows();
        const QString oneRowAtATime = QStringLiteral("per-key");

        // One row at a time: each statement on its own.
        applyCleanse();
        db->connection().setParam(QString::fromLatin1(cleansedb::kBatchRouteParam), oneRowAtATime);
        undoJournal(db->connection(), readJournalFile(wf->lastJournal()), wf->lastJournal());
        const auto oneByOne = rows();
        QCOMPARE(oneByOne, before);

        // The same cleanse again, undone in blocks.
        applyCleanse();
        const auto cleansed = rows();
        // The trigger refuses s2 being made active again, which is one restore in the middle of
        // the undo.
        if (refuseOne) {
            exec(QStringLiteral("create exception E_NO 'refused by test'"));
            exec(
                QStringLiteral("create trigger T_NO for TBL_SUPPLIERS before update as begin if (new.SUPP_ID "
                               "= %1 and new.IS_ACTIVE = 'Y') then exception E_NO; end")
                    .arg(s2));
        }
        db->connection().setParam(QString::fromLatin1(cleansedb::kBatchRouteParam), QStringLiteral("block"));
        const ParsedJournal journal = readJournalFile(wf->lastJournal());
        if (refuseOne) {
            try {
                // The store's refusal arrives as FbError rather than CleanseRefused. The whole
                // undo is rolled back: no transaction stays open and the rows stay as cleansed.
                undoJournal(db->connection(), journal, wf->lastJournal(), {}, false, batchSize);
                QFAIL("the undo went through a refused row");
            } catch (const FbError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("refused by test")), qPrintable(e.message()));
            }
            QVERIFY(!db->connection().inTransaction());
            QCOMPARE(rows(), cleansed);
            return;
        }
        const UndoSummary done =
            undoJournal(db->connection(), journal, wf->lastJournal(), {}, false, batchSize);
        // The same rows as the row-by-row undo, with the three master-stock rows back.
        QCOMPARE(done.masterStock, 3);
        QCOMPARE(rows(), oneByOne);
    }

    // The undo run steps the progress it is given once for each row it checks and once for each
    // row it restores: the history window's bar counts them.
    void undoStepsItsProgress()
    {
        /// Counts the steps.
        class Steps final : public IProgress
        {
        public:
            void InitialiseProgress(qint32) override {}
            void StepProgress() override { ++count; }
            void SetProgress(qint64) override {}
            void setMainStatus(const QString &) override {}
            void setMinorStatus(const QString &) override {}
            int count = 0;
        };
        applyCleanse();
        const QString journal = wf->lastJournal();
        const ParsedJournal parsed = readJournalFile(journal);
        QSet<QString> stockSuppliers;
        // The distinct keys of the deleted records. The check steps once per key, not once per
        // deleted row.
        for (const JournalRecord &d : parsed.deleted)
            stockSuppliers.insert(d.key);
        Steps steps;
        const UndoOutcome undone = runUndo(db->connection(), parsed, journal, false, &steps);
        QCOMPARE(undone.result, UndoOutcome::Result::Committed);
        const UndoSummary &done = undone.restored;
        // One step to check and one to restore each product, detail and supplier, one step for
        // each distinct deleted key, and one for each master-stock row restored.
        QCOMPARE(steps.count, 2 * (done.products + done.details + done.suppliers) +
                                  int(stockSuppliers.size()) + done.masterStock);
    }

    // Journal rows order by table, then by the key's text, so an undo reads and locks them in the
    // order it always has.
    void journalRowKeysOrder_data()
    {
        QTest::addColumn<QString>("tableA");
        QTest::addColumn<QString>("keyA");
        QTest::addColumn<QString>("tableB");
        QTest::addColumn<QString>("keyB");
        QTest::addColumn<int>("order"); // of A against B: -1, 0 or 1
        // Table names compare as text too. "TBL_PRODUCTS" sorts before "TBL_PRODUCT_DETAILS"
        // because 'S' comes before '_', and both sort before "TBL_SUPPLIERS".
        QTest::newRow("products before details") << "TBL_PRODUCTS"
                                                 << "9"
                                                 << "TBL_PRODUCT_DETAILS"
                                                 << "1" << -1;
        QTest::newRow("details before suppliers") << "TBL_PRODUCT_DETAILS"
                                                  << "5"
                                                  << "TBL_SUPPLIERS"
                                                  << "1" << -1;
        // By text, "10" comes before "9" because '1' < '9'.
        QTest::newRow("keys by their text") << "TBL_PRODUCTS"
                                            << "10"
                                            << "TBL_PRODUCTS"
                                            << "9" << -1;
        // '-' sorts before '0', so the negative key comes first.
        QTest::newRow("negative key") << "TBL_SUPPLIERS"
                                      << "-1"
                                      << "TBL_SUPPLIERS"
                                      << "0" << -1;
        QTest::newRow("the same row") << "TBL_SUPPLIERS"
                                      << "7"
                                      << "TBL_SUPPLIERS"
                                      << "7" << 0;
        QTest::newRow("same key, other table") << "TBL_SUPPLIERS"
                                               << "7"
                                               << "TBL_PRODUCTS"
                                               << "7" << 1;
    }
    void journalRowKeysOrder()
    {
        QFETCH(QString, tableA);
        QFETCH(QString, keyA);
        QFETCH(QString, tableB);
        QFETCH(QString, keyB);
        QFETCH(int, order);
        // Checks < in both directions and ==, and checks that equal keys collapse in a QSet, so
        // ordering and hashing agree.
        const JournalRowKey a{tableA, keyA}, b{tableB, keyB};
        QCOMPARE(a < b, order < 0);
        QCOMPARE(b<a, order> 0);
        QCOMPARE(a == b, order == 0);
        QCOMPARE(QSet<JournalRowKey>({a, b}).size(), order == 0 ? 1 : 2);
    }

    void undoRefusesRowsChangedSince_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("named");
        // The placeholders are filled in below: %1 is Retire Me's SID, %2 is s1, %3 is Keep Me's
        // SID and %4 is the CID of the detail Move Me moved to. named is a part of the refusal
        // that must appear.
        QTest::newRow("product active again") << "update TBL_PRODUCTS set IS_ACTIVE = 'Y' where SID = %1"
                                              << "TBL_PRODUCTS SID %1: IS_ACTIVE is \"Y\"";
        QTest::newRow("price of the moved-to detail")
            << "update TBL_PRODUCT_DETAILS set SELL_PRICE = 9 where CID = %4"
            << "TBL_PRODUCT_DETAILS CID %4";
        QTest::newRow("supplier code") << "update TBL_SUPPLIERS set SUPP_CODE = 'NEW' where SUPP_ID = %2"
                                       << "TBL_SUPPLIERS SUPP_ID %2: SUPP_CODE";
        QTest::newRow("master stock added") << "insert into TBL_MASTER_STOCK (SID, SUPP_ID) values (%1, %2)"
                                            << "supplier id %2";
        QTest::newRow("product deleted") << "delete from TBL_PRODUCT_DETAILS where SID = %3"
                                         << "TBL_PRODUCT_DETAILS CID";
    }
    void undoRefusesRowsChangedSince()
    {
        QFETCH(QString, change);
        QFETCH(QString, named);
        applyCleanse();
        const QString journal = wf->lastJournal();
        // Replaces %1 to %4 in order with the ids listed here.
        const auto fill = [&](QString s) {
            const QList<int> ids = {pRetire, s1, pKeep, movedCid};
            for (int i = 0; i < ids.size(); ++i)
                s.replace(QLatin1Char('%') + QString::number(i + 1), QString::number(ids.at(i)));
            return s;
        };
        // The change is made after the cleanse and before the undo.
        exec(fill(change));
        const auto changed = snapshot(db->connection());
        try {
            undoJournal(db->connection(), journal);
            QFAIL("the undo overwrote a row changed since the cleanse");
        } catch (const CleanseRefused &e) {
            const QString msg = QString::fromUtf8(e.what());
            QVERIFY2(msg.contains(fill(named)), qPrintable(msg));
            QVERIFY2(msg.contains(QStringLiteral("nothing was changed")), qPrintable(msg));
        }
        // A refused undo leaves no transaction open, and the store keeps the change.
        QVERIFY(!db->connection().inTransaction());
        QCOMPARE(snapshot(db->connection()), changed);
    }

    void rolledBackApplyLeavesAVoidJournal()
    {
        // The trigger refuses any update of s2, so the apply fails when it retires that supplier
        // and commits nothing.
        exec(QStringLiteral("create exception E_NO 'refused by test'"));
        exec(QStringLiteral(
                 "create trigger T_NO for TBL_SUPPLIERS before update as begin if (new.SUPP_ID = %1) "
                 "then exception E_NO; end")
                 .arg(s2));
        const auto before = snapshot(db->connection());
        QVERIFY_THROWS_EXCEPTION(std::exception, applyCleanse());
        QCOMPARE(snapshot(db->connection()), before);
        QCOMPARE(journals(QStringLiteral("*.jsonl")), QStringList());
        const QStringList voided = journals(QStringLiteral("*.jsonl.void"));
        QCOMPARE(voided.size(), 1);
        try {
            // The void journal is refused, and the refusal says so by the word "void".
            undoJournal(db->connection(), QDir(env->logDir()).filePath(voided.first()));
            QFAIL("a void journal was undone");
        } catch (const CleanseRefused &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("void")), e.what());
        }
    }

    void undoRefusesAJournalItCannotTrust_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("why");
        // Each edit spoils the committed journal in one way, and the refusal must give the
        // matching reason.
        QTest::newRow("closing record missing") << 0 << "incomplete";
        QTest::newRow("marked void") << 1 << "void";
        QTest::newRow("line damaged") << 2 << "damaged at line 2";
        QTest::newRow("row record missing") << 3 << "changed after it was written: it holds";
    }
    void undoRefusesAJournalItCannotTrust()
    {
        QFETCH(int, edit);
        QFETCH(QString, why);
        applyCleanse();
        QFile f(wf->lastJournal());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        f.close();
        lines.removeAll(QByteArray());
        switch (edit) {
        case 0:
            lines.removeLast();
            break;
        case 1:
            lines.append(R"({"kind":"void"})");
            break;
        case 2:
            lines[1].chop(3);
            break;
        default:
            lines.removeAt(1);
            break;
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines.join('\n') + '\n');
        f.close();
        const auto cleansed = snapshot(db->connection());
        try {
            undoJournal(db->connection(), wf->lastJournal());
            QFAIL("an untrustworthy journal was undone");
        } catch (const CleanseRefused &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(why), e.what());
        }
        QCOMPARE(snapshot(db->connection()), cleansed);
    }

    void undoRefusesAJournalChangedAfterItWasWritten_data()
    {
        QTest::addColumn<int>("edit");
        QTest::addColumn<QString>("why");
        // Edits that leave the journal readable, which only the checksum or the closing record's
        // count can catch.
        QTest::newRow("record pair added") << 0 << "no longer match the checksum";
        QTest::newRow("value edited") << 1 << "no longer match the checksum";
        QTest::newRow("record removed, count kept") << 2 << "it holds";
        QTest::newRow("checksum removed") << 3 << "no longer match the checksum";
    }
    void undoRefusesAJournalChangedAfterItWasWritten()
    {
        QFETCH(int, edit);
        QFETCH(QString, why);
        applyCleanse();
        QList<QByteArray> lines = journalLines();
        QJsonObject complete = QJsonDocument::fromJson(lines.last()).object();
        switch (edit) {
        case 0: {
            // Takes back a product the cleanse never touched: the kept one, made inactive.
            const QString sid = QString::number(pKeep);
            // The CID is read as text, so the forged record holds it as a string, as the journal's
            // rows do.
            const QString cid = db->scalarText(
                QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(pKeep));
            const QJsonObject now{{"SID", sid}, {"IS_ACTIVE", "Y"}, {"CURRENT_CID", cid}};
            QJsonObject was = now;
            was.insert(QStringLiteral("IS_ACTIVE"), QStringLiteral("N"));
            // Both records are inserted ahead of the closing record, and its row count is raised
            // by one, so only the checksum can catch the edit.
            lines.insert(
                lines.size() - 1,
                compact({{"kind", "before"}, {"table", "TBL_PRODUCTS"}, {"key", sid}, {"row", was}}));
            lines.insert(lines.size() - 1,
                         compact({{"kind", "after"}, {"table", "TBL_PRODUCTS"}, {"key", sid}, {"row", now}}));
            complete.insert(QStringLiteral("rows"), complete.value(QStringLiteral("rows")).toInt() + 1);
            lines.last() = compact(complete);
            break;
        }
        case 1: {
            // The first "before" record holding IS_ACTIVE "Y" has that value turned to "N".
            const auto active = std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) {
                return line.contains(R"("kind":"before")") && line.contains(R"("IS_ACTIVE":"Y")");
            });
            QVERIFY(active != lines.end());
            active->replace(R"("IS_ACTIVE":"Y")", R"("IS_ACTIVE":"N")");
            break;
        }
        case 2:
            // The first record is removed while the closing record's count still includes it.
            lines.removeAt(1);
            break;
        default:
            // The checksum field is dropped from the closing record.
            complete.remove(QStringLiteral("sha256"));
            lines.last() = compact(complete);
            break;
        }
        writeJournal(lines);
        const QString msg = refusal(wf->lastJournal());
        QVERIFY2(msg.contains(QStringLiteral("was changed after it was written")) && msg.contains(why),
                 qPrintable(msg));
        QVERIFY2(msg.contains(QStringLiteral("nothing was changed")), qPrintable(msg));
    }

    void refusalCountsRows_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("lines");
        // Placeholders: %1 is Retire Me's SID, %2 is s1, %3 is the journal's native path and %4 is
        // the CID of Retire Me's detail. headline must appear in the refusal, and each line must
        // appear on a line of its own.
        QTest::newRow("two columns of one row")
            << QStringList{"update TBL_PRODUCT_DETAILS set PRODUCT_CODE = 'X', PC1 = 'Z' where SID = %1"}
            << "1 row(s) changed after the cleanse; undo"
            << QStringList{
                   "TBL_PRODUCT_DETAILS CID %4: PRODUCT_CODE is \"X\", the cleanse wrote \"\"; PC1 is \"Z\", "
                   "the cleanse wrote null"};
        // Two master-stock inserts for one supplier count as one supplier in the headline and as 2
        // rows in the detail line.
        QTest::newRow("a row and master stock")
            << QStringList{"update TBL_SUPPLIERS set SUPP_CODE = 'NEW', IS_ACTIVE = 'Y' where SUPP_ID = %2",
                           "insert into TBL_MASTER_STOCK (SID, SUPP_ID) values (%1, %2)",
                           "insert into TBL_MASTER_STOCK (SID, SUPP_ID) values (%1, %2)"}
            << "1 row(s) changed after the cleanse, and master-stock rows of 1 supplier(s) were added"
            << QStringList{"TBL_MASTER_STOCK: 2 row(s) of supplier id %2 were added",
                           "TBL_SUPPLIERS SUPP_ID %2: SUPP_CODE is \"NEW\", the cleanse wrote \"#%2\"; "
                           "IS_ACTIVE is \"Y\""};
        QTest::newRow("master stock only")
            << QStringList{"insert into TBL_MASTER_STOCK (SID, SUPP_ID) values (%1, %2)"}
            << "The journal %3 was not undone and nothing was changed: master-stock rows of 1 supplier(s) "
               "were added"
            << QStringList{"TBL_MASTER_STOCK: 1 row(s) of supplier id %2"};
    }
    void refusalCountsRows()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, headline);
        QFETCH(QStringList, lines);
        applyCleanse();
        const auto fill = [&](QString s) {
            // Replaces each placeholder in turn; %4 is looked up in the store on every call.
            return s.replace(QStringLiteral("%1"), QString::number(pRetire))
                .replace(QStringLiteral("%2"), QString::number(s1))
                .replace(QStringLiteral("%3"), QDir::toNativeSeparators(wf->lastJournal()))
                .replace(
                    QStringLiteral("%4"),
                    db->scalarText(
                        QStringLiteral("select CID from TBL_PRODUCT_DETAILS where SID = %1").arg(pRetire)));
        };
        for (const QString &sql : changes)
            exec(fill(sql));
        const QString msg = refusal(wf->lastJournal());
        QVERIFY2(msg.contains(fill(headline)), qPrintable(msg));
        // Each expected line must follow a newline, which shows it stands on a line of its own.
        for (const QString &line : lines)
            QVERIFY2(msg.contains(QLatin1Char('\n') + fill(line)), qPrintable(msg));
    }

    void flagsAreJournalledAsStored()
    {
        // A CHAR(1) of a UTF8 store comes from the engine padded to four bytes.
        cleanup();
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        makeStore(QStringLiteral("UTF8"));
        const auto before = snapshot(db->connection());
        applyCleanse();
        QList<QByteArray> lines = journalLines();
        int flags = 0;
        // Every record that carries IS_ACTIVE must hold exactly "Y" or "N", without padding.
        for (const QByteArray &line : lines) {
            const QJsonObject row =
                QJsonDocument::fromJson(line).object().value(QStringLiteral("row")).toObject();
            if (!row.contains(QStringLiteral("IS_ACTIVE")))
                continue;
            const QString flag = row.value(QStringLiteral("IS_ACTIVE")).toString();
            QVERIFY2(flag == QLatin1String("Y") || flag == QLatin1String("N"), line.constData());
            ++flags;
        }
        QVERIFY(flags >= 10);

        // A journal of the earlier version holds them padded, without checksum: it still undoes.
        for (QByteArray &line : lines) {
            QJsonObject rec = QJsonDocument::fromJson(line).object();
            if (rec.value(QStringLiteral("kind")) == QLatin1String("header"))
                rec.insert(QStringLiteral("version"), 1);
            rec.remove(QStringLiteral("sha256"));
            QJsonObject row = rec.value(QStringLiteral("row")).toObject();
            if (row.contains(QStringLiteral("IS_ACTIVE"))) {
                row.insert(QStringLiteral("IS_ACTIVE"),
                           row.value(QStringLiteral("IS_ACTIVE")).toString() + "   ");
                rec.insert(QStringLiteral("row"), row);
            }
            line = compact(rec);
        }
        writeJournal(lines);
        // The undo still gives back the store as it was before the cleanse.
        undoJournal(db->connection(), wf->lastJournal());
        QCOMPARE(snapshot(db->connection()), before);
    }

    void journalOfACleanseThatDidNotCommit_data()
    {
        QTest::addColumn<bool>("undoneAlready");
        QTest::newRow("never committed") << false;
        QTest::newRow("undone already") << true;
    }
    void journalOfACleanseThatDidNotCommit()
    {
        QFETCH(bool, undoneAlready);
        QString journal;
        // Undone already: the cleanse is applied, and then undone once.
        if (undoneAlready) {
            applyCleanse();
            journal = wf->lastJournal();
            undoJournal(db->connection(), journal);
        } else {
            // The commit fails after the journal is complete; the journal is put back as a
            // process ended before it could void it would leave it.
            exec(QStringLiteral("create exception E_NO 'commit refused by test'"));
            exec(QStringLiteral(
                     "create trigger T_NO on transaction commit as begin "
                     "if (exists(select 1 from TBL_SUPPLIERS where SUPP_ID = %1 and IS_ACTIVE = 'N')) "
                     "then exception E_NO; end")
                     .arg(s1));
            QVERIFY_THROWS_EXCEPTION(std::exception, applyCleanse());
            const QStringList voided = journals(QStringLiteral("*.jsonl.void"));
            QCOMPARE(voided.size(), 1);
            const QString path = QDir(env->logDir()).filePath(voided.first());
            // The void suffix is stripped, so the file reads as a journal that was never voided.
            journal = path.chopped(kVoidSuffix.size());
            QVERIFY(QFile::rename(path, journal));
            // Dropped so that the test's own statements can commit.
            exec(QStringLiteral("drop trigger T_NO"));
        }
        // Refused as never committed, not as a journal with changed rows.
        const QString msg = refusal(journal);
        QVERIFY2(msg.contains(QStringLiteral("was never committed")) &&
                     msg.contains(QStringLiteral("nothing to undo")),
                 qPrintable(msg));
        QVERIFY2(!msg.contains(QStringLiteral("changed after the cleanse")), qPrintable(msg));

        // A single row the cleanse wrote, still as it left it, is no journal of nothing.
        exec(QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = '#%1', IS_ACTIVE = 'N' where SUPP_ID = %1")
                 .arg(s2));
        // With one row matching the cleanse, the journal counts as committed and the other rows
        // are reported as changed.
        const QString partly = refusal(journal);
        QVERIFY2(partly.contains(QStringLiteral("row(s) changed after the cleanse")), qPrintable(partly));
    }

    // The tills change master stock all day. A sale in progress on a row the cleanse deletes holds
    // the cleanse up only until it ends; the cleanse then deletes the row as the sale left it, and
    // the journal and the undo hold that row. Anything that holds the row past the lock timeout
    // still fails the cleanse with nothing changed.
    void masterStockMeetsASaleInProgress_data()
    {
        // The sale either ends while the cleanse waits on it, or holds its row longer than the
        // cleanse's lock timeout.
        QTest::addColumn<bool>("commit");
        QTest::addColumn<int>("holdMs"); // 0: until the cleanse waits
        QTest::addColumn<bool>("applied");
        QTest::newRow("the sale commits while the cleanse waits") << true << 0 << true;
        QTest::newRow("the sale rolls back while the cleanse waits") << false << 0 << true;
        // A 4000 ms hold, longer than the lock timeout the cleanse's connection is given below.
        QTest::newRow("held past the lock timeout") << false << 4000 << false;
    }
    void masterStockMeetsASaleInProgress()
    {
        QFETCH(bool, commit);
        QFETCH(int, holdMs);
        QFETCH(bool, applied);
        const auto before = snapshot(db->connection());
        // The sale takes one off Keep Me's master stock. onHand and sold are read before the
        // cleanse: the quantity now, and the quantity after one sale.
        const QString sale =
            QStringLiteral("update TBL_MASTER_STOCK set QTY_ON_HAND = QTY_ON_HAND - 1 where SID = %1")
                .arg(pKeep);
        const QString qty =
            QStringLiteral("select QTY_ON_HAND from TBL_MASTER_STOCK where SID = %1").arg(pKeep);
        const QString onHand = db->scalarText(qty);
        const QString sold = db->scalarText(
            QStringLiteral("select QTY_ON_HAND - 1 from TBL_MASTER_STOCK where SID = %1").arg(pKeep));
        // The test's own connection is closed while the cleanse and the sale run, and opened again
        // for the checks.
        db->connection().disconnect();
        // The cleanse's block that deletes the master stock names CURRENT OF its cursor.
        auto other = std::make_unique<OtherTransaction>(db->path(), sale, QStringLiteral("current of"),
                                                        commit, holdMs);
        wf = std::make_unique<CleanseWorkflow>();
        wf->conx().setParam(QStringLiteral("database"), db->path());
        // Sets the lock timeout for the cleanse's own connection only.
        wf->conx().setParam(QStringLiteral("LockTimeout"), QStringLiteral("2"));
        wf->conx().connect();
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), {"10001", "10002"}));
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        if (!applied) {
            // The cleanse fails with OperatorFailure. After join the held sale has rolled back,
            // since this row does not commit, and the store is as before.
            QVERIFY_THROWS_EXCEPTION(OperatorFailure, wf->StartProcessing());
            other->join();
            other.reset();
            db->connection().connect();
            QCOMPARE(snapshot(db->connection()), before); // the held sale ended after the rollback
            return;
        }
        QVERIFY(wf->StartProcessing());
        // The other transaction saw the cleanse wait on the sale's row.
        QVERIFY2(other->join(), "the cleanse never waited for the sale");
        other.reset();
        const QString journal = wf->lastJournal();
        wf.reset();
        db->connection().connect();
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 0);
        // A sale that committed under the wait fails the batch, which goes back and is sent again.
        const QStringList lines = testsupport::logFolderLines(env->logDir());
        // The retry line appears only when the sale committed.
        QCOMPARE(lines.filter(QStringLiteral("met a sale being written; tried again")).isEmpty(), !commit);
        undoJournal(db->connection(), journal);
        // The undo restores the master stock as the cleanse deleted it: one less on hand when the
        // sale committed first.
        QCOMPARE(db->scalarText(qty), commit ? sold : onHand);
    }

    // The undo locks the rows it checks as it reads them: a change another program is making to one
    // is waited for and then seen by the check, which refuses the undo; nothing is changed and the
    // other program's change stands.
    void undoMeetsAChangeInProgress()
    {
        applyCleanse();
        const QString journal = wf->lastJournal();
        wf.reset();
        // What the store holds after the cleanse, used below to show that the refused undo changed
        // nothing.
        const auto cleansed = snapshot(db->connection());
        db->connection().disconnect();
        // The edit to s1 commits once the undo runs a statement holding "with lock".
        OtherTransaction other(
            db->path(),
            QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = 'EDITED' where SUPP_ID = %1").arg(s1),
            QStringLiteral("with lock"), true);
        // The undo runs on a fresh connection of its own.
        FbConnection conx;
        conx.setParam(QStringLiteral("database"), db->path());
        conx.connect();
        try {
            undoJournal(conx, journal);
            QFAIL("the undo went through a row another program was changing");
        } catch (const CleanseRefused &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(
                         QStringLiteral("TBL_SUPPLIERS SUPP_ID %1: SUPP_CODE is \"EDITED\"").arg(s1)),
                     e.what());
        }
        // The undo waited for the other program's transaction.
        QVERIFY2(other.join(), "the undo never waited for the other program");
        conx.disconnect();
        db->connection().connect();
        auto expected = cleansed;
        QCOMPARE(
            db->scalarText(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = %1").arg(s1)),
            QStringLiteral("EDITED"));
        QVERIFY(snapshot(db->connection()) != cleansed);
        // Putting back the code the cleanse wrote ("#" and the id) gives back exactly the cleansed
        // snapshot, so the refused undo changed nothing else.
        exec(QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = '#%1' where SUPP_ID = %1").arg(s1));
        QCOMPARE(snapshot(db->connection()), cleansed);
    }

    // The history takes a cleanse's state from its database: what the files say (a complete journal,
    // an undo's records) is only what was meant.
    void historyStateFromTheDatabase_data()
    {
        // what sets up the case, check chooses a reading against the database or by the files
        // alone, and state is the expected state's name.
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("check"); // against the database, or by the files alone
        QTest::addColumn<QString>("state");
        QTest::newRow("committed") << "committed" << true << "committed";
        QTest::newRow("commit never landed") << "not committed" << true << "not committed";
        QTest::newRow("commit never landed, by the files") << "not committed" << false << "committed";
        QTest::newRow("undone, ended before its record") << "undo sent, landed" << true << "undone";
        QTest::newRow("undo sent, by the files") << "undo sent, landed" << false << "unknown";
        QTest::newRow("undo sent, never landed") << "undo sent, lost" << true << "committed";
        QTest::newRow("undone without any record") << "undone unrecorded" << true << "not committed";
        // A commit is all or nothing: a row still as the cleanse wrote it means it committed.
        QTest::newRow("a row changed back since") << "half" << true << "committed";
    }
    void historyStateFromTheDatabase()
    {
        QFETCH(QString, what);
        QFETCH(bool, check);
        QFETCH(QString, state);
        QString journal;
        // The commit is refused after the journal is complete, and the void file is renamed back
        // as an ended process would leave it.
        if (what == QLatin1String("not committed")) {
            exec(QStringLiteral("create exception E_NO 'commit refused by test'"));
            exec(QStringLiteral(
                     "create trigger T_NO on transaction commit as begin "
                     "if (exists(select 1 from TBL_SUPPLIERS where SUPP_ID = %1 and IS_ACTIVE = 'N')) "
                     "then exception E_NO; end")
                     .arg(s1));
            QVERIFY_THROWS_EXCEPTION(std::exception, applyCleanse());
            const QString voided =
                QDir(env->logDir()).filePath(journals(QStringLiteral("*.jsonl.void")).value(0));
            journal = voided.chopped(kVoidSuffix.size());
            QVERIFY(QFile::rename(voided, journal)); // as a process ended in its commit leaves it
            exec(QStringLiteral("drop trigger T_NO"));
        } else {
            applyCleanse();
            journal = wf->lastJournal();
        }
        // recordUndoSent returns an empty string on success.
        if (what.startsWith(QLatin1String("undo sent")))
            QCOMPARE(recordUndoSent(journal), QString());
        // The undo commits: "undo sent, landed" leaves an undo-sent record beside it, and "undone
        // unrecorded" leaves no record at all.
        if (what == QLatin1String("undo sent, landed") || what == QLatin1String("undone unrecorded"))
            undoJournal(db->connection(), journal);
        // s1 is put back to its original code and made active, while s2 still holds what the
        // cleanse wrote.
        if (what == QLatin1String("half"))
            exec(QStringLiteral(
                     "update TBL_SUPPLIERS set SUPP_CODE = '10001', IS_ACTIVE = 'Y' where SUPP_ID = %1")
                     .arg(s1));
        // With check, checkAgainstDatabase changes the state read from the files to what the store
        // holds.
        CleanseEntry entry = readCleanseEntry(journal);
        if (check)
            checkAgainstDatabase(entry, db->connection());
        QCOMPARE(stateName(entry.state), state);
        QCOMPARE(entry.checked, check);
        // Only a committed entry can be undone, and every other state gives a reason.
        QCOMPARE(entry.canUndo(), state == QLatin1String("committed"));
        if (state != QLatin1String("committed"))
            QVERIFY2(!entry.problem.isEmpty(), "no reason given");
        // A cleanse that never committed, or was undone, shows no suppliers retired.
        if (state == QLatin1String("not committed") || state == QLatin1String("undone"))
            QCOMPARE(entry.suppliersRetired, 0);
    }

    // An undo's record names its journal by content: moved beside another journal, it is not taken
    // for that journal's.
    void undoRecordNamesItsJournal()
    {
        applyCleanse();
        const QString journal = wf->lastJournal();
        QCOMPARE(recordUndo(journal, UndoSummary{1, 1, 1, 1}), QString());
        QCOMPARE(readCleanseEntry(journal).state, CleanseState::Undone);
        // The same name with "-2" before the suffix.
        const QString other = journal.chopped(kJournalSuffix.size()) + QStringLiteral("-2") + kJournalSuffix;
        QFile in(journal);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QFile out(other);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // The extra newline changes the bytes, while readers drop blank lines, so the copy is
        // still a sound journal.
        out.write(in.readAll() + "\n"); // another journal, complete and sound
        out.close();
        // The undo record is copied beside the new journal, so only its naming of the first
        // journal's content tells the two apart.
        QVERIFY(QFile::copy(undoRecordPath(journal), undoRecordPath(other)));
        const CleanseEntry moved = readCleanseEntry(other);
        QCOMPARE(moved.state, CleanseState::Committed);
        QVERIFY(moved.canUndo());
    }

    // The history of a database lists the journals written for it and no other: not those of the
    // same path on another server, nor of another database put at its path. Older journals name
    // no creation time (and the first ones the path as given), and are taken by file and server.
    void historyListsOnlyItsDatabase_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("listed");
        // A header naming `database`; the other fields only when given.
        const auto header = [](const char *database, const char *server, const QString &host,
                               const char *created, int version = 2) {
            // The server is left out for nullptr but written even when empty. The host is written
            // only when non-empty and the creation time only when given. The version is 2 unless
            // given.
            QJsonObject h{{"kind", "header"},
                          {"format", "supplier-cleanse undo journal"},
                          {"version", version},
                          {"database", database}};
            if (server)
                h.insert(QStringLiteral("server"), QString::fromUtf8(server));
            if (!host.isEmpty())
                h.insert(QStringLiteral("host"), host);
            if (created)
                h.insert(QStringLiteral("database_created"), QString::fromUtf8(created));
            return compact(h);
        };
        // The name this machine goes by, as the headers of its own journals record it.
        const QString here = cleansedb::thisMachine();
        const char *created = "2026-01-02 03:04:05.6789";
        // An empty server, this machine as host, and the same creation time as the open database.
        QTest::newRow("its own") << header("/srv/store.fdb", "", here, created) << true;
        QTest::newRow("another server, same path")
            << header("/srv/store.fdb", "store-b", QStringLiteral("store-b"), created) << false;
        // "localhost/3051" is this machine's server on another port.
        QTest::newRow("another port of this machine")
            << header("/srv/store.fdb", "localhost/3051", QString(), created) << false;
        // The same path, but another creation time: a different database put at that path.
        QTest::newRow("another database at the path")
            << header("/srv/store.fdb", "", here, "2025-11-12 13:14:15.1600") << false;
        // Older journals carry no creation time and are taken by file and server.
        QTest::newRow("older, same file") << header("/srv/store.fdb", "", QString(), nullptr) << true;
        QTest::newRow("older, this machine's server")
            << header("/srv/store.fdb", "localhost", QString(), nullptr) << true;
        QTest::newRow("older, another server")
            << header("/srv/store.fdb", "store-b", QString(), nullptr) << false;
        // Version 1, with the path as given and no server.
        QTest::newRow("first, the path as given")
            << header("store.fdb", nullptr, QString(), nullptr, 1) << true;
    }

    void historyListsOnlyItsDatabase()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, listed);
        // A folder of its own, apart from the log folder.
        const QString folder = env->path() + QStringLiteral("/history-of/");
        QVERIFY(QDir().mkpath(folder));
        // Removed when the test ends, also after an early return from a failed check.
        const auto clear = qScopeGuard([&folder] { QDir(folder).removeRecursively(); });
        QFile f(folder + QStringLiteral("journal-store-20260102-030405.jsonl"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(header + '\n');
        f.close();
        // The identity of the open database: its path, this machine, and its creation time.
        const cleansedb::DatabaseIdentity open{QStringLiteral("/srv/store.fdb"), cleansedb::thisMachine(),
                                               QStringLiteral("2026-01-02 03:04:05.6789")};
        // With an identity and a file name, only the matching journals are listed; without them,
        // every journal in the folder is.
        QCOMPARE(readCleanseHistory(folder, open, QStringLiteral("store.fdb")).size(), listed ? 1 : 0);
        QCOMPARE(readCleanseHistory(folder).size(), 1);
    }

    // One line per cleanse, nine fields, whatever its list's name or its database's path holds.
    void historyLineKeepsToOneLine()
    {
        CleanseEntry entry;
        entry.list = {QStringLiteral("list\nwith a break.csv"), 2, QStringLiteral("ab")};
        // A tab, a CR and an escape sequence in the path.
        entry.database = QStringLiteral("/srv/a\tb\r\x1b[2K.fdb");
        entry.journal = QStringLiteral("/logs/journal.jsonl");
        const QString line = historyLine(entry);
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')) &&
                     !line.contains(QChar(0x1b)),
                 qPrintable(line));
        // Nine tab-separated fields. The tab inside the path is escaped, so it does not split a
        // field.
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 9);
        // The line break is shown as a backslash and n, followed by the line count.
        QCOMPARE(fields.at(3), QStringLiteral("list\\nwith a break.csv (2 lines)"));
        QCOMPARE(fields.at(7), QStringLiteral("/srv/a\\tb\\r\\x1b[2K.fdb"));
    }

    void readingAnyBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        // A version-1 header naming database "x"; most rows append records to it.
        const QByteArray header =
            R"({"kind":"header","format":"supplier-cleanse undo journal","version":1,"database":"x"})"
            "\n";
        QTest::newRow("empty") << QByteArray() << "it is empty";
        // Bytes that are not text.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01\n\x80", 6) << "no undo journal";
        QTest::newRow("a plan") << QByteArray("supplier_id,sid\r\n1,2\r\n") << "no undo journal";
        QTest::newRow("newer version")
            << QByteArray(R"({"kind":"header","format":"supplier-cleanse undo journal","version":9})")
            << "no undo journal";
        QTest::newRow("header only") << header << "incomplete";
        QTest::newRow("nesting") << header + QByteArray(100000, '[') + "\n"
                                 << "damaged at line 2";
        // 5000000 bytes with no newline after the header.
        QTest::newRow("long line without end") << header + QByteArray(5000000, 'a') << "damaged at line 2";
        // A key that is not a number.
        QTest::newRow("key that is no key")
            << header + R"({"kind":"after","table":"TBL_PRODUCTS","key":"1 or 1=1","row":null})"
                        "\n"
            << "damaged at line 2";
        // A row whose SID differs from its record's key.
        QTest::newRow("row of another key")
            << header +
                   R"({"kind":"before","table":"TBL_PRODUCTS","key":"1","row":{"SID":"2","IS_ACTIVE":"Y","CURRENT_CID":null}})"
                   "\n"
            << "damaged at line 2";
        // A table outside the journalled ones.
        QTest::newRow("table not journalled")
            << header + R"({"kind":"before","table":"RDB$USERS","key":"1","row":{}})"
                        "\n"
            << "damaged at line 2";
        // A row count given as text.
        QTest::newRow("count as text") << header + R"({"kind":"complete","rows":"0"})"
                                                   "\n"
                                       << "changed after it was written";
        // A damaged line followed by a void record is reported as void.
        QTest::newRow("void after damage") << header + "{\n"
                                                       R"({"kind":"void"})"
                                                       "\n"
                                           << "void";
        // A second closing record is reported as damage at its own line.
        QTest::newRow("record after the end") << header + R"({"kind":"complete","rows":0})"
                                                          "\n"
                                                          R"({"kind":"complete","rows":0})"
                                                          "\n"
                                              << "damaged at line 3";
        // The header is the first line with anything on it: a blank line in its place leaves no
        // version, and so no checksum, to trust the records by.
        QTest::newRow("blank line for a header") << QByteArray("\n"
                                                               R"({"kind":"complete","rows":0})"
                                                               "\n")
                                                 << "no undo journal";
        QTest::newRow("header blanked, records kept")
            << QByteArray(
                   " \r\n"
                   R"({"kind":"before","table":"TBL_PRODUCTS","key":"7","row":{"SID":"7","IS_ACTIVE":"Y","CURRENT_CID":"9"}})"
                   "\n"
                   R"({"kind":"after","table":"TBL_PRODUCTS","key":"7","row":null})"
                   "\n"
                   R"({"kind":"complete","rows":1})"
                   "\n")
            << "no undo journal";
        // A sound journal with nothing recorded reads without a problem.
        QTest::newRow("nothing recorded") << header + R"({"kind":"complete","rows":0})"
                                                      "\n"
                                          << QString();
    }
    void readingAnyBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const ParsedJournal j = readJournal(bytes);
        if (problem.isEmpty())
            QCOMPARE(j.problem, QString());
        else
            QVERIFY2(j.problem.contains(problem), qPrintable(j.problem));
        // Whenever a problem is reported, the reading holds no records.
        QVERIFY(j.problem.isEmpty() || (j.before.isEmpty() && j.after.isEmpty() && j.deleted.isEmpty()));
    }
};

// No widgets are used here, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
