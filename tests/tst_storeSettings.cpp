// The store settings the program reads to reach its databases, as typed values: the login of a
// connection and the registered databases, read field by field.
#include "db/DatabasePath.h"
#include "db/StoreSettings.h"
#include "platform/registry/RegStore.h"
#include "platform/sql/FbConnection.h"
#include "services/uVQ32Reg.h"
#include "support/RegistrySandbox.h"

#include <QTest>
#include <memory>

// Tests that the program's store settings come back as typed values, each case on a fresh registry
// sandbox made in init and dropped in cleanup. registerRaw writes a database entry straight into
// the sandbox's machine file without the registration call, so names and paths holding ";" can be
// stored. registeredDatabase checks that the typed reader keeps such a name whole and refuses the
// entry with the expected text, the same refusal the text-list reader gives for that entry.
// registeredInTheListsOrder registers through TVQ32Reg and checks the order read back.
// connectionSettings checks defaults, trimming, and how the settings land on a connection's
// parameters.
class TestStoreSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<RegistrySandbox> sandbox;

    void registerRaw(const QString &name, const QString &localPath, const QString &serverPath, quint32 colour)
    {
        // The name is added unchanged as the last key part, so a ";" in it reaches the store as
        // one key name.
        regstore::RegStore(sandbox->machineFile()).update([&](regstore::RegTree &t) {
            regstore::RegKey *key = t.create(
                QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tallomar\\VQ32\\Database\\List\\") + name);
            key->setValue(regstore::RegValue::fromString(QStringLiteral("LocalPath"), localPath));
            key->setValue(regstore::RegValue::fromString(QStringLiteral("ServerPath"), serverPath));
            key->setValue(regstore::RegValue::fromDWord(QStringLiteral("Colour"), colour));
            return true;
        });
    }

private slots:
    void init()
    {
        // Each test starts on an empty sandbox, so entries from an earlier row cannot change the
        // count of one checked in registeredDatabase or the emptiness checked in
        // registeredInTheListsOrder.
        sandbox = std::make_unique<RegistrySandbox>();
        QVERIFY(sandbox->isValid());
    }
    void cleanup() { sandbox.reset(); }

    // A name or path another program stored with ";" is refused as the list's text reader refuses
    // it, but its name is read whole, never cut at the ";".
    void registeredDatabase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("serverPath");
        QTest::addColumn<int>("colour");
        QTest::addColumn<QString>("refusal"); // its start; empty: opened
        QTest::newRow("plain") << "Main"
                               << "/data/main.fdb"
                               << "store:/srv/main.fdb" << 255 << "";
        // The text form joins name, local path and server path with ";", here
        // "North;South;/data/ns.fdb;" with an empty server path, and the expected refusal quotes
        // that joined text.
        QTest::newRow("name holding ;")
            << "North;South"
            << "/data/ns.fdb"
            << "" << 0 << "The registered database entry \"North;South;/data/ns.fdb;\" holds";
        QTest::newRow("local path holding ;")
            << "Semi"
            << "/srv/semi;x.fdb"
            << "" << 0 << "The registered database entry \"Semi;/srv/semi;x.fdb;\" holds";
        QTest::newRow("server path holding ;")
            << "Semi"
            << "C:\\VQ32\\S.FDB"
            << "host:/srv/semi;x.fdb" << 0
            << "The registered database entry \"Semi;C:\\VQ32\\S.FDB;host:/srv/semi;x.fdb\" holds";
        // This entry holds no ";" and is refused for its relative path alone, with a message of
        // another shape.
        QTest::newRow("relative path")
            << "Rel"
            << "data/rel.fdb"
            << "" << 0 << "The registered database \"Rel\" has the relative path data/rel.fdb";
    }
    void registeredDatabase()
    {
        QFETCH(QString, name);
        QFETCH(QString, localPath);
        QFETCH(QString, serverPath);
        QFETCH(int, colour);
        QFETCH(QString, refusal);
        registerRaw(name, localPath, serverPath, quint32(colour));
        const QList<cleanse::RegisteredDatabase> read = cleansedb::registeredDatabases();
        // One entry was written, so exactly one must be read back, whatever its name holds.
        QCOMPARE(read.size(), 1);
        const cleanse::RegisteredDatabase &db = read.first();
        QCOMPARE(db.name, name);
        // Only the start of a refusal is pinned, since the message goes on past "holds" or the
        // path; the whole refusal is printed if the check fails.
        QVERIFY2(refusal.isEmpty() ? db.refusal.isEmpty() : db.refusal.startsWith(refusal),
                 qPrintable(db.refusal));
        // A refused entry's paths and colour are not compared.
        if (refusal.isEmpty()) {
            QCOMPARE(db.localPath, localPath);
            QCOMPARE(db.serverPath, serverPath);
            QCOMPARE(db.colour, colour);
        }
        // The same refusal as the list's text form gets from the store system's own call.
        QStringList entries;
        TVQ32Reg().getDBDetails(entries, QStringLiteral(";"), QString());
        // first() expects the text reader to give at least one entry for the single registration.
        QCOMPARE(db.refusal, cleanse::readRegisteredDatabases(entries).first().refusal);
    }

    void registeredInTheListsOrder()
    {
        QVERIFY(cleansedb::registeredDatabases().isEmpty());
        // Zeta is registered first and without a server path; the expected result puts alpha
        // first, the reverse of registration order and of a case-sensitive character order.
        TVQ32Reg().registerDatabase(QStringLiteral("Zeta"), QStringLiteral("/d/z.fdb"));
        TVQ32Reg().registerDatabase(QStringLiteral("alpha"), QStringLiteral("/d/a.fdb"),
                                    QStringLiteral("h:/a.fdb"));
        const QList<cleanse::RegisteredDatabase> read = cleansedb::registeredDatabases();
        QStringList seen;
        for (const cleanse::RegisteredDatabase &db : read)
            seen << db.name + QLatin1Char('=') + db.localPath + QLatin1Char('|') + db.serverPath;
        QCOMPARE(seen,
                 QStringList({QStringLiteral("alpha=/d/a.fdb|h:/a.fdb"), QStringLiteral("Zeta=/d/z.fdb|")}));
    }

    // An empty setting reads as its default; the code page without blanks around it.
    void connectionSettings_data()
    {
        QTest::addColumn<QString>("storedUser"); // "-": not stored
        QTest::addColumn<QString>("storedPage");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("page");
        // Neither value is written, so both fall back to SYSDBA and Windows-1252.
        QTest::newRow("not stored") << "-"
                                    << "-"
                                    << "SYSDBA"
                                    << "Windows-1252";
        // An empty user name and a code page of blanks alone both give the defaults, so a code
        // page is judged after its blanks are removed.
        QTest::newRow("empty") << ""
                               << "  "
                               << "SYSDBA"
                               << "Windows-1252";
        QTest::newRow("set") << "CLERK"
                             << " ISO-8859-15 "
                             << "CLERK"
                             << "ISO-8859-15";
    }
    void connectionSettings()
    {
        QFETCH(QString, storedUser);
        QFETCH(QString, storedPage);
        QFETCH(QString, user);
        QFETCH(QString, page);
        // A "-" row skips the write, so the setting is absent rather than empty.
        if (storedUser != QLatin1String("-"))
            TVQ32Reg().WriteString(QStringLiteral("Database"), QStringLiteral("UserName"), storedUser);
        if (storedPage != QLatin1String("-"))
            TVQ32Reg().WriteString(QStringLiteral("Database"), QStringLiteral("CodePage"), storedPage);
        const cleansedb::ConnectionSettings settings = cleansedb::readConnectionSettings();
        QCOMPARE(settings.userName, user);
        QCOMPARE(settings.codePage, page);
        FbConnection conx; // never connected: only its parameters are read
        // applyTo puts userName under the "User_Name" parameter and codePage under "CodePage", as
        // the two checks below show.
        settings.applyTo(conx);
        QCOMPARE(conx.param(QStringLiteral("User_Name")), user);
        QCOMPARE(conx.param(QStringLiteral("CodePage")), page);
    }
};

QTEST_GUILESS_MAIN(TestStoreSettings)
#include "tst_storeSettings.moc"
