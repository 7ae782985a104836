#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

class QSocketNotifier;

namespace Kx {

// An open RFCOMM channel: the connected descriptor BlueZ hands over. It
// lives on one thread, whose event loop reads it; bytes come as
// dataReceived, and end of file or a read error as closed (once).
class RFCOMMChannel : public QObject
{
    Q_OBJECT

public:
    // RFCOMM's default frame size: BlueZ reports no MTU for the channel.
    static constexpr int kDefaultWritePieceSize = 127;

    // Takes `descriptor` over (it is made non-blocking and closed at the end).
    RFCOMMChannel(int descriptor, uint8_t channelID, QObject *parent = nullptr);
    ~RFCOMMChannel() override;

    uint8_t channelID() const { return mChannelID; }
    bool isOpen() const { return mDescriptor >= 0; }

    // Sends `bytes` in pieces of at most `pieceSize`, each waiting for room
    // (a bounded wait), and stops at the first piece that fails. `onPiece`
    // sees each piece before it goes out.
    bool write(const QByteArray &bytes, int pieceSize, const std::function<void(const QByteArray &)> &onPiece = {});

    // Closes the descriptor without emitting closed.
    void close();

signals:
    void dataReceived(const QByteArray &bytes);
    void closed();

private:
    void readAvailable();
    bool writeAll(const char *bytes, size_t length);

    int mDescriptor = -1;
    uint8_t mChannelID = 0;
    QSocketNotifier *mNotifier = nullptr;
};

} // namespace Kx
