// The cleanse against a real Firebird server (scripts/fbserver.sh), as a store runs it:
// the password prompt, a database the server holds, lock conflicts with another
// attachment, and the server dying under step two and under the apply.
#include "app/CleanseWorkflow.h"
#include "app/CommandLine.h"
#include "app/JournalUndo.h"
#include "app/uMain.h"
#include "db/DatabaseIdentity.h"
#include "services/AdvDialogs.h"
#include "services/Failure.h"
#include "services/uLog.h"
#include "services/uVQ32Reg.h"
#include "support/TestDatabase.h"
#include "support/TestServer.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QInputDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace
{

/// Answers the password prompts in turn: a text is typed and accepted, a null string cancels.
/// Records each prompt's label; with `errorBox` the error box that follows the last answer is
/// answered and its text recorded. Nothing is left waiting for a modal that never comes.
void answerPrompts(QStringList answers, QStringList *labels, QString *errorBox = nullptr)
{
    testsupport::whenModal(
        [answers, labels, errorBox](QWidget *w) mutable {
            if (auto *box = qobject_cast<TMessageForm *>(w)) {
                if (errorBox)
                    *errorBox = box->MsgLabel->text();
                if (!testsupport::clickButton(w, QStringLiteral("Ok")))
                    w->close();
                return;
            }
            auto *prompt = qobject_cast<QInputDialog *>(w);
            if (!prompt || answers.isEmpty()) {
                w->close();
                return;
            }
            labels->append(prompt->labelText());
            const QString answer = answers.takeFirst();
            // The next modal (a prompt again or the error box) comes after this one closes.
            if (!answers.isEmpty() || errorBox)
                answerPrompts(answers, labels, errorBox);
            if (answer.isNull()) {
                prompt->reject();
            } else {
                prompt->setTextValue(answer);
                prompt->accept();
            }
        },
        20000);
}

/// Runs `action` at the n-th progress step (from 1) of any progress display.
class ProgressTrigger final : public IProgressFactory
{
public:
    int at = 0;
    std::function<void()> action;
    int steps = 0;

    std::unique_ptr<IProgress> createProgress(TProgressOptions, bool) override
    {
        return std::make_unique<Display>(*this);
    }

private:
    struct Display final : IProgress {
        ProgressTrigger &t;
        explicit Display(ProgressTrigger &trigger) : t(trigger) {}
        void InitialiseProgress(qint32) override {}
        void StepProgress() override
        {
            if (++t.steps == t.at && t.action)
                t.action();
        }
        void SetProgress(qint64) override {}
        void setMainStatus(const QString &) override {}
        void setMinorStatus(const QString &) override {}
    };
};

} // namespace

Q_DECLARE_METATYPE(FbError::Kind)

class TestServerCleanse : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    std::unique_ptr<TestDatabase> db;
    int s1 = 0, s2 = 0, pRetire = 0, pKeep = 0;

    /// The store as it was before any cleanse, read through the server.
    QString storeState()
    {
        auto c = testserver::connectTo(db->path());
        FbQuery q(*c);
        QStringList rows;
        q.setSQL(
            QStringLiteral("select SUPP_ID || SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS order by SUPP_ID"));
        for (q.open(); !q.eof(); q.next())
            rows << q.fields(0).asString();
        q.setSQL(QStringLiteral("select SID || IS_ACTIVE || CURRENT_CID from TBL_PRODUCTS order by SID"));
        for (q.open(); !q.eof(); q.next())
            rows << q.fields(0).asString();
        q.setSQL(
            QStringLiteral("select CID || coalesce(PRODUCT_CODE, '-') || IS_ACTIVE from TBL_PRODUCT_DETAILS "
                           "order by CID"));
        for (q.open(); !q.eof(); q.next())
            rows << q.fields(0).asString();
        q.setSQL(QStringLiteral("select count(*) from TBL_MASTER_STOCK"));
        q.open();
        rows << q.fields(0).asString();
        q.close();
        return rows.join(QLatin1Char(' '));
    }

    /// A workflow connected through the server, steps one and two done.
    std::unique_ptr<cleanse::CleanseWorkflow>
    reviewedWorkflow(int lockTimeout = FbConnection::DefaultLockTimeout)
    {
        auto wf = std::make_unique<cleanse::CleanseWorkflow>();
        wf->setSupplierListResource(writeSupplierListOf(env->path(), {"10001", "10002"}));
        wf->conx().setParam(QStringLiteral("database"), testserver::databaseOn(db->path()));
        wf->conx().setParam(QStringLiteral("Password"), testserver::password());
        wf->conx().setParam(QStringLiteral("LockTimeout"), QString::number(lockTimeout));
        wf->conx().connect();
        if (!wf->LoadSupplierFile() || !wf->CheckAffectedProducts())
            return nullptr;
        return wf;
    }

    QStringList logLines() { return testsupport::currentLogText().split(QStringLiteral("\r\n")); }

    void registerDatabase(const QString &path)
    {
        TVQ32Reg reg;
        reg.registerDatabase(QStringLiteral("Store"), path);
        reg.WriteString(QStringLiteral("Database"), QStringLiteral("Server"), testserver::address());
    }

    static QString programPath()
    {
        return qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
    }

    /// A supplier the program's own list names, so its plan retires it, with one product; the
    /// database is left to the server. Returns the supplier's id.
    static int addListedSupplier(TestDatabase &db)
    {
        const int id = db.addSupplier(QStringLiteral("29786"), QStringLiteral("Listed One"));
        db.addSuppliedProduct(QStringLiteral("Listed Product"), id, 1.5, QStringLiteral("LP-1"));
        db.connection().disconnect();
        return id;
    }

    std::unique_ptr<cleanse::TfmMain> startWindow()
    {
        auto fm = std::make_unique<cleanse::TfmMain>();
        fm->workflow().setSupplierListResource(writeSupplierListOf(env->path(), {"10001", "10002"}));
        QSignalSpy started(fm.get(), &cleanse::TfmMain::started);
        fm->show();
        if (!started.wait(60000))
            return nullptr;
        return fm;
    }

private slots:
    void initTestCase() { installDialogNoticeSink(); }

    void init()
    {
        TESTSERVER_REQUIRE();
        QString error;
        QVERIFY2(testserver::restart(&error), qPrintable(error)); // a test before may have killed it
        env = std::make_unique<testsupport::TempServicesEnv>();
        env->setEnv("ISC_PASSWORD", QByteArray());
        InitialiseLog();
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        s1 = db->addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring Supplier"));
        s2 = db->addSupplier(QStringLiteral("10002"), QStringLiteral("Second Supplier"));
        pRetire = db->addSuppliedProduct(QStringLiteral("Retire Me"), s1, 1.5, QStringLiteral("RM-1"));
        pKeep = db->addSuppliedProduct(QStringLiteral("Retire Too"), s1, 2.5, QStringLiteral("RT-1"));
        db->addSuppliedProduct(QStringLiteral("Of Second"), s2, 3.5, QStringLiteral("OS-1"));
        db->addMasterStock(pRetire, s1);
        // From here on the server has the file; the embedded engine must let go of it.
        db->connection().disconnect();
    }

    void cleanup()
    {
        db.reset();
        FinaliseLog();
        env.reset();
    }

    void serverPathAsksForThePassword_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("connected");
        QTest::newRow("right at once") << QStringList{testserver::password()} << true;
        QTest::newRow("wrong, then right") << QStringList{"wrong", testserver::password()} << true;
        QTest::newRow("wrong three times") << QStringList{"wrong1", "wrong2", "wrong3"} << false;
        QTest::newRow("cancelled") << QStringList{QString()} << false;
    }
    void serverPathAsksForThePassword()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, connected);
        registerDatabase(testserver::databaseOn(db->path()));
        QStringList labels;
        QString errorBox;
        answerPrompts(answers, &labels, connected ? nullptr : &errorBox);
        auto fm = startWindow();
        QVERIFY(fm);
        QCOMPARE(labels.size(), answers.size());
        QCOMPARE(labels.first(), QStringLiteral("Password for SYSDBA:"));
        for (int i = 1; i < labels.size(); ++i)
            QCOMPARE(labels.at(i), QStringLiteral("The password was refused. Password for SYSDBA:"));
        QCOMPARE(fm->workflow().conx().connected(), connected);
        if (connected) {
            QVERIFY2(errorBox.isEmpty(), qPrintable(errorBox));
        } else {
            QVERIFY2(
                errorBox.startsWith(QStringLiteral("The database server refused the user name or password; "
                                                   "nothing was changed.")),
                qPrintable(errorBox));
        }
    }

    void localPathHeldByTheServer()
    {
        // The point-of-sale system has the database open through the store's server.
        auto pos = testserver::connectTo(db->path());
        registerDatabase(db->path());
        QStringList labels;
        answerPrompts({QStringLiteral("wrong"), testserver::password()}, &labels);
        auto fm = startWindow();
        QVERIFY(fm);
        QCOMPARE(labels.size(), 2);
        QVERIFY(fm->workflow().conx().connected());
        QCOMPARE(fm->workflow().conx().param(QStringLiteral("database")), testserver::databaseOn(db->path()));

        // The whole cleanse runs through the server while the other program stays attached.
        fm->cmNext->click();
        QCOMPARE(fm->state(), 1);
        fm->cmNext->click();
        QCOMPARE(fm->state(), 2);
        testsupport::whenModal([](QWidget *w) { testsupport::clickButton(w, QStringLiteral("Yes")); });
        fm->cmNext->click();
        QCOMPARE(fm->state(), 3);
        FbQuery q(*pos);
        q.setSQL(QStringLiteral("select count(*) from TBL_SUPPLIERS where IS_ACTIVE = 'N'"));
        q.open();
        QCOMPARE(q.fields(0).asInteger(), 2);
    }

    void reportOnAHeldDatabase_data()
    {
        QTest::addColumn<bool>("withPassword");
        QTest::newRow("ISC_PASSWORD set") << true;
        QTest::newRow("no password") << false;
    }
    void reportOnAHeldDatabase()
    {
        QFETCH(bool, withPassword);
        const QString program =
            qEnvironmentVariable("CLEANSE_BINARY_DIR") + QStringLiteral("/supplier-cleanse");
        QVERIFY2(QFile::exists(program), "the program is not built beside the tests (run through CTest)");
        auto pos = testserver::connectTo(db->path());
        registerDatabase(db->path());
        QProcess p;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        if (withPassword)
            penv.insert(QStringLiteral("ISC_PASSWORD"), testserver::password());
        else
            penv.remove(QStringLiteral("ISC_PASSWORD"));
        p.setProcessEnvironment(penv);
        p.start(program, {QStringLiteral("--report"), QStringLiteral("--database"), db->path()});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (withPassword) {
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(err));
            QVERIFY2(!err.contains(QStringLiteral("Firebird server")), qPrintable(err));
        } else {
            QCOMPARE(p.exitCode(), 1);
            QVERIFY(out.isEmpty());
            QVERIFY2(!err.contains(QLatin1Char('\n')), qPrintable(err));
            QVERIFY2(err.startsWith(QStringLiteral("The database is open in a Firebird server (%1)")
                                        .arg(testserver::address())),
                     qPrintable(err));
            QVERIFY2(err.contains(QStringLiteral("ISC_PASSWORD")), qPrintable(err));
        }
    }

    void lockConflict_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("completes");
        QTest::newRow("held past the lock timeout") << "" << false;
        QTest::newRow("rolled back within the lock timeout") << "rollback" << true;
        // Firebird 3 does not restart a statement whose row changed under its wait.
        QTest::newRow("committed within the lock timeout") << "commit" << false;
    }
    void lockConflict()
    {
        QFETCH(QString, release);
        QFETCH(bool, completes);
        const QString before = storeState();
        auto wf = reviewedWorkflow(release.isEmpty() ? 1 : 20);
        QVERIFY(wf);

        // Another program edits the supplier the cleanse retires, in a transaction of its own.
        auto other = testserver::connectTo(db->path());
        other->startTransaction();
        other->execImmediate(
            QStringLiteral("update TBL_SUPPLIERS set COMPANY = 'Edited' where SUPP_ID = %1").arg(s1));
        std::thread releaser;
        if (!release.isEmpty())
            releaser = std::thread([&other, release] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                if (release == QLatin1String("commit"))
                    other->commit();
                else
                    other->rollback();
            });
        const auto join = qScopeGuard([&releaser] {
            if (releaser.joinable())
                releaser.join();
        });

        if (completes) {
            QVERIFY(wf->StartProcessing());
            releaser.join();
            auto check = testserver::connectTo(db->path());
            FbQuery q(*check);
            q.setSQL(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = %1")
                         .arg(s1));
            q.open();
            QCOMPARE(q.fields(0).asString(), QStringLiteral("#%1N").arg(s1));
            return;
        }
        try {
            wf->StartProcessing();
            QFAIL("the cleanse went through a row another transaction holds");
        } catch (const OperatorFailure &e) {
            QCOMPARE(e.kind(), FbError::Kind::LockConflict);
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral(
                         "Another program is changing the same rows; the cleanse was rolled back "
                         "and nothing was changed. Try again when it has finished.\n\n")),
                     e.what());
        }
        if (releaser.joinable())
            releaser.join();
        else
            other->rollback();
        QCOMPARE(storeState(), before);
        // "Deactivating" lines written before the conflict are followed by the rollback line.
        const QStringList lines = logLines();
        int deactivating = -1, rolledBack = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains(QStringLiteral("Deactivating ")))
                deactivating = i;
            if (lines.at(i).contains(QStringLiteral("the cleanse was rolled back and nothing was changed")))
                rolledBack = i;
        }
        QVERIFY(deactivating >= 0);
        QVERIFY(rolledBack > deactivating);
    }

    void undoCutOffInItsCommit()
    {
        auto wf = reviewedWorkflow();
        QVERIFY(wf);
        QVERIFY(wf->StartProcessing());
        const QString journal = wf->lastJournal();
        wf.reset();
        const QString cleansed = storeState();
        auto conx = testserver::connectTo(db->path());
        // The server goes just as the undo sends its commit.
        QString killError;
        cleanse::setUndoObserver([&killError](cleanse::UndoStep step) {
            if (step == cleanse::UndoStep::Committing)
                testserver::kill(&killError);
        });
        const auto unobserve = qScopeGuard([] { cleanse::setUndoObserver({}); });
        QString message;
        try {
            cleanse::undoJournal(*conx, journal);
            QFAIL("the undo committed without its server");
        } catch (const std::exception &e) {
            message = failureMessage(e);
        }
        QVERIFY2(killError.isEmpty(), qPrintable(killError));
        const QString expected = plainFailureSentence(FbError::Kind::Network, FailureOutcome::CommitUnknown,
                                                      QStringLiteral("the undo"));
        QVERIFY2(message.startsWith(expected + QStringLiteral("\n\n")), qPrintable(message));
        conx.reset();
        QString error;
        QVERIFY2(testserver::restart(&error), qPrintable(error));
        QCOMPARE(storeState(), cleansed);
    }

    // Another program is changing a supplier the plan retires when the apply comes to check it, and
    // commits while the apply waits for the row. The apply locks the plan's rows as it checks them,
    // so the check sees the change and refuses the plan: nothing is overwritten.
    void applyMeetsAChangeCommittedAfterItsCheck()
    {
        const QString program = programPath();
        QVERIFY2(QFile::exists(program), "the program is not built beside the tests (run through CTest)");
        TestDatabase listed;
        TESTDB_REQUIRE(listed);
        const int retiring = addListedSupplier(listed);
        const QString database = testserver::databaseOn(listed.path());
        env->setEnv("ISC_PASSWORD", testserver::password().toUtf8());

        QProcess report;
        report.start(program, {QStringLiteral("--report"), QStringLiteral("--database"), database});
        QVERIFY(report.waitForFinished(60000));
        QCOMPARE(report.exitCode(), 0);
        const QString planFile = env->path() + QStringLiteral("/plan.csv");
        {
            QFile f(planFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(report.readAllStandardOutput());
        }

        auto other = testserver::connectTo(listed.path());
        other->startTransaction();
        other->execImmediate(
            QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = 'NEW-CODE' where SUPP_ID = %1")
                .arg(retiring));
        // Committed once a statement of the apply waits on a row lock.
        std::atomic<bool> sawWait{false};
        std::thread committer([&] {
            sawWait =
                waitForRunningStatement(*testserver::connectTo(listed.path()), QStringLiteral("with lock"));
            other->commit();
        });
        const int status = cleanse::runHeadless(
            cleanse::parseCommandLine({QStringLiteral("supplier-cleanse"), QStringLiteral("--apply"),
                                       planFile, QStringLiteral("--database"), database}));
        committer.join();
        QVERIFY2(sawWait, "the apply never waited for the row");
        QCOMPARE(status, 1);
        FbQuery q(*other);
        q.setSQL(QStringLiteral("select SUPP_CODE || IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = %1")
                     .arg(retiring));
        q.open();
        QCOMPARE(q.fields(0).asString(), QStringLiteral("NEW-CODEY"));
        q.close();
        q.setSQL(QStringLiteral("select count(*) from TBL_PRODUCTS where IS_ACTIVE = 'N'"));
        q.open();
        QCOMPARE(q.fields(0).asInteger(), 0);
        q.close();
        const QString log = testsupport::currentLogText();
        QVERIFY2(!log.contains(QStringLiteral("Cleanse committed")), qPrintable(log));
    }

    // Every store of a chain keeps its database at the same path on its own server. A plan or a
    // journal made through one server is refused through another (here a second port of the same
    // server, as a tunnel to another store would be), and the history of the one does not list
    // the other's cleanse.
    void anotherServerIsAnotherStore()
    {
        const QString program = programPath();
        QVERIFY2(QFile::exists(program), "the program is not built beside the tests (run through CTest)");
        TestDatabase listed;
        TESTDB_REQUIRE(listed);
        addListedSupplier(listed);
        const testserver::SecondPort second;
        QVERIFY(!second.address().isEmpty());
        const QString storeA = testserver::databaseOn(listed.path()),
                      storeB = second.databaseOn(listed.path());
        env->setEnv("ISC_PASSWORD", testserver::password().toUtf8());
        const auto run = [&program](const QStringList &args) {
            QProcess p;
            p.start(program, args);
            p.waitForFinished(60000);
            return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                                   QString::fromUtf8(p.readAllStandardError()));
        };
        const auto retired = [&] {
            const auto c = testserver::connectTo(listed.path());
            FbQuery q(*c);
            q.setSQL(QStringLiteral("select count(*) from TBL_PRODUCTS where IS_ACTIVE = 'N'"));
            q.open();
            return q.fields(0).asInteger();
        };
        const QString port = [](const QString &address) {
            return address.mid(address.indexOf(u'/') + 1);
        }(testserver::address());
        const QString secondPort = second.address().mid(second.address().indexOf(u'/') + 1);
        const QString onA =
            QStringLiteral("%1 on %2/%3 (created ").arg(listed.path(), cleansedb::thisMachine(), port);
        const QString onB =
            QStringLiteral("%1 on %2/%3 (created ").arg(listed.path(), cleansedb::thisMachine(), secondPort);

        auto [status, plan, err] = run({"--report", "--database", storeA});
        QCOMPARE(status, 0);
        const QString planFile = env->path() + QStringLiteral("/store-a.csv");
        {
            QFile f(planFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(plan.toUtf8());
        }
        std::tie(status, std::ignore, err) = run({"--apply", planFile, "--database", storeB});
        QCOMPARE(status, 1);
        QVERIFY2(err.contains(QStringLiteral("Plan line 1: The plan was made for the database ") + onA),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("), not for ") + onB), qPrintable(err));
        QCOMPARE(retired(), 0);

        std::tie(status, std::ignore, err) = run({"--apply", planFile, "--database", storeA});
        QVERIFY2(status == 0, qPrintable(err));
        QCOMPARE(retired(), 1);
        const QFileInfoList journals =
            QDir(getLogFolder()).entryInfoList({QStringLiteral("journal-*.jsonl")}, QDir::Files, QDir::Time);
        QVERIFY(!journals.isEmpty());
        const QString journal = journals.first().filePath();

        QString out;
        std::tie(status, out, err) = run({"--history", "--database", storeB});
        QCOMPARE(status, 0);
        QVERIFY2(!out.contains(journal), qPrintable(out));
        std::tie(status, out, err) = run({"--history", "--database", storeA});
        QVERIFY2(out.contains(QStringLiteral("\tcommitted\t")) && out.contains(journal),
                 qPrintable(out + err));

        std::tie(status, std::ignore, err) = run({"--undo", journal, "--database", storeB});
        QCOMPARE(status, 1);
        QVERIFY2(err.contains(QStringLiteral("it was written for the database ") + onA), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("--database-moved")), qPrintable(err));
        QCOMPARE(retired(), 1);
        // The operator says it is the same database, reached another way: the undo goes ahead.
        std::tie(status, std::ignore, err) =
            run({"--undo", journal, "--database", storeB, "--database-moved"});
        QVERIFY2(status == 0, qPrintable(err));
        QCOMPARE(retired(), 0);
    }

    // The server cannot write the database: its disk is full, or its file system read-only.
    // The failure is told as what it is, not as some error.
    void serverCannotWrite_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<FbError::Kind>("kind");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("disk full")
            << false << FbError::Kind::DiskFull
            << "The disk holding the database is full; the cleanse was rolled back and "
               "nothing was changed.";
        QTest::newRow("read-only file system")
            << true << FbError::Kind::ReadOnly
            << "The database is read-only and cannot be changed; the cleanse was rolled back and nothing was "
               "changed.";
    }
    void serverCannotWrite()
    {
        QFETCH(bool, readOnly);
        QFETCH(FbError::Kind, kind);
        QFETCH(QString, sentence);
        QTemporaryDir mountPoint;
        auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint.path()}); });
        const qint64 size = QFileInfo(db->path()).size();
        if (::geteuid() != 0 ||
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=%1k").arg(size / 1024 + 64), QStringLiteral("tmpfs"),
                               mountPoint.path()}) != 0) {
            unmount.dismiss();
            QSKIP("mounting a file system needs root (and a system that allows it); the test runs as root in "
                  "CI");
        }
        const QString path = mountPoint.filePath(QStringLiteral("store.fdb"));
        QVERIFY(QFile::copy(db->path(), path));
        if (readOnly) {
            QCOMPARE(
                QProcess::execute(QStringLiteral("mount"),
                                  {QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint.path()}),
                0);
        } else {
            // Whatever room is left goes to a file of its own; the database's next page has none.
            QFile filler(mountPoint.filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        auto wf = std::make_unique<cleanse::CleanseWorkflow>();
        wf->setSupplierListResource(writeSupplierListOf(env->path(), {"10001", "10002"}));
        wf->conx().setParam(QStringLiteral("database"), testserver::databaseOn(path));
        wf->conx().setParam(QStringLiteral("Password"), testserver::password());
        wf->conx().setParam(QStringLiteral("ForcedWrites"),
                            QStringLiteral("1")); // pages reach the disk at commit
        try {
            // A file the server can open only for reading is refused at the attachment.
            wf->conx().connect();
            if (!readOnly) {
                // Enough new rows, each committed, that the database must grow.
                wf->conx().execImmediate(QStringLiteral("create table T_GROWTH (S varchar(8000))"));
                wf->conx().execImmediate(
                    QStringLiteral("execute block as declare i int = 0; begin while (i < 1000) do begin "
                                   "insert into T_GROWTH values (lpad('', 8000, 'x')); i = i + 1; end end"));
                QFAIL("the full disk took 8 MB");
            }
            QVERIFY(wf->LoadSupplierFile());
            QVERIFY(wf->CheckAffectedProducts());
            wf->StartProcessing();
            QFAIL("the cleanse was written to a database that cannot be written");
        } catch (const FbError &e) {
            QVERIFY2(e.kind() == kind, e.what());
            QVERIFY2(plainFailureSentence(e.kind(), FailureOutcome::RolledBack).startsWith(sentence),
                     e.what());
        } catch (const OperatorFailure &e) {
            QVERIFY2(readOnly, e.what());
            QCOMPARE(e.kind(), kind);
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(sentence), e.what());
        }
        wf.reset();
    }

    void serverKilled_data()
    {
        QTest::addColumn<bool>("duringApply");
        QTest::newRow("during step two") << false;
        QTest::newRow("during the apply") << true;
    }
    void serverKilled()
    {
        QFETCH(bool, duringApply);
        const QString before = storeState();
        auto wf = std::make_unique<cleanse::CleanseWorkflow>();
        wf->setSupplierListResource(writeSupplierListOf(env->path(), {"10001", "10002"}));
        wf->conx().setParam(QStringLiteral("database"), testserver::databaseOn(db->path()));
        wf->conx().setParam(QStringLiteral("Password"), testserver::password());
        wf->conx().connect();
        QVERIFY(wf->LoadSupplierFile());

        ProgressTrigger trigger;
        trigger.at = 2; // the apply has retired its first product by then
        QString killError;
        trigger.action = [&killError] { testserver::kill(&killError); };
        wf->setProgressFactory(&trigger);
        QString message;
        try {
            if (duringApply) {
                trigger.at = 0;
                QVERIFY(wf->CheckAffectedProducts());
                trigger.steps = 0;
                trigger.at = 2;
                wf->StartProcessing();
            } else {
                wf->CheckAffectedProducts();
            }
            QFAIL("the step went on without its server");
        } catch (const std::exception &e) {
            message = failureMessage(e);
        }
        QVERIFY2(killError.isEmpty(), qPrintable(killError));
        const QString expected =
            duringApply ? plainFailureSentence(FbError::Kind::Network, FailureOutcome::ServerDiscards)
                        : plainFailureSentence(FbError::Kind::Network, FailureOutcome::NothingChanged);
        QVERIFY2(message.startsWith(expected + QStringLiteral("\n\n")), qPrintable(message));
        wf.reset();

        QString error;
        QVERIFY2(testserver::restart(&error), qPrintable(error));
        QCOMPARE(storeState(), before);
    }
};

QTEST_MAIN(TestServerCleanse)
#include "tst_server_cleanse.moc"
