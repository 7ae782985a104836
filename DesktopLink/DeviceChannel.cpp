/*
 * Moves bytes between the link protocols and the device callbacks. A read serves pushed-back bytes
 * first and turns to the device only when none are left, so one call never mixes the two sources.
 * It answers a byte count, 0 when every allowed wait passed in silence, or a negative code.
 */
#include "DeviceChannel.h"

#include "LinkLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace DesktopLink {

DeviceChannel::DeviceChannel(const Callbacks &callbacks, pi_socket_t *socket)
    : mCallbacks(callbacks), mSocket(socket), mBuffer(pi_buffer_new(256))
{
}

DeviceChannel::~DeviceChannel()
{
    pi_buffer_free(mBuffer);
}

void DeviceChannel::pushBack(const Bytes &bytes)
{
    // Goes in front of what is still waiting: with C D left over, pushing back A B makes the next
    // reads see A B C D.
    mPushedBack.insert(mPushedBack.begin(), bytes.begin(), bytes.end());
}

int DeviceChannel::read(Bytes &out, size_t maxBytes)
{
    if (maxBytes == 0)
        return 0;
    if (!mPushedBack.empty()) {
        const size_t count = std::min(maxBytes, mPushedBack.size());
        out.insert(out.end(), mPushedBack.begin(), mPushedBack.begin() + count);
        mPushedBack.erase(mPushedBack.begin(), mPushedBack.begin() + count);
        mWaits = 1;
        return int(count);
    }
    if (!mCallbacks.read || !mBuffer)
        return PI_ERR_SOCK_IO;
    // The count is returned as an int, so one read is held to what an int can carry.
    if (maxBytes > 0x7FFFFFFF)
        maxBytes = 0x7FFFFFFF;
    for (int wait = 0; wait < mWaits; ++wait) {
        // A fresh, roomy buffer each time: the device appends behind used and
        // reads nothing when there is no room.
        pi_buffer_clear(mBuffer);
        if (!pi_buffer_expect(mBuffer, maxBytes))
            return PI_ERR_GENERIC_MEMORY;
        // Cleared so that the errno logged below belongs to this read and not to an earlier call.
        errno = 0;
        const ssize_t result = mCallbacks.read(mSocket, mBuffer, maxBytes, 0);
        if (result < 0) {
            linkLog(PL_LOG_ERROR, "device read failed (%d, errno %d)", int(result), errno);
            return PI_ERR_SOCK_IO;
        }
        // Trust the buffer, bounded by what was asked, over the result.
        const size_t got = std::min({mBuffer->used, maxBytes, mBuffer->allocated});
        if (got > 0) {
            out.insert(out.end(), mBuffer->data, mBuffer->data + got);
            mWaits = 1;
            return int(got);
        }
    }
    return 0;
}

int DeviceChannel::write(const uint8_t *data, size_t size)
{
    if (!mCallbacks.write)
        return PI_ERR_SOCK_IO;
    const ssize_t result = mCallbacks.write(mSocket, data, size, 0);
    // A short write counts as a failure too; the rest is not retried.
    if (result != ssize_t(size)) {
        linkLog(PL_LOG_ERROR, "device write of %zu bytes failed (%d)", size, int(result));
        return PI_ERR_SOCK_IO;
    }
    return 0;
}

} // namespace DesktopLink
