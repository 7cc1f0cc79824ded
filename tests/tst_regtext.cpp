// The registry export format without a file: the importer's rules, the exporter's format value by
// value, round trips, and the key tree's names and order.
#include "platform/registry/RegText.h"
#include "platform/registry/RegTree.h"

#include <QStringEncoder>
#include <QTest>

using namespace regstore;

namespace
{

const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\T");

QByteArray reg5(const QByteArray &body)
{
    return QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n") + body;
}

QByteArray sz(const QString &text)
{
    return RegValue::fromString(QString(), text).data;
}
QByteArray dw(quint32 v)
{
    return RegValue::fromDWord(QString(), v).data;
}

QByteArray utf16File(const QString &text)
{
    QStringEncoder enc(QStringEncoder::Utf16LE);
    return QByteArray("\xff\xfe") + QByteArray(enc(text));
}

} // namespace

class TestRegText : public QObject
{
    Q_OBJECT
private slots:
    void importRules_data();
    void importRules();
    void exportFormat();
    void exportValues_data();
    void exportValues();
    void roundTrip();
    void keysAndNames();
};

void TestRegText::importRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type"); // -1: the value is absent
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("issueLine"); // 0: the file imports without an issue

    const QString v = QStringLiteral("v");
    // Header
    QTest::newRow("REGEDIT4 after blanks")
        << QByteArray("  REGEDIT4\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=\"x\"\r\n") << v << 1 << sz("x") << 0;
    QTest::newRow("regedit4 lower case") << QByteArray("regedit4\r\n") << v << -1 << QByteArray() << 1;
    QTest::newRow("header upper case")
        << QByteArray("WINDOWS REGISTRY EDITOR VERSION 5.00\r\n") << v << -1 << QByteArray() << 1;
    QTest::newRow("blank line before header")
        << QByteArray("\r\nWindows Registry Editor Version 5.00\r\n") << v << -1 << QByteArray() << 1;
    QTest::newRow("LF and CR line ends")
        << QByteArray("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\T]\r\"v\"=dword:2\n") << v
        << 4 << dw(2) << 0;
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xef\xbb\xbf") + reg5("\"v\"=\"Gr\xc3\xbc\xc3\x9f\x65\"") << v << 1
        << sz(QStringLiteral("Grüße")) << 0;
    // dword
    QTest::newRow("dword 1 digit") << reg5("\"v\"=dword:1") << v << 4 << dw(1) << 0;
    QTest::newRow("dword 8 digits") << reg5("\"v\"=dword:FFFFfffe") << v << 4 << dw(0xfffffffe) << 0;
    QTest::newRow("dword comment") << reg5("\"v\"=dword:1234;5678") << v << 4 << dw(0x1234) << 0;
    QTest::newRow("dword empty") << reg5("\"v\"=dword:") << v << -1 << QByteArray() << 4;
    QTest::newRow("dword 0x") << reg5("\"v\"=dword:0x123") << v << -1 << QByteArray() << 4;
    QTest::newRow("dword 9 digits") << reg5("\"v\"=dword:123456789") << v << -1 << QByteArray() << 4;
    QTest::newRow("dword blank inside") << reg5("\"v\"=dword:123 456") << v << -1 << QByteArray() << 4;
    QTest::newRow("dword trailing text") << reg5("\"v\"=dword:12345678abc") << v << -1 << QByteArray() << 4;
    // Strings
    QTest::newRow("quote inside") << reg5("\"v\"=\"foo\"bar\"") << v << -1 << QByteArray() << 4;
    QTest::newRow("escaped backslash") << reg5("\"v\"=\"\\\\0\"") << v << 1 << sz(QStringLiteral("\\0")) << 0;
    QTest::newRow("escaped quote") << reg5("\"v\"=\"a\\\"b\"") << v << 1 << sz(QStringLiteral("a\"b")) << 0;
    QTest::newRow("lone backslash kept")
        << reg5("\"v\"=\"C:\\Data\"") << v << 1 << sz(QStringLiteral("C:\\Data")) << 0;
    QTest::newRow("string over two lines") << reg5("\"v\"=\"abc\r\ndef\"") << v << -1 << QByteArray() << 4;
    QTest::newRow("semicolon comment") << reg5("\"v\" = \"x\" ;note") << v << 1 << sz("x") << 0;
    QTest::newRow("hash comment") << reg5("\"v\"=\"x\" #note") << v << -1 << QByteArray() << 4;
    QTest::newRow("default value @") << reg5("@=\"d\"") << QString() << 1 << sz("d") << 0;
    QTest::newRow("default value \"\"") << reg5("\"\"=\"d\"") << QString() << 1 << sz("d") << 0;
    QTest::newRow("names ignore case") << reg5("\"V\"=\"1\"\r\n\"v\"=\"2\"") << v << 1 << sz("2") << 0;
    // Hex
    QTest::newRow("hex continued") << reg5("\"v\"=hex:01,02,\\\r\n  03") << v << 3
                                   << QByteArray("\x01\x02\x03") << 0;
    QTest::newRow("hex trailing comma") << reg5("\"v\"=hex:01,2,") << v << 3 << QByteArray("\x01\x02") << 0;
    QTest::newRow("hex backslash without comma")
        << reg5("\"v\"=hex:01,02\\\r\n  03") << v << -1 << QByteArray() << 4;
    QTest::newRow("hex byte split over lines")
        << reg5("\"v\"=hex:01,0\\\r\n2") << v << -1 << QByteArray() << 4;
    QTest::newRow("hex continuation leading comma")
        << reg5("\"v\"=hex:01,\\\r\n  ,02") << v << -1 << QByteArray() << 5;
    QTest::newRow("hex double comma") << reg5("\"v\"=hex:01,,02") << v << -1 << QByteArray() << 4;
    QTest::newRow("hex byte over ff") << reg5("\"v\"=hex:100") << v << -1 << QByteArray() << 4;
    QTest::newRow("hex byte of many digits")
        << reg5("\"v\"=hex:01,ffffffffffffffff") << v << -1 << QByteArray() << 4;
    QTest::newRow("hex(2) empty") << reg5("\"v\"=hex(2):") << v << 2 << QByteArray() << 0;
    QTest::newRow("hex(2) NUL added") << reg5("\"v\"=hex(2):25,00,41,00") << v << 2 << sz("%A") << 0;
    QTest::newRow("hex(b) qword") << reg5("\"v\"=hex(b):01,00,00,00,00,00,00,00") << v << 11
                                  << QByteArray("\x01\0\0\0\0\0\0\0", 8) << 0;
    QTest::newRow("REGEDIT4 hex(2) is 8-bit")
        << QByteArray("REGEDIT4\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=hex(2):25,41,00") << v << 2 << sz("%A")
        << 0;
    QTest::newRow("hex continued past end") << reg5("\"v\"=hex:01,\\\r\n") << v << -1 << QByteArray() << 4;
    // Keys
    QTest::newRow("blank after bracket")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[ HKEY_CURRENT_USER\\T]\r\n") << v << -1
        << QByteArray() << 3;
    QTest::newRow("missing bracket")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T\r\n") << v << -1
        << QByteArray() << 3;
    QTest::newRow("unknown root") << QByteArray(
                                         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_NOWHERE\\T]\r\n")
                                  << v << -1 << QByteArray() << 3;
    QTest::newRow("trailing backslash and any case")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[hkey_current_user\\t\\]\r\n\"v\"=\"x\"")
        << v << 1 << sz("x") << 0;
    QTest::newRow("key deeper than the registry allows")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER") +
               QByteArray("\\k").repeated(513) + "]\r\n"
        << v << -1 << QByteArray() << 3;
    QTest::newRow("value before any key")
        << QByteArray("Windows Registry Editor Version 5.00\r\n\"v\"=\"x\"\r\n") << v << -1 << QByteArray()
        << 2;
    QTest::newRow("key deleted") << reg5("\"v\"=\"x\"\r\n[-HKEY_CURRENT_USER\\T]\r\n[HKEY_CURRENT_USER\\T]")
                                 << v << -1 << QByteArray() << 0;
    // Deletion of a value
    QTest::newRow("value deleted") << reg5("\"v\"=\"x\"\r\n\"v\" = - ") << v << -1 << QByteArray() << 0;
    QTest::newRow("minus then text") << reg5("\"v\"=-\"x\"") << v << -1 << QByteArray() << 4;
    // Encodings
    QTest::newRow("UTF-16LE with BOM")
        << utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n"
                                    "\"v\"=\"Grüße\"\r\n"))
        << v << 1 << sz(QStringLiteral("Grüße")) << 0;
    QTest::newRow("UTF-16LE hex(2)")
        << utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n"
                                    "\"v\"=hex(2):25,00,41,00,00,00\r\n"))
        << v << 2 << sz("%A") << 0;
    QTest::newRow("UTF-16LE with an unpaired surrogate")
        << utf16File(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n"
                                    "\"a\"=\"x\"\r\n\"v\"=\"Gr") +
                     QChar(0xdd33) + QStringLiteral("\"\r\n"))
        << v << -1 << QByteArray() << 5;
    QTest::newRow("REGEDIT4 is Windows-1252")
        << QByteArray("REGEDIT4\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=\"Stra\xdf\x65 \x80 \x93q\x94\"") << v << 1
        << sz(QStringLiteral("Straße € “q”")) << 0;
    QTest::newRow("REGEDIT4 hex(2) is Windows-1252")
        << QByteArray("REGEDIT4\r\n[HKEY_CURRENT_USER\\T]\r\n\"v\"=hex(2):80,e9,00") << v << 2
        << sz(QStringLiteral("€é")) << 0;
    QTest::newRow("line not UTF-8 in an unmarked file: Windows-1252")
        << reg5("\"a\"=\"Gr\xc3\xbc\xc3\x9f\x65\"\r\n\"v\"=\"\xff\xfe\"") << v << 1
        << sz(QStringLiteral("ÿþ")) << 0;
    QTest::newRow("line not UTF-8 after a UTF-8 mark")
        << QByteArray("\xef\xbb\xbf") + reg5("\"v\"=\"\xff\xfe\"") << v << -1 << QByteArray() << 4;
    QTest::newRow("not a value line") << reg5("v=\"x\"") << v << -1 << QByteArray() << 4;
}

void TestRegText::importRules()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(int, issueLine);

    const RegParseResult r = parseRegText(file);
    if (issueLine) {
        QVERIFY(!r.issues.isEmpty());
        QCOMPARE(r.issues.first().line, issueLine);
        QVERIFY_THROWS_EXCEPTION(RegFormatError, parseRegFile(file, QStringLiteral("f.reg")));
        return;
    }
    QVERIFY2(r.issues.isEmpty(), qPrintable(r.issues.value(0).reason));
    const RegKey *key = r.tree.find(kKey);
    const RegValue *value = key ? key->value(name) : nullptr;
    if (type < 0) {
        QVERIFY(!value);
        return;
    }
    QVERIFY(value);
    QCOMPARE(value->type, quint32(type));
    QCOMPARE(value->data, data);
}

void TestRegText::exportFormat()
{
    RegTree tree;
    RegKey *root = tree.create(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32"));
    root->setValue(RegValue::fromDWord(QStringLiteral("Quorvane"), 1));
    root->setValue(RegValue::fromString(QStringLiteral("ProgramFolder"), QStringLiteral("C:\\VQ32\\")));
    RegKey *db =
        tree.create(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\Main"));
    db->setValue(RegValue::fromString(QStringLiteral("Say \"hi\""), QString()));
    db->setValue(RegValue::fromDWord(QStringLiteral("Colour"), 0xff00));
    db->setValue(
        RegValue::fromString(QStringLiteral("Path"), QStringLiteral("%ROOT%"), regtype::ExpandString));
    tree.create(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32\\Empty"));

    const QByteArray expected = "Windows Registry Editor Version 5.00\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32]\r\n"
                                "\"Quorvane\"=dword:00000001\r\n"
                                "\"ProgramFolder\"=\"C:\\\\VQ32\\\\\"\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\Main]\r\n"
                                "\"Say \\\"hi\\\"\"=\"\"\r\n"
                                "\"Colour\"=dword:0000ff00\r\n"
                                "\"Path\"=hex(2):25,00,52,00,4f,00,4f,00,54,00,25,00,00,00\r\n"
                                "\r\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Tallomar\\VQ32\\Empty]\r\n"
                                "\r\n";
    QCOMPARE(formatRegText(tree), expected);

    // Long binary data wraps as the exporter wraps it: ",\" and a continuation indented by two.
    RegTree big;
    big.create(kKey)->setValue(RegValue::fromBinary(QStringLiteral("blob"), QByteArray(100, '\xab')));
    const QList<QByteArray> lines = formatRegText(big).split('\n');
    QCOMPARE(lines[3].left(12), QByteArray("\"blob\"=hex:a"));
    for (qsizetype i = 3; i + 1 < lines.size() && !lines[i].trimmed().isEmpty(); ++i) {
        QVERIFY2(lines[i].size() <= 81, lines[i].constData());
        if (i > 3)
            QVERIFY(lines[i].startsWith("  ab"));
    }
    QCOMPARE(lines[3].right(3), QByteArray(",\\\r"));
}

void TestRegText::roundTrip()
{
    RegTree tree;
    RegKey *k = tree.create(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Überall"));
    k->setValue(RegValue::fromString(QString(), QStringLiteral("default")));
    k->setValue(
        RegValue::fromString(QStringLiteral("quotes \\ \""), QStringLiteral("\\\\server\\\"share\"")));
    k->setValue(RegValue::fromString(QStringLiteral("two lines"), QStringLiteral("a\r\nb")));
    k->setValue(RegValue::fromString(QStringLiteral("unicode"), QStringLiteral("Ωμέγα ✓ 𝄞")));
    k->setValue(
        RegValue::fromString(QStringLiteral("expand"), QStringLiteral("%TEMP%\\x"), regtype::ExpandString));
    k->setValue(RegValue::fromBinary(
        QStringLiteral("multi"), sz(QStringLiteral("a")) + sz(QStringLiteral("b")), regtype::MultiString));
    k->setValue(RegValue::fromDWord(QStringLiteral("dword"), 0xdeadbeef));
    k->setValue(RegValue::fromBinary(QStringLiteral("binary"), QByteArray(300, '\x5a')));
    k->setValue(RegValue::fromBinary(QStringLiteral("empty"), QByteArray()));
    k->setValue(RegValue::fromBinary(QStringLiteral("short dword"), QByteArray("\x01", 1), regtype::DWord));
    k->setValue(RegValue::fromBinary(QStringLiteral("odd string"), QByteArray("A", 1), regtype::String));
    tree.create(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\x"));

    const QByteArray text = formatRegText(tree);
    const RegParseResult back = parseRegText(text);
    QVERIFY2(back.issues.isEmpty(), qPrintable(back.issues.value(0).reason));
    const RegKey *k2 =
        back.tree.find(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\überall"));
    QVERIFY(k2);
    QCOMPARE(k2->valueNames(), k->valueNames());
    for (const RegValue &v : k->values()) {
        const RegValue *w = k2->value(v.name);
        QVERIFY2(w && w->sameAs(v), qPrintable(v.name));
    }
    QVERIFY(back.tree.find(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\x")));
    QCOMPARE(formatRegText(back.tree), text);
    QVERIFY(!text.contains("\r\r") && !QByteArray(text).replace("\r\n", "").contains('\n'));

    // An export made on Windows (UTF-16) is rewritten as UTF-8 with the same values.
    const QByteArray windows = utf16File(QString::fromUtf8(formatRegText(tree)));
    QCOMPARE(formatRegText(parseRegFile(windows, QStringLiteral("w.reg"))), formatRegText(tree));
}

void TestRegText::keysAndNames()
{
    RegTree tree;
    for (const char *name : {"b", "_x", "A", "Main_2", "MainB"})
        tree.create(QStringLiteral("HKEY_CURRENT_USER\\L\\") + QLatin1String(name));
    // The registry sorts by upper case: "_" (0x5F) after the letters.
    QCOMPARE(tree.find(QStringLiteral("hkey_current_user\\l"))->subkeyNames(),
             QStringList({"A", "b", "MainB", "Main_2", "_x"}));
    bool created = true;
    tree.create(QStringLiteral("HKEY_CURRENT_USER\\l\\MAINB"), &created);
    QVERIFY(!created);
    QVERIFY(tree.remove(QStringLiteral("HKEY_CURRENT_USER\\L\\mainb")));
    QVERIFY(!tree.find(QStringLiteral("HKEY_CURRENT_USER\\L\\MainB")));
    QVERIFY_THROWS_EXCEPTION(RegStoreError, tree.create(QStringLiteral("HKEY_NOWHERE\\X")));
    QVERIFY_THROWS_EXCEPTION(RegStoreError, tree.create(kKey)->setValue(RegValue::fromDWord("a\nb", 1)));
    QVERIFY_THROWS_EXCEPTION(RegStoreError, tree.create(kKey)->createSubkey(QStringLiteral("a\r")));

    RegKey *k = tree.create(kKey);
    QVERIFY(k->setValue(RegValue::fromString(QStringLiteral("Name"), QStringLiteral("x"))));
    QVERIFY(!k->setValue(RegValue::fromString(QStringLiteral("NAME"), QStringLiteral("x"))));
    QVERIFY(k->setValue(
        RegValue::fromString(QStringLiteral("name"), QStringLiteral("x"), regtype::ExpandString)));
    QCOMPARE(k->valueNames(), QStringList({"Name"}));
}

void TestRegText::exportValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("line"); // as exported, without its line end

    const QString v = QStringLiteral("v");
    QTest::newRow("string") << v << 1 << sz("x") << QByteArray("\"v\"=\"x\"");
    QTest::newRow("string escapes") << v << 1 << sz(QStringLiteral("a\\b\"c"))
                                    << QByteArray("\"v\"=\"a\\\\b\\\"c\"");
    QTest::newRow("name escapes") << QStringLiteral("say \"hi\" \\") << 1 << sz("")
                                  << QByteArray("\"say \\\"hi\\\" \\\\\"=\"\"");
    QTest::newRow("default value") << QString() << 1 << sz("d") << QByteArray("@=\"d\"");
    QTest::newRow("UTF-8 text") << v << 1 << sz(QStringLiteral("Grüße €"))
                                << QByteArray("\"v\"=\"Gr\xc3\xbc\xc3\x9f"
                                              "e \xe2\x82\xac\"");
    QTest::newRow("string with a line break as hex(1)")
        << v << 1 << sz(QStringLiteral("a\r\nb")) << QByteArray("\"v\"=hex(1):61,00,0d,00,0a,00,62,00,00,00");
    QTest::newRow("string without its NUL as hex(1)")
        << v << 1 << QByteArray("A\0", 2) << QByteArray("\"v\"=hex(1):41,00");
    QTest::newRow("dword") << v << 4 << dw(10) << QByteArray("\"v\"=dword:0000000a");
    QTest::newRow("dword of 1 byte as hex(4)")
        << v << 4 << QByteArray("\x01", 1) << QByteArray("\"v\"=hex(4):01");
    QTest::newRow("binary") << v << 3 << QByteArray("\x01\xff", 2) << QByteArray("\"v\"=hex:01,ff");
    QTest::newRow("empty binary") << v << 3 << QByteArray() << QByteArray("\"v\"=hex:");
    QTest::newRow("expandable string") << v << 2 << sz("%A") << QByteArray("\"v\"=hex(2):25,00,41,00,00,00");
    QTest::newRow("qword") << v << 11 << QByteArray("\x01\0\0\0\0\0\0\0", 8)
                           << QByteArray("\"v\"=hex(b):01,00,00,00,00,00,00,00");
    QTest::newRow("hex wraps with a continuation")
        << v << 3 << QByteArray(25, '\x11')
        << QByteArray("\"v\"=hex:11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,\\\r\n"
                      "  11,11");
}

void TestRegText::exportValues()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, line);

    RegTree tree;
    const RegValue value = RegValue::fromBinary(name, data, quint32(type));
    tree.create(kKey)->setValue(value);
    const QByteArray text = formatRegText(tree);
    QCOMPARE(text, reg5(line + "\r\n\r\n"));

    // The importer reads back exactly what was written.
    const RegParseResult back = parseRegText(text);
    QVERIFY2(back.issues.isEmpty(), qPrintable(back.issues.value(0).reason));
    const RegValue *read = back.tree.find(kKey)->value(name);
    QVERIFY(read);
    QVERIFY(read->sameAs(value));
}

QTEST_GUILESS_MAIN(TestRegText)
#include "tst_regtext.moc"
