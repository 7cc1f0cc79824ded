// Batch sales entry details dialog: the question text, the date-and-time mode of
// AskDateTime, the interval panel, and the closed-period check with SP_GET_PERIOD_ID
// on a real embedded database.
#include "controls/ZOCalendar.h"
#include "controls/zoComboBox.h"
#include "dialogs/frm_getUserInputValue.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/DialogTestHelpers.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QWindow>
#include <memory>

namespace
{

double day(int y, int m, int d)
{
    return QDateToDateTime(QDate(y, m, d));
}

/// A database with a closed January 2021, an open February 2021 and a closed 1979.
struct PeriodDatabase {
    TestDatabase db;
    int january = 0;
    int february = 0;
    PeriodDatabase()
    {
        if (!db.isValid())
            return;
        january = db.addPeriod(day(2021, 1, 1), day(2021, 2, 1) - 0.0001, false);
        february = db.addPeriod(day(2021, 2, 1), day(2021, 3, 1) - 0.0001, true);
        db.addPeriod(day(1979, 1, 1), day(1979, 12, 31), false);
    }
    qint64 periods() { return db.scalarInt(QStringLiteral("select count(*) from TBL_ACC_PERIODS")); }
};

} // namespace

class TestUserInputValue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void batchQuestion_data();
    void batchQuestion();
    void batchConfirmation_data();
    void batchConfirmation();
    void askDateTime_data();
    void askDateTime();
    void intervalPanel();
    void userListUsableWhileModal();
    void closedPeriodRefused();
    void typedDateConfirmedWithAltO_data();
    void typedDateConfirmedWithAltO();
    void isClosedPeriod_data();
    void isClosedPeriod();
    void getPeriodIdTransactionState_data();
    void getPeriodIdTransactionState();
    void screenshots();

private:
    /// Shared by the tests: periods are only added, for dates no other test uses.
    PeriodDatabase &periods();
    /// A database whose SP_GET_PERIOD_ID has been dropped, so every call of it fails.
    PeriodDatabase &brokenProcedure();

    testsupport::TempServicesEnv fEnv;
    std::unique_ptr<CLog> fLog;
    std::unique_ptr<PeriodDatabase> fPeriods;
    std::unique_ptr<PeriodDatabase> fBroken;
};

PeriodDatabase &TestUserInputValue::periods()
{
    if (!fPeriods)
        fPeriods = std::make_unique<PeriodDatabase>();
    return *fPeriods;
}

PeriodDatabase &TestUserInputValue::brokenProcedure()
{
    if (!fBroken) {
        fBroken = std::make_unique<PeriodDatabase>();
        if (fBroken->db.isValid()) {
            fBroken->db.connection().clearStatementCache();
            fBroken->db.connection().execImmediate(QStringLiteral("drop procedure SP_GET_PERIOD_ID"));
        }
    }
    return *fBroken;
}

void TestUserInputValue::initTestCase()
{
    QVERIFY(fEnv.isValid());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    fLog = std::make_unique<CLog>();
}

void TestUserInputValue::cleanupTestCase()
{
    fPeriods.reset();
    fBroken.reset();
    fLog.reset();
}

void TestUserInputValue::batchQuestion_data()
{
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("till");
    QTest::addColumn<int>("userID");
    QTest::addColumn<QString>("userText");
    QTest::addColumn<QString>("details");

    QTest::newRow("shift and till") << 2 << 5 << 0 << ""
                                    << " shift 2, till 5";
    QTest::newRow("nothing") << 0 << 0 << 0 << ""
                             << "";
    QTest::newRow("till and user") << 0 << 1 << 3 << "Manager"
                                   << " till 1, user Manager";
    QTest::newRow("user 0 is no user") << 4 << 0 << 0 << "Nobody"
                                       << " shift 4";
    QTest::newRow("negative numbers left out") << -1 << -2 << -1 << "X"
                                               << "";
}

void TestUserInputValue::batchQuestion()
{
    QFETCH(int, shift);
    QFETCH(int, till);
    QFETCH(int, userID);
    QFETCH(QString, userText);
    QFETCH(QString, details);
    const QString expected = QStringLiteral("Add one sales record for each department\r\nfor") + details +
                             QStringLiteral(".\r\nContinue?");
    QCOMPARE(BatchDetailsQuestion(shift, till, userID, userText), expected);

    // The form reads the same from its controls.
    TfmUserInputValue form;
    form.seShift->setValue(shift);
    form.seTill->setValue(till);
    form.cbUser->setItems({QStringLiteral("%1@%2").arg(userID).arg(userText)});
    form.cbUser->setSelectedID(userID);
    QCOMPARE(form.BatchQuestion(), expected);
}

void TestUserInputValue::batchConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("yes closes with OK") << "Yes" << true;
    QTest::newRow("no stays open") << "No" << false;
}

void TestUserInputValue::batchConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, accepted);

    TfmUserInputValue form;
    form.seShift->setValue(2);
    form.seTill->setValue(5);
    form.show();
    QString asked;
    dialogtest::whenModalOf<TMessageForm>([&](TMessageForm *box) {
        asked = box->MsgLabel->text();
        dialogtest::clickOrClose(box, answer);
    });
    form.cmOkClick();
    // The box shows the question's CR LF breaks as plain line breaks.
    QCOMPARE(asked,
             QStringLiteral("Add one sales record for each department\nfor shift 2, till 5.\nContinue?"));
    QCOMPARE(form.result() == QDialog::Accepted, accepted);
    QCOMPARE(form.isVisible(), !accepted);
}

void TestUserInputValue::askDateTime_data()
{
    QTest::addColumn<double>("defaultValue");
    QTest::addColumn<bool>("timeShown");
    QTest::addColumn<QTime>("timeShownValue");
    QTest::addColumn<double>("newDate");
    QTest::addColumn<QTime>("newTime");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("expected");

    const double today = TodayDateTime();
    const double half = 14.5 / 24;
    QTest::newRow("midnight: date only") << today << false << QTime(0, 0) << 0.0 << QTime() << true << today;
    QTest::newRow("14:30: date and time")
        << today + half << true << QTime(14, 30) << 0.0 << QTime() << true << today + half;
    QTest::newRow("changed date and time") << today + half << true << QTime(14, 30) << day(2024, 2, 29)
                                           << QTime(9, 15) << true << day(2024, 2, 29) + 9.25 / 24;
    QTest::newRow("cancelled") << today + half << true << QTime(14, 30) << 0.0 << QTime() << false << 0.0;
}

void TestUserInputValue::askDateTime()
{
    QFETCH(double, defaultValue);
    QFETCH(bool, timeShown);
    QFETCH(QTime, timeShownValue);
    QFETCH(double, newDate);
    QFETCH(QTime, newTime);
    QFETCH(bool, ok);
    QFETCH(double, expected);

    bool labelShown = !timeShown, editShown = !timeShown, batchFieldsShown = true;
    QString caption, label;
    QTime shownTime;
    dialogtest::whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *form) {
        caption = form->windowTitle();
        labelShown = form->label2->isVisible();
        editShown = form->deTime1->isVisible();
        label = form->label2->text();
        shownTime = form->deTime1->time();
        batchFieldsShown = form->seShift->isVisible() || form->seTill->isVisible() ||
                           form->cbUser->isVisible() || form->lblTill->isVisible() ||
                           form->lbUser->isVisible() || form->pnInterval->isVisible();
        if (newDate > 0)
            form->deDate1->setDate(newDate);
        if (newTime.isValid())
            form->deTime1->setTime(newTime);
        dialogtest::clickOrClose(form, ok ? QStringLiteral("Ok") : QStringLiteral("Cancel"));
    });
    const double result = AskDateTime(nullptr, QStringLiteral("Select a date"), defaultValue);
    QCOMPARE(caption, QStringLiteral("Select a date"));
    QCOMPARE(labelShown, timeShown);
    QCOMPARE(editShown, timeShown);
    QCOMPARE(label, QStringLiteral("Time:"));
    QCOMPARE(shownTime, timeShownValue);
    QVERIFY(!batchFieldsShown);
    QVERIFY(qAbs(result - expected) < 1e-8);
}

void TestUserInputValue::intervalPanel()
{
    TfmUserInputValue form;
    TZOComboBox *cb = form.cbIntervalType;
    QCOMPARE(cb->Items().texts(),
             (QStringList{QStringLiteral("0@Use Manual Date Range"), QStringLiteral("1@Days(s)"),
                          QStringLiteral("2@Week(s)"), QStringLiteral("3@Month(s)")}));
    QCOMPARE(cb->SelectedID(), 0);
    QCOMPARE(cb->edit()->text(), QStringLiteral("Use Manual Date Range"));
    QVERIFY(form.pnInterval->isHidden());
    QCOMPARE(form.cbUser->SelectedID(), -1);
    QVERIFY(!form.cbUser->ShowFooter());

    cb->setSelectedID(2);
    QVERIFY(!form.Label3->isHidden() && !form.seInterval->isHidden() && !form.Label4->isHidden());
    cb->SelectFirst();
    QVERIFY(form.Label3->isHidden() && form.seInterval->isHidden() && form.Label4->isHidden());
    cb->SelectLast();
    QVERIFY(!form.seInterval->isHidden());
    QCOMPARE(form.seInterval->minimum(), 1);
    QCOMPARE(form.seInterval->maximum(), 12);
    QCOMPARE(form.seInterval->value(), 1);
}

void TestUserInputValue::userListUsableWhileModal()
{
    TfmUserInputValue form;
    form.cbUser->setItems(
        {QStringLiteral("1@Admin"), QStringLiteral("3@Manager"), QStringLiteral("4@Cashier")});
    QString picked;
    int pickedID = -1;
    dialogtest::whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *f) {
        f->cbUser->ButtonClick(f->cbUser->button());
        TZOComboGrid *g = f->cbUser->dropOut()->sgData;
        // Through the window system, where a modal dialog blocks the windows outside its family.
        const QPoint at = g->viewport()->mapTo(g->window(), g->visualRect(g->model()->index(2, 1)).center());
        QTest::mouseClick(g->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        picked = f->cbUser->edit()->text();
        pickedID = f->cbUser->SelectedID();
        dialogtest::clickOrClose(f, QStringLiteral("Cancel"));
    });
    form.exec();
    QCOMPARE(picked, QStringLiteral("Manager"));
    QCOMPARE(pickedID, 3);
}

void TestUserInputValue::closedPeriodRefused()
{
    PeriodDatabase &pdb = periods();
    TESTDB_REQUIRE(pdb.db);
    FbQuery q(pdb.db.connection());

    QString error;
    bool stayedOpen = false;
    dialogtest::whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *form) {
        dialogtest::whenModalOf<TMessageForm>([&](TMessageForm *box) {
            error = box->MsgLabel->text();
            dialogtest::clickOrClose(box, QStringLiteral("Ok"));
        });
        form->cmOk->click();
        stayedOpen = form->isVisible() && form->deDate1->Date() == day(2021, 1, 15);
        dialogtest::clickOrClose(form, QStringLiteral("Cancel"));
    });
    QCOMPARE(AskDateTime(&q, QStringLiteral("Select a date"), day(2021, 1, 15)), 0.0);
    QCOMPARE(error, QStringLiteral("The selected date is within a closed period"));
    QVERIFY(stayedOpen);

    // A date in an open period closes with OK.
    dialogtest::whenModalOf<TfmUserInputValue>(
        [&](TfmUserInputValue *form) { dialogtest::clickOrClose(form, QStringLiteral("Ok")); });
    QCOMPARE(AskDateTime(&q, QStringLiteral("Select a date"), day(2021, 2, 10)), day(2021, 2, 10));
}

void TestUserInputValue::typedDateConfirmedWithAltO_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<double>("expected");
    QTest::newRow("open period typed") << "10/02/2021" << false << day(2021, 2, 10);
    QTest::newRow("closed period typed over an open default") << "15/01/2021" << true << 0.0;
}

// Alt+O presses OK without the date edit losing the focus: the typed date is what is checked
// and returned, not the one shown before typing.
void TestUserInputValue::typedDateConfirmedWithAltO()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(double, expected);

    PeriodDatabase &pdb = periods();
    TESTDB_REQUIRE(pdb.db);
    FbQuery q(pdb.db.connection());

    QString error;
    double shownAfterRefusal = 0;
    dialogtest::whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *form) {
        QVERIFY(QTest::qWaitForWindowActive(form));
        QLineEdit *edit = form->deDate1->edit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        if (refused) {
            dialogtest::whenModalOf<TMessageForm>([&](TMessageForm *box) {
                error = box->MsgLabel->text();
                dialogtest::clickOrClose(box, QStringLiteral("Ok"));
            });
        }
        QTest::keyClick(edit, Qt::Key_O, Qt::AltModifier);
        // The mnemonic clicks the button a moment later, as a click shown on screen.
        QTRY_VERIFY(!form->isVisible() || !error.isEmpty());
        if (form->isVisible()) {
            shownAfterRefusal = form->deDate1->Date();
            dialogtest::clickOrClose(form, QStringLiteral("Cancel"));
        }
    });
    QCOMPARE(AskDateTime(&q, QStringLiteral("Select a date"), day(2021, 2, 20)), expected);
    QCOMPARE(error, refused ? QStringLiteral("The selected date is within a closed period") : QString());
    if (refused)
        QCOMPARE(shownAfterRefusal, day(2021, 1, 15));
}

void TestUserInputValue::isClosedPeriod_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("periodsAdded");

    QTest::newRow("closed period") << day(2021, 1, 15) << true << 0;
    QTest::newRow("last day of a closed period, late") << day(2021, 1, 31) + 0.9 << true << 0;
    QTest::newRow("open period") << day(2021, 2, 1) << false << 0;
    QTest::newRow("before 1980 never closed") << day(1979, 6, 15) << false << 0;
    QTest::newRow("no period row: procedure opens one") << day(2022, 7, 15) << false << 1;
}

void TestUserInputValue::isClosedPeriod()
{
    QFETCH(double, date);
    QFETCH(bool, closed);
    QFETCH(int, periodsAdded);

    PeriodDatabase &pdb = periods();
    TESTDB_REQUIRE(pdb.db);
    FbQuery q(pdb.db.connection());
    const qint64 before = pdb.periods();
    QCOMPARE(IsClosedPeriod(q, date), closed);
    QCOMPARE(pdb.periods(), before + periodsAdded);
    QVERIFY(!pdb.db.connection().inTransaction());
    QVERIFY(!q.active());
    if (periodsAdded) {
        // The new period is committed and covers the date.
        auto other = pdb.db.newConnection();
        FbQuery q2(*other);
        q2.setSQL(
            QStringLiteral("select count(*) from TBL_ACC_PERIODS where :D between START_DATE and END_DATE"));
        q2.paramByName(QStringLiteral("D")).setAsDateTime(date);
        q2.open();
        QCOMPARE(q2.fields(0).asInteger(), qint64(1));
    }
}

void TestUserInputValue::getPeriodIdTransactionState_data()
{
    QTest::addColumn<bool>("outer");
    QTest::addColumn<bool>("failing");
    QTest::newRow("own transaction") << false << false;
    QTest::newRow("outer transaction") << true << false;
    QTest::newRow("own transaction, procedure fails") << false << true;
    QTest::newRow("outer transaction, procedure fails") << true << true;
}

void TestUserInputValue::getPeriodIdTransactionState()
{
    QFETCH(bool, outer);
    QFETCH(bool, failing);

    PeriodDatabase &pdb = failing ? brokenProcedure() : periods();
    TESTDB_REQUIRE(pdb.db);
    FbConnection &conx = pdb.db.connection();
    FbQuery q(conx);
    const int logLines = int(testsupport::currentLogText().count(QLatin1Char('\n')));
    const auto callerRows = [&](FbQuery &query) {
        query.close();
        query.setSQL(
            QStringLiteral("select count(*) from TBL_ACC_PERIODS where DESCRIPTION = 'caller work'"));
        query.open();
        const qint64 n = query.fields(0).asInteger();
        query.close();
        return n;
    };
    if (outer) {
        // The caller's own uncommitted work before the call.
        conx.startTransaction();
        q.setSQL(QStringLiteral("insert into TBL_ACC_PERIODS (PERIOD_ID, DESCRIPTION, START_DATE, END_DATE) "
                                "values (900001, 'caller work', :S, :E)"));
        q.paramByName(QStringLiteral("S")).setAsDateTime(day(2040, 1, 1));
        q.paramByName(QStringLiteral("E")).setAsDateTime(day(2040, 1, 31));
        q.execSQL();
        q.close();
    }

    const qint64 id = GetPeriodID(q, day(2021, 2, 14));
    QCOMPARE(id, failing ? 0 : qint64(pdb.february));
    QCOMPARE(conx.inTransaction(), outer);
    QVERIFY(!q.active());
    QCOMPARE(int(testsupport::currentLogText().count(QLatin1Char('\n'))) > logLines, failing);
    if (outer) {
        // The outer transaction is still usable, and the caller's work is still in it, uncommitted.
        q.setSQL(QStringLiteral("select count(*) from TBL_ACC_PERIODS"));
        q.open();
        QVERIFY(q.fields(0).asInteger() >= 3);
        q.close();
        QCOMPARE(callerRows(q), qint64(1));
        // A period the procedure opens inside the caller's transaction is the caller's to keep.
        if (!failing) {
            const qint64 added = GetPeriodID(q, day(2041, 6, 15));
            QVERIFY(added > 0);
            QCOMPARE(conx.inTransaction(), true);
        }
        auto other = pdb.db.newConnection();
        FbQuery seen(*other);
        QCOMPARE(callerRows(seen), qint64(0));
        conx.rollback();
        // Rolled back by the caller: neither its own row nor the procedure's period remains.
        QCOMPARE(callerRows(seen), qint64(0));
        seen.setSQL(QStringLiteral("select count(*) from TBL_ACC_PERIODS where START_DATE >= :D"));
        seen.paramByName(QStringLiteral("D")).setAsDateTime(day(2041, 1, 1));
        seen.open();
        QCOMPARE(seen.fields(0).asInteger(), qint64(0));
        seen.close();
    }
    if (failing)
        QCOMPARE(IsClosedPeriod(q, day(2023, 5, 5)), false); // period 0: no row, counts as open
}

void TestUserInputValue::screenshots()
{
    TfmUserInputValue form;
    form.deDate1->setDate(day(2025, 3, 14));
    form.seShift->setValue(2);
    form.seTill->setValue(5);
    form.cbUser->setItems(
        {QStringLiteral("1@Admin"), QStringLiteral("3@Manager"), QStringLiteral("4@Cashier")});
    form.cbUser->setSelectedID(3);
    form.pnInterval->show();
    form.cbIntervalType->setSelectedID(2);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString batch = testsupport::writeScreenshot(&form, QStringLiteral("userInputValue_batch"));
    QVERIFY(QFile::exists(batch));

    QString dateMode;
    dialogtest::whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *f) {
        dateMode = testsupport::writeScreenshot(f, QStringLiteral("userInputValue_askDateTime"));
        dialogtest::clickOrClose(f, QStringLiteral("Cancel"));
    });
    AskDateTime(nullptr, QStringLiteral("Select a date"), day(2025, 3, 14) + 14.5 / 24);
    QVERIFY(QFile::exists(dateMode));
}

QTEST_MAIN(TestUserInputValue)
#include "tst_userInputValue.moc"
