#pragma once
// QFont and QColor for the settings store's font texts (TVQ32Reg::ReadFont/writeFont). Header
// only and used by GUI code alone, so the store itself stays free of Qt Gui.
#include "services/uVQ32Reg.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

/// TColor value of a system colour: the top byte 0xFF and the system colour index.
inline constexpr qint32 tcSystemColor(int index)
{
    return qint32(0xFF000000u | quint32(index));
}

/// The system colours the store's fonts use, as TColor values.
inline constexpr qint32 clWindow = tcSystemColor(5);
inline constexpr qint32 clWindowText = tcSystemColor(8);
inline constexpr qint32 clHighlight = tcSystemColor(13);
inline constexpr qint32 clHighlightText = tcSystemColor(14);
inline constexpr qint32 clBtnFace = tcSystemColor(15);
inline constexpr qint32 clGrayText = tcSystemColor(17);
inline constexpr qint32 clBtnText = tcSystemColor(18);
inline constexpr qint32 clInfoText = tcSystemColor(23);
inline constexpr qint32 clInfoBk = tcSystemColor(24);

/// The colour a TColor stands for: 0x00BBGGRR, or a system colour taken from the application palette.
inline QColor colorFromTColor(qint32 color)
{
    const quint32 c = quint32(color);
    if ((c & 0xFF000000u) != 0xFF000000u)
        return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
    const QPalette pal = QGuiApplication::palette();
    switch (c & 0xff) {
    case 5:
        return pal.color(QPalette::Base);
    case 13:
        return pal.color(QPalette::Highlight);
    case 14:
        return pal.color(QPalette::HighlightedText);
    case 15:
        return pal.color(QPalette::Button);
    case 17:
        return pal.color(QPalette::Disabled, QPalette::Text);
    case 18:
        return pal.color(QPalette::ButtonText);
    case 23:
        return pal.color(QPalette::ToolTipText);
    case 24:
        return pal.color(QPalette::ToolTipBase);
    default:
        return pal.color(QPalette::WindowText);
    }
}

/// The store's description of `font` drawn in `color` (a TColor).
inline TFontSpec fontSpecOf(const QFont &font, qint32 color)
{
    TFontSpec spec;
    spec.name = font.family();
    spec.size = font.pointSize() > 0 ? font.pointSize() : qRound(font.pointSizeF());
    spec.style = (font.bold() ? TFontSpec::fsBold : 0) | (font.italic() ? TFontSpec::fsItalic : 0) |
                 (font.underline() ? TFontSpec::fsUnderline : 0) |
                 (font.strikeOut() ? TFontSpec::fsStrikeOut : 0);
    spec.color = color;
    return spec;
}

/// Applies name, size (when positive) and style of `spec` to `font`.
inline void applyFontSpec(const TFontSpec &spec, QFont &font)
{
    font.setFamily(spec.name);
    if (spec.size > 0)
        font.setPointSize(spec.size);
    font.setBold(spec.style & TFontSpec::fsBold);
    font.setItalic(spec.style & TFontSpec::fsItalic);
    font.setUnderline(spec.style & TFontSpec::fsUnderline);
    font.setStrikeOut(spec.style & TFontSpec::fsStrikeOut);
}

/// ReadFont into a QFont; `color` (when given) receives the stored TColor. False when nothing was stored.
inline bool ReadFont(TVQ32Reg &reg, const QString &section, const QString &key, QFont &aFont,
                     qint32 *color = nullptr)
{
    TFontSpec spec;
    if (!reg.ReadFont(section, key, spec))
        return false;
    applyFontSpec(spec, aFont);
    if (color)
        *color = spec.color;
    return true;
}

/// writeFont of a QFont drawn in `color` (a TColor).
inline void writeFont(TVQ32Reg &reg, const QString &section, const QString &key, const QFont &aFont,
                      qint32 color = clWindowText)
{
    reg.writeFont(section, key, fontSpecOf(aFont, color));
}
