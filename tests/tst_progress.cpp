#include "services/frm_progress.h"
#include "services/uLog.h"
#include "services/uProgress.h"
#include "services/uVQ32Reg.h"
#include "support/RegistrySandbox.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The whole percentage the bar shows, read back from the widths of its filled part and cover.
int barPercent(const TfmProgress &f)
{
    const int client = f.pnProgress->contentsRect().width();
    const double filled = f.Image1->width();
    if (f.Image1->width() + f.pnProgressOffset->width() != client)
        return -1;
    return qRound(filled * 100.0 / client);
}

// Runs a script of calls on a window: "i<max>" InitialiseProgress, "s" StepProgress (optionally
// "s<n>" for n steps), "p<value>" SetProgress, "y<style>" SetStyle.
void run(TfmProgress &f, const QString &script)
{
    const auto ops = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &op : ops) {
        const QChar kind = op.at(0);
        const qint64 arg = op.mid(1).toLongLong();
        if (kind == QLatin1Char('i'))
            f.InitialiseProgress(arg);
        else if (kind == QLatin1Char('s'))
            for (qint64 n = 0; n < std::max<qint64>(arg, 1); ++n)
                f.StepProgress();
        else if (kind == QLatin1Char('p'))
            f.SetProgress(arg);
        else if (kind == QLatin1Char('y'))
            f.SetStyle(int(arg));
        else
            qFatal("bad op %s", qPrintable(op));
    }
}

// Counts how often queued events were processed while work ran.
class EventCounter : public QObject
{
public:
    int processed = 0;
    bool pending = false;
    void post()
    {
        if (!pending) {
            pending = true;
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        pending = false;
        ++processed;
        return true;
    }
};

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT
private slots:
    void counting_data();
    void counting();
    void stepIsCheap();
    void panels_data();
    void panels();
    void statusTexts_data();
    void statusTexts();
    void ownerShowsHidesAndDestroys();
    void screenshots();
};

void TestProgress::counting_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("count");

    QTest::newRow("new window") << ""
                                << "0%"
                                << "0/0";
    QTest::newRow("max 0 never steps") << "i0 s s"
                                       << "0%"
                                       << "0/0";
    QTest::newRow("12.5 rounds down to even") << "i8 s"
                                              << "12%"
                                              << "1/8";
    QTest::newRow("37.5 rounds up to even") << "i8 s3"
                                            << "38%"
                                            << "3/8";
    QTest::newRow("62.5 rounds down to even") << "i8 s5"
                                              << "62%"
                                              << "5/8";
    QTest::newRow("0.5 rounds to 0") << "i200 s"
                                     << "0%"
                                     << "1/200";
    QTest::newRow("1.5 rounds to 2") << "i200 s3"
                                     << "2%"
                                     << "3/200";
    QTest::newRow("two thirds") << "i3 s2"
                                << "67%"
                                << "2/3";
    QTest::newRow("full") << "i8 s8"
                          << "100%"
                          << "8/8";
    QTest::newRow("no step past the end") << "i8 s9"
                                          << "100%"
                                          << "8/8";
    QTest::newRow("initialise restarts") << "i4 s2 i10"
                                         << "0%"
                                         << "0/10";
    QTest::newRow("negative count counts as none") << "i-5 s"
                                                   << "0%"
                                                   << "0/0";
    QTest::newRow("huge count, no overflow") << "i2147483647 s3"
                                             << "0%"
                                             << "3/2147483647";
    QTest::newRow("set progress") << "p42"
                                  << "42%"
                                  << "42/100";
    QTest::newRow("set progress below 0") << "p-5"
                                          << "0%"
                                          << "0/100";
    QTest::newRow("set progress above 100") << "p250"
                                            << "100%"
                                            << "100/100";
    QTest::newRow("set progress beyond 32 bits") << "p4294967346"
                                                 << "100%"
                                                 << "100/100";
    QTest::newRow("step after set progress") << "p99 s s"
                                             << "100%"
                                             << "100/100";
}

void TestProgress::counting()
{
    QFETCH(QString, script);
    QFETCH(QString, percent);
    QFETCH(QString, count);

    TfmProgress f;
    f.SetStyle(2);
    run(f, script);
    QCOMPARE(f.lbProgress0101->text(), percent);
    QCOMPARE(f.lbProgress0102->text(), count);
    QVERIFY(f.Cur() >= 0 && f.Cur() <= f.Max());
    QCOMPARE(barPercent(f), QStringView(percent).chopped(1).toInt());
}

void TestProgress::stepIsCheap()
{
    TProgress progress(poBar, true);
    TfmProgress &f = *progress.form();
    QVERIFY(QTest::qWaitForWindowExposed(&f));

    const int items = 1000;
    progress.InitialiseProgress(items);
    EventCounter counter;
    int coverChanges = 0;
    int lastCover = f.pnProgressOffset->width();
    int lastPercent = 0;
    int percentChanges = 0;
    for (int i = 1; i <= items; ++i) {
        counter.post();
        progress.StepProgress();
        // The labels follow every step.
        QCOMPARE(f.lbProgress0102->text(), QStringLiteral("%1/%2").arg(i).arg(items));
        const int p = TfmProgress::percentOf(i, items);
        QCOMPARE(f.lbProgress0101->text(), QStringLiteral("%1%").arg(p));
        QCOMPARE(barPercent(f), p);
        if (p != lastPercent)
            ++percentChanges;
        lastPercent = p;
        if (f.pnProgressOffset->width() != lastCover)
            ++coverChanges;
        lastCover = f.pnProgressOffset->width();
    }
    // Events are processed, and the cover moves, only when the whole percentage changes.
    QCOMPARE(percentChanges, 100);
    QCOMPARE(counter.processed, percentChanges);
    QCOMPARE(coverChanges, percentChanges);
    QCOMPARE(f.pnProgressOffset->width(), 0);

    // Steps that change nothing visible process nothing.
    counter.processed = 0;
    for (int i = 0; i < 50; ++i) {
        counter.post();
        progress.StepProgress();
    }
    QCOMPARE(counter.processed, 0);
    QCoreApplication::processEvents();
}

void TestProgress::panels_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<bool>("bar");
    QTest::addColumn<bool>("minorBeside");
    QTest::addColumn<int>("height");

    const int spin = poSpinner;
    const int bar = poBar;
    QTest::newRow("spinner") << spin << "" << 1 << true << false << false << 159;
    QTest::newRow("spinner becomes bar") << spin << "i10" << 2 << false << true << true << 159;
    QTest::newRow("spinner stays with no count") << spin << "i0" << 1 << true << false << false << 159;
    QTest::newRow("bar") << bar << "" << 2 << false << true << true << 159;
    QTest::newRow("both") << (spin | bar) << "" << 3 << true << true << false << 265;
    QTest::newRow("both stay both") << (spin | bar) << "i10 s" << 3 << true << true << false << 265;
    QTest::newRow("no option is both") << 0 << "" << 3 << true << true << false << 265;
    QTest::newRow("no panel") << bar << "y0" << 0 << false << false << false << 53;
    QTest::newRow("bar back to spinner by style only")
        << spin << "i10 y1" << 1 << true << false << false << 159;
}

void TestProgress::panels()
{
    QFETCH(int, options);
    QFETCH(QString, script);
    QFETCH(int, style);
    QFETCH(bool, spinner);
    QFETCH(bool, bar);
    QFETCH(bool, minorBeside);
    QFETCH(int, height);

    TProgress progress(TProgressOptions(options), false);
    TfmProgress &f = *progress.form();
    run(f, script);
    QCOMPARE(f.Style(), style);
    QCOMPARE(f.pnProgress1->isVisibleTo(&f), spinner);
    QCOMPARE(f.pnProgress2->isVisibleTo(&f), bar);
    QCOMPARE(f.lbMinorStatus2->isVisibleTo(&f), minorBeside);
    QCOMPARE(f.size(), QSize(431, height));
    QVERIFY(f.IsVisible());

    // Panels sit at the bottom, 106 pixels each, the bar lowest.
    const QRect inner = f.innerPanel->geometry();
    QCOMPARE(inner, QRect(1, 1, 429, height - 2));
    int bottom = inner.height();
    if (bar) {
        QCOMPARE(f.pnProgress2->geometry(), QRect(0, bottom - 106, 429, 106));
        bottom -= 106;
    }
    if (spinner)
        QCOMPARE(f.pnProgress1->geometry(), QRect(0, bottom - 106, 429, 106));
    QCOMPARE(f.pnProgress->geometry(), QRect(32, 26, 361, 27));
    QCOMPARE(f.imgSpin->geometry(), QRect(52, 25, 48, 48));
}

void TestProgress::statusTexts_data()
{
    QTest::addColumn<int>("debugLevel");
    QTest::addColumn<bool>("logged");

    QTest::newRow("debug level 0") << 0 << false;
    QTest::newRow("trace bit set") << 1 << true;
    QTest::newRow("other bits only") << 2 << false;
}

void TestProgress::statusTexts()
{
    QFETCH(int, debugLevel);
    QFETCH(bool, logged);

    RegistrySandbox sandbox;
    QVERIFY(sandbox.isValid());
    QTemporaryDir logDir;
    QVERIFY(logDir.isValid());
    qputenv("VQ32_LOG_DIR", QFile::encodeName(logDir.path()));
    {
        TVQ32Reg reg;
        reg.WriteInteger(QStringLiteral("Debug"), QStringLiteral("DebugLevel"), debugLevel);
    }
    InitialiseLog();

    {
        TProgress progress(poSpinner | poBar, true);
        TfmProgress &f = *progress.form();
        progress.setMinorStatus(QStringLiteral("Supplier 12 of 40"));
        QCOMPARE(f.lbMinorStatus1->text(), QStringLiteral("Supplier 12 of 40"));
        QCOMPARE(f.lbMinorStatus2->text(), QStringLiteral("Supplier 12 of 40"));
        // Bottom-aligned with the spinner.
        QCOMPARE(f.lbMinorStatus1->geometry().bottom(), f.imgSpin->geometry().bottom());

        progress.setMainStatus(QStringLiteral("Extracting Data"));
        QCOMPARE(f.lbBaseStatus->text(), QStringLiteral("Extracting Data"));
        QCOMPARE(f.lbMinorStatus1->text(), QStringLiteral("Please Wait"));
        QCOMPARE(f.lbMinorStatus2->text(), QStringLiteral("Please Wait"));
    }
    FinaliseLog();
    qunsetenv("VQ32_LOG_DIR");

    QString all;
    const auto files = QDir(logDir.path()).entryInfoList(QDir::Files);
    for (const QFileInfo &fi : files) {
        QFile file(fi.absoluteFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    QCOMPARE(all.contains(QStringLiteral("Extracting Data")), logged);
    QVERIFY(!all.contains(QStringLiteral("Supplier 12 of 40")));
}

void TestProgress::ownerShowsHidesAndDestroys()
{
    ProgressWindowFactory factory;
    std::unique_ptr<IProgress> display = factory.createProgress(poBar, true);
    auto *progress = dynamic_cast<TProgress *>(display.get());
    QVERIFY(progress);
    QPointer<TfmProgress> f = progress->form();
    QVERIFY(f->isVisible());
    QCOMPARE(f->Style(), 2);
    QVERIFY(f->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(f->windowTitle(), QStringLiteral("Progress"));
    const QPoint centre = f->screen()->geometry().center();
    QVERIFY(qAbs(f->geometry().center().x() - centre.x()) <= 1);
    QVERIFY(qAbs(f->geometry().center().y() - centre.y()) <= 1);

    progress->Hide();
    QVERIFY(!f->isVisible());
    progress->Show();
    QVERIFY(f->isVisible());
    progress->Close();
    QVERIFY(!f->isVisible());
    progress->Show();
    display.reset();
    QVERIFY(f.isNull());

    TProgress hidden(poSpinner, false);
    QVERIFY(!hidden.form()->isVisible());
}

void TestProgress::screenshots()
{
    TProgress bar(poBar, true);
    bar.setMinorStatus(QStringLiteral("Checking supplier 3 of 8"));
    bar.InitialiseProgress(8);
    for (int i = 0; i < 3; ++i)
        bar.StepProgress();
    QVERIFY(QTest::qWaitForWindowExposed(bar.form()));
    const QString barShot = testsupport::writeScreenshot(bar.form(), QStringLiteral("progress_bar"));
    bar.Hide();

    TProgress both(poSpinner | poBar, true);
    both.setMainStatus(QStringLiteral("Copying Data"));
    both.InitialiseProgress(40);
    for (int i = 0; i < 29; ++i)
        both.StepProgress();
    QVERIFY(QTest::qWaitForWindowExposed(both.form()));
    const QString bothShot = testsupport::writeScreenshot(both.form(), QStringLiteral("progress_both"));

    QCOMPARE(QImage(barShot).size(), QSize(431, 159));
    QCOMPARE(QImage(bothShot).size(), QSize(431, 265));
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
