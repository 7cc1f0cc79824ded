/*
 * Shows a MemTable in a QTableView through a MemTableModel, with its own header and delegate that
 * hand all painting to TrDBGrid::drawTitle and TrDBGrid::drawCell. Columns are TrColumn objects:
 * either generated from the table's fields (the default) or added one by one with addColumn. Each
 * rebuild passes their field names to the model and lays out widths, fixed or shared out in
 * auto-width mode. The table's current row drives the view's current index through syncFromTable,
 * and the operator's moves set the table's record number through currentChanged; m_syncing and
 * m_modelChanging keep the two from feeding each other. Marked rows live in TSelectedRows, and
 * every owner handler runs inside guarded so its failure is shown rather than thrown.
 */
#include "controls/rDBGrid.h"

#include "platform/dataset/MemTableModel.h"
#include "services/Notice.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace
{

// Runs an event handler of the grid's owner; a failure is shown to the operator, as an
// exception must not cross Qt's event dispatch.
template <typename Fn> void guarded(Fn &&fn)
{
    // Only MemTableError and std::exception are caught here; a handler that throws any other type
    // still unwinds out of the call.
    try {
        fn();
    } catch (const MemTableError &e) {
        noticeError(e.message());
    } catch (const std::exception &e) {
        noticeError(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Tick boxes

QList<QPixmap> TickBoxImages(int size)
{
    // Sizes below 8 are raised to 8; the border grows one pixel per 12, so size 24 gives border 2
    // and a box at (2,2) of 20 by 20.
    size = qMax(8, size);
    const QColor blue(0, 90, 200);
    const int border = qMax(1, size / 12);
    // The half-border offset centres the pen on the box edge, so a pen as wide as the border stays
    // inside the pixmap.
    const QRectF box(0.5 * border + 1, 0.5 * border + 1, size - border - 2, size - border - 2);

    QPixmap ticked(size, size);
    ticked.fill(Qt::transparent);
    {
        QPainter p(&ticked);
        // The blue square is inset one pixel, leaving a transparent edge.
        p.fillRect(QRect(1, 1, size - 2, size - 2), blue);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::white, qMax(1.5, size / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // The tick's points are fractions of the size; for 24 they are (6, 12.48), (10.32, 16.8)
        // and (18.24, 7.44).
        const QPointF pts[3] = {
            {size * 0.25, size * 0.52}, {size * 0.43, size * 0.70}, {size * 0.76, size * 0.31}};
        p.drawPolyline(pts, 3);
    }
    QPixmap empty(size, size);
    empty.fill(Qt::transparent);
    {
        QPainter p(&empty);
        p.fillRect(QRect(1, 1, size - 2, size - 2), Qt::white);
        p.setPen(QPen(blue, border, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawRect(box);
    }
    // Index 0 is the ticked image and index 1 the empty one.
    return {ticked, empty};
}

// ---------------------------------------------------------------------------
// TGridRow

MemBookmark TGridRow::bookmark() const
{
    // 0 stands for "no record"; TSelectedRows::setSelected ignores it.
    return m_table ? m_table->bookmarkAt(m_row) : 0;
}

QVariant TGridRow::value(const QString &fieldName) const
{
    if (!m_table)
        return {};
    return m_table->valueAt(m_row, m_table->fieldIndex(fieldName));
}

QString TGridRow::asString(const QString &fieldName) const
{
    if (!m_table)
        return {};
    return m_table->stringAt(m_row, m_table->fieldIndex(fieldName));
}

// Doubles are rounded to the nearest integer (2.5 gives 3); strings are trimmed first, so " 42 "
// gives 42; anything that does not convert gives 0.
qint64 TGridRow::asInteger(const QString &fieldName) const
{
    const QVariant v = value(fieldName);
    if (v.typeId() == QMetaType::Double)
        return qRound64(v.toDouble());
    bool ok = false;
    const qint64 n =
        v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    return ok ? n : 0;
}

double TGridRow::asFloat(const QString &fieldName) const
{
    // A null value or text that is not a number gives 0.0.
    bool ok = false;
    const double d = value(fieldName).toDouble(&ok);
    return ok ? d : 0.0;
}

// ---------------------------------------------------------------------------
// TrColumn

void TrColumn::changed(bool layout)
{
    // layout is true for changes that move column geometry (field, width, visibility) and false
    // for those that only need a repaint.
    if (m_grid)
        m_grid->columnChanged(this, layout);
}

void TrColumn::setFieldName(const QString &name)
{
    // The grid sees that the model's field for this column differs and rebuilds the model's column
    // mapping.
    m_fieldName = name;
    changed(true);
}

void TrColumn::setTitleCaption(const QString &caption)
{
    m_title = caption;
    changed(false);
}

QString TrColumn::displayTitle() const
{
    // An explicit title wins; then the field's display label; then the bare field name when the
    // data set has no such field.
    if (!m_title.isEmpty())
        return m_title;
    const MemField f = field();
    return f.isValid() ? f.displayLabel() : m_fieldName;
}

void TrColumn::setTitleAlignment(Qt::Alignment a)
{
    m_titleAlignment = a;
    changed(false);
}

void TrColumn::setWidth(int w)
{
    // Negative widths are stored as 0.
    m_width = qMax(0, w);
    changed(true);
}

void TrColumn::setAlignment(Qt::Alignment a)
{
    m_alignment = a;
    changed(false);
}

void TrColumn::setReadOnly(bool on)
{
    m_readOnly = on;
    changed(false);
}

void TrColumn::setVisible(bool on)
{
    m_visible = on;
    changed(true);
}

void TrColumn::setColor(const QColor &c)
{
    m_color = c;
    changed(false);
}

MemField TrColumn::field() const
{
    // Looked up by name in the grid's current data set on each call, so the result follows a
    // change of table; with no table it is an invalid MemField.
    MemTable *t = m_grid ? m_grid->dataSet() : nullptr;
    return t ? t->findField(m_fieldName) : MemField();
}

// ---------------------------------------------------------------------------
// TSelectedRows

void TSelectedRows::purge() const
{
    // Drops bookmarks whose record is gone, so count and items reflect deletions; with no data set
    // everything is dropped.
    MemTable *t = m_grid->dataSet();
    if (!t) {
        m_list.clear();
        m_set.clear();
        return;
    }
    // Walks backwards so removeAt does not shift the entries still to be checked.
    for (int i = int(m_list.size()) - 1; i >= 0; --i) {
        if (!t->bookmarkExists(m_list[i])) {
            m_set.remove(m_list[i]);
            m_list.removeAt(i);
        }
    }
}

int TSelectedRows::count() const
{
    purge();
    return int(m_list.size());
}

MemBookmark TSelectedRows::items(int i) const
{
    purge();
    // An index out of range gives bookmark 0.
    return i >= 0 && i < m_list.size() ? m_list[i] : 0;
}

void TSelectedRows::clear()
{
    // Nothing marked: no repaint.
    if (m_list.isEmpty())
        return;
    m_list.clear();
    m_set.clear();
    m_grid->viewport()->update();
}

bool TSelectedRows::currentRowSelected() const
{
    MemTable *t = m_grid->dataSet();
    return t && m_set.contains(t->bookmark());
}

void TSelectedRows::setCurrentRowSelected(bool on)
{
    MemTable *t = m_grid->dataSet();
    if (t)
        setSelected(t->bookmark(), on);
}

void TSelectedRows::setSelected(MemBookmark b, bool on)
{
    MemTable *t = m_grid->dataSet();
    // Bookmark 0, no data set, or a row already in the requested state: nothing happens, so the
    // list never holds a bookmark twice.
    if (!t || b == 0 || m_set.contains(b) == on)
        return;
    if (on) {
        // Kept in record order, as the platform's bookmark list is; marking rows from the
        // first to the last appends at the end.
        auto pos = m_list.end();
        // Searching only when the new bookmark falls before the last keeps appends cheap;
        // lower_bound needs the list sorted by compareBookmarks. Marking b2 into [b1, b3] finds
        // b3's place and gives [b1, b2, b3].
        if (!m_list.isEmpty() && t->compareBookmarks(m_list.last(), b) > 0)
            pos = std::lower_bound(m_list.begin(), m_list.end(), b, [t](MemBookmark x, MemBookmark y) {
                return t->compareBookmarks(x, y) < 0;
            });
        m_list.insert(pos, b);
        m_set.insert(b);
    } else {
        m_list.removeOne(b);
        m_set.remove(b);
    }
    // Repaints because drawCell takes row highlighting from m_set.
    m_grid->viewport()->update();
}

// ---------------------------------------------------------------------------
// Header and delegate

class TrDBGrid::Header : public QHeaderView
{
public:
    explicit Header(TrDBGrid *grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid)
    {
        setSectionsClickable(false); // clicks are ours: the view would select a column
        setMouseTracking(true);
        setHighlightSections(false);
        // A drag-resize between press and release is remembered so that release is not taken for a
        // title click.
        connect(this, &QHeaderView::sectionResized, this, [this] { m_resized = true; });
    }

    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        // The height is the grid's title height, whatever the header would work out from its own
        // font.
        s.setHeight(m_grid->titleHeight());
        return s;
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        if (!rect.isValid())
            return;
        painter->save();
        // hot tells the grid the mouse is over this section, for hot tracking.
        m_grid->drawTitle(*painter, rect, logicalIndex, logicalIndex == m_hot);
        painter->restore();
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        m_resized = false;
        // Only a left press records a section; any other button stores -1, which no release
        // matches.
        m_pressed = e->button() == Qt::LeftButton ? logicalIndexAt(e->position().toPoint()) : -1;
        QHeaderView::mousePressEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        QHeaderView::mouseReleaseEvent(e);
        const int at = logicalIndexAt(e->position().toPoint());
        // A title click needs the left button released on the same section it was pressed on, no
        // resize in between, and the cursor not on a section edge.
        if (e->button() == Qt::LeftButton && !m_resized && m_pressed >= 0 && at == m_pressed &&
            cursor().shape() != Qt::SplitHCursor)
            m_grid->onTitleClicked(at);
        m_pressed = -1;
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        QHeaderView::mouseMoveEvent(e);
        setHot(logicalIndexAt(e->position().toPoint()));
    }

    void leaveEvent(QEvent *e) override
    {
        QHeaderView::leaveEvent(e);
        setHot(-1);
    }

private:
    void setHot(int section)
    {
        if (section == m_hot)
            return;
        m_hot = section;
        // The hot section is tracked always, but repainted only when hot tracking is on.
        if (m_grid->options() & dgTitleHotTrack)
            viewport()->update();
    }

    TrDBGrid *m_grid;
    int m_pressed = -1;
    int m_hot = -1;
    bool m_resized = false;
};

class TrDBGrid::Delegate : public QStyledItemDelegate
{
public:
    explicit Delegate(TrDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        // The style option's state is not used: drawCell works out current, selected and focused
        // itself.
        m_grid->drawCell(*painter, option.rect, index.row(), index.column());
        painter->restore();
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // A frameless line edit in the grid's font serves every column, whatever the field type.
        auto *e = new QLineEdit(parent);
        e->setFrame(false);
        e->setFont(m_grid->font());
        return e;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *e = qobject_cast<QLineEdit *>(editor)) {
            e->setText(index.data(Qt::EditRole).toString());
            // All text is selected so that typing replaces the value.
            e->selectAll();
        }
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *e = qobject_cast<QLineEdit *>(editor);
        auto *m = qobject_cast<MemTableModel *>(model);
        if (!e || !m)
            return;
        // Comparing with the current text keeps an unchanged cell from putting the record in edit
        // and posting it.
        if (index.data(Qt::EditRole).toString() == e->text())
            return; // unchanged: no edit/post
        // A refused value is shown using the model's last error; the editor closes all the same.
        if (!m->setData(index, e->text(), Qt::EditRole))
            noticeError(m->lastError());
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &) const override
    {
        // Inset one pixel so the cell's drawn lines stay visible around the editor.
        editor->setGeometry(option.rect.adjusted(1, 1, -1, -1));
    }

private:
    TrDBGrid *m_grid;
};

// ---------------------------------------------------------------------------
// TrDBGrid

TrDBGrid::TrDBGrid(QWidget *parent) : QTableView(parent)
{
    m_header = new Header(this);
    setHorizontalHeader(m_header);
    setItemDelegate(new Delegate(this));
    verticalHeader()->hide();
    // Rows may be as low as one pixel and cannot be resized by the operator.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Columns may be narrowed to zero, which auto-width layout can give.
    m_header->setMinimumSectionSize(0);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionMode(QAbstractItemView::NoSelection);
    setShowGrid(false); // lines are drawn per cell, for rows and columns separately
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setMouseTracking(true);
    // The edit override below still refuses these triggers on columns that are not editable.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_titleFont = font();
    m_options = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs |
                dgConfirmDelete | dgCancelOnExit;
    // Applies the default options to the header and tab navigation.
    setOptions(m_options);
    applyRowHeight();
    connect(this, &QAbstractItemView::clicked, this, &TrDBGrid::onClicked);
    // A width the operator drags is stored in the column; widths set by layoutColumns itself are
    // ignored through m_layingOut. In auto-width mode the drag changes the column's share and the
    // whole layout is redone.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (m_layingOut || logical < 0 || logical >= columnCount())
            return;
        m_columns[size_t(logical)]->m_width = size;
        if (m_widthMode == cwAutoWidth)
            layoutColumns();
    });
}

TrDBGrid::~TrDBGrid() = default;

void TrDBGrid::setDataSet(MemTable *table)
{
    if (m_table == table)
        return;
    // Signals of the previous table must not reach this grid any more.
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    // Marked bookmarks belong to the previous table and are meaningless in the new one.
    m_selected.m_list.clear();
    m_selected.m_set.clear();
    m_table = table;
    // setModel gives the view a new selection model without deleting the old one, so the old one
    // and the old model are deleted after it.
    QItemSelectionModel *oldSelection = selectionModel();
    MemTableModel *oldModel = m_model;
    m_model = table ? new MemTableModel(table, this) : nullptr;
    if (m_model) {
        // Connected before the view and its selection model connect, so a current index the
        // selection model moves off a removed row is not taken for the operator's move.
        const auto begin = [this] { ++m_modelChanging; };
        const auto end = [this] { m_modelChanging = qMax(0, m_modelChanging - 1); };
        connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
        connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
        connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, begin);
        connect(m_model, &QAbstractItemModel::rowsInserted, this, end);
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, end);
        connect(m_model, &QAbstractItemModel::modelReset, this, end);
    }
    setModel(m_model);
    // The hidden row header would work out row positions on every cursor move, which costs
    // a pass over all rows after each append.
    if (selectionModel())
        disconnect(selectionModel(), nullptr, verticalHeader(), nullptr);
    delete oldSelection;
    delete oldModel;
    if (table) {
        connect(table, &MemTable::currentRowChanged, this, &TrDBGrid::syncFromTable);
        // On reset, generated columns are rebuilt since the fields may have changed, while
        // explicit ones are only laid out again; an inactive table loses its marks, and the view
        // follows the table's row.
        connect(table, &MemTable::reset, this, [this] {
            if (m_defaultColumns)
                rebuildColumns();
            else
                layoutColumns();
            if (m_table && !m_table->active())
                m_selected.clear();
            syncFromTable(m_table ? m_table->currentRow() : -1);
        });
    }
    // Columns first, so the model has its fields before the current index is set.
    rebuildColumns();
    syncFromTable(table ? table->currentRow() : -1);
}

TrColumn *TrDBGrid::addColumn(const QString &fieldName, const QString &title, int width,
                              Qt::Alignment alignment, bool readOnly)
{
    // The first explicit column discards the generated ones.
    if (m_defaultColumns) {
        m_columns.clear();
        m_defaultColumns = false;
    }
    auto c = std::unique_ptr<TrColumn>(new TrColumn(this));
    // m_index is the column's position, which columnChanged uses to find its field in the model.
    c->m_index = columnCount();
    c->m_fieldName = fieldName;
    c->m_title = title;
    c->m_width = qMax(0, width);
    c->m_alignment = alignment;
    c->m_readOnly = readOnly;
    m_columns.push_back(std::move(c));
    rebuildColumns();
    return m_columns.back().get();
}

void TrDBGrid::clearColumns()
{
    // Back to columns generated from the table's fields at the next rebuild.
    m_columns.clear();
    m_defaultColumns = true;
    rebuildColumns();
}

TrColumn *TrDBGrid::columns(int i) const
{
    return i >= 0 && i < columnCount() ? m_columns[size_t(i)].get() : nullptr;
}

TrColumn *TrDBGrid::columnByField(const QString &fieldName) const
{
    // Case-insensitive; the first match wins.
    for (const auto &c : m_columns)
        if (c->m_fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

void TrDBGrid::rebuildColumns()
{
    // Generated columns are made afresh each time, so widths changed on them since are lost.
    if (m_defaultColumns) {
        m_columns.clear();
        if (m_table) {
            const QFontMetrics fm(font());
            for (int i = 0; i < m_table->fieldCount(); ++i) {
                const MemField f = m_table->fields(i);
                auto c = std::unique_ptr<TrColumn>(new TrColumn(this));
                c->m_index = i;
                c->m_fieldName = f.name();
                // String columns use their size clamped to 4..30 characters (size 0 counts as 20);
                // other types use 10. A string of size 50 with an average width of 7 gives 210, or
                // the label's width if wider, plus 8.
                const int chars =
                    f.type() == FieldType::String ? qBound(4, f.size() ? f.size() : 20, 30) : 10;
                c->m_width = qMax(fm.horizontalAdvance(f.displayLabel()), fm.averageCharWidth() * chars) + 8;
                m_columns.push_back(std::move(c));
            }
        }
    }
    if (m_model) {
        QStringList fields;
        for (const auto &c : m_columns)
            fields.append(c->m_fieldName);
        // The model maps its columns to fields in the grid's column order.
        m_model->setColumnFields(fields);
    }
    layoutColumns();
}

void TrDBGrid::columnChanged(TrColumn *c, bool layout)
{
    // A column whose field no longer matches the model's mapping needs a full rebuild; columns
    // beyond the model's count skip this check.
    if (m_model && c->m_index < m_model->columnCount() &&
        m_model->columnFields().value(c->m_index) != c->m_fieldName) {
        rebuildColumns();
        return;
    }
    if (layout)
        layoutColumns();
    m_header->viewport()->update();
    viewport()->update();
}

bool TrDBGrid::isFixedWidth(const TrColumn &c) const
{
    // Comparison is case-insensitive by upper-casing both names.
    const QString upper = c.m_fieldName.toUpper();
    for (const QString &f : m_fixedFields)
        if (f.toUpper() == upper)
            return true;
    return false;
}

void TrDBGrid::layoutColumns()
{
    if (!m_model)
        return;
    m_layingOut = true;
    // Only columns both the grid and the model know are laid out.
    const int n = qMin(columnCount(), m_model->columnCount());
    QList<int> autos;
    int fixedSum = 0;
    int autoDesign = 0;
    for (int i = 0; i < n; ++i) {
        const TrColumn &c = *m_columns[size_t(i)];
        // Hidden columns count neither as fixed nor as auto.
        setColumnHidden(i, !c.m_visible);
        if (!c.m_visible)
            continue;
        // In auto-width mode a column not listed as fixed takes part by its set width (at least
        // 1); other columns get their set width exactly.
        if (m_widthMode == cwAutoWidth && !isFixedWidth(c)) {
            autos.append(i);
            autoDesign += qMax(1, c.m_width);
        } else {
            setColumnWidth(i, c.m_width);
            fixedSum += c.m_width;
        }
    }
    if (!autos.isEmpty()) {
        // The columns not listed as fixed share what is left, in proportion to their set widths.
        int rest = qMax(0, viewport()->width() - fixedSum);
        int left = rest;
        for (int k = 0; k < autos.size(); ++k) {
            const TrColumn &c = *m_columns[size_t(autos[k])];
            // The last auto column takes what is left, so rounding loss lands there. With a
            // 500-pixel viewport, 100 fixed, and design widths 100 and 300: rest 400, the first
            // gets 400*100/400 = 100 and the last the remaining 300. qint64 keeps the product from
            // overflowing.
            const int w = k + 1 == autos.size() ? left : int(qint64(rest) * qMax(1, c.m_width) / autoDesign);
            setColumnWidth(autos[k], qMax(0, w));
            left -= w;
        }
    }
    // Auto columns fill the width exactly, so no horizontal scroll bar is needed.
    setHorizontalScrollBarPolicy(m_widthMode == cwAutoWidth && !autos.isEmpty() ? Qt::ScrollBarAlwaysOff
                                                                                : Qt::ScrollBarAsNeeded);
    // Cleared after every setColumnWidth, so the header's resize handler stores operator drags
    // again.
    m_layingOut = false;
    m_header->viewport()->update();
    viewport()->update();
}

int TrDBGrid::contentWidth(int column) const
{
    const TrColumn *c = columns(column);
    if (!c)
        return 0;
    // Text is drawn 3 pixels in from either side and the column line takes the last pixel.
    constexpr int kPadding = 7;
    // Measures the title in the title font, then every record's text or image, so its cost grows
    // with the record count.
    int widest = QFontMetrics(m_titleFont).horizontalAdvance(c->displayTitle());
    const int field = m_table ? m_table->fieldIndex(c->m_fieldName) : -1;
    if (field >= 0) {
        const auto images = m_dataImages.constFind(c->m_fieldName.toUpper());
        const QFontMetrics fm(font());
        for (int row = 0, rows = m_table->recordCount(); row < rows; ++row) {
            if (images != m_dataImages.constEnd()) {
                // Images are looked up by the raw string value, while widths otherwise use the
                // display text.
                const auto hit = images->constFind(m_table->stringAt(row, field));
                if (hit != images->constEnd() && *hit >= 0 && *hit < m_images.size()) {
                    widest = qMax(widest, m_images[*hit].deviceIndependentSize().toSize().width());
                    continue;
                }
            }
            widest = qMax(widest, fm.horizontalAdvance(m_table->displayTextAt(row, field)));
        }
    }
    // A column with no such field is as wide as its title plus the padding.
    return widest + kPadding;
}

void TrDBGrid::scaleFixedWidths(double factor)
{
    for (const auto &c : m_columns)
        if (isFixedWidth(*c))
            c->m_width = int(std::lround(c->m_width * factor));
    layoutColumns();
}

void TrDBGrid::fitFixedWidthsToContent()
{
    for (int i = 0; i < columnCount(); ++i) {
        TrColumn &c = *m_columns[size_t(i)];
        // Fitting only widens: a column already wider than its content keeps its width.
        if (c.m_visible && isFixedWidth(c))
            c.m_width = qMax(c.m_width, contentWidth(i));
    }
    layoutColumns();
}

void TrDBGrid::setOptions(TGridOptions options)
{
    m_options = options;
    m_header->setVisible(options & dgTitles);
    // Without dgColumnResize the operator cannot drag column widths.
    m_header->setSectionResizeMode(options & dgColumnResize ? QHeaderView::Interactive : QHeaderView::Fixed);
    setTabKeyNavigation(options & dgTabs);
    viewport()->update();
    m_header->viewport()->update();
}

void TrDBGrid::setFieldsFixedColumnWidth(const QStringList &fields)
{
    m_fixedFields = fields;
    layoutColumns();
}

void TrDBGrid::setColumnWidthMode(TColumnWidthMode mode)
{
    m_widthMode = mode;
    layoutColumns();
}

QColor TrDBGrid::color() const
{
    return palette().color(QPalette::Base);
}

void TrDBGrid::setColor(const QColor &c)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, c);
    setPalette(p);
}

void TrDBGrid::setColorActiveRow(const QColor &c)
{
    m_activeRowColor = c;
    viewport()->update();
}

void TrDBGrid::setFixedColor(const QColor &c)
{
    m_fixedColor = c;
    m_header->viewport()->update();
}

void TrDBGrid::setFontColor(const QColor &c)
{
    m_fontColor = c;
    viewport()->update();
}

void TrDBGrid::setTitleFont(const QFont &f)
{
    m_titleFont = f;
    m_header->updateGeometry();
    updateGeometries();
    m_header->viewport()->update();
}

void TrDBGrid::setTitleFontColor(const QColor &c)
{
    m_titleFontColor = c;
    m_header->viewport()->update();
}

void TrDBGrid::setCellHighlight(bool on)
{
    m_cellHighlight = on;
    viewport()->update();
}

void TrDBGrid::setTitleLines(int n)
{
    // At least one line.
    m_titleLines = qMax(1, n);
    m_header->updateGeometry();
    updateGeometries();
}

void TrDBGrid::setRowLines(int n)
{
    m_rowLines = qMax(1, n);
    // Wrapping is on only for multi-line rows.
    setWordWrap(m_rowLines > 1);
    applyRowHeight();
}

void TrDBGrid::setDefaultRowHeight(int h)
{
    m_defaultRowHeight = qMax(1, h);
    applyRowHeight();
}

void TrDBGrid::applyRowHeight()
{
    int h = m_defaultRowHeight;
    // Multi-line rows are at least lineSpacing × lines + 6; with spacing 16 and 2 lines that is
    // 38, unless the default height is larger.
    if (m_rowLines > 1)
        h = qMax(h, QFontMetrics(font()).lineSpacing() * m_rowLines + 6);
    verticalHeader()->setDefaultSectionSize(h);
}

int TrDBGrid::titleHeight() const
{
    // An explicit height wins; 0 means the height is worked out from the font.
    if (m_titleHeight > 0)
        return m_titleHeight;
    // With line spacing 16 and one line this gives 24.
    return QFontMetrics(m_titleFont).lineSpacing() * m_titleLines + 8;
}

void TrDBGrid::setTitleHeight(int h)
{
    m_titleHeight = qMax(0, h);
    m_header->updateGeometry();
    updateGeometries();
}

void TrDBGrid::setImages(const QList<QPixmap> &images)
{
    m_images = images;
    viewport()->update();
}

void TrDBGrid::setDataImages(const QString &fieldName, const QMap<QString, int> &valueToImage)
{
    // Names are stored upper-cased so lookups ignore case; a second call for the same field
    // replaces its map.
    m_dataImages.insert(fieldName.toUpper(), valueToImage);
    viewport()->update();
}

void TrDBGrid::clearDataImages()
{
    m_dataImages.clear();
    viewport()->update();
}

void TrDBGrid::setLinkFields(const QStringList &fields)
{
    m_linkFields = fields;
    viewport()->update();
}

bool TrDBGrid::isLinkCell(int row, int column) const
{
    const TrColumn *c = columns(column);
    if (!c || !m_table || row < 0 || row >= m_table->recordCount())
        return false;
    if (!m_linkFields.contains(c->m_fieldName, Qt::CaseInsensitive))
        return false;
    // With no general handler, every cell of a listed field is a link; otherwise the handler
    // decides through args.result, which starts true. If the handler throws, the result stays
    // false.
    if (!m_onGeneralEvent)
        return true;
    TGeneralEventArgs args{geIsLink, const_cast<TrColumn *>(c), c->m_fieldName, TGridRow(m_table, row), true};
    bool result = false;
    guarded([&] {
        m_onGeneralEvent(args);
        result = args.result;
    });
    return result;
}

int TrDBGrid::row() const
{
    // One-based, matching setRecNo; 0 when there is no table.
    return m_table ? m_table->currentRow() + 1 : 0;
}

void TrDBGrid::setRow(int r)
{
    // Rows below 1 and inactive tables are ignored.
    if (m_table && m_table->active() && r >= 1)
        m_table->setRecNo(r);
}

int TrDBGrid::selectedIndex() const
{
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

bool TrDBGrid::columnEditable(int column) const
{
    const TrColumn *c = columns(column);
    // Editable only when editing is allowed, the column is not read-only, it maps to a real field
    // and the table is active.
    return (m_options & dgEditing) && c && !c->m_readOnly && m_model && m_model->fieldOfColumn(column) >= 0 &&
           m_table && m_table->active();
}

// ---------------------------------------------------------------------------
// Drawing

void TrDBGrid::drawCell(QPainter &p, const QRect &rect, int row, int column)
{
    TrColumn *c = columns(column);
    if (!c || !m_table || !m_model)
        return;
    // The cell's contents come from the model, as for any view of it; the cursor position and
    // the selection are the grid's own state.
    const QModelIndex cell = m_model->index(row, column);
    const int field = m_model->fieldOfColumn(column);
    const bool focused = hasFocus();
    const bool isCurrent = m_table->currentRow() == row;
    const bool isCurrentCell = isCurrent && currentIndex().column() == column;
    // The bookmark lookup is skipped when no rows are marked.
    const bool rowSelected = !m_selected.m_set.isEmpty() &&
                             m_selected.contains(cell.data(MemTableModel::BookmarkRole).value<MemBookmark>());

    // Defaults: the grid's font colour or the palette text colour, and the column's colour or the
    // palette base.
    TGridCellParams params{c,
                           c->m_fieldName,
                           TGridRow(m_table, row),
                           font(),
                           m_fontColor.isValid() ? m_fontColor : palette().color(QPalette::Text),
                           c->m_color.isValid() ? c->m_color : palette().color(QPalette::Base),
                           isCurrent,
                           false};
    if (isCurrent && m_activeRowColor.isValid())
        params.background = m_activeRowColor;
    // Highlighted when the row is marked, when row select is on and this is the current row, or
    // when this is the current cell with cell highlighting on and the grid focused or always
    // showing its selection.
    params.highlight = rowSelected || (isCurrent && (m_options & dgRowSelect)) ||
                       (isCurrentCell && m_cellHighlight && (focused || (m_options & dgAlwaysShowSelection)));
    if (params.highlight) {
        params.background = palette().color(QPalette::Highlight);
        params.fontColor = palette().color(QPalette::HighlightedText);
    }
    // The owner's handler sees the defaults and may change any of them before the cell is drawn.
    if (m_onGetCellParams)
        guarded([&] { m_onGetCellParams(params); });

    p.fillRect(rect, params.background);

    bool drawn = false;
    // A column with no field gets only its background and lines.
    if (field >= 0) {
        const auto images = m_dataImages.constFind(c->m_fieldName.toUpper());
        if (images != m_dataImages.constEnd()) {
            const auto hit = images->constFind(cell.data(MemTableModel::TextRole).toString());
            // Image indexes outside the image list fall back to drawing the text.
            if (hit != images->constEnd() && *hit >= 0 && *hit < m_images.size()) {
                const QPixmap &pm = m_images[*hit];
                const QSize s = pm.deviceIndependentSize().toSize();
                p.drawPixmap(QRect(rect.x() + (rect.width() - s.width()) / 2,
                                   rect.y() + (rect.height() - s.height()) / 2, s.width(), s.height()),
                             pm);
                drawn = true;
            }
        }
        if (!drawn) {
            const bool link = isLinkCell(row, column);
            QFont f = params.font;
            QColor textColor = params.fontColor;
            if (link) {
                f.setUnderline(true);
                // Links keep the highlight text colour on highlighted cells, so they stay
                // readable.
                if (!params.highlight)
                    textColor = palette().color(QPalette::Link);
            }
            Qt::Alignment align = c->m_alignment;
            // The column's alignment wins; otherwise the model's horizontal alignment is used, and
            // the text is vertically centred unless set.
            if (!(align & Qt::AlignHorizontal_Mask))
                align |= cell.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
            if (!(align & Qt::AlignVertical_Mask))
                align |= Qt::AlignVCenter;
            p.setFont(f);
            p.setPen(textColor);
            int flags = int(align);
            if (m_rowLines > 1)
                flags |= Qt::TextWordWrap;
            p.drawText(rect.adjusted(m_cellPadding, 1, -m_cellPadding, -1), flags,
                       cell.data(Qt::DisplayRole).toString());
        }
    }

    const QColor lineColor = palette().color(QPalette::Mid);
    p.setPen(lineColor);
    // Lines go on the right and bottom edges only, so neighbouring cells make up a full grid.
    if (m_options & dgColLines)
        p.drawLine(rect.topRight(), rect.bottomRight());
    if (m_options & dgRowLines)
        p.drawLine(rect.bottomLeft(), rect.bottomRight());

    if (m_onDrawColumnCellEnd) {
        TGridDrawState state;
        if (isCurrentCell)
            state |= gdSelected;
        if (focused)
            state |= gdFocused;
        p.save();
        // The painter is saved and restored so the handler's changes do not carry into the next
        // cell.
        guarded([&] { m_onDrawColumnCellEnd(p, rect, column, *c, state, TGridRow(m_table, row)); });
        p.restore();
    }
}

void TrDBGrid::drawTitle(QPainter &p, const QRect &rect, int column, bool hot)
{
    TrColumn *c = columns(column);
    if (!c)
        return;
    QColor bg = m_fixedColor.isValid() ? m_fixedColor : palette().color(QPalette::Button);
    const bool hotTracked = hot && (m_options & dgTitleHotTrack);
    // Light title backgrounds are darkened 8% and dark ones lightened 40% under the mouse.
    if (hotTracked)
        bg = bg.lightness() > 128 ? bg.darker(108) : bg.lighter(140);
    p.fillRect(rect, bg);
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(rect.topRight(), rect.bottomRight());
    p.drawLine(rect.bottomLeft(), rect.bottomRight());

    p.setFont(m_titleFont);
    p.setPen(m_titleFontColor.isValid() ? m_titleFontColor : palette().color(QPalette::ButtonText));
    int flags = int(c->m_titleAlignment);
    if (!(c->m_titleAlignment & Qt::AlignVertical_Mask))
        flags |= Qt::AlignVCenter;
    if (m_titleLines > 1)
        flags |= Qt::TextWordWrap;
    p.drawText(rect.adjusted(3, 1, -3, -1), flags, c->displayTitle());

    if (m_onDrawTitleCellEnd) {
        TGridDrawState state = gdFixed;
        if (hotTracked)
            state |= gdHotTrack;
        p.save();
        // Title cells are reported as row 0.
        guarded([&] { m_onDrawTitleCellEnd(p, column, 0, rect, state); });
        p.restore();
    }
}

// ---------------------------------------------------------------------------
// Cursor, clicks and keys

void TrDBGrid::syncFromTable(int row)
{
    // m_syncing also stops currentChanged, triggered by the call below, from moving the table
    // back.
    if (m_syncing || !m_model || !selectionModel())
        return;
    m_syncing = true;
    // A row out of range leaves no current index.
    if (row < 0 || row >= m_model->rowCount()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        // The current column is kept; if it is hidden or none is set, the first visible column is
        // used, or the last column if all are hidden.
        int col = currentIndex().isValid() ? currentIndex().column() : -1;
        if (col < 0 || isColumnHidden(col)) {
            col = 0;
            while (col < m_model->columnCount() - 1 && isColumnHidden(col))
                ++col;
        }
        // The view scrolls to a new current index itself, and only while visible.
        selectionModel()->setCurrentIndex(m_model->index(row, col), QItemSelectionModel::NoUpdate);
    }
    m_syncing = false;
    viewport()->update();
}

void TrDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // Only the operator's moves reach the table: not while syncing, not while rows are inserted,
    // removed or reset, and only to a different row.
    if (!m_syncing && m_modelChanging == 0 && m_table && current.isValid() &&
        current.row() != m_table->currentRow()) {
        if (m_table->controlsDisabled()) {
            // Code is walking the table: the grid follows again when it enables controls.
            m_syncing = true;
            // The view is put back on the previous index without touching the table.
            selectionModel()->setCurrentIndex(previous, QItemSelectionModel::NoUpdate);
            m_syncing = false;
            return;
        }
        m_syncing = true;
        // setRecNo is one-based; m_syncing makes the table's resulting currentRowChanged return
        // early in syncFromTable.
        guarded([&] { m_table->setRecNo(current.row() + 1); });
        m_syncing = false;
    }
    // Repainted because highlighting depends on the current row.
    viewport()->update();
}

void TrDBGrid::onClicked(const QModelIndex &index)
{
    TrColumn *c = columns(index.column());
    // No click is reported while the table's controls are disabled.
    if (!c || !m_table || m_table->controlsDisabled())
        return;
    if (m_table->currentRow() != index.row())
        return; // the cursor could not move there
    if (m_onCellClick)
        guarded([&] { m_onCellClick(*c); });
    // Signals are emitted whether or not a handler is set, after the handler has run.
    emit cellClicked(index.column());
    if (isLinkCell(index.row(), index.column())) {
        if (m_onLinkClick)
            guarded([&] { m_onLinkClick(*c); });
        emit linkClicked(index.column());
    }
}

void TrDBGrid::onTitleClicked(int column)
{
    TrColumn *c = columns(column);
    // Title clicks are reported only with dgTitleClick on.
    if (!c || !(m_options & dgTitleClick))
        return;
    if (m_onTitleClick)
        guarded([&] { m_onTitleClick(*c); });
    emit titleClicked(column);
}

bool TrDBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // AllEditTriggers and NoEditTriggers pass through, so code can open an editor on any column;
    // the operator's triggers need an editable column.
    if (trigger != QAbstractItemView::AllEditTriggers && trigger != QAbstractItemView::NoEditTriggers &&
        !columnEditable(index.column()))
        return false;
    return QTableView::edit(index, trigger, event);
}

void TrDBGrid::deleteCurrentRecord()
{
    if (!m_table || !m_table->active() || m_table->isEmpty())
        return;
    // With dgConfirmDelete the operator must answer yes before the record goes.
    if ((m_options & dgConfirmDelete) &&
        toAnswer(noticeConfirm(QStringLiteral("Delete record?"))) != Answer::Yes)
        return;
    guarded([&] { m_table->deleteRecord(); });
}

void TrDBGrid::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Delete deletes the current record when editing is allowed and no editor is open.
    if (event->key() == Qt::Key_Delete && (event->modifiers() & Qt::ControlModifier) &&
        (m_options & dgEditing) && state() != QAbstractItemView::EditingState) {
        deleteCurrentRecord();
        event->accept();
        return;
    }
    // Enter opens the editor on an editable current cell instead of the view's default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        state() != QAbstractItemView::EditingState && currentIndex().isValid() &&
        columnEditable(currentIndex().column())) {
        QTableView::edit(currentIndex());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TrDBGrid::mouseMoveEvent(QMouseEvent *event)
{
    QTableView::mouseMoveEvent(event);
    const QModelIndex idx = indexAt(event->position().toPoint());
    // The cursor changes only on entering or leaving a link cell, so other cursors set on the
    // viewport are left alone.
    const int linkColumn = idx.isValid() && isLinkCell(idx.row(), idx.column()) ? idx.column() : -1;
    if (linkColumn >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else if (m_linkHoverColumn >= 0)
        viewport()->unsetCursor();
    m_linkHoverColumn = linkColumn;
}

void TrDBGrid::leaveEvent(QEvent *event)
{
    QTableView::leaveEvent(event);
    if (m_linkHoverColumn >= 0)
        viewport()->unsetCursor();
    m_linkHoverColumn = -1;
}

void TrDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // Auto widths depend on the viewport's width.
    layoutColumns();
}

bool TrDBGrid::viewportEvent(QEvent *event)
{
    const bool r = QTableView::viewportEvent(event);
    // The viewport can change width without the view itself, as when a scroll bar shows or hides;
    // m_layingOut stops the layout's own scroll bar change from recursing.
    if (event->type() == QEvent::Resize && m_widthMode == cwAutoWidth && !m_layingOut)
        layoutColumns();
    return r;
}

void TrDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Repainted because the current cell's highlight can depend on focus.
    viewport()->update();
}

void TrDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}
