#pragma once

// The framing of the fuzz targets over a record format with two variants:
// the input's first byte chooses the variant, the rest is the record,
// copied into a buffer of exactly its size so that a read past its end is
// caught.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

struct FuzzRecord {
    bool secondFormat = false;
    std::vector<uint8_t> bytes;

    const uint8_t *data() const { return bytes.empty() ? nullptr : bytes.data(); }
    uint16_t size() const { return uint16_t(bytes.size()); }
};

// Nothing for an empty input or a record longer than a handheld's.
inline std::optional<FuzzRecord> fuzzRecord(const uint8_t *data, size_t size)
{
    if (size == 0 || size - 1 > std::numeric_limits<uint16_t>::max())
        return std::nullopt;
    return FuzzRecord{(data[0] & 1) != 0, std::vector<uint8_t>(data + 1, data + size)};
}
