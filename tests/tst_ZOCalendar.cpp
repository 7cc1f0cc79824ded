// Date picker: the control's events and the drop-down calendar's grids, menu and closing rules.
#include "controls/ZOCalendar.h"
#include "services/AdvDialogs.h"
#include "services/Notice.h"
#include "services/uUtils.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{

TDateTime dt(int y, int m, int d)
{
    // A whole day with no time part. Tests add a fraction such as 0.5 to get a time of day.
    return QDateToDateTime(QDate(y, m, d));
}

class NoticeRecorder final : public INoticeSink
{
public:
    QStringList errors;
    // Collects error notices so tests can compare them, such as the "Invalid Date" raised on
    // leaving the edit.
    void showError(const QString &msg) override { errors << msg; }
    void showInfo(const QString &) override {}
    // Every confirmation is answered with 7.
    int confirm(const QString &) override { return 7; }
};

// Binds the control's events to member functions so their identity can be compared.
class EventLog : public QObject
{
public:
    QStringList calls;
    QList<QObject *> senders;
    // The colour handed out by getColour. darkGreen is what the getColour test expects to see.
    QColor colour = Qt::darkGreen;
    void changed(QObject *s)
    {
        calls << QStringLiteral("changed");
        senders << s;
    }
    void entered(QObject *s)
    {
        calls << QStringLiteral("enter");
        senders << s;
    }
    // Fits the TGetColourEvent handler shape. The sender and the date are ignored.
    void getColour(QObject *, TDateTime, QColor &c) { c = colour; }
};

// A shown, active form holding one date picker and another edit to move the focus to.
struct Form {
    QWidget w;
    TZOCalendar *cal;
    QLineEdit *other;
    Form()
    {
        auto *lay = new QVBoxLayout(&w);
        cal = new TZOCalendar(&w);
        other = new QLineEdit(&w);
        lay->addWidget(cal);
        lay->addWidget(other);
        w.resize(200, 80);
        w.show();
        w.activateWindow();
        // Focus and deactivation tests need this window active. A failure is only warned about,
        // and the later checks then show it.
        if (!QTest::qWaitForWindowActive(&w))
            qWarning("test form did not become active");
    }
};

TFrmCalendar *openDropDown(TZOCalendar *cal)
{
    // Goes through the control's own button handler, then fetches the drop-down it created. The
    // result may be null if none opened.
    cal->ButtonClick(cal->button());
    TFrmCalendar *dd = cal->dropDown();
    // Waiting for exposure lets clicks and activation reach the drop-down.
    if (dd && !QTest::qWaitForWindowExposed(dd))
        qWarning("drop-down was not exposed");
    return dd;
}

} // namespace

class TestZOCalendar : public QObject
{
    Q_OBJECT
    NoticeRecorder notices;

private slots:
    // One recorder serves the whole test case, and init empties it before every test.
    void initTestCase() { setNoticeSink(&notices); }
    void cleanupTestCase() { setNoticeSink(nullptr); }
    void init() { notices.errors.clear(); }

    void dayGrid_data();
    void dayGrid();
    void timeOfDayKeepsSelection();
    void monthClick_data();
    void monthClick();
    void sameMonthCellTwiceAcrossDropDowns();
    void monthDoubleClick();
    void dayClicks();
    void yearChanges_data();
    void yearChanges();
    void quickDates_data();
    void quickDates();
    void cancelByDeactivation();
    void selectedButton_data();
    void selectedButton();
    void openOnDate_data();
    void openOnDate();
    void enterKey_data();
    void enterKey();
    void typedTextOnExit_data();
    void typedTextOnExit();
    void getColour();
    void disabled();
    void buttonColour_data();
    void buttonColour();
    void screenshots();
};

void TestZOCalendar::dayGrid_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<int>("selCol");
    // selCol and selRow place the date in the grid. 15 March 2021 lies 21 days after 22 February,
    // so it is at column 21 % 7 = 0, row 21 / 7 = 3.
    QTest::addColumn<int>("selRow");
    // 1 March 2021 is a Monday: a whole row of February comes first.
    QTest::newRow("month starts on Monday") << QDate(2021, 3, 15) << QDate(2021, 2, 22) << 0 << 3;
    // 1 June 2021 is a Tuesday.
    QTest::newRow("month starts on Tuesday") << QDate(2021, 6, 10) << QDate(2021, 5, 31) << 3 << 1;
    // 1 August 2021 is a Sunday.
    QTest::newRow("month starts on Sunday") << QDate(2021, 8, 1) << QDate(2021, 7, 26) << 6 << 0;
    // February 2021 fills four rows exactly: the last row is wholly March.
    QTest::newRow("last row in next month") << QDate(2021, 2, 28) << QDate(2021, 1, 25) << 6 << 4;
    // February 2024 starts on a Thursday, so the grid begins on Monday 29 January. 29 February is
    // 31 days later: column 3, row 4.
    QTest::newRow("leap February") << QDate(2024, 2, 29) << QDate(2024, 1, 29) << 3 << 4;
}

void TestZOCalendar::dayGrid()
{
    QFETCH(QDate, date);
    QFETCH(QDate, start);
    QFETCH(int, selCol);
    QFETCH(int, selRow);

    TFrmCalendar dd;
    dd.setDate(QDateToDateTime(date));
    // Forty-two cells, six rows of seven, read in row order from start.
    for (int i = 0; i < 42; ++i) {
        const QDate day = start.addDays(i);
        const bool outside = day.month() != date.month();
        // Each cell holds the date's serial value, the day of the month, and 1 for a day outside
        // the shown month. For March 2021 the first cell is 22 February, marked 1.
        const QString expected =
            QStringLiteral("%1,%2,%3").arg(qint64(QDateToDateTime(day))).arg(day.day()).arg(outside ? 1 : 0);
        QCOMPARE(dd.sgDay->cell(i % 7, i / 7), expected);
    }
    // The grid begins on a Monday before the 1st, so a month starting on a Monday gets a full row
    // of the month before.
    QCOMPARE(start.dayOfWeek(), 1);
    QVERIFY(start < QDate(date.year(), date.month(), 1));
    QCOMPARE(dd.sgDay->col(), selCol);
    QCOMPARE(dd.sgDay->row(), selRow);
    // The month grid is two columns by six rows. Month m sits at column (m - 1) % 2, row (m - 1) /
    // 2, so March is column 0, row 1.
    QCOMPARE(dd.sgMon->col(), (date.month() - 1) % 2);
    QCOMPARE(dd.sgMon->row(), (date.month() - 1) / 2);
    QCOMPARE(dd.ebYear->text(), QString::number(date.year()));
    // The selected-date button shows the date as dd MMM yyyy in the default locale.
    QCOMPARE(dd.cmSelected->text(), QLocale().toString(date, QStringLiteral("dd MMM yyyy")));
}

void TestZOCalendar::timeOfDayKeepsSelection()
{
    TFrmCalendar dd;
    dd.setDate(dt(2021, 3, 15));
    // 15 March 2021 is at column 0, row 3. The next date should leave that selection in place.
    QCOMPARE(dd.sgDay->row(), 3);
    // A date with a time of day selects no cell: the previous selection stays.
    dd.setDate(dt(2021, 3, 3) + 0.5);
    QCOMPARE(dd.sgDay->col(), 0);
    QCOMPARE(dd.sgDay->row(), 3);
    // The date keeps its time of day even though the grid selection did not move.
    QCOMPARE(dd.Date(), dt(2021, 3, 3) + 0.5);
}

void TestZOCalendar::monthClick_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<int>("month");
    QTest::addColumn<QDate>("expected");
    // The day is clamped to the target month's last day: 31 January goes to 28 February, or to 29
    // February in 2024.
    QTest::newRow("31 Jan to Feb") << QDate(2021, 1, 31) << 2 << QDate(2021, 2, 28);
    QTest::newRow("31 Jan to Feb, leap year") << QDate(2024, 1, 31) << 2 << QDate(2024, 2, 29);
    QTest::newRow("31 Mar to Apr") << QDate(2021, 3, 31) << 4 << QDate(2021, 4, 30);
    QTest::newRow("15 Mar to Dec") << QDate(2021, 3, 15) << 12 << QDate(2021, 12, 15);
    // The year stays the same: 30 November moving to January lands on 30 January of the same year.
    QTest::newRow("30 Nov to Jan") << QDate(2021, 11, 30) << 1 << QDate(2021, 1, 30);
}

void TestZOCalendar::monthClick()
{
    QFETCH(QDate, from);
    QFETCH(int, month);
    QFETCH(QDate, expected);
    TZOCalendar cal;
    // A quarter day of time is added so the test can see the month change drop it.
    cal.setDate(QDateToDateTime(from) + 0.25);
    TFrmCalendar *dd = openDropDown(&cal);
    QVERIFY(dd);
    dd->sgMon->clickCell((month - 1) % 2, (month - 1) / 2);
    // The month change builds a plain date: the time of day goes.
    QCOMPARE(dd->Date(), QDateToDateTime(expected));
    // The control records the clicked month cell in fLastCol and fLastRow.
    QCOMPARE(cal.fLastCol, (month - 1) % 2);
    QCOMPARE(cal.fLastRow, (month - 1) / 2);
    dd->close();
}

void TestZOCalendar::sameMonthCellTwiceAcrossDropDowns()
{
    Form f;
    TZOCalendar *cal = f.cal;
    // A new control has no month cell recorded yet.
    QCOMPARE(cal->fLastCol, -1);
    cal->setDate(dt(2021, 3, 15));
    TFrmCalendar *dd = openDropDown(cal);
    dd->sgMon->clickCell(1, 0); // February
    QCOMPARE(dd->Date(), dt(2021, 2, 15));
    // cmSelectedClick hands the drop-down's date back to the control and closes the drop-down.
    dd->cmSelectedClick(dd->cmSelected);
    QTRY_VERIFY(!cal->dropDown());
    QCOMPARE(cal->Date(), dt(2021, 2, 15));

    // A second drop-down of the same control: the same cell again does nothing.
    cal->setDate(dt(2021, 3, 15));
    dd = openDropDown(cal);
    // fLastCol and fLastRow still name February from the previous drop-down, so this click is
    // ignored.
    dd->sgMon->clickCell(1, 0);
    QCOMPARE(dd->Date(), dt(2021, 3, 15));
    // Another cell, then February again, works.
    dd->sgMon->clickCell(0, 0);
    QCOMPARE(dd->Date(), dt(2021, 1, 15));
    dd->sgMon->clickCell(1, 0);
    QCOMPARE(dd->Date(), dt(2021, 2, 15));
    dd->close();
}

void TestZOCalendar::monthDoubleClick()
{
    Form f;
    f.cal->setDate(dt(2021, 3, 15));
    TFrmCalendar *dd = openDropDown(f.cal);
    QPointer<TFrmCalendar> guard(dd);
    // The click that precedes a double click has already moved to June.
    dd->sgMon->clickCell(1, 2);
    // The double click closes the drop-down and hands back the first of the month, not the day
    // carried over.
    dd->sgMon->doubleClickCell(1, 2);
    QTRY_VERIFY(!guard);
    QCOMPARE(f.cal->Date(), dt(2021, 6, 1));
    QCOMPARE(f.cal->edit()->text(), DateToText(QString(), false, dt(2021, 6, 1)));
}

void TestZOCalendar::dayClicks()
{
    Form f;
    f.cal->setDate(dt(2021, 3, 15));
    TFrmCalendar *dd = openDropDown(f.cal);
    QPointer<TFrmCalendar> guard(dd);
    // A day of the previous month moves the view there; the drop-down stays open.
    dd->sgDay->clickCell(0, 0);
    // Column 0, row 0 of the March grid is 22 February. Clicking it switches the view to February,
    // whose month cell is at column 1.
    QCOMPARE(dd->Date(), dt(2021, 2, 22));
    QCOMPARE(dd->sgMon->col(), 1);
    // The rebuilt grid starts on Monday 25 January, a day outside February, hence "25,1".
    QCOMPARE(dd->sgDay->cell(0, 0).section(QLatin1Char(','), 1), QStringLiteral("25,1"));
    QVERIFY(guard && guard->isVisible());
    // Clicks inside the drop-down change only its own date. The control keeps 15 March until a
    // date is handed back.
    QCOMPARE(f.cal->Date(), dt(2021, 3, 15));

    // Real mouse clicks: a click on the day, then a double click closes and hands it back.
    const QRect r = dd->sgDay->cellRect(2, 2); // Wednesday 10 February
    // A real single click only selects. The control's date changes on the double click below.
    QTest::mouseClick(dd->sgDay, Qt::LeftButton, {}, r.center());
    QCOMPARE(dd->Date(), dt(2021, 2, 10));
    QTest::mouseDClick(dd->sgDay, Qt::LeftButton, {}, r.center());
    QTRY_VERIFY(!guard);
    QCOMPARE(f.cal->Date(), dt(2021, 2, 10));
}

void TestZOCalendar::yearChanges_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QDate>("expected");
    QTest::addColumn<bool>("keepsTime");
    // Moving the year from 29 February clamps to 28 February 2025 and keeps the time of day.
    QTest::newRow("next year from 29 Feb") << QDate(2024, 2, 29) << "next" << QDate(2025, 2, 28) << true;
    QTest::newRow("previous year") << QDate(2021, 3, 15) << "prev" << QDate(2020, 3, 15) << true;
    // A typed year builds a plain date, so the 0.75 of time is lost.
    QTest::newRow("typed year") << QDate(2021, 3, 15) << "1999" << QDate(1999, 3, 15) << false;
    QTest::newRow("typed year, leap day") << QDate(2024, 2, 29) << "2020" << QDate(2020, 2, 29) << false;
    // A typed year that has no 29 February leaves the date, time included, unchanged rather than
    // clamping.
    QTest::newRow("typed year without 29 Feb") << QDate(2024, 2, 29) << "2023" << QDate(2024, 2, 29) << true;
    // Years below 1, above 9999 or not numeric are ignored, and no error notice is raised.
    QTest::newRow("typed zero") << QDate(2021, 3, 15) << "0" << QDate(2021, 3, 15) << true;
    QTest::newRow("typed negative") << QDate(2021, 3, 15) << "-5" << QDate(2021, 3, 15) << true;
    QTest::newRow("typed text") << QDate(2021, 3, 15) << "abc" << QDate(2021, 3, 15) << true;
    QTest::newRow("typed beyond 9999") << QDate(2021, 3, 15) << "12000" << QDate(2021, 3, 15) << true;
    // Only the low 16 bits of the typed number count: 67557 is 65536 + 2021.
    QTest::newRow("typed year cut to 16 bits")
        << QDate(2024, 3, 15) << "67557" << QDate(2021, 3, 15) << false;
}

void TestZOCalendar::yearChanges()
{
    QFETCH(QDate, from);
    QFETCH(QString, action);
    QFETCH(QDate, expected);
    QFETCH(bool, keepsTime);
    TFrmCalendar dd;
    // Three quarters of a day of time show which changes keep the time and which build a plain
    // date.
    dd.setDate(QDateToDateTime(from) + 0.75);
    if (action == QLatin1String("next"))
        dd.cmNxYear->click();
    else if (action == QLatin1String("prev"))
        dd.cmPvYear->click();
    else
        dd.ebYear->setText(action);
    QCOMPARE(dd.Date(), QDateToDateTime(expected) + (keepsTime ? 0.75 : 0.0));
    // Rejected years must not reach the notice sink.
    QVERIFY(notices.errors.isEmpty());
}

void TestZOCalendar::quickDates_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<TDateTime>("expected");
    // Today and Yesterday come from the clock. The other entries are computed from the control's
    // date, 15 March 2021.
    const TDateTime today = TodayDateTime();
    QTest::newRow("1") << 1 << "Today" << today;
    QTest::newRow("2") << 2 << "Yesterday" << today - 1;
    QTest::newRow("3") << 3 << "Start of Month" << dt(2021, 3, 1);
    QTest::newRow("4") << 4 << "End of Month" << dt(2021, 3, 31);
    QTest::newRow("5") << 5 << "Start of Year" << dt(2021, 1, 1);
    QTest::newRow("6") << 6 << "End of Year" << dt(2021, 12, 31);
    // The fiscal-year entries give the calendar year in this setup.
    QTest::newRow("7") << 7 << "Start of Fiscal Year" << dt(2021, 1, 1);
    QTest::newRow("8") << 8 << "End of Fiscal Year" << dt(2021, 12, 31);
}

void TestZOCalendar::quickDates()
{
    QFETCH(int, tag);
    QFETCH(QString, caption);
    QFETCH(TDateTime, expected);
    Form f;
    f.cal->setDate(dt(2021, 3, 15) + 0.5);
    TFrmCalendar *dd = openDropDown(f.cal);
    QPointer<TFrmCalendar> guard(dd);
    const QList<QAction *> actions = dd->pm->actions();
    // The menu holds eight entries, each carrying its 1-based position as its data.
    QCOMPARE(actions.size(), 8);
    QAction *item = actions.at(tag - 1);
    QCOMPARE(item->text(), caption);
    QCOMPARE(item->data().toInt(), tag);
    // Triggering an entry hands its date back and closes the drop-down, replacing the control's
    // date and its half day of time.
    item->trigger();
    QTRY_VERIFY(!guard);
    QCOMPARE(f.cal->Date(), expected);
}

void TestZOCalendar::cancelByDeactivation()
{
    Form f;
    EventLog log;
    f.cal->setDate(dt(2021, 3, 15));
    // onChanged is hooked so the test can show that cancelling raises no change event.
    f.cal->setOnChanged(TChangeEvent(&log, &EventLog::changed));
    const QString text = f.cal->edit()->text();
    TFrmCalendar *dd = openDropDown(f.cal);
    QPointer<TFrmCalendar> guard(dd);
    // The drop-down must be active first, or activating the form would not deactivate it.
    QTRY_VERIFY(dd->isActiveWindow());
    dd->sgDay->clickCell(3, 1); // another day in the drop-down
    QCOMPARE(dd->Date(), dt(2021, 3, 4));

    // Activating the control's own form closes the drop-down without handing back.
    f.w.activateWindow();
    QTRY_VERIFY(!guard);
    QCOMPARE(f.cal->Date(), dt(2021, 3, 15));
    QCOMPARE(f.cal->edit()->text(), text);
    QVERIFY(log.calls.isEmpty());

    // Escape cancels the same way.
    dd = openDropDown(f.cal);
    guard = dd;
    dd->sgDay->clickCell(3, 1);
    // Escape is sent to the drop-down itself.
    QTest::keyClick(dd, Qt::Key_Escape);
    QTRY_VERIFY(!guard);
    QCOMPARE(f.cal->Date(), dt(2021, 3, 15));
}

void TestZOCalendar::selectedButton_data()
{
    QTest::addColumn<TDateTime>("date");
    QTest::addColumn<bool>("allowAll");
    QTest::addColumn<bool>("accepted");
    // The Selected button refuses 1 January 1980 and earlier unless all dates are allowed.
    QTest::newRow("2 Jan 1980") << dt(1980, 1, 2) << false << true;
    QTest::newRow("1 Jan 1980 refused") << dt(1980, 1, 1) << false << false;
    QTest::newRow("1975 refused") << dt(1975, 6, 1) << false << false;
    QTest::newRow("1975 with all dates") << dt(1975, 6, 1) << true << true;
}

void TestZOCalendar::selectedButton()
{
    QFETCH(TDateTime, date);
    QFETCH(bool, allowAll);
    QFETCH(bool, accepted);
    Form f;
    f.cal->setAllowAllDates(allowAll);
    f.cal->setDate(dt(2021, 3, 15));
    TFrmCalendar *dd = openDropDown(f.cal);
    QPointer<TFrmCalendar> guard(dd);
    dd->setDate(date);
    QString shown;
    if (!accepted) {
        // A refused date shows a modal message box. Its text is read and the box closed so the
        // click can return.
        testsupport::whenModal([&shown](QWidget *modal) {
            if (auto *box = qobject_cast<TMessageForm *>(modal))
                shown = box->MsgLabel->text();
            modal->close();
        });
    }
    QTest::mouseClick(dd->cmSelected, Qt::LeftButton);
    if (accepted) {
        QTRY_VERIFY(!guard);
        QCOMPARE(f.cal->Date(), date);
    } else {
        QCOMPARE(shown, QStringLiteral("Invalid Date"));
        // After a refusal the drop-down stays open and the control keeps its date.
        QVERIFY(guard && guard->isVisible());
        QCOMPARE(f.cal->Date(), dt(2021, 3, 15));
        dd->close();
    }
}

void TestZOCalendar::openOnDate_data()
{
    QTest::addColumn<bool>("allowAll");
    QTest::addColumn<TDateTime>("date");
    QTest::addColumn<TDateTime>("shown");
    // Unless all dates are allowed, a zero date or one before 1980 opens the drop-down on today
    // and writes today to the control too.
    QTest::newRow("no date opens on today") << false << 0.0 << TodayDateTime();
    QTest::newRow("1979 opens on today") << false << dt(1979, 12, 31) << TodayDateTime();
    QTest::newRow("all dates: day 0") << true << 0.0 << 0.0;
    QTest::newRow("all dates: 1979") << true << dt(1979, 12, 31) << dt(1979, 12, 31);
    // Opening keeps 1 January 1980, although the Selected button refuses that date.
    QTest::newRow("1 Jan 1980 stays") << false << dt(1980, 1, 1) << dt(1980, 1, 1);
}

void TestZOCalendar::openOnDate()
{
    QFETCH(bool, allowAll);
    QFETCH(TDateTime, date);
    QFETCH(TDateTime, shown);
    Form f;
    EventLog log;
    f.cal->setAllowAllDates(allowAll);
    f.cal->setDate(date);
    f.cal->setOnChanged(TChangeEvent(&log, &EventLog::changed));
    TFrmCalendar *dd = openDropDown(f.cal);
    // Both sides are checked: the drop-down and the control now hold the same date.
    QCOMPARE(dd->Date(), shown);
    QCOMPARE(f.cal->Date(), shown);
    // Falling back to today raises no event and leaves the text alone.
    QVERIFY(log.calls.isEmpty());
    // The drop-down hangs directly below the control.
    QCOMPARE(dd->pos(), f.cal->mapToGlobal(QPoint(0, f.cal->height())));
    // The drop-down has a fixed size of 230 by 200.
    QCOMPARE(dd->size(), QSize(230, 200));
    dd->close();
}

void TestZOCalendar::enterKey_data()
{
    QTest::addColumn<bool>("sameRoutine");
    QTest::newRow("different routines") << false;
    QTest::newRow("same routine") << true;
}

void TestZOCalendar::enterKey()
{
    QFETCH(bool, sameRoutine);
    Form f;
    EventLog log, other;
    f.cal->setOnChanged(TChangeEvent(&log, &EventLog::changed));
    // The same routine on another object still counts as the same routine, also
    // after the event has been copied.
    const TEnterPressedEvent enter = sameRoutine ? TEnterPressedEvent(&other, &EventLog::changed)
                                                 : TEnterPressedEvent(&log, &EventLog::entered);
    // A copy of the event is installed, so the same-routine comparison must survive copying.
    TEnterPressedEvent copy = enter;
    f.cal->setOnEnterPressed(copy);
    QLineEdit *edit = f.cal->edit();
    edit->setFocus();
    // The day comes first in this text: 1/7/2021 becomes 1 July 2021.
    edit->setText(QStringLiteral("1/7/2021"));
    QSignalSpy returnPressed(edit, &QLineEdit::returnPressed);
    QTest::keyClick(edit, Qt::Key_Return);

    QCOMPARE(f.cal->Date(), dt(2021, 7, 1));
    // The control takes the Return key, so the line edit never emits returnPressed.
    QCOMPARE(returnPressed.count(), 0); // consumed
    if (sameRoutine) {
        // When the Enter handler is the same member function as onChanged, it is not called again,
        // even though it is bound to another object.
        QCOMPARE(log.calls, QStringList({QStringLiteral("changed")}));
        QVERIFY(other.calls.isEmpty());
    } else {
        QCOMPARE(log.calls, QStringList({QStringLiteral("changed"), QStringLiteral("enter")}));
        // onChanged reports the control as sender, and the Enter handler reports the edit.
        QCOMPARE(log.senders.at(0), f.cal);
        QCOMPARE(log.senders.at(1), edit);
    }
}

void TestZOCalendar::typedTextOnExit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("allowAll");
    QTest::addColumn<TDateTime>("expected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // A run of eight digits is read as day, month and year and shown with separators.
    QTest::newRow("valid") << "15062021" << false << dt(2021, 6, 15) << "15/06/2021"
                           << "";
    // An impossible date clears both the edit and the date and raises one "Invalid Date" notice.
    QTest::newRow("invalid") << "31/11/2025" << false << 0.0 << ""
                             << "Invalid Date";
    QTest::newRow("empty") << "" << false << 0.0 << ""
                           << "";
    // With all dates allowed, a zero date is shown as 30/12/1899 instead of an empty edit.
    QTest::newRow("empty, all dates") << "" << true << 0.0 << "30/12/1899"
                                      << "";
    QTest::newRow("1979, all dates") << "31/12/1979" << true << dt(1979, 12, 31) << "31/12/1979"
                                     << "";
    // Before 1980 the date is kept, but the edit is left empty unless all dates are allowed.
    QTest::newRow("1979 shows empty") << "31/12/1979" << false << dt(1979, 12, 31) << ""
                                      << "";
}

void TestZOCalendar::typedTextOnExit()
{
    QFETCH(QString, typed);
    QFETCH(bool, allowAll);
    QFETCH(TDateTime, expected);
    QFETCH(QString, text);
    QFETCH(QString, error);
    Form f;
    f.cal->setAllowAllDates(allowAll);
    f.cal->edit()->setFocus();
    QTRY_VERIFY(f.cal->edit()->hasFocus());
    f.cal->edit()->setText(typed);
    f.other->setFocus(); // focus leaves the edit within the form
    QTRY_VERIFY(f.other->hasFocus());
    QCOMPARE(f.cal->Date(), expected);
    // The expected texts use slashes, which are swapped for the locale's separator before
    // comparing.
    QCOMPARE(f.cal->edit()->text(), QString(text).replace(QLatin1Char('/'), LocaleDateSeparator()));
    QCOMPARE(notices.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

void TestZOCalendar::getColour()
{
    TZOCalendar cal;
    EventLog log;
    const QColor before = cal.edit()->palette().color(QPalette::Text);
    cal.setDate(dt(2021, 3, 15));
    // Without a handler, setting a date leaves the text colour alone.
    QCOMPARE(cal.edit()->palette().color(QPalette::Text), before);
    cal.setOnGetColour(TGetColourEvent(&log, &EventLog::getColour));
    cal.setDate(dt(2021, 3, 16));
    // With a handler installed, setDate asks it for the text colour.
    QCOMPARE(cal.edit()->palette().color(QPalette::Text), QColor(Qt::darkGreen));
}

void TestZOCalendar::disabled()
{
    Form f;
    f.cal->setEnabled(false);
    // Disabling leaves the widget itself enabled. Enabled() reports false, the edit turns
    // read-only and the button is disabled, so the edit can still take focus.
    QVERIFY(!f.cal->Enabled());
    QVERIFY(f.cal->isEnabled());
    QVERIFY(f.cal->edit()->isEnabled());
    QVERIFY(f.cal->edit()->isReadOnly());
    QVERIFY(!f.cal->button()->isEnabled());
    f.cal->setFocus();
    QTRY_VERIFY(f.cal->edit()->hasFocus());
    f.cal->setEnabled(true);
    QVERIFY(!f.cal->edit()->isReadOnly());
    QVERIFY(f.cal->button()->isEnabled());
}

void TestZOCalendar::buttonColour_data()
{
    QTest::addColumn<QColor>("panel");
    QTest::addColumn<bool>("white");
    // The button text is white when the window colour's red + green + blue is below 384, and
    // otherwise the window text colour. So 128 + 128 + 128 = 384 keeps the text colour, while 127
    // + 128 + 128 = 383 turns it white.
    QTest::newRow("sum 384") << QColor(128, 128, 128) << false;
    QTest::newRow("sum 383") << QColor(127, 128, 128) << true;
    QTest::newRow("dark grey") << QColor(66, 69, 66) << true;
    QTest::newRow("white") << QColor(255, 255, 255) << false;
}

void TestZOCalendar::buttonColour()
{
    QFETCH(QColor, panel);
    QFETCH(bool, white);
    TZOCalendar cal;
    QPalette pal = cal.palette();
    pal.setColor(QPalette::Window, panel);
    pal.setColor(QPalette::WindowText, QColor(1, 2, 3));
    cal.setPalette(pal);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    cal.setFont(font);
    // Font() reflects the font set on the control.
    QCOMPARE(cal.Font().pixelSize(), 13);
    QCOMPARE(cal.button()->palette().color(QPalette::ButtonText),
             white ? QColor(Qt::white) : QColor(1, 2, 3));
}

void TestZOCalendar::screenshots()
{
    Form f;
    f.cal->setDate(dt(2021, 3, 15));
    // The control is captured alone first, then with its drop-down open.
    testsupport::writeScreenshot(&f.w, QStringLiteral("ZOCalendar_control"));
    TFrmCalendar *dd = openDropDown(f.cal);
    const QString path = testsupport::writeScreenshot(dd, QStringLiteral("ZOCalendar_dropdown"));
    QVERIFY(QFile::exists(path));
    dd->close();
}

QTEST_MAIN(TestZOCalendar)
#include "tst_ZOCalendar.moc"
