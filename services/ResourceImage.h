#pragma once
// Pictures compiled into the program as Qt resources (":/NAME"), shown in a label.
#include <QColor>
#include <QString>
#include <stdexcept>

class QLabel;

/// The named resource does not exist.
class EResNotFound : public std::runtime_error
{
public:
    explicit EResNotFound(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

/// The resource could not be decoded as the picture kind asked for.
class EInvalidGraphic : public std::runtime_error
{
public:
    explicit EInvalidGraphic(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

/// Picture kinds of LoadResourceImage; any other number means a bitmap (BMP).
enum TResImageKind { rikJPEG = 1, rikGIF = 2, rikPNG = 3, rikBitmap = 0 };

/// Loads resource ":/resName" as a picture of `kind` into `image` (a GIF plays endlessly) and
/// returns the colour of the bottom-left pixel. Throws EResNotFound or EInvalidGraphic.
QColor LoadResourceImage(QLabel *image, const QString &resName, int kind);
