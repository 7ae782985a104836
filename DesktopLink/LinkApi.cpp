// The entry points and socket calls of the C interface.
#include "DesktopLink.h"

#include "LinkLog.h"
#include "SocketTable.h"

#include <algorithm>
#include <cstring>

using namespace DesktopLink;

extern "C" {

// LinkSession::disconnect closes the descriptor stored in a session's socket, so the session owns
// it from here on. A negative one is refused because -1 stands for no descriptor.
int pi_socket_setsd(pi_socket_t *ps, int fd)
{
    if (!ps || fd < 0)
        return PI_ERR_GENERIC_ARGUMENT;
    ps->sd = fd;
    return 0;
}

void PLInitialize(PLOpenFunction open, PLCloseFunction close, PLReadFunction read,
                  PLWriteFunction write, PLPollFunction poll, PLFlushFunction flush)
{
    // The braces fill the callbacks by position, so this order must match the fields of the
    // structure.
    SocketTable::instance().setCallbacks({open, close, read, write, poll, flush});
}

void PLSetLogFunction(PLLogFunction log)
{
    setLinkLogFunction(log);
}

int PLConnect(void)
{
    auto session = std::make_shared<LinkSession>(SocketTable::instance().callbacks());
    // Every failure becomes -1 here; the particular code reaches only the log. A session enters
    // the table only once it is connected.
    if (session->connect() < 0) {
        session->disconnect();
        return -1;
    }
    return SocketTable::instance().add(std::move(session));
}

void DoPadpHack(int freeze)
{
    // The call names no descriptor, so it acts on the latest session. Without one, or on a NetSync
    // link, it changes nothing.
    if (const auto session = SocketTable::instance().latest())
        session->setFrozenTxid(freeze != 0);
}

int pi_close(int sd)
{
    SocketTable &table = SocketTable::instance();
    if (table.isListener(sd)) {
        table.remove(sd);
        return 0;
    }
    const auto session = table.session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    // The end of sync needs a working link and the descriptor, so it comes before the disconnect
    // and the removal.
    if (!session->hasEndedSync())
        (void)dlp_EndOfSync(sd, dlpEndCodeNormal);
    // Released whatever the end of sync did: a session that cannot say
    // goodbye is no less over.
    session->disconnect();
    table.remove(sd);
    return 0;
}

ssize_t pi_read(int sd, pi_buffer_t *buffer, size_t length)
{
    const auto session = SocketTable::instance().session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    if (!buffer)
        return PI_ERR_GENERIC_ARGUMENT;
    Bytes &leftover = session->leftover();
    // A message longer than length is handed out in pieces. For 10 bytes read with length 4, the
    // calls return 4, 4 and 2, and only the first one goes to the link.
    if (leftover.empty()) {
        Bytes message;
        if (const int status = session->receiveMessage(message, LinkSession::Expect::AnyMessage); status < 0)
            return status;
        leftover = std::move(message);
    }
    // The last bound keeps the count within the int it is returned as.
    const size_t count = std::min({length, leftover.size(), size_t(0x7FFFFFFF)});
    if (!pi_buffer_append(buffer, leftover.data(), count))
        return PI_ERR_GENERIC_MEMORY;
    // Bytes are dropped only after the append succeeded, so running out of memory loses none of
    // them.
    leftover.erase(leftover.begin(), leftover.begin() + count);
    return int(count);
}

ssize_t pi_write(int sd, const void *bytes, size_t length)
{
    const auto session = SocketTable::instance().session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    // A null pointer is accepted with length 0 and sends an empty message.
    if (!bytes && length)
        return PI_ERR_GENERIC_ARGUMENT;
    const auto *data = static_cast<const uint8_t *>(bytes);
    if (const int status = session->sendMessage({data, length}); status < 0)
        return status;
    return ssize_t(length);
}

int pi_setsockopt(int sd, int level, int option, const void *value, size_t *length)
{
    SocketTable &table = SocketTable::instance();
    if (!value || !length || *length != sizeof(int))
        return PI_ERR_GENERIC_ARGUMENT;
    if (table.isListener(sd))
        return 0; // a listener has nothing left to send
    const auto session = table.session(sd);
    if (!session)
        return PI_ERR_SOCK_INVALID;
    int number = 0;
    std::memcpy(&number, value, sizeof number);
    return session->setOption(level, option, number);
}

int pi_palmos_error(int sd)
{
    // 0 also comes back for a descriptor without a session.
    const auto session = SocketTable::instance().session(sd);
    return session ? session->palmOsError() : 0;
}

} // extern "C"
