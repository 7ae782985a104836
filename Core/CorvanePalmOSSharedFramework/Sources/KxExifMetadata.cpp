/*
 * Reads and writes Exif tags with Exiv2, working on images held in memory. jpegWithItems sets text
 * items in a JPEG and returns the rewritten bytes, while exifItemsOfFile lists the raw values of a
 * file's Exif IFD. Both silence the library's log first and turn its exceptions into an empty
 * result.
 */
#include "KxExifMetadata_p.h"

#include <QFile>

// The library's 0.27 headers still hand out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace KxExifMetadata {

namespace {

constexpr uint16_t kUserCommentTag = 0x9286;

void quiet()
{
    // A local static is initialised once, even with several threads. The log level it sets holds
    // for the library in the whole process.
    static const bool once = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        return true;
    }();
    (void)once;
}

} // namespace

bool isJpeg(const QByteArray &bytes)
{
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

std::optional<QByteArray> jpegWithItems(const QByteArray &jpeg, const QList<TextItem> &items)
{
    quiet();
    if (!isJpeg(jpeg))
        return std::nullopt;
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()), long(jpeg.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
            return std::nullopt;
        // Existing metadata is read before items are set, so that writing keeps the tags that are
        // not replaced.
        image->readMetadata();
        Exiv2::ExifData &exif = image->exifData();
        for (const TextItem &item : items) {
            const uint32_t prefix = item.type & 0xFFFF0000u;
            const auto tag = static_cast<uint16_t>(item.type & 0xFFFF);
            // Exiv2's names for the two directories: Photo is the Exif IFD, Image the first IFD.
            // Items with another prefix are skipped.
            const char *group = prefix == kExifItemPrefix ? "Photo" : prefix == kTiffItemPrefix ? "Image" : nullptr;
            if (!group)
                continue;
            const Exiv2::ExifKey key(tag, group);
            std::string text = item.text.toStdString();
            // A comment carries its character set in front of the text.
            if (prefix == kExifItemPrefix && tag == kUserCommentTag)
                text = "charset=Ascii " + text;
            // Adds the tag if it is missing; otherwise the value is replaced, so the later of two
            // items with the same type wins.
            exif[key.key()] = text;
        }
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        // The rewritten image is in the library's own memory, not in the caller's array. Reading
        // must start at its beginning to return the whole file.
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buffer = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char *>(buffer.pData_), buffer.size_);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QList<RawItem>> exifItemsOfFile(const QString &path)
{
    quiet();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    try {
        Exiv2::Image::AutoPtr image =
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        QList<RawItem> items;
        for (const Exiv2::Exifdatum &datum : image->exifData()) {
            // Skips the other groups, such as Image and GPSInfo.
            if (datum.groupName() != "Photo")
                continue;
            // Sized beforehand because copy writes into memory the caller provides. It is told to
            // put the high byte first, whatever the file's own order, since KxExifItem decodes
            // numbers that way.
            QByteArray data(int(datum.size()), '\0');
            if (!data.isEmpty())
                datum.copy(reinterpret_cast<Exiv2::byte *>(data.data()), Exiv2::bigEndian);
            items.append(RawItem{datum.tag(), data});
        }
        return items;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace KxExifMetadata

#pragma GCC diagnostic pop
