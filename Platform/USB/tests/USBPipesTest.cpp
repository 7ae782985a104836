/*
 * Runs USBPipes and the reply parsers against an in-memory device with scripted replies and a
 * fixed endpoint list. Most cases follow a session's own order: request the information, choose
 * the pair, then transfer, checking the endpoint addresses and the recorded requests. The shared
 * replies name different endpoints, so the chosen address shows which reply was used. The last
 * test joins the device to a socket pair, so that packet limits and a departing handheld can be
 * tried too.
 */
#include "ConnectionInfo.h"
#include "InMemoryUSBDevice.h"
#include "TestClock.h"
#include "USBPipes.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Kx::ConnectionInfo;
using Kx::InMemoryUSBDevice;
using Kx::USBDevice;
using Kx::USBPipes;

// Lets replies be written as plain ints; the cast keeps values above 127, such as 0xFF, as the
// same byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Bulk pairs 1, 2 (in 0x82 / out 0x02) and 3 (in 0x83 / out 0x03, 64 bytes).
QList<USBDevice::Endpoint> fourPipes()
{
    // The last entry is not bulk, so neither pick() nor searchAll() may take it although it has
    // the highest in-address.
    return {{0x81, true, 64}, {0x01, true, 64}, {0x82, true, 512}, {0x02, true, 512},
            {0x83, true, 64}, {0x03, true, 64}, {0x84, false, 8}};
}

// Extended reply: 'ppp_' on port 1 and 'sync' with differing endpoints 2 in, 3 out.
const QByteArray kExtended = bytes({2, 1, 0, 0, '_', 'p', 'p', 'p', 1, 0x11, 0, 0, 'c', 'n', 'y', 's', 2, 0x23, 0, 0});
// Old reply: one HotSync port 3.
const QByteArray kOld = bytes({1, 0, 2, 3});

TEST(USBPipesTest, bothReplyFormsGiveTheHotSyncPipes)
{
    InMemoryUSBDevice extended(0x0830, 0x0061, fourPipes());
    extended.setVendorReply(ConnectionInfo::kGetExtConnectionInfo, kExtended);
    const auto info = USBPipes::requestConnectionInfo(extended);
    ASSERT_TRUE(info);
    USBPipes pipes(extended, 0);
    // The 'sync' entry's byte 0x23 holds in-endpoint 2 in its high half and out-endpoint 3 in its
    // low half, so the pair crosses two endpoint numbers.
    ASSERT_TRUE(pipes.choose(info, ConnectionInfo::kSync, true));
    EXPECT_EQ(pipes.input()->address, 0x82);
    EXPECT_EQ(pipes.output()->address, 0x03);
    // Choosing again on the same object must replace the earlier pair, not keep it.
    ASSERT_TRUE(pipes.choose(info, ConnectionInfo::kPPP, false));
    EXPECT_EQ(pipes.input()->address, 0x81);
    EXPECT_EQ(pipes.output()->address, 0x01);
    EXPECT_EQ(extended.requestsSeen().first(), ConnectionInfo::kGetExtConnectionInfo);

    // The extended request answered with no port: the old form is asked.
    InMemoryUSBDevice old(0x082D, 0x0100, fourPipes());
    old.setVendorReply(ConnectionInfo::kGetExtConnectionInfo, bytes({0, 0, 0, 0}));
    old.setVendorReply(ConnectionInfo::kGetConnectionInfo, kOld);
    const auto oldInfo = USBPipes::requestConnectionInfo(old);
    ASSERT_TRUE(oldInfo);
    // Only the first two requests are compared, because a Standard device gets a bytes-available
    // request after them.
    EXPECT_EQ(old.requestsSeen().mid(0, 2),
              (QList<uint8_t>{ConnectionInfo::kGetExtConnectionInfo, ConnectionInfo::kGetConnectionInfo}));
    USBPipes oldPipes(old, 0);
    ASSERT_TRUE(oldPipes.choose(oldInfo, ConnectionInfo::kSync, true));
    EXPECT_EQ(oldPipes.input()->address, 0x83);
    EXPECT_EQ(oldPipes.output()->address, 0x03);
}

// Each case gives the exact requests in order, so an extra, missing or swapped request fails. The
// old form can be answered in each case; whether it is asked depends on the extended answer and on
// the model.
TEST(USBPipesTest, controlRequestsFollowTheModel)
{
    constexpr uint8_t ext = ConnectionInfo::kGetExtConnectionInfo;
    constexpr uint8_t old = ConnectionInfo::kGetConnectionInfo;
    constexpr uint8_t available = ConnectionInfo::kBytesAvailable;
    struct Case
    {
        const char *model;
        uint16_t vendor;
        uint16_t product;
        bool extendedAnswers;
        QList<uint8_t> requests;
        bool hasInfo;
    } cases[] = {
        {"Visor", 0x082D, 0x0100, true, {ext, available}, true},
        {"Visor, no extended form", 0x082D, 0x0100, false, {ext, old, available}, true},
        {"Zire 72", 0x0830, 0x0061, true, {ext, ext, ext}, true},
        // The repeats' answers do not hide the failed first request.
        {"Zire 72, no extended form", 0x0830, 0x0061, false, {ext, ext, ext, old}, true},
        {"early CLIE", 0x054C, 0x0038, true, {8, 10, ext, available}, true},
        {"m100", 0x0830, 0x0080, true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        InMemoryUSBDevice device(c.vendor, c.product, fourPipes());
        if (c.extendedAnswers)
            device.setVendorReply(ext, kExtended);
        // For the m100 both replies are ready, yet the expected list is empty and no information
        // results: the early return comes before the first request.
        device.setVendorReply(old, kOld);
        EXPECT_EQ(USBPipes::requestConnectionInfo(device).has_value(), c.hasInfo);
        EXPECT_EQ(device.requestsSeen(), c.requests);
    }
}

// The extended form has a 4-byte header and 8-byte entries. Twelve bytes plus one stray byte hold
// one entry despite a count of 2, and 64 bytes have room for seven, yet no more than two are kept.
// Replies too short for their header give nothing.
TEST(USBPipesTest, repliesAreBoundsChecked)
{
    // A count far beyond the bytes sent: only whole entries are believed.
    const auto clamped = ConnectionInfo::parseExtended(kExtended.left(12) + bytes({0xFF}));
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->ports.size(), 1);
    EXPECT_EQ(ConnectionInfo::parseExtended(bytes({200, 0, 0, 0}).append(QByteArray(60, 'x')))->ports.size(), 2);
    EXPECT_FALSE(ConnectionInfo::parseExtended(bytes({3, 0})));
    EXPECT_FALSE(ConnectionInfo::parseOld(bytes({5})));
    // The count claims far more, but after its two bytes only 2, 3 is a whole entry; the lone 1 is
    // dropped.
    EXPECT_EQ(ConnectionInfo::parseOld(bytes({0xFF, 0xFF, 2, 3, 1}))->ports.size(), 1);
}

TEST(USBPipesTest, silentDeviceFallsBackToTheFixedPairThenASearch)
{
    InMemoryUSBDevice silent(0x0830, 0x0060, fourPipes());
    const auto info = USBPipes::requestConnectionInfo(silent);
    EXPECT_FALSE(info);
    USBPipes pipes(silent, 0);
    // The last pass tries in 4 and out 3. Only out 3 is found, and that half match must not
    // survive on its own: the search replaces both.
    ASSERT_TRUE(pipes.choose(info, ConnectionInfo::kSync, true));
    // Endpoint 4 is no bulk in-pipe here, so the search from the top wins.
    EXPECT_EQ(pipes.input()->address, 0x83);
    EXPECT_EQ(pipes.output()->address, 0x03);

    USBPipes upwards(silent, USBPipes::kSearchUpwards);
    // Without information and before the last pass there is no port to try, so the search runs at
    // once, here from the low end.
    ASSERT_TRUE(upwards.choose(std::nullopt, ConnectionInfo::kSync, false));
    EXPECT_EQ(upwards.input()->address, 0x81);
    EXPECT_EQ(upwards.output()->address, 0x01);

    // With the skip flag, a creator the device does not list is no pair.
    USBPipes skipping(silent, USBPipes::kSkipMissingCreator);
    EXPECT_FALSE(skipping.choose(ConnectionInfo::parseOld(kOld), ConnectionInfo::kPPP, false));
}

// The limit lies between 63 and 64 bytes: 63 bytes with the flag wait 50 ms, counted as 3 ticks,
// and 64 do not. Without the flag even 10 bytes go out with no wait.
TEST(USBPipesTest, shortWritesPauseOnlyForFlaggedHandhelds)
{
    struct Case
    {
        uint32_t flags;
        int length;
        quint32 pauseTicks;
    } cases[] = {{USBPipes::kPauseAfterShortWrite, 63, 3}, {USBPipes::kPauseAfterShortWrite, 64, 0}, {0, 10, 0}};
    for (const Case &c : cases) {
        Kx::TestClock clock;
        Kx::ScopedClock installed(clock);
        InMemoryUSBDevice device(0x082D, 0x0100, fourPipes());
        USBPipes pipes(device, c.flags);
        ASSERT_TRUE(pipes.choose(ConnectionInfo::parseOld(kOld), ConnectionInfo::kSync, true));
        const quint32 before = Kx::tickCount();
        EXPECT_EQ(pipes.write(QByteArray(c.length, 'x')), 0);
        EXPECT_EQ(Kx::tickCount() - before, c.pauseTicks) << c.length << " bytes, flags " << c.flags;
        EXPECT_EQ(device.written(), QList<QByteArray>{QByteArray(c.length, 'x')});
    }
}

// Six bytes are asked for but ten arrive together. The request grows to the endpoint's 512-byte
// packet size, so the whole packet comes back in one read, and the next read finds nothing and
// returns 0.
TEST(USBPipesTest, readsAskForAWholePacketAndKeepTheFirstPacketIntact)
{
    InMemoryUSBDevice device(0x0830, 0x0061, fourPipes());
    device.setVendorReply(ConnectionInfo::kGetExtConnectionInfo, kExtended);
    const QByteArray hello = bytes({0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20});
    device.queueInput(hello);
    USBPipes pipes(device, 0);
    ASSERT_TRUE(pipes.choose(USBPipes::requestConnectionInfo(device), ConnectionInfo::kSync, true));
    QByteArray first;
    EXPECT_EQ(pipes.read(6, 1000, &first), hello.size());
    EXPECT_EQ(first, hello);
    EXPECT_EQ(pipes.read(6, 1000, &first), 0);
}

TEST(InMemoryUSBDeviceTest, carriedPipesKeepPacketBoundariesAndNoticeTheHandheldLeaving)
{
    int fds[2];
    // SOCK_SEQPACKET keeps each send as a message of its own, as USB transfers are; a stream
    // socket could join "hdr" to the 100 bytes after it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    const int handheld = fds[0];
    InMemoryUSBDevice device(0x0830, 0x0061, fourPipes());
    device.carryOver(fds[1]);
    device.setVendorReply(ConnectionInfo::kGetExtConnectionInfo, kExtended);
    USBPipes pipes(device, 0);
    ASSERT_TRUE(pipes.choose(USBPipes::requestConnectionInfo(device), ConnectionInfo::kSync, true));

    QByteArray read;
    EXPECT_EQ(pipes.read(0, 10, &read), 0) << "nothing sent: the time-out passes";
    const QByteArray big(100, 'b');
    ASSERT_EQ(::send(handheld, "hdr", 3, 0), 3);
    ASSERT_EQ(::send(handheld, big.constData(), size_t(big.size()), 0), big.size());
    // The in-pipe has 512-byte packets: one read takes one whole transfer.
    EXPECT_EQ(pipes.read(6, 1000, &read), 3);
    EXPECT_EQ(read, QByteArray("hdr"));
    // Goes to the device directly, since pipes.read() would raise the size to 512. With 64 at a
    // time the 100 bytes come as 64 and then 36, so the remainder is kept for the next read.
    EXPECT_EQ(device.bulkRead(0x82, 64, 1000, &read), 64);
    EXPECT_EQ(device.bulkRead(0x82, 64, 1000, &read), 36) << "the rest of the transfer";

    ASSERT_EQ(pipes.write("reply"), 0);
    char received[64] = {};
    EXPECT_EQ(::recv(handheld, received, sizeof received, 0), 5);
    // The buffer was zeroed and only five bytes arrived, so the text is terminated for QByteArray.
    EXPECT_EQ(QByteArray(received), QByteArray("reply"));

    ::close(handheld);
    EXPECT_EQ(pipes.read(6, 1000, &read), InMemoryUSBDevice::kNoDevice);
    EXPECT_EQ(pipes.write("late"), -1);
}

} // namespace
