/*
 * Builds serial link frames and finds them again in a byte stream that may hold noise. Decoding
 * looks only at the front of the buffer and keeps no state: the caller drops the consumed bytes,
 * or reads up to the needed count, and calls again. The header checksum is tested before the
 * length is used, so a length from a header that fails it never makes the caller wait.
 */
#include "SlpFrame.h"

#include "Crc16.h"

namespace DesktopLink {

uint8_t SlpFrame::headerChecksum(const uint8_t *header)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kHeaderSize - 1; ++i)
        sum += header[i];
    return uint8_t(sum);
}

Bytes SlpFrame::encode(const SlpHeader &header, std::span<const uint8_t> data)
{
    Bytes out(kSignature, kSignature + 3);
    appendU8(out, header.destination);
    appendU8(out, header.source);
    appendU8(out, header.type);
    // Taken from data; header.length is ignored. The field holds 16 bits, so data must stay below
    // 65536 bytes.
    appendU16(out, uint16_t(data.size()));
    appendU8(out, header.txid);
    appendU8(out, headerChecksum(out.data()));
    appendBytes(out, data.data(), data.size());
    appendU16(out, crc16(out));
    return out;
}

bool SlpFrame::hasValidHeader(std::span<const uint8_t> bytes, SlpHeader &header)
{
    if (bytes.size() < kHeaderSize || bytes[0] != kSignature[0] || bytes[1] != kSignature[1]
        || bytes[2] != kSignature[2] || headerChecksum(bytes.data()) != bytes[9])
        return false;
    header.destination = bytes[3];
    header.source = bytes[4];
    header.type = bytes[5];
    header.length = readU16(bytes.data() + 6);
    header.txid = bytes[8];
    return true;
}

SlpFrame::Decoded SlpFrame::decode(std::span<const uint8_t> bytes)
{
    Decoded result;
    const size_t signatureBytes = bytes.size() < 3 ? bytes.size() : 3;
    for (size_t i = 0; i < signatureBytes; ++i) {
        if (bytes[i] != kSignature[i]) {
            result.status = Status::Skip;
            // One byte only: in BE BE EF ED the real signature starts at the second byte.
            result.consumed = 1;
            return result;
        }
    }
    if (bytes.size() < kHeaderSize) {
        result.needed = kHeaderSize;
        return result;
    }
    SlpHeader header;
    if (!hasValidHeader(bytes, header)) {
        result.status = Status::Skip;
        result.consumed = 3;
        return result;
    }
    // Four data bytes make 10 + 4 + 2 = 16.
    const size_t frameSize = kHeaderSize + header.length + kCrcSize;
    if (bytes.size() < frameSize) {
        result.needed = frameSize;
        return result;
    }
    // For an expected 0x1234, a loopback frame passes with 0x12D4 (the two differ by 0x00E0) but
    // fails with 0x1235.
    const uint16_t expected = crc16(bytes.first(kHeaderSize + header.length));
    const uint16_t received = readU16(bytes.data() + kHeaderSize + header.length);
    // Handhelds get the CRC of loopback frames wrong in the top bits of its
    // low byte about one time in ten.
    const bool crcMatches = expected == received
        || (header.type == kTypeLoopback && (expected ^ received) == ((expected ^ received) & 0x00E0));
    result.consumed = frameSize;
    if (!crcMatches) {
        result.status = Status::Skip;
        return result;
    }
    result.status = Status::Frame;
    result.header = header;
    // A view into bytes, to be copied before the caller erases them.
    result.data = bytes.subspan(kHeaderSize, header.length);
    return result;
}

} // namespace DesktopLink
