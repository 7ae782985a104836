/*
 * Checks that no dictionary key in a binary property list contains a NUL, without building any
 * values. The trailer fills a Layout, each entry of the offset table is then resolved by
 * objectOffset and decoded by readObject, and the keys of every dictionary found go to keyIsSafe.
 * A false result can also mean that the structure does not hold together, such as an offset
 * outside the object area or a count too large for the file.
 */
#include "BinaryPropertyListKeys.h"

#include <cstdint>
#include <optional>

namespace Kx {

namespace {

constexpr qsizetype kHeaderSize = 8;
constexpr qsizetype kTrailerSize = 32;

// Keeps a reference to the caller's array, which must outlive it. Reads outside the array give no
// value instead of failing hard.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : mBytes(bytes) {}

    std::optional<uint64_t> uint(qsizetype offset, int width) const
    {
        if (width < 1 || width > 8 || offset < 0 || offset > mBytes.size() - width)
            return std::nullopt;
        uint64_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | static_cast<uint8_t>(mBytes[offset + i]);
        return value;
    }

    qsizetype size() const { return mBytes.size(); }

private:
    const QByteArray &mBytes;
};

// The trailer fields the scan needs. The widths and the table position are range-checked before
// any object is looked up.
struct Layout
{
    int offsetWidth = 0;
    int refWidth = 0;
    uint64_t objectCount = 0;
    qsizetype offsetTable = 0;
};

struct Object
{
    uint8_t type = 0;      // high nibble of the marker
    uint64_t count = 0;    // elements, bytes or code units
    qsizetype body = 0;    // where the elements start
};

std::optional<qsizetype> objectOffset(const Reader &in, const Layout &layout, uint64_t ref)
{
    if (ref >= layout.objectCount)
        return std::nullopt;
    const auto offset = in.uint(layout.offsetTable + static_cast<qsizetype>(ref) * layout.offsetWidth,
                                layout.offsetWidth);
    // Objects lie after the header and before the offset table, so an offset of 8 is the lowest
    // accepted.
    if (!offset || *offset < kHeaderSize || *offset >= static_cast<uint64_t>(layout.offsetTable))
        return std::nullopt;
    return static_cast<qsizetype>(*offset);
}

// A marker whose low nibble is 0xF takes its count from the integer object
// that follows it.
std::optional<Object> readObject(const Reader &in, qsizetype offset)
{
    const auto marker = in.uint(offset, 1);
    if (!marker)
        return std::nullopt;
    Object object;
    object.type = static_cast<uint8_t>(*marker >> 4);
    object.count = *marker & 0x0F;
    object.body = offset + 1;
    if (object.count == 0x0F) {
        const auto intMarker = in.uint(offset + 1, 1);
        if (!intMarker || (*intMarker >> 4) != 0x1)
            return std::nullopt;
        // A low nibble of 4 or more gives a width of at least 16, which uint refuses, so no count
        // longer than eight bytes is taken.
        const int width = 1 << (*intMarker & 0x0F);
        const auto count = in.uint(offset + 2, width);
        if (!count)
            return std::nullopt;
        object.count = *count;
        object.body = offset + 2 + width;
    }
    return object;
}

bool keyIsSafe(const Reader &in, const Layout &layout, uint64_t ref)
{
    const auto offset = objectOffset(in, layout, ref);
    if (!offset)
        return false;
    const auto key = readObject(in, *offset);
    if (!key)
        return false;
    int unitWidth = 0;
    switch (key->type) {
    case 0x5: // ASCII
    case 0x7: // UTF-8
        unitWidth = 1;
        break;
    case 0x6: // UTF-16, big-endian
        unitWidth = 2;
        break;
    default:
        return true; // not a string: libplist refuses it as a key by itself
    }
    // Dividing the remaining bytes avoids overflow from a huge count: 10 bytes hold at most 5
    // UTF-16 units.
    if (key->count > static_cast<uint64_t>(in.size() - key->body) / unitWidth)
        return false;
    for (uint64_t i = 0; i < key->count; ++i) {
        // Whole units are compared, not bytes: the letter A in UTF-16 is 00 41, whose zero byte is
        // not a NUL.
        if (in.uint(key->body + static_cast<qsizetype>(i) * unitWidth, unitWidth) == 0u)
            return false;
    }
    return true;
}

} // namespace

bool binaryPropertyListKeysAreSafe(const QByteArray &bytes)
{
    const Reader in(bytes);
    if (bytes.size() < kHeaderSize + kTrailerSize)
        return false;
    const qsizetype trailer = bytes.size() - kTrailerSize;
    Layout layout;
    // The size check above guarantees a full trailer, so these four reads have a value and can be
    // dereferenced directly.
    layout.offsetWidth = static_cast<int>(*in.uint(trailer + 6, 1));
    layout.refWidth = static_cast<int>(*in.uint(trailer + 7, 1));
    layout.objectCount = *in.uint(trailer + 8, 8);
    const uint64_t table = *in.uint(trailer + 24, 8);
    if (layout.offsetWidth < 1 || layout.offsetWidth > 8 || layout.refWidth < 1 || layout.refWidth > 8)
        return false;
    if (table < static_cast<uint64_t>(kHeaderSize) || table > static_cast<uint64_t>(trailer))
        return false;
    layout.offsetTable = static_cast<qsizetype>(table);
    // An object count of zero passes, and the function then returns true without entering the
    // loop.
    if (layout.objectCount > static_cast<uint64_t>(trailer - layout.offsetTable) / layout.offsetWidth)
        return false;

    // Going through the table instead of the tree also covers objects the root does not reach, and
    // needs no guard against cycles because no reference is followed further than a key.
    for (uint64_t ref = 0; ref < layout.objectCount; ++ref) {
        const auto offset = objectOffset(in, layout, ref);
        if (!offset)
            return false;
        const auto object = readObject(in, *offset);
        if (!object)
            return false;
        if (object->type != 0xD)
            continue;
        if (object->count > static_cast<uint64_t>(layout.offsetTable - object->body) / layout.refWidth)
            return false;
        // The first count references are the keys. The value references after them are skipped,
        // since a dictionary used as a value has its own table entry.
        for (uint64_t i = 0; i < object->count; ++i) {
            const auto keyRef = in.uint(object->body + static_cast<qsizetype>(i) * layout.refWidth, layout.refWidth);
            if (!keyRef || !keyIsSafe(in, layout, *keyRef))
                return false;
        }
    }
    return true;
}

} // namespace Kx
