// The product-review statements through the data layer against the same work
// written directly on the Firebird OO API, on a scale-1 demo database (embedded).
//
//   bench_sql [--db PATH] [--iterations N] [--rounds R] [--scale S]
//
// Without --db a demo database is built in a temporary folder first. The work is
// the review step's: per supplier the product listing, and per listed product
// (N of them, default 20,000) the count of alternative suppliers and the
// twelve-month sales sum, with the text of the reused query replaced each time.
#include "db/DemoDatabase.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbDateTime.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <firebird/Interface.h>
#include <functional>
#include <ibase.h>
#include <stdexcept>
#include <vector>

using namespace Firebird;

namespace
{

const char *ListingSql =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n"
    " join TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n"
    " where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'";
const char *CountSql =
    "select count(distinct SUPP_ID) from TBL_PRODUCT_DETAILS\r\n"
    " where SID = :SID and SUPP_ID is distinct from :SUP and IS_ACTIVE = 'Y' and SPECIAL_OFFER = 'N'";
const char *SalesSql =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = :SID and TRANS_DATE between :DAT1 and :DAT2";

// One supplier of the review: its listing, then count and sales per listed product.
struct Work {
    int supplier;
    std::vector<int> sids;
};

struct Totals {
    qint64 rows = 0;
    qint64 count = 0;
    double sales = 0;
    bool operator==(const Totals &o) const { return rows == o.rows && count == o.count && sales == o.sales; }
};

double day(const QDate &d)
{
    return double(QDate(1899, 12, 30).daysTo(d));
}

// --- through the layer, as the review step does it ------------------------------------------

Totals viaLayer(FbConnection &conx, const std::vector<Work> &work, double dat1, double dat2)
{
    FbQuery q1(conx);
    FbQuery q2(conx);
    Totals t;
    for (const Work &w : work) {
        q1.close();
        q1.setSQL(ListingSql);
        q1.params(0).setAsInteger(w.supplier);
        q1.open();
        size_t listed = 0;
        while (!q1.eof() && listed < w.sids.size()) {
            const qint64 sid = q1.fieldByName("SID").asInteger();
            q1.fieldByName("CID").asInteger();
            q1.fieldByName("SKU").asInteger();
            q1.fieldByName("DESCRIPTION").asString();
            q1.fieldByName("COMPANY").asString();
            q1.fieldByName("PRODUCT_CODE").asString();
            q1.fieldByName("SELL_PRICE").asFloat();
            ++t.rows;
            ++listed;

            q2.close();
            q2.setSQL(CountSql);
            q2.params(0).setAsInteger(sid);
            q2.params(1).setAsInteger(w.supplier);
            q2.open();
            t.count += q2.fields(0).asInteger();
            q2.close();

            q2.setSQL(SalesSql);
            q2.paramByName("SID").setAsInteger(sid);
            q2.paramByName("DAT1").setAsDateTime(dat1);
            q2.paramByName("DAT2").setAsDateTime(dat2);
            q2.open();
            t.sales += q2.fields(0).asFloat();
            q2.close();
            q1.next();
        }
        q1.close();
    }
    return t;
}

// --- directly on the OO API -------------------------------------------------------------------

class Direct
{
public:
    explicit Direct(const QString &path)
        : fMaster(fb_get_master_interface()), fStatus(fMaster->getStatus()), fSt(fStatus)
    {
        IUtil *util = fMaster->getUtilInterface();
        fUtil = util;
        IXpbBuilder *dpb = util->getXpbBuilder(&fSt, IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&fSt, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&fSt, isc_dpb_lc_ctype, "UTF8");
        check();
        IProvider *prov = fMaster->getDispatcher();
        const QByteArray p = path.toUtf8();
        fAtt = prov->attachDatabase(&fSt, p.constData(), dpb->getBufferLength(&fSt), dpb->getBuffer(&fSt));
        check();
        dpb->dispose();
        prov->release();
        IXpbBuilder *tpb = util->getXpbBuilder(&fSt, IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&fSt, isc_tpb_read);
        tpb->insertTag(&fSt, isc_tpb_read_committed);
        tpb->insertTag(&fSt, isc_tpb_rec_version);
        tpb->insertTag(&fSt, isc_tpb_wait);
        tpb->insertInt(&fSt, isc_tpb_lock_timeout, 10);
        check();
        const unsigned char *b = tpb->getBuffer(&fSt);
        fTpb.assign(b, b + tpb->getBufferLength(&fSt));
        tpb->dispose();
    }
    ~Direct()
    {
        if (fAtt)
            fAtt->detach(&fSt);
        fStatus->dispose();
    }

    // One prepare of each statement, many executes; fresh prepares on every use when `fresh`.
    Totals run(const std::vector<Work> &work, double dat1, double dat2, bool fresh, bool oneTransaction)
    {
        Totals t;
        Stmt listing, count, sales;
        ITransaction *shared = oneTransaction ? begin() : nullptr;
        auto ready = [&](Stmt &s, const char *sql, ITransaction *tra) {
            if (!s.stmt || fresh)
                prepare(s, sql, tra);
        };
        for (const Work &w : work) {
            ITransaction *ltra = shared ? shared : begin();
            ready(listing, ListingSql, ltra);
            setInt(listing, 0, w.supplier);
            IResultSet *lrs =
                listing.stmt->openCursor(&fSt, ltra, listing.in, listing.inBuf.data(), listing.out, 0);
            check();
            size_t listed = 0;
            while (listed < w.sids.size() &&
                   lrs->fetchNext(&fSt, listing.outBuf.data()) == IStatus::RESULT_OK) {
                const qint64 sid = getInt(listing, listing.sid);
                getInt(listing, listing.cid);
                getInt(listing, listing.sku);
                getText(listing, listing.descr);
                getText(listing, listing.company);
                getText(listing, listing.code);
                getScaled(listing, listing.price);
                ++t.rows;
                ++listed;
                {
                    ITransaction *tra = shared ? shared : begin();
                    ready(count, CountSql, tra);
                    setInt(count, 0, sid);
                    setInt(count, 1, w.supplier);
                    IResultSet *rs =
                        count.stmt->openCursor(&fSt, tra, count.in, count.inBuf.data(), count.out, 0);
                    check();
                    if (rs->fetchNext(&fSt, count.outBuf.data()) == IStatus::RESULT_OK)
                        t.count += getInt(count, 0);
                    rs->close(&fSt);
                    check();
                    finish(count, tra, shared, fresh);
                }
                {
                    ITransaction *tra = shared ? shared : begin();
                    ready(sales, SalesSql, tra);
                    setInt(sales, 0, sid);
                    setStamp(sales, 1, dat1);
                    setStamp(sales, 2, dat2);
                    IResultSet *rs =
                        sales.stmt->openCursor(&fSt, tra, sales.in, sales.inBuf.data(), sales.out, 0);
                    check();
                    if (rs->fetchNext(&fSt, sales.outBuf.data()) == IStatus::RESULT_OK)
                        t.sales += getScaled(sales, 0);
                    rs->close(&fSt);
                    check();
                    finish(sales, tra, shared, fresh);
                }
            }
            check();
            lrs->close(&fSt);
            check();
            finish(listing, ltra, shared, fresh);
        }
        if (shared) {
            shared->commit(&fSt);
            check();
        }
        for (Stmt *s : {&listing, &count, &sales})
            release(*s);
        return t;
    }

private:
    struct Stmt {
        IStatement *stmt = nullptr;
        IMessageMetadata *in = nullptr;
        IMessageMetadata *out = nullptr;
        std::vector<unsigned char> inBuf, outBuf;
        std::vector<unsigned> inOff, inNull, outOff, outNull, outType;
        std::vector<int> outScale;
        unsigned sid = 0, cid = 0, sku = 0, descr = 0, company = 0, code = 0, price = 0;
    };

    void check()
    {
        if (fSt.getState() & IStatus::STATE_ERRORS) {
            char buf[2048];
            fUtil->formatStatus(buf, sizeof buf, &fSt);
            throw std::runtime_error(buf);
        }
    }
    ITransaction *begin()
    {
        ITransaction *t = fAtt->startTransaction(&fSt, unsigned(fTpb.size()), fTpb.data());
        check();
        return t;
    }
    void finish(Stmt &s, ITransaction *tra, ITransaction *shared, bool fresh)
    {
        if (!shared) {
            tra->commit(&fSt);
            check();
        }
        if (fresh)
            release(s);
    }
    void release(Stmt &s)
    {
        if (s.in)
            s.in->release();
        if (s.out)
            s.out->release();
        if (s.stmt)
            s.stmt->free(&fSt);
        s = Stmt();
    }
    void prepare(Stmt &s, const char *named, ITransaction *tra)
    {
        release(s);
        // The same text the layer sends: named markers replaced by '?'.
        QByteArray sql(named);
        for (const char *n : {":SUP", ":SID", ":DAT1", ":DAT2"})
            sql.replace(n, "?");
        s.stmt = fAtt->prepare(&fSt, tra, 0, sql.constData(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        check();
        s.in = s.stmt->getInputMetadata(&fSt);
        s.out = s.stmt->getOutputMetadata(&fSt);
        check();
        s.inBuf.assign(s.in->getMessageLength(&fSt), 0);
        s.outBuf.assign(s.out->getMessageLength(&fSt), 0);
        for (unsigned i = 0; i < s.in->getCount(&fSt); ++i) {
            s.inOff.push_back(s.in->getOffset(&fSt, i));
            s.inNull.push_back(s.in->getNullOffset(&fSt, i));
        }
        const unsigned n = s.out->getCount(&fSt);
        for (unsigned i = 0; i < n; ++i) {
            s.outOff.push_back(s.out->getOffset(&fSt, i));
            s.outNull.push_back(s.out->getNullOffset(&fSt, i));
            s.outType.push_back(s.out->getType(&fSt, i) & ~1u);
            s.outScale.push_back(s.out->getScale(&fSt, i));
        }
        // Column positions by name, looked up once (first of equal names).
        auto find = [&](const char *name) {
            for (unsigned i = 0; i < n; ++i)
                if (qstrcmp(s.out->getAlias(&fSt, i), name) == 0)
                    return i;
            return 0u;
        };
        s.sid = find("SID");
        s.cid = find("CID");
        s.sku = find("SKU");
        s.descr = find("DESCRIPTION");
        s.company = find("COMPANY");
        s.code = find("PRODUCT_CODE");
        s.price = find("SELL_PRICE");
        check();
    }
    static void setInt(Stmt &s, unsigned i, qint64 v)
    {
        *reinterpret_cast<short *>(&s.inBuf[s.inNull[i]]) = 0;
        *reinterpret_cast<ISC_LONG *>(&s.inBuf[s.inOff[i]]) = ISC_LONG(v);
    }
    static void setStamp(Stmt &s, unsigned i, double days)
    {
        const fbdt::IscStamp st = fbdt::toIsc(days);
        *reinterpret_cast<short *>(&s.inBuf[s.inNull[i]]) = 0;
        auto *ts = reinterpret_cast<ISC_TIMESTAMP *>(&s.inBuf[s.inOff[i]]);
        ts->timestamp_date = st.date;
        ts->timestamp_time = st.time;
    }
    static qint64 getInt(const Stmt &s, unsigned i)
    {
        if (*reinterpret_cast<const short *>(&s.outBuf[s.outNull[i]]))
            return 0;
        const unsigned char *p = &s.outBuf[s.outOff[i]];
        return s.outType[i] == SQL_INT64 ? *reinterpret_cast<const ISC_INT64 *>(p)
                                         : *reinterpret_cast<const ISC_LONG *>(p);
    }
    static double getScaled(const Stmt &s, unsigned i)
    {
        if (*reinterpret_cast<const short *>(&s.outBuf[s.outNull[i]]))
            return 0;
        qint64 div = 1;
        for (int k = s.outScale[i]; k < 0; ++k)
            div *= 10;
        return double(*reinterpret_cast<const ISC_INT64 *>(&s.outBuf[s.outOff[i]])) / double(div);
    }
    static QString getText(const Stmt &s, unsigned i)
    {
        if (*reinterpret_cast<const short *>(&s.outBuf[s.outNull[i]]))
            return QString();
        const unsigned char *p = &s.outBuf[s.outOff[i]];
        return QString::fromUtf8(reinterpret_cast<const char *>(p) + 2,
                                 *reinterpret_cast<const ISC_USHORT *>(p));
    }

    IMaster *fMaster;
    IStatus *fStatus;
    CheckStatusWrapper fSt;
    IUtil *fUtil = nullptr;
    IAttachment *fAtt = nullptr;
    std::vector<unsigned char> fTpb;
};

template <typename F> double seconds(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e9;
}

// CPU time of this process (the embedded engine runs inside it), which other
// programs on a busy machine do not inflate.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString path;
    int iterations = 20000;
    int rounds = 3;
    double scale = 1.0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--db" && i + 1 < args.size())
            path = args[++i];
        else if (args[i] == "--iterations" && i + 1 < args.size())
            iterations = args[++i].toInt();
        else if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == "--scale" && i + 1 < args.size())
            scale = args[++i].toDouble();
        else {
            std::fprintf(stderr, "usage: bench_sql [--db PATH] [--iterations N] [--rounds R] [--scale S]\n");
            return 2;
        }
    }

    try {
        QTemporaryDir dir;
        const QDate asOf(2025, 3, 15);
        if (path.isEmpty()) {
            path = dir.filePath("bench.fdb");
            DemoOptions o;
            o.scale = scale;
            o.asOf = asOf;
            DemoSummary s;
            const double t = seconds([&] { s = demodb::createDemoDatabase(path, o); });
            std::printf(
                "demo database, scale %g: %d suppliers, %d products, %d sales lines, built in %.1f s\n",
                scale, s.suppliers, s.products, s.salesLines, t);
        }

        FbConnection conx;
        conx.setParam("database", path);
        conx.connect();

        // The review step's own shape: suppliers in order, each listed product in turn,
        // until `iterations` products have had their count and sales read.
        std::vector<Work> work;
        {
            std::vector<int> suppliers;
            FbQuery q(conx);
            q.setSQL("select SUPP_ID from TBL_SUPPLIERS order by SUPP_ID");
            for (q.open(); !q.eof(); q.next())
                suppliers.push_back(int(q.fields(0).asInteger()));
            FbQuery l(conx);
            l.setSQL(ListingSql);
            int total = 0;
            for (size_t i = 0; total < iterations; i = (i + 1) % suppliers.size()) {
                Work w{suppliers[i], {}};
                l.params(0).setAsInteger(suppliers[i]);
                for (l.open(); !l.eof() && total < iterations; l.next(), ++total)
                    w.sids.push_back(int(l.fieldByName("SID").asInteger()));
                l.close();
                if (!w.sids.empty())
                    work.push_back(std::move(w));
            }
        }
        const double dat1 = day(asOf.addMonths(-12));
        const double dat2 = day(asOf);

        // Warm both paths up (page cache, metadata) before timing.
        const std::vector<Work> warm(work.begin(), work.begin() + std::min<size_t>(work.size(), 20));
        viaLayer(conx, warm, dat1, dat2);
        Direct direct(path);
        direct.run(warm, dat1, dat2, false, false);

        FbConnection noCache;
        noCache.setParam("database", path);
        noCache.setParam("StatementCacheSize", "0");
        noCache.connect();

        // The machine may be busy: every variant runs `rounds` times, interleaved, and
        // the best time of each is reported.
        struct Variant {
            Variant(const char *n, std::function<Totals()> r) : name(n), run(std::move(r)) {}
            const char *name;
            std::function<Totals()> run;
            double best = 1e300;
            double bestCpu = 1e300;
            Totals result;
        };
        std::vector<Variant> variants = {
            {"layer, auto-commit (as the steps run)", [&] { return viaLayer(conx, work, dat1, dat2); }},
            {"direct OO API, one prepare, same transactions",
             [&] { return direct.run(work, dat1, dat2, false, false); }},
            {"direct OO API, fresh prepare per execution",
             [&] { return direct.run(work, dat1, dat2, true, false); }},
            {"layer without statement cache", [&] { return viaLayer(noCache, work, dat1, dat2); }},
            {"layer, one explicit transaction",
             [&] {
                 conx.startTransaction();
                 const Totals t = viaLayer(conx, work, dat1, dat2);
                 conx.commit();
                 return t;
             }},
            {"direct OO API, one transaction", [&] { return direct.run(work, dat1, dat2, false, true); }},
        };
        for (int r = 0; r < rounds; ++r)
            for (Variant &v : variants) {
                const double c0 = cpuSeconds();
                const double t = seconds([&] { v.result = v.run(); });
                v.best = std::min(v.best, t);
                v.bestCpu = std::min(v.bestCpu, cpuSeconds() - c0);
            }
        for (const Variant &v : variants)
            if (!(v.result == variants[0].result))
                throw std::runtime_error("the variants read different results");

        const Totals &t = variants[0].result;
        std::printf(
            "%d products reviewed in %zu supplier listings: %d listing, %d count and %d sales executions;"
            " best of %d rounds\n",
            int(t.rows), work.size(), int(work.size()), int(t.rows), int(t.rows), rounds);
        std::printf("  %-48s %10s %10s %12s\n", "", "wall s", "CPU s", "CPU us/prod");
        for (const Variant &v : variants)
            std::printf("  %-48s %10.3f %10.3f %12.1f\n", v.name, v.best, v.bestCpu,
                        v.bestCpu / double(t.rows) * 1e6);
        auto ratio = [&](size_t a, size_t b, const char *what) {
            std::printf("  %-48s %10.3f %10.3f\n", what, variants[a].best / variants[b].best,
                        variants[a].bestCpu / variants[b].bestCpu);
        };
        ratio(0, 1, "ratio layer / direct (auto-commit)");
        ratio(4, 5, "ratio layer / direct (one transaction)");
        ratio(3, 0, "layer without / with statement cache");
        ratio(2, 1, "direct fresh prepare / one prepare");
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sql: %s\n", e.what());
        return 1;
    }
}
