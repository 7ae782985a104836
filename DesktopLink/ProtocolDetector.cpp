/*
 * Finds out which protocol stack is talking by testing the front of a small byte buffer against
 * three known openings. Each round the front matches, needs more bytes to decide, or is dropped as
 * noise and the rest tested again. Reads ask for no more than the open question needs, and on a
 * match the whole buffer goes to the caller, whose chosen stack must take those bytes before
 * reading on.
 */
#include "ProtocolDetector.h"

#include "DesktopLink.h"
#include "NetSyncHandshake.h"
#include "SlpFrame.h"

namespace DesktopLink {

namespace {

enum class Verdict { NeedMore, Match, Skip };

struct Look
{
    Verdict verdict = Verdict::NeedMore;
    size_t need = 0;  // bytes wanted in all (NeedMore)
    size_t skip = 1;  // bytes to drop (Skip)
    ProtocolDetector::Protocol protocol = ProtocolDetector::Protocol::NetSync;
};

// Judges the front of bytes, which must not be empty. NeedMore comes only while bytes is shorter
// than need, so the caller's subtraction stays above zero.
Look look(const Bytes &bytes)
{
    Look result;
    const uint8_t first = bytes[0];
    if (first == SlpFrame::kSignature[0]) {
        if (bytes.size() < SlpFrame::kHeaderSize) {
            result.need = SlpFrame::kHeaderSize;
            return result;
        }
        result.verdict = Verdict::Skip;
        if (bytes[1] != SlpFrame::kSignature[1] || bytes[2] != SlpFrame::kSignature[2])
            return result;
        SlpHeader header;
        if (!SlpFrame::hasValidHeader(bytes, header)) {
            // Drops the signature alone, as a real frame may start in the seven bytes after it.
            result.skip = 3;
            return result;
        }
        // The wake-up travels under ID 0xFF. Another valid header is dropped, and the data behind
        // it is then searched like noise.
        if (header.destination == 3 && header.source == 3 && header.type == SlpFrame::kTypePadp
            && header.txid == 0xFF) {
            result.verdict = Verdict::Match;
            result.protocol = ProtocolDetector::Protocol::Serial;
            return result;
        }
        result.skip = SlpFrame::kHeaderSize;
        return result;
    }
    if (first == 0x01) {
        // 01 txid 00 00 00 nn 90: a datagram holding the hello.
        if (bytes.size() < 7) {
            result.need = 7;
            return result;
        }
        // The length must be 1 to 255, with 0x90 as the first payload byte.
        if (bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[5] > 0 && bytes[6] == 0x90) {
            result.verdict = Verdict::Match;
            result.protocol = ProtocolDetector::Protocol::NetSync;
            return result;
        }
        result.verdict = Verdict::Skip;
        return result;
    }
    if (first == 0x90) {
        if (bytes.size() < 10) {
            result.need = 10;
            return result;
        }
        if (NetSyncHandshake::startsLikeHello(bytes)) {
            result.verdict = Verdict::Match;
            result.protocol = ProtocolDetector::Protocol::NetSyncHeaderless;
            return result;
        }
        result.verdict = Verdict::Skip;
        return result;
    }
    result.verdict = Verdict::Skip;
    return result;
}

} // namespace

int ProtocolDetector::detect(PacketIo &io, Protocol &protocol, Bytes &consumed)
{
    Bytes bytes;
    size_t noise = 0;
    for (;;) {
        if (bytes.empty()) {
            const int got = io.read(bytes, 1);
            if (got < 0)
                return got;
            if (got == 0)
                return PI_ERR_SOCK_TIMEOUT;
        }
        const Look seen = look(bytes);
        if (seen.verdict == Verdict::Match) {
            protocol = seen.protocol;
            consumed = std::move(bytes);
            return 0;
        }
        if (seen.verdict == Verdict::NeedMore) {
            const int got = io.read(bytes, seen.need - bytes.size());
            if (got < 0)
                return got;
            if (got == 0)
                return PI_ERR_SOCK_TIMEOUT;
            continue;
        }
        const size_t drop = seen.skip < bytes.size() ? seen.skip : bytes.size();
        bytes.erase(bytes.begin(), bytes.begin() + drop);
        // Adds up over the whole call: 4096 dropped bytes are tolerated, more end the search.
        noise += drop;
        if (noise > kMaxNoise)
            return PI_ERR_PROT_BADPACKET;
    }
}

} // namespace DesktopLink
