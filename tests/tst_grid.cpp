/*
 * Exercises the TZODBGrid control against an in-memory product table using Qt Test. Each private
 * slot builds a GridFixture, which is a four-record MemTable bound to a grid that also carries a
 * hidden column, a zero-width column and optionally one with no matching field. The slot drives
 * the grid with keys, mouse clicks or direct calls, then compares the clipboard, exported files,
 * filtered record lists, column widths, event logs or painted pixels with fixed expectations.
 * Modal windows are answered by callbacks queued through testsupport::whenModal, so answerInfoBox
 * and answerSaveDialog must run before the key or call that opens the window. Several tests also
 * check that the table's bookmark and controls state are unchanged after the grid has walked the
 * records.
 */
#include "controls/frm_gridFilter.h"
#include "controls/uZODBGrid.h"
#include "platform/dataset/MemTableModel.h"
#include "services/Csv.h"
#include "services/Notice.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Records what core code would show the operator.
class NoticeRecorder : public INoticeSink
{
public:
    // Installs the recorder as the notice sink for as long as it lives. The destructor always
    // resets the sink to null, so only one recorder should be alive at a time: destroying either
    // of two would also silence the other.
    NoticeRecorder() { setNoticeSink(this); }
    ~NoticeRecorder() override { setNoticeSink(nullptr); }
    void showError(const QString &msg) override { errors.append(msg); }
    void showInfo(const QString &msg) override { infos.append(msg); }
    // Each question is logged, and the preset answer is returned. With 7 the record is kept and
    // with 6 it is deleted, as confirmDelete shows.
    int confirm(const QString &msg) override
    {
        questions.append(msg);
        return answer;
    }
    QStringList errors, infos, questions;
    // Default answer; confirmDelete shows that 6 lets the delete go ahead.
    int answer = 6;
};

// One test record, listed in the table's field order. The string members point at literals that
// makeProducts converts field by field: Latin-1 for flags, codes and status, and UTF-8 for texts
// that may carry accents.
struct Product {
    int sid;
    const char *deactivate;
    const char *description;
    const char *supplier;
    const char *code;
    double price;
    int alternatives;
    const char *status;
};

// The product working set's shape, with a STATUS field for the quick filter's exception.
std::unique_ptr<MemTable> makeProducts()
{
    // Records are appended in the order SID 9 to 12, so record number n (1-based) holds SID 8+n,
    // and view row r holds SID 9+r. Tests rely on this mapping throughout, for example f.id() ==
    // 11 after deleting record 2.
    auto t = std::make_unique<MemTable>();
    t->addFieldDef(QStringLiteral("SID"), FieldType::Integer);
    t->addFieldDef(QStringLiteral("DEACTIVATE"), FieldType::String, 1);
    t->addFieldDef(QStringLiteral("DESCRIPTION"), FieldType::String, 30);
    t->addFieldDef(QStringLiteral("SUPPLIER"), FieldType::String, 30);
    t->addFieldDef(QStringLiteral("PRODUCT_CODE"), FieldType::String, 20);
    t->addFieldDef(QStringLiteral("SELL_PRICE"), FieldType::Float);
    t->addFieldDef(QStringLiteral("ALTERNATIVE_COUNT"), FieldType::Integer);
    t->addFieldDef(QStringLiteral("STATUS"), FieldType::String, 10);
    t->createDataSet();
    // Marks the price as currency, so the grid shows and exports it as the locale's currency text
    // that price() produces. The clipboard, however, gets the raw number.
    t->fieldByName(QStringLiteral("SELL_PRICE")).setCurrency(true);
    // Each row exercises something: SID 9 has a comma in its description and status "new"; 10 has
    // accents and the status "bread"; 11 has a CRLF inside its description; 12 has a comma in its
    // supplier.
    const Product rows[] = {
        {9, "1", "Bread, white 800g", "Ashcombe Bakery", "5010001", 1.25, 2, "new"},
        {10, "0", "Crème fraîche", "Calderbrook Dairies", "5010002", 2.5, 0, "bread"},
        {11, "1", "Line\r\nbreak", "Foxley Foods", "5010003", 10, 1, "ok"},
        {12, "0", "Tea bags 80", "Kestrel Tea, Coffee", "5010004", 3.4, 0, "ok"},
    };
    for (const Product &p : rows) {
        t->append();
        t->fieldByName(QStringLiteral("SID")).setAsInteger(p.sid);
        t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QLatin1String(p.deactivate));
        t->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(QString::fromUtf8(p.description));
        t->fieldByName(QStringLiteral("SUPPLIER")).setAsString(QString::fromUtf8(p.supplier));
        t->fieldByName(QStringLiteral("PRODUCT_CODE")).setAsString(QLatin1String(p.code));
        t->fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(p.price);
        t->fieldByName(QStringLiteral("ALTERNATIVE_COUNT")).setAsInteger(p.alternatives);
        t->fieldByName(QStringLiteral("STATUS")).setAsString(QLatin1String(p.status));
        t->post();
    }
    // Leaves the cursor on record 1, which is where cursorFollowsBothWays expects the view to
    // start.
    t->first();
    return t;
}

// A product grid as the wizard sets one up, plus columns that copy and export leave out.
struct GridFixture {
    // The table is declared before the grid, so members are destroyed in reverse order: the grid
    // goes first and never outlives the dataset it is bound to.
    std::unique_ptr<MemTable> table = makeProducts();
    std::unique_ptr<TZODBGrid> grid = std::make_unique<TZODBGrid>();

    /// withMissing adds a column whose field the table lacks (the quick filter fails on it).
    explicit GridFixture(bool withMissing = false)
    {
        grid->resize(560, 260);
        grid->setDataSet(table.get());
        // Columns get view indexes 0 to 7 in this order, plus 8 for NOT_A_FIELD. The trailing true
        // marks a column that inPlaceEditing finds opens no editor; SELL_PRICE lacks it and is
        // editable.
        grid->addColumn("DEACTIVATE", "Deactivate", 66, Qt::AlignHCenter, true);
        grid->addColumn("DESCRIPTION", "Product", 40, {}, true);
        grid->addColumn("SUPPLIER", "Supplier", 120, {}, true);
        grid->addColumn("PRODUCT_CODE", "P/Code", 80, Qt::AlignRight, true)
            ->setTitleAlignment(Qt::AlignCenter);
        grid->addColumn("SELL_PRICE", "Sell\r\nPrice, £", 80)->setTitleAlignment(Qt::AlignCenter);
        // The clipboard and CSV header lines show "STATUS" for this column.
        grid->addColumn("STATUS", "", 50, {}, true); // no caption: the field's label shows
        // Copy and export leave out this hidden SID column and the zero-width column below, which
        // is why their lines have six fields. The quick filter still searches SID.
        grid->addColumn("SID", "Hidden", 40)->setVisible(false);
        grid->addColumn("ALTERNATIVE_COUNT", "Zero width", 0);
        if (withMissing)
            grid->addColumn("NOT_A_FIELD", "Missing", 40);
        // TickBoxImages(16) supplies the images. A DEACTIVATE value of "1" draws image 0 and "0"
        // draws image 1. drawingAndScreenshot expects row 0 (value "1") to be mostly blue and row
        // 1 (value "0") to show only a blue frame.
        grid->setImages(TickBoxImages(16));
        grid->setDataImages("DEACTIVATE", {{"1", 0}, {"0", 1}});
        grid->setLinkFields({"SUPPLIER"});
        // Answers the grid's link question: a SUPPLIER cell is a link only when its record has
        // alternatives. That makes rows 0 (count 2) and 2 (count 1) links, and rows 1 and 3 plain.
        grid->setOnGeneralEvent([](TGeneralEventArgs &e) {
            if (e.kind == geIsLink)
                e.result =
                    e.fieldName == QLatin1String("SUPPLIER") && e.row.asInteger("ALTERNATIVE_COUNT") > 0;
        });
    }

    // SID of the table's current record.
    int id() { return int(table->fieldByName(QStringLiteral("SID")).asInteger()); }
    // Centre of a cell in viewport coordinates, for mouse clicks and moves. It only gives a real
    // position once the grid has been shown and laid out.
    QPoint cellCentre(int row, int column)
    {
        return grid->visualRect(grid->memModel()->index(row, column)).center();
    }
};

// Closes the next information box with its Ok button and keeps its text.
void answerInfoBox(QString *text)
{
    // Concatenates every non-empty label, so a test comparing the result with one sentence also
    // proves no other text was shown. The box is then closed through its Ok button.
    testsupport::whenModal([text](QWidget *modal) {
        const auto labels = modal->findChildren<QLabel *>();
        for (QLabel *l : labels)
            if (!l->text().isEmpty())
                *text += l->text();
        QVERIFY(testsupport::clickButton(modal, QStringLiteral("Ok")));
    });
}

// Answers the next save dialog with a file name (empty cancels) and notes its settings.
struct SaveDialogAnswer {
    QString directory;
    QString defaultSuffix;
    QStringList filters;
    bool confirmsOverwrite = true;
    bool shown = false;
};

// An empty fileName rejects the dialog; otherwise the name is typed in and the dialog is accepted.
// Either way the callback first records the directory, suffix, filters and overwrite option so the
// test can check them.
void answerSaveDialog(const QString &fileName, SaveDialogAnswer *seen)
{
    testsupport::whenModal([fileName, seen](QWidget *modal) {
        auto *dlg = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dlg);
        seen->shown = true;
        seen->directory = dlg->directory().absolutePath();
        seen->defaultSuffix = dlg->defaultSuffix();
        seen->filters = dlg->nameFilters();
        // Derived as the absence of DontConfirmOverwrite. exportToCsv expects false, meaning an
        // existing file is replaced without a question.
        seen->confirmsOverwrite = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
        QCOMPARE(dlg->acceptMode(), QFileDialog::AcceptSave);
        if (fileName.isEmpty()) {
            dlg->reject();
        } else {
            // Typed as a user would: selectFile() leaves the name box alone while it has the
            // focus, and whether it has it yet depends on when the window was activated.
            auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(fileName);
            // exportToCsv passes "export" with no extension and reads back "export.csv", so it
            // relies on this accept applying the default suffix.
            static_cast<QDialog *>(dlg)->accept(); // protected in QFileDialog; its override runs
        }
    });
}

// Returns a marker instead of empty bytes when the file cannot be opened, so a failed comparison
// shows clearly that the file is absent.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The currency text the grid produces for a SELL_PRICE value in the current locale, used to build
// expected cells.
QString price(double v)
{
    return QLocale().toCurrencyString(v);
}

// Share of a cell's pixels close to a colour.
double shareOf(const QImage &img, const QRect &r, const QColor &c)
{
    // Counts pixels whose red, green and blue each lie within 40 of the colour. The loops include
    // right() and bottom(), so every pixel of the rect is visited: a 12x12 rect gives all = 144,
    // and 80 hits give 0.56. An empty rect returns 0.
    int hits = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x, ++all) {
            const QColor p = img.pixelColor(x, y);
            if (qAbs(p.red() - c.red()) < 40 && qAbs(p.green() - c.green()) < 40 &&
                qAbs(p.blue() - c.blue()) < 40)
                ++hits;
        }
    return all ? double(hits) / all : 0;
}

} // namespace

// Each _data slot supplies rows to the test slot of the same name.
class TestGrid : public QObject
{
    Q_OBJECT
private slots:
    void houseLook();
    void copyToClipboard_data();
    void copyToClipboard();
    void copyWithoutRecordsDoesNothing();
    void exportToCsv_data();
    void exportToCsv();
    void exportCancelledWritesNothing();
    void exportedTextsReadBackWhole_data();
    void exportedTextsReadBackWhole();
    void exportGuardsTextsThatStartLikeFormulas_data();
    void exportGuardsTextsThatStartLikeFormulas();
    void quickFilter();
    void quickFilterWindows();
    void quickFilterMissingField();
    void selectAll();
    void fixedColumn_data();
    void fixedColumn();
    void bookmarks_data();
    void bookmarks();
    void cursorFollowsBothWays();
    void cellTitleAndLinkClicks();
    void inPlaceEditing();
    void confirmDelete();
    void drawingAndScreenshot();
};

// Defaults of a fresh grid with no dataset. Row() is 0 here, while with a table it is 1-based, as
// cursorFollowsBothWays shows.
void TestGrid::houseLook()
{
    TZODBGrid g;
    QCOMPARE(g.color(), QColor(254, 255, 255));
    QVERIFY(!(g.options() & dgIndicator));
    QVERIFY(g.options() & dgTitles);
    QCOMPARE(g.DefaultRowHeight(), 24);
    QVERIFY(g.colorActiveRow().isValid());
    QCOMPARE(g.FixedColumn(), QString());
    QCOMPARE(g.IDColumn(), QString());
    QCOMPARE(g.Row(), 0);
    QVERIFY(!g.filterForm());
}

// F11: selection (as bookmark rows), filter text, expected clipboard lines after the title.
void TestGrid::copyToClipboard_data()
{
    // In the expected clipboard lines, every field is followed by a tab, including the last.
    // Values are raw: the price is 1.25, not currency text, and the CRLF inside record 11 is kept
    // as it is.
    QTest::addColumn<QList<int>>("selectRows");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("lines");

    const QString l9 = "1\tBread, white 800g\tAshcombe Bakery\t5010001\t1.25\tnew\t";
    const QString l10 = QString::fromUtf8("0\tCrème fraîche\tCalderbrook Dairies\t5010002\t2.5\tbread\t");
    const QString l11 = "1\tLine\r\nbreak\tFoxley Foods\t5010003\t10\tok\t";
    const QString l12 = "0\tTea bags 80\tKestrel Tea, Coffee\t5010004\t3.4\tok\t";
    // With no selection, record 2 (SID 10) is copied. A selection given as {3, 0} still comes out
    // in record order, SID 9 then 12. "tea" matches only SID 12, so selected row 0 is dropped when
    // it is filtered out.
    QTest::newRow("no selection copies the current record") << QList<int>{} << 1 << "" << QStringList{l10};
    QTest::newRow("selected rows in record order") << QList<int>{3, 0} << 1 << "" << QStringList{l9, l12};
    QTest::newRow("values copied unchanged") << QList<int>{2} << 0 << "" << QStringList{l11};
    QTest::newRow("filtered, no selection: current filtered record")
        << QList<int>{} << 0 << "tea" << QStringList{l12};
    QTest::newRow("filtered: hidden selected rows left out")
        << QList<int>{0, 3} << 0 << "tea" << QStringList{l12};
}

void TestGrid::copyToClipboard()
{
    QFETCH(QList<int>, selectRows);
    QFETCH(int, currentRow);
    QFETCH(QString, filter);
    QFETCH(QStringList, lines);
    // The missing-field column is added only when no filter is used, because the quick filter
    // reports an error on it (see quickFilterMissingField). The title line still has six captions,
    // so copy also skips that column.
    GridFixture f(filter.isEmpty());
    f.grid->show();
    for (int r : selectRows)
        f.grid->selectedRows().setSelected(f.table->bookmarkAt(r), true);
    if (!filter.isEmpty()) {
        // F3 opens the quick filter window. Setting its text filters the table straight away.
        QTest::keyClick(f.grid.get(), Qt::Key_F3);
        QVERIFY(f.grid->filterForm());
        f.grid->filterForm()->ebFilter->setText(filter);
    }
    // setRecNo is 1-based while currentRow is a 0-based view row.
    f.table->setRecNo(currentRow + 1);
    const MemBookmark before = f.table->bookmark();
    QApplication::clipboard()->clear();

    QString info;
    // Queued before F11, because the info box is modal and the key click would otherwise wait on
    // it.
    answerInfoBox(&info);
    QTest::keyClick(f.grid.get(), Qt::Key_F11);
    QCOMPARE(info, QStringLiteral("The selected rows have now been copied to the clipboard."));

    // The title line uses captions as they are, including the CRLF in "Sell\r\nPrice". The empty
    // STATUS caption shows the field name. Like each data line, it ends in a tab and CRLF.
    QString expected =
        QStringLiteral("Deactivate\tProduct\tSupplier\tP/Code\tSell\r\nPrice, £\tSTATUS\t\r\n");
    for (const QString &l : lines)
        expected += l + QStringLiteral("\r\n");
    QCOMPARE(QApplication::clipboard()->text(), expected);
    // Copying walks the records, so these checks confirm the cursor comes back to the same record
    // and controls are enabled again.
    QCOMPARE(f.table->bookmark(), before);
    QVERIFY(!f.table->controlsDisabled());
}

void TestGrid::copyWithoutRecordsDoesNothing()
{
    GridFixture f;
    f.table->emptyDataSet();
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    // No modal answer is queued, so if either key acted, the test would hang on the box or dialog
    // it opened.
    QTest::keyClick(f.grid.get(), Qt::Key_F11); // would block on the info box if it acted
    QTest::keyClick(f.grid.get(), Qt::Key_F12); // would block on the save dialog
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));
    QVERIFY(!QApplication::activeModalWidget());
}

void TestGrid::exportToCsv_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("selectSome");
    QTest::addColumn<QList<int>>("rows");

    // Export ignores the selection and writes all four records. "EA" still matches "Bread",
    // "break" and "Tea" because ASCII letters are folded. The "bread" status of SID 10 does not
    // count, which leaves records 0, 2 and 3.
    QTest::newRow("all records whatever is selected") << "" << true << QList<int>{0, 1, 2, 3};
    QTest::newRow("filtered: only passing records") << "EA" << false << QList<int>{0, 2, 3};
}

void TestGrid::exportToCsv()
{
    QFETCH(QString, filter);
    QFETCH(bool, selectSome);
    QFETCH(QList<int>, rows);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GridFixture f(filter.isEmpty());
    f.grid->show();
    if (selectSome)
        f.grid->selectedRows().setSelected(f.table->bookmarkAt(1), true);
    if (!filter.isEmpty()) {
        // ShowFilterForm opens the window and returns it, so the text can be set without F3.
        f.grid->ShowFilterForm()->ebFilter->setText(filter);
        QCOMPARE(f.table->recordCount(), rows.size());
    }
    f.table->setRecNo(2);
    const MemBookmark before = f.table->bookmark();
    // An existing file is replaced without a question.
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    // A 5000-byte file is already in place. Because the file is later compared byte for byte with
    // the expected export, it must have been replaced in full rather than written over in part.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'x'));
    old.close();

    SaveDialogAnswer seen;
    answerSaveDialog(dir.filePath(QStringLiteral("export")), &seen); // ".csv" is added
    QTest::keyClick(f.grid.get(), Qt::Key_F12);
    QVERIFY(seen.shown);
    QCOMPARE(seen.defaultSuffix, QStringLiteral("csv"));
    QCOMPARE(seen.filters, QStringList{QStringLiteral("CSV Files (*.csv)")});
    QVERIFY(!seen.confirmsOverwrite);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Checked only where a documents folder exists on the machine running the test.
    if (QDir(documents).exists())
        QCOMPARE(seen.directory, QDir(documents).absolutePath());

    // Fields holding the separator or a line break are quoted; the rest are written as they are.
    const QStringList all = {
        QStringLiteral("1,\"Bread, white 800g\",Ashcombe Bakery,5010001,%1,new").arg(csv::field(price(1.25))),
        QString::fromUtf8("0,Crème fraîche,Calderbrook Dairies,5010002,%1,bread").arg(csv::field(price(2.5))),
        QStringLiteral("1,\"Line\r\nbreak\",Foxley Foods,5010003,%1,ok").arg(csv::field(price(10))),
        QStringLiteral("0,Tea bags 80,\"Kestrel Tea, Coffee\",5010004,%1,ok").arg(csv::field(price(3.4))),
    };
    // Unlike the clipboard lines, CSV lines have no trailing separator. The caption holding a
    // comma and a line break is quoted.
    QByteArray expected =
        QString::fromUtf8("Deactivate,Product,Supplier,P/Code,\"Sell\r\nPrice, £\",STATUS\r\n").toUtf8();
    for (int r : rows)
        expected += all[r].toUtf8() + "\r\n";
    QCOMPARE(readFile(path), expected);
    // The file must begin directly with the header text, with no extra leading bytes.
    QVERIFY(!readFile(path).startsWith("\xEF\xBB\xBF"));
    QCOMPARE(f.table->bookmark(), before);
    QVERIFY(!f.table->controlsDisabled());
}

void TestGrid::exportGuardsTextsThatStartLikeFormulas_data()
{
    // The first row's texts (description, supplier, product code, status) and the cells a
    // spreadsheet reads back.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("cells");
    // A text starting with =, +, -, @, a tab or a CR gets a leading apostrophe. "P=1" and "a-b"
    // stay as they are because only the first character counts; "\r\n=1+1" is guarded for its
    // leading CR.
    QTest::newRow("=, +, - and @") << QStringList{"=HYPERLINK(\"http://h\";\"x\")", "+Co", "-2+3", "@SUM"}
                                   << QStringList{"'=HYPERLINK(\"http://h\";\"x\")", "'+Co", "'-2+3",
                                                  "'@SUM"};
    QTest::newRow("tab, and a formula behind a line break")
        << QStringList{"\tTabbed", "\r\n=1+1", "P=1", "a-b"}
        << QStringList{"'\tTabbed", "'\r\n=1+1", "P=1", "a-b"};
}

void TestGrid::exportGuardsTextsThatStartLikeFormulas()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, cells);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GridFixture f;
    f.table->first();
    f.table->edit();
    f.table->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(texts.at(0));
    f.table->fieldByName(QStringLiteral("SUPPLIER")).setAsString(texts.at(1));
    f.table->fieldByName(QStringLiteral("PRODUCT_CODE")).setAsString(texts.at(2));
    f.table->fieldByName(QStringLiteral("STATUS")).setAsString(texts.at(3));
    // A numeric field is not guarded even though its text may begin with "-".
    f.table->fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(-1.25); // a number stays as it is
    f.table->post();
    f.grid->show();

    SaveDialogAnswer seen;
    answerSaveDialog(dir.filePath(QStringLiteral("export.csv")), &seen);
    QTest::keyClick(f.grid.get(), Qt::Key_F12);
    QVERIFY(seen.shown);
    QList<csv::Record> records;
    // Parses the file with csv::readAll. Record 0 is the header, so record 1 is SID 9 with the
    // guarded texts in view-column order.
    QVERIFY(csv::readAll(QString::fromUtf8(readFile(dir.filePath(QStringLiteral("export.csv")))), &records));
    QVERIFY(records.size() > 2);
    QCOMPARE(records.at(1).fields, (QStringList{QStringLiteral("1"), cells.at(0), cells.at(1), cells.at(2),
                                                price(-1.25), cells.at(3)}));
}

void TestGrid::exportedTextsReadBackWhole_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("description");
    // Each description must survive the export and read back unchanged. Under ";" the semicolon
    // has to be quoted while the comma need not be.
    QTest::newRow("comma") << ","
                           << "Bread, white 800g";
    QTest::newRow("quotes") << ","
                            << "12\" pizza \"deluxe\"";
    QTest::newRow("line breaks") << ","
                                 << "Line\r\nbreak\nand\rmore";
    QTest::newRow("semicolon under ;") << ";"
                                       << "Tea; 80 bags, boxed";
    QTest::newRow("empty") << ","
                           << "";
}

void TestGrid::exportedTextsReadBackWhole()
{
    QFETCH(QString, separator);
    QFETCH(QString, description);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    GridFixture f;
    f.table->first();
    f.table->edit();
    f.table->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(description);
    f.table->post();
    f.grid->show();

    SaveDialogAnswer seen;
    answerSaveDialog(dir.filePath(QStringLiteral("export.csv")), &seen);
    // Called directly with the separator. F12, used elsewhere, writes commas.
    f.grid->ExportToCSV(separator);
    QVERIFY(seen.shown);
    QList<csv::Record> records;
    // Passes the separator's first character to readAll as the field delimiter.
    QVERIFY(csv::readAll(QString::fromUtf8(readFile(dir.filePath(QStringLiteral("export.csv")))), &records,
                         nullptr, nullptr, separator.front()));
    // One header record plus one per table record, with six fields each. Any quoting failure would
    // split or merge fields and change these counts.
    QCOMPARE(records.size(), f.table->recordCount() + 1);
    QCOMPARE(records.at(0).fields.size(), 6);
    QCOMPARE(records.at(0).fields.at(4), QStringLiteral("Sell\r\nPrice, £"));
    QCOMPARE(records.at(1).fields.size(), 6);
    QCOMPARE(records.at(1).fields.at(1), description);
}

void TestGrid::exportCancelledWritesNothing()
{
    QTemporaryDir dir;
    GridFixture f;
    SaveDialogAnswer seen;
    // An empty name rejects the dialog. The folder must then stay empty, so nothing at all was
    // written.
    answerSaveDialog(QString(), &seen);
    f.grid->ExportToCSV(QStringLiteral(";"));
    QVERIFY(seen.shown);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());

    // A file that cannot be written is reported, not passed over.
    NoticeRecorder notices;
    // A path under folders that do not exist, so the file cannot be created. The save dialog
    // callback still accepts it, since only opening the file fails.
    answerSaveDialog(dir.filePath(QStringLiteral("no/such/folder/x.csv")), &seen);
    QTest::keyClick(f.grid.get(), Qt::Key_F12);
    // Exactly one error is reported, and its text starts with "Cannot write".
    QCOMPARE(notices.errors.size(), 1);
    QVERIFY2(notices.errors[0].startsWith(QStringLiteral("Cannot write")), qPrintable(notices.errors[0]));
}

void TestGrid::quickFilter()
{
    GridFixture f;
    f.grid->show();
    QTest::keyClick(f.grid.get(), Qt::Key_F3);
    // The grid keeps a pointer to the open window.
    TfmGridFilter *form = f.grid->filterForm();
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("Filter"));
    QCOMPARE(form->ebFilter->placeholderText(), QStringLiteral("Filter Condition"));
    QCOMPARE(form->ebFilter->geometry(), QRect(8, 8, 174, 25));

    // Reads column 0 of each visible record, which is SID, so the lists below are the SIDs that
    // pass the filter.
    auto ids = [&f] {
        QList<int> out;
        for (int r = 0; r < f.table->recordCount(); ++r)
            out.append(f.table->valueAt(r, 0).toInt());
        return out;
    };
    // Lower-case text matches any case; "bread" in STATUS alone does not count.
    QTest::keyClicks(form->ebFilter, QStringLiteral("bread"));
    QCOMPARE(ids(), QList<int>({9}));
    QCOMPARE(f.grid->memModel()->rowCount(), 1);
    // Hidden columns take part; only ASCII letters are folded.
    form->ebFilter->setText(QStringLiteral("11"));
    QCOMPARE(ids(), QList<int>({11}));
    form->ebFilter->setText(QStringLiteral("crème"));
    QCOMPARE(ids(), QList<int>({10}));
    form->ebFilter->setText(QStringLiteral("CRÈME"));
    QCOMPARE(ids(), QList<int>());
    // Emptying the edit shows every record.
    form->ebFilter->clear();
    QCOMPARE(ids(), QList<int>({9, 10, 11, 12}));
    // An empty text removes the filter altogether rather than leaving one that passes everything.
    QVERIFY(!f.table->filtered());

    // Closing the window shows every record and keeps the current one.
    form->ebFilter->setText(QStringLiteral("ea"));
    QCOMPARE(ids(), QList<int>({9, 11, 12}));
    // Record 3 in the filtered set {9, 11, 12} is SID 12. It must stay current once all four
    // records show again.
    f.table->setRecNo(3);
    QCOMPARE(f.id(), 12);
    // The window is disposed later, so a QPointer and QTRY_VERIFY wait for it to go away instead
    // of checking straight after close().
    QPointer<TfmGridFilter> guard(form);
    form->close();
    QCOMPARE(ids(), QList<int>({9, 10, 11, 12}));
    QCOMPARE(f.id(), 12);
    QVERIFY(!f.grid->filterForm());
    QTRY_VERIFY(!guard); // disposed
    QVERIFY(!f.table->hasOnFilterRecord());

    // The next F3 opens a fresh, empty window.
    QTest::keyClick(f.grid.get(), Qt::Key_F3);
    QVERIFY(f.grid->filterForm());
    QVERIFY(f.grid->filterForm()->ebFilter->text().isEmpty());
}

void TestGrid::quickFilterWindows()
{
    // Held in a unique_ptr so the grid can be destroyed while the table and the filter window are
    // still alive.
    auto f = std::make_unique<GridFixture>();
    f->grid->show();
    TfmGridFilter *first = f->grid->ShowFilterForm();
    TfmGridFilter *second = f->grid->ShowFilterForm();
    // Each ShowFilterForm call opens a new window. The grid then refers only to the latest one,
    // while both stay visible.
    QVERIFY(first != second);
    QCOMPARE(f->grid->filterForm(), second);
    QVERIFY(first->isVisible() && second->isVisible());
    second->ebFilter->setText(QStringLiteral("tea"));
    QCOMPARE(f->table->recordCount(), 1);

    // CloseFilterForm closes only the window the grid refers to.
    QPointer<TfmGridFilter> a(first), b(second);
    // Closes and disposes only the second window, and the table shows all four records again. The
    // first window survives and can still filter the table.
    f->grid->CloseFilterForm();
    QTRY_VERIFY(!b);
    QVERIFY(a);
    QCOMPARE(f->table->recordCount(), 4);

    // The grid going first leaves no window acting on it.
    a->ebFilter->setText(QStringLiteral("tea"));
    QCOMPARE(f->table->recordCount(), 1);
    // Destroying the grid must also dispose its remaining window and drop its filter from the
    // table.
    f->grid.reset();
    QTRY_VERIFY(!a);
    QVERIFY(!f->table->filtered());
    QCOMPARE(f->table->recordCount(), 4);
}

void TestGrid::quickFilterMissingField()
{
    GridFixture f(true);
    NoticeRecorder notices;
    // Any text makes the filter look up each column's field, so NOT_A_FIELD is reported once.
    f.grid->ShowFilterForm()->ebFilter->setText(QStringLiteral("x"));
    QCOMPARE(notices.errors, QStringList{QStringLiteral("Field 'NOT_A_FIELD' not found")});
}

void TestGrid::selectAll()
{
    GridFixture f;
    f.grid->show();
    f.grid->selectedRows().setSelected(f.table->bookmarkAt(1), true);
    QSignalSpy resets(f.grid->memModel(), &QAbstractItemModel::modelReset);
    QSignalSpy current(f.table.get(), &MemTable::currentRowChanged);
    // Moves to the first record before clearing the spy, so only the signals from the shortcut are
    // counted.
    f.table->first();
    current.clear();
    // Ctrl+Shift+A selects every record, in record order, by walking the table. The walk ends on
    // record 4. The view hears of the cursor once, after the walk, and the model is not reset.
    QTest::keyClick(f.grid.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.grid->selectedRows().count(), 4);
    for (int r = 0; r < 4; ++r)
        QCOMPARE(f.grid->selectedRows().items(r), f.table->bookmarkAt(r));
    QCOMPARE(f.table->recNo(), 4); // left on the last record
    QCOMPARE(f.grid->currentIndex().row(), 3);
    QCOMPARE(current.count(), 1); // the view heard once, after the walk
    QCOMPARE(resets.count(), 0);
    // A plain "a" is no command.
    f.grid->selectedRows().clear();
    QTest::keyClick(f.grid.get(), Qt::Key_A);
    QCOMPARE(f.grid->selectedRows().count(), 0);
}

void TestGrid::fixedColumn_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("fixed");
    QTest::addColumn<int>("autoColumn");

    // Setting a fixed column replaces the preset list with every column's field except the fill
    // one. That includes the hidden SID column, the zero-width column and the missing field. The
    // fill column is SUPPLIER at index 2.
    QTest::newRow("upper-case field fills")
        << "SUPPLIER" << QStringList{"DEACTIVATE", "DESCRIPTION", "PRODUCT_CODE",      "SELL_PRICE",
                                     "STATUS",     "SID",         "ALTERNATIVE_COUNT", "NOT_A_FIELD"}
        << 2;
    // The match is case-sensitive, so "supplier" leaves no fill column and every field is listed.
    // The width mode still becomes auto because the value is not empty.
    QTest::newRow("lower case matches nothing")
        << "supplier"
        << QStringList{"DEACTIVATE", "DESCRIPTION", "SUPPLIER",          "PRODUCT_CODE", "SELL_PRICE",
                       "STATUS",     "SID",         "ALTERNATIVE_COUNT", "NOT_A_FIELD"}
        << -1;
    QTest::newRow("empty changes nothing") << "" << QStringList{"PRESET"} << -1;
}

void TestGrid::fixedColumn()
{
    QFETCH(QString, value);
    QFETCH(QStringList, fixed);
    QFETCH(int, autoColumn);
    GridFixture f(true);
    f.grid->setFieldsFixedColumnWidth({"PRESET"});
    f.grid->show();
    // Widths are measured only once the window is exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(f.grid.get()));
    f.grid->setFixedColumn(value);
    QCOMPARE(f.grid->FixedColumn(), value);
    QCOMPARE(f.grid->fieldsFixedColumnWidth(), fixed);
    QCOMPARE(f.grid->columnWidthMode(), value.isEmpty() ? cwDefault : cwAutoWidth);
    int used = 0;
    // Sums the visible columns and checks that every one except the fill column keeps its
    // configured width.
    for (int i = 0; i < f.grid->columnCount(); ++i) {
        if (f.grid->isColumnHidden(i))
            continue;
        used += f.grid->columnWidth(i);
        if (i != autoColumn)
            QCOMPARE(f.grid->columnWidth(i), f.grid->columns(i)->width());
    }
    if (autoColumn >= 0) {
        // The fill column takes up whatever width is left, and it must do so again after the grid
        // is widened to 700.
        QCOMPARE(used, f.grid->viewport()->width()); // the fill column takes what is left
        f.grid->resize(700, 260);
        int wider = 0;
        for (int i = 0; i < f.grid->columnCount(); ++i)
            wider += f.grid->isColumnHidden(i) ? 0 : f.grid->columnWidth(i);
        QCOMPARE(wider, f.grid->viewport()->width());
    }
}

void TestGrid::bookmarks_data()
{
    QTest::addColumn<QString>("idColumn");
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QList<int>>("selectRows");
    QTest::addColumn<QList<int>>("ids");

    // An empty IDColumn yields a single 0. Otherwise the current record and the selected records
    // each count once, in text order of their SIDs. For example, current SID 10 with SIDs 9, 10
    // and 12 selected gives "10" < "12" < "9". The lower-case "sid" still finds the field.
    QTest::newRow("empty IDColumn gives one 0") << "" << 0 << QList<int>{1, 2} << QList<int>{0};
    QTest::newRow("current only") << "SID" << 2 << QList<int>{} << QList<int>{11};
    QTest::newRow("ordered as text: 10 before 9") << "SID" << 0 << QList<int>{1} << QList<int>{10, 9};
    QTest::newRow("current and selected once each")
        << "sid" << 1 << QList<int>{0, 1, 3} << QList<int>{10, 12, 9};
}

void TestGrid::bookmarks()
{
    QFETCH(QString, idColumn);
    QFETCH(int, currentRow);
    QFETCH(QList<int>, selectRows);
    QFETCH(QList<int>, ids);
    GridFixture f;
    f.grid->setIDColumn(idColumn);
    f.table->setRecNo(currentRow + 1);
    for (int r : selectRows)
        f.grid->selectedRows().setSelected(f.table->bookmarkAt(r), true);
    const MemBookmark before = f.table->bookmark();

    QList<int> seen;
    // Range-for over Bookmarks() must leave the cursor where it was and controls enabled, just
    // like copy and export.
    for (int id : f.grid->Bookmarks())
        seen.append(id);
    QCOMPARE(seen, ids);
    QCOMPARE(f.table->bookmark(), before);
    QVERIFY(!f.table->controlsDisabled());

    // The explicit enumerator gives the same.
    auto e = f.grid->Bookmarks().GetEnumerator();
    QList<int> again;
    while (e->MoveNext())
        again.append(e->Current());
    QCOMPARE(again, ids);
}

void TestGrid::cursorFollowsBothWays()
{
    GridFixture f;
    f.grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.grid.get()));
    QCOMPARE(f.grid->currentIndex().row(), 0);
    f.table->setRecNo(3);
    // View rows are 0-based while recNo and Row() are 1-based: record 3 is view row 2.
    QCOMPARE(f.grid->currentIndex().row(), 2);
    QCOMPARE(f.grid->Row(), 3);
    QTest::keyClick(f.grid.get(), Qt::Key_Down);
    QCOMPARE(f.table->recNo(), 4);
    // Clicking a cell moves the table the other way, from the view to the record. setRow takes the
    // 1-based row.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(1, 1));
    QCOMPARE(f.table->recNo(), 2);
    f.grid->setRow(1);
    QCOMPARE(f.table->recNo(), 1);
    // Appends and deletes keep the view on the table's record.
    f.table->last();
    // After deleting record 4, three records remain. Appending one makes four again, and the view
    // follows the new last record to row 3.
    f.table->deleteRecord();
    QCOMPARE(f.grid->currentIndex().row(), f.table->currentRow());
    f.table->append();
    f.table->post();
    QCOMPARE(f.grid->currentIndex().row(), 3);
    // While code walks the table with controls disabled, a click does not move its cursor.
    f.table->disableControls();
    f.table->first();
    // With controls disabled, the click does not move the table. When controls are enabled again,
    // the view catches up with the table's first record at row 0.
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(2, 1));
    QCOMPARE(f.table->recNo(), 1);
    f.table->enableControls();
    QCOMPARE(f.grid->currentIndex().row(), 0);
}

void TestGrid::cellTitleAndLinkClicks()
{
    GridFixture f;
    f.grid->setOptions(f.grid->options() | dgTitleClick);
    f.grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.grid.get()));
    QStringList events;
    // Logs each cell click. For DEACTIVATE it flips the flag by writing 1 minus its value as an
    // integer, so "0" becomes "1" and back.
    f.grid->setOnCellClick([&](TrColumn &c) {
        events.append(QStringLiteral("cell %1 row %2").arg(c.fieldName()).arg(f.table->recNo()));
        if (c.fieldName() == QLatin1String("DEACTIVATE")) { // the wizard's tick toggle
            f.table->edit();
            MemField d = f.table->fieldByName(QStringLiteral("DEACTIVATE"));
            d.setAsInteger(1 - d.asInteger());
            f.table->post();
        }
    });
    f.grid->setOnLinkClick(
        [&](TrColumn &c) { events.append(QStringLiteral("link %1 sid %2").arg(c.fieldName()).arg(f.id())); });
    f.grid->setOnTitleClick([&](TrColumn &c) { events.append(QStringLiteral("title %1").arg(c.index())); });

    QVERIFY(f.grid->isLinkCell(0, 2));  // two alternatives
    QVERIFY(!f.grid->isLinkCell(1, 2)); // none
    QVERIFY(!f.grid->isLinkCell(0, 1)); // not a link field
    // Clicking row 2 (SID 11, one alternative) logs a cell click and then a link click. Row 1 has
    // no alternatives and logs only the cell click. Row 3 is clicked twice, flipping its flag from
    // "0" to "1" and back, and row 1's flag goes from "0" to "1".
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(2, 2));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(1, 2));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(3, 0));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(3, 0));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, f.cellCentre(1, 0));
    QHeaderView *h = f.grid->horizontalHeader();
    // A point 10 pixels inside header section 3 fires the title event with that column index,
    // because dgTitleClick was switched on at the start.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 10, 5));
    QCOMPARE(events, QStringList({"cell SUPPLIER row 3", "link SUPPLIER sid 11", "cell SUPPLIER row 2",
                                  "cell DEACTIVATE row 4", "cell DEACTIVATE row 4", "cell DEACTIVATE row 2",
                                  "title 3"}));
    f.table->setRecNo(4);
    QCOMPARE(f.table->fieldByName("DEACTIVATE").asString(), QStringLiteral("0")); // toggled twice
    f.table->setRecNo(2);
    QCOMPARE(f.table->fieldByName("DEACTIVATE").asString(), QStringLiteral("1"));

    // Title clicks need the option.
    events.clear();
    f.grid->setOptions(f.grid->options() & ~TGridOptions(dgTitleClick));
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(3) + 10, 5));
    QVERIFY(events.isEmpty());

    // A hand cursor over link cells only.
    QTest::mouseMove(f.grid->viewport(), f.cellCentre(0, 2));
    QCOMPARE(f.grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(f.grid->viewport(), f.cellCentre(1, 2));
    QCOMPARE(f.grid->viewport()->cursor().shape(), Qt::ArrowCursor);
}

void TestGrid::inPlaceEditing()
{
    GridFixture f;
    NoticeRecorder notices;
    f.grid->show();
    // The window must be active before key presses can reach the grid and open an editor.
    QApplication::setActiveWindow(f.grid.get());
    QVERIFY(QTest::qWaitForWindowActive(f.grid.get()));
    const QModelIndex priceCell = f.grid->memModel()->index(1, 4);

    // Makes the cell current and presses its first character to open the editor. It returns false
    // if no QLineEdit appears; otherwise it types the rest and presses Return. Posted events are
    // then processed so the commit and the editor's deletion happen before the checks.
    auto type = [&](const QModelIndex &cell, const QString &text) {
        f.grid->setCurrentIndex(cell);
        QTest::keyClick(f.grid.get(), text.at(0).toLatin1());
        auto *editor = f.grid->viewport()->findChild<QLineEdit *>();
        if (!editor)
            return false;
        QTest::keyClicks(editor, text.mid(1));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents(); // the delegate commits in a queued call
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    };
    // The edit is posted to record 2, the table goes back to browse, and the cell shows the new
    // value as currency text.
    QVERIFY(type(priceCell, QStringLiteral("4.75")));
    QCOMPARE(f.table->recNo(), 2);
    QCOMPARE(f.table->state(), DataSetState::Browse);
    QCOMPARE(f.table->fieldByName(QStringLiteral("SELL_PRICE")).asFloat(), 4.75);
    QCOMPARE(priceCell.data().toString(), price(4.75));

    // A value the field refuses is reported and leaves the record as it was.
    QVERIFY(type(priceCell, QStringLiteral("x1")));
    QCOMPARE(notices.errors, QStringList{QStringLiteral("'x1' is not a valid floating point value")});
    QCOMPARE(f.table->fieldByName(QStringLiteral("SELL_PRICE")).asFloat(), 4.75);
    QCOMPARE(f.table->state(), DataSetState::Browse);

    // Read-only columns, and every column without the editing option, open no editor.
    QVERIFY(!type(f.grid->memModel()->index(1, 1), QStringLiteral("abc")));
    QCOMPARE(f.table->fieldByName(QStringLiteral("DESCRIPTION")).asString(),
             QString::fromUtf8("Crème fraîche"));
    f.grid->setOptions(f.grid->options() & ~TGridOptions(dgEditing));
    QVERIFY(!type(priceCell, QStringLiteral("9")));
    QCOMPARE(f.table->fieldByName(QStringLiteral("SELL_PRICE")).asFloat(), 4.75);
}

void TestGrid::confirmDelete()
{
    GridFixture f;
    NoticeRecorder notices;
    f.table->setRecNo(2);
    // 7 declines: the question is asked and nothing is deleted.
    notices.answer = 7;
    QTest::keyClick(f.grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(notices.questions, QStringList{QStringLiteral("Delete record?")});
    QCOMPARE(f.table->recordCount(), 4);
    notices.answer = 6;
    // 6 confirms the delete of record 2 (SID 10). The cursor lands on SID 11, the record that
    // followed it.
    QTest::keyClick(f.grid.get(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.table->recordCount(), 3);
    QCOMPARE(f.id(), 11);
    // Delete without Ctrl is not the delete shortcut.
    QTest::keyClick(f.grid.get(), Qt::Key_Delete); // plain Delete deletes nothing
    QCOMPARE(f.table->recordCount(), 3);
}

// Tick images, link cells, the active row and the cell-parameter hook, checked on the
// painted pixels and kept as a PNG for review.
void TestGrid::drawingAndScreenshot()
{
    GridFixture f;
    // DESCRIPTION fills the remaining width. Two title lines make the header as tall as
    // titleHeight(), and the hook colours the STATUS cell of the record whose status is "new" (row
    // 0).
    f.grid->resize(474, 200);
    f.grid->setFixedColumn(QStringLiteral("DESCRIPTION"));
    f.grid->setColorActiveRow(QColor(240, 240, 240));
    f.grid->setTitleLines(2);
    f.grid->setOnGetCellParams([](TGridCellParams &p) {
        if (p.fieldName == QLatin1String("STATUS") && p.row.asString("STATUS") == QLatin1String("new"))
            p.background = QColor(255, 230, 150);
    });
    int drawEnds = 0;
    // Counts calls to the end-of-cell drawing hook, which must run at least once while the grid
    // paints.
    f.grid->setOnDrawColumnCellEnd(
        [&](QPainter &, const QRect &, int, TrColumn &, TGridDrawState, const TGridRow &) { ++drawEnds; });
    f.grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.grid.get()));
    // Makes view row 1 the active row, so its cells get the grey active-row colour checked below.
    f.table->setRecNo(2);
    f.grid->setCurrentIndex(f.grid->memModel()->index(1, 1));
    const QString png = testsupport::writeScreenshot(f.grid.get(), QStringLiteral("grid_ticks_links"));
    QVERIFY(QFile::exists(png));
    QVERIFY(drawEnds > 0);
    // The tick boxes at 16 and 24 pixels, enlarged eight times, for review.
    QImage boxes(8 * (16 + 16 + 24 + 24 + 24), 8 * 24, QImage::Format_ARGB32);
    boxes.fill(Qt::lightGray);
    {
        QPainter p(&boxes);
        int x = 0;
        for (int size : {16, 24}) {
            for (const QPixmap &pm : TickBoxImages(size)) {
                QCOMPARE(pm.size(), QSize(size, size));
                p.drawImage(QRect(x, 0, 8 * size, 8 * size), pm.toImage());
                x += 8 * (size + 8);
            }
        }
    }
    QVERIFY(boxes.save(testsupport::screenshotDir() + QStringLiteral("/grid_tick_boxes.png")));
    // The header's height must match the grid's title height set by setTitleLines(2).
    QCOMPARE(f.grid->horizontalHeader()->height(), f.grid->titleHeight());

    const QImage img = f.grid->viewport()->grab().toImage();
    auto cell = [&](int row, int col) { return f.grid->visualRect(f.grid->memModel()->index(row, col)); };
    const QColor blue(0, 90, 200);
    // Ticked: mostly blue with white; empty: a blue frame round white.
    const QRect tick0 = QRect(cell(0, 0).center() - QPoint(6, 6), QSize(12, 12));
    const QRect inside1 = QRect(cell(1, 0).center() - QPoint(4, 4), QSize(8, 8));
    QVERIFY(shareOf(img, tick0, blue) > 0.5);
    QVERIFY(shareOf(img, inside1, blue) < 0.05);
    QVERIFY(shareOf(img, inside1.adjusted(-5, -5, 5, 5), blue) > 0.1);
    // Link text in the link colour where the product has alternatives only.
    const QColor link = f.grid->palette().color(QPalette::Link);
    // Some link-coloured text shows in row 0's supplier cell, and none at all in row 1's, which is
    // not a link.
    QVERIFY(shareOf(img, cell(0, 2), link) > 0.01);
    QCOMPARE(shareOf(img, cell(1, 2), link), 0.0);
    // Cell parameters and the active row colour.
    QVERIFY(shareOf(img, cell(0, 5), QColor(255, 230, 150)) > 0.5);
    QVERIFY(shareOf(img, cell(1, 3), QColor(240, 240, 240)) > 0.5);
}

QTEST_MAIN(TestGrid)
#include "tst_grid.moc"
