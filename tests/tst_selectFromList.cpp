// Checked-list chooser: ticks, OK and Cancel, the in-place rewrite of the caller's list,
// the title and cell drawing, the email-recipient mode and the date list.
#include "controls/ZOCalendar.h"
#include "controls/frm_gridFilter.h"
#include "controls/uZODBGrid.h"
#include "dialogs/frm_EmailSettings.h"
#include "dialogs/frm_getUserInputValue.h"
#include "dialogs/frm_selectFromList.h"
#include "platform/dataset/MemTable.h"
#include "platform/sql/FbQuery.h"
#include "services/AdvDialogs.h"
#include "services/uUtils.h"
#include "support/DialogTestHelpers.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace
{

// Runs `answer` on the first modal widget of type T to show (other boxes shown meanwhile
// are left to their own answers); without `warn` it may not come at all.
template <class T> void whenModalOf(std::function<void(T *)> answer, int timeoutMs = 10000, bool warn = true)
{
    // Maps the flag onto the helper's Required or Optional mode, so an optional watcher does not
    // fail the test when its dialog never shows.
    dialogtest::whenModalOf<T>(std::move(answer), timeoutMs,
                               warn ? testsupport::Modal::Required : testsupport::Modal::Optional);
}

TfmSelectFromList *chooser(QWidget *modal)
{
    // Returns null for any other widget type, so a caller's QVERIFY on the result fails if the
    // modal that showed is not the chooser.
    return qobject_cast<TfmSelectFromList *>(modal);
}

// Clicks the data cell of `row` in `column` as the operator would.
void clickCell(TfmSelectFromList *f, int row, int column = 1)
{
    // Clicks the centre of the cell's visual rectangle. The default column 1 is the description
    // text; column 0 is the tick cell.
    QAbstractItemModel *m = f->sg1->model();
    const QRect r = f->sg1->visualRect(m->index(row, column));
    QTest::mouseClick(f->sg1->viewport(), Qt::LeftButton, {}, r.center());
}

void clickTitle(TfmSelectFromList *f, int column)
{
    QHeaderView *h = f->sg1->horizontalHeader();
    // Midpoint of the section in the header viewport's coordinates, vertically halfway down the
    // header.
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

QStringList flags(TfmSelectFromList *f)
{
    QStringList out;
    // Reads through a clone of cds, not cds itself. tickStates calls this before checking that cds
    // is still on the record it set.
    auto rows = f->cds->clone();
    for (rows->first(); !rows->eof(); rows->next())
        out << rows->fieldByName(QStringLiteral("CHECKED")).asString();
    return out;
}

// The information box, answered with its only button; returns its text through `text`.
void answerInfo(QString *text)
{
    // Registered as required, so the test fails if no information box shows within the default 10
    // s.
    whenModalOf<TMessageForm>([text](TMessageForm *box) {
        *text = box->MsgLabel->text();
        box->buttons.first()->click();
    });
}

} // namespace

class TestSelectFromList : public QObject
{
    Q_OBJECT

private slots:
    void showAndRewrite_data();
    void showAndRewrite();
    void tickStates_data();
    void tickStates();
    void titleImage_data();
    void titleImage();
    void cellLook();
    void layout();
    void gridCommandsAreNotLive();
    void emailModeAsksForTemplate();
    void emailModeWithTemplateOrNoQuery_data();
    void emailModeWithTemplateOrNoQuery();
    void emailQueryFailureKeepsChooserOpen();
    void specialButton();
    void dateList_data();
    void dateList();
    void dateRowsNotHandedBack();
    void screenshots();
};

// Each entry is identifier@flag@description, optionally followed by more fields. close selects how
// the dialog ends, result is ShowSelectList's return value, and expected is the list after the
// call.
void TestSelectFromList::showAndRewrite_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("expected");

    const QStringList three = {"0@N@First", "1@N@Second", "2@N@Third"};
    // An empty list still opens the chooser; OK returns true with nothing to rewrite.
    QTest::newRow("empty list") << QStringList() << QList<int>() << "ok" << true << QStringList();
    QTest::newRow("tick second, OK") << three << QList<int>{1} << "ok" << true
                                     << QStringList{"0@N@First", "1@Y@Second", "2@N@Third"};
    // Cancel and Escape return false and leave the caller's list untouched, even though a row was
    // ticked in the grid.
    QTest::newRow("tick second, Cancel") << three << QList<int>{1} << "cancel" << false << three;
    QTest::newRow("tick second, Escape") << three << QList<int>{1} << "escape" << false << three;
    // Enter does not press OK; the dialog is then cancelled.
    QTest::newRow("Enter does not confirm") << three << QList<int>{1} << "enter+cancel" << false << three;
    // Before the first click OK is enabled even with nothing ticked.
    QTest::newRow("nothing ticked, OK") << three << QList<int>() << "ok" << true << three;
    // Row 0 starts ticked and is unticked; row 1 is ticked.
    QTest::newRow("untick and tick again")
        << QStringList{"4@Y@A", "5@N@B"} << QList<int>{0, 1} << "ok" << true << QStringList{"4@N@A", "5@Y@B"};
    // Lines are matched by identifier: both get the flag of the first row with 7.
    QTest::newRow("duplicate identifiers") << QStringList{"7@N@A", "7@Y@B", "8@Y@C"} << QList<int>() << "ok"
                                           << true << QStringList{"7@N@A", "7@N@B", "8@Y@C"};
    // Ticking the second 7 changes nothing in the result, because both lines take the flag of the
    // first row with identifier 7, which stays N.
    QTest::newRow("duplicate identifiers, second ticked")
        << QStringList{"7@N@A", "7@N@B"} << QList<int>{1} << "ok" << true << QStringList{"7@N@A", "7@N@B"};
    QTest::newRow("lower-case y kept")
        << QStringList{"1@y@Lower"} << QList<int>() << "ok" << true << QStringList{"1@y@Lower"};
    QTest::newRow("long flag cut to one character")
        << QStringList{"1@Yes@X", "2@No@Y"} << QList<int>() << "ok" << true << QStringList{"1@Y@X", "2@N@Y"};
    // "abc" reads as identifier 0, so the first row with 0 is the abc row (Y). The "0@N@Zero" line
    // takes that Y too, while abc's identifier text is written back unchanged.
    QTest::newRow("identifier not a number reads 0") << QStringList{"abc@Y@X", "0@N@Zero"} << QList<int>()
                                                     << "ok" << true << QStringList{"abc@Y@X", "0@Y@Zero"};
    QTest::newRow("details and other fields kept")
        << QStringList{"3@N@Shop@Main street@extra"} << QList<int>{0} << "ok" << true
        << QStringList{"3@Y@Shop@Main street@extra"};
    // A line with no flag field survives even when its row is clicked.
    QTest::newRow("entry of one field unchanged")
        << QStringList{"5"} << QList<int>{0} << "ok" << true << QStringList{"5"};
    const QString forty = QStringLiteral("A display text of exactly forty chars..");
    QTest::newRow("long text kept in the list")
        << QStringList{"9@N@" + forty} << QList<int>{0} << "ok" << true << QStringList{"9@Y@" + forty};
}

void TestSelectFromList::showAndRewrite()
{
    QFETCH(QStringList, list);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, close);
    QFETCH(bool, result);
    QFETCH(QStringList, expected);

    QStringList shownDescriptions;
    QString header1;
    bool okEnabledAtStart = false;
    // Runs once ShowSelectList's dialog is modal. It captures what the chooser shows, performs the
    // clicks, then closes the dialog the way close names.
    testsupport::whenModal([&](QWidget *modal) {
        TfmSelectFromList *f = chooser(modal);
        QVERIFY(f);
        header1 = f->Header1();
        okEnabledAtStart = f->cmOk->isEnabled();
        auto rows = f->cds->clone();
        for (rows->first(); !rows->eof(); rows->next())
            shownDescriptions << rows->fieldByName(QStringLiteral("DESCRIPTION")).asString();
        for (int row : clicks)
            clickCell(f, row);
        if (close == QLatin1String("ok"))
            f->cmOk->click();
        else if (close == QLatin1String("escape"))
            QTest::keyClick(f, Qt::Key_Escape);
        else {
            // Return is sent both to the grid and to the dialog, and the chooser must still be
            // open afterwards; only then is Cancel pressed.
            if (close == QLatin1String("enter+cancel")) {
                QTest::keyClick(f->sg1, Qt::Key_Return);
                QTest::keyClick(f, Qt::Key_Return);
                QVERIFY(f->isVisible());
            }
            f->LMDButton2->click();
        }
    });
    // The call must leave SeparatorDepth() where it found it, whichever way the dialog closes.
    const int depth = SeparatorDepth();
    const bool ok =
        ShowSelectList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"), list);
    QCOMPARE(ok, result);
    QCOMPARE(list, expected);
    QCOMPARE(header1, QStringLiteral("Database Selection"));
    QVERIFY(okEnabledAtStart);
    QCOMPARE(SeparatorDepth(), depth);
    // The grid shows at most 30 characters of a text; the list keeps them all.
    QCOMPARE(shownDescriptions.size(), expected.size());
    for (int i = 0; i < shownDescriptions.size(); ++i)
        QCOMPARE(shownDescriptions.at(i), GetFieldSep(2, expected.at(i), QStringLiteral("@")).left(30));
}

// State values in the data: 0 is mixed, 1 is all ticked, 2 is none ticked. OK is enabled only
// while at least one row is ticked.
void TestSelectFromList::tickStates_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("actions"); // t = title click, digit = click on that row
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("okEnabled");

    // Before the first click the state reads as mixed, so a title click ticks every row.
    QTest::newRow("all unticked, title") << "NNN"
                                         << "t"
                                         << "YYY" << 1 << true;
    // A title click ticks every row unless the state already reads 1. Since the blank starting
    // caption counts as mixed, even an all-ticked list stays all ticked on the first click.
    QTest::newRow("all ticked, title") << "YYY"
                                       << "t"
                                       << "YYY" << 1 << true;
    // The second title click finds state 1 and unticks every row. A third one (below) ticks them
    // all again.
    QTest::newRow("all ticked, title twice") << "YYY"
                                             << "tt"
                                             << "NNN" << 2 << false;
    QTest::newRow("mixed, title") << "YNY"
                                  << "t"
                                  << "YYY" << 1 << true;
    QTest::newRow("mixed, title twice") << "YNY"
                                        << "tt"
                                        << "NNN" << 2 << false;
    QTest::newRow("mixed, title three times") << "YNY"
                                              << "ttt"
                                              << "YYY" << 1 << true;
    QTest::newRow("untick the last ticked row") << "NYN"
                                                << "1"
                                                << "NNN" << 2 << false;
    // Row 1 is unticked, giving NNN, then row 2 is ticked, giving NNY, which is state 0.
    QTest::newRow("then tick another") << "NYN"
                                       << "12"
                                       << "NNY" << 0 << true;
    QTest::newRow("tick all one by one") << "NYN"
                                         << "02"
                                         << "YYY" << 1 << true;
    // A lower-case y counts as ticked for the state. A click writes an upper-case Y or an N in
    // place of the original flag.
    QTest::newRow("lower-case y counts as ticked") << "yN"
                                                   << "1"
                                                   << "yY" << 1 << true;
    QTest::newRow("lower-case y untick") << "yN"
                                         << "0"
                                         << "NN" << 2 << false;
    // A click on the description title recomputes the state but ticks nothing.
    QTest::newRow("description title") << "YNY"
                                       << "d"
                                       << "YNY" << 0 << true;
    QTest::newRow("description title, all unticked") << "NNN"
                                                     << "d"
                                                     << "NNN" << 2 << false;
}

void TestSelectFromList::tickStates()
{
    QFETCH(QString, initial);
    QFETCH(QString, actions);
    QFETCH(QString, after);
    QFETCH(int, state);
    QFETCH(bool, okEnabled);

    // The chooser is driven directly rather than through ShowSelectList, so its fields can be
    // checked after the clicks.
    TfmSelectFromList f;
    QStringList list;
    for (int i = 0; i < initial.size(); ++i)
        list << QStringLiteral("%1@%2@Row %1").arg(i).arg(initial.at(i));
    f.LoadList(list);
    f.setGridColours();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // The tick column's caption is blank until the first click computes a state.
    QCOMPARE(f.sg1->columns(0)->titleCaption(), QStringLiteral(" "));
    // Sets a current record so the title-click rows can check that it did not move.
    f.cds->setRecNo(2);
    for (QChar a : actions) {
        if (a == QLatin1Char('t'))
            clickTitle(&f, 0);
        else if (a == QLatin1Char('d'))
            clickTitle(&f, 1);
        else
            clickCell(&f, a.digitValue(), 0); // the tick cell itself; other tests click the text
    }
    QCOMPARE(flags(&f).join(QString()), after);
    QCOMPARE(f.TickState(), state);
    // The tick column's caption holds the state number as text.
    QCOMPARE(f.sg1->columns(0)->titleCaption(), QString::number(state));
    QCOMPARE(f.cmOk->isEnabled(), okEnabled);
    // Only rows whose actions include a title click check the record, and in the data those rows
    // contain no cell clicks.
    if (!actions.contains(QLatin1Char('t')) && !actions.contains(QLatin1Char('d')))
        return;
    // A title click keeps the current row.
    QCOMPARE(f.cds->recNo(), 2);
}

void TestSelectFromList::titleImage_data()
{
    // Caption value set on the tick column, and the index into checkImages() expected at the
    // centre of its title (-1 for none).
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("image"); // -1: none
    // The blank starting caption and "0" show the same image, index 2.
    QTest::newRow("initial blank: mixed") << " " << 2;
    QTest::newRow("0 mixed") << "0" << 2;
    QTest::newRow("1 all ticked") << "1" << 0;
    QTest::newRow("2 none ticked") << "2" << 1;
    QTest::newRow("other value") << "5" << -1;
}

void TestSelectFromList::titleImage()
{
    QFETCH(QString, caption);
    QFETCH(int, image);
    TfmSelectFromList f;
    f.LoadList({QStringLiteral("1@N@One")});
    f.setGridColours();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Sets the caption directly, without any click, to test only the title drawing.
    f.sg1->columns(0)->setTitleCaption(caption);
    QHeaderView *h = f.sg1->horizontalHeader();
    const QImage header = h->grab().toImage();
    const int w = h->sectionSize(0);
    const int hh = h->height();
    // Cuts a 24x24 square from the centre of the tick column's title. With the 48-pixel column
    // from layout() it starts 12 pixels into the section.
    const QImage cell = header.copy(h->sectionViewportPosition(0) + (w - 24) / 2, (hh - 24) / 2, 24, 24)
                            .convertToFormat(QImage::Format_RGB32);
    // Dark navy is what the test expects as the title background behind the image.
    const QColor navy(0, 0, 64);
    if (image < 0) {
        // Nothing drawn over the title background (the caption text is covered too).
        const QImage whole =
            header.copy(h->sectionViewportPosition(0), 0, w, hh).convertToFormat(QImage::Format_RGB32);
        // Every pixel of the section except its rightmost column must be plain navy.
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width() - 1; ++x)
                QCOMPARE(QColor(whole.pixel(x, y)), navy);
        return;
    }
    // Reference square: the navy background with the chosen check image painted over it, compared
    // pixel for pixel with the crop.
    QImage expected(24, 24, QImage::Format_RGB32);
    expected.fill(navy);
    {
        QPainter p(&expected);
        p.drawPixmap(0, 0, f.checkImages().at(image));
    }
    QCOMPARE(cell, expected);
}

void TestSelectFromList::cellLook()
{
    TfmSelectFromList f;
    f.LoadList({QStringLiteral("1@Y@Ticked@Details one"), QStringLiteral("2@N@Plain")});
    f.setGridColours();
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    // Colours offered for every cell, whatever row is active.
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            // Params start with a green font and red background, so the test can see which of them
            // sg1GetCellParams replaces.
            TGridCellParams params{f.sg1->columns(col),
                                   f.sg1->columns(col)->fieldName(),
                                   TGridRow(f.cds, row),
                                   f.sg1->font(),
                                   QColor(Qt::green),
                                   QColor(Qt::red),
                                   true,
                                   true};
            f.sg1GetCellParams(params);
            // The background is always replaced with the column colour. The description font turns
            // white for the ticked row and black for the other, while the tick column keeps the
            // green it was given.
            QCOMPARE(params.background, QColor(127, 157, 185));
            if (col == 1)
                QCOMPARE(params.fontColor, row == 0 ? QColor(Qt::white) : QColor(Qt::black));
            else
                QCOMPARE(params.fontColor, QColor(Qt::green));
        }
    }

    // The details text sits in the lower right corner of the description cell, only
    // for the entry that has one.
    const QImage shot = f.sg1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background(127, 157, 185);
    // Counts non-background pixels in a strip about 67 by 11 pixels at the lower right of the
    // row's description cell.
    auto inkBelowRight = [&](int row) {
        const QRect r = f.sg1->visualRect(f.sg1->model()->index(row, 1));
        int ink = 0;
        for (int y = r.bottom() - 12; y < r.bottom() - 1; ++y)
            for (int x = r.right() - 70; x < r.right() - 3; ++x)
                if (QColor(shot.pixel(x, y)) != background)
                    ++ink;
        return ink;
    };
    // Only row 0 has a details field ("Details one"), so only its corner holds ink.
    QVERIFY(inkBelowRight(0) > 10);
    QCOMPARE(inkBelowRight(1), 0);
    // A cell background away from the texts is the column colour.
    const QRect plain = f.sg1->visualRect(f.sg1->model()->index(1, 1));
    // Four pixels in from the top-left corner of the plain row's cell lies clear of any text.
    QCOMPARE(QColor(shot.pixel(plain.left() + 4, plain.top() + 4)), background);
}

// The chooser's grid has none of the data grid's commands: with a quick filter on, a title click
// would tick only the rows it shows, and copying or exporting a pick list has no use.
void TestSelectFromList::gridCommandsAreNotLive()
{
    TfmSelectFromList f;
    f.LoadList({QStringLiteral("0@N@First"), QStringLiteral("1@N@Second"), QStringLiteral("2@N@Third")});
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.sg1->setFocus();
    const QList<QWidget *> windowsBefore = QApplication::topLevelWidgets();
    // Puts known text on the clipboard, so a copy command would show up as a change.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // A command that opened a modal dialog (the export's save dialog) is answered and recorded.
    QStringList opened;
    QTimer watch;
    // Every 20 ms, any modal widget other than the chooser is recorded by class name and closed,
    // so a dialog from a key cannot block the test.
    QObject::connect(&watch, &QTimer::timeout, [&opened, &f]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != &f) {
            opened << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    watch.start(20);

    // Sends the grid's command keys one after another. The 100 ms wait gives the watcher several
    // ticks to catch anything they open.
    QTest::keyClick(f.sg1, Qt::Key_F3);
    QTest::keyClick(f.sg1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f.sg1, Qt::Key_F11);
    QTest::keyClick(f.sg1, Qt::Key_F12);
    QTest::qWait(100);
    watch.stop();

    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(windowsBefore.contains(w) || !w->isVisible(), w->metaObject()->className());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    // At most one row may be selected, so the Ctrl+A key selected nothing more.
    QVERIFY(f.sg1->selectionModel()->selectedRows().size() <= 1);
    // Every row is still there for the title click to tick.
    clickTitle(&f, 0);
    QCOMPARE(flags(&f).join(QString()), QStringLiteral("YYY"));
}

void TestSelectFromList::layout()
{
    TfmSelectFromList f;
    f.LoadList({QStringLiteral("1@N@One")});
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Fixed size of 578x541, frameless, with 100x40 buttons.
    QCOMPARE(f.size(), QSize(578, 541));
    QVERIFY(f.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(f.cmOk->size(), QSize(100, 40));
    QCOMPARE(f.LMDButton2->size(), QSize(100, 40));
    QCOMPARE(f.LMDButton2->text(), QStringLiteral("&Cancel"));
    // OK is neither default nor auto-default, which is why Return in showAndRewrite does not
    // confirm the dialog.
    QVERIFY(!f.cmOk->isDefault() && !f.cmOk->autoDefault());
    QVERIFY(f.cmSpecial->isHidden() && f.cmAddDate->isHidden() && f.cmDeleteDate->isHidden());
    // Cancel at the right edge, OK left of it, both in the 56-pixel bottom bar.
    QVERIFY(f.LMDButton2->geometry().left() > f.cmOk->geometry().right());
    // Mapping QPoint(100, 0) gives Cancel's right edge in window coordinates: 578 - 8 = 570, an
    // 8-pixel margin.
    QCOMPARE(f.LMDButton2->mapTo(&f, QPoint(100, 0)).x(), 578 - 8);
    QCOMPARE(f.cmOk->mapTo(&f, QPoint(0, 40)).y(), 541 - 8);
    const QRect grid(f.sg1->mapTo(&f, QPoint(0, 0)), f.sg1->size());
    // The grid fills the window less 8-pixel margins and the 56-pixel bottom bar: x and y 8, width
    // 562, height 541 - 56 - 16 = 469.
    QCOMPARE(grid, QRect(8, 8, 578 - 16, 541 - 56 - 16));
    // The tick column keeps 48 pixels; the description takes the rest.
    QCOMPARE(f.sg1->columnWidth(0), 48);
    QCOMPARE(f.sg1->columnWidth(0) + f.sg1->columnWidth(1), f.sg1->viewport()->width());
}

void TestSelectFromList::emailModeAsksForTemplate()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    // The subject is only spaces, which counts as having no email template.
    db.setSetup(QStringLiteral("Main Street Store"), QStringLiteral("   "), QStringLiteral("Body"));
    FbQuery q(db.connection());

    TfmSelectFromList f;
    f.setListType(sltEmailDebtors);
    f.setQuery(&q);
    f.LoadList({QStringLiteral("1@Y@Customer")});
    f.show();

    // First OK: the notice, then the template dialog, which is cancelled: the chooser stays.
    QString info;
    bool templateShown = false;
    // Both watchers are registered before OK is clicked: first the information box, then the
    // template dialog that follows it.
    answerInfo(&info);
    whenModalOf<TEmailSettings>([&](TEmailSettings *t) {
        templateShown = true;
        t->cmCancel->click();
    });
    f.cmOk->click();
    QTRY_VERIFY(templateShown);
    // The box text is normalised to \n line ends before the comparison.
    QString lines = info;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(lines, QStringLiteral("This is the first email with this system\n"
                                   "You need to supply a template for the email subject and body"));
    QVERIFY(f.isVisible());
    // Cancelling the template dialog keeps the chooser open with result still Rejected.
    QCOMPARE(f.result(), int(QDialog::Rejected));

    // Second OK: the template is saved, so the chooser closes with OK.
    info.clear();
    templateShown = false;
    answerInfo(&info);
    whenModalOf<TEmailSettings>([&](TEmailSettings *t) {
        templateShown = true;
        t->ebSubject->setText(QStringLiteral("Your invoice [INVNO]"));
        t->ebBody->setPlainText(QStringLiteral("Dear [NAME]"));
        t->cmOk->click();
    });
    f.cmOk->click();
    QVERIFY(templateShown);
    // The notice shows again on the second OK, because the blank subject is still stored when OK
    // is clicked.
    QVERIFY(!info.isEmpty());
    QVERIFY(!f.isVisible());
    QCOMPARE(f.result(), int(QDialog::Accepted));
    // The subject typed in the template dialog is saved in the setup row with SETUP_ID 1.
    QCOMPARE(db.scalarText(QStringLiteral("select EMAIL_DB_SUBJECT from TBL_SETUP where SETUP_ID = 1")),
             QStringLiteral("Your invoice [INVNO]"));
}

void TestSelectFromList::emailModeWithTemplateOrNoQuery_data()
{
    // Each row expects OK to close the chooser with no other box: the template is present, no
    // query was set, or the list is not in email mode.
    QTest::addColumn<bool>("withQuery");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("subject");
    QTest::newRow("email mode, template present") << true << int(sltEmailDebtors) << "Invoice [INVNO]";
    QTest::newRow("email mode, no query") << false << int(sltEmailDebtors) << "";
    QTest::newRow("generic list ignores the template") << true << int(sltGenericList) << "";
    QTest::newRow("date list ignores the template") << true << int(sltDateList) << "";
}

void TestSelectFromList::emailModeWithTemplateOrNoQuery()
{
    QFETCH(bool, withQuery);
    QFETCH(int, type);
    QFETCH(QString, subject);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.setSetup(QStringLiteral("Main Street Store"), subject, QStringLiteral("Body"));
    FbQuery q(db.connection());

    QStringList list{QStringLiteral("1@N@Customer")};
    bool otherModal = false;
    testsupport::whenModal([&](QWidget *modal) {
        TfmSelectFromList *f = chooser(modal);
        QVERIFY(f);
        clickCell(f, 0);
        // Watch for the boxes the email check would show.
        whenModalOf<TMessageForm>(
            [&](TMessageForm *m) {
                otherModal = true;
                m->close();
            },
            1000, false);
        whenModalOf<TEmailSettings>(
            [&](TEmailSettings *m) {
                otherModal = true;
                m->close();
            },
            1000, false);
        f->cmOk->click();
    });
    TSelectListOptions options;
    options.listType = TSelectListType(type);
    options.query = withQuery ? &q : nullptr;
    // The row clicked in the handler comes back ticked, whatever the mode.
    QVERIFY(ShowSelectList(QStringLiteral("Email"), QStringLiteral("Select the customers"), list, options));
    QCOMPARE(list, QStringList{QStringLiteral("1@Y@Customer")});
    QTest::qWait(1100);
    QVERIFY(!otherModal);
}

void TestSelectFromList::emailQueryFailureKeepsChooserOpen()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    FbQuery q(db.connection());
    TfmSelectFromList f;
    f.setListType(sltEmailDebtors);
    f.setQuery(&q);
    f.LoadList({QStringLiteral("1@Y@Customer")});
    f.show();
    // The connection opens itself again on use; a database that is gone makes that fail.
    db.connection().disconnect();
    // Points the closed connection at a file that does not exist, so reopening it on the email
    // check fails.
    db.connection().setParam(QStringLiteral("database"), db.path() + QStringLiteral(".missing"));

    QString error;
    whenModalOf<TMessageForm>([&](TMessageForm *box) {
        error = box->MsgLabel->text();
        box->buttons.first()->click();
    });
    f.cmOk->click();
    // The box shows the failure's own message.
    QVERIFY2(error.contains(QStringLiteral(".missing")), qPrintable(error));
    QVERIFY(f.isVisible());
    QCOMPARE(f.result(), int(QDialog::Rejected));
}

void TestSelectFromList::specialButton()
{
    TestDatabase db;
    TESTDB_REQUIRE(db);
    // The setup holds the template subject "S", which the template dialog must show in email mode.
    db.setSetup(QStringLiteral("Main Street Store"), QStringLiteral("S"), QStringLiteral("B"));
    FbQuery q(db.connection());
    TfmSelectFromList f;
    f.setQuery(&q);
    f.setSpecialVisible(true);
    f.show();
    QVERIFY(f.cmSpecial->isVisible());

    // Generic list: the button does nothing.
    bool opened = false;
    // An optional 300 ms watcher. The 400 ms wait outlasts it, so a late template dialog would
    // still be caught.
    whenModalOf<TEmailSettings>(
        [&](TEmailSettings *m) {
            opened = true;
            m->close();
        },
        300, false);
    f.cmSpecial->click();
    QTest::qWait(400);
    QVERIFY(!opened);

    // Email mode: it opens the template dialog on the query.
    f.setListType(sltEmailDebtors);
    QString shownSubject;
    whenModalOf<TEmailSettings>([&](TEmailSettings *t) {
        shownSubject = t->ebSubject->text();
        t->cmCancel->click();
    });
    f.cmSpecial->click();
    QCOMPARE(shownSubject, QStringLiteral("S"));
    QVERIFY(f.isVisible());
}

void TestSelectFromList::dateList_data()
{
    // Dates from 1 January 1980 on are added; 31 December 1979 is refused.
    QTest::addColumn<QString>("answer"); // date as yyyy-MM-dd, or "cancel"
    QTest::addColumn<bool>("added");
    QTest::newRow("15 March 2021") << "2021-03-15" << true;
    QTest::newRow("1 January 1980") << "1980-01-01" << true;
    QTest::newRow("before 1980") << "1979-12-31" << false;
    QTest::newRow("cancelled") << "cancel" << false;
}

void TestSelectFromList::dateList()
{
    QFETCH(QString, answer);
    QFETCH(bool, added);
    TfmSelectFromList f;
    f.setListType(sltDateList);
    f.setDateButtonsVisible(true);
    f.LoadList({QStringLiteral("1@N@Existing")});
    f.show();
    QVERIFY(f.cmAddDate->isVisible() && f.cmDeleteDate->isVisible());
    const QString captionBefore = f.sg1->columns(0)->titleCaption();

    // Starts at -1 so that a missing input dialog cannot pass the comparison with today.
    TDateTime defaultShown = -1;
    QString caption;
    testsupport::whenModal([&](QWidget *m) {
        auto *ask = qobject_cast<TfmUserInputValue *>(m);
        QVERIFY(ask);
        caption = ask->windowTitle();
        defaultShown = ask->deDate1->Date();
        if (answer == QLatin1String("cancel")) {
            ask->cmCancel->click();
            return;
        }
        ask->deDate1->setDate(QDateToDateTime(QDate::fromString(answer, Qt::ISODate)));
        ask->cmOk->click();
    });
    f.cmAddDate->click();
    QCOMPARE(caption, QStringLiteral("Select a date"));
    // The input dialog opens on today's date.
    QCOMPARE(defaultShown, TodayDateTime());
    QCOMPARE(f.cds->recordCount(), added ? 2 : 1);
    // Adding does not recompute the tick state.
    QCOMPARE(f.sg1->columns(0)->titleCaption(), captionBefore);
    if (!added)
        return;
    const TDateTime date = QDateToDateTime(QDate::fromString(answer, Qt::ISODate));
    // The new row's ID is the date's TDateTime value as a 64-bit integer. The row is added ticked,
    // and its description is the date's text form.
    QVERIFY(f.cds->locate(QStringLiteral("ID"), QVariant(qint64(date))));
    QCOMPARE(f.cds->fieldByName(QStringLiteral("CHECKED")).asString(), QStringLiteral("Y"));
    QCOMPARE(f.cds->fieldByName(QStringLiteral("DESCRIPTION")).asString(),
             DateToText(QString(), false, date));

    // Delete removes the current row; on an empty table it does nothing.
    f.cmDeleteDate->click();
    QCOMPARE(f.cds->recordCount(), 1);
    QVERIFY(!f.cds->locate(QStringLiteral("ID"), QVariant(qint64(date))));
    f.cmDeleteDate->click();
    QCOMPARE(f.cds->recordCount(), 0);
    f.cmDeleteDate->click();
    QCOMPARE(f.cds->recordCount(), 0);
    QCOMPARE(f.sg1->columns(0)->titleCaption(), captionBefore);
}

void TestSelectFromList::dateRowsNotHandedBack()
{
    // The added date row is not written back into the caller's list, and the untouched existing
    // line keeps its N flag.
    QStringList list{QStringLiteral("1@N@Existing")};
    testsupport::whenModal([&](QWidget *modal) {
        TfmSelectFromList *f = chooser(modal);
        QVERIFY(f);
        whenModalOf<TfmUserInputValue>([&](TfmUserInputValue *ask) {
            ask->deDate1->setDate(QDateToDateTime(QDate(2022, 1, 10)));
            ask->cmOk->click();
        });
        f->cmAddDate->click();
        QCOMPARE(f->cds->recordCount(), 2);
        f->cmOk->click();
    });
    TSelectListOptions options;
    options.listType = sltDateList;
    options.showDateButtons = true;
    QVERIFY(ShowSelectList(QStringLiteral("Dates"), QStringLiteral("Pick the dates"), list, options));
    QCOMPARE(list, QStringList{QStringLiteral("1@N@Existing")});
}

void TestSelectFromList::screenshots()
{
    TfmSelectFromList f;
    f.setHeaders(QStringLiteral("Supplier Selection"), QStringLiteral("Select the new Supplier"));
    f.LoadList({QStringLiteral("101@N@Harbour Wholesale Foods@Code 40112"),
                QStringLiteral("102@Y@Northfield Dairy Co-op@Code 40877"),
                QStringLiteral("103@N@Bramble & Thistle Bakery"),
                QStringLiteral("104@N@Castlegate Fresh Produce Ltd and Partners@Code 41230")});
    f.setGridColours();
    f.cmOk->setText(QStringLiteral("Ok"));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    testsupport::writeScreenshot(&f, QStringLiteral("selectFromList_generic"));
    // White over a white grid, the window's edge is drawn: dark on every side, white inside.
    const QImage shot = f.grab().toImage();
    const int w = shot.width() - 1, h = shot.height() - 1;
    // Samples the middle of each window edge: all four must be darker than grey 64, while a pixel
    // 4 in from the left edge is white.
    for (const QPoint &edge : {QPoint(0, h / 2), QPoint(w, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h)})
        QVERIFY2(qGray(shot.pixel(edge)) < 64,
                 qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));
    QCOMPARE(QColor(shot.pixel(4, h / 2)), QColor(Qt::white));
    // Ticks the third supplier for the second screenshot.
    clickCell(&f, 2);
    testsupport::writeScreenshot(&f, QStringLiteral("selectFromList_ticked"));

    TfmSelectFromList d;
    d.setHeaders(QStringLiteral("Report Dates"), QStringLiteral("Select the dates"));
    d.setListType(sltDateList);
    d.setDateButtonsVisible(true);
    d.setSpecialVisible(true);
    d.LoadList({QStringLiteral("44270@Y@15/03/2021"), QStringLiteral("44571@Y@10/01/2022")});
    d.setGridColours();
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // writeScreenshot returns the path of the file it wrote, which must exist.
    QVERIFY(QFile::exists(testsupport::writeScreenshot(&d, QStringLiteral("selectFromList_dates"))));
}

QTEST_MAIN(TestSelectFromList)
#include "tst_selectFromList.moc"
