/*
 * Runs a set of simulated tills against a database, each on its own thread and connection, and
 * reduces their recorded sales to a summary. start() stamps fStarted and sizes fSales before it
 * launches the threads. Each runTill thread waits on fWake until its next scheduled sale or the
 * deadline, then builds random lines and retries sellOnce until the sale commits or gives up. It
 * records each sale only in its own fSales slot. fMutex and fWake are shared for the stop flag,
 * the committed count and the error list, and stop() joins every thread before it merges the
 * slots.
 */
#include "tills/TillSimulator.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <algorithm>
#include <random>
#include <utility>

namespace tills
{

namespace
{

using Clock = std::chrono::steady_clock;

// The left join still returns a row, with null SUPP_ID and price, for a product without details;
// an unknown SID returns no row, so eof() is true.
const QString LookupSql =
    QStringLiteral("select d.SUPP_ID, d.SELL_PRICE from TBL_PRODUCTS p "
                   "left join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID where p.SID = :SID");
// The returning clause hands back the generated LINE_ID and the stored TRANS_DATE, read as fields
// 0 and 1, without a second query.
const QString InsertSql = QStringLiteral(
    "insert into TBL_SALES_LINES (LINE_ID, SALE_NO, SID, QTY, UNIT_PRICE, TRANS_DATE, TILL_NO) "
    "values (gen_id(GEN_LINE_ID, 1), :SALE_NO, :SID, :QTY, :UNIT_PRICE, current_timestamp, :TILL_NO) "
    "returning LINE_ID, TRANS_DATE");
// Decrements in place, so concurrent sales of one product queue on the same row; it matches no row
// when no stock row exists for that supplier.
const QString StockSql = QStringLiteral("update TBL_MASTER_STOCK set QTY_ON_HAND = QTY_ON_HAND - :QTY "
                                        "where SID = :SID and SUPP_ID = :SUPP_ID");

/// The statements of one till, prepared once on its connection.
struct TillStatements {
    FbQuery lookup;
    FbQuery insert;
    FbQuery stock;
    explicit TillStatements(FbConnection &conx) : lookup(conx), insert(conx), stock(conx)
    {
        lookup.setSQL(LookupSql);
        insert.setSQL(InsertSql);
        stock.setSQL(StockSql);
    }
};

/// One try of a sale in a read-committed transaction of its own; fills in what each line found.
/// Throws FbError; the transaction is then rolled back.
void sellOnce(FbConnection &conx, TillStatements &st, int tillNo, SaleRecord &sale)
{
    FbTransaction tx(conx, FbIsolation::ReadCommitted);
    for (SaleLine &line : sale.lines) {
        st.lookup.paramByName(u"SID").setAsInteger(line.sid);
        st.lookup.open();
        // Supplier 0 stands for no row or a null SUPP_ID, and it skips the stock update below.
        line.suppId = st.lookup.eof() || st.lookup.fields(0).isNull() ? 0 : st.lookup.fields(0).asInteger();
        const QString price = st.lookup.eof() ? QString() : st.lookup.fields(1).asString();
        st.lookup.close();

        st.insert.paramByName(u"SALE_NO").setAsInteger(sale.saleNo);
        st.insert.paramByName(u"SID").setAsInteger(line.sid);
        st.insert.paramByName(u"QTY").setAsInteger(line.qty);
        if (price.isEmpty())
            st.insert.paramByName(u"UNIT_PRICE").clear();
        else
            st.insert.paramByName(u"UNIT_PRICE").setAsString(price);
        st.insert.paramByName(u"TILL_NO").setAsInteger(tillNo);
        // open() rather than execSQL(), because the returning clause yields a row to read.
        st.insert.open();
        line.lineId = st.insert.fields(0).asInteger();
        line.transDate = st.insert.fields(1).asString();
        st.insert.close();
        line.unitPrice = price;

        // Reset on every try, because a retry reuses the SaleLine that a rolled-back try may
        // already have marked.
        line.stockChanged = false;
        if (line.suppId != 0) {
            st.stock.paramByName(u"QTY").setAsInteger(line.qty);
            st.stock.paramByName(u"SID").setAsInteger(line.sid);
            st.stock.paramByName(u"SUPP_ID").setAsInteger(line.suppId);
            st.stock.execSQL();
            line.stockChanged = st.stock.rowsAffected() > 0;
        }
    }
    // Commits only after every line, so one failing line undoes the whole sale.
    tx.commit();
}

/// True for the failures a till answers by trying the sale again: a lock or update conflict or a
/// deadlock, and an update that waited for a row whose deleting transaction then committed, which
/// Firebird 3 reports as a plain error ("cannot update erased record") rather than as a conflict.
bool worthAnotherTry(const FbError &e, bool erasedRecord)
{
    return e.kind() == FbError::Kind::LockConflict ||
           (erasedRecord && e.message().contains(QLatin1String("cannot update erased record")));
}

} // namespace

// A sale counts as retried whenever tries > 1, even if it finally failed. Its cause is the first
// line of error, which keeps the last failed try's text even after a later commit. Durations 3, 1,
// 2 and 4 ms sort to 1, 2, 3, 4; n is 4, so the median is (2 + 3) / 2 = 2.5 and the longest is 4.
TillSummary summarize(const std::vector<SaleRecord> &sales)
{
    TillSummary s;
    std::vector<double> ms;
    for (const SaleRecord &sale : sales) {
        ++s.sales;
        if (sale.committed()) {
            ++s.committed;
        } else {
            ++s.failed;
            if (!s.failures.contains(sale.error))
                s.failures << sale.error;
        }
        if (sale.tries > 1) {
            ++s.retried;
            const QString cause = sale.error.section(QLatin1Char('\n'), 0, 0);
            if (!s.retryCauses.contains(cause))
                s.retryCauses << cause;
        }
        ms.push_back(double(sale.duration.count()) / 1000.0);
    }
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        const size_t n = ms.size();
        s.longestMs = ms.back();
        s.medianMs = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    }
    return s;
}

TillSimulator::TillSimulator(TillOptions options) : fOptions(std::move(options)) {}

TillSimulator::~TillSimulator()
{
    stop();
}

void TillSimulator::start()
{
    // A second start() while tills run does nothing; after stop() clears fThreads it starts afresh
    // with zeroed counters.
    if (!fThreads.empty())
        return;
    fStopping = false;
    fCommitted = 0;
    // Every slot exists before any thread runs, so no till's writes can meet a reallocation; a
    // negative till count gives no slots and no threads.
    fSales.assign(size_t(std::max(0, fOptions.tills)), {});
    fStarted = Clock::now();
    for (int i = 0; i < fOptions.tills; ++i)
        fThreads.emplace_back([this, i] { runTill(i); });
}

std::vector<SaleRecord> TillSimulator::stop()
{
    {
        // Setting the flag under the mutex means a till cannot check the predicate, miss the
        // notify and then sleep until its deadline.
        const std::lock_guard lock(fMutex);
        fStopping = true;
    }
    fWake.notify_all();
    for (std::thread &t : fThreads)
        t.join();
    fThreads.clear();
    std::vector<SaleRecord> all;
    for (std::vector<SaleRecord> &till : fSales)
        all.insert(all.end(), std::make_move_iterator(till.begin()), std::make_move_iterator(till.end()));
    fSales.clear();
    // The stable sort keeps merge order, till by till, for equal starts.
    std::stable_sort(all.begin(), all.end(),
                     [](const SaleRecord &a, const SaleRecord &b) { return a.start < b.start; });
    return all;
}

bool TillSimulator::waitForCommitted(int sales, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(fMutex);
    // The predicate is checked first, so this returns true at once when the count is already
    // reached.
    return fWake.wait_for(lock, timeout, [&] { return fCommitted.load() >= sales; });
}

QStringList TillSimulator::tillErrors() const
{
    const std::lock_guard lock(fMutex);
    return fTillErrors;
}

void TillSimulator::runTill(int index)
{
    const int tillNo = fOptions.firstTillNo + index;
    const auto deadline = fStarted + fOptions.maxRunTime;
    const auto noteError = [this, tillNo](const QString &text) {
        const std::lock_guard lock(fMutex);
        fTillErrors << QStringLiteral("Till %1: %2").arg(tillNo).arg(text);
    };
    if (fOptions.affected.isEmpty() && fOptions.other.isEmpty()) {
        noteError(QStringLiteral("no products to sell"));
        return;
    }
    // The floor of 0.01 avoids dividing by zero. With Total, 10 per second over 4 tills gives 2.5
    // each, so the interval is 0.4 s.
    double perTill = std::max(0.01, fOptions.salesPerSecond);
    if (fOptions.rateBasis == RateBasis::Total)
        perTill /= std::max(1, fOptions.tills);
    const std::chrono::duration<double> interval(1.0 / perTill);

    // Each till gets its own stream, and it repeats for the same seed.
    std::mt19937 rng(fOptions.seed * 7919u + std::uint32_t(index));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> quantity(1, 3);
    const auto pick = [&](const QList<int> &from) {
        // The modulo keeps the index below size even if the product rounds up to size.
        return from.at(int(unit(rng) * double(from.size())) % from.size());
    };

    FbConnection conx;
    conx.setParam(QStringLiteral("database"), fOptions.database);
    if (!fOptions.user.isEmpty())
        conx.setParam(QStringLiteral("User_Name"), fOptions.user);
    if (!fOptions.password.isEmpty())
        conx.setParam(QStringLiteral("Password"), fOptions.password);
    conx.setParam(QStringLiteral("LockTimeout"), QString::number(fOptions.lockTimeout));
    // Held by pointer so the statements can be released before the connection disconnects.
    std::unique_ptr<TillStatements> st;
    try {
        conx.connect();
        st = std::make_unique<TillStatements>(conx);
    } catch (const std::exception &e) {
        noteError(QString::fromUtf8(e.what()));
        return;
    }

    std::vector<SaleRecord> &sales = fSales[size_t(index)];
    // The tills do not all ring up their first sale at the same moment.
    auto next = fStarted + std::chrono::duration_cast<Clock::duration>(interval * unit(rng));
    int saleNo = 0;
    while (true) {
        {
            std::unique_lock lock(fMutex);
            // Commit notifications from other tills wake this wait too, but the predicate sends it
            // back to sleep unless stop() was called.
            fWake.wait_until(lock, std::min(next, deadline), [this] { return fStopping.load(); });
        }
        if (fStopping.load() || Clock::now() >= deadline)
            break;

        SaleRecord sale;
        sale.tillNo = tillNo;
        sale.saleNo = ++saleNo;
        for (int i = 0; i < std::max(1, fOptions.linesPerSale); ++i) {
            // With no other products every line comes from affected, and with no affected ones
            // every line comes from other.
            const bool affected = fOptions.other.isEmpty() ||
                                  (!fOptions.affected.isEmpty() && unit(rng) < fOptions.affectedShare);
            SaleLine line;
            line.sid = pick(affected ? fOptions.affected : fOptions.other);
            line.qty = quantity(rng);
            sale.lines << line;
        }
        const auto first = Clock::now();
        sale.start = std::chrono::duration_cast<std::chrono::microseconds>(first - fStarted);
        sale.outcome = SaleRecord::Outcome::Failed;
        // At least one try is made even when maxTries is zero or less.
        while (sale.tries < std::max(1, fOptions.maxTries)) {
            ++sale.tries;
            try {
                sellOnce(conx, *st, tillNo, sale);
                sale.outcome = SaleRecord::Outcome::Committed;
                break;
            } catch (const FbError &e) {
                sale.error = e.message();
                // A retryable failure is still given up once the run's deadline has passed.
                if (!worthAnotherTry(e, fOptions.retryErasedRecord) || Clock::now() >= deadline)
                    break;
            } catch (const std::exception &e) {
                sale.error = QString::fromUtf8(e.what());
                break;
            }
            // A short, growing pause, so the till does not hammer a row that is still held.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min(5 * sale.tries, 50) + int(unit(rng) * 10)));
        }
        // This includes the pauses between tries.
        sale.duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first);
        const bool committed = sale.committed();
        sales.push_back(std::move(sale));
        if (committed) {
            {
                const std::lock_guard lock(fMutex);
                // Incremented under the mutex, so a waiter in waitForCommitted cannot miss it
                // between its check and its wait.
                ++fCommitted;
            }
            fWake.notify_all();
        }
        // The spacing is 0.5 to 1.5 intervals, one on average. Taking the max with now stops a
        // till that fell behind from firing a burst of catch-up sales.
        const auto spacing = std::chrono::duration_cast<Clock::duration>(interval * (0.5 + unit(rng)));
        next = std::max(next + spacing, Clock::now());
    }
    st.reset();
    try {
        conx.disconnect();
    } catch (const std::exception &e) {
        noteError(QString::fromUtf8(e.what()));
    }
}

} // namespace tills
