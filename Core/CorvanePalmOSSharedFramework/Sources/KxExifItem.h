#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// One Exif item of an image: its four-character type ('ex' followed by the
// 16-bit Exif tag), a readable tag name, the kind of its value and the
// value as text. The value bytes hold multi-byte numbers high byte first.
class KxExifItem
{
public:
    // Value kinds: 0 text, 1 four characters, 2 signed 16-bit, 3 a list of
    // signed 16-bit values, 4 a signed rational, 5 a signed 16- or 32-bit
    // integer by size, 6 a 32-bit value shown in hexadecimal, 7 bytes.
    struct TagDescription {
        uint32_t tag = 0;
        QString name;
        uint8_t type = 7;
    };

    // Tag 0xFFFF, kind 7, no value.
    KxExifItem();
    static KxExifItem initFromTag(uint32_t tag, const QByteArray &data);

    static QString getExifTagName(uint32_t tag);
    // A tag without a row of the table: the tag itself, its name, kind 7.
    static TagDescription getExifTagDescription(uint32_t tag);

    uint32_t tag() const { return mTag; }
    QString name() const { return mName; }
    uint8_t type() const { return mType; }
    QByteArray data() const { return mData; }
    // Null when the value does not fit its kind.
    QString dataAsString() const { return mDataAsString; }

private:
    uint32_t mTag = 0xFFFF;
    QString mName;
    uint8_t mType = 7;
    QByteArray mData;
    QString mDataAsString;
};
