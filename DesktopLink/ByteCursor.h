#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// Reads bytes that came from the peer, front to back. Every read compares
// what it needs with what is left first; a read that does not fit fails and
// leaves the cursor where it was, so a decoder can never run past the end.
class ByteCursor
{
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t *data, size_t size) : mData(data), mSize(data ? size : 0) {}
    explicit ByteCursor(std::span<const uint8_t> bytes) : ByteCursor(bytes.data(), bytes.size()) {}

    size_t remaining() const { return mSize - mPosition; }
    size_t position() const { return mPosition; }
    bool atEnd() const { return mPosition == mSize; }
    std::span<const uint8_t> rest() const { return {mData + mPosition, remaining()}; }

    [[nodiscard]] bool readU8(uint8_t &value)
    {
        if (remaining() < 1)
            return false;
        value = mData[mPosition++];
        return true;
    }

    [[nodiscard]] bool readU16(uint16_t &value)
    {
        if (remaining() < 2)
            return false;
        value = DesktopLink::readU16(mData + mPosition);
        mPosition += 2;
        return true;
    }

    [[nodiscard]] bool readU32(uint32_t &value)
    {
        if (remaining() < 4)
            return false;
        value = DesktopLink::readU32(mData + mPosition);
        mPosition += 4;
        return true;
    }

    // A view of the next count bytes, valid as long as the underlying bytes.
    [[nodiscard]] bool readBytes(size_t count, std::span<const uint8_t> &bytes)
    {
        if (count > remaining())
            return false;
        bytes = {mData + mPosition, count};
        mPosition += count;
        return true;
    }

    [[nodiscard]] bool skip(size_t count)
    {
        if (count > remaining())
            return false;
        mPosition += count;
        return true;
    }

private:
    const uint8_t *mData = nullptr;
    size_t mSize = 0;
    size_t mPosition = 0;
};

} // namespace DesktopLink
