#pragma once

#include "BigEndian.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// The ritual exchange that opens every NetSync session, as payloads (the
// datagram headers are the link's). Neither side checks the content of
// messages 2 to 5 beyond their size; real handhelds differ in them.
class NetSyncHandshake
{
public:
    static constexpr size_t kHelloSize = 22;        // handheld's message 1
    static constexpr size_t kDesktopHelloSize = 50; // desktop's message 2
    static constexpr size_t kHandheldReplySize = 50; // handheld's message 3
    static constexpr size_t kDesktopAckSize = 46;   // desktop's message 4
    static constexpr size_t kHandheldAckSize = 8;   // handheld's message 5
    // The room the desktop gives the hello; longer hellos are refused.
    static constexpr size_t kMaxHelloSize = 256;
    // Offset and size of the address-like bytes of message 2.
    static constexpr size_t kAddressOffset = 30;
    static constexpr size_t kAddressSize = 4;

    // Message 1, as the recorded handhelds send it.
    static Bytes handheldHello();
    // Message 2; address is whatever the desktop wants to announce.
    static Bytes desktopHello(std::array<uint8_t, kAddressSize> address = {});
    // Message 3, as a recorded handheld sent it.
    static Bytes handheldReply();
    static Bytes desktopAck();
    static Bytes handheldAck();

    // The first ten bytes of a hello payload, by which a hello that lost its
    // datagram header is still recognised.
    static bool startsLikeHello(std::span<const uint8_t> bytes);
};

} // namespace DesktopLink
