#pragma once
// The report as an editable plan: the row that names the plan's database, the CSV reader for
// a plan as a spreadsheet saves it, and the check that turns an edited plan into the working
// sets the apply step writes.
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class CleanseWorkflow;
class FbConnection;

namespace cleanse
{

/// First field of a plan's first row, which names the database the plan was made for.
extern const QString kPlanMarker;

/// One record of a CSV text and the line (from 1) on which it starts.
struct CsvRecord {
    int line = 0;
    QStringList fields;
};

/// Splits RFC 4180 text: fields separated by commas, optionally in double quotes (inner
/// quotes doubled) that may hold commas and line breaks; records end at CR LF, LF or CR; a
/// leading byte-order mark is skipped. Returns false with `error` set when a quoted field is
/// never closed.
bool parseCsv(const QString &text, QList<CsvRecord> *records, QString *error);

/// The database as its engine names it (the file's full path on the machine that opens it),
/// which stays the same whichever way, and by whichever path, the file was opened.
QString databaseIdentity(FbConnection &conx);

/// The plan's first row (no line break): kPlanMarker and the database, then "as_of" and the
/// date of the sales window's end, then "made_at" and the moment the rows were read (UTC).
QString planHeadingRow(const QString &database, const QDate &asOf, const QDateTime &madeAt);

/// A reason the plan cannot be applied, at the line its row starts on (0: the plan as a whole).
struct PlanProblem {
    int line = 0;
    QString text;
};

/// Checks the plan `text` against the database `wf` is connected to, reading it in one
/// read-only transaction, and on success leaves the plan's decisions in the working sets, as
/// the wizard would after the same review. Returns every problem found, ordered by line;
/// when there is any, the working sets are not to be applied.
QList<PlanProblem> loadPlan(CleanseWorkflow &wf, const QString &text);

/// File name of a registered database's plan in a folder of plans: its name, with any
/// character a file name on either system may not hold replaced by "_", and ".csv".
QString planFileName(const QString &databaseName);

} // namespace cleanse
