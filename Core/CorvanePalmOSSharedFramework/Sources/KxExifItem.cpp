/*
 * Turns an Exif tag and its raw bytes into an item with a readable name and text. initFromTag
 * looks the tag up in a fixed table, takes the name and value kind from its row, and lets textOf
 * format the bytes by that kind. Unknown tags still give an item, with a generated name and the
 * bytes in hexadecimal.
 */
#include "KxExifItem.h"

#include <QHash>
#include <QStringList>
#include <QtEndian>

#include <mutex>

namespace {

constexpr uint32_t kExifPrefix = 0x65780000; // 'ex'

struct TagRow {
    uint16_t tag;
    // The value kind that textOf switches on, not the type number stored in an Exif file.
    uint8_t type;
    const char *name;
};

// Searched from the top, so the first row with a tag wins. A kind that textOf has no case for is
// shown as bytes.
constexpr TagRow kTagTable[] = {
    {0x8824, 0, "Spectral Sensitivity"},
    {0x9003, 0, "Original Date/Time"},
    {0x9004, 0, "Digitized Date/Time"},
    {0x927C, 0, "Maker Note"},
    {0x9286, 0, "User Comment"},
    {0x9290, 0, "Sub Sec Time"},
    {0x9291, 0, "Original Sub Sec Time"},
    {0x9292, 0, "Digitized Sub Sec Time"},
    {0xA004, 0, "Related Sound File"},
    {0x9000, 1, "EXIF Version"},
    {0xA000, 1, "Flash Pix Version"},
    {0x8822, 2, "Exposure Program"},
    {0x9207, 2, "Data Metering Mode"},
    {0x9208, 2, "Light Source"},
    {0x9209, 2, "Flash"},
    {0xA001, 2, "Color Space"},
    {0xA210, 2, "Focal Plane Resolution Unit"},
    {0xA214, 2, "Subject Location"},
    {0xA217, 2, "Sensing Method"},
    {0xA402, 2, "Exposure Mode"},
    {0xA403, 2, "White Balance"},
    {0xA405, 2, "Focal Length in 35mm Film"},
    {0xA406, 2, "Scene Capture Type"},
    {0x8827, 3, "ISO Speed Ratings"},
    {0x829A, 4, "Exposure Time"},
    {0x829D, 4, "F Number"},
    {0x9102, 4, "Compressed Bits Per Pixel"},
    {0x9201, 4, "Shutter Speed"},
    {0x9202, 4, "Aperture"},
    {0x9203, 4, "Brightness"},
    {0x9204, 4, "Exposure Bias"},
    {0x9205, 4, "Maximum Aperture"},
    {0x9206, 4, "Subject Distance"},
    {0x920A, 4, "Focal Length"},
    {0xA20B, 4, "Flash Energy"},
    {0xA20E, 4, "Focal Plane X Resolution"},
    {0xA20F, 4, "Focal Plane Y Resolution"},
    {0xA215, 4, "Exposure Index"},
    {0xA404, 4, "Digital Zoom Ratio"},
    {0xA002, 5, "Pixel X Dimension"},
    {0xA003, 5, "Pixel Y Dimension"},
    {0xA005, 5, "Interoperability IFD Pointer"},
    {0x9101, 6, "Components Configuration"},
    {0xA300, 7, "File Source"},
    {0xA301, 7, "Scene Types"},
};

// Named, though it has no row: its value is shown as bytes.
constexpr TagRow kCustomRendered = {0xA401, 7, "Custom Rendered"};

const TagRow *rowFor(uint32_t tag)
{
    // The prefix must match as well, so a 'ti' tag with the same low 16 bits finds no row.
    // 0x65789003 is looked up as 0x9003. The pointer returned refers to constant data and stays
    // valid.
    if ((tag & 0xFFFF0000u) != kExifPrefix)
        return nullptr;
    const auto exifTag = static_cast<uint16_t>(tag & 0xFFFF);
    for (const TagRow &row : kTagTable) {
        if (row.tag == exifTag)
            return &row;
    }
    return exifTag == kCustomRendered.tag ? &kCustomRendered : nullptr;
}

QString textOf(uint8_t type, const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    switch (type) {
    case 0: {
        qsizetype length = data.size();
        // Drops the padding zeros at the end; a zero inside the text stays.
        while (length > 0 && data[length - 1] == '\0')
            --length;
        return QString::fromUtf8(data.left(length));
    }
    case 1:
        if (data.size() < 4)
            return {};
        return QString::fromLatin1(data.left(4));
    case 2:
        if (data.size() < 2)
            return {};
        // Read as signed, so the bytes FF FF show as -1. Bytes after the first two are ignored.
        return QString::number(qFromBigEndian<qint16>(bytes));
    case 3: {
        QStringList values;
        // An odd last byte is left out: five bytes give two values.
        for (qsizetype at = 0; at + 2 <= data.size(); at += 2)
            values << QString::number(qFromBigEndian<qint16>(bytes + at));
        return values.join(QStringLiteral(", "));
    }
    case 4: {
        if (data.size() < 8)
            return {};
        const qint32 numerator = qFromBigEndian<qint32>(bytes);
        const qint32 denominator = qFromBigEndian<qint32>(bytes + 4);
        // A zero denominator shows as 0.000000 instead of dividing by zero; 1 over 4 shows as
        // 0.250000. Further rationals in the data are not shown.
        const double value = denominator == 0 ? 0.0 : double(numerator) / double(denominator);
        return QString::asprintf("%f", value);
    }
    case 5:
        // The size is the sole sign of whether the number was stored in 16 or 32 bits; other sizes
        // give a null string.
        if (data.size() == 2)
            return QString::number(qFromBigEndian<qint16>(bytes));
        if (data.size() == 4)
            return QString::number(qFromBigEndian<qint32>(bytes));
        return {};
    case 6:
        if (data.size() < 4)
            return {};
        return QString::asprintf("0x%08X", qFromBigEndian<quint32>(bytes));
    default:
        // Kind 7 and kinds without a case land here. Empty data gives a bare 0x.
        return QStringLiteral("0x") + QString::fromLatin1(data.toHex().toUpper());
    }
}

} // namespace

KxExifItem::KxExifItem() = default;

KxExifItem KxExifItem::initFromTag(uint32_t tag, const QByteArray &data)
{
    const TagDescription description = getExifTagDescription(tag);
    KxExifItem item;
    item.mTag = tag;
    item.mName = description.name;
    item.mType = description.type;
    item.mData = data;
    // The text is made once, here, from the same bytes the item keeps. It relies on them being
    // high byte first.
    item.mDataAsString = textOf(description.type, data);
    return item;
}

QString KxExifItem::getExifTagName(uint32_t tag)
{
    if (const TagRow *row = rowFor(tag))
        return QString::fromLatin1(row->name);
    // Prints the whole 32-bit value, prefix included: 0x65781234, not 0x1234.
    return QString::asprintf("Unknown EXIF Tag 0x%08X", tag);
}

KxExifItem::TagDescription KxExifItem::getExifTagDescription(uint32_t tag)
{
    const TagRow *row = rowFor(tag);
    // Kind 7 for a tag without a row makes textOf fall back to hexadecimal, which works for a
    // value of whatever size.
    return TagDescription{tag, getExifTagName(tag), row ? row->type : uint8_t(7)};
}
