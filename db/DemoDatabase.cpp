/*
 * Builds a reproducible demonstration store database. createDemoDatabase() creates the file, under
 * a ".building" name for a local path. It then creates the schema, fills it through
 * fillDemoDatabase(), reconnects once with forced writes and moves the file into place, removing
 * the partial file on failure. fillDemoDatabase() draws every random value from one fixed-seed Rng
 * and inserts departments, users, suppliers, products with their supplier rows and stock, sales
 * lines, a setup row and accounting periods inside one transaction. After the commit it sets each
 * generator to the last id used and recomputes index statistics. Row counts scale with
 * options.scale, each with a floor.
 */
#include "db/DemoDatabase.h"

#include "db/StoreSchema.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace
{

// SplitMix64: small, fast and the same on every platform, so the data is reproducible.
class Rng
{
public:
    explicit Rng(quint64 seed) : fState(seed) {}
    quint64 next()
    {
        // Each call advances the state by a fixed odd step, then mixes it through two
        // multiply-xorshift rounds; the same seed gives the same sequence.
        quint64 z = (fState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    /// 0 <= value < n
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    /// lo <= value <= hi
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits divided by 2^53, so the result lies in [0, 1) and chance(1.0) is true for
    // every draw.
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
    bool chance(double p) { return unit() < p; }
    template <typename T> const T &pick(const std::vector<T> &v) { return v[size_t(below(int(v.size())))]; }

private:
    quint64 fState;
};

// dayCount() counts days from this date, with the time of day as a fraction; noon on the day after
// Epoch gives 1.5.
const QDate Epoch(1899, 12, 30);

double dayCount(const QDate &d, const QTime &t = QTime(0, 0))
{
    return double(Epoch.daysTo(d)) + double(t.msecsSinceStartOfDay()) / 86400000.0;
}

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// The word lists feed rng.pick(). Their lengths and order are part of the draw sequence, so
// editing a list changes every later value.
const std::vector<QString> &supplierFirstWords()
{
    static const std::vector<QString> v = {
        u("Café"),     u("Müller"),    u("Brûlé"),     u("Señor"),     u("Ångström"),  u("Crème"),
        u("Björk"),    u("Château"),   u("Nøhr"),      u("Déjà Vu"),   u("Leclère"),   u("Ibáñez"),
        u("Zoë's"),    u("Göteborg"),  u("Fjällräv"),  u("Provençal"), u("Österlund"), u("Façade"),
        u("Hartwell"), u("Kingsmere"), u("Ravenscar"), u("Thornbury"), u("Langdale"),  u("Millbeck"),
        u("Ashby"),    u("Fenwick"),   u("Oakridge"),  u("Pennfold"),  u("Redbrook"),  u("Southwold"),
        u("Tallis"),   u("Upperton"),  u("Westbury"),  u("Wrenfield"), u("Yarwood"),   u("Calder")};
    return v;
}

const std::vector<QString> &supplierTrades()
{
    static const std::vector<QString> v = {u("Foods"),      u("Wholesale"), u("Trading"),    u("Dairies"),
                                           u("Bakery"),     u("Imports"),   u("Beverages"),  u("Produce"),
                                           u("Confiserie"), u("Épicerie"),  u("Provisions"), u("Supplies")};
    return v;
}

const std::vector<QString> &supplierSuffixes()
{
    static const std::vector<QString> v = {u("Ltd"),  u("Ltd"),  u("& Co"), u("& Sons"),
                                           u("GmbH"), u("S.A."), u("")};
    return v;
}

const std::vector<QString> &productAdjectives()
{
    static const std::vector<QString> v = {
        u("Crème"),   u("Smoked"),    u("Organic"), u("Jalapeño"), u("Rösti"),   u("Piña"),   u("Sautéed"),
        u("Fraîche"), u("Gruyère"),   u("Classic"), u("Premium"),  u("Mild"),    u("Spicy"),  u("Wholemeal"),
        u("Salted"),  u("Glacé"),     u("Frozen"),  u("Fresh"),    u("Light"),   u("Double"), u("Crunchy"),
        u("Açaí"),    u("Provençal"), u("Brûlée"),  u("Sweet"),    u("Roasted"), u("Mature"), u("Vegan")};
    return v;
}

const std::vector<QString> &productNouns()
{
    static const std::vector<QString> v = {
        u("Fromage"),  u("Crisps"),  u("Cheddar"), u("Biscuits"), u("Coffee"),    u("Tea Bags"), u("Cola"),
        u("Lemonade"), u("Jam"),     u("Relish"),  u("Yoghurt"),  u("Butter"),    u("Bread"),    u("Muesli"),
        u("Soup"),     u("Pesto"),   u("Noodles"), u("Rice"),     u("Chocolate"), u("Toffee"),   u("Cookies"),
        u("Salsa"),    u("Houmous"), u("Olives"),  u("Pâté"),     u("Éclairs"),   u("Croûtons"), u("Ketchup"),
        u("Vinegar"),  u("Honey"),   u("Granola"), u("Paprika"),  u("Sardines"),  u("Water")};
    return v;
}

const std::vector<QString> &productSizes()
{
    static const std::vector<QString> v = {u("50g"),  u("100g"), u("150g"),  u("250g"),  u("400g"),
                                           u("500g"), u("1kg"),  u("330ml"), u("500ml"), u("1L"),
                                           u("2L"),   u("4pk"),  u("6pk"),   u("12pk")};
    return v;
}

QString cut(const QString &s, int n)
{
    // A longer name is cut to n characters and trailing spaces are trimmed; a cut that ends on a
    // space therefore gives fewer than n.
    return s.size() <= n ? s : s.left(n).trimmed();
}

struct ListEntry {
    QString name;
    QString code;
};

// Codes of the wholesaler's list (field 1), in list order; the wholesaler's own line apart.
std::vector<ListEntry> readList(const QStringList &given, bool *hasWholesaler)
{
    QStringList lines = given;
    // With no lines given, the list comes from the resource, and a missing resource throws.
    if (lines.isEmpty()) {
        QFile f(QStringLiteral(":/SLISTCSV"));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("The wholesaler's supplier list resource :/SLISTCSV is missing");
        // Read as Latin-1 and split on both LF and CRLF line ends.
        lines = QString::fromLatin1(f.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")));
    }
    std::vector<ListEntry> out;
    QSet<QString> seen;
    *hasWholesaler = false;
    for (const QString &line : std::as_const(lines)) {
        const QStringList f = line.split(u',');
        // Lines with fewer than two comma fields are skipped.
        if (f.size() < 2)
            continue;
        const QString code = f.at(1).trimmed();
        // The first line with a given code wins; later duplicates and blank codes are dropped.
        if (code.isEmpty() || seen.contains(code))
            continue;
        seen.insert(code);
        // The wholesaler's own line is only flagged; fillDemoDatabase() adds it as a supplier of
        // its own.
        if (code == QLatin1String("Ovrel")) {
            *hasWholesaler = true;
            continue;
        }
        out.push_back({f.at(0).trimmed(), code});
    }
    return out;
}

int scaled(double base, double scale, int minimum)
{
    // Worked example: scaled(600, 0.01, 8) gives max(8, 6) = 8.
    return std::max(minimum, int(std::lround(base * scale)));
}

struct Supplier {
    int id;
    QString code;
    QString company;
    bool active;
    double weight; // share of products
};

struct Product {
    int sid;
    int currentCid;
    double price;
    double popularity; // share of sales
};

// Fills the prepared insert's parameters by position and executes it.
class Inserter
{
public:
    // The SQL is set once and the same query is reused. The setters bind by position and chain,
    // and exec() runs with whatever is bound at the time.
    Inserter(FbConnection &conx, const QString &sql) : fQ(conx) { fQ.setSQL(sql); }
    Inserter &i(int pos, qint64 v)
    {
        fQ.params(pos).setAsInteger(v);
        return *this;
    }
    Inserter &f(int pos, double v)
    {
        fQ.params(pos).setAsFloat(v);
        return *this;
    }
    Inserter &s(int pos, const QString &v)
    {
        // A null QString binds NULL; the detail rows without a PC1 rely on this.
        if (v.isNull())
            fQ.params(pos).clear();
        else
            fQ.params(pos).setAsString(v);
        return *this;
    }
    Inserter &t(int pos, double days)
    {
        fQ.params(pos).setAsDateTime(days);
        return *this;
    }
    Inserter &null(int pos)
    {
        fQ.params(pos).clear();
        return *this;
    }
    void exec() { fQ.execSQL(); }

private:
    FbQuery fQ;
};

double money(double v)
{
    // Rounds to two decimals: 12.3456 gives 12.35.
    return std::round(v * 100.0) / 100.0;
}

bool isRemotePath(const QString &path)
{
    // "host:path" or "host/port:path"; a Windows drive letter ("C:\") is local.
    static const QRegularExpression re(QStringLiteral("^[^:/\\\\]{2,}(/[0-9A-Za-z]+)?:"));
    return re.match(path).hasMatch();
}

} // namespace

namespace demodb
{

DemoSummary fillDemoDatabase(FbConnection &conx, const DemoOptions &options)
{
    // Written as a negation so that NaN is rejected as well.
    if (!(options.scale > 0))
        throw std::runtime_error("The scale must be greater than 0");
    if (!options.asOf.isValid())
        throw std::runtime_error("The as-of date is not valid");

    bool hasWholesaler = false;
    const std::vector<ListEntry> list = readList(options.supplierList, &hasWholesaler);
    const double scale = options.scale;
    const QDate asOf = options.asOf;
    const QDate yearAgo = asOf.addMonths(-12); // 29 February gives 28 February
    // A fixed seed, so the same options and list give the same data.
    Rng rng(0x5EEDC0DEULL);
    DemoSummary sum;

    const std::vector<QString> depts = {u("Grocery"),  u("Dairy"),   u("Bakery"),      u("Beverages"),
                                        u("Sweets"),   u("Frozen"),  u("Household"),   u("Health & Beauty"),
                                        u("Pet Care"), u("Tobacco"), u("News & Mags"), u("Épicerie Fine")};
    const std::vector<QString> users = {u("Manager"), u("Zoë Adams"), u("José Núñez"), u("Amélie Roux"),
                                        u("Tom Hart")};
    const std::vector<QString> contacts = {u("Renée Dubois"),   u("Jürgen Weiß"), u("Siân Evans"),
                                           u("Ólafur Jónsson"), u("Maria Peña"),  u("John Smith"),
                                           u("Chloé Martin"),   u("Ann Price")};

    {
        FbTransaction tx(conx);
        {
            Inserter ins(
                conx, QStringLiteral("insert into TBL_DEPARTMENTS (DEPT_ID, DESCRIPTION) values (:ID, :D)"));
            for (size_t i = 0; i < depts.size(); ++i)
                ins.i(0, qint64(i) + 1).s(1, depts[i]).exec();
        }
        {
            Inserter ins(conx, QStringLiteral("insert into TBL_USERS (USER_ID, USER_NAME) values (:ID, :N)"));
            for (size_t i = 0; i < users.size(); ++i)
                ins.i(0, qint64(i) + 1).s(1, users[i]).exec();
        }

        // Suppliers: about half carry a code of the wholesaler's list, the others
        // five-digit codes of their own; the wholesaler itself is a supplier too.
        const int supplierCount = scaled(600, scale, 8);
        // Half the suppliers, at least 2 and no more than the list holds; at scale 1 with a long
        // enough list, 600 suppliers give 300 listed.
        const int listed = std::min<int>(int(list.size()), std::max(2, supplierCount / 2));
        std::vector<int> listOrder(list.size());
        for (size_t i = 0; i < listOrder.size(); ++i)
            listOrder[i] = int(i);
        // Shuffles the list indexes in place, then keeps the first `listed` of them.
        for (size_t i = listOrder.size(); i > 1; --i)
            std::swap(listOrder[i - 1], listOrder[size_t(rng.below(int(i)))]);
        listOrder.resize(size_t(listed));
        // Keep the odd six-digit code among them.
        for (size_t i = 0; i < list.size() && !listOrder.empty(); ++i)
            if (list[i].code.size() == 6 &&
                std::find(listOrder.begin(), listOrder.end(), int(i)) == listOrder.end())
                listOrder.back() = int(i);
        // Sorting puts the chosen entries back in list order, which is the order suppliers
        // 0..listed-1 take them.
        std::sort(listOrder.begin(), listOrder.end());

        // Every list code is reserved, chosen or not, so invented codes avoid all of them.
        QSet<QString> usedCodes;
        for (const auto &e : list)
            usedCodes.insert(e.code);
        std::vector<Supplier> suppliers;
        suppliers.reserve(size_t(supplierCount));
        for (int i = 0; i < supplierCount; ++i) {
            Supplier s;
            s.id = i + 1;
            s.active = true;
            // Weight 1 / r^0.8 with r from 1 to 40: r = 1 gives 1, and r = 40 gives about 0.052.
            s.weight = 1.0 / std::pow(double(rng.range(1, 40)), 0.8);
            // The first `listed` suppliers take list entries, the next is the wholesaler when the
            // list had one, and the rest get invented names.
            if (i < listed) {
                const ListEntry &e = list[size_t(listOrder[size_t(i)])];
                s.code = e.code;
                s.company = cut(e.name, 30);
            } else if (i == listed && hasWholesaler) {
                s.code = QStringLiteral("Ovrel");
                s.company = u("Ovrel Wholesale Ltd");
                // Weight 1.5 is above any drawn weight (at most 1), so the wholesaler supplies the
                // largest share of products.
                s.weight = 1.5;
            } else {
                // Five-digit codes are redrawn until unused; the insert below records each one.
                do {
                    s.code = QString::number(rng.range(10000, 99999));
                } while (usedCodes.contains(s.code));
                s.company = cut(rng.pick(supplierFirstWords()) + u' ' + rng.pick(supplierTrades()) + u' ' +
                                    rng.pick(supplierSuffixes()),
                                30);
                // Only invented suppliers can be inactive, 4% of them.
                s.active = !rng.chance(0.04);
            }
            usedCodes.insert(s.code);
            suppliers.push_back(s);
        }
        // Spread the listed suppliers over the id range, as in a store's own table.
        for (size_t i = suppliers.size(); i > 1; --i)
            std::swap(suppliers[i - 1].id, suppliers[size_t(rng.below(int(i)))].id);
        std::sort(suppliers.begin(), suppliers.end(),
                  [](const auto &a, const auto &b) { return a.id < b.id; });
        {
            Inserter ins(
                conx, QStringLiteral("insert into TBL_SUPPLIERS (SUPP_ID, SUPP_CODE, COMPANY, CONTACT_NAME,"
                                     " PHONE, EMAIL, ACCOUNT_NO, IS_ACTIVE, CREATED)"
                                     " values (:ID, :CODE, :COMPANY, :CONTACT, :PHONE, :EMAIL, :ACC,"
                                     " :ACT, :CREATED)"));
            for (const Supplier &s : suppliers) {
                ins.i(0, s.id)
                    .s(1, s.code)
                    .s(2, s.company)
                    .s(3, rng.pick(contacts))
                    .s(4, QStringLiteral("01%1 %2").arg(rng.range(100, 999)).arg(rng.range(100000, 999999)))
                    .s(5, QStringLiteral("orders%1@example.com").arg(s.id))
                    .s(6, QStringLiteral("AC%1").arg(s.id, 6, 10, QLatin1Char('0')))
                    .s(7, s.active ? u("Y") : u("N"))
                    .t(8, dayCount(asOf.addDays(-rng.range(800, 4000)), QTime(9, 0)))
                    .exec();
                ++sum.suppliers;
            }
            sum.listedSuppliers = listed;
        }

        // Products with one to four supplier rows; the first row is the current one.
        std::vector<double> supplierCum;
        double acc = 0;
        for (const Supplier &s : suppliers)
            supplierCum.push_back(acc += s.weight);
        auto pickSupplier = [&]() -> const Supplier & {
            const double x = rng.unit() * acc;
            const auto it = std::upper_bound(supplierCum.begin(), supplierCum.end(), x);
            return suppliers[size_t(
                std::min<qsizetype>(it - supplierCum.begin(), qsizetype(suppliers.size()) - 1))];
        };
        const int productCount = scaled(20000, scale, 20);
        std::vector<Product> products;
        products.reserve(size_t(productCount));
        // Marks products that sell only before the twelve-month boundary.
        std::vector<char> oldOnly(size_t(productCount), 0);
        {
            Inserter prod(
                conx, QStringLiteral("insert into TBL_PRODUCTS (SID, SKU, DESCRIPTION, DEPT_ID, CURRENT_CID,"
                                     " VAT_RATE, IS_ACTIVE, CREATED)"
                                     " values (:SID, :SKU, :DESCR, :DEPT, :CID, :VAT, :ACT, :CREATED)"));
            Inserter det(conx, QStringLiteral(
                                   "insert into TBL_PRODUCT_DETAILS (CID, SID, SUPP_ID, PRODUCT_CODE, PC1,"
                                   " PACK_SIZE, COST_PRICE, SELL_PRICE, IS_ACTIVE, SPECIAL_OFFER)"
                                   " values (:CID, :SID, :SUPP, :PC, :PC1, :PACK, :COST, :SELL, :ACT, :SO)"));
            Inserter stock(conx,
                           QStringLiteral("insert into TBL_MASTER_STOCK (MS_ID, SID, SUPP_ID, QTY_ON_HAND,"
                                          " REORDER_LEVEL, LAST_COUNTED)"
                                          " values (:ID, :SID, :SUPP, :QTY, :RL, :LC)"));
            int cid = 0;
            int msId = 0;
            // r in 0..99 walks these shares: below 45 gives one row, 45–74 two, 75–91 three and
            // 92–99 four. For r = 80: 80 − 45 = 35, 35 − 30 = 5, and 5 < 17 gives three.
            static const int detailShare[] = {45, 30, 17, 8};
            for (int p = 0; p < productCount; ++p) {
                Product pr;
                pr.sid = p + 1;
                const QString descr = cut(rng.pick(productAdjectives()) + u' ' + rng.pick(productNouns()) +
                                              u' ' + rng.pick(productSizes()),
                                          30);
                // Cost is 0.2 to 30.2, skewed low by the square. Price is cost times a markup of
                // 1.25 to 1.85, floored to a tenth, plus 0.09. Cost 2.00 with markup 1.5 gives
                // 3.09.
                const double cost = money(0.2 + std::pow(rng.unit(), 2) * 30.0);
                pr.price = std::floor(cost * (1.25 + rng.unit() * 0.6) * 10.0) / 10.0 + 0.09;
                const double roll = rng.unit();
                // 30% of products have popularity 0 and appear only in the sell-and-return pairs;
                // the rest get u^4 + 0.001, so a few products take most sales.
                pr.popularity = roll < 0.3 ? 0.0 : std::pow(rng.unit(), 4.0) + 0.001;
                oldOnly[size_t(p)] = (pr.popularity > 0 && rng.chance(0.1)) ? 1 : 0;
                int n = 1;
                for (int r = rng.below(100), k = 0; k < 4; ++k) {
                    if (r < detailShare[k]) {
                        n = k + 1;
                        break;
                    }
                    r -= detailShare[k];
                }
                std::vector<const Supplier *> chosen;
                // The first draw is new, so each product gets at least one supplier row. Up to 40
                // draws hunt for n distinct suppliers, so a product can end with fewer than n.
                for (int tries = 0; int(chosen.size()) < n && tries < 40; ++tries) {
                    const Supplier *s = &pickSupplier();
                    if (std::find(chosen.begin(), chosen.end(), s) == chosen.end())
                        chosen.push_back(s);
                }
                // Matches the id the first detail row gets at its ++cid, making that row the
                // current one.
                pr.currentCid = cid + 1;
                prod.i(0, pr.sid)
                    .i(1, 100000 + pr.sid)
                    .s(2, descr)
                    .i(3, rng.range(1, int(depts.size())))
                    .i(4, pr.currentCid)
                    .f(5, rng.chance(0.7) ? 20.0 : 0.0)
                    .s(6, rng.chance(0.05) ? u("N") : u("Y"))
                    .t(7, dayCount(asOf.addDays(-rng.range(30, 3000)), QTime(8, 0)))
                    .exec();
                ++sum.products;
                for (size_t k = 0; k < chosen.size(); ++k) {
                    const Supplier &s = *chosen[k];
                    const bool current = k == 0;
                    // The current row is active whenever its supplier is; other rows of an active
                    // supplier are inactive 12% of the time.
                    const bool active = s.active && (current || !rng.chance(0.12));
                    const bool special = current ? rng.chance(0.02) : rng.chance(0.1);
                    // The current row sells at the product's price; other rows sell within 10%
                    // either way.
                    const double sell = current ? pr.price : money(pr.price * (0.9 + rng.unit() * 0.2));
                    det.i(0, ++cid)
                        .i(1, pr.sid)
                        .i(2, s.id)
                        .s(3, QStringLiteral("%1-%2").arg(s.code.left(3)).arg(rng.range(1000, 999999)))
                        .s(4, rng.chance(0.4) ? QStringLiteral("50%1").arg(rng.next() % 100000000000ULL, 11,
                                                                           10, QLatin1Char('0'))
                                              : QString())
                        .i(5, rng.pick(std::vector<int>{1, 1, 1, 6, 12, 24}))
                        .f(6, money(cost * (0.95 + rng.unit() * 0.1)))
                        .f(7, sell)
                        .s(8, active ? u("Y") : u("N"))
                        .s(9, special ? u("Y") : u("N"))
                        .exec();
                    ++sum.details;
                    // 70% of active detail rows get a stock row; msId counts only the rows
                    // inserted.
                    if (active && rng.chance(0.7)) {
                        stock.i(0, ++msId)
                            .i(1, pr.sid)
                            .i(2, s.id)
                            .f(3, double(rng.range(0, 120)))
                            .f(4, double(rng.range(0, 20)))
                            .t(5, dayCount(asOf.addDays(-rng.range(1, 200)), QTime(18, 30)))
                            .exec();
                        ++sum.masterStock;
                    }
                }
                products.push_back(pr);
            }
        }

        // Two years of till sales up to the as-of date. Some lines sit exactly on
        // the twelve-month boundary (midnight), some a moment before it, some later
        // on the as-of day; a few products sell and come back within the year.
        const int lineCount = scaled(300000, scale, 60);
        // Number of boundary rounds: 60 × scale, at least 3; each round adds three sales.
        const int boundary = std::max(3, int(std::lround(60 * scale)));
        // Only products with popularity above 0 go into the weighted table; the unsold ones are
        // collected separately below.
        std::vector<double> popCum;
        std::vector<int> popIdx;
        double pacc = 0;
        for (size_t i = 0; i < products.size(); ++i)
            if (products[i].popularity > 0) {
                popCum.push_back(pacc += products[i].popularity);
                popIdx.push_back(int(i));
            }
        std::vector<int> unsold;
        for (size_t i = 0; i < products.size(); ++i)
            if (products[i].popularity == 0)
                unsold.push_back(int(i));
        auto pickSold = [&]() -> int {
            const double x = rng.unit() * pacc;
            const auto it = std::upper_bound(popCum.begin(), popCum.end(), x);
            return popIdx[size_t(std::min<qsizetype>(it - popCum.begin(), qsizetype(popIdx.size()) - 1))];
        };
        {
            Inserter line(
                conx, QStringLiteral("insert into TBL_SALES_LINES (LINE_ID, SALE_NO, SID, QTY, UNIT_PRICE,"
                                     " TRANS_DATE, TILL_NO, SHIFT_NO, USER_ID)"
                                     " values (:ID, :SALE, :SID, :QTY, :PRICE, :DAT, :TILL, :SHIFT, :UID)"));
            int lineId = 0;
            int saleNo = 0;
            // Callers increment saleNo before calling, so all lines of one basket share a sale
            // number.
            auto add = [&](int productIdx, double qty, double when, int till, int shift, int user) {
                line.i(0, ++lineId)
                    .i(1, saleNo)
                    .i(2, products[size_t(productIdx)].sid)
                    .f(3, qty)
                    .f(4, products[size_t(productIdx)].price)
                    .t(5, when)
                    .i(6, till)
                    .i(7, shift)
                    .i(8, user)
                    .exec();
                ++sum.salesLines;
            };
            // Boundary cases first, so they exist at every scale.
            for (int b = 0; b < boundary && !popIdx.empty(); ++b) {
                ++saleNo;
                add(pickSold(), 1, dayCount(yearAgo), 1, 1, 1);
                ++saleNo;
                add(pickSold(), 1, dayCount(yearAgo.addDays(-1), QTime(23, 59, 59)), 2, 2, 2);
                ++saleNo;
                add(pickSold(), 2, dayCount(asOf, QTime(9, 30)), 1, 1, 3);
            }
            // Products with popularity 0 are sold two and returned two three days later, between
            // 10 and 300 days back. Each such product sells and comes back within the year.
            for (int b = 0; b < std::max(2, int(std::lround(10 * scale))) && !unsold.empty(); ++b) {
                const int pi = unsold[size_t(rng.below(int(unsold.size())))];
                const QDate d = asOf.addDays(-rng.range(10, 300));
                ++saleNo;
                add(pi, 2, dayCount(d, QTime(11, 15)), 1, 1, 2);
                ++saleNo;
                add(pi, -2, dayCount(d.addDays(3), QTime(16, 40)), 2, 2, 2);
            }
            // Fills up to lineCount lines; a basket is capped at the lines remaining. Lines
            // skipped for old-only products are made up by later baskets.
            while (sum.salesLines < lineCount && !popIdx.empty()) {
                ++saleNo;
                const int k = std::min(rng.range(1, 6), lineCount - sum.salesLines);
                // Goes up to 729 days back, about two years.
                const int back = rng.range(0, 729);
                const QDate d = asOf.addDays(-back);
                const QTime t(rng.range(8, 21), rng.range(0, 59), rng.range(0, 59));
                const double when = dayCount(d, t);
                const int till = rng.range(1, 4);
                const int shift = t.hour() < 15 ? 1 : 2;
                const int user = rng.range(1, int(users.size()));
                // Lines on the yearAgo date itself count as within the last year.
                const bool inLastYear = d >= yearAgo;
                for (int j = 0; j < k; ++j) {
                    int pi = pickSold();
                    // Up to five redraws try to avoid an old-only product within the year; if the
                    // last draw is still old-only, the line is skipped.
                    for (int retry = 0; retry < 5 && inLastYear && oldOnly[size_t(pi)]; ++retry)
                        pi = pickSold();
                    if (inLastYear && oldOnly[size_t(pi)])
                        continue;
                    double qty = 1;
                    const double r = rng.unit();
                    // Quantities: 2% are returns of 1 or 2, 3% are weights of 0.1 to 2.5, 25% are
                    // 2 to 6, and the rest are 1.
                    if (r < 0.02)
                        qty = -double(rng.range(1, 2)); // return
                    else if (r < 0.05)
                        qty = double(rng.range(100, 2500)) / 1000.0; // sold by weight
                    else if (r < 0.3)
                        qty = double(rng.range(2, 6));
                    add(pi, qty, when, till, shift, user);
                }
            }
        }

        // Setup row and a year of monthly accounting periods, the oldest closed.
        {
            FbQuery q(conx);
            q.setSQL(
                QStringLiteral("insert into TBL_SETUP (SETUP_ID, OUR_ADD1, OUR_ADD2, OUR_ADD3, OUR_POSTCODE,"
                               " OUR_PHONE, OUR_EMAIL) values (1, :A1, :A2, :A3, :PC, :PH, :EM)"));
            q.paramByName(QStringLiteral("A1")).setAsString(u("Épicerie Saint-Rémy"));
            q.paramByName(QStringLiteral("A2")).setAsString(u("12 Market Street"));
            q.paramByName(QStringLiteral("A3")).setAsString(u("Kingsmere"));
            q.paramByName(QStringLiteral("PC")).setAsString(u("KM1 4QT"));
            q.paramByName(QStringLiteral("PH")).setAsString(u("01632 960123"));
            q.paramByName(QStringLiteral("EM")).setAsString(u("office@saint-remy.example.com"));
            q.execSQL();
        }
        {
            Inserter per(conx,
                         QStringLiteral("insert into TBL_ACC_PERIODS (PERIOD_ID, DESCRIPTION, START_DATE,"
                                        " END_DATE, IS_ACTIVE, CREATED_BY)"
                                        " values (:ID, :D, :S, :E, :ACT, 1)"));
            // The twelve periods run from eleven months before the as-of month up to the as-of
            // month. Each ends at 23:59:59.999 on its last day, and only the oldest is inactive.
            const QDate firstMonth = QDate(asOf.year(), asOf.month(), 1).addMonths(-11);
            for (int m = 0; m < 12; ++m) {
                const QDate start = firstMonth.addMonths(m);
                const QDate last = start.addMonths(1).addDays(-1);
                per.i(0, m + 1)
                    .s(1, QStringLiteral("Period %1").arg(start.toString(QStringLiteral("yyyy-MM"))))
                    .t(2, dayCount(start))
                    .t(3, dayCount(last, QTime(23, 59, 59, 999)))
                    .s(4, m == 0 ? u("N") : u("Y"))
                    .exec();
                ++sum.periods;
            }
        }

        // All rows above are committed together.
        tx.commit();
    }

    // New rows made by the store program continue after the generated ids.
    const std::pair<const char *, qint64> generators[] = {{"GEN_SUPP_ID", sum.suppliers},
                                                          {"GEN_DEPT_ID", qint64(depts.size())},
                                                          {"GEN_SID", sum.products},
                                                          {"GEN_SKU", 100000 + qint64(sum.products)},
                                                          {"GEN_CID", sum.details},
                                                          {"GEN_MS_ID", sum.masterStock},
                                                          {"GEN_LINE_ID", sum.salesLines},
                                                          {"GEN_PERIOD_ID", sum.periods},
                                                          {"GEN_USER_ID", qint64(users.size())}};
    // Each generator is set to the highest id used: suppliers, products, detail, stock, line,
    // period and user ids run 1..count, and SKUs end at 100000 plus the product count.
    for (const auto &g : generators)
        conx.execImmediate(
            QStringLiteral("SET GENERATOR %1 TO %2").arg(QLatin1String(g.first)).arg(g.second));

    sum.indexes = storeschema::recomputeIndexStatistics(conx);
    return sum;
}

DemoSummary createDemoDatabase(const QString &path, const DemoOptions &options, bool force,
                               const QString &user, const QString &password)
{
    // A remote path skips the existence check and is built in place under its own name.
    const bool local = !isRemotePath(path);
    if (local && QFileInfo::exists(path) && !force)
        throw std::runtime_error(
            QStringLiteral("%1 already exists; use --force to replace it").arg(path).toStdString());
    // A local database is built beside its place and moved there when complete, so
    // a failure leaves neither a half-built file nor a lost old one.
    const QString building = local ? path + QStringLiteral(".building") : path;
    // A leftover ".building" file from an earlier run is removed first, and failing to remove it
    // stops the build.
    if (local && QFileInfo::exists(building) && !QFile::remove(building))
        throw std::runtime_error(QStringLiteral("Cannot remove %1").arg(building).toStdString());
    // Synchronous writes make a bulk load crawl; the store runs with them on, so
    // they are switched on once the data is in.
    FbConnection::createDatabase(building, user, password, QStringLiteral("WIN1252"), 8192, false);
    DemoSummary s;
    try {
        FbConnection conx;
        conx.setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
        conx.setParam(QStringLiteral("database"), building);
        conx.setParam(QStringLiteral("User_Name"), user);
        if (!password.isEmpty())
            conx.setParam(QStringLiteral("Password"), password);
        conx.connect();
        storeschema::createStoreSchema(conx);
        s = fillDemoDatabase(conx, options);
        conx.disconnect();
        conx.setParam(QStringLiteral("ForcedWrites"), QStringLiteral("1"));
        conx.connect();
        conx.disconnect();
    } catch (...) {
        // On any failure a local partial file is removed and the exception is rethrown; a remote
        // database is left as it is.
        if (local)
            QFile::remove(building);
        throw;
    }
    // rename() replaces the old file in one step where the system allows it.
    if (local &&
        std::rename(QFile::encodeName(building).constData(), QFile::encodeName(path).constData()) != 0 &&
        !(QFile::remove(path) && QFile::rename(building, path))) {
        // If rename() fails, the old file is removed and QFile::rename() is tried. If that also
        // fails, the new file is removed and an error is thrown.
        QFile::remove(building);
        throw std::runtime_error(
            QStringLiteral("Cannot move the new database to %1").arg(path).toStdString());
    }
    return s;
}

} // namespace demodb
