#include "LogFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogFile {

namespace {

constexpr int kOpenAttempts = 3;

int openExisting(const QByteArray &path)
{
    return ::open(path.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
}

int createNew(const QByteArray &path)
{
    return ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// Writers always append (O_APPEND), so one that still holds the old file
// open after a rotation writes into the ".old" copy: its line is kept. Two
// writers that both find the file full must not both rotate, or the second
// would move the first one's fresh file over the full one: the rename is
// done under a lock on the full file, and only while the path still names it.
void rotate(int fd, const struct stat &full, const QByteArray &path)
{
    if (::flock(fd, LOCK_EX) != 0)
        return;
    struct stat now{};
    if (::stat(path.constData(), &now) == 0 && now.st_dev == full.st_dev && now.st_ino == full.st_ino)
        (void)::rename(path.constData(), (path + ".old").constData());
    (void)::flock(fd, LOCK_UN);
}

} // namespace

Appender::Appender(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        int fd = openExisting(name);
        if (fd < 0 && errno == ENOENT) {
            fd = createNew(name);
            if (fd < 0 && errno == EEXIST)
                continue; // another writer made it just now
        }
        if (fd < 0)
            return;
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size <= kRotationSize || attempt == kOpenAttempts) {
            mFd = fd;
            return;
        }
        rotate(fd, st, name);
        ::close(fd);
    }
}

Appender::~Appender()
{
    if (mFd >= 0)
        ::close(mFd);
}

bool Appender::isEmpty() const
{
    struct stat st{};
    return mFd >= 0 && ::fstat(mFd, &st) == 0 && st.st_size == 0;
}

QByteArray Appender::head(int count) const
{
    QByteArray bytes(count, Qt::Uninitialized);
    const ssize_t got = mFd >= 0 ? ::pread(mFd, bytes.data(), size_t(count), 0) : -1;
    bytes.resize(got > 0 ? qsizetype(got) : 0);
    return bytes;
}

bool Appender::append(const QByteArray &bytes)
{
    if (mFd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(mFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<Appender::Identity> Appender::identity() const
{
    struct stat st{};
    if (mFd < 0 || ::fstat(mFd, &st) != 0)
        return std::nullopt;
    return Identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

KeptAppender::KeptAppender(const QString &path) : mPath(path), mEncodedPath(QFile::encodeName(path)) {}

KeptAppender::~KeptAppender() = default;

// The path still names the open file, and the file has room for a line.
bool KeptAppender::isCurrent() const
{
    if (!isOpen())
        return false;
    struct stat st{};
    if (::stat(mEncodedPath.constData(), &st) != 0)
        return false;
    return Appender::Identity{uint64_t(st.st_dev), uint64_t(st.st_ino)} == mIdentity && st.st_size <= kRotationSize;
}

bool KeptAppender::reopen()
{
    mAppender = std::make_unique<Appender>(mPath);
    const std::optional<Appender::Identity> identity = mAppender->identity();
    if (!identity) {
        mAppender.reset();
        return false;
    }
    mIdentity = *identity;
    return true;
}

KeptAppender::Outcome KeptAppender::append(const QByteArray &bytes)
{
    if (!isCurrent() && !reopen())
        return Outcome::NotOpened;
    if (mAppender->append(bytes))
        return Outcome::Written;
    // The next line starts with a fresh open: the descriptor may have gone
    // bad (a file system unmounted, a quota), and the path may name another
    // file by then.
    mAppender.reset();
    return Outcome::WriteFailed;
}

} // namespace LogFile
