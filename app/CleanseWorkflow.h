#pragma once
// The database work of the cleanse wizard, kept apart from the widgets so it runs the
// same under the window, the command-line report and the tests.
#include "app/CleanseApply.h"
#include "platform/dataset/MemTable.h"
#include "platform/sql/FbConnection.h"
#include "platform/sql/FbQuery.h"
#include "services/uProgressSink.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>

/// Asks the operator to tick entries of a selection list ("id@flag@text").
class ISelectionAsker
{
public:
    virtual ~ISelectionAsker() = default;
    /// Shows the chooser; on OK rewrites the flag field of each entry in place and returns true.
    virtual bool selectFromList(const QString &heading, const QString &subHeading, QStringList &list) = 0;
};

namespace cleanse
{

/// The first day of the twelve-month sales window ending on `day`.
QDate twelveMonthsBefore(const QDate &day);

/// Result of the deferred start's database choice.
struct DatabaseChoice {
    QString path; ///< path to open (see resolveRegisteredPath), empty when none
    QString name; ///< display name; set only when the operator picked from several
    QString note; ///< for the operator: a Windows local path was replaced or refused; else empty
};

/// Picks a database from getDBDetails entries ("name;local;server;colour"): the only one
/// without asking, else through the chooser (first ticked entry wins). A Windows local path
/// gives way to the entry's server path, or to no path with a note.
DatabaseChoice chooseDatabase(const QStringList &registered, ISelectionAsker &asker);

/// A column's type as the database declares it in its system tables.
struct ColumnType {
    bool found = false;
    int type = 0;      ///< RDB$FIELD_TYPE
    int subType = 0;   ///< RDB$FIELD_SUB_TYPE (1 NUMERIC, 2 DECIMAL; 1 text blob)
    int length = 0;    ///< characters of a text column
    int precision = 0; ///< declared digits of NUMERIC / DECIMAL (0 for plain integers)
    int scale = 0;     ///< decimal places (RDB$FIELD_SCALE is their negative)
    bool isText() const { return type == 14 || type == 37; }
    bool isTextBlob() const { return type == 261 && subType == 1; }
    bool isExactNumber() const { return type == 7 || type == 8 || type == 16; }
    /// The type as SQL writes it, for messages ("VARCHAR(10)", "NUMERIC(18,4)").
    QString sqlName() const;
};

/// The sell prices a price column can hold: never negative, and for an exact number at most
/// its declared digits and decimal places.
struct PriceRule {
    int scale = -1;      ///< decimal places allowed; -1 for no limit (floating-point column)
    QString maxUnscaled; ///< the largest value's digits without the decimal point; empty: no limit
    double maxFloat = 0; ///< the largest value of a floating-point column; 0: no limit
    /// The rule of a column of this type; an unknown type only refuses negative prices.
    static PriceRule forColumn(const ColumnType &column);
};

/// Reads a price as typed in `locale` (its decimal separator, digit grouping and currency
/// symbol accepted). Returns false with `error` saying what is allowed when the text is no
/// number, is negative or does not fit `rule`; an empty text gives a null `value`. `exact`, when
/// given, receives the price as a plain decimal ("1234.5"), empty for an empty text.
bool parsePrice(const QString &text, const QLocale &locale, const PriceRule &rule, QVariant *value,
                QString *error, QString *exact = nullptr);

/// A supplier as the operator sees it on the supplier list.
struct SupplierRef {
    qint64 id = 0;
    QString code;
    QString company;
};

/// The apply refused before writing anything; the message says why and what to do.
class CleanseRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace cleanse

class CleanseReview;

/// Holds the connection, the review (steps one and two with the operator's edits) and runs the
/// apply (step three) on what the review decided.
class CleanseWorkflow
{
public:
    CleanseWorkflow();
    ~CleanseWorkflow();

    FbConnection &conx() { return *fConx; }
    /// The review: the working tables for the grids, the edits, the typed rows.
    CleanseReview &review() { return *fReview; }

    /// Progress displays come from here (silent ones unless set).
    void setProgressFactory(IProgressFactory *factory);
    /// The chooser used by the review's moveToAlternative.
    void setSelectionAsker(ISelectionAsker *asker);
    /// Where the supplier list is read from (tests point it elsewhere).
    void setSupplierListResource(const QString &path);
    /// The day step two's twelve-month sales window ends on; unset, the system date.
    void setAsOf(const QDate &day);
    QDate asOf() const;

    /// Matches the supplier list against the store; returns true when it ran to its end.
    bool LoadSupplierFile();
    /// Lists the active products of the ticked suppliers with alternatives and sales.
    bool CheckAffectedProducts();
    /// Writes the cleanse in one transaction of its own and commits it retaining. On failure
    /// rolls all of it back and throws an OperatorFailure whose message says what happened and
    /// that nothing was changed. Refuses to start while another transaction is open.
    bool StartProcessing();
    /// The same in the caller's transaction on conx(), for example the snapshot the plan was
    /// checked in: commits it at the end, or rolls it back on failure.
    bool StartProcessing(FbTransaction &transaction);

    /// The undo journal of the last committed apply (empty before one).
    QString lastJournal() const { return fLastJournal; }

    /// What the last committed apply changed: a move counts only where the product still had
    /// the chosen supplier's detail row when the apply ran.
    using ApplyCounts = CleanseApply::Counts;
    ApplyCounts lastApplyCounts() const { return fLastCounts; }

    /// Counts the statements executed (benchmarks).
    qint64 statementsExecuted() const;

private:
    bool apply(FbTransaction *given);

    std::unique_ptr<FbConnection> fConx;
    std::unique_ptr<CleanseReview> fReview;
    QString fLastJournal;
    ApplyCounts fLastCounts;
};
