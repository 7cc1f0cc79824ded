#pragma once
// Data grid over a MemTable: defined columns, fixed and automatic widths, images per
// field value, link cells, multi-line titles and rows, owner-draw hooks, in-place
// editing written back to the table, and a list of selected rows kept as bookmarks.
// The grid's current row and the table's cursor follow each other.
#include "platform/dataset/MemTable.h"

#include <QColor>
#include <QFlags>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

class MemTableModel;
class TrDBGrid;

/// Tick-box pictures for data images: index 0 ticked (blue square, white tick),
/// index 1 empty (white square, blue border), size x size pixels.
QList<QPixmap> TickBoxImages(int size = 16);

enum TGridOption {
    dgEditing = 0x1,                ///< editable columns can be typed into
    dgTitles = 0x2,                 ///< the title row is shown
    dgIndicator = 0x4,              ///< row indicator column (not drawn by this grid; kept for settings)
    dgColumnResize = 0x8,           ///< columns can be resized with the mouse
    dgColLines = 0x10,              ///< lines between columns
    dgRowLines = 0x20,              ///< lines between rows
    dgTabs = 0x40,                  ///< Tab moves between cells
    dgRowSelect = 0x80,             ///< the whole current row is highlighted
    dgConfirmDelete = 0x100,        ///< Ctrl+Delete asks before deleting the current record
    dgCancelOnExit = 0x200,         ///< leaving the grid cancels an unchanged insert
    dgTitleClick = 0x400,           ///< titles raise the title-click event
    dgTitleHotTrack = 0x800,        ///< the title under the mouse is highlighted
    dgAlwaysShowSelection = 0x1000, ///< the current cell stays highlighted without focus
};
Q_DECLARE_FLAGS(TGridOptions, TGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridOptions)

/// How column widths are found: as set, or fixed-width fields as set and the rest filling the grid.
enum TColumnWidthMode { cwDefault, cwAutoWidth };

/// Questions the grid asks its owner about single cells.
enum TGeneralEvent { geIsLink };

enum TGridDrawStateFlag {
    gdSelected = 0x1, ///< the current cell
    gdFocused = 0x2,  ///< the grid has the focus
    gdFixed = 0x4,    ///< a title cell
    gdHotTrack = 0x8, ///< the title under the mouse
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

/// One visible row of the grid's table, read without moving the cursor (for draw
/// and cell events, which concern a row that need not be the current one).
class TGridRow
{
public:
    TGridRow() = default;
    TGridRow(MemTable *table, int row) : m_table(table), m_row(row) {}
    /// 0-based visible row.
    int row() const { return m_row; }
    MemBookmark bookmark() const;
    /// The stored value of a field (invalid for null or a missing field).
    QVariant value(const QString &fieldName) const;
    QString asString(const QString &fieldName) const;
    /// 0 for null, missing or non-numeric values.
    qint64 asInteger(const QString &fieldName) const;
    double asFloat(const QString &fieldName) const;

private:
    MemTable *m_table = nullptr;
    int m_row = -1;
};

/// One column of a TrDBGrid. Changing a setting repaints (and relays out) the grid.
class TrColumn
{
public:
    QString fieldName() const { return m_fieldName; }
    void setFieldName(const QString &name);
    /// The caption as set; empty means the field's display label is shown.
    QString titleCaption() const { return m_title; }
    void setTitleCaption(const QString &caption);
    /// The caption as the grid shows it.
    QString displayTitle() const;
    Qt::Alignment titleAlignment() const { return m_titleAlignment; }
    void setTitleAlignment(Qt::Alignment a);
    int width() const { return m_width; }
    void setWidth(int w);
    /// Cell text alignment; 0 means by field kind (numbers right, text left).
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on);
    bool visible() const { return m_visible; }
    void setVisible(bool on);
    /// Cell background; invalid means the grid's colour.
    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    /// Position among the grid's columns.
    int index() const { return m_index; }
    /// The field of the grid's table behind this column (invalid when the table lacks it).
    MemField field() const;
    TrDBGrid *grid() const { return m_grid; }

private:
    friend class TrDBGrid;
    explicit TrColumn(TrDBGrid *grid) : m_grid(grid) {}
    void changed(bool layout);

    TrDBGrid *m_grid;
    int m_index = -1;
    QString m_fieldName;
    QString m_title;
    Qt::Alignment m_titleAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_width = 64;
    Qt::Alignment m_alignment;
    bool m_readOnly = false;
    bool m_visible = true;
    QColor m_color;
};

/// The grid's list of selected rows, as bookmarks kept in the table's record order.
class TSelectedRows
{
public:
    /// Number of selected records that still exist.
    int count() const;
    /// Bookmark of the i-th selected record.
    MemBookmark items(int i) const;
    bool contains(MemBookmark b) const { return m_set.contains(b); }
    void clear();
    bool currentRowSelected() const;
    /// Marks or unmarks the table's current record.
    void setCurrentRowSelected(bool on);
    /// Marks or unmarks a record.
    void setSelected(MemBookmark b, bool on);

private:
    friend class TrDBGrid;
    explicit TSelectedRows(TrDBGrid *grid) : m_grid(grid) {}
    void purge() const;

    TrDBGrid *m_grid;
    mutable QList<MemBookmark> m_list;
    mutable QSet<MemBookmark> m_set;
};

/// Arguments of the general event; handlers set `result`.
struct TGeneralEventArgs {
    TGeneralEvent kind;
    TrColumn *column;
    QString fieldName;
    TGridRow row;
    /// The answer; starts true for geIsLink (a listed link field is a link unless told otherwise).
    bool result = false;
};

/// Colours and font of one data cell, offered to the cell-parameter event before drawing.
struct TGridCellParams {
    TrColumn *column;
    /// The field of the cell (invalid when the table lacks it).
    QString fieldName;
    TGridRow row;
    QFont font;
    QColor fontColor;
    QColor background;
    bool activeRow;
    bool highlight;
};

class TrDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TrDBGrid(QWidget *parent = nullptr);
    ~TrDBGrid() override;

    /// The table shown (not owned); null shows nothing.
    void setDataSet(MemTable *table);
    MemTable *dataSet() const { return m_table; }
    MemTableModel *memModel() const { return m_model; }

    // Columns. Without added columns the grid shows every field of the table.
    TrColumn *addColumn(const QString &fieldName, const QString &title = QString(), int width = 64,
                        Qt::Alignment alignment = {}, bool readOnly = false);
    void clearColumns();
    int columnCount() const { return int(m_columns.size()); }
    TrColumn *columns(int i) const;
    /// The first column showing the field (case-insensitive), or null.
    TrColumn *columnByField(const QString &fieldName) const;

    TGridOptions options() const { return m_options; }
    void setOptions(TGridOptions options);

    /// Fields whose columns keep their width in automatic mode (upper-case names match any case).
    QStringList fieldsFixedColumnWidth() const { return m_fixedFields; }
    void setFieldsFixedColumnWidth(const QStringList &fields);
    TColumnWidthMode columnWidthMode() const { return m_widthMode; }
    void setColumnWidthMode(TColumnWidthMode mode);

    // Look.
    QColor color() const;
    void setColor(const QColor &c);
    /// Background of the current row; invalid for none.
    QColor colorActiveRow() const { return m_activeRowColor; }
    void setColorActiveRow(const QColor &c);
    /// Title row background.
    QColor fixedColor() const { return m_fixedColor; }
    void setFixedColor(const QColor &c);
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor &c);
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont &f);
    QColor titleFontColor() const { return m_titleFontColor; }
    void setTitleFontColor(const QColor &c);
    /// Whether the current cell is drawn in the highlight colour.
    bool cellHighlight() const { return m_cellHighlight; }
    void setCellHighlight(bool on);
    /// The room, in pixels, between a data cell's text and its left and right edges.
    int cellPadding() const { return m_cellPadding; }
    void setCellPadding(int pixels)
    {
        m_cellPadding = qMax(0, pixels);
        viewport()->update();
    }
    int titleLines() const { return m_titleLines; }
    void setTitleLines(int n);
    int rowLines() const { return m_rowLines; }
    void setRowLines(int n);
    /// Height of a data row with one text line.
    int defaultRowHeight() const { return m_defaultRowHeight; }
    void setDefaultRowHeight(int h);
    /// Height of the title row; 0 sizes it from the title font and titleLines.
    int titleHeight() const;
    void setTitleHeight(int h);

    // Images per field value.
    void setImages(const QList<QPixmap> &images);
    QList<QPixmap> images() const { return m_images; }
    /// Cells of the field show images[map[value]] instead of text (values without an entry show text).
    void setDataImages(const QString &fieldName, const QMap<QString, int> &valueToImage);
    void clearDataImages();

    // Links.
    /// Fields whose cells are links, each cell confirmed by the general event geIsLink.
    void setLinkFields(const QStringList &fields);
    QStringList linkFields() const { return m_linkFields; }
    bool isLinkCell(int row, int column) const;

    TSelectedRows &selectedRows() { return m_selected; }
    const TSelectedRows &selectedRows() const { return m_selected; }

    /// The current row counted with the title row (1 = first data row), 0 without records.
    int row() const;
    void setRow(int r);
    /// Current column index, -1 for none.
    int selectedIndex() const;

    // Events.
    void setOnCellClick(std::function<void(TrColumn &)> fn) { m_onCellClick = std::move(fn); }
    void setOnTitleClick(std::function<void(TrColumn &)> fn) { m_onTitleClick = std::move(fn); }
    void setOnLinkClick(std::function<void(TrColumn &)> fn) { m_onLinkClick = std::move(fn); }
    void setOnGeneralEvent(std::function<void(TGeneralEventArgs &)> fn) { m_onGeneralEvent = std::move(fn); }
    void setOnGetCellParams(std::function<void(TGridCellParams &)> fn) { m_onGetCellParams = std::move(fn); }
    /// After a title cell is drawn: painter, column index, row (0), cell rectangle, state.
    void setOnDrawTitleCellEnd(std::function<void(QPainter &, int, int, const QRect &, TGridDrawState)> fn)
    {
        m_onDrawTitleCellEnd = std::move(fn);
    }
    /// After a data cell is drawn: painter, cell rectangle, column index, column, state, the row drawn.
    void setOnDrawColumnCellEnd(
        std::function<void(QPainter &, const QRect &, int, TrColumn &, TGridDrawState, const TGridRow &)> fn)
    {
        m_onDrawColumnCellEnd = std::move(fn);
    }

    /// Lays out widths again (automatic mode) and repaints.
    void layoutColumns();
    /// The narrowest width that shows the column's title and the text of every visible row uncut.
    int contentWidth(int column) const;
    /// Multiplies the width of every fixed-width column by `factor` (widths drawn for another font).
    void scaleFixedWidths(double factor);
    /// Widens each visible fixed-width column to its contentWidth where that is wider; the
    /// automatic columns give up the room.
    void fitFixedWidthsToContent();
    /// Paints a data cell as the grid does; used by the grid's delegate.
    void drawCell(QPainter &p, const QRect &rect, int row, int column);
    /// Paints a title cell; used by the grid's header.
    void drawTitle(QPainter &p, const QRect &rect, int column, bool hot);

signals:
    /// Emitted with the cell-click event (after it).
    void cellClicked(int column);
    void titleClicked(int column);
    void linkClicked(int column);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;

private:
    friend class TrColumn;
    friend class TSelectedRows;
    class Header;
    class Delegate;

    void columnChanged(TrColumn *c, bool layout);
    void rebuildColumns();
    void applyRowHeight();
    void syncFromTable(int row);
    void onClicked(const QModelIndex &index);
    void onTitleClicked(int column);
    bool columnEditable(int column) const;
    bool isFixedWidth(const TrColumn &c) const;
    void deleteCurrentRecord();

    QPointer<MemTable> m_table;
    MemTableModel *m_model = nullptr;
    Header *m_header = nullptr;
    std::vector<std::unique_ptr<TrColumn>> m_columns;
    bool m_defaultColumns = true;
    TGridOptions m_options;
    QStringList m_fixedFields;
    TColumnWidthMode m_widthMode = cwDefault;
    QColor m_activeRowColor;
    QColor m_fixedColor;
    QColor m_fontColor;
    QFont m_titleFont;
    QColor m_titleFontColor;
    bool m_cellHighlight = true;
    int m_cellPadding = 3;
    int m_titleLines = 1;
    int m_rowLines = 1;
    int m_defaultRowHeight = 24;
    int m_titleHeight = 0;
    QList<QPixmap> m_images;
    QHash<QString, QMap<QString, int>> m_dataImages; // upper-case field name
    QStringList m_linkFields;
    TSelectedRows m_selected{this};
    bool m_syncing = false;
    int m_modelChanging = 0; // inside a row insert/remove/reset of the model
    bool m_layingOut = false;
    int m_linkHoverColumn = -1;

    std::function<void(TrColumn &)> m_onCellClick;
    std::function<void(TrColumn &)> m_onTitleClick;
    std::function<void(TrColumn &)> m_onLinkClick;
    std::function<void(TGeneralEventArgs &)> m_onGeneralEvent;
    std::function<void(TGridCellParams &)> m_onGetCellParams;
    std::function<void(QPainter &, int, int, const QRect &, TGridDrawState)> m_onDrawTitleCellEnd;
    std::function<void(QPainter &, const QRect &, int, TrColumn &, TGridDrawState, const TGridRow &)>
        m_onDrawColumnCellEnd;
};
