#pragma once

#include "Result.h"

#include <QString>

#include <chrono>

// The Desktop Link library on its own: listens on a loopback TCP port for
// the simulated handheld's HotSync, then reads every RAM database the way
// a backup does (list, open, database info, app-info block, each record or
// resource, close) and ends the sync. The bytes go through a device layer
// on the socket, as the monitor's go through its own.
class LibraryReader
{
public:
    struct Counts {
        int databases = 0;
        qint64 records = 0;
        qint64 bytes = 0;
    };

    LibraryReader() = default;
    ~LibraryReader();
    LibraryReader(const LibraryReader &) = delete;
    LibraryReader &operator=(const LibraryReader &) = delete;

    // Listens on 127.0.0.1 on a port of the system's choice.
    [[nodiscard]] bool listen();
    quint16 port() const { return mPort; }

    // Waits for the handheld, then reads everything; blocks until the
    // session has ended. Fails with the library's code and what it was doing.
    [[nodiscard]] Kx::Result<Counts> acceptAndReadEverything(std::chrono::seconds timeout);

    QString errorString() const { return mError; }

private:
    int mListenFd = -1;
    int mLinkFd = -1;
    quint16 mPort = 0;
    QString mError;
};
