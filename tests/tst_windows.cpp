// Every window of the program at the default font, on the demo database: the windows that
// are to be centred sit at the centre of the wizard's screen, and no caption, title or value
// of the demo data is cut. Screenshots of each go to the screenshot folder.
#include "app/CleanseWorkflow.h"
#include "app/WorkingColumns.h"
#include "app/uMain.h"
#include "db/DemoDatabase.h"
#include "dialogs/frm_selectFromList.h"
#include "services/AdvDialogs.h"
#include "services/HouseStyle.h"
#include "services/frm_progress.h"
#include "services/uLog.h"
#include "services/uProgress.h"
#include "services/uVQ32Reg.h"
#include "support/TestSupport.h"
#include "support/UtilsTestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

/// Texts of `window` that do not fit their widget: labels, buttons and line edit hints.
QStringList cutTexts(QWidget *window)
{
    QStringList cut;
    for (QLabel *l : window->findChildren<QLabel *>()) {
        if (!l->isVisibleTo(window) || l->text().isEmpty())
            continue;
        const QRect r = l->contentsRect();
        const bool fits = l->wordWrap() ? l->heightForWidth(r.width()) <= r.height()
                                        : l->fontMetrics().horizontalAdvance(l->text()) <= r.width();
        if (!fits)
            cut << l->text();
    }
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
        const QString text = QString(b->text()).remove(QLatin1Char('&'));
        if (b->isVisibleTo(window) && !text.isEmpty() &&
            b->fontMetrics().horizontalAdvance(text) + 8 > b->width())
            cut << text;
    }
    for (QLineEdit *e : window->findChildren<QLineEdit *>()) {
        if (e->isVisibleTo(window) && !e->placeholderText().isEmpty() &&
            e->fontMetrics().horizontalAdvance(e->placeholderText()) + 8 > e->width())
            cut << e->placeholderText();
    }
    return cut;
}

/// Columns of `grid` whose title or some value is wider than the column.
QStringList cutColumns(TrDBGrid *grid)
{
    QStringList cut;
    for (int i = 0; i < grid->columnCount(); ++i) {
        if (grid->isColumnHidden(i))
            continue;
        if (grid->contentWidth(i) > grid->columnWidth(i))
            cut << QStringLiteral("%1 needs %2, has %3")
                       .arg(grid->columns(i)->displayTitle())
                       .arg(grid->contentWidth(i))
                       .arg(grid->columnWidth(i));
    }
    return cut;
}

/// Distance of the centre of `w` from the centre of `area`, in pixels.
int offCentre(const QWidget *w, const QRect &area)
{
    const QPoint d = w->frameGeometry().center() - area.center();
    return qMax(qAbs(d.x()), qAbs(d.y()));
}

void clickCell(TrDBGrid *grid, int row, int column)
{
    const QModelIndex idx = grid->model()->index(row, column);
    grid->scrollTo(idx);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(idx).center());
}

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TempServicesEnv> env;
    QString demoPath;

private slots:
    void initTestCase()
    {
        installDialogNoticeSink();
        env = std::make_unique<testsupport::TempServicesEnv>();
        QVERIFY(env->isValid());
        InitialiseLog();
        demoPath = env->path() + QStringLiteral("/demo-store.fdb");
        DemoOptions options;
        options.scale = 0.02;
        options.asOf = QDate(2026, 3, 1);
        try {
            demodb::createDemoDatabase(demoPath, options);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    void cleanupTestCase()
    {
        FinaliseLog();
        env.reset();
    }

    void houseFontIsMetricClose()
    {
        const QString family = QFontInfo(housestyle::font(13)).family();
        QVERIFY2(family == QLatin1String("Segoe UI") || family == QLatin1String("Liberation Sans"),
                 qPrintable(family + QStringLiteral(" is used: install fonts-liberation2")));
        // The measure agrees with the one behind the Segoe UI reference: Liberation Sans has
        // Arial's metrics, for which the Capsize collection gives 913 units of 2048.
        QFont liberation(QStringLiteral("Liberation Sans"));
        liberation.setPixelSize(2048);
        const double arial = housestyle::averageCharWidth(liberation);
        QVERIFY2(qAbs(arial - 913) / 913 < 0.015, qPrintable(QString::number(arial)));
        QVERIFY2(qAbs(housestyle::widthScale() - 1) < 0.03,
                 qPrintable(QString::number(housestyle::widthScale())));
    }

    void everyWindowCentredAndUncut()
    {
        {
            TVQ32Reg reg;
            reg.registerDatabase(QStringLiteral("Demo Store"), demoPath);
            reg.registerDatabase(QStringLiteral("Demo Store (copy)"), demoPath);
        }
        cleanse::TfmMain fm;
        fm.workflow().setAsOf(QDate(2026, 3, 1));
        QRect screen;
        bool chooserChecked = false;
        // Several databases registered: the "Database Selection" chooser comes first.
        testsupport::whenModal([&](QWidget *w) {
            auto *chooser = qobject_cast<TfmSelectFromList *>(w);
            if (!chooser) {
                w->close();
                return;
            }
            QCOMPARE(chooser->Header1(), QStringLiteral("Database Selection"));
            QVERIFY2(offCentre(chooser, fm.screen()->geometry()) <= 1,
                     qPrintable(QStringLiteral("chooser at %1,%2").arg(chooser->x()).arg(chooser->y())));
            QCOMPARE(cutTexts(chooser), QStringList());
            QCOMPARE(cutColumns(chooser->sg1), QStringList());
            testsupport::writeScreenshot(chooser, QStringLiteral("windows-database-selection"));
            clickCell(chooser->sg1, 0, 0);
            chooser->cmOk->click();
            chooserChecked = true;
        });
        QSignalSpy started(&fm, &cleanse::TfmMain::started);
        fm.show();
        QVERIFY(started.wait(20000));
        QVERIFY(chooserChecked);
        QVERIFY(fm.workflow().conx().connected());
        screen = fm.screen()->availableGeometry();
        QVERIFY(offCentre(&fm, screen) <= 1);
        QCOMPARE(cutTexts(&fm), QStringList());
        testsupport::writeScreenshot(&fm, QStringLiteral("windows-wizard-0-start"));

        fm.cmNext->click();
        QCOMPARE(fm.state(), 1);
        QVERIFY(fm.workflow().working().cdsSup().recordCount() > 0);
        QCOMPARE(cutTexts(&fm), QStringList());
        QCOMPARE(cutColumns(fm.gSup), QStringList());
        testsupport::writeScreenshot(&fm, QStringLiteral("windows-wizard-1-suppliers"));

        fm.cmNext->click();
        QCOMPARE(fm.state(), 2);
        QVERIFY(fm.gPrd->isVisible());
        QCOMPARE(cutTexts(&fm), QStringList());
        QCOMPARE(cutColumns(fm.gPrd), QStringList());
        testsupport::writeScreenshot(&fm, QStringLiteral("windows-wizard-2-products"));

        // A product with several alternatives opens the "Supplier Selection" chooser.
        MemTable &prd = fm.workflow().working().cdsPrd();
        int row = -1;
        for (prd.first(); !prd.eof(); prd.next())
            if (prd.fieldByName(cleanse::col::kAlternativeCount).asInteger() > 1) {
                row = prd.recNo() - 1;
                break;
            }
        QVERIFY2(row >= 0, "the demo data has no product with several alternatives");
        bool supplierChooser = false;
        testsupport::whenModal([&](QWidget *w) {
            auto *chooser = qobject_cast<TfmSelectFromList *>(w);
            if (!chooser) {
                w->close();
                return;
            }
            QCOMPARE(chooser->Header1(), QStringLiteral("Supplier Selection"));
            QVERIFY(offCentre(chooser, fm.screen()->geometry()) <= 1);
            QCOMPARE(cutTexts(chooser), QStringList());
            QCOMPARE(cutColumns(chooser->sg1), QStringList());
            testsupport::writeScreenshot(chooser, QStringLiteral("windows-supplier-selection"));
            chooser->LMDButton2->click();
            supplierChooser = true;
        });
        clickCell(fm.gPrd, row, fm.gPrd->columnByField(cleanse::col::kSupplier)->index());
        QVERIFY(supplierChooser);

        // The quick filter window (not centred: it opens where new windows open).
        QTest::keyClick(fm.gPrd, Qt::Key_F3);
        QTRY_VERIFY(fm.gPrd->filterForm() && fm.gPrd->filterForm()->isVisible());
        QCOMPARE(cutTexts(fm.gPrd->filterForm()), QStringList());
        testsupport::writeScreenshot(fm.gPrd->filterForm(), QStringLiteral("windows-filter"));
        fm.gPrd->CloseFilterForm();

        // The confirmation box.
        bool boxChecked = false;
        testsupport::whenModal([&](QWidget *w) {
            QVERIFY(offCentre(w, fm.screen()->geometry()) <= 1);
            QCOMPARE(cutTexts(w), QStringList());
            testsupport::writeScreenshot(w, QStringLiteral("windows-confirmation"));
            boxChecked = true;
            if (!testsupport::clickButton(w, QStringLiteral("No")))
                w->close();
        });
        fm.cmNext->click();
        QVERIFY(boxChecked);
        QCOMPARE(fm.state(), 2);

        // The progress window the steps show.
        TProgress progress(TProgressOptions(poBar | poSpinner), true);
        progress.InitialiseProgress(445);
        for (int i = 0; i < 200; ++i)
            progress.StepProgress();
        progress.setMainStatus(QStringLiteral("Copying Data"));
        QVERIFY(offCentre(progress.form(), fm.screen()->geometry()) <= 1);
        QCOMPARE(cutTexts(progress.form()), QStringList());
        testsupport::writeScreenshot(progress.form(), QStringLiteral("windows-progress"));
    }

    // With the wizard on another screen than the primary one, the windows opened over it are
    // centred on the wizard's screen.
    void centredOnTheWizardsScreen()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("two screens are set up on the offscreen platform only");
        QVERIFY2(screens.size() >= 2, "the offscreen platform did not take its two-screen configuration");
        QWidget wizard;
        wizard.resize(400, 300);
        wizard.setScreen(screens.at(1));
        wizard.move(screens.at(1)->geometry().center() - QPoint(200, 150));
        wizard.show();
        wizard.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&wizard));
        QCOMPARE(wizard.screen(), screens.at(1));
        const QRect second = screens.at(1)->geometry();

        int boxOffCentre = -1;
        testsupport::whenModal([&](QWidget *w) {
            boxOffCentre = offCentre(w, second);
            w->close();
        });
        AdvInfoDlg(QStringLiteral("On the second screen"));
        QVERIFY2(boxOffCentre >= 0 && boxOffCentre <= 1, qPrintable(QString::number(boxOffCentre)));

        int chooserOffCentre = -1;
        testsupport::whenModal([&](QWidget *w) {
            chooserOffCentre = offCentre(w, second);
            w->close();
        });
        QStringList entries{QStringLiteral("0@N@One")};
        ShowSelectList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"), entries);
        QVERIFY2(chooserOffCentre >= 0 && chooserOffCentre <= 1,
                 qPrintable(QString::number(chooserOffCentre)));

        TProgress progress(TProgressOptions(poBar), true);
        QVERIFY(offCentre(progress.form(), second) <= 1);
    }
};

int main(int argc, char *argv[])
{
    // Two screens side by side, so windows can be seen to open on the wizard's screen.
    QTemporaryDir config;
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && config.isValid()) {
        QFile f(config.filePath(QStringLiteral("screens.json")));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(R"({"screens": [
                {"name": "first", "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96,
                 "logicalBaseDpi": 96, "dpr": 1},
                {"name": "second", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
                 "logicalBaseDpi": 96, "dpr": 1}]})");
            f.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(f.fileName()));
        }
    }
    QApplication app(argc, argv);
    TestWindows tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_windows.moc"
