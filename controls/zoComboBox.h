#pragma once
// Drop-down list box: a one-line edit with a button that opens a borderless list of
// "id@text[@extra...]" items, with type-ahead completion in the edit.
#include "controls/ZOEvent.h"

#include <QByteArray>
#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTableWidget>
#include <QVector>

class FbQuery;
class QLabel;
class QToolButton;
class TZOComboBox;
class TfmZOComboDropOut;

/// Marks a form as being created while it lives: controls on the form raise no change
/// events while the form sets them up.
class TZOFormCreating
{
public:
    explicit TZOFormCreating(QWidget *form);
    ~TZOFormCreating();
    TZOFormCreating(const TZOFormCreating &) = delete;
    TZOFormCreating &operator=(const TZOFormCreating &) = delete;

    /// True while `form` is marked as being created.
    static bool isCreating(const QWidget *form);

private:
    QPointer<QWidget> fForm;
    bool fWasCreating;
};

/// The box's item list: texts with an integer tag each and a change notification that
/// fires after every change (once per update block).
class TZOItems
{
public:
    int count() const { return int(fTexts.size()); }
    bool isEmpty() const { return fTexts.isEmpty(); }
    const QString &at(int i) const { return fTexts.at(i); }
    const QString &operator[](int i) const { return fTexts.at(i); }
    int tag(int i) const { return fTags.at(i); }
    QStringList texts() const { return fTexts; }

    int add(const QString &text, int tag = 0);
    void insert(int i, const QString &text, int tag = 0);
    void setText(int i, const QString &text);
    void setTag(int i, int tag);
    void removeAt(int i);
    void clear();
    /// Replaces the whole list in place: one change notification.
    void assign(const QStringList &texts);

    void beginUpdate() { ++fUpdateCount; }
    void endUpdate();

    /// Called after each change outside an update block.
    std::function<void()> onChange;

private:
    void changed();

    QStringList fTexts;
    QVector<int> fTags;
    int fUpdateCount = 0;
    bool fPending = false;
};

/// Reads one row of a query into an item's display text and tag.
using TCallbackDescEx = std::function<bool(FbQuery &aDS, QString &value, int &tag)>;

/// The box's text part: hands typed characters, clicks and focus changes to the box.
class TZOComboEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TZOComboEdit(TZOComboBox *box);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class TZOComboBox;
    TZOComboBox *fBox;
};

/// The drop-down list box.
class TZOComboBox : public QFrame
{
    Q_OBJECT
public:
    using TEnterPressedEvent = TZONotifyEvent;
    using TChangeEvent = TZONotifyEvent;
    using TDropoutClosedEvent = TZONotifyEvent;

    explicit TZOComboBox(QWidget *parent = nullptr);
    ~TZOComboBox() override;

    /// Takes the box's font into the edit, the drop-down and EditFont; the holding form
    /// calls it once its own set-up of the box is done.
    void Loaded();

    QString Caption() const { return fCaption; }
    void setCaption(const QString &value);

    int SelectedID() const { return fSelectedID; }
    /// Selects the last row whose identifier is `value`; with none, SelectedID stays.
    void setSelectedID(int value);
    /// Tag of the first item with the selected identifier; -1 when none.
    int SelectedTag() const;
    /// The edit's text when an item is selected (SelectedID 0 or more), else empty.
    QString SelectedText() const;

    /// The items; changing them in place rebuilds the list at once.
    TZOItems &Items() { return fItems; }
    const TZOItems &Items() const { return fItems; }
    /// Assigns a list: a line without "@" gets its position as identifier.
    void setItems(const QStringList &lines);

    bool ShowFooter() const { return fShowFooter; }
    void setShowFooter(bool value);

    /// Selects the item in the list's current row; the value itself is not used.
    void setItemIdx(int value);

    /// The box's own enabled switch: enables the edit and the button, the frame stays enabled.
    bool enabled() const { return fEnabled; }
    void setEnabled(bool value);

    QFont EditFont() const { return fEditFont; }
    void setEditFont(const QFont &value) { fEditFont = value; }
    /// Text colour of the unselected rows in the drop-down.
    QColor EditFontColour() const { return fEditFontColour; }
    void setEditFontColour(const QColor &value) { fEditFontColour = value; }

    const TEnterPressedEvent &OnEnterPressed() const { return fOnEnterPressed; }
    void setOnEnterPressed(TEnterPressedEvent e) { fOnEnterPressed = std::move(e); }
    const TChangeEvent &OnChanged() const { return fOnChanged; }
    void setOnChanged(TChangeEvent e) { fOnChanged = std::move(e); }
    const TDropoutClosedEvent &OnDropoutClosed() const { return fOnDropoutClosed; }
    void setOnDropoutClosed(TDropoutClosedEvent e) { fOnDropoutClosed = std::move(e); }

    /// Every column of every row of `tableName`; `cbf` gives each item's text and tag.
    void FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld, const TCallbackDescEx &cbf,
                    const QString &sqlAppendix, bool insertAllString);
    /// `descFld` (one field, or two joined by a comma) and up to three `miscFields` as extra columns.
    void FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld, const QString &descFld,
                    const QStringList &miscFields, const QString &sqlAppendix, bool insertAllString);
    /// A complete statement; `dscFld` names the display field.
    void FillFromDS(FbQuery &q, const QString &sqlText, const QString &keyFld, const QString &dscFld,
                    bool insertAllString);

    void SelectFirst();
    void SelectLast();
    void SelectNext();
    /// Identifier of the first item whose text equals `aText` ignoring case; -1 when none.
    int IDFromText(const QString &aText) const;
    /// Text of the first item with identifier `id`; empty when none.
    QString TextFromID(int id) const;

    // Handlers of the button and the edit.
    void ButtonClick(QObject *sender);
    void EditOnMouseUp(QObject *sender);
    void EditChange(QObject *sender);
    void EditEnter(QObject *sender);

    QLineEdit *edit() const { return fEdit; }
    QToolButton *button() const { return fButton; }
    /// The drop-down window, created when missing.
    TfmZOComboDropOut *dropOut();
    bool dropOutActive() const { return fDropOutActive; }

private:
    friend class TZOComboEdit;
    friend class TfmZOComboDropOut;

    bool DropOutReady();
    void ItemsChanged();
    /// Type-ahead and Enter, after the edit has handled the key; returns true when
    /// the key was consumed (Enter raised OnEnterPressed).
    bool EditWndProc(QChar ch);
    /// Makes the first cell starting with `prefix` current; its text goes to `found`.
    bool FindPrefix(const QString &prefix, QString *found);
    void SetDropOutActive(bool value);
    /// The form holding the box, when it is ready for events (not being created).
    bool holdingFormReady() const;
    void raiseChanged();
    /// The frame shared by the fills: runs the statement, adds one item per row through
    /// `addRow`, rebuilds the list once.
    void runFill(FbQuery &q, const QString &sqlText, bool logStatement, bool insertAllString, bool holdBack,
                 bool zeroFirstTag, const std::function<void()> &addRow);
    /// The identifier text of the current row's key field.
    QString keyText(FbQuery &q, const QString &keyFld) const;
    /// Identifier and display text of item i (separator "@" pushed by the caller).
    int itemID(int i) const;
    QString itemText(int i) const;

    TZOComboEdit *fEdit = nullptr;
    QToolButton *fButton = nullptr;
    QPointer<TfmZOComboDropOut> fDropOut;
    QString fCaption;
    TEnterPressedEvent fOnEnterPressed;
    TChangeEvent fOnChanged;
    TDropoutClosedEvent fOnDropoutClosed;
    int fSelectedID = -1;
    TZOItems fItems;
    bool fShowFooter = true;
    bool fDropOutActive = false;
    bool fEnabled = true;
    QFont fEditFont;
    QColor fEditFontColour;
    bool fRespondToItemChange = true;
};

/// The list grid of the drop-down: row 0 is a hidden fixed row, item i is row i + 1.
class TZOComboGrid : public QTableWidget
{
    Q_OBJECT
public:
    explicit TZOComboGrid(TfmZOComboDropOut *owner);

    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    /// Width of a column; a width of 0 hides it.
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    /// The current cell; while the row selection runs for a move, the cell moved from.
    int row() const;
    int col() const;
    /// Moves the current cell; a move to another cell runs the row selection first.
    void moveTo(int col, int row);
    /// Rows whose whole height is visible, fixed row not counted.
    int visibleRowCount() const;
    bool scrollBarShown() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    void setScrollBarShown(bool value);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    friend class TZOComboBox;
    TfmZOComboDropOut *fOwner;
    bool fMoving = false;
    bool fSilent = false;
    bool fSelecting = false;
    int fRowBefore = -1;
    int fColBefore = -1;
};

/// The drop-down window of a TZOComboBox: a borderless tool window with the list grid.
class TfmZOComboDropOut : public QWidget
{
    Q_OBJECT
public:
    /// Made without an owner whatever `aOwner` is; `aCustomCombo` is the box it serves.
    TfmZOComboDropOut(QWidget *aOwner, TZOComboBox *aCustomCombo);

    static constexpr int kDefaultRowHeight = 20;
    static constexpr int kMaxWidth = 271;
    static constexpr int kHeaderHeight = 30;
    static constexpr int kFooterHeight = 30;

    /// The box served; not owned.
    TZOComboBox *fMyCombo;

    QFrame *pnBackground = nullptr;
    QFrame *pnHeader = nullptr;
    QLabel *lbCaption = nullptr;
    QLabel *Image1 = nullptr;
    QFrame *pnFooter = nullptr;
    QLabel *LMDSimpleLabel2 = nullptr;
    QFrame *LMDSimplePanel1 = nullptr;
    QLabel *LMDSimpleLabel1 = nullptr;
    TZOComboGrid *sgData = nullptr;
    /// The 8 x 8 black down-pointing triangle used as the box's button glyph.
    QPixmap Image2;

    /// Width and column 1 on every activation.
    void SetSize();
    /// Height and footer.
    void AdjustHeight();

    // Handlers as the form names them.
    void FormActivate(QObject *sender);
    void FormCreate(QObject *sender);
    void FormDeactivate(QObject *sender);
    void pnBackgroundExit(QObject *sender);
    void LMDSimplePanel1Click(QObject *sender);
    void sgDataDrawCell(QPainter &p, int aCol, int aRow, const QRect &rect);
    void sgDataKeyPress(QChar &key);
    void sgDataMouseUp(const QPoint &pos);
    /// Row selection before the grid's current cell moves to (aCol, aRow).
    void sgDataSelectCell(int aCol, int aRow);

    /// Height of the list grid for the window's current height.
    int gridHeight() const;
    /// True while the program itself hides the window (a pick, a click beside the list).
    bool hidingItself() const { return fHidingItself; }

    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanels();

    bool fHidingItself = false;
};
