// The command line's progress line: drawn in place on a terminal, nothing elsewhere.
#include "services/TerminalProgress.h"

#include <QTest>
#include <cstdio>

namespace
{

/// Runs `work` against a factory writing to a temporary file and returns what it wrote.
template <class F> QByteArray drawn(bool terminal, F work)
{
    std::FILE *f = std::tmpfile();
    if (!f)
        return "no temporary file";
    {
        TerminalProgressFactory factory(f, terminal);
        factory.setStep(QStringLiteral("Supplier list"), QStringLiteral("lines"));
        work(factory);
    }
    QByteArray out(std::ftell(f), '\0');
    std::rewind(f);
    const size_t n = std::fread(out.data(), 1, size_t(out.size()), f);
    std::fclose(f);
    out.truncate(qsizetype(n));
    return out;
}

} // namespace

class TestTerminalProgress : public QObject
{
    Q_OBJECT

private slots:
    void lineAndItsRedraws_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<QByteArray>("last");
        QTest::addColumn<int>("redraws"); // \r count: start, one per whole percent changed
        QTest::newRow("four lines") << 4
                                    << QByteArray("\r"
                                                  "Supplier list [########################] 100% 4/4 lines")
                                    << 5;
        QTest::newRow("445 lines, a hundred redraws at most")
            << 445 << QByteArray("\rSupplier list [########################] 100% 445/445 lines") << 101;
        QTest::newRow("nothing to count")
            << 0 << QByteArray("\rSupplier list [........................]   0% 0/0 lines") << 1;
    }
    void lineAndItsRedraws()
    {
        QFETCH(int, items);
        QFETCH(QByteArray, last);
        QFETCH(int, redraws);
        const QByteArray out = drawn(true, [items](TerminalProgressFactory &factory) {
            auto p = factory.createProgress(poBar, true);
            p->InitialiseProgress(items);
            for (int i = 0; i < items; ++i)
                p->StepProgress();
            p->StepProgress(); // one too many stays at the end
        });
        QCOMPARE(out.count('\r'), redraws);
        QVERIFY2(out.endsWith(last + "\033[K\n"), out.right(120).constData());
    }

    void halfWay()
    {
        const QByteArray out = drawn(true, [](TerminalProgressFactory &factory) {
            factory.setStep(QStringLiteral("Affected products"), QStringLiteral("suppliers"));
            auto p = factory.createProgress(poBar, true);
            p->InitialiseProgress(10);
            for (int i = 0; i < 5; ++i)
                p->StepProgress();
        });
        QVERIFY2(out.contains("\rAffected products [############............]  50% 5/10 suppliers\033[K"),
                 out.constData());
    }

    void silentWithoutATerminal()
    {
        const QByteArray out = drawn(false, [](TerminalProgressFactory &factory) {
            QVERIFY(!factory.drawing());
            auto p = factory.createProgress(poBar, true);
            p->InitialiseProgress(3);
            p->StepProgress();
            p->setMainStatus(QStringLiteral("status"));
        });
        QCOMPARE(out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestTerminalProgress)
#include "tst_terminalProgress.moc"
