#pragma once

#include <cstdint>

// The desktop system version the suite emulates, as the classic version
// selector answers it: 0x1058 for 10.5.8, one hexadecimal digit each for
// minor and bug-fix release. Linux has no such number; every version branch
// takes the side of this one. Tests set another with ScopedSystemVersion.
//
// (Belongs with the other system stand-ins; kept here until it moves there.)
inline constexpr uint32_t kKxEmulatedSystemVersion = 0x1058;

uint32_t KxSystemVersion();

// Answers `version` from KxSystemVersion() for the life of the object.
class ScopedSystemVersion
{
public:
    explicit ScopedSystemVersion(uint32_t version);
    ~ScopedSystemVersion();
    ScopedSystemVersion(const ScopedSystemVersion &) = delete;
    ScopedSystemVersion &operator=(const ScopedSystemVersion &) = delete;

private:
    uint32_t mPrevious;
};
