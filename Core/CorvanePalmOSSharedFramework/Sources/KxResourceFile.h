#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A classic resource file (the resource-map format): resources by
// four-character type and 16-bit ID, each optionally named. The whole file
// is checked when it is read; a file whose header, map, type list, reference
// lists, names or data lengths point outside it is refused.
class KxResourceFile
{
public:
    struct Resource {
        uint32_t type = 0;
        int16_t id = 0;
        QByteArray name; // empty when unnamed
        uint8_t attributes = 0;
        QByteArray data;
    };

    // Files larger than this are refused unread.
    static constexpr qint64 kMaximumFileSize = 16 * 1024 * 1024;

    // Nothing when the bytes are no well-formed resource file.
    static std::optional<KxResourceFile> parse(const QByteArray &bytes);
    // The resource file at `path`; nothing when it cannot be read or is
    // malformed.
    static std::optional<KxResourceFile> read(const QString &path);
    // Where a file's resource fork lies on Linux: "<path>.rsrc" beside it.
    static QString resourceForkPath(const QString &path);
    // The file's resource fork, else the file itself read as a resource
    // file, as the classic loaders tried them.
    static std::optional<KxResourceFile> openForkOrDataFork(const QString &path);

    // Encodes resources as a resource file (for tools and tests).
    static QByteArray build(const QList<Resource> &resources);

    const Resource *find(uint32_t type, int16_t id) const;
    const QList<Resource> &resources() const { return mResources; }

private:
    QList<Resource> mResources;
};

// A four-character code from its text, highest byte first ("CInf").
constexpr uint32_t kxFourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}
