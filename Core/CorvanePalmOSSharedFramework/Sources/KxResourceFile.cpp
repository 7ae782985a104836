/*
 * Reads and writes resource files: a header, a data area and a map that lists the resources by
 * type. parse walks from the header to the map's type list, from there to each type's reference
 * list, and on to names and data, and gives up on the first thing that does not fit. build lays
 * out the same structure, so its output can be parsed again. openForkOrDataFork tries the ".rsrc"
 * file beside the path before the path itself.
 */
#include "KxResourceFile.h"

#include <QFile>
#include <QMap>
#include <QtEndian>

namespace {

constexpr quint32 kHeaderSize = 16;
constexpr quint32 kMapFixedSize = 28; // header copy, next map, file ref, attributes, two offsets
constexpr quint32 kTypeEntrySize = 8;
constexpr quint32 kReferenceSize = 12;
constexpr quint16 kNoName = 0xFFFF;

// Reads within [0, size) only; every read says whether it fitted.
class Cursor
{
public:
    explicit Cursor(const QByteArray &bytes) : mBytes(bytes) {}
    quint32 size() const { return quint32(mBytes.size()); }
    // Comparing with the space left avoids offset + length, which could wrap around in 32 bits.
    // With size 10, offset 8 and length 4, only 2 bytes are left, so it fails.
    bool fits(quint32 offset, quint32 length) const { return offset <= size() && length <= size() - offset; }
    bool u8(quint32 offset, quint8 *out) const
    {
        if (!fits(offset, 1))
            return false;
        *out = quint8(mBytes[offset]);
        return true;
    }
    bool u16(quint32 offset, quint16 *out) const
    {
        if (!fits(offset, 2))
            return false;
        *out = qFromBigEndian<quint16>(mBytes.constData() + offset);
        return true;
    }
    bool u24(quint32 offset, quint32 *out) const
    {
        if (!fits(offset, 3))
            return false;
        // Bytes 01 02 03 give 0x010203, which is 66051.
        const auto *p = reinterpret_cast<const uchar *>(mBytes.constData() + offset);
        *out = (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
        return true;
    }
    bool u32(quint32 offset, quint32 *out) const
    {
        if (!fits(offset, 4))
            return false;
        *out = qFromBigEndian<quint32>(mBytes.constData() + offset);
        return true;
    }
    QByteArray bytes(quint32 offset, quint32 length) const { return mBytes.mid(offset, length); }

private:
    // Only a reference: the byte array must outlive the cursor, which is why parse keeps the map
    // and data areas in named variables.
    const QByteArray &mBytes;
};

} // namespace

std::optional<KxResourceFile> KxResourceFile::parse(const QByteArray &bytes)
{
    const Cursor file(bytes);
    quint32 dataOffset = 0, mapOffset = 0, dataLength = 0, mapLength = 0;
    if (!file.u32(0, &dataOffset) || !file.u32(4, &mapOffset) || !file.u32(8, &dataLength)
        || !file.u32(12, &mapLength))
        return std::nullopt;
    if (!file.fits(dataOffset, dataLength) || !file.fits(mapOffset, mapLength) || mapLength < kMapFixedSize)
        return std::nullopt;

    // Everything the map points at must lie inside the map itself.
    const QByteArray mapBytes = file.bytes(mapOffset, mapLength);
    const QByteArray dataBytes = file.bytes(dataOffset, dataLength);
    const Cursor map(mapBytes);
    const Cursor data(dataBytes);
    quint16 typeListOffset = 0, nameListOffset = 0, typeCountMinusOne = 0;
    if (!map.u16(24, &typeListOffset) || !map.u16(26, &nameListOffset))
        return std::nullopt;
    KxResourceFile result;
    if (!map.u16(typeListOffset, &typeCountMinusOne))
        return std::nullopt;
    // An empty type list is stored as 0xFFFF (count minus one).
    const quint32 typeCount = typeCountMinusOne == 0xFFFF ? 0 : quint32(typeCountMinusOne) + 1;
    for (quint32 t = 0; t < typeCount; ++t) {
        // Entries follow the two-byte count. With the type list at 28, the second entry starts at
        // 28 + 2 + 8 = 38.
        const quint32 entry = quint32(typeListOffset) + 2 + t * kTypeEntrySize;
        quint32 type = 0;
        quint16 countMinusOne = 0, referenceListOffset = 0;
        if (!map.u32(entry, &type) || !map.u16(entry + 4, &countMinusOne) || !map.u16(entry + 6, &referenceListOffset))
            return std::nullopt;
        // Counts are stored minus one here too, but without a value for "empty": a listed type has
        // at least one resource.
        const quint32 count = quint32(countMinusOne) + 1;
        for (quint32 r = 0; r < count; ++r) {
            // Reference lists are located from the start of the type list, not of the map.
            const quint32 reference = quint32(typeListOffset) + referenceListOffset + r * kReferenceSize;
            quint16 id = 0, nameOffset = 0;
            quint8 attributes = 0;
            quint32 resourceDataOffset = 0;
            if (!map.fits(reference, kReferenceSize) || !map.u16(reference, &id) || !map.u16(reference + 2, &nameOffset)
                || !map.u8(reference + 4, &attributes) || !map.u24(reference + 5, &resourceDataOffset))
                return std::nullopt;
            Resource resource;
            resource.type = type;
            // Ids are signed: 0xFFFF becomes -1.
            resource.id = int16_t(id);
            resource.attributes = attributes;
            if (nameOffset != kNoName) {
                // A name is a length byte followed by that many bytes, placed from the start of
                // the name list.
                const quint32 namePosition = quint32(nameListOffset) + nameOffset;
                quint8 nameLength = 0;
                if (!map.u8(namePosition, &nameLength) || !map.fits(namePosition + 1, nameLength))
                    return std::nullopt;
                resource.name = map.bytes(namePosition + 1, nameLength);
            }
            quint32 length = 0;
            // The offset counts from the start of the data area and leads to a four-byte length,
            // with the contents right after it.
            if (!data.u32(resourceDataOffset, &length) || !data.fits(resourceDataOffset + 4, length))
                return std::nullopt;
            resource.data = data.bytes(resourceDataOffset + 4, length);
            result.mResources.append(std::move(resource));
        }
    }
    return result;
}

std::optional<KxResourceFile> KxResourceFile::read(const QString &path)
{
    QFile file(path);
    // The size is checked before readAll, so an oversized file is never loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize)
        return std::nullopt;
    return parse(file.readAll());
}

QString KxResourceFile::resourceForkPath(const QString &path)
{
    return path + QLatin1String(".rsrc");
}

std::optional<KxResourceFile> KxResourceFile::openForkOrDataFork(const QString &path)
{
    // A fork file that exists but does not parse also falls through to the file itself.
    if (auto fork = read(resourceForkPath(path)))
        return fork;
    return read(path);
}

// The first match wins. The pointer leads into this object's list and is valid only while that
// list lives unchanged.
const KxResourceFile::Resource *KxResourceFile::find(uint32_t type, int16_t id) const
{
    for (const Resource &resource : mResources) {
        if (resource.type == type && resource.id == id)
            return &resource;
    }
    return nullptr;
}

QByteArray KxResourceFile::build(const QList<Resource> &resources)
{
    // The map sorts the types in ascending order, while resources of one type keep their given
    // order. It holds pointers into the caller's list, which stays untouched during the build.
    QMap<uint32_t, QList<const Resource *>> byType;
    for (const Resource &resource : resources)
        byType[resource.type].append(&resource);

    QByteArray data;
    QByteArray names;
    QByteArray typeList;
    QByteArray referenceLists;
    auto put16 = [](QByteArray &to, quint16 v) { to.append(char(v >> 8)).append(char(v)); };
    auto put32 = [&](QByteArray &to, quint32 v) {
        put16(to, quint16(v >> 16));
        put16(to, quint16(v));
    };
    put16(typeList, byType.isEmpty() ? 0xFFFF : quint16(byType.size() - 1));
    // The first reference list follows the count and all type entries: with two types it starts at
    // 2 + 16 = 18, and if it holds one reference the second starts at 30.
    const quint32 referencesStart = 2 + quint32(byType.size()) * kTypeEntrySize;
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        put32(typeList, it.key());
        put16(typeList, quint16(it.value().size() - 1));
        put16(typeList, quint16(referencesStart + referenceLists.size()));
        for (const Resource *resource : it.value()) {
            put16(referenceLists, quint16(resource->id));
            if (resource->name.isEmpty()) {
                put16(referenceLists, kNoName);
            } else {
                put16(referenceLists, quint16(names.size()));
                // The length has one byte, so a longer name is cut to 255 bytes.
                names.append(char(qMin<qsizetype>(resource->name.size(), 255))).append(resource->name.left(255));
            }
            // Taken before the length and contents are appended, so it points at this resource's
            // length field.
            const quint32 offset = quint32(data.size());
            referenceLists.append(char(resource->attributes));
            referenceLists.append(char(offset >> 16)).append(char(offset >> 8)).append(char(offset));
            // Four filler bytes complete the 12-byte reference (2 + 2 + 1 + 3 + 4); parse skips
            // them.
            put32(referenceLists, 0);
            put32(data, quint32(resource->data.size()));
            data.append(resource->data);
        }
    }
    QByteArray map(kMapFixedSize, '\0');
    const quint16 typeListOffset = kMapFixedSize;
    const quint16 nameListOffset = quint16(kMapFixedSize + typeList.size() + referenceLists.size());
    map[24] = char(typeListOffset >> 8);
    map[25] = char(typeListOffset);
    map[26] = char(nameListOffset >> 8);
    map[27] = char(nameListOffset);
    map.append(typeList).append(referenceLists).append(names);

    QByteArray header;
    put32(header, kHeaderSize);
    // The map follows the data directly: 10 bytes of data put it at 26.
    put32(header, kHeaderSize + quint32(data.size()));
    put32(header, quint32(data.size()));
    put32(header, quint32(map.size()));
    // The map begins with a copy of the header. It replaces as many zero bytes as it has itself,
    // so the offsets already stored in the map still hold.
    map.replace(0, kHeaderSize, header);
    return header + data + map;
}
