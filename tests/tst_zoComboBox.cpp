// Drop-down list box: items, selection and change events, type-ahead, the drop-down's
// size rules and keys, and the three database fills on a real embedded database.
#include "controls/zoComboBox.h"
#include "platform/sql/FbQuery.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace
{

const QStringList kIntervalItems = {QStringLiteral("0@Use Manual Date Range"), QStringLiteral("1@Days(s)"),
                                    QStringLiteral("2@Week(s)"), QStringLiteral("3@Month(s)")};

/// Counts the events a box raises; two methods so tests can bind the same or different routines.
struct Recorder {
    int changed = 0;
    int entered = 0;
    int closed = 0;
    void onChanged(QObject *) { ++changed; }
    void onEnter(QObject *) { ++entered; }
    void onClosed(QObject *) { ++closed; }
};

/// A shown, active form holding a box and a second control to move the focus to.
struct Host {
    QWidget form;
    TZOComboBox *box;
    QLineEdit *other;
    Recorder rec;

    explicit Host(const QStringList &items = kIntervalItems, int boxWidth = 145)
    {
        form.resize(400, 300);
        {
            TZOFormCreating creating(&form);
            box = new TZOComboBox(&form);
            box->setGeometry(10, 10, boxWidth, 21);
            box->Loaded();
            box->setOnChanged(TZONotifyEvent(&rec, &Recorder::onChanged));
            box->setOnDropoutClosed(TZONotifyEvent(&rec, &Recorder::onClosed));
            box->Items().assign(items);
        }
        other = new QLineEdit(&form);
        other->setGeometry(10, 60, 100, 21);
    }

    bool showActive()
    {
        form.show();
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }

    TZOComboGrid *grid() { return box->dropOut()->sgData; }
};

QStringList numberedItems(int n, const QString &text = QStringLiteral("Item"))
{
    QStringList items;
    for (int i = 1; i <= n; ++i)
        items << QStringLiteral("%1@%2 %1").arg(i).arg(text);
    return items;
}

} // namespace

class TestZOComboBox : public QObject
{
    Q_OBJECT

private slots:
    void storedItemsSelectFirstWithoutEvent();
    void itemsAssignment();
    void selectionOperations();
    void typeAhead_data();
    void typeAhead();
    void enterPressed_data();
    void enterPressed();
    void deleteKeyIsNoTypedCharacter();
    void leavingShowsTheSelectedItem_data();
    void leavingShowsTheSelectedItem();
    void closingLeavesAnotherApplicationActive();
    void captionEnabledAndRecreatedDropDown();
    void extraColumns();
    void emptyListAndNoItemsLabel();
    void dropDownSize_data();
    void dropDownSize();
    void listKeys();
    void mousePickClosesDropDown();
    void fillWithFields_data();
    void fillWithFields();
    void fillWithCallbackAndStatement();
    void fillWithDateKey();
    void fillFailureRestoresBox();
    void screenshot();

private:
    /// One store database for the fills, which only read: two active suppliers, one
    /// inactive, one accounting period.
    TestDatabase *storeDb();

    std::unique_ptr<TestDatabase> fDb;
    int fAlpha = 0;
    int fBravo = 0;
    double fPeriodStart = 0;
};

TestDatabase *TestZOComboBox::storeDb()
{
    if (!fDb) {
        fDb = std::make_unique<TestDatabase>();
        if (fDb->isValid()) {
            fAlpha = fDb->addSupplier(QStringLiteral("100001"), QStringLiteral("Alpha Ltd"));
            fBravo = fDb->addSupplier(QStringLiteral("100002"), QStringLiteral("Bravo GmbH"));
            fDb->addSupplier(QStringLiteral("100003"), QStringLiteral("Closed Co"), false);
            fPeriodStart = QDateToDateTime(QDate(2021, 3, 1));
            fDb->addPeriod(fPeriodStart, fPeriodStart + 30.5);
        }
    }
    return fDb.get();
}

void TestZOComboBox::storedItemsSelectFirstWithoutEvent()
{
    Host h;
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Use Manual Date Range"));
    QCOMPARE(h.box->SelectedID(), 0);
    QCOMPARE(h.box->SelectedText(), QStringLiteral("Use Manual Date Range"));
    QCOMPARE(h.rec.changed, 0);

    // Once the form is made, a change of row raises OnChanged.
    h.box->SelectNext();
    QCOMPARE(h.box->SelectedID(), 1);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Days(s)"));
    QCOMPARE(h.rec.changed, 1);
}

void TestZOComboBox::itemsAssignment()
{
    Host h;
    QVERIFY(h.showActive());
    h.box->Items().setTag(0, 7);
    h.box->setItems({QStringLiteral("10@Ten"), QStringLiteral("20@Twenty"), QStringLiteral("30@Thirty"),
                     QStringLiteral("Plain")});
    QCOMPARE(h.box->Items().count(), 4);
    QCOMPARE(h.box->Items().at(3), QStringLiteral("3@Plain"));
    QCOMPARE(h.box->Items().tag(0), 0);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Ten"));
    QCOMPARE(h.box->SelectedID(), -1);
    QCOMPARE(h.box->SelectedText(), QString());
    QCOMPARE(h.box->SelectedTag(), -1);

    // Leaving the edit takes the identifier of the list's current row.
    h.box->edit()->setFocus();
    QTRY_VERIFY(h.box->edit()->hasFocus());
    h.other->setFocus();
    QTRY_VERIFY(h.other->hasFocus());
    QCOMPARE(h.box->SelectedID(), 10);
    QCOMPARE(h.box->SelectedText(), QStringLiteral("Ten"));
    QCOMPARE(h.box->SelectedTag(), 0);
}

void TestZOComboBox::selectionOperations()
{
    Host h;
    h.box->SelectLast();
    QCOMPARE(h.box->SelectedID(), 3);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Month(s)"));
    const int events = h.rec.changed;
    h.box->SelectNext(); // on the last item: nothing
    QCOMPARE(h.box->SelectedID(), 3);
    QCOMPARE(h.rec.changed, events);

    h.box->setSelectedID(42); // no such row: the selection stays
    QCOMPARE(h.box->SelectedID(), 3);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Month(s)"));

    h.box->SelectFirst();
    QCOMPARE(h.box->SelectedID(), 0);
    h.box->setSelectedID(2);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Week(s)"));
    QCOMPARE(h.grid()->row(), 3);

    // A box whose SelectedID matches no row: SelectNext does nothing.
    h.box->setItems({QStringLiteral("5@Five"), QStringLiteral("6@Six")});
    QCOMPARE(h.box->SelectedID(), -1);
    h.box->SelectNext();
    QCOMPARE(h.box->SelectedID(), -1);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Five"));

    // Duplicate identifiers: the last matching row wins.
    h.box->setItems({QStringLiteral("1@First"), QStringLiteral("1@Second"), QStringLiteral("2@Other")});
    h.box->setSelectedID(1);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Second"));

    QCOMPARE(h.box->IDFromText(QStringLiteral("oTHER")), 2);
    QCOMPARE(h.box->IDFromText(QStringLiteral("Missing")), -1);
    QCOMPARE(h.box->TextFromID(2), QStringLiteral("Other"));
    QCOMPARE(h.box->TextFromID(99), QString());

    // ItemIdx selects the item in the current row whatever value is written.
    h.box->setItems({QStringLiteral("8@Eight"), QStringLiteral("9@Nine")});
    h.box->setItemIdx(5);
    QCOMPARE(h.box->SelectedID(), 8);
}

void TestZOComboBox::typeAhead_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selectedID");

    QTest::newRow("one letter") << "D"
                                << "Days(s)" << 1 << 1;
    QTest::newRow("two letters") << "Da"
                                 << "Days(s)" << 2 << 1;
    QTest::newRow("lower case") << "mo"
                                << "Month(s)" << 2 << 3;
    // A letter that continues no item is dropped; the selection then starts one character
    // after what was kept, so the next letter replaces the rest.
    QTest::newRow("letter continuing no item is dropped") << "Dax"
                                                          << "Days(s)" << 3 << 1;
    QTest::newRow("typing on after a dropped letter") << "Daxy"
                                                      << "Days(s)" << 4 << 1;
    QTest::newRow("switch item") << "Dw"
                                 << "Days(s)" << 2 << 1;

    QTest::newRow("match in a later row") << "W"
                                          << "Week(s)" << 1 << 2;
}

void TestZOComboBox::typeAhead()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, selStart);
    QFETCH(int, selectedID);

    Host h;
    QVERIFY(h.showActive());
    h.box->edit()->setFocus();
    h.box->edit()->clear();
    QTest::keyClicks(h.box->edit(), keys);
    QCOMPARE(h.box->edit()->text(), text);
    QCOMPARE(h.box->edit()->selectionStart(), selStart);
    QCOMPARE(h.box->edit()->selectedText(), text.mid(selStart));
    QCOMPARE(h.box->SelectedID(), selectedID);
}

// Delete is an editing key, not a typed character: it takes the completion away and the
// text is not completed again.
void TestZOComboBox::deleteKeyIsNoTypedCharacter()
{
    Host h;
    QVERIFY(h.showActive());
    h.box->edit()->setFocus();
    h.box->edit()->clear();
    QTest::keyClicks(h.box->edit(), QStringLiteral("Da"));
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Days(s)"));
    // X11 keyboards report Delete with the text DEL (127).
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(127)));
    QApplication::sendEvent(h.box->edit(), &press);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Da"));
    QVERIFY(!h.box->edit()->hasSelectedText());
}

void TestZOComboBox::leavingShowsTheSelectedItem_data()
{
    QTest::addColumn<QString>("keys"); // typed after selecting "Days(s)"; "<del>" is the Delete key
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectedID");
    QTest::newRow("text no item starts with") << "Zq"
                                              << "Days(s)" << 1;
    QTest::newRow("completion deleted") << "Da<del>"
                                        << "Days(s)" << 1;
    QTest::newRow("another item typed") << "mo"
                                        << "Month(s)" << 3;
    QTest::newRow("whole item typed in other case") << "week(s)"
                                                    << "Week(s)" << 2;
}

// After leaving the edit, SelectedID and SelectedText name the same item.
void TestZOComboBox::leavingShowsTheSelectedItem()
{
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(int, selectedID);

    Host h;
    QVERIFY(h.showActive());
    h.box->setSelectedID(1);
    h.box->edit()->setFocus();
    QTRY_VERIFY(h.box->edit()->hasFocus());
    h.box->edit()->clear();
    const bool del = keys.endsWith(QStringLiteral("<del>"));
    QTest::keyClicks(h.box->edit(), del ? keys.chopped(5) : keys);
    if (del)
        QTest::keyClick(h.box->edit(), Qt::Key_Delete);
    h.other->setFocus();
    QTRY_VERIFY(h.other->hasFocus());
    QCOMPARE(h.box->SelectedID(), selectedID);
    QCOMPARE(h.box->edit()->text(), text);
    QCOMPARE(h.box->SelectedText(), h.box->TextFromID(selectedID));
}

// Another application taking the activation closes the drop-down and keeps the activation.
void TestZOComboBox::closingLeavesAnotherApplicationActive()
{
    Host h;
    QVERIFY(h.showActive());
    TfmZOComboDropOut *d = h.box->dropOut();
    h.box->ButtonClick(h.box->button());
    QTRY_VERIFY(h.box->dropOutActive());

    QApplication::setActiveWindow(nullptr); // what the window system reports for another application
    QTRY_VERIFY(!h.box->dropOutActive());
    QVERIFY(!d->isVisible());
    QCOMPARE(h.rec.closed, 1);
    QTest::qWait(100);
    QVERIFY(!h.form.isActiveWindow());
    QCOMPARE(QApplication::activeWindow(), nullptr);

    // Closed from inside (a pick), the box's window gets the activation back.
    h.form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h.form));
    h.box->ButtonClick(h.box->button());
    QTRY_VERIFY(h.box->dropOutActive());
    QTest::keyClick(h.grid(), Qt::Key_Return);
    QVERIFY(!d->isVisible());
    QTRY_VERIFY(h.form.isActiveWindow());
    QCOMPARE(h.rec.closed, 2);
}

void TestZOComboBox::enterPressed_data()
{
    QTest::addColumn<bool>("sameRoutine");
    QTest::addColumn<int>("raised");
    QTest::newRow("own routine") << false << 1;
    QTest::newRow("same routine as OnChanged") << true << 0;
}

void TestZOComboBox::enterPressed()
{
    QFETCH(bool, sameRoutine);
    QFETCH(int, raised);

    Host h;
    QVERIFY(h.showActive());
    Recorder enter; // another object: the routine, not the object, decides
    h.box->setOnEnterPressed(sameRoutine ? TZONotifyEvent(&enter, &Recorder::onChanged)
                                         : TZONotifyEvent(&enter, &Recorder::onEnter));
    h.box->edit()->setFocus();
    QTest::keyClick(h.box->edit(), Qt::Key_Return);
    QCOMPARE(enter.entered + enter.changed, raised);
}

void TestZOComboBox::captionEnabledAndRecreatedDropDown()
{
    Host h;
    TfmZOComboDropOut *d = h.box->dropOut();
    h.box->setCaption(QStringLiteral("Interval"));
    QCOMPARE(d->lbCaption->text(), QStringLiteral("Interval"));
    QCOMPARE(d->lbCaption->x(), 24 + (d->width() - 24 - d->lbCaption->width()) / 2);
    QVERIFY(d->pnHeader->isHidden());

    h.box->edit()->selectAll();
    h.box->setEnabled(false);
    QVERIFY(!h.box->edit()->isEnabled() && !h.box->button()->isEnabled());
    QVERIFY(h.box->isEnabled());
    QVERIFY(!h.box->edit()->hasSelectedText());
    h.box->setEnabled(true);
    QVERIFY(h.box->edit()->isEnabled() && h.box->button()->isEnabled());

    // A drop-down that has gone is made anew, with the caption.
    delete d;
    TfmZOComboDropOut *again = h.box->dropOut();
    QVERIFY(again);
    QCOMPARE(again->lbCaption->text(), QStringLiteral("Interval"));
    h.box->setItems({QStringLiteral("1@One")});
    QCOMPARE(again->sgData->cell(1, 1), QStringLiteral("One"));
}

void TestZOComboBox::extraColumns()
{
    Host h;
    TZOComboGrid *g = h.grid();
    QCOMPARE(g->colWidth(2), 0);
    h.box->setItems({QStringLiteral("1@One@a"), QStringLiteral("2@Two")});
    QCOMPARE(g->colWidth(2), 54);
    QCOMPARE(g->colWidth(3), 0);
    QCOMPARE(g->cell(2, 1), QStringLiteral("a"));

    h.box->setItems({QStringLiteral("1@One@a@b@c@d@e"), QStringLiteral("2@Two@x")});
    for (int c = 2; c <= 4; ++c)
        QCOMPARE(g->colWidth(c), 54);
    QCOMPARE(g->colWidth(5), 0);
    QCOMPARE(g->cell(4, 1), QStringLiteral("c"));
    QCOMPARE(g->cell(5, 1), QString()); // fields after the fourth extra are kept, not shown
    QCOMPARE(h.box->Items().at(0), QStringLiteral("1@One@a@b@c@d@e"));

    // Columns once widened are not narrowed again.
    h.box->setItems({QStringLiteral("1@One")});
    QCOMPARE(g->colWidth(4), 54);
}

void TestZOComboBox::emptyListAndNoItemsLabel()
{
    Host h;
    TZOComboGrid *g = h.grid();
    h.box->setItems({});
    QCOMPARE(g->rowCount(), 2);
    QCOMPARE(g->cell(1, 1), QString());
    QVERIFY(!g->isHidden());

    h.box->setItems({QStringLiteral("@Nameless")});
    QVERIFY(g->isHidden()); // the "No items to select" label behind it shows
    QCOMPARE(h.box->dropOut()->LMDSimpleLabel1->text(), QStringLiteral("No items to select"));
    QVERIFY(h.box->dropOut()->pnFooter->isHidden());

    h.box->setItems({QStringLiteral("Plain")});
    QVERIFY(!g->isHidden());
}

void TestZOComboBox::dropDownSize_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("boxWidth");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("footer");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scrollBar");

    const int h = 2 + TfmZOComboDropOut::kFooterHeight;
    QTest::newRow("one item, narrow text") << 1 << 145 << "A" << true << 145 << h + 32 << false;
    QTest::newRow("one item, no footer") << 1 << 145 << "A" << false << 145 << 2 + 32 << false;
    QTest::newRow("five items") << 5 << 145 << "A" << true << 145 << h + 5 * 21 << false;
    QTest::newRow("ten items fit") << 10 << 145 << "A" << true << 145 << h + 200 << false;
    QTest::newRow("twenty items scroll") << 20 << 145 << "A" << true << 145 << h + 200 << true;
    QTest::newRow("long text capped")
        << 3 << 145 << QString(80, QLatin1Char('W')) << true << 271 << h + 63 << false;
    QTest::newRow("wide box") << 3 << 320 << QString(80, QLatin1Char('W')) << true << 320 << h + 63 << false;
}

void TestZOComboBox::dropDownSize()
{
    QFETCH(int, items);
    QFETCH(int, boxWidth);
    QFETCH(QString, text);
    QFETCH(bool, footer);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, scrollBar);

    Host h(numberedItems(items, text), boxWidth);
    QVERIFY(h.showActive());
    h.box->setShowFooter(footer);
    h.box->ButtonClick(h.box->button());
    TfmZOComboDropOut *d = h.box->dropOut();
    QVERIFY(d->isVisible());
    QCOMPARE(d->width(), width);
    QCOMPARE(d->height(), height);
    QCOMPARE(h.grid()->scrollBarShown(), scrollBar);
    QCOMPARE(d->pnFooter->isHidden(), !footer);
    // Right edges line up; the drop-down hangs below the box.
    const QPoint boxOrigin = h.box->mapToGlobal(QPoint(0, 0));
    QCOMPARE(d->x() + d->width(), boxOrigin.x() + h.box->width());
    QCOMPARE(d->y(), boxOrigin.y() + h.box->height());
    // Column 1 takes the rest of the grid, never less than 80.
    QCOMPARE(h.grid()->colWidth(1), std::max(80, h.grid()->width() - (scrollBar ? 18 : 0)));
    d->hide();
}

void TestZOComboBox::listKeys()
{
    Host h;
    QVERIFY(h.showActive());
    TfmZOComboDropOut *d = h.box->dropOut();
    QLineEdit *e = h.box->edit();

    e->setText(QStringLiteral("Week(s)"));
    e->deselect();
    QChar key = QLatin1Char('\b');
    d->sgDataKeyPress(key);
    QCOMPARE(e->text(), QStringLiteral("Week(s"));
    QCOMPARE(e->cursorPosition(), 6);

    e->setSelection(2, 3); // "ek("
    d->sgDataKeyPress(key);
    QCOMPARE(e->text(), QStringLiteral("Wes"));
    QCOMPARE(e->cursorPosition(), 2);

    // A character typed in the list goes through the edit's type-ahead.
    h.box->ButtonClick(h.box->button());
    e->selectAll();
    QTest::keyClick(h.grid(), 'm');
    QTRY_COMPARE(e->text(), QStringLiteral("Month(s)"));
    QCOMPARE(h.box->SelectedID(), 3);

    // Arrow keys move the row (the row selection follows), Enter picks it and closes.
    QTest::keyClick(h.grid(), Qt::Key_Up);
    QCOMPARE(e->text(), QStringLiteral("Week(s)"));
    QCOMPARE(h.box->SelectedID(), 2);
    QTest::keyClick(h.grid(), Qt::Key_Return);
    QVERIFY(!d->isVisible());
    QCOMPARE(e->text(), QStringLiteral("Week(s)"));
    QCOMPARE(e->selectedText(), QStringLiteral("Week(s)"));
}

void TestZOComboBox::mousePickClosesDropDown()
{
    Host h;
    QVERIFY(h.showActive());
    TfmZOComboDropOut *d = h.box->dropOut();
    QTest::mouseClick(h.box->button(), Qt::LeftButton);
    QVERIFY(d->isVisible());
    QTRY_VERIFY(h.box->dropOutActive());

    const int before = h.rec.changed;
    TZOComboGrid *g = h.grid();
    const QRect cell = g->visualRect(g->model()->index(3, 1));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QCOMPARE(h.rec.changed, before + 1);
    QCOMPARE(h.box->SelectedID(), 2);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Week(s)"));
    QVERIFY(!d->isVisible());
    QVERIFY(!h.box->dropOutActive());
    QCOMPARE(h.rec.closed, 1);
    QCOMPARE(h.box->edit()->selectedText(), QStringLiteral("Week(s)"));

    // A click beside the list ("No items to select" area) only hides it, which closes it too.
    h.box->ButtonClick(h.box->button());
    QTRY_VERIFY(h.box->dropOutActive());
    d->LMDSimplePanel1Click(d->LMDSimplePanel1);
    QVERIFY(!d->isVisible());
    QCOMPARE(h.rec.closed, 2);
    QCOMPARE(h.box->SelectedID(), 2);
}

void TestZOComboBox::fillWithFields_data()
{
    QTest::addColumn<QString>("descFld");
    QTest::addColumn<QStringList>("misc");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("qualified key, extra column, all")
        << "s.COMPANY" << QStringList{"SUPP_CODE"} << true
        << QStringList{"-1@- All -", "#A@Alpha Ltd@100001", "#B@Bravo GmbH@100002"};
    QTest::newRow("two description fields") << "s.COMPANY, s.SUPP_CODE" << QStringList{} << false
                                            << QStringList{"#A@Alpha Ltd - 100001", "#B@Bravo GmbH - 100002"};
}

void TestZOComboBox::fillWithFields()
{
    QFETCH(QString, descFld);
    QFETCH(QStringList, misc);
    QFETCH(bool, all);
    QFETCH(QStringList, expected);

    TestDatabase &db = *storeDb();
    TESTDB_REQUIRE(db);
    const int a = fAlpha;
    const int b = fBravo;
    for (QString &e : expected)
        e.replace(QLatin1String("#A"), QString::number(a)).replace(QLatin1String("#B"), QString::number(b));

    Host h;
    const int before = h.rec.changed;
    FbQuery q(db.connection());
    h.box->FillFromDS(q, QStringLiteral("TBL_SUPPLIERS s"), QStringLiteral("s.SUPP_ID"), descFld, misc,
                      QStringLiteral("where s.IS_ACTIVE = 'Y' order by s.COMPANY"), all);
    QCOMPARE(h.box->Items().texts(), expected);
    QCOMPARE(h.rec.changed, before); // held back during the fill
    QVERIFY(bool(h.box->OnChanged()));
    QCOMPARE(h.box->SelectedID(), -1);
    QCOMPARE(h.box->edit()->text(), all ? QStringLiteral("- All -") : QStringLiteral("Alpha Ltd - 100001"));
    QVERIFY(!q.active());

    if (all) {
        h.box->setSelectedID(-1); // "- All -" chosen
        QCOMPARE(h.box->SelectedText(), QString());
        QCOMPARE(h.box->SelectedTag(), 0);
        h.box->setSelectedID(b);
        QCOMPARE(h.box->SelectedText(), QStringLiteral("Bravo GmbH"));
        QCOMPARE(h.grid()->cell(2, 3), QStringLiteral("100002"));
    }
}

namespace
{
bool describeSupplier(FbQuery &ds, QString &value, int &tag)
{
    value = ds.fieldByName(QStringLiteral("COMPANY")).asString().toUpper();
    tag = int(ds.fieldByName(QStringLiteral("SUPP_CODE")).asInteger());
    return true;
}
} // namespace

void TestZOComboBox::fillWithCallbackAndStatement()
{
    TestDatabase &db = *storeDb();
    TESTDB_REQUIRE(db);
    const int a = fAlpha;
    const int b = fBravo;
    FbQuery q(db.connection());

    Host h;
    h.box->setItems({});
    const int before = h.rec.changed;
    h.box->FillFromDS(q, QStringLiteral("TBL_SUPPLIERS"), QStringLiteral("SUPP_ID"), describeSupplier,
                      QStringLiteral("where IS_ACTIVE = 'Y' order by SUPP_CODE"), true);
    QCOMPARE(h.box->Items().texts(),
             (QStringList{QStringLiteral("-1@- All -"), QStringLiteral("%1@ALPHA LTD").arg(a),
                          QStringLiteral("%1@BRAVO GMBH").arg(b)}));
    QCOMPARE(h.box->Items().tag(0), 0);
    QCOMPARE(h.box->Items().tag(2), 100002);
    QCOMPARE(h.rec.changed, before + 1); // not held back: the rebuild's row selection raises it
    h.box->setSelectedID(b);
    QCOMPARE(h.box->SelectedTag(), 100002);

    h.box->FillFromDS(q,
                      QStringLiteral("select SUPP_ID, COMPANY from TBL_SUPPLIERS where SUPP_ID = %1").arg(a),
                      QStringLiteral("SUPP_ID"), QStringLiteral("COMPANY"), false);
    QCOMPARE(h.box->Items().texts(), (QStringList{QStringLiteral("%1@Alpha Ltd").arg(a)}));
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Alpha Ltd"));
    QCOMPARE(h.box->SelectedID(), -1);

    // A statement without rows leaves an empty list, not a failure.
    h.box->FillFromDS(q, QStringLiteral("select SUPP_ID, COMPANY from TBL_SUPPLIERS where SUPP_ID < 0"),
                      QStringLiteral("SUPP_ID"), QStringLiteral("COMPANY"), false);
    QCOMPARE(h.box->Items().count(), 0);
    QCOMPARE(h.grid()->rowCount(), 2);
    QCOMPARE(h.box->SelectedID(), -1);
}

void TestZOComboBox::fillWithDateKey()
{
    TestDatabase &db = *storeDb();
    TESTDB_REQUIRE(db);
    const double start = fPeriodStart;
    FbQuery q(db.connection());

    Host h;
    h.box->FillFromDS(q, QStringLiteral("select START_DATE, DESCRIPTION from TBL_ACC_PERIODS"),
                      QStringLiteral("START_DATE"), QStringLiteral("DESCRIPTION"), false);
    QCOMPARE(h.box->Items().count(), 1);
    // A date key shows as its day count with two decimals and reads back as identifier 0.
    QCOMPARE(h.grid()->cell(0, 1), FormatMoney(2, true, false, CurrencyFromDouble(start)));
    h.box->SelectFirst();
    QCOMPARE(h.box->SelectedID(), 0);
}

void TestZOComboBox::fillFailureRestoresBox()
{
    TestDatabase &db = *storeDb();
    TESTDB_REQUIRE(db);
    FbQuery q(db.connection());
    Host h;
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             h.box->FillFromDS(q, QStringLiteral("NO_SUCH_TABLE"), QStringLiteral("ID"),
                                               QStringLiteral("NAME"), {}, QString(), true));
    QVERIFY(bool(h.box->OnChanged()));
    QCOMPARE(h.box->SelectedID(), -1);
    // The item response is back on: the next change rebuilds the list.
    h.box->setItems({QStringLiteral("4@Four")});
    QCOMPARE(h.grid()->cell(1, 1), QStringLiteral("Four"));
}

void TestZOComboBox::screenshot()
{
    Host h({QStringLiteral("1@Alpha Ltd@100001@North"), QStringLiteral("2@Bravo GmbH@100002@South"),
            QStringLiteral("3@Café Noir@100003@East"), QStringLiteral("4@Delta & Sons@100004@West")},
           220);
    QVERIFY(h.showActive());
    h.box->SelectFirst();
    h.box->ButtonClick(h.box->button());
    TfmZOComboDropOut *d = h.box->dropOut();
    QTest::keyClick(h.grid(), Qt::Key_Down);
    QCOMPARE(h.box->edit()->text(), QStringLiteral("Bravo GmbH"));
    const QString path = testsupport::writeScreenshot(d, QStringLiteral("zoComboBox_dropdown"));
    testsupport::writeScreenshot(&h.form, QStringLiteral("zoComboBox_form"));
    QVERIFY(QFile::exists(path));
}

QTEST_MAIN(TestZOComboBox)
#include "tst_zoComboBox.moc"
