#pragma once
// The operator's history of the cleanses of the open database, read from the journals in the
// log folder, with the undo of a committed one.
#include "app/CleanseHistory.h"

#include <QDialog>
#include <QList>

class FbConnection;
class QLabel;
class QPushButton;
class QTableWidget;
namespace cleanse
{

/// The history window: one row per recorded cleanse, newest first; "Undo" takes the chosen
/// committed cleanse back after a confirmation, with the progress window.
class HistoryWindow : public QDialog
{
    Q_OBJECT
public:
    /// Lists the cleanses of the database open on `conx`, which the undo runs on.
    explicit HistoryWindow(FbConnection &conx, QWidget *parent = nullptr);

    /// The entries shown, in row order.
    const QList<cleanse::CleanseEntry> &entries() const { return fEntries; }

    QLabel *lbHeading = nullptr;
    QTableWidget *sgHistory = nullptr;
    QPushButton *cmUndo = nullptr;
    QPushButton *cmClose = nullptr;

public slots:
    /// Reads the journals again and fills the table.
    void refresh();
    /// Undoes the chosen cleanse after the operator confirms.
    void cmUndoClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateButtons();

    FbConnection &fConx;
    QList<cleanse::CleanseEntry> fEntries;
    bool fCentred = false;
};

} // namespace cleanse
