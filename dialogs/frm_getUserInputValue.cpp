#include "dialogs/frm_getUserInputValue.h"

#include "controls/ZOCalendar.h"
#include "controls/zoComboBox.h"
#include "db/AccountingPeriods.h"
#include "services/AdvDialogs.h"
#include "services/HouseStyle.h"
#include "services/uUtils.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

qint64 gCurrentUserID = 0;

namespace
{

constexpr int kClientWidth = 293;
constexpr int kClientHeight = 250;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 40;
constexpr int kButtonMargin = 8;
constexpr int kLabelLeft = 16;
constexpr int kFieldLeft = 100;
constexpr int kFieldWidth = 177;
constexpr int kFieldHeight = 24;
constexpr int kMsecsPerDay = 24 * 60 * 60 * 1000;

QLabel *whiteLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, housestyle::TextOnDark);
    l->setPalette(pal);
    return l;
}

QSpinBox *unboundedSpin(QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return s;
}

/// Time of day of a day fraction, to the millisecond.
QTime timeOfFraction(double fraction)
{
    const qint64 ms = std::llround(fraction * kMsecsPerDay);
    return QTime::fromMSecsSinceStartOfDay(int(std::clamp<qint64>(ms, 0, kMsecsPerDay - 1)));
}

} // namespace

QString BatchDetailsQuestion(int shift, int till, int userID, const QString &userText)
{
    QString details;
    if (shift > 0)
        details += QStringLiteral(", shift %1").arg(shift);
    if (till > 0)
        details += QStringLiteral(", till %1").arg(till);
    if (userID > 0)
        details += QStringLiteral(", user %1").arg(userText);
    details = details.mid(1);
    return QStringLiteral("Add one sales record for each department\r\nfor") + details +
           QStringLiteral(".\r\nContinue?");
}

TfmUserInputValue::TfmUserInputValue(QWidget *parent) : QDialog(parent)
{
    // The interval box gets its items as a form's stored items: no change event while created.
    TZOFormCreating creating(this);

    setWindowTitle(QStringLiteral("Batch Sales Entry Details"));
    setFont(housestyle::font(13));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, housestyle::DarkGrey);
    setPalette(pal);
    setAutoFillBackground(true);
    setFixedSize(kClientWidth, kClientHeight);

    auto row = [](int i) { return 16 + i * 34; };
    auto labelAt = [&](QLabel *l, int i) {
        l->setGeometry(kLabelLeft, row(i), kFieldLeft - kLabelLeft, kFieldHeight);
    };
    auto fieldAt = [&](QWidget *w, int i) { w->setGeometry(kFieldLeft, row(i), kFieldWidth, kFieldHeight); };

    Label1 = whiteLabel(QStringLiteral("Date:"), this);
    labelAt(Label1, 0);
    deDate1 = new TZOCalendar(this);
    deDate1->setAllowAllDates(false);
    fieldAt(deDate1, 0);

    label2 = whiteLabel(QStringLiteral("Shift No:"), this);
    labelAt(label2, 1);
    seShift = unboundedSpin(this);
    fieldAt(seShift, 1);
    deTime1 = new QTimeEdit(this);
    deTime1->setDisplayFormat(QStringLiteral("HH:mm"));
    fieldAt(deTime1, 1);
    deTime1->hide();
    deDate2 = new TZOCalendar(this);
    fieldAt(deDate2, 1);
    deDate2->hide();

    lblTill = whiteLabel(QStringLiteral("Till No:"), this);
    labelAt(lblTill, 2);
    seTill = unboundedSpin(this);
    fieldAt(seTill, 2);

    lbUser = whiteLabel(QStringLiteral("User:"), this);
    labelAt(lbUser, 3);
    cbUser = new TZOComboBox(this);
    fieldAt(cbUser, 3);
    cbUser->Loaded();
    cbUser->setShowFooter(false);

    pnInterval = new QFrame(this);
    pnInterval->setGeometry(kLabelLeft, row(4), kClientWidth - 2 * kLabelLeft, kFieldHeight);
    cbIntervalType = new TZOComboBox(pnInterval);
    cbIntervalType->setGeometry(0, 0, 150, kFieldHeight);
    cbIntervalType->Loaded();
    Label3 = whiteLabel(QStringLiteral("(Last"), pnInterval);
    Label3->setGeometry(156, 0, 34, kFieldHeight);
    seInterval = new QSpinBox(pnInterval);
    seInterval->setRange(1, 12);
    seInterval->setValue(1);
    seInterval->setGeometry(192, 0, 52, kFieldHeight);
    Label4 = whiteLabel(QStringLiteral(")"), pnInterval);
    Label4->setGeometry(248, 0, 10, kFieldHeight);
    cbIntervalType->setOnChanged(TZONotifyEvent(this, &TfmUserInputValue::cbIntervalTypeChanged));
    cbIntervalType->Items().assign({QStringLiteral("0@Use Manual Date Range"), QStringLiteral("1@Days(s)"),
                                    QStringLiteral("2@Week(s)"), QStringLiteral("3@Month(s)")});
    pnInterval->hide();

    const int barHeight = kButtonHeight + 2 * kButtonMargin;
    pnButtons = new QFrame(this);
    pnButtons->setGeometry(0, kClientHeight - barHeight, kClientWidth, barHeight);
    cmCancel = new QPushButton(QStringLiteral("&Cancel"), pnButtons);
    cmCancel->setGeometry(kClientWidth - kButtonMargin - kButtonWidth, kButtonMargin, kButtonWidth,
                          kButtonHeight);
    cmCancel->setAutoDefault(false);
    cmOk = new QPushButton(QStringLiteral("&Ok"), pnButtons);
    cmOk->setGeometry(cmCancel->x() - kButtonMargin - kButtonWidth, kButtonMargin, kButtonWidth,
                      kButtonHeight);
    cmOk->setDefault(true);

    connect(cmOk, &QPushButton::clicked, this, [this]() { cmOkClick(); });
    connect(cmCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfmUserInputValue::BatchQuestion() const
{
    return BatchDetailsQuestion(seShift->value(), seTill->value(), cbUser->SelectedID(),
                                cbUser->SelectedText());
}

void TfmUserInputValue::cmOkClick()
{
    // A date typed and confirmed with Alt+O never left the edit: take it as leaving would.
    if (deDate1->edit()->isModified())
        deDate1->EditExit(deDate1->edit());
    // So is a user typed in the user box: leaving it makes its text that of the item it names.
    if (cbUser->edit()->hasFocus())
        cbUser->EditChange(cbUser->edit());
    try {
        if (fQ && IsClosedPeriod(*fQ, deDate1->Date())) {
            AdvErrorDlg(QStringLiteral("The selected date is within a closed period"));
            return;
        }
    } catch (const std::exception &e) {
        // A failing period select leaves the dialog open with the failure shown.
        AdvErrorDlg(QStringLiteral("The period of the selected date could not be checked; nothing was "
                                   "changed.\n\n") +
                    QString::fromUtf8(e.what()));
        return;
    }
    if (seShift->isHidden()) {
        accept();
        return;
    }
    if (toAnswer(AdvConfirmDlg(BatchQuestion())) == Answer::Yes)
        accept();
}

void TfmUserInputValue::cbIntervalTypeChanged(QObject *sender)
{
    Q_UNUSED(sender)
    const bool interval = cbIntervalType->SelectedID() > 0;
    Label3->setVisible(interval);
    seInterval->setVisible(interval);
    Label4->setVisible(interval);
}

TDateTime AskDateTime(FbQuery *q, const QString &caption, TDateTime defaultValue)
{
    auto form = std::make_unique<TfmUserInputValue>(nullptr);
    form->fQ = q;
    form->setWindowTitle(caption);
    const TDateTime day = std::trunc(defaultValue);
    form->deDate1->setDate(day);
    form->seShift->hide();
    form->seTill->hide();
    form->cbUser->hide();
    const bool hasTime = defaultValue != day;
    form->label2->setVisible(hasTime);
    form->deTime1->setVisible(hasTime);
    form->label2->setText(QStringLiteral("Time:"));
    form->deTime1->setTime(hasTime ? timeOfFraction(defaultValue - form->deDate1->Date()) : QTime(0, 0));
    form->lblTill->hide();
    form->lbUser->hide();
    if (form->exec() != QDialog::Accepted)
        return 0;
    return double(form->deTime1->time().msecsSinceStartOfDay()) / kMsecsPerDay + form->deDate1->Date();
}

bool IsClosedPeriod(FbQuery &q, TDateTime date)
{
    return TAccountingPeriods(q).isClosed(date, gCurrentUserID);
}

qint64 GetPeriodID(FbQuery &q, TDateTime date)
{
    return TAccountingPeriods(q).periodID(date, gCurrentUserID);
}
