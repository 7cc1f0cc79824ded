#include "platform/dataset/MemTable.h"

#include "platform/NameLookup.h"

#include <QHash>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{

struct FieldDef {
    QString name;
    FieldType type;
    int size;
    QString label;
    bool currency = false;
    MemField::TextParser onSetText;
};

// Bookmarks are unique across stores, so one held over a recreate never finds a new record.
MemBookmark newBookmark()
{
    static std::atomic<MemBookmark> next{1};
    return next++;
}

const QVariant &nullValue()
{
    static const QVariant v;
    return v;
}

} // namespace

struct MemTable::Row {
    MemBookmark id = 0;
    QVector<QVariant> v;
};

struct MemTable::Store {
    QVector<FieldDef> defs;
    std::vector<Row> rows;
    QList<MemTable *> cursors;
    mutable QHash<MemBookmark, int> index;
    mutable bool indexValid = true;

    int indexOf(MemBookmark id) const
    {
        if (!indexValid) {
            index.clear();
            index.reserve(int(rows.size()));
            for (int i = 0; i < int(rows.size()); ++i)
                index.insert(rows[size_t(i)].id, i);
            indexValid = true;
        }
        return index.value(id, -1);
    }
};

// What one change of the records means for one cursor.
struct MemTable::Change {
    enum Kind { Insert, Update, Remove, Clear } kind;
    int raw = -1;
    const Row *row = nullptr; // the new record for Insert and Update
    const MemTable *origin = nullptr;
};

struct MemTable::Pending {
    enum What { None, Inserted, Removed, Changed, Reset } what = None;
    int row = -1;
    bool visibleBefore = false;
    bool visibleAfter = false;
};

// ---------------------------------------------------------------------------
// MemField

QString MemField::name() const
{
    return m_table->m_store->defs[m_index].name;
}

FieldType MemField::type() const
{
    return m_table->m_store->defs[m_index].type;
}

int MemField::size() const
{
    const FieldDef &d = m_table->m_store->defs[m_index];
    return d.type == FieldType::String ? d.size : 0;
}

QString MemField::displayLabel() const
{
    const FieldDef &d = m_table->m_store->defs[m_index];
    return d.label.isEmpty() ? d.name : d.label;
}

void MemField::setDisplayLabel(const QString &label)
{
    m_table->m_store->defs[m_index].label = label;
}

bool MemField::currency() const
{
    return m_table->m_store->defs[m_index].currency;
}

void MemField::setCurrency(bool on)
{
    m_table->m_store->defs[m_index].currency = on;
}

bool MemField::isNull() const
{
    return !m_table->cell(m_index).isValid();
}

void MemField::clear()
{
    m_table->setCell(m_index, QVariant());
}

QString MemField::asString() const
{
    return MemTable::textOf(m_table->cell(m_index), type());
}

void MemField::setAsString(const QString &text)
{
    m_table->setCell(m_index, text);
}

qint64 MemField::asInteger() const
{
    const QVariant &v = m_table->cell(m_index);
    if (!v.isValid())
        return 0;
    switch (type()) {
    case FieldType::Integer:
        return v.toLongLong();
    case FieldType::Float:
        return qRound64(v.toDouble());
    case FieldType::String: {
        const QString t = v.toString().trimmed();
        if (t.isEmpty())
            return 0;
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (!ok)
            throw MemTableError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return n;
    }
    }
    return 0;
}

void MemField::setAsInteger(qint64 v)
{
    m_table->setCell(m_index, QVariant(v));
}

double MemField::asFloat() const
{
    const QVariant &v = m_table->cell(m_index);
    if (!v.isValid())
        return 0;
    if (type() == FieldType::String) {
        const QVariant d = MemTable::convert(v, FieldType::Float, 0, name());
        return d.isValid() ? d.toDouble() : 0.0;
    }
    return v.toDouble();
}

void MemField::setAsFloat(double v)
{
    m_table->setCell(m_index, QVariant(v));
}

QVariant MemField::value() const
{
    return m_table->cell(m_index);
}

void MemField::setValue(const QVariant &v)
{
    m_table->setCell(m_index, v);
}

void MemField::setOnSetText(TextParser parser)
{
    m_table->m_store->defs[m_index].onSetText = std::move(parser);
}

void MemField::setText(const QString &text)
{
    const TextParser &parser = m_table->m_store->defs[m_index].onSetText;
    m_table->setCell(m_index, parser ? parser(text) : QVariant(text));
}

QString MemField::displayText() const
{
    const QVariant &v = m_table->cell(m_index);
    if (v.isValid() && currency())
        return QLocale().toCurrencyString(v.toDouble());
    return MemTable::textOf(v, type());
}

// ---------------------------------------------------------------------------
// MemTable: values

QVariant MemTable::convert(const QVariant &v, FieldType type, int size, const QString &fieldName)
{
    Q_UNUSED(fieldName);
    if (!v.isValid() || v.isNull())
        return {};
    const int typeId = v.typeId();
    const bool isText = typeId == QMetaType::QString;
    switch (type) {
    case FieldType::Integer: {
        if (typeId == QMetaType::LongLong)
            return v;
        if (isText) {
            const QString t = v.toString().trimmed();
            if (t.isEmpty())
                return {};
            bool ok = false;
            const qint64 n = t.toLongLong(&ok);
            if (!ok)
                throw MemTableError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
            return QVariant(n);
        }
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return QVariant(qint64(qRound64(v.toDouble())));
        bool ok = false;
        const qint64 n = v.toLongLong(&ok);
        if (!ok)
            throw MemTableError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return QVariant(n);
    }
    case FieldType::Float: {
        if (typeId == QMetaType::Double && std::isfinite(v.toDouble()))
            return v;
        bool ok = false;
        double d = 0;
        if (isText) {
            const QString t = v.toString().trimmed();
            if (t.isEmpty())
                return {};
            d = QLocale::c().toDouble(t, &ok);
            if (!ok)
                d = QLocale().toDouble(t, &ok);
        } else {
            d = v.toDouble(&ok);
        }
        if (!ok || !std::isfinite(d))
            throw MemTableError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        return QVariant(d);
    }
    case FieldType::String: {
        if (isText && (size <= 0 || static_cast<const QString *>(v.constData())->size() <= size))
            return v;
        QString t = v.typeId() == QMetaType::Double ? QString::number(v.toDouble(), 'g', 15) : v.toString();
        if (size > 0 && t.size() > size)
            t.truncate(size);
        return QVariant(t);
    }
    }
    return {};
}

QString MemTable::textOf(const QVariant &v, FieldType type)
{
    if (!v.isValid())
        return {};
    switch (type) {
    case FieldType::Integer:
        return QString::number(v.toLongLong());
    case FieldType::Float:
        return QString::number(v.toDouble(), 'g', 15);
    case FieldType::String:
        return v.toString();
    }
    return {};
}

const QVariant &MemTable::cell(int field) const
{
    if (m_evalRow)
        return m_evalRow->v[field];
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return m_buffer[field];
    if (!m_active || m_pos < 0)
        return nullValue();
    return m_store->rows[size_t(m_pos)].v[field];
}

void MemTable::setCell(int field, const QVariant &v)
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        throw MemTableError(QStringLiteral("Dataset not in edit or insert mode"));
    const FieldDef &d = m_store->defs[field];
    m_buffer[field] = convert(v, d.type, d.size, d.name);
    if (m_state == DataSetState::Edit && m_disableCount == 0) {
        const int r = currentRow();
        if (r >= 0)
            emit rowChanged(r);
    }
}

// ---------------------------------------------------------------------------
// MemTable: structure

MemTable::MemTable(QObject *parent) : QObject(parent), m_store(std::make_shared<Store>())
{
    m_store->cursors.append(this);
}

MemTable::~MemTable()
{
    m_store->cursors.removeOne(this);
}

void MemTable::detachStore()
{
    if (m_store->cursors.size() == 1)
        return;
    auto fresh = std::make_shared<Store>();
    fresh->defs = m_store->defs;
    m_store->cursors.removeOne(this);
    m_store = fresh;
    m_store->cursors.append(this);
}

void MemTable::addFieldDef(const QString &name, FieldType type, int size)
{
    if (m_active)
        throw MemTableError(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (name.trimmed().isEmpty())
        throw MemTableError(QStringLiteral("Field name missing"));
    if (fieldIndex(name) >= 0)
        throw MemTableError(QStringLiteral("Duplicate field name '%1'").arg(name));
    detachStore();
    m_store->rows.clear();
    m_store->indexValid = false;
    m_store->defs.append(FieldDef{name, type, type == FieldType::String ? qMax(0, size) : 0, {}, false, {}});
}

void MemTable::clearFieldDefs()
{
    if (m_active)
        throw MemTableError(QStringLiteral("Cannot perform this operation on an open dataset"));
    detachStore();
    m_store->rows.clear();
    m_store->indexValid = false;
    m_store->defs.clear();
}

void MemTable::createDataSet()
{
    if (m_store->defs.isEmpty())
        throw MemTableError(QStringLiteral("Field definitions missing"));
    beginReset();
    m_buffer.clear();
    m_evalRow = nullptr;
    detachStore();
    m_store->rows.clear();
    m_store->index.clear();
    m_store->indexValid = true;
    m_active = true;
    m_state = DataSetState::Browse;
    m_pos = -1;
    m_bof = m_eof = true;
    m_visible.clear();
    m_visibleValid = false;
    endReset();
    emit stateChanged(m_state);
    notifyCurrent();
}

void MemTable::open()
{
    if (m_active)
        return;
    if (m_store->defs.isEmpty())
        throw MemTableError(QStringLiteral("Field definitions missing"));
    beginReset();
    m_active = true;
    m_state = DataSetState::Browse;
    m_visibleValid = false;
    try {
        positionOnFirstVisible();
    } catch (...) {
        endReset();
        throw;
    }
    endReset();
    emit stateChanged(m_state);
    notifyCurrent();
}

void MemTable::close()
{
    if (!m_active)
        return;
    beginReset();
    m_buffer.clear();
    m_active = false;
    m_state = DataSetState::Inactive;
    m_pos = -1;
    m_bof = m_eof = true;
    m_visible.clear();
    m_visibleValid = false;
    endReset();
    emit stateChanged(m_state);
    notifyCurrent();
}

bool MemTable::active() const
{
    return m_active;
}

void MemTable::emptyDataSet()
{
    checkActive();
    if (m_state != DataSetState::Browse)
        cancel();
    storeClear();
}

std::unique_ptr<MemTable> MemTable::clone(QObject *parent)
{
    checkActive();
    auto c = std::make_unique<MemTable>(parent);
    c->m_store->cursors.removeOne(c.get());
    c->m_store = m_store;
    m_store->cursors.append(c.get());
    c->m_active = true;
    c->m_state = DataSetState::Browse;
    if (c->visibleCount() > 0) {
        c->m_pos = c->rawOfRow(0);
        c->m_eof = false;
    }
    c->m_lastRow = c->currentRow();
    return c;
}

// ---------------------------------------------------------------------------
// MemTable: cursor

void MemTable::checkActive() const
{
    if (!m_active)
        throw MemTableError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void MemTable::checkBrowseMode()
{
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        post();
}

bool MemTable::passes(const Row &row) const
{
    if (!m_filtered || !m_onFilter)
        return true;
    const Row *saved = m_evalRow;
    m_evalRow = &row;
    struct Restore {
        const MemTable *t;
        const Row *saved;
        ~Restore() { t->m_evalRow = saved; }
    } restore{this, saved};
    return m_onFilter(const_cast<MemTable &>(*this));
}

void MemTable::ensureVisible() const
{
    if (!m_filtered || !m_onFilter || m_visibleValid)
        return;
    std::vector<int> vis;
    vis.reserve(m_store->rows.size());
    for (int i = 0; i < int(m_store->rows.size()); ++i)
        if (passes(m_store->rows[size_t(i)]))
            vis.push_back(i);
    m_visible.swap(vis);
    m_visibleValid = true;
}

int MemTable::visibleCount() const
{
    if (!m_active)
        return 0;
    if (!m_filtered || !m_onFilter)
        return int(m_store->rows.size());
    ensureVisible();
    return int(m_visible.size());
}

int MemTable::rawOfRow(int row) const
{
    if (row < 0 || row >= visibleCount())
        return -1;
    if (!m_filtered || !m_onFilter)
        return row;
    return m_visible[size_t(row)];
}

int MemTable::rowOfRaw(int raw) const
{
    if (!m_active || raw < 0 || raw >= int(m_store->rows.size()))
        return -1;
    if (!m_filtered || !m_onFilter)
        return raw;
    ensureVisible();
    const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), raw);
    if (it == m_visible.end() || *it != raw)
        return -1;
    return int(it - m_visible.begin());
}

void MemTable::moveToRaw(int raw)
{
    m_pos = raw;
    m_bof = false;
    m_eof = false;
    notifyCurrent();
}

int MemTable::currentRow() const
{
    return m_pos < 0 ? -1 : rowOfRaw(m_pos);
}

// Onto the first visible record, or onto none with bof and eof when there is none; the
// cursor is already on none if building the view throws.
void MemTable::positionOnFirstVisible()
{
    m_pos = -1;
    m_bof = m_eof = true;
    if (visibleCount() > 0) {
        m_pos = rawOfRow(0);
        m_eof = false;
    }
}

void MemTable::first()
{
    checkBrowseMode();
    if (visibleCount() == 0) {
        m_pos = -1;
        m_eof = true;
    } else {
        m_pos = rawOfRow(0);
        m_eof = false;
    }
    m_bof = true;
    notifyCurrent();
}

void MemTable::last()
{
    checkBrowseMode();
    const int n = visibleCount();
    if (n == 0) {
        m_pos = -1;
        m_bof = true;
    } else {
        m_pos = rawOfRow(n - 1);
        m_bof = false;
    }
    m_eof = true;
    notifyCurrent();
}

void MemTable::next()
{
    checkBrowseMode();
    const int r = currentRow();
    if (r + 1 < visibleCount()) {
        m_pos = rawOfRow(r + 1);
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
    notifyCurrent();
}

void MemTable::prior()
{
    checkBrowseMode();
    const int r = currentRow();
    if (r > 0) {
        m_pos = rawOfRow(r - 1);
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
    notifyCurrent();
}

bool MemTable::eof() const
{
    return m_eof || visibleCount() == 0;
}

bool MemTable::bof() const
{
    return m_bof || visibleCount() == 0;
}

int MemTable::recNo() const
{
    if (m_state == DataSetState::Insert)
        return 0;
    return currentRow() + 1;
}

void MemTable::setRecNo(int n)
{
    checkBrowseMode();
    const int count = visibleCount();
    if (count == 0)
        return;
    moveToRaw(rawOfRow(qBound(1, n, count) - 1));
}

int MemTable::recordCount() const
{
    return visibleCount();
}

bool MemTable::isEmpty() const
{
    return visibleCount() == 0;
}

// ---------------------------------------------------------------------------
// MemTable: editing

DataSetState MemTable::state() const
{
    return m_state;
}

void MemTable::setState(DataSetState s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void MemTable::append()
{
    checkBrowseMode();
    m_buffer = QVector<QVariant>(m_store->defs.size());
    m_insertBefore = -1;
    setState(DataSetState::Insert);
}

void MemTable::insert()
{
    checkBrowseMode();
    m_buffer = QVector<QVariant>(m_store->defs.size());
    m_insertBefore = m_pos < 0 ? 0 : m_pos;
    setState(DataSetState::Insert);
}

void MemTable::edit()
{
    checkActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (currentRow() < 0) {
        if (visibleCount() == 0) {
            append();
            return;
        }
        throw MemTableError(QStringLiteral("No current record"));
    }
    const Row &row = m_store->rows[size_t(m_pos)];
    m_buffer = row.v;
    m_editId = row.id;
    setState(DataSetState::Edit);
}

void MemTable::post()
{
    checkActive();
    if (m_state == DataSetState::Insert) {
        Row row{newBookmark(), m_buffer};
        const int size = int(m_store->rows.size());
        const int raw = m_insertBefore < 0 || m_insertBefore > size ? size : m_insertBefore;
        // Browse before the store change, so views read the stored record, not the buffer.
        m_state = DataSetState::Browse;
        m_buffer.clear();
        try {
            storeInsert(raw, std::move(row));
        } catch (...) {
            emit stateChanged(m_state);
            throw;
        }
        if (rowOfRaw(raw) >= 0) {
            m_pos = raw;
            m_bof = m_eof = false;
        }
        emit stateChanged(m_state);
        notifyCurrent();
    } else if (m_state == DataSetState::Edit) {
        const int raw = m_store->indexOf(m_editId);
        const QVector<QVariant> values = m_buffer;
        m_state = DataSetState::Browse;
        m_buffer.clear();
        if (raw < 0) {
            emit stateChanged(m_state);
            throw MemTableError(QStringLiteral("Record not found or changed by another user"));
        }
        try {
            storeUpdate(raw, values);
        } catch (...) {
            emit stateChanged(m_state);
            throw;
        }
        emit stateChanged(m_state);
        notifyCurrent();
    }
}

void MemTable::cancel()
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    const bool wasEdit = m_state == DataSetState::Edit;
    m_buffer.clear();
    setState(DataSetState::Browse);
    if (wasEdit && m_disableCount == 0) {
        const int r = currentRow();
        if (r >= 0)
            emit rowChanged(r);
    }
    notifyCurrent();
}

void MemTable::deleteRecord()
{
    checkActive();
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (m_state == DataSetState::Edit)
        cancel();
    if (currentRow() < 0)
        throw MemTableError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    storeRemove(m_pos);
    notifyCurrent();
}

// ---------------------------------------------------------------------------
// MemTable: fields

int MemTable::fieldCount() const
{
    return m_store->defs.size();
}

MemField MemTable::fields(int i)
{
    if (i < 0 || i >= m_store->defs.size())
        throw MemTableError(QStringLiteral("Field index out of range"));
    return MemField(this, i);
}

MemField MemTable::fieldByName(QAnyStringView name)
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw MemTableError(QStringLiteral("Field '%1' not found").arg(name.toString()));
    return MemField(this, i);
}

MemField MemTable::findField(QAnyStringView name)
{
    const int i = fieldIndex(name);
    return i < 0 ? MemField() : MemField(this, i);
}

int MemTable::fieldIndex(QAnyStringView name) const
{
    const auto &defs = m_store->defs;
    // Callers nearly always spell a name as it was defined: that match costs no case folding,
    // and since names are unique regardless of case it gives the same answer.
    for (int i = 0; i < defs.size(); ++i)
        if (namelookup::sameSpelling(defs[i].name, name))
            return i;
    for (int i = 0; i < defs.size(); ++i)
        if (QAnyStringView::compare(defs[i].name, name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QStringList MemTable::fieldNames() const
{
    QStringList names;
    for (const FieldDef &d : m_store->defs)
        names.append(d.name);
    return names;
}

// ---------------------------------------------------------------------------
// MemTable: search and bookmarks

bool MemTable::locate(const QString &fieldName, const QVariant &value)
{
    checkBrowseMode();
    const MemField f = fieldByName(fieldName);
    const FieldDef &d = m_store->defs[f.index()];
    QVariant wanted;
    try {
        // The stored form of the value, uncut: a longer text never equals a stored one.
        wanted = convert(value, d.type, 0, d.name);
    } catch (const MemTableError &) {
        return false;
    }
    const int n = visibleCount();
    for (int r = 0; r < n; ++r) {
        const QVariant &v = m_store->rows[size_t(rawOfRow(r))].v[f.index()];
        bool equal = false;
        if (!wanted.isValid() || !v.isValid())
            equal = wanted.isValid() == v.isValid();
        else if (d.type == FieldType::Integer)
            equal = v.toLongLong() == wanted.toLongLong();
        else if (d.type == FieldType::Float)
            equal = v.toDouble() == wanted.toDouble();
        else
            equal = v.toString() == wanted.toString();
        if (equal) {
            moveToRaw(rawOfRow(r));
            return true;
        }
    }
    return false;
}

bool MemTable::bookmarkExists(MemBookmark b) const
{
    return b != 0 && m_store->indexOf(b) >= 0;
}

int MemTable::compareBookmarks(MemBookmark a, MemBookmark b) const
{
    const int ra = a == 0 ? -1 : m_store->indexOf(a);
    const int rb = b == 0 ? -1 : m_store->indexOf(b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

MemBookmark MemTable::bookmark() const
{
    if (!m_active || m_pos < 0)
        return 0;
    return m_store->rows[size_t(m_pos)].id;
}

void MemTable::gotoBookmark(MemBookmark b)
{
    checkBrowseMode();
    const int raw = b == 0 ? -1 : m_store->indexOf(b);
    if (raw < 0 || rowOfRaw(raw) < 0)
        throw MemTableError(QStringLiteral("Record not found"));
    moveToRaw(raw);
}

bool MemTable::bookmarkValid(MemBookmark b) const
{
    if (!m_active || b == 0)
        return false;
    const int raw = m_store->indexOf(b);
    return raw >= 0 && rowOfRaw(raw) >= 0;
}

// ---------------------------------------------------------------------------
// MemTable: filter

void MemTable::setOnFilterRecord(std::function<bool(MemTable &)> accept)
{
    if (m_active && m_filtered) {
        checkBrowseMode();
        m_onFilter = std::move(accept);
        filterChanged();
    } else {
        m_onFilter = std::move(accept);
        m_visibleValid = false;
    }
}

bool MemTable::hasOnFilterRecord() const
{
    return bool(m_onFilter);
}

bool MemTable::filtered() const
{
    return m_filtered;
}

void MemTable::setFiltered(bool on)
{
    if (m_filtered == on)
        return;
    if (m_active)
        checkBrowseMode();
    m_filtered = on;
    if (m_active)
        filterChanged();
    else
        m_visibleValid = false;
}

void MemTable::filterChanged()
{
    beginReset();
    m_visibleValid = false;
    m_visible.clear();
    try {
        positionOnFirstVisible();
    } catch (...) {
        // A failing filter shows nothing rather than records it never accepted.
        m_visible.clear();
        m_visibleValid = true;
        endReset();
        notifyCurrent();
        throw;
    }
    endReset();
    notifyCurrent();
}

// ---------------------------------------------------------------------------
// MemTable: views

void MemTable::disableControls()
{
    ++m_disableCount;
}

void MemTable::enableControls()
{
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    if (m_pendingReset) {
        m_pendingReset = false;
        emit aboutToReset();
        emit reset();
    }
    m_lastRow = -2; // views may have missed cursor moves: tell them once
    notifyCurrent();
}

bool MemTable::controlsDisabled() const
{
    return m_disableCount > 0;
}

void MemTable::notifyCurrent()
{
    if (m_disableCount > 0)
        return;
    const int r = currentRow();
    if (r != m_lastRow) {
        m_lastRow = r;
        emit currentRowChanged(r);
    }
}

void MemTable::beginReset()
{
    if (m_disableCount > 0)
        m_pendingReset = true;
    else
        emit aboutToReset();
}

void MemTable::endReset()
{
    if (m_disableCount == 0) {
        emit reset();
        m_lastRow = -2;
    }
}

QVariant MemTable::valueAt(int row, int field) const
{
    if (field < 0 || field >= m_store->defs.size())
        return {};
    const int raw = rawOfRow(row);
    if (raw < 0)
        return {};
    if (m_state == DataSetState::Edit && raw == m_pos)
        return m_buffer[field];
    return m_store->rows[size_t(raw)].v[field];
}

QString MemTable::stringAt(int row, int field) const
{
    const QVariant v = valueAt(row, field);
    return v.isValid() ? textOf(v, m_store->defs[field].type) : QString();
}

QString MemTable::displayTextAt(int row, int field) const
{
    const QVariant v = valueAt(row, field);
    if (!v.isValid())
        return {};
    const FieldDef &d = m_store->defs[field];
    if (d.currency)
        return QLocale().toCurrencyString(v.toDouble());
    switch (d.type) {
    case FieldType::Integer:
        return QLocale().toString(v.toLongLong());
    case FieldType::Float:
        return QLocale().toString(v.toDouble(), 'f', QLocale::FloatingPointShortest);
    case FieldType::String:
        break;
    }
    return textOf(v, d.type);
}

MemBookmark MemTable::bookmarkAt(int row) const
{
    const int raw = rawOfRow(row);
    return raw < 0 ? 0 : m_store->rows[size_t(raw)].id;
}

int MemTable::rowOfBookmark(MemBookmark b) const
{
    if (!m_active || b == 0)
        return -1;
    return rowOfRaw(m_store->indexOf(b));
}

// ---------------------------------------------------------------------------
// MemTable: changes of the shared records

void MemTable::prepare(const Change &c, Pending &p) const
{
    p = Pending{};
    if (!m_active)
        return;
    const bool filtering = m_filtered && m_onFilter;
    switch (c.kind) {
    case Change::Insert:
        if (!filtering) {
            p.what = Pending::Inserted;
            p.row = c.raw;
        } else {
            ensureVisible();
            p.visibleAfter = passes(*c.row);
            if (p.visibleAfter) {
                p.what = Pending::Inserted;
                p.row = int(std::lower_bound(m_visible.begin(), m_visible.end(), c.raw) - m_visible.begin());
            }
        }
        break;
    case Change::Update:
        if (!filtering) {
            p.what = Pending::Changed;
            p.row = c.raw;
        } else {
            ensureVisible();
            p.row = rowOfRaw(c.raw);
            p.visibleBefore = p.row >= 0;
            p.visibleAfter = passes(*c.row);
            if (p.visibleBefore && p.visibleAfter) {
                p.what = Pending::Changed;
            } else if (p.visibleBefore) {
                p.what = Pending::Removed;
            } else if (p.visibleAfter) {
                p.what = Pending::Inserted;
                p.row = int(std::lower_bound(m_visible.begin(), m_visible.end(), c.raw) - m_visible.begin());
            }
        }
        break;
    case Change::Remove:
        p.row = rowOfRaw(c.raw);
        p.visibleBefore = p.row >= 0;
        if (p.visibleBefore)
            p.what = Pending::Removed;
        break;
    case Change::Clear:
        p.what = Pending::Reset;
        break;
    }
}

void MemTable::about(const Pending &p)
{
    if (p.what == Pending::None || p.what == Pending::Changed)
        return;
    if (m_disableCount > 0) {
        m_pendingReset = true;
        return;
    }
    if (p.what == Pending::Inserted)
        emit rowAboutToBeInserted(p.row);
    else if (p.what == Pending::Removed)
        emit rowAboutToBeRemoved(p.row);
    else
        emit aboutToReset();
}

void MemTable::finish(const Change &c, const Pending &p)
{
    if (!m_active)
        return;
    const bool filtering = m_filtered && m_onFilter;
    switch (c.kind) {
    case Change::Insert:
        if (filtering) {
            for (int &v : m_visible)
                if (v >= c.raw)
                    ++v;
            if (p.visibleAfter)
                m_visible.insert(m_visible.begin() + p.row, c.raw);
        }
        if (m_pos >= c.raw)
            ++m_pos;
        break;
    case Change::Update:
        if (filtering) {
            if (p.visibleBefore && !p.visibleAfter)
                m_visible.erase(m_visible.begin() + p.row);
            else if (!p.visibleBefore && p.visibleAfter)
                m_visible.insert(m_visible.begin() + p.row, c.raw);
            if (m_pos == c.raw && !p.visibleAfter) {
                // The record left this cursor's view: go on to its neighbour.
                const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), c.raw);
                if (it != m_visible.end())
                    m_pos = *it;
                else if (!m_visible.empty())
                    m_pos = m_visible.back(), m_eof = true;
                else
                    m_pos = -1, m_bof = m_eof = true;
            }
        }
        break;
    case Change::Remove: {
        if (filtering) {
            if (p.visibleBefore)
                m_visible.erase(m_visible.begin() + p.row);
            for (int &v : m_visible)
                if (v > c.raw)
                    --v;
        }
        if (m_pos > c.raw) {
            --m_pos;
        } else if (m_pos == c.raw) {
            // The current record is gone: the following one takes its place, or the
            // new last one with eof set, so "while not eof: delete or next" ends.
            const int n = visibleCount();
            int row = -1;
            if (filtering) {
                const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), c.raw);
                row = it == m_visible.end() ? -1 : int(it - m_visible.begin());
            } else {
                row = c.raw < n ? c.raw : -1;
            }
            if (row >= 0) {
                m_pos = rawOfRow(row);
                m_bof = m_eof = false;
            } else if (n > 0) {
                m_pos = rawOfRow(n - 1);
                m_bof = false;
                m_eof = true;
            } else {
                m_pos = -1;
                m_bof = m_eof = true;
            }
        }
        break;
    }
    case Change::Clear:
        m_pos = -1;
        m_bof = m_eof = true;
        m_visible.clear();
        m_visibleValid = filtering;
        if (m_state == DataSetState::Edit) {
            m_buffer.clear();
            m_state = DataSetState::Browse;
            emit stateChanged(m_state);
        }
        break;
    }

    if (m_disableCount > 0) {
        if (p.what != Pending::None)
            m_pendingReset = true;
        return;
    }
    switch (p.what) {
    case Pending::Inserted:
        emit rowInserted(p.row);
        break;
    case Pending::Removed:
        emit rowRemoved(p.row);
        break;
    case Pending::Changed:
        emit rowChanged(p.row);
        break;
    case Pending::Reset:
        emit reset();
        m_lastRow = -2;
        break;
    case Pending::None:
        break;
    }
    if (c.origin != this)
        notifyCurrent();
}

void MemTable::storeInsert(int raw, Row row)
{
    const QList<MemTable *> cursors = m_store->cursors;
    std::vector<Pending> pending(size_t(cursors.size()));
    const Change c{Change::Insert, raw, &row, this};
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->prepare(c, pending[size_t(i)]);
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->about(pending[size_t(i)]);
    auto &rows = m_store->rows;
    const bool atEnd = raw == int(rows.size());
    const MemBookmark id = row.id;
    rows.insert(rows.begin() + raw, std::move(row));
    if (atEnd && m_store->indexValid)
        m_store->index.insert(id, raw);
    else
        m_store->indexValid = false;
    const Change done{Change::Insert, raw, &rows[size_t(raw)], this};
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->finish(done, pending[size_t(i)]);
}

void MemTable::storeUpdate(int raw, const QVector<QVariant> &values)
{
    const QList<MemTable *> cursors = m_store->cursors;
    std::vector<Pending> pending(size_t(cursors.size()));
    const Row newRow{m_store->rows[size_t(raw)].id, values};
    const Change c{Change::Update, raw, &newRow, this};
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->prepare(c, pending[size_t(i)]);
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->about(pending[size_t(i)]);
    m_store->rows[size_t(raw)].v = values;
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->finish(c, pending[size_t(i)]);
}

void MemTable::storeRemove(int raw)
{
    const QList<MemTable *> cursors = m_store->cursors;
    std::vector<Pending> pending(size_t(cursors.size()));
    const Change c{Change::Remove, raw, nullptr, this};
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->prepare(c, pending[size_t(i)]);
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->about(pending[size_t(i)]);
    auto &rows = m_store->rows;
    const MemBookmark id = rows[size_t(raw)].id;
    rows.erase(rows.begin() + raw);
    if (raw == int(rows.size()) && m_store->indexValid)
        m_store->index.remove(id);
    else
        m_store->indexValid = false;
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->finish(c, pending[size_t(i)]);
}

void MemTable::storeClear()
{
    const QList<MemTable *> cursors = m_store->cursors;
    std::vector<Pending> pending(size_t(cursors.size()));
    const Change c{Change::Clear, -1, nullptr, this};
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->prepare(c, pending[size_t(i)]);
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->about(pending[size_t(i)]);
    m_store->rows.clear();
    m_store->index.clear();
    m_store->indexValid = true;
    for (int i = 0; i < cursors.size(); ++i)
        cursors[i]->finish(c, pending[size_t(i)]);
    notifyCurrent();
}
