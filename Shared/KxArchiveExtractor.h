#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

// Expands an archive of any kind libarchive reads (zip, tar and its
// compressions, 7z, ...) into a folder, writing only what stays inside it:
// entries with an absolute path or a ".." component, links of either kind,
// device files, FIFOs and sockets are skipped and counted; files and
// folders get ordinary modes. An archive past its limits, or one that fails
// while being read, stops there with what was written so far left in place.
//
// Any thread; one extraction per object at a time.
class KxArchiveExtractor
{
public:
    struct Limits
    {
        int64_t maxEntries = 10000;
        int64_t maxExpandedBytes = int64_t(512) * 1024 * 1024;
    };

    enum class Status {
        Ok,
        OpenFailed,   // not readable, or not an archive libarchive knows
        ReadFailed,   // damaged or truncated
        WriteFailed,  // the destination refused an entry
        TooManyEntries,
        TooLarge,
        Cancelled,
    };

    struct Result
    {
        Status status = Status::Ok;
        QString errorString;
        int64_t entriesWritten = 0;
        int64_t entriesSkipped = 0;
        int64_t bytesWritten = 0;
        bool isOk() const { return status == Status::Ok; }
    };

    KxArchiveExtractor() = default;
    explicit KxArchiveExtractor(const Limits &limits) : mLimits(limits) {}

    // Expands `archivePath` into the existing folder `destination`. A set
    // `cancel` flag stops the extraction between blocks.
    [[nodiscard]] Result extract(const QString &archivePath, const QString &destination,
                                 const std::atomic<bool> *cancel = nullptr) const;

private:
    Limits mLimits;
};
