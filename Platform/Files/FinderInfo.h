#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace Kx {

// A file's Finder information as the desktop file system keeps it: the
// 32-byte extended attribute "user.com.apple.FinderInfo", file type at bytes
// 0-3 and creator at 4-7 (big-endian four-character codes), flags at 8-9.
struct FinderInfo {
    // The Finder flag that hides an item.
    static constexpr std::uint16_t kIsInvisible = 0x4000;

    std::uint32_t fileType = 0;
    std::uint32_t fileCreator = 0;
    std::uint16_t finderFlags = 0;

    friend bool operator==(const FinderInfo &, const FinderInfo &) = default;

    // The file's information, following symbolic links; nothing when the
    // file has none, the file system keeps no such attributes, or the
    // attribute is shorter than its fixed part (10 bytes).
    static std::optional<FinderInfo> read(const QString &path);
    // Sets type, creator and flags, keeping the attribute's other bytes.
    [[nodiscard]] static bool write(const QString &path, const FinderInfo &info);

    // The attribute's bytes as they are, for copying them to another file;
    // nothing when there is none.
    static std::optional<QByteArray> readAttribute(const QString &path);
    [[nodiscard]] static bool writeAttribute(const QString &path, const QByteArray &bytes);
};

} // namespace Kx
