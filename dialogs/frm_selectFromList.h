#pragma once
// Checked-list chooser: a modal list of entries with a tick box each. Entries are
// "id@flag@text[@details]" lines; on OK the flag field of every line is rewritten.
#include "controls/rDBGrid.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class FbQuery;
class MemTable;
class QPainter;
class QPushButton;
class QWidget;
class TrDBGrid;

enum TSelectListType {
    sltActiveDebtors,
    sltEmailDebtors,
    sltReportGroups,
    sltDayEndReports,
    sltGenericList,
    sltDateList
};

/// How a caller wants the chooser shown; the defaults are the generic list.
struct TSelectListOptions {
    TSelectListType listType = sltGenericList;
    /// Query of the store database for the email-recipient mode (not owned).
    FbQuery *query = nullptr;
    bool showSpecial = false;
    bool showDateButtons = false;
};

/// The chooser form.
class TfmSelectFromList : public QDialog
{
    Q_OBJECT
public:
    explicit TfmSelectFromList(QWidget *parent = nullptr);
    ~TfmSelectFromList() override;

    /// Appends an unticked row.
    void AddRow(qint64 id, const QString &name);
    /// Recomputes the tick state shown in the tick column's title and cmOk's enabled state.
    void UpdateCheckState();

    /// Empties the table and fills it from selection entries, one row per line.
    void LoadList(const QStringList &list);
    /// Rewrites field 1 of every line with the tick of the first row with its identifier ("N" if none).
    void WriteBack(QStringList &list) const;

    TSelectListType ListType() const { return fListType; }
    void setListType(TSelectListType value) { fListType = value; }
    FbQuery *Query() const { return fQ; }
    void setQuery(FbQuery *q) { fQ = q; }
    void setHeaders(const QString &header1, const QString &header2);
    QString Header1() const { return fHeader1; }
    QString Header2() const { return fHeader2; }
    /// Shows or hides cmSpecial, and cmAddDate with cmDeleteDate.
    void setSpecialVisible(bool visible);
    void setDateButtonsVisible(bool visible);

    /// Sets the title background and every column's colour to the chooser's colours.
    void setGridColours();

    /// The tick state: 0 mixed, 1 all ticked, 2 none ticked (read from the tick column's title).
    int TickState() const;

    // Handlers as the form names them.
    void FormCreate(QObject *sender);
    void FormShow(QObject *sender);
    void sg1CellClick(int column);
    void sg1TitleClick(int column);
    void sg1DrawTitleCellEnd(QPainter &p, int aCol, int aRow, const QRect &rect, TGridDrawState state);
    void sg1DrawColumnCellEnd(QPainter &p, const QRect &rect, int dataCol, TrColumn &column,
                              TGridDrawState state, const TGridRow &row);
    void sg1GetCellParams(TGridCellParams &params);
    void cmOkClick(QObject *sender);
    void LMDButton2Click(QObject *sender);
    void cmSpecialClick(QObject *sender);
    void cmAddDateClick(QObject *sender);
    void cmDeleteDateClick(QObject *sender);

    /// The tick-box pictures: 0 ticked, 1 not ticked, 2 mixed (24 x 24).
    const QList<QPixmap> &checkImages() const { return fCheckImages; }

    MemTable *cds = nullptr;
    TrDBGrid *sg1 = nullptr; ///< the plain base grid: no filter, copy or export keys here
    QPushButton *cmOk = nullptr;
    QPushButton *LMDButton2 = nullptr;
    QPushButton *cmSpecial = nullptr;
    QPushButton *cmAddDate = nullptr;
    QPushButton *cmDeleteDate = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    /// A borderless white window over a white grid: its edge is drawn in the title's colour.
    void paintEvent(QPaintEvent *event) override;

private:
    void createTable();
    void setupGrid();
    QColor column0Colour() const;
    QString tickCaption() const;
    void setTickCaption(const QString &caption);
    int tickColumn() const;

    FbQuery *fQ = nullptr;
    TSelectListType fListType = sltGenericList;
    QString fHeader1;
    QString fHeader2;
    QList<QPixmap> fCheckImages;
};

/// Shows the generic chooser. On OK rewrites field 1 of every line in place and returns
/// true; on cancel leaves the list as it was and returns false.
bool ShowSelectList(const QString &heading, const QString &subHeading, QStringList &list);

/// The same with a list mode, query and extra buttons chosen by the caller.
bool ShowSelectList(const QString &heading, const QString &subHeading, QStringList &list,
                    const TSelectListOptions &options);
