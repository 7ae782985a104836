#pragma once

#include "DesktopLink.h"
#include "PacketIo.h"

#include <cstddef>
#include <cstdint>

namespace DesktopLink {

// The monitor's device layer as a PacketIo: reads ask for no more than
// the caller needs, since the device hands out one queued packet (or the
// front part of it) per call. Bytes pushed back are served first; protocol
// detection gives back what it looked at this way.
class DeviceChannel : public PacketIo
{
public:
    struct Callbacks
    {
        PLOpenFunction open = nullptr;
        PLCloseFunction close = nullptr;
        PLReadFunction read = nullptr;
        PLWriteFunction write = nullptr;
        PLPollFunction poll = nullptr;
        PLFlushFunction flush = nullptr;
    };

    DeviceChannel(const Callbacks &callbacks, pi_socket_t *socket);
    ~DeviceChannel() override;
    DeviceChannel(const DeviceChannel &) = delete;
    DeviceChannel &operator=(const DeviceChannel &) = delete;

    int read(Bytes &out, size_t maxBytes) override;
    int write(const uint8_t *data, size_t size) override;

    void pushBack(const Bytes &bytes);
    void discardPushedBack() { mPushedBack.clear(); }
    // How many device time-outs in a row the next read sits through before
    // it reports nothing; any byte that comes sets it back to 1.
    void setWaitsForNextByte(int waits) { mWaits = waits > 0 ? waits : 1; }

private:
    Callbacks mCallbacks;
    pi_socket_t *mSocket;
    pi_buffer_t *mBuffer;
    Bytes mPushedBack;
    int mWaits = 1;
};

} // namespace DesktopLink
