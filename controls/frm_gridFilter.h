#pragma once
// The quick filter window of TZODBGrid: a small tool window whose text keeps the
// records in which any of the grid's columns (other than "STATUS") contains it.
#include "platform/dataset/QuickFilter.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class MemTable;
class TZODBGrid;

class TfmGridFilter : public QWidget
{
    Q_OBJECT
public:
    /// Made without an owner whatever aOwner is; a tool window above the grid's form.
    TfmGridFilter(QWidget *aOwner, TZODBGrid *aGrid);
    ~TfmGridFilter() override;

    /// Record-filter handler: true when the filter text occurs in any eligible column
    /// (case-insensitive for ASCII letters), or when no column is eligible.
    bool filterRecord(MemTable &DataSet) const;

    QLineEdit *ebFilter = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ebFilterChange();
    void FormClose();

    QPointer<TZODBGrid> fGrid; // not owned
    TQuickFilter fFilter;      // the text as last typed
    bool fClosed = false;
};
