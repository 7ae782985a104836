/*
 * Builds and parses NetSync datagrams. decode relies on decodeHeader for every header check and
 * adds only the question whether the payload has fully arrived. A caller that reads from a stream
 * can use decodeHeader alone and then fetch the payload by its length.
 */
#include "NetSyncFrame.h"

namespace DesktopLink {

Bytes NetSyncFrame::encodeHeader(uint8_t type, uint8_t txid, uint32_t length)
{
    Bytes out;
    out.reserve(kHeaderSize);
    appendU8(out, type);
    appendU8(out, txid);
    appendU32(out, length);
    return out;
}

Bytes NetSyncFrame::encode(uint8_t txid, std::span<const uint8_t> payload)
{
    Bytes out = encodeHeader(kTypeData, txid, uint32_t(payload.size()));
    appendBytes(out, payload.data(), payload.size());
    return out;
}

NetSyncFrame::Status NetSyncFrame::decodeHeader(std::span<const uint8_t> bytes, NetSyncHeader &header)
{
    if (bytes.size() < kHeaderSize)
        return Status::Incomplete;
    NetSyncHeader decoded;
    decoded.type = bytes[0];
    decoded.txid = bytes[1];
    decoded.length = readU32(bytes.data() + 2);
    if (decoded.type == kTypeTickle) {
        if (decoded.length != 0)
            return Status::BadPacket;
    } else if (decoded.type != kTypeData) {
        return Status::BadPacket;
    }
    // The limit itself, 0x100000, still passes.
    if (decoded.length > kMaxLength)
        return Status::BadPacket;
    header = decoded;
    return Status::Ok;
}

NetSyncFrame::Status NetSyncFrame::decode(std::span<const uint8_t> bytes, NetSyncHeader &header,
                                          std::span<const uint8_t> &payload, size_t &consumed)
{
    NetSyncHeader decoded;
    const Status status = decodeHeader(bytes, decoded);
    if (status != Status::Ok)
        return status;
    // decodeHeader has ensured at least 6 bytes, so the subtraction cannot wrap. With 10 bytes and
    // a length of 5, only 4 payload bytes are there and the result is Incomplete.
    if (decoded.length > bytes.size() - kHeaderSize)
        return Status::Incomplete;
    header = decoded;
    payload = bytes.subspan(kHeaderSize, decoded.length);
    consumed = kHeaderSize + decoded.length;
    return Status::Ok;
}

} // namespace DesktopLink
