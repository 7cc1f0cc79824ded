/*
 * Tests an in-memory dataset with typed fields, a record cursor, edit states, bookmarks, clones
 * that share records, per-cursor filters and row-change signals. Helpers in the anonymous
 * namespace build a supplier-shaped table and read its IDs back by walking the cursor. Each
 * private slot is one test, and each slot ending in _data fills rows that the slot of the same
 * base name reads with QFETCH or QTEST. Every test builds its own tables, so no state passes
 * between tests. The checks depend on a fixed call order: define fields before createDataSet, call
 * edit, insert or append before writing, and end that state with post or cancel.
 */
#include "platform/dataset/MemTable.h"

#include <QSignalSpy>
#include <QTest>

namespace
{

// A table of the supplier working set's shape: SUPP_ID, SUPP_CODE(10), COMPANY(30), DEACTIVATE(1).
std::unique_ptr<MemTable> makeSuppliers(const QList<int> &ids)
{
    // Every field definition must come before createDataSet, since structureRules shows that
    // adding one to an open table raises. The integer field gets no size, and fieldAccess reads
    // its size back as 0.
    auto t = std::make_unique<MemTable>();
    t->addFieldDef(QStringLiteral("SUPP_ID"), FieldType::Integer);
    t->addFieldDef(QStringLiteral("SUPP_CODE"), FieldType::String, 10);
    t->addFieldDef(QStringLiteral("COMPANY"), FieldType::String, 30);
    t->addFieldDef(QStringLiteral("DEACTIVATE"), FieldType::String, 1);
    t->createDataSet();
    for (int id : ids) {
        // Each append starts a new all-null record, and post stores it and leaves the cursor on
        // it, so the cursor ends on the last ID. For example, IDs {1,2,3} give SUPP_CODE "10001"
        // to "10003" and a DEACTIVATE of "1" on every record, which the locate test uses as a
        // duplicate value.
        t->append();
        t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(id);
        t->fieldByName(QStringLiteral("SUPP_CODE")).setAsString(QString::number(10000 + id));
        t->fieldByName(QStringLiteral("COMPANY")).setAsString(QStringLiteral("Company %1").arg(id));
        t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("1"));
        t->post();
    }
    return t;
}

// The SUPP_IDs of the visible records walked first..eof; leaves the cursor at eof.
QList<int> walk(MemTable &t)
{
    QList<int> ids;
    // The next call on the last record sets eof, so each visible record is read once and records a
    // filter hides are skipped. On an empty view, first sets eof at once and the list stays empty.
    for (t.first(); !t.eof(); t.next())
        ids.append(int(t.fieldByName(QStringLiteral("SUPP_ID")).asInteger()));
    return ids;
}

// The cast narrows the qint64 to int, which is enough for the small IDs these tests use.
int currentId(MemTable &t)
{
    return int(t.fieldByName(QStringLiteral("SUPP_ID")).asInteger());
}

} // namespace

class TestMemTable : public QObject
{
    Q_OBJECT
private slots:
    void fieldValues_data();
    void fieldValues();
    void fieldAccess();
    void structureRules();
    void navigation_data();
    void navigation();
    void editing();
    void deleteWhileWalking_data();
    void deleteWhileWalking();
    void locate_data();
    void locate();
    void bookmarks();
    void clones();
    void filter();
    void filterFollowsEdits();
    void changeSignals();
    void disableControls();
};

// Writing a value through one setter and reading it back through every getter.
void TestMemTable::fieldValues_data()
{
    // The columns give the field type and size to define, the value written through setValue, and
    // the expected result of each getter plus the exact error message, if any.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("asString");
    QTest::addColumn<qlonglong>("asInteger"); // -99: reading as a number raises
    QTest::addColumn<double>("asFloat");
    QTest::addColumn<QString>("error");

    // The types are stored as plain ints so they fit a QTest column, and FieldType(type) turns
    // them back.
    const int I = int(FieldType::Integer), F = int(FieldType::Float), S = int(FieldType::String);
    QTest::newRow("text cut to size")
        << S << 5 << QVariant(QStringLiteral("Abcdefgh")) << false << "Abcde" << -99LL << 0.0 << "";
    // A size of 0 on a string field applies no cut, so all 200 characters come back.
    QTest::newRow("text of size 0 uncut") << S << 0 << QVariant(QString(200, QLatin1Char('x'))) << false
                                          << QString(200, QLatin1Char('x')) << -99LL << 0.0 << "";
    // The cut counts characters, not bytes, so size 4 keeps "Crèm" with the accented letter as one
    // character.
    QTest::newRow("accented text counts characters") << S << 4 << QVariant(QStringLiteral("Crème brûlée"))
                                                     << false << QStringLiteral("Crèm") << -99LL << 0.0 << "";
    QTest::newRow("flag text reads as integer")
        << S << 1 << QVariant(QStringLiteral("1")) << false << "1" << 1LL << 1.0 << "";
    QTest::newRow("integer into text field")
        << S << 1 << QVariant(qint64(0)) << false << "0" << 0LL << 0.0 << "";
    // Integer text is trimmed before parsing, so " 42 " stores 42 and reads back as "42" and 42.0.
    QTest::newRow("integer text") << I << 0 << QVariant(QStringLiteral(" 42 ")) << false << "42" << 42LL
                                  << 42.0 << "";
    QTest::newRow("64-bit integer") << I << 0 << QVariant(qint64(5000000000LL)) << false << "5000000000"
                                    << 5000000000LL << 5e9 << "";
    // A float written to an integer field is rounded, so 2.6 becomes 3. Reads of float fields
    // round too: 12.75 gives 13 and -3.5 gives -4.
    QTest::newRow("float into integer rounds") << I << 0 << QVariant(2.6) << false << "3" << 3LL << 3.0 << "";
    QTest::newRow("empty text into integer is null")
        << I << 0 << QVariant(QString()) << true << "" << 0LL << 0.0 << "";
    // A rejected value raises with the quoted text in the message and leaves the field null, as
    // the checks after the catch show.
    QTest::newRow("bad integer text") << I << 0 << QVariant(QStringLiteral("12a")) << true << "" << 0LL << 0.0
                                      << "'12a' is not a valid integer value";
    QTest::newRow("float text") << F << 0 << QVariant(QStringLiteral("12.75")) << false << "12.75" << 13LL
                                << 12.75 << "";
    // The sum is stored as the double 0.30000000000000004, but asString formats it with 15
    // significant digits and gives "0.3". asInteger rounds it to 0.
    QTest::newRow("float keeps 15 digits")
        << F << 0 << QVariant(0.1 + 0.2) << false << "0.3" << 0LL << 0.30000000000000004 << "";
    QTest::newRow("negative float") << F << 0 << QVariant(-3.5) << false << "-3.5" << -4LL << -3.5 << "";
    QTest::newRow("bad float text") << F << 0 << QVariant(QStringLiteral("abc")) << true << "" << 0LL << 0.0
                                    << "'abc' is not a valid floating point value";
    QTest::newRow("null variant") << F << 0 << QVariant() << true << "" << 0LL << 0.0 << "";
}

void TestMemTable::fieldValues()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QVariant, input);
    QFETCH(bool, isNull);
    QFETCH(QString, asString);
    QFETCH(qlonglong, asInteger);
    QFETCH(double, asFloat);
    QFETCH(QString, error);

    // The field is defined as "V" and looked up as "v", so this depends on the lookup ignoring
    // case.
    MemTable t;
    t.addFieldDef(QStringLiteral("V"), FieldType(type), size);
    t.createDataSet();
    t.append();
    MemField f = t.fieldByName(QStringLiteral("v"));
    QVERIFY(f.isNull()); // a new record starts all null
    // A row passes either when setValue succeeds and no error is expected, or when it raises
    // exactly the expected message. A missing throw trips the QVERIFY2, and a wrong message trips
    // the QCOMPARE.
    try {
        f.setValue(input);
        QVERIFY2(error.isEmpty(), "expected a conversion error");
    } catch (const MemTableError &e) {
        QCOMPARE(e.message(), error);
    }
    // The record is posted even after a failed conversion, so the field keeps the null it started
    // with.
    t.post();
    QCOMPARE(f.isNull(), isNull);
    QCOMPARE(f.asString(), asString);
    // The -99 marker switches to checking that both numeric getters raise, as they do for text
    // that is not a number.
    if (asInteger == -99) {
        QVERIFY_THROWS_EXCEPTION(MemTableError, f.asInteger());
        QVERIFY_THROWS_EXCEPTION(MemTableError, f.asFloat());
    } else {
        QCOMPARE(f.asInteger(), asInteger);
        QCOMPARE(f.asFloat(), asFloat);
    }
    // Without the currency flag, displayText gives the same text as asString.
    QCOMPARE(f.displayText(), asString);
}

void TestMemTable::fieldAccess()
{
    // A table with the single record 7, with the cursor on it.
    auto t = makeSuppliers({7});
    QCOMPARE(t->fieldCount(), 4);
    QCOMPARE(t->fieldNames(), QStringList({"SUPP_ID", "SUPP_CODE", "COMPANY", "DEACTIVATE"}));
    QCOMPARE(t->fields(2).name(), QStringLiteral("COMPANY"));
    QCOMPARE(t->fields(2).size(), 30);
    QCOMPARE(t->fields(0).size(), 0);
    // The lookup ignores case, and index is the zero-based position in definition order.
    QCOMPARE(t->fieldByName(QStringLiteral("company")).index(), 2);
    QVERIFY(!t->findField(QStringLiteral("MISSING")).isValid());
    QVERIFY(t->findField(QStringLiteral("Supp_Code")).isValid());
    try {
        t->fieldByName(QStringLiteral("MISSING"));
        QFAIL("fieldByName on a missing field must raise");
    } catch (const MemTableError &e) {
        QCOMPARE(e.message(), QStringLiteral("Field 'MISSING' not found"));
    }
    // Valid indexes run from 0 to fieldCount()-1, so 4 is one past the end.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->fields(4));

    // Writing outside edit mode is refused and changes nothing.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->fieldByName(QStringLiteral("COMPANY")).setAsString("X"));
    // The value is still the one written when the table was built.
    QCOMPARE(t->fieldByName(QStringLiteral("COMPANY")).asString(), QStringLiteral("Company 7"));
    // A text flag that is not a number is an error when read as an integer.
    t->edit();
    // A one-character "Y" fits the size-1 field and is accepted. Only reading it as an integer
    // fails, and cancel then drops the change.
    t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("Y"));
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->fieldByName(QStringLiteral("DEACTIVATE")).asInteger());
    t->cancel();

    // Display label and currency text.
    MemField code = t->fieldByName(QStringLiteral("SUPP_CODE"));
    // Until one is set, the display label is the field name.
    QCOMPARE(code.displayLabel(), QStringLiteral("SUPP_CODE"));
    code.setDisplayLabel(QStringLiteral("Code"));
    QCOMPARE(code.displayLabel(), QStringLiteral("Code"));

    MemTable p;
    p.addFieldDef(QStringLiteral("SELL_PRICE"), FieldType::Float);
    p.createDataSet();
    // The currency flag is set on the open table and changes only the display text: asString below
    // still gives "1234.5".
    p.fields(0).setCurrency(true);
    p.append();
    p.fields(0).setAsFloat(1234.5);
    p.post();
    QCOMPARE(p.fields(0).asString(), QStringLiteral("1234.5"));
    QCOMPARE(p.fields(0).displayText(), QLocale().toCurrencyString(1234.5));
    // Reading by record and field index, both 0 here, gives the same currency text as the field's
    // own displayText.
    QCOMPARE(p.displayTextAt(0, 0), QLocale().toCurrencyString(1234.5));
    p.edit();
    p.fields(0).clear();
    p.post();
    // A null currency value displays as an empty string, not a formatted zero.
    QCOMPARE(p.fields(0).displayText(), QString());
}

void TestMemTable::structureRules()
{
    MemTable t;
    QVERIFY(!t.active());
    QCOMPARE(t.state(), DataSetState::Inactive);
    // A dataset can't be created with no fields defined.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t.createDataSet()); // no fields
    t.addFieldDef(QStringLiteral("ID"), FieldType::Integer);
    // The duplicate-name check ignores case, so "id" clashes with "ID" even though it asks for a
    // different type.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t.addFieldDef(QStringLiteral("id"), FieldType::String, 3));
    // Moving the cursor on a closed table raises.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t.first()); // closed
    t.createDataSet();
    QVERIFY(t.active());
    QCOMPARE(t.state(), DataSetState::Browse);
    // An empty open table is at both bof and eof, with record number 0.
    QVERIFY(t.isEmpty() && t.eof() && t.bof());
    QCOMPARE(t.recNo(), 0);
    // Field definitions are locked while the table is open, and deleting with no records raises.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t.addFieldDef(QStringLiteral("X"), FieldType::Integer));
    QVERIFY_THROWS_EXCEPTION(MemTableError, t.deleteRecord());

    for (int i = 1; i <= 3; ++i) {
        t.append();
        t.fields(0).setAsInteger(i);
        t.post();
    }
    // Close keeps the records for the next open; createDataSet starts empty.
    t.close();
    // A closed table reports 0 records, but open brings back all three with the cursor on the
    // first.
    QCOMPARE(t.recordCount(), 0);
    t.open();
    QCOMPARE(t.recordCount(), 3);
    QCOMPARE(t.recNo(), 1);
    // createDataSet on an open table with records throws them away.
    t.createDataSet();
    QCOMPARE(t.recordCount(), 0);
    t.open(); // opening an open table is harmless
    for (int i = 1; i <= 2; ++i) {
        t.append();
        t.fields(0).setAsInteger(i);
        t.post();
    }
    // emptyDataSet removes the records but, unlike close, leaves the table active.
    t.emptyDataSet();
    QVERIFY(t.active() && t.isEmpty());
    // Recreating with other fields.
    t.close();
    // New definitions are added only after close, since adding one to an open table raises.
    t.clearFieldDefs();
    t.addFieldDef(QStringLiteral("NAME"), FieldType::String, 5);
    t.createDataSet();
    QCOMPARE(t.fieldNames(), QStringList{"NAME"});
}

// A cursor script over N records: f first, l last, n next, p prior, rK setRecNo(K).
// Expected: recNo, bof, eof after the whole script.
void TestMemTable::navigation_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    QTest::newRow("empty first") << 0 << "f" << 0 << true << true;
    QTest::newRow("empty next prior last") << 0 << "npl" << 0 << true << true;
    QTest::newRow("first") << 3 << "f" << 1 << true << false;
    QTest::newRow("first next") << 3 << "fn" << 2 << false << false;
    // For example, "fnnn" moves first to 1, next to 2 and 3, and the last next finds no record: it
    // sets eof while recNo stays at 3.
    QTest::newRow("next past the end") << 3 << "fnnn" << 3 << false << true;
    // The bof flag set by first survives the failed next, so one record ends with both flags set.
    QTest::newRow("single record next") << 1 << "fn" << 1 << true << true;
    // Here last itself sets eof, unlike first, which leaves eof clear.
    QTest::newRow("last") << 3 << "l" << 3 << false << true;
    QTest::newRow("last prior") << 3 << "lp" << 2 << false << false;
    // A prior on the first record fails, sets bof and stays on record 1.
    QTest::newRow("prior past the start") << 3 << "fp" << 1 << true << false;
    // A prior that lands on record 1 does not set bof. Only first or a failed prior sets it.
    QTest::newRow("prior from the second") << 3 << "fnp" << 1 << false << false;
    // setRecNo clamps to the range 1 to recordCount and clears both flags, so 9 lands on 3 and 0
    // lands on 1.
    QTest::newRow("recno clamps high") << 3 << "r9" << 3 << false << false;
    QTest::newRow("recno clamps low") << 3 << "lr0" << 1 << false << false;
    QTest::newRow("recno middle") << 5 << "r4" << 4 << false << false;
}

void TestMemTable::navigation()
{
    QFETCH(int, records);
    QFETCH(QString, script);
    QList<int> ids;
    for (int i = 1; i <= records; ++i)
        ids.append(i);
    auto t = makeSuppliers(ids);
    // The 'r' case reads the next character as a single digit, so K runs from 0 to 9. Any other
    // letter is ignored by the switch.
    for (int i = 0; i < script.size(); ++i) {
        switch (script[i].toLatin1()) {
        case 'f':
            t->first();
            break;
        case 'l':
            t->last();
            break;
        case 'n':
            t->next();
            break;
        case 'p':
            t->prior();
            break;
        case 'r':
            t->setRecNo(script[++i].digitValue());
            break;
        }
    }
    QTEST(t->recNo(), "recNo");
    QTEST(t->bof(), "bof");
    QTEST(t->eof(), "eof");
    QCOMPARE(t->recordCount(), records);
    if (records > 0)
        QCOMPARE(currentId(*t), t->recNo());
}

void TestMemTable::editing()
{
    auto t = makeSuppliers({1, 2, 3});
    QCOMPARE(walk(*t), QList<int>({1, 2, 3}));
    QCOMPARE(t->recNo(), 3); // append leaves the cursor on the new record; the walk left it on the last

    // Cancel discards an edit.
    t->setRecNo(2);
    t->edit();
    QCOMPARE(t->state(), DataSetState::Edit);
    t->fieldByName(QStringLiteral("COMPANY")).setAsString(QStringLiteral("Changed"));
    QCOMPARE(t->fieldByName(QStringLiteral("COMPANY")).asString(), QStringLiteral("Changed"));
    t->cancel();
    QCOMPARE(t->state(), DataSetState::Browse);
    QCOMPARE(t->fieldByName(QStringLiteral("COMPANY")).asString(), QStringLiteral("Company 2"));

    // Moving while editing posts the edit.
    t->edit();
    // DEACTIVATE starts as "1", so this writes 0, which reads back as the text "0" below.
    t->fieldByName(QStringLiteral("DEACTIVATE")).setAsInteger(1 - t->fieldByName("DEACTIVATE").asInteger());
    // Moving off the record posts the pending edit, and prior comes back to check it.
    t->next();
    t->prior();
    QCOMPARE(t->fieldByName(QStringLiteral("DEACTIVATE")).asString(), QStringLiteral("0"));

    // Insert goes before the current record; append at the end; cancel of an insert adds nothing.
    t->setRecNo(2);
    // insert places the new record at position 2 and pushes the old record 2 to 3. After post, the
    // cursor stays on the new record.
    t->insert();
    QCOMPARE(t->state(), DataSetState::Insert);
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(10);
    t->post();
    QCOMPARE(t->recNo(), 2);
    QCOMPARE(currentId(*t), 10);
    t->append();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(11);
    // Cancelling an append adds no record.
    t->cancel();
    t->append();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(12);
    t->deleteRecord(); // deleting an unposted record cancels it
    QCOMPARE(walk(*t), QList<int>({1, 10, 2, 3}));
    // The walk ended at eof, with the cursor still on the last record, ID 3.
    QVERIFY(t->fieldByName(QStringLiteral("COMPANY")).asString() == QStringLiteral("Company 3"));

    // A post of a record that another cursor deleted meanwhile fails and loses nothing else.
    t->first();
    // The original edits record 1. The clone starts on the first record, so its delete removes
    // that same record before the original posts.
    t->edit();
    auto c = t->clone();
    c->deleteRecord();
    // The post raises and drops the edit. The other records survive, leaving 10, 2 and 3.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->post());
    QCOMPARE(t->state(), DataSetState::Browse);
    QCOMPARE(walk(*t), QList<int>({10, 2, 3}));

    // Edit on an empty table starts an insert.
    MemTable e;
    e.addFieldDef(QStringLiteral("ID"), FieldType::Integer);
    e.createDataSet();
    // With no record to edit, edit switches to Insert instead of raising.
    e.edit();
    QCOMPARE(e.state(), DataSetState::Insert);
    e.fields(0).setAsInteger(5);
    e.post();
    QCOMPARE(e.recordCount(), 1);
}

// "first; while not eof: if marked delete else next" deletes exactly the marked records.
void TestMemTable::deleteWhileWalking_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QList<int>>("remove");
    QTest::addColumn<QList<int>>("kept");

    QTest::newRow("none") << QList<int>{1, 2, 3} << QList<int>{} << QList<int>{1, 2, 3};
    QTest::newRow("first") << QList<int>{1, 2, 3} << QList<int>{1} << QList<int>{2, 3};
    QTest::newRow("middle") << QList<int>{1, 2, 3} << QList<int>{2} << QList<int>{1, 3};
    QTest::newRow("last") << QList<int>{1, 2, 3} << QList<int>{3} << QList<int>{1, 2};
    // Tracing the rows: deleting 3 moves the cursor to 4, and deleting 4, now the last record,
    // sets eof and ends the loop.
    QTest::newRow("adjacent at the end") << QList<int>{1, 2, 3, 4} << QList<int>{3, 4} << QList<int>{1, 2};
    QTest::newRow("all") << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << QList<int>{};
    QTest::newRow("single") << QList<int>{1} << QList<int>{1} << QList<int>{};
}

void TestMemTable::deleteWhileWalking()
{
    QFETCH(QList<int>, ids);
    QFETCH(QList<int>, remove);
    QFETCH(QList<int>, kept);
    auto t = makeSuppliers(ids);
    // A delete moves the cursor to the next record, and deleting the last record sets eof. The
    // guard caps the loop at 100 passes, so a delete that neither moves on nor sets eof fails the
    // test instead of hanging it.
    int guard = 0;
    t->first();
    while (!t->eof() && ++guard < 100) {
        if (remove.contains(currentId(*t)))
            t->deleteRecord();
        else
            t->next();
    }
    QVERIFY(guard < 100);
    QCOMPARE(walk(*t), kept);
    QCOMPARE(t->recordCount(), kept.size());
}

void TestMemTable::locate_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("foundId"); // 0: not found

    QTest::newRow("integer") << "SUPP_ID" << QVariant(3) << 3;
    // The field name ignores case, and the text "2" is converted to match the integer field.
    QTest::newRow("integer as text") << "supp_id" << QVariant(QStringLiteral("2")) << 2;
    QTest::newRow("integer missing") << "SUPP_ID" << QVariant(9) << 0;
    // A value that can't be converted gives a plain false rather than raising.
    QTest::newRow("not a number") << "SUPP_ID" << QVariant(QStringLiteral("x")) << 0;
    QTest::newRow("text exact") << "COMPANY" << QVariant(QStringLiteral("Company 2")) << 2;
    QTest::newRow("text case-sensitive") << "COMPANY" << QVariant(QStringLiteral("company 2")) << 0;
    // No record matches the longer value, even though the stored code "10002" begins it.
    QTest::newRow("text longer than the field")
        << "SUPP_CODE" << QVariant(QStringLiteral("10002xxxxxxxxxxxx")) << 0;
    // Every record has DEACTIVATE "1". The search starts at the first record, not at the current
    // record 2, so it finds ID 1.
    QTest::newRow("first of duplicates") << "DEACTIVATE" << QVariant(QStringLiteral("1")) << 1;
    // An empty QVariant matches the record whose COMPANY the test cleared, ID 4.
    QTest::newRow("null") << "COMPANY" << QVariant() << 4;
}

void TestMemTable::locate()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(int, foundId);
    auto t = makeSuppliers({1, 2, 3, 4});
    t->last();
    t->edit();
    // Record 4 gets a null COMPANY for the "null" row to find.
    t->fieldByName(QStringLiteral("COMPANY")).clear();
    t->post();
    // Starting on record 2 makes a failed search visible as the cursor staying put.
    t->setRecNo(2);
    QCOMPARE(t->locate(field, value), foundId != 0);
    QCOMPARE(currentId(*t), foundId != 0 ? foundId : 2); // not found stays put
    // An unknown field name raises rather than returning false.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->locate(QStringLiteral("NOPE"), 1));
}

void TestMemTable::bookmarks()
{
    auto t = makeSuppliers({1, 2, 3, 4});
    t->setRecNo(3);
    const MemBookmark b3 = t->bookmark();
    t->first();
    const MemBookmark b1 = t->bookmark();
    // No record ever gets bookmark 0, which is why the test uses 0 as an invalid bookmark later.
    QVERIFY(b3 != 0 && b1 != b3);

    // Appends, inserts before it and deletes of other records keep a bookmark valid.
    t->append();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(5);
    t->post();
    t->first();
    t->insert();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(0);
    t->post();
    t->gotoBookmark(b1);
    t->deleteRecord();
    QVERIFY(t->bookmarkValid(b3));
    QVERIFY(!t->bookmarkValid(b1));
    QVERIFY(!t->bookmarkValid(0));
    t->gotoBookmark(b3);
    QCOMPARE(currentId(*t), 3);
    // rowOfBookmark is zero-based, so it is one less than recNo, and bookmarkAt maps that row back
    // to the bookmark.
    QCOMPARE(t->rowOfBookmark(b3), t->recNo() - 1);
    QCOMPARE(t->bookmarkAt(t->recNo() - 1), b3);
    // Going to a deleted record's bookmark raises and leaves the cursor where it was.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->gotoBookmark(b1));
    QCOMPARE(currentId(*t), 3);

    // Bookmarks order by record position, not by age; gone records come first.
    t->first();
    const MemBookmark bFirst = t->bookmark(); // inserted last, stands first
    // Record 0 was inserted after record 3 was bookmarked, yet it compares lower because it sits
    // before record 3.
    QVERIFY(t->compareBookmarks(bFirst, b3) < 0);
    QVERIFY(t->compareBookmarks(b3, bFirst) > 0);
    QCOMPARE(t->compareBookmarks(b3, b3), 0);
    // b1 belongs to a deleted record, so it compares lower than any live one.
    QVERIFY(t->compareBookmarks(b1, bFirst) < 0);
    QVERIFY(t->bookmarkExists(b3) && !t->bookmarkExists(b1));

    // A bookmark of a record the filter hides is not valid for that cursor.
    t->setOnFilterRecord(
        [](MemTable &r) { return r.fieldByName(QStringLiteral("SUPP_ID")).asInteger() != 3; });
    t->setFiltered(true);
    // bookmarkValid checks what this cursor can see, while bookmarkExists only checks that the
    // record is still stored.
    QVERIFY(!t->bookmarkValid(b3));
    QVERIFY(t->bookmarkExists(b3));
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->gotoBookmark(b3));
    t->setFiltered(false);
    QVERIFY(t->bookmarkValid(b3));

    // Bookmarks are not reused after emptying or recreating.
    t->emptyDataSet();
    // After emptying, new bookmarks keep counting up rather than starting over, so old ones never
    // point at new records.
    QVERIFY(!t->bookmarkValid(b3));
    t->append();
    t->post();
    QVERIFY(t->bookmark() != b3 && t->bookmark() != b1);
    auto c = t->clone(); // recreating with a clone open gives the table a store of its own
    t->close();
    t->createDataSet();
    t->append();
    t->post();
    // The recreated store gives out bookmarks that differ from the clone's too.
    QVERIFY(t->bookmark() != b3 && t->bookmark() != b1 && t->bookmark() != c->bookmark());
    // The clone's bookmark belongs to the old store and means nothing to the recreated table.
    QVERIFY(!t->bookmarkValid(c->bookmark()));
}

void TestMemTable::clones()
{
    auto t = makeSuppliers({1, 2, 3});
    t->setRecNo(2);
    auto c = t->clone();
    QCOMPARE(c->recNo(), 1); // own position, from the first record
    QCOMPARE(t->recNo(), 2);
    // Walking the clone leaves the original's record number at 2.
    QCOMPARE(walk(*c), QList<int>({1, 2, 3}));
    QCOMPARE(t->recNo(), 2);

    // Changes through the clone show through the original and the other way round.
    c->first();
    c->edit();
    c->fieldByName(QStringLiteral("COMPANY")).setAsString(QStringLiteral("From clone"));
    c->post();
    t->first();
    QCOMPARE(t->fieldByName(QStringLiteral("COMPANY")).asString(), QStringLiteral("From clone"));
    t->append();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(4);
    t->post();
    // The record the original appended shows up in the clone's count at once.
    QCOMPARE(c->recordCount(), 4);

    // The clone deleting the original's current record moves the original to the next one.
    t->setRecNo(2);
    c->setRecNo(2);
    c->deleteRecord();
    // Both cursors stood on ID 2. After the clone deletes it, both are on ID 3.
    QCOMPARE(currentId(*t), 3);
    QCOMPARE(currentId(*c), 3);
    // Records inserted before the original's position keep it on its record.
    c->first();
    c->insert();
    c->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(0);
    c->post();
    QCOMPARE(currentId(*t), 3);
    // The insert at the front moves the original's record number from 2 to 3, so it stays on ID 3.
    QCOMPARE(t->recNo(), 3);

    // Each cursor has its own filter.
    c->setOnFilterRecord(
        [](MemTable &r) { return r.fieldByName(QStringLiteral("SUPP_ID")).asInteger() > 2; });
    c->setFiltered(true);
    QCOMPARE(walk(*c), QList<int>({3, 4}));
    // The original has no filter and still sees all four records, including the inserted 0.
    QCOMPARE(walk(*t), QList<int>({0, 1, 3, 4}));

    // Recreating the original leaves the clone with the records it had.
    t->close();
    t->createDataSet();
    QCOMPARE(t->recordCount(), 0);
    // The clone keeps the old records and its filter, so it still counts the two records 3 and 4
    // that pass it.
    QCOMPARE(c->recordCount(), 2);
    // Destroying the clone leaves the recreated original usable.
    c.reset();
    t->append();
    t->post();
    QCOMPARE(t->recordCount(), 1);
}

void TestMemTable::filter()
{
    auto t = makeSuppliers({1, 2, 3, 4, 5, 6});
    int calls = 0;
    t->setOnFilterRecord([&calls](MemTable &r) {
        ++calls;
        return r.fieldByName(QStringLiteral("SUPP_ID")).asInteger() % 2 == 0;
    });
    QCOMPARE(calls, 0); // the callback does nothing until filtering is on
    QCOMPARE(t->recordCount(), 6);
    t->setRecNo(5);
    t->setFiltered(true);
    QCOMPARE(t->recNo(), 1); // switching the filter moves to the first record
    QCOMPARE(currentId(*t), 2);
    // recordCount counts only visible records, here 2, 4 and 6.
    QCOMPARE(t->recordCount(), 3);
    QCOMPARE(walk(*t), QList<int>({2, 4, 6}));
    t->last();
    t->prior();
    // last lands on 6 and prior skips the hidden 5 to reach 4.
    QCOMPARE(currentId(*t), 4);
    QVERIFY(t->locate(QStringLiteral("SUPP_ID"), 6));
    // locate searches only visible records, so the hidden 5 is not found.
    QVERIFY(!t->locate(QStringLiteral("SUPP_ID"), 5));

    // The callback reads the record under test, not the current one.
    t->setOnFilterRecord(
        [](MemTable &r) { return r.fieldByName(QStringLiteral("COMPANY")).asString().endsWith("3"); });
    // Setting a new callback while filtering is on applies it at once, with no need to switch
    // setFiltered.
    QCOMPARE(walk(*t), QList<int>({3}));

    // Switching off shows every record; a filter that accepts nothing gives an empty view.
    t->setFiltered(false);
    QCOMPARE(t->recordCount(), 6);
    t->setOnFilterRecord([](MemTable &) { return false; });
    t->setFiltered(true);
    QVERIFY(t->isEmpty() && t->eof() && t->bof());
    // Filtered on without a callback shows every record.
    t->setOnFilterRecord(nullptr);
    // Clearing the callback with filtering still on shows all six records again.
    QCOMPARE(t->recordCount(), 6);

    // A failing callback leaves the view empty and reports the failure.
    QVERIFY_THROWS_EXCEPTION(MemTableError, t->setOnFilterRecord([](MemTable &r) {
        return r.fieldByName(QStringLiteral("NOPE")).isNull();
    }));
    QVERIFY(t->isEmpty());
    t->setFiltered(false);
    // Switching the filter off brings back all six records after the failed callback.
    QCOMPARE(t->recordCount(), 6);
}

void TestMemTable::filterFollowsEdits()
{
    auto t = makeSuppliers({1, 2, 3, 4});
    t->setOnFilterRecord([](MemTable &r) {
        return r.fieldByName(QStringLiteral("DEACTIVATE")).asString() == QStringLiteral("1");
    });
    t->setFiltered(true);
    // The spies are attached after the filter is applied, so they record only the changes made
    // below.
    QSignalSpy removed(t.get(), &MemTable::rowRemoved);
    QSignalSpy inserted(t.get(), &MemTable::rowInserted);

    // Editing the current record out of the filter hides it and moves to the next one.
    t->setRecNo(2);
    t->edit();
    t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("0"));
    t->post();
    QCOMPARE(removed.count(), 1);
    // The row argument is the zero-based row in the filtered view, so ID 2 was row 1.
    QCOMPARE(removed.at(0).at(0).toInt(), 1);
    QCOMPARE(currentId(*t), 3);
    QCOMPARE(walk(*t), QList<int>({1, 3, 4}));

    // An appended record that fails the filter stays hidden; one that passes shows.
    t->append();
    t->fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(5);
    t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("0"));
    t->post();
    QCOMPARE(inserted.count(), 0);
    // The hidden append sends no insert signal and leaves the visible count at 3.
    QCOMPARE(t->recordCount(), 3);
    auto all = t->clone();
    // The clone shows all five records, including the hidden 2 and 5, because the original's
    // filter does not carry over to it.
    QCOMPARE(all->recordCount(), 5);
    // A change through another cursor brings a hidden record into view.
    all->setRecNo(2);
    all->edit();
    all->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("1"));
    all->post();
    QCOMPARE(inserted.count(), 1);
    // ID 2 comes back at row 1 of the original's view, between 1 and 3.
    QCOMPARE(inserted.at(0).at(0).toInt(), 1);
    QCOMPARE(walk(*t), QList<int>({1, 2, 3, 4}));
    t->setFiltered(false);
    // ID 5 still has DEACTIVATE "0" and shows only once filtering is off.
    QCOMPARE(walk(*t), QList<int>({1, 2, 3, 4, 5}));
}

void TestMemTable::changeSignals()
{
    auto t = makeSuppliers({1, 2, 3});
    QSignalSpy aboutIns(t.get(), &MemTable::rowAboutToBeInserted);
    QSignalSpy ins(t.get(), &MemTable::rowInserted);
    QSignalSpy aboutRem(t.get(), &MemTable::rowAboutToBeRemoved);
    QSignalSpy rem(t.get(), &MemTable::rowRemoved);
    QSignalSpy changed(t.get(), &MemTable::rowChanged);
    QSignalSpy current(t.get(), &MemTable::currentRowChanged);
    QSignalSpy resets(t.get(), &MemTable::reset);

    t->setRecNo(2);
    QCOMPARE(current.count(), 1);
    // The signal carries the zero-based row, so record 2 is row 1.
    QCOMPARE(current.last().at(0).toInt(), 1);
    t->insert();
    t->post();
    QCOMPARE(aboutIns.count(), 1);
    // The inserted record takes row 1, and the about-to signal comes with the same row.
    QCOMPARE(aboutIns.last().at(0).toInt(), 1);
    QCOMPARE(ins.last().at(0).toInt(), 1);
    t->last();
    t->edit();
    t->fieldByName(QStringLiteral("COMPANY")).setAsString(QStringLiteral("X"));
    t->post();
    QVERIFY(changed.count() >= 1);
    // After the insert the table has four records, so last is row 3. The count is checked as at
    // least one because an edit may emit more than one change.
    QCOMPARE(changed.last().at(0).toInt(), 3);
    t->first();
    t->deleteRecord();
    QCOMPARE(aboutRem.last().at(0).toInt(), 0);
    // Deleting the first record reports row 0.
    QCOMPARE(rem.last().at(0).toInt(), 0);
    QCOMPARE(resets.count(), 0); // row changes never reset the views
    t->emptyDataSet();
    QCOMPARE(resets.count(), 1);
    // After the reset no record is current, which is reported as row -1.
    QCOMPARE(current.last().at(0).toInt(), -1);
}

void TestMemTable::disableControls()
{
    auto t = makeSuppliers({1, 2, 3});
    QSignalSpy ins(t.get(), &MemTable::rowInserted);
    QSignalSpy changed(t.get(), &MemTable::rowChanged);
    QSignalSpy current(t.get(), &MemTable::currentRowChanged);
    QSignalSpy aboutReset(t.get(), &MemTable::aboutToReset);
    QSignalSpy resets(t.get(), &MemTable::reset);

    // Only moving the cursor: no reset afterwards, one current-row notice.
    t->disableControls();
    for (t->first(); !t->eof(); t->next()) {
    }
    QVERIFY(t->controlsDisabled());
    t->enableControls();
    QCOMPARE(resets.count(), 0);
    QCOMPARE(current.count(), 1);
    // No data changed, so enabling sends one current-row notice for where the walk ended, the last
    // of three records at row 2, and no reset.
    QCOMPARE(current.last().at(0).toInt(), 2);

    // Nested, with changes: nothing until the outermost enable, then one reset.
    current.clear();
    t->disableControls();
    t->disableControls();
    t->append();
    t->post();
    for (t->first(); !t->eof(); t->next()) {
        t->edit();
        t->fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("0"));
        t->post();
    }
    t->first();
    t->enableControls();
    QCOMPARE(resets.count(), 0);
    // The single-row signals held back while disabled are dropped, not replayed later.
    QCOMPARE(ins.count() + changed.count() + current.count(), 0);
    t->enableControls();
    QVERIFY(!t->controlsDisabled());
    QCOMPARE(aboutReset.count(), 1);
    // The outermost enable sends one aboutToReset and one reset for all the changes.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(current.count(), 1);
    // The cursor was set back to first before enabling, so the one current-row notice reports row
    // 0.
    QCOMPARE(current.last().at(0).toInt(), 0);
    t->enableControls(); // an extra enable is ignored
    QVERIFY(!t->controlsDisabled());
}

// Runs the suite with a core application and no GUI.
QTEST_GUILESS_MAIN(TestMemTable)
#include "tst_memtable.moc"
