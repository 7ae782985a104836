#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace Kx {

// The handheld's answer to the connection-information vendor requests:
// which function each port serves and on which endpoints.
struct ConnectionInfo
{
    static constexpr uint8_t kRequestType = 0xC2;
    static constexpr uint8_t kBytesAvailable = 0x01;
    static constexpr uint8_t kCloseNotification = 0x02;
    static constexpr uint8_t kGetConnectionInfo = 0x03;
    static constexpr uint8_t kGetExtConnectionInfo = 0x04;
    static constexpr uint16_t kReplyLength = 64;
    // Functions as the host reads the four bytes (little-endian).
    static constexpr uint32_t kSync = 0x73796E63; // 'sync'
    static constexpr uint32_t kPPP = 0x7070705F;  // 'ppp_'
    static constexpr uint32_t kPsys = 0x70737973; // 'psys'
    // The old form's function byte for the HotSync port.
    static constexpr uint8_t kOldHotSync = 2;

    struct Port
    {
        uint32_t function = 0;
        uint8_t inEndpoint = 0;
        uint8_t outEndpoint = 0;
    };
    QList<Port> ports;

    // The extended form: count, endpoints-differ flag, two reserved bytes,
    // then 8 bytes a port. Counts beyond the reply or two ports are clamped.
    static std::optional<ConnectionInfo> parseExtended(const QByteArray &reply);
    // The old form: a 16-bit count, then {function, port} a port; the
    // HotSync function becomes 'sync', the system ones 'psys'; the in
    // endpoint is the port with the direction bit.
    static std::optional<ConnectionInfo> parseOld(const QByteArray &reply);

    // The first port serving `function`.
    std::optional<Port> find(uint32_t function) const;
};

} // namespace Kx
