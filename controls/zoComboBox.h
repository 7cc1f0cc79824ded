#pragma once
// Drop-down list box: a one-line edit with a button that opens a borderless list of
// "id@text[@extra...]" items, with type-ahead completion in the edit. The drop-down window is
// zoComboDropOut; the database fills that make the items are zoComboFill, in the core.
#include "controls/ZOEvent.h"
#include "controls/zoComboDropOut.h"
#include "controls/zoComboFill.h"

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QVector>

class FbQuery;
class QLabel;
class QToolButton;
class TZOComboBox;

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
    /// Shows what `fill` returns as the new list, rebuilt once; `holdBack` keeps OnChanged
    /// quiet meanwhile.
    void runFill(const std::function<TZOFillItems()> &fill, bool holdBack);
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
