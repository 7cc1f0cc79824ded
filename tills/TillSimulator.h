#pragma once
// Tills selling into a store database while other work runs on it, for the server tests and the
// benchmarks: each till is a thread with a connection of its own, and each sale is one short
// read-committed transaction that inserts its lines into TBL_SALES_LINES and takes the quantity
// off the master stock of the product's current supplier. A sale that meets a lock conflict,
// an update conflict or a deadlock is tried again, as a real till does.
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tills
{

/// How TillOptions::salesPerSecond is counted.
enum class RateBasis {
    PerTill, ///< every till sells at this rate
    Total    ///< the tills together sell at this rate
};

/// What the tills sell, where and how fast.
struct TillOptions {
    /// The database as FbConnection takes it: a path, "host:path" or "host/port:path".
    QString database;
    /// User name; empty: the connection's default (SYSDBA, or ISC_USER).
    QString user;
    /// Password; empty: ISC_PASSWORD.
    QString password;
    /// Number of tills, one thread and one connection each.
    int tills = 4;
    /// Sales per second, per till or in total (rateBasis).
    double salesPerSecond = 10;
    RateBasis rateBasis = RateBasis::PerTill;
    /// SIDs of the products the cleanse touches, and of others.
    QList<int> affected;
    QList<int> other;
    /// Share of sale lines taken from `affected` (0 to 1); the rest come from `other`.
    double affectedShare = 0.5;
    /// Lines per sale, each its own product.
    int linesPerSale = 1;
    /// Seeds the choice of products, quantities and the spacing of sales.
    std::uint32_t seed = 1;
    /// TILL_NO of the first till; the others follow. Keeps the simulator's lines apart from others.
    int firstTillNo = 101;
    /// Tries of one sale before it is given up as failed.
    int maxTries = 20;
    /// Also try again when the master-stock update waited for a row that the deleting transaction
    /// then committed; Firebird 3 reports that as "cannot update erased record", not as a conflict.
    bool retryErasedRecord = true;
    /// Seconds a statement waits for a row another transaction holds ("LockTimeout").
    int lockTimeout = 10;
    /// The tills stop by themselves after this long, whether or not stop() is called.
    std::chrono::milliseconds maxRunTime{120000};
};

/// One line of a sale.
struct SaleLine {
    int sid = 0;
    int qty = 0;
    /// What the line was stored with (LINE_ID, TRANS_DATE as text, UNIT_PRICE as text, empty for null).
    qint64 lineId = 0;
    QString transDate;
    QString unitPrice;
    /// SUPP_ID of the product's current supplier when the sale committed (0 when it had none).
    qint64 suppId = 0;
    /// True when the master-stock update changed at least one row.
    bool stockChanged = false;
};

/// One sale as its till saw it.
struct SaleRecord {
    enum class Outcome { Committed, Failed };
    int tillNo = 0;
    int saleNo = 0;
    /// When the first try started, from the simulator's start.
    std::chrono::microseconds start{0};
    /// Wall time from the first try's start to the final commit or failure.
    std::chrono::microseconds duration{0};
    int tries = 0;
    Outcome outcome = Outcome::Committed;
    /// The driver's text of the last failed try (empty when the first try committed).
    QString error;
    QList<SaleLine> lines;

    bool committed() const { return outcome == Outcome::Committed; }
};

/// Counts and waits over a set of sales.
struct TillSummary {
    int sales = 0;
    int committed = 0;
    int failed = 0;
    /// Sales that needed more than one try.
    int retried = 0;
    /// The longest and the median wall time of a sale, in milliseconds.
    double longestMs = 0;
    double medianMs = 0;
    /// The distinct texts of the sales given up, in the order they first came.
    QStringList failures;
    /// The distinct first lines of what made sales try again (their last failed try's text).
    QStringList retryCauses;
};

/// Counts, waits and failures of `sales`.
TillSummary summarize(const std::vector<SaleRecord> &sales);

/// The tills: start() sets them selling, stop() ends them and hands back every sale.
class TillSimulator
{
public:
    explicit TillSimulator(TillOptions options);
    /// Stops the tills when still running.
    ~TillSimulator();
    TillSimulator(const TillSimulator &) = delete;
    TillSimulator &operator=(const TillSimulator &) = delete;

    /// Starts one thread per till; each connects and sells until stop() or maxRunTime.
    void start();
    /// Ends the tills (a sale under way finishes or fails first) and returns every sale of
    /// every till, ordered by start. Further calls return nothing.
    std::vector<SaleRecord> stop();
    /// Sales committed so far.
    int committedSoFar() const { return fCommitted.load(); }
    /// Waits until `sales` sales have committed or `timeout` has passed; true when they have.
    bool waitForCommitted(int sales, std::chrono::milliseconds timeout) const;
    /// Why tills could not connect or lost their connection, one text each.
    QStringList tillErrors() const;

private:
    void runTill(int index);

    TillOptions fOptions;
    std::chrono::steady_clock::time_point fStarted;
    std::vector<std::thread> fThreads;
    std::vector<std::vector<SaleRecord>> fSales; // one per till, written only by its thread
    std::atomic<int> fCommitted{0};
    std::atomic<bool> fStopping{false};
    mutable std::mutex fMutex;
    mutable std::condition_variable fWake;
    QStringList fTillErrors;
};

} // namespace tills
