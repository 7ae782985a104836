#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A Palm OS database file (PDB or PRC) as the end-to-end suite needs it:
// small files built to be queued for installation, and backups and
// handheld RAM files read back to compare. Kept apart from the simulator's
// codec on purpose, so the suite checks the bytes against a reading of its
// own.
struct TestDatabaseFile {
    struct Record {
        quint8 attributes = 0; // high nibble flags, low nibble category
        quint32 uniqueId = 0;  // 24 bits
        QByteArray data;
        bool operator==(const Record &) const = default;
    };
    struct Resource {
        quint32 type = 0;
        quint16 id = 0;
        QByteArray data;
        bool operator==(const Resource &) const = default;
    };

    static constexpr quint16 kResourceAttribute = 0x0001;
    static constexpr quint16 kBackupAttribute = 0x0008;

    QByteArray name; // up to its NUL
    quint16 attributes = 0;
    quint16 version = 0;
    quint32 creationDate = 0;
    quint32 modificationDate = 0;
    quint32 backupDate = 0;
    quint32 modificationNumber = 0;
    quint32 type = 0;
    quint32 creator = 0;
    quint32 uniqueIdSeed = 0;
    std::optional<QByteArray> appInfo;
    std::optional<QByteArray> sortInfo;
    QList<Record> records;
    QList<Resource> resources;

    bool isResourceDatabase() const { return attributes & kResourceAttribute; }

    // Empty when the bytes are not a whole, consistent database file.
    static std::optional<TestDatabaseFile> parse(const QByteArray &bytes);
    static std::optional<TestDatabaseFile> read(const QString &path);
    // The standard layout: header, entries, two zero bytes, app-info and
    // sort-info blocks, then the data in entry order.
    QByteArray toBytes() const;
};

quint32 fourCharCode(const char (&code)[5]);
