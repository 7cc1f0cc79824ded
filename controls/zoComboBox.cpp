#include "controls/zoComboBox.h"

#include "platform/sql/FbQuery.h"
#include "services/uLog.h"
#include "services/uUtils.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <algorithm>

namespace
{

const char *const kCreatingProperty = "zoFormCreating";
const QString kItemSeparator = QStringLiteral("@");
const QString kAllItem = QStringLiteral("-1@- All -");
constexpr int kExtraColumnWidth = 54;
constexpr int kMinColumn1Width = 80;
constexpr int kAssumedScrollBarWidth = 18;
const QColor kHeaderColour(0, 64, 128);
const QColor kNoItemsColour(1, 100, 197);
const QColor kCurrentRowColour(196, 196, 255);

/// Identifiers are whole numbers kept in 32 bits; anything else reads as 0.
int idOf(const QString &text)
{
    return static_cast<qint32>(TextToInt(text, 0));
}

/// Upper case of ASCII letters only, as type-ahead compares.
QString asciiUpper(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return r;
}

/// A character typed into the list and handed on to the box's edit.
class TypedCharEvent : public QEvent
{
public:
    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit TypedCharEvent(QChar ch) : QEvent(type()), fChar(ch) {}
    QChar fChar;
};

/// Draws the list cells through the drop-down's handler.
class ComboCellDelegate : public QStyledItemDelegate
{
public:
    ComboCellDelegate(TfmZOComboDropOut *owner, QObject *parent) : QStyledItemDelegate(parent), fOwner(owner)
    {
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setClipRect(option.rect);
        fOwner->sgDataDrawCell(*p, index.column(), index.row(), option.rect);
        p->restore();
    }

private:
    TfmZOComboDropOut *fOwner;
};

QPixmap triangleGlyph()
{
    QPixmap pm(8, 8);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({QPoint(0, 2), QPoint(8, 2), QPoint(4, 6)}));
    return pm;
}

void fillColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void textColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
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

QString TZOComboBox::keyText(FbQuery &q, const QString &keyFld) const
{
    const FbField &f = q.fieldByName(keyFld);
    const FbField::DataType t = f.dataType();
    if (t == FbField::DataType::Date || t == FbField::DataType::Time || t == FbField::DataType::DateTime)
        return FormatMoney(2, true, false, CurrencyFromDouble(f.asDateTime()));
    return f.asString();
}

void TZOComboBox::runFill(FbQuery &q, const QString &sqlText, bool logStatement, bool insertAllString,
                          bool holdBack, bool zeroFirstTag, const std::function<void()> &addRow)
{
    TChangeEvent held;
    if (holdBack)
        std::swap(held, fOnChanged);
    auto restore = [&]() {
        fRespondToItemChange = true;
        if (holdBack)
            std::swap(held, fOnChanged);
    };
    try {
        q.close();
        q.setSQL(sqlText);
        if (logStatement)
            writeLog(sqlText, 1);
        q.open();
        fRespondToItemChange = false;
        fItems.clear();
        while (!q.eof()) {
            addRow();
            q.next();
        }
        q.close();
        if (insertAllString)
            fItems.insert(0, kAllItem, 0);
        else if (zeroFirstTag && !fItems.isEmpty())
            fItems.setTag(0, 0);
        fRespondToItemChange = true;
        ItemsChanged();
    } catch (...) {
        restore();
        fSelectedID = -1;
        throw;
    }
    restore();
    fSelectedID = -1;
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld,
                             const TCallbackDescEx &cbf, const QString &sqlAppendix, bool insertAllString)
{
    // Table, key and appendix are the calling code's own names and clauses, never operator
    // input, so the statement is put together from them as text.
    const QString sqlText = QStringLiteral("select * from ") + tableName + QLatin1Char(' ') + sqlAppendix;
    runFill(q, sqlText, false, insertAllString, false, false, [&]() {
        QString value;
        int tag = 0;
        cbf(q, value, tag);
        fItems.add(keyText(q, keyFld) + kItemSeparator + value, tag);
    });
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &tableName, const QString &keyFld,
                             const QString &descFld, const QStringList &miscFields,
                             const QString &sqlAppendix, bool insertAllString)
{
    // Table, field names and appendix are the calling code's own, never operator input,
    // so the statement is put together from them as text.
    QStringList lines;
    lines << QStringLiteral("select ") + descFld + QStringLiteral(", ") + keyFld;
    for (const QString &f : miscFields)
        lines << QStringLiteral(", ") + f;
    lines << QStringLiteral(" from ") + tableName + QLatin1Char(' ') + sqlAppendix;
    const QString sqlText = lines.join(QStringLiteral("\r\n"));

    // A qualified key ("p.SID") is read by its bare column name.
    const qsizetype dot = keyFld.indexOf(QLatin1Char('.'));
    const QString keyName = dot >= 0 ? keyFld.mid(dot + 1) : keyFld;
    const bool twoDescFields = descFld.contains(QLatin1Char(','));
    const QStringList shownMisc = miscFields.mid(0, 3);

    runFill(q, sqlText, true, insertAllString, true, true, [&]() {
        QString item = keyText(q, keyName) + kItemSeparator + q.fields(0).asString();
        if (twoDescFields)
            item += QStringLiteral(" - ") + q.fields(1).asString();
        for (const QString &f : shownMisc)
            item += kItemSeparator + q.fieldByName(f).asString();
        fItems.add(item);
    });
}

void TZOComboBox::FillFromDS(FbQuery &q, const QString &sqlText, const QString &keyFld, const QString &dscFld,
                             bool insertAllString)
{
    runFill(q, sqlText, false, insertAllString, true, true,
            [&]() { fItems.add(keyText(q, keyFld) + kItemSeparator + q.fieldByName(dscFld).asString()); });
}

// ---------------------------------------------------------------------------------------------
// TZOComboGrid
// ---------------------------------------------------------------------------------------------

TZOComboGrid::TZOComboGrid(TfmZOComboDropOut *owner) : QTableWidget(owner), fOwner(owner)
{
    setColumnCount(6);
    setRowCount(2);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setDefaultSectionSize(TfmZOComboDropOut::kDefaultRowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(false);
    setItemDelegate(new ComboCellDelegate(owner, this));
    setRowHidden(0, true);
}

QString TZOComboGrid::cell(int col, int row) const
{
    const QTableWidgetItem *it = (row >= 0 && col >= 0) ? item(row, col) : nullptr;
    return it ? it->text() : QString();
}

void TZOComboGrid::setCell(int col, int row, const QString &text)
{
    QTableWidgetItem *it = item(row, col);
    if (!it) {
        if (text.isEmpty())
            return;
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, col, it);
    }
    it->setText(text);
}

int TZOComboGrid::colWidth(int col) const
{
    return isColumnHidden(col) ? 0 : columnWidth(col);
}

void TZOComboGrid::setColWidth(int col, int width)
{
    if (width <= 0) {
        setColumnHidden(col, true);
        return;
    }
    setColumnHidden(col, false);
    setColumnWidth(col, width);
}

int TZOComboGrid::row() const
{
    return fSelecting ? fRowBefore : currentRow();
}

int TZOComboGrid::col() const
{
    return fSelecting ? fColBefore : currentColumn();
}

void TZOComboGrid::moveTo(int col, int row)
{
    if (row == currentRow() && col == currentColumn())
        return;
    fMoving = true;
    fOwner->sgDataSelectCell(col, row);
    setCurrentCell(row, col);
    fMoving = false;
}

int TZOComboGrid::visibleRowCount() const
{
    const int fit = fOwner->gridHeight() / TfmZOComboDropOut::kDefaultRowHeight;
    return std::max(0, std::min(fit, rowCount() - 1));
}

void TZOComboGrid::setScrollBarShown(bool value)
{
    setVerticalScrollBarPolicy(value ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TZOComboGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableWidget::currentChanged(current, previous);
    if (fMoving || fSilent || !current.isValid())
        return;
    // The grid has already moved; the row selection sees the cell it moves from as current.
    fSelecting = true;
    fRowBefore = previous.isValid() ? previous.row() : -1;
    fColBefore = previous.isValid() ? previous.column() : -1;
    fOwner->sgDataSelectCell(current.column(), current.row());
    fSelecting = false;
}

void TZOComboGrid::keyPressEvent(QKeyEvent *event)
{
    QChar ch;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        ch = QLatin1Char('\r');
    else if (event->key() == Qt::Key_Backspace)
        ch = QLatin1Char('\b');
    else if (!event->text().isEmpty() && event->key() != Qt::Key_Delete &&
             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        ch = event->text().at(0);
    if (ch.isNull()) {
        QTableWidget::keyPressEvent(event);
        return;
    }
    fOwner->sgDataKeyPress(ch);
    event->accept();
}

void TZOComboGrid::mouseReleaseEvent(QMouseEvent *event)
{
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        fOwner->sgDataMouseUp(event->position().toPoint());
}

// ---------------------------------------------------------------------------------------------
// TfmZOComboDropOut
// ---------------------------------------------------------------------------------------------

TfmZOComboDropOut::TfmZOComboDropOut(QWidget *aOwner, TZOComboBox *aCustomCombo)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), fMyCombo(aCustomCombo)
{
    // Made without an owner whatever aOwner is; ButtonClick attaches it to the box's window.
    Q_UNUSED(aOwner)
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(120, 251);

    pnBackground = new QFrame(this);
    fillColour(pnBackground, palette().color(QPalette::Base));

    pnHeader = new QFrame(pnBackground);
    fillColour(pnHeader, kHeaderColour);
    pnHeader->hide();
    Image1 = new QLabel(pnHeader);
    Image1->setGeometry(0, 3, 24, 24);
    lbCaption = new QLabel(pnHeader);
    QFont bold = font();
    bold.setBold(true);
    lbCaption->setFont(bold);
    textColour(lbCaption, Qt::white);
    lbCaption->setAlignment(Qt::AlignCenter);

    pnFooter = new QFrame(pnBackground);
    fillColour(pnFooter, kHeaderColour);
    LMDSimpleLabel2 = new QLabel(QStringLiteral("Select an item from the list"), pnFooter);
    textColour(LMDSimpleLabel2, Qt::white);
    LMDSimpleLabel2->setAlignment(Qt::AlignCenter);

    LMDSimplePanel1 = new QFrame(pnBackground);
    fillColour(LMDSimplePanel1, palette().color(QPalette::Base));
    LMDSimplePanel1->installEventFilter(this);
    LMDSimpleLabel1 = new QLabel(QStringLiteral("No items to select"), LMDSimplePanel1);
    LMDSimpleLabel1->setFont(bold);
    textColour(LMDSimpleLabel1, kNoItemsColour);
    LMDSimpleLabel1->setAlignment(Qt::AlignCenter);
    LMDSimpleLabel1->installEventFilter(this);

    sgData = new TZOComboGrid(this);
    sgData->setParent(LMDSimplePanel1);
    sgData->raise();

    Image2 = triangleGlyph();

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (old && now && isAncestorOf(old) && now->window() != this)
            pnBackgroundExit(this);
    });
    FormCreate(this);
    layoutPanels();
}

void TfmZOComboDropOut::FormCreate(QObject *sender)
{
    Q_UNUSED(sender)
    sgData->setRowHidden(0, true);
    sgData->setColWidth(0, 0);
    sgData->setColWidth(1, width() - 10);
    for (int c = 2; c <= 5; ++c)
        sgData->setColWidth(c, 0);
}

int TfmZOComboDropOut::gridHeight() const
{
    return height() - (pnHeader->isHidden() ? 0 : pnHeader->height()) -
           (pnFooter->isHidden() ? 0 : kFooterHeight) - 2;
}

void TfmZOComboDropOut::layoutPanels()
{
    const int w = width();
    const int h = height();
    pnBackground->setGeometry(0, 0, w, h);
    int top = 0;
    if (!pnHeader->isHidden()) {
        pnHeader->setGeometry(0, 0, w, kHeaderHeight);
        lbCaption->setGeometry(lbCaption->x(), 0, lbCaption->width(), kHeaderHeight);
        top = kHeaderHeight;
    }
    const int footer = pnFooter->isHidden() ? 0 : kFooterHeight;
    pnFooter->setGeometry(0, h - kFooterHeight, w, kFooterHeight);
    LMDSimpleLabel2->setGeometry(0, 0, w, kFooterHeight);
    LMDSimplePanel1->setGeometry(0, top, w, h - top - footer);
    LMDSimpleLabel1->setGeometry(0, 0, w, std::min(h - top - footer, 40));
    sgData->setGeometry(1, 1, std::max(0, w - 2), std::max(0, h - top - footer - 2));
}

void TfmZOComboDropOut::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TfmZOComboDropOut::AdjustHeight()
{
    pnFooter->setVisible(fMyCombo && fMyCombo->fShowFooter && !sgData->isHidden());
    int frame = pnHeader->isHidden() ? 2 : pnHeader->height();
    if (!pnFooter->isHidden())
        frame += kFooterHeight;
    int h = frame + (sgData->rowCount() - 1) * (kDefaultRowHeight + 1);
    h = std::max(h, frame + 32);
    h = std::min(h, frame + 10 * kDefaultRowHeight);
    resize(width(), h);
    layoutPanels();
    if (sgData->visibleRowCount() <= sgData->rowCount())
        sgData->setScrollBarShown(false);
}

void TfmZOComboDropOut::SetSize()
{
    TZOComboGrid *g = sgData;
    const QFontMetrics fm(g->font());
    int w = 0;
    for (int r = 1; r < g->rowCount(); ++r)
        w = std::max(w, fm.horizontalAdvance(g->cell(1, r)));
    for (int c = 0; c < g->columnCount(); ++c)
        if (c != 1)
            w += g->colWidth(c);
    if (g->scrollBarShown())
        w += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (w > kMaxWidth)
        w = kMaxWidth;
    if (fMyCombo && w < fMyCombo->width())
        w = fMyCombo->width();
    resize(w, height());
    layoutPanels();

    int sum = 0;
    for (int c = 0; c < g->columnCount(); ++c)
        sum += g->colWidth(c);
    int spare;
    if (g->visibleRowCount() < g->rowCount() - 1) {
        g->setScrollBarShown(true);
        spare = g->width() - sum - kAssumedScrollBarWidth;
    } else {
        g->setScrollBarShown(false);
        spare = g->width() - sum;
    }
    const int col1 = g->colWidth(1) + spare;
    g->setColWidth(1, col1 > kMinColumn1Width ? col1 : kMinColumn1Width);
}

void TfmZOComboDropOut::FormActivate(QObject *sender)
{
    Q_UNUSED(sender)
    SetSize();
    if (fMyCombo)
        fMyCombo->SetDropOutActive(true);
}

void TfmZOComboDropOut::FormDeactivate(QObject *sender)
{
    Q_UNUSED(sender)
    if (fMyCombo)
        fMyCombo->SetDropOutActive(false);
}

void TfmZOComboDropOut::pnBackgroundExit(QObject *sender)
{
    Q_UNUSED(sender)
    if (fMyCombo)
        fMyCombo->SetDropOutActive(false);
}

void TfmZOComboDropOut::LMDSimplePanel1Click(QObject *sender)
{
    Q_UNUSED(sender)
    hide();
}

void TfmZOComboDropOut::sgDataDrawCell(QPainter &p, int aCol, int aRow, const QRect &rect)
{
    QColor background = palette().color(QPalette::Base);
    QColor text = fMyCombo ? fMyCombo->fEditFontColour : palette().color(QPalette::Text);
    if (aRow == sgData->currentRow()) {
        background = kCurrentRowColour;
        text = palette().color(QPalette::Text);
    }
    p.fillRect(rect, background);
    p.setPen(text);
    p.setFont(sgData->font());
    const QString s = sgData->cell(aCol, aRow);
    const QFontMetrics fm(sgData->font());
    int x = rect.left();
    if (aCol > 0)
        x = rect.left() + (rect.width() - fm.horizontalAdvance(s)) / 2;
    p.drawText(QPoint(x, rect.top() + fm.ascent()), s);
}

void TfmZOComboDropOut::sgDataKeyPress(QChar &key)
{
    if (!fMyCombo)
        return;
    QLineEdit *edit = fMyCombo->fEdit;
    if (key == QLatin1Char('\b')) {
        if (!edit->hasSelectedText()) {
            QString t = edit->text();
            t.chop(1);
            edit->setText(t);
            edit->setCursorPosition(int(t.length()));
        } else {
            // Only the selected part goes; the character before it stays.
            const int start = edit->selectionStart();
            QString t = edit->text();
            t.remove(start, edit->selectedText().length());
            edit->setText(t);
            edit->setCursorPosition(start);
        }
    } else if (key == QLatin1Char('\r')) {
        sgDataMouseUp(QPoint(0, 0));
    } else {
        QCoreApplication::postEvent(edit, new TypedCharEvent(key));
    }
}

void TfmZOComboDropOut::sgDataMouseUp(const QPoint &pos)
{
    if (!fMyCombo)
        return;
    try {
        const int r = pos.isNull() ? sgData->currentRow() : sgData->rowAt(pos.y());
        const QString text = sgData->cell(1, r);
        if (!text.isEmpty())
            fMyCombo->fEdit->setText(text);
        fMyCombo->fEdit->setFocus();
        fMyCombo->fEdit->selectAll();
    } catch (...) {
    }
    hide();
}

void TfmZOComboDropOut::sgDataSelectCell(int aCol, int aRow)
{
    Q_UNUSED(aCol)
    if (!fMyCombo)
        return;
    TZOComboBox *box = fMyCombo;
    try {
        const QString text = sgData->cell(1, aRow);
        if (aRow == sgData->row() && box->fEdit->text() == text) {
            box->fSelectedID = idOf(sgData->cell(0, aRow));
            return;
        }
        if (!text.isEmpty()) {
            box->fEdit->setText(text);
            box->fSelectedID = idOf(sgData->cell(0, aRow));
            if (box->fEnabled)
                box->fEdit->selectAll();
        }
        box->raiseChanged();
    } catch (...) {
    }
}

bool TfmZOComboDropOut::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate(this);
    else if (event->type() == QEvent::WindowDeactivate)
        FormDeactivate(this);
    return QWidget::event(event);
}

void TfmZOComboDropOut::setVisible(bool visible)
{
    if (visible || !isVisible()) {
        QWidget::setVisible(visible);
        return;
    }
    // Hiding the active window deactivates it, on some platforms from within the hide.
    const bool outer = fHidingItself;
    fHidingItself = true;
    QWidget::setVisible(false);
    fHidingItself = outer;
}

void TfmZOComboDropOut::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hiding the active window deactivates it; close the drop-down the same way.
    if (fMyCombo && fMyCombo->fDropOutActive)
        fMyCombo->SetDropOutActive(false);
}

bool TfmZOComboDropOut::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == LMDSimplePanel1 || watched == LMDSimpleLabel1) &&
        event->type() == QEvent::MouseButtonRelease)
        LMDSimplePanel1Click(watched);
    return QWidget::eventFilter(watched, event);
}
