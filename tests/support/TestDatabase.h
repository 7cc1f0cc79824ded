#pragma once
// A fresh store database per fixture: created with the embedded engine in a
// temporary folder from the schema script, connected, and removed afterwards.
#include "platform/sql/FbConnection.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

/// Fixture: an empty store database with a connected FbConnection and row helpers.
class TestDatabase
{
public:
    /// Creates and connects with the given default character set; check isValid() (use
    /// TESTDB_REQUIRE in a test).
    explicit TestDatabase(const QString &charset = QStringLiteral("WIN1252"));
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    /// True when the database was created and connected.
    bool isValid() const { return fValid; }
    /// Why creation failed.
    QString errorString() const { return fError; }
    /// Path of the database file.
    QString path() const { return fPath; }
    /// The fixture's connection (auto-commit unless a test starts a transaction).
    FbConnection &connection() { return *fConx; }
    /// Another connection to the same database, connected, with its own lock timeout.
    std::unique_ptr<FbConnection>
    newConnection(int lockTimeoutSeconds = FbConnection::DefaultLockTimeout) const;

    /// Inserts a supplier; returns its SUPP_ID.
    int addSupplier(const QString &code, const QString &company, bool active = true);
    /// Inserts a product without a current detail; returns its SID (SKU 0 takes the next GEN_SKU value).
    int addProduct(const QString &description, bool active = true, int sku = 0);
    /// Inserts a supplier detail row of a product; returns its CID.
    int addDetail(int sid, int suppId, const QString &productCode = QString(), double sellPrice = 1.0,
                  bool active = true, bool specialOffer = false);
    /// Points the product's CURRENT_CID at a detail row.
    void setCurrentDetail(int sid, int cid);
    /// Product with one active detail row of `suppId` that is its current row; returns the SID.
    int addSuppliedProduct(const QString &description, int suppId, double sellPrice = 1.0,
                           const QString &productCode = QString());
    /// Inserts a master-stock row; returns its MS_ID.
    int addMasterStock(int sid, int suppId, double qty = 1.0);
    /// Inserts a sales line dated `transDate` (days since 1899-12-30); returns its LINE_ID.
    int addSale(int sid, double qty, double transDate);
    /// Inserts an accounting period; returns its PERIOD_ID.
    int addPeriod(double startDate, double endDate, bool active = true);
    /// Writes the setup row SETUP_ID = 1 (inserted or updated).
    void setSetup(const QString &ourAdd1, const QString &subject, const QString &body);

    /// First column of the first row of `sql` as an integer (0 when no row).
    qint64 scalarInt(const QString &sql);
    /// First column of the first row of `sql` as text (empty when no row).
    QString scalarText(const QString &sql);

private:
    QTemporaryDir fDir;
    QString fPath;
    std::unique_ptr<FbConnection> fConx;
    bool fValid = false;
    QString fError;
};

/// One line of the wholesaler's supplier list for the supplier `code`.
QString supplierListLine(const QString &code, const QString &company = QStringLiteral("Some Supplier Ltd"));
/// Writes `lines` as the supplier list file list.csv in `dir`, in the wholesaler's format
/// (Latin-1, CRLF); returns its path, "" when it cannot be written.
QString writeSupplierList(const QString &dir, const QStringList &lines);
/// The supplier list file with one line of `company` for each code.
QString writeSupplierListOf(const QString &dir, const QStringList &codes,
                            const QString &company = QStringLiteral("Some Supplier Ltd"));

/// Every row of every table of `conx`'s database (views left out): table name -> its rows, sorted,
/// each "COLUMN=value|..." with text and blobs as the hex of their stored bytes, other values as
/// the engine's text and NULL as "<null>". Columns named in `leaveOut` are left out of every table.
QMap<QString, QStringList> tableRows(FbConnection &conx, const QStringList &leaveOut = {});

/// Waits (30 s at most) until a statement of another attachment whose text holds `fragment` is
/// running on the database `watch` is connected to, as the monitoring tables show it; true when
/// one is. Tests use it to act while the program waits on a row.
bool waitForRunningStatement(FbConnection &watch, const QString &fragment);

/// Fails the current test with the fixture's error when the database could not be made.
#define TESTDB_REQUIRE(db) QVERIFY2((db).isValid(), qPrintable((db).errorString()))
