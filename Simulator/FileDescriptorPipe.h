#pragma once

#include "PacketIo.h"

#include <QString>

#include <chrono>

namespace HandheldSim {

// A byte pipe over a file descriptor it owns: a TCP connection, a
// pseudo-terminal or serial device, or one end of a socket pair.
class FileDescriptorPipe : public DesktopLink::PacketIo
{
public:
    // Takes ownership of fd (closed on destruction).
    explicit FileDescriptorPipe(int fd, std::chrono::milliseconds readTimeout = std::chrono::seconds(30));
    ~FileDescriptorPipe() override;
    FileDescriptorPipe(const FileDescriptorPipe &) = delete;
    FileDescriptorPipe &operator=(const FileDescriptorPipe &) = delete;

    // Connects to HOST:PORT over TCP; -1 and a message on failure.
    static int connectTcp(const QString &hostAndPort, QString *error);
    // Opens a serial device or pseudo-terminal (set to raw mode) or connects
    // to a Unix socket at path; -1 and a message on failure.
    static int openSerial(const QString &path, QString *error);

    int read(DesktopLink::Bytes &out, size_t maxBytes) override;
    int write(const uint8_t *data, size_t size) override;

    // Ends the connection now, as a dropped link does.
    void close();

private:
    int mFd;
    std::chrono::milliseconds mReadTimeout;
};

} // namespace HandheldSim
