// The wizard window offscreen: start-up, the button state machine, grid handlers and the
// whole cleanse against a real embedded database.
#include "app/CleanseReport.h"
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "app/uMain.h"
#include "dialogs/frm_selectFromList.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace
{

// Writes a supplier list into `dir` holding the given codes, every one under the company name
// "Listed Supplier", and returns what writeSupplierListOf gives back, which the tests hand to
// setSupplierListResource.
QString writeList(const QString &dir, const QStringList &codes)
{
    return writeSupplierListOf(dir, codes, QStringLiteral("Listed Supplier"));
}

void clickCell(TrDBGrid *grid, int row, int column)
{
    const QModelIndex idx = grid->model()->index(row, column);
    // QVERIFY returns only from this helper when the index is invalid; QTest records the failure,
    // but the calling test goes on past the call.
    QVERIFY(idx.isValid());
    // The cell is scrolled into view first, so that visualRect gives a rectangle inside the
    // viewport; for an off-screen row the click would land outside it and hit nothing.
    grid->scrollTo(idx);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(idx).center());
}

/// A press and its release at `pos` of `w`, stamped `stamp` and `stamp + 1` as the windowing
/// system stamps them: two of these closer than the double-click interval are a double-click.
void clickAt(QWidget *w, QPoint pos, quint64 stamp)
{
    // The events are built and sent by hand rather than through QTest::mouseClick so that the test
    // sets the timestamps itself. Qt pairs two presses into a double-click by comparing those
    // stamps: with stamp t and a second press at t + interval / 2 the pair counts, and at t +
    // interval + 50 it does not.
    const QPointF local(pos);
    const QPointF global(w->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
    press.setTimestamp(stamp);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, {});
    release.setTimestamp(stamp + 1);
    QApplication::sendEvent(w, &release);
}

/// A timestamp well after every one the test library gave, for clickAt.
quint64 freshStamp()
{
    // The counter starts at 2^30 and grows by 2^20 on each call. Clicks taken from two calls are
    // therefore 1048576 apart, so the last click of one test is never paired with the first click
    // of the next for any interval below that.
    static quint64 next = 1u << 30;
    next += 1u << 20;
    return next;
}

// Returns the centre in viewport coordinates, for clickAt on the grid's viewport. It scrolls
// first, as clickCell does, but it does not check that the index is valid.
QPoint cellCentre(TrDBGrid *grid, int row, int column)
{
    const QModelIndex idx = grid->model()->index(row, column);
    grid->scrollTo(idx);
    return grid->visualRect(idx).center();
}

/// Answers the next message box by its button caption and records its text.
void answerBox(const QString &caption, QString *text = nullptr)
{
    // The handler runs on the next modal widget. Only a TMessageForm has its label text copied,
    // and the box is closed when no button carries the caption, so that a wrong caption ends the
    // modal loop instead of hanging the test.
    testsupport::whenModal([caption, text](QWidget *w) {
        if (auto *form = qobject_cast<TMessageForm *>(w)) {
            if (text)
                *text = form->MsgLabel->text();
        }
        if (!testsupport::clickButton(w, caption))
            w->close();
    });
}

/// Answers the next chooser: ticks the rows given (from 0) and presses OK, or cancels.
void answerChooser(QList<int> rows, bool ok, QStringList *shown = nullptr)
{
    testsupport::whenModal([rows, ok, shown](QWidget *w) {
        // A modal that is not the chooser is closed unanswered, so the test fails on its own
        // checks instead of blocking.
        auto *form = qobject_cast<TfmSelectFromList *>(w);
        if (!form) {
            w->close();
            return;
        }
        if (shown) {
            // The chooser's dataset is walked from first to eof, collecting the description
            // column, so the test can compare the offered entries in their order.
            for (form->cds->first(); !form->cds->eof(); form->cds->next())
                *shown << form->cds->fieldByName(cleanse::col::kDescription).asString();
        }
        // Each row is ticked by a real click on column 0, the same path an operator takes, so the
        // chooser's own toggle logic runs.
        for (int r : rows)
            clickCell(form->sg1, r, 0);
        // Cancel goes through LMDButton2, so that the chooser's own cancel path runs rather than a
        // close of the window.
        if (ok)
            form->cmOk->click();
        else
            form->LMDButton2->click();
    });
}

/// Progress display that presses the wizard's buttons at every step, as an impatient
/// operator can while the progress window processes events.
class ClickingProgress final : public IProgress, public IProgressFactory
{
public:
    // Must be set before the factory is installed; StepProgress and createProgress use it without
    // a check.
    cleanse::TfmMain *fm = nullptr;
    int steps = 0;
    void InitialiseProgress(qint32) override {}
    void StepProgress() override
    {
        // Every step presses Next, Back and the window's close while the step is still running.
        // clicksDuringAStepAreIgnored checks that none of the three takes effect.
        ++steps;
        fm->cmNext->click();
        fm->cmBack->click();
        fm->close();
    }
    void SetProgress(qint64) override {}
    void setMainStatus(const QString &) override {}
    void setMinorStatus(const QString &) override {}
    std::unique_ptr<IProgress> createProgress(TProgressOptions, bool) override
    {
        auto p = std::make_unique<ClickingProgress>();
        p->fm = fm;
        p->counter = this;
        return p;
    }
    ClickingProgress *counter = nullptr;
    ~ClickingProgress() override
    {
        // Only displays made by createProgress have `counter` set; the factory object itself has
        // it null and adds nothing when it goes.
        if (counter)
            counter->steps += steps;
    }
};

/// Progress displays that record what they were told; `open` counts those not yet freed.
class RecordingProgress final : public IProgressFactory
{
public:
    // `made` counts createProgress calls, `open` counts live displays, `steps` totals StepProgress
    // over all displays, and `max` holds the last InitialiseProgress value, staying -1 until one
    // arrives.
    int made = 0, open = 0, steps = 0;
    qint32 max = -1;
    std::unique_ptr<IProgress> createProgress(TProgressOptions, bool) override
    {
        ++made;
        return std::make_unique<Display>(*this);
    }

private:
    struct Display final : IProgress {
        // Each display holds a reference to its recorder, so the recorder must outlive every
        // display it makes; the tests keep it on the stack above the steps that use it.
        explicit Display(RecordingProgress &r) : fR(r) { ++fR.open; }
        ~Display() override { --fR.open; }
        void InitialiseProgress(qint32 max) override { fR.max = max; }
        void StepProgress() override { ++fR.steps; }
        void SetProgress(qint64) override {}
        void setMainStatus(const QString &) override {}
        void setMinorStatus(const QString &) override {}
        RecordingProgress &fR;
    };
};

} // namespace

// init gives each test a temporary services environment, a started log and a freshly filled
// database. cleanup tears them down in the opposite order: the window first, then the database,
// then the log, and the environment last. Most tests register the database, start the window and
// drive it with button clicks. They answer its modal boxes through handlers registered before the
// click that raises them.
class TestMain : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<cleanse::TfmMain> fm;
    // The ids are set by fillStore. s1 and s2 carry codes 10001 and 10002, which the default list
    // names. alt carries 30001, which the list does not name, so alt is never retired.
    int s1 = 0, s2 = 0, alt = 0, pRetire = 0, pMove = 0;

    /// A second alternative supplier of pMove, so a move goes through the chooser; its id.
    int addSecondAlternative()
    {
        // With this second detail pMove has two suppliers besides s1, alt and the new one. A click
        // on its supplier link then opens the chooser instead of moving straight away.
        const int id = db->addSupplier(QStringLiteral("30002"), QStringLiteral("Second Alternative"));
        db->addDetail(pMove, id, QStringLiteral("ALT-2"), 2.5);
        return id;
    }

    /// Opens the window on the fixture's store and goes on to the product page, its current row
    /// on pMove; returns that row of the grid (-1 when the product is not listed).
    int productPageOnTheMovedProduct()
    {
        // Two Next clicks load the supplier page (state 1) and then the product page (state 2).
        // locate makes pMove the current record, and recNo counts from 1, hence the - 1 to get a
        // grid row.
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        MemTable &prd = fm->workflow().working().cdsPrd();
        return prd.locate(cleanse::col::kSid, pMove) ? prd.recNo() - 1 : -1;
    }

    void startWindow(const QString &path = QString())
    {
        // The supplier list is set before show, so the list written into the temporary folder is
        // the one used on the first Next. Any message box or chooser raised during start-up is
        // answered by handlers the test registered before this call.
        fm = std::make_unique<cleanse::TfmMain>(path);
        fm->workflow().setSupplierListResource(writeList(env->path(), {"10001", "10002", "Ovrel"}));
        QSignalSpy started(fm.get(), &cleanse::TfmMain::started);
        fm->show();
        // The wait lasts at most ten seconds for the started signal. A failure returns only from
        // this helper, so the calling test goes on.
        QVERIFY(started.wait(10000));
    }

    void registerDatabases(const QStringList &namesAndPaths)
    {
        TVQ32Reg reg;
        // The entries are read as name/path pairs. A trailing entry without a partner is skipped,
        // and an empty list registers nothing, which noDatabaseClosesTheWindow relies on.
        for (int i = 0; i + 1 < namesAndPaths.size(); i += 2)
            reg.registerDatabase(namesAndPaths.at(i), namesAndPaths.at(i + 1));
    }

    void checkButtons(const char *next, const char *back, int state)
    {
        QCOMPARE(fm->cmNext->text(), QLatin1String(next));
        QCOMPARE(fm->cmBack->text(), QLatin1String(back));
        // The captions and the state number are checked together; the tests use 0 for start, 1 for
        // suppliers, 2 for products and 3 for done.
        QCOMPARE(fm->state(), state);
    }

private slots:
    void initTestCase() { installDialogNoticeSink(); }

    void init()
    {
        // The environment comes first, so the log and the database are created inside its
        // temporary folders. The log is initialised before the database.
        env = std::make_unique<testsupport::TempServicesEnv>();
        InitialiseLog();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        fillStore(*db);
    }

private:
    /// The store every test starts from; the same ids in every fresh database.
    void fillStore(TestDatabase &d)
    {
        // s1 supplies pRetire, which has no other supplier, and pMove, which alt also supplies. s2
        // supplies "Of Second". The master stock row for pRetire is the single row that
        // failingApplyLeavesOnlyClose counts afterwards.
        s1 = d.addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring Supplier"));
        s2 = d.addSupplier(QStringLiteral("10002"), QStringLiteral("Second Supplier"));
        alt = d.addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative Ltd"));
        pRetire = d.addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.5, QStringLiteral("RM-1"));
        pMove = d.addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.5, QStringLiteral("MM-1"));
        d.addDetail(pMove, alt, QStringLiteral("ALT-1"), 2.5);
        d.addSuppliedProduct(QStringLiteral("Of Second"), s2, 3.5);
        d.addMasterStock(pRetire, s1);
    }

    /// On the product page: the retiring product kept, the other moved with a new price, and
    /// the second supplier unticked on the way.
    void decide()
    {
        // The first Next loads the supplier page. A click in column 0 of s2's row toggles its
        // Deactivate flag from 1 to 0, so s2 is kept.
        fm->cmNext->click();
        MemTable &sup = fm->workflow().working().cdsSup();
        QVERIFY(sup.locate(cleanse::col::kSuppId, s2));
        clickCell(fm->gSup, sup.recNo() - 1, 0);
        fm->cmNext->click();
        QCOMPARE(fm->state(), 2);
        // Each click can move the current record, so the product is located again before its next
        // use instead of relying on where the table stands.
        MemTable &prd = fm->workflow().working().cdsPrd();
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        // A click in column 0 keeps pRetire. A click on column 2, the supplier link, moves pMove
        // to alt without a chooser, since it has only that one alternative.
        clickCell(fm->gPrd, prd.recNo() - 1, 0);
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        clickCell(fm->gPrd, prd.recNo() - 1, 2);
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        // The price goes in through edit/post on the working table rather than through the grid's
        // editor, which priceTypedInTheCell covers.
        prd.edit();
        prd.fieldByName(cleanse::col::kSellPrice).setAsFloat(2.99);
        prd.post();
    }

    /// What the working tables hold, one text per row.
    QStringList workingRows()
    {
        QStringList rows;
        // One text is built per row, so two states of the working tables can be compared as plain
        // string lists, as savedReviewOpensAsItWasSaved does across a save and a reopen.
        for (const cleanse::SupplierRow &r : fm->workflow().working().suppliers())
            rows << QStringLiteral("supplier %1 %2 %3 %4").arg(r.id).arg(r.code, r.company).arg(r.retire);
        for (const cleanse::ProductRow &r : fm->workflow().working().products())
            rows << QStringLiteral("product %1 %2 %3 %4 retire=%5 move=%6 price=%7 store=%8")
                        .arg(r.sid)
                        .arg(r.cid)
                        .arg(r.description, r.supplier)
                        .arg(r.retire)
                        .arg(r.moveTo ? QString::number(*r.moveTo) : QString())
                        .arg(r.sellPrice ? QString::number(*r.sellPrice) : QString())
                        .arg(r.storePrice ? QString::number(*r.storePrice) : QString());
        return rows;
    }

    /// Confirms the cleanse on the product page, the warning of a kept product first.
    void commit()
    {
        // The factory returns a predicate that picks out a message box by the start of its text,
        // so each watcher answers only its own box.
        const auto boxSaying = [](const QString &start) {
            return [start](QWidget *w) {
                auto *form = qobject_cast<TMessageForm *>(w);
                return form && form->MsgLabel->text().startsWith(start);
            };
        };
        const auto yes = [](QWidget *w) {
            if (!testsupport::clickButton(w, QStringLiteral("Yes")))
                w->close();
        };
        // After decide the kept pRetire has no other supplier, so the warning appears. It is
        // Optional with a 2000 ms wait, so a caller with no such product still passes, while the
        // confirmation is required.
        testsupport::watchModal(boxSaying(QStringLiteral("1 kept product")), yes, 2000, "warning",
                                testsupport::Modal::Optional);
        testsupport::watchModal(boxSaying(QStringLiteral("Please confirm")), yes,
                                testsupport::DefaultModalTimeoutMs, "confirmation");
        // Both watchers are registered before the click, because the boxes appear modally inside
        // the click's handling.
        fm->cmNext->click();
        QCOMPARE(fm->state(), 3);
    }

private slots:
    void cleanup()
    {
        // The window goes first, while the database and the log it uses still exist.
        fm.reset();
        db.reset();
        FinaliseLog();
        env.reset();
    }

    void layoutAndColours()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        QVERIFY(fm->isVisible());
        QVERIFY(fm->windowFlags() & Qt::FramelessWindowHint);
        // The window size, the colours and the geometries are fixed values the layout must keep.
        QCOMPARE(fm->size(), QSize(962, 739));
        QCOMPARE(fm->palette().color(QPalette::Window), QColor(0, 128, 192));
        QCOMPARE(fm->Panel2->geometry(), QRect(2, 2, 958, 735));
        QCOMPARE(fm->Label1->geometry(), QRect(8, 8, 942, 40));
        QCOMPARE(fm->cmBack->size(), QSize(100, 40));
        QCOMPARE(fm->cmNext->size(), QSize(175, 40));
        // QRect::right() is x + width - 1, hence the - 1: this checks a 4 pixel gap between Next's
        // right edge and Back's left edge. The next check puts Back flush with Panel1's right
        // edge.
        QCOMPARE(fm->cmBack->x() - fm->cmNext->geometry().right() - 1, 4);
        QCOMPARE(fm->cmBack->geometry().right(), fm->Panel1->width() - 1);
        // A single registered database is opened without a chooser, and its name is shown in
        // Label1, as the next test checks.
        QVERIFY(fm->workflow().conx().connected());
        QVERIFY(!fm->gSup->isVisible());
        QVERIFY(!fm->gPrd->isVisible());
        checkButtons("Load Ovrel Supplier File", "Close", 0);
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-0-start"));
    }

    void wholeCleanseThroughTheWindow()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        QCOMPARE(fm->Label1->text(), QStringLiteral("Main"));

        fm->cmNext->click();
        checkButtons("Check Affected Products", "Back", 1);
        QVERIFY(fm->gSup->isVisible());
        // The supplier grid starts 56 pixels below the panel's top and leaves 56 pixels below it:
        // 735 - 56 - 56 high.
        QCOMPARE(fm->gSup->geometry(), QRect(8, 56, 942, 735 - 56 - 56));
        MemTable &sup = fm->workflow().working().cdsSup();
        // Only s1 and s2 match the list. alt's code 30001 is not listed, and the list entry
        // "Ovrel" matches no supplier in the store.
        QCOMPARE(sup.recordCount(), 2);
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-1-suppliers"));

        // Untick the second supplier: a click on "Code" does nothing, on "Deactivate" toggles.
        clickCell(fm->gSup, 1, 1);
        QVERIFY(sup.locate(cleanse::col::kSuppId, s2));
        QCOMPARE(sup.fieldByName(cleanse::col::kDeactivate).asString(), QStringLiteral("1"));
        clickCell(fm->gSup, 1, 0);
        QVERIFY(sup.locate(cleanse::col::kSuppId, s2));
        QCOMPARE(sup.fieldByName(cleanse::col::kDeactivate).asString(), QStringLiteral("0"));

        // Of the three products, only those of s1 stay in the review: "Of Second" belongs to the
        // unticked s2, which leaves 2 rows.
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        QVERIFY(!fm->gSup->isVisible());
        QVERIFY(fm->gPrd->isVisible());
        MemTable &prd = fm->workflow().working().cdsPrd();
        QCOMPARE(prd.recordCount(), 2);
        // The supplier cell is a link only for the product with an alternative.
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        // The grid rows are found through locate instead of assuming an order of the products.
        const int retireRow = prd.recNo() - 1;
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        const int moveRow = prd.recNo() - 1;
        // Column 2 is the supplier link. pRetire has no alternative, so its cell is plain; pMove
        // has alt, so its cell is a link.
        QVERIFY(!fm->gPrd->isLinkCell(retireRow, 2));
        QVERIFY(fm->gPrd->isLinkCell(moveRow, 2));
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-2-products"));

        // One alternative: moved on the first click without a chooser.
        clickCell(fm->gPrd, moveRow, 2);
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        QCOMPARE(prd.fieldByName(cleanse::col::kSuppId).asInteger(), alt);
        QCOMPARE(prd.fieldByName(cleanse::col::kSupplier).asString(), QStringLiteral("Alternative Ltd"));
        // After the move pMove carries alt as its supplier and Deactivate 0, meaning it stays
        // active under the new supplier.
        QCOMPARE(prd.fieldByName(cleanse::col::kDeactivate).asString(), QStringLiteral("0"));
        prd.edit();
        prd.fieldByName(cleanse::col::kSellPrice).setAsFloat(2.99);
        prd.post();

        // No at the confirmation leaves everything as it was.
        answerBox(QStringLiteral("No"));
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        QVERIFY(fm->gPrd->isVisible());

        QString question;
        // The Yes handler also records the question, so its exact wording can be checked after the
        // click returns.
        answerBox(QStringLiteral("Yes"), &question);
        fm->cmNext->click();
        QCOMPARE(question,
                 QStringLiteral(
                     "Please confirm your selection of product changes and product/supplier deactivations."));
        // Done (state 3) hides Next and the grid and leaves only Close.
        QCOMPARE(fm->state(), 3);
        QVERIFY(!fm->cmNext->isVisible());
        QVERIFY(!fm->gPrd->isVisible());
        QCOMPARE(fm->cmBack->text(), QStringLiteral("Close"));
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-3-done"));

        // The retired product becomes inactive (N). s1's code is rewritten to "#" followed by its
        // id. s2, unticked, keeps 10002. pMove's current detail row carries the new price 2.99.
        QCOMPARE(
            db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(pRetire)),
            QStringLiteral("N"));
        QCOMPARE(
            db->scalarText(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = %1").arg(s1)),
            QStringLiteral("#%1").arg(s1));
        QCOMPARE(
            db->scalarText(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = %1").arg(s2)),
            QStringLiteral("10002"));
        QCOMPARE(db->scalarText(
                     QStringLiteral("select d.SELL_PRICE from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d "
                                    "on d.CID = p.CURRENT_CID where p.SID = %1")
                         .arg(pMove)),
                 QStringLiteral("2.99"));

        // On the done page Back reads Close and closes the window.
        fm->cmBack->click();
        QVERIFY(!fm->isVisible());
    }

    void keptProductWithoutSupplierIsNamedFirst_data()
    {
        // Each row gives the answer to the kept-product warning: Yes goes on to the confirmation,
        // No returns to the review.
        QTest::addColumn<bool>("goOn");
        QTest::newRow("Yes goes on to the confirmation") << true;
        QTest::newRow("No stays in the review") << false;
    }
    void keptProductWithoutSupplierIsNamedFirst()
    {
        // wholeCleanseThroughTheWindow shows that without such a product the confirmation comes first.
        QFETCH(bool, goOn);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        MemTable &prd = fm->workflow().working().cdsPrd();
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        // pRetire kept with no other supplier is what raises the warning. Deactivate 0 confirms
        // the click took effect before Next is pressed.
        clickCell(fm->gPrd, prd.recNo() - 1, 0); // kept, and it has no other supplier
        QCOMPARE(prd.fieldByName(cleanse::col::kDeactivate).asString(), QStringLiteral("0"));

        const auto boxSaying = [](const QString &start) {
            return [start](QWidget *w) {
                auto *form = qobject_cast<TMessageForm *>(w);
                return form && form->MsgLabel->text().startsWith(start);
            };
        };
        QString warning;
        testsupport::watchModal(
            boxSaying(QStringLiteral("1 kept product")),
            [&warning, goOn](QWidget *w) {
                warning = qobject_cast<TMessageForm *>(w)->MsgLabel->text();
                testsupport::writeScreenshot(w, QStringLiteral("wizard-kept-without-supplier"));
                if (!testsupport::clickButton(w, goOn ? QStringLiteral("Yes") : QStringLiteral("No")))
                    w->close();
            },
            testsupport::DefaultModalTimeoutMs, "warning");
        // When the warning is answered No the confirmation must not appear. The watcher is then
        // Optional with a short 2000 ms wait, and the flag is checked to stay false.
        bool confirmationShown = false;
        testsupport::watchModal(
            boxSaying(QStringLiteral("Please confirm")),
            [&confirmationShown](QWidget *w) {
                confirmationShown = true;
                if (!testsupport::clickButton(w, QStringLiteral("Yes")))
                    w->close();
            },
            goOn ? testsupport::DefaultModalTimeoutMs : 2000, "confirmation",
            goOn ? testsupport::Modal::Required : testsupport::Modal::Optional);
        fm->cmNext->click();

        // The SKU is read back from the database, because the warning lists each kept product as a
        // new line "<SKU> <description>". pMove, which is moved and not kept, must not be named.
        const QString sku =
            db->scalarText(QStringLiteral("select SKU from TBL_PRODUCTS where SID = %1").arg(pRetire));
        QVERIFY2(warning.contains(QStringLiteral("\n%1 Retire Me").arg(sku)), qPrintable(warning));
        QVERIFY2(!warning.contains(QStringLiteral("Move Me")), qPrintable(warning));
        QCOMPARE(confirmationShown, goOn);
        QCOMPARE(fm->state(), goOn ? 3 : 2);
        QCOMPARE(fm->gPrd->isVisible(), !goOn);
        // s1's code changes only when the cleanse ran. pRetire stays active (Y) either way,
        // because it was kept.
        QCOMPARE(
            db->scalarText(QStringLiteral("select SUPP_CODE from TBL_SUPPLIERS where SUPP_ID = %1").arg(s1)),
            goOn ? QStringLiteral("#%1").arg(s1) : QStringLiteral("10001"));
        QCOMPARE(
            db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(pRetire)),
            QStringLiteral("Y"));
    }

    void keptProductWarningLeavesTheReviewAsItWas()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        MemTable &prd = fm->workflow().working().cdsPrd();
        // The quick filter matches regardless of case: "me" keeps "Retire Me" and "Move Me" and
        // hides "Of Second".
        TfmGridFilter *filter = fm->gPrd->ShowFilterForm();
        QVERIFY(filter);
        filter->ebFilter->setText(QStringLiteral("me"));
        QCOMPARE(prd.recordCount(), 2); // "Of Second" is filtered out
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        clickCell(fm->gPrd, prd.recNo() - 1, 0); // kept, and it has no other supplier
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        // The bookmark and the grid row are taken before Next, to prove afterwards that the
        // warning's check left the current record and the view where they were.
        const MemBookmark current = prd.bookmark();
        const int currentRow = fm->gPrd->currentIndex().row();

        RecordingProgress progress;
        fm->workflow().setProgressFactory(&progress);
        // The guard is declared after `progress`, so it runs first at scope exit and clears the
        // factory before the recorder is destroyed, on every path out of the test, early QCOMPARE
        // returns included.
        const auto restore = qScopeGuard([this] { fm->workflow().setProgressFactory(nullptr); });
        // The spies catch any move of the current record or any reset of the table while the
        // products are counted.
        QSignalSpy moved(&prd, &MemTable::currentRowChanged);
        QSignalSpy reset(&prd, &MemTable::reset);
        int openWhenAsked = -1;
        testsupport::watchModal(
            [](QWidget *w) {
                auto *form = qobject_cast<TMessageForm *>(w);
                return form && form->MsgLabel->text().startsWith(QStringLiteral("1 kept product"));
            },
            [&](QWidget *w) {
                // The number of displays still open when the box appears; 0 shows the progress
                // display was freed before the question was asked.
                openWhenAsked = progress.open;
                if (!testsupport::clickButton(w, QStringLiteral("No")))
                    w->close();
            },
            testsupport::DefaultModalTimeoutMs, "warning");
        fm->cmNext->click();

        // The products were counted under a progress display, gone before the question came;
        // every product counts, the filtered-out one included.
        QCOMPARE(progress.made, 1);
        // max and steps are both 3, the full product count: the count walks all products,
        // including the one the filter hides.
        QCOMPARE(progress.max, 3);
        QCOMPARE(progress.steps, 3);
        QCOMPARE(openWhenAsked, 0);
        // The grid was not moved through the rows, and the review is as the operator left it.
        QCOMPARE(moved.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(fm->state(), 2);
        // The filter window is the same object and is still visible with its text, and the table
        // is still filtered to 2 rows.
        QCOMPARE(fm->gPrd->filterForm(), filter);
        QVERIFY(filter->isVisible());
        QCOMPARE(filter->ebFilter->text(), QStringLiteral("me"));
        QVERIFY(prd.filtered());
        QCOMPARE(prd.recordCount(), 2);
        QCOMPARE(prd.bookmark(), current);
        QCOMPARE(fm->gPrd->currentIndex().row(), currentRow);
    }

    void backAndForward()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        checkButtons("Check Affected Products", "Back", 1);
        // Back from state 1 returns to the start page and hides the supplier grid.
        fm->cmBack->click();
        checkButtons("Load Ovrel Supplier File", "Close", 0);
        QVERIFY(!fm->gSup->isVisible());
        fm->cmNext->click();
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        fm->cmBack->click();
        checkButtons("Check Affected Products", "Back", 1);
        QVERIFY(fm->gSup->isVisible());
        QVERIFY(!fm->gPrd->isVisible());
        // Two Backs from state 1: the first returns to state 0, the second, captioned Close,
        // closes the window.
        fm->cmBack->click();
        fm->cmBack->click();
        QVERIFY(!fm->isVisible());
    }

    void wrongDatabasePath()
    {
        // The path names a file that does not exist in the temporary folder, so the connection
        // fails at start-up.
        registerDatabases({QStringLiteral("Broken"), env->path() + QStringLiteral("/missing.fdb")});
        QString message;
        // The box is answered before startWindow, because the failure is reported during start-up.
        answerBox(QStringLiteral("Ok"), &message);
        startWindow();
        QVERIFY(!message.isEmpty());
        // A failed connection reports its error but leaves the window open on the start page.
        QVERIFY(fm->isVisible());
        QVERIFY(!fm->workflow().conx().connected());
        checkButtons("Load Ovrel Supplier File", "Close", 0);

        // A step that needs the database fails with the driver's error and keeps its state.
        QString stepError;
        answerBox(QStringLiteral("Ok"), &stepError);
        // Next on the start page needs the database; its failure is shown in a box and the state
        // stays 0.
        fm->cmNext->click();
        QVERIFY(!stepError.isEmpty());
        checkButtons("Load Ovrel Supplier File", "Close", 0);
    }

    void noDatabaseClosesTheWindow_data()
    {
        QTest::addColumn<QStringList>("registered");
        QTest::newRow("none registered") << QStringList();
        // A single entry with an empty path counts as no database, the same as nothing registered.
        QTest::newRow("single with empty path") << QStringList({QStringLiteral("Empty"), QString()});
    }
    void noDatabaseClosesTheWindow()
    {
        QFETCH(QStringList, registered);
        registerDatabases(registered);
        startWindow();
        // QTRY_VERIFY polls, since the window is not required to be hidden by the time startWindow
        // returns.
        QTRY_VERIFY(!fm->isVisible());
    }

    void chooserPicksTheUpperTickedDatabase()
    {
        TestDatabase other;
        TESTDB_REQUIRE(other);
        // Three registrations raise the chooser. Alpha's file does not exist, so only a chosen
        // Beta or Gamma could connect.
        registerDatabases({QStringLiteral("Alpha"), env->path() + QStringLiteral("/none.fdb"),
                           QStringLiteral("Beta"), db->path(), QStringLiteral("Gamma"), other.path()});
        QStringList shown;
        // Gamma (row 2) is ticked before Beta (row 1). Beta is opened all the same: the upper
        // ticked row wins, whatever the order of the ticks.
        answerChooser({2, 1}, true, &shown);
        startWindow();
        // The chooser lists the registrations in the order they were registered.
        QCOMPARE(shown, QStringList({"Alpha", "Beta", "Gamma"}));
        QCOMPARE(fm->Label1->text(), QStringLiteral("Beta"));
        QCOMPARE(fm->workflow().conx().param(QStringLiteral("database")), db->path());
        QVERIFY(fm->workflow().conx().connected());
    }

    void chooserWithoutChoiceClosesTheWindow_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("nothing ticked") << true;
        QTest::newRow("cancelled") << false;
    }
    void chooserWithoutChoiceClosesTheWindow()
    {
        QFETCH(bool, ok);
        // Both entries name the same file; only the absence of a choice, not a bad path, can close
        // the window here.
        registerDatabases({QStringLiteral("Alpha"), db->path(), QStringLiteral("Beta"), db->path()});
        answerChooser({}, ok);
        startWindow();
        QTRY_VERIFY(!fm->isVisible());
    }

    void severalAlternativesGoThroughTheChooser()
    {
        const int alt2 = addSecondAlternative();
        const int row = productPageOnTheMovedProduct();
        QVERIFY(row >= 0);
        MemTable &prd = fm->workflow().working().cdsPrd();
        QStringList shown;
        // Row 1 is the second supplier offered. The chooser lists alt and the new supplier but not
        // s1, the supplier being retired.
        answerChooser({1}, true, &shown);
        clickCell(fm->gPrd, row, 2);
        QCOMPARE(shown, QStringList({"Alternative Ltd", "Second Alternative"}));
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        QCOMPARE(prd.fieldByName(cleanse::col::kSuppId).asInteger(), alt2);
        QCOMPARE(prd.fieldByName(cleanse::col::kSupplier).asString(), QStringLiteral("Second Alternative"));
    }

    void clicksDuringAStepAreIgnored()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // The clicker's displays press Next, Back and close inside every progress step of the
        // first Next.
        ClickingProgress clicker;
        clicker.fm = fm.get();
        fm->workflow().setProgressFactory(&clicker);
        fm->cmNext->click();
        // steps > 0 proves the clicks really were made during the step. The state afterwards is
        // the plain result of one Next: supplier page, window still visible, 2 suppliers.
        QVERIFY(clicker.steps > 0);
        checkButtons("Check Affected Products", "Back", 1);
        QVERIFY(fm->isVisible());
        QCOMPARE(fm->workflow().working().cdsSup().recordCount(), 2);
        // The factory is cleared before the clicker leaves scope, so the workflow keeps no pointer
        // to it.
        fm->workflow().setProgressFactory(nullptr);
    }

    void failingStepKeepsItsState()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        checkButtons("Check Affected Products", "Back", 1);
        // Disconnected and pointed at a missing file, the connection makes the next step fail when
        // it needs the database.
        fm->workflow().conx().disconnect();
        fm->workflow().conx().setParam(QStringLiteral("database"), env->path() + QStringLiteral("/gone.fdb"));
        QString error;
        answerBox(QStringLiteral("Ok"), &error);
        fm->cmNext->click();
        QVERIFY(!error.isEmpty());
        // The failed step leaves state 1, its captions and the supplier grid as they were.
        checkButtons("Check Affected Products", "Back", 1);
        QVERIFY(fm->gSup->isVisible());
    }

    void failingApplyLeavesOnlyClose()
    {
        {
            // Any update of TBL_SUPPLIERS now raises E_NO, so the apply fails when it rewrites a
            // retired supplier's code. The braces free the query before the window opens.
            FbQuery q(db->connection());
            q.setSQL(QStringLiteral("create exception E_NO 'refused by test'"));
            q.execSQL();
            q.setSQL(QStringLiteral(
                "create trigger T_NO for TBL_SUPPLIERS before update as begin exception E_NO; end"));
            q.execSQL();
        }
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        QString error;
        // On the confirmation, the handler for the failure box is registered first and then Yes is
        // clicked. The failure box appears modally inside that Yes, so it must be watched before
        // the click.
        testsupport::whenModal([&error](QWidget *w) {
            answerBox(QStringLiteral("Ok"), &error); // the failure comes next
            testsupport::clickButton(w, QStringLiteral("Yes"));
        });
        fm->cmNext->click();
        QVERIFY2(error.contains(QStringLiteral("refused by test")), qPrintable(error));
        // The box says, beside the error, what became of the database.
        QVERIFY2(
            error.startsWith(QStringLiteral("The work stopped on an error; the cleanse was rolled back and "
                                            "nothing was changed.")),
            qPrintable(error));
        // After a failed apply the wizard still ends in state 3 with only Close. The database
        // shows the rollback: pRetire stays active and the master stock row is still there.
        QCOMPARE(fm->state(), 3);
        QCOMPARE(fm->cmBack->text(), QStringLiteral("Close"));
        QVERIFY(!fm->cmNext->isVisible());
        QCOMPARE(
            db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(pRetire)),
            QStringLiteral("Y"));
        QCOMPARE(db->scalarInt(QStringLiteral("select count(*) from TBL_MASTER_STOCK")), 1);
    }

    void supplierLinkKeepsTheQuickFilter()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        checkButtons("Start Processing", "Back", 2);
        TfmGridFilter *filter = fm->gPrd->ShowFilterForm();
        QVERIFY(filter);
        // "Move" leaves only pMove, so grid row 0 is pMove.
        filter->ebFilter->setText(QStringLiteral("Move"));
        MemTable &prd = fm->workflow().working().cdsPrd();
        QCOMPARE(prd.recordCount(), 1);
        // A click on its supplier link moves pMove to alt. The filter window stays open and the
        // table stays filtered to the 1 row.
        clickCell(fm->gPrd, 0, 2);
        QCOMPARE(prd.fieldByName(cleanse::col::kSupplier).asString(), QStringLiteral("Alternative Ltd"));
        QCOMPARE(fm->gPrd->filterForm(), filter);
        QVERIFY(filter->isVisible());
        QCOMPARE(prd.recordCount(), 1);
        // Answering No to the last step's question runs no step: the filter stays too.
        answerBox(QStringLiteral("No"));
        fm->cmNext->click();
        QVERIFY(filter->isVisible());
        // A step closes it. Back asks first, as the move is a decision.
        answerBox(QStringLiteral("Yes"));
        // Back asks first, because the move is a decision; Yes lets it go back to state 1. The
        // next Next reruns the product step, which closes the filter and shows all 3 products.
        fm->cmBack->click();
        fm->cmNext->click();
        QVERIFY(!fm->gPrd->filterForm());
        QCOMPARE(prd.recordCount(), 3);
    }

    void priceTypedInTheCell_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown"); // the cell's value afterwards
        QTest::addColumn<bool>("refused");
        // Each refused entry leaves the cell at pMove's stored price 2.5; only "3.75" is taken.
        // "Too many digits" is twenty nines, above the top of the range named in the message.
        QTest::newRow("negative") << "-5"
                                  << "2.5" << true;
        QTest::newRow("too many digits") << "99999999999999999999"
                                         << "2.5" << true;
        QTest::newRow("not a number") << "two pounds"
                                      << "2.5" << true;
        QTest::newRow("a price") << "3.75"
                                 << "3.75" << false;
    }
    void priceTypedInTheCell()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, refused);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        MemTable &prd = fm->workflow().working().cdsPrd();
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        // Column 4 is the sell price column.
        const QModelIndex cell = fm->gPrd->model()->index(prd.recNo() - 1, 4);
        fm->gPrd->setCurrentIndex(cell);
        // The cast reaches QAbstractItemView's public edit(index), which a member of the same name
        // in the grid would otherwise hide, so the cell's editor opens as on a double-click.
        static_cast<QAbstractItemView *>(fm->gPrd)->edit(cell);
        // The open editor is a QLineEdit child of the viewport. It is found by type, and its text
        // is set directly before Return commits it.
        auto *editor = fm->gPrd->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->setText(typed);
        QString error;
        // The box is expected only when the entry is refused. For an accepted price nothing
        // answers a box, and the empty error shows none appeared.
        if (refused)
            answerBox(QStringLiteral("Ok"), &error);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits the editor from the event loop.
        QTRY_VERIFY(!fm->gPrd->viewport()->findChild<QLineEdit *>());
        QCOMPARE(error.isEmpty(), !refused);
        if (refused) {
            // The refusal names the allowed range, 0 to 99999999999999.
            QVERIFY2(error.startsWith(QStringLiteral("The sell price was not changed: ")), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("from 0 to 99999999999999")), qPrintable(error));
        }
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        QCOMPARE(prd.fieldByName(cleanse::col::kSellPrice).asString(), shown);
    }

    void unwritableLogKeepsTheProductList()
    {
        // The apply refuses to start without its audit trail; the operator mends the folder
        // and starts it again from the same product list.
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        // The log's current file name is taken from its current time. The file is deleted and a
        // directory is made at that path, so the log cannot be opened for writing there.
        const QString weekly = CLog::instance()->getLogFileName(CLog::instance()->now());
        QFile::remove(weekly);
        QVERIFY(QDir().mkpath(weekly));
        QString error;
        testsupport::whenModal([&error](QWidget *w) {
            answerBox(QStringLiteral("Ok"), &error);
            testsupport::clickButton(w, QStringLiteral("Yes"));
        });
        fm->cmNext->click();
        // The error names the log folder in native separators and says nothing was changed. The
        // wizard stays on the product page with Next, so the same list can be applied again.
        QVERIFY2(error.contains(QDir::toNativeSeparators(env->logDir())), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("nothing was changed")), qPrintable(error));
        checkButtons("Start Processing", "Back", 2);
        QVERIFY(fm->cmNext->isVisible());
        QVERIFY(fm->gPrd->isVisible());

        // Once the directory is removed the log can write again, and the same Next then completes
        // the cleanse.
        QVERIFY(QDir(weekly).removeRecursively());
        answerBox(QStringLiteral("Yes"));
        fm->cmNext->click();
        QCOMPARE(fm->state(), 3);
        QCOMPARE(
            db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(pRetire)),
            QStringLiteral("N"));
    }

    void unstorableRetiredCodeKeepsTheProductList()
    {
        // A store whose codes hold five characters cannot retire supplier 123456 as "#123456".
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        // The index is dropped before the column it is built on, so the column can then be
        // recreated as varchar(5).
        db->connection().execImmediate(QStringLiteral("drop index IX_SUPPLIERS_CODE"));
        db->connection().execImmediate(QStringLiteral("alter table TBL_SUPPLIERS drop SUPP_CODE"));
        db->connection().execImmediate(QStringLiteral("alter table TBL_SUPPLIERS add SUPP_CODE varchar(5)"));
        const int fits = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Fits"));
        // The id 123456 is set by hand: retiring this supplier would write "#123456", seven
        // characters, into a five-character column. Its code 10002 is on the default list.
        db->connection().execImmediate(QStringLiteral("insert into TBL_SUPPLIERS (SUPP_ID, SUPP_CODE, "
                                                      "COMPANY) values (123456, '10002', 'Long Id Ltd')"));
        const int p = db->addSuppliedProduct(QStringLiteral("Retire Me"), fits);
        db->addSuppliedProduct(QStringLiteral("Of Long Id"), 123456);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        QString error;
        testsupport::whenModal([&error](QWidget *w) {
            answerBox(QStringLiteral("Ok"), &error);
            testsupport::clickButton(w, QStringLiteral("Yes"));
        });
        // The apply checks the codes before changing anything. The error names the offending
        // supplier by id, code and company, and pRetire-like product p stays active.
        fm->cmNext->click();
        QVERIFY2(error.contains(QStringLiteral("nothing was changed")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("Supplier id 123456, code 10002, Long Id Ltd")),
                 qPrintable(error));
        checkButtons("Start Processing", "Back", 2);
        QVERIFY(fm->cmNext->isVisible());
        QVERIFY(fm->gPrd->isVisible());
        QCOMPARE(db->scalarText(QStringLiteral("select IS_ACTIVE from TBL_PRODUCTS where SID = %1").arg(p)),
                 QStringLiteral("Y"));

        // Back to the suppliers, untick the one named, and the cleanse runs.
        fm->cmBack->click();
        MemTable &sup = fm->workflow().working().cdsSup();
        QVERIFY(sup.locate(cleanse::col::kSuppId, 123456));
        // Column 0 unticks the named supplier on the supplier page, so the next apply retires only
        // `fits`.
        clickCell(fm->gSup, sup.recNo() - 1, 0);
        fm->cmNext->click();
        answerBox(QStringLiteral("Yes"));
        fm->cmNext->click();
        QCOMPARE(fm->state(), 3);
        // The codes come back in id order: `fits` retired as "#" followed by its id, which fits in
        // five characters here, and the long-id supplier untouched as 10002.
        QCOMPARE(db->scalarText(QStringLiteral("select list(SUPP_CODE, ' ') from (select SUPP_CODE from "
                                               "TBL_SUPPLIERS order by SUPP_ID)")),
                 QStringLiteral("#%1 10002").arg(fits));
    }

    void noAffectedProductsKeepsTheGridHidden()
    {
        // 10003 has no products at all.
        db->addSupplier(QStringLiteral("10003"), QStringLiteral("Nothing Active"));
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // The default list is replaced after start-up, so the first Next loads only 10003.
        fm->workflow().setSupplierListResource(writeList(env->path(), {"10003"}));
        fm->cmNext->click();
        QString info;
        answerBox(QStringLiteral("Ok"), &info);
        fm->cmNext->click();
        // With no affected products the step says so, moves to state 2 with Start Processing, and
        // keeps both grids hidden.
        QCOMPARE(info, QStringLiteral("No affected products found. Only supplier listing will be affected."));
        checkButtons("Start Processing", "Back", 2);
        QVERIFY(!fm->gSup->isVisible());
        QVERIFY(!fm->gPrd->isVisible());
    }

    void gridNumbersFollowTheLocale()
    {
        // German separators set through QLocale::setDefault, so no system locale is needed.
        const QLocale previous;
        // The guard restores the default locale at scope exit, so later tests do not format in
        // German.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restore = qScopeGuard([previous] { QLocale::setDefault(previous); });
        const QDate today(2026, 6, 1);
        const int pBusy =
            db->addSuppliedProduct(QStringLiteral("Sold Often"), s1, 1234.5, QStringLiteral("SO-1"));
        // Sales are recorded ten days before the date given to setAsOf, so they count toward the
        // SAL column of the two products.
        db->addSale(pBusy, 2217, QDateToDateTime(today.addDays(-10)));
        db->addSale(pMove, 2.5, QDateToDateTime(today.addDays(-10)));
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->workflow().setAsOf(today);
        fm->cmNext->click();
        fm->cmNext->click();
        QVERIFY(fm->gPrd->isVisible());

        MemTable &prd = fm->workflow().working().cdsPrd();
        const auto cell = [&](int sid, const char *field) {
            const int row = prd.locate(cleanse::col::kSid, sid) ? prd.recNo() - 1 : -1;
            return fm->gPrd->model()
                ->index(row, fm->gPrd->columnByField(QLatin1String(field))->index())
                .data();
        };
        // German formatting: 2217 shows with a dot for the thousands, 2.5 with a decimal comma,
        // and the price as "1.234,50" followed by a non-breaking space and the euro sign.
        QCOMPARE(cell(pBusy, "SAL").toString(), QStringLiteral("2.217"));
        QCOMPARE(cell(pMove, "SAL").toString(), QStringLiteral("2,5"));
        QCOMPARE(cell(pBusy, "SELL_PRICE").toString(), QStringLiteral("1.234,50\u00a0\u20ac"));
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-2-products-de_DE"));

        // The CSV report is for machines and keeps its plain numbers.
        const QString csv = cleanse::reportCsv(fm->workflow());
        // The CSV keeps plain numbers whatever the locale: 1234.5 and 2217 with a point and no
        // grouping.
        QVERIFY2(csv.contains(QStringLiteral(",SO-1,Sold Often,1234.5,0,2217,keep")), qPrintable(csv));
    }

    void windowsLocalPath_data()
    {
        QTest::addColumn<bool>("withServerPath");
        QTest::newRow("server path opened instead") << true;
        QTest::newRow("no server path: nothing opened") << false;
    }
    void windowsLocalPath()
    {
        // An export from the store's Windows machine: the local path names a file over there.
        QFETCH(bool, withServerPath);
        // The registered path is a Windows drive path, which cannot be opened on this machine.
        const QString windowsPath = QStringLiteral("C:\\VQ32\\Data\\STORE.FDB");
        {
            // The registration object is confined to its block, so it is destroyed before the
            // window starts.
            TVQ32Reg reg;
            reg.registerDatabase(QStringLiteral("Store"), windowsPath,
                                 withServerPath ? db->path() : QString());
        }
        QString message;
        if (!withServerPath)
            answerBox(QStringLiteral("Ok"), &message);
        startWindow();
        const QString opened = fm->workflow().conx().param(QStringLiteral("database"));
        // The Windows path itself is never opened. With a server path registered, that path is
        // connected and named in the label; without one, a message explains and the window closes.
        QVERIFY(opened != windowsPath);
        if (withServerPath) {
            QCOMPARE(opened, db->path());
            QVERIFY(fm->workflow().conx().connected());
            QCOMPARE(fm->Label1->text(), QStringLiteral("Store (server path %1)").arg(db->path()));
        } else {
            QCOMPARE(message,
                     QStringLiteral("The registered path %1 of \"Store\" belongs to a Windows machine "
                                    "and cannot be opened here, so nothing was opened or changed; "
                                    "register this machine's path with supplier-cleanse "
                                    "--register-database \"Store\" PATH.")
                         .arg(windowsPath));
            QTRY_VERIFY(!fm->isVisible());
        }
    }

    // The second click of a double-click on the forward button lands on a button that now
    // means the next step: it does nothing. A click after the interval is a click of its own.
    void doubleClickOnTheForwardButton_data()
    {
        QTest::addColumn<bool>("withinInterval");
        QTest::addColumn<int>("state");
        QTest::newRow("within the double-click interval") << true << 1;
        QTest::newRow("after it") << false << 2;
    }
    void doubleClickOnTheForwardButton()
    {
        QFETCH(bool, withinInterval);
        QFETCH(int, state);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // The real interval is read from the application, so the test fits whatever interval the
        // platform sets.
        const int interval = QApplication::doubleClickInterval();
        const quint64 t = freshStamp();
        const QPoint centre = fm->cmNext->rect().center();
        // The first click moves to state 1. The second, half an interval later, is a double-click
        // and must not run step two; an interval plus 50 later it is a click of its own and
        // reaches state 2.
        clickAt(fm->cmNext, centre, t);
        QCOMPARE(fm->state(), 1);
        clickAt(fm->cmNext, centre, t + (withinInterval ? interval / 2 : interval + 50));
        QCOMPARE(fm->state(), state);
    }

    // The chooser closes on the first click of a double-click on its Ok; the second lands on
    // the grid beneath, on another product's supplier link, and must not move that product.
    void doubleClickOnTheChoosersOk_data()
    {
        QTest::addColumn<bool>("withinInterval");
        QTest::newRow("within the double-click interval") << true;
        QTest::newRow("after it") << false;
    }
    void doubleClickOnTheChoosersOk()
    {
        QFETCH(bool, withinInterval);
        const int alt2 = addSecondAlternative();
        // With alt also supplying pRetire, a single click on pRetire's link would move it straight
        // away; that is the click the second half of the double-click would give.
        db->addDetail(pRetire, alt, QStringLiteral("ALT-3"), 1.5); // one alternative: moved on a click
        const int moveRow = productPageOnTheMovedProduct();
        QVERIFY(moveRow >= 0);
        MemTable &prd = fm->workflow().working().cdsPrd();
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        const int otherRow = prd.recNo() - 1;
        const int interval = QApplication::doubleClickInterval();
        const quint64 t = freshStamp();
        // The chooser's handler ticks row 1 and presses Ok at stamp t. The grid click after it is
        // then timed from that same t.
        testsupport::whenModal([t](QWidget *w) {
            auto *form = qobject_cast<TfmSelectFromList *>(w);
            if (!form) {
                w->close();
                return;
            }
            clickCell(form->sg1, 1, 0);
            testsupport::writeScreenshot(form, QStringLiteral("chooser-over-the-grid"));
            clickAt(form->cmOk, form->cmOk->rect().center(), t);
        });
        clickCell(fm->gPrd, moveRow, 2);
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        QCOMPARE(prd.fieldByName(cleanse::col::kSuppId).asInteger(), alt2);
        // The second click lands on pRetire's supplier link. Within the interval it is ignored:
        // the supplier id stays null and Deactivate stays 1. After the interval it moves pRetire
        // to alt.
        clickAt(fm->gPrd->viewport(), cellCentre(fm->gPrd, otherRow, 2),
                t + (withinInterval ? interval / 2 : interval + 50));
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        QCOMPARE(prd.fieldByName(cleanse::col::kSuppId).isNull(), withinInterval);
        QCOMPARE(prd.fieldByName(cleanse::col::kDeactivate).asString(),
                 withinInterval ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // After a dialog closes the focus is on the grid, on the row acted on, whatever held it
    // before (here the Back button, as Tab leaves it): a Space then does not go back.
    void focusComesBackToTheGrid()
    {
        const int alt2 = addSecondAlternative();
        const int moveRow = productPageOnTheMovedProduct();
        QVERIFY(moveRow >= 0);
        MemTable &prd = fm->workflow().working().cdsPrd();

        // Tab focus on Back is what leaves a Space able to press it, unless the focus moves back
        // to the grid after the dialog.
        fm->cmBack->setFocus(Qt::TabFocusReason);
        answerChooser({1}, true);
        clickCell(fm->gPrd, moveRow, 2);
        QTRY_COMPARE(fm->focusWidget(), fm->gPrd);
        QCOMPARE(fm->gPrd->currentIndex().row(), moveRow);
        // Space goes to the grid: the state stays 2, and pMove keeps the supplier picked in the
        // chooser.
        QTest::keyClick(fm->focusWidget(), Qt::Key_Space);
        QCOMPARE(fm->state(), 2);
        QVERIFY(prd.locate(cleanse::col::kSid, pMove));
        QCOMPARE(prd.fieldByName(cleanse::col::kSuppId).asInteger(), alt2);

        // The same after the confirmation answered No.
        fm->cmBack->setFocus(Qt::TabFocusReason);
        // A No to the confirmation returns the focus to the grid as well.
        answerBox(QStringLiteral("No"));
        fm->cmNext->click();
        QTRY_COMPARE(fm->focusWidget(), fm->gPrd);
        QCOMPARE(fm->state(), 2);
    }

    // Tab on the first page runs in reading order, left to right.
    void firstPageTabOrder()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // The expected reading order is History, Open Review, Next and then Back.
        const QList<QWidget *> buttons{fm->cmHistory, fm->cmOpenReview, fm->cmNext, fm->cmBack};
        QList<QWidget *> order;
        QWidget *w = fm->cmHistory;
        // Qt's focus chain is circular, so the walk ends when it comes back to cmHistory. Each
        // button is recorded once, at its first appearance, and other widgets are skipped.
        do {
            if (buttons.contains(w) && !order.contains(w))
                order << w;
            w = w->nextInFocusChain();
        } while (w != fm->cmHistory);
        QCOMPARE(order, buttons);
    }

    // What is typed after F3 goes into the filter window, not into the grid's current cell.
    // The offscreen platform activates every window it shows; run under a window manager
    // (QT_QPA_PLATFORM=xcb) this fails unless the filter window asks for the focus.
    void filterWindowTakesTheFocus()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        // The window is activated and the test waits for it, so the key events reach a window that
        // holds the focus.
        fm->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fm.get()));
        MemTable &prd = fm->workflow().working().cdsPrd();
        const QList<cleanse::ProductRow> before = fm->workflow().working().products();
        // The current cell is a sell price. A keystroke that reached the grid instead of the
        // filter would change that price, which the comparison below catches.
        fm->gPrd->setCurrentIndex(fm->gPrd->model()->index(0, 4)); // "Sell Price"
        fm->gPrd->setFocus();
        QTest::keyClick(fm->gPrd, Qt::Key_F3);
        TfmGridFilter *filter = fm->gPrd->filterForm();
        QVERIFY(filter);
        // The focus is polled until it lands in the filter's edit box, then "7" is typed wherever
        // the focus is.
        QTRY_COMPARE(QApplication::focusWidget(), filter->ebFilter);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
        QCOMPARE(filter->ebFilter->text(), QStringLiteral("7"));
        filter->close();
        const QList<cleanse::ProductRow> after = fm->workflow().working().products();
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(after.at(i).sellPrice, before.at(i).sellPrice);
        // Once the filter window closes the table shows every product again, and no sell price has
        // changed.
        QCOMPARE(prd.recordCount(), int(before.size()));
    }

    // Back from a page and closing the window ask before the operator's decisions are lost,
    // with No as the answer Enter gives; without decisions they go as before.
    void decisionsAreNotLostWithoutAQuestion_data()
    {
        QTest::addColumn<QString>("action"); // "back" or "close"
        QTest::addColumn<bool>("decide");
        QTest::addColumn<QString>("answer"); // the key pressed in the box: "Return" (No) or "Yes"
        QTest::addColumn<int>("state");      // afterwards; -1: the window closed
        // With no decision there is no question: Back goes to state 1 and close closes. With a
        // decision, Return answers the default No and stays on state 2, while Yes carries on.
        QTest::newRow("back, no decision") << "back" << false << "" << 1;
        QTest::newRow("back, decision, Enter") << "back" << true << "Return" << 2;
        QTest::newRow("back, decision, Yes") << "back" << true << "Yes" << 1;
        QTest::newRow("close, no decision") << "close" << false << "" << -1;
        QTest::newRow("close, decision, Enter") << "close" << true << "Return" << 2;
        QTest::newRow("close, decision, Yes") << "close" << true << "Yes" << -1;
    }
    void decisionsAreNotLostWithoutAQuestion()
    {
        QFETCH(QString, action);
        QFETCH(bool, decide);
        QFETCH(QString, answer);
        QFETCH(int, state);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        fm->cmNext->click();
        MemTable &prd = fm->workflow().working().cdsPrd();
        QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
        const int retireRow = prd.recNo() - 1;
        if (decide)
            clickCell(fm->gPrd, retireRow, 0); // kept rather than retired
        QString question;
        // Every message box is answered here. It is Optional with a 1500 ms wait, so the rows
        // without a decision pass with no box, and the empty question shows none appeared.
        testsupport::watchModal([](QWidget *w) { return qobject_cast<TMessageForm *>(w) != nullptr; },
                                [answer, &question](QWidget *w) {
                                    question = qobject_cast<TMessageForm *>(w)->MsgLabel->text();
                                    // Return is sent to the box's focus widget, or to the box
                                    // itself when nothing there holds the focus, so the box's
                                    // default button gives the answer.
                                    if (answer == QLatin1String("Return"))
                                        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w,
                                                        Qt::Key_Return);
                                    else if (!testsupport::clickButton(w, answer))
                                        w->close();
                                },
                                1500, "message box", testsupport::Modal::Optional);
        if (action == QLatin1String("back"))
            fm->cmBack->click();
        else
            fm->close();
        QCOMPARE(question.isEmpty(), !decide);
        if (state < 0) {
            QVERIFY(!fm->isVisible());
        } else {
            QVERIFY(fm->isVisible());
            QCOMPARE(fm->state(), state);
        }
        if (decide) {
            // The question counts the decisions: keeping pRetire is one.
            QVERIFY2(question.contains(QStringLiteral(" 1 decision(s) ")), qPrintable(question));
            if (state == 2) {
                QVERIFY(prd.locate(cleanse::col::kSid, pRetire));
                QCOMPARE(prd.fieldByName(cleanse::col::kDeactivate).asString(), QStringLiteral("0"));
            }
        }
        // Closing with decisions saves the review where the question said.
        const QString saved = fm->autosavePath();
        // The autosave file exists only after close, with a decision, answered Yes, and the
        // question names its path in native separators.
        const bool savedOnClose =
            action == QLatin1String("close") && decide && answer == QLatin1String("Yes");
        QCOMPARE(QFile::exists(saved), savedOnClose);
        if (savedOnClose)
            QVERIFY2(question.contains(QDir::toNativeSeparators(saved)), qPrintable(question));
    }

    // A review saved and opened again, in a window started anew, gives the same working
    // tables: every tick, move and price, on the product page.
    void savedReviewOpensAsItWasSaved()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // decide leaves one supplier decision (s2 unticked) and two product decisions (pRetire
        // kept, pMove moved and repriced).
        decide();
        const QStringList decided = workingRows();
        QVERIFY(fm->cmSaveReview->isVisible());
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-2-save-review"));
        const QString file = QDir(env->path()).filePath(QStringLiteral("review.csv"));
        QString error;
        QVERIFY2(fm->saveReview(file, &error), qPrintable(error));

        // A new window is started, so nothing carries over in memory and the reopened rows come
        // from the file alone.
        fm.reset();
        startWindow();
        QVERIFY(fm->cmOpenReview->isEnabled());
        QVERIFY(fm->openReview(file));
        QCOMPARE(fm->state(), 2);
        QVERIFY(fm->gPrd->isVisible());
        // Opening the review lands on the product page with the working rows equal, text for text,
        // to those before the save.
        QCOMPARE(workingRows(), decided);
        // Every decision counts as one again, so Back still asks.
        QCOMPARE(fm->workflow().working().productDecisions(), 2);
        QCOMPARE(fm->workflow().working().supplierDecisions(), 1);
    }

    // A review whose rows changed in the store since it was saved is refused in one box that
    // names the row's line; the wizard stays on its first page.
    void staleReviewIsRefusedWithItsLine_data()
    {
        QTest::addColumn<QString>("change"); // {SID} stands for the retiring product
        QTest::addColumn<QString>("problem");
        QTest::newRow("price changed")
            << "update TBL_PRODUCT_DETAILS set SELL_PRICE = 9.5 where CID = (select CURRENT_CID from "
               "TBL_PRODUCTS where SID = {SID})"
            << "Product {SID} changed since the plan was made: its sell price is now";
        QTest::newRow("product retired") << "update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = {SID}"
                                         << "Product {SID} is no longer active";
    }
    void staleReviewIsRefusedWithItsLine()
    {
        QFETCH(QString, change);
        QFETCH(QString, problem);
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        decide();
        const QString file = QDir(env->path()).filePath(QStringLiteral("review.csv"));
        QString error;
        QVERIFY2(fm->saveReview(file, &error), qPrintable(error));
        fm.reset();

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The review's lines end in CRLF. The line of pRetire is the first whose fourth
        // comma-separated field is its SID, counted from 1 as the refusal counts it.
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
        int line = 0;
        for (int i = 0; i < lines.size() && !line; ++i)
            if (lines.at(i).section(u',', 3, 3) == QString::number(pRetire))
                line = i + 1;
        // Greater than 2 places the row past the file's leading lines.
        QVERIFY(line > 2);
        // The store is changed after the save, so the review no longer matches it. The table
        // snapshot taken next must come out unchanged after the refused open.
        db->connection().execImmediate(change.replace(QStringLiteral("{SID}"), QString::number(pRetire)));
        const QMap<QString, QStringList> before = tableRows(db->connection());

        startWindow();
        QString box;
        answerBox(QStringLiteral("Ok"), &box);
        // A refused open returns false, shows one box naming the file and the stale line, and
        // leaves state 0 with Next enabled.
        QVERIFY(!fm->openReview(file));
        QVERIFY2(box.startsWith(QStringLiteral("The review %1 was not opened and nothing was changed")
                                    .arg(QDir::toNativeSeparators(file))),
                 qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("\nLine %1: %2")
                                  .arg(line)
                                  .arg(problem.replace(QStringLiteral("{SID}"), QString::number(pRetire)))),
                 qPrintable(box));
        QCOMPARE(fm->state(), 0);
        QVERIFY(!fm->gPrd->isVisible());
        QVERIFY(fm->cmNext->isEnabled());
        QCOMPARE(tableRows(db->connection()), before);
    }

    // Closed half-way with the review saved, started again and the review taken up: the store,
    // the log and the journal come out as from the same decisions made in one sitting.
    void resumedReviewCommitsAsOneSitting()
    {
        TestDatabase other;
        TESTDB_REQUIRE(other);
        const QList<int> ids{s1, s2, alt, pRetire, pMove};
        // Filled in the same order, the second database gets the same ids, which the QCOMPARE
        // confirms. That is what lets the two sittings be compared row for row.
        fillStore(other);
        QCOMPARE((QList<int>{s1, s2, alt, pRetire, pMove}), ids);
        // The lines after `from`, the time stamp, the database's path and the journal's name
        // left out.
        const auto cleanseLines = [](const QStringList &all, qsizetype from, const QString &path,
                                     const QString &journal) {
            QStringList out;
            for (qsizetype i = from; i < all.size(); ++i) {
                // The first 18 characters of each log line are dropped. Lines about the review are
                // skipped, since only the two-sitting run writes them. The paths are replaced by
                // placeholders so the two runs compare.
                QString body = all.at(i).mid(18);
                if (!body.startsWith(QLatin1String("Review ")))
                    out << body.replace(path, QStringLiteral("<database>"))
                               .replace(QDir::toNativeSeparators(journal), QStringLiteral("<journal>"));
            }
            return out;
        };
        const auto journalRecords = [](const QString &path) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return QStringList();
            QStringList out;
            // Each line of the journal is a JSON object. Header, completion and empty lines are
            // skipped, since an empty line parses to an object without a kind.
            for (const QByteArray &line : f.readAll().split('\n')) {
                QJsonObject o = QJsonDocument::fromJson(line).object();
                const QString kind = o.value(QLatin1String("kind")).toString();
                if (kind == QLatin1String("header") || kind == QLatin1String("complete") || kind.isEmpty())
                    continue;
                QJsonObject row = o.value(QLatin1String("row")).toObject();
                // LAST_CHANGED is dropped from each row, and the records are sorted, so the two
                // runs compare regardless of time and order.
                row.remove(QLatin1String("LAST_CHANGED"));
                o.insert(QLatin1String("row"), row);
                out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
            }
            out.sort();
            return out;
        };

        // One sitting.
        qsizetype logStart = testsupport::logFolderLines(env->logDir()).size();
        // With a path given to the window, it opens that database without any registration.
        startWindow(db->path());
        decide();
        commit();
        const QString outcome = fm->lbOutcome->text();
        const QStringList oneSitting = cleanseLines(testsupport::logFolderLines(env->logDir()), logStart,
                                                    db->path(), fm->workflow().lastJournal());
        const QStringList oneJournal = journalRecords(fm->workflow().lastJournal());
        fm.reset();

        // Two sittings: the window closed with the review saved, then taken up again.
        logStart = testsupport::logFolderLines(env->logDir()).size();
        startWindow(other.path());
        decide();
        const QString saved = fm->autosavePath();
        // Yes to the close question saves the review to the autosave path, and the window closes.
        answerBox(QStringLiteral("Yes"));
        fm->close();
        QVERIFY(!fm->isVisible());
        QVERIFY(QFile::exists(saved));
        fm.reset();
        QString offer;
        // On the next start the window offers the saved review; Yes takes it up and goes straight
        // to state 2.
        answerBox(QStringLiteral("Yes"), &offer);
        startWindow(other.path());
        QVERIFY2(offer.contains(QDir::toNativeSeparators(saved)), qPrintable(offer));
        QCOMPARE(fm->state(), 2);
        commit();
        // Committing the resumed review deletes the autosave file, so it is not offered again.
        QVERIFY(!QFile::exists(saved)); // done with: not offered again
        testsupport::writeScreenshot(fm.get(), QStringLiteral("wizard-3-committed"));

        // The outcome text, the log lines from the first cleansed line on, the journal records and
        // both databases' tables without LAST_CHANGED and CREATED must all match the single
        // sitting.
        QCOMPARE(fm->lbOutcome->text(), outcome);
        QVERIFY(fm->lbOutcome->isVisible());
        QVERIFY(oneSitting.contains(outcome));
        QCOMPARE(cleanseLines(testsupport::logFolderLines(env->logDir()), logStart, other.path(),
                              fm->workflow().lastJournal()),
                 oneSitting);
        QCOMPARE(journalRecords(fm->workflow().lastJournal()), oneJournal);
        QVERIFY(!oneJournal.isEmpty());
        QCOMPARE(tableRows(other.connection(), {QStringLiteral("LAST_CHANGED"), QStringLiteral("CREATED")}),
                 tableRows(db->connection(), {QStringLiteral("LAST_CHANGED"), QStringLiteral("CREATED")}));
    }

    // Step two's counter ends at the number of products, each counted once.
    void stepTwoCountsEachProductOnce()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        fm->cmNext->click();
        // The recorder is installed only after the first Next, so it sees step two alone.
        RecordingProgress progress;
        fm->workflow().setProgressFactory(&progress);
        fm->cmNext->click();
        QCOMPARE(fm->state(), 2);
        const int products = fm->workflow().working().productCount();
        QCOMPARE(products, 3);
        QCOMPARE(progress.max, products);
        // The count is 2 + 3 = 5: one step per loaded supplier, then one per product. max is set
        // to the product count alone.
        QCOMPARE(progress.steps, 2 + products); // two suppliers, then the products
    }

    void nothingMatchesEndsTheProgram()
    {
        registerDatabases({QStringLiteral("Main"), db->path()});
        startWindow();
        // 77777 matches no supplier in the store.
        fm->workflow().setSupplierListResource(writeList(env->path(), {"77777"}));
        QString info;
        answerBox(QStringLiteral("Ok"), &info);
        fm->cmNext->click();
        // With nothing matched, the info box ends the program. The window is already hidden when
        // the click returns, with no polling needed.
        QCOMPARE(info, QStringLiteral("Supplier file processed. Nothing to do."));
        QVERIFY(!fm->isVisible());
    }
};

// QTEST_MAIN makes the QApplication that the widgets need. The moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMain)
#include "tst_uMain.moc"
