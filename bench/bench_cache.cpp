// The page cache the embedded engine gives a connection that asks for PAGES buffers, and the
// page reads, writes and fetches of a full read of the store's products and their details on
// it. Run it as the first attachment of a fresh process (it is the only one here).
//
//   bench_cache --db PATH [--buffers PAGES]
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--db"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: bench_cache --db PATH [--buffers PAGES]\n");
        return 2;
    }
    const qsizetype b = args.indexOf(QStringLiteral("--buffers"));
    try {
        FbConnection conx;
        conx.setParam(QStringLiteral("database"), args.at(at + 1));
        if (b > 0 && b + 1 < args.size())
            conx.setParam(QStringLiteral("PageBuffers"), args.at(b + 1));
        conx.connect();
        FbReadTransaction read(conx);
        FbQuery q(conx);
        q.setSQL(QStringLiteral(
            "select count(*) from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d on d.SID = p.SID"));
        q.open();
        const qint64 rows = q.fields(0).asInteger();
        q.close();
        q.setSQL(
            QStringLiteral("select d.MON$PAGE_BUFFERS, d.MON$PAGE_SIZE, i.MON$PAGE_READS, i.MON$PAGE_WRITES, "
                           "i.MON$PAGE_FETCHES from MON$DATABASE d join MON$IO_STATS i on i.MON$STAT_ID = "
                           "d.MON$STAT_ID"));
        q.open();
        std::printf(
            "page buffers %lld (page size %lld); rows %lld; page reads %lld, writes %lld, fetches %lld\n",
            q.fields(0).asInteger(), q.fields(1).asInteger(), rows, q.fields(2).asInteger(),
            q.fields(3).asInteger(), q.fields(4).asInteger());
    } catch (const FbError &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
