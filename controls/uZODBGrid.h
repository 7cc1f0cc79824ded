#pragma once
// The shared library's data grid: TrDBGrid with the house look and the keyboard
// commands quick filter (F3), select all (Ctrl+A), copy rows to the clipboard (F11)
// and export to CSV (F12); a one-call fill column (FixedColumn) and the identifiers
// of the current and selected rows (Bookmarks over IDColumn).
#include "controls/frm_gridFilter.h"
#include "controls/rDBGrid.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class TZODBGrid;

/// Walks the identifiers of a ";"-separated list; starts before the first.
class TBookmarkEnumerator
{
public:
    explicit TBookmarkEnumerator(const QString &aList);
    /// Advances; false after the last identifier.
    bool MoveNext();
    /// The identifier at the position, 0 for text that is not a whole number.
    int GetCurrent() const;
    int Current() const { return GetCurrent(); }

private:
    QString fIDList;
    int fPos = -1;
};

/// The identifiers (IDColumn values) of the grid's current record and selected rows,
/// each once, ordered as text. Usable in a range-for: `for (int id : grid.Bookmarks())`.
class TBookmarks
{
public:
    explicit TBookmarks(TZODBGrid *owner) : fZODBGrid(owner) {}
    /// A new enumerator over the identifiers as they are now; the caller owns it.
    std::unique_ptr<TBookmarkEnumerator> GetEnumerator() const;

    class iterator
    {
    public:
        iterator() = default;
        explicit iterator(std::shared_ptr<TBookmarkEnumerator> e) : m_e(std::move(e)) { advance(); }
        int operator*() const { return m_e->Current(); }
        iterator &operator++()
        {
            advance();
            return *this;
        }
        bool operator==(const iterator &o) const { return m_e == o.m_e; }
        bool operator!=(const iterator &o) const { return m_e != o.m_e; }

    private:
        void advance()
        {
            if (m_e && !m_e->MoveNext())
                m_e.reset();
        }
        std::shared_ptr<TBookmarkEnumerator> m_e;
    };
    iterator begin() const { return iterator(std::shared_ptr<TBookmarkEnumerator>(GetEnumerator())); }
    iterator end() const { return iterator(); }

private:
    TZODBGrid *fZODBGrid; // not owned
};

class TZODBGrid : public TrDBGrid
{
    Q_OBJECT
public:
    explicit TZODBGrid(QWidget *aOwner = nullptr);
    ~TZODBGrid() override;

    /// The field (upper case) of the one column that takes the width left; every other
    /// column keeps its width. Empty leaves the column setup unchanged.
    QString FixedColumn() const { return fFixedColumn; }
    void setFixedColumn(const QString &value);
    /// Name of the integer field that identifies a record.
    QString IDColumn() const { return fIDColumn; }
    void setIDColumn(const QString &value) { fIDColumn = value; }
    /// The current row counted with the title row (1 = first data row).
    int Row() const { return row(); }
    void setRow(int r) { TrDBGrid::setRow(r); }
    const TBookmarks &Bookmarks() const { return *fBookmarks; }
    int DefaultRowHeight() const { return defaultRowHeight(); }
    void setDefaultRowHeight(int h) { TrDBGrid::setDefaultRowHeight(h); }

    /// Closes the filter window the grid refers to, which removes the filter.
    void CloseFilterForm();
    /// Closes every filter window opened on this grid, which removes the filter.
    void CloseAllFilterForms();
    /// The filter window opened last and not yet closed, or null.
    TfmGridFilter *filterForm() const { return fFilterForm; }

    // The keyboard commands, callable directly.
    /// F3: opens a new filter window for this grid.
    TfmGridFilter *ShowFilterForm();
    /// Ctrl+A: marks every record selected; leaves the cursor on the last one.
    void SelectAllRows();
    /// F11: the title line and the selected rows (or the current one) as tab-separated text.
    void CopyToClipboard();
    /// F12: every record (that passes the filter) to a CSV file chosen in the save dialog. A
    /// field holding the separator, a double quote or a line break is quoted (inner quotes
    /// doubled); a text cell starting with "=", "+", "-", "@", a tab or a carriage return is
    /// written with a "'" before it.
    void ExportToCSV(const QString &separator = QStringLiteral(","));

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class TBookmarks;
    friend class TfmGridFilter;
    /// Takes part in copy and export: width above 0, visible, and a field of the table.
    bool eligible(const TrColumn &c) const;

    QString fFixedColumn;
    QString fIDColumn;
    QPointer<TfmGridFilter> fFilterForm;
    QList<QPointer<TfmGridFilter>> fOpenFilterForms; // every window still open, closed with the grid
    std::unique_ptr<TBookmarks> fBookmarks;
};
