#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The Exif library behind the photo exporter and the Exif reader, kept in
// one source file so that nothing else sees its headers. Not part of the
// framework's interface.
namespace KxExifMetadata {

// Four-character item types: 'ex' + an Exif IFD tag, 'ti' + a TIFF tag.
inline constexpr uint32_t kExifItemPrefix = 0x65780000; // 'ex'
inline constexpr uint32_t kTiffItemPrefix = 0x74690000; // 'ti'

struct TextItem {
    uint32_t type = 0;
    QByteArray text; // without a NUL
};

struct RawItem {
    uint16_t tag = 0;
    QByteArray data; // the value's bytes, multi-byte numbers high byte first
};

// Whether the bytes begin as a JPEG file does.
bool isJpeg(const QByteArray &bytes);

// The JPEG data with the items set ('ex' items in the Exif IFD, 'ti' items
// in the first IFD), its image data untouched; nothing when the data is no
// JPEG or cannot be rewritten.
std::optional<QByteArray> jpegWithItems(const QByteArray &jpeg, const QList<TextItem> &items);

// The tags of the file's Exif IFD in file order; nothing when the file
// cannot be read as an image.
std::optional<QList<RawItem>> exifItemsOfFile(const QString &path);

} // namespace KxExifMetadata
