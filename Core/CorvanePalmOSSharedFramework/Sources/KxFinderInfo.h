#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A file's Finder information as the desktop file system keeps it: the
// 32-byte extended attribute "user.com.apple.FinderInfo", file type at bytes
// 0-3 and creator at 4-7 (big-endian four-character codes), flags at 8-9.
struct KxFinderInfo {
    uint32_t fileType = 0;
    uint32_t fileCreator = 0;
    uint16_t finderFlags = 0;

    bool operator==(const KxFinderInfo &) const = default;

    // The file's information, following symbolic links; nothing when the
    // file has none, the file system keeps no such attributes, or the
    // attribute is shorter than its fixed part (10 bytes).
    static std::optional<KxFinderInfo> read(const QString &path);
    // Sets type, creator and flags, keeping the attribute's other bytes.
    [[nodiscard]] static bool write(const QString &path, const KxFinderInfo &info);
};
