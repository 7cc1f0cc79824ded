#include "services/Notice.h"

#include <QTest>

class RecordingSink final : public INoticeSink
{
public:
    QStringList seen;
    void showError(const QString &m) override { seen << QStringLiteral("E:") + m; }
    void showInfo(const QString &m) override { seen << QStringLiteral("I:") + m; }
    int confirm(const QString &m) override
    {
        seen << QStringLiteral("Q:") + m;
        return 6;
    }
};

class TestNotice : public QObject
{
    Q_OBJECT
private slots:
    void routesToInstalledSinkAndBack()
    {
        RecordingSink sink;
        setNoticeSink(&sink);
        noticeError(QStringLiteral("bad"));
        noticeInfo(QStringLiteral("fyi"));
        QCOMPARE(noticeConfirm(QStringLiteral("sure?")), 6);
        QCOMPARE(sink.seen, QStringList({"E:bad", "I:fyi", "Q:sure?"}));
        setNoticeSink(nullptr);
        QCOMPARE(noticeConfirm(QStringLiteral("again?")), 7);
        QCOMPARE(sink.seen.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestNotice)
#include "tst_notice.moc"
