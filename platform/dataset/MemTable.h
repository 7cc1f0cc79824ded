#pragma once
// In-memory table with a cursor, used for the working sets the grids show: ordered
// field definitions, nullable values, a cursor with Delphi data-set semantics
// (bof/eof, edit buffer, bookmarks), record filters and clones sharing one store.
#include <QAnyStringView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

enum class FieldType { Integer, Float, String };
enum class DataSetState { Inactive, Browse, Edit, Insert };

/// Failure of a table operation (missing field, bad value, wrong state).
class MemTableError : public std::runtime_error
{
public:
    explicit MemTableError(const QString &msg) : std::runtime_error(msg.toStdString()), m_msg(msg) {}
    /// The message as shown to the operator.
    QString message() const { return m_msg; }

private:
    QString m_msg;
};

/// Identifies one record; never reused within the process; 0 is no record.
using MemBookmark = quint64;

class MemTable;

/// Accessor to one field of its table's current record (the edit buffer while editing).
/// Cheap to copy; stays usable while the table keeps its field definitions.
class MemField
{
public:
    MemField() = default;
    /// False for the result of findField() on a missing name.
    bool isValid() const { return m_table != nullptr; }
    explicit operator bool() const { return isValid(); }

    QString name() const;
    FieldType type() const;
    /// Maximum length in characters of a text field; 0 for other kinds.
    int size() const;
    /// Position in the table's field list, from 0.
    int index() const { return m_index; }
    /// Caption a grid uses when its column sets none (the field name by default).
    QString displayLabel() const;
    void setDisplayLabel(const QString &label);
    /// A currency field shows its value in the locale's currency format.
    bool currency() const;
    void setCurrency(bool on);

    bool isNull() const;
    /// Sets the field to null.
    void clear();
    /// Plain text of the value; empty for null.
    QString asString() const;
    /// Empty text sets null; numbers are parsed (MemTableError when not a number); text is cut to size.
    void setAsString(const QString &text);
    /// 0 for null or empty text; floats are rounded; other text is parsed (MemTableError when not a number).
    qint64 asInteger() const;
    void setAsInteger(qint64 v);
    /// 0 for null.
    double asFloat() const;
    void setAsFloat(double v);
    /// The stored value (qint64, double or QString), an invalid QVariant for null.
    QVariant value() const;
    /// Converts to the field's kind; an invalid or null QVariant sets null.
    void setValue(const QVariant &v);
    /// Text for export: currency fields in the locale's currency format, other numbers plain
    /// (exports strip commas, which would corrupt a locale's decimal comma).
    QString displayText() const;

    /// Turns text an operator typed into the value to store; throws MemTableError to refuse it.
    using TextParser = std::function<QVariant(const QString &text)>;
    /// Sets the field's parser for typed text (kept with the field definitions).
    void setOnSetText(TextParser parser);
    /// Writes text as an operator typed it: through the field's parser when it has one, else
    /// as setValue() does.
    void setText(const QString &text);

private:
    friend class MemTable;
    MemField(MemTable *table, int index) : m_table(table), m_index(index) {}
    MemTable *m_table = nullptr;
    int m_index = -1;
};

/// The in-memory table and its cursor. Clones share the records and field
/// definitions and keep their own position, filter and state.
///
/// Views follow it through the signals; rows are numbered from 0 among the
/// records that pass this cursor's filter. While controls are disabled no row
/// signal is sent; the last enableControls() sends one reset if anything changed
/// and then the current row.
class MemTable : public QObject
{
    Q_OBJECT
public:
    explicit MemTable(QObject *parent = nullptr);
    ~MemTable() override;

    // Structure. Field definitions change only while the table is closed, and changing
    // them drops the records (clones keep the old ones).
    void addFieldDef(const QString &name, FieldType type, int size = 0);
    void clearFieldDefs();
    /// Opens the table empty from its field definitions; clones keep the old records.
    void createDataSet();
    /// Opens with the records it holds (created empty on first open).
    void open();
    void close();
    bool active() const;
    /// Deletes every record, keeping the table open.
    void emptyDataSet();
    /// A second cursor on the same records, on the first record, unfiltered.
    std::unique_ptr<MemTable> clone(QObject *parent = nullptr);

    // Cursor. Moving while editing posts the edit first.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    /// 1-based position among the visible records; 0 when there is none.
    int recNo() const;
    /// Moves to the n-th visible record, clamped to the records there are.
    void setRecNo(int n);
    /// Number of records that pass the filter.
    int recordCount() const;
    bool isEmpty() const;

    // Editing.
    /// Starts a new record to be added at the end on post().
    void append();
    /// Starts a new record to be added before the current one on post().
    void insert();
    /// Edits the current record (starts an insert when there is none).
    void edit();
    /// Writes the edit buffer; the cursor stays on the written record.
    void post();
    /// Discards the edit buffer.
    void cancel();
    /// Deletes the current record and moves to the next (to the new last one, with eof set, after the last).
    void deleteRecord();
    DataSetState state() const;

    // Fields.
    int fieldCount() const;
    /// Field by position; MemTableError when out of range.
    MemField fields(int i);
    /// Field by name (case-insensitive); MemTableError "Field 'X' not found" when missing.
    MemField fieldByName(QAnyStringView name);
    /// Field by name (case-insensitive); an invalid MemField when missing.
    MemField findField(QAnyStringView name);
    /// Index of the named field (case-insensitive), -1 when missing.
    int fieldIndex(QAnyStringView name) const;
    QStringList fieldNames() const;

    // Search and bookmarks.
    /// Moves to the first visible record whose field equals value (exact, case-sensitive;
    /// an invalid QVariant finds null). Returns false and stays put when there is none.
    bool locate(const QString &fieldName, const QVariant &value);
    /// The current record's bookmark, 0 when there is none.
    MemBookmark bookmark() const;
    /// MemTableError when the record is gone or filtered out.
    void gotoBookmark(MemBookmark b);
    /// True while the record exists and passes this cursor's filter.
    bool bookmarkValid(MemBookmark b) const;
    /// True while the record exists, whether this cursor's filter shows it or not.
    bool bookmarkExists(MemBookmark b) const;
    /// Orders two bookmarks by the records' positions: negative, 0 or positive.
    /// Bookmarks of records that are gone come first.
    int compareBookmarks(MemBookmark a, MemBookmark b) const;

    // Filter.
    /// Decides per record whether it is visible; reads the record through the fields of
    /// the table passed in. Takes effect while filtered() is true.
    void setOnFilterRecord(std::function<bool(MemTable &)> accept);
    bool hasOnFilterRecord() const;
    bool filtered() const;
    /// Switching the filter (or its callback while filtered) moves to the first record.
    void setFiltered(bool on);

    // Views.
    /// Nested: views are not told of changes until the matching last enableControls().
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;
    /// 0-based visible row of the cursor, -1 when there is none.
    int currentRow() const;
    /// Value of a field in a visible row without moving the cursor (invalid when out of range or null).
    QVariant valueAt(int row, int field) const;
    /// Plain text (as asString) of a field in a visible row without moving the cursor.
    QString stringAt(int row, int field) const;
    /// Text of a grid cell in a visible row without moving the cursor: numbers in the locale's
    /// format (decimal and group separators), currency fields in its currency format.
    QString displayTextAt(int row, int field) const;
    /// Bookmark of a visible row, 0 when out of range.
    MemBookmark bookmarkAt(int row) const;
    /// Visible row of a record, -1 when gone or filtered out.
    int rowOfBookmark(MemBookmark b) const;

signals:
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    /// Values of a visible row changed.
    void rowChanged(int row);
    /// Everything may change: records, fields, filter, open state.
    void aboutToReset();
    void reset();
    /// The cursor moved to another visible row (-1 for none).
    void currentRowChanged(int row);
    void stateChanged(DataSetState state);

private:
    friend class MemField;
    struct Store;
    struct Row;
    struct Pending;

    const QVariant &cell(int field) const;
    void setCell(int field, const QVariant &v);
    static QVariant convert(const QVariant &v, FieldType type, int size, const QString &fieldName);
    static QString textOf(const QVariant &v, FieldType type);

    void checkActive() const;
    void checkBrowseMode();
    void ensureVisible() const;
    bool passes(const Row &row) const;
    int visibleCount() const;
    int rawOfRow(int row) const;
    int rowOfRaw(int raw) const;
    void moveToRaw(int raw);
    void positionOnFirstVisible();
    void setState(DataSetState s);
    void notifyCurrent();
    void beginReset();
    void endReset();
    void filterChanged();

    // Every change of the records runs through one of these, which tell every cursor
    // on the store before and after, so each keeps its position and views in step.
    void storeInsert(int raw, Row row);
    void storeUpdate(int raw, const QVector<QVariant> &values);
    void storeRemove(int raw);
    void storeClear();
    struct Change;
    void prepare(const Change &c, Pending &p) const;
    void about(const Pending &p);
    void finish(const Change &c, const Pending &p);
    void detachStore();

    std::shared_ptr<Store> m_store;
    bool m_active = false;
    DataSetState m_state = DataSetState::Inactive;
    int m_pos = -1; // raw index of the current record
    bool m_bof = true;
    bool m_eof = true;
    QVector<QVariant> m_buffer;
    MemBookmark m_editId = 0;
    int m_insertBefore = -1; // raw index for insert(), -1 appends
    mutable const Row *m_evalRow = nullptr;
    std::function<bool(MemTable &)> m_onFilter;
    bool m_filtered = false;
    mutable std::vector<int> m_visible; // raw indices passing the filter
    mutable bool m_visibleValid = false;
    int m_disableCount = 0;
    bool m_pendingReset = false;
    int m_lastRow = -1;
};
