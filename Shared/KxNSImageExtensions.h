#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>

class QImage;

// JPEG data marked as made by the suite (the Exif user comment
// "Kestrix JPEG"), optionally scaled down to fit a box.
namespace KxNSImageExtensions {

inline constexpr char kErrorDomain[] = "com.kestrix.errors.KxNSImageExtensions";
enum ErrorCode {
    CouldNotReadImage = -1,
    CouldNotScaleImage = -2,
};

struct ImageError {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

inline constexpr char kJpegComment[] = "Kestrix JPEG";

// The image as JPEG at `quality` (0 to 1) carrying the marker; empty when
// the image is null or cannot be encoded.
QByteArray jpeg(const QImage &image, double quality);
// Whether image data carries the marker in its Exif user comment.
bool isKestrixJPEG(const QByteArray &imageData);
// `image` drawn into a new image of `size`, smoothly scaled from its full size.
QImage initWithImage(const QImage &image, const QSize &size);

enum class Resize { Keep, FitInside };
// The image file as marked JPEG data. With FitInside, an image larger than
// the box is scaled to fit it keeping its proportions; a smaller one is
// left as it is. Answers empty data on failure, with `outError` (when given)
// set for an unreadable file (-1) or a scaled image that cannot be made (-2).
QByteArray jpegDataFromFilepath(const QString &path, double quality, ImageError *outError);
QByteArray jpegDataFromFilepath(const QString &path, double quality, Resize resize, std::int32_t maxWidth,
                                std::int32_t maxHeight, ImageError *outError);

} // namespace KxNSImageExtensions
