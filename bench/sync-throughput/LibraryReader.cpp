/*
 * Accepts one TCP connection on the loopback interface, runs the Desktop Link library over it
 * through six device callbacks, and reads the RAM databases one after another while counting
 * records and bytes. The callbacks reach the socket through one file-wide descriptor, so only one
 * reader may have a session at a time in a process. listen() has to succeed first, because the
 * handheld must be told the port before it can connect. Once the library is connected, the failure
 * paths close its socket before they return; the TCP descriptors stay open until the reader is
 * destroyed.
 */
#include "LibraryReader.h"

#include "DesktopLink.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The device layer's callbacks take no context of ours; one link at a time.
int gLinkFd = -1;
// The longest that one deviceRead() waits for bytes: 30 seconds.
constexpr int kReadTimeoutMilliseconds = 30000;

int deviceOpen(pi_socket_t *ps, struct sockaddr *, size_t)
{
    // The library wants a descriptor of the device's own; the bytes travel
    // on the link socket all the same.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (pi_socket_setsd(ps, fd) < 0) {
        ::close(fd);
        return -1;
    }
    return 0;
}

// Leaves the TCP link open: LibraryReader's destructor owns that descriptor and closes it, so
// pi_close() alone does not hang up on the handheld.
int deviceClose(pi_socket_t *)
{
    return 0;
}

// Appends at most `length` bytes to the buffer and may return fewer. A result of 0 is reserved for
// a time-out.
ssize_t deviceRead(pi_socket_t *, pi_buffer_t *buffer, size_t length, int flags)
{
    pollfd p{gLinkFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadTimeoutMilliseconds);
    if (ready == 0)
        return 0; // a time-out: the library decides whether to wait again
    if (ready < 0)
        return -1;
    // Growing the buffer can move its storage, so the address to receive into is worked out only
    // after this call.
    if (!pi_buffer_expect(buffer, length))
        return -1;
    // A peek leaves the bytes in the socket, and the next read gets them again.
    const ssize_t n = ::recv(gLinkFd, buffer->data + buffer->used, length, (flags & PI_MSG_PEEK) ? MSG_PEEK : 0);
    // recv() gives 0 when the handheld has hung up. That has to become an error here, since
    // returning 0 would look like a time-out and invite another wait.
    if (n <= 0)
        return -1;
    buffer->used += size_t(n);
    return n;
}

// Sends all the bytes or fails: send() may take only part of them, so the loop goes on from
// `sent`. MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
// would end the process.
ssize_t deviceWrite(pi_socket_t *, const unsigned char *bytes, size_t length, int)
{
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(gLinkFd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        sent += size_t(n);
    }
    return ssize_t(length);
}

// Reports the link as ready without looking; the real wait is the poll() in deviceRead().
int devicePoll(pi_socket_t *, int)
{
    return 1;
}

int deviceFlush(pi_socket_t *, int)
{
    return 0;
}

// Ties a library buffer to a scope, so that the many early returns below free it. Each object must
// stay the only owner of its buffer.
struct Buffer {
    pi_buffer_t *buffer = pi_buffer_new(0xFFFF);
    ~Buffer() { pi_buffer_free(buffer); }
};

// Builds the failure for one step, with the code in the result and in the text: step "the open",
// code -5 and database "Memo" read as: failed at the open of "Memo" (-5).
Kx::Result<LibraryReader::Counts> failed(const char *step, int code, const QByteArray &database = {})
{
    QString message = QStringLiteral("the Desktop Link library failed at %1").arg(QLatin1String(step));
    if (!database.isEmpty())
        message += QStringLiteral(" of \"%1\"").arg(QString::fromLatin1(database));
    return Kx::Result<LibraryReader::Counts>::failure(code, message + QStringLiteral(" (%1)").arg(code));
}

constexpr unsigned kResourceDatabase = 0x0001;
// The handheld answers "not found" when there is no app-info block.
constexpr int kNotFound = 0x05;

} // namespace

LibraryReader::~LibraryReader()
{
    if (mLinkFd >= 0)
        ::close(mLinkFd);
    if (mListenFd >= 0)
        ::close(mListenFd);
    // The callbacks must not keep the number of a closed descriptor, which the system may give to
    // another file.
    gLinkFd = -1;
}

bool LibraryReader::listen()
{
    mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListenFd < 0) {
        mError = QStringLiteral("cannot make a socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialiser, which lets the system choose one; getsockname() below
    // finds out which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(mListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(mListenFd, 1) != 0 ||
        ::getsockname(mListenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        mError = QStringLiteral("cannot listen on 127.0.0.1: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    mPort = ntohs(address.sin_port);
    return true;
}

Kx::Result<LibraryReader::Counts> LibraryReader::acceptAndReadEverything(std::chrono::seconds timeout)
{
    pollfd p{mListenFd, POLLIN, 0};
    if (mListenFd < 0 || ::poll(&p, 1, int(std::chrono::milliseconds(timeout).count())) <= 0)
        return Kx::Result<Counts>::failure(PI_ERR_SOCK_TIMEOUT, QStringLiteral("the handheld did not connect"));
    mLinkFd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (mLinkFd < 0)
        return Kx::Result<Counts>::failure(PI_ERR_SOCK_IO, QStringLiteral("accept failed: %1")
                                                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // The monitor's network link sends each datagram at once, too.
    const int on = 1;
    ::setsockopt(mLinkFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Has to be set before PLConnect(), whose handshake already goes through the callbacks.
    gLinkFd = mLinkFd;

    PLInitialize(deviceOpen, deviceClose, deviceRead, deviceWrite, devicePoll, deviceFlush);
    const int sd = PLConnect();
    if (sd < 0)
        return failed("the handshake", sd);

    std::vector<DBInfo> databases;
    // Reads the list in batches, each starting after the last index received: if a batch ends at
    // index 19 with `more` set, the next asks from 20. The entries are copied out because the
    // batch's buffer is freed at the end of each turn.
    for (int start = 0;;) {
        Buffer list;
        const int result = dlp_ReadDBList(sd, 0, dlpDBListRAM | dlpDBListMultiple, start, list.buffer);
        // "Not found" here means that no database is left from `start` on, the normal end of the
        // list and no failure.
        if (result == PI_ERR_DLP_PALMOS && pi_palmos_error(sd) == kNotFound)
            break;
        if (result < 0) {
            pi_close(sd);
            return failed("the database list", result);
        }
        const size_t count = list.buffer->used / sizeof(DBInfo);
        if (count == 0)
            break;
        const auto *entries = reinterpret_cast<const DBInfo *>(list.buffer->data);
        databases.insert(databases.end(), entries, entries + count);
        start = int(entries[count - 1].index) + 1;
        if (!entries[count - 1].more)
            break;
    }

    Counts counts;
    Buffer data;
    for (const DBInfo &db : databases) {
        const QByteArray name(db.name);
        int handle = -1;
        int result = dlp_OpenDB(sd, 0, dlpOpenRead, db.name, &handle);
        if (result < 0) {
            pi_close(sd);
            return failed("the open", result, name);
        }
        int records = 0;
        result = dlp_ReadOpenDBInfo(sd, handle, &records);
        if (result < 0) {
            pi_close(sd);
            return failed("the database info", result, name);
        }
        pi_buffer_clear(data.buffer);
        // Offset 0 and length -1 ask for the whole block. It is read for its cost alone: its size
        // does not enter the byte count.
        result = dlp_ReadAppBlock(sd, handle, 0, -1, data.buffer);
        if (result < 0 && !(result == PI_ERR_DLP_PALMOS && pi_palmos_error(sd) == kNotFound)) {
            pi_close(sd);
            return failed("the app-info block", result, name);
        }
        for (int i = 0; i < records; ++i) {
            pi_buffer_clear(data.buffer);
            if (db.flags & kResourceDatabase) {
                unsigned long type = 0;
                int id = 0;
                result = dlp_ReadResourceByIndex(sd, handle, unsigned(i), data.buffer, &type, &id);
            } else {
                recordid_t id = 0;
                int attributes = 0;
                int category = 0;
                result = dlp_ReadRecordByIndex(sd, handle, i, data.buffer, &id, &attributes, &category);
            }
            if (result < 0) {
                pi_close(sd);
                return failed("a record read", result, name);
            }
            ++counts.records;
            // A successful read returns the length of the record or resource, so `result` is the
            // number of bytes to add.
            counts.bytes += result;
        }
        result = dlp_CloseDB(sd, handle);
        if (result < 0) {
            pi_close(sd);
            return failed("the close", result, name);
        }
        ++counts.databases;
    }
    // The result is kept until the socket is closed, so that a failed ending closes it too.
    const int ended = dlp_EndOfSync(sd, dlpEndCodeNormal);
    pi_close(sd);
    if (ended < 0)
        return failed("the end of the sync", ended);
    return counts;
}
