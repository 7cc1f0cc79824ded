// The cleanse's statements run for many keys per round trip give every key exactly the rows the
// statement gives it on its own, against a real embedded store database.
#include "app/CleanseTypes.h"
#include "app/ProductStep.h"
#include "app/SupplierList.h"
#include "app/SupplierStep.h"
#include "db/CleanseBatch.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"
#include "services/uUtils.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace cleansedb;

namespace
{

/// Everything a reader of a row can see of it: per column its name, type, size, scale, null
/// flag, text and stored bytes.
template <typename Cursor> QString rowText(const Cursor &c)
{
    // The template serves both FbQuery and BatchSelect, so two readers' rows compare equal only if
    // every column's type, size, scale, null flag, text and raw bytes agree.
    QStringList cells;
    for (int i = 0; i < c.fieldCount(); ++i) {
        const FbField &f = c.fields(i);
        cells << QStringLiteral("%1:%2/%3/%4/%5=%6[%7]")
                     .arg(i)
                     .arg(int(f.dataType()))
                     .arg(f.size())
                     .arg(f.scale())
                     .arg(f.isNull() ? QStringLiteral("null") : QStringLiteral("set"), f.asString(),
                          QString::fromLatin1(f.asBytes().toHex()));
    }
    return cells.join(QLatin1Char('|'));
}

// Maps each BatchValue alternative to its parameter setter: monostate clears the parameter to
// null, and the one type left over, the day count, is bound as a date-time.
void bindOne(FbParam &p, const BatchValue &v)
{
    std::visit(
        [&p](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                p.clear();
            else if constexpr (std::is_same_v<T, qint64>)
                p.setAsInteger(x);
            else if constexpr (std::is_same_v<T, double>)
                p.setAsFloat(x);
            else if constexpr (std::is_same_v<T, QString>)
                p.setAsString(x);
            else if constexpr (std::is_same_v<T, QByteArray>)
                p.setAsBytes(x);
            else
                p.setAsDateTime(x.days);
        },
        v);
}

/// Per key, its rows as the statement gives them run on its own.
QList<QStringList> oneByOne(FbConnection &conx, const QString &sql, const QList<BatchKey> &keys)
{
    // A single query is reused for every key, so a duplicate key is run again and gives its rows
    // again; a key with no rows gets an empty list at its index.
    QList<QStringList> out;
    FbQuery q(conx);
    q.setSQL(sql);
    for (const BatchKey &key : keys) {
        q.close();
        // Binds as many values as the statement has parameters, taking them from the key in order.
        for (int i = 0; i < q.paramCount(); ++i)
            bindOne(q.params(i), key.at(size_t(i)));
        QStringList rows;
        for (q.open(); !q.eof(); q.next())
            rows << rowText(q);
        out << rows;
        q.close();
    }
    return out;
}

QList<QStringList> batched(FbConnection &conx, const QString &sql, const QList<BatchKey> &keys, int size)
{
    // Pre-sized to one empty list per key, so a key that gets no rows still lines up with the
    // key-by-key result.
    QList<QStringList> out(keys.size());
    BatchSelect b(conx, sql, size);
    qsizetype last = 0;
    for (b.open(keys); !b.eof(); b.next()) {
        // Keys come in order: a key's rows never follow a later key's.
        [&] { QVERIFY(b.key() >= last); }();
        last = b.key();
        // b.key() is the key's index in the list passed to open, which is also its index in out.
        out[b.key()] << rowText(b);
    }
    return out;
}

constexpr double kToday = 46000; // days since 1899-12-30

/// The working tables of steps one and two, a line per row.
struct WorkingSets {
    // Supplier and product lines in the '|' form both step paths build, compared as whole lists,
    // so order counts too.
    QStringList suppliers, products;
};

QString productLine(qint64 sid, qint64 cid, qint64 sku, const QString &description, const QString &code,
                    const QString &price, const QString &company, qint64 original, qint64 alternatives,
                    double sales, bool retire)
{
    // The four-string arg call fills %4 to %7 in one go; the later single calls then fill %8 to
    // %11 in turn.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11")
        .arg(sid)
        .arg(cid)
        .arg(sku)
        .arg(description, code, price, company)
        .arg(original)
        .arg(alternatives)
        .arg(sales)
        .arg(retire);
}

/// Steps one and two with their statements run one at a time, one row after another.
WorkingSets oneByOneSteps(FbConnection &conx, const QStringList &codes, const QDate &day)
{
    // Builds the expected working tables by hand from the same statement texts, one key and one
    // row at a time.
    WorkingSets out;
    FbQuery q(conx), q2(conx);
    QList<qint64> retiring;
    QSet<QString> listed;
    for (const QString &code : codes) {
        if (listed.contains(code))
            continue; // a code listed twice is read once
        listed.insert(code);
        q.close();
        q.setSQL(QString::fromLatin1(kSupplierByCode));
        q.params(0).setAsString(code);
        try {
            q.open();
        } catch (const FbError &) {
            continue; // a code the column cannot hold matches nothing
        }
        // A code with no supplier row, or whose row has no positive id, counts as not matched and
        // adds no line.
        if (q.eof() || q.fieldByName(u"SUPP_ID").asInteger() <= 0)
            continue;
        retiring << q.fieldByName(u"SUPP_ID").asInteger();
        // The trailing 1 is the retire flag; reviewSteps writes each matched supplier's own flag
        // there, so it must come out as 1 for each of them.
        out.suppliers << QStringLiteral("%1|%2|%3|1")
                             .arg(retiring.last())
                             .arg(q.fieldByName(u"SUPP_CODE").asString(),
                                  q.fieldByName(u"COMPANY").asString());
    }
    // A set gives quick look-ups when alternative suppliers are checked against the retiring ones.
    const QSet<qint64> retiringSet(retiring.cbegin(), retiring.cend());
    for (qint64 supplier : std::as_const(retiring)) {
        q.close();
        q.setSQL(QString::fromLatin1(kProductsOfSupplier));
        q.params(0).setAsInteger(supplier);
        for (q.open(); !q.eof(); q.next()) {
            const qint64 sid = q.fieldByName(u"SID").asInteger();
            q2.close();
            q2.setSQL(QString::fromLatin1(kAlternativeSuppliers));
            q2.params(0).setAsInteger(sid);
            q2.params(1).setAsInteger(q.fieldByName(u"SUPP_ID").asInteger());
            qint64 alternatives = 0;
            for (q2.open(); !q2.eof(); q2.next())
                alternatives += !retiringSet.contains(q2.fields(0).asInteger());
            q2.close();
            q2.setSQL(QString::fromLatin1(kSales12Months));
            q2.params(0).setAsInteger(sid);
            // The window runs from twelve months before the day up to the day itself, using the
            // same helper the step uses.
            q2.params(1).setAsDateTime(QDateToDateTime(cleanse::twelveMonthsBefore(day)));
            q2.params(2).setAsDateTime(QDateToDateTime(day));
            q2.open();
            // No sales row means zero sales.
            const double sales = q2.eof() ? 0.0 : q2.fields(0).asFloat();
            q2.close();
            const FbField &price = q.fieldByName(u"SELL_PRICE");
            out.products << productLine(
                sid, q.fieldByName(u"CID").asInteger(), q.fieldByName(u"SKU").asInteger(),
                q.fieldByName(u"DESCRIPTION").asString(), q.fieldByName(u"PRODUCT_CODE").asString(),
                price.isNull() ? QStringLiteral("none") : QString::number(price.asFloat()),
                q.fieldByName(u"COMPANY").asString(), supplier, alternatives, sales, sales == 0.0);
        }
        q.close();
    }
    return out;
}

WorkingSets reviewSteps(FbConnection &conx, const QString &listPath, const QDate &day)
{
    // Every read of both steps runs inside the read transaction held for this scope.
    const FbReadTransaction reads(conx);
    StatementMeter meter;
    SilentProgressFactory silent;
    const auto progress = silent.createProgress(TProgressOptions(poBar), true);
    const QList<cleanse::SupplierRow> suppliers = cleanse::matchSuppliers(
        conx, meter,
        cleanse::listedSupplierCodes(cleanse::SupplierList::builtIn(listPath).lines(), *progress));
    cleanse::ProductQuery query{{}, day, true};
    // The product step looks at the products of every matched supplier.
    for (const cleanse::SupplierRow &s : suppliers)
        query.suppliers << s.id;
    WorkingSets out;
    for (const cleanse::SupplierRow &s : suppliers)
        out.suppliers << QStringLiteral("%1|%2|%3|%4").arg(s.id).arg(s.code, s.company).arg(int(s.retire));
    for (const cleanse::ProductRow &p : cleanse::readAffectedProducts(conx, meter, query, *progress))
        out.products << productLine(p.sid, p.cid, p.sku, p.description, p.productCode,
                                    p.sellPrice ? QString::number(*p.sellPrice) : QStringLiteral("none"),
                                    p.supplier, p.originalSupplierId, p.alternativeCount, p.sales, p.retire);
    return out;
}

} // namespace

// One database and fixture, built in initTestCase, serve every case; cases that change the batch
// route set it back afterwards.
class TestBatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDatabase> db;
    QList<qint64> sids;      ///< every product, plus one that does not exist
    QList<qint64> suppliers; ///< every supplier, plus one that does not exist

    // Runs a statement straight on the shared connection, without a query object.
    void exec(const QString &sql) { db->connection().execImmediate(sql); }

    QList<BatchKey> keysFor(const QString &statement)
    {
        // Each statement's keys include duplicates, a key that matches nothing and a null value,
        // so batching must keep the rows of repeated and empty keys apart.
        QList<BatchKey> keys;
        if (statement == QLatin1String("supplierByCode")) {
            // A1 appears three times and the empty code once, among codes with zero, one or two
            // matching suppliers.
            for (const char *code : {"A1", "B2", "A1", "NOPE",
                                     "\xc3\x84"
                                     "3",
                                     "", "A1"})
                keys.append(BatchKey{QString::fromUtf8(code)});
            keys.append(BatchKey{std::monostate{}});
        } else if (statement == QLatin1String("productsOfSupplier") ||
                   statement == QLatin1String("supplierCode")) {
            for (qint64 s : suppliers)
                keys.append(BatchKey{s});
            // The first supplier is repeated at the end, and a null key comes after it.
            keys.append(BatchKey{suppliers.first()});
            keys.append(BatchKey{std::monostate{}});
        } else if (statement == QLatin1String("alternativeSuppliers")) {
            // Each product is paired with each of the first two suppliers.
            for (qint64 sid : sids)
                for (qint64 s : {suppliers.at(0), suppliers.at(1)})
                    keys.append(BatchKey{sid, s});
            keys.append(BatchKey{sids.first(), std::monostate{}});
        } else {
            // sales, productNow
            for (qint64 sid : sids)
                keys.append(statement == QLatin1String("sales")
                                ? BatchKey{sid, BatchDays{kToday - 365}, BatchDays{kToday}}
                                : BatchKey{sid});
            // The first key is repeated at the end, so a duplicate that falls in another batch
            // gets its rows again.
            keys.append(keys.first());
        }
        return keys;
    }

    static QString sqlFor(const QString &statement)
    {
        // Any name not matched below falls through to the supplier-code statement, which is what
        // "supplierCode" uses.
        if (statement == QLatin1String("supplierByCode"))
            return QString::fromLatin1(kSupplierByCode);
        if (statement == QLatin1String("productsOfSupplier"))
            return QString::fromLatin1(kProductsOfSupplier);
        if (statement == QLatin1String("alternativeSuppliers"))
            return QString::fromLatin1(kAlternativeSuppliers);
        if (statement == QLatin1String("sales"))
            return QString::fromLatin1(kSales12Months);
        if (statement == QLatin1String("productNow"))
            return QString::fromLatin1(kProductNow);
        return QString::fromLatin1(kSupplierCodeById);
    }

private slots:
    void initTestCase()
    {
        db = std::make_unique<TestDatabase>();
        TESTDB_REQUIRE(*db);
        // Blocks, as through a server; a case that runs per key says so.
        db->connection().setParam(QString::fromLatin1(kBatchRouteParam), QStringLiteral("block"));
        // A column without a character set holds whatever bytes a till wrote.
        exec(QStringLiteral("alter table TBL_SUPPLIERS add NOTE_NONE varchar(12) character set NONE"));
        // Cleared after the alter, so no statement prepared before the new column existed is used
        // again.
        db->connection().clearStatementCache();

        const int a1 = db->addSupplier(QStringLiteral("A1"), QStringLiteral("Alpha"));
        // Two suppliers share the code A1, so the look-up by code gives more than one row for that
        // key.
        const int a1Again = db->addSupplier(QStringLiteral("A1"), QStringLiteral("Alpha twin"));
        const int b2 = db->addSupplier(QStringLiteral("B2"), QStringLiteral("Beta"));
        const int umlaut = db->addSupplier(QString::fromUtf8("\xc3\x84"
                                                             "3"),
                                           QString::fromUtf8("\xc3\x84pfel"));
        // Per the fixture comment below, this is the inactive supplier.
        const int gone = db->addSupplier(QStringLiteral("G9"), QStringLiteral("Gone"), false);
        // Raw bytes in the NONE column of A1, so the hex part of rowText checks that these bytes
        // come through the batch unchanged.
        exec(QStringLiteral("update TBL_SUPPLIERS set NOTE_NONE = x'636166E9' where SUPP_ID = %1").arg(a1));
        // A supplier without a code, so the code look-up by id must give the same null either way.
        exec(QStringLiteral("update TBL_SUPPLIERS set SUPP_CODE = null where SUPP_ID = %1").arg(gone));
        // 999999 is an id that no supplier has.
        suppliers = {a1, b2, a1Again, umlaut, gone, 999999};

        // A product of A1 with B2, the inactive supplier, a special offer and an inactive row
        // beside it, and B2 twice.
        const int p1 = db->addSuppliedProduct(QStringLiteral("Bread"), a1, 2.5);
        db->addDetail(p1, b2, QStringLiteral("B-1"), 2.0);
        // The same B2 detail twice, so duplicate rows must come through both paths alike.
        db->addDetail(p1, b2, QStringLiteral("B-1"), 2.0);
        db->addDetail(p1, gone, QStringLiteral("G-1"), 1.0);
        db->addDetail(p1, umlaut, QStringLiteral("U-1"), 1.0, true, true);
        db->addDetail(p1, a1Again, QStringLiteral("T-1"), 1.0, false);
        // A product of A1 without a price. (A detail row always has a supplier: the null supplier
        // ids come from a product without a current detail and the null key.)
        const int p2 = db->addSuppliedProduct(QStringLiteral("Milk"), a1, 1.0);
        // Leaves Milk without a price, which the product lines write as none.
        exec(QStringLiteral("update TBL_PRODUCT_DETAILS set SELL_PRICE = null where SID = %1").arg(p2));
        // An inactive product of A1, one without a current detail, one of the umlaut supplier.
        const int p3 = db->addSuppliedProduct(QStringLiteral("Old"), a1, 3.0);
        exec(QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = %1").arg(p3));
        const int p4 = db->addProduct(QStringLiteral("Loose"));
        const int p5 = db->addSuppliedProduct(QString::fromUtf8("K\xc3\xa4se"), umlaut, 4.25);
        for (int i = 0; i < 3; ++i)
            db->addSuppliedProduct(QStringLiteral("Filler %1").arg(i), b2, 1.0 + i);
        // Inside the year: 2 plus 1.5 is the 3.5 that typedReaders expects for the first product.
        db->addSale(p1, 2, kToday - 10);
        db->addSale(p1, 1.5, kToday - 100);
        db->addSale(p1, 7, kToday - 400); // outside the year
        // A negative sale, so that product's sales total is below zero rather than zero.
        db->addSale(p5, -1, kToday - 1);
        sids = {p1, p2, p3, p4, p5};
        FbQuery q(db->connection());
        // Adds every product created after p5, such as the fillers, so the key list covers the
        // whole table.
        q.setSQL(QStringLiteral("select SID from TBL_PRODUCTS where SID > :S order by SID"));
        q.params(0).setAsInteger(p5);
        for (q.open(); !q.eof(); q.next())
            sids << q.fields(0).asInteger();
        // A product id that does not exist, which must give an empty result on both paths.
        sids << 999999;
    }

    void sameRowsAsOneByOne_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<QString>("route");
        for (const char *statement : {"supplierByCode", "productsOfSupplier", "alternativeSuppliers", "sales",
                                      "productNow", "supplierCode"}) {
            // Batch sizes 1, 3 and 1000 give one key per round trip, a short last batch and
            // everything in one; supplierByCode's 8 keys with size 3 run as 3, 3 and 2.
            QTest::addRow("%s, one per batch", statement) << QString::fromLatin1(statement) << 1 << "block";
            QTest::addRow("%s, short last batch", statement)
                << QString::fromLatin1(statement) << 3 << "block";
            QTest::addRow("%s, one batch", statement) << QString::fromLatin1(statement) << 1000 << "block";
            QTest::addRow("%s, per key", statement) << QString::fromLatin1(statement) << 3 << "per-key";
        }
    }
    void sameRowsAsOneByOne()
    {
        QFETCH(QString, statement);
        QFETCH(int, batchSize);
        QFETCH(QString, route);
        db->connection().setParam(QString::fromLatin1(kBatchRouteParam), route);
        // The guard restores the block route when the case returns, even early from a failed
        // QCOMPARE, so later cases start from the same route.
        const auto blocks = qScopeGuard([this] {
            db->connection().setParam(QString::fromLatin1(kBatchRouteParam), QStringLiteral("block"));
        });
        const QList<BatchKey> keys = keysFor(statement);
        // The key-by-key rows are the reference; the batched rows must match them key for key.
        const QList<QStringList> expected = oneByOne(db->connection(), sqlFor(statement), keys);
        const QList<QStringList> actual = batched(db->connection(), sqlFor(statement), keys, batchSize);
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype k = 0; k < keys.size(); ++k)
            QVERIFY2(actual.at(k) == expected.at(k),
                     qPrintable(QStringLiteral("key %1:\n batched  %2\n one-by-one %3")
                                    .arg(k)
                                    .arg(actual.at(k).join(QStringLiteral("\n   ")),
                                         expected.at(k).join(QStringLiteral("\n   ")))));
        // The fixture's rows are there to be compared: every statement finds some.
        qsizetype rows = 0;
        for (const QStringList &r : expected)
            rows += r.size();
        // Guards against a pass in which both paths agree only because neither found anything.
        QVERIFY(rows > 0);
    }

    // Steps one and two give the working tables the statements give run one at a time; a code
    // too long for SUPP_CODE sits among the others, once in a batch of its own.
    void stepsSameAsOneByOne_data()
    {
        QTest::addColumn<QStringList>("codes");
        const QString umlaut = QString::fromUtf8("\xc3\x84"
                                                 "3");
        QTest::addRow("list") << QStringList{QStringLiteral("A1"), QStringLiteral("B2"), umlaut,
                                             QStringLiteral("NOPE"), QStringLiteral("G9")};
        QTest::addRow("a code the column cannot hold, duplicates")
            << QStringList{QStringLiteral("B2"), QStringLiteral("A1"), QStringLiteral("CODE-FAR-TOO-LONG"),
                           umlaut, QStringLiteral("A1")};
        QTest::addRow("the long code alone") << QStringList{QStringLiteral("CODE-FAR-TOO-LONG")};
    }
    void stepsSameAsOneByOne()
    {
        QFETCH(QStringList, codes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString list = dir.filePath(QStringLiteral("list.csv"));
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (const QString &code : std::as_const(codes))
            file.write(QStringLiteral("Company,%1,Active\r\n").arg(code).toLatin1());
        file.close();
        // kToday counted from the 1899-12-30 base, the same day the hand-built path uses.
        const QDate day = QDate(1899, 12, 30).addDays(qint64(kToday));
        const WorkingSets expected = oneByOneSteps(db->connection(), codes, day);
        const WorkingSets actual = reviewSteps(db->connection(), list, day);
        QCOMPARE(actual.suppliers, expected.suppliers);
        QCOMPARE(actual.products, expected.products);
        // With more than one code, several products must be affected, so the comparison is not
        // over near-empty tables.
        if (codes.size() > 1)
            QVERIFY(expected.products.size() > 3);
    }

    void noKeysNoRows()
    {
        // Built without a batch size, the select uses whatever default it has.
        BatchSelect b(db->connection(), QString::fromLatin1(kProductsOfSupplier));
        b.open({});
        QVERIFY(b.eof());
        // next at the end must leave it at the end, with no rows to read.
        b.next();
        QVERIFY(b.eof());
        QVERIFY(productsNow(db->connection(), {}).empty());
    }

    // The typed readers give what their one-key counterparts give, key by key.
    void typedReaders_data()
    {
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<QString>("route");
        QTest::addRow("short last batch") << 2 << "block";
        QTest::addRow("one batch") << kBatchSize << "block";
        QTest::addRow("per key") << kBatchSize << "per-key";
    }
    void typedReaders()
    {
        QFETCH(int, batchSize);
        QFETCH(QString, route);
        FbConnection &conx = db->connection();
        conx.setParam(QString::fromLatin1(kBatchRouteParam), route);
        const auto blocks = qScopeGuard(
            [&conx] { conx.setParam(QString::fromLatin1(kBatchRouteParam), QStringLiteral("block")); });
        FbQuery q(conx);

        // One optional per product id, in the same order; a product that does not exist gives an
        // empty optional.
        const auto now = productsNow(conx, sids, batchSize);
        QCOMPARE(qsizetype(now.size()), sids.size());
        for (qsizetype i = 0; i < sids.size(); ++i) {
            const auto one = productNow(q, sids.at(i));
            QCOMPARE(now[size_t(i)].has_value(), one.has_value());
            if (!one)
                continue;
            const ProductNow &b = *now[size_t(i)];
            QCOMPARE(b.active, one->active);
            QCOMPARE(b.currentCid, one->currentCid);
            QCOMPARE(b.supplierId, one->supplierId);
            QCOMPARE(b.noPrice, one->noPrice);
            QCOMPARE(b.price, one->price);
            QCOMPARE(b.priceText, one->priceText);
        }

        // The codes come back in the same order as the supplier ids, one per id, and each must
        // equal what the single look-up gives.
        const auto codes = supplierCodes(conx, suppliers, batchSize);
        for (qsizetype i = 0; i < suppliers.size(); ++i)
            QCOMPARE(codes[size_t(i)], supplierCode(q, suppliers.at(i)));

        // Each product is paired with the first supplier, A1.
        QList<std::pair<qint64, qint64>> pairs;
        for (qint64 sid : sids)
            pairs.append({sid, suppliers.first()});
        const auto alternatives = alternativeSuppliers(conx, pairs, batchSize);
        const auto sales = sales12Months(conx, sids, kToday - 365, kToday, batchSize);
        for (qsizetype i = 0; i < sids.size(); ++i) {
            q.close();
            q.setSQL(QString::fromLatin1(kAlternativeSuppliers));
            q.params(0).setAsInteger(sids.at(i));
            q.params(1).setAsInteger(suppliers.first());
            QList<qint64> ids;
            for (q.open(); !q.eof(); q.next())
                ids << q.fields(0).asInteger();
            QCOMPARE(alternatives[size_t(i)], ids);
            q.close();
            q.setSQL(QString::fromLatin1(kSales12Months));
            q.params(0).setAsInteger(sids.at(i));
            // The raw day counts bound here are the same ones passed to sales12Months above.
            q.params(1).setAsDateTime(kToday - 365);
            q.params(2).setAsDateTime(kToday);
            q.open();
            QCOMPARE(sales[size_t(i)], q.eof() ? 0.0 : q.fields(0).asFloat());
            q.close();
        }
        // The first product's sales in the year are 2 plus 1.5; the sale 400 days back is outside
        // the window.
        QCOMPARE(sales.front(), 3.5);
    }
};

QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
