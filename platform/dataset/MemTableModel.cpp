#include "platform/dataset/MemTableModel.h"

#include <QLocale>

MemTableModel::MemTableModel(MemTable *table, QObject *parent) : QAbstractTableModel(parent), m_table(table)
{
    resolveColumns();
    m_rows = m_table ? m_table->recordCount() : 0;
    if (!m_table)
        return;
    connect(m_table, &MemTable::aboutToReset, this, [this] {
        if (!m_resetting) {
            m_resetting = true;
            beginResetModel();
        }
    });
    connect(m_table, &MemTable::reset, this, [this] {
        if (!m_resetting)
            beginResetModel();
        resolveColumns();
        m_rows = m_table ? m_table->recordCount() : 0;
        m_resetting = false;
        endResetModel();
    });
    connect(m_table, &MemTable::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(m_table, &MemTable::rowInserted, this, [this](int) {
        ++m_rows;
        endInsertRows();
    });
    connect(m_table, &MemTable::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(m_table, &MemTable::rowRemoved, this, [this](int) {
        --m_rows;
        endRemoveRows();
    });
    connect(m_table, &MemTable::rowChanged, this, [this](int row) {
        if (row >= 0 && row < m_rows && !m_colField.isEmpty())
            emit dataChanged(index(row, 0), index(row, int(m_colField.size()) - 1));
    });
    connect(m_table, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows = 0;
        m_colField.clear();
        endResetModel();
    });
}

void MemTableModel::setColumnFields(const QStringList &fields)
{
    beginResetModel();
    m_columnFields = fields;
    resolveColumns();
    m_rows = m_table ? m_table->recordCount() : 0;
    endResetModel();
}

void MemTableModel::resolveColumns()
{
    m_colField.clear();
    if (!m_table)
        return;
    if (m_columnFields.isEmpty()) {
        for (int i = 0; i < m_table->fieldCount(); ++i)
            m_colField.append(i);
    } else {
        for (const QString &name : m_columnFields)
            m_colField.append(m_table->fieldIndex(name));
    }
}

int MemTableModel::fieldOfColumn(int column) const
{
    return column >= 0 && column < m_colField.size() ? m_colField[column] : -1;
}

int MemTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int MemTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_colField.size());
}

QVariant MemTableModel::data(const QModelIndex &index, int role) const
{
    if (!m_table || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const int field = fieldOfColumn(index.column());
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return field < 0 ? QVariant() : QVariant(m_table->displayTextAt(row, field));
    case Qt::EditRole:
        if (field < 0)
            return {};
        if (m_table->fields(field).currency()) {
            // Edited in the locale's own number format, as the cell shows it: a "1.25" offered
            // where the decimal separator is a comma would be read back as 125 once a digit is
            // added.
            const QVariant v = m_table->valueAt(row, field);
            if (!v.isValid())
                return QString();
            QLocale locale;
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            return locale.toString(v.toDouble(), 'g', 15);
        }
        return QVariant(m_table->stringAt(row, field));
    case Qt::TextAlignmentRole:
        if (field < 0)
            return {};
        if (m_table->fields(field).type() == FieldType::String)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    case ValueRole:
        return field < 0 ? QVariant() : m_table->valueAt(row, field);
    case BookmarkRole:
        return QVariant::fromValue(m_table->bookmarkAt(row));
    case TextRole:
        return field < 0 ? QVariant() : QVariant(m_table->stringAt(row, field));
    default:
        return {};
    }
}

QVariant MemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= m_colField.size())
        return {};
    const int field = m_colField[section];
    if (field < 0)
        return m_columnFields.value(section);
    return m_table->fields(field).displayLabel();
}

bool MemTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !m_table || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    const int field = fieldOfColumn(index.column());
    if (field < 0)
        return false;
    try {
        m_table->setRecNo(index.row() + 1);
        m_table->edit();
        if (value.typeId() == QMetaType::QString)
            m_table->fields(field).setText(value.toString()); // typed: the field may refuse it
        else
            m_table->fields(field).setValue(value);
        m_table->post();
    } catch (const MemTableError &e) {
        m_table->cancel();
        m_lastError = e.message();
        return false;
    }
    m_lastError.clear();
    return true;
}

Qt::ItemFlags MemTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (fieldOfColumn(index.column()) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}
