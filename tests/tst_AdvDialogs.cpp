/*
 * Exercises the message boxes built by AdvMessageDlg, its confirm, info and error wrappers, and
 * the notice functions that route into them. Every test goes through withBox, which registers a
 * modal handler before calling the opener so that the handler meets the box while it is shown. The
 * handler lets an inspect callback read or drive the box, then answers by clicking a button by its
 * caption, and the opener's return value is what the test compares. initTestCase sets the
 * application display name once. The wrapper and notice tests expect that name as the title
 * whenever no caption is given.
 */
#include "services/AdvDialogs.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>

using testsupport::whenModal;

using Keys = QList<QKeyCombination>;

namespace
{

TMessageForm *asBox(QWidget *modal)
{
    // qobject_cast yields null when the modal widget is some other class. The warning makes that
    // visible, and withBox then skips inspect but still tries to answer the widget.
    auto *box = qobject_cast<TMessageForm *>(modal);
    if (!box)
        qWarning("the active modal widget is not a message box");
    return box;
}

// Opens a box through `open`, runs `inspect` on it while it is shown, then closes it with the
// button `answer` (when inspect left it open). Returns open's result.
int withBox(const std::function<int()> &open, const std::function<void(TMessageForm *)> &inspect,
            const QString &answer)
{
    // The handler keeps its own copies of inspect and answer, so it does not depend on the
    // caller's references still being alive when the box appears.
    whenModal([inspect, answer](QWidget *modal) {
        TMessageForm *box = asBox(modal);
        // inspect runs only on a real message box. Tests that need proof it ran set a flag inside
        // it, as layout and dragByText do.
        if (box && inspect)
            inspect(box);
        // The ampersand is stripped, so callers may pass a caption as it appears on the button,
        // such as "&No", or plain, such as "No". Both are matched as "No".
        if (modal->isVisible() &&
            !testsupport::clickButton(modal, QString(answer).remove(QLatin1Char('&')))) {
            // When no button matches, the widget is closed anyway so the test is not left waiting
            // on an open box.
            qWarning("no button %s", qPrintable(answer));
            modal->close();
        }
    });
    return open();
}

int screenTextLimit()
{
    // Text wraps past half the primary screen width plus 100 pixels. On a 1920-pixel-wide screen
    // that is 1060, of which layout lets the label use at most 1060 - 32 = 1028.
    return QGuiApplication::primaryScreen()->geometry().width() / 2 + 100;
}

QWidget *keyTarget(QWidget *modal)
{
    // Key clicks go where a real key would land: the focused child, usually a button, or the box
    // itself when nothing inside has focus.
    return modal->focusWidget() ? modal->focusWidget() : modal;
}

} // namespace

class TestAdvDialogs : public QObject
{
    Q_OBJECT
private slots:
    // The display name becomes the expected box title whenever a caption is empty, in wrappers and
    // noticeSinkShowsBoxes.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("Supplier Cleanse")); }

    void layout_data();
    void layout();
    void keys_data();
    void keys();
    void wrappers_data();
    void wrappers();
    void confirmDefaultAnswerHasTheFocus_data();
    void confirmDefaultAnswerHasTheFocus();
    void dragByText();
    void cursorAndTopMostWindows();
    void noticeSinkShowsBoxes();
    void screenshots();
};

void TestAdvDialogs::layout_data()
{
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("cbCaption");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<bool>("wraps");
    QTest::addColumn<QSize>("fixedSize"); // checked when valid

    const QStringList yesNo{"&Yes", "&No"};
    const QStringList ok{"&Ok"};
    QString longLine;
    // Forty words, supplier0 to supplier39, joined by blanks. Trimming drops the final blank so
    // the shown text equals the input.
    for (int i = 0; i < 40; ++i)
        longLine += QStringLiteral("supplier%1 ").arg(i);
    longLine = longLine.trimmed();

    // Two buttons of the 100-pixel minimum need 2 * (100 + 7) + 31 = 245, which beats the 220
    // minimum width. The height is the 140 minimum.
    QTest::newRow("one-line question") << "Proceed?" << yesNo << 32 << ""
                                       << "Proceed?" << false << QSize(245, 140);
    // With no icon and one short button, every need falls below the 220 by 140 minimum: the button
    // needs only 107 + 31 = 138.
    QTest::newRow("no icon") << "Done" << ok << 0 << ""
                             << "Done" << false << QSize(220, 140);
    // Any code other than 0 keeps the icon slot and the 63-pixel label indent, but this code loads
    // no picture, so the image stays empty.
    QTest::newRow("unknown icon code keeps icon layout") << "Done" << ok << 99 << ""
                                                         << "Done" << false << QSize(220, 140);
    // A trailing CR LF is removed rather than shown as an empty second line, so the height stays
    // one line.
    QTest::newRow("trailing line break dropped") << "Saved\r\n"
                                                 << ok << 64 << ""
                                                 << "Saved" << false << QSize(220, 140);
    // The ampersand is shown as typed, not taken as a mnemonic marker.
    QTest::newRow("ampersand shown") << "A & B" << ok << 16 << ""
                                     << "A & B" << false << QSize(220, 140);
    // Each CR LF becomes a plain line break. Three lines make the label three line heights tall,
    // so the size is derived rather than fixed.
    QTest::newRow("three lines") << "Line one\r\nLine two\r\nLine three" << ok << 48 << ""
                                 << "Line one\nLine two\nLine three" << false << QSize();
    // Forty words overflow the text limit, so the label wraps at blanks and fills the limit to
    // within one word.
    QTest::newRow("long line wraps") << longLine << yesNo << 16 << "" << longLine << true << QSize();
    // A path has no blank to break at; it is broken inside so the box keeps its maximum width.
    const QString longPath = QStringLiteral("Cannot open /srv/store/") +
                             QStringLiteral("branch-office-archive-").repeated(12) +
                             QStringLiteral("STORE.FDB");
    QTest::newRow("long path breaks inside") << longPath << ok << 16 << "" << longPath << true << QSize();
    // Wrapping applies without an icon too, even to one unbroken word.
    QTest::newRow("long word, no icon") << QString(300, QLatin1Char('W')) << yesNo << 0 << ""
                                        << QString(300, QLatin1Char('W')) << true << QSize();
    // The long second caption widens every button beyond 100 pixels, so the box width comes from
    // the button need.
    QTest::newRow("wide caption") << "Proceed?"
                                  << QStringList{"&Yes", "Move every product to the new supplier"} << 32 << ""
                                  << "Proceed?" << false << QSize();
    // The check box adds 32 pixels of height to the same 245 by 140 box, giving 172.
    QTest::newRow("check box") << "Proceed?" << yesNo << 32 << "Do not ask again"
                               << "Proceed?" << false << QSize(245, 172);
}

void TestAdvDialogs::layout()
{
    QFETCH(QString, msg);
    QFETCH(QStringList, captions);
    QFETCH(int, icon);
    QFETCH(QString, cbCaption);
    QFETCH(QString, shownText);
    QFETCH(bool, wraps);
    QFETCH(QSize, fixedSize);

    bool inspected = false;
    const int result = withBox(
        [&]() {
            return AdvMessageDlg(msg, captions, icon, QStringLiteral("Layout"), 40, false, false, false,
                                 cbCaption, QStringLiteral("Dialogs"), QStringLiteral("Key"), 3);
        },
        [&](TMessageForm *box) {
            inspected = true;
            const QLabel *label = box->MsgLabel;
            const QFontMetrics fm(box->font());
            // One line's height in the box font. It sizes unwrapped labels and sets the two-line
            // minimum for wrapped ones.
            const int lineH = fm.size(0, QStringLiteral("X")).height();
            QCOMPARE(label->text(), shownText);
            QCOMPARE(box->windowTitle(), QStringLiteral("Layout"));
            QVERIFY(box->windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

            // Frame: dark edge, white hairline, dark panels.
            QCOMPARE(box->pnBack->geometry(), QRect(1, 1, box->width() - 2, box->height() - 2));
            // The button panel is 64 high and ends one pixel above pnBack's bottom edge. pnMain
            // then fills pnBack from y 1 down to the panel.
            QCOMPARE(box->pnButtons->geometry(),
                     QRect(1, box->pnBack->height() - 65, box->pnBack->width() - 2, 64));
            QCOMPARE(box->pnMain->geometry(), QRect(1, 1, box->pnBack->width() - 2, box->pnButtons->y() - 1));
            // The grab is sampled at mid-height so that columns 0, 1 and 2 land on the edge, the
            // hairline and the panel rather than a corner.
            const QImage shot = box->grab().toImage();
            QCOMPARE(shot.pixelColor(0, 0), QColor(0x42, 0x45, 0x42));
            QCOMPARE(shot.pixelColor(1, box->height() / 2), QColor(Qt::white));
            QCOMPARE(shot.pixelColor(2, box->height() / 2), QColor(0x42, 0x45, 0x42));

            // Text: its own width, wrapped only past half the screen plus 100.
            const int limit = screenTextLimit();
            // Word wrap is on exactly for the rows that exceed the limit. Shorter text keeps its
            // natural width.
            QCOMPARE(label->wordWrap(), wraps);
            if (wraps) {
                // A wrapped label is capped at limit - 32 yet loses less than one word's width to
                // the cap, so it fills the available width. The message argument prints the width
                // on failure.
                QVERIFY2(label->width() <= limit - 32, qPrintable(QString::number(label->width())));
                QVERIFY(label->width() > limit - 32 - fm.horizontalAdvance(QStringLiteral("supplier00 ")));
                QVERIFY(label->height() >= 2 * lineH);
                // The box stays within its maximum width: the label's cap plus icon and margins.
                QVERIFY2(box->width() <= limit - 32 + 32 + 55, qPrintable(QString::number(box->width())));
            } else {
                // Unwrapped labels are one line height per line: the three-line row gives 3 *
                // lineH.
                QCOMPARE(label->height(), int(shownText.count(QLatin1Char('\n')) + 1) * lineH);
            }
            const bool withIcon = icon != 0;
            QCOMPARE(box->image->isVisible(), withIcon);
            // Only codes 16, 32, 48 and 64 load a picture. Code 0 hides the slot and 99 shows it
            // empty.
            QCOMPARE(box->image->pixmap().isNull(), !(icon == 16 || icon == 32 || icon == 48 || icon == 64));
            // The label starts at 63 with an icon, leaving room for the 32-pixel icon at x 16, and
            // at 16 without one.
            QCOMPARE(label->x(), withIcon ? 63 : 16);
            const int h = label->height();
            // A label shorter than 33 pixels is centred on y 34, so a 16-pixel line sits at 34 - 8
            // = 26. The icon then starts at 18 while two font heights exceed the label, and
            // otherwise level with the label. Taller labels and their icon both start at 18.
            if (h < 33) {
                QCOMPARE(label->y(), 34 - h / 2);
                if (withIcon)
                    QCOMPARE(box->image->geometry(),
                             QRect(16, 2 * fm.height() > h ? 18 : label->y(), 32, 32));
            } else {
                QCOMPARE(label->y(), 18);
                if (withIcon)
                    QCOMPARE(box->image->geometry(), QRect(16, 18, 32, 32));
            }

            // Buttons: equal width, right-aligned, 16 right margin, 7 gaps, caption order left to right.
            QCOMPARE(box->buttons.size(), captions.size());
            // All buttons share one width: 100, or the widest caption's advance plus 8 when that
            // is larger.
            int b = 100;
            for (const QString &c : captions)
                b = std::max(b, fm.horizontalAdvance(c) + 8);
            // Captions under six characters, mnemonic marker included, stay within the 100
            // minimum.
            if (captions.first().size() < 6 && captions.last().size() < 6)
                QCOMPARE(b, 100);
            const int panelW = box->pnButtons->width();
            for (int i = 0; i < captions.size(); ++i) {
                const QPushButton *btn = box->buttons.at(i);
                QCOMPARE(btn->text(), captions.at(i));
                const int k = int(captions.size()) - 1 - i;
                // k counts the buttons to the right of button i, so each button steps left by b +
                // 7. In the 245-wide yes/no box pnButtons is 241 wide: No sits at 241 - 16 - 100 =
                // 125 and Yes at 125 - 107 = 18, both at y 10 and 40 high.
                QCOMPARE(btn->geometry(), QRect(panelW - 16 - b - (b + 7) * k, 10, b, 40));
                QCOMPARE(btn->cursor().shape(), Qt::PointingHandCursor);
            }
            // Focus may arrive only after the box has shown, hence the retrying check. The first
            // caption's button starts focused.
            QTRY_VERIFY(box->buttons.first()->hasFocus());

            // Client size from the text need, the button need and the minimum.
            const int textNeed = withIcon ? 32 + label->width() + 55 : label->width() + 40;
            // Each button needs its width plus a 7-pixel gap, plus 31 for the margins. Two
            // minimum-width buttons therefore need 245.
            const int buttonNeed = int(captions.size()) * (b + 7) + 31;
            QCOMPARE(box->width(), std::max({220, textNeed, buttonNeed}));
            // The height is the label plus 107 for margins and the button panel, at least 140,
            // plus 32 when there is a check box.
            QCOMPARE(box->height(), std::max(140, h + 40 + 67) + (cbCaption.isEmpty() ? 0 : 32));
            if (fixedSize.isValid())
                QCOMPARE(box->size(), fixedSize);

            // Centred on the screen.
            const QPoint centre = box->screen()->geometry().center();
            // One pixel of slack allows for halving an odd width or height.
            QVERIFY(qAbs(box->geometry().center().x() - centre.x()) <= 1);
            QVERIFY(qAbs(box->geometry().center().y() - centre.y()) <= 1);

            // A check box exists only for a non-empty caption. It is aligned with the label and
            // ends 8 pixels above pnMain's bottom. The last three arguments of AdvMessageDlg are
            // kept as pbCbRegSection, pbCbRegKey and pbCbRegValue.
            QCOMPARE(box->checkBox != nullptr, !cbCaption.isEmpty());
            if (box->checkBox) {
                QCOMPARE(box->checkBox->text(), cbCaption);
                QCOMPARE(box->checkBox->x(), label->x());
                QCOMPARE(box->checkBox->geometry().bottom() + 1, box->pnMain->height() - 8);
                QCOMPARE(box->pbCbRegSection, QStringLiteral("Dialogs"));
                QCOMPARE(box->pbCbRegKey, QStringLiteral("Key"));
                QCOMPARE(box->pbCbRegValue, 3);
            }
        },
        captions.last());
    // Without this check, the test would pass silently if the modal widget was not a message box
    // and inspect never ran.
    QVERIFY(inspected);
    // withBox clicks the last caption, and the result is 100 plus the clicked button's index: 101
    // for yes/no, 100 for a single Ok.
    QCOMPARE(result, 100 + int(captions.size()) - 1);
}

void TestAdvDialogs::keys_data()
{
    QTest::addColumn<bool>("escapeCloses");
    QTest::addColumn<bool>("altF4Allowed");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<int>("expected"); // 101 when the keys left the box open (closed by "&No")

    const QKeyCombination esc(Qt::Key_Escape);
    const QKeyCombination altF4(Qt::AltModifier, Qt::Key_F4);
    // Unless Escape closing is enabled the key does nothing. withBox then clicks No, giving 101.
    QTest::newRow("escape ignored") << false << false << Keys{esc} << 101;
    // Closing by Escape, like an allowed Alt+F4, returns 2 instead of a button's 100-based value.
    QTest::newRow("escape closes") << true << false << Keys{esc} << 2;
    QTest::newRow("alt+f4 swallowed") << false << false << Keys{altF4} << 101;
    QTest::newRow("alt+f4 allowed") << false << true << Keys{altF4} << 2;
    // Alt+F4 counts only with Alt as the sole modifier. Adding Control leaves the box open even
    // when Alt+F4 is allowed.
    QTest::newRow("ctrl+alt+f4 is not alt+f4")
        << false << true << Keys{QKeyCombination(Qt::AltModifier | Qt::ControlModifier, Qt::Key_F4)} << 101;
    // Return and Space press the focused button, which starts as the first one, giving 100.
    QTest::newRow("enter presses focused first") << true << true << Keys{Qt::Key_Return} << 100;
    QTest::newRow("space presses focused first") << false << false << Keys{Qt::Key_Space} << 100;
    // Tab moves focus to the second button before Return presses it, giving 101.
    QTest::newRow("tab then enter") << false << false << Keys{Qt::Key_Tab, Qt::Key_Return} << 101;
}

void TestAdvDialogs::keys()
{
    QFETCH(bool, escapeCloses);
    QFETCH(bool, altF4Allowed);
    QFETCH(Keys, keys);
    QFETCH(int, expected);

    const int result = withBox(
        [&]() {
            // The last two arguments switch on Escape closing and Alt+F4 for this row.
            return AdvMessageDlg(QStringLiteral("Keys?"), {"&Yes", "&No"}, 32, QString(), 40, false,
                                 escapeCloses, altF4Allowed);
        },
        [&](TMessageForm *box) {
            // Sending stops once a key closes the box, so later keys do not go to a hidden widget.
            // withBox then leaves the box unanswered and the close result stands.
            for (const QKeyCombination &k : keys) {
                QTest::keyClick(keyTarget(box), k.key(), k.keyboardModifiers());
                if (!box->isVisible())
                    break;
            }
        },
        QStringLiteral("No"));
    QCOMPARE(result, expected);
}

void TestAdvDialogs::wrappers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<Keys>("keys"); // pressed first; the box must stay open
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expectedTitle");
    QTest::addColumn<int>("expected");

    // Escape and then Alt+F4 are pressed before answering, and every wrapper must ignore both.
    const Keys escAltF4{QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::AltModifier, Qt::Key_F4)};
    // An empty caption gives the application display name as the title. Yes returns 6 and No
    // returns 7.
    QTest::newRow("confirm yes") << "confirm"
                                 << "" << escAltF4 << "Yes"
                                 << "Supplier Cleanse" << 6;
    QTest::newRow("confirm no") << "confirm"
                                << "Sure?" << escAltF4 << "No"
                                << "Sure?" << 7;
    // Info and error boxes have a single Ok button, which returns 1.
    QTest::newRow("info ok") << "info"
                             << "" << escAltF4 << "Ok"
                             << "Supplier Cleanse" << 1;
    QTest::newRow("error ok") << "error"
                              << "Oops" << escAltF4 << "Ok"
                              << "Oops" << 1;
}

void TestAdvDialogs::wrappers()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(Keys, keys);
    QFETCH(QString, answer);
    QFETCH(QString, expectedTitle);
    QFETCH(int, expected);

    const QString msg = QStringLiteral("Message for %1").arg(kind);
    const int result = withBox(
        [&]() {
            if (kind == QLatin1String("confirm"))
                return AdvConfirmDlg(msg, caption, QString(), QString(), 6);
            if (kind == QLatin1String("info"))
                return AdvInfoDlg(msg, caption);
            return AdvErrorDlg(msg, caption);
        },
        [&](TMessageForm *box) {
            QCOMPARE(box->windowTitle(), expectedTitle);
            QCOMPARE(box->MsgLabel->text(), msg);
            // Each wrapper supplies an icon that loads, and none adds a check box.
            QVERIFY(!box->image->pixmap().isNull());
            QCOMPARE(box->checkBox, nullptr);
            QStringList captions;
            for (const QPushButton *b : std::as_const(box->buttons))
                captions << b->text();
            QCOMPARE(captions,
                     kind == QLatin1String("confirm") ? QStringList({"&Yes", "&No"}) : QStringList({"&Ok"}));
            for (const QKeyCombination &k : keys)
                QTest::keyClick(keyTarget(box), k.key(), k.keyboardModifiers());
            // The box must survive the keys. If it closed, withBox would find it hidden and not
            // click answer.
            QVERIFY(box->isVisible());
        },
        answer);
    QCOMPARE(result, expected);
}

void TestAdvDialogs::confirmDefaultAnswerHasTheFocus_data()
{
    QTest::addColumn<int>("defaultAnswer");
    QTest::addColumn<int>("expected"); // what Enter answers
    // The default answer chooses which button starts focused, so a plain Return gives it back: 6
    // for Yes, 7 for No.
    QTest::newRow("default Yes") << 6 << 6;
    QTest::newRow("default No") << 7 << 7;
}

// A question whose Yes destroys passes No: Enter, or Enter twice, then answers No.
void TestAdvDialogs::confirmDefaultAnswerHasTheFocus()
{
    QFETCH(int, defaultAnswer);
    QFETCH(int, expected);
    const int result = withBox(
        [&]() {
            return AdvConfirmDlg(QStringLiteral("Sure?"), QString(), QString(), QString(), defaultAnswer);
        },
        [](TMessageForm *box) { QTest::keyClick(keyTarget(box), Qt::Key_Return); }, QStringLiteral("No"));
    // If Return did not close the box, withBox would click No and 7 would come back. The Yes row
    // is therefore what proves the focus.
    QCOMPARE(result, expected);
}

void TestAdvDialogs::dragByText()
{
    QPoint moved;
    bool inspected = false;
    withBox([]() { return AdvInfoDlg(QStringLiteral("Drag me")); },
            [&](TMessageForm *box) {
                inspected = true;
                const QPoint before = box->pos();
                QLabel *label = box->MsgLabel;
                // The label passes the drag on to the box: pressing at (5, 5) and moving to (45,
                // 25) gives an offset of (40, 20).
                QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
                QTest::mouseMove(label, QPoint(45, 25));
                QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(45, 25));
                // The window move may be applied after the event returns, hence the retry.
                QTRY_COMPARE(box->pos(), before + QPoint(40, 20));
                // The button row drags too; a right button does not.
                QTest::mousePress(box->pnButtons, Qt::RightButton, {}, QPoint(4, 4));
                QTest::mouseMove(box->pnButtons, QPoint(60, 30));
                QTest::mouseRelease(box->pnButtons, Qt::RightButton, {}, QPoint(60, 30));
                // The right-button drag left the position where the first drag put it.
                QCOMPARE(box->pos(), before + QPoint(40, 20));
                // A 10-pixel left drag on the button panel brings the total offset to (50, 20).
                QTest::mousePress(box->pnButtons, Qt::LeftButton, {}, QPoint(4, 4));
                QTest::mouseMove(box->pnButtons, QPoint(14, 4));
                QTest::mouseRelease(box->pnButtons, Qt::LeftButton, {}, QPoint(14, 4));
                QTRY_COMPARE(box->pos(), before + QPoint(50, 20));
                // The offset is copied out so it can be checked after the box has been closed.
                moved = box->pos() - before;
            },
            QStringLiteral("Ok"));
    QVERIFY(inspected);
    QCOMPARE(moved, QPoint(50, 20));
}

void TestAdvDialogs::cursorAndTopMostWindows()
{
    // A stays-on-top window that the box has to suppress while it is shown.
    QWidget onTop;
    onTop.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    onTop.resize(100, 100);
    onTop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&onTop));

    // A busy cursor pushed by the caller before asking.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    bool inspected = false;
    const int result = withBox([]() { return AdvConfirmDlg(QStringLiteral("Cursor?")); },
                               [&](TMessageForm *) {
                                   inspected = true;
                                   // The box shows normal cursors, and nothing else stays above it.
                                   QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
                                   // The other window loses its stays-on-top flag while the box is
                                   // up, but stays visible.
                                   QVERIFY(!onTop.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
                                   QVERIFY(onTop.isVisible());
                               },
                               QStringLiteral("Yes"));
    QVERIFY(inspected);
    QCOMPARE(result, 6);
    // The caller's own cursor and window come back.
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // One restore empties the cursor stack, so the box neither added to it nor removed from it.
    QGuiApplication::restoreOverrideCursor();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(onTop.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(onTop.isVisible());
}

void TestAdvDialogs::noticeSinkShowsBoxes()
{
    // Routes noticeError, noticeInfo and noticeConfirm to message boxes, each titled with the
    // application display name.
    installDialogNoticeSink();
    QStringList seen;
    // Records the title, the text and the first button's caption of each box, so both confirm
    // boxes record "&Yes" whatever is answered.
    const auto record = [&seen](TMessageForm *box) {
        seen << QStringLiteral("%1|%2|%3")
                    .arg(box->windowTitle(), box->MsgLabel->text(), box->buttons.first()->text());
    };
    withBox(
        []() {
            // noticeError returns nothing, so the opener returns a dummy 0.
            noticeError(QStringLiteral("Invalid Date"));
            return 0;
        },
        record, QStringLiteral("Ok"));
    withBox(
        []() {
            noticeInfo(QStringLiteral("Nothing to do."));
            return 0;
        },
        record, QStringLiteral("Ok"));
    // noticeConfirm passes on the box's answer: 6 for Yes, 7 for No.
    QCOMPARE(withBox([]() { return noticeConfirm(QStringLiteral("Go?")); }, record, QStringLiteral("Yes")),
             6);
    QCOMPARE(withBox([]() { return noticeConfirm(QStringLiteral("Go?")); }, record, QStringLiteral("No")), 7);
    // Clears the sink installed above so it does not outlive this test.
    setNoticeSink(nullptr);
    QCOMPARE(seen, QStringList({"Supplier Cleanse|Invalid Date|&Ok", "Supplier Cleanse|Nothing to do.|&Ok",
                                "Supplier Cleanse|Go?|&Yes", "Supplier Cleanse|Go?|&Yes"}));
}

void TestAdvDialogs::screenshots()
{
    QStringList written;
    // shoot turns a file name into an inspect callback that saves the shown box and records the
    // path written.
    const auto shoot = [&written](const QString &name) {
        return [&written, name](TMessageForm *box) { written << testsupport::writeScreenshot(box, name); };
    };
    withBox(
        []() {
            return AdvConfirmDlg(QStringLiteral(
                "Please confirm your selection of product changes and product/supplier deactivations."));
        },
        shoot(QStringLiteral("msgbox_confirm")), QStringLiteral("No"));
    withBox([]() { return AdvInfoDlg(QStringLiteral("Supplier file processed. Nothing to do.")); },
            shoot(QStringLiteral("msgbox_info")), QStringLiteral("Ok"));
    withBox(
        []() {
            // The text has an embedded and a trailing CR LF and a long path, so the saved picture
            // shows the wrapped layout.
            return AdvErrorDlg(QStringLiteral(
                "Unable to complete network request to host \"store-server\".\r\nFailed to establish a "
                "connection. The database file C:\\Store\\Data\\VQ32.FDB could not be opened because the "
                "server did not answer within the time allowed; check that the server is running and try "
                "again.\r\n"));
        },
        shoot(QStringLiteral("msgbox_error")), QStringLiteral("Ok"));
    QCOMPARE(written.size(), 3);
    // Each path must load as an image, not merely exist.
    for (const QString &path : std::as_const(written))
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
}

QTEST_MAIN(TestAdvDialogs)
#include "tst_AdvDialogs.moc"
