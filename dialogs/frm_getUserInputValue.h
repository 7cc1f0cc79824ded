#pragma once
// Batch sales entry details dialog (date, shift, till, user) with the closed-period
// check, doubling as the small date/time dialog of AskDateTime.
#include <QDialog>
#include <QString>
#include <QtGlobal>

class FbQuery;
class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class TZOCalendar;
class TZOComboBox;

/// Day count from 30 December 1899, time of day as the fraction.
using TDateTime = double;

/// Identifier of the current user passed to SP_GET_PERIOD_ID; nothing in this program
/// sets it, so it stays 0.
extern qint64 gCurrentUserID;

/// The question asked before a batch is entered, e.g. "...\r\nfor shift 2, till 5.\r\nContinue?".
/// `userText` is used only when `userID` is above 0.
QString BatchDetailsQuestion(int shift, int till, int userID, const QString &userText);

/// The batch sales entry details form.
class TfmUserInputValue : public QDialog
{
    Q_OBJECT
public:
    explicit TfmUserInputValue(QWidget *parent = nullptr);

    /// Query for the closed-period check; not owned. Null skips the check.
    FbQuery *fQ = nullptr;

    QLabel *Label1 = nullptr;
    TZOCalendar *deDate1 = nullptr;
    QLabel *label2 = nullptr;
    QSpinBox *seShift = nullptr;
    QTimeEdit *deTime1 = nullptr;
    TZOCalendar *deDate2 = nullptr;
    QLabel *lblTill = nullptr;
    QSpinBox *seTill = nullptr;
    QLabel *lbUser = nullptr;
    TZOComboBox *cbUser = nullptr;
    QFrame *pnInterval = nullptr;
    TZOComboBox *cbIntervalType = nullptr;
    QLabel *Label3 = nullptr;
    QSpinBox *seInterval = nullptr;
    QLabel *Label4 = nullptr;
    QFrame *pnButtons = nullptr;
    QPushButton *cmOk = nullptr;
    QPushButton *cmCancel = nullptr;

    /// The question cmOkClick asks from the current shift, till and user.
    QString BatchQuestion() const;

    // Handlers as the form names them.
    void cmOkClick();
    void cbIntervalTypeChanged(QObject *sender);
};

/// Asks for a date (and a time when `defaultValue` carries one) in the dialog captioned
/// `caption`; refuses a date in a closed period when `q` is given. Returns the chosen
/// date-time, or 0 when cancelled.
TDateTime AskDateTime(FbQuery *q, const QString &caption, TDateTime defaultValue);

/// True when `date` lies in a closed accounting period (IS_ACTIVE 'N'); never before 1980.
bool IsClosedPeriod(FbQuery &q, TDateTime date);

/// The accounting period holding `date` from SP_GET_PERIOD_ID, or 0 when the call fails (logged).
/// Without a transaction it runs in one of its own; inside the caller's it runs under a savepoint,
/// released on success and rolled back to on failure, so the caller's earlier work is neither
/// committed nor undone and its transaction stays open.
qint64 GetPeriodID(FbQuery &q, TDateTime date);
