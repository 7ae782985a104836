#pragma once

// The device layer the Desktop Link library runs over: the six callbacks
// registered with PLInitialize, the log callback, and the packet queue
// every link feeds.

#include "DesktopLink.h"
#include "ThreadSafeDeque.h"

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>

class TransportMonitorController;

// The controller the callbacks call; set in the second start-up stage.
extern std::atomic<TransportMonitorController *> gTransportController;
// Packets from the handheld, one per link read; exists from the first
// start-up stage to quit.
extern ThreadSafeDeque<QByteArray> *gInputQueue;
// The next emptyInputBuffer is skipped (the first flush after a link opens).
extern std::atomic<bool> gStartingConnection;
// The length the library asked for (sizes the next USB read).
extern std::atomic<size_t> gUSBBytesToRead;
// Bytes per card-file request and per network write piece.
extern std::atomic<uint32_t> gVFSReadBufferSize;
extern std::atomic<uint32_t> gVFSWriteBufferSize;

// Empties the queue, unless a link has just opened (then only that flag is
// cleared). Does nothing without a queue.
void emptyInputBuffer();

extern "C" {
int pl_open(pi_socket_t *ps, struct sockaddr *address, size_t addressLength);
int pl_close(pi_socket_t *ps);
ssize_t pl_read(pi_socket_t *ps, pi_buffer_t *buffer, size_t length, int flags);
ssize_t pl_write(pi_socket_t *ps, const unsigned char *bytes, size_t length, int flags);
int pl_poll(pi_socket_t *ps, int timeout);
int pl_flush(pi_socket_t *ps, int flags);
void pl_log(int level, int sublevel, const char *format, va_list arguments);
}

// Registers the callbacks above with the library.
void registerDeviceLayer();
