#pragma once

#include "PacketIo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace DesktopLink::Fuzz {

// Serves the fuzz input in uneven pieces, as a device hands out packets,
// and swallows writes.
class FuzzIo : public PacketIo
{
public:
    FuzzIo(const uint8_t *data, size_t size) : mData(data), mSize(size) {}

    int read(Bytes &out, size_t maxBytes) override
    {
        if (mPosition == mSize)
            return 0;
        const size_t piece = 1 + (mReads++ * 7) % 13;
        const size_t count = std::min({maxBytes, piece, mSize - mPosition});
        out.insert(out.end(), mData + mPosition, mData + mPosition + count);
        mPosition += count;
        return int(count);
    }
    int write(const uint8_t *, size_t) override { return 0; }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mPosition = 0;
    size_t mReads = 0;
};

} // namespace DesktopLink::Fuzz
