#pragma once

#include <QString>

#include <optional>

namespace Kx {

// The first write of this process that failed for lack of room or of write
// access (ENOSPC, EDQUOT, EROFS, EACCES, EIO), with the file it was meant
// for. Whoever writes the user's data notes such failures here; the sync
// host reads the first one back to tell the user which folder could not be
// written and how much room is left there. Thread-safe.
struct StorageFailure {
    // The full path of the file (or folder) that could not be written.
    QString path;
    // The system's error number and its text.
    int errorNumber = 0;
    QString systemText;

    bool operator==(const StorageFailure &) const = default;

    // Whether an error number is one of the storage errors above.
    static bool isStorageError(int errorNumber);
    // Notes a failed write of `path` with that error number; only the first
    // storage error of the process is kept, any other error is ignored.
    static void note(const QString &path, int errorNumber);
    // The same for SQLite's extended result codes: a full database or disk
    // counts as ENOSPC, an I/O error as EIO (or as the error number the
    // system reported, when it is one of the storage errors).
    static void noteSQLite(const QString &path, int sqliteResult, int systemErrorNumber = 0);
    // The first failure noted, if any.
    static std::optional<StorageFailure> first();
    // Forgets it (a new sync in the same process, or a test).
    static void reset();
};

} // namespace Kx
