/*
 * Builds the five payloads of the NetSync opening exchange and recognises the first. All but the
 * last begin with the same 14-byte header, whose length field counts the bytes after it. The
 * datagram header is added elsewhere, when a payload is sent.
 */
#include "NetSyncHandshake.h"

#include <algorithm>

namespace DesktopLink {

namespace {

// Function byte, argument count, four zero bytes, argument id 0x20, length.
Bytes ritualHeader(uint8_t function, uint8_t argc, uint32_t length)
{
    Bytes out{function, argc, 0, 0, 0, 0};
    appendU32(out, 0x20);
    appendU32(out, length);
    return out;
}

// These are the first ten bytes of handheldHello: the last four are the argument id 0x20 in
// big-endian order.
constexpr uint8_t kHelloPrefix[10] = {0x90, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x20};

} // namespace

Bytes NetSyncHandshake::handheldHello()
{
    Bytes out = ritualHeader(0x90, 0x01, 8);
    const uint8_t body[8] = {0x02, 0, 0, 0, 0, 0, 0, 0};
    appendBytes(out, body, sizeof body);
    return out;
}

Bytes NetSyncHandshake::desktopHello(std::array<uint8_t, kAddressSize> address)
{
    Bytes out = ritualHeader(0x12, 0x01, 0x24);
    const uint8_t head[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3C, 0x00, 0x3C, 0x00};
    appendBytes(out, head, sizeof head);
    // 14 header bytes, 8 of head and these 8 zeros put the address at offset 30, which is
    // kAddressOffset.
    out.resize(out.size() + 8, 0);
    appendBytes(out, address.data(), address.size());
    appendU16(out, 0x0427);
    // Zeros fill bytes 36 to 49; the announced 0x24 is 36, and 14 + 36 = 50.
    out.resize(kDesktopHelloSize, 0);
    return out;
}

Bytes NetSyncHandshake::handheldReply()
{
    Bytes out = ritualHeader(0x92, 0x01, 0x24);
    const uint8_t head[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3C, 0x00, 0x3C, 0x00};
    appendBytes(out, head, sizeof head);
    const uint8_t rest[12] = {0, 0, 0, 0x40, 0, 0, 0, 0x02, 0xC0, 0xA8, 0x02, 0x05};
    appendBytes(out, rest, sizeof rest);
    appendU16(out, 0xE06B);
    out.resize(kHandheldReplySize, 0);
    return out;
}

Bytes NetSyncHandshake::desktopAck()
{
    Bytes out = ritualHeader(0x13, 0x01, 0x20);
    const uint8_t head[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C, 0x00, 0x3C,
                              0, 0, 0, 0, 0, 0, 0, 0x01};
    appendBytes(out, head, sizeof head);
    // 14 + 0x20 = 46, of which 30 bytes are written by now.
    out.resize(kDesktopAckSize, 0);
    return out;
}

Bytes NetSyncHandshake::handheldAck()
{
    return Bytes{0x93, 0, 0, 0, 0, 0, 0, 0};
}

bool NetSyncHandshake::startsLikeHello(std::span<const uint8_t> bytes)
{
    return bytes.size() >= sizeof kHelloPrefix
        && std::equal(std::begin(kHelloPrefix), std::end(kHelloPrefix), bytes.begin());
}

} // namespace DesktopLink
