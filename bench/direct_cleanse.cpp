// The cleanse written by hand on the Firebird OO API, the yardstick for the program:
// steps one and two run the workflow's statements in the same order and number, each
// prepared once, all in one read-only read-committed transaction, and print the same CSV
// as `supplier-cleanse --report` (its summary line too, on standard error). With --apply
// the third step follows on the proposal as made (every listed supplier retired, products
// without sales retired, none moved): the apply statements and the undo journal's reads, each
// prepared once, in one read-write transaction, the journal written beside the database (and
// removed again). No Qt, no settings, no log: only what the work itself needs.
//
//   direct_cleanse --database PATH [--as-of YYYY-MM-DD] [--list FILE] [--apply] [--times]
//
// --times writes "time <step> <cpu seconds> <wall seconds>" per step to standard error.
// The user is ISC_USER (default SYSDBA), the password ISC_PASSWORD, as for the program.
#include "Repeat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <firebird/Interface.h>
#include <fstream>
#include <ibase.h>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Firebird;

namespace
{

// The cleanse's statement texts (db/CleanseSql.h, cleansedb) with their
// ":NAME" markers written as the '?' the data layer sends.
const char *const SupplierByCodeSql = "select * from TBL_SUPPLIERS where SUPP_CODE = ?";
const char *const ProductsOfSupplierSql =
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n join "
    "TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n where d.SUPP_ID = ? and p.IS_ACTIVE = 'Y'";
const char *const AlternativeSuppliersSql =
    "select distinct d.SUPP_ID from TBL_PRODUCT_DETAILS d\r\n  join TBL_SUPPLIERS s on s.SUPP_ID = "
    "d.SUPP_ID\r\n where d.SID = ? and d.SUPP_ID is distinct from ? and d.IS_ACTIVE = 'Y' and "
    "d.SPECIAL_OFFER = 'N' and s.IS_ACTIVE = 'Y'";
const char *const Sales12MonthsSql =
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = ? and TRANS_DATE between ? and ?";

#ifndef DIRECT_CLEANSE_LIST
#define DIRECT_CLEANSE_LIST "resources/core/SLISTCSV"
#endif

constexpr unsigned CsNone = 0;
constexpr unsigned CsOctets = 1;
constexpr unsigned CsUtf8 = 4;
constexpr unsigned MaxVarying = 32765;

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

    // True when the last call failed only because the engine could not convert a value to
    // the type it is compared with; the status is cleared then.
    bool conversionFailed()
    {
        if (!(fSt.getState() & IStatus::STATE_ERRORS))
            return false;
        static const ISC_STATUS codes[] = {isc_string_truncation,      isc_convert_error,
                                           isc_arith_except,           isc_numeric_out_of_range,
                                           isc_transliteration_failed, isc_malformed_string};
        const ISC_STATUS *v = fSt.getErrors();
        for (const ISC_STATUS *p = v; *p != isc_arg_end;) {
            const ISC_STATUS arg = *p++;
            if (arg == isc_arg_cstring) {
                p += 2;
                continue;
            }
            if (arg == isc_arg_gds)
                for (const ISC_STATUS code : codes)
                    if (*p == code) {
                        fSt.init();
                        return true;
                    }
            ++p;
        }
        return false;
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

// Windows-1252 at 0x80..0x9F (0 where the code page leaves the byte undefined); elsewhere it
// agrees with Latin-1.
const char16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0};

void appendUtf8(std::string &out, char32_t ch)
{
    if (ch < 0x80) {
        out += char(ch);
    } else if (ch < 0x800) {
        out += char(0xC0 | (ch >> 6));
        out += char(0x80 | (ch & 0x3F));
    } else {
        out += char(0xE0 | (ch >> 12));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    }
}

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    for (const unsigned char ch : s)
        appendUtf8(out, ch);
    return out;
}

// Text of character set NONE holds the store system's bytes, which the program reads in its
// default code page, Windows-1252 (this program reads no settings).
std::string cp1252ToUtf8(std::string_view s)
{
    std::string out;
    for (const unsigned char ch : s)
        appendUtf8(out, ch >= 0x80 && ch < 0xA0 && Cp1252High[ch - 0x80] ? Cp1252High[ch - 0x80] : ch);
    return out;
}

// At most `units` UTF-16 code units of a UTF-8 text: the program's working sets hold text
// columns of a fixed width in characters, and cut what is longer.
std::string cutToUnits(std::string s, size_t units)
{
    size_t used = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        used += len == 4 ? 2 : 1;
        if (used > units) {
            s.resize(i);
            break;
        }
        i += len;
    }
    return s;
}

// One statement prepared once, with its message buffers and column layout.
class Stmt
{
public:
    Stmt(Db &db, ITransaction *tra, const char *sql) : fDb(db)
    {
        CheckStatusWrapper *st = db.st();
        fStmt = db.att()->prepare(st, tra, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        db.check();
        fNative.meta = fStmt->getInputMetadata(st);
        fOut = fStmt->getOutputMetadata(st);
        db.check();
        describe(fNative);
        fOutBuf.assign(fOut->getMessageLength(st), 0);
        for (unsigned i = 0, n = fOut->getCount(st); i < n; ++i)
            fOutCols.push_back(column(fOut, i));
        db.check();
        fIn = &fNative;
        fInBuf.assign(fIn->length, 0);
    }
    ~Stmt()
    {
        CheckStatusWrapper *st = fDb.st();
        if (fRs)
            fRs->close(st);
        fNative.meta->release();
        for (auto &[length, in] : fWide)
            in.meta->release();
        fOut->release();
        fStmt->free(st);
    }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    // True when marker `i` is text of character set NONE, which takes the code page's bytes.
    bool takesNoneText(unsigned i) const
    {
        const Col &c = fNative.cols[i];
        return c.charSet == CsNone && (c.type == SQL_VARYING || c.type == SQL_TEXT);
    }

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
        const Col &c = fIn->cols[i];
        nullFlag(fInBuf, c) = 0;
        if (c.type == SQL_INT64)
            *reinterpret_cast<ISC_INT64 *>(&fInBuf[c.offset]) = v;
        else
            *reinterpret_cast<ISC_LONG *>(&fInBuf[c.offset]) = ISC_LONG(v);
    }
    // A text the marker's own type cannot take goes as a longer varchar, as the data layer
    // sends it, so the engine converts it and refuses what does not fit. Only for a
    // statement whose one marker is this text.
    void setText(unsigned i, const std::string &v)
    {
        const Col &nat = fNative.cols[i];
        if (nat.type == SQL_VARYING && v.size() <= nat.length) {
            use(fNative);
        } else {
            if (fNative.cols.size() != 1 || v.size() > MaxVarying)
                throw std::runtime_error("text parameter does not fit");
            const size_t rounded = std::max<size_t>(
                64, (std::max<size_t>(v.size(), nat.type == SQL_TEXT ? nat.length : 0) + 63) / 64 * 64);
            use(wide(std::min<size_t>(rounded, MaxVarying)));
        }
        const Col &c = fIn->cols[i];
        nullFlag(fInBuf, c) = 0;
        *reinterpret_cast<ISC_USHORT *>(&fInBuf[c.offset]) = ISC_USHORT(v.size());
        std::memcpy(&fInBuf[c.offset + 2], v.data(), v.size());
    }
    void setStamp(unsigned i, ISC_DATE date)
    {
        const Col &c = fIn->cols[i];
        nullFlag(fInBuf, c) = 0;
        auto *ts = reinterpret_cast<ISC_TIMESTAMP *>(&fInBuf[c.offset]);
        ts->timestamp_date = date;
        ts->timestamp_time = 0;
    }

    // Opens the cursor; false when the engine refused a parameter it could not convert.
    bool tryOpen(ITransaction *tra)
    {
        fRs = fStmt->openCursor(fDb.st(), tra, fIn->meta, fInBuf.data(), fOut, 0);
        if (!fRs && fDb.conversionFailed())
            return false;
        fDb.check();
        return true;
    }
    void open(ITransaction *tra)
    {
        fRs = fStmt->openCursor(fDb.st(), tra, fIn->meta, fInBuf.data(), fOut, 0);
        fDb.check();
    }
    void execute(ITransaction *tra)
    {
        fStmt->execute(fDb.st(), tra, fIn->meta, fInBuf.data(), nullptr, nullptr);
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
    unsigned columnCount() const { return unsigned(fOutCols.size()); }
    const std::string &columnName(unsigned i) const { return fOutCols[i].name; }
    unsigned columnType(unsigned i) const { return fOutCols[i].type; }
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
    // A number as a double; a scaled one as the exact quotient of its integer and its power
    // of ten. Null reads 0.
    double getDouble(unsigned i) const
    {
        const Col &c = fOutCols[i];
        if (isNull(i))
            return 0;
        const unsigned char *p = &fOutBuf[c.offset];
        if (c.type == SQL_FLOAT)
            return double(*reinterpret_cast<const float *>(p));
        if (c.type == SQL_DOUBLE)
            return *reinterpret_cast<const double *>(p);
        double div = 1;
        for (int k = c.scale; k < 0; ++k)
            div *= 10;
        return double(getInt(i)) / div;
    }
    // Text as UTF-8; a CHAR value without its padding blanks.
    std::string getText(unsigned i) const
    {
        const Col &c = fOutCols[i];
        if (isNull(i))
            return {};
        const char *p = reinterpret_cast<const char *>(&fOutBuf[c.offset]);
        std::string_view raw = c.type == SQL_VARYING
                                   ? std::string_view(p + 2, *reinterpret_cast<const ISC_USHORT *>(p))
                                   : std::string_view(p, c.length);
        if (c.type == SQL_TEXT)
            while (!raw.empty() && raw.back() == ' ')
                raw.remove_suffix(1);
        if (c.charSet == CsNone)
            return cp1252ToUtf8(raw);
        if (c.charSet == CsOctets)
            return latin1ToUtf8(raw);
        return std::string(raw);
    }

private:
    struct Col {
        std::string name;
        unsigned type = 0;
        int scale = 0;
        unsigned length = 0;
        unsigned charSet = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
    };
    // One layout of the input message.
    struct Input {
        IMessageMetadata *meta = nullptr;
        std::vector<Col> cols;
        unsigned length = 0;
    };

    Col column(IMessageMetadata *m, unsigned i)
    {
        CheckStatusWrapper *st = fDb.st();
        Col c;
        c.name = m->getAlias(st, i);
        c.type = m->getType(st, i) & ~1u;
        c.scale = m->getScale(st, i);
        c.length = m->getLength(st, i);
        c.charSet = m->getCharSet(st, i);
        c.offset = m->getOffset(st, i);
        c.nullOffset = m->getNullOffset(st, i);
        return c;
    }
    void describe(Input &in)
    {
        CheckStatusWrapper *st = fDb.st();
        for (unsigned i = 0, n = in.meta->getCount(st); i < n; ++i)
            in.cols.push_back(column(in.meta, i));
        in.length = in.meta->getMessageLength(st);
        fDb.check();
    }
    // The one-marker layout with the marker a varchar of `length` bytes, built once.
    Input &wide(size_t length)
    {
        Input &in = fWide[length];
        if (in.meta)
            return in;
        CheckStatusWrapper *st = fDb.st();
        const Col &nat = fNative.cols[0];
        IMetadataBuilder *b = fNative.meta->getBuilder(st);
        fDb.check();
        b->setType(st, 0, SQL_VARYING | 1);
        b->setSubType(st, 0, 0);
        b->setScale(st, 0, 0);
        b->setCharSet(st, 0, nat.type == SQL_VARYING || nat.type == SQL_TEXT ? nat.charSet : CsUtf8);
        b->setLength(st, 0, unsigned(length));
        in.meta = b->getMetadata(st);
        b->release();
        fDb.check();
        describe(in);
        return in;
    }
    void use(Input &in)
    {
        if (fIn == &in)
            return;
        fIn = &in;
        fInBuf.assign(in.length, 0);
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
    Input fNative;
    std::map<size_t, Input> fWide;
    Input *fIn = nullptr;
    IMessageMetadata *fOut = nullptr;
    IResultSet *fRs = nullptr;
    std::vector<unsigned char> fInBuf, fOutBuf;
    std::vector<Col> fOutCols;
};

// Field 1 of a comma-separated line, without blanks and control characters at either end,
// as its Latin-1 bytes.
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
    return std::string(f);
}

// The bytes of a list code: UTF-8, or for text of character set NONE the code page's bytes,
// which for Latin-1 text are the same bytes.
std::string codeBytes(const std::string &latin1, bool none)
{
    return none ? latin1 : latin1ToUtf8(latin1);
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

// The report's number form: the shortest digits that read back as v, never an exponent, zero
// without its sign, and from 1e16 on the digits padded with zeros.
void appendNumber(std::string &out, double v)
{
    if (v == 0) {
        out += '0';
        return;
    }
    char buf[400];
    if (std::fabs(v) < 1e16) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out.append(buf, r.ptr);
        return;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view s(buf, size_t(r.ptr - buf));
    const size_t e = s.find('e');
    const int exponent = std::atoi(s.data() + e + 1);
    int digits = 0;
    for (size_t i = 0; i < e; ++i) {
        if (s[i] != '.')
            out += s[i];
        digits += s[i] != '.' && s[i] != '-';
    }
    out.append(size_t(std::max(0, exponent - digits + 1)), '0');
}

void appendInt(std::string &out, long long v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendField(std::string &out, const std::string &v)
{
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
        out += v;
        return;
    }
    out += '"';
    for (const char ch : v) {
        out += ch;
        if (ch == '"')
            out += '"';
    }
    out += '"';
}

// A text cell: a "'" goes before a text a spreadsheet would read as a formula.
void appendText(std::string &out, const std::string &v)
{
    if (!v.empty() && std::string_view("=+-@\t\r").find(v.front()) != std::string_view::npos)
        appendField(out, "'" + v);
    else
        appendField(out, v);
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
// The undo journal's reads.
const char *const ProductRowSql = "select SID, IS_ACTIVE, CURRENT_CID from TBL_PRODUCTS where SID = ?";
const char *const StockRowsSql = "select * from TBL_MASTER_STOCK where SUPP_ID = ?";
const char *const DetailRowsSql =
    "select CID, PRODUCT_CODE, PC1, IS_ACTIVE, SELL_PRICE from TBL_PRODUCT_DETAILS where SUPP_ID = ?";
const char *const SupplierRowSql =
    "select SUPP_ID, SUPP_CODE, IS_ACTIVE from TBL_SUPPLIERS where SUPP_ID = ?";
const char *const DeleteMasterStockSql = "delete from TBL_MASTER_STOCK where SUPP_ID = ?";
const char *const BlankDetailsSql =
    "update TBL_PRODUCT_DETAILS set PRODUCT_CODE = '', PC1 = null, IS_ACTIVE = 'N'\r\n  where SUPP_ID = ?";
const char *const RetireSupplierSql =
    "update TBL_SUPPLIERS set SUPP_CODE = '#'|| cast(SUPP_ID as varchar(7)), IS_ACTIVE = 'N'\r\n   where "
    "SUPP_ID = ?";

// A matched supplier with the columns the report shows, cut as the program's working set
// holds them.
struct Supplier {
    long long id;
    std::string code;    // 10 characters
    std::string company; // 30 characters
};

struct Product {
    long long sid;
    bool retire;
};

// Seconds of CPU (every thread of the process) and of the wall clock per step.
struct Clock {
    double c0 = benchrepeat::cpuSeconds(), w0 = benchrepeat::wallSeconds();
    void report(bool on, const char *step)
    {
        const double c = benchrepeat::cpuSeconds(), w = benchrepeat::wallSeconds();
        if (on)
            std::fprintf(stderr, "time %s %.6f %.6f\n", step, c - c0, w - w0);
        c0 = c;
        w0 = w;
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

// Step one: one lookup per listed code; a code the column cannot take matches nothing.
std::vector<Supplier> matchSuppliers(Db &db, ITransaction *tra, const std::string &listText)
{
    std::vector<Supplier> suppliers;
    Stmt byCode(db, tra, SupplierByCodeSql);
    const unsigned cId = byCode.find("SUPP_ID"), cCode = byCode.find("SUPP_CODE"),
                   cCompany = byCode.find("COMPANY");
    std::set<std::string> listed; // a code the list names twice is read once
    for (const std::string_view line : linesOf(listText)) {
        const std::string code = codeOf(line);
        if (code.empty() || code == "Ovrel" || !listed.insert(code).second)
            continue;
        byCode.setText(0, codeBytes(code, byCode.takesNoneText(0)));
        if (!byCode.tryOpen(tra))
            continue;
        const bool found = byCode.fetch();
        const long long id = found ? byCode.getInt(cId) : 0;
        if (id > 0)
            suppliers.push_back(
                {id, cutToUnits(byCode.getText(cCode), 10), cutToUnits(byCode.getText(cCompany), 30)});
        byCode.close();
    }
    return suppliers;
}

struct Counts {
    size_t retire = 0, keep = 0, keptAlone = 0;
};

// Step two: the listing per supplier, the alternatives and the sales sum per listed product.
// Appends the report rows to `out`: per supplier a row of its own, then its products.
Counts checkProducts(Db &db, ITransaction *tra, Ymd asOf, const std::vector<Supplier> &suppliers,
                     std::string &out, std::vector<Product> &products)
{
    IUtil *util = db.util();
    const Ymd from = yearBefore(asOf);
    const ISC_DATE dat1 = util->encodeDate(unsigned(from.y), unsigned(from.m), unsigned(from.d));
    const ISC_DATE dat2 = util->encodeDate(unsigned(asOf.y), unsigned(asOf.m), unsigned(asOf.d));

    // Every listed supplier retires in this cleanse, so none of them is an alternative.
    std::unordered_set<long long> retiring;
    for (const Supplier &s : suppliers)
        retiring.insert(s.id);
    std::unordered_set<long long> supplierRows;

    Stmt listing(db, tra, ProductsOfSupplierSql);
    Stmt alternatives(db, tra, AlternativeSuppliersSql);
    Stmt sales(db, tra, Sales12MonthsSql);
    const unsigned lSid = listing.find("SID"), lCid = listing.find("CID"), lSku = listing.find("SKU"),
                   lDescr = listing.find("DESCRIPTION"), lCompany = listing.find("COMPANY"),
                   lCode = listing.find("PRODUCT_CODE"), lPrice = listing.find("SELL_PRICE"),
                   lSupp = listing.find("SUPP_ID");
    Counts counts;
    for (const Supplier &s : suppliers) {
        if (supplierRows.insert(s.id).second) {
            appendInt(out, s.id);
            out += ',';
            appendText(out, s.code);
            out += ',';
            appendText(out, s.company);
            out += ",,,,,,,,,retire,,\r\n";
        }
        listing.setInt(0, s.id);
        listing.open(tra);
        while (listing.fetch()) {
            const long long sid = listing.getInt(lSid);
            alternatives.setInt(0, sid);
            alternatives.setInt(1, listing.getInt(lSupp));
            alternatives.open(tra);
            long long others = 0;
            while (alternatives.fetch())
                others += !retiring.count(alternatives.getInt(0));
            alternatives.close();
            sales.setInt(0, sid);
            sales.setStamp(1, dat1);
            sales.setStamp(2, dat2);
            sales.open(tra);
            const double sold = sales.fetch() ? sales.getDouble(0) : 0.0;
            sales.close();
            const bool retire = sold == 0.0;

            appendInt(out, s.id);
            out += ',';
            appendText(out, s.code);
            out += ',';
            appendText(out, cutToUnits(listing.getText(lCompany), 30));
            out += ',';
            appendInt(out, sid);
            out += ',';
            appendInt(out, listing.getInt(lCid));
            out += ',';
            appendInt(out, listing.getInt(lSku));
            out += ',';
            appendText(out, cutToUnits(listing.getText(lCode), 20));
            out += ',';
            appendText(out, cutToUnits(listing.getText(lDescr), 30));
            out += ',';
            if (!listing.isNull(lPrice)) // a missing price prints empty
                appendNumber(out, listing.getDouble(lPrice));
            out += ',';
            appendInt(out, others);
            out += ',';
            appendNumber(out, sold);
            out += retire ? ",retire,,\r\n" : ",keep,,\r\n";
            products.push_back({sid, retire});
            ++(retire ? counts.retire : counts.keep);
            counts.keptAlone += !retire && others == 0;
        }
        listing.close();
    }
    return counts;
}

// The undo journal's reads and lines, as the program's apply makes them: each row's state
// before the apply first changes it, every column of each master-stock row it deletes, each
// row read back before the commit (a supplier's rows by supplier), one line per row, on disk
// before the commit.
class Journal
{
public:
    Journal(Db &db, ITransaction *tra, const std::string &path)
        : fTra(tra), fProduct(db, tra, ProductRowSql), fStock(db, tra, StockRowsSql),
          fDetails(db, tra, DetailRowsSql), fSupplier(db, tra, SupplierRowSql), fPath(path)
    {
        fFile = std::fopen(path.c_str(), "wb");
        if (!fFile)
            throw std::runtime_error("cannot write " + path);
        line("{\"kind\":\"header\"}");
    }
    ~Journal()
    {
        if (fFile)
            std::fclose(fFile);
        std::remove(fPath.c_str());
    }
    void product(long long sid) { rows(fProduct, "TBL_PRODUCTS", sid, "before"); }
    void supplier(long long id)
    {
        fStock.setInt(0, id);
        fStock.open(fTra);
        while (fStock.fetch())
            line("{\"kind\":\"deleted\",\"row\":" + row(fStock) + '}');
        fStock.close();
        rows(fDetails, "TBL_PRODUCT_DETAILS", id, "before");
        rows(fSupplier, "TBL_SUPPLIERS", id, "before");
        fSuppliers.push_back(id);
    }
    void finish()
    {
        fSeen.clear();
        for (const long long sid : fProducts)
            rows(fProduct, "TBL_PRODUCTS", sid, "after");
        for (const long long id : fSuppliers) {
            rows(fDetails, "TBL_PRODUCT_DETAILS", id, "after");
            rows(fSupplier, "TBL_SUPPLIERS", id, "after");
        }
        line("{\"kind\":\"complete\"}");
        if (std::fflush(fFile) != 0 || ::fsync(fileno(fFile)) != 0)
            throw std::runtime_error("cannot write " + fPath);
    }

private:
    // Each row once per kind, keyed by table and its first column.
    void rows(Stmt &st, const char *table, long long value, const char *kind)
    {
        st.setInt(0, value);
        st.open(fTra);
        while (st.fetch()) {
            const long long key = st.getInt(0);
            if (!fSeen.insert(std::string(table) + '\t' + std::to_string(key)).second)
                continue;
            if (std::strcmp(table, "TBL_PRODUCTS") == 0 && kind[0] == 'b')
                fProducts.push_back(key);
            line(std::string("{\"kind\":\"") + kind + "\",\"table\":\"" + table + "\",\"key\":\"" +
                 std::to_string(key) + "\",\"row\":" + row(st) + '}');
        }
        st.close();
    }
    static std::string row(const Stmt &st)
    {
        std::string out = "{";
        for (unsigned i = 0; i < st.columnCount(); ++i) {
            if (i)
                out += ',';
            out += '"' + st.columnName(i) + "\":";
            if (st.isNull(i)) {
                out += "null";
                continue;
            }
            std::string v;
            switch (st.columnType(i)) {
            case SQL_VARYING:
            case SQL_TEXT:
                v = st.getText(i);
                break;
            case SQL_FLOAT:
            case SQL_DOUBLE:
                v = std::to_string(st.getDouble(i));
                break;
            default:
                v = std::to_string(st.getInt(i));
            }
            out += '"';
            for (const char c : v) {
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
        return out + '}';
    }
    void line(const std::string &text)
    {
        if (std::fwrite(text.data(), 1, text.size(), fFile) != text.size() || std::fputc('\n', fFile) == EOF)
            throw std::runtime_error("cannot write " + fPath);
    }

    ITransaction *fTra;
    Stmt fProduct, fStock, fDetails, fSupplier;
    std::string fPath;
    std::FILE *fFile = nullptr;
    std::unordered_set<std::string> fSeen;
    std::vector<long long> fProducts, fSuppliers;
};

// Step three on the proposal as made, in one read-write transaction, with its undo journal:
// a product kept without a move needs no statement.
void apply(Db &db, const std::string &database, const std::vector<Supplier> &suppliers,
           const std::vector<Product> &products)
{
    ITransaction *tra = db.startReadWrite();
    // "host:path" or "host/port:path" names a file on this machine only when the server runs here.
    const std::size_t colon = database.find(':');
    const std::string file = colon != std::string::npos && colon > 1 ? database.substr(colon + 1) : database;
    Journal journal(db, tra, file + ".journal");
    Stmt retire(db, tra, RetireProductSql);
    Stmt deleteStock(db, tra, DeleteMasterStockSql);
    Stmt blank(db, tra, BlankDetailsSql);
    Stmt retireSupplier(db, tra, RetireSupplierSql);
    for (const Product &p : products) {
        if (!p.retire)
            continue;
        journal.product(p.sid);
        retire.setInt(0, p.sid);
        retire.execute(tra);
    }
    std::unordered_set<long long> done;
    for (const Supplier &s : suppliers) {
        if (!done.insert(s.id).second)
            continue;
        journal.supplier(s.id);
        for (Stmt *st : {&deleteStock, &blank, &retireSupplier}) {
            st->setInt(0, s.id);
            st->execute(tra);
        }
    }
    journal.finish();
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
    std::vector<Product> products;
    ITransaction *tra = db.startReadOnly();
    const std::vector<Supplier> suppliers = matchSuppliers(db, tra, text);
    clock.report(times, "step1");
    if (suppliers.empty()) {
        tra->commit(db.st());
        db.check();
        std::fputs("Supplier file processed. Nothing to do.\n", stderr);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    const Counts counts = checkProducts(db, tra, asOf, suppliers, out, products);
    clock.report(times, "step2");
    tra->commit(db.st());
    db.check();
    if (products.empty())
        std::fputs("No affected products found. Only supplier listing will be affected.\n", stderr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::unordered_set<long long> distinct;
    for (const Supplier &s : suppliers)
        distinct.insert(s.id);
    std::fprintf(stderr,
                 "Suppliers to retire: %zu; products to retire: %zu; products kept: %zu; kept products left "
                 "without an active supplier: %zu.\n",
                 distinct.size(), counts.retire, counts.keep, counts.keptAlone);
    if (withApply) {
        clock.report(false, "");
        apply(db, database, suppliers, products);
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
