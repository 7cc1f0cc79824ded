// The cleanse written by hand on the Firebird OO API, the yardstick for the program:
// steps one and two run the workflow's statements in the same order and number, each
// prepared once, all in one read-only read-committed transaction, and print the same CSV
// as `supplier-cleanse --report`. With --apply the third step follows on the proposal as
// made (every listed supplier retired, products without sales retired, none moved): the
// apply statements, each prepared once, in one read-write transaction. No Qt, no
// settings, no log: only what the work itself needs.
//
//   direct_cleanse --database PATH [--as-of YYYY-MM-DD] [--list FILE] [--apply] [--times]
//
// --times writes "time <step> <cpu seconds> <wall seconds>" per step to standard error.
// The user is ISC_USER (default SYSDBA), the password ISC_PASSWORD, as for the program.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <firebird/Interface.h>
#include <fstream>
#include <ibase.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Firebird;

namespace
{

// The workflow's statement texts (app/CleanseWorkflow.cpp, cleanse::sql) with their
// ":NAME" markers written as the '?' the data layer sends.
const char *const SupplierByCodeSql = "select * from TBL_SUPPLIERS where SUPP_CODE = ?";
const char *const ProductsOfSupplierSql =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n join "
    "TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n where d.SUPP_ID = ? and p.IS_ACTIVE = 'Y'";
const char *const AlternativeCountSql =
    "select count(distinct SUPP_ID) from TBL_PRODUCT_DETAILS\r\n where SID = ? and SUPP_ID is distinct "
    "from ? and IS_ACTIVE = 'Y' and SPECIAL_OFFER = 'N'";
const char *const Sales12MonthsSql =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = ? and TRANS_DATE between ? and ?";

#ifndef DIRECT_CLEANSE_LIST
#define DIRECT_CLEANSE_LIST "resources/core/SLISTCSV"
#endif

class Db
{
public:
    Db() : fMaster(fb_get_master_interface()), fStatus(fMaster->getStatus()), fSt(fStatus)
    {
        fUtil = fMaster->getUtilInterface();
    }
    ~Db()
    {
        if (fAtt)
            fAtt->detach(&fSt);
        fStatus->dispose();
    }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    void check()
    {
        if (fSt.getState() & IStatus::STATE_ERRORS) {
            char buf[2048];
            fUtil->formatStatus(buf, sizeof buf, &fSt);
            throw std::runtime_error(buf);
        }
    }

    void attach(const std::string &path)
    {
        IXpbBuilder *dpb = fUtil->getXpbBuilder(&fSt, IXpbBuilder::DPB, nullptr, 0);
        check();
        const char *user = std::getenv("ISC_USER");
        const char *password = std::getenv("ISC_PASSWORD");
        dpb->insertString(&fSt, isc_dpb_user_name, user && *user ? user : "SYSDBA");
        if (password && *password)
            dpb->insertString(&fSt, isc_dpb_password, password);
        dpb->insertString(&fSt, isc_dpb_lc_ctype, "UTF8");
        dpb->insertTag(&fSt, isc_dpb_utf8_filename);
        check();
        IProvider *prov = fMaster->getDispatcher();
        fAtt = prov->attachDatabase(&fSt, path.c_str(), dpb->getBufferLength(&fSt), dpb->getBuffer(&fSt));
        dpb->dispose();
        prov->release();
        check();
    }

    // Read-committed, record versions, waiting with the program's lock timeout.
    ITransaction *startReadOnly() { return start(true); }
    ITransaction *startReadWrite() { return start(false); }
    ITransaction *start(bool readOnly)
    {
        IXpbBuilder *tpb = fUtil->getXpbBuilder(&fSt, IXpbBuilder::TPB, nullptr, 0);
        tpb->insertTag(&fSt, readOnly ? isc_tpb_read : isc_tpb_write);
        tpb->insertTag(&fSt, isc_tpb_read_committed);
        tpb->insertTag(&fSt, isc_tpb_rec_version);
        tpb->insertTag(&fSt, isc_tpb_wait);
        tpb->insertInt(&fSt, isc_tpb_lock_timeout, 10);
        check();
        ITransaction *tra = fAtt->startTransaction(&fSt, tpb->getBufferLength(&fSt), tpb->getBuffer(&fSt));
        tpb->dispose();
        check();
        return tra;
    }

    IAttachment *att() { return fAtt; }
    IUtil *util() { return fUtil; }
    CheckStatusWrapper *st() { return &fSt; }

private:
    IMaster *fMaster;
    IStatus *fStatus;
    CheckStatusWrapper fSt;
    IUtil *fUtil = nullptr;
    IAttachment *fAtt = nullptr;
};

// One statement prepared once, with its message buffers and column layout.
class Stmt
{
public:
    Stmt(Db &db, ITransaction *tra, const char *sql) : fDb(db)
    {
        CheckStatusWrapper *st = db.st();
        fStmt = db.att()->prepare(st, tra, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        db.check();
        fIn = fStmt->getInputMetadata(st);
        fOut = fStmt->getOutputMetadata(st);
        db.check();
        fInBuf.assign(fIn->getMessageLength(st), 0);
        fOutBuf.assign(fOut->getMessageLength(st), 0);
        for (unsigned i = 0, n = fIn->getCount(st); i < n; ++i)
            fInCols.push_back(column(fIn, i));
        for (unsigned i = 0, n = fOut->getCount(st); i < n; ++i)
            fOutCols.push_back(column(fOut, i));
        db.check();
    }
    ~Stmt()
    {
        CheckStatusWrapper *st = fDb.st();
        if (fRs)
            fRs->close(st);
        fIn->release();
        fOut->release();
        fStmt->free(st);
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // The first output column with this name.
    unsigned find(const char *name) const
    {
        for (unsigned i = 0; i < fOutCols.size(); ++i)
            if (fOutCols[i].name == name)
                return i;
        throw std::runtime_error(std::string("no column ") + name);
    }

    void setInt(unsigned i, long long v)
    {
        const Col &c = fInCols[i];
        nullFlag(fInBuf, c) = 0;
        if (c.type == SQL_INT64)
            *reinterpret_cast<ISC_INT64 *>(&fInBuf[c.offset]) = v;
        else
            *reinterpret_cast<ISC_LONG *>(&fInBuf[c.offset]) = ISC_LONG(v);
    }
    void setText(unsigned i, const std::string &v)
    {
        const Col &c = fInCols[i];
        if (c.type != SQL_VARYING || v.size() > c.length)
            throw std::runtime_error("text parameter does not fit");
        nullFlag(fInBuf, c) = 0;
        *reinterpret_cast<ISC_USHORT *>(&fInBuf[c.offset]) = ISC_USHORT(v.size());
        std::memcpy(&fInBuf[c.offset + 2], v.data(), v.size());
    }
    void setStamp(unsigned i, ISC_DATE date)
    {
        const Col &c = fInCols[i];
        nullFlag(fInBuf, c) = 0;
        auto *ts = reinterpret_cast<ISC_TIMESTAMP *>(&fInBuf[c.offset]);
        ts->timestamp_date = date;
        ts->timestamp_time = 0;
    }

    void open(ITransaction *tra)
    {
        fRs = fStmt->openCursor(fDb.st(), tra, fIn, fInBuf.data(), fOut, 0);
        fDb.check();
    }
    void execute(ITransaction *tra)
    {
        fStmt->execute(fDb.st(), tra, fIn, fInBuf.data(), nullptr, nullptr);
        fDb.check();
    }
    bool fetch()
    {
        const int r = fRs->fetchNext(fDb.st(), fOutBuf.data());
        fDb.check();
        return r == IStatus::RESULT_OK;
    }
    void close()
    {
        fRs->close(fDb.st());
        fDb.check();
        fRs = nullptr;
    }

    bool isNull(unsigned i) const { return nullFlag(fOutBuf, fOutCols[i]) != 0; }
    long long getInt(unsigned i) const
    {
        const Col &c = fOutCols[i];
        if (isNull(i))
            return 0;
        const unsigned char *p = &fOutBuf[c.offset];
        switch (c.type) {
        case SQL_SHORT:
            return *reinterpret_cast<const ISC_SHORT *>(p);
        case SQL_LONG:
            return *reinterpret_cast<const ISC_LONG *>(p);
        default:
            return *reinterpret_cast<const ISC_INT64 *>(p);
        }
    }
    // A scaled number as the exact quotient of its integer and its power of ten.
    double getScaled(unsigned i) const
    {
        const long long v = getInt(i);
        double div = 1;
        for (int k = fOutCols[i].scale; k < 0; ++k)
            div *= 10;
        return double(v) / div;
    }
    std::string getText(unsigned i) const
    {
        const Col &c = fOutCols[i];
        if (isNull(i))
            return {};
        const char *p = reinterpret_cast<const char *>(&fOutBuf[c.offset]);
        if (c.type == SQL_VARYING)
            return std::string(p + 2, *reinterpret_cast<const ISC_USHORT *>(p));
        return std::string(p, c.length);
    }

private:
    struct Col {
        std::string name;
        unsigned type = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };
    Col column(IMessageMetadata *m, unsigned i)
    {
        CheckStatusWrapper *st = fDb.st();
        Col c;
        c.name = m->getAlias(st, i);
        c.type = m->getType(st, i) & ~1u;
        c.scale = m->getScale(st, i);
        c.length = m->getLength(st, i);
        c.offset = m->getOffset(st, i);
        c.nullOffset = m->getNullOffset(st, i);
        return c;
    }
    static short &nullFlag(std::vector<unsigned char> &buf, const Col &c)
    {
        return *reinterpret_cast<short *>(&buf[c.nullOffset]);
    }
    static short nullFlag(const std::vector<unsigned char> &buf, const Col &c)
    {
        return *reinterpret_cast<const short *>(&buf[c.nullOffset]);
    }

    Db &fDb;
    IStatement *fStmt = nullptr;
    IMessageMetadata *fIn = nullptr;
    IMessageMetadata *fOut = nullptr;
    IResultSet *fRs = nullptr;
    std::vector<unsigned char> fInBuf, fOutBuf;
    std::vector<Col> fInCols, fOutCols;
};

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    for (const unsigned char ch : s) {
        if (ch < 0x80) {
            out += char(ch);
        } else {
            out += char(0xC0 | (ch >> 6));
            out += char(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// Field 1 of a comma-separated line, without blanks and control characters at either end.
std::string codeOf(std::string_view line)
{
    const size_t a = line.find(',');
    if (a == std::string_view::npos)
        return {};
    const size_t b = line.find(',', a + 1);
    std::string_view f = line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
    while (!f.empty() && static_cast<unsigned char>(f.front()) <= 0x20)
        f.remove_prefix(1);
    while (!f.empty() && static_cast<unsigned char>(f.back()) <= 0x20)
        f.remove_suffix(1);
    return latin1ToUtf8(f);
}

// Lines split at CR LF, LF or CR; a final line break ends the last line.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string number(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string csvField(const std::string &v)
{
    if (v.find_first_of(",\"\r\n") == std::string::npos)
        return v;
    std::string q = "\"";
    for (const char ch : v) {
        q += ch;
        if (ch == '"')
            q += '"';
    }
    return q + '"';
}

// Twelve calendar months back; a day the target month lacks becomes its last day.
struct Ymd {
    int y, m, d;
};
Ymd yearBefore(Ymd t)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Ymd r{t.y - 1, t.m, t.d};
    const bool leap = (r.y % 4 == 0 && r.y % 100 != 0) || r.y % 400 == 0;
    const int last = days[r.m - 1] + (r.m == 2 && leap ? 1 : 0);
    if (r.d > last)
        r.d = last;
    return r;
}

const char *const RetireProductSql = "update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = ?";
const char *const DetailOfSupplierSql =
    "select CID from TBL_PRODUCT_DETAILS\r\n where SID = ? and SUPP_ID = ? "
    "and IS_ACTIVE = 'Y' and SPECIAL_OFFER = 'N'";
const char *const DeleteMasterStockSql = "delete from TBL_MASTER_STOCK where SUPP_ID = ?";
const char *const BlankDetailsSql =
    "update TBL_PRODUCT_DETAILS set PRODUCT_CODE = '', PC1 = null, IS_ACTIVE = 'N'\r\n  where SUPP_ID = ?";
const char *const RetireSupplierSql =
    "update TBL_SUPPLIERS set SUPP_CODE = '#'|| cast(SUPP_ID as varchar(7)), IS_ACTIVE = 'N'\r\n   where "
    "SUPP_ID = ?";

struct Supplier {
    long long id;
    std::string code;
    std::string company;
};

struct Product {
    long long sid;
    bool retire;
};

// Seconds of CPU (every thread of the process) and of the wall clock.
struct Clock {
    static double cpu()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    static double wall()
    {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    double c0 = cpu(), w0 = wall();
    void report(bool on, const char *step)
    {
        if (on)
            std::fprintf(stderr, "time %s %.6f %.6f\n", step, cpu() - c0, wall() - w0);
        c0 = cpu();
        w0 = wall();
    }
};

std::string readFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the supplier list " + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Steps one and two; appends the CSV rows to `out` and the decisions to the lists.
void review(Db &db, ITransaction *tra, const std::string &listText, Ymd asOf, std::string &out,
            std::vector<Supplier> &suppliers, std::vector<Product> &products, Clock &clock, bool times)
{
    IUtil *util = db.util();
    const Ymd from = yearBefore(asOf);
    const ISC_DATE dat1 = util->encodeDate(unsigned(from.y), unsigned(from.m), unsigned(from.d));
    const ISC_DATE dat2 = util->encodeDate(unsigned(asOf.y), unsigned(asOf.m), unsigned(asOf.d));

    // Step one: one lookup per listed code.
    Stmt byCode(db, tra, SupplierByCodeSql);
    const unsigned cId = byCode.find("SUPP_ID"), cCode = byCode.find("SUPP_CODE"),
                   cCompany = byCode.find("COMPANY");
    for (const std::string_view line : linesOf(listText)) {
        const std::string code = codeOf(line);
        if (code.empty() || code == "Ovrel")
            continue;
        byCode.setText(0, code);
        byCode.open(tra);
        const bool found = byCode.fetch();
        const long long id = found ? byCode.getInt(cId) : 0;
        const std::string supplierCode = found ? byCode.getText(cCode) : std::string();
        const std::string company = found ? byCode.getText(cCompany) : std::string();
        byCode.close();
        if (id > 0)
            suppliers.push_back({id, supplierCode, company});
    }
    std::unordered_map<long long, std::string> codes;
    for (const Supplier &s : suppliers)
        codes[s.id] = s.code;
    clock.report(times, "step1");

    // Step two: the listing per supplier, the count and the sales sum per listed product.
    Stmt listing(db, tra, ProductsOfSupplierSql);
    Stmt count(db, tra, AlternativeCountSql);
    Stmt sales(db, tra, Sales12MonthsSql);
    const unsigned lSid = listing.find("SID"), lCid = listing.find("CID"), lSku = listing.find("SKU"),
                   lDescr = listing.find("DESCRIPTION"), lCompany = listing.find("COMPANY"),
                   lCode = listing.find("PRODUCT_CODE"), lPrice = listing.find("SELL_PRICE"),
                   lSupp = listing.find("SUPP_ID");
    for (const Supplier &s : suppliers) {
        // The supplier's own row, which decides in a plan whether it retires.
        out += std::to_string(s.id) + ',' + csvField(s.code) + ',' + csvField(s.company) +
               ",,,,,,,,,retire,,\r\n";
        listing.setInt(0, s.id);
        listing.open(tra);
        while (listing.fetch()) {
            const long long sid = listing.getInt(lSid);
            count.setInt(0, sid);
            count.setInt(1, listing.getInt(lSupp));
            count.open(tra);
            const long long alternatives = count.fetch() ? count.getInt(0) : 0;
            count.close();
            sales.setInt(0, sid);
            sales.setStamp(1, dat1);
            sales.setStamp(2, dat2);
            sales.open(tra);
            const double sold = sales.fetch() ? sales.getScaled(0) : 0.0;
            sales.close();

            out += std::to_string(s.id) + ',' + csvField(codes[s.id]) + ',' +
                   csvField(listing.getText(lCompany)) + ',' + std::to_string(sid) + ',' +
                   std::to_string(listing.getInt(lCid)) + ',' + std::to_string(listing.getInt(lSku)) + ',' +
                   csvField(listing.getText(lCode)) + ',' + csvField(listing.getText(lDescr)) + ',' +
                   number(listing.getScaled(lPrice)) + ',' + std::to_string(alternatives) + ',' +
                   number(sold) + ',' + (sold == 0.0 ? "retire" : "keep") + ",,\r\n";
            products.push_back({sid, sold == 0.0});
        }
        listing.close();
    }
    clock.report(times, "step2");
}

// Step three on the proposal as made, in one read-write transaction.
void apply(Db &db, const std::vector<Supplier> &suppliers, const std::vector<Product> &products)
{
    ITransaction *tra = db.startReadWrite();
    Stmt retire(db, tra, RetireProductSql);
    Stmt detail(db, tra, DetailOfSupplierSql);
    Stmt deleteStock(db, tra, DeleteMasterStockSql);
    Stmt blank(db, tra, BlankDetailsSql);
    Stmt retireSupplier(db, tra, RetireSupplierSql);
    for (const Product &p : products) {
        if (p.retire) {
            retire.setInt(0, p.sid);
            retire.execute(tra);
            continue;
        }
        // Not moved: the supplier id is 0 and no detail row is found.
        detail.setInt(0, p.sid);
        detail.setInt(1, 0);
        detail.open(tra);
        const long long cid = detail.fetch() ? detail.getInt(0) : 0;
        detail.close();
        if (cid > 0) // the proposal moves nothing, so the two updates of a move never run
            throw std::runtime_error("a product that was not moved found a detail row");
    }
    for (const Supplier &s : suppliers) {
        for (Stmt *st : {&deleteStock, &blank, &retireSupplier}) {
            st->setInt(0, s.id);
            st->execute(tra);
        }
    }
    tra->commit(db.st());
    db.check();
}

int run(const std::string &database, Ymd asOf, const std::string &listFile, bool withApply, bool times)
{
    Clock clock;
    const std::string text = readFile(listFile);
    Db db;
    db.attach(database);
    clock.report(times, "connect");

    std::string out = "supplier_id,supplier_code,supplier,sid,cid,sku,product_code,description,sell_price,"
                      "alternatives,sales_12m,proposed,move_to,new_price\r\n";
    std::vector<Supplier> suppliers;
    std::vector<Product> products;
    ITransaction *tra = db.startReadOnly();
    review(db, tra, text, asOf, out, suppliers, products, clock, times);
    tra->commit(db.st());
    db.check();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (withApply) {
        clock.report(false, "");
        apply(db, suppliers, products);
        clock.report(times, "apply");
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string database, list = DIRECT_CLEANSE_LIST;
    Ymd asOf{0, 0, 0};
    bool withApply = false, times = false, bad = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool hasValue = i + 1 < argc;
        if (opt == "--apply")
            withApply = true;
        else if (opt == "--times")
            times = true;
        else if (opt == "--database" && hasValue)
            database = argv[++i];
        else if (opt == "--list" && hasValue)
            list = argv[++i];
        else if (opt == "--as-of" && hasValue)
            bad = std::sscanf(argv[++i], "%d-%d-%d", &asOf.y, &asOf.m, &asOf.d) != 3 || bad;
        else
            bad = true;
    }
    if (database.empty() || bad) {
        std::fprintf(stderr, "usage: direct_cleanse --database PATH [--as-of YYYY-MM-DD] [--list FILE] "
                             "[--apply] [--times]\n");
        return 2;
    }
    if (asOf.y == 0) {
        const std::time_t now = std::time(nullptr);
        const std::tm *lt = std::localtime(&now);
        asOf = {lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday};
    }
    try {
        return run(database, asOf, list, withApply, times);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
