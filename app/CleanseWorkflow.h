#pragma once
// The database work of the cleanse wizard, kept apart from the widgets so it runs the
// same under the window, the command-line report and the tests.
#include "app/CleanseApply.h"
#include "app/CleanseTypes.h"
#include "app/PriceRule.h"
#include "app/SupplierList.h"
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
    /// Whether step two reads the sales (the default; see CleanseReview::setReadsSales).
    void setReadsSales(bool reads);
    /// The list the steps match (the built-in one unless set).
    void setSupplierList(const cleanse::SupplierList &list);
    /// The list in use; reads the built-in one on first use.
    const cleanse::SupplierList &supplierList();

    /// Matches the supplier list against the store; returns true when it ran to its end.
    bool LoadSupplierFile();
    /// Lists the active products of the ticked suppliers with alternatives and sales.
    bool CheckAffectedProducts();
    /// What an apply changed, or would change.
    using ApplyCounts = CleanseApply::Counts;

    /// Writes the cleanse in one transaction of its own and commits it retaining. On failure
    /// rolls all of it back and throws an OperatorFailure whose message says what happened and
    /// that nothing was changed. Refuses to start while another transaction is open.
    bool StartProcessing();
    /// The same in the caller's transaction on conx(), for example the snapshot the plan was
    /// checked in: commits it at the end, or rolls it back on failure.
    bool StartProcessing(FbTransaction &transaction);

    /// What StartProcessing() would change, read in the transaction open on conx(); writes
    /// nothing. Throws CleanseRefused for what the apply would refuse before writing.
    ApplyCounts DryRun();

    /// The undo journal of the last committed apply (empty before one).
    QString lastJournal() const { return fLastJournal; }

    /// What the last committed apply changed: a move counts only where the product still had
    /// the chosen supplier's detail row when the apply ran.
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
