/*
 * Implements a lock as a file created exclusively, with the holder's token as its content.
 * lockWithName() checks the name and the folder before it builds a path; tryLock() then creates
 * the file and keeps the token, and unlock() removes the file only if it finds that token in it.
 * mIsHeld records what this object did and is not compared with the disk, so another process can
 * break the lock without it changing.
 */
#include "DistributedLock.h"

#include "Folders.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {

namespace {

enum LockError {
    LockFolderUnsafe = 1,
    LockNameInvalid = 2,
};

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A folder is ours when it is a real folder (not a link to one), owned by
// this user and closed to everyone else.
Result<QString> checkedFolder(const QString &folder)
{
    // lstat() looks at the path itself, so a link to a good folder fails the folder test below.
    struct stat st;
    if (::lstat(encoded(folder).constData(), &st) != 0) {
        return Result<QString>::failure(LockFolderUnsafe, QStringLiteral("cannot use the lock folder %1: %2")
                                                              .arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    if (!S_ISDIR(st.st_mode))
        return Result<QString>::failure(LockFolderUnsafe, QStringLiteral("the lock folder %1 is no folder").arg(folder));
    if (st.st_uid != ::getuid()) {
        return Result<QString>::failure(LockFolderUnsafe,
                                        QStringLiteral("the lock folder %1 belongs to another user").arg(folder));
    }
    // 077 covers the group and other bits: mode 0755 leaves 055 and is refused, 0700 leaves 0 and
    // passes.
    if ((st.st_mode & 077) != 0) {
        return Result<QString>::failure(
            LockFolderUnsafe, QStringLiteral("the lock folder %1 is open to other users (mode %2)")
                                  .arg(folder, QString::number(st.st_mode & 07777, 8)));
    }
    return folder;
}

} // namespace

Result<QString> DistributedLock::lockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (!runtime.startsWith(QLatin1Char('/'))) {
            return Result<QString>::failure(LockFolderUnsafe,
                                            QStringLiteral("XDG_RUNTIME_DIR is not an absolute path: %1").arg(runtime));
        }
        return checkedFolder(runtime);
    }
    const QString folder = folderPath(Folder::Temporary) + QStringLiteral("/corvane-") + QString::number(::getuid());
    // An existing folder is no error here, as an earlier run may have made it; checkedFolder()
    // decides whether it can be used.
    if (::mkdir(encoded(folder).constData(), 0700) != 0 && errno != EEXIST) {
        return Result<QString>::failure(LockFolderUnsafe, QStringLiteral("cannot make the lock folder %1: %2")
                                                              .arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    return checkedFolder(folder);
}

Result<DistributedLock> DistributedLock::lockWithName(const QString &name)
{
    // A slash would lead out of the lock folder, "." and ".." name folders, and a null character
    // would cut the path short in the system call.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        return Result<DistributedLock>::failure(LockNameInvalid,
                                                QStringLiteral("not a plain file name for a lock: %1").arg(name));
    }
    const Result<QString> folder = lockFolder();
    if (!folder)
        return Result<DistributedLock>::failure(folder.code(), folder.message());
    return DistributedLock(*folder + QLatin1Char('/') + name);
}

DistributedLock::DistributedLock(QString path) : mPath(std::move(path)) {}

DistributedLock::~DistributedLock()
{
    if (mIsHeld)
        unlock();
}

DistributedLock::DistributedLock(DistributedLock &&other) noexcept
    : mPath(std::move(other.mPath)), mIsHeld(other.mIsHeld), mToken(std::move(other.mToken))
{
    // The source gives up ownership, or its destructor would release the lock that moved here.
    other.mIsHeld = false;
}

DistributedLock &DistributedLock::operator=(DistributedLock &&other) noexcept
{
    if (this != &other) {
        // A lock held here is released while its path and token are still known; overwriting them
        // first would leave its file behind.
        if (mIsHeld)
            unlock();
        mPath = std::move(other.mPath);
        mIsHeld = other.mIsHeld;
        mToken = std::move(other.mToken);
        other.mIsHeld = false;
    }
    return *this;
}

bool DistributedLock::tryLock()
{
    if (mIsHeld || mPath.isEmpty())
        return false;
    // O_EXCL makes the test and the taking one step across processes;
    // O_NOFOLLOW keeps a planted link from pointing the lock elsewhere.
    const int fd = ::open(encoded(mPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The holder's process ID, for whoever looks at a stale lock, and a
    // token that tells this holder's file from a later one: a file made
    // right after a break often gets the freed inode number again.
    const QByteArray token = QByteArray::number(qint64(::getpid())) + ' '
                             + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + '\n';
    const bool isWritten = ::write(fd, token.constData(), size_t(token.size())) == ssize_t(token.size());
    ::close(fd);
    // unlock() could not recognize a file with a partial token, so it is removed here and the lock
    // counts as not taken.
    if (!isWritten) {
        ::unlink(encoded(mPath).constData());
        return false;
    }
    mToken = token;
    mIsHeld = true;
    return true;
}

bool DistributedLock::unlock()
{
    if (!mIsHeld)
        return false;
    // Cleared before the check, so a lock found broken counts as given up and tryLock() can be
    // used again.
    mIsHeld = false;
    // Remove only our own file: after a break, the file may be a new holder's.
    QFile file(mPath);
    // One byte more than the token is asked for, so a longer file that merely begins with it does
    // not match.
    if (!file.open(QIODevice::ReadOnly) || file.read(mToken.size() + 1) != mToken)
        return false;
    return ::unlink(encoded(mPath).constData()) == 0;
}

bool DistributedLock::breakLock()
{
    // Only this object's flag changes; another holder learns of the break when its unlock() finds
    // no matching token.
    mIsHeld = false;
    return ::unlink(encoded(mPath).constData()) == 0 || errno == ENOENT;
}

std::optional<QDateTime> DistributedLock::lockDate() const
{
    struct stat st;
    if (::lstat(encoded(mPath).constData(), &st) != 0)
        return std::nullopt;
    // Whole seconds and nanoseconds join as milliseconds, with the rest cut off: 12 s and
    // 345678901 ns give 12345.
    const qint64 milliseconds = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

std::optional<std::chrono::milliseconds> DistributedLock::age(const QDateTime &now) const
{
    const std::optional<QDateTime> date = lockDate();
    if (!date)
        return std::nullopt;
    return std::chrono::milliseconds(date->msecsTo(now));
}

} // namespace Kx
