/*
 * Plays the handheld's side of a connection from a queue of scripted events. The C callbacks
 * registered with PLInitialize and the C++ Io adapter both end in take() for reads and put() for
 * writes, so they share one queue, one write log and one set of counters. The callbacks receive no
 * device object and find it through gCurrent, so a ScriptedDevice must exist before a connection
 * is opened. Closing the connection discards whatever is still queued.
 */
#include "ScriptedDevice.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace DesktopLink::Test {

namespace {
ScriptedDevice *gCurrent = nullptr;
}

ScriptedDevice::ScriptedDevice()
{
    gCurrent = this;
    PLInitialize(openDevice, closeDevice, readDevice, writeDevice, pollDevice, flushDevice);
}

ScriptedDevice::~ScriptedDevice()
{
    // The check keeps a device constructed later registered when an earlier one goes away.
    if (gCurrent == this)
        gCurrent = nullptr;
}

ScriptedDevice *ScriptedDevice::current()
{
    return gCurrent;
}

void ScriptedDevice::queuePacket(Bytes packet)
{
    mQueue.push_back({Event::Kind::Packet, std::move(packet)});
}

void ScriptedDevice::queueTimeout()
{
    mQueue.push_back({Event::Kind::Timeout, {}});
}

void ScriptedDevice::queueError()
{
    mQueue.push_back({Event::Kind::Error, {}});
}

Bytes ScriptedDevice::writtenBytes() const
{
    Bytes all;
    for (const Bytes &write : mWrites)
        all.insert(all.end(), write.begin(), write.end());
    return all;
}

// Counts packets without time-outs or errors; a partly read packet still counts as one.
size_t ScriptedDevice::queuedPackets() const
{
    return size_t(std::count_if(mQueue.begin(), mQueue.end(),
                                [](const Event &event) { return event.kind == Event::Kind::Packet; }));
}

// Time-outs and errors are used up even by a peek; just packets stay queued. An empty queue acts
// as a time-out.
ssize_t ScriptedDevice::take(unsigned char *into, size_t room, bool peek)
{
    ++mReads;
    if (mQueue.empty())
        return 0; // nothing in time
    Event &front = mQueue.front();
    if (front.kind == Event::Kind::Timeout) {
        mQueue.pop_front();
        return 0;
    }
    if (front.kind == Event::Kind::Error) {
        mQueue.pop_front();
        errno = EIO;
        return -1;
    }
    const size_t count = std::min(room, front.bytes.size());
    if (count)
        std::memcpy(into, front.bytes.data(), count);
    if (!peek) {
        // A 10-byte packet read with room for 4 keeps its last 6 bytes at the front. An empty
        // packet is removed and returns 0, just like a time-out.
        if (count == front.bytes.size())
            mQueue.pop_front();
        else
            front.bytes.erase(front.bytes.begin(), front.bytes.begin() + count);
    }
    return ssize_t(count);
}

ssize_t ScriptedDevice::put(const unsigned char *bytes, size_t length)
{
    // The index is compared with the log's size, so with 2 the first two writes pass and the third
    // fails. A failed write adds an empty entry and does not reach the responder.
    if (mWrites.size() >= mFailWritesFrom) {
        mWrites.emplace_back();
        return 1;
    }
    mWrites.emplace_back(bytes, bytes + length);
    // Runs after logging, so an answer it queues is ready for the next read. It gets a reference
    // into mWrites and must not use it after clearing the log.
    if (mResponder)
        mResponder(mWrites.back());
    return ssize_t(length);
}

int ScriptedDevice::openDevice(pi_socket_t *ps, struct sockaddr *, size_t)
{
    if (!gCurrent)
        return -1;
    ++gCurrent->mOpens;
    // Gives the socket a real descriptor; the scripted packets do not pass through it.
    const int fd = ::open("/dev/null", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (pi_socket_setsd(ps, fd) < 0) {
        ::close(fd);
        return -1;
    }
    return 0;
}

int ScriptedDevice::closeDevice(pi_socket_t *ps)
{
    if (!gCurrent)
        return -1;
    ++gCurrent->mCloses;
    gCurrent->mQueue.clear();
    if (ps->sd >= 0) {
        ::close(ps->sd);
        ps->sd = -1;
    }
    return 0;
}

ssize_t ScriptedDevice::readDevice(pi_socket_t *, pi_buffer_t *buffer, size_t length, int flags)
{
    if (!gCurrent)
        return -1;
    const size_t room = buffer->allocated - buffer->used;
    const ssize_t got = gCurrent->take(buffer->data + buffer->used, std::min(length, room), flags == PI_MSG_PEEK);
    if (got > 0)
        buffer->used += size_t(got);
    // Returns the buffer's total fill, not the new bytes: 4 already there and 6 read give 10.
    return got < 0 ? got : ssize_t(buffer->used);
}

ssize_t ScriptedDevice::writeDevice(pi_socket_t *, const unsigned char *bytes, size_t length, int)
{
    return gCurrent ? gCurrent->put(bytes, length) : -1;
}

int ScriptedDevice::pollDevice(pi_socket_t *, int)
{
    return 1;
}

int ScriptedDevice::flushDevice(pi_socket_t *, int flags)
{
    if (!gCurrent)
        return -1;
    ++gCurrent->mFlushes;
    if (flags & PI_FLUSH_INPUT) {
        // The skip is used up by an input flush alone, so packets queued before connecting survive
        // the first one.
        if (gCurrent->mSkipNextFlush)
            gCurrent->mSkipNextFlush = false;
        else
            gCurrent->mQueue.clear();
    }
    return 0;
}

int ScriptedDevice::Io::read(Bytes &out, size_t maxBytes)
{
    const size_t before = out.size();
    // Grows by the maximum, then shrinks to what came: 3 bytes held, 100 allowed and 10 read end
    // at 13. On failure out has its old contents again.
    out.resize(before + maxBytes);
    const ssize_t got = mDevice.take(out.data() + before, maxBytes, false);
    out.resize(before + size_t(got > 0 ? got : 0));
    if (got < 0)
        return PI_ERR_SOCK_IO;
    return int(got);
}

int ScriptedDevice::Io::write(const uint8_t *data, size_t size)
{
    return mDevice.put(data, size) == ssize_t(size) ? 0 : PI_ERR_SOCK_IO;
}

} // namespace DesktopLink::Test
