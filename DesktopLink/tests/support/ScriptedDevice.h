#pragma once

#include "BigEndian.h"
#include "DesktopLink.h"
#include "PacketIo.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace DesktopLink::Test {

// An in-memory device layer that behaves as the monitor's: a queue of
// packets the handheld sent, each read handing out at most one packet (or
// its front part), peeks leaving it queued, and a record of every write.
// Time-outs (a read of 0 bytes) and device errors (-1) can be queued in
// between. The first input flush after creation is skipped, as the
// monitor skips it. Constructing one registers it with PLInitialize; only
// one exists at a time.
class ScriptedDevice
{
public:
    ScriptedDevice();
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice &) = delete;
    ScriptedDevice &operator=(const ScriptedDevice &) = delete;

    static ScriptedDevice *current();

    void queuePacket(Bytes packet);
    void queueTimeout();
    void queueError();
    // Called after each write, with it; it may queue the answer.
    void setResponder(std::function<void(const Bytes &written)> responder) { mResponder = std::move(responder); }
    // Writes fail (return 1) from the given write on (0 = the next).
    void failWritesFrom(size_t index) { mFailWritesFrom = index; }

    const std::vector<Bytes> &writes() const { return mWrites; }
    Bytes writtenBytes() const;
    void clearWrites() { mWrites.clear(); }
    size_t queuedPackets() const;
    int opens() const { return mOpens; }
    int closes() const { return mCloses; }
    int flushes() const { return mFlushes; }
    int reads() const { return mReads; }

    // The same device as a PacketIo, for the C++ links.
    PacketIo &io() { return mIo; }

private:
    struct Event
    {
        enum class Kind { Packet, Timeout, Error };
        Kind kind = Kind::Packet;
        Bytes bytes;
    };

    class Io : public PacketIo
    {
    public:
        explicit Io(ScriptedDevice &device) : mDevice(device) {}
        int read(Bytes &out, size_t maxBytes) override;
        int write(const uint8_t *data, size_t size) override;

    private:
        ScriptedDevice &mDevice;
    };

    static int openDevice(pi_socket_t *ps, struct sockaddr *, size_t);
    static int closeDevice(pi_socket_t *ps);
    static ssize_t readDevice(pi_socket_t *ps, pi_buffer_t *buffer, size_t length, int flags);
    static ssize_t writeDevice(pi_socket_t *ps, const unsigned char *bytes, size_t length, int flags);
    static int pollDevice(pi_socket_t *ps, int timeout);
    static int flushDevice(pi_socket_t *ps, int flags);

    ssize_t take(unsigned char *into, size_t room, bool peek);
    ssize_t put(const unsigned char *bytes, size_t length);

    std::deque<Event> mQueue;
    std::vector<Bytes> mWrites;
    std::function<void(const Bytes &)> mResponder;
    size_t mFailWritesFrom = SIZE_MAX;
    bool mSkipNextFlush = true;
    int mOpens = 0;
    int mCloses = 0;
    int mFlushes = 0;
    int mReads = 0;
    Io mIo{*this};
};

} // namespace DesktopLink::Test
