#pragma once
// Email template settings: edits the subject and body templates of the account
// customers' invoice emails (TBL_SETUP row 1) with a live preview beside each.
#include <QDate>
#include <QDialog>
#include <QString>

class FbQuery;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

/// Subject used when the stored subject is empty.
extern const QString kDefaultEmailSubject;
/// Body used when the stored body is empty.
extern const QString kDefaultEmailBody;
/// Appended to the body preview only; never stored.
extern const QString kEmailFooter;

/// Fills the seven placeholders of `templ` with the preview values for `today`.
QString EmailPreview(const QString &templ, const QString &siteName, const QDate &today);

/// The email template dialog; shown through ShowEmailSettings.
class TEmailSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TEmailSettings(QWidget *parent = nullptr);

    /// Query used for every read and write; not owned.
    FbQuery *fQ = nullptr;
    /// Store name shown for [SITENAME], read from TBL_SETUP.OUR_ADD1.
    QString fSiteName;

    QLabel *lbSubjectCaption = nullptr;
    QLineEdit *ebSubject = nullptr;
    QLabel *lbSubject = nullptr;
    QLabel *lbBodyCaption = nullptr;
    QPlainTextEdit *ebBody = nullptr;
    QLabel *lbBody = nullptr;
    QPushButton *cmOk = nullptr;
    QPushButton *cmCancel = nullptr;

    /// The preview of a template for today.
    QString Preview(const QString &templ) const;
    /// The subject template as it is stored.
    QString subjectText() const;
    /// The body template as it is stored (lines broken by CR LF).
    QString bodyText() const;
    /// The previews last shown, lines broken by CR LF.
    QString subjectPreview() const { return fSubjectPreview; }
    QString bodyPreview() const { return fBodyPreview; }

    // Handlers as the form names them. FormShow reads the settings; ShowEmailSettings
    // runs it before the modal loop so a failing read reaches the caller.
    void FormShow();
    void ebSubjectChange();
    void ebBodyChange();
    void cmOkClick();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Keeps the buttons at the bottom right.
    void placeButtons();

    QString fSubjectPreview;
    QString fBodyPreview;
};

/// Shows the email template dialog modally on `q`; true when the operator saved with OK.
/// A failing read of the settings propagates after the dialog is gone.
bool ShowEmailSettings(FbQuery &q);
