#include "platform/dataset/MemTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace
{

void addRow(MemTable &t, int id, const QString &name, double price)
{
    t.append();
    t.fieldByName(QStringLiteral("SID")).setAsInteger(id);
    t.fieldByName(QStringLiteral("DESCRIPTION")).setAsString(name);
    t.fieldByName(QStringLiteral("SELL_PRICE")).setAsFloat(price);
    t.post();
}

std::unique_ptr<MemTable> makeProducts(int rows)
{
    auto t = std::make_unique<MemTable>();
    t->addFieldDef(QStringLiteral("SID"), FieldType::Integer);
    t->addFieldDef(QStringLiteral("DESCRIPTION"), FieldType::String, 30);
    t->addFieldDef(QStringLiteral("SELL_PRICE"), FieldType::Float);
    t->createDataSet();
    for (int i = 1; i <= rows; ++i)
        addRow(*t, i, QStringLiteral("Product %1").arg(i), i * 1.25);
    return t;
}

QStringList column(const QAbstractItemModel &m, int col)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(m.index(r, col).data().toString());
    return out;
}

} // namespace

class TestMemTableModel : public QObject
{
    Q_OBJECT
private slots:
    void followsTableUnderTester();
    void readsAndWrites();
    void columnFields();
    void frozenWhileControlsDisabled();
};

// Every kind of change on the table, through the table, a clone and the filter,
// with Qt's model tester checking each notification for consistency.
void TestMemTableModel::followsTableUnderTester()
{
    auto t = makeProducts(5);
    MemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.columnCount(), 3);
    addRow(*t, 6, QStringLiteral("Appended"), 2);
    t->setRecNo(2);
    t->insert();
    t->fieldByName(QStringLiteral("SID")).setAsInteger(0);
    t->post();
    QCOMPARE(column(model, 0), QStringList({"1", "0", "2", "3", "4", "5", "6"}));
    t->setRecNo(4);
    t->deleteRecord();
    t->last();
    t->deleteRecord();
    QCOMPARE(column(model, 0), QStringList({"1", "0", "2", "4", "5"}));

    auto c = t->clone();
    c->setRecNo(3);
    c->edit();
    c->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(QStringLiteral("Via clone"));
    c->post();
    c->first();
    c->deleteRecord();
    QCOMPARE(column(model, 1).at(1), QStringLiteral("Via clone"));
    QCOMPARE(model.rowCount(), 4);

    t->setOnFilterRecord([](MemTable &r) { return r.fieldByName(QStringLiteral("SID")).asInteger() >= 2; });
    t->setFiltered(true);
    QCOMPARE(column(model, 0), QStringList({"2", "4", "5"}));
    c->first(); // SID 0, hidden from t
    c->edit();
    c->fieldByName(QStringLiteral("SID")).setAsInteger(3);
    c->post();
    QCOMPARE(column(model, 0), QStringList({"3", "2", "4", "5"}));
    c->edit();
    c->fieldByName(QStringLiteral("SID")).setAsInteger(1);
    c->post();
    QCOMPARE(column(model, 0), QStringList({"2", "4", "5"}));
    t->setFiltered(false);
    QCOMPARE(model.rowCount(), 4);

    t->emptyDataSet();
    QCOMPARE(model.rowCount(), 0);
    addRow(*t, 9, QStringLiteral("After empty"), 1);
    t->close();
    QCOMPARE(model.rowCount(), 0);
    t->open();
    QCOMPARE(model.rowCount(), 1);
    t.reset(); // the model outlives its table
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 0);
}

void TestMemTableModel::readsAndWrites()
{
    auto t = makeProducts(3);
    t->fieldByName(QStringLiteral("SELL_PRICE")).setCurrency(true);
    t->fieldByName(QStringLiteral("DESCRIPTION")).setDisplayLabel(QStringLiteral("Product"));
    MemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    const QModelIndex price = model.index(1, 2);
    QCOMPARE(price.data(Qt::DisplayRole).toString(), QLocale().toCurrencyString(2.5));
    QCOMPARE(price.data(Qt::EditRole).toString(), QStringLiteral("2.5"));
    QCOMPARE(price.data(MemTableModel::ValueRole).toDouble(), 2.5);
    QCOMPARE(price.data(MemTableModel::BookmarkRole).value<MemBookmark>(), t->bookmarkAt(1));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Product"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("SID"));
    QVERIFY(price.flags() & Qt::ItemIsEditable);

    // setData writes through edit/post on the row and moves the cursor there.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    t->first();
    QVERIFY(model.setData(price, QStringLiteral("3.75")));
    QCOMPARE(t->recNo(), 2);
    QCOMPARE(t->state(), DataSetState::Browse);
    QCOMPARE(t->fieldByName(QStringLiteral("SELL_PRICE")).asFloat(), 3.75);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(0).value<QModelIndex>().row(), 1);

    // A rejected value leaves the record as it was and says why.
    QVERIFY(!model.setData(price, QStringLiteral("cheap")));
    QCOMPARE(model.lastError(), QStringLiteral("'cheap' is not a valid floating point value"));
    QCOMPARE(t->state(), DataSetState::Browse);
    QCOMPARE(t->fieldByName(QStringLiteral("SELL_PRICE")).asFloat(), 3.75);
    // Text is cut to the field's size; an empty text makes a number null.
    QVERIFY(model.setData(model.index(0, 1), QString(40, QLatin1Char('d'))));
    QCOMPARE(model.index(0, 1).data().toString(), QString(30, QLatin1Char('d')));
    QVERIFY(model.setData(price, QString()));
    QVERIFY(!model.index(1, 2).data(MemTableModel::ValueRole).isValid());
    QCOMPARE(model.index(1, 2).data().toString(), QString());

    // While a record is being edited the model shows the edit buffer.
    t->setRecNo(3);
    t->edit();
    t->fieldByName(QStringLiteral("DESCRIPTION")).setAsString(QStringLiteral("Typing"));
    QCOMPARE(model.index(2, 1).data().toString(), QStringLiteral("Typing"));
    t->cancel();
    QCOMPARE(model.index(2, 1).data().toString(), QStringLiteral("Product 3"));
}

void TestMemTableModel::columnFields()
{
    auto t = makeProducts(2);
    MemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setColumnFields({"sell_price", "MISSING", "SID"});
    QCOMPARE(model.columnCount(), 3);
    QCOMPARE(model.fieldOfColumn(0), 2);
    QCOMPARE(model.fieldOfColumn(1), -1);
    QCOMPARE(model.index(1, 0).data(Qt::EditRole).toString(), QStringLiteral("2.5"));
    QVERIFY(!model.index(1, 1).data().isValid());
    QVERIFY(!(model.index(1, 1).flags() & Qt::ItemIsEditable));
    QVERIFY(!model.setData(model.index(1, 1), QStringLiteral("x")));
    QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("2"));
    // Recreating the table with other fields re-resolves the named columns.
    t->close();
    t->clearFieldDefs();
    t->addFieldDef(QStringLiteral("MISSING"), FieldType::String, 5);
    t->createDataSet();
    QCOMPARE(model.fieldOfColumn(0), -1);
    QCOMPARE(model.fieldOfColumn(1), 0);
    QCOMPARE(model.rowCount(), 0);
}

// While the table's controls are disabled the model keeps the row count the views
// know and is reset once at the end.
void TestMemTableModel::frozenWhileControlsDisabled()
{
    auto t = makeProducts(3);
    MemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    t->disableControls();
    for (int i = 0; i < 4; ++i)
        addRow(*t, 10 + i, QStringLiteral("Batch"), 0);
    t->first();
    t->deleteRecord();
    QCOMPARE(model.rowCount(), 3);
    QVERIFY(inserted.isEmpty());
    t->enableControls();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(column(model, 0), QStringList({"2", "3", "10", "11", "12", "13"}));
}

QTEST_GUILESS_MAIN(TestMemTableModel)
#include "tst_memtablemodel.moc"
