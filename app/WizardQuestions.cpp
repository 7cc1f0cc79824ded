/*
 * Holds what the wizard window says to the operator. Questions build their text and pass it to
 * AdvConfirmDlg, with toAnswer turning the dialog's result into an Answer. Notices go through
 * AdvErrorDlg, AdvInfoDlg or noticeInfo, and the file choosers are plain QFileDialog calls that
 * return an empty path when cancelled. Long lists of orphans or plan problems are cut to a fixed
 * number of lines and end with a count of the rest.
 */
#include "app/WizardQuestions.h"

#include "services/AdvDialogs.h"
#include "services/Notice.h"
#include "services/uUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace cleanse
{

QString keptWithoutSupplierQuestion(const QList<WorkingSets::Orphan> &orphans)
{
    // At most ten orphans are named. Example: 13 orphans give ten lines, then "... and 3 more."
    constexpr qsizetype shown = 10;
    // Exactly one orphan takes the singular wording; any other count, zero included, takes the
    // plural with the number.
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

Answer askKeptWithoutSupplier(const QList<WorkingSets::Orphan> &orphans)
{
    return toAnswer(AdvConfirmDlg(keptWithoutSupplierQuestion(orphans)));
}

Answer askConfirmCleanse()
{
    // Empty strings fill the dialog's other text arguments, and No's code is passed last, making
    // No the default.
    return toAnswer(AdvConfirmDlg(QStringLiteral("Please confirm your selection of product "
                                                 "changes and product/supplier deactivations."),
                                  QString(), QString(), QString(), answerCode(Answer::No)));
}

bool askOpenSavedReview(const QString &file, const QDateTime &savedAt)
{
    // Only Yes opens the saved review; every other answer returns false. The time is written in a
    // fixed year-month-day form, whatever the locale.
    return toAnswer(
               AdvConfirmDlg(QStringLiteral("A review of this database was saved when the program closed on "
                                            "%1, in %2. Open it and go on with it?")
                                 .arg(savedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                      QDir::toNativeSeparators(file)))) == Answer::Yes;
}

void showReviewNotSaved(const QString &file, const QString &error)
{
    AdvErrorDlg(QStringLiteral("The review was not saved to %1; the review in the window is as it was.\n\n%2")
                    .arg(QDir::toNativeSeparators(file), error));
}

void showReviewSaved(const QString &file)
{
    AdvInfoDlg(QStringLiteral("The review was saved to %1. \"Open review...\" on the first page takes it up "
                              "again.")
                   .arg(QDir::toNativeSeparators(file)));
}

void showReviewUnreadable(const QString &file, const QString &reason)
{
    AdvErrorDlg(QStringLiteral("The review %1 could not be read, so nothing was opened or changed.\n\n%2")
                    .arg(QDir::toNativeSeparators(file), reason));
}

void showReviewRefused(const QString &file, const QList<PlanProblem> &problems)
{
    // The count names every problem, though at most fifteen are listed below it.
    QString text = QStringLiteral("The review %1 was not opened and nothing was changed: %2 of its rows do "
                                  "not match the database or the supplier list in use.")
                       .arg(QDir::toNativeSeparators(file))
                       .arg(problems.size());
    constexpr int kShown = 15;
    for (int i = 0; i < problems.size() && i < kShown; ++i) {
        const PlanProblem &p = problems.at(i);
        // A problem with a line number above zero is prefixed "Line n:"; one without is shown as
        // its text alone.
        text += p.line > 0 ? QStringLiteral("\nLine %1: %2").arg(p.line).arg(p.text)
                           : QStringLiteral("\n%1").arg(p.text);
    }
    if (problems.size() > kShown)
        text += QStringLiteral("\n... and %1 more.").arg(problems.size() - kShown);
    AdvErrorDlg(text);
}

QString chooseReviewToOpen(QWidget *parent, const QString &folder)
{
    // Starts in folder and offers .csv plans first, with all files as the second filter.
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open review"), folder,
                                        QStringLiteral("Plans (*.csv);;All files (*)"));
}

QString chooseReviewToSave(QWidget *parent, const QString &databaseName)
{
    // The suggested path is in the user's documents folder, named by planFileName from the
    // database name, or from "review" when none is known.
    return QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save review"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(planFileName(databaseName.isEmpty() ? QStringLiteral("review") : databaseName)),
        QStringLiteral("Plans (*.csv)"));
}

QString chooseSupplierList(QWidget *parent, const QString &folder)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Supplier list"), folder,
                                        QStringLiteral("Supplier lists (*.csv *.txt);;All files (*)"));
}

QString cleanseOutcomeText(const CleanseWorkflow::ApplyCounts &done)
{
    return QStringLiteral("Cleanse committed: %1 products retired, %2 moved, %3 suppliers retired")
        .arg(done.productsRetired)
        .arg(done.productsMoved)
        .arg(done.suppliersRetired);
}

void noticeNothingToDo()
{
    noticeInfo(QStringLiteral("Supplier file processed. Nothing to do."));
}

void noticeNoAffectedProducts()
{
    noticeInfo(QStringLiteral("No affected products found. Only supplier listing will be affected."));
}

} // namespace cleanse
