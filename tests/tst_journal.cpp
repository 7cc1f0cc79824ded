// The undo journal of an apply and --undo, against real embedded store databases.
#include "app/CleanseJournal.h"
#include "app/CleanseWorkflow.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

using namespace cleanse;

namespace
{

/// Every row of every table. The details' LAST_CHANGED is left out: the store's trigger stamps
/// every update with the time.
QMap<QString, QStringList> snapshot(FbConnection &conx)
{
    return tableRows(conx, {QStringLiteral("LAST_CHANGED")});
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<CleanseWorkflow> wf;
    QTemporaryDir listDir;
    int s1 = 0, s2 = 0, alt = 0, pRetire = 0, pMove = 0, pKeep = 0, movedCid = 0;

    void exec(const QString &sql) { db->connection().execImmediate(sql); }

    QStringList journals(const QString &pattern)
    {
        return QDir(env->logDir()).entryList({pattern}, QDir::Files);
    }

    /// Master stock with the odd columns stores add: text without character set, blobs, dates,
    /// times, exact and inexact numbers, a flag, a quoted name and a computed column.
    void addOddMasterStock(int sid, int suppId)
    {
        exec(QStringLiteral("alter table TBL_MASTER_STOCK add NOTE_NONE varchar(20) character set NONE, "
                            "add NOTE_UTF char(4) character set UTF8, add PHOTO blob sub_type binary, "
                            "add MEMO blob sub_type text character set NONE, add COUNTED_ON date, "
                            "add COUNTED_AT time, add WEIGHT double precision, add RATIO float, "
                            "add PRICE numeric(18,4), add FLAGGED boolean, add \"Shelf note\" varchar(10), "
                            "add TOTAL computed by (QTY_ON_HAND * 2)"));
        db->connection().clearStatementCache();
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
        q.paramByName("MEMO").setAsBytes(QByteArray("line\r\n\xFF\x00end", 10));
        q.paramByName("W").setAsFloat(0.1 + 0.2);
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
        wf = std::make_unique<CleanseWorkflow>();
        wf->conx().setParam(QStringLiteral("database"), db->path());
        wf->conx().connect();
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), {"10001", "10002"}));
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->cdsPrd();
        QVERIFY(prd.locate(QStringLiteral("SID"), pMove));
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(4.25);
        prd.post();
        QVERIFY(prd.locate(QStringLiteral("SID"), pKeep));
        CleanseWorkflow::toggleDeactivate(prd);
        QVERIFY(wf->StartProcessing());
    }

private slots:
    void init()
    {
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Also Retiring"));
        alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        pRetire = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.5, QStringLiteral("RM-1"));
        pMove = db->addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.5, QStringLiteral("MM-1"));
        movedCid = db->addDetail(pMove, alt, QStringLiteral("ALT-1"), 2.0);
        pKeep = db->addSuppliedProduct(QStringLiteral("Keep Me"), s2, 3.5, QStringLiteral("KM-1"));
        exec(QStringLiteral("update TBL_PRODUCT_DETAILS set PC1 = 'P1' where SUPP_ID = %1").arg(s1));
        db->addMasterStock(pKeep, s2);
        addOddMasterStock(pRetire, s1);
    }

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
        QCOMPARE(
            db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(pMove)),
            movedCid);
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 0);
        const auto cleansed = snapshot(db->connection());
        QVERIFY(cleansed != before);
        QCOMPARE(journals(QStringLiteral("*.void")), QStringList());
        const QStringList files = journals(QStringLiteral("*.jsonl"));
        QCOMPARE(files.size(), 1);
        const QString journal = QDir(env->logDir()).filePath(files.first());
        QCOMPARE(wf->lastJournal(), journal);
        QCOMPARE(journalDatabase(journal), db->path());

        const UndoSummary done = undoJournal(db->connection(), journal);
        QCOMPARE(done.masterStock, 3);
        QCOMPARE(done.suppliers, 2);
        const auto undone = snapshot(db->connection());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(undone.value(it.key()), it.value());
        QCOMPARE(undone.keys(), before.keys());

        // The rows hold their old values again, not what the cleanse wrote: a second undo refuses.
        QVERIFY_THROWS_EXCEPTION(CleanseRefused, undoJournal(db->connection(), journal));
        QCOMPARE(snapshot(db->connection()), undone);
    }

    void undoRefusesRowsChangedSince_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("named");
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
        const auto fill = [&](QString s) {
            const QList<int> ids = {pRetire, s1, pKeep, movedCid};
            for (int i = 0; i < ids.size(); ++i)
                s.replace(QLatin1Char('%') + QString::number(i + 1), QString::number(ids.at(i)));
            return s;
        };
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
        QVERIFY(!db->connection().inTransaction());
        QCOMPARE(snapshot(db->connection()), changed);
    }

    void rolledBackApplyLeavesAVoidJournal()
    {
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
        QTest::newRow("closing record missing") << 0 << "incomplete";
        QTest::newRow("marked void") << 1 << "void";
        QTest::newRow("line damaged") << 2 << "damaged at line 2";
        QTest::newRow("row record missing") << 3 << "incomplete";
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
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
