// The history window on a real embedded store: the cleanses of every state as their journals
// record them, and the undo of a committed one, answered from the test as an operator would.
#include "app/CleanseHistory.h"
#include "app/CleanseUndo.h"
#include "app/CleanseWorkflow.h"
#include "app/HistoryWindow.h"
#include "app/JournalFormat.h"
#include "app/uMain.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "support/DialogTestHelpers.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace cleanse;

namespace
{

// Rows of every table as tableRows reads them, with the LAST_CHANGED column left out, so two
// snapshots taken around a cleanse and its undo compare equal when only that stamp differs. The
// tests compare such snapshots with == to prove that rows were restored or were left alone.
QMap<QString, QStringList> snapshot(FbConnection &conx)
{
    return tableRows(conx, {QStringLiteral("LAST_CHANGED")});
}

// Reads the whole file and splits it at newlines. The empty pieces are dropped, including the one
// after the final newline, so each element is one journal record. A file that cannot be opened
// gives an empty list, and the callers' size checks then fail on it.
QList<QByteArray> linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// Joins the lines with newlines and adds one more at the end, the layout a journal has. Opening
// write-only truncates any existing file. Returns false when the file cannot be opened or the
// write fails. At least the closing newline is always written, so a successful write always counts
// more than zero bytes.
bool writeLines(const QString &path, const QList<QByteArray> &lines)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(lines.join('\n') + '\n') > 0;
}

/// Answers the next message box that starts with `start` by `caption`, keeping its text.
void answerBox(const QString &start, const QString &caption, QString *text)
{
    // The watcher must be armed before the click or start that opens the box, because that call
    // blocks until the box is answered. The text pointer is captured as given and written only
    // when the box appears, so the caller's string has to outlive the box.
    testsupport::watchModal(
        [start](QWidget *w) {
            auto *form = qobject_cast<TMessageForm *>(w);
            // Takes only a message form whose label begins with the given start. Two watchers
            // armed for the boxes of one undo therefore never answer each other's box.
            return form && form->MsgLabel->text().startsWith(start);
        },
        [caption, text](QWidget *w) {
            *text = qobject_cast<TMessageForm *>(w)->MsgLabel->text();
            // The caption is the label of the button to press, e.g. "Yes" or "Ok".
            dialogtest::clickOrClose(w, caption);
        },
        testsupport::DefaultModalTimeoutMs, qPrintable(start));
}

} // namespace

// Each test function builds its own store with makeStore and gets a fresh services environment in
// init. Every journal it writes, the copies it derives and the activity log all land in that
// environment's log folder, which the history window reads.
class TestHistoryWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    // Made fresh in init, once the environment has been checked as valid, and reset in cleanup.
    std::unique_ptr<CLog> log;
    // Replaced by each makeStore call. It is reset first in cleanup, before the log and the
    // environment.
    std::unique_ptr<TestDatabase> db;
    // One temporary folder for the whole test case, checked in init. The supplier lists of every
    // test are written into it.
    QTemporaryDir listDir;
    // Ids that makeStore hands back. s1 and s2 carry the two codes on the list that cleanse()
    // writes; alt carries a code that is not on it.
    int s1 = 0, s2 = 0, alt = 0;
    QList<int> retiring; ///< products of s1 without sales, retired by the cleanse

    /// Two suppliers on the list: s1 with `products` products (retired) and one moved to an
    /// alternative, s2 with one product and master stock.
    void makeStore(int products)
    {
        // Replaces any store of an earlier call, so each test starts with only what it adds here.
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        // Codes 10001 and 10002 are the two on the list that cleanse() uses, so both suppliers
        // retire. 30001 stays off the list, which keeps the alternative alive.
        s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
        s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Also Retiring"));
        alt = db->addSupplier(QStringLiteral("30001"), QStringLiteral("Alternative"));
        retiring.clear();
        // Each retiring product takes its description and code from its index. For example,
        // products = 2 gives "Retire 0"/R-0 and "Retire 1"/R-1, both priced 1.5 at s1.
        for (int i = 0; i < products; ++i)
            retiring << db->addSuppliedProduct(QStringLiteral("Retire %1").arg(i), s1, 1.5,
                                               QStringLiteral("R-%1").arg(i));
        // A second detail at the alternative gives Move Me somewhere to go when the cleanse moves
        // it.
        const int move = db->addSuppliedProduct(QStringLiteral("Move Me"), s1, 2.5, QStringLiteral("M-1"));
        db->addDetail(move, alt, QStringLiteral("ALT-1"), 2.0);
        // Keep Me's supplier retires as well. Its master-stock row is what the cleanse deletes and
        // what an undo brings back.
        const int keep = db->addSuppliedProduct(QStringLiteral("Keep Me"), s2, 3.5, QStringLiteral("K-1"));
        db->addMasterStock(keep, s2);
    }

    /// Runs the cleanse as the wizard would; returns its journal.
    QString cleanse()
    {
        // A workflow with its own connection to the test store as SYSDBA, connected the way the
        // wizard connects.
        CleanseWorkflow wf;
        wf.conx().setParam(QStringLiteral("database"), db->path());
        wf.conx().setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        wf.conx().connect();
        // The list names both store suppliers, so every product except the alternative's detail is
        // affected.
        wf.setSupplierList(SupplierList::fromFile(writeSupplierListOf(listDir.path(), {"10001", "10002"})));
        // An empty string tells the caller that the cleanse did not run; every test checks the
        // result with isEmpty.
        if (!wf.LoadSupplierFile() || !wf.CheckAffectedProducts())
            return QString();
        MemTable &prd = wf.working().cdsPrd();
        // Walks the working product set once. Move Me is moved to the alternative at the row the
        // cursor is on. Keep Me, when marked for deactivation ("1"), is toggled so that it stays
        // active. Every other product retires as proposed.
        for (prd.first(); !prd.eof(); prd.next()) {
            if (prd.fieldByName(QStringLiteral("DESCRIPTION")).asString() == QLatin1String("Move Me"))
                wf.moveToAlternative();
            else if (prd.fieldByName(QStringLiteral("DESCRIPTION")).asString() == QLatin1String("Keep Me") &&
                     prd.fieldByName(QStringLiteral("DEACTIVATE")).asString() == QLatin1String("1"))
                cleanse::WorkingSets::toggleDeactivate(prd);
        }
        // Runs and commits the cleanse. The journal path is read only after this succeeds.
        if (!wf.StartProcessing())
            return QString();
        return wf.lastJournal();
    }

    // Linear search for the first entry in the given state, or -1 when there is none. The index is
    // then used as a row of sgHistory, so the callers rely on the table listing the entries in the
    // same order as entries().
    static int rowOf(const HistoryWindow &w, CleanseState state)
    {
        for (int r = 0; r < w.entries().size(); ++r)
            if (w.entries().at(r).state == state)
                return r;
        return -1;
    }

private slots:
    // Set up once for the whole test case, before any window or message box is made.
    void initTestCase() { installDialogNoticeSink(); }

    // Each test gets a new services environment and with it a new log folder, so the history of
    // one test never lists journals written by another.
    void init()
    {
        env = std::make_unique<testsupport::TempServicesEnv>();
        QVERIFY(env->isValid());
        QVERIFY(listDir.isValid());
        log = std::make_unique<CLog>();
    }

    // Torn down in the reverse order of setup: the store, then the log, then the environment.
    void cleanup()
    {
        db.reset();
        log.reset();
        env.reset();
    }

    // Journals of every state: the committed one as written, the others made from it as a
    // rollback, a stop mid-way, a later edit, an undo and an older program leave them.
    void showsCleansesOfEveryState()
    {
        // Two retired products plus Move Me and Keep Me give one real committed journal, and the
        // other states are derived from it.
        makeStore(2);
        const QString journal = cleanse();
        QVERIFY(!journal.isEmpty());
        // The committed journal must hold more than a header and a closing record, so the edits
        // below have records to work on.
        const QList<QByteArray> lines = linesOf(journal);
        QVERIFY(lines.size() > 3);
        // Five further journal names in the same log folder, with %1 filled from 1 to 5, so each
        // derived journal shows as a separate cleanse.
        const QString stem =
            QDir(env->logDir()).filePath(QStringLiteral("journal-store-2026010%1-101010.jsonl"));
        // An exact copy under the void suffix reads as a rolled-back cleanse.
        QVERIFY(writeLines(stem.arg(1) + kVoidSuffix, lines));
        // Dropping every "after" record and the closing "complete" record leaves only the header
        // and the "before" records, which is what a run stopped ahead of its commit leaves behind.
        QList<QByteArray> cutOff;
        for (const QByteArray &line : lines)
            if (!line.contains("\"kind\":\"after\"") && !line.contains("\"kind\":\"complete\""))
                cutOff << line;
        QVERIFY(writeLines(stem.arg(2), cutOff));
        // A space after the "SID" key keeps the line valid JSON but changes its bytes. The journal
        // then no longer matches its own checksum and shows as damaged.
        QList<QByteArray> edited = lines;
        edited[1].replace("\"SID\"", "\"SID\" ");
        QVERIFY(writeLines(stem.arg(3), edited));
        // An undo record beside a copy of the journal: the database still holds what the cleanse
        // wrote, so the window does not take the record's word for it.
        QVERIFY(writeLines(stem.arg(4), lines));
        // recordUndo returns an empty string on success. Read from the files alone, the copy is
        // then in the Undone state.
        QVERIFY(recordUndo(stem.arg(4), UndoSummary{3, 2, 2, 1}).isEmpty());
        QCOMPARE(readCleanseEntry(stem.arg(4)).state, CleanseState::Undone);
        QList<QByteArray> other = lines;
        // Prefixing the header's database path makes this journal belong to another store, so the
        // window has to leave it out.
        other[0].replace("\"database\":\"", "\"database\":\"/elsewhere/");
        QVERIFY(writeLines(stem.arg(5), other));

        HistoryWindow w(db->connection());
        w.show();
        // Five entries: the real journal plus the void, cut-off, edited and undo-recorded copies.
        QCOMPARE(w.entries().size(), 5); // the other store's journal is not listed
        QCOMPARE(w.sgHistory->rowCount(), 5);
        // The undo-recorded copy is left out of this map. It also shows as Committed, so it is
        // checked separately below by its path.
        const QHash<CleanseState, QString> expected{{CleanseState::Committed, journal},
                                                    {CleanseState::RolledBack, stem.arg(1) + kVoidSuffix},
                                                    {CleanseState::CutOff, stem.arg(2)},
                                                    {CleanseState::Damaged, stem.arg(3)}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const int row = rowOf(w, it.key());
            QVERIFY2(row >= 0, qPrintable(stateName(it.key())));
            // Column 1 is the state's name, column 7 the journal and column 5 the list with its
            // line count. The undo button follows the selection and is enabled only for a
            // committed row.
            QCOMPARE(w.sgHistory->item(row, 1)->text(), stateName(it.key()));
            // The heading names the folder: the cell holds the file's name, its tip the whole path.
            QCOMPARE(w.sgHistory->item(row, 7)->text(), QFileInfo(it.value()).fileName());
            // Compared with startsWith, so the tip may carry more text after the path.
            QVERIFY(w.sgHistory->item(row, 7)->toolTip().startsWith(QDir::toNativeSeparators(it.value())));
            QCOMPARE(w.sgHistory->item(row, 5)->text(), QStringLiteral("list.csv (2 lines)"));
            w.sgHistory->selectRow(row);
            QCOMPARE(w.cmUndo->isEnabled(), it.key() == CleanseState::Committed);
        }
        const int committed = rowOf(w, CleanseState::Committed);
        // The counts of the committed cleanse for makeStore(2): two products retired, Move Me
        // moved, and both listed suppliers retired.
        QCOMPARE(w.sgHistory->item(committed, 2)->text(), QStringLiteral("2")); // products retired
        QCOMPARE(w.sgHistory->item(committed, 3)->text(), QStringLiteral("1")); // moved
        QCOMPARE(w.sgHistory->item(committed, 4)->text(), QStringLiteral("2")); // suppliers retired
        // Column 6 begins with the name of the running test program.
        QVERIFY(w.sgHistory->item(committed, 6)->text().startsWith(QStringLiteral("tst_historyWindow")));
        // The window checks each entry against the database, which still holds what the cleanse
        // wrote. The copy with an undo record therefore shows as Committed, even though its files
        // alone read as Undone.
        for (const CleanseEntry &e : w.entries())
            if (e.journal == stem.arg(4))
                QCOMPARE(e.state, CleanseState::Committed);
        // Cut off: it never committed, so nothing of it stands.
        for (int c = 2; c <= 4; ++c)
            QCOMPARE(w.sgHistory->item(rowOf(w, CleanseState::CutOff), c)->text(), QStringLiteral("0"));
        // The selection and size are fixed before the screenshot, so every run takes the same
        // picture.
        w.sgHistory->selectRow(committed);
        w.resize(1100, 300);
        testsupport::writeScreenshot(&w, QStringLiteral("history-window"));
    }

    // The wizard's first page names the list in use and opens the history; a list file that
    // breaks the format is refused at the start, the forward button waits, and the page says
    // how to go on: the mended file is read again by "Reload" without a restart.
    void firstPageNamesTheList_data()
    {
        // Three cases. With no file, the built-in list is used. A well-formed two-line file gets a
        // label carrying today's date, because the file is written during the test. In the third
        // file the second line has only two fields.
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("label");
        QTest::newRow("built in") << QStringList() << QStringLiteral("Supplier list: built in, 445 lines");
        QTest::newRow("a file") << QStringList{supplierListLine("10001"), supplierListLine("10002")}
                                << QStringLiteral("Supplier list: list.csv of %1, 2 lines")
                                       .arg(QDate::currentDate().toString(Qt::ISODate));
        QTest::newRow("a faulty file")
            << QStringList{supplierListLine("10001"), QStringLiteral("Short,10002")}
            << QStringLiteral("Supplier list: refused");
    }

    void firstPageNamesTheList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, label);
        makeStore(1);
        // An empty list means no file is passed, and TfmMain then uses its built-in list.
        const QString file = list.isEmpty() ? QString() : writeSupplierList(listDir.path(), list);
        // The faulty case is told apart by its expected label alone.
        const bool faulty = label.endsWith(QStringLiteral("refused"));
        QString refusal, again;
        // The refusal box appears while the main form starts, so its watcher has to be armed
        // before TfmMain is constructed.
        if (faulty)
            answerBox(QStringLiteral("The supplier list list.csv was not used"), QStringLiteral("Ok"),
                      &refusal);
        TfmMain fm(db->path(), nullptr, file);
        // Spied before show so the started signal cannot be missed. The test waits up to ten
        // seconds for it.
        QSignalSpy started(&fm, &TfmMain::started);
        fm.show();
        QVERIFY(started.wait(10000));
        QCOMPARE(fm.lbList->text(), label);
        QVERIFY(fm.lbList->isVisible());
        QVERIFY(fm.cmHistory->isVisible());
        if (faulty) {
            // The refusal names the offending line and counts its fields against the five the
            // format needs. Here "Short,10002" gives two.
            QVERIFY2(
                refusal.endsWith(QStringLiteral("line 2 has 2 field(s) where the list has five, separated by "
                                                "commas.")),
                qPrintable(refusal));
            // While the list is refused, the forward button is off and the refusal panel repeats
            // the box's text. A click on Next leaves the wizard on page 0 with no suppliers
            // loaded.
            QVERIFY(!fm.cmNext->isEnabled());
            QVERIFY(fm.pnListRefused->isVisible());
            QVERIFY(fm.lbListRefused->text().startsWith(refusal));
            QVERIFY(fm.lbListRefused->text().contains(QStringLiteral("Mend the file and choose \"Reload\"")));
            testsupport::writeScreenshot(&fm, QStringLiteral("wizard-0-list-refused"));
            fm.cmNext->click();
            QCOMPARE(fm.state(), 0);
            QVERIFY(fm.workflow().working().cdsSup().isEmpty());

            // Still broken: refused again. Mended: in use, and the forward button goes on.
            answerBox(QStringLiteral("The supplier list list.csv was not used"), QStringLiteral("Ok"),
                      &again);
            fm.cmReloadList->click();
            QCOMPARE(again, refusal);
            QVERIFY(!fm.cmNext->isEnabled());
            // Writing the mended list lands on the same path, so Reload reads the file the form
            // was started with.
            QCOMPARE(
                writeSupplierList(listDir.path(), {supplierListLine("10001"), supplierListLine("10002")}),
                file);
            // The mended file is taken. Next is enabled again, the panel is hidden and the label
            // shows the new line count.
            fm.cmReloadList->click();
            QVERIFY(fm.cmNext->isEnabled());
            QVERIFY(!fm.pnListRefused->isVisible());
            QVERIFY(fm.lbList->text().endsWith(QStringLiteral(", 2 lines")));
            fm.cmNext->click();
            QCOMPARE(fm.state(), 1);
            QCOMPARE(fm.workflow().working().cdsSup().recordCount(), 2);
            return;
        }
        // Stays -1 until the window opens, so the check below also proves that it opened. No
        // cleanse has run on this store, so the window lists nothing.
        int shown = -1;
        dialogtest::whenModalOf<HistoryWindow>([&shown](HistoryWindow *w) {
            shown = int(w->entries().size());
            w->cmClose->click();
        });
        QVERIFY(fm.cmHistory->isEnabled());
        fm.cmHistory->click();
        QCOMPARE(shown, 0);
        // The built-in list case ends here; the file case goes on to page 1.
        if (file.isEmpty())
            return;
        fm.cmNext->click();
        QCOMPARE(fm.state(), 1);
        QCOMPARE(fm.workflow().working().cdsSup().recordCount(), 2);
        // Past the first page, the history button and the list label are hidden.
        QVERIFY(!fm.cmHistory->isVisible());
        QVERIFY(!fm.lbList->isVisible());
    }

    void undoFromTheWindowRestoresEveryRow()
    {
        // Three retired products plus Move Me and Keep Me. The counts in the messages below are
        // what the undo reports for this store.
        makeStore(3);
        const QMap<QString, QStringList> before = snapshot(db->connection());
        const QString journal = cleanse();
        QVERIFY(!journal.isEmpty());
        // The cleanse has to change something for the restored snapshot to prove anything.
        QVERIFY(snapshot(db->connection()) != before);

        HistoryWindow w(db->connection());
        w.show();
        QCOMPARE(w.entries().size(), 1);
        w.sgHistory->selectRow(0);
        QString question, outcome;
        // Both boxes are watched before the click. The question is answered Yes, and then the
        // outcome is confirmed with Ok.
        answerBox(QStringLiteral("Undo the cleanse of"), QStringLiteral("Yes"), &question);
        answerBox(QStringLiteral("The cleanse of"), QStringLiteral("Ok"), &outcome);
        w.cmUndo->click();
        QVERIFY2(
            question.contains(QStringLiteral("It restores 4 products, 6 product details, 2 suppliers and 1 "
                                             "master-stock rows")),
            qPrintable(question));
        QVERIFY2(
            outcome.endsWith(QStringLiteral("was undone: 4 products, 6 product details, 2 suppliers and 1 "
                                            "master-stock rows are as they were before it.")),
            qPrintable(outcome));
        // Every row, apart from LAST_CHANGED, is back as it was before the cleanse.
        QCOMPARE(snapshot(db->connection()), before);
        // The entry stays listed, now as undone, and can no longer be undone.
        QCOMPARE(w.entries().size(), 1);
        QCOMPARE(w.entries().first().state, CleanseState::Undone);
        QCOMPARE(w.sgHistory->item(0, 1)->text(), QStringLiteral("undone"));
        QVERIFY(!w.cmUndo->isEnabled());
        // Exactly one log line records the committed undo, naming the journal with native
        // separators.
        QVERIFY(testsupport::logFolderLines(env->logDir())
                    .filter(QStringLiteral("Undo of %1 committed").arg(QDir::toNativeSeparators(journal)))
                    .size() == 1);
    }

    // Opened from the wizard the window sits on the screen's centre; the journal's path can be
    // read whole and the titles stay at the left edge.
    void windowIsCentredAndNothingCut()
    {
        // A committed cleanse gives the window a row 0 to hold the journal.
        makeStore(1);
        QVERIFY(!cleanse().isEmpty());
        TfmMain fm(db->path());
        QSignalSpy started(&fm, &TfmMain::started);
        fm.show();
        QVERIFY(started.wait(10000));
        bool centred = false, readable = false;
        // Runs on the modal window that the history button opens. Its frame's centre must lie
        // within 2 pixels (Manhattan length) of the centre of the available screen area. The last
        // column's tip must equal the first entry's full native path, and the header titles must
        // align left.
        dialogtest::whenModalOf<HistoryWindow>([&](HistoryWindow *w) {
            const QRect area = w->screen()->availableGeometry();
            const QPoint off = w->frameGeometry().center() - area.center();
            centred = off.manhattanLength() <= 2;
            const QTableWidgetItem *journal = w->sgHistory->item(0, w->sgHistory->columnCount() - 1);
            readable = journal &&
                       journal->toolTip() == QDir::toNativeSeparators(w->entries().first().journal) &&
                       (w->sgHistory->horizontalHeader()->defaultAlignment() & Qt::AlignLeft);
            testsupport::writeScreenshot(w, QStringLiteral("history-window-from-the-wizard"));
            w->cmClose->click();
        });
        // The click blocks until the lambda closes the window, so both flags are set by the time
        // they are checked.
        fm.cmHistory->click();
        QVERIFY(centred);
        QVERIFY(readable);
    }

    // Enter in the window closes it; the undo needs its own button, and its question opens
    // with No focused, so Enter pressed twice undoes nothing.
    void enterTwiceUndoesNothing()
    {
        makeStore(2);
        QVERIFY(!cleanse().isEmpty());
        // What the store holds after the cleanse; it must survive both presses of Enter.
        const QMap<QString, QStringList> cleansed = snapshot(db->connection());

        HistoryWindow w(db->connection());
        w.show();
        // The table holds the focus, so the first Enter goes to the table and not to the undo
        // button.
        w.sgHistory->selectRow(0);
        w.sgHistory->setFocus();
        QVERIFY(w.cmUndo->isEnabled());
        QString question;
        // Optional watchers waiting 1500 ms. If the question never shows, they time out and
        // question stays empty. If it does show, Return goes to the question's focused button.
        testsupport::watchModal(
            [](QWidget *m) {
                auto *form = qobject_cast<TMessageForm *>(m);
                return form && form->MsgLabel->text().startsWith(QStringLiteral("Undo the cleanse of"));
            },
            [&question](QWidget *m) {
                question = qobject_cast<TMessageForm *>(m)->MsgLabel->text();
                QTest::keyClick(m->focusWidget() ? m->focusWidget() : m, Qt::Key_Return);
            },
            1500, "undo question", testsupport::Modal::Optional);
        // Should the undo run, its outcome box is answered too.
        testsupport::watchModal(
            [](QWidget *m) {
                auto *form = qobject_cast<TMessageForm *>(m);
                return form && form->MsgLabel->text().startsWith(QStringLiteral("The cleanse of"));
            },
            [](QWidget *m) { dialogtest::clickOrClose(m, QStringLiteral("Ok")); }, 1500, "undo outcome",
            testsupport::Modal::Optional);
        // Enter on the table closes the window without asking anything, and the store stays as the
        // cleanse left it.
        QTest::keyClick(w.sgHistory, Qt::Key_Return);
        QVERIFY2(question.isEmpty(), qPrintable(question));
        QVERIFY(!w.isVisible());
        QCOMPARE(snapshot(db->connection()), cleansed);

        // Asked from its button, Enter answers No.
        w.show();
        w.sgHistory->selectRow(0);
        // Any message form is taken here, so the check below confirms that it was the undo
        // question.
        testsupport::watchModal([](QWidget *m) { return qobject_cast<TMessageForm *>(m) != nullptr; },
                                [&question](QWidget *m) {
                                    question = qobject_cast<TMessageForm *>(m)->MsgLabel->text();
                                    QTest::keyClick(m->focusWidget() ? m->focusWidget() : m, Qt::Key_Return);
                                },
                                testsupport::DefaultModalTimeoutMs, "undo question");
        // Return on the question's focused button answers No. Nothing is restored and the entry
        // stays committed.
        w.cmUndo->click();
        QVERIFY(question.startsWith(QStringLiteral("Undo the cleanse of")));
        QCOMPARE(snapshot(db->connection()), cleansed);
        QCOMPARE(w.entries().first().state, CleanseState::Committed);
    }

    // Rows changed since the cleanse: nothing is changed, and the box names the first ten.
    void undoRefusedForRowsChangedSince()
    {
        // Twelve products to retire, two more than the refusal box names one by one.
        makeStore(12);
        const QString journal = cleanse();
        QVERIFY(!journal.isEmpty());
        // Every inactive product is made active again after the cleanse, so those rows no longer
        // hold what the journal says the cleanse wrote.
        db->connection().execImmediate(
            QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'Y' where IS_ACTIVE = 'N'"));
        const QMap<QString, QStringList> changed = snapshot(db->connection());

        HistoryWindow w(db->connection());
        w.show();
        w.sgHistory->selectRow(0);
        QString question, refusal;
        answerBox(QStringLiteral("Undo the cleanse of"), QStringLiteral("Yes"), &question);
        answerBox(QStringLiteral("The journal"), QStringLiteral("Ok"), &refusal);
        w.cmUndo->click();
        // The box's text is a headline, ten lines that each name a row, and a last line for the
        // rest: 1 + 10 + 1 = 12 lines for 12 changed rows.
        const QStringList lines = refusal.split('\n');
        QVERIFY2(lines.first().startsWith(
                     QStringLiteral("The journal %1 was not undone and nothing was changed: 12 "
                                    "row(s) changed after the cleanse")
                         .arg(QDir::toNativeSeparators(journal))),
                 qPrintable(refusal));
        QCOMPARE(lines.size(), 12);
        QCOMPARE(lines.mid(1, 10).filter(QStringLiteral("TBL_PRODUCTS SID ")).size(), 10);
        QCOMPARE(lines.last(), QStringLiteral("... and 2 more; the activity log names them all."));
        // The undo is refused. The store keeps the changes made after the cleanse, the entry stays
        // committed, and no undo record is written.
        QCOMPARE(snapshot(db->connection()), changed);
        QCOMPARE(w.entries().first().state, CleanseState::Committed);
        QVERIFY(!QFile::exists(undoRecordPath(journal)));
    }
};

// A full application object is needed, because the tests show widgets and modal boxes.
QTEST_MAIN(TestHistoryWindow)
#include "tst_historyWindow.moc"
