/*
 * Shrinks a photo to fit a box and writes it as a JPEG. writeScaledJpeg() takes the natural size
 * from the image header, has scaledSize() work out the target, then decodes, flattens transparency
 * and saves.
 */
#include "PhotoScaling.h"

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cstdint>

namespace PhotoScaling {

namespace {

int64_t fixedRatio(int numerator, int denominator)
{
    return (int64_t(numerator) << 16) / denominator;
}

int scaledSide(int side, int64_t factor)
{
    return int((int64_t(side) * factor + 0x8000) >> 16);
}

} // namespace

QSize scaledSize(const QSize &natural, const QSize &box)
{
    const int height = natural.height();
    const int width = natural.width();
    if (height <= 0 || width <= 0 || box.height() <= 0 || box.width() <= 0)
        return natural;
    int h = box.height();
    int w = box.width();
    // Only a clear mismatch turns the box; a square photo or box leaves it as it is.
    if ((height > width && h < w) || (height < width && w < h))
        std::swap(h, w);
    if (h >= height && w >= width)
        return natural;
    // The smaller ratio keeps both sides inside: 1600x1200 in 320x320 gives 13107 and 17476, and
    // 13107 yields 320x240.
    const int64_t factor = std::min(fixedRatio(w, width), fixedRatio(h, height));
    // A very thin photo could round to 0, which is no valid image size, so each side stays at
    // least 1.
    return QSize(std::max(1, scaledSide(width, factor)), std::max(1, scaledSide(height, factor)));
}

bool writeScaledJpeg(const QString &source, const QString &destination, const QSize &box)
{
    QImageReader reader(source);
    const QSize natural = reader.size();
    if (!natural.isValid())
        return false;
    const QSize target = scaledSize(natural, box);
    if (target != natural)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Transparent parts come out white, as on the handheld's own viewer.
    if (image.hasAlphaChannel()) {
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        // The painter is a temporary, so it has finished with the image before the assignment
        // below.
        QPainter(&opaque).drawImage(0, 0, image);
        image = opaque;
    }
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(100);
    return writer.write(image) && file.commit();
}

} // namespace PhotoScaling
