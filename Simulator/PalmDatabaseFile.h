#pragma once

#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace HandheldSim {

// One record of a record database, as its entry and data stand in the file.
struct PalmRecordEntry {
    // The file's attribute byte: 0x80 deleted, 0x40 dirty, 0x20 busy,
    // 0x10 secret in the high nibble, the category in the low nibble.
    quint8 attributes = 0;
    quint32 uniqueId = 0; // 24 bits
    QByteArray data;

    quint8 category() const { return attributes & 0x0F; }
    bool operator==(const PalmRecordEntry &) const = default;
};

// One resource of a resource database.
struct PalmResourceEntry {
    quint32 type = 0;
    quint16 id = 0;
    QByteArray data;

    bool operator==(const PalmResourceEntry &) const = default;
};

// A Palm OS database file (PDB for records, PRC for resources): the 78-byte
// header, the entry list, the AppInfo and SortInfo blocks and the data.
// Free of any handheld state, so backup and install code can use it too.
// Every field is kept as read, so a file in the standard layout (entries,
// the two-byte gap, AppInfo, SortInfo, data in entry order) is written back
// byte for byte.
class PalmDatabaseFile
{
public:
    enum Error {
        MalformedError = 1,
        FileError = 2,
    };

    enum Attribute : quint16 {
        ResourceAttribute = 0x0001,
        ReadOnlyAttribute = 0x0002,
        AppInfoDirtyAttribute = 0x0004,
        BackupAttribute = 0x0008,
        OpenAttribute = 0x8000,
    };

    static constexpr int kHeaderSize = 78;
    static constexpr int kNameSize = 32;
    static constexpr int kRecordEntrySize = 8;
    static constexpr int kResourceEntrySize = 10;
    // Seconds from 1904-01-01 to 1970-01-01, the epoch of the header dates.
    static constexpr qint64 kMacEpochOffset = 2082844800;

    // Decodes a whole file. Every count, offset and size is checked against
    // the bytes present; a malformed file fails with MalformedError and a
    // message saying what is wrong.
    static Kx::Result<PalmDatabaseFile> parse(const QByteArray &bytes);
    static Kx::Result<PalmDatabaseFile> readFile(const QString &path);

    // Encodes in the standard layout.
    QByteArray toBytes() const;
    // Writes atomically: the old file stays whole until the new one is.
    Kx::Result<bool> writeFile(const QString &path) const;

    // The name up to its NUL, in the handheld's encoding.
    QByteArray name() const;
    // Sets the name (at most 31 bytes kept) in a zero-filled field.
    void setName(const QByteArray &name);
    // The 32-byte field as stored, including any bytes after the NUL.
    QByteArray rawName() const { return mRawName; }

    bool isResourceDatabase() const { return attributes & ResourceAttribute; }

    quint16 attributes = 0;
    quint16 version = 0;
    quint32 creationDate = 0;     // seconds since 1904
    quint32 modificationDate = 0; // seconds since 1904
    quint32 backupDate = 0;       // seconds since 1904, 0 = never
    quint32 modificationNumber = 0;
    quint32 type = 0;
    quint32 creator = 0;
    quint32 uniqueIdSeed = 0;
    quint32 nextRecordList = 0;
    std::optional<QByteArray> appInfo;
    std::optional<QByteArray> sortInfo;
    QList<PalmRecordEntry> records;     // record databases only
    QList<PalmResourceEntry> resources; // resource databases only
    // Bytes between the entry list and the first block; two zeros normally.
    QByteArray gap = QByteArray(2, '\0');

    bool operator==(const PalmDatabaseFile &) const = default;

private:
    QByteArray mRawName = QByteArray(kNameSize, '\0');
};

// Four-character codes such as 'DATA' as a 32-bit value, and back.
quint32 fourCharCode(const char code[4]);
QString fourCharCodeText(quint32 code);

} // namespace HandheldSim
