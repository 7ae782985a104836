/*
 * Turns the two reply forms into a list of at most two ports, and looks a port up by its function.
 * Both parsers bound the claimed count by the bytes present and return nothing when no whole entry
 * is left.
 */
#include "ConnectionInfo.h"

namespace Kx {

namespace {

constexpr int kMaxPorts = 2;

uint8_t byteAt(const QByteArray &bytes, qsizetype offset)
{
    return uint8_t(bytes.at(offset));
}

} // namespace

std::optional<ConnectionInfo> ConnectionInfo::parseExtended(const QByteArray &reply)
{
    if (reply.size() < 4)
        return std::nullopt;
    // A 12-byte reply that claims 5 ports yields min(5, 2, (12 - 4) / 8) = 1.
    const int claimed = byteAt(reply, 0);
    const bool differ = byteAt(reply, 1) != 0;
    // Some devices answer with junk counts; only whole entries inside the
    // reply are believed.
    const int count = std::min({claimed, kMaxPorts, int((reply.size() - 4) / 8)});
    if (count == 0)
        return std::nullopt;
    ConnectionInfo info;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 4 + qsizetype(i) * 8;
        Port port;
        // The bytes 63 6E 79 73 give 0x73796E63, which is kSync.
        port.function = uint32_t(byteAt(reply, at)) | uint32_t(byteAt(reply, at + 1)) << 8
                        | uint32_t(byteAt(reply, at + 2)) << 16 | uint32_t(byteAt(reply, at + 3)) << 24;
        const uint8_t number = byteAt(reply, at + 4);
        const uint8_t endpoints = byteAt(reply, at + 5);
        // With the flag set one byte packs both numbers: 0x12 means in 1 and out 2. Otherwise the
        // port number serves both ways. No direction bit is added here, unlike in parseOld().
        port.inEndpoint = differ ? uint8_t(endpoints >> 4) : number;
        port.outEndpoint = differ ? uint8_t(endpoints & 0x0F) : number;
        info.ports << port;
    }
    return info;
}

std::optional<ConnectionInfo> ConnectionInfo::parseOld(const QByteArray &reply)
{
    if (reply.size() < 2)
        return std::nullopt;
    const int claimed = byteAt(reply, 0) | byteAt(reply, 1) << 8;
    const int count = std::min({claimed, kMaxPorts, int((reply.size() - 2) / 2)});
    if (count == 0)
        return std::nullopt;
    ConnectionInfo info;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 2 + qsizetype(i) * 2;
        Port port;
        const uint8_t function = byteAt(reply, at);
        // Other function bytes become 0, yet the port stays in the list.
        port.function = function == kOldHotSync ? kSync
                        : (function == 1 || function == 3 || function == 0x80) ? kPsys
                                                                                : 0;
        port.outEndpoint = byteAt(reply, at + 1);
        // Port 2 gives out 0x02 and in 0x82.
        port.inEndpoint = uint8_t(port.outEndpoint | 0x80);
        info.ports << port;
    }
    return info;
}

std::optional<ConnectionInfo::Port> ConnectionInfo::find(uint32_t function) const
{
    for (const Port &port : ports) {
        if (port.function == function)
            return port;
    }
    return std::nullopt;
}

} // namespace Kx
