// Runs the program's own cleanse code the way the program does, signal handling included,
// for tests that stop a real process part-way. Lines on standard output say how far it got:
//   apply  DB [DELAY_MS [GRACE_S [STALL_MS]]]
//                                    the three steps headless, no confirmation asked
//   wizard DB [DELAY_MS]             the wizard window, clicked on to "Check Affected Products"
//   prompt                           a password prompt that nobody answers, then an error box
//   undo   DB 0 GRACE_S JOURNAL WAIT_AT
//                                    --undo of JOURNAL on DB, as the program runs it
// DB is a file or a server's "host/port:path"; a server's password comes from ISC_PASSWORD,
// as for the program, so it is never on the command line. DELAY_MS slows every progress
// step down (after its cancellation point), so a signal reliably lands inside a step;
// GRACE_S shortens the wait before a stuck process is ended; STALL_MS makes the apply sleep
// that long at its tenth step, as a statement stuck on a lock or a dead server would. The
// apply says WRITING at its tenth step: its first products are changed, uncommitted.
// The undo says CHECKING at its tenth row checked, RESTORING at its tenth row restored and UNDO
// COMMITTED once its commit returned; at the line WAIT_AT it waits (a minute at most) for a stop
// signal before it goes on.
// MOMENT, the apply's sixth argument, acts as the apply comes to its commit (the log line that
// follows the completed undo journal) or once it has committed (the line after that):
//   stop-at-commit, stop-once-committed      the process sends itself SIGTERM
//   log-full-at-commit, log-full-once-committed
//                                            the log file cannot grow by more than 10 bytes
//                                            (RLIMIT_FSIZE, SIGXFSZ ignored), as a filling disk
// The database must then be a server's: the limit holds for every file the process writes.
//   stop-twice-in-commit                     as the commit is about to be sent, the process
//                                            sends itself SIGTERM twice, so it is ended at once
//                                            before the commit can return
// The apply reports a server that does not answer as the program's headless commands do.
#include "app/CleanseWorkflow.h"
#include "app/CommandLine.h"
#include "app/JournalUndo.h"
#include "app/uMain.h"
#include "platform/sql/FbConnection.h"
#include "services/AdvDialogs.h"
#include "services/ServerWait.h"
#include "services/Signals.h"
#include "services/uLog.h"
#include "services/uProgress.h"
#include "services/uUtils.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

/// Says when the first step of each progress display is reached, and slows steps down.
class TSlowProgress final : public IProgress
{
public:
    TSlowProgress(std::unique_ptr<IProgress> inner, int delayMs, bool applying, int stallMs)
        : fInner(std::move(inner)), fDelayMs(delayMs), fApplying(applying), fStallMs(stallMs)
    {
    }
    void InitialiseProgress(qint32 max) override { fInner->InitialiseProgress(max); }
    void StepProgress() override
    {
        if (!fStepped) {
            fStepped = true;
            say("STEPPING");
        }
        fInner->StepProgress();
        if (fDelayMs > 0)
            QThread::msleep(fDelayMs);
        if (!fApplying || ++fSteps != 10)
            return;
        say("WRITING");
        if (fStallMs > 0) {
            say("STALLED");
            QThread::msleep(fStallMs);
        }
    }
    void SetProgress(qint64 value) override { fInner->SetProgress(value); }
    void setMainStatus(const QString &text) override { fInner->setMainStatus(text); }
    void setMinorStatus(const QString &text) override { fInner->setMinorStatus(text); }

private:
    std::unique_ptr<IProgress> fInner;
    int fDelayMs;
    bool fApplying;
    int fStallMs;
    int fSteps = 0;
    bool fStepped = false;
};

class TSlowProgressFactory final : public IProgressFactory
{
public:
    TSlowProgressFactory(IProgressFactory &inner, int delayMs) : fInner(inner), fDelayMs(delayMs) {}
    std::unique_ptr<IProgress> createProgress(TProgressOptions options, bool isVisible) override
    {
        return std::make_unique<TSlowProgress>(fInner.createProgress(options, isVisible), fDelayMs, applying,
                                               stallMs);
    }
    bool applying = false;
    int stallMs = 0;

private:
    IProgressFactory &fInner;
    int fDelayMs;
};

/// True once an undo journal in the log folder holds its closing record.
bool journalComplete()
{
    const QDir folder(getLogFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.jsonl")}, QDir::Files)) {
        QFile f(folder.filePath(name));
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("\"kind\":\"complete\""))
            return true;
    }
    return false;
}

/// Acts at `moment` (see the head of the file) from the log's clock, which every log line reads
/// just before it is written.
void actAt(const QString &moment)
{
    CLog *log = CLog::instance();
    if (!log || moment.isEmpty())
        return;
    if (moment == QLatin1String("stop-twice-in-commit")) {
        stopsignal::setCommitObserver([](const QString &, bool landed) {
            if (landed)
                return;
            say("AT COMMIT");
            ::kill(::getpid(), SIGTERM);
            while (stopsignal::pending() == 0)
                QThread::msleep(1);
            ::kill(::getpid(), SIGTERM); // the waiting thread ends the process at once
            QThread::msleep(30000);
        });
        return;
    }
    const bool once = moment.endsWith(QLatin1String("once-committed"));
    const bool stop = moment.startsWith(QLatin1String("stop-"));
    auto linesSinceComplete = std::make_shared<int>(0);
    log->setClock([=] {
        if (*linesSinceComplete > 0 || journalComplete()) {
            const int line = ++*linesSinceComplete;
            if (line == (once ? 2 : 1)) {
                say(once ? "AFTER COMMIT" : "AT COMMIT");
                if (stop) {
                    ::kill(::getpid(), SIGTERM);
                    while (stopsignal::pending() == 0)
                        QThread::msleep(1);
                } else {
                    std::signal(SIGXFSZ, SIG_IGN);
                    const QFileInfo file(log->getLogFileName(QDateTime::currentDateTime()));
                    const rlimit limit{rlim_t(file.size() + 10), RLIM_INFINITY};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
            }
        }
        return QDateTime::currentDateTime();
    });
}

int apply(const QString &database, int delayMs, int stallMs, const QString &moment)
{
    SilentProgressFactory silent;
    TSlowProgressFactory slow(silent, delayMs);
    slow.stallMs = stallMs;
    try {
        cleanse::CleanseWorkflow wf;
        wf.setProgressFactory(&slow);
        wf.conx().setParam(QStringLiteral("database"), database);
        wf.conx().connect();
        say("STEP1");
        wf.LoadSupplierFile();
        say("STEP2");
        wf.CheckAffectedProducts();
        say("APPLY");
        slow.applying = true;
        actAt(moment);
        wf.StartProcessing();
        say("COMMITTED");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int undo(const QString &database, const QString &journal, const QByteArray &waitAt)
{
    // Says the line, and waits for a stop signal when it is the one to wait at.
    const auto reached = [&waitAt](const char *line) {
        say(line);
        if (waitAt != line)
            return;
        for (int waited = 0; !stopsignal::pending() && waited < 60000; waited += 20)
            QThread::msleep(20);
    };
    int checked = 0, restored = 0;
    cleanse::setUndoObserver([&](cleanse::UndoStep step) {
        switch (step) {
        case cleanse::UndoStep::Checking:
            if (++checked == 10)
                reached("CHECKING");
            break;
        case cleanse::UndoStep::Restoring:
            if (++restored == 10)
                reached("RESTORING");
            break;
        case cleanse::UndoStep::Committing:
            break;
        case cleanse::UndoStep::Committed:
            reached("UNDO COMMITTED");
            break;
        }
    });
    return cleanse::runHeadless(
        cleanse::parseCommandLine({QStringLiteral("cleanse_driver"), QStringLiteral("--undo"), journal,
                                   QStringLiteral("--database"), database}));
}

int wizard(const QString &database, int delayMs)
{
    cleanse::TfmMain fm(database);
    ProgressWindowFactory windows;
    TSlowProgressFactory slow(windows, delayMs);
    fm.workflow().setProgressFactory(&slow);
    QObject::connect(&fm, &cleanse::TfmMain::started, &fm, [&fm] {
        QTimer::singleShot(0, &fm, [&fm] {
            say("STEP1");
            fm.cmNext->click();
            say("STEP2");
            fm.cmNext->click();
            say(fm.state() == 2 ? "STEP2 DONE" : "STEP2 ABANDONED");
        });
    });
    fm.show();
    return QApplication::exec();
}

int prompt()
{
    QTimer::singleShot(0, qApp, [] {
        QTimer::singleShot(0, qApp, [] { say("PROMPT"); });
        // Asked the way the wizard asks for a refused login's password.
        bool ok = false;
        QInputDialog::getText(nullptr, QStringLiteral("Database Password"),
                              QStringLiteral("Password for SYSDBA:"), QLineEdit::Password, QString(), &ok);
        say(ok ? "ANSWERED" : "NOT ANSWERED");
        // What follows a cancelled prompt must not wait either.
        AdvErrorDlg(QStringLiteral("The prompt was cancelled."));
        say("AFTER");
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    stopsignal::install();
    const QStringList args = [&] {
        QStringList a;
        for (int i = 1; i < argc; ++i)
            a << QString::fromLocal8Bit(argv[i]);
        return a;
    }();
    const QString mode = args.value(0);
    const QString database = args.value(1);
    const int delayMs = args.value(2).toInt();
    if (args.size() > 3)
        stopsignal::setGraceSeconds(args.value(3).toInt());

    InitialiseLog();
    InitialiseUtils();
    int status = 2;
    if (mode == QLatin1String("apply")) {
        QCoreApplication app(argc, argv);
        const stopsignal::StopOnSignal stopOnSignal;
        const serverwait::ConsoleWaitScope waits; // as the program's headless commands
        status = stopsignal::exitStatus(apply(database, delayMs, args.value(4).toInt(), args.value(5)));
    } else if (mode == QLatin1String("undo")) {
        QCoreApplication app(argc, argv);
        const stopsignal::StopOnSignal stopOnSignal;
        status = stopsignal::exitStatus(undo(database, args.value(4), args.value(5).toUtf8()));
    } else if (mode == QLatin1String("wizard") || mode == QLatin1String("prompt")) {
        QApplication app(argc, argv);
        const stopsignal::StopOnSignal stopOnSignal;
        installDialogNoticeSink();
        status =
            stopsignal::exitStatus(mode == QLatin1String("wizard") ? wizard(database, delayMs) : prompt());
    } else {
        std::fprintf(stderr,
                     "usage: cleanse_driver apply DB [DELAY_MS [GRACE_S [STALL_MS [MOMENT]]]] | wizard DB "
                     "[DELAY_MS] | prompt | undo DB DELAY_MS GRACE_S JOURNAL\n");
    }
    FbShutdownClient();
    FinaliseUtils();
    FinaliseLog();
    return status;
}
