#include "controls/zoComboBox.h"

#include "controls/zoComboShared.h"
#include "services/uUtils.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

using zocombo::idOf;
using zocombo::TypedCharEvent;

namespace
{

const char *const kCreatingProperty = "zoFormCreating";
const QString kItemSeparator = QStringLiteral("@");
constexpr int kExtraColumnWidth = 54;

/// Upper case of ASCII letters only, as type-ahead compares.
QString asciiUpper(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TZOFormCreating
// ---------------------------------------------------------------------------------------------

TZOFormCreating::TZOFormCreating(QWidget *form) : fForm(form), fWasCreating(isCreating(form))
{
    if (form)
        form->setProperty(kCreatingProperty, true);
}

TZOFormCreating::~TZOFormCreating()
{
    if (fForm)
        fForm->setProperty(kCreatingProperty, fWasCreating);
}

bool TZOFormCreating::isCreating(const QWidget *form)
{
    return form && form->property(kCreatingProperty).toBool();
}

// ---------------------------------------------------------------------------------------------
// TZOItems
// ---------------------------------------------------------------------------------------------

int TZOItems::add(const QString &text, int tag)
{
    fTexts.append(text);
    fTags.append(tag);
    changed();
    return count() - 1;
}

void TZOItems::insert(int i, const QString &text, int tag)
{
    fTexts.insert(i, text);
    fTags.insert(i, tag);
    changed();
}

void TZOItems::setText(int i, const QString &text)
{
    fTexts[i] = text;
    changed();
}

void TZOItems::setTag(int i, int tag)
{
    fTags[i] = tag;
    changed();
}

void TZOItems::removeAt(int i)
{
    fTexts.removeAt(i);
    fTags.removeAt(i);
    changed();
}

void TZOItems::clear()
{
    fTexts.clear();
    fTags.clear();
    changed();
}

void TZOItems::assign(const QStringList &texts)
{
    beginUpdate();
    fTexts = texts;
    fTags = QVector<int>(texts.size(), 0);
    fPending = true;
    endUpdate();
}

void TZOItems::endUpdate()
{
    if (fUpdateCount > 0 && --fUpdateCount == 0 && fPending) {
        fPending = false;
        if (onChange)
            onChange();
    }
}

void TZOItems::changed()
{
    if (fUpdateCount > 0) {
        fPending = true;
        return;
    }
    if (onChange)
        onChange();
}

// ---------------------------------------------------------------------------------------------
// TZOComboEdit
// ---------------------------------------------------------------------------------------------

TZOComboEdit::TZOComboEdit(TZOComboBox *box) : QLineEdit(box), fBox(box)
{
    setAlignment(Qt::AlignCenter);
}

void TZOComboEdit::keyPressEvent(QKeyEvent *event)
{
    QLineEdit::keyPressEvent(event);
    if (!fBox)
        return;
    QChar ch;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        ch = QLatin1Char('\r');
    else if (!event->text().isEmpty() && event->key() != Qt::Key_Delete)
        ch = event->text().at(0);
    else
        return; // Delete carries the text DEL on X11 but is an editing key, not a character
    // Enter handled by OnEnterPressed does not go on to the form's default button.
    if (fBox->EditWndProc(ch))
        event->accept();
}

bool TZOComboEdit::event(QEvent *event)
{
    if (event->type() == TypedCharEvent::type()) {
        const QChar ch = static_cast<TypedCharEvent *>(event)->fChar;
        const int key = ch.unicode() < 128 ? QChar(ch).toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent ke(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        QLineEdit::keyPressEvent(&ke);
        if (fBox)
            fBox->EditWndProc(ch);
        return true;
    }
    return QLineEdit::event(event);
}

void TZOComboEdit::mouseReleaseEvent(QMouseEvent *event)
{
    QLineEdit::mouseReleaseEvent(event);
    if (fBox)
        fBox->EditOnMouseUp(fBox);
}

void TZOComboEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    if (fBox)
        fBox->EditEnter(fBox);
}

void TZOComboEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the form counts as leaving the edit; the window
    // losing activation (the drop-down opening) does not.
    if (fBox && event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        fBox->EditChange(fBox);
}

// ---------------------------------------------------------------------------------------------
// TZOComboBox
// ---------------------------------------------------------------------------------------------

TZOComboBox::TZOComboBox(QWidget *parent) : QFrame(parent)
{
    fEnabled = true;
    fSelectedID = -1;
    fShowFooter = true;
    fItems.onChange = [this]() { ItemsChanged(); };
    fRespondToItemChange = true;
    fDropOutActive = false;
    setFrameShape(QFrame::NoFrame);
    // A panel in the button face colour: the button keeps its face on dark forms.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    fDropOut = new TfmZOComboDropOut(this, this);
    fEditFont = font();
    fEditFontColour = palette().color(QPalette::Text);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fEdit = new TZOComboEdit(this);
    fButton = new QToolButton(this);
    fButton->setFixedWidth(20);
    fButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    fButton->setCursor(Qt::PointingHandCursor);
    fButton->setFocusPolicy(Qt::NoFocus);
    connect(fButton, &QToolButton::clicked, this, [this]() { ButtonClick(fButton); });
    layout->addWidget(fEdit, 1);
    layout->addWidget(fButton);
    resize(145, 21);

    setEnabled(true);
    Loaded();
}

TZOComboBox::~TZOComboBox()
{
    fRespondToItemChange = false;
    fEdit->fBox = nullptr;
    fButton->disconnect(this);
    fItems.onChange = nullptr;
    fItems.clear();
    if (fDropOut) {
        fDropOut->fMyCombo = nullptr;
        fDropOut->hide();
        delete fDropOut.data();
    }
}

void TZOComboBox::Loaded()
{
    if (TfmZOComboDropOut *d = dropOut()) {
        fButton->setIcon(QIcon(d->Image2));
        fButton->setIconSize(QSize(8, 8));
        d->setFont(font());
    }
    fEdit->setFont(font());
    fEditFont = font();
    fEditFontColour = palette().color(QPalette::Text);
}

TfmZOComboDropOut *TZOComboBox::dropOut()
{
    return DropOutReady() ? fDropOut.data() : nullptr;
}

bool TZOComboBox::DropOutReady()
{
    if (!fDropOut) {
        fDropOut = new TfmZOComboDropOut(this, this);
        setCaption(fCaption);
    }
    return true;
}

void TZOComboBox::setCaption(const QString &value)
{
    fCaption = value;
    if (!fDropOut)
        return;
    TfmZOComboDropOut *d = fDropOut;
    d->lbCaption->setText(value);
    d->lbCaption->adjustSize();
    const int imageWidth = d->Image1->width();
    d->lbCaption->move(imageWidth + (d->width() - imageWidth - d->lbCaption->width()) / 2, d->lbCaption->y());
}

void TZOComboBox::setSelectedID(int value)
{
    if (!DropOutReady()) {
        fSelectedID = value;
        return;
    }
    TZOComboGrid *g = fDropOut->sgData;
    for (int r = 0; r < g->rowCount(); ++r) {
        const QString id = g->cell(0, r);
        if (!id.isEmpty() && idOf(id) == value) {
            g->moveTo(std::max(g->col(), 1), r);
            fSelectedID = value;
        }
    }
    fEdit->setText(g->cell(1, g->row()));
}

int TZOComboBox::itemID(int i) const
{
    if (FieldCount(fItems.at(i)) < 2)
        return i;
    return idOf(GetField(0, fItems.at(i)));
}

QString TZOComboBox::itemText(int i) const
{
    if (FieldCount(fItems.at(i)) < 2)
        return fItems.at(i);
    return GetField(1, fItems.at(i));
}

int TZOComboBox::SelectedTag() const
{
    TSeparatorScope sep(kItemSeparator);
    for (int i = 0; i < fItems.count(); ++i)
        if (itemID(i) == fSelectedID)
            return fItems.tag(i);
    return -1;
}

QString TZOComboBox::SelectedText() const
{
    return fSelectedID >= 0 ? fEdit->text() : QString();
}

void TZOComboBox::setItems(const QStringList &lines)
{
    fRespondToItemChange = false;
    try {
        fItems.clear();
        for (int a = 0; a < lines.size(); ++a) {
            const int i = lines.at(a).contains(kItemSeparator)
                              ? fItems.add(lines.at(a))
                              : fItems.add(IntToText(a) + kItemSeparator + lines.at(a));
            fItems.setTag(i, 0);
        }
    } catch (...) {
        fRespondToItemChange = true;
        throw;
    }
    fRespondToItemChange = true;
    if (DropOutReady())
        ItemsChanged();
    fSelectedID = -1;
}

void TZOComboBox::setShowFooter(bool value)
{
    fShowFooter = value;
    if (DropOutReady())
        fDropOut->AdjustHeight();
}

void TZOComboBox::setItemIdx(int value)
{
    Q_UNUSED(value)
    if (DropOutReady())
        setSelectedID(idOf(fDropOut->sgData->cell(0, fDropOut->sgData->row())));
}

void TZOComboBox::setEnabled(bool value)
{
    fEnabled = value;
    fEdit->setEnabled(value);
    fButton->setEnabled(value);
    if (!value)
        fEdit->deselect();
}

void TZOComboBox::ItemsChanged()
{
    if (!fRespondToItemChange || !DropOutReady()) {
        fSelectedID = -1;
        return;
    }
    TSeparatorScope sep(kItemSeparator);
    TfmZOComboDropOut *d = fDropOut;
    TZOComboGrid *g = d->sgData;

    int extra = 0;
    for (int i = 0; i < fItems.count(); ++i)
        extra = std::max(extra, FieldCount(fItems.at(i)) - 2);
    extra = std::clamp(extra, 0, 3);

    {
        // Restructuring the grid is not a row move of the list.
        g->fSilent = true;
        for (int r = 0; r < g->rowCount(); ++r)
            for (int c = 0; c < g->columnCount(); ++c)
                g->setCell(c, r, QString());
        for (int c = 2; c <= 4; ++c)
            if (extra > c - 2)
                g->setColWidth(c, kExtraColumnWidth);

        const int n = fItems.count();
        if (n == 0) {
            g->setRowCount(2);
        } else {
            g->setRowCount(n + 1);
            for (int i = 0; i < n; ++i) {
                const QString &item = fItems.at(i);
                if (FieldCount(item) < 2) {
                    g->setCell(0, i + 1, IntToText(i));
                    g->setCell(1, i + 1, item);
                } else {
                    for (int c = 0; c <= extra + 1; ++c)
                        g->setCell(c, i + 1, GetField(c, item));
                }
            }
        }
        g->setRowHidden(0, true);
        g->fSilent = false;
        if (n > 0) {
            g->setVisible(!g->cell(0, 1).isEmpty());
            d->AdjustHeight();
        }
    }
    // The identifier column is hidden; a current cell there would stop the arrow keys.
    const int col = std::max(g->col(), 1);
    g->moveTo(col, 1);
    d->sgDataSelectCell(col, 1);
}

void TZOComboBox::SelectFirst()
{
    if (DropOutReady())
        setSelectedID(idOf(fDropOut->sgData->cell(0, 1)));
}

void TZOComboBox::SelectLast()
{
    if (DropOutReady())
        setSelectedID(idOf(fDropOut->sgData->cell(0, fDropOut->sgData->rowCount() - 1)));
}

void TZOComboBox::SelectNext()
{
    if (!DropOutReady())
        return;
    TZOComboGrid *g = fDropOut->sgData;
    for (int r = 1; r < g->rowCount(); ++r) {
        if (idOf(g->cell(0, r)) == fSelectedID) {
            if (r < g->rowCount() - 1)
                setSelectedID(idOf(g->cell(0, r + 1)));
            return;
        }
    }
}

int TZOComboBox::IDFromText(const QString &aText) const
{
    TSeparatorScope sep(kItemSeparator);
    const QString wanted = aText.toCaseFolded();
    for (int i = 0; i < fItems.count(); ++i)
        if (QString::localeAwareCompare(itemText(i).toCaseFolded(), wanted) == 0)
            return itemID(i);
    return -1;
}

QString TZOComboBox::TextFromID(int id) const
{
    TSeparatorScope sep(kItemSeparator);
    for (int i = 0; i < fItems.count(); ++i)
        if (itemID(i) == id)
            return itemText(i);
    return QString();
}

bool TZOComboBox::holdingFormReady() const
{
    QWidget *w = parentWidget();
    while (w && !w->isWindow())
        w = w->parentWidget();
    return w && !TZOFormCreating::isCreating(w);
}

void TZOComboBox::ButtonClick(QObject *sender)
{
    Q_UNUSED(sender)
    fEdit->setFocus();
    if (!fEdit->hasSelectedText())
        fEdit->selectAll();
    if (!DropOutReady())
        return;
    TfmZOComboDropOut *d = fDropOut;
    // A window outside a modal dialog's family takes no input while the dialog runs, so the
    // drop-down goes with the box's window (it stays a separate tool window).
    if (d->parentWidget() != window())
        d->setParent(window(), d->windowFlags());
    d->show();
    d->activateWindow();
    // The window system activates the window later; size it now so it is placed by its final width.
    d->SetSize();
    d->move(mapToGlobal(QPoint(0, 0)) + QPoint(width() - d->width(), height()));
}

void TZOComboBox::EditOnMouseUp(QObject *sender)
{
    Q_UNUSED(sender)
    if (!fEdit->hasSelectedText())
        fEdit->selectAll();
}

void TZOComboBox::EditChange(QObject *sender)
{
    Q_UNUSED(sender)
    if (fDropOut) {
        const TZOComboGrid *g = fDropOut->sgData;
        fSelectedID = idOf(g->cell(0, g->row()));
        // Text that matches no item (type-ahead keeps only what some item continues, but a
        // deletion can leave anything) must not stand beside another item's identifier.
        const QString current = g->cell(1, g->row());
        if (fEdit->text() != current)
            fEdit->setText(current);
    }
    if (!fDropOut || !fDropOutActive)
        fEdit->deselect();
}

void TZOComboBox::EditEnter(QObject *sender)
{
    Q_UNUSED(sender)
}

bool TZOComboBox::EditWndProc(QChar ch)
{
    if (!DropOutReady())
        return false;
    const ushort code = ch.unicode();
    if (code >= 32 && code <= 127) {
        const QString typed = fEdit->text();
        QString found;
        if (FindPrefix(typed, &found) && !found.isEmpty()) {
            fEdit->setText(found);
            fEdit->setSelection(int(typed.length()), int(found.length() - typed.length()));
            return false;
        }
        // The character continues no item: fall back to what was typed before it; the selection
        // starts one character after it, so the next character replaces the rest.
        const QString kept = typed.left(typed.length() - 1);
        if (FindPrefix(kept, &found) && !found.isEmpty()) {
            fEdit->setText(found);
            const int start = int(std::min(kept.length() + 1, found.length()));
            fEdit->setSelection(start, int(found.length()) - start);
        }
        return false;
    }
    if (code == 13 && fOnEnterPressed && !fOnEnterPressed.sameRoutine(fOnChanged)) {
        fOnEnterPressed(this);
        return true;
    }
    return false;
}

bool TZOComboBox::FindPrefix(const QString &prefix, QString *found)
{
    if (prefix.isEmpty() || !DropOutReady())
        return false;
    TZOComboGrid *g = fDropOut->sgData;
    const QString wanted = asciiUpper(prefix);
    for (int r = 1; r < g->rowCount(); ++r) {
        for (int c = 1; c <= 5; ++c) {
            const QString text = g->cell(c, r);
            if (asciiUpper(text).startsWith(wanted)) {
                g->moveTo(c, r);
                if (found)
                    *found = text;
                return true;
            }
        }
    }
    return false;
}

void TZOComboBox::SetDropOutActive(bool value)
{
    const bool closing = fDropOutActive && !value;
    fDropOutActive = value;
    if (!value) {
        if (fDropOut && fDropOut->isVisible())
            fDropOut->hide();
        fEdit->setFocus();
        fEdit->selectAll();
        // Give the box's window back the activation when the drop-down closes itself (it held
        // the activation until now), never when it closes because another window took the
        // activation: that may be another application's, which must keep it.
        if (fDropOut && (fDropOut->hidingItself() || QApplication::activeWindow() == fDropOut.data()))
            window()->activateWindow();
    }
    if (closing && fOnDropoutClosed && holdingFormReady())
        fOnDropoutClosed(this);
}

void TZOComboBox::raiseChanged()
{
    if (fOnChanged && holdingFormReady())
        fOnChanged(this);
}
void TZOComboBox::runFill(const std::function<TZOFillItems()> &fill, bool holdBack)
{
    TZOFillItems filled;
    try {
        filled = fill();
    } catch (...) {
        // The statement failed before the list was touched: the items stay as they were.
        fSelectedID = -1;
        throw;
    }
    // The change event is held back while the list is rebuilt unless the fill says otherwise;
    // the rebuild itself responds once, after the last item.
    TChangeEvent held;
    if (holdBack)
        std::swap(held, fOnChanged);
    fRespondToItemChange = false;
    fItems.clear();
    for (qsizetype i = 0; i < filled.texts.size(); ++i)
        fItems.add(filled.texts.at(i), filled.tags.value(i));
    fRespondToItemChange = true;
    try {
        ItemsChanged();
    } catch (...) {
        if (holdBack)
            std::swap(held, fOnChanged);
        fSelectedID = -1;
        throw;
    }
    if (holdBack)
        std::swap(held, fOnChanged);
    fSelectedID = -1;
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld,
                             const TCallbackDescEx &cbf, const QString &sqlAppendix, bool insertAllString)
{
    runFill([&] { return zoComboFill::fromTable(q, tableName, keyFld, cbf, sqlAppendix, insertAllString); },
            false);
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld,
                             const QString &descFld, const QStringList &miscFields,
                             const QString &sqlAppendix, bool insertAllString)
{
    runFill(
        [&] {
            return zoComboFill::fromFields(q, tableName, keyFld, descFld, miscFields, sqlAppendix,
                                           insertAllString);
        },
        true);
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &sqlText, const QString &keyFld, const QString &dscFld,
                             bool insertAllString)
{
    runFill([&] { return zoComboFill::fromStatement(q, sqlText, keyFld, dscFld, insertAllString); }, true);
}
