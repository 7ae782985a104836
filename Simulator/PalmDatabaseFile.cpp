/*
 * Reads a Palm database file into fields and lists, and writes it back. parse() checks the header,
 * gathers the block offsets, works out sizes from the distances between them, and only then copies
 * the data. toBytes() goes the other way and computes the offsets afresh, so blocks and entries
 * may change size or number in between. In both directions the database's kind decides whether the
 * resources or the records list is used. Multi-byte numbers in the file are big-endian whatever
 * the host.
 */
#include "PalmDatabaseFile.h"

#include "AtomicFile.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace HandheldSim {

namespace {

quint16 be16(const char *p)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(p));
}

quint32 be32(const char *p)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(p));
}

void put16(QByteArray &out, quint16 v)
{
    uchar b[2];
    qToBigEndian(v, b);
    out.append(reinterpret_cast<const char *>(b), 2);
}

void put32(QByteArray &out, quint32 v)
{
    uchar b[4];
    qToBigEndian(v, b);
    out.append(reinterpret_cast<const char *>(b), 4);
}

Kx::Result<PalmDatabaseFile> malformed(const QString &what)
{
    return Kx::Result<PalmDatabaseFile>::failure(PalmDatabaseFile::MalformedError,
                                                 QStringLiteral("not a valid Palm database: %1").arg(what));
}

// One block of the file: AppInfo, SortInfo or an entry's data.
struct Block {
    quint32 offset;
    qsizetype size = 0;
};

} // namespace

// Reads exactly four bytes, so no terminator is needed: "appl" gives 0x6170706C.
quint32 fourCharCode(const char code[4])
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(code));
}

// Meant for display: bytes outside printable ASCII become "?", so different codes can give the
// same text.
QString fourCharCodeText(quint32 code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('?');
    }
    return text;
}

Kx::Result<PalmDatabaseFile> PalmDatabaseFile::parse(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    if (size < kHeaderSize)
        return malformed(QStringLiteral("%1 bytes are too few for the %2-byte header").arg(size).arg(kHeaderSize));

    const char *p = bytes.constData();
    PalmDatabaseFile db;
    // The whole name field is kept, including bytes after the terminator, so that toBytes() can
    // write it back unchanged.
    db.mRawName = bytes.left(kNameSize);
    db.attributes = be16(p + 32);
    db.version = be16(p + 34);
    db.creationDate = be32(p + 36);
    db.modificationDate = be32(p + 40);
    db.backupDate = be32(p + 44);
    db.modificationNumber = be32(p + 48);
    const quint32 appInfoOffset = be32(p + 52);
    const quint32 sortInfoOffset = be32(p + 56);
    db.type = be32(p + 60);
    db.creator = be32(p + 64);
    db.uniqueIdSeed = be32(p + 68);
    db.nextRecordList = be32(p + 72);
    const quint16 count = be16(p + 76);

    // A chained entry list would hold records this reader never sees;
    // saving the file would silently drop them.
    if (db.nextRecordList != 0)
        return malformed(QStringLiteral("a continued entry list (next list %1) is not supported").arg(db.nextRecordList));

    const bool resources = db.isResourceDatabase();
    const qsizetype entrySize = resources ? kResourceEntrySize : kRecordEntrySize;
    const qsizetype remaining = size - kHeaderSize;
    // Dividing the space that is left, rather than trusting the count, ensures that each entry
    // read below lies inside the file.
    if (qsizetype(count) > remaining / entrySize)
        return malformed(QStringLiteral("the list of %1 entries runs past the end of the %2-byte file").arg(count).arg(size));
    // Three records of 8 bytes after the 78-byte header end at 102, the lowest offset a block may
    // have.
    const qsizetype entriesEnd = kHeaderSize + count * entrySize;

    // Blocks in file order: AppInfo, SortInfo, then the entries.
    std::vector<Block> blocks;
    blocks.reserve(count + 2);
    auto addBlock = [&](quint32 offset, const QString &what) -> std::optional<QString> {
        // An offset equal to the file size is allowed: it belongs to an empty block at the very
        // end.
        if (offset > quint64(size))
            return QStringLiteral("%1 starts at %2, past the end of the %3-byte file").arg(what).arg(offset).arg(size);
        if (offset < quint64(entriesEnd))
            return QStringLiteral("%1 starts at %2, inside the header and entry list").arg(what).arg(offset);
        // The size stays 0 for now, because it depends on offsets that have not been read yet.
        blocks.push_back({offset});
        return std::nullopt;
    };
    // An offset of 0 means the block is absent, which differs from a block that is present but
    // empty.
    if (appInfoOffset != 0) {
        if (auto error = addBlock(appInfoOffset, QStringLiteral("the AppInfo block")))
            return malformed(*error);
    }
    if (sortInfoOffset != 0) {
        if (auto error = addBlock(sortInfoOffset, QStringLiteral("the SortInfo block")))
            return malformed(*error);
    }
    // Entry i sits at this index plus i, as zero, one or two blocks may come before the entries.
    const qsizetype firstEntryBlock = qsizetype(blocks.size());
    for (int i = 0; i < count; ++i) {
        const char *e = p + kHeaderSize + i * entrySize;
        const quint32 offset = resources ? be32(e + 6) : be32(e);
        const QString what = resources ? QStringLiteral("resource %1").arg(i) : QStringLiteral("record %1").arg(i);
        if (auto error = addBlock(offset, what))
            return malformed(*error);
        if (resources) {
            // The entry is added with empty data; the last loop fills it in once the sizes are
            // known.
            db.resources.append({be32(e), be16(e + 4), {}});
        } else {
            // The ID is three bytes, high byte first: 12 34 56 in hex gives 0x123456. Without the
            // quint8 casts, a byte from 0x80 up could be sign-extended and spoil the higher bits.
            db.records.append({quint8(e[4]), (quint32(quint8(e[5])) << 16) | (quint32(quint8(e[6])) << 8) | quint8(e[7]), {}});
        }
    }

    // Each block runs to the next one or to the end of the file. In the usual
    // ascending layout "next" is the next block in file order (so empty
    // records sharing an offset stay empty); otherwise the next higher offset.
    const bool ascending = std::is_sorted(blocks.begin(), blocks.end(),
                                          [](const Block &a, const Block &b) { return a.offset < b.offset; });
    // Offsets 102, 102 and 110 in a 120-byte file give sizes 0, 8 and 10.
    if (ascending) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            const qsizetype end = i + 1 < blocks.size() ? qsizetype(blocks[i + 1].offset) : size;
            blocks[i].size = end - qsizetype(blocks[i].offset);
        }
    } else {
        std::vector<quint32> offsets;
        for (const Block &b : blocks)
            offsets.push_back(b.offset);
        std::sort(offsets.begin(), offsets.end());
        for (Block &b : blocks) {
            // Offsets 200, 100 and 150 in a 300-byte file give sizes 100, 50 and 50. Searching for
            // a strictly higher offset means that blocks sharing an offset here all get the same
            // data, unlike in the ascending case.
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), b.offset);
            const qsizetype end = next == offsets.end() ? size : qsizetype(*next);
            b.size = end - qsizetype(b.offset);
        }
    }

    const qsizetype firstData = blocks.empty()
        ? size
        : qsizetype(std::min_element(blocks.begin(), blocks.end(),
                                     [](const Block &a, const Block &b) { return a.offset < b.offset; })->offset);
    // Bytes between the entry list and the first block belong to no entry, so they are kept apart
    // for toBytes() to put back. Without blocks, all that follows the list is the gap.
    db.gap = bytes.mid(entriesEnd, firstData - entriesEnd);

    // This must step through the blocks in the order they were added: AppInfo if present, then
    // SortInfo if present.
    size_t next = 0;
    if (appInfoOffset != 0) {
        db.appInfo = bytes.mid(blocks[next].offset, blocks[next].size);
        ++next;
    }
    if (sortInfoOffset != 0) {
        db.sortInfo = bytes.mid(blocks[next].offset, blocks[next].size);
        ++next;
    }
    for (int i = 0; i < count; ++i) {
        const Block &b = blocks[firstEntryBlock + i];
        if (resources)
            db.resources[i].data = bytes.mid(b.offset, b.size);
        else
            db.records[i].data = bytes.mid(b.offset, b.size);
    }
    return db;
}

Kx::Result<PalmDatabaseFile> PalmDatabaseFile::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Kx::Result<PalmDatabaseFile>::failure(FileError, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // A database holds at most 65,535 entries of at most 64 KB each.
    constexpr qint64 kMaximumFileSize = qint64(70) * 1024 * 1024;
    // Checked before reading, so that an oversized file is not pulled into memory.
    if (file.size() > kMaximumFileSize)
        return Kx::Result<PalmDatabaseFile>::failure(MalformedError, QStringLiteral("%1: too large for a Palm database").arg(path));
    const QByteArray bytes = file.readAll();
    auto result = parse(bytes);
    // parse() knows no path, so it is added to the message here; the error code passes through
    // unchanged.
    if (!result)
        return Kx::Result<PalmDatabaseFile>::failure(result.code(), QStringLiteral("%1: %2").arg(path, result.message()));
    return result;
}

QByteArray PalmDatabaseFile::toBytes() const
{
    const bool resourcesKind = isResourceDatabase();
    const qsizetype count = resourcesKind ? resources.size() : records.size();
    const qsizetype entrySize = resourcesKind ? kResourceEntrySize : kRecordEntrySize;
    // This running offset must follow the order in which the data is appended at the end: gap,
    // AppInfo, SortInfo, entries. Changing one order without the other would make the offsets
    // point at the wrong bytes.
    quint32 offset = quint32(kHeaderSize + count * entrySize + gap.size());
    // A present but empty block still gets a real offset, so parse() will not take it for an
    // absent one.
    const quint32 appInfoOffset = appInfo ? offset : 0;
    if (appInfo)
        offset += quint32(appInfo->size());
    const quint32 sortInfoOffset = sortInfo ? offset : 0;
    if (sortInfo)
        offset += quint32(sortInfo->size());

    QByteArray out;
    out.append(mRawName.left(kNameSize));
    // At this point out holds only the name, so its size tells how much padding is missing. The
    // fields after it have fixed positions and rely on a full-width name.
    out.append(kNameSize - out.size(), '\0');
    put16(out, attributes);
    put16(out, version);
    put32(out, creationDate);
    put32(out, modificationDate);
    put32(out, backupDate);
    put32(out, modificationNumber);
    put32(out, appInfoOffset);
    put32(out, sortInfoOffset);
    put32(out, type);
    put32(out, creator);
    put32(out, uniqueIdSeed);
    put32(out, nextRecordList);
    put16(out, quint16(count));

    if (resourcesKind) {
        for (const PalmResourceEntry &r : resources) {
            put32(out, r.type);
            put16(out, r.id);
            put32(out, offset);
            // The entry list is written before any data, so each offset is predicted from the
            // sizes of the entries before it.
            offset += quint32(r.data.size());
        }
    } else {
        for (const PalmRecordEntry &r : records) {
            put32(out, offset);
            out.append(char(r.attributes));
            out.append(char((r.uniqueId >> 16) & 0xFF));
            out.append(char((r.uniqueId >> 8) & 0xFF));
            out.append(char(r.uniqueId & 0xFF));
            offset += quint32(r.data.size());
        }
    }
    out.append(gap);
    if (appInfo)
        out.append(*appInfo);
    if (sortInfo)
        out.append(*sortInfo);
    if (resourcesKind) {
        for (const PalmResourceEntry &r : resources)
            out.append(r.data);
    } else {
        for (const PalmRecordEntry &r : records)
            out.append(r.data);
    }
    return out;
}

Kx::Result<bool> PalmDatabaseFile::writeFile(const QString &path) const
{
    return Kx::writeFileAtomically(path, toBytes());
}

// A name that fills the field without a terminator is returned whole.
QByteArray PalmDatabaseFile::name() const
{
    const qsizetype end = mRawName.indexOf('\0');
    return end < 0 ? mRawName : mRawName.left(end);
}

void PalmDatabaseFile::setName(const QByteArray &name)
{
    // One byte is left for the terminator, so longer names are cut. Padding the rest with zeros
    // also clears what an earlier name left behind.
    mRawName = name.left(kNameSize - 1);
    mRawName.append(kNameSize - mRawName.size(), '\0');
}

} // namespace HandheldSim
