#pragma once
// The store system's house colours and font. Qt Gui: include from GUI units only.
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace housestyle
{

/// The dark grey of the system's forms, message boxes and drop-downs.
inline const QColor DarkGrey(66, 69, 66);
/// Text on the dark grey.
inline const QColor TextOnDark(Qt::white);

/// The screen a centred window goes on: that of the window it is opened from (the active one,
/// the wizard or a dialog over it; while none is active, as just after a box closed, any shown
/// window of the program), else its own. A window without a parent starts out on the primary
/// screen, which need not hold the wizard.
inline QScreen *homeScreen(const QWidget *w)
{
    const QWidget *from = QApplication::activeWindow();
    if (!from || from == w) {
        from = nullptr;
        for (const QWidget *t : QApplication::topLevelWidgets())
            if (t != w && t->isVisible()) {
                from = t;
                break;
            }
    }
    QScreen *s = from ? from->screen() : w->screen();
    return s ? s : QGuiApplication::primaryScreen();
}

/// Fills `w` with `colour` and writes its text in TextOnDark.
inline void paintPanel(QWidget *w, const QColor &colour = DarkGrey)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, TextOnDark);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

/// The house font's families in order of choice: "Segoe UI" where it is installed; elsewhere
/// Liberation Sans (Debian's fonts-liberation2, which the project installs). It has Arial's
/// metrics, and Arial's average character is within one per cent of Segoe UI's (913 against
/// 908 units of 2048 in the Capsize metrics collection), so text laid out for Segoe UI fits;
/// DejaVu Sans, which fontconfig would pick instead, is some 12 per cent wider.
inline QStringList fontFamilies()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans")};
}

/// The house font at a character height in pixels.
inline QFont font(int pixels)
{
    QFont f;
    f.setFamilies(fontFamilies());
    f.setPixelSize(pixels);
    return f;
}

/// Segoe UI's average character width at 13 pixels, which the fixed widths of the forms were
/// drawn for. Segoe UI is not installed here to measure: 908/2048 em is the xWidthAvg of Segoe UI
/// Regular in the Capsize font metrics collection (npm package @capsizecss/metrics 3.7, file
/// entireMetricsCollection/segoeUI), an average weighted by how often each character occurs in
/// English text.
inline constexpr double kSegoeUiAverageWidth13 = 908.0 / 2048.0 * 13.0;

/// Average width in pixels of a character of `f`, weighted by frequency in English text: the
/// lower-case letters and the space with the weights the OpenType OS/2 table (versions 0 to 2)
/// gives for xAvgCharWidth.
inline double averageCharWidth(const QFont &f)
{
    static constexpr struct {
        char c;
        int weight;
    } kWeights[] = {{'a', 64}, {'b', 14}, {'c', 27}, {'d', 35}, {'e', 100}, {'f', 20}, {'g', 14},
                    {'h', 42}, {'i', 63}, {'j', 3},  {'k', 6},  {'l', 35},  {'m', 20}, {'n', 56},
                    {'o', 56}, {'p', 17}, {'q', 4},  {'r', 49}, {'s', 56},  {'t', 71}, {'u', 31},
                    {'v', 10}, {'w', 18}, {'x', 3},  {'y', 18}, {'z', 2},   {' ', 166}};
    const QFontMetricsF fm(f);
    double sum = 0;
    int weights = 0;
    for (const auto &w : kWeights) {
        sum += w.weight * fm.horizontalAdvance(QLatin1Char(w.c));
        weights += w.weight;
    }
    return sum / weights;
}

/// How much wider the house font at 13 pixels is than Segoe UI (1 where Segoe UI is installed).
inline double widthScale()
{
    static const double scale = averageCharWidth(font(13)) / kSegoeUiAverageWidth13;
    return scale;
}

/// A width in pixels drawn for Segoe UI at 13 pixels, for the house font as installed.
inline int scaled(int pixels)
{
    return int(std::lround(pixels * widthScale()));
}

} // namespace housestyle
