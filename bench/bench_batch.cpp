// The review's per-product reads (alternative suppliers, twelve-month sales) for every active
// product of a store, one statement per product against one batch of products per round trip.
// Run it under `strace -f -c -e trace=sendto` against a server path to count round trips.
//
//   bench_batch --db PATH [--one-by-one]
//
// The user is ISC_USER (default SYSDBA), the password ISC_PASSWORD. Prints the products read,
// their alternatives and sales, and the wall seconds.
#include "db/CleanseBatch.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--db"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: bench_batch --db PATH [--one-by-one]\n");
        return 2;
    }
    const bool oneByOne = args.contains(QStringLiteral("--one-by-one"));
    try {
        FbConnection conx;
        conx.setParam(QStringLiteral("database"), args.at(at + 1));
        conx.connect();
        FbReadTransaction read(conx);
        QList<std::pair<qint64, qint64>> products;
        QList<qint64> sids;
        FbQuery q(conx);
        q.setSQL(QStringLiteral("select p.SID, d.SUPP_ID from TBL_PRODUCTS p join TBL_PRODUCT_DETAILS d on "
                                "d.CID = p.CURRENT_CID where p.IS_ACTIVE = 'Y'"));
        for (q.open(); !q.eof(); q.next()) {
            products.append({q.fields(0).asInteger(), q.fields(1).asInteger()});
            sids.append(q.fields(0).asInteger());
        }
        q.close();
        const double to = QDate(1899, 12, 30).daysTo(QDate::currentDate());
        const double from = to - 365;
        QElapsedTimer timer;
        timer.start();
        qint64 alternatives = 0;
        double sales = 0;
        if (oneByOne) {
            for (const auto &[sid, supplier] : products) {
                q.close();
                q.setSQL(QString::fromLatin1(cleansedb::kAlternativeSuppliers));
                q.params(0).setAsInteger(sid);
                q.params(1).setAsInteger(supplier);
                for (q.open(); !q.eof(); q.next())
                    ++alternatives;
                q.close();
                q.setSQL(QString::fromLatin1(cleansedb::kSales12Months));
                q.params(0).setAsInteger(sid);
                q.params(1).setAsDateTime(from);
                q.params(2).setAsDateTime(to);
                q.open();
                sales += q.eof() ? 0.0 : q.fields(0).asFloat();
                q.close();
            }
        } else {
            for (const QList<qint64> &ids : cleansedb::alternativeSuppliers(conx, products))
                alternatives += ids.size();
            for (double s : cleansedb::sales12Months(conx, sids, from, to))
                sales += s;
        }
        std::printf("products %lld alternatives %lld sales %.3f wall %.3f s\n", qint64(products.size()),
                    alternatives, sales, double(timer.nsecsElapsed()) / 1e9);
    } catch (const FbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
