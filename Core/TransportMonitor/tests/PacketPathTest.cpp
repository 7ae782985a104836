/*
 * Checks how bytes from a handheld are recognised, queued, read, flushed and logged, and how
 * writes leave in pieces. The queue tests need no link: they fill the global gInputQueue by hand
 * and read it back through the controller or empty it with emptyInputBuffer. The network tests
 * start a monitor, connect a local TCP peer and wait until the session has failed to open, since
 * the link then stays up and nothing else reads from it. Both groups depend on the global
 * gStartingConnection, which lets one input flush pass without effect.
 */
#include "DeviceLayer.h"
#include "MonitorFixture.h"
#include "MonitorLog.h"
#include "PacketDump.h"
#include "PPPFrame.h"
#include "TransportMonitorController.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PPPFrameTest, firstPacketsOpeningPPPAreTheThreeLCPFormsOfMoreThanFourBytes)
{
    // PPP escapes a byte as 7d followed by the byte XOR 20, so control 03 becomes 7d 23 and
    // address ff becomes 7d df. The three forms are therefore 5, 6 and 7 bytes long. A 5-byte
    // packet such as 7eff7d23c0 is compared with the first 5 bytes of the 6-byte form, while
    // 7eff03c0 fails on length alone although its bytes fit.
    const struct {
        const char *hex;
        bool ppp;
    } cases[] = {
        {"7eff03c021010100047e", true}, // plain
        {"7eff03c021", true},
        {"7eff7d23c021", true},         // control escaped
        {"7eff7d23c0", true},           // exactly 5 bytes of it
        {"7eff7d23c022", false},
        {"7e7ddf7d23c021", true},       // address and control escaped
        {"7e7ddf7d23", true},           // shorter than the form: compared as far as it goes
        {"7e7ddf7d24", false},
        {"7eff03c0", false},            // 4 bytes never are
        {"7eff7d23", false},
        {"00000000000000000000", false}, // a Desktop Link start
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPPPFrame(QByteArray::fromHex(c.hex)), c.ppp) << c.hex;
}

// The controller's queue path without a link: packets are queued by hand.
class PacketQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queue is a process-wide global. Finding one here means something else still owns it,
        // and replacing it would leave that owner with the wrong queue.
        ASSERT_EQ(gInputQueue, nullptr);
        gInputQueue = new ThreadSafeDeque<QByteArray>;
        // Left true by an earlier test, the flag would make the first flush do nothing.
        gStartingConnection = false;
    }
    void TearDown() override
    {
        delete gInputQueue;
        // The next SetUp asserts a null pointer, so deleting the queue is not enough.
        gInputQueue = nullptr;
    }
    // Built before SetUp and destroyed after TearDown, so the controller exists for a while at
    // both ends without a queue.
    TransportMonitorController controller;
};

TEST_F(PacketQueueTest, peekLongerThanThePacketCopiesItAndKeepsItQueued)
{
    gInputQueue->push_back(QByteArray("abcdef"));
    unsigned char buffer[10] = {};
    // The third argument asks for a peek. The answer is the number of bytes copied, 6, not the 10
    // asked for.
    EXPECT_EQ(controller.readDataForSync(buffer, 10, true), 6);
    EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
    EXPECT_EQ(gInputQueue->size(), 1u);
    EXPECT_EQ(gInputQueue->front(), QByteArray("abcdef"));
}

TEST_F(PacketQueueTest, shortReadConsumesTheStartOfThePacket)
{
    gInputQueue->push_back(QByteArray("0123456789"));
    gInputQueue->push_back(QByteArray("next"));
    unsigned char buffer[4] = {};
    // Taking 4 of 10 bytes leaves the other 6 at the front, ahead of "next". The second read has
    // room for 16 but stops at the packet's end and answers 6, so packet boundaries survive
    // partial reads.
    EXPECT_EQ(controller.readDataForSync(buffer, 4, false), 4);
    EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
    EXPECT_EQ(gInputQueue->front(), QByteArray("456789"));
    unsigned char rest[16] = {};
    EXPECT_EQ(controller.readDataForSync(rest, 16, false), 6) << "a read takes at most one packet";
    EXPECT_EQ(gInputQueue->front(), QByteArray("next"));
}

TEST_F(PacketQueueTest, firstFlushAfterALinkOpensIsSkippedOnce)
{
    gInputQueue->push_back(QByteArray("hello"));
    gStartingConnection = true;
    // This call uses up the flag and keeps the packet; the second call finds the flag cleared and
    // empties the queue.
    emptyInputBuffer();
    EXPECT_EQ(gInputQueue->size(), 1u) << "the handheld's first packet was flushed";
    emptyInputBuffer();
    EXPECT_TRUE(gInputQueue->empty());
}

TEST_F(PacketQueueTest, callbacksFailWhileNotListening)
{
    // The fixture's queue exists, but no link was started. The two callbacks answer differently,
    // -1 from the flush and 1 from the poll, so one test for a negative value doesn't cover both.
    pi_socket_t socket{-1, nullptr};
    EXPECT_EQ(pl_flush(&socket, PI_FLUSH_INPUT), -1);
    EXPECT_EQ(pl_poll(&socket, 0), 1);
}

TEST(ThreadSafeDequeTest, lockHeldTooLongRaisesTheQueueCode)
{
    std::timed_mutex lock;
    lock.lock();
    try {
        // The guard waits 0.01 s, that is 10 ms, and then throws from its constructor, so the next
        // line is reached only if the lock was granted.
        StSemaphore guard(lock, std::chrono::duration<double>(0.01));
        FAIL() << "the lock was had twice";
    } catch (const StSemaphoreTimeout &timeout) {
        EXPECT_EQ(timeout.code(), -29291);
    }
    lock.unlock();
}

QByteArray userInfoReply(const QByteArray &name, const QByteArray &password)
{
    // The two lengths sit at offsets 28 and 29 of the body, after a 6-byte header, so at 34 and 35
    // of the reply. A reply cut to 33 bytes with two more appended ends at offset 34 and lacks the
    // password's length. The body's size goes into a single byte, which leaves at most 225 bytes
    // for name and password together.
    QByteArray body(30, '\0');
    body[28] = static_cast<char>(name.size());
    body[29] = static_cast<char>(password.size());
    body += name + password;
    QByteArray reply = QByteArray::fromHex("90010000");
    reply += char(0x20);
    reply += static_cast<char>(body.size());
    return reply + body;
}

TEST(PacketDumpTest, hexDumpLinesShowOffsetBytesAndText)
{
    const QStringList lines = MonitorLog::hexDumpLines(QByteArray("Palm OS\x01\x7f handheld!\n", 20));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("00000  50 61 6c 6d 20 4f 53 01  7f 20 68 61 6e 64 68 65   Palm OS.. handhe"));
    // The 20 bytes fill one line of 16 and 4 places of the next, whose offset is 16 in hex.
    // Missing bytes show as -- and as dots in the text, so the 13 dots are the newline and 12
    // empty places.
    EXPECT_EQ(lines[1], QStringLiteral("00010  6c 64 21 0a -- -- -- --  -- -- -- -- -- -- -- --   ld!............."));
    EXPECT_TRUE(MonitorLog::hexDumpLines({}).isEmpty());
}

TEST(PacketDumpTest, passwordBytesOfAUserInfoReplyAreMasked)
{
    const QByteArray reply = userInfoReply("Ann\0", "s3cret");
    const QByteArray masked = maskedForLog(reply);
    EXPECT_FALSE(masked.contains("s3cret"));
    EXPECT_TRUE(masked.contains("Ann"));
    EXPECT_TRUE(masked.endsWith("******"));
    // The 6 bytes in front move the lengths from 34 and 35 to 40 and 41, so masking at fixed
    // offsets from the start would miss the password.
    QByteArray datagram = QByteArray::fromHex("01ff00000000") + reply;
    EXPECT_FALSE(maskedForLog(datagram).contains("s3cret")) << "behind a network datagram header";
    // A reply that starts with 92 instead of 90 comes back unchanged.
    EXPECT_EQ(maskedForLog(QByteArray::fromHex("9201000000")), QByteArray::fromHex("9201000000"));
    // Cut before the lengths: what follows is hidden rather than guessed.
    EXPECT_FALSE(maskedForLog(reply.left(33) + "s3").contains("s3"));
}

// A connected network link whose handshake never comes: the session fails
// to open, which leaves the link for the write test.
using NetworkWriteTest = MonitorFixture;

TEST_F(NetworkWriteTest, largeWriteGoesOutInChunkSizedPieces)
{
    startMonitor({{QStringLiteral("Listen on Network"), true}, {QStringLiteral("seconds for timeout"), 0.2}});
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, mPort);
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("Can't open the device. Hotsync cancelled.")); }));
    ASSERT_TRUE(mController->isConnected());
    const QByteArray bytes(70000, 'x');
    // Start-up has already logged lines; counting them first limits the comparison to this one
    // write.
    const qsizetype linesBefore = logLines().size();
    EXPECT_EQ(mController->writeToDevice(reinterpret_cast<const unsigned char *>(bytes.constData()), 70000), 0);
    const QStringList pieces = logLines().mid(linesBefore).filter(QStringLiteral("Network:Write"));
    // 70000 = 2 * 32768 + 4464, so two full pieces and a remainder are logged in that order.
    EXPECT_EQ(pieces, QStringList({QStringLiteral("Network:Write 32768 bytes"), QStringLiteral("Network:Write 32768 bytes"),
                                   QStringLiteral("Network:Write 4464 bytes")}));
    QByteArray received;
    ASSERT_TRUE(waitFor([&] {
        // The bytes may arrive in several parts, so they are collected until the total is reached.
        received += peer.readAll();
        return received.size() >= 70000;
    }));
    EXPECT_EQ(received.size(), 70000);
    peer.abort();
    // The controller learns of the abort later, so the last write has to wait until it reports the
    // link closed.
    ASSERT_TRUE(waitFor([this] { return !mController->isConnected(); }));
    EXPECT_NE(mController->writeToDevice(reinterpret_cast<const unsigned char *>(bytes.constData()), 10), 0)
        << "a write on a closed link reported success";
}

} // namespace

namespace {

using NetworkFlushTest = MonitorFixture;

// The network link reads past the queue, so an input flush drops what its
// socket holds; the flush the library makes as a link opens still keeps the
// handheld's first packet.
TEST_F(NetworkFlushTest, inputFlushDropsWhatTheSocketHoldsExceptRightAfterTheLinkOpened)
{
    startMonitor({{QStringLiteral("Listen on Network"), true}, {QStringLiteral("seconds for timeout"), 0.2}});
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, mPort);
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("Can't open the device. Hotsync cancelled.")); }));
    // The controller's socket is reached as its QTcpSocket child; exactly one is required so that
    // the buffer watched is the link's own.
    const QList<QTcpSocket *> links = mController->findChildren<QTcpSocket *>();
    ASSERT_EQ(links.size(), 1);
    QTcpSocket *link = links.front();
    const auto sendAndBuffer = [&](const QByteArray &bytes) {
        peer.write(bytes);
        peer.flush();
        // Waits until the bytes are in the link's own buffer. A flush made earlier would find
        // nothing, and "stale" would turn up in the read after it.
        return waitFor([&] { return link->bytesAvailable() >= bytes.size(); });
    };
    unsigned char read[16] = {};

    // Set by hand to bring back the state of a link that has just opened, whatever flushes the
    // failed session made.
    gStartingConnection = true;
    ASSERT_TRUE(sendAndBuffer("first"));
    EXPECT_EQ(pl_flush(nullptr, 1), 0);
    ASSERT_EQ(mController->readDataForSync(read, sizeof read, false), 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(read), 5), QByteArray("first"));

    ASSERT_TRUE(sendAndBuffer("stale"));
    // The flush before used up the flag, so this one empties the socket. If it didn't, the last
    // read would begin with "stale" instead of answering the 4 bytes of "next".
    EXPECT_EQ(pl_flush(nullptr, 1), 0);
    EXPECT_EQ(link->bytesAvailable(), 0);
    ASSERT_TRUE(sendAndBuffer("next"));
    ASSERT_EQ(mController->readDataForSync(read, sizeof read, false), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(read), 4), QByteArray("next"));
}

} // namespace
