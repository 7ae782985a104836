/*
 * Wraps a connected descriptor: incoming bytes are drained when the event loop reports them, and
 * outgoing ones are cut into pieces and written synchronously. mDescriptor is the only open state,
 * with -1 for closed, and both directions test it first.
 */
#include "RFCOMMChannel.h"
#include "DescriptorIO.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Kx {

namespace {
// A handheld that takes no bytes for this long is gone.
constexpr int kWriteRoomTimeoutMs = 20000;
constexpr size_t kReadBufferSize = 4096;
} // namespace

RFCOMMChannel::RFCOMMChannel(int descriptor, uint8_t channelID, QObject *parent)
    : QObject(parent), mDescriptor(descriptor), mChannelID(channelID)
{
    if (mDescriptor < 0)
        return;
    // readAvailable() reads until nothing is left; on a blocking descriptor that last read would
    // hang the event loop.
    const int flags = fcntl(mDescriptor, F_GETFL);
    if (flags >= 0)
        fcntl(mDescriptor, F_SETFL, flags | O_NONBLOCK);
    mNotifier = new QSocketNotifier(mDescriptor, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &RFCOMMChannel::readAvailable);
}

RFCOMMChannel::~RFCOMMChannel()
{
    close();
}

void RFCOMMChannel::close()
{
    // The notifier goes before the descriptor, whose number the system may reuse once it is
    // closed.
    if (mNotifier) {
        mNotifier->setEnabled(false);
        delete mNotifier;
        mNotifier = nullptr;
    }
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
        mDescriptor = -1;
    }
}

void RFCOMMChannel::readAvailable()
{
    char buffer[kReadBufferSize];
    for (;;) {
        // Tested on each round, because a slot on dataReceived may have called close().
        if (mDescriptor < 0)
            return;
        const ssize_t n = ::read(mDescriptor, buffer, sizeof buffer);
        if (n > 0) {
            emit dataReceived(QByteArray(buffer, static_cast<qsizetype>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file or a failed read: the channel is over.
        close();
        // Emitted after close(), so slots already find isOpen() false.
        emit closed();
        return;
    }
}

bool RFCOMMChannel::writeAll(const char *bytes, size_t length)
{
    return Kx::writeAllToDescriptor(mDescriptor, bytes, length, kWriteRoomTimeoutMs);
}

bool RFCOMMChannel::write(const QByteArray &bytes, int pieceSize,
                          const std::function<void(const QByteArray &)> &onPiece)
{
    if (mDescriptor < 0)
        return false;
    const qsizetype piece = pieceSize > 0 ? pieceSize : kDefaultWritePieceSize;
    // With a piece size of 127, 300 bytes go out as 127, 127 and 46. After a failure the earlier
    // pieces have already been sent; empty input on an open channel succeeds.
    for (qsizetype offset = 0; offset < bytes.size(); offset += piece) {
        const QByteArray chunk = bytes.mid(offset, piece);
        if (onPiece)
            onPiece(chunk);
        if (!writeAll(chunk.constData(), static_cast<size_t>(chunk.size())))
            return false;
    }
    return true;
}

} // namespace Kx
