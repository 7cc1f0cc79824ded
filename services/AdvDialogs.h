#pragma once
// The program's own message boxes: a borderless dark box with a white hairline frame,
// the stock icon of the message kind, white text and a right-aligned row of buttons.
#include "services/Notice.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

/// Icon kinds, as the platform's message-box icon codes.
enum TMsgIconKind { mikNone = 0, mikError = 16, mikQuestion = 32, mikWarning = 48, mikInformation = 64 };

/// The form a message box is built on; AdvMessageDlg sets it up for one call.
class TMessageForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMessageForm(QWidget *parent = nullptr);

    QWidget *pnBack = nullptr;    ///< white frame, 1 pixel inside the form
    QWidget *pnMain = nullptr;    ///< icon and text
    QLabel *image = nullptr;      ///< 32 x 32 stock icon
    QLabel *MsgLabel = nullptr;   ///< the message text
    QWidget *pnButtons = nullptr; ///< 64 pixels high button row
    QCheckBox *checkBox = nullptr;
    QList<QPushButton *> buttons; ///< in caption order

    /// Check-box memory of one call.
    QString pbCbRegSection;
    QString pbCbRegKey;
    int pbCbRegValue = 0;

    bool escapeCloses = false;
    bool altF4Allowed = false;

    /// Lays out the panels and the anchored buttons and check box for the current client size.
    void layoutPanels();
    /// Remembers the current position of a button or check box relative to its panel's right and
    /// bottom edges, so it follows them when the form grows.
    void anchorRightBottom(QWidget *w);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool FormKeyDown(QKeyEvent *event);
    bool pnMouseDown(QObject *watched, QEvent *event);

    struct Anchor {
        QWidget *w;
        int rightGap;
        int bottomGap;
        bool stretch; // keeps its left edge and follows the right edge with its width
    };
    QList<Anchor> fAnchors;
    bool fDragging = false;
    QPoint fDragOffset;
    bool fCentred = false;
};

/// Builds and shows a modal message box; returns 100 + the index of the button that closed it,
/// 2 when Escape closed it (or the application is shutting down). The button at `focusButton`
/// (an index into `captions`) has the focus when the box opens.
int AdvMessageDlg(const QString &msg, const QStringList &captions, int iconKind, const QString &caption,
                  int buttonHeight, bool sysMenu, bool escapeCloses, bool altF4Allowed,
                  const QString &cbCaption = QString(), const QString &cbRegSection = QString(),
                  const QString &cbRegKey = QString(), int cbRegValue = 0, int focusButton = 0);

/// Yes/No question: Answer::Yes or Answer::No as an int (see toAnswer), any other result
/// unchanged. The button of `defaultAnswer` has the focus, so Enter gives that answer: a
/// question whose Yes destroys or discards passes Answer::No.
int AdvConfirmDlg(const QString &msg, const QString &caption = QString(),
                  const QString &cbCaption = QString(), const QString &cbRegKey = QString(),
                  int defaultAnswer = answerCode(Answer::Yes));

/// Information box; always 1.
int AdvInfoDlg(const QString &msg, const QString &caption = QString());

/// Error box; 1 for Ok, any other result unchanged.
int AdvErrorDlg(const QString &msg, const QString &caption = QString());

/// Shows core code's errors, notices and questions in the message boxes above.
class DialogNoticeSink final : public INoticeSink
{
public:
    void showError(const QString &msg) override;
    void showInfo(const QString &msg) override;
    int confirm(const QString &msg) override;
};

/// Installs a process-wide DialogNoticeSink; called once at start-up.
void installDialogNoticeSink();
