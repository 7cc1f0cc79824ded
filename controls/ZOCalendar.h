#pragma once
// Date picker: an edit for typed dates with a "..." button that drops down a
// calendar window (year, month grid, six-week day grid, quick-date menu).
// Dates are day counts from 30 December 1899 with the time of day as fraction.
#include "controls/ZOEvent.h"

#include <QByteArray>
#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstring>

class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QPushButton;
class QToolButton;
class TFrmCalendar;

using TDateTime = double;

/// Asked for the edit's text colour whenever the date is set.
using TGetColourEvent = TZOEvent<QObject *, TDateTime, QColor &>;
/// Enter pressed in the edit; the sender is the edit.
using TEnterPressedEvent = TZONotifyEvent;
/// The date was set.
using TChangeEvent = TZONotifyEvent;

/// The date picker placed on forms.
class TZOCalendar : public QFrame
{
    Q_OBJECT
public:
    explicit TZOCalendar(QWidget *owner = nullptr);
    ~TZOCalendar() override;

    TDateTime Date() const { return fDate; }
    /// Sets the date, shows it, asks for the colour and raises OnChanged.
    virtual void setDate(TDateTime value);

    /// The control's own enabled flag; the panel itself stays enabled (and focusable).
    bool Enabled() const { return fEnabled; }
    virtual void setEnabled(bool value);

    bool AllowAllDates() const { return fAllowAllDates; }
    void setAllowAllDates(bool value) { fAllowAllDates = value; }

    QFont Font() const { return font(); }
    /// Sets the panel's font and picks the button's text colour for the panel colour.
    void setFont(const QFont &value);

    const TGetColourEvent &OnGetColour() const { return fOnGetColour; }
    void setOnGetColour(TGetColourEvent e) { fOnGetColour = std::move(e); }
    const TEnterPressedEvent &OnEnterPressed() const { return fOnEnterPressed; }
    void setOnEnterPressed(TEnterPressedEvent e) { fOnEnterPressed = std::move(e); }
    const TChangeEvent &OnChanged() const { return fOnChanged; }
    void setOnChanged(TChangeEvent e) { fOnChanged = std::move(e); }

    /// Handlers of the children.
    void ButtonClick(QObject *sender);
    void EditExit(QObject *sender);
    void KeyPress(QObject *sender, QChar &Key);

    QLineEdit *edit() const { return fEdit; }
    QToolButton *button() const { return fButton; }
    /// The open drop-down, or null.
    TFrmCalendar *dropDown() const { return fDropDown; }

    /// The month cell last clicked in any drop-down of this control (-1 at creation).
    int fLastCol = -1;
    int fLastRow = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateButtonColour();

    QLineEdit *fEdit = nullptr;
    QToolButton *fButton = nullptr;
    TDateTime fDate = 0;
    bool fEnabled = true;
    bool fAllowAllDates = false;
    TGetColourEvent fOnGetColour;
    TEnterPressedEvent fOnEnterPressed;
    TChangeEvent fOnChanged;
    QPointer<TFrmCalendar> fDropDown;
};

/// A small owner-drawn grid of text cells with a current cell, as the drop-down uses it.
class TCalendarGrid : public QWidget
{
    Q_OBJECT
public:
    TCalendarGrid(int cols, int rows, int colWidth, int rowHeight, QWidget *parent = nullptr);

    int colCount() const { return fCols; }
    int rowCount() const { return fRows; }
    int col() const { return fCol; }
    int row() const { return fRow; }
    /// Moves the current cell without counting as a click.
    void setCurrent(int col, int row);
    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    QRect cellRect(int col, int row) const;
    /// Makes the cell current and reports a click (as a mouse click would).
    void clickCell(int col, int row);
    /// Reports a double click on the cell (after the click that precedes it).
    void doubleClickCell(int col, int row);

    /// Draws one cell; the painter's brush is the grid's colour.
    std::function<void(TCalendarGrid *grid, QPainter &p, int col, int row, const QRect &rect, bool selected)>
        onDrawCell;

signals:
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool cellAt(const QPoint &pos, int &col, int &row) const;

    int fCols, fRows, fColWidth, fRowHeight;
    int fCol = 0, fRow = 0;
    bool fPressed = false;
    bool fDoublePress = false;
    QStringList fCells;
};

/// The drop-down calendar window opened by TZOCalendar's button.
class TFrmCalendar : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmCalendar(QWidget *owner = nullptr);
    ~TFrmCalendar() override;

    TDateTime Date() const { return fDate; }
    /// Shows the date: refills the year, both grids and the selected-date button.
    void setDate(TDateTime value);
    void FillCalendar(TDateTime date);

    /// The control that opened this drop-down (not owned).
    QPointer<TZOCalendar> calendar;

    // Handlers as the form names them.
    void FormCreate(QObject *sender);
    void FormClose(QObject *sender, bool &freeOnClose);
    void FormDeactivate(QObject *sender);
    void pnBackgroundExit(QObject *sender);
    void sgDayClick(QObject *sender);
    void sgDayDblClick(QObject *sender);
    void sgDayDrawCell(TCalendarGrid *sender, QPainter &p, int aCol, int aRow, const QRect &rect,
                       bool selected);
    void sgMonClick(QObject *sender);
    void sgMonDblClick(QObject *sender);
    void sgMonDrawCell(TCalendarGrid *sender, QPainter &p, int aCol, int aRow, const QRect &rect,
                       bool selected);
    void ebYearChange(QObject *sender);
    void cmNxYearClick(QObject *sender);
    void cmPvYearClick(QObject *sender);
    void cmSelectedClick(QObject *sender);
    void LMDButton1Click(QObject *sender);
    void cmPMClick(QObject *sender);

    QFrame *pnBackground = nullptr;
    QFrame *pnTop = nullptr;
    QFrame *pnBottom = nullptr;
    QLineEdit *ebYear = nullptr;
    QToolButton *cmPvYear = nullptr;
    QToolButton *cmNxYear = nullptr;
    TCalendarGrid *sgMon = nullptr;
    TCalendarGrid *sgDay = nullptr;
    QPushButton *cmSelected = nullptr;
    QToolButton *LMDButton1 = nullptr;
    QMenu *pm = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool allowAllDates() const;

    TDateTime fDate = 0;
    bool fChangeDisabled = false;
    bool fClosed = false;
    bool fSuppressDeactivate = false;
};
