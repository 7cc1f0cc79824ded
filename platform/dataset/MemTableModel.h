#pragma once
// Item model over a MemTable cursor, so Qt views show its visible records.
#include "platform/dataset/MemTable.h"

#include <QAbstractTableModel>
#include <QPointer>

/// Rows are the table's visible records; columns are its fields in order, or the
/// fields named by setColumnFields(). Display role gives the display text, edit
/// role the plain text; setData writes through edit/post on the table's cursor.
class MemTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    /// The stored value (qint64, double, QString or invalid for null).
    static constexpr int ValueRole = Qt::UserRole + 1;
    /// The record's MemBookmark.
    static constexpr int BookmarkRole = Qt::UserRole + 2;
    /// The stored value as plain text, empty for null (no currency or locale formatting).
    static constexpr int TextRole = Qt::UserRole + 3;

    explicit MemTableModel(MemTable *table, QObject *parent = nullptr);

    MemTable *table() const { return m_table; }
    /// Columns show these fields in this order (a name the table lacks gives an empty
    /// column); an empty list shows every field.
    void setColumnFields(const QStringList &fields);
    QStringList columnFields() const { return m_columnFields; }
    /// Table field index behind a column, -1 when the table lacks the field.
    int fieldOfColumn(int column) const;
    /// Message of the last rejected setData, empty after a successful one.
    QString lastError() const { return m_lastError; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void resolveColumns();

    QPointer<MemTable> m_table;
    QStringList m_columnFields;
    QVector<int> m_colField; // field index per column
    int m_rows = 0;          // row count the views were last told
    bool m_resetting = false;
    QString m_lastError;
};
