/*
 * Encodes images as JPEG, stamps each result with a fixed Exif user comment, and can later tell by
 * that comment whether data was stamped. File input is read upright, scaled down if asked, and
 * handed to jpeg(), the one place where encoding and stamping happen. Failure is signalled by an
 * empty result. Reading and scaling failures also fill the caller's error, while a failed encoding
 * leaves it untouched.
 */
#include "KxNSImageExtensions.h"

#include "ExifComment.h"

#include <Bundle.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace KxNSImageExtensions {

namespace {

// Only the address is used, as the key for the bundle lookup; the value is never read.
const char kBundleAnchor = 0;

ImageError makeError(int code, const QString &path)
{
    const auto bundle = Kx::Bundle::forAddress(&kBundleAnchor);
    const QString format = code == CouldNotReadImage
                               ? QStringLiteral("*** Couldn't read image from file \"%@\".")
                               : QStringLiteral("*** Couldn't create scaled image from file \"%@\".");
    // The path goes in after the lookup, so the localization key stays the same for every file and
    // a translation has to keep the "%@".
    QString text = (bundle ? *bundle : Kx::Bundle::mainBundle()).localizedString(format);
    text.replace(QLatin1String("%@"), path);
    return {QString::fromLatin1(kErrorDomain), code, text};
}

} // namespace

QByteArray jpeg(const QImage &image, double quality)
{
    if (image.isNull())
        return {};
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Quality 0.8 becomes 80, and an out-of-range 1.5 becomes 150 and is then held at 100.
    writer.setQuality(qBound(0, qRound(quality * 100), 100));
    // JPEG has no alpha; flatten onto white rather than let it turn black.
    QImage opaque = image;
    if (image.hasAlphaChannel()) {
        opaque = QImage(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
    }
    if (!writer.write(opaque))
        return {};
    return Kx::ExifComment::withUserComment(encoded, QString::fromLatin1(kJpegComment));
}

bool isKestrixJPEG(const QByteArray &imageData)
{
    return Kx::ExifComment::userComment(imageData) == QLatin1String(kJpegComment);
}

QImage initWithImage(const QImage &image, const QSize &size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    // A new QImage has undefined pixels, and SourceOver blends with what is there, so it must be
    // cleared first.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRect(QPoint(0, 0), size), image, image.rect());
    return out;
}

QByteArray jpegDataFromFilepath(const QString &path, double quality, ImageError *outError)
{
    return jpegDataFromFilepath(path, quality, Resize::Keep, 0, 0, outError);
}

QByteArray jpegDataFromFilepath(const QString &path, double quality, Resize resize, std::int32_t maxWidth,
                                std::int32_t maxHeight, ImageError *outError)
{
    QImageReader reader(path);
    // Applies the stored orientation while reading, so the width and height compared with the box
    // are those of the upright picture.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        if (outError)
            *outError = makeError(CouldNotReadImage, path);
        return {};
    }
    if (resize == Resize::Keep)
        return jpeg(image, quality);

    const double width = image.width();
    const double height = image.height();
    if (width == 0 || height == 0)
        return {};
    QImage target = image;
    if (width > double(maxWidth) || height > double(maxHeight)) {
        // Also keeps the divisions below from dividing by zero.
        if (maxWidth <= 0 || maxHeight <= 0) {
            if (outError)
                *outError = makeError(CouldNotScaleImage, path);
            return {};
        }
        const double widthRatio = width / maxWidth;
        const double heightRatio = height / maxHeight;
        // The side that overshoots more sets the scale: 4000x3000 in an 800x800 box has ratios 5
        // and 3.75, so it becomes 800x600.
        const QSize size = widthRatio > heightRatio ? QSize(maxWidth, qRound(height / widthRatio))
                                                    : QSize(qRound(width / heightRatio), maxHeight);
        QImage scaled(size, QImage::Format_RGB32);
        // A very thin image can round to nothing: 10000x10 in a 100x100 box gives a height of 0.1,
        // rounded to 0, and is reported as not scalable.
        if (scaled.isNull() || size.isEmpty()) {
            if (outError)
                *outError = makeError(CouldNotScaleImage, path);
            return {};
        }
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRect(QPoint(0, 0), size), image, image.rect());
        // Copying a QImage that is still being painted on makes a deep copy; ending the painter
        // first lets the assignment share the pixels.
        painter.end();
        target = scaled;
    }
    return jpeg(target, quality);
}

} // namespace KxNSImageExtensions
