#pragma once
// The first page's panel after a refused supplier list: why, and the two ways on.
#include <QWidget>

class QLabel;
class QPushButton;

namespace cleanse
{

/// Shows why the supplier list was refused, with a button to read the file again and one to
/// pick another file.
class ListRefusedPanel final : public QWidget
{
public:
    explicit ListRefusedPanel(QWidget *parent);

    QLabel *text = nullptr;
    QPushButton *reload = nullptr;
    QPushButton *other = nullptr;

    /// Says why the list was refused and how to go on.
    void showProblem(const QString &problem);
    /// Puts the panel on `area` and lays out what it holds.
    void place(const QRect &area);
};

} // namespace cleanse
