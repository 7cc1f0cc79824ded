/*
 * Asks the operator before the wizard window loses the review's decisions, on Back or on closing,
 * with No as the default answer each time. askGoingBack counts the decisions of the page being
 * left and returns nothing when there are none, so the caller can go back without a question.
 * mayCloseReview asks on the supplier list only when unticked suppliers would be dropped. On the
 * product list it also saves the review to its autosave file, and keeps the window open when that
 * save fails.
 */
#include "app/LeavingReview.h"

#include "app/CleanseWorkflow.h"
#include "app/ReviewFile.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"

#include <QDir>

namespace cleanse
{
namespace
{
// A question whose default answer is No, as every question before losing work is.
bool askDefaultNo(const QString &question)
{
    // answerCode(Answer::No) makes No the dialog's default, and only an answer that toAnswer maps
    // to Yes returns true.
    return toAnswer(AdvConfirmDlg(question, QString(), QString(), QString(), answerCode(Answer::No))) ==
           Answer::Yes;
}

bool askCloseDroppingSupplierTicks(int n)
{
    return askDefaultNo(QStringLiteral("Close the program? The %1 supplier(s) you unticked are "
                                       "not kept: the next start lists every supplier ticked "
                                       "again.")
                            .arg(n));
}

bool askCloseSavingReview(int n, const QString &file)
{
    return askDefaultNo(QStringLiteral("Close the program? The review holds %1 decision(s) (suppliers "
                                       "unticked, products ticked or unticked, moved or priced). It is "
                                       "saved to %2 and offered when the program starts again.")
                            .arg(n)
                            .arg(QDir::toNativeSeparators(file)));
}

void showReviewNotSavedOnClose(const QString &file, const QString &error)
{
    AdvErrorDlg(QStringLiteral("The review could not be saved to %1, so the program stays open with the "
                               "review as it was; nothing was changed.\n\n%2")
                    .arg(QDir::toNativeSeparators(file), error));
}

} // namespace

std::optional<bool> askGoingBack(WorkingSets &review, bool fromProducts)
{
    if (!fromProducts) {
        const int n = review.supplierDecisions();
        if (n == 0)
            return std::nullopt;
        return askDefaultNo(QStringLiteral("Go back to the first page? The %1 supplier(s) you unticked are "
                                           "ticked again when the list is loaded again.")
                                .arg(n));
    }
    // Leaving the product list counts only product decisions, because the supplier ticks stay.
    const int n = review.productDecisions();
    if (n == 0)
        return std::nullopt;
    return askDefaultNo(QStringLiteral("Go back to the supplier list? The %1 decision(s) on the product list "
                                       "(products ticked or unticked, moved or priced) are discarded; the "
                                       "supplier ticks stay. \"Save review...\" keeps them.")
                            .arg(n));
}

bool mayCloseReview(CleanseWorkflow &wf, bool onProducts)
{
    WorkingSets &review = wf.working();
    if (!onProducts) {
        const int n = review.supplierDecisions();
        return n == 0 || askCloseDroppingSupplierTicks(n);
    }
    // Closing from the product list loses both kinds of decision, so the counts add: 2 unticked
    // suppliers and 3 product decisions make a question about 5.
    const int n = review.supplierDecisions() + review.productDecisions();
    if (n == 0)
        return true;
    const QString file = reviewAutosavePath(wf);
    if (!askCloseSavingReview(n, file))
        return false;
    QString error;
    // When the write fails, the error dialog is shown and false is returned, so the window stays
    // open with the review intact; the log line is written only after a successful save.
    if (!writeReviewFile(wf, file, &error)) {
        showReviewNotSavedOnClose(file, error);
        return false;
    }
    writeLog(QStringLiteral("Review saved on closing to %1").arg(QDir::toNativeSeparators(file)), 0);
    return true;
}

} // namespace cleanse
