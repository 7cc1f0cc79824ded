// The email templates in the setup row, read and written without the dialog, on a real embedded
// database: what is read, what one save stores, and that a failed save stores nothing.
#include "db/EmailSettingsStore.h"
#include "platform/sql/FbQuery.h"
#include "support/TestDatabase.h"

#include <QTest>

class TestEmailSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void load_data();
    void load();
    void save_data();
    void save();
    void hasTemplates_data();
    void hasTemplates();
};

void TestEmailSettingsStore::load_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::newRow("stored templates") << "Invoice [DATE]"
                                      << "Dear [ADDNAME],\r\nthanks";
    QTest::newRow("nothing stored") << ""
                                    << "";
}

void TestEmailSettingsStore::load()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.setSetup(QStringLiteral("Corner Shop"), subject, body);
    FbQuery q(db.connection());
    const TEmailSettingsData data = TEmailSettingsStore(q).load();
    QCOMPARE(data.siteName, QStringLiteral("Corner Shop"));
    QCOMPARE(data.subject, subject);
    QCOMPARE(data.body, body);
    QVERIFY(!q.active());
}

void TestEmailSettingsStore::save_data()
{
    QTest::addColumn<bool>("setupRow");
    QTest::addColumn<int>("subjectLength");
    QTest::addColumn<bool>("saved");
    QTest::newRow("setup row") << true << 20 << true;
    QTest::newRow("no setup row") << false << 20 << false;
    QTest::newRow("subject longer than its column") << true << 201 << false;
}

void TestEmailSettingsStore::save()
{
    QFETCH(bool, setupRow);
    QFETCH(int, subjectLength);
    QFETCH(bool, saved);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    if (setupRow)
        db.setSetup(QStringLiteral("Corner Shop"), QStringLiteral("old subject"), QStringLiteral("old body"));
    const QString subject = QString(subjectLength, QLatin1Char('s'));
    const QString body = QStringLiteral("Dear [ADDNAME],\r\n\r\nGrüße");

    FbQuery q(db.connection());
    TEmailSettingsStore store(q);
    bool threw = false;
    try {
        store.save(subject, body);
    } catch (const std::exception &) {
        threw = true;
    }
    QCOMPARE(threw, !saved);
    // Either both templates are committed, or nothing changed and no transaction is left open.
    QVERIFY(!db.connection().inTransaction());
    auto other = db.newConnection();
    FbQuery seen(*other);
    const TEmailSettingsData stored = TEmailSettingsStore(seen).load();
    if (saved) {
        QCOMPARE(stored.subject, subject);
        QCOMPARE(stored.body, body);
    } else {
        QCOMPARE(stored.subject, setupRow ? QStringLiteral("old subject") : QString());
        QCOMPARE(stored.body, setupRow ? QStringLiteral("old body") : QString());
    }
}

void TestEmailSettingsStore::hasTemplates_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("have");
    QTest::newRow("both") << "Invoice [DATE]"
                          << "Dear [ADDNAME]" << true;
    QTest::newRow("blank subject") << " \t"
                                   << "Dear [ADDNAME]" << false;
    QTest::newRow("no body") << "Invoice [DATE]"
                             << "" << false;
}

// The chooser asks for templates before the first email unless both are stored.
void TestEmailSettingsStore::hasTemplates()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(bool, have);
    TestDatabase db;
    TESTDB_REQUIRE(db);
    db.setSetup(QStringLiteral("Corner Shop"), subject, body);
    FbQuery q(db.connection());
    QCOMPARE(TEmailSettingsStore(q).hasTemplates(), have);
    QVERIFY(!q.active());
}

QTEST_GUILESS_MAIN(TestEmailSettingsStore)
#include "tst_emailSettingsStore.moc"
