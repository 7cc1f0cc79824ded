/*
 * Edits the invoice email's subject and body templates and shows each one rendered with sample
 * values as the user types. FormShow() loads the stored texts through TEmailSettingsStore on the
 * query that ShowEmailSettings() hands in, falling back to defaults. OK saves both texts through
 * the same query, and the dialog closes only when that save succeeds. Texts are stored with CR LF
 * line breaks and shown with LF in the editors. fQ must be set before FormShow() or an OK click.
 */
#include "dialogs/frm_EmailSettings.h"

#include "db/EmailSettingsStore.h"
#include "platform/sql/FbQuery.h"
#include "services/AdvDialogs.h"
#include "services/uLog.h"
#include "services/uUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <exception>
#include <memory>

const QString kDefaultEmailSubject = QStringLiteral("Invoice [DATE] [SITENAME]");
const QString kDefaultEmailBody = QStringLiteral(
    "Dear [ADDNAME],\r\n\r\nPlease find attached the invoice for [DATEFROM] to [DATETO]\r\n\r\n"
    "Best regards\r\nYour [SITENAME]");
const QString kEmailFooter = QStringLiteral(
    "This email has been sent from an unmonitored account. Please reply to the store email address only.");

namespace
{

constexpr int kClientWidth = 564;
constexpr int kClientHeight = 491;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonMargin = 12;
constexpr int kButtonGap = 8;

const QString kCrLf = QStringLiteral("\r\n");

/// Stored texts break lines with CR LF, as the store system writes them; the editor uses LF.
QString toEditor(const QString &stored)
{
    return QString(stored).replace(kCrLf, QStringLiteral("\n"));
}

QString toStored(const QString &edited)
{
    // Normalising through toEditor first keeps an existing CR LF from becoming CR CR LF, so
    // "a\r\nb\nc" becomes "a\r\nb\r\nc".
    return toEditor(edited).replace(QLatin1Char('\n'), kCrLf);
}

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QLabel *previewLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setWordWrap(true);
    return l;
}

} // namespace

QString EmailPreview(const QString &templ, const QString &siteName, const QDate &today)
{
    // The sample period is the whole previous month. For a day in March, from is 1 February and to
    // is the 28th or 29th; in January both fall in the previous December.
    const QDate monthAgo = today.addMonths(-1);
    const QDate from(monthAgo.year(), monthAgo.month(), 1);
    const QDate to = from.addDays(from.daysInMonth() - 1);
    const QStringList names = {QStringLiteral("SITENAME"),     QStringLiteral("ADDNAME"),
                               QStringLiteral("NAME"),         QStringLiteral("DATE"),
                               QStringLiteral("DATEFROM"),     QStringLiteral("DATETO"),
                               QStringLiteral("DATEFROMMONTH")};
    // Values pair with names by position, so both lists must keep the same order and length.
    const QStringList values = {siteName,
                                QStringLiteral("Mr Smith"),
                                QStringLiteral("John Smith"),
                                DateToText(QString(), true, QDateToDateTime(today)),
                                DateToText(QString(), true, QDateToDateTime(from)),
                                DateToText(QString(), true, QDateToDateTime(to)),
                                QLocale().toString(to, QStringLiteral("MMM yyyy"))};
    return uu_ReplaceFieldsWithValuesInString(templ, names, values);
}

TEmailSettings::TEmailSettings(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Email Settings"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);

    lbSubjectCaption = captionLabel(QStringLiteral("Subject"), this);
    lbSubjectCaption->setGeometry(20, 20, 200, 15);
    ebSubject = new QLineEdit(this);
    ebSubject->setGeometry(40, 38, 480, 21);
    lbSubject = previewLabel(this);
    lbSubject->setGeometry(40, 63, 480, 15);

    lbBodyCaption = captionLabel(QStringLiteral("Body"), this);
    lbBodyCaption->setGeometry(20, 92, 200, 15);
    ebBody = new QPlainTextEdit(this);
    ebBody->setGeometry(40, 110, 480, 116);
    lbBody = previewLabel(this);
    lbBody->setGeometry(40, 232, 480, 116);

    cmOk = new QPushButton(QStringLiteral("Ok"), this);
    // With auto-default off, neither button becomes a default that Enter would press.
    cmOk->setAutoDefault(false);
    cmCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmCancel->setAutoDefault(false);
    cmOk->resize(kButtonWidth, kButtonHeight);
    cmCancel->resize(kButtonWidth, kButtonHeight);

    connect(ebSubject, &QLineEdit::textChanged, this, [this]() { ebSubjectChange(); });
    connect(ebBody, &QPlainTextEdit::textChanged, this, [this]() { ebBodyChange(); });
    connect(cmOk, &QPushButton::clicked, this, [this]() { cmOkClick(); });
    // Esc reaches reject() through QDialog, as the cancel button's would.
    connect(cmCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Placed once for the initial size; resizeEvent repeats the placement.
    placeButtons();
}

void TEmailSettings::placeButtons()
{
    // The buttons sit in the bottom-right corner. At 564 by 491, Cancel goes to x 477, y 454 and
    // OK to x 394.
    const int y = height() - kButtonMargin - kButtonHeight;
    cmCancel->move(width() - kButtonMargin - kButtonWidth, y);
    cmOk->move(cmCancel->x() - kButtonGap - kButtonWidth, y);
}

void TEmailSettings::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first so that width() and height() already hold the new size.
    QDialog::resizeEvent(event);
    placeButtons();
}

QString TEmailSettings::Preview(const QString &templ) const
{
    return EmailPreview(templ, fSiteName, QDate::currentDate());
}

QString TEmailSettings::subjectText() const
{
    return ebSubject->text();
}

QString TEmailSettings::bodyText() const
{
    // The body is returned in stored form with CR LF, so the preview and the save both see what
    // will be kept.
    return toStored(ebBody->toPlainText());
}

void TEmailSettings::FormShow()
{
    // The store reads through fQ, which ShowEmailSettings sets before calling this.
    const TEmailSettingsData stored = TEmailSettingsStore(*fQ).load();
    fSiteName = stored.siteName;
    ebSubject->setText(stored.subject);
    // An empty stored subject or body is replaced by the default in the editor, so saving without
    // edits stores the default.
    if (ebSubject->text().isEmpty())
        ebSubject->setText(kDefaultEmailSubject);
    ebBody->setPlainText(toEditor(stored.body));
    if (ebBody->toPlainText().isEmpty())
        ebBody->setPlainText(toEditor(kDefaultEmailBody));
    // Setting a text that is already there raises no change; fill both previews regardless.
    ebSubjectChange();
    ebBodyChange();
    ebSubject->setFocus();
}

void TEmailSettings::ebSubjectChange()
{
    fSubjectPreview = Preview(subjectText());
    lbSubject->setText(fSubjectPreview);
}

void TEmailSettings::ebBodyChange()
{
    // The footer is appended only to the preview; bodyText() and the save never include it.
    fBodyPreview = Preview(bodyText()) + kCrLf + kCrLf + kEmailFooter;
    lbBody->setText(toEditor(fBodyPreview));
}

void TEmailSettings::cmOkClick()
{
    bool saved = false;
    try {
        TEmailSettingsStore(*fQ).save(subjectText(), bodyText());
        saved = true;
    } catch (const std::exception &e) {
        const QString msg = QString::fromUtf8(e.what());
        writeLog(QStringLiteral("TEmailSettings.cmOkClick: ") + msg, 0);
        AdvErrorDlg(QStringLiteral("The email templates could not be saved; nothing was changed.\n\n") + msg);
    }
    // The query is closed whether or not the save succeeded; after a failure the dialog stays open
    // for another try or Cancel.
    fQ->close();
    if (saved)
        accept();
}

bool ShowEmailSettings(FbQuery &q)
{
    // The dialog has no parent and the unique_ptr owns it, so it is deleted when this function
    // returns after the modal exec().
    auto form = std::make_unique<TEmailSettings>(nullptr);
    form->fQ = &q;
    form->FormShow();
    return form->exec() == QDialog::Accepted;
}
