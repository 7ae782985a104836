/*
 * Converts between the bytes of a Palm OS database file and the fields of TestDatabaseFile.
 * Reading goes from the header to the entry table and then to the data pieces, whose lengths are
 * not stored but follow from the next piece's offset. Writing does the reverse and must know every
 * size before the header goes out, since the header holds the block offsets. Both directions share
 * the entry sizes below and big-endian helpers that do no bounds checks of their own.
 */
#include "TestDatabaseFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {

// The header ends with the 16-bit entry count at offset 76. A record entry is offset (4),
// attributes (1) and id (3); a resource entry is type (4), id (2) and offset (4).
constexpr int kHeaderSize = 78;
constexpr int kRecordEntrySize = 8;
constexpr int kResourceEntrySize = 10;

// The caller must have made sure that two bytes exist at this position; longWord likewise needs
// four.
quint16 word(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(bytes.constData() + at);
}

quint32 longWord(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

void putWord(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToBigEndian(value, bytes);
    out.append(bytes, 2);
}

void putLongWord(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// The array reference accepts just a four-character literal with its NUL, so "DATA" gives
// 0x44415441. Going through quint8 keeps a negative char from spilling ones into the higher bytes.
quint32 fourCharCode(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8 |
           quint8(code[3]);
}

std::optional<TestDatabaseFile> TestDatabaseFile::parse(const QByteArray &bytes)
{
    if (bytes.size() < kHeaderSize)
        return std::nullopt;
    TestDatabaseFile db;
    // The length is capped at 32, so a name field without a NUL does not run on into the
    // attributes.
    db.name = QByteArray(bytes.constData(), qstrnlen(bytes.constData(), 32));
    db.attributes = word(bytes, 32);
    db.version = word(bytes, 34);
    db.creationDate = longWord(bytes, 36);
    db.modificationDate = longWord(bytes, 40);
    db.backupDate = longWord(bytes, 44);
    db.modificationNumber = longWord(bytes, 48);
    const quint32 appInfoOffset = longWord(bytes, 52);
    const quint32 sortInfoOffset = longWord(bytes, 56);
    db.type = longWord(bytes, 60);
    db.creator = longWord(bytes, 64);
    db.uniqueIdSeed = longWord(bytes, 68);
    const int count = word(bytes, 76);
    // Needs the attributes read above: the resource bit decides how wide each entry is.
    const int entrySize = db.isResourceDatabase() ? kResourceEntrySize : kRecordEntrySize;
    const qsizetype entriesEnd = kHeaderSize + qsizetype(count) * entrySize;
    // Checked before any entry is read. Three records, for example, need 78 + 3 * 8 = 102 bytes.
    if (entriesEnd > bytes.size())
        return std::nullopt;

    // The standard layout: the blocks, then the data in entry order; each
    // piece runs up to the start of the next one.
    QList<quint32> entryOffsets;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + qsizetype(i) * entrySize;
        entryOffsets.append(db.isResourceDatabase() ? longWord(bytes, at + 6) : longWord(bytes, at));
    }
    const quint32 fileEnd = quint32(bytes.size());
    // Without entries there is no data, so the last block runs to the end of the file.
    const quint32 dataStart = entryOffsets.isEmpty() ? fileEnd : entryOffsets.first();
    // Refuses a piece that starts inside the header or entry table, ends before it starts, or
    // passes the end of the file. Equal offsets are allowed and give an empty piece.
    const auto block = [&](quint32 offset, quint32 end) -> std::optional<QByteArray> {
        if (offset < entriesEnd || end < offset || end > fileEnd)
            return std::nullopt;
        return bytes.mid(offset, qsizetype(end - offset));
    };
    if (appInfoOffset) {
        // App info ends where sort info starts, if there is any. A file with the two blocks the
        // other way round is therefore refused.
        db.appInfo = block(appInfoOffset, sortInfoOffset ? sortInfoOffset : dataStart);
        if (!db.appInfo)
            return std::nullopt;
    }
    if (sortInfoOffset) {
        db.sortInfo = block(sortInfoOffset, dataStart);
        if (!db.sortInfo)
            return std::nullopt;
    }
    for (int i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + qsizetype(i) * entrySize;
        // Each entry ends at the next one's offset, so entries whose offsets go backwards make the
        // whole parse fail.
        const std::optional<QByteArray> data =
            block(entryOffsets.at(i), i + 1 < count ? entryOffsets.at(i + 1) : fileEnd);
        if (!data)
            return std::nullopt;
        if (db.isResourceDatabase()) {
            db.resources.append({longWord(bytes, at), word(bytes, at + 4), *data});
        } else {
            const quint32 id = quint32(quint8(bytes.at(at + 5))) << 16 | quint32(quint8(bytes.at(at + 6))) << 8 |
                               quint8(bytes.at(at + 7));
            db.records.append({quint8(bytes.at(at + 4)), id, *data});
        }
    }
    return db;
}

// A file that cannot be opened and one that does not parse both give an empty result.
std::optional<TestDatabaseFile> TestDatabaseFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

QByteArray TestDatabaseFile::toBytes() const
{
    const int count = int(isResourceDatabase() ? resources.size() : records.size());
    const int entrySize = isResourceDatabase() ? kResourceEntrySize : kRecordEntrySize;
    // The first byte after the entries and the two zero bytes: 78 + 24 + 2 = 104 for three
    // records. It then moves past each block that is present.
    quint32 offset = quint32(kHeaderSize + count * entrySize + 2);
    // Zero marks an absent block. One that is present but empty still gets an offset, so parse
    // returns it as empty and not as missing.
    const quint32 appInfoOffset = appInfo ? offset : 0;
    offset += appInfo ? quint32(appInfo->size()) : 0;
    const quint32 sortInfoOffset = sortInfo ? offset : 0;
    offset += sortInfo ? quint32(sortInfo->size()) : 0;

    // Cut to 31 bytes so that the 32-byte field keeps at least one NUL.
    QByteArray out = name.left(31);
    out.append(32 - out.size(), '\0');
    putWord(out, attributes);
    putWord(out, version);
    // The order is that of the file, filling offsets 36 to 75; the closing zero is a field that
    // parse does not read.
    for (quint32 value : {creationDate, modificationDate, backupDate, modificationNumber, appInfoOffset,
                          sortInfoOffset, type, creator, uniqueIdSeed, quint32(0)})
        putLongWord(out, value);
    putWord(out, quint16(count));
    QByteArray data;
    for (const Resource &resource : resources) {
        if (!isResourceDatabase())
            break;
        putLongWord(out, resource.type);
        putWord(out, resource.id);
        // The data collected so far gives this entry's start, so the offset must be written before
        // the entry's own data is appended.
        putLongWord(out, offset + quint32(data.size()));
        data.append(resource.data);
    }
    for (const Record &record : records) {
        if (isResourceDatabase())
            break;
        putLongWord(out, offset + quint32(data.size()));
        out.append(char(record.attributes));
        // Each cast keeps the low eight bits, so an id is stored in 24 bits and anything above
        // them is dropped.
        out.append(char(record.uniqueId >> 16));
        out.append(char(record.uniqueId >> 8));
        out.append(char(record.uniqueId));
        data.append(record.data);
    }
    out.append(2, '\0');
    if (appInfo)
        out.append(*appInfo);
    if (sortInfo)
        out.append(*sortInfo);
    out.append(data);
    return out;
}
