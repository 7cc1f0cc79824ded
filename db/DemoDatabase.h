#pragma once
// Deterministic, plausible store data for demonstrations, tests and benchmarks.
// The same options always give the same rows (dates follow the as-of date).
#include <QDate>
#include <QString>
#include <QStringList>

class FbConnection;

/// What to generate.
struct DemoOptions {
    /// Size factor: 1 gives about 600 suppliers, 20,000 products and 300,000 sales lines.
    double scale = 1.0;
    /// "Today" of the data: sales run for two years up to this date, periods cover its year.
    QDate asOf = QDate::currentDate();
    /// Lines of the wholesaler's list ("name,code,..."); empty reads ":/SLISTCSV".
    QStringList supplierList;
};

/// Counts of what was generated.
struct DemoSummary {
    int suppliers = 0;
    int listedSuppliers = 0; ///< suppliers carrying a code of the wholesaler's list
    int products = 0;
    int details = 0;
    int masterStock = 0;
    int salesLines = 0;
    int periods = 0;
    int indexes = 0; ///< indexes whose statistics were recomputed
};

namespace demodb
{

/// Fills a database that holds the store schema and no rows, in one transaction,
/// then recomputes index statistics. Throws FbError or std::runtime_error.
DemoSummary fillDemoDatabase(FbConnection &conx, const DemoOptions &options);

/// Creates the database file at `path` (embedded engine for a local path), applies the
/// schema and fills it. An existing file is an error unless `force`, which replaces it.
DemoSummary createDemoDatabase(const QString &path, const DemoOptions &options, bool force = false,
                               const QString &user = QStringLiteral("SYSDBA"),
                               const QString &password = QString());

} // namespace demodb
