#pragma once
// What the wizard window asks and tells the operator: the questions before the cleanse is written,
// the files it asks for, and the notices of its steps and of a saved review.
#include "app/CleansePlan.h"
#include "app/CleanseWorkflow.h"
#include "app/WorkingSets.h"
#include "services/Answer.h"

#include <QList>
#include <QString>

class QDateTime;
class QWidget;

namespace cleanse
{

/// The question before the confirmation naming `orphans` (the first ten of them).
QString keptWithoutSupplierQuestion(const QList<WorkingSets::Orphan> &orphans);
/// Asks whether to go on to the confirmation with `orphans` left without a supplier.
Answer askKeptWithoutSupplier(const QList<WorkingSets::Orphan> &orphans);
/// The last question before the cleanse is written; No is the default.
Answer askConfirmCleanse();

/// Offers the review autosaved to `file` at `savedAt`: true when the operator wants it opened.
bool askOpenSavedReview(const QString &file, const QDateTime &savedAt);

/// "Save review..." failed to write `file`.
void showReviewNotSaved(const QString &file, const QString &error);
/// "Save review..." wrote `file`.
void showReviewSaved(const QString &file);
/// The review in `file` could not be read, for `reason`.
void showReviewUnreadable(const QString &file, const QString &reason);
/// The review in `file` was refused by the plan check for `problems` (the first fifteen shown).
void showReviewRefused(const QString &file, const QList<PlanProblem> &problems);

/// Asks which review to open, starting in `folder`; empty when cancelled.
QString chooseReviewToOpen(QWidget *parent, const QString &folder);
/// Asks where to save the review of `databaseName` (among the documents); empty when cancelled.
QString chooseReviewToSave(QWidget *parent, const QString &databaseName);
/// Asks for another supplier list file, starting in `folder`; empty when cancelled.
QString chooseSupplierList(QWidget *parent, const QString &folder);
/// What the committed cleanse did, as the last page shows it.
QString cleanseOutcomeText(const CleanseWorkflow::ApplyCounts &done);

/// The supplier list matched nothing in this store.
void noticeNothingToDo();
/// No product is affected: only the supplier listing changes.
void noticeNoAffectedProducts();

} // namespace cleanse
