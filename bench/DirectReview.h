#pragma once
// The product-review statements written directly on the Firebird OO API: one prepare per
// statement and many executes. The benchmarks compare the data layer and the steps with it.
#include "bench/ReviewSql.h"
#include "platform/sql/FbDateTime.h"

#include <QDate>
#include <QString>
#include <firebird/Interface.h>
#include <ibase.h>
#include <stdexcept>
#include <vector>

namespace benchreview
{

using namespace Firebird;

using namespace reviewsql;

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

} // namespace benchreview
