#include "StorageFailure.h"

#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

namespace Kx {

namespace {

// SQLite's primary result codes, so this piece needs no SQLite headers.
constexpr int kSQLiteIOError = 10;
constexpr int kSQLiteFull = 13;

QMutex &failureMutex()
{
    static QMutex mutex;
    return mutex;
}

// Never destroyed: a write noted while the process ends must still find it.
std::optional<StorageFailure> &firstFailure()
{
    static auto *failure = new std::optional<StorageFailure>;
    return *failure;
}

} // namespace

bool StorageFailure::isStorageError(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EIO:
        return true;
    default:
        return false;
    }
}

void StorageFailure::note(const QString &path, int errorNumber)
{
    if (!isStorageError(errorNumber) || path.isEmpty())
        return;
    const QMutexLocker locker(&failureMutex());
    std::optional<StorageFailure> &failure = firstFailure();
    if (failure)
        return;
    failure = StorageFailure{path, errorNumber, QString::fromLocal8Bit(std::strerror(errorNumber))};
}

void StorageFailure::noteSQLite(const QString &path, int sqliteResult, int systemErrorNumber)
{
    // Extended codes keep the primary code in their low byte.
    const int primary = sqliteResult & 0xFF;
    if (primary == kSQLiteFull)
        note(path, isStorageError(systemErrorNumber) ? systemErrorNumber : ENOSPC);
    else if (primary == kSQLiteIOError)
        note(path, isStorageError(systemErrorNumber) ? systemErrorNumber : EIO);
}

std::optional<StorageFailure> StorageFailure::first()
{
    const QMutexLocker locker(&failureMutex());
    return firstFailure();
}

void StorageFailure::reset()
{
    const QMutexLocker locker(&failureMutex());
    firstFailure().reset();
}

} // namespace Kx
