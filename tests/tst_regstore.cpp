// The registry-export file store's file discipline: lock, atomic replace, no write without a
// change, bad files left alone.
#include "platform/registry/RegStore.h"
#include "support/RegistrySandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace regstore;

namespace
{

const QString kKey = QStringLiteral("HKEY_CURRENT_USER\\T");

QByteArray reg5(const QByteArray &body)
{
    return QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n") + body;
}

QByteArray utf16File(const QString &text)
{
    QStringEncoder enc(QStringEncoder::Utf16LE);
    return QByteArray("\xff\xfe") + QByteArray(enc(text));
}

// Identity of the file as stored: a rewrite gives a new inode (rename) and a new time.
QString fileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

// Child process: each update stores one value of its own and increments a shared counter.
int writerMain(const QString &file, const QString &prefix, int count)
{
    RegStore store(file);
    for (int i = 0; i < count; ++i) {
        store.update([&](RegTree &tree) {
            RegKey *key = tree.create(kKey);
            key->setValue(RegValue::fromString(prefix + QString::number(i), prefix));
            const RegValue *counter = key->value(QStringLiteral("counter"));
            key->setValue(
                RegValue::fromDWord(QStringLiteral("counter"), (counter ? counter->dword() : 0) + 1));
            return true;
        });
    }
    return 0;
}

// Child process: takes the lock and keeps it until killed.
int holdMain(const QString &file)
{
    RegStore store(file);
    store.update([](RegTree &) {
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
        return false;
    });
    return 0;
}

} // namespace

class TestRegStore : public QObject
{
    Q_OBJECT
private slots:
    void updateWritesOnlyChanges();
    void badFileIsReportedAndKept_data();
    void badFileIsReportedAndKept();
    void skippedLinesAreReadAround_data();
    void skippedLinesAreReadAround();
    void readOnlyFileIsNotWritten();
    void killedWritersTemporaryFilesAreRemoved();
    void twoProcessesKeepBothValues();
    void killedLockHolderDoesNotBlock();
    void unwritableBranch();
};

void TestRegStore::updateWritesOnlyChanges()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sub/dir/registry.reg"));
    RegStore store(file);
    QVERIFY(store.load().isEmpty());

    store.update([](RegTree &t) {
        return t.create(kKey)->setValue(RegValue::fromString(QStringLiteral("a"), QStringLiteral("1")));
    });
    const QByteArray written = RegistrySandbox::read(file);
    QVERIFY(written.startsWith("Windows Registry Editor Version 5.00\r\n"));
    const QString identity = fileIdentity(file);

    bool changed = true;
    store.update([&](RegTree &t) {
        changed = t.create(kKey)->setValue(RegValue::fromString(QStringLiteral("A"), QStringLiteral("1")));
        return changed;
    });
    QVERIFY(!changed);
    QCOMPARE(fileIdentity(file), identity);

    // A change from the callback that then throws writes nothing.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.update([](RegTree &t) -> bool {
        t.create(kKey)->setValue(RegValue::fromString(QStringLiteral("a"), QStringLiteral("2")));
        throw std::runtime_error("abandoned");
    }));
    QCOMPARE(RegistrySandbox::read(file), written);

    store.update([](RegTree &t) { return t.create(kKey)->removeValue(QStringLiteral("a")); });
    QVERIFY(fileIdentity(file) != identity);
    QVERIFY(store.load().find(kKey)->values().isEmpty());
    // Only the file and its lock are left; no temporary file stays behind.
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"registry.reg", "registry.reg.lock"}));

    // A branch file that is a link: the file it points to is replaced and the link stays.
    const QString target = dir.filePath(QStringLiteral("real.reg"));
    const QString link = dir.filePath(QStringLiteral("link.reg"));
    QVERIFY(QFile::link(target, link));
    for (int i = 1; i <= 2; ++i)
        RegStore(link).update([i](RegTree &t) {
            return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), quint32(i)));
        });
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(RegStore(target).load().find(kKey)->value(QStringLiteral("x"))->dword(), 2u);
}

void TestRegStore::badFileIsReportedAndKept_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("readable"); // false: no valid header, nothing can be read

    QByteArray binary;
    for (int i = 0; i < 512; ++i)
        binary.append(char((i * 37 + 11) & 0xff));
    const QByteArray whole =
        reg5("\"LocalPath\"=\"C:\\\\data\\\\main.fdb\"\r\n"
             "\"blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
             "  17,18\r\n");
    QTest::newRow("empty") << QByteArray() << 1 << false;
    QTest::newRow("binary garbage") << binary << 1 << false;
    QTest::newRow("text garbage") << QByteArray("hello\r\nworld\r\n") << 1 << false;
    QTest::newRow("cut in the header") << whole.left(20) << 1 << false;
    QTest::newRow("cut in a key line") << whole.left(whole.indexOf("\\T]") + 1) << 3 << true;
    QTest::newRow("cut in a string") << whole.left(whole.indexOf("main.fdb")) << 4 << true;
    QTest::newRow("cut after a continuation") << whole.left(whole.indexOf("  17")) << 5 << true;
    QTest::newRow("cut in UTF-16") << utf16File(QString::fromUtf8(whole)).chopped(1) << 6 << true;
}

void TestRegStore::badFileIsReportedAndKept()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(bool, readable);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    RegistrySandbox::write(file, bytes);
    RegStore store(file);

    bool ran = false;
    try {
        store.update([&](RegTree &t) {
            ran = true;
            return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 1));
        });
        QFAIL("the update went through");
    } catch (const RegFormatError &e) {
        QCOMPARE(e.file(), QFileInfo(file).absoluteFilePath());
        QCOMPARE(e.line(), line);
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("line %1").arg(line)));
    }
    QVERIFY(!ran);
    if (readable) {
        // Read around the damaged line, which is reported.
        QList<RegParseIssue> skipped;
        store.load(&skipped);
        QCOMPARE(skipped.value(0).line, line);
    } else {
        QVERIFY_THROWS_EXCEPTION(RegFormatError, store.load());
    }
    QCOMPARE(RegistrySandbox::read(file), bytes);
}

void TestRegStore::skippedLinesAreReadAround_data()
{
    QTest::addColumn<QByteArray>("bad"); // one or two lines put between two good keys
    QTest::addColumn<int>("line");       // the first skipped line
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown root and its value")
        << QByteArray("[HKEY_NOWHERE\\T]\r\n\"x\"=\"1\"") << 6 << "unknown root key";
    QTest::newRow("key line without bracket")
        << QByteArray("[HKEY_CURRENT_USER\\U\r\n\"x\"=\"1\"") << 6 << "closing";
    QTest::newRow("blank after the bracket") << QByteArray("[ HKEY_CURRENT_USER\\U]") << 6 << "directly";
    QTest::newRow("text after a value")
        << QByteArray("\"x\"=\"1\" trailing words") << 6 << "after the string";
    QTest::newRow("hash comment after a value") << QByteArray("\"x\"=dword:1 #note") << 6 << "dword";
    QTest::newRow("line that is none of the kinds") << QByteArray("LocalPath=C:\\x") << 6 << "not a key";
}

void TestRegStore::skippedLinesAreReadAround()
{
    QFETCH(QByteArray, bad);
    QFETCH(int, line);
    QFETCH(QString, reason);

    // As an administrator's hand edit of a store machine's export would look.
    const QByteArray bytes = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\T]\r\n"
                             "\"before\"=\"yes\"\r\n\r\n" +
                             bad + "\r\n\r\n[HKEY_CURRENT_USER\\T\\After]\r\n\"after\"=dword:00000002\r\n";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    RegistrySandbox::write(file, bytes);
    RegStore store(file);

    QList<RegParseIssue> skipped;
    const RegTree tree = store.load(&skipped);
    QCOMPARE(tree.find(kKey)->value(QStringLiteral("before"))->text(), QStringLiteral("yes"));
    QCOMPARE(tree.find(kKey + QStringLiteral("\\After"))->value(QStringLiteral("after"))->dword(), 2u);
    QVERIFY(!tree.find(kKey)->value(QStringLiteral("x")));
    QVERIFY(!tree.find(QStringLiteral("HKEY_CURRENT_USER\\U")));
    QCOMPARE(skipped.value(0).line, line);
    QVERIFY2(skipped.value(0).reason.contains(reason), qPrintable(skipped.value(0).reason));

    // Writing would drop the skipped line: refused, naming the file and the line.
    try {
        store.update(
            [](RegTree &t) { return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("n"), 1)); });
        QFAIL("a file with a skipped line was rewritten");
    } catch (const RegSkippedLinesError &e) {
        const QString msg = QString::fromUtf8(e.what());
        QCOMPARE(e.line(), line);
        QVERIFY2(msg.contains(QFileInfo(file).absoluteFilePath()) &&
                     msg.contains(QStringLiteral("line %1").arg(line)) &&
                     msg.contains(QString::fromUtf8(bad.split('\r').first().trimmed().left(40))),
                 qPrintable(msg));
    }
    QCOMPARE(RegistrySandbox::read(file), bytes);
}

void TestRegStore::readOnlyFileIsNotWritten()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    RegStore store(file);
    store.update(
        [](RegTree &t) { return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 1)); });
    QVERIFY(store.canWrite(false));
    const QByteArray before = RegistrySandbox::read(file);
    // Read-only by its permissions, in a folder that may be written: a rename would replace it.
    QVERIFY(QFile::setPermissions(file,
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(!store.canWrite(false));
    QVERIFY_THROWS_EXCEPTION(RegAccessError, store.update([](RegTree &t) {
        return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 2));
    }));
    QCOMPARE(RegistrySandbox::read(file), before);
    QCOMPARE(store.load().find(kKey)->value(QStringLiteral("x"))->dword(), 1u);
}

void TestRegStore::killedWritersTemporaryFilesAreRemoved()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    RegStore store(file);
    store.update(
        [](RegTree &t) { return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 1)); });
    // What a writer killed between creating its temporary file and renaming it leaves behind,
    // and names that only look alike.
    const QStringList stale{".registry.reg.a1B2c3", ".registry.reg.ZZZZZZ"};
    const QStringList kept{".registry.reg.keep", ".registry.reg.a1B2c3d", ".other.reg.a1B2c3",
                           "registry.reg.a1B2c3"};
    for (const QString &name : stale + kept)
        RegistrySandbox::write(dir.filePath(name), "Windows Registry Editor Version 5.00\r\n[HKEY_CUR");

    store.update([](RegTree &) { return false; }); // no write, nothing removed
    for (const QString &name : stale)
        QVERIFY(QFileInfo::exists(dir.filePath(name)));

    store.update(
        [](RegTree &t) { return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 2)); });
    for (const QString &name : stale)
        QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo::exists(dir.filePath(name)), qPrintable(name));
    QCOMPARE(store.load().find(kKey)->value(QStringLiteral("x"))->dword(), 2u);
}

void TestRegStore::twoProcessesKeepBothValues()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    const int count = 150;
    QProcess a, b;
    a.start(QCoreApplication::applicationFilePath(), {"--writer", file, "a", QString::number(count)});
    b.start(QCoreApplication::applicationFilePath(), {"--writer", file, "b", QString::number(count)});
    QVERIFY(a.waitForFinished(120000) && b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);

    const RegTree tree = RegStore(file).load();
    const RegKey *key = tree.find(kKey);
    QVERIFY(key);
    for (int i = 0; i < count; ++i) {
        QVERIFY(key->value(QStringLiteral("a%1").arg(i)));
        QVERIFY(key->value(QStringLiteral("b%1").arg(i)));
    }
    // Every read-modify-write saw the one before it: no increment was lost.
    QCOMPARE(key->value(QStringLiteral("counter"))->dword(), quint32(2 * count));
}

void TestRegStore::killedLockHolderDoesNotBlock()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.reg"));
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {"--hold", file});
    QVERIFY(holder.waitForReadyRead(20000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    const int oldTimeout = RegStore::lockTimeout();
    RegStore::setLockTimeout(300);
    auto write = [&] {
        RegStore(file).update(
            [](RegTree &t) { return t.create(kKey)->setValue(RegValue::fromDWord(QStringLiteral("x"), 7)); });
    };
    // While the holder lives the lock excludes us (and we give up instead of hanging).
    QVERIFY_THROWS_EXCEPTION(RegStoreError, write());
    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    // Its lock file stays behind, but the lock died with it.
    QVERIFY(QFileInfo::exists(file + QStringLiteral(".lock")));
    write();
    RegStore::setLockTimeout(oldTimeout);
    QCOMPARE(RegStore(file).load().find(kKey)->value(QStringLiteral("x"))->dword(), 7u);
}

void TestRegStore::unwritableBranch()
{
    QTemporaryDir dir;
    RegistrySandbox::write(dir.filePath(QStringLiteral("plain")), "x");
    RegStore blocked(dir.filePath(QStringLiteral("plain/VQ32/registry.reg")));
    QVERIFY(!blocked.canWrite(true));
    QVERIFY_THROWS_EXCEPTION(RegAccessError, blocked.update([](RegTree &) { return true; }));

    RegStore fresh(dir.filePath(QStringLiteral("new/VQ32/registry.reg")));
    QVERIFY(fresh.canWrite(false));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("new"))));
    QVERIFY(fresh.canWrite(true));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("new/VQ32"))).isDir());
}

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0)
        return writerMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return holdMain(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestRegStore tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_regstore.moc"
