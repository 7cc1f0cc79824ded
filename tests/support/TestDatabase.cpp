#include "support/TestDatabase.h"

#include "db/StoreSchema.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QFile>
#include <QHash>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

namespace
{

// The schema is made once per test process and copied for every fixture: copying the file
// costs far less than running the script again.
QString schemaTemplate(const QString &charset, QString *error)
{
    static QTemporaryDir dir;
    // The engine's threads end before the process exits around them (and before the folder goes).
    static const bool shutdownAtExit = std::atexit([] { FbShutdownClient(); }) == 0;
    Q_UNUSED(shutdownAtExit);
    static QHash<QString, QString> paths;
    static QHash<QString, QString> failures;
    QString &path = paths[charset];
    QString &failure = failures[charset];
    if (path.isEmpty() && failure.isEmpty()) {
        const QString file = dir.filePath(QStringLiteral("template-%1.fdb").arg(charset));
        try {
            if (!dir.isValid())
                throw std::runtime_error(dir.errorString().toStdString());
            // Synchronous page writes only slow the tests down; the files are thrown away.
            FbConnection::createDatabase(file, QStringLiteral("SYSDBA"), QString(), charset, 8192, false);
            FbConnection conx;
            conx.setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
            conx.setParam(QStringLiteral("database"), file);
            conx.setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
            conx.setParam(QStringLiteral("ForcedWrites"), QStringLiteral("0"));
            conx.connect();
            storeschema::createStoreSchema(conx);
            conx.disconnect();
            path = file;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    if (error)
        *error = failure;
    return path;
}

} // namespace

TestDatabase::TestDatabase(const QString &charset)
{
    if (!fDir.isValid()) {
        fError = QStringLiteral("Cannot create a temporary folder: %1").arg(fDir.errorString());
        return;
    }
    fPath = fDir.filePath(QStringLiteral("store.fdb"));
    try {
        QString failure;
        const QString source = schemaTemplate(charset, &failure);
        if (source.isEmpty())
            throw std::runtime_error(failure.toStdString());
        if (!QFile::copy(source, fPath))
            throw std::runtime_error("cannot copy the schema template");
        QFile::setPermissions(fPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadGroup | QFileDevice::WriteGroup);
        fConx = std::make_unique<FbConnection>();
        fConx->setParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
        fConx->setParam(QStringLiteral("database"), fPath);
        fConx->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
        fConx->connect();
        fValid = true;
    } catch (const std::exception &e) {
        fError =
            QStringLiteral("Cannot create the test database %1: %2").arg(fPath, QString::fromUtf8(e.what()));
    }
}

TestDatabase::~TestDatabase()
{
    // Detach before the folder goes, so the embedded engine releases the file.
    fConx.reset();
}

std::unique_ptr<FbConnection> TestDatabase::newConnection(int lockTimeoutSeconds) const
{
    auto c = std::make_unique<FbConnection>();
    c->setParam(QStringLiteral("database"), fPath);
    c->setParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    c->setParam(QStringLiteral("LockTimeout"), QString::number(lockTimeoutSeconds));
    c->connect();
    return c;
}

namespace
{

int insertReturning(FbConnection &conx, const QString &sql, const std::function<void(FbQuery &)> &bind)
{
    FbQuery q(conx);
    q.setSQL(sql);
    bind(q);
    q.open();
    const int id = int(q.fields(0).asInteger());
    q.close();
    return id;
}

} // namespace

int TestDatabase::addSupplier(const QString &code, const QString &company, bool active)
{
    return insertReturning(*fConx,
                           QStringLiteral("insert into TBL_SUPPLIERS (SUPP_CODE, COMPANY, IS_ACTIVE)"
                                          " values (:CODE, :COMPANY, :ACT) returning SUPP_ID"),
                           [&](FbQuery &q) {
                               q.paramByName(QStringLiteral("CODE")).setAsString(code);
                               q.paramByName(QStringLiteral("COMPANY")).setAsString(company);
                               q.paramByName(QStringLiteral("ACT")).setAsString(active ? "Y" : "N");
                           });
}

int TestDatabase::addProduct(const QString &description, bool active, int sku)
{
    return insertReturning(*fConx,
                           QStringLiteral("insert into TBL_PRODUCTS (SKU, DESCRIPTION, IS_ACTIVE)"
                                          " values (:SKU, :DESCR, :ACT) returning SID"),
                           [&](FbQuery &q) {
                               if (sku > 0)
                                   q.paramByName(QStringLiteral("SKU")).setAsInteger(sku);
                               q.paramByName(QStringLiteral("DESCR")).setAsString(description);
                               q.paramByName(QStringLiteral("ACT")).setAsString(active ? "Y" : "N");
                           });
}

int TestDatabase::addDetail(int sid, int suppId, const QString &productCode, double sellPrice, bool active,
                            bool specialOffer)
{
    return insertReturning(
        *fConx,
        QStringLiteral(
            "insert into TBL_PRODUCT_DETAILS (SID, SUPP_ID, PRODUCT_CODE, PC1, COST_PRICE, SELL_PRICE,"
            " IS_ACTIVE, SPECIAL_OFFER) values (:SID, :SUPP, :PC, :PC, :SP * 0.6, :SP, :ACT, :SO)"
            " returning CID"),
        [&](FbQuery &q) {
            q.paramByName(QStringLiteral("SID")).setAsInteger(sid);
            q.paramByName(QStringLiteral("SUPP")).setAsInteger(suppId);
            q.paramByName(QStringLiteral("PC"))
                .setAsString(productCode.isEmpty() ? QStringLiteral("P%1-%2").arg(sid).arg(suppId)
                                                   : productCode);
            q.paramByName(QStringLiteral("SP")).setAsFloat(sellPrice);
            q.paramByName(QStringLiteral("ACT")).setAsString(active ? "Y" : "N");
            q.paramByName(QStringLiteral("SO")).setAsString(specialOffer ? "Y" : "N");
        });
}

void TestDatabase::setCurrentDetail(int sid, int cid)
{
    FbQuery q(*fConx);
    q.setSQL(QStringLiteral("update TBL_PRODUCTS set CURRENT_CID = :CID where SID = :SID"));
    q.paramByName(QStringLiteral("CID")).setAsInteger(cid);
    q.paramByName(QStringLiteral("SID")).setAsInteger(sid);
    q.execSQL();
}

int TestDatabase::addSuppliedProduct(const QString &description, int suppId, double sellPrice,
                                     const QString &productCode)
{
    const int sid = addProduct(description);
    setCurrentDetail(sid, addDetail(sid, suppId, productCode, sellPrice));
    return sid;
}

int TestDatabase::addMasterStock(int sid, int suppId, double qty)
{
    return insertReturning(
        *fConx,
        QStringLiteral("insert into TBL_MASTER_STOCK (SID, SUPP_ID, QTY_ON_HAND, REORDER_LEVEL)"
                       " values (:SID, :SUPP, :QTY, 0) returning MS_ID"),
        [&](FbQuery &q) {
            q.paramByName(QStringLiteral("SID")).setAsInteger(sid);
            q.paramByName(QStringLiteral("SUPP")).setAsInteger(suppId);
            q.paramByName(QStringLiteral("QTY")).setAsFloat(qty);
        });
}

int TestDatabase::addSale(int sid, double qty, double transDate)
{
    return insertReturning(
        *fConx,
        QStringLiteral("insert into TBL_SALES_LINES (SALE_NO, SID, QTY, UNIT_PRICE, TRANS_DATE)"
                       " values (1, :SID, :QTY, 1, :DAT) returning LINE_ID"),
        [&](FbQuery &q) {
            q.paramByName(QStringLiteral("SID")).setAsInteger(sid);
            q.paramByName(QStringLiteral("QTY")).setAsFloat(qty);
            q.paramByName(QStringLiteral("DAT")).setAsDateTime(transDate);
        });
}

int TestDatabase::addPeriod(double startDate, double endDate, bool active)
{
    return insertReturning(
        *fConx,
        QStringLiteral("insert into TBL_ACC_PERIODS (DESCRIPTION, START_DATE, END_DATE, IS_ACTIVE)"
                       " values ('Test period', :S, :E, :ACT) returning PERIOD_ID"),
        [&](FbQuery &q) {
            q.paramByName(QStringLiteral("S")).setAsDateTime(startDate);
            q.paramByName(QStringLiteral("E")).setAsDateTime(endDate);
            q.paramByName(QStringLiteral("ACT")).setAsString(active ? "Y" : "N");
        });
}

void TestDatabase::setSetup(const QString &ourAdd1, const QString &subject, const QString &body)
{
    FbQuery q(*fConx);
    q.setSQL(
        QStringLiteral("update or insert into TBL_SETUP (SETUP_ID, OUR_ADD1, EMAIL_DB_SUBJECT, EMAIL_DB_BODY)"
                       " values (1, :A1, :SUBJ, :BODY) matching (SETUP_ID)"));
    q.paramByName(QStringLiteral("A1")).setAsString(ourAdd1);
    q.paramByName(QStringLiteral("SUBJ")).setAsString(subject);
    q.paramByName(QStringLiteral("BODY")).setAsString(body);
    q.execSQL();
}

qint64 TestDatabase::scalarInt(const QString &sql)
{
    FbQuery q(*fConx);
    q.setSQL(sql);
    q.open();
    const qint64 v = q.fields(0).asInteger();
    q.close();
    return v;
}

QString TestDatabase::scalarText(const QString &sql)
{
    FbQuery q(*fConx);
    q.setSQL(sql);
    q.open();
    const QString v = q.fields(0).asString();
    q.close();
    return v;
}

QString supplierListLine(const QString &code, const QString &company)
{
    return QStringLiteral("%1,%2,Inactive,No Active Products,EPOS to close").arg(company, code);
}

QString writeSupplierList(const QString &dir, const QStringList &lines)
{
    const QString path = dir + QStringLiteral("/list.csv");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    for (const QString &l : lines)
        f.write(l.toLatin1() + "\r\n");
    return path;
}

QString writeSupplierListOf(const QString &dir, const QStringList &codes, const QString &company)
{
    QStringList lines;
    for (const QString &c : codes)
        lines << supplierListLine(c, company);
    return writeSupplierList(dir, lines);
}

QMap<QString, QStringList> tableRows(FbConnection &conx, const QStringList &leaveOut)
{
    FbQuery q(conx);
    q.setSQL(QStringLiteral("select trim(RDB$RELATION_NAME) from RDB$RELATIONS\r\n"
                            " where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$VIEW_BLR is null"));
    QStringList tables;
    for (q.open(); !q.eof(); q.next())
        tables << q.fields(0).asString();
    q.close();
    QMap<QString, QStringList> out;
    for (const QString &table : std::as_const(tables)) {
        QStringList &rows = out[table];
        q.setSQL(QStringLiteral("select * from ") + table);
        for (q.open(); !q.eof(); q.next()) {
            QStringList row;
            for (int i = 0; i < q.fieldCount(); ++i) {
                const FbField &f = q.fields(i);
                if (leaveOut.contains(f.name()))
                    continue;
                const FbField::DataType t = f.dataType();
                const bool bytes = t == FbField::DataType::String || t == FbField::DataType::FixedString ||
                                   t == FbField::DataType::TextBlob || t == FbField::DataType::BinaryBlob;
                row << f.name() + QLatin1Char('=') +
                           (f.isNull() ? QStringLiteral("<null>")
                            : bytes    ? QString::fromLatin1(f.asBytes().toHex())
                                       : f.asString());
            }
            rows << row.join(QLatin1Char('|'));
        }
        q.close();
        rows.sort();
    }
    return out;
}

bool waitForRunningStatement(FbConnection &watch, const QString &fragment)
{
    FbQuery q(watch);
    for (int waited = 0; waited < 30000; waited += 20) {
        q.close();
        q.setSQL(
            QStringLiteral("select count(*) from MON$STATEMENTS where MON$STATE = 1 and MON$ATTACHMENT_ID <> "
                           "CURRENT_CONNECTION and MON$SQL_TEXT containing :F"));
        q.params(0).setAsString(fragment);
        q.open();
        if (q.fields(0).asInteger() > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
