// TVQ32Reg against real branch files in a temporary folder.
#include "platform/registry/RegStore.h"
#include "services/uUtils.h"
#include "services/uVQ32Reg.h"
#include "services/uVQ32RegFont.h"
#include "support/RegistrySandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace regstore;

namespace
{

// Builds the full key path under the given root, and an empty section yields the program's own
// key. For example, keyPath(HKLM, "A\\B") gives
// "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\A\\B".
QString keyPath(const QString &root, const QString &section)
{
    QString p = root + QStringLiteral("\\SOFTWARE\\Tallomar\\VQ32");
    return section.isEmpty() ? p : p + QLatin1Char('\\') + section;
}

// Loads the branch file afresh through RegStore, bypassing TVQ32Reg, so a check sees what is
// really on disk. It returns nullopt when either the key or the value is missing, and several
// callers dereference the result directly because they expect the value to be there.
std::optional<RegValue> stored(const QString &file, const QString &root, const QString &section,
                               const QString &name)
{
    const RegTree tree = RegStore(file).load();
    const RegKey *key = tree.find(keyPath(root, section));
    const RegValue *v = key ? key->value(name) : nullptr;
    return v ? std::optional<RegValue>(*v) : std::nullopt;
}

// Writes one value straight into a branch file, creating the key path on the way. Tests use it to
// set up state that TVQ32Reg itself did not write, such as machine values before that branch is
// made read-only.
void put(const QString &file, const QString &root, const QString &section, const RegValue &v)
{
    RegStore(file).update([&](RegTree &t) { return t.create(keyPath(root, section))->setValue(v); });
}

// Combines the inode with the modification time to the nanosecond, so a rewrite or replacement of
// the file changes the identity even when the bytes come out the same. It returns an empty string
// when stat fails.
QString fileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

// Gives the exact data bytes the store keeps for a string value, so string comparisons match the
// store's own encoding rather than an assumed one.
QByteArray sz(const QString &text)
{
    return RegValue::fromString(QString(), text).data;
}

const QString HKLM = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString HKCU = QStringLiteral("HKEY_CURRENT_USER");

// Child process: drops to the unprivileged user "nobody" and reports which branch it got.
int asNobodyMain()
{
    // The supplementary groups and the group id are dropped before the user id, because once
    // setuid succeeds the process may no longer change its groups. Any failure prints "nosetuid",
    // which the parent test turns into a skip.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        std::printf("nosetuid\n");
        return 0;
    }
    TVQ32Reg reg;
    // Prints "<root key name> <value>", the exact line the parent compares against. The default of
    // 1 shows whether a stored value was found.
    std::printf("%s %d\n", qPrintable(reg.rootKeyName()),
                reg.ReadInteger(QString(), QStringLiteral("Quorvane"), 1));
    return 0;
}

} // namespace

// Qt runs init before and cleanup after every private slot, so each test starts with a fresh
// sandbox and empty branch files. Slots ending in _data supply rows for the slot of the same name.
class TestVQ32Reg : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rootKeyChoice();
    void machineBranchNotWritable();
    void readWritesDefaultBack_data();
    void readWritesDefaultBack();
    void readOfStoredValueWritesNothing();
    void typeMismatchAndConversion();
    void floatsRoundTrip();
    void databaseListIndex_data();
    void databaseListIndex();
    void databaseEntries();
    void registerDatabase();
    void lastUsedDBPath();
    void deleteSection_data();
    void deleteSection();
    void deleteKeyAndKeyExists();
    void dataTypes_data();
    void dataTypes();
    void unwritableBranches();
    void fonts();
    void commandSequences();
    void names();
    void badFileIsAnError();
    void handEditedFileIsReadNeverRewritten();
    void defaultDatabaseFoldsCaseAsKeys_data();
    void defaultDatabaseFoldsCaseAsKeys();

private:
    // Owns the temporary folder with the machine and user branch files. Some tests replace it with
    // RegistrySandbox(false) to make the current-user branch the one chosen.
    std::unique_ptr<RegistrySandbox> fBox;
};

void TestVQ32Reg::init()
{
    fBox = std::make_unique<RegistrySandbox>();
    // If the sandbox could not be set up, QVERIFY fails here and the test slot does not run.
    QVERIFY(fBox->isValid());
}

void TestVQ32Reg::cleanup()
{
    fBox.reset();
}

void TestVQ32Reg::rootKeyChoice()
{
    {
        TVQ32Reg reg;
        // With the default sandbox the machine-wide branch is chosen, and its file is the one all
        // reads and writes go to.
        QCOMPARE(reg.rootKey(), TVQ32Reg::rkLocalMachine);
        QCOMPARE(reg.branchFile(), fBox->machineFile());
        // The missing value reads as its default of 1 and is written back to the machine file,
        // while the user file is never created.
        QCOMPARE(RegReadInteger(QStringLiteral("Quorvane"), QString(), 1), 1);
        QCOMPARE(stored(fBox->machineFile(), HKLM, QString(), QStringLiteral("Quorvane"))->dword(), 1u);
        QVERIFY(!QFileInfo::exists(fBox->userFile()));
    }
    // The first sandbox is destroyed before its replacement is built, so only one sandbox exists
    // at a time.
    fBox.reset();
    fBox = std::make_unique<RegistrySandbox>(false);
    TVQ32Reg reg;
    QCOMPARE(reg.rootKey(), TVQ32Reg::rkCurrentUser);
    QCOMPARE(reg.rootKeyName(), HKCU);
    put(fBox->userFile(), HKCU, QString(), RegValue::fromDWord(QStringLiteral("Quorvane"), 0));
    // A stored 0 wins over the default of 1, which shows that the free function RegReadInteger
    // reads the same branch TVQ32Reg picked.
    QCOMPARE(RegReadInteger(QStringLiteral("Quorvane"), QString(), 1), 0);
}

void TestVQ32Reg::machineBranchNotWritable()
{
    // The machine-wide root path exists, but this process may not write it: the user's branch is used.
    put(fBox->machineFile(), HKLM, QString(), RegValue::fromDWord(QStringLiteral("Quorvane"), 9));
    const QString machineDir = QFileInfo(fBox->machineFile()).absolutePath();
    // Makes the machine file read-only and leaves its directory readable and searchable but not
    // writable, so the branch can be read but not rewritten.
    QFile::setPermissions(fBox->machineFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile::setPermissions(machineDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Gives the directory back read, write and execute rights for its owner when the test leaves
    // by any route, including QSKIP or a failed check. This lets the sandbox remove the directory
    // afterwards.
    struct Restore {
        QString dir;
        ~Restore() { QFile::setPermissions(dir, QFileDevice::Permissions(0x7700)); }
    } restore{machineDir};
    const QString userDir = QFileInfo(fBox->userFile()).absolutePath();
    // The user branch's directory has to exist before its permissions can be opened up for the
    // child process below.
    QDir().mkpath(userDir);

    // Permission bits do not bind root, so an in-process check would never reach the fallback; an
    // unprivileged child process is asked instead.
    if (::geteuid() == 0) {
        // Root writes everywhere; ask an unprivileged child instead.
        QFile::setPermissions(userDir, QFileDevice::Permissions(0x7777));
        // Walks from the user directory's parent up to the sandbox folder, adding read and search
        // rights for others on each level so that "nobody" can reach the branch file.
        for (QString d = QFileInfo(userDir).absolutePath(); d.startsWith(fBox->folder());
             d = QFileInfo(d).absolutePath())
            QFile::setPermissions(d, QFile::permissions(d) | QFile::ExeOther | QFile::ReadOther);
        QFile::setPermissions(fBox->folder(), QFile::permissions(fBox->folder()) | QFile::ExeOther);
        QProcess child;
        // Runs this same test binary again with --as-nobody, which main sends to asNobodyMain
        // before any Qt test setup.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-nobody")});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray out = child.readAllStandardOutput().trimmed();
        if (out == "nosetuid")
            QSKIP("cannot switch to an unprivileged user here");
        // The child has to fall back to the user branch and read the default of 1.
        QCOMPARE(out, QByteArray("HKEY_CURRENT_USER 1"));
    } else {
        TVQ32Reg reg;
        QCOMPARE(reg.rootKey(), TVQ32Reg::rkCurrentUser);
        QCOMPARE(reg.ReadInteger(QString(), QStringLiteral("Quorvane"), 1), 1);
    }
    // In both paths the default was written back to the user branch, while the machine file keeps
    // the 9 it held before.
    QCOMPARE(stored(fBox->userFile(), HKCU, QString(), QStringLiteral("Quorvane"))->dword(), 1u);
    QCOMPARE(stored(fBox->machineFile(), HKLM, QString(), QStringLiteral("Quorvane"))->dword(), 9u);
}

void TestVQ32Reg::readWritesDefaultBack_data()
{
    QTest::addColumn<QString>("section");
    // Mode 1 stores a DWord and mode 2 stores an 8-byte binary double; mode 0 and any other mode,
    // such as 9, store plain text.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("def");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("integer") << QStringLiteral("Debug") << 1 << QStringLiteral("5") << regtype::DWord
                             << RegValue::fromDWord(QString(), 5).data;
    // A text default of -2 is kept as the 32-bit two's complement 0xfffffffe.
    QTest::newRow("negative integer") << QStringLiteral("Debug") << 1 << QStringLiteral("-2")
                                      << regtype::DWord << RegValue::fromDWord(QString(), 0xfffffffe).data;
    QTest::newRow("text at the root") << QString() << 0 << QStringLiteral("C:\\VQ32\\") << regtype::String
                                      << sz(QStringLiteral("C:\\VQ32\\"));
    QTest::newRow("text in a deep section")
        << QStringLiteral("A\\B\\C") << 0 << QString() << regtype::String << sz(QString());
    // A float default of "0" is kept as eight zero bytes, which is 0.0 as a double.
    QTest::newRow("float") << QStringLiteral("F") << 2 << QStringLiteral("0") << regtype::Binary
                           << QByteArray(8, '\0');
    QTest::newRow("other mode is text")
        << QStringLiteral("F") << 9 << QStringLiteral("9") << regtype::String << sz(QStringLiteral("9"));
}

void TestVQ32Reg::readWritesDefaultBack()
{
    QFETCH(QString, section);
    QFETCH(int, mode);
    QFETCH(QString, def);
    QFETCH(quint32, type);
    QFETCH(QByteArray, data);

    TVQ32Reg reg;
    // The first read finds nothing, so it returns the default as text and writes it back in the
    // type the mode selects.
    QCOMPARE(reg.ReadString(section, QStringLiteral("Value"), def, mode), def);
    // The value was read as "Value" but is looked up here as "value", which relies on value names
    // matching without regard to case.
    const std::optional<RegValue> v = stored(fBox->machineFile(), HKLM, section, QStringLiteral("value"));
    QVERIFY(v);
    QCOMPARE(v->type, type);
    QCOMPARE(v->data, data);
    // A second read with another casing and another default must now find the stored value, so the
    // first default comes back.
    QCOMPARE(reg.ReadString(section, QStringLiteral("VALUE"), QStringLiteral("other"), mode), def);
}

void TestVQ32Reg::readOfStoredValueWritesNothing()
{
    TVQ32Reg reg;
    reg.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 3);
    reg.writeFloat(QStringLiteral("F"), QStringLiteral("f"), 1.0 / 3);
    // This call and the ones after it fill every kind of entry that the read calls below touch, so
    // each of those reads finds a stored value.
    reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/data/main.fdb"));
    reg.setLastUsedDB(QStringLiteral("Main"));
    reg.setLastUser(QStringLiteral("ann"));
    reg.writeFont(QStringLiteral("Fonts"), QStringLiteral("Grid"),
                  TFontSpec{QStringLiteral("Arial"), 9, 1, 0});
    put(fBox->machineFile(), HKLM, QString(),
        RegValue::fromString(QStringLiteral("ProgramFolder"), QStringLiteral("%ROOT%\\VQ32"),
                             regtype::ExpandString));
    // Called before the snapshot because this first call creates the empty command entry, and that
    // write must not count against the reads that follow.
    QCOMPARE(reg.GetCommandSequence(QString()), QString()); // creates this program's empty command
    // Both the file identity and its bytes are taken, so even a rewrite with identical content
    // would be caught.
    const QString before = fileIdentity(fBox->machineFile());
    const QByteArray bytes = RegistrySandbox::read(fBox->machineFile());

    QCOMPARE(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 0), 3);
    QCOMPARE(reg.readFloat(QStringLiteral("F"), QStringLiteral("f")), 1.0 / 3);
    // The last-used database was set as "Main" but reads back upper-cased.
    QCOMPARE(reg.lastUsedDB(), QStringLiteral("MAIN"));
    QCOMPARE(reg.lastUser(), QStringLiteral("ann"));
    QStringList list;
    // With no name given, the index returned is that of the last-used database, here the only
    // entry, 0.
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QString()), 0);
    QCOMPARE(reg.getLastUsedDBPath(false), QStringLiteral("/data/main.fdb"));
    TFontSpec font;
    QVERIFY(reg.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Grid"), font));
    QCOMPARE(reg.GetCommandSequence(QString()), QString());
    // An expandable string reads as its raw text and stays expandable.
    QCOMPARE(RegReadString(QStringLiteral("ProgramFolder"), QString(), QString()),
             QStringLiteral("%ROOT%\\VQ32"));

    // None of the reads above may touch the file, neither to write back defaults nor to re-save
    // it.
    QCOMPARE(fileIdentity(fBox->machineFile()), before);
    QCOMPARE(RegistrySandbox::read(fBox->machineFile()), bytes);
}

void TestVQ32Reg::typeMismatchAndConversion()
{
    TVQ32Reg reg;
    reg.WriteString(QStringLiteral("S"), QStringLiteral("text"), QStringLiteral("12"));
    reg.WriteInteger(QStringLiteral("S"), QStringLiteral("number"), 12);
    const QByteArray bytes = RegistrySandbox::read(fBox->machineFile());

    // Reading a value stored with a different type throws instead of converting it, whichever read
    // call is used.
    QVERIFY_THROWS_EXCEPTION(ERegistryException,
                             reg.ReadInteger(QStringLiteral("S"), QStringLiteral("text"), 1));
    QVERIFY_THROWS_EXCEPTION(ERegistryException, reg.readFloat(QStringLiteral("S"), QStringLiteral("text")));
    QVERIFY_THROWS_EXCEPTION(ERegistryException,
                             reg.ReadString(QStringLiteral("S"), QStringLiteral("number"), QString()));
    // Text that cannot be parsed as an integer (mode 1) or as a float (mode 2) raises a conversion
    // error before anything is written.
    QVERIFY_THROWS_EXCEPTION(ERegistryConvertError, reg.WriteString(QStringLiteral("S"), QStringLiteral("n"),
                                                                    QStringLiteral("abc"), 1));
    QVERIFY_THROWS_EXCEPTION(ERegistryConvertError, reg.WriteString(QStringLiteral("S"), QStringLiteral("n"),
                                                                    QStringLiteral("1.5x"), 2));
    // A default that needs more than 32 bits cannot be stored as an integer, so converting it
    // fails.
    QVERIFY_THROWS_EXCEPTION(ERegistryConvertError, reg.ReadString(QStringLiteral("S"), QStringLiteral("n"),
                                                                   QStringLiteral("4294967296"), 1));
    // The failed calls left the file byte for byte as it was.
    QCOMPARE(RegistrySandbox::read(fBox->machineFile()), bytes);

    // Integer texts follow StrToInt: blanks before, a sign, "$" or "0x" hex.
    reg.WriteString(QStringLiteral("S"), QStringLiteral("hex"), QStringLiteral(" $1F"), 1);
    // " $1F" is parsed as hex 1F, which is 31.
    QCOMPARE(reg.ReadInteger(QStringLiteral("S"), QStringLiteral("hex"), 0), 31);
    reg.WriteString(QStringLiteral("S"), QStringLiteral("hex"), QStringLiteral("-0x10"), 1);
    // "-0x10" carries a sign and a hex prefix and is parsed as -16.
    QCOMPARE(reg.ReadInteger(QStringLiteral("S"), QStringLiteral("hex"), 0), -16);
}

void TestVQ32Reg::floatsRoundTrip()
{
    TVQ32Reg reg;
    const QLocale saved;
    // The German locale uses a comma as decimal separator, so text conversion in mode 2 must
    // follow the locale while storage stays binary.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The values include a denormal-range value and fractions with no exact binary form, so exact
    // equality holds only if the double is stored bit for bit.
    for (const double v : {1.0 / 3, -2.5e-300, 1234567.875, 0.1}) {
        reg.writeFloat(QStringLiteral("F"), QStringLiteral("f"), v);
        QCOMPARE(reg.readFloat(QStringLiteral("F"), QStringLiteral("f")), v);
    }
    // Read as text in mode 2, the stored 0.1 is rendered with the locale's comma.
    QCOMPARE(reg.ReadString(QStringLiteral("F"), QStringLiteral("f"), QString(), 2), QStringLiteral("0,1"));
    // Likewise "2,5" is parsed with the German locale and stored as a binary double.
    reg.WriteString(QStringLiteral("F"), QStringLiteral("g"), QStringLiteral("2,5"), 2);
    QLocale::setDefault(saved);
    const std::optional<RegValue> g =
        stored(fBox->machineFile(), HKLM, QStringLiteral("F"), QStringLiteral("g"));
    QCOMPARE(g->type, regtype::Binary);
    QCOMPARE(g->data, QByteArray("\0\0\0\0\0\0\x04\x40", 8)); // 2.5 as a little-endian double
}

void TestVQ32Reg::databaseListIndex_data()
{
    QTest::addColumn<QString>("defaultDB");
    // index is what getDBDetails should return. With an empty default the last-used database
    // ("test") is looked up, found at 1 in the sorted list; "MAIN" is found at 0; an unknown name
    // gives -1.
    QTest::addColumn<int>("index");
    QTest::newRow("last used, any case") << QString() << 1;
    QTest::newRow("given name, any case") << QStringLiteral("MAIN") << 0;
    QTest::newRow("given name not registered") << QStringLiteral("Other") << -1;
}

void TestVQ32Reg::databaseListIndex()
{
    QFETCH(QString, defaultDB);
    QFETCH(int, index);
    TVQ32Reg reg;
    reg.registerDatabase(QStringLiteral("Test"), QStringLiteral("/data/test.fdb"));
    reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/data/main.fdb"));
    reg.setLastUsedDB(QStringLiteral("test"));
    // The stale entry shows that getDBDetails clears the list before filling it.
    QStringList list{QStringLiteral("stale")};
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), defaultDB), index);
    // Entries come out sorted by name, not in the order they were registered, each as name;local
    // path;server path;number, and a number never given reads as 0.
    QCOMPARE(list, QStringList({"Main;/data/main.fdb;;0", "Test;/data/test.fdb;;0"}));
}

void TestVQ32Reg::databaseEntries()
{
    TVQ32Reg reg;
    QStringList list{QStringLiteral("stale")};
    // With nothing registered the result is 0 and the list is emptied.
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QString()), 0);
    QVERIFY(list.isEmpty());
    // A given name that is not registered gives -1.
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QStringLiteral("Main")), -1);
    // The read of the last used database wrote it back.
    QVERIFY(stored(fBox->machineFile(), HKLM, QStringLiteral("Database"), QStringLiteral("DefaultDatabase")));

    // Registers a local path, a server path and the number -5, which becomes the fourth field.
    reg.registerDatabase(QStringLiteral("b-shop"), QStringLiteral("/b.fdb"), QStringLiteral("srv:/b.fdb"),
                         -5);
    // Entries written directly are listed as well: A-shop with only a local path, and c-shop with
    // no path at all, which gets empty fields and 0.
    reg.WriteString(QStringLiteral("Database\\List\\A-shop"), QStringLiteral("LocalPath"),
                    QStringLiteral("/a.fdb"));
    reg.WriteString(QStringLiteral("Database\\List\\c-shop"), QStringLiteral("Colour"),
                    QStringLiteral("red"));
    QCOMPARE(reg.getDBDetails(list, QStringLiteral("|"), QString()), 0);
    // The order ignores case: A-shop, b-shop, c-shop.
    QCOMPARE(list, QStringList({"A-shop|/a.fdb||0", "b-shop|/b.fdb|srv:/b.fdb|-5", "c-shop|||0"}));
    // Fields are counted from 0, so field 1 of the b-shop entry is its local path.
    QCOMPARE(GetFieldSep(1, list[1], QStringLiteral("|")), QStringLiteral("/b.fdb"));

    // A path of another type is the registry's error, as for any string read.
    reg.WriteInteger(QStringLiteral("Database\\List\\c-shop"), QStringLiteral("ServerPath"), 1);
    // One integer path in any entry makes the whole listing throw.
    QVERIFY_THROWS_EXCEPTION(ERegistryException, reg.getDBDetails(list, QStringLiteral(";"), QString()));
}

void TestVQ32Reg::registerDatabase()
{
    TVQ32Reg reg;
    // Empty or blank names are rejected, and so are names holding a backslash, which would split
    // the key path, or a newline.
    for (const QString &bad :
         {QString(), QStringLiteral(" "), QStringLiteral("a\\b"), QStringLiteral("a\nb")})
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, reg.registerDatabase(bad, QStringLiteral("/x.fdb")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             reg.registerDatabase(QStringLiteral("ok"), QStringLiteral("/x\n.fdb")));
    // A path holding the list separator would be cut there and open another database.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             reg.registerDatabase(QStringLiteral("ok"), QStringLiteral("/srv/semi;x.fdb")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             reg.registerDatabase(QStringLiteral("ok"), QStringLiteral("/x.fdb"),
                                                  QStringLiteral("host:/srv/semi;x.fdb")));
    // The list entries and the chooser separate fields by ";" and "@" and escape neither; a key
    // name holds at most 255 characters.
    for (const QString &bad :
         {QStringLiteral("Main;Old"), QStringLiteral("Shop@Home"), QString(256, QLatin1Char('n'))}) {
        QVERIFY(!TVQ32Reg::databaseNameProblem(bad).isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, reg.registerDatabase(bad, QStringLiteral("/x.fdb")));
    }
    // None of the rejected registrations created the machine file.
    QVERIFY(!QFileInfo::exists(fBox->machineFile()));
    // 255 characters are exactly the allowed maximum.
    QVERIFY(TVQ32Reg::databaseNameProblem(QString(255, QLatin1Char('n'))).isEmpty());

    reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/old.fdb"));
    // Registering the same name in another case updates the existing entry: the first spelling
    // "Main" stays, while the path and number are replaced.
    reg.registerDatabase(QStringLiteral("MAIN"), QStringLiteral("/new.fdb"), QString(), 255);
    QStringList list;
    reg.getDBDetails(list, QStringLiteral(";"), QString());
    QCOMPARE(list, QStringList({"Main;/new.fdb;;255"}));
}

void TestVQ32Reg::defaultDatabaseFoldsCaseAsKeys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed"); // the name as an operator might give it
    // Full case mapping would turn these into longer texts than the key names compare with.
    QTest::newRow("sharp s") << QStringLiteral("Straße") << QStringLiteral("straße");
    // The typed text for each row differs from the registered name only by a simple per-character
    // case change.
    QTest::newRow("fi ligature") << QStringLiteral("\uFB01liale Nord") << QStringLiteral("\uFB01LIALE NORD");
    QTest::newRow("plain letters") << QStringLiteral("Main") << QStringLiteral("mAIN");
}

void TestVQ32Reg::defaultDatabaseFoldsCaseAsKeys()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    TVQ32Reg reg;
    // "Aaa" sorts first, so the name under test is expected at index 1.
    reg.registerDatabase(QStringLiteral("Aaa"), QStringLiteral("/a.fdb"));
    reg.registerDatabase(name, QStringLiteral("/n.fdb"));
    reg.setLastUsedDB(typed);
    // The last-used name is kept in the regUpcase form of the registered name, whatever case it
    // was typed in.
    QCOMPARE(reg.lastUsedDB(), regUpcase(name));
    QStringList list;
    // Finding the entry through the last-used name and through the typed name has to give the same
    // index.
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QString()), 1);
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), typed), 1);
    QCOMPARE(reg.getLastUsedDBPath(false), QStringLiteral("/n.fdb"));
}

void TestVQ32Reg::lastUsedDBPath()
{
    TVQ32Reg reg;
    QCOMPARE(reg.getLastUsedDBPath(false), QString());
    reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/l.fdb"), QStringLiteral("srv:/s.fdb"));
    reg.setLastUsedDB(QStringLiteral("main"));
    // false asks for the local path and true for the server path of the last-used database.
    QCOMPARE(reg.getLastUsedDBPath(false), QStringLiteral("/l.fdb"));
    QCOMPARE(reg.getLastUsedDBPath(true), QStringLiteral("srv:/s.fdb"));
    // A last used database that is not registered reads as no path and registers nothing.
    reg.setLastUsedDB(QStringLiteral("ghost"));
    QCOMPARE(reg.getLastUsedDBPath(false), QString());
    QStringList keys;
    reg.GetKeyNames(QStringLiteral("Database\\List"), keys);
    // Only the registered database is under the list key; the "ghost" lookup created none.
    QCOMPARE(keys, QStringList({"Main"}));
}

void TestVQ32Reg::deleteSection_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("rootKeys");
    QTest::addColumn<QStringList>("aKeys");
    // The tree is A\B\C, A\D and Z. Deleting "A\\B" removes B together with its child C.
    QTest::newRow("A\\B") << QStringLiteral("A\\B") << QStringList({"A", "Z"}) << QStringList({"D"});
    // A section ending in a backslash matches nothing and deletes nothing.
    QTest::newRow("A\\ deletes nothing")
        << QStringLiteral("A\\") << QStringList({"A", "Z"}) << QStringList({"B", "D"});
    // The lowercase "a" still removes A with everything below it, so A lists no keys afterwards.
    QTest::newRow("A") << QStringLiteral("a") << QStringList({"Z"}) << QStringList();
    QTest::newRow("missing") << QStringLiteral("A\\Q") << QStringList({"A", "Z"}) << QStringList({"B", "D"});
}

void TestVQ32Reg::deleteSection()
{
    QFETCH(QString, section);
    QFETCH(QStringList, rootKeys);
    QFETCH(QStringList, aKeys);
    TVQ32Reg reg;
    for (const char *s : {"A\\B\\C", "A\\D", "Z"})
        reg.WriteString(QLatin1String(s), QStringLiteral("v"), QStringLiteral("1"));
    reg.deleteSection(section);
    QStringList keys, sub;
    // Only the direct child keys of each level are listed.
    reg.GetKeyNames(QString(), keys);
    reg.GetKeyNames(QStringLiteral("A"), sub);
    QCOMPARE(keys, rootKeys);
    QCOMPARE(sub, aKeys);
}

void TestVQ32Reg::deleteKeyAndKeyExists()
{
    TVQ32Reg reg;
    reg.WriteString(QStringLiteral("K\\Sub"), QStringLiteral("a"), QStringLiteral("1"));
    reg.WriteString(QStringLiteral("K\\Sub"), QStringLiteral("b"), QStringLiteral("2"));
    // Value names are matched without regard to case, so "A" removes "a".
    reg.deleteKey(QStringLiteral("K\\Sub"), QStringLiteral("A"));
    QStringList values;
    reg.GetValueNames(QStringLiteral("K\\Sub"), values);
    QCOMPARE(values, QStringList({"b"}));

    // KeyExists also ignores case in every path component.
    QVERIFY(reg.KeyExists(QStringLiteral("k")));
    QVERIFY(reg.KeyExists(QStringLiteral("K\\SUB")));
    QVERIFY(!reg.KeyExists(QStringLiteral("Nope")));
    QStringList keys;
    reg.GetKeyNames(QString(), keys);
    // The KeyExists calls, including the one for the missing key, created no keys.
    QCOMPARE(keys, QStringList({"K"})); // the test created nothing
}

void TestVQ32Reg::dataTypes_data()
{
    QTest::addColumn<QString>("key");
    // The raw type numbers follow the Windows registry types used by the rows: 1 string, 2
    // expandable string, 3 binary, 4 DWord, 7 multi-string.
    QTest::addColumn<int>("type"); // stored registry type, -1 for none
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("encoded");
    // Only the exact names "IBAN" and "BIC" are reported as encoded; "iban" is not.
    QTest::newRow("IBAN string") << QStringLiteral("IBAN") << 1 << int(TVQ32Reg::rdString) << true;
    QTest::newRow("iban is not encoded") << QStringLiteral("iban") << 1 << int(TVQ32Reg::rdString) << false;
    QTest::newRow("BIC expandable") << QStringLiteral("BIC") << 2 << int(TVQ32Reg::rdExpandString) << true;
    QTest::newRow("dword") << QStringLiteral("n") << 4 << int(TVQ32Reg::rdInteger) << false;
    QTest::newRow("binary") << QStringLiteral("b") << 3 << int(TVQ32Reg::rdBinary) << false;
    QTest::newRow("multi-string") << QStringLiteral("m") << 7 << int(TVQ32Reg::rdUnknown) << false;
    // Whether a value counts as encoded depends on its name alone, so a missing IBAN is still
    // encoded even though its type is unknown.
    QTest::newRow("missing IBAN") << QStringLiteral("IBAN") << -1 << int(TVQ32Reg::rdUnknown) << true;
}

void TestVQ32Reg::dataTypes()
{
    QFETCH(QString, key);
    QFETCH(int, type);
    QFETCH(int, expected);
    QFETCH(bool, encoded);
    if (type >= 0)
        put(fBox->machineFile(), HKLM, QStringLiteral("Bank"),
            RegValue::fromBinary(key, sz(QStringLiteral("x")), quint32(type)));
    TVQ32Reg reg;
    // The flag starts as the opposite of the expected answer, proving that GetDataType sets it.
    bool isEncoded = !encoded;
    QCOMPARE(int(reg.GetDataType(QStringLiteral("Bank"), key, isEncoded)), expected);
    QCOMPARE(isEncoded, encoded);
}

void TestVQ32Reg::unwritableBranches()
{
    fBox.reset();
    fBox = std::make_unique<RegistrySandbox>(false);
    // The user branch cannot be written, so every write has to fail or be skipped.
    fBox->blockUserBranch();
    TVQ32Reg reg;
    QCOMPARE(reg.rootKey(), TVQ32Reg::rkCurrentUser);
    // Reads give their defaults and do not throw, even though the default cannot be written back.
    QCOMPARE(reg.ReadInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 4), 4);
    // A string write throws nothing.
    reg.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    bool isEncoded = true;
    QCOMPARE(reg.GetDataType(QStringLiteral("S"), QStringLiteral("x"), isEncoded), TVQ32Reg::rdUnknown);
    QVERIFY(isEncoded);
    QStringList list;
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QString()), 0);
    QVERIFY(list.isEmpty());
    // Even the program's root key is reported missing.
    QVERIFY(!reg.KeyExists(QString()));
    // Registering a database, unlike the calls above, surfaces the store error.
    QVERIFY_THROWS_EXCEPTION(RegStoreError,
                             reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/m.fdb")));
}

void TestVQ32Reg::fonts()
{
    TVQ32Reg reg;
    QFont font(QStringLiteral("Arial"), 10);
    font.setBold(true);
    font.setItalic(true);
    // The font is stored as four ;-separated fields: name, size, style and colour.
    writeFont(reg, QStringLiteral("Fonts"), QStringLiteral("Grid"), font, clWindowText);
    const QString text = reg.ReadString(QStringLiteral("Fonts"), QStringLiteral("Grid"), QString());
    QCOMPARE(FieldCountSep(text, QStringLiteral(";")), 4);
    // Bold together with italic is stored as style 3.
    QCOMPARE(GetFieldSep(2, text, QStringLiteral(";")), QStringLiteral("3"));
    // The system colour clWindowText is stored as a negative number.
    QVERIFY(TextToInt(GetFieldSep(3, text, QStringLiteral(";")), 0) < 0);

    QFont back(QStringLiteral("Courier"), 7);
    qint32 color = 0;
    // Reads the font back into a Courier 7 font, which must be fully overwritten.
    QVERIFY(ReadFont(reg, QStringLiteral("Fonts"), QStringLiteral("Grid"), back, &color));
    QCOMPARE(back.family(), QStringLiteral("Arial"));
    QCOMPARE(back.pointSize(), 10);
    QVERIFY(back.bold() && back.italic() && !back.underline() && !back.strikeOut());
    QCOMPARE(color, clWindowText);
    // A system colour resolves through the application palette, which is why main creates a
    // QGuiApplication.
    QCOMPARE(colorFromTColor(clWindowText), QGuiApplication::palette().color(QPalette::WindowText));
    // The lowest byte of a colour number is red, so 0x0000ff becomes pure red.
    QCOMPARE(colorFromTColor(0x0000ff), QColor(255, 0, 0));

    // Nothing stored: the font is left alone (and the empty value now exists); bad numbers read as 0.
    QFont untouched(QStringLiteral("Courier"), 7);
    // A missing font makes ReadFont return false.
    QVERIFY(!ReadFont(reg, QStringLiteral("Fonts"), QStringLiteral("Missing"), untouched));
    QCOMPARE(untouched.family(), QStringLiteral("Courier"));
    // The read still wrote an empty value back.
    QVERIFY(stored(fBox->machineFile(), HKLM, QStringLiteral("Fonts"), QStringLiteral("Missing")));
    reg.WriteString(QStringLiteral("Fonts"), QStringLiteral("Odd"), QStringLiteral("Verdana;x"));
    TFontSpec spec{QStringLiteral("keep"), 1, 1, 1};
    // "Verdana;x" still counts as read: the bad size and the missing style both become 0.
    QVERIFY(reg.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Odd"), spec));
    QCOMPARE(spec.name, QStringLiteral("Verdana"));
    QCOMPARE(spec.size, 0);
    QCOMPARE(spec.style, 0);
    // A value of another type is swallowed.
    reg.WriteInteger(QStringLiteral("Fonts"), QStringLiteral("Num"), 1);
    // A value of another type makes ReadFont return false instead of throwing.
    QVERIFY(!reg.ReadFont(QStringLiteral("Fonts"), QStringLiteral("Num"), spec));
}

void TestVQ32Reg::commandSequences()
{
    TVQ32Reg reg;
    // The program's own command is keyed by its executable's file name.
    const QString own = QFileInfo(ModuleFileName()).fileName();
    reg.SetCommandSequence(QStringLiteral("Other.exe"), QStringLiteral("RUN 1"));
    reg.SetCommandSequence(own, QStringLiteral("SELF"));
    // The program name is matched without regard to case.
    QCOMPARE(reg.GetCommandSequence(QStringLiteral("other.exe")), QStringLiteral("RUN 1"));
    // Another program's command is kept as the COMMAND value under IDEx\<program>.
    QCOMPARE(reg.ReadString(QStringLiteral("IDEx\\Other.exe"), QStringLiteral("COMMAND"), QString()),
             QStringLiteral("RUN 1"));
    // For this program's own name, COMMAND under IDEx reads empty even after SetCommandSequence.
    QCOMPARE(reg.ReadString(QStringLiteral("IDEx\\") + own, QStringLiteral("COMMAND"), QString()), QString());

    reg.SetCommandSequence(own, QStringLiteral("SELF 2"));
    // With an empty name this program's own sequence is returned once; the next call returns
    // nothing.
    QCOMPARE(reg.GetCommandSequence(QString()), QStringLiteral("SELF 2"));
    QCOMPARE(reg.GetCommandSequence(QString()), QString());
}

void TestVQ32Reg::names()
{
    TVQ32Reg reg;
    for (const char *v : {"zeta", "Alpha", "mid"})
        reg.WriteString(QStringLiteral("N"), QLatin1String(v), QStringLiteral("x"));
    for (const char *k : {"N\\b", "N\\_c", "N\\A"})
        reg.WriteString(QLatin1String(k), QStringLiteral("v"), QStringLiteral("x"));
    QStringList values, keys;
    reg.GetValueNames(QStringLiteral("N"), values);
    reg.GetKeyNames(QStringLiteral("N"), keys);
    // Value names come back in the order they were created.
    QCOMPARE(values, QStringList({"zeta", "Alpha", "mid"})); // as created
    // Key names are sorted without regard to case and with "_" after the letters.
    QCOMPARE(keys, QStringList({"A", "b", "_c"}));           // as the registry editor sorts

    QStringList untouched{QStringLiteral("keep")};
    reg.GetKeyNames(QStringLiteral("Missing"), untouched);
    reg.GetValueNames(QStringLiteral("Missing"), untouched);
    // A missing key leaves the lists as they were, whereas getDBDetails clears its list.
    QCOMPARE(untouched, QStringList({"keep"}));
}

void TestVQ32Reg::badFileIsAnError()
{
    // Without a valid header nothing of the file can be read.
    const QByteArray garbage("Windows Registry Editor 5\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n");
    // The header is not one the parser accepts, so the whole file is rejected.
    RegistrySandbox::write(fBox->machineFile(), garbage);
    try {
        RegReadInteger(QStringLiteral("Quorvane"), QString(), 1);
        QFAIL("a file that does not parse was read");
    } catch (const RegFormatError &e) {
        QCOMPARE(e.file(), fBox->machineFile());
        QCOMPARE(e.line(), 1);
    }
    TVQ32Reg reg;
    // Writes also fail on the unparsable file instead of replacing it.
    QVERIFY_THROWS_EXCEPTION(RegFormatError, reg.WriteInteger(QStringLiteral("S"), QStringLiteral("k"), 1));
    QStringList list;
    QVERIFY_THROWS_EXCEPTION(RegFormatError, reg.getDBDetails(list, QStringLiteral(";"), QString()));
    // Nothing wrote over the bad file.
    QCOMPARE(RegistrySandbox::read(fBox->machineFile()), garbage);
}

void TestVQ32Reg::handEditedFileIsReadNeverRewritten()
{
    // A store machine's export (REGEDIT4, so Windows-1252) with one line the registry editor skips.
    const QByteArray edited(
        "REGEDIT4\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\Filiale S\xfc\x64]\r\n"
        "\"LocalPath\"=\"/data/s\xfc\x64.fdb\"\r\n"
        "\"Colour\"=dword:0000ff ; blue\r\n"
        "\"ServerPath\"=\"srv:/s\xfc\x64.fdb\" was moved\r\n");
    RegistrySandbox::write(fBox->machineFile(), edited);

    // Start-up still works: the missing root value reads as its default and is not written back.
    QCOMPARE(RegReadInteger(QStringLiteral("Quorvane"), QString(), 1), 1);
    TVQ32Reg reg;
    QCOMPARE(reg.rootKey(), TVQ32Reg::rkLocalMachine);
    QStringList list;
    QCOMPARE(reg.getDBDetails(list, QStringLiteral(";"), QString()), 0);
    // The Windows-1252 bytes are decoded to "Süd". The Colour dword 0000ff becomes the fourth
    // field, 255, and the skipped ServerPath line leaves that field empty.
    QCOMPARE(list, QStringList({QStringLiteral("Filiale Süd;/data/süd.fdb;;255")}));
    QCOMPARE(
        reg.ReadString(QStringLiteral("Database\\List\\filiale süd"), QStringLiteral("LocalPath"), QString()),
        QStringLiteral("/data/süd.fdb"));

    try {
        reg.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), 1);
        QFAIL("a file with a skipped line was rewritten");
    } catch (const RegSkippedLinesError &e) {
        QCOMPARE(e.file(), fBox->machineFile());
        QCOMPARE(e.line(), 6);
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("was moved")), e.what());
    }
    QVERIFY_THROWS_EXCEPTION(RegSkippedLinesError,
                             reg.registerDatabase(QStringLiteral("Main"), QStringLiteral("/m.fdb")));
    // Neither failed write changed the hand-edited file.
    QCOMPARE(RegistrySandbox::read(fBox->machineFile()), edited);
}

int main(int argc, char *argv[])
{
    // The child mode is checked first so that it runs without a QGuiApplication or any test
    // machinery.
    if (argc == 2 && qstrcmp(argv[1], "--as-nobody") == 0)
        return asNobodyMain();
    // A QGuiApplication is needed for the palette and font checks in fonts.
    QGuiApplication app(argc, argv);
    TestVQ32Reg tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_uVQ32Reg.moc"
