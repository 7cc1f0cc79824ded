// Email template settings: previews with the seven placeholders and the footer, the
// defaults, and saving or failing to save on a real embedded database.
#include "dialogs/frm_EmailSettings.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "services/uUtils.h"
#include "support/DialogTestHelpers.h"
#include "support/TestDatabase.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <memory>

class TestEmailSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void preview_data();
    void preview();
    void defaultsAndCancel();
    void saveStoresTemplatesAsTyped();
    void failingSaveRolledBackAndLogged_data();
    void failingSaveRolledBackAndLogged();
    void screenshot();

private:
    /// The shared store database with only the setup row given.
    TestDatabase &setupOnly(const QString &ourAdd1, const QString &subject, const QString &body);

    // Kept for the whole run. initTestCase fails early if it is not valid.
    testsupport::TempServicesEnv fEnv;
    // The log object lives from initTestCase to cleanupTestCase, covering every save attempt the
    // tests make.
    std::unique_ptr<CLog> fLog;
    // One database shared by all tests, created on first use by setupOnly.
    std::unique_ptr<TestDatabase> fDb;
};

TestDatabase &TestEmailSettings::setupOnly(const QString &ourAdd1, const QString &subject,
                                           const QString &body)
{
    // Created once. Later calls reuse the same database.
    if (!fDb)
        fDb = std::make_unique<TestDatabase>();
    // An unusable database is returned untouched so that the caller's TESTDB_REQUIRE can react to
    // it.
    if (fDb->isValid()) {
        // Emptying TBL_SETUP first leaves exactly the one row setSetup writes, whatever an earlier
        // test changed, such as renumbering it to SETUP_ID 2.
        fDb->connection().execImmediate(QStringLiteral("delete from TBL_SETUP"));
        fDb->setSetup(ourAdd1, subject, body);
    }
    return *fDb;
}

void TestEmailSettings::initTestCase()
{
    QVERIFY(fEnv.isValid());
    // UK English gives dd/MM/yyyy dates and short English month names, as the preview rows expect:
    // 15/03/2021, Feb 2021.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    fLog = std::make_unique<CLog>();
}

void TestEmailSettings::cleanupTestCase()
{
    fDb.reset();
    fLog.reset();
}

void TestEmailSettings::preview_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QString>("expected");

    // DATEFROM and DATETO are the first and last days of the month before today. DATEFROMMONTH is
    // that month's short name and year.
    const QString dates = QStringLiteral("[DATE]|[DATEFROM]|[DATETO]|[DATEFROMMONTH]");
    QTest::newRow("15 March 2021") << QDate(2021, 3, 15) << dates
                                   << "15/03/2021|01/02/2021|28/02/2021|Feb 2021";
    // In January the previous month is December of the year before, so 10/01/2022 gives 01/12/2021
    // to 31/12/2021.
    QTest::newRow("10 January 2022") << QDate(2022, 1, 10) << dates
                                     << "10/01/2022|01/12/2021|31/12/2021|Dec 2021";
    // The end of February follows leap years: 29/02/2024.
    QTest::newRow("leap February") << QDate(2024, 3, 31) << dates
                                   << "31/03/2024|01/02/2024|29/02/2024|Feb 2024";
    QTest::newRow("default subject") << QDate(2021, 3, 15) << kDefaultEmailSubject
                                     << "Invoice 15/03/2021 Corner Shop";
    // [ADDNAME] and [NAME] are filled with the fixed sample names Mr Smith and John Smith.
    QTest::newRow("names in order") << QDate(2021, 3, 15) << "[ADDNAME]/[NAME]"
                                    << "Mr Smith/John Smith";
    QTest::newRow("site name twice") << QDate(2021, 3, 15) << "[SITENAME] and [SITENAME]"
                                     << "Corner Shop and Corner Shop";
    // Placeholders match only in upper case. Other spellings are left as typed.
    QTest::newRow("case-sensitive") << QDate(2021, 3, 15) << "[sitename] [Name]"
                                    << "[sitename] [Name]";
    // An unknown name or an unclosed bracket is kept as written.
    QTest::newRow("unknown name") << QDate(2021, 3, 15) << "[TOTAL] [NAME"
                                  << "[TOTAL] [NAME";
}

void TestEmailSettings::preview()
{
    QFETCH(QDate, today);
    QFETCH(QString, templ);
    QFETCH(QString, expected);
    QCOMPARE(EmailPreview(templ, QStringLiteral("Corner Shop"), today), expected);
}

void TestEmailSettings::defaultsAndCancel()
{
    TestDatabase &db = setupOnly(QStringLiteral("Corner Shop"), QString(), QString());
    TESTDB_REQUIRE(db);
    FbQuery q(db.connection());

    QString subject, subjectPreview, body, bodyPreview, shownBody;
    bool subjectFocused = false;
    // The handler is set before ShowEmailSettings so that it runs on the form while the form is
    // modal.
    dialogtest::whenModalOf<TEmailSettings>([&](TEmailSettings *form) {
        subject = form->ebSubject->text();
        subjectPreview = form->subjectPreview();
        body = form->bodyText();
        bodyPreview = form->bodyPreview();
        shownBody = form->lbBody->text();
        subjectFocused = form->focusWidget() == form->ebSubject;
        dialogtest::clickOrClose(form, QStringLiteral("Cancel"));
    });
    // Cancel makes ShowEmailSettings return false.
    QVERIFY(!ShowEmailSettings(q));

    // Empty stored templates open as the defaults, with the subject field focused.
    QCOMPARE(subject, kDefaultEmailSubject);
    QVERIFY(subjectFocused);
    QCOMPARE(subjectPreview, QStringLiteral("Invoice ") + DateToText(QString(), true, TodayDateTime()) +
                                 QStringLiteral(" Corner Shop"));
    QCOMPARE(body, kDefaultEmailBody);
    // The body preview uses CR LF line breaks and ends with the footer after a blank line. The
    // label shows the same text with plain line feeds.
    QVERIFY(bodyPreview.startsWith(
        QStringLiteral("Dear Mr Smith,\r\n\r\nPlease find attached the invoice for ")));
    QVERIFY(bodyPreview.endsWith(QStringLiteral("Your Corner Shop\r\n\r\n") + kEmailFooter));
    QVERIFY(shownBody.endsWith(QStringLiteral("\n\n") + kEmailFooter));
    // Cancel writes nothing.
    QCOMPARE(db.scalarText(QStringLiteral("select coalesce(EMAIL_DB_SUBJECT, '') from TBL_SETUP")),
             QString());
    // No transaction is left open after a cancel.
    QVERIFY(!db.connection().inTransaction());
}

void TestEmailSettings::saveStoresTemplatesAsTyped()
{
    TestDatabase &db = setupOnly(QStringLiteral("Corner Shop"), QStringLiteral("Old [SITENAME]"),
                                 QStringLiteral("Hello\r\nthere"));
    TESTDB_REQUIRE(db);
    FbQuery q(db.connection());

    QString loadedBody, loadedPreview, editedPreview;
    dialogtest::whenModalOf<TEmailSettings>([&](TEmailSettings *form) {
        loadedBody = form->ebBody->toPlainText();
        loadedPreview = form->subjectPreview();
        // A subject of blanks is saved as typed, neither trimmed nor replaced by the default.
        form->ebSubject->setText(QStringLiteral("   "));
        form->ebBody->setPlainText(QStringLiteral("Dear [ADDNAME],\nline two"));
        editedPreview = form->bodyPreview();
        dialogtest::clickOrClose(form, QStringLiteral("Ok"));
    });
    QVERIFY(ShowEmailSettings(q));
    // The stored CR LF shows as a plain line feed in the editor and is written back as CR LF on
    // save.
    QCOMPARE(loadedBody, QStringLiteral("Hello\nthere"));
    QCOMPARE(loadedPreview, QStringLiteral("Old Corner Shop"));
    QCOMPARE(editedPreview, QStringLiteral("Dear Mr Smith,\r\nline two\r\n\r\n") + kEmailFooter);
    QCOMPARE(db.scalarText(QStringLiteral("select EMAIL_DB_SUBJECT from TBL_SETUP where SETUP_ID = 1")),
             QStringLiteral("   "));
    QCOMPARE(db.scalarText(QStringLiteral("select EMAIL_DB_BODY from TBL_SETUP where SETUP_ID = 1")),
             QStringLiteral("Dear [ADDNAME],\r\nline two"));
    QVERIFY(!db.connection().inTransaction());
}

void TestEmailSettings::failingSaveRolledBackAndLogged_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("setupRow");
    // A 300-character subject overflows its column.
    QTest::newRow("subject longer than the column") << QString(300, QLatin1Char('S')) << true;
    QTest::newRow("no setup row 1") << QStringLiteral("Fine") << false;
}

void TestEmailSettings::failingSaveRolledBackAndLogged()
{
    QFETCH(QString, subject);
    QFETCH(bool, setupRow);

    TestDatabase &db =
        setupOnly(QStringLiteral("Corner Shop"), QStringLiteral("Kept"), QStringLiteral("Kept body"));
    TESTDB_REQUIRE(db);
    // With the only setup row renumbered to 2, there is no SETUP_ID 1 for the save to update.
    if (!setupRow)
        db.connection().execImmediate(QStringLiteral("update TBL_SETUP set SETUP_ID = 2"));
    FbQuery q(db.connection());
    // Counting the existing cmOkClick lines lets the test require exactly one new line.
    const int logBefore =
        int(testsupport::currentLogText().count(QStringLiteral("TEmailSettings.cmOkClick: ")));

    QString errorShown;
    bool stillOpen = false;
    // Starts true so the check after the dialog fails if the handler never ran. stillOpen starts
    // false for the same reason.
    bool inTransaction = true;
    dialogtest::whenModalOf<TEmailSettings>([&](TEmailSettings *form) {
        form->ebSubject->setText(subject);
        // The error box is expected from inside the Ok click, so its handler is registered before
        // clicking.
        dialogtest::whenModalOf<TMessageForm>([&](TMessageForm *box) {
            errorShown = box->MsgLabel->text();
            dialogtest::clickOrClose(box, QStringLiteral("Ok"));
        });
        form->cmOk->click();
        // After a failed save, the settings form must still be the active modal widget.
        stillOpen = form->isVisible() && QApplication::activeModalWidget() == form;
        inTransaction = db.connection().inTransaction();
        dialogtest::clickOrClose(form, QStringLiteral("Cancel"));
    });
    QVERIFY(!ShowEmailSettings(q));

    QVERIFY(stillOpen);
    QVERIFY(!inTransaction);
    // The plain sentence first, then the driver's text, which the log line carries.
    const QString lead = QStringLiteral("The email templates could not be saved; nothing was changed.\n\n");
    QVERIFY2(errorShown.startsWith(lead), qPrintable(errorShown));
    errorShown.remove(0, lead.size());
    QVERIFY(!errorShown.isEmpty());
    // The subject keeps its earlier value, so the failed update was rolled back.
    QCOMPARE(db.scalarText(QStringLiteral("select EMAIL_DB_SUBJECT from TBL_SETUP")), QStringLiteral("Kept"));
    const QString log = testsupport::currentLogText();
    QCOMPARE(int(log.count(QStringLiteral("TEmailSettings.cmOkClick: "))), logBefore + 1);
    // The log line carries the driver's text after the cmOkClick prefix, and its first 20
    // characters are enough to match it.
    QVERIFY(log.contains(QStringLiteral("TEmailSettings.cmOkClick: ") + errorShown.left(20)));
}

void TestEmailSettings::screenshot()
{
    TestDatabase &db = setupOnly(QStringLiteral("Corner Shop"), QString(), QString());
    TESTDB_REQUIRE(db);
    FbQuery q(db.connection());
    QString path;
    testsupport::whenModal([&](QWidget *modal) {
        // The screenshot is taken of the modal form before cancelling it.
        path = testsupport::writeScreenshot(modal, QStringLiteral("EmailSettings"));
        dialogtest::clickOrClose(modal, QStringLiteral("Cancel"));
    });
    ShowEmailSettings(q);
    QVERIFY(QFile::exists(path));
}

QTEST_MAIN(TestEmailSettings)
#include "tst_EmailSettings.moc"
