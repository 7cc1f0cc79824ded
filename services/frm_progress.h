#pragma once
// The progress window: main and minor status, a spinner panel and/or a bar panel with a
// percentage and an "n/m" count. It takes no input and keeps the screen painted while
// work runs on the main thread.
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

/// Borderless dark progress window owned by TProgress.
class TfmProgress : public QWidget
{
    Q_OBJECT
public:
    explicit TfmProgress(QWidget *parent = nullptr);
    ~TfmProgress() override;

    bool IsVisible() const { return fIsVisible; }
    void setIsVisible(bool value) { fIsVisible = value; }
    int Style() const { return fStyle; }
    /// Bit 0 shows the spinner panel, bit 1 the bar panel; the height follows the panels.
    void SetStyle(int aValue);

    void SetBaseStatus(const QString &aValue);
    void SetMinorStatus(const QString &aValue);

    /// Starts counting from 0 towards max (a negative count counts as 0).
    void InitialiseProgress(qint64 max);
    /// One step, never beyond the count.
    void StepProgress();
    /// Shows a percentage directly, clamped to 0..100.
    void SetProgress(qint64 aValue);
    /// Shows `text` (the database server is not answering) below the panels with the Stop
    /// button, which emits stopClicked(); an empty text hides both.
    void SetNoAnswer(const QString &text);

    qint32 Max() const { return fMax; }
    qint32 Cur() const { return fCur; }
    /// Whole percentage of fCur / fMax, halves rounded to even, at most 100.
    static int percentOf(qint64 cur, qint64 max);

    QFrame *outerPanel = nullptr;
    QWidget *innerPanel = nullptr;
    QLabel *lbBaseStatus = nullptr;
    QWidget *pnProgress1 = nullptr;
    QWidget *Image2 = nullptr;
    QLabel *imgSpin = nullptr;
    QLabel *lbMinorStatus1 = nullptr;
    QWidget *pnProgress2 = nullptr;
    QLabel *lbMinorStatus2 = nullptr;
    QLabel *lbProgress0101 = nullptr;
    QLabel *lbProgress0102 = nullptr;
    QFrame *pnProgress = nullptr;
    QWidget *Image1 = nullptr;
    QWidget *pnProgressOffset = nullptr;
    QWidget *pnNoAnswer = nullptr;
    QLabel *lbNoAnswer = nullptr;
    QPushButton *cmStop = nullptr;

signals:
    /// The operator pressed Stop while the server was not answering.
    void stopClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void UpdateDisplay();
    int panelsHeight() const;
    void layoutPanels();
    void layoutBar();

    int fCoverWidth = 0; // width of pnProgressOffset, the unfilled right part of the bar
    qint32 fMax = 0;
    qint32 fCur = 0;
    int fStyle = 0;
    bool fIsVisible = false;
    bool fCentred = false;
};
