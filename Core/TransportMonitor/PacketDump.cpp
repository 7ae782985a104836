#include "PacketDump.h"

#include <cstdint>

namespace {

constexpr uint8_t kReadUserInfoReply = 0x90;
constexpr qsizetype kNetSyncHeaderSize = 6;
constexpr uint8_t kNetSyncData = 0x01;

uint8_t byteAt(const QByteArray &bytes, qsizetype index)
{
    return static_cast<uint8_t>(bytes.at(index));
}

// Masks the password of a reply starting at `start`, within the bytes at hand.
bool maskReply(QByteArray &bytes, qsizetype start)
{
    if (bytes.size() - start < 4 || byteAt(bytes, start) != kReadUserInfoReply || byteAt(bytes, start + 1) == 0)
        return false;
    qsizetype header = start + 4;
    if (bytes.size() - header < 2)
        return true;
    const uint8_t id = byteAt(bytes, header);
    qsizetype argument;
    if ((id & 0xC0) == 0x80)
        argument = header + 4; // short form: id, 0, u16 length
    else if ((id & 0xC0) == 0x40)
        argument = header + 6; // long form: id, 0, u32 length
    else
        argument = header + 2; // tiny form: id, u8 length
    if (bytes.size() - argument < 30) {
        // The lengths are not all in this packet: hide what follows.
        for (qsizetype i = argument + 28; i < bytes.size(); ++i)
            bytes[i] = '*';
        return true;
    }
    const qsizetype nameLength = byteAt(bytes, argument + 28);
    const qsizetype passwordLength = byteAt(bytes, argument + 29);
    const qsizetype from = argument + 30 + nameLength;
    for (qsizetype i = from; i < from + passwordLength && i < bytes.size(); ++i)
        bytes[i] = '*';
    return true;
}

} // namespace

QByteArray maskedForLog(const QByteArray &packet)
{
    QByteArray bytes = packet;
    if (maskReply(bytes, 0))
        return bytes;
    if (bytes.size() > kNetSyncHeaderSize && byteAt(bytes, 0) == kNetSyncData)
        maskReply(bytes, kNetSyncHeaderSize);
    return bytes;
}
