#pragma once
// The drop-down window of TZOComboBox and its list grid.
#include <QFrame>
#include <QPixmap>
#include <QTableWidget>

class QLabel;
class TZOComboBox;
class TfmZOComboDropOut;

/// The list grid of the drop-down: row 0 is a hidden fixed row, item i is row i + 1.
class TZOComboGrid : public QTableWidget
{
    Q_OBJECT
public:
    explicit TZOComboGrid(TfmZOComboDropOut *owner);

    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    /// Width of a column; a width of 0 hides it.
    int colWidth(int col) const;
    void setColWidth(int col, int width);
    /// The current cell; while the row selection runs for a move, the cell moved from.
    int row() const;
    int col() const;
    /// Moves the current cell; a move to another cell runs the row selection first.
    void moveTo(int col, int row);
    /// Rows whose whole height is visible, fixed row not counted.
    int visibleRowCount() const;
    bool scrollBarShown() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    void setScrollBarShown(bool value);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    friend class TZOComboBox;
    TfmZOComboDropOut *fOwner;
    bool fMoving = false;
    bool fSilent = false;
    bool fSelecting = false;
    int fRowBefore = -1;
    int fColBefore = -1;
};

/// The drop-down window of a TZOComboBox: a borderless tool window with the list grid.
class TfmZOComboDropOut : public QWidget
{
    Q_OBJECT
public:
    /// Made without an owner whatever `aOwner` is; `aCustomCombo` is the box it serves.
    TfmZOComboDropOut(QWidget *aOwner, TZOComboBox *aCustomCombo);

    static constexpr int kDefaultRowHeight = 20;
    static constexpr int kMaxWidth = 271;
    static constexpr int kHeaderHeight = 30;
    static constexpr int kFooterHeight = 30;

    /// The box served; not owned.
    TZOComboBox *fMyCombo;

    QFrame *pnBackground = nullptr;
    QFrame *pnHeader = nullptr;
    QLabel *lbCaption = nullptr;
    QLabel *Image1 = nullptr;
    QFrame *pnFooter = nullptr;
    QLabel *LMDSimpleLabel2 = nullptr;
    QFrame *LMDSimplePanel1 = nullptr;
    QLabel *LMDSimpleLabel1 = nullptr;
    TZOComboGrid *sgData = nullptr;
    /// The 8 x 8 black down-pointing triangle used as the box's button glyph.
    QPixmap Image2;

    /// Width and column 1 on every activation.
    void SetSize();
    /// Height and footer.
    void AdjustHeight();

    // Handlers as the form names them.
    void FormActivate(QObject *sender);
    void FormCreate(QObject *sender);
    void FormDeactivate(QObject *sender);
    void pnBackgroundExit(QObject *sender);
    void LMDSimplePanel1Click(QObject *sender);
    void sgDataDrawCell(QPainter &p, int aCol, int aRow, const QRect &rect);
    void sgDataKeyPress(QChar &key);
    void sgDataMouseUp(const QPoint &pos);
    /// Row selection before the grid's current cell moves to (aCol, aRow).
    void sgDataSelectCell(int aCol, int aRow);

    /// Height of the list grid for the window's current height.
    int gridHeight() const;
    /// True while the program itself hides the window (a pick, a click beside the list).
    bool hidingItself() const { return fHidingItself; }

    void setVisible(bool visible) override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPanels();

    bool fHidingItself = false;
};
