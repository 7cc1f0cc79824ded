#pragma once
// The report as an editable plan: the row that names the plan's database, the CSV reader for
// a plan as a spreadsheet saves it, and the check that turns an edited plan into the working
// sets the apply step writes.
#include "app/SupplierList.h"
#include "db/DatabaseIdentity.h"
#include "services/Csv.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class FbConnection;
class QIODevice;

namespace cleanse
{

class CleanseWorkflow;

/// Problems listed before a plan's reading or check stops.
inline constexpr qsizetype kMaxPlanProblems = 1000;

/// First field of a plan's first row, which names the database the plan was made for.
extern const QString kPlanMarker;

/// One record of a CSV text and the line (from 1) on which it starts.
using CsvRecord = csv::Record;

/// Splits RFC 4180 text: fields separated by commas, optionally in double quotes (inner
/// quotes doubled) that may hold commas and line breaks; records end at CR LF, LF or CR; a
/// leading byte-order mark is skipped. Returns false with `error` set when a quoted field is
/// never closed.
bool parseCsv(const QString &text, QList<CsvRecord> *records, QString *error);

/// The plan's first row (no line break): kPlanMarker and the database's file, then "as_of" and
/// the date of the sales window's end, then "made_at" and the moment the rows were read (UTC),
/// then "server" and "database_created" when the identity has them, then, when known,
/// "supplier_list", "list_lines" and "list_sha256" with the list's identity.
QString planHeadingRow(const cleansedb::DatabaseIdentity &database, const QDate &asOf,
                       const QDateTime &madeAt, const SupplierListIdentity &list = {});

/// A reason the plan cannot be applied, at the line its row starts on (0: the plan as a whole).
struct PlanProblem {
    int line = 0;
    QString text;
};

/// One supplier or product row of a plan, as written.
struct PlanRow {
    int line = 0;
    qint64 supplierId = 0;
    qint64 sid = 0; ///< 0 on a supplier's row
    qint64 cid = 0;
    bool retire = true;
    QString sellPrice; ///< the current detail's price as the plan shows it; empty: none
    std::optional<qint64> moveTo;
    QString newPrice; ///< the decimal as written; empty: unchanged
};

} // namespace cleanse

Q_DECLARE_TYPEINFO(cleanse::PlanRow, Q_RELOCATABLE_TYPE);

namespace cleanse
{

/// What a plan holds before any database is consulted.
struct PlanText {
    /// As the first row names it; older plans name only the file.
    cleansedb::DatabaseIdentity database;
    /// The list the plan was made from; unknown for a plan whose first row does not name one.
    SupplierListIdentity list;
    int headerLine = 0; ///< 0 when the reading stopped before the header
    QList<PlanRow> suppliers;
    QList<PlanRow> products;
    QList<PlanProblem> problems; ///< in the order found
};

/// Reads a plan from `in`: UTF-8 (with or without a byte-order mark) or UTF-16 with a
/// byte-order mark. The first row is checked before anything further is read; then the header,
/// each row's ids, prices and decisions, and rows given twice. Records are read one at a time,
/// so the file is never held whole; reading stops at the first record longer than any plan row
/// and after a bounded number of problems. Needs no connection and takes any bytes.
PlanText readPlanText(QIODevice &in);

/// File name of a registered database's plan in a folder of plans: its name, with any
/// character a file name on either system may not hold replaced by "_", and ".csv". A name
/// whose file name would pass 255 bytes of UTF-8 is cut and followed by "~" and a short hash
/// of the whole name, which keeps the file names of different names apart.
QString planFileName(const QString &databaseName);

} // namespace cleanse
