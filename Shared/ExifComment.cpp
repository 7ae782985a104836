/*
 * Sets and reads the Exif user comment of an image held in memory, using Exiv2. Both functions
 * open the bytes as an image, load its metadata and use the same key. Exiv2 reports trouble by
 * exceptions, which end here: the caller gets the unchanged image or a null string instead.
 */
#include "ExifComment.h"

// The library's 0.27 headers still hand out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace Kx::ExifComment {

namespace {
const char kUserCommentKey[] = "Exif.Photo.UserComment";

struct QuietLog {
    QuietLog() { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); }
};
void quiet()
{
    // A function-local static is constructed once, on the first call, so the process-wide log
    // level is set a single time.
    static QuietLog once;
}
} // namespace

QByteArray withUserComment(const QByteArray &imageData, const QString &comment)
{
    quiet();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(imageData.constData()), long(imageData.size()));
        if (!image.get())
            return imageData;
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        // The prefix tells Exiv2 which character code to record and is not part of the text.
        // Indexing adds the key when the image lacks it.
        exif[kUserCommentKey] = std::string("charset=Ascii ") + comment.toStdString();
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = long(io.size());
        Exiv2::DataBuf buffer = io.read(size);
        return QByteArray(reinterpret_cast<const char *>(buffer.pData_), buffer.size_);
    } catch (const std::exception &) {
        return imageData;
    }
}

QString userComment(const QByteArray &imageData)
{
    quiet();
    if (imageData.isEmpty())
        return {};
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(imageData.constData()), long(imageData.size()));
        if (!image.get())
            return {};
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();
        // findKey() leaves the metadata alone, where indexing would add an empty entry.
        const auto it = exif.findKey(Exiv2::ExifKey(kUserCommentKey));
        if (it == exif.end())
            return {};
        // The value's text form drops the "charset=" prefix.
        const auto *comment = dynamic_cast<const Exiv2::CommentValue *>(&it->value());
        const std::string text = comment ? comment->comment() : it->toString();
        return QString::fromStdString(text);
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace Kx::ExifComment

#pragma GCC diagnostic pop
