/*
 * Opens a TCP connection, Unix socket or serial device as a plain file descriptor, and moves bytes
 * over it. The two static openers return a descriptor or -1 with a message; a pipe object then
 * owns that descriptor until it is closed. Reading waits for a limited time and may return fewer
 * bytes than asked, while writing goes on until all bytes are out or an error occurs.
 */
#include "FileDescriptorPipe.h"

#include "DesktopLink.h"
#include "WaitReadable.h"

#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace HandheldSim {

FileDescriptorPipe::FileDescriptorPipe(int fd, std::chrono::milliseconds readTimeout)
    : mFd(fd), mReadTimeout(readTimeout)
{
}

FileDescriptorPipe::~FileDescriptorPipe()
{
    close();
}

void FileDescriptorPipe::close()
{
    // The value -1 marks the pipe as closed, so closing again does nothing and later reads and
    // writes report a disconnect.
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}

int FileDescriptorPipe::connectTcp(const QString &hostAndPort, QString *error)
{
    // The last colon separates the port, so a host that itself contains colons stays whole:
    // "::1:14238" gives host "::1" and port 14238.
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? hostAndPort.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        *error = QStringLiteral("--connect wants HOST:PORT, for example 127.0.0.1:14238; got \"%1\"").arg(hostAndPort);
        return -1;
    }
    const QByteArray host = hostAndPort.left(colon).toLatin1();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int rc = getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found); rc != 0) {
        *error = QStringLiteral("cannot resolve %1: %2").arg(QString::fromLatin1(host), QString::fromLocal8Bit(gai_strerror(rc)));
        return -1;
    }
    int fd = -1;
    int lastErrno = 0;
    // Tries each resolved address in turn until one connects. A failed attempt leaves fd at -1,
    // which after the loop means that none connected.
    for (addrinfo *a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        // Saved at once, since the close that follows may overwrite errno.
        lastErrno = errno;
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0)
        *error = QStringLiteral("cannot connect to %1: %2").arg(hostAndPort, QString::fromLocal8Bit(std::strerror(lastErrno)));
    return fd;
}

int FileDescriptorPipe::openSerial(const QString &path, QString *error)
{
    const QByteArray native = path.toLocal8Bit();
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    if (S_ISSOCK(info.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path that exactly fills sun_path is refused too, which keeps room for the terminating
        // NUL that the zeroed address supplies.
        if (size_t(native.size()) >= sizeof(address.sun_path)) {
            *error = QStringLiteral("%1: socket path too long").arg(path);
            return -1;
        }
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            *error = QStringLiteral("cannot connect to %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        return fd;
    }
    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of this process.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    termios mode{};
    if (::isatty(fd) && ::tcgetattr(fd, &mode) == 0) {
        // Bytes as they are: no echo, no line editing, no translation.
        ::cfmakeraw(&mode);
        ::tcsetattr(fd, TCSANOW, &mode);
    }
    return fd;
}

int FileDescriptorPipe::read(DesktopLink::Bytes &out, size_t maxBytes)
{
    if (mFd < 0)
        return PI_ERR_SOCK_DISCONNECTED;
    // Asking the system for zero bytes would return 0, which is taken for end of file further
    // down.
    if (maxBytes == 0)
        return 0;
    const int ready = waitReadable(mFd, mReadTimeout);
    if (ready < 0)
        return PI_ERR_SOCK_IO;
    // Nothing arrived within the timeout: 0 tells the caller so, while a closed connection gives
    // an error code.
    if (ready == 0)
        return 0;
    const size_t before = out.size();
    // New data goes after what out already holds. The buffer grows by the maximum first and is
    // then cut to the bytes received: 10 held, 100 asked and 30 read leaves 40.
    out.resize(before + maxBytes);
    ssize_t n;
    do {
        n = ::read(mFd, out.data() + before, maxBytes);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        out.resize(before);
        // End of file: the peer closed the connection.
        return n == 0 ? PI_ERR_SOCK_DISCONNECTED : PI_ERR_SOCK_IO;
    }
    out.resize(before + size_t(n));
    return int(n);
}

int FileDescriptorPipe::write(const uint8_t *data, size_t size)
{
    if (mFd < 0)
        return PI_ERR_SOCK_DISCONNECTED;
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process. Terminals are not sockets, so send fails with ENOTSOCK and plain
        // write takes over.
        const ssize_t n = ::send(mFd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t m = ::write(mFd, data + done, size - done);
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                return PI_ERR_SOCK_IO;
            done += size_t(m);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return PI_ERR_SOCK_IO;
        // A send may take only part of the data, so the loop continues from the first unsent byte.
        done += size_t(n);
    }
    return 0;
}

} // namespace HandheldSim
