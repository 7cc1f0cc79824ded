#include "app/CleanseWorkflow.h"

#include "services/uLog.h"
#include "services/uNotice.h"
#include "services/uUtils.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QVariant>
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

// Splits text into lines at CR LF, LF or CR; a final line break ends the last line.
QStringList textLines(const QString &text)
{
    static const QRegularExpression eol(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(eol);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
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
    if (registered.size() == 1) {
        choice.path = GetFieldSep(1, registered.at(0), QStringLiteral(";"));
    } else if (registered.size() > 1) {
        if (asker.selectFromList(QStringLiteral("Database Selection"), QStringLiteral("Select the Database"),
                                 choices)) {
            for (qsizetype i = 0; i < choices.size(); ++i) {
                if (GetFieldSep(1, choices.at(i), QStringLiteral("@")) == QLatin1String("Y")) {
                    choice.path = GetFieldSep(1, registered.at(i), QStringLiteral(";"));
                    choice.name = GetFieldSep(0, registered.at(i), QStringLiteral(";"));
                    break;
                }
            }
        }
    }
    return choice;
}

namespace sql
{
const QString kSupplierByCode = QStringLiteral("select * from TBL_SUPPLIERS where SUPP_CODE = :SC");
const QString kProductsOfSupplier = QStringLiteral(
    "select * from TBL_PRODUCTS p\r\n join TBL_PRODUCT_DETAILS d on d.CID = p.CURRENT_CID\r\n join "
    "TBL_SUPPLIERS s on s.SUPP_ID = d.SUPP_ID\r\n where d.SUPP_ID = :SUP and p.IS_ACTIVE = 'Y'");
const QString kAlternativeCount = QStringLiteral(
    "select count(distinct SUPP_ID) from TBL_PRODUCT_DETAILS\r\n where SID = :SID and SUPP_ID is distinct "
    "from :SUP and IS_ACTIVE = 'Y' and SPECIAL_OFFER = 'N'");
const QString kSales12Months = QStringLiteral(
    "select sum(QTY) from VW_ITEM_TRANSACTIONS where SID = :SID and TRANS_DATE between :DAT1 and :DAT2");
const QString kAlternatives = QStringLiteral(
    "select distinct d.SUPP_ID, s.COMPANY from TBL_PRODUCT_DETAILS d\r\n  join TBL_SUPPLIERS s on "
    "s.SUPP_ID = d.SUPP_ID\r\n where d.SID = :SID and d.SUPP_ID is distinct from :SUP and d.IS_ACTIVE = "
    "'Y' and d.SPECIAL_OFFER = 'N'");
const QString kRetireProduct = QStringLiteral("update TBL_PRODUCTS set IS_ACTIVE = 'N' where SID = :SID");
const QString kDetailOfSupplier = QStringLiteral(
    "select CID from TBL_PRODUCT_DETAILS\r\n where SID = :SID and SUPP_ID = :SUPP_ID and IS_ACTIVE = 'Y' "
    "and SPECIAL_OFFER = 'N'");
const QString kSetCurrentDetail =
    QStringLiteral("update TBL_PRODUCTS set CURRENT_CID = :CID where SID = :SID");
const QString kSetSellPrice = QStringLiteral(
    "update TBL_PRODUCT_DETAILS set SELL_PRICE = :SP1 where CID = :CID and SELL_PRICE <> :SP2");
const QString kDeleteMasterStock = QStringLiteral("delete from TBL_MASTER_STOCK where SUPP_ID = :SUPP_ID");
const QString kBlankDetails = QStringLiteral(
    "update TBL_PRODUCT_DETAILS set PRODUCT_CODE = '', PC1 = null, IS_ACTIVE = 'N'\r\n  where SUPP_ID = "
    ":SUPP_ID");
const QString kRetireSupplier = QStringLiteral(
    "update TBL_SUPPLIERS set SUPP_CODE = '#'|| cast(SUPP_ID as varchar(7)), IS_ACTIVE = 'N'\r\n   where "
    "SUPP_ID = :SUPP_ID");
} // namespace sql

} // namespace cleanse

using namespace cleanse;

const QString CleanseWorkflow::kSupplierListResource = QStringLiteral(":/SLISTCSV");

CleanseWorkflow::CleanseWorkflow()
    : fConx(std::make_unique<FbConnection>()), fSup(std::make_unique<MemTable>()),
      fPrd(std::make_unique<MemTable>())
{
    fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    fQ1 = std::make_unique<FbQuery>(*fConx);
    fQ2 = std::make_unique<FbQuery>(*fConx);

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
    fPrd->fieldByName(QStringLiteral("SELL_PRICE")).setCurrency(true);
}

CleanseWorkflow::~CleanseWorkflow()
{
    // Queries go before the connection they run on.
    fQ2.reset();
    fQ1.reset();
}

void CleanseWorkflow::setProgressFactory(IProgressFactory *factory)
{
    fProgress = factory ? factory : &fSilent;
}

std::unique_ptr<IProgress> CleanseWorkflow::newProgress()
{
    return fProgress->createProgress(TProgressOptions(poBar), true);
}

void CleanseWorkflow::openQuery(FbQuery &q)
{
    ++fStatements;
    q.open();
}

void CleanseWorkflow::execQuery(FbQuery &q)
{
    ++fStatements;
    q.execSQL();
}

bool CleanseWorkflow::LoadSupplierFile()
{
    const FbReadTransaction reads(*fConx); // one read transaction for the step's lookups
    auto progress = newProgress();
    MemTable &sup = *fSup;
    sup.setFiltered(false);
    sup.close();
    sup.createDataSet();

    QFile res(fListResource);
    if (!res.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Resource %1 not found").arg(QStringLiteral("SLISTCSV")).toStdString());
    const QStringList lines = textLines(QString::fromLatin1(res.readAll()));
    res.close();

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
        q.setSQL(sql::kSupplierByCode);
        q.params(0).setAsString(code);
        openQuery(q);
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

        sup.first();
        prd.close();
        prd.createDataSet();

        const QDate day = today();
        const double dat1 = QDateToDateTime(twelveMonthsBefore(day));
        const double dat2 = QDateToDateTime(day);
        FbQuery &q1 = *fQ1;

        while (!sup.eof()) {
            progress->StepProgress();
            if (sup.fieldByName(QStringLiteral("DEACTIVATE")).asInteger() > 0) {
                const qint64 origSupp = sup.fieldByName(QStringLiteral("SUPP_ID")).asInteger();
                q1.close();
                q1.setSQL(sql::kProductsOfSupplier);
                q1.params(0).setAsInteger(origSupp);
                openQuery(q1);
                while (!q1.eof()) {
                    appendProductRow(origSupp, dat1, dat2);
                    q1.next();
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

void CleanseWorkflow::appendProductRow(qint64 origSupp, double dat1, double dat2)
{
    MemTable &prd = *fPrd;
    FbQuery &q1 = *fQ1;
    FbQuery &q2 = *fQ2;
    const auto col = [&q1](const char *name) { return q1.fieldByName(QLatin1String(name)); };
    const auto set = [&prd](const char *name) { return prd.fieldByName(QLatin1String(name)); };

    const qint64 sid = col("SID").asInteger();
    prd.append();
    set("SID").setAsInteger(sid);
    set("CID").setAsInteger(col("CID").asInteger());
    set("SKU").setAsInteger(col("SKU").asInteger());
    set("DESCRIPTION").setAsString(col("DESCRIPTION").asString());
    set("SUPPLIER").setAsString(col("COMPANY").asString());
    set("PRODUCT_CODE").setAsString(col("PRODUCT_CODE").asString());
    set("SELL_PRICE").setAsFloat(col("SELL_PRICE").asFloat());
    set("ORIGINAL_SUPP_ID").setAsInteger(origSupp);
    set("DEACTIVATE").setAsString(QStringLiteral("1"));

    q2.close();
    q2.setSQL(sql::kAlternativeCount);
    q2.params(0).setAsInteger(sid);
    q2.params(1).setAsInteger(col("SUPP_ID").asInteger());
    openQuery(q2);
    set("ALTERNATIVE_COUNT").setAsInteger(q2.eof() ? 0 : q2.fields(0).asInteger());
    q2.close();

    q2.setSQL(sql::kSales12Months);
    q2.paramByName(QStringLiteral("SID")).setAsInteger(sid);
    q2.paramByName(QStringLiteral("DAT1")).setAsDateTime(dat1);
    q2.paramByName(QStringLiteral("DAT2")).setAsDateTime(dat2);
    openQuery(q2);
    const double sal = q2.eof() ? 0.0 : q2.fields(0).asFloat();
    set("SAL").setAsFloat(sal);
    q2.close();

    set("DEACTIVATE").setAsString(sal == 0.0 ? QStringLiteral("1") : QStringLiteral("0"));
    prd.post();
}

bool CleanseWorkflow::StartProcessing()
{
    MemTable &prd = *fPrd;
    MemTable &sup = *fSup;
    FbQuery &q = *fQ1;
    FbConnection &conx = *fConx;
    auto progress = newProgress();
    prd.setFiltered(false);
    sup.setFiltered(false);

    // The whole cleanse is one transaction: a failure part-way leaves the store as it was.
    // An open transaction here would be someone else's work, which must be neither committed
    // nor rolled back by the cleanse.
    bool started = false;
    try {
        if (conx.inTransaction())
            throw std::runtime_error(
                "A transaction is already open on the connection; the cleanse was not started.");
        conx.startTransaction();
        started = true;
        // Executes one statement on q1, its parameters filled by position.
        const auto run = [&](const QString &text, std::initializer_list<QVariant> values) {
            q.close();
            q.setSQL(text);
            int i = 0;
            for (const QVariant &v : values) {
                if (v.typeId() == QMetaType::Double)
                    q.params(i++).setAsFloat(v.toDouble());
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
                writeLog(QStringLiteral("Deactivating ") +
                             IntToText(prd.fieldByName(QStringLiteral("SKU")).asInteger()) +
                             QLatin1Char(' ') + prd.fieldByName(QStringLiteral("DESCRIPTION")).asString() +
                             QLatin1Char(' ') + prd.fieldByName(QStringLiteral("SUPPLIER")).asString(),
                         0);
                run(sql::kRetireProduct, {sid});
                continue;
            }
            // An empty SUPP_ID (not moved) is passed as 0 and finds no detail row.
            q.close();
            q.setSQL(sql::kDetailOfSupplier);
            q.params(0).setAsInteger(sid);
            q.params(1).setAsInteger(prd.fieldByName(QStringLiteral("SUPP_ID")).asInteger());
            openQuery(q);
            const qint64 cid = q.eof() ? 0 : q.fields(0).asInteger();
            q.close();
            if (cid > 0) {
                const double price = prd.fieldByName(QStringLiteral("SELL_PRICE")).asFloat();
                run(sql::kSetCurrentDetail, {cid, sid});
                run(sql::kSetSellPrice, {price, cid, price});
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
            run(sql::kDeleteMasterStock, {suppId});
            run(sql::kBlankDetails, {suppId});
            run(sql::kRetireSupplier, {suppId});
        }
        conx.commitRetaining();
    } catch (const std::exception &e) {
        q.close();
        QString outcome = QStringLiteral("nothing was changed.");
        if (started && conx.inTransaction()) {
            try {
                conx.rollback();
                outcome = QStringLiteral("the cleanse was rolled back and nothing was changed.");
            } catch (const std::exception &re) {
                outcome = QStringLiteral("the rollback failed too (%1); the server discards the uncommitted "
                                         "cleanse when the connection ends.")
                              .arg(QString::fromUtf8(re.what()));
            }
        }
        writeLog(QStringLiteral("TfmMain.StartProcessing: ") + QString::fromUtf8(e.what()) +
                     QStringLiteral(" - ") + outcome,
                 0);
        throw;
    }
    return true;
}

void CleanseWorkflow::toggleDeactivate(MemTable &table)
{
    table.edit();
    auto f = table.fieldByName(QStringLiteral("DEACTIVATE"));
    f.setAsInteger(1 - f.asInteger());
    table.post();
}

bool CleanseWorkflow::supplierIsLink() const
{
    return fPrd->fieldByName(QStringLiteral("ALTERNATIVE_COUNT")).asInteger() > 0;
}

void CleanseWorkflow::moveToAlternative()
{
    MemTable &prd = *fPrd;
    FbQuery &q = *fQ2;
    q.close();
    q.setSQL(sql::kAlternatives);
    q.params(0).setAsInteger(prd.fieldByName(QStringLiteral("SID")).asInteger());
    q.params(1).setAsInteger(prd.fieldByName(QStringLiteral("ORIGINAL_SUPP_ID")).asInteger());
    openQuery(q);
    const auto closeQuery = qScopeGuard([&q] { q.close(); });

    // The cursor is forward-only: read every alternative before deciding.
    QList<QPair<qint64, QString>> rows;
    for (; !q.eof(); q.next())
        rows.append({q.fields(0).asInteger(), q.fields(1).asString()});

    const auto moveTo = [&prd](qint64 suppId, const QString &company) {
        prd.edit();
        prd.fieldByName(QStringLiteral("SUPP_ID")).setAsInteger(suppId);
        prd.fieldByName(QStringLiteral("SUPPLIER")).setAsString(company);
        prd.fieldByName(QStringLiteral("DEACTIVATE")).setAsInteger(0);
        prd.post();
    };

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
