// The cleanse steps against real embedded store databases, without a screen.
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QTest>

using namespace cleanse;

namespace
{

double days(const QDate &d, double fraction = 0.0)
{
    return QDateToDateTime(d) + fraction;
}

/// Answers the chooser: ticks the entries at the given positions, or cancels.
class ScriptedAsker final : public ISelectionAsker
{
public:
    QList<int> tick;
    bool confirm = true;
    int calls = 0;
    QStringList lastList;
    QString lastHeading, lastSubHeading;
    bool selectFromList(const QString &heading, const QString &sub, QStringList &list) override
    {
        ++calls;
        lastHeading = heading;
        lastSubHeading = sub;
        lastList = list;
        if (!confirm)
            return false;
        for (int i : std::as_const(tick))
            list[i] = ReplaceField(1, list[i], QStringLiteral("Y"));
        return true;
    }
};

struct Rows {
    static QStringList of(MemTable &t, const QStringList &fields)
    {
        QStringList out;
        for (t.first(); !t.eof(); t.next()) {
            QStringList row;
            for (const QString &f : fields)
                row << t.fieldByName(f).asString();
            out << row.join(QLatin1Char('|'));
        }
        t.first();
        return out;
    }
};

bool gotoSid(MemTable &prd, int sid)
{
    return prd.locate(QStringLiteral("SID"), sid);
}

} // namespace

class TestWorkflow : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<CleanseWorkflow> wf;
    std::unique_ptr<testsupport::NoticeRecorder> notices;
    QTemporaryDir listDir;

    void connectWorkflow()
    {
        wf = std::make_unique<CleanseWorkflow>();
        wf->conx().setParam(QStringLiteral("database"), db->path());
        wf->conx().connect();
    }

    void useList(const QStringList &codes)
    {
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), codes));
    }

    QStringList logLines()
    {
        QStringList out;
        const QDir dir(env->logDir());
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // One entry per logged message: a continuation line (18 blanks) joins the line before.
            for (const QString &line :
                 QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                if (line.startsWith(QString(18, QLatin1Char(' '))) && !out.isEmpty())
                    out.last() += QLatin1Char(' ') + line.trimmed();
                else
                    out << line;
            }
        }
        return out;
    }

private slots:
    void init()
    {
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        notices = std::make_unique<testsupport::NoticeRecorder>();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        setToday(QDate(2026, 6, 15));
    }

    void cleanup()
    {
        wf.reset();
        db.reset();
        notices.reset();
        FinaliseLog();
        env.reset();
        setToday(QDate());
    }

    void supplierMatching()
    {
        const int a = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Alpha Foods"));
        const int b = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Bêta Café"));
        db->addSupplier(QStringLiteral("10002"), QStringLiteral("Second With Same Code"));
        db->addSupplier(QStringLiteral("Ovrel"), QStringLiteral("The Wholesaler"));
        db->addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
        connectWorkflow();
        wf->setSupplierListResource(writeSupplierList(
            listDir.path(), {
                                supplierListLine(QStringLiteral("10002")),
                                QStringLiteral("No Code Ltd,,Inactive,No Active Products,EPOS to close"),
                                QStringLiteral("Missing Field Ltd"),
                                supplierListLine(QStringLiteral("Ovrel")),
                                supplierListLine(QStringLiteral(" 10001\t")),
                                supplierListLine(QStringLiteral("55555")),
                            }));
        QVERIFY(wf->LoadSupplierFile());
        QCOMPARE(Rows::of(wf->cdsSup(), {"SUPP_ID", "SUPP_CODE", "COMPANY", "DEACTIVATE"}),
                 QStringList({QStringLiteral("%1|10002|Bêta Café|1").arg(b),
                              QStringLiteral("%1|10001|Alpha Foods|1").arg(a)}));
        QVERIFY(notices->infos.isEmpty());
        // one lookup per line with a code, the "Ovrel" line excepted
        QCOMPARE(wf->statementsExecuted(), 3);
    }

    void noMatchingSupplierSaysNothingToDo()
    {
        db->addSupplier(QStringLiteral("10001"), QStringLiteral("Alpha Foods"));
        connectWorkflow();
        useList({QStringLiteral("20001"), QStringLiteral("Ovrel")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->cdsSup().isEmpty());
        QCOMPARE(notices->infos, QStringList{QStringLiteral("Supplier file processed. Nothing to do.")});
    }

    void missingListFails()
    {
        connectWorkflow();
        wf->setSupplierListResource(QStringLiteral(":/NO_SUCH_RESOURCE"));
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->LoadSupplierFile());
    }

    void embeddedListIsTheWholesalers()
    {
        QFile f(CleanseWorkflow::kSupplierListResource);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.count("\r\n"), 445);
        QVERIFY(bytes.contains(",Ovrel,"));
    }

    void affectedProducts()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring One"));
        const int s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Kept By Operator"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        const int alt2 = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Offer Only"));
        const int alt3 = db->addSupplier(QStringLiteral("30003"), QStringLiteral("Inactive Detail"));

        const int pNoSales =
            db->addSuppliedProduct(QStringLiteral("No Sales"), s1, 2.5, QStringLiteral("PC1"));
        const int pBoundary = db->addSuppliedProduct(QStringLiteral("Boundary Sale"), s1, 3.0);
        const int pReturns = db->addSuppliedProduct(QStringLiteral("Net Returns"), s1, 4.0);
        const int pZeroSum = db->addSuppliedProduct(QStringLiteral("Sold And Returned"), s1, 5.0);
        const int pTooOld = db->addSuppliedProduct(QStringLiteral("Sold Too Early"), s1, 6.0);
        const int pToday = db->addSuppliedProduct(QStringLiteral("Sold Today Noon"), s1, 7.0);
        const int pInactive = db->addSuppliedProduct(QStringLiteral("Inactive Product"), s1);
        db->connection(); // products of the unticked supplier are not listed
        const int pOther = db->addSuppliedProduct(QStringLiteral("Other Supplier"), s2);
        // s1 holds a non-current detail of a product bought from alt: not listed
        const int pNotCurrent = db->addSuppliedProduct(QStringLiteral("Bought Elsewhere"), alt);
        db->addDetail(pNotCurrent, s1);

        // alternatives of pNoSales: alt (twice: distinct), offer-only and inactive do not count
        db->addDetail(pNoSales, alt);
        db->addDetail(pNoSales, alt);
        db->addDetail(pNoSales, alt2, QString(), 1.0, true, true);
        db->addDetail(pNoSales, alt3, QString(), 1.0, false, false);
        db->addDetail(pNoSales, s1); // a second row of the retiring supplier never counts

        const QDate today(2026, 6, 15);
        db->addSale(pBoundary, 2, days(QDate(2025, 6, 15)));
        db->addSale(pReturns, -3, days(QDate(2026, 1, 10), 0.5));
        db->addSale(pZeroSum, 1, days(QDate(2026, 2, 1)));
        db->addSale(pZeroSum, -1, days(QDate(2026, 3, 1)));
        db->addSale(pTooOld, 9, days(QDate(2025, 6, 14), 0.99));
        db->addSale(pToday, 9, days(today, 0.5));
        db->connection();
        {
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = :SID"));
            q.params(0).setAsInteger(pInactive);
            q.execSQL();
        }

        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->cdsSup().locate(QStringLiteral("SUPP_ID"), s2));
        CleanseWorkflow::toggleDeactivate(wf->cdsSup());
        QVERIFY(wf->CheckAffectedProducts());

        const QStringList rows =
            Rows::of(wf->cdsPrd(), {"SID", "DESCRIPTION", "SUPPLIER", "SELL_PRICE", "ORIGINAL_SUPP_ID",
                                    "ALTERNATIVE_COUNT", "SAL", "DEACTIVATE", "SUPP_ID"});
        const auto row = [&](int sid, const char *desc, double price, int alts, const char *sal,
                             const char *deact) {
            return QStringLiteral("%1|%2|Retiring One|%3|%4|%5|%6|%7|")
                .arg(sid)
                .arg(QLatin1String(desc))
                .arg(price)
                .arg(s1)
                .arg(alts)
                .arg(QLatin1String(sal))
                .arg(QLatin1String(deact));
        };
        QCOMPARE(rows, QStringList({
                           row(pNoSales, "No Sales", 2.5, 1, "0", "1"),
                           row(pBoundary, "Boundary Sale", 3, 0, "2", "0"),
                           row(pReturns, "Net Returns", 4, 0, "-3", "0"),
                           row(pZeroSum, "Sold And Returned", 5, 0, "0", "1"),
                           row(pTooOld, "Sold Too Early", 6, 0, "0", "1"),
                           row(pToday, "Sold Today Noon", 7, 0, "0", "1"),
                       }));
        Q_UNUSED(pOther);
        QVERIFY(gotoSid(wf->cdsPrd(), pNoSales));
        QVERIFY(wf->supplierIsLink());
        QVERIFY(gotoSid(wf->cdsPrd(), pBoundary));
        QVERIFY(!wf->supplierIsLink());
        QVERIFY(notices->infos.isEmpty());

        // Running the step again gives a fresh list.
        QVERIFY(gotoSid(wf->cdsPrd(), pBoundary));
        CleanseWorkflow::toggleDeactivate(wf->cdsPrd());
        QVERIFY(wf->CheckAffectedProducts());
        QCOMPARE(Rows::of(wf->cdsPrd(), {"SID", "DESCRIPTION", "SUPPLIER", "SELL_PRICE", "ORIGINAL_SUPP_ID",
                                         "ALTERNATIVE_COUNT", "SAL", "DEACTIVATE", "SUPP_ID"}),
                 rows);
    }

    void twelveMonthWindow_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("first");
        QTest::newRow("plain") << QDate(2026, 6, 15) << QDate(2025, 6, 15);
        QTest::newRow("leap day") << QDate(2024, 2, 29) << QDate(2023, 2, 28);
        QTest::newRow("month end") << QDate(2026, 3, 31) << QDate(2025, 3, 31);
        QTest::newRow("new year") << QDate(2026, 1, 1) << QDate(2025, 1, 1);
    }
    void twelveMonthWindow()
    {
        QFETCH(QDate, today);
        QFETCH(QDate, first);
        QCOMPARE(twelveMonthsBefore(today), first);
    }

    void nothingAffectedSaysSo()
    {
        db->addSupplier(QStringLiteral("10001"), QStringLiteral("No Products"));
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->cdsPrd().isEmpty());
        QCOMPARE(notices->infos, QStringList{QStringLiteral(
                                     "No affected products found. Only supplier listing will be affected.")});
        QCOMPARE(reportCsv(*wf), kReportHeader + QStringLiteral("\r\n"));
    }

    void moveToAlternative()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int a1 = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alt One"));
        const int a2 = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Alt Two"));
        const int a3 = db->addSupplier(QStringLiteral("30003"), QStringLiteral("Alt Three"));
        const int single = db->addSuppliedProduct(QStringLiteral("Single Alt"), s1);
        db->addDetail(single, a1);
        const int many = db->addSuppliedProduct(QStringLiteral("Many Alts"), s1);
        db->addDetail(many, a1);
        db->addDetail(many, a2);
        db->addDetail(many, a3);

        connectWorkflow();
        ScriptedAsker asker;
        wf->setSelectionAsker(&asker);
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->cdsPrd();

        QVERIFY(gotoSid(prd, single));
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 0);
        QCOMPARE(prd.fieldByName(QStringLiteral("SUPP_ID")).asInteger(), a1);
        QCOMPARE(prd.fieldByName(QStringLiteral("SUPPLIER")).asString(), QStringLiteral("Alt One"));
        QCOMPARE(prd.fieldByName(QStringLiteral("DEACTIVATE")).asString(), QStringLiteral("0"));

        QVERIFY(gotoSid(prd, many));
        asker.confirm = false;
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 1);
        QCOMPARE(asker.lastHeading, QStringLiteral("Supplier Selection"));
        QCOMPARE(asker.lastSubHeading, QStringLiteral("Select the new Supplier"));
        QCOMPARE(asker.lastList.size(), 3);
        QVERIFY(prd.fieldByName(QStringLiteral("SUPP_ID")).isNull());
        QCOMPARE(prd.fieldByName(QStringLiteral("DEACTIVATE")).asString(), QStringLiteral("1"));

        asker.confirm = true;
        asker.tick = {2, 1};
        wf->moveToAlternative();
        const QString chosen = asker.lastList.at(1);
        QCOMPARE(prd.fieldByName(QStringLiteral("SUPP_ID")).asInteger(),
                 TextToInt(GetFieldSep(0, chosen, "@"), 0));
        QCOMPARE(prd.fieldByName(QStringLiteral("SUPPLIER")).asString(), GetFieldSep(2, chosen, "@"));

        // Moved once, the chooser still offers every alternative but the retiring supplier.
        asker.tick = {};
        wf->moveToAlternative();
        QCOMPARE(asker.lastList.size(), 3);
        for (const QString &e : std::as_const(asker.lastList))
            QVERIFY(TextToInt(GetFieldSep(0, e, "@"), 0) != s1);
    }

    void applyTheCleanse()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int kept = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Unticked"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        const int retire = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.0);
        const int moved = db->addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.0);
        const int movedCid = db->addDetail(moved, alt, QStringLiteral("ALT-1"), 2.0);
        const int samePrice = db->addSuppliedProduct(QStringLiteral("Move Same Price"), s1, 3.0);
        const int samePriceCid = db->addDetail(samePrice, alt, QStringLiteral("ALT-2"), 3.25);
        const int reticked = db->addSuppliedProduct(QStringLiteral("Move Then Retire"), s1, 4.0);
        db->addDetail(reticked, alt);
        const int keptNoMove = db->addSuppliedProduct(QStringLiteral("Keep No Move"), s1, 5.0);
        db->addSale(keptNoMove, 1, days(QDate(2026, 1, 1)));
        const int goneInactive = db->addSuppliedProduct(QStringLiteral("Alt Went Inactive"), s1, 6.0);
        const int goneCid = db->addDetail(goneInactive, alt);
        const int untouched = db->addSuppliedProduct(QStringLiteral("Of Unticked"), kept, 7.0);
        db->addMasterStock(retire, s1);
        db->addMasterStock(moved, s1);
        db->addMasterStock(untouched, kept);

        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->cdsSup().locate(QStringLiteral("SUPP_ID"), kept));
        CleanseWorkflow::toggleDeactivate(wf->cdsSup());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->cdsPrd();
        QCOMPARE(prd.recordCount(), 6);

        QVERIFY(gotoSid(prd, moved));
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(2.75);
        prd.post();
        QVERIFY(gotoSid(prd, samePrice));
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(3.25);
        prd.post();
        QVERIFY(gotoSid(prd, reticked));
        wf->moveToAlternative();
        CleanseWorkflow::toggleDeactivate(prd);
        QVERIFY(gotoSid(prd, goneInactive));
        wf->moveToAlternative();
        {
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("update TBL_PRODUCT_DETAILS set IS_ACTIVE = 'N' where CID = :C"));
            q.params(0).setAsInteger(goneCid);
            q.execSQL();
        }
        const QString samePriceStamp = db->scalarText(
            QStringLiteral("select LAST_CHANGED from TBL_PRODUCT_DETAILS where CID = %1").arg(samePriceCid));

        QVERIFY(wf->StartProcessing());
        QVERIFY(wf->conx().connected());

        const auto active = [&](int sid) {
            return db->scalarText(
                QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(sid));
        };
        const auto current = [&](int sid) {
            return db->scalarInt(
                QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(sid));
        };
        QCOMPARE(active(retire), QStringLiteral("N"));
        QCOMPARE(active(reticked), QStringLiteral("N"));
        QCOMPARE(active(moved), QStringLiteral("Y"));
        QCOMPARE(current(moved), movedCid);
        QCOMPARE(
            db->scalarText(
                QStringLiteral("select SELL_PRICE from TBL_PRODUCT_DETAILS where CID = %1").arg(movedCid)),
            QStringLiteral("2.75"));
        QCOMPARE(current(samePrice), samePriceCid);
        QCOMPARE(db->scalarText(QStringLiteral("select LAST_CHANGED from TBL_PRODUCT_DETAILS where CID = %1")
                                    .arg(samePriceCid)),
                 samePriceStamp);
        QCOMPARE(active(keptNoMove), QStringLiteral("Y"));
        QCOMPARE(active(goneInactive), QStringLiteral("Y"));
        QVERIFY(current(goneInactive) != goneCid);

        // the retired supplier: stock gone, details blanked, code replaced
        QCOMPARE(
            db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK where SUPP_ID = %1").arg(s1)),
            0);
        QCOMPARE(
            db->scalarInt(QStringLiteral("select count(*) from TBL_PRODUCT_DETAILS where SUPP_ID = %1 and "
                                         "(IS_ACTIVE <> 'N' or PRODUCT_CODE <> '' or PC1 is not null)")
                              .arg(s1)),
            0);
        QCOMPARE(db->scalarText(
                     QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = %1")
                         .arg(s1)),
                 QStringLiteral("#%1N").arg(s1));
        // the unticked supplier is untouched
        QCOMPARE(db->scalarText(
                     QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = %1")
                         .arg(kept)),
                 QStringLiteral("10002Y"));
        QCOMPARE(db->scalarInt(
                     QStringLiteral("select count(*) from TBL_MASTER_STOCK where SUPP_ID = %1").arg(kept)),
                 1);
        QCOMPARE(active(untouched), QStringLiteral("Y"));

        // committed: another connection sees it
        auto other = db->newConnection();
        FbQuery q(*other);
        q.setSQL(QStringLiteral("select count(*) from TBL_SUPPLIERS where IS_ACTIVE = 'N'"));
        q.open();
        QCOMPARE(q.fields(0).asInteger(), 1);
        q.close();

        const QStringList deactivating = logLines().filter(QStringLiteral("Deactivating "));
        QCOMPARE(deactivating.size(), 2);
        QVERIFY(deactivating.at(0).endsWith(QStringLiteral(" Retire Me Retiring")));
        QVERIFY(deactivating.at(1).endsWith(QStringLiteral(" Move Then Retire Alternative")));
    }

    void failingApplyChangesNothing()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Fails"));
        const int p = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.0, QStringLiteral("RM-1"));
        db->addMasterStock(p, s1);
        {
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("create exception E_NO 'refused by test'"));
            q.execSQL();
            q.setSQL(QStringLiteral(
                         "create trigger T_NO for TBL_SUPPLIERS before update as begin if (new.SUPP_ID = %1) "
                         "then exception E_NO; end")
                         .arg(s2));
            q.execSQL();
        }
        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->StartProcessing());
        QVERIFY(!wf->conx().inTransaction());

        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(p)),
                 QStringLiteral("Y"));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 1);
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_SUPPLIERS where IS_ACTIVE = 'N'")),
                 0);
        // the supplier handled before the failure is back as it was
        QCOMPARE(
            db->scalarText(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = %1").arg(s1)),
            QStringLiteral("10001"));
        QCOMPARE(
            db->scalarText(QStringLiteral("select PRODUCT_CODE || IS_ACTIVE from TBL_PRODUCT_DETAILS where "
                                          "SUPP_ID = %1")
                               .arg(s1)),
            QStringLiteral("RM-1Y"));
        const QStringList lines = logLines();
        QVERIFY(!lines.filter(QStringLiteral("refused by test"))
                     .filter(QStringLiteral("nothing was changed"))
                     .isEmpty());
    }

    void applyWithNothingToDo()
    {
        // No product rows and no ticked supplier: the step commits without changing anything.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Kept"));
        const int p = db->addSuppliedProduct(QStringLiteral("Stays"), s1);
        db->addMasterStock(p, s1);
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        CleanseWorkflow::toggleDeactivate(wf->cdsSup());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->cdsPrd().isEmpty());
        QVERIFY(wf->StartProcessing());
        QCOMPARE(db->scalarText(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS")),
                 QStringLiteral("10001Y"));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 1);
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS")), QStringLiteral("Y"));
    }

    void applyWithoutProductsStillRetiresSuppliers()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("No Active Products"));
        const int p = db->addSuppliedProduct(QStringLiteral("Already Retired"), s1);
        db->addMasterStock(p, s1);
        {
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'N'"));
            q.execSQL();
        }
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->cdsPrd().isEmpty());
        QVERIFY(wf->StartProcessing());
        QCOMPARE(db->scalarText(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS")),
                 QStringLiteral("#%1N").arg(s1));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 0);
    }

    void filteredTablesAreWalkedWhole()
    {
        // A quick filter left on a grid hides rows from the screen, never from the steps.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int a = db->addSuppliedProduct(QStringLiteral("Visible"), s1);
        const int b = db->addSuppliedProduct(QStringLiteral("Hidden"), s1);
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->cdsPrd();
        prd.setOnFilterRecord([](MemTable &t) {
            return t.fieldByName(QStringLiteral("DESCRIPTION")).asString() == QLatin1String("Visible");
        });
        prd.setFiltered(true);
        QCOMPARE(prd.recordCount(), 1);
        QVERIFY(wf->StartProcessing());
        QCOMPARE(
            db->scalarInt(
                QStringLiteral("select count(*) from TBL_PRODUCTS where IS_ACTIVE = 'N' and SID in (%1, %2)")
                    .arg(a)
                    .arg(b)),
            2);
    }

    void secondApplyOnAnOpenTransactionIsRefused()
    {
        db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        wf->conx().startTransaction();
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->StartProcessing());
        QVERIFY(wf->conx().inTransaction()); // the caller's transaction is left alone
        wf->conx().rollback();
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_SUPPLIERS")), QStringLiteral("Y"));
    }

    void reportQuotesFields()
    {
        QCOMPARE(csvField(QStringLiteral("plain")), QStringLiteral("plain"));
        QCOMPARE(csvField(QStringLiteral("a,b")), QStringLiteral("\"a,b\""));
        QCOMPARE(csvField(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \"\"hi\"\"\""));
        QCOMPARE(csvField(QStringLiteral("two\nlines")), QStringLiteral("\"two\nlines\""));
    }

    void reportRows()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Smith, Jones & Co"));
        const int p =
            db->addSuppliedProduct(QStringLiteral("Tea \"Special\""), s1, 1.5, QStringLiteral("T-1"));
        db->addSale(p, 2.5, days(QDate(2026, 5, 1)));
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        const QString sku =
            db->scalarText(QStringLiteral("select SKU from TBL_PRODUCTS where SID = %1").arg(p));
        const QString cid =
            db->scalarText(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(p));
        QCOMPARE(
            reportCsv(*wf),
            kReportHeader + QStringLiteral("\r\n") +
                QStringLiteral(
                    "%1,10001,\"Smith, Jones & Co\",%2,%3,%4,T-1,\"Tea \"\"Special\"\"\",1.5,0,2.5,keep\r\n")
                    .arg(s1)
                    .arg(p)
                    .arg(cid, sku));
    }
};

QTEST_GUILESS_MAIN(TestWorkflow)
#include "tst_workflow.moc"
