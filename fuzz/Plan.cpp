// The plan reader up to the database: any bytes, read as --apply reads a plan file. It never
// fails, stays bounded, puts its problems in line order on lines the text has, and every row it
// accepts has ids a store's INTEGER columns hold, prices in the plain form and consistent decisions.
#include "app/CleansePlan.h"
#include "fuzz/FuzzCheck.h"

#include <QBuffer>
#include <QSet>
#include <cstddef>
#include <cstdint>

namespace
{

// The largest value a signed 32-bit integer holds; every id the reader accepts must lie in 1 to
// this value.
constexpr qint64 kMaxId = 2147483647;

// Accepts an optional leading minus (only when signAllowed), then ASCII digits with at most one
// point, and needs at least one digit: with a sign allowed "-.5" and "7." pass, while "1.2.3",
// "+1", "1e5" and digits from other scripts fail.
bool plain(const QString &text, bool signAllowed)
{
    qsizetype i = signAllowed && text.startsWith(u'-') ? 1 : 0;
    bool digit = false, point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isDigit() && c.unicode() < 0x80)
            digit = true;
        else if (c == u'.' && !point)
            point = true;
        else
            return false;
    }
    // A text of only "-" or "." has no digit and fails here; an empty text fails too, which is why
    // callers test isEmpty first.
    return digit;
}

bool isId(qint64 v)
{
    return v >= 1 && v <= kMaxId;
}

QString shownRow(const cleanse::PlanRow &r)
{
    return QStringLiteral("line %1: supplier %2 sid %3 cid %4 %5 sell %6 move %7 new %8")
        .arg(r.line)
        .arg(r.supplierId)
        .arg(r.sid)
        .arg(r.cid)
        .arg(r.retire ? QStringLiteral("retire") : QStringLiteral("keep"))
        .arg(fuzz::shown(r.sellPrice))
        .arg(r.moveTo ? QString::number(*r.moveTo) : QStringLiteral("-"))
        .arg(fuzz::shown(r.newPrice));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceNotices();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying it; the buffer outlives this call, and
    // the QBuffer only reads it.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const cleanse::PlanText plan = cleanse::readPlanText(in);

    // Every line break the text can hold is one of these bytes, in UTF-8 and in UTF-16 alike.
    const int lines = int(bytes.count('\n') + bytes.count('\r')) + 1;
    int previous = 0;
    for (const cleanse::PlanProblem &p : plan.problems) {
        FUZZ_CHECK(!p.text.isEmpty(), "a problem without a text");
        // The line count is an upper bound, since CR LF counts twice; one more is allowed for a
        // problem reported just past the last line.
        FUZZ_CHECK(p.line >= 0 && p.line <= lines + 1, "a problem on a line the text does not have",
                   QStringLiteral("line %1 of %2: %3").arg(p.line).arg(lines).arg(p.text));
        if (p.line == 0)
            continue;
        // Equal lines pass, so several problems may sit on one line, but a later problem may never
        // name an earlier line.
        FUZZ_CHECK(p.line >= previous, "problems out of line order",
                   QStringLiteral("line %1 after line %2: %3").arg(p.line).arg(previous).arg(p.text));
        previous = p.line;
    }
    // The reader must stop adding problems at some point; this caps them at 1001 whatever the
    // input.
    FUZZ_CHECK(plan.problems.size() <= 1001, "problems without bound", QString::number(plan.problems.size()));
    FUZZ_CHECK(plan.headerLine <= lines, "a header on a line the text does not have");
    // Without a header no row may be accepted.
    if (plan.headerLine == 0)
        FUZZ_CHECK(plan.suppliers.isEmpty() && plan.products.isEmpty(), "rows without a header");

    QSet<qint64> suppliers, products;
    // Rows of each kind start after the header line and come in strictly rising line order.
    int last = plan.headerLine;
    for (const cleanse::PlanRow &r : plan.suppliers) {
        FUZZ_CHECK(r.line > last && r.line <= lines, "a supplier row out of order", shownRow(r));
        last = r.line;
        // A supplier row carries no product values: sid stays 0, with no move and no new price.
        FUZZ_CHECK(isId(r.supplierId) && r.sid == 0 && !r.moveTo && r.newPrice.isEmpty(),
                   "a supplier row accepted with a wrong id or a product's values", shownRow(r));
        // A supplier id seen twice must be refused.
        FUZZ_CHECK(!suppliers.contains(r.supplierId), "a supplier accepted twice", shownRow(r));
        suppliers.insert(r.supplierId);
    }
    last = plan.headerLine;
    for (const cleanse::PlanRow &r : plan.products) {
        FUZZ_CHECK(r.line > last && r.line <= lines, "a product row out of order", shownRow(r));
        last = r.line;
        FUZZ_CHECK(isId(r.supplierId) && isId(r.sid) && isId(r.cid) && (!r.moveTo || isId(*r.moveTo)),
                   "a product row accepted with an id outside the INTEGER range", shownRow(r));
        FUZZ_CHECK(r.sellPrice.isEmpty() || plain(r.sellPrice, true), "a sell_price accepted in another form",
                   shownRow(r));
        FUZZ_CHECK(r.newPrice.isEmpty() || plain(r.newPrice, false), "a new_price accepted in another form",
                   shownRow(r));
        // Retiring a product excludes both a move and a new price, and a new price needs a move.
        FUZZ_CHECK(!r.retire || (!r.moveTo && r.newPrice.isEmpty()), "a product to retire accepted as moved",
                   shownRow(r));
        FUZZ_CHECK(r.newPrice.isEmpty() || r.moveTo, "a new price accepted without a move", shownRow(r));
        // Products are unique by sid; a second row for the same sid must be refused.
        FUZZ_CHECK(!products.contains(r.sid), "a product accepted twice", shownRow(r));
        products.insert(r.sid);
    }
    return 0;
}
