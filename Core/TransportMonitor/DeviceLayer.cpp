/*
 * Lets the Desktop Link library talk to a handheld through the active controller instead of a real
 * socket. registerDeviceLayer hands the library the callbacks; after that, reads and writes go
 * straight to the controller, while closing and input flushes empty the shared packet queue.
 * Callbacks that need a controller load the global pointer afresh on each call and fail with -1
 * when there is none or it listens on no port.
 */
#include "DeviceLayer.h"

#include "MonitorLog.h"
#include "TransportMonitorController.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

std::atomic<TransportMonitorController *> gTransportController{nullptr};
ThreadSafeDeque<QByteArray> *gInputQueue = nullptr;
std::atomic<bool> gStartingConnection{false};
std::atomic<size_t> gUSBBytesToRead{0};
std::atomic<uint32_t> gVFSReadBufferSize{32768};
std::atomic<uint32_t> gVFSWriteBufferSize{32768};

namespace {

TransportMonitorController *activeController()
{
    TransportMonitorController *controller = gTransportController.load();
    if (!controller || controller->listenPorts() == 0)
        return nullptr;
    return controller;
}

} // namespace

void emptyInputBuffer()
{
    if (!gInputQueue)
        return;
    // Reading and clearing the flag in one atomic step spares just one flush, so packets queued
    // while the link was opening survive it.
    if (gStartingConnection.exchange(false))
        return;
    MonitorLog::log(QStringLiteral("emptyInputBuffer"));
    gInputQueue->clear();
    // The network link reads past the queue: what its socket took in and
    // nobody read yet is the queue's content there.
    if (TransportMonitorController *controller = gTransportController.load())
        controller->dropBufferedNetworkInput();
    MonitorLog::log(QStringLiteral("emptyInputBuffer - buffer empty: %1").arg(gInputQueue->empty() ? 1 : 0));
}

extern "C" {

int pl_open(pi_socket_t *ps, struct sockaddr *, size_t)
{
    // The library's socket needs a valid descriptor, though the bytes travel through the
    // controller; /dev/null supplies one that carries no data.
    const int fd = ::open("/dev/null", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno = EINVAL;
        ps->sd = -1;
        return -1;
    }
    if (pi_socket_setsd(ps, fd) < 0) {
        ::close(fd);
        return -1;
    }
    return 0;
}

int pl_close(pi_socket_t *ps)
{
    emptyInputBuffer();
    if (!activeController())
        return -1;
    if (ps->sd >= 0) {
        ::close(ps->sd);
        ps->sd = -1;
    }
    return 0;
}

ssize_t pl_read(pi_socket_t *ps, pi_buffer_t *buffer, size_t length, int flags)
{
    (void)ps;
    TransportMonitorController *controller = activeController();
    if (!controller)
        return -1;
    // Room first: a buffer without room would read as "no data" forever.
    if (buffer->allocated - buffer->used < length && !pi_buffer_expect(buffer, length))
        return -1;
    // Measured again because the buffer may just have grown: with 64 bytes allocated, 60 used and
    // 10 wanted, the 4 left were too few.
    const size_t room = buffer->allocated - buffer->used;
    const size_t wanted = length < room ? length : room;
    const int read = controller->readDataForSync(buffer->data + buffer->used, wanted, flags == PI_MSG_PEEK);
    if (read < 0)
        return read;
    buffer->used += static_cast<size_t>(read);
    return read;
}

ssize_t pl_write(pi_socket_t *, const unsigned char *bytes, size_t length, int)
{
    TransportMonitorController *controller = activeController();
    if (!controller)
        return -1;
    // The controller answers 0 for success but the library expects a byte count, so a 20-byte
    // write that succeeds returns 20; other results pass through unchanged.
    const int result = controller->writeToDevice(bytes, length);
    if (result != 0)
        return result;
    return static_cast<ssize_t>(length);
}

int pl_poll(pi_socket_t *, int)
{
    return 1;
}

int pl_flush(pi_socket_t *, int flags)
{
    if (!activeController()) {
        MonitorLog::log(QStringLiteral("pl_flush when nothing is active"));
        return -1;
    }
    if (flags & PI_FLUSH_INPUT) {
        MonitorLog::log(QStringLiteral("pl_flush - flushing input"));
        emptyInputBuffer();
    }
    return 0;
}

void pl_log(int, int, const char *format, va_list arguments)
{
    if (!MonitorLog::isLoggingEnabled() || !format || !*format)
        return;
    // The format is the library's own, never text from the handheld.
    char text[2048];
    // A message over 2047 bytes is cut to fit, with its terminator kept.
    std::vsnprintf(text, sizeof text, format, arguments);
    size_t length = std::strlen(text);
    if (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    MonitorLog::log(QString::fromUtf8(text, static_cast<qsizetype>(length)));
}

} // extern "C"

void registerDeviceLayer()
{
    PLInitialize(pl_open, pl_close, pl_read, pl_write, pl_poll, pl_flush);
    PLSetLogFunction(pl_log);
}
