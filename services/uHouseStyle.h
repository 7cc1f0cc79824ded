#pragma once
// The store system's house colours. Qt Gui: include from GUI units only.
#include <QColor>
#include <QPalette>
#include <QWidget>

namespace housestyle
{

/// The dark grey of the system's forms, message boxes and drop-downs.
inline const QColor DarkGrey(66, 69, 66);
/// Text on the dark grey.
inline const QColor TextOnDark(Qt::white);

/// Fills `w` with `colour` and writes its text in TextOnDark.
inline void paintPanel(QWidget *w, const QColor &colour = DarkGrey)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, TextOnDark);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

} // namespace housestyle
