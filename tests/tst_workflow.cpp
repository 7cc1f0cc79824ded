// The cleanse steps against real embedded store databases, without a screen.
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/DatabaseChoice.h"
#include "app/WorkingColumns.h"
#include "platform/dataset/MemTableModel.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>
#include <tuple>

using namespace cleanse;

namespace
{

// Turns a calendar day into the store's day-based time value and adds a fraction of a day. So
// days(d, 0.5) places a sale at midday of d and 0.99 places it near the day's end, which the tests
// use to put sales just inside or just outside the twelve-month window.
double days(const QDate &d, double fraction = 0.0)
{
    return QDateToDateTime(d) + fraction;
}

/// Answers the chooser: ticks the entries at the given positions, or cancels.
class ScriptedAsker final : public ISelectionAsker
{
public:
    // Positions in the offered list that selectFromList ticks when it confirms. Left empty, the
    // answer is a confirmation with nothing ticked.
    QList<int> tick;
    // When false, selectFromList returns false before ticking anything, which the workflow
    // receives as a cancelled chooser.
    bool confirm = true;
    // Counts every call, so a test can show that the chooser was skipped (still 0) or shown
    // exactly once.
    int calls = 0;
    // A copy of the list as the workflow offered it, taken before any tick is set. Tests read the
    // offered ids, texts and tick flags from it, not the scripted answer.
    QList<cleanse::SelectionEntry> lastList;
    QString lastHeading, lastSubHeading;
    // Records what was asked, then either cancels, or ticks the scripted positions in the caller's
    // list in place and confirms. The list is passed by reference, so the ticks reach the workflow
    // through that same list.
    bool selectFromList(const QString &heading, const QString &sub,
                        QList<cleanse::SelectionEntry> &list) override
    {
        ++calls;
        lastHeading = heading;
        lastSubHeading = sub;
        lastList = list;
        if (!confirm)
            return false;
        for (int i : std::as_const(tick))
            list[i].ticked = true;
        return true;
    }
};

// Flattens a table into one string per record, with the chosen fields joined by '|', so a whole
// working set can be compared in one QCOMPARE. A NULL field comes out empty, as the trailing '|'
// of an unmoved SUPP_ID shows.
struct Rows {
    static QStringList of(MemTable &t, const QStringList &fields)
    {
        QStringList out;
        // The walk moves the table's own cursor, so any record a test had located before the call
        // is lost.
        for (t.first(); !t.eof(); t.next()) {
            QStringList row;
            for (const QString &f : fields)
                row << t.fieldByName(f).asString();
            out << row.join(QLatin1Char('|'));
        }
        // Puts the cursor back on the first record instead of leaving it at eof. Callers still
        // relocate with gotoSid before reading a particular product.
        t.first();
        return out;
    }
};

// Moves the products table to the record whose SID column equals sid and returns whether one was
// found. That current record is what moveToAlternative, supplierIsLink and the field reads then
// work on.
bool gotoSid(MemTable &prd, int sid)
{
    return prd.locate(col::kSid, sid);
}

} // namespace

// Each test slot runs against a fresh temporary environment, log, notice recorder and database
// made by init and released by cleanup, and builds its own workflow through connectWorkflow. The
// test data goes into the database first. The steps then run in the order the tests use:
// LoadSupplierFile, CheckAffectedProducts, optional edits or moves, and StartProcessing.
class TestWorkflow : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    // The embedded database each test fills. textOfACharsetNoneStore replaces it whole, and
    // cleanup releases it only after the workflow connected to it has gone.
    std::unique_ptr<TestDatabase> db;
    // Built per test by connectWorkflow and null until then, so useList and every wf call must
    // come after connectWorkflow.
    std::unique_ptr<CleanseWorkflow> wf;
    // Collects the notices raised while a test runs. Several tests check that its infos stay
    // empty, to show that a step leaves the wording to the front ends.
    std::unique_ptr<testsupport::NoticeRecorder> notices;
    // One temporary folder for the whole test object, holding the supplier list files that useList
    // writes. It outlives each single test and is removed together with the object.
    QTemporaryDir listDir;

    // Every workflow gets the same as-of day, so the twelve-month sales window lines up with the
    // days() values the tests write. affectedProducts writes its sales against this same day, and
    // changing one without the other moves sales across the window's edge.
    void connectWorkflow()
    {
        wf = std::make_unique<CleanseWorkflow>();
        wf->setAsOf(QDate(2026, 6, 15));
        wf->conx().setParam(QStringLiteral("database"), db->path());
        wf->conx().connect();
    }

    // Writes a list file naming only the given codes and points the workflow at it instead of the
    // embedded resource, so the test decides which suppliers LoadSupplierFile sees.
    void useList(const QStringList &codes)
    {
        wf->setSupplierListResource(writeSupplierListOf(listDir.path(), codes));
    }

    // Runs a statement straight on the test connection, outside any workflow transaction. Schema
    // changes made this way must come before the rows they affect are added.
    void exec(const QString &sql) { db->connection().execImmediate(sql); }

    // Inserts a supplier with an id the test picks, such as 0 or 12345678. The three parameters
    // are bound by position, in the order :ID, :CODE, :COMPANY.
    int addSupplierWithId(int id, const QString &code, const QString &company)
    {
        FbQuery q(db->connection());
        q.setSQL(QStringLiteral(
            "insert into TBL_SUPPLIERS (SUPP_ID, SUPP_CODE, COMPANY) values (:ID, :CODE, :COMPANY)"));
        q.params(0).setAsInteger(id);
        q.params(1).setAsString(code);
        q.params(2).setAsString(company);
        q.execSQL();
        return id;
    }

    /// Gives TBL_SUPPLIERS.SUPP_CODE another type, as other stores declare it (before any row).
    void retypeSupplierCode(const QString &type)
    {
        // The index on SUPP_CODE has to go before the column can be dropped, and dropping and
        // re-adding the column is how its type changes here. With no rows yet, nothing needs
        // converting.
        exec(QStringLiteral("drop index IX_SUPPLIERS_CODE"));
        exec(QStringLiteral("alter table TBL_SUPPLIERS drop SUPP_CODE"));
        exec(QStringLiteral("alter table TBL_SUPPLIERS add SUPP_CODE %1").arg(type));
    }

    // Sets one detail row's SELL_PRICE. An invalid QVariant writes NULL through clear(), which is
    // how missingPriceIsNotZero builds stores with missing prices.
    void setDetailPrice(int cid, const QVariant &price)
    {
        FbQuery q(db->connection());
        q.setSQL(QStringLiteral("update TBL_PRODUCT_DETAILS set SELL_PRICE = :SP where CID = :CID"));
        if (price.isValid())
            q.params(0).setAsFloat(price.toDouble());
        else
            q.params(0).clear();
        q.params(1).setAsInteger(cid);
        q.execSQL();
    }

    // Reads a detail row's price as text, so NULL and zero stay apart: the tests expect "" for
    // NULL and, for example, "2" for 2.0.
    QString detailPrice(int cid)
    {
        return db->scalarText(
            QStringLiteral("select SELL_PRICE from TBL_PRODUCT_DETAILS where CID = %1").arg(cid));
    }

    // Gathers every entry of every .log file in the log folder, for tests that check what the
    // apply logged and in which order. A file that cannot be opened is skipped instead of failing
    // the test.
    QStringList logLines()
    {
        QStringList out;
        const QDir dir(env->logDir());
        for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // One entry per logged message: a continuation line (18 blanks) joins the line before.
            for (const QString &line :
                 QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                // The !out.isEmpty() guard keeps a leading continuation line, which has nothing to
                // join, as an entry of its own.
                if (line.startsWith(QString(18, QLatin1Char(' '))) && !out.isEmpty())
                    out.last() += QLatin1Char(' ') + line.trimmed();
                else
                    out << line;
            }
        }
        return out;
    }

private slots:
    // env comes first so that InitialiseLog writes into the temporary environment's log folder.
    // The database is made last and checked by TESTDB_REQUIRE before the test body runs.
    void init()
    {
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        notices = std::make_unique<testsupport::NoticeRecorder>();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
    }

    // Tears down in reverse order: the workflow drops its connection before the database goes, and
    // the log is finalised while its folder still exists.
    void cleanup()
    {
        wf.reset();
        db.reset();
        notices.reset();
        FinaliseLog();
        env.reset();
    }

    // An entry another program registered with ";" in a path is refused by name, whether it is
    // the only one or picked from several, and never opened at the part before the ";".
    void chooserNeverCutsAnEntry_data()
    {
        // Each registered line is a ';'-separated entry, and the expected refusal names it without
        // its last field. For example, "Semi;/srv/semi;x.fdb;;0" is named as
        // "Semi;/srv/semi;x.fdb;".
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QList<int>>("tick");
        QTest::addColumn<QString>("named"); // the entry as the refusal names it
        QTest::newRow("the only entry")
            << QStringList{"Semi;/srv/semi;x.fdb;;0"} << QList<int>{} << "Semi;/srv/semi;x.fdb;";
        QTest::newRow("picked from several")
            << QStringList{"Main;/data/main.fdb;;0", "Semi;/srv/semi;x.fdb;;0"} << QList<int>{1}
            << "Semi;/srv/semi;x.fdb;";
        QTest::newRow("in the server path") << QStringList{"Semi;C:\\VQ32\\S.FDB;host:/srv/semi;x.fdb;0"}
                                            << QList<int>{} << "Semi;C:\\VQ32\\S.FDB;host:/srv/semi;x.fdb";
    }
    // An empty choice.path means no database was picked. The note is compared by its opening only,
    // so only that part of the refusal's wording is pinned.
    void chooserNeverCutsAnEntry()
    {
        QFETCH(QStringList, registered);
        QFETCH(QList<int>, tick);
        QFETCH(QString, named);
        ScriptedAsker asker;
        asker.tick = tick;
        const cleanse::DatabaseChoice choice =
            cleanse::chooseDatabase(cleanse::readRegisteredDatabases(registered), asker);
        QCOMPARE(choice.path, QString());
        QVERIFY2(choice.note.startsWith(
                     QStringLiteral("The registered database entry \"%1\" holds \";\"").arg(named)),
                 qPrintable(choice.note));
    }

    void supplierMatching()
    {
        const int a = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Alpha Foods"));
        const int b = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Bêta Café"));
        // A second supplier with code 10002. The expected result holds only one row for that code,
        // the Bêta Café one.
        db->addSupplier(QStringLiteral("10002"), QStringLiteral("Second With Same Code"));
        db->addSupplier(QStringLiteral("Ovrel"), QStringLiteral("The Wholesaler"));
        // Holds a code the list does not name, so it never appears in the result.
        db->addSupplier(QStringLiteral("99999"), QStringLiteral("Not Listed"));
        connectWorkflow();
        // Worked case with six lines. The line with an empty code and the line missing the later
        // fields are skipped. " 10001\t" still matches Alpha Foods. 55555 matches nothing, and the
        // Ovrel line is passed over. So only Bêta Café and Alpha Foods come back, in list order
        // and both ticked (DEACTIVATE 1).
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
        QCOMPARE(Rows::of(wf->working().cdsSup(), {"SUPP_ID", "SUPP_CODE", "COMPANY", "DEACTIVATE"}),
                 QStringList({QStringLiteral("%1|10002|Bêta Café|1").arg(b),
                              QStringLiteral("%1|10001|Alpha Foods|1").arg(a)}));
        QVERIFY(notices->infos.isEmpty());
        // one lookup per line with a code, the "Ovrel" line excepted
        QCOMPARE(wf->statementsExecuted(), 3);
    }

    void noMatchingSupplierLeavesTheWordingToFrontEnds()
    {
        db->addSupplier(QStringLiteral("10001"), QStringLiteral("Alpha Foods"));
        connectWorkflow();
        // 20001 matches no supplier and Ovrel is passed over, so the supplier set ends up empty
        // while LoadSupplierFile still returns true.
        useList({QStringLiteral("20001"), QStringLiteral("Ovrel")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->working().cdsSup().isEmpty());
        // The wording is the front end's (the wizard, --report): the step itself says nothing.
        QVERIFY(!wf->working().hasSuppliers());
        QVERIFY(notices->infos.isEmpty());
    }

    void missingListFails()
    {
        connectWorkflow();
        // A resource path that does not exist makes LoadSupplierFile throw instead of returning
        // false.
        wf->setSupplierListResource(QStringLiteral(":/NO_SUCH_RESOURCE"));
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->LoadSupplierFile());
    }

    void embeddedListIsTheWholesalers()
    {
        QFile f(CleanseWorkflow::kSupplierListResource);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Pins the shipped list at 445 CRLF line ends, so a resource with another number of lines
        // fails here. It also checks that the Ovrel code the lookup skips is part of the list.
        QCOMPARE(bytes.count("\r\n"), 445);
        QVERIFY(bytes.contains(",Ovrel,"));
    }

    void affectedProducts()
    {
        // s2 is unticked below. alt, alt2 and alt3 hold only alternative detail rows.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring One"));
        const int s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Kept By Operator"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        const int alt2 = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Offer Only"));
        const int alt3 = db->addSupplier(QStringLiteral("30003"), QStringLiteral("Inactive Detail"));

        // Each product below is built to land on one side of a rule: the window's edges, net
        // returns, a zero-sum product, an inactive product, the unticked supplier, or a
        // non-current detail.
        const int pNoSales =
            db->addSuppliedProduct(QStringLiteral("No Sales"), s1, 2.5, QStringLiteral("PC1"));
        const int pBoundary = db->addSuppliedProduct(QStringLiteral("Boundary Sale"), s1, 3.0);
        const int pReturns = db->addSuppliedProduct(QStringLiteral("Net Returns"), s1, 4.0);
        const int pZeroSum = db->addSuppliedProduct(QStringLiteral("Sold And Returned"), s1, 5.0);
        const int pTooOld = db->addSuppliedProduct(QStringLiteral("Sold Too Early"), s1, 6.0);
        const int pToday = db->addSuppliedProduct(QStringLiteral("Sold Today Noon"), s1, 7.0);
        // Made inactive further down, so it is not among the listed rows.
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

        // Must equal the as-of day set in connectWorkflow, since the window is measured from
        // there.
        const QDate today(2026, 6, 15);
        // Worked window. A sale at the start of the day exactly twelve months back counts (SAL 2,
        // kept). One at 0.99 of the day before does not (SAL 0, retired). A sale at noon of the
        // as-of day itself is not counted either (SAL 0, retired).
        db->addSale(pBoundary, 2, days(QDate(2025, 6, 15)));
        // A net negative quantity still counts as a sale: SAL -3 keeps the product. A sale of +1
        // followed by -1 sums to 0 and retires it.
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
        // Unticking s2 keeps its product, Other Supplier, out of the product list.
        QVERIFY(wf->working().cdsSup().locate(col::kSuppId, s2));
        cleanse::WorkingSets::toggleDeactivate(wf->working().cdsSup());
        QVERIFY(wf->CheckAffectedProducts());

        // The product list holds only s1's six listed products, in the order shown. Each is ticked
        // to retire exactly when its SAL is 0. SUPP_ID stays empty until a move, and
        // ORIGINAL_SUPP_ID holds s1.
        const QStringList rows = Rows::of(wf->working().cdsPrd(),
                                          {"SID", "DESCRIPTION", "SUPPLIER", "SELL_PRICE", "ORIGINAL_SUPP_ID",
                                           "ALTERNATIVE_COUNT", "SAL", "DEACTIVATE", "SUPP_ID"});
        // Builds one expected row. The price goes through QString::arg(double), so 3.0 reads as
        // "3", matching the table's text.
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
        // ALTERNATIVE_COUNT is 1 for No Sales: alt counts once despite its two detail rows, and
        // neither the offer-only row, the inactive row nor the second s1 row adds to it.
        QCOMPARE(rows, QStringList({
                           row(pNoSales, "No Sales", 2.5, 1, "0", "1"),
                           row(pBoundary, "Boundary Sale", 3, 0, "2", "0"),
                           row(pReturns, "Net Returns", 4, 0, "-3", "0"),
                           row(pZeroSum, "Sold And Returned", 5, 0, "0", "1"),
                           row(pTooOld, "Sold Too Early", 6, 0, "0", "1"),
                           row(pToday, "Sold Today Noon", 7, 0, "0", "1"),
                       }));
        Q_UNUSED(pOther);
        // supplierIsLink follows the current product: true for No Sales with one alternative,
        // false for Boundary Sale with none.
        QVERIFY(gotoSid(wf->working().cdsPrd(), pNoSales));
        QVERIFY(wf->working().supplierIsLink());
        QVERIFY(gotoSid(wf->working().cdsPrd(), pBoundary));
        QVERIFY(!wf->working().supplierIsLink());
        QVERIFY(notices->infos.isEmpty());

        // Running the step again gives a fresh list.
        QVERIFY(gotoSid(wf->working().cdsPrd(), pBoundary));
        // Unticking Boundary Sale before the rerun shows that the rerun rebuilds the rows instead
        // of keeping the operator's change.
        cleanse::WorkingSets::toggleDeactivate(wf->working().cdsPrd());
        QVERIFY(wf->CheckAffectedProducts());
        QCOMPARE(Rows::of(wf->working().cdsPrd(),
                          {"SID", "DESCRIPTION", "SUPPLIER", "SELL_PRICE", "ORIGINAL_SUPP_ID",
                           "ALTERNATIVE_COUNT", "SAL", "DEACTIVATE", "SUPP_ID"}),
                 rows);
    }

    // Each row gives an as-of day and the first day of its window. That is the same day of the
    // month twelve months earlier, or the 28th of February when the as-of day is a leap day.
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

    void nothingAffectedLeavesTheWordingToFrontEnds()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("No Products"));
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->working().cdsPrd().isEmpty());
        // The wording is the front end's (the wizard, --report): the step itself says nothing.
        QVERIFY(!wf->working().hasProducts());
        QVERIFY(notices->infos.isEmpty());
        // The supplier is still retired, so the report shows it.
        QCOMPARE(reportCsv(*wf),
                 kReportHeader + QStringLiteral("\r\n%1,10001,No Products,,,,,,,,,retire,,\r\n").arg(s1));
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
        MemTable &prd = wf->working().cdsPrd();

        // With one alternative the move happens without asking (calls stays 0). It copies that
        // supplier's id and name into the row and clears DEACTIVATE, so the product is kept.
        QVERIFY(gotoSid(prd, single));
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 0);
        QCOMPARE(prd.fieldByName(col::kSuppId).asInteger(), a1);
        QCOMPARE(prd.fieldByName(col::kSupplier).asString(), QStringLiteral("Alt One"));
        QCOMPARE(prd.fieldByName(col::kDeactivate).asString(), QStringLiteral("0"));

        // Three alternatives open the chooser. Cancelling it leaves SUPP_ID NULL and the product
        // still ticked to retire.
        QVERIFY(gotoSid(prd, many));
        asker.confirm = false;
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 1);
        QCOMPARE(asker.lastHeading, QStringLiteral("Supplier Selection"));
        QCOMPARE(asker.lastSubHeading, QStringLiteral("Select the new Supplier"));
        QCOMPARE(asker.lastList.size(), 3);
        QVERIFY(prd.fieldByName(col::kSuppId).isNull());
        QCOMPARE(prd.fieldByName(col::kDeactivate).asString(), QStringLiteral("1"));

        asker.confirm = true;
        // Positions 2 and 1 are ticked together. The test expects the row to take the entry at
        // position 1, read from the list as it was offered.
        asker.tick = {2, 1};
        wf->moveToAlternative();
        const cleanse::SelectionEntry chosen = asker.lastList.at(1);
        QCOMPARE(prd.fieldByName(col::kSuppId).asInteger(), chosen.id);
        QCOMPARE(prd.fieldByName(col::kSupplier).asString(), chosen.text);

        // Moved once, the chooser still offers every alternative but the retiring supplier.
        asker.tick = {};
        // Offered again after a move, the list still holds three entries: the supplier already
        // moved to stays on offer, and s1 does not appear.
        wf->moveToAlternative();
        QCOMPARE(asker.lastList.size(), 3);
        for (const cleanse::SelectionEntry &e : std::as_const(asker.lastList))
            QVERIFY(e.id != s1);
    }

    void applyTheCleanse()
    {
        // Each of s1's six products takes its own path through the apply. Of Unticked belongs to
        // the supplier that is kept.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int kept = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Unticked"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        // No sales and no move, so it is retired.
        const int retire = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.0);
        const int moved = db->addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.0);
        // Moved to alt and then priced at 2.75 over the detail's 2.0. The apply writes 2.75 to
        // alt's detail row.
        const int movedCid = db->addDetail(moved, alt, QStringLiteral("ALT-1"), 2.0);
        const int samePrice = db->addSuppliedProduct(QStringLiteral("Move Same Price"), s1, 3.0);
        // Moved and re-typed at the 3.25 its new detail already holds. The apply leaves that row's
        // LAST_CHANGED as it was, checked against the stamp read before the apply.
        const int samePriceCid = db->addDetail(samePrice, alt, QStringLiteral("ALT-2"), 3.25);
        // Moved and then ticked again, so it is retired and logged under s1.
        const int reticked = db->addSuppliedProduct(QStringLiteral("Move Then Retire"), s1, 4.0);
        db->addDetail(reticked, alt);
        // A sale inside the window keeps it active without any move.
        const int keptNoMove = db->addSuppliedProduct(QStringLiteral("Keep No Move"), s1, 5.0);
        db->addSale(keptNoMove, 1, days(QDate(2026, 1, 1)));
        // Moved to alt, whose detail row is then made inactive in the database before the apply.
        // The product stays active but does not end up on that row.
        const int goneInactive = db->addSuppliedProduct(QStringLiteral("Alt Went Inactive"), s1, 6.0);
        const int goneCid = db->addDetail(goneInactive, alt);
        const int untouched = db->addSuppliedProduct(QStringLiteral("Of Unticked"), kept, 7.0);
        db->addMasterStock(retire, s1);
        db->addMasterStock(moved, s1);
        db->addMasterStock(untouched, kept);

        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->working().cdsSup().locate(col::kSuppId, kept));
        cleanse::WorkingSets::toggleDeactivate(wf->working().cdsSup());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->working().cdsPrd();
        // Six rows, one for each of s1's products above.
        QCOMPARE(prd.recordCount(), 6);

        QVERIFY(gotoSid(prd, moved));
        wf->moveToAlternative();
        // Edited through edit and post as the grid would do it, after the move, so the typed price
        // goes with the new supplier.
        prd.edit();
        prd.fieldByName(col::kSellPrice).setAsFloat(2.75);
        prd.post();
        QVERIFY(gotoSid(prd, samePrice));
        wf->moveToAlternative();
        prd.edit();
        prd.fieldByName(col::kSellPrice).setAsFloat(3.25);
        prd.post();
        QVERIFY(gotoSid(prd, reticked));
        wf->moveToAlternative();
        cleanse::WorkingSets::toggleDeactivate(prd);
        QVERIFY(gotoSid(prd, goneInactive));
        wf->moveToAlternative();
        {
            // Changed directly in the database after the move, so the apply meets a chosen detail
            // row that is no longer active.
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("update TBL_PRODUCT_DETAILS set IS_ACTIVE = 'N' where CID = :C"));
            q.params(0).setAsInteger(goneCid);
            q.execSQL();
        }
        // Read before the apply, so the comparison below can show that the same-price row was not
        // rewritten.
        const QString samePriceStamp = db->scalarText(
            QStringLiteral("select LAST_CHANGED from TBL_PRODUCT_DETAILS where CID = %1").arg(samePriceCid));

        // StartProcessing returns true and leaves the connection open.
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
        // Both the plain retire and the re-ticked move end inactive. The moved product stays
        // active and now points at alt's detail row.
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
        // The product whose chosen detail went inactive is neither retired nor pointed at that
        // detail.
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
        // A retired supplier's code becomes '#' followed by its id, so for id 7 the concatenation
        // reads "#7N".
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

        // There are two Deactivating entries in processing order: the plain retire first, then the
        // re-ticked product. Each ends with the product's description and the supplier's name.
        const QStringList lines = logLines();
        const QStringList deactivating = lines.filter(QStringLiteral("Deactivating "));
        QCOMPARE(deactivating.size(), 2);
        QVERIFY(deactivating.at(0).endsWith(QStringLiteral(" Retire Me Retiring")));
        // Moved and then ticked again: retired from the supplier it was listed through.
        QVERIFY2(deactivating.at(1).endsWith(QStringLiteral(" Move Then Retire Retiring")),
                 qPrintable(deactivating.at(1)));
        // The outcome closes the record: two retired, two pointed at the alternative (one of
        // them already at its price), the re-ticked one retired, one supplier.
        QVERIFY(lines.last().endsWith(
            QStringLiteral("Cleanse committed: 2 products retired, 2 moved, 1 suppliers retired")));
    }

    void failingApplyChangesNothing()
    {
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Fails"));
        const int p = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.0, QStringLiteral("RM-1"));
        db->addMasterStock(p, s1);
        {
            // A trigger raises E_NO on any update of s2's supplier row. So the apply fails after
            // s1 has already been handled in the same transaction.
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
        // The apply throws, and no transaction is left open afterwards.
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->StartProcessing());
        QVERIFY(!wf->conx().inTransaction());

        // Everything s1's handling changed is undone: the product is active, the master stock row
        // is back, and the supplier code and detail row are as they were.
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
        // The failure is logged with the database's own message and "nothing was changed" in the
        // same entry.
        const QStringList lines = logLines();
        QVERIFY(!lines.filter(QStringLiteral("refused by test"))
                     .filter(QStringLiteral("nothing was changed"))
                     .isEmpty());
        // The "Deactivating" line of the product the rollback restored comes before the rollback line.
        qsizetype deactivating = -1, rolledBack = -1;
        // Keeps the last index of each kind of entry, so the order check holds however many
        // entries of each there are.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains(QStringLiteral("Deactivating ")))
                deactivating = i;
            if (lines.at(i).contains(QStringLiteral("the cleanse was rolled back")))
                rolledBack = i;
        }
        QVERIFY(deactivating >= 0);
        QVERIFY(rolledBack > deactivating);
        QVERIFY(lines.filter(QStringLiteral("Cleanse committed")).isEmpty());
    }

    void applyRefusedWithoutAWritableLog_data()
    {
        // true sets the log folder below a plain file, so the folder cannot be created. false
        // replaces this week's log file with a folder of the same name, so the file cannot be
        // opened.
        QTest::addColumn<bool>("folderUnderAFile");
        // Both hold for root too, which a read-only folder does not stop.
        QTest::newRow("log folder cannot be created") << true;
        QTest::newRow("weekly file cannot be opened") << false;
    }
    void applyRefusedWithoutAWritableLog()
    {
        QFETCH(bool, folderUnderAFile);
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int p = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1);
        db->addMasterStock(p, s1);
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());

        // The folder the refusal must name, in native separators.
        QString folder;
        if (folderUnderAFile) {
            const QString file = env->path() + QStringLiteral("/plain-file");
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            folder = file + QStringLiteral("/logs");
            // VQ32_LOG_DIR sends the log to a path below a plain file, and no folder can be made
            // there.
            env->setEnv("VQ32_LOG_DIR", folder.toLocal8Bit());
        } else {
            folder = env->logDir();
            // The log file name for the log's current time. Removing that file and making a folder
            // in its place leaves the log folder usable but the file unopenable.
            const QString weekly = CLog::instance()->getLogFileName(CLog::instance()->now());
            QFile::remove(weekly);
            QVERIFY(QDir().mkpath(weekly));
        }
        // The apply must throw before changing anything. Reaching QFAIL means it ran without a
        // usable log.
        try {
            wf->StartProcessing();
            QFAIL("the cleanse ran without an activity log");
        } catch (const std::exception &e) {
            const QString msg = QString::fromUtf8(e.what());
            QVERIFY2(msg.contains(QDir::toNativeSeparators(folder)), qPrintable(msg));
            QVERIFY2(msg.contains(QStringLiteral("nothing was changed")), qPrintable(msg));
        }
        // Refused before any write: no open transaction, the product still active, the master
        // stock still there.
        QVERIFY(!wf->conx().inTransaction());
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(p)),
                 QStringLiteral("Y"));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 1);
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
        // Unticking the only listed supplier leaves nothing to retire, so the product list comes
        // back empty.
        cleanse::WorkingSets::toggleDeactivate(wf->working().cdsSup());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->working().cdsPrd().isEmpty());
        // StartProcessing still returns true, and the supplier, stock and product are all
        // unchanged.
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
            // Every product is already inactive, so CheckAffectedProducts lists none.
            q.setSQL(QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'N'"));
            q.execSQL();
        }
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        QVERIFY(wf->working().cdsPrd().isEmpty());
        // The supplier is retired anyway: its code becomes '#' and its id, and its master stock
        // row is removed.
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
        MemTable &prd = wf->working().cdsPrd();
        // Only Visible passes the filter, so the table reports one record.
        prd.setOnFilterRecord([](MemTable &t) {
            return t.fieldByName(col::kDescription).asString() == QLatin1String("Visible");
        });
        prd.setFiltered(true);
        QCOMPARE(prd.recordCount(), 1);
        // The apply still retires both Visible and Hidden.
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
        // The test opens a transaction on the workflow's own connection first. StartProcessing
        // then throws instead of running inside it.
        wf->conx().startTransaction();
        QVERIFY_THROWS_EXCEPTION(std::exception, wf->StartProcessing());
        QVERIFY(wf->conx().inTransaction()); // the caller's transaction is left alone
        // After the caller's own transaction is rolled back, the supplier is still active, so the
        // refused apply wrote nothing.
        wf->conx().rollback();
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_SUPPLIERS")), QStringLiteral("Y"));
    }

    void retiringSuppliersAreNoAlternatives_data()
    {
        // true keeps both listed suppliers ticked, so s2 retires too. false unticks s2, which then
        // counts as a staying supplier.
        QTest::addColumn<bool>("secondTicked");
        QTest::newRow("both listed suppliers retire") << true;
        QTest::newRow("second listed supplier kept") << false;
    }
    void retiringSuppliersAreNoAlternatives()
    {
        QFETCH(bool, secondTicked);
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring One"));
        const int s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Retiring Two"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Staying Alt"));
        const int alt2 = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Staying Alt Two"));
        const int withAlt = db->addSuppliedProduct(QStringLiteral("With Alt"), s1, 2.0);
        db->addDetail(withAlt, s2, QStringLiteral("S2-1"), 2.0);
        const int altCid = db->addDetail(withAlt, alt, QStringLiteral("ALT-1"), 2.5);
        const int onlyRetiring = db->addSuppliedProduct(QStringLiteral("Only Retiring"), s1, 3.0);
        db->addDetail(onlyRetiring, s2, QStringLiteral("S2-2"), 3.0);
        const int many = db->addSuppliedProduct(QStringLiteral("Many"), s1, 4.0);
        db->addDetail(many, s2);
        db->addDetail(many, alt);
        db->addDetail(many, alt2);

        connectWorkflow();
        ScriptedAsker asker;
        asker.confirm = false;
        wf->setSelectionAsker(&asker);
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        if (!secondTicked) {
            QVERIFY(wf->working().cdsSup().locate(col::kSuppId, s2));
            cleanse::WorkingSets::toggleDeactivate(wf->working().cdsSup());
        }
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->working().cdsPrd();
        // Adds 1 to each expected count when s2 is kept. Many has alt and alt2 (2 or 3), Only
        // Retiring has nothing but s2 (0 or 1), and With Alt has alt (1 or 2).
        const int kept = secondTicked ? 0 : 1; // a kept supplier is an alternative like any other
        // Products of one supplier come in the order the database returns them.
        QStringList counts = Rows::of(prd, {"DESCRIPTION", "ALTERNATIVE_COUNT"});
        // Sorting makes the comparison independent of that order.
        counts.sort();
        QCOMPARE(counts, QStringList({QStringLiteral("Many|%1").arg(2 + kept),
                                      QStringLiteral("Only Retiring|%1").arg(kept),
                                      QStringLiteral("With Alt|%1").arg(1 + kept)}));
        // In the report, the With Alt row shows its price 2 followed by the same alternative
        // count.
        QVERIFY(reportCsv(*wf).contains(QStringLiteral(",With Alt,2,%1,").arg(1 + kept)));
        QVERIFY(gotoSid(prd, onlyRetiring));
        // Only Retiring links to a supplier only when s2 is kept.
        QCOMPARE(wf->working().supplierIsLink(), !secondTicked);

        QVERIFY(gotoSid(prd, many));
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 1);
        // The chooser for Many offers 2 entries, or 3 with s2, and it offers s2 only when s2 is
        // not retiring.
        QCOMPARE(asker.lastList.size(), 2 + kept);
        bool offersS2 = false;
        for (const cleanse::SelectionEntry &e : std::as_const(asker.lastList))
            offersS2 = offersS2 || e.id == s2;
        QCOMPARE(offersS2, !secondTicked);
        // With s2 kept, s2 would be an alternative for the products below, so the rest of the test
        // runs only when both suppliers retire.
        if (!secondTicked)
            return;

        // With no staying supplier, the move leaves SUPP_ID NULL without asking.
        QVERIFY(gotoSid(prd, onlyRetiring));
        wf->moveToAlternative();
        QVERIFY(prd.fieldByName(col::kSuppId).isNull());
        // The one staying supplier is taken without a chooser, and the apply leaves the
        // product on its active, coded detail row.
        QVERIFY(gotoSid(prd, withAlt));
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 1);
        QCOMPARE(prd.fieldByName(col::kSuppId).asInteger(), alt);
        // After the apply, With Alt is active and points at alt's detail row, which is active and
        // keeps its ALT-1 code.
        QVERIFY(wf->StartProcessing());
        QCOMPARE(db->scalarText(QStringLiteral("select p.IS_ACTIVE || d.IS_ACTIVE || d.PRODUCT_CODE from "
                                               "TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d on d.CID = "
                                               "p.CURRENT_CID where p.SID = %1")
                                    .arg(withAlt)),
                 QStringLiteral("YYALT-1"));
        QCOMPARE(
            db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(withAlt)),
            altCid);
    }

    void unusableSuppliersAreNoAlternatives_data()
    {
        QTest::addColumn<bool>("withoutSupplier"); // else a supplier made inactive
        QTest::newRow("supplier made inactive") << false;
        QTest::newRow("detail row without a supplier") << true;
    }
    void unusableSuppliersAreNoAlternatives()
    {
        QFETCH(bool, withoutSupplier);
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Staying Alt"));
        // Gone Ltd is the supplier the first data row calls made inactive. Its detail rows offer
        // no supplier to move to.
        const int gone = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Gone Ltd"), false);
        if (withoutSupplier)
            exec(QStringLiteral("alter table TBL_PRODUCT_DETAILS alter SUPP_ID drop not null"));
        // The one detail row of `sid` that offers no supplier to move to.
        const auto addUnusable = [&](int sid) {
            const int cid = db->addDetail(sid, gone, QStringLiteral("U-%1").arg(sid));
            if (withoutSupplier)
                exec(QStringLiteral("update TBL_PRODUCT_DETAILS set SUPP_ID = null where CID = %1").arg(cid));
        };
        const int withAlt = db->addSuppliedProduct(QStringLiteral("With Alt"), s1);
        db->addDetail(withAlt, alt);
        addUnusable(withAlt);
        const int onlyUnusable = db->addSuppliedProduct(QStringLiteral("Only Unusable"), s1);
        addUnusable(onlyUnusable);
        db->addSale(onlyUnusable, 1, days(QDate(2026, 5, 1))); // kept

        connectWorkflow();
        ScriptedAsker asker;
        wf->setSelectionAsker(&asker);
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->working().cdsPrd();
        // Neither the inactive supplier nor a detail row without a supplier is counted: With Alt
        // has 1 alternative and Only Unusable has 0.
        QStringList counts = Rows::of(prd, {"DESCRIPTION", "ALTERNATIVE_COUNT"});
        counts.sort();
        QCOMPARE(counts, QStringList({QStringLiteral("Only Unusable|0"), QStringLiteral("With Alt|1")}));
        // The report row for Only Unusable shows price 1, no alternatives, SAL 1, and keep.
        QVERIFY(reportCsv(*wf).contains(QStringLiteral(",Only Unusable,1,0,1,keep,,\r\n")));

        QVERIFY(gotoSid(prd, onlyUnusable));
        QVERIFY(!wf->working().supplierIsLink());
        // alternatives() is empty for it, so moveToAlternative leaves SUPP_ID NULL, and
        // keptWithoutSupplier reports it as the one kept product with nowhere to move.
        QVERIFY(wf->alternatives().isEmpty());
        wf->moveToAlternative();
        QVERIFY(prd.fieldByName(col::kSuppId).isNull());
        const QList<cleanse::WorkingSets::Orphan> orphans = wf->working().keptWithoutSupplier();
        QCOMPARE(orphans.size(), 1);
        QCOMPARE(orphans.first().description, QStringLiteral("Only Unusable"));
        QVERIFY2(reportSummary(*wf).endsWith(QStringLiteral("left without an active supplier: 1.")),
                 qPrintable(reportSummary(*wf)));

        // The one usable alternative is taken without a chooser.
        QVERIFY(gotoSid(prd, withAlt));
        // With Alt's unusable detail row does not stop it linking to its one usable alternative.
        QVERIFY(wf->working().supplierIsLink());
        wf->moveToAlternative();
        QCOMPARE(asker.calls, 0);
        QCOMPARE(prd.fieldByName(col::kSuppId).asInteger(), alt);
        QCOMPARE(prd.fieldByName(col::kSupplier).asString(), QStringLiteral("Staying Alt"));
    }

    void reportGuardsTextsThatStartLikeFormulas_data()
    {
        // Each text as the store holds it, then the cell the report writes for it.
        QTest::addColumn<QStringList>("texts"); // supplier code, supplier, product code, description
        // The report puts an apostrophe before a text that starts with =, +, -, @, a tab or a
        // carriage return. A cell that also needs quoting is then quoted as a whole, with inner
        // quotes doubled. The same signs after the first character change nothing.
        QTest::addColumn<QStringList>("cells");
        QTest::newRow("=, +, - and @")
            << QStringList{"=1+1", "+Co", "@SUM(A1)", "-2+3+cmd|' /C calc'!A0"}
            << QStringList{"'=1+1", "'+Co", "'@SUM(A1)", "'-2+3+cmd|' /C calc'!A0"};
        // "\rP" needs quoting for its carriage return, so the apostrophe ends up inside the
        // quotes. The tab alone is left unquoted.
        QTest::newRow("tab, carriage return, quoted formula")
            << QStringList{"T1", "\tTabbed", "\rP", "=HYPERLINK(\"http://h\",\"x\")"}
            << QStringList{"T1", "'\tTabbed", "\"'\rP\"", "\"'=HYPERLINK(\"\"http://h\"\",\"\"x\"\")\""};
        // Only the first character matters: A-1, Smith-Jones, P=1 and 1+1=2 pass through
        // unchanged.
        QTest::newRow("signs inside a text") << QStringList{"A-1", "Smith-Jones", "P=1", "1+1=2"}
                                             << QStringList{"A-1", "Smith-Jones", "P=1", "1+1=2"};
    }
    void reportGuardsTextsThatStartLikeFormulas()
    {
        QFETCH(QStringList, texts);
        QFETCH(QStringList, cells);
        const int s1 = db->addSupplier(texts.at(0), texts.at(1));
        const int p = db->addSuppliedProduct(texts.at(3), s1, 1.5, texts.at(2));
        db->addSale(p, -2, days(QDate(2026, 5, 1))); // a number keeps its sign
        connectWorkflow();
        useList({texts.at(0)});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        const QString sku =
            db->scalarText(QStringLiteral("select SKU from TBL_PRODUCTS where SID = %1").arg(p));
        const QString cid =
            db->scalarText(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(p));
        // A retiring supplier row with empty product fields comes first. The product row follows:
        // supplier id, code, name, SID, current cid, SKU, product code, description, price 1.5,
        // alternatives 0, SAL -2, keep.
        QCOMPARE(reportCsv(*wf),
                 kReportHeader + QStringLiteral("\r\n") +
                     QStringLiteral("%1,%2,%3,,,,,,,,,retire,,\r\n").arg(s1).arg(cells.at(0), cells.at(1)) +
                     QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,1.5,0,-2,keep,,\r\n")
                         .arg(s1)
                         .arg(cells.at(0), cells.at(1))
                         .arg(p)
                         .arg(cid, sku, cells.at(2), cells.at(3)));
    }

    void missingPriceIsNotZero_data()
    {
        QTest::addColumn<QVariant>("readPrice"); // the retiring supplier's price; invalid = NULL
        QTest::addColumn<QString>("typed");      // typed into "Sell Price"; "-" = not edited
        QTest::addColumn<QVariant>("altPrice");  // the chosen supplier's price before the apply
        QTest::addColumn<QString>("written");    // and after it ("" = NULL)
        // A NULL price that was read and left alone writes nothing over the alternative's 4.5.
        QTest::newRow("missing price read, not edited") << QVariant() << "-" << QVariant(4.5) << "4.5";
        // Emptying the cell is not the same as writing NULL or 0: the alternative keeps its 4.5.
        QTest::newRow("price emptied by the operator") << QVariant(2.0) << "" << QVariant(4.5) << "4.5";
        QTest::newRow("typed onto a missing price") << QVariant(2.0) << "3.25" << QVariant() << "3.25";
        // The read 2 fills the alternative's missing price.
        QTest::newRow("read price onto a missing price") << QVariant(2.0) << "-" << QVariant() << "2";
        // NULL onto NULL stays NULL, which detailPrice reads back as "".
        QTest::newRow("missing onto missing") << QVariant() << "-" << QVariant() << "";
        // A read price that was never edited still replaces the alternative's own 4.5.
        QTest::newRow("read price onto another") << QVariant(2.0) << "-" << QVariant(4.5) << "2";
        // The largest value NUMERIC(18,4) holds survives the round trip exactly as typed.
        QTest::newRow("typed at the column's limit")
            << QVariant(2.0) << "99999999999999.9999" << QVariant(4.5) << "99999999999999.9999";
    }
    void missingPriceIsNotZero()
    {
        QFETCH(QVariant, readPrice);
        QFETCH(QString, typed);
        QFETCH(QVariant, altPrice);
        QFETCH(QString, written);
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        const int alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        const int sid = db->addSuppliedProduct(QStringLiteral("Priced"), s1, 1.0);
        // The product's own current detail gets the read price. Only one product exists at this
        // point, so the unfiltered CURRENT_CID lookup finds it.
        setDetailPrice(int(db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS"))), readPrice);
        const int altCid = db->addDetail(sid, alt, QStringLiteral("ALT-1"), 1.0);
        setDetailPrice(altCid, altPrice);

        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        MemTable &prd = wf->working().cdsPrd();
        QVERIFY(gotoSid(prd, sid));
        // A NULL price must stay NULL in the working row and display as blank, not as 0.
        QCOMPARE(prd.fieldByName(col::kSellPrice).isNull(), !readPrice.isValid());
        if (!readPrice.isValid())
            QCOMPARE(prd.fieldByName(col::kSellPrice).displayText(), QString());
        wf->moveToAlternative();
        // "-" means the cell is left alone. Anything else, "" included, is typed in through
        // setText.
        if (typed != QLatin1String("-")) {
            prd.edit();
            prd.fieldByName(col::kSellPrice).setText(typed);
            prd.post();
        }
        QVERIFY(wf->StartProcessing());
        // Every case moves the product to alt's row, so the price check below always reads altCid.
        QCOMPARE(
            db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(sid)),
            altCid);
        QCOMPARE(detailPrice(altCid), written);
    }

    void typedPriceMustFitTheStore_data()
    {
        QTest::addColumn<QString>("priceType"); // empty: the usual NUMERIC(18,4)
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QVariant>("stored"); // invalid: refused, the old 1.25 stays
        QTest::addColumn<QString>("allowed"); // part of the refusal
        // An invalid QVariant marks a refused entry. A QVariant of type Nullptr marks an accepted
        // entry that empties the price to NULL.
        const QVariant refused;
        const QString gb = QStringLiteral("en_GB");
        QTest::newRow("plain") << QString() << gb << "3.50" << QVariant(3.5) << "";
        QTest::newRow("currency symbol") << QString() << gb << "£3.50" << QVariant(3.5) << "";
        QTest::newRow("symbol, blank and grouping")
            << QString() << gb << "£ 1,234.5" << QVariant(1234.5) << "";
        // NUMERIC(18,4) holds 14 digits before the point and 4 after. So 99999999999999.9999 is
        // the largest value, and a 20-digit number is refused.
        QTest::newRow("largest") << QString() << gb << "99999999999999.9999" << QVariant(99999999999999.9999)
                                 << "";
        QTest::newRow("emptied") << QString() << gb << "" << QVariant(QMetaType(QMetaType::Nullptr)) << "";
        QTest::newRow("too many digits") << QString() << gb << "99999999999999999999" << refused
                                         << "from 0 to 99999999999999.9999 with at most 4 decimal places";
        QTest::newRow("too many decimals")
            << QString() << gb << "1.23456" << refused << "at most 4 decimal places";
        QTest::newRow("negative") << QString() << gb << "-1" << refused << "from 0 to";
        QTest::newRow("negative in brackets") << QString() << gb << "(£3.50)" << refused << "from 0 to";
        QTest::newRow("no number") << QString() << gb << "abc" << refused << "from 0 to";
        QTest::newRow("two points") << QString() << gb << "1.2.3" << refused << "from 0 to";
        QTest::newRow("symbol alone") << QString() << gb << "£" << refused << "from 0 to";
        QTest::newRow("numeric(9,2) largest")
            << "numeric(9,2)" << gb << "9999999.99" << QVariant(9999999.99) << "";
        // numeric(9,2) leaves 7 whole digits: 9999999.99 is accepted and 10000000 is refused.
        // 1.5000 is accepted because its extra decimals are zeros.
        QTest::newRow("numeric(9,2) too large") << "numeric(9,2)" << gb << "10000000" << refused
                                                << "from 0 to 9999999.99 with at most 2 decimal places";
        QTest::newRow("numeric(9,2) trailing zeros")
            << "numeric(9,2)" << gb << "1.5000" << QVariant(1.5) << "";
        // An integer column takes 12.0 as 12 but refuses 12.5, and the refusal names the
        // whole-number range up to 2147483647.
        QTest::newRow("integer column") << "integer" << gb << "12.0" << QVariant(12.0) << "";
        QTest::newRow("integer column, decimals")
            << "integer" << gb << "12.5" << refused << "whole number from 0 to 2147483647";
        QTest::newRow("double column")
            << "double precision" << gb << "123456789.123456" << QVariant(123456789.123456) << "";
        // A double precision column has no digit limits, only the rule of 0 or more.
        QTest::newRow("double column, negative")
            << "double precision" << gb << "-0.5" << refused << "0 or more";
        // In de_DE the comma is the decimal sign and the full stop groups thousands. So 3.50 is
        // refused, and the refusal shows the limit with a decimal comma.
        QTest::newRow("German decimal comma and euro") << QString() << "de_DE"
                                                       << "3,50 €" << QVariant(3.5) << "";
        QTest::newRow("German grouping") << QString() << "de_DE"
                                         << "1.234,5" << QVariant(1234.5) << "";
        QTest::newRow("German, full stop as decimal") << QString() << "de_DE"
                                                      << "3.50" << refused << "from 0 to 99999999999999,9999";
    }
    void typedPriceMustFitTheStore()
    {
        QFETCH(QString, priceType);
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(QVariant, stored);
        QFETCH(QString, allowed);
        // Changing SELL_PRICE's type before any product is added lets each data row test a column
        // declared as other stores declare it.
        if (!priceType.isEmpty()) {
            exec(QStringLiteral("alter table TBL_PRODUCT_DETAILS drop SELL_PRICE"));
            exec(QStringLiteral("alter table TBL_PRODUCT_DETAILS add SELL_PRICE %1").arg(priceType));
        }
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        db->addSuppliedProduct(QStringLiteral("Priced"), s1, 1.25);
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());

        // Typed as the grid writes a cell.
        const QLocale saved;
        // The default locale applies to the whole process. The scope guard below restores it even
        // when a QCOMPARE returns early.
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        // setData on a one-column model is the path a grid edit takes, including its parsing and
        // range check.
        MemTableModel model(&wf->working().cdsPrd());
        model.setColumnFields({QStringLiteral("SELL_PRICE")});
        const bool accepted = model.setData(model.index(0, 0), typed, Qt::EditRole);
        MemField price = wf->working().cdsPrd().fieldByName(col::kSellPrice);
        QCOMPARE(accepted, stored.isValid());
        if (!accepted) {
            // On refusal the old price stays: 1.25, which an integer column holds as 1.
            QCOMPARE(price.asFloat(), priceType == QLatin1String("integer") ? 1.0 : 1.25);
            // lastError carries the refusal text, which starts with a fixed phrase and names the
            // allowed range.
            QVERIFY2(model.lastError().startsWith(QStringLiteral("The sell price was not changed: ")),
                     qPrintable(model.lastError()));
            QVERIFY2(model.lastError().contains(allowed), qPrintable(model.lastError()));
        } else if (stored.isNull()) {
            QVERIFY(price.isNull());
        } else {
            QCOMPARE(price.asFloat(), stored.toDouble());
        }
        // Accepted or refused, the table is left in Browse, not in an unfinished edit.
        QCOMPARE(wf->working().cdsPrd().state(), DataSetState::Browse);
    }

    void editedPriceReadsAsTheCellShows_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("editText"); // what the cell's editor offers for 1.25
        QTest::newRow("full stop") << "en_GB"
                                   << "1.25";
        QTest::newRow("decimal comma") << "de_DE"
                                       << "1,25";
    }
    void editedPriceReadsAsTheCellShows()
    {
        // The editor offers the price in the locale's format: a trailing zero added to it
        // keeps the price, where "1.250" in a decimal-comma locale would read as 1250.
        QFETCH(QString, locale);
        QFETCH(QString, editText);
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        db->addSuppliedProduct(QStringLiteral("Priced"), s1, 1.25);
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        MemTableModel model(&wf->working().cdsPrd());
        model.setColumnFields({QStringLiteral("SELL_PRICE")});
        // The text the editor offers: 1.25 formatted for the default locale.
        const QString offered = model.index(0, 0).data(Qt::EditRole).toString();
        QCOMPARE(offered, editText);
        // A zero appended to that text must be accepted and still give 1.25, so the editor's text
        // and the parser agree on the decimal sign.
        QVERIFY2(model.setData(model.index(0, 0), offered + QLatin1Char('0'), Qt::EditRole),
                 qPrintable(model.lastError()));
        QCOMPARE(wf->working().cdsPrd().fieldByName(col::kSellPrice).asFloat(), 1.25);
    }

    void keptProductIsNotLookedUp()
    {
        // Supplier id 0 is a supplier like any other in some stores.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        // Supplier 0 also holds a detail row of the kept product, priced at 9.
        const int zero = addSupplierWithId(0, QStringLiteral("00000"), QStringLiteral("Supplier Zero"));
        const int kept = db->addSuppliedProduct(QStringLiteral("Kept Not Moved"), s1, 2.0);
        const qint64 keptCid = db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS"));
        const int zeroCid = db->addDetail(kept, zero, QStringLiteral("Z-1"), 9.0);
        db->addSale(kept, 1, days(QDate(2026, 1, 1)));

        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        // The kept, unmoved product has an empty SUPP_ID, not 0.
        QCOMPARE(Rows::of(wf->working().cdsPrd(), {"DESCRIPTION", "DEACTIVATE", "SUPP_ID"}),
                 QStringList{QStringLiteral("Kept Not Moved|0|")});
        // After the apply, the product still points at its own detail row and supplier 0's price
        // stays 9. So the empty SUPP_ID was not taken as supplier 0.
        QVERIFY(wf->StartProcessing());
        QCOMPARE(
            db->scalarInt(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(kept)),
            keptCid);
        QCOMPARE(detailPrice(zeroCid), QStringLiteral("9"));
    }

    void listCodesTheStoreCannotHoldMatchNothing_data()
    {
        QTest::addColumn<QString>("codeType");
        QTest::addColumn<QStringList>("codes");
        // Codes the column cannot hold. 123456 is not cut down to Near Miss's 12345. Letters and
        // numbers past the integer range find nothing. smallint stops at 32767, below 70000.
        QTest::newRow("varchar(5), six digits")
            << "varchar(5)" << QStringList{"123456", "10001", "1234567890123"};
        QTest::newRow("char(5), six digits") << "char(5)" << QStringList{"123456", "10001"};
        QTest::newRow("integer, letters and overflow")
            << "integer" << QStringList{"12A45", "99999999999", "10001"};
        QTest::newRow("smallint, overflow") << "smallint" << QStringList{"70000", "10001"};
    }
    void listCodesTheStoreCannotHoldMatchNothing()
    {
        QFETCH(QString, codeType);
        QFETCH(QStringList, codes);
        retypeSupplierCode(codeType);
        const int s = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Matched"));
        db->addSupplier(QStringLiteral("12345"), QStringLiteral("Near Miss"));
        connectWorkflow();
        useList(codes);
        QVERIFY(wf->LoadSupplierFile());
        // Only 10001 matches, and no lookup throws for the codes the column cannot hold.
        QCOMPARE(Rows::of(wf->working().cdsSup(), {"SUPP_ID", "SUPP_CODE", "COMPANY"}),
                 QStringList{QStringLiteral("%1|10001|Matched").arg(s)});
        // Every listed code still takes one statement, the ones that cannot match included.
        QCOMPARE(wf->statementsExecuted(), codes.size());
    }

    void retiredCodeTheStoreCannotHold_data()
    {
        QTest::addColumn<QString>("codeType"); // empty: the usual VARCHAR(10)
        QTest::addColumn<int>("firstId");
        QTest::addColumn<int>("secondId");
        QTest::addColumn<QList<int>>("refused");
        // Worked sizes: the retired code is '#' followed by the id. 1234567 gives #1234567, eight
        // characters, which is accepted. varchar(5) holds #1234 but not #12345. An integer column
        // takes no '#' at all.
        QTest::newRow("seven-digit id in varchar(10)") << QString() << 1234567 << 1234 << QList<int>{};
        // The retire statement casts the id to varchar(7), whatever the column could hold.
        QTest::newRow("eight-digit id in varchar(10)")
            << QString() << 12345678 << 1234 << QList<int>{12345678};
        QTest::newRow("varchar(5), five-digit id") << "varchar(5)" << 1234 << 12345 << QList<int>{12345};
        QTest::newRow("integer codes") << "integer" << 1234 << 12345 << QList<int>{1234, 12345};
    }
    void retiredCodeTheStoreCannotHold()
    {
        QFETCH(QString, codeType);
        QFETCH(int, firstId);
        QFETCH(int, secondId);
        QFETCH(QList<int>, refused);
        if (!codeType.isEmpty())
            retypeSupplierCode(codeType);
        // Both suppliers are listed and ticked. Only the first has a product, so the second is
        // retired on its own.
        addSupplierWithId(firstId, QStringLiteral("10001"), QStringLiteral("First Ltd"));
        addSupplierWithId(secondId, QStringLiteral("10002"), QStringLiteral("Second Ltd"));
        const int p = db->addSuppliedProduct(QStringLiteral("Retire Me"), firstId);
        db->addMasterStock(p, firstId);
        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        // Lists every supplier's code and active flag in id order, separated by spaces.
        const QString codes = QStringLiteral("select list(SUPP_CODE || IS_ACTIVE, ' ') from (select * from "
                                             "TBL_SUPPLIERS order by SUPP_ID)");
        if (refused.isEmpty()) {
            QVERIFY(wf->StartProcessing());
            QCOMPARE(db->scalarText(codes),
                     QStringLiteral("#%1N #%2N").arg(qMin(firstId, secondId)).arg(qMax(firstId, secondId)));
            return;
        }
        QString message;
        // Only a CleanseRefused is caught here. Any other exception escapes and fails the test.
        try {
            wf->StartProcessing();
            QFAIL("the apply started");
        } catch (const CleanseRefused &e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY2(message.contains(QStringLiteral("nothing was changed")), qPrintable(message));
        // The refusal names the code column's type, compared without regard to case.
        QVERIFY2(message.contains(codeType, Qt::CaseInsensitive), qPrintable(message));
        // Each supplier appears in the refusal, as "Supplier id N, code C, name", exactly when its
        // id is in the refused list.
        for (const auto &[id, code, name] :
             {std::tuple(firstId, "10001", "First Ltd"), std::tuple(secondId, "10002", "Second Ltd")})
            QCOMPARE(message.contains(QStringLiteral("Supplier id %1, code %2, %3").arg(id).arg(code, name)),
                     refused.contains(id));
        // Refused before any write: the codes, product and stock are as they were, and the refusal
        // is logged.
        QVERIFY(!wf->conx().inTransaction());
        // Unchanged, listed by supplier id.
        QCOMPARE(db->scalarText(codes),
                 firstId < secondId ? QStringLiteral("10001Y 10002Y") : QStringLiteral("10002Y 10001Y"));
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS")), QStringLiteral("Y"));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 1);
        QVERIFY(!logLines().filter(QStringLiteral("nothing was changed")).isEmpty());
    }

    void textOfACharsetNoneStore()
    {
        // The store system writes Windows-1252 bytes into NONE columns; CHAR codes come padded.
        db = std::make_unique<TestDatabase>(QStringLiteral("NONE"));
        // The database init made is replaced by one with character set NONE before anything is
        // added to it.
        TESTDB_REQUIRE(*db);
        retypeSupplierCode(QStringLiteral("char(10)"));
        // Encodes UTF-8 text as Windows-1252 and returns it as hex, so the x'' literals below
        // store exactly those bytes.
        const auto bytes = [](const char *utf8) {
            QStringEncoder enc("Windows-1252");
            return QString::fromLatin1(QByteArray(enc.encode(QString::fromUtf8(utf8))).toHex());
        };
        // Companies start as placeholders and are then overwritten with raw bytes, so no driver
        // conversion happens on the way in.
        const int s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("x"));
        const int a1 = db->addSupplier(QStringLiteral("30001"), QStringLiteral("x"));
        const int a2 = db->addSupplier(QStringLiteral("30002"), QStringLiteral("x"));
        exec(QStringLiteral("update TBL_SUPPLIERS set COMPANY = x'%1' where SUPP_ID = %2")
                 .arg(bytes("Café Müller €"))
                 .arg(s1));
        exec(QStringLiteral("update TBL_SUPPLIERS set COMPANY = x'%1' where SUPP_ID = %2")
                 .arg(bytes("Épicerie Œuf"))
                 .arg(a1));
        exec(QStringLiteral("update TBL_SUPPLIERS set COMPANY = x'%1' where SUPP_ID = %2")
                 .arg(bytes("Boulangerie"))
                 .arg(a2));
        const int p = db->addSuppliedProduct(QStringLiteral("x"), s1);
        exec(QStringLiteral("update TBL_PRODUCTS set DESCRIPTION = x'%1'").arg(bytes("Crème brûlée")));
        db->addDetail(p, a1);
        db->addDetail(p, a2);

        connectWorkflow();
        ScriptedAsker asker;
        asker.confirm = false;
        wf->setSelectionAsker(&asker);
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        // Read back, the bytes decode as Windows-1252 into the original text, and the padded
        // CHAR(10) code reads as 10001.
        QCOMPARE(Rows::of(wf->working().cdsSup(), {"SUPP_CODE", "COMPANY"}),
                 QStringList{QStringLiteral("10001|Café Müller €")});
        QVERIFY(wf->CheckAffectedProducts());
        QCOMPARE(Rows::of(wf->working().cdsPrd(), {"DESCRIPTION", "SUPPLIER"}),
                 QStringList{QStringLiteral("Crème brûlée|Café Müller €")});
        wf->moveToAlternative();
        // The chooser shows both alternatives with decoded names, and neither is ticked in
        // advance.
        QCOMPARE(asker.lastList.size(), 2);
        QVERIFY(std::any_of(asker.lastList.cbegin(), asker.lastList.cend(),
                            [&](const cleanse::SelectionEntry &e) {
                                return e.id == a1 && !e.ticked && e.text == QStringLiteral("Épicerie Œuf");
                            }));
        QVERIFY(reportCsv(*wf).contains(QStringLiteral("10001,Café Müller €,")));
        QVERIFY(wf->StartProcessing());
        // The log entry of the retired product also holds the decoded description and supplier
        // name.
        const QStringList logged = logLines().filter(QStringLiteral("Deactivating "));
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged.first().endsWith(QStringLiteral(" Crème brûlée Café Müller €")),
                 qPrintable(logged.first()));
    }

    void reportShowsSuppliersWithoutProducts()
    {
        const int a = db->addSupplier(QStringLiteral("10001"), QStringLiteral("No Products A"));
        const int b = db->addSupplier(QStringLiteral("10002"), QStringLiteral("With Products"));
        const int c = db->addSupplier(QStringLiteral("10003"), QStringLiteral("No Products, C"));
        db->addSupplier(QStringLiteral("10004"), QStringLiteral("Unticked"));
        const int p1 = db->addSuppliedProduct(QStringLiteral("Sold"), b, 1.5, QStringLiteral("S-1"));
        db->addSale(p1, 2, days(QDate(2026, 5, 1)));
        const int p2 = db->addSuppliedProduct(QStringLiteral("No Price"), b, 1.0, QStringLiteral("N-1"));
        // No Price has a NULL price, so its report cell is empty, and with no sale it is retired.
        exec(QStringLiteral("update TBL_PRODUCT_DETAILS set SELL_PRICE = null where SID = %1").arg(p2));
        connectWorkflow();
        useList({QStringLiteral("10001"), QStringLiteral("10002"), QStringLiteral("10003"),
                 QStringLiteral("10004")});
        QVERIFY(wf->LoadSupplierFile());
        // 10004 is located by its code and unticked, leaving three suppliers to retire.
        QVERIFY(wf->working().cdsSup().locate(col::kSuppCode, QStringLiteral("10004")));
        cleanse::WorkingSets::toggleDeactivate(wf->working().cdsSup());
        QVERIFY(wf->CheckAffectedProducts());
        // Builds one expected product row of With Products, filling in the SID, current cid and
        // SKU that the database gave.
        const auto product = [&](int sid, const char *rest) {
            return QStringLiteral("%1,10002,With Products,%2,%3,%4,%5,,\r\n")
                .arg(b)
                .arg(sid)
                .arg(db->scalarText(
                         QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(sid)),
                     db->scalarText(QStringLiteral("select SKU from TBL_PRODUCTS where SID = %1").arg(sid)),
                     QLatin1String(rest));
        };
        // Report order: each retiring supplier's own row, then its products right after it, then
        // the next supplier. "No Products, C" is quoted because of its comma.
        QCOMPARE(reportCsv(*wf),
                 kReportHeader + QStringLiteral("\r\n") +
                     QStringLiteral("%1,10001,No Products A,,,,,,,,,retire,,\r\n").arg(a) +
                     QStringLiteral("%1,10002,With Products,,,,,,,,,retire,,\r\n").arg(b) +
                     product(p1, "S-1,Sold,1.5,0,2,keep") + product(p2, "N-1,No Price,,0,0,retire") +
                     QStringLiteral("%1,10003,\"No Products, C\",,,,,,,,,retire,,\r\n").arg(c));
        // Worked summary: 3 suppliers, 1 product retired (No Price) and 1 kept (Sold). Sold has no
        // alternative, so it is also the 1 kept product left without an active supplier.
        QCOMPARE(
            reportSummary(*wf),
            QStringLiteral("Suppliers to retire: 3; products to retire: 1; products kept: 1; kept products "
                           "left without an active supplier: 1."));
    }

    // A field is quoted when it holds a comma, a quote or a line break, with inner quotes doubled.
    // Plain text passes unchanged.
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
        // A fractional quantity, which the report shows as SAL 2.5.
        db->addSale(p, 2.5, days(QDate(2026, 5, 1)));
        connectWorkflow();
        useList({QStringLiteral("10001")});
        QVERIFY(wf->LoadSupplierFile());
        QVERIFY(wf->CheckAffectedProducts());
        const QString sku =
            db->scalarText(QStringLiteral("select SKU from TBL_PRODUCTS where SID = %1").arg(p));
        const QString cid =
            db->scalarText(QStringLiteral("select CURRENT_CID from TBL_PRODUCTS where SID = %1").arg(p));
        // The supplier name with a comma is quoted, and Tea "Special" has its quotes doubled
        // inside the surrounding quotes.
        QCOMPARE(reportCsv(*wf),
                 kReportHeader + QStringLiteral("\r\n") +
                     QStringLiteral("%1,10001,\"Smith, Jones & Co\",,,,,,,,,retire,,\r\n").arg(s1) +
                     QStringLiteral("%1,10001,\"Smith, Jones & Co\",%2,%3,%4,T-1,\"Tea "
                                    "\"\"Special\"\"\",1.5,0,2.5,keep,,\r\n")
                         .arg(s1)
                         .arg(p)
                         .arg(cid, sku));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestWorkflow)
#include "tst_workflow.moc"
