#pragma once

// Writers of handheld phone-log records in the layouts the conduits read,
// and the two records of the tests' handheld.

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace PhoneLogFixtures {

inline QByteArray bigEndian16(uint16_t value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray bigEndian32(uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A "PhoneCallDB" record: two unread bytes, the date word, hour, minute,
// duration, then the name and the number, each with its NUL.
inline QByteArray callRecord(uint16_t dateWord, uint8_t hour, uint8_t minute, uint32_t duration,
                             const QByteArray &name, const QByteArray &number)
{
    QByteArray bytes(2, '\0');
    bytes += bigEndian16(dateWord);
    bytes += char(hour);
    bytes += char(minute);
    bytes += bigEndian32(duration);
    bytes += name + '\0' + number + '\0';
    return bytes;
}

// 15 June 2007 in the handheld's date word.
constexpr uint16_t kJune15th2007 = 0xCECF;
// 2007-06-15 14:30:00 UTC in seconds since 1904.
constexpr uint32_t kJune15th2007At1430 = 0xC29852E8;

inline QByteArray tagged(uint16_t tag, const QByteArray &block)
{
    return bigEndian16(tag) + bigEndian16(uint16_t(block.size())) + block;
}

inline QByteArray dateTag(uint32_t seconds)
{
    return bigEndian16(0x8000) + bigEndian32(seconds);
}

// An address block: 20 unread bytes, then number and name with their NULs.
inline QByteArray addressBlock(const QByteArray &number, const QByteArray &name)
{
    return QByteArray(20, '\0') + number + '\0' + name + '\0';
}

inline QByteArray textBlock(const QByteArray &text)
{
    return text + '\0';
}

// A "Messages Database" record: the date, two received addresses and the
// text, and two bytes after it, as every block must end before the
// record's last byte.
inline QByteArray messageRecord()
{
    return dateTag(kJune15th2007At1430) + tagged(0x400C, addressBlock("5551234567", "Ann Lee")) +
           tagged(0x400C, addressBlock("5557654321", "Bob Ray")) + tagged(0x2002, textBlock("See you at 6")) +
           QByteArray(2, '\0');
}

constexpr uint32_t kMessageRecordID = 812;

} // namespace PhoneLogFixtures
