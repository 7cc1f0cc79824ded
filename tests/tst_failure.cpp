// Failure messages in the operator's words: how a database error is classed, the plain
// sentence each kind and outcome gives, and what the apply says after a real failure.
#include "app/CleanseWorkflow.h"
#include "platform/sql/FbInternal.h"
#include "services/Failure.h"
#include "support/TestDatabase.h"
#include "support/UtilsTestEnv.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <iberror.h>
#include <unistd.h>

Q_DECLARE_METATYPE(FbError::Kind)
Q_DECLARE_METATYPE(FailureOutcome)

namespace
{

// An FbError built from a status vector as Firebird would fill it.
FbError errorOf(const QList<ISC_STATUS> &vector)
{
    std::vector<ISC_STATUS> v(vector.begin(), vector.end());
    v.push_back(isc_arg_end);
    Firebird::IStatus *st = fbi::master()->getStatus();
    st->setErrors(v.data());
    FbError e = FbError::fromStatus(st);
    st->dispose();
    return e;
}

} // namespace

class TestFailure : public QObject
{
    Q_OBJECT
private slots:
    void classifiesStatus_data();
    void classifiesStatus();
    void sentences_data();
    void sentences();
    void messageLeadsWithTheSentence();
    void fileFailures_data();
    void fileFailures();
    void readOnlyDatabaseApply_data();
    void readOnlyDatabaseApply();
};

void TestFailure::classifiesStatus_data()
{
    static const char file[] = "/data/store.fdb";
    static const char lock[] = "lock";
    static const char write[] = "write";
    QTest::addColumn<QList<ISC_STATUS>>("vector");
    QTest::addColumn<FbError::Kind>("kind");
    QTest::newRow("update conflict") << QList<ISC_STATUS>{isc_arg_gds, isc_deadlock, isc_arg_gds,
                                                          isc_update_conflict}
                                     << FbError::Kind::LockConflict;
    QTest::newRow("lock wait ran out")
        << QList<ISC_STATUS>{isc_arg_gds, isc_lock_conflict, isc_arg_gds, isc_lock_timeout}
        << FbError::Kind::LockConflict;
    QTest::newRow("held by a server")
        << QList<ISC_STATUS>{isc_arg_gds,    isc_io_error,     isc_arg_string, ISC_STATUS(lock),
                             isc_arg_string, ISC_STATUS(file), isc_arg_gds,    isc_already_opened}
        << FbError::Kind::DatabaseInUse;
    QTest::newRow("connection read failed")
        << QList<ISC_STATUS>{isc_arg_gds,      isc_network_error, isc_arg_string,
                             ISC_STATUS(file), isc_arg_gds,       isc_net_read_err}
        << FbError::Kind::Network;
    QTest::newRow("connection shut down")
        << QList<ISC_STATUS>{isc_arg_gds, isc_att_shutdown} << FbError::Kind::Network;
    QTest::newRow("login") << QList<ISC_STATUS>{isc_arg_gds, isc_login} << FbError::Kind::LoginRefused;
    QTest::newRow("no space left") << QList<ISC_STATUS>{isc_arg_gds,    isc_io_error,
                                                        isc_arg_string, ISC_STATUS(write),
                                                        isc_arg_string, ISC_STATUS(file),
                                                        isc_arg_gds,    isc_io_write_err,
                                                        isc_arg_unix,   ENOSPC}
                                   << FbError::Kind::DiskFull;
    // Through a server the system's error comes as its text.
    static const QByteArray noSpace = std::strerror(ENOSPC);
    QTest::newRow("no space left, through a server")
        << QList<ISC_STATUS>{isc_arg_gds,         isc_io_error,
                             isc_arg_string,      ISC_STATUS(write),
                             isc_arg_string,      ISC_STATUS(file),
                             isc_arg_gds,         isc_io_write_err,
                             isc_arg_interpreted, ISC_STATUS(noSpace.constData())}
        << FbError::Kind::DiskFull;
    QTest::newRow("read-only database")
        << QList<ISC_STATUS>{isc_arg_gds, isc_read_only_database} << FbError::Kind::ReadOnly;
    QTest::newRow("read-only file system") << QList<ISC_STATUS>{isc_arg_gds,    isc_io_error,
                                                                isc_arg_string, ISC_STATUS(write),
                                                                isc_arg_string, ISC_STATUS(file),
                                                                isc_arg_gds,    isc_io_write_err,
                                                                isc_arg_unix,   EROFS}
                                           << FbError::Kind::ReadOnly;
    QTest::newRow("other I/O error") << QList<ISC_STATUS>{isc_arg_gds,    isc_io_error,
                                                          isc_arg_string, ISC_STATUS(write),
                                                          isc_arg_string, ISC_STATUS(file),
                                                          isc_arg_gds,    isc_io_write_err,
                                                          isc_arg_unix,   EIO}
                                     << FbError::Kind::Other;
    static const char readWrite[] = "read-write";
    static const char database[] = "database";
    static const char update[] = "UPDATE";
    static const char table[] = "TABLE";
    QTest::newRow("file opened read-only")
        << QList<ISC_STATUS>{isc_arg_gds,    isc_no_priv,          isc_arg_string, ISC_STATUS(readWrite),
                             isc_arg_string, ISC_STATUS(database), isc_arg_string, ISC_STATUS(file)}
        << FbError::Kind::ReadOnly;
    QTest::newRow("no privilege on a table")
        << QList<ISC_STATUS>{isc_arg_gds,    isc_no_priv,       isc_arg_string, ISC_STATUS(update),
                             isc_arg_string, ISC_STATUS(table), isc_arg_string, ISC_STATUS(file)}
        << FbError::Kind::Other;
    QTest::newRow("SQL error") << QList<ISC_STATUS>{isc_arg_gds, isc_dsql_error} << FbError::Kind::Other;
}

void TestFailure::classifiesStatus()
{
    QFETCH(QList<ISC_STATUS>, vector);
    QFETCH(FbError::Kind, kind);
    QCOMPARE(errorOf(vector).kind(), kind);
}

void TestFailure::sentences_data()
{
    QTest::addColumn<FbError::Kind>("kind");
    QTest::addColumn<FailureOutcome>("outcome");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("lock conflict, rolled back")
        << FbError::Kind::LockConflict << FailureOutcome::RolledBack
        << "Another program is changing the same rows; the cleanse was rolled back and nothing was changed. "
           "Try again when it has finished.";
    QTest::newRow("network, rollback failed")
        << FbError::Kind::Network << FailureOutcome::RollbackFailed
        << "The connection to the database server was lost; the rollback failed too, but the cleanse was "
           "never committed and the server discards the uncommitted work, so nothing is kept. Check that the "
           "server is running and can be reached, then try again.";
    QTest::newRow("network, connection gone")
        << FbError::Kind::Network << FailureOutcome::ServerDiscards
        << "The connection to the database server was lost; the cleanse was never committed and the server "
           "discards the uncommitted work, so nothing was changed. Check that the server is running and can "
           "be "
           "reached, then try again.";
    QTest::newRow("network, during the commit")
        << FbError::Kind::Network << FailureOutcome::CommitUnknown
        << "The connection to the database server was lost; this happened while the cleanse was being "
           "committed, so it may or may not have reached the database: check whether the suppliers were "
           "retired (supplier-cleanse --history shows it) before running it again. Check that the server is "
           "running and can be reached, then try again.";
    QTest::newRow("disk full, rolled back")
        << FbError::Kind::DiskFull << FailureOutcome::RolledBack
        << "The disk holding the database is full; the cleanse was rolled back and nothing was changed. Free "
           "some space on it and try again.";
    QTest::newRow("login refused at connect")
        << FbError::Kind::LoginRefused << FailureOutcome::NothingChanged
        << "The database server refused the user name or password; nothing was changed. Check the password "
           "and try again.";
    QTest::newRow("database in use at connect")
        << FbError::Kind::DatabaseInUse << FailureOutcome::NothingChanged
        << "Another program has the database open and it could not be reached through a Firebird server; "
           "nothing was changed. Close that program, or set Database\\Server to the server that holds the "
           "database, and try again.";
    QTest::newRow("read-only")
        << FbError::Kind::ReadOnly << FailureOutcome::NothingChanged
        << "The database is read-only and cannot be changed; nothing was changed. Ask the administrator to "
           "make it writable, then try again.";
    QTest::newRow("other, rolled back") << FbError::Kind::Other << FailureOutcome::RolledBack
                                        << "The work stopped on an error; the cleanse was rolled back and "
                                           "nothing was changed. The text below "
                                           "says what went wrong.";
}

void TestFailure::sentences()
{
    QFETCH(FbError::Kind, kind);
    QFETCH(FailureOutcome, outcome);
    QFETCH(QString, sentence);
    QCOMPARE(plainFailureSentence(kind, outcome), sentence);
}

void TestFailure::messageLeadsWithTheSentence()
{
    // An undo cut off in its commit asks about the rows it restores, not the suppliers.
    const QString undo = plainFailureSentence(FbError::Kind::Network, FailureOutcome::CommitUnknown,
                                              QStringLiteral("the undo"));
    QVERIFY2(
        undo.contains(QStringLiteral("check whether the rows were restored (supplier-cleanse --history")),
        qPrintable(undo));
    QVERIFY2(!undo.contains(QStringLiteral("suppliers")), qPrintable(undo));

    const FbError lock = errorOf({isc_arg_gds, isc_deadlock, isc_arg_gds, isc_update_conflict});
    const QString text = failureMessage(lock, FailureOutcome::RolledBack);
    QCOMPARE(text, plainFailureSentence(FbError::Kind::LockConflict, FailureOutcome::RolledBack) +
                       QStringLiteral("\n\n") + lock.message());
    QVERIFY(text.contains(QStringLiteral("update conflicts with concurrent update")));

    // A message already in the operator's words is not worded twice.
    const OperatorFailure worded(text, FbError::Kind::LockConflict);
    QCOMPARE(failureMessage(worded), text);
    QCOMPARE(failureKind(worded), FbError::Kind::LockConflict);
    QCOMPARE(failureKind(std::runtime_error("x")), FbError::Kind::Other);
}

void TestFailure::fileFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<FbError::Kind>("kind");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("disk full")
        << ENOSPC << FbError::Kind::DiskFull
        << "The disk holding the activity log /l/a.log is full; the cleanse was rolled "
           "back and nothing was changed. Free some space on it and try again.";
    QTest::newRow("quota used up")
        << EDQUOT << FbError::Kind::DiskFull
        << "The disk holding the activity log /l/a.log is full; the cleanse was "
           "rolled back and nothing was changed. Free some space on it and try again.";
    QTest::newRow("file size limit") << EFBIG << FbError::Kind::DiskFull
                                     << "The disk holding the activity log /l/a.log is full; the cleanse was "
                                        "rolled back and nothing was changed. Free some space on it and try "
                                        "again.";
    QTest::newRow("read-only file system")
        << EROFS << FbError::Kind::ReadOnly
        << "The disk holding the activity log /l/a.log is read-only; the cleanse was rolled back and nothing "
           "was changed. Make it writable, or point the log folder elsewhere, and try again.";
    QTest::newRow("no permission")
        << EACCES << FbError::Kind::Other
        << "This user may not write the activity log /l/a.log; the cleanse was rolled "
           "back and nothing was changed. Give the user write access to it and try "
           "again.";
    QTest::newRow("other")
        << EIO << FbError::Kind::Other
        << "The activity log /l/a.log could not be written; the cleanse was rolled back and "
           "nothing was changed. The text below says what went wrong.";
}

void TestFailure::fileFailures()
{
    QFETCH(int, error);
    QFETCH(FbError::Kind, kind);
    QFETCH(QString, sentence);
    const FileWriteError e(QStringLiteral("the activity log"), QStringLiteral("/l/a.log"), error);
    QCOMPARE(failureKind(e), kind);
    const QString text = failureMessage(e, FailureOutcome::RolledBack);
    QCOMPARE(text.section(QStringLiteral("\n\n"), 0, 0), sentence);
    // The system's own words follow, never "Unknown error".
    QCOMPARE(text.section(QStringLiteral("\n\n"), 1),
             QStringLiteral("the activity log /l/a.log could not be written: ") +
                 QString::fromLocal8Bit(std::strerror(error)));
}

void TestFailure::readOnlyDatabaseApply_data()
{
    QTest::addColumn<bool>("fileSystem");
    QTest::newRow("database set read-only") << false;
    QTest::newRow("file system mounted read-only") << true;
}

void TestFailure::readOnlyDatabaseApply()
{
    QFETCH(bool, fileSystem);
    testsupport::TempServicesEnv env;
    TestDatabase db;
    TESTDB_REQUIRE(db);
    const int s = db.addSupplier(QStringLiteral("10001"), QStringLiteral("Retiring"));
    db.addSuppliedProduct(QStringLiteral("Retire Me"), s);
    db.connection().disconnect();
    QString path = db.path();
    QTemporaryDir mountPoint;
    auto unmount = qScopeGuard([&] {
        if (fileSystem)
            QProcess::execute(QStringLiteral("umount"), {mountPoint.path()});
    });
    if (fileSystem) {
        // The engine opens the file of a read-only file system read-only, and says so at the first write.
        if (::geteuid() != 0 ||
            QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                        QStringLiteral("-o"), QStringLiteral("size=64m"),
                                                        QStringLiteral("tmpfs"), mountPoint.path()}) != 0) {
            unmount.dismiss();
            QSKIP("mounting a file system needs root (and a system that allows it); the test runs as root in "
                  "CI");
        }
        path = mountPoint.filePath(QStringLiteral("store.fdb"));
        QVERIFY(QFile::copy(db.path(), path));
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,ro"), mountPoint.path()}),
                 0);
    } else {
        QProcess gfix;
        gfix.start(QStringLiteral("gfix"), {QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                            QStringLiteral("-mode"), QStringLiteral("read_only"), db.path()});
        QVERIFY2(gfix.waitForFinished(30000) && gfix.exitCode() == 0,
                 gfix.readAllStandardError().constData());
    }

    const QString list = writeSupplierListOf(env.path(), {QStringLiteral("10001")});
    cleanse::CleanseWorkflow wf;
    wf.setSupplierListResource(list);
    wf.conx().setParam(QStringLiteral("database"), path);
    try {
        // A file the engine can open only for reading is refused at the attachment.
        wf.conx().connect();
        QVERIFY(wf.LoadSupplierFile());
        QVERIFY(wf.CheckAffectedProducts());
        QVERIFY(!fileSystem);
        wf.StartProcessing();
        QFAIL("a read-only database took the cleanse");
    } catch (const FbError &e) {
        QVERIFY2(fileSystem, e.what());
        QCOMPARE(e.kind(), FbError::Kind::ReadOnly);
        QVERIFY2(failureMessage(e).startsWith(
                     QStringLiteral("The database is read-only and cannot be changed; nothing was changed.")),
                 e.what());
    } catch (const OperatorFailure &e) {
        QCOMPARE(e.kind(), FbError::Kind::ReadOnly);
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.startsWith(QStringLiteral("The database is read-only and cannot be changed; ")),
                 e.what());
        QVERIFY2(text.contains(QStringLiteral("nothing was changed.")), e.what());
    }
    wf.conx().disconnect();
    if (!fileSystem)
        QCOMPARE(db.scalarInt(QStringLiteral("select count(*) from TBL_SUPPLIERS where IS_ACTIVE = 'N'")), 0);
}

QTEST_GUILESS_MAIN(TestFailure)
#include "tst_failure.moc"
