#include "app/CleanseWorkflow.h"

#include "app/CleanseJournal.h"
#include "db/CleanseSql.h"
#include "db/DatabasePath.h"
#include "platform/sql/FbError.h"
#include "services/uFailure.h"
#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uSignals.h"
#include "services/uUtils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVariant>
#include <cmath>
#include <ibase.h>
#include <limits>
#include <optional>
#include <stdexcept>

namespace cleanse
{

namespace
{
QDate g_today;

// Removes leading and trailing blanks and control characters.
QString trimControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// A value the engine could not convert to the type it is compared with.
bool isValueConversionError(const FbError &e)
{
    return e.hasCode(isc_string_truncation) || e.hasCode(isc_convert_error) || e.hasCode(isc_arith_except) ||
           e.hasCode(isc_numeric_out_of_range) || e.hasCode(isc_transliteration_failed) ||
           e.hasCode(isc_malformed_string);
}

} // namespace

QDate today()
{
    return g_today.isValid() ? g_today : QDate::currentDate();
}

void setToday(const QDate &date)
{
    g_today = date;
}

QDate twelveMonthsBefore(const QDate &day)
{
    // addMonths keeps the day of the month and falls back to the month's last day.
    return day.addMonths(-12);
}

DatabaseChoice chooseDatabase(const QStringList &registered, ISelectionAsker &asker)
{
    QStringList choices;
    for (qsizetype i = 0; i < registered.size(); ++i)
        choices << IntToText(int(i)) + QStringLiteral("@N@") +
                       GetFieldSep(0, registered.at(i), QStringLiteral(";"));

    DatabaseChoice choice;
    const auto take = [&choice](const QString &entry) {
        const RegisteredPath resolved = resolveRegisteredEntry(entry);
        choice.path = resolved.path;
        choice.note = resolved.note;
    };
    if (registered.size() == 1) {
        take(registered.at(0));
    } else if (registered.size() > 1) {
        if (asker.selectFromList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"),
                                 choices)) {
            for (qsizetype i = 0; i < choices.size(); ++i) {
                if (GetFieldSep(1, choices.at(i), QStringLiteral("@")) == QLatin1String("Y")) {
                    take(registered.at(i));
                    choice.name = GetFieldSep(0, registered.at(i), QStringLiteral(";"));
                    break;
                }
            }
        }
    }
    return choice;
}

QString ColumnType::sqlName() const
{
    switch (type) {
    case 7:
    case 8:
    case 16:
        if (subType == 1 || subType == 2 || scale < 0)
            return QStringLiteral("%1(%2,%3)")
                .arg(subType == 2 ? QStringLiteral("DECIMAL") : QStringLiteral("NUMERIC"))
                .arg(precision)
                .arg(-scale);
        return type == 7   ? QStringLiteral("SMALLINT")
               : type == 8 ? QStringLiteral("INTEGER")
                           : QStringLiteral("BIGINT");
    case 10:
        return QStringLiteral("FLOAT");
    case 27:
        return QStringLiteral("DOUBLE PRECISION");
    case 14:
        return QStringLiteral("CHAR(%1)").arg(length);
    case 37:
        return QStringLiteral("VARCHAR(%1)").arg(length);
    case 261:
        return subType == 1 ? QStringLiteral("BLOB SUB_TYPE TEXT") : QStringLiteral("BLOB");
    case 12:
        return QStringLiteral("DATE");
    case 13:
        return QStringLiteral("TIME");
    case 35:
        return QStringLiteral("TIMESTAMP");
    case 23:
        return QStringLiteral("BOOLEAN");
    default:
        return QStringLiteral("type %1").arg(type);
    }
}

PriceRule PriceRule::forColumn(const ColumnType &column)
{
    PriceRule rule;
    if (!column.found)
        return rule;
    if (column.isExactNumber()) {
        rule.scale = qMax(0, -column.scale);
        if (column.precision > 0) {
            rule.maxUnscaled = QString(column.precision, u'9');
        } else {
            // A plain integer type: its storage is the limit.
            rule.maxUnscaled = column.type == 7   ? QStringLiteral("32767")
                               : column.type == 8 ? QStringLiteral("2147483647")
                                                  : QStringLiteral("9223372036854775807");
        }
    } else if (column.type == 10) {
        rule.maxFloat = double(std::numeric_limits<float>::max());
    } else if (column.type == 27) {
        rule.maxFloat = std::numeric_limits<double>::max();
    }
    return rule;
}

namespace
{

// The largest value of `rule` as the operator would type it.
QString largestPrice(const PriceRule &rule, const QLocale &locale)
{
    const QString &digits = rule.maxUnscaled;
    if (rule.scale <= 0)
        return digits;
    const QString whole =
        digits.size() > rule.scale ? digits.left(digits.size() - rule.scale) : QStringLiteral("0");
    const QString frac = digits.right(rule.scale).rightJustified(rule.scale, u'0');
    return whole + locale.decimalPoint() + frac;
}

QString allowedPrices(const PriceRule &rule, const QLocale &locale)
{
    if (rule.maxUnscaled.isEmpty())
        return QStringLiteral("Enter a number of 0 or more.");
    if (rule.scale <= 0)
        return QStringLiteral("Enter a whole number from 0 to %1.").arg(largestPrice(rule, locale));
    return QStringLiteral("Enter a number from 0 to %1 with at most %2 decimal place%3.")
        .arg(largestPrice(rule, locale))
        .arg(rule.scale)
        .arg(rule.scale == 1 ? QString() : QStringLiteral("s"));
}

// Removes grouping from the whole part: groups of three after the first, or none at all.
bool ungroup(QString &whole, const QString &separator)
{
    if (separator.isEmpty() || !whole.contains(separator))
        return true;
    const QStringList groups = whole.split(separator);
    if (groups.first().isEmpty() || groups.first().size() > 3)
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3)
            return false;
    whole = groups.join(QString());
    return true;
}

bool allDigits(const QString &s)
{
    for (QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

bool parsePrice(const QString &text, const QLocale &locale, const PriceRule &rule, QVariant *value,
                QString *error, QString *exact)
{
    if (exact)
        exact->clear();
    const auto refuse = [&] {
        if (error)
            *error =
                QStringLiteral("The sell price was not changed: \"%1\" is not a price the store can hold. %2")
                    .arg(text.trimmed(), allowedPrices(rule, locale));
        return false;
    };
    QString s = text;
    for (const QString &symbol :
         {locale.currencySymbol(QLocale::CurrencySymbol), locale.currencySymbol(QLocale::CurrencyIsoCode)})
        if (!symbol.isEmpty())
            s.remove(symbol);
    s.removeIf([](QChar c) { return c.isSpace(); });
    if (s.isEmpty()) {
        if (!text.trimmed().isEmpty())
            return refuse(); // a currency symbol alone
        if (value)
            *value = QVariant();
        return true;
    }
    if (s.startsWith(u'+') || s.startsWith(locale.positiveSign()))
        s.remove(0, s.startsWith(u'+') ? 1 : locale.positiveSign().size());

    // The locale's decimal separator, or a full stop where the locale does not group with one.
    const QString point = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    QString whole = s, frac;
    qsizetype at = s.indexOf(point);
    if (at < 0 && point != QLatin1String(".") && group != QLatin1String("."))
        at = s.indexOf(u'.');
    if (at >= 0) {
        whole = s.left(at);
        frac = s.mid(at + 1);
    }
    if (!ungroup(whole, group) || !allDigits(whole) || !allDigits(frac) ||
        (whole.isEmpty() && frac.isEmpty()))
        return refuse(); // not a number, a negative one included

    while (frac.endsWith(u'0'))
        frac.chop(1);
    qsizetype lead = 0;
    while (lead < whole.size() && whole.at(lead) == u'0')
        ++lead;
    whole = whole.mid(lead);
    if (rule.scale >= 0 && frac.size() > rule.scale)
        return refuse();
    if (!rule.maxUnscaled.isEmpty()) {
        QString unscaled = whole + frac.leftJustified(rule.scale, u'0');
        qsizetype z = 0;
        while (z < unscaled.size() - 1 && unscaled.at(z) == u'0')
            ++z;
        unscaled = unscaled.mid(z);
        const QString &max = rule.maxUnscaled;
        if (unscaled.size() > max.size() || (unscaled.size() == max.size() && unscaled > max))
            return refuse();
    }
    bool ok = false;
    const double v = QLocale::c().toDouble((whole.isEmpty() ? QStringLiteral("0") : whole) +
                                               (frac.isEmpty() ? QString() : QLatin1Char('.') + frac),
                                           &ok);
    if (!ok || !std::isfinite(v) || (rule.maxFloat > 0 && v > rule.maxFloat))
        return refuse();
    if (value)
        *value = v;
    if (exact)
        *exact = (whole.isEmpty() ? QStringLiteral("0") : whole) + (frac.isEmpty() ? QString() : u'.' + frac);
    return true;
}

} // namespace cleanse

using namespace cleanse;

namespace
{
// Every progress step is a cancellation point: after a stop signal the step in progress is
// abandoned there, and the apply rolls back as on any other failure.
class TStoppableProgress final : public IProgress
{
public:
    explicit TStoppableProgress(std::unique_ptr<IProgress> inner) : fInner(std::move(inner)) {}
    void InitialiseProgress(qint32 max) override
    {
        stopsignal::checkPoint();
        fInner->InitialiseProgress(max);
    }
    void StepProgress() override
    {
        stopsignal::checkPoint();
        fInner->StepProgress();
    }
    void SetProgress(qint64 value) override { fInner->SetProgress(value); }
    void setMainStatus(const QString &text) override { fInner->setMainStatus(text); }
    void setMinorStatus(const QString &text) override { fInner->setMinorStatus(text); }

private:
    std::unique_ptr<IProgress> fInner;
};
} // namespace

const QString CleanseWorkflow::kSupplierListResource = QStringLiteral(":/SLISTCSV");

CleanseWorkflow::CleanseWorkflow()
    : fConx(std::make_unique<FbConnection>()), fSup(std::make_unique<MemTable>()),
      fPrd(std::make_unique<MemTable>())
{
    fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    fQ1 = std::make_unique<FbQuery>(*fConx);
    fQ2 = std::make_unique<FbQuery>(*fConx);
    fQ3 = std::make_unique<FbQuery>(*fConx);

    fSup->addFieldDef(QStringLiteral("SUPP_ID"), FieldType::Integer);
    fSup->addFieldDef(QStringLiteral("SUPP_CODE"), FieldType::String, 10);
    fSup->addFieldDef(QStringLiteral("COMPANY"), FieldType::String, 30);
    fSup->addFieldDef(QStringLiteral("DEACTIVATE"), FieldType::String, 1);

    fPrd->addFieldDef(QStringLiteral("SID"), FieldType::Integer);
    fPrd->addFieldDef(QStringLiteral("CID"), FieldType::Integer);
    fPrd->addFieldDef(QStringLiteral("DESCRIPTION"), FieldType::String, 30);
    fPrd->addFieldDef(QStringLiteral("PRODUCT_CODE"), FieldType::String, 20);
    fPrd->addFieldDef(QStringLiteral("SELL_PRICE"), FieldType::Float);
    fPrd->addFieldDef(QStringLiteral("DEACTIVATE"), FieldType::String, 1);
    fPrd->addFieldDef(QStringLiteral("SUPPLIER"), FieldType::String, 30);
    fPrd->addFieldDef(QStringLiteral("ALTERNATIVE_COUNT"), FieldType::Integer);
    fPrd->addFieldDef(QStringLiteral("ORIGINAL_SUPP_ID"), FieldType::Integer);
    fPrd->addFieldDef(QStringLiteral("SUPP_ID"), FieldType::Integer);
    fPrd->addFieldDef(QStringLiteral("SAL"), FieldType::Float);
    fPrd->addFieldDef(QStringLiteral("SKU"), FieldType::Integer);
    fSup->createDataSet();
    fPrd->createDataSet();
    MemField price = fPrd->fieldByName(QStringLiteral("SELL_PRICE"));
    price.setCurrency(true);
    // A typed price the store cannot hold is refused at the cell, not at the end of the apply.
    price.setOnSetText([this](const QString &text) {
        PriceRule rule;
        try {
            rule = sellPriceRule();
        } catch (const std::exception &e) {
            throw MemTableError(QStringLiteral("The sell price was not changed: the store's price column "
                                               "could not be read. %1")
                                    .arg(QString::fromUtf8(e.what())));
        }
        QVariant value;
        QString error;
        QString exact;
        if (!parsePrice(text, QLocale(), rule, &value, &error, &exact))
            throw MemTableError(error);
        // The float cell cannot hold every price the column can; the apply writes the digits.
        setExactSellPrice(fPrd->fieldByName(QStringLiteral("SID")).asInteger(), exact);
        return value;
    });
}

CleanseWorkflow::~CleanseWorkflow()
{
    // Queries go before the connection they run on.
    fQ3.reset();
    fQ2.reset();
    fQ1.reset();
}

void CleanseWorkflow::setProgressFactory(IProgressFactory *factory)
{
    fProgress = factory ? factory : &fSilent;
}

std::unique_ptr<IProgress> CleanseWorkflow::newProgress()
{
    return std::make_unique<TStoppableProgress>(fProgress->createProgress(TProgressOptions(poBar), true));
}

void CleanseWorkflow::openQuery(FbQuery &q)
{
    stopsignal::checkPoint();
    ++fStatements;
    q.open();
}

void CleanseWorkflow::execQuery(FbQuery &q)
{
    stopsignal::checkPoint();
    ++fStatements;
    q.execSQL();
}

const SupplierList &CleanseWorkflow::supplierList()
{
    if (!fList)
        fList = SupplierList::builtIn(fListResource);
    return *fList;
}

bool CleanseWorkflow::LoadSupplierFile()
{
    const FbReadTransaction reads(*fConx); // one read transaction for the step's lookups
    auto progress = newProgress();
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    sup.close();
    sup.createDataSet();

    const QStringList lines = supplierList().lines();

    progress->InitialiseProgress(qint32(lines.size()));
    FbQuery &q = *fQ1;
    for (const QString &line : lines) {
        progress->StepProgress();
        const QString code = trimControl(GetFieldSep(1, line, QStringLiteral(",")));
        if (code.isEmpty())
            continue;
        if (code == QLatin1String("Ovrel"))
            continue; // the wholesaler's own code
        q.close();
        q.setSQL(cleansedb::kSupplierByCode);
        q.params(0).setAsString(code);
        try {
            openQuery(q);
        } catch (const FbError &e) {
            // A code too long for this store's SUPP_CODE, or not of its type, is no code of it.
            if (!isValueConversionError(e))
                throw;
            continue;
        }
        const qint64 id = q.eof() ? 0 : q.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
        if (id <= 0)
            continue;
        sup.append();
        sup.fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(id);
        sup.fieldByName(QStringLiteral("SUPP_CODE"))
            .setAsString(q.fieldByName(QStringLiteral("SUPP_CODE")).asString());
        sup.fieldByName(QStringLiteral("COMPANY"))
            .setAsString(q.fieldByName(QStringLiteral("COMPANY")).asString());
        sup.fieldByName(QStringLiteral("DEACTIVATE")).setAsString(QStringLiteral("1"));
        sup.post();
    }
    q.close();
    sup.first();
    progress.reset();

    if (sup.isEmpty())
        noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
    return true;
}

// The product working set's fields, looked up once per step rather than once per value.
struct CleanseWorkflow::ProductFields {
    explicit ProductFields(MemTable &prd)
        : sid(prd.fieldByName(u"SID")), cid(prd.fieldByName(u"CID")), sku(prd.fieldByName(u"SKU")),
          description(prd.fieldByName(u"DESCRIPTION")), supplier(prd.fieldByName(u"SUPPLIER")),
          productCode(prd.fieldByName(u"PRODUCT_CODE")), sellPrice(prd.fieldByName(u"SELL_PRICE")),
          originalSupplier(prd.fieldByName(u"ORIGINAL_SUPP_ID")), deactivate(prd.fieldByName(u"DEACTIVATE")),
          alternativeCount(prd.fieldByName(u"ALTERNATIVE_COUNT")), sales(prd.fieldByName(u"SAL"))
    {
    }
    MemField sid, cid, sku, description, supplier, productCode, sellPrice, originalSupplier, deactivate,
        alternativeCount, sales;
};

// The listing's columns, looked up once per supplier; they stay valid while its cursor is open.
struct CleanseWorkflow::ListingColumns {
    explicit ListingColumns(const FbQuery &q)
        : sid(q.fieldByName(u"SID")), cid(q.fieldByName(u"CID")), sku(q.fieldByName(u"SKU")),
          description(q.fieldByName(u"DESCRIPTION")), company(q.fieldByName(u"COMPANY")),
          productCode(q.fieldByName(u"PRODUCT_CODE")), sellPrice(q.fieldByName(u"SELL_PRICE")),
          supplierId(q.fieldByName(u"SUPP_ID"))
    {
    }
    const FbField &sid, &cid, &sku, &description, &company, &productCode, &sellPrice, &supplierId;
};

bool CleanseWorkflow::CheckAffectedProducts()
{
    const FbReadTransaction reads(*fConx); // one read transaction for the step's selects
    MemTable &sup = *fSup;
    MemTable &prd = *fPrd;
    // A quick filter left on a grid must not hide rows from the step.
    sup.setFiltered(false);
    prd.setFiltered(false);
    {
        sup.disableControls();
        std::unique_ptr<IProgress> progress;
        const auto release = qScopeGuard([&] {
            progress.reset(); // the progress window goes first, then the grid repaints
            sup.enableControls();
        });
        progress = newProgress();
        progress->InitialiseProgress(qint32(sup.recordCount()));

        fRetiring.clear();
        for (sup.first(); !sup.eof(); sup.next())
            if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() > 0)
                fRetiring.insert(sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger());
        sup.first();
        prd.close();
        prd.createDataSet();

        const QDate day = today();
        const double dat1 = QDateToDateTime(twelveMonthsBefore(day));
        const double dat2 = QDateToDateTime(day);
        FbQuery &q1 = *fQ1;
        ProductFields fields(prd);

        while (!sup.eof()) {
            progress->StepProgress();
            if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() > 0) {
                const qint64 origSupp = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
                q1.close();
                q1.setSQL(cleansedb::kProductsOfSupplier);
                q1.params(0).setAsInteger(origSupp);
                openQuery(q1);
                if (!q1.eof()) {
                    const ListingColumns listing(q1);
                    while (!q1.eof()) {
                        appendProductRow(fields, listing, origSupp, dat1, dat2);
                        q1.next();
                    }
                }
                q1.close();
            }
            sup.next();
        }
        sup.first();
        prd.first();
    }
    if (prd.isEmpty())
        noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
    return true;
}

void CleanseWorkflow::appendProductRow(ProductFields &f, const ListingColumns &col, qint64 origSupp,
                                       double dat1, double dat2)
{
    MemTable &prd = *fPrd;
    const qint64 sid = col.sid.asInteger();
    prd.append();
    f.sid.setAsInteger(sid);
    f.cid.setAsInteger(col.cid.asInteger());
    f.sku.setAsInteger(col.sku.asInteger());
    f.description.setAsString(col.description.asString());
    f.supplier.setAsString(col.company.asString());
    f.productCode.setAsString(col.productCode.asString());
    if (!col.sellPrice.isNull()) // a missing price stays missing, not 0
        f.sellPrice.setAsFloat(col.sellPrice.asFloat());
    f.originalSupplier.setAsInteger(origSupp);

    // Each statement keeps a query of its own, so it stays prepared from product to product
    // (setSQL with the text the query holds keeps the prepared statement).
    FbQuery &q2 = *fQ2;
    q2.close();
    q2.setSQL(cleansedb::kAlternativeSuppliers);
    q2.params(0).setAsInteger(sid);
    q2.params(1).setAsInteger(col.supplierId.asInteger());
    openQuery(q2);
    qint64 alternatives = 0;
    if (!q2.eof()) {
        const FbField &alternative = q2.fields(0);
        for (; !q2.eof(); q2.next())
            alternatives += !fRetiring.contains(alternative.asInteger());
    }
    f.alternativeCount.setAsInteger(alternatives);
    q2.close();

    FbQuery &q3 = *fQ3;
    q3.close();
    q3.setSQL(cleansedb::kSales12Months);
    q3.params(0).setAsInteger(sid);
    q3.params(1).setAsDateTime(dat1);
    q3.params(2).setAsDateTime(dat2);
    openQuery(q3);
    const double sal = q3.eof() ? 0.0 : q3.fields(0).asFloat();
    f.sales.setAsFloat(sal);
    q3.close();

    f.deactivate.setAsString(sal == 0.0 ? QStringLiteral("1") : QStringLiteral("0"));
    prd.post();
}

bool CleanseWorkflow::StartProcessing()
{
    return apply(nullptr);
}

bool CleanseWorkflow::StartProcessing(FbTransaction &transaction)
{
    return apply(&transaction);
}

bool CleanseWorkflow::apply(FbTransaction *given)
{
    // The log is the audit trail of a cleanse: without it the cleanse does not start. Like
    // any refusal before writing, it leaves the product list for another try.
    QString logFolder;
    if (!canWriteLog(&logFolder))
        throw CleanseRefused(QStringLiteral("The activity log cannot be written in the folder %1; the "
                                            "cleanse was not started and nothing was changed. Make the "
                                            "folder writable and start the cleanse again.")
                                 .arg(logFolder)
                                 .toStdString());

    MemTable &prd = *fPrd;
    MemTable &sup = *fSup;
    FbQuery &q = *fQ1;
    FbConnection &conx = *fConx;
    prd.setFiltered(false);
    sup.setFiltered(false);

    // A retired code the store cannot hold would fail the apply part-way; name those
    // suppliers before anything is written, so the operator can untick them.
    ColumnType codeColumn;
    const QList<SupplierRef> refused = unstorableRetiredCodes(&codeColumn);
    if (!refused.isEmpty()) {
        const QString message = retiredCodeRefusal(refused, codeColumn);
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + message, 0);
        throw CleanseRefused(message.toStdString());
    }
    // The cleanse's first line names the list it was made from.
    const SupplierListIdentity list = supplierList().identity();
    writeLogOrThrow(
        QStringLiteral("Cleanse of %1 started with %2")
            .arg(QDir::toNativeSeparators(conx.param(QStringLiteral("database"))), list.describe()));
    // The way back: without its journal the cleanse does not start either.
    CleanseJournal journal(conx, conx.param(QStringLiteral("database")), list);
    auto progress = newProgress();

    // The whole cleanse is one transaction: a failure part-way leaves the store as it was.
    // An open transaction here that was not handed over would be someone else's work, which
    // must be neither committed nor rolled back by the cleanse.
    std::optional<FbTransaction> own;
    FbTransaction *tx = nullptr;
    bool committing = false;
    int retired = 0, moved = 0, suppliersRetired = 0;
    try {
        if (given) {
            if (!given->active())
                throw std::runtime_error(
                    "The transaction given to the cleanse is not active; the cleanse was not started.");
            tx = given;
        } else {
            if (conx.inTransaction())
                throw std::runtime_error(
                    "A transaction is already open on the connection; the cleanse was not started.");
            tx = &own.emplace(conx);
        }
        // Executes one statement on q1, its parameters filled by position.
        const auto run = [&](const QString &text, std::initializer_list<QVariant> values) {
            q.close();
            q.setSQL(text);
            int i = 0;
            for (const QVariant &v : values) {
                if (v.typeId() == QMetaType::Double)
                    q.params(i++).setAsFloat(v.toDouble());
                else if (v.typeId() == QMetaType::QString) // an exact decimal for a NUMERIC column
                    q.params(i++).setAsString(v.toString());
                else
                    q.params(i++).setAsInteger(v.toLongLong());
            }
            execQuery(q);
            q.close();
        };

        progress->InitialiseProgress(qint32(2 * prd.recordCount()));
        for (prd.first(); !prd.eof(); prd.next()) {
            progress->StepProgress();
            const qint64 sid = prd.fieldByName(QStringLiteral("SID")).asInteger();
            if (prd.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() == 1) {
                // The line reaches the log before the product changes, or the cleanse stops.
                writeLogOrThrow(QStringLiteral("Deactivating ") +
                                IntToText(prd.fieldByName(QStringLiteral("SKU")).asInteger()) +
                                QLatin1Char(' ') + prd.fieldByName(QStringLiteral("DESCRIPTION")).asString() +
                                QLatin1Char(' ') + retiringSupplierName());
                journal.recordProduct(sid);
                run(cleansedb::kRetireProduct, {sid});
                ++retired;
                continue;
            }
            // A product kept without a move has no SUPP_ID: nothing to look up (0 may be a
            // supplier of this store).
            const auto moveTo = prd.fieldByName(QStringLiteral("SUPP_ID"));
            if (moveTo.isNull())
                continue;
            q.close();
            q.setSQL(cleansedb::kDetailOfSupplier);
            q.params(0).setAsInteger(sid);
            q.params(1).setAsInteger(moveTo.asInteger());
            openQuery(q);
            const bool found = !q.eof();
            const qint64 cid = found ? q.fields(0).asInteger() : 0;
            q.close();
            if (found) {
                journal.recordProduct(sid);
                journal.recordDetail(cid);
                run(cleansedb::kSetCurrentDetail, {cid, sid});
                ++moved;
                // An empty price cell leaves the new detail row's price as it is.
                const auto price = prd.fieldByName(QStringLiteral("SELL_PRICE"));
                const QString exact = price.isNull() ? QString() : exactSellPrice(sid, price.asFloat());
                // As text where the operator's exact decimal is known: the engine converts it to
                // the column's NUMERIC exactly.
                if (!exact.isEmpty())
                    run(cleansedb::kSetSellPrice, {exact, cid, exact});
                else if (!price.isNull())
                    run(cleansedb::kSetSellPrice, {price.asFloat(), cid, price.asFloat()});
            }
        }

        const int supRows = sup.recordCount();
        progress->InitialiseProgress(qint32(2 * supRows));
        for (int i = 0; i < supRows; ++i)
            progress->StepProgress();
        for (sup.first(); !sup.eof(); sup.next()) {
            progress->StepProgress();
            if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() <= 0)
                continue;
            const qint64 suppId = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
            journal.recordSupplier(suppId);
            run(cleansedb::kDeleteMasterStock, {suppId});
            run(cleansedb::kBlankDetails, {suppId});
            run(cleansedb::kRetireSupplier, {suppId});
            ++suppliersRetired;
        }
        journal.complete();
        writeLogOrThrow(QStringLiteral("Undo journal written: ") + QDir::toNativeSeparators(journal.path()));
        // The last moment a stop can still roll the cleanse back.
        stopsignal::checkPoint();
        committing = true;
        if (given) {
            tx->commit();
        } else {
            tx->commitRetaining();
            tx->dismiss(); // the retained transaction stays open on the connection for what follows
        }
        // From here on a stop no longer abandons the cleanse: it stands, and the exit says so.
        stopsignal::committed(QStringLiteral("the cleanse"));
    } catch (const std::exception &e) {
        q.close();
        QString outcome = QStringLiteral("nothing was changed.");
        FailureOutcome result = FailureOutcome::NothingChanged;
        bool rollbackFailed = false;
        if (tx && tx->active()) {
            try {
                tx->rollback();
                outcome = QStringLiteral("the cleanse was rolled back and nothing was changed.");
                result = FailureOutcome::RolledBack;
            } catch (const std::exception &re) {
                outcome = QStringLiteral("the rollback failed too (%1); the server discards the uncommitted "
                                         "cleanse when the connection ends.")
                              .arg(QString::fromUtf8(re.what()));
                result = FailureOutcome::RollbackFailed;
                rollbackFailed = true;
            }
        }
        if (tx && failureKind(e) == FbError::Kind::Network && !rollbackFailed) {
            // The client "rolls back" a transaction whose server is gone without a word to it.
            outcome = QStringLiteral("the connection is gone; the server discards the uncommitted cleanse.");
            result = FailureOutcome::ServerDiscards;
        }
        if (committing && (rollbackFailed || failureKind(e) == FbError::Kind::Network)) {
            // A commit cut off on its way may have landed before the link went.
            outcome = QStringLiteral("the commit may or may not have reached the database.");
            result = FailureOutcome::CommitUnknown;
        }
        // A commit that may have landed keeps its journal: the undo checks the rows anyway.
        if (result != FailureOutcome::CommitUnknown)
            journal.markVoid();
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + QString::fromUtf8(e.what()) +
                     QStringLiteral(" - ") + outcome,
                 0);
        if (dynamic_cast<const stopsignal::EStopRequested *>(&e))
            throw; // a stop signal ends the program; it is no failure to show
        throw OperatorFailure(failureMessage(e, result), failureKind(e));
    }
    // Outside the failure path: nothing after the commit may report the cleanse as rolled back.
    fLastJournal = journal.path();
    fLastCounts = {retired, moved, suppliersRetired};
    // Tells a committed cleanse from one whose "Deactivating" lines were rolled back. A log that
    // cannot take it must not leave the operator believing the cleanse did not happen.
    try {
        writeLogOrThrow(
            QStringLiteral("Cleanse committed: %1 products retired, %2 moved, %3 suppliers retired")
                .arg(retired)
                .arg(moved)
                .arg(suppliersRetired));
    } catch (const FileWriteError &e) {
        noticeError(QStringLiteral("The cleanse was committed and its changes stand, but the activity log %1 "
                                   "could not record it, so the log does not show the commit.\n\n%2")
                        .arg(QDir::toNativeSeparators(e.path()), QString::fromUtf8(e.what())));
    }
    return true;
}

QList<CleanseWorkflow::Orphan> CleanseWorkflow::keptWithoutSupplier(bool showProgress)
{
    // A cursor of its own walks every row: the grid keeps its filter and its current row, and
    // is not repainted for each product.
    const std::unique_ptr<MemTable> prd = fPrd->clone();
    std::unique_ptr<IProgress> progress;
    if (showProgress) {
        progress = newProgress();
        progress->InitialiseProgress(qint32(prd->recordCount()));
    }
    const MemField deactivate = prd->fieldByName(u"DEACTIVATE"), moveTo = prd->fieldByName(u"SUPP_ID"),
                   alternatives = prd->fieldByName(u"ALTERNATIVE_COUNT"), sku = prd->fieldByName(u"SKU"),
                   description = prd->fieldByName(u"DESCRIPTION");
    QList<Orphan> out;
    for (prd->first(); !prd->eof(); prd->next()) {
        if (progress)
            progress->StepProgress();
        if (deactivate.asInteger() == 1 || !moveTo.isNull() || alternatives.asInteger() > 0)
            continue;
        out.append({sku.asInteger(), description.asString()});
    }
    return out;
}

QString CleanseWorkflow::keptWithoutSupplierQuestion(const QList<Orphan> &orphans)
{
    constexpr qsizetype shown = 10;
    QString text =
        orphans.size() == 1
            ? QStringLiteral("1 kept product will be left without an active supplier: the supplier "
                             "being retired is its only one that is active and not a special offer.")
            : QStringLiteral("%1 kept products will be left without an active supplier: the supplier "
                             "being retired is the only one of each that is active and not a special "
                             "offer.")
                  .arg(orphans.size());
    for (qsizetype i = 0; i < orphans.size() && i < shown; ++i)
        text += QStringLiteral("\n%1 %2").arg(IntToText(orphans.at(i).sku), orphans.at(i).description);
    if (orphans.size() > shown)
        text += QStringLiteral("\n... and %1 more.").arg(orphans.size() - shown);
    return text + QStringLiteral("\n\nGo on to the confirmation? No returns to the product list.");
}

void CleanseWorkflow::toggleDeactivate(MemTable &table)
{
    table.edit();
    auto f = table.fieldByName(QStringLiteral("DEACTIVATE"));
    f.setAsInteger(1 - f.asInteger());
    table.post();
}

QString CleanseWorkflow::retiringSupplierName()
{
    // SUPPLIER names the supplier chosen by a move; the product is listed through its original one.
    MemTable &prd = *fPrd;
    if (prd.fieldByName(QStringLiteral("SUPP_ID")).isNull())
        return prd.fieldByName(QStringLiteral("SUPPLIER")).asString();
    const std::unique_ptr<MemTable> sup = fSup->clone();
    if (sup->locate(QStringLiteral("SUPP_ID"), prd.fieldByName(QStringLiteral("ORIGINAL_SUPP_ID")).value()))
        return sup->fieldByName(QStringLiteral("COMPANY")).asString();
    return prd.fieldByName(QStringLiteral("SUPPLIER")).asString();
}

bool CleanseWorkflow::supplierIsLink() const
{
    return fPrd->fieldByName(QStringLiteral("ALTERNATIVE_COUNT")).asInteger() > 0;
}

QList<QPair<qint64, QString>> CleanseWorkflow::alternatives()
{
    MemTable &prd = *fPrd;
    FbQuery &q = *fQ2;
    q.close();
    q.setSQL(cleansedb::kAlternatives);
    q.params(0).setAsInteger(prd.fieldByName(QStringLiteral("SID")).asInteger());
    q.params(1).setAsInteger(prd.fieldByName(QStringLiteral("ORIGINAL_SUPP_ID")).asInteger());
    openQuery(q);
    const auto closeQuery = qScopeGuard([&q] { q.close(); });

    // The cursor is forward-only: read every alternative before deciding.
    QList<QPair<qint64, QString>> rows;
    for (; !q.eof(); q.next())
        if (!fRetiring.contains(q.fields(0).asInteger())) // retiring too: no alternative
            rows.append({q.fields(0).asInteger(), q.fields(1).asString()});
    return rows;
}

void CleanseWorkflow::moveTo(qint64 suppId, const QString &company)
{
    MemTable &prd = *fPrd;
    prd.edit();
    prd.fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(suppId);
    prd.fieldByName(QStringLiteral("SUPPLIER")).setAsString(company);
    prd.fieldByName(QStringLiteral("DEACTIVATE")).setAsInteger(0);
    prd.post();
}

QString CleanseWorkflow::exactSellPrice(qint64 sid, double shown) const
{
    const QString text = fExactPrices.value(sid);
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok && value == shown ? text : QString();
}

void CleanseWorkflow::moveToAlternative()
{
    const QList<QPair<qint64, QString>> rows = alternatives();
    if (rows.size() == 1) {
        moveTo(rows.first().first, rows.first().second);
    } else if (rows.size() >= 2 && fAsker) {
        QStringList list;
        for (const auto &r : rows)
            list << IntToText(r.first) + QStringLiteral("@N@") + r.second;
        if (fAsker->selectFromList(QStringLiteral("Supplier Selection"),
                                   QStringLiteral("Select the new Supplier"), list)) {
            for (const QString &entry : std::as_const(list)) {
                if (GetFieldSep(1, entry, QStringLiteral("@")) == QLatin1String("Y")) {
                    moveTo(TextToInt(GetFieldSep(0, entry, QStringLiteral("@")), 0),
                           GetFieldSep(2, entry, QStringLiteral("@")));
                    break;
                }
            }
        }
    }
}

ColumnType CleanseWorkflow::columnType(const QString &table, const QString &column)
{
    FbQuery &q = *fQ1;
    q.close();
    q.setSQL(cleansedb::kColumnType);
    q.params(0).setAsString(table);
    q.params(1).setAsString(column);
    openQuery(q);
    const auto closeQuery = qScopeGuard([&q] { q.close(); });
    ColumnType t;
    if (q.eof())
        return t;
    t.found = true;
    t.type = int(q.fields(0).asInteger());
    t.subType = int(q.fields(1).asInteger());
    t.length = int(q.fields(2).asInteger());
    t.precision = int(q.fields(3).asInteger());
    t.scale = int(q.fields(4).asInteger());
    return t;
}

QList<SupplierRef> CleanseWorkflow::unstorableRetiredCodes(ColumnType *column)
{
    const ColumnType code = columnType(QStringLiteral("TBL_SUPPLIERS"), QStringLiteral("SUPP_CODE"));
    if (column)
        *column = code;
    QList<SupplierRef> out;
    if (!code.found || code.isTextBlob())
        return out;
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    for (sup.first(); !sup.eof(); sup.next()) {
        if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() <= 0)
            continue;
        const qint64 id = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
        // The retire statement casts the id to varchar(7): a longer id fails there too.
        const qsizetype idLength = QString::number(id).size();
        if (code.isText() && idLength <= 7 && 1 + idLength <= code.length)
            continue;
        out.append({id, sup.fieldByName(QStringLiteral("SUPP_CODE")).asString(),
                    sup.fieldByName(QStringLiteral("COMPANY")).asString()});
    }
    sup.first();
    return out;
}

QString CleanseWorkflow::retiredCodeRefusal(const QList<SupplierRef> &suppliers, const ColumnType &column)
{
    QString text =
        QStringLiteral("The cleanse was not started and nothing was changed: the store's supplier "
                       "code column (%1) cannot hold the retired code, \"#\" followed by the "
                       "supplier id, of %2. Untick %3 on the supplier list and check the affected "
                       "products again.")
            .arg(column.sqlName(),
                 suppliers.size() == 1 ? QStringLiteral("this supplier")
                                       : QStringLiteral("these %1 suppliers").arg(suppliers.size()),
                 suppliers.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    for (const SupplierRef &s : suppliers)
        text += QStringLiteral("\nSupplier id %1, code %2, %3").arg(s.id).arg(s.code, s.company);
    return text;
}

PriceRule CleanseWorkflow::sellPriceRule()
{
    const QString database = fConx->param(QStringLiteral("database"));
    if (!fPriceRule || fPriceRuleDatabase != database) {
        fPriceRule = PriceRule::forColumn(
            columnType(QStringLiteral("TBL_PRODUCT_DETAILS"), QStringLiteral("SELL_PRICE")));
        fPriceRuleDatabase = database;
    }
    return *fPriceRule;
}
