// The channel's descriptor path, on socket pairs: what a real RFCOMM
// socket from BlueZ goes through.

#include "RFCOMMChannel.h"

#include "FakeBlueZ.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each packet of a SOCK_SEQPACKET pair is one write of the channel.
std::vector<int> packetSizes(int descriptor)
{
    std::vector<int> sizes;
    char buffer[4096];
    for (;;) {
        // Does not block, so an empty queue gives -1 and ends the loop. The writes must therefore
        // be finished before this function is called.
        const ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return sizes;
        sizes.push_back(static_cast<int>(n));
    }
}

TEST(RFCOMMChannelTest, writesInPiecesOfAtMostThePieceSize)
{
    struct Case {
        int length;
        int pieceSize;
        std::vector<int> pieces;
    };
    // The lengths cover a short last piece, an exact multiple, a single full piece and an empty
    // write, which succeeds but sends nothing.
    const Case cases[] = {
        {1000, 330, {330, 330, 330, 10}},
        {254, 0, {127, 127}}, // no size given: RFCOMM's default frame
        {127, 127, {127}},
        {0, 330, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        // The channel takes over pair[0]; the test closes only its own end.
        Kx::RFCOMMChannel channel(pair[0], 1);
        std::vector<int> seen;
        // The callback's sizes are compared with the packets that really arrived, so a piece
        // reported but not sent would show.
        EXPECT_TRUE(channel.write(QByteArray(c.length, 'x'), c.pieceSize,
                                  [&](const QByteArray &piece) { seen.push_back(int(piece.size())); }));
        EXPECT_EQ(packetSizes(pair[1]), c.pieces);
        EXPECT_EQ(seen, c.pieces);
        ::close(pair[1]);
    }
}

TEST(RFCOMMChannelTest, deliversBytesThenReportsTheCloseOnce)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Kx::RFCOMMChannel channel(pair[0], 1);
    QByteArray received;
    int closes = 0;
    // A stream may deliver the 10000 bytes in several signals, so they are added up.
    QObject::connect(&channel, &Kx::RFCOMMChannel::dataReceived, [&](const QByteArray &bytes) { received += bytes; });
    QObject::connect(&channel, &Kx::RFCOMMChannel::closed, [&] { ++closes; });

    const QByteArray sent(10000, 'a');
    ASSERT_EQ(::write(pair[1], sent.constData(), sent.size()), sent.size());
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return received.size() == sent.size(); }));
    ::close(pair[1]);
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return closes > 0; }));
    // The condition is never true: this just runs the event loop for 50 ms more, in which a second
    // close signal would show up.
    FakeBlueZ::waitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(channel.isOpen());
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(channel.write("x", 127)) << "a closed channel takes nothing";
}

TEST(RFCOMMChannelTest, aWriteToAGonePeerFailsWithoutASignal)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ::close(pair[1]);
    // The peer is already closed. A plain write() to such a socket raises SIGPIPE, which by
    // default would end the whole test program.
    Kx::RFCOMMChannel channel(pair[0], 1);
    EXPECT_FALSE(channel.write(QByteArray(500, 'x'), 100));
}

} // namespace
