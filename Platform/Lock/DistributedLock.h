#pragma once

#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace Kx {

// A lock shared by the processes of one user: a file that exists while some
// process holds it. Taking it never waits. A holder that dies leaves the
// file behind, so callers judge a lock by its date (the file's mtime) and
// break one they consider stale.
//
// The file lives in lockFolder(), never under a fixed shared name in the
// temporary folder, where another user could take or plant it.
class DistributedLock
{
public:
    // The lock file `name` in lockFolder(). Fails when the folder is not
    // safe to use or the name is not a plain file name.
    [[nodiscard]] static Result<DistributedLock> lockWithName(const QString &name);
    // A lock file at `path`; its folder must be one only this user can write.
    explicit DistributedLock(QString path);
    // Releases the lock when this object holds it.
    ~DistributedLock();
    DistributedLock(DistributedLock &&other) noexcept;
    DistributedLock &operator=(DistributedLock &&other) noexcept;
    DistributedLock(const DistributedLock &) = delete;
    DistributedLock &operator=(const DistributedLock &) = delete;

    QString path() const { return mPath; }

    // Takes the lock when no one holds it; false at once otherwise.
    bool tryLock();
    // Releases the lock this object holds. False when it holds none, or when
    // its lock was broken meanwhile (a file someone else made since then is
    // left alone).
    bool unlock();
    // Removes the lock file whoever holds it. True when no lock file remains.
    bool breakLock();
    // Whether this object holds the lock (it may have been broken since).
    bool isLocked() const { return mIsHeld; }

    // When the lock was taken (the file's mtime); nothing when it is free.
    std::optional<QDateTime> lockDate() const;
    // `now` minus lockDate(); negative for a date in the future.
    std::optional<std::chrono::milliseconds> age(const QDateTime &now) const;

    // $XDG_RUNTIME_DIR, or where that is unset, "corvane-<uid>" in the
    // temporary folder, made with mode 0700 on first use. Fails when the
    // folder is not a real folder owned by this user with no access for
    // others.
    [[nodiscard]] static Result<QString> lockFolder();

private:
    QString mPath;
    bool mIsHeld = false;
    QByteArray mToken;   // what this holder wrote into its lock file
};

} // namespace Kx
