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

} // namespace LogFile
