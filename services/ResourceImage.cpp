#include "services/ResourceImage.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>

namespace
{

QByteArray formatOf(int kind)
{
    switch (kind) {
    case rikJPEG:
        return QByteArrayLiteral("jpeg");
    case rikGIF:
        return QByteArrayLiteral("gif");
    case rikPNG:
        return QByteArrayLiteral("png");
    default:
        return QByteArrayLiteral("bmp");
    }
}

QColor bottomLeft(const QImage &img)
{
    return img.pixelColor(0, img.height() - 1);
}

} // namespace

QColor LoadResourceImage(QLabel *image, const QString &resName, int kind)
{
    const QString path = QStringLiteral(":/") + resName;
    if (resName.isEmpty() || !QFile::exists(path))
        throw EResNotFound(QStringLiteral("Resource %1 not found").arg(resName));
    const QByteArray format = formatOf(kind);

    // Decoded once on its own so a broken picture is reported before the label changes.
    QImageReader reader(path, format);
    reader.setDecideFormatFromContent(false);
    const QImage first = reader.read();
    if (first.isNull())
        throw EInvalidGraphic(QStringLiteral("Resource %1 is not a valid %2 picture: %3")
                                  .arg(resName, QString::fromLatin1(format).toUpper(), reader.errorString()));
    if (!image)
        return bottomLeft(first);

    // A movie made here is owned by the label; drop the one an earlier load left behind.
    QMovie *old = image->movie();
    if (kind == rikGIF) {
        auto *movie = new QMovie(path, format, image);
        movie->setCacheMode(QMovie::CacheAll);
        // QMovie honours the file's own loop count; the picture is meant to loop endlessly.
        QObject::connect(movie, &QMovie::finished, movie, &QMovie::start);
        image->setMovie(movie);
        movie->start();
    } else {
        image->setPixmap(QPixmap::fromImage(first));
    }
    if (old && old->parent() == image && old != image->movie())
        old->deleteLater();
    return bottomLeft(first);
}
