#pragma once

#include <QByteArray>
#include <QString>

// The Exif user comment of image data, kept apart so that only this file
// sees the Exif library's headers.
namespace Kx::ExifComment {

// The image data with its Exif user comment set (ASCII); the data as it
// was when the library cannot rewrite it.
QByteArray withUserComment(const QByteArray &imageData, const QString &comment);
// The user comment without its character-set prefix; null when there is none.
QString userComment(const QByteArray &imageData);

} // namespace Kx::ExifComment
