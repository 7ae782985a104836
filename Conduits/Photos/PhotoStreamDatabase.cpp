/*
 * Wraps a JPEG in a handheld record database. build() lays out the header, the entry list and the
 * blocks in one buffer of precomputed size, with numbers in big-endian order; writeFile() feeds it
 * a file's bytes and saves the result. An empty array from build() means refusal, and writeFile()
 * then leaves the destination alone.
 */
#include "PhotoStreamDatabase.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

namespace PhotoStreamDatabase {

namespace {

constexpr int kHeaderSize = 78;
constexpr int kNameFieldSize = 32;
constexpr int kRecordEntrySize = 8;
constexpr int kBlockHeaderSize = 8;
// Two zero bytes between the entry list and the first record, as the
// handheld's own files have.
constexpr int kListGap = 2;

void put16(QByteArray &bytes, qsizetype at, uint16_t value)
{
    qToBigEndian(value, bytes.data() + at);
}

void put32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    qToBigEndian(value, bytes.data() + at);
}

} // namespace

QByteArray build(const QByteArray &name, const QByteArray &jpeg, uint32_t created)
{
    if (name.isEmpty() || name.size() > kMostNameBytes || name.contains('\0'))
        return {};
    // Rounds up, so 10000 bytes make 3 blocks of 4096, 4096 and 1808; an empty JPEG makes none.
    const qsizetype blocks = (jpeg.size() + kBlockDataSize - 1) / kBlockDataSize;
    // The header's record count has only 16 bits.
    if (blocks > 0xFFFF)
        return {};
    const qsizetype dataStart = kHeaderSize + blocks * kRecordEntrySize + kListGap;
    // The zero fill also supplies the name's NUL and padding and the gap after the entry list.
    // With 3 blocks, data starts at 78 + 24 + 2 = 104.
    QByteArray bytes(dataStart + blocks * kBlockHeaderSize + jpeg.size(), '\0');

    std::memcpy(bytes.data(), name.constData(), size_t(name.size()));
    put16(bytes, kNameFieldSize, kStreamAttribute);
    put16(bytes, 34, 0);       // version
    put32(bytes, 36, created); // creation date
    put32(bytes, 40, created); // modification date
    put32(bytes, 44, 0);       // last backup
    put32(bytes, 48, 0);       // modification number
    put32(bytes, 52, 0);       // no AppInfo block
    put32(bytes, 56, 0);       // no SortInfo block
    put32(bytes, 60, kType);
    put32(bytes, 64, kCreator);
    // The seed is the first ID that no record uses: 3 blocks take 0xADB001 to 0xADB003, leaving
    // 0xADB004.
    put32(bytes, 68, kFirstRecordID + uint32_t(blocks));
    put32(bytes, 72, 0); // next record list
    put16(bytes, 76, uint16_t(blocks));

    // Each entry stores its block's offset from the file's start; for the 10000 bytes these are
    // 104, 4208 and 8312.
    qsizetype at = dataStart;
    for (qsizetype i = 0; i < blocks; ++i) {
        const qsizetype entry = kHeaderSize + i * kRecordEntrySize;
        put32(bytes, entry, uint32_t(at));
        // Attribute byte 0, then the 24-bit unique ID.
        put32(bytes, entry + 4, (kFirstRecordID + uint32_t(i)) & 0x00FFFFFF);
        const QByteArray data = jpeg.mid(i * kBlockDataSize, kBlockDataSize);
        std::memcpy(bytes.data() + at, "DBLK", 4);
        put32(bytes, at + 4, uint32_t(data.size()));
        std::memcpy(bytes.data() + at + kBlockHeaderSize, data.constData(), size_t(data.size()));
        at += kBlockHeaderSize + data.size();
    }
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &name, const QString &jpegPath, uint32_t created)
{
    QFile jpeg(jpegPath);
    if (!jpeg.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = build(name, jpeg.readAll(), created);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

} // namespace PhotoStreamDatabase
