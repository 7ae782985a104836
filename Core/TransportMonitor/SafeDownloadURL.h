#pragma once

#include <QString>

// Fetches `url` and swaps it into `targetPath` only once the whole reply is
// in and is a property list: a failed or partial download leaves the old
// file untouched. Blocks (a local event loop) for at most 30 seconds.
// 0, kSafeDownloadFailed, or the errno of the final move.
inline constexpr int kSafeDownloadFailed = -4960;
int SafeDownloadURL(const QString &url, const QString &targetPath);
