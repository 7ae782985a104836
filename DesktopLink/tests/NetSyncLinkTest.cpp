// Connecting over NetSync through the C interface, on a scripted device
// layer that hands out one queued packet per read, as the monitor's does.
#include "DesktopLink.h"
#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"
#include "NetSyncLink.h"
#include "ScriptedDevice.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace DesktopLink;
using namespace DesktopLink::Test;

namespace {

// Payloads only, 50 and 46 bytes, without the six header bytes that the test checks apart or puts
// in front.
const Bytes kRecordedMessage2 = hex("1201000000000000002000000024ffffffff3c003c000000000000000000c0a8012104270000000000000000000000000000");
const Bytes kRecordedMessage4 = hex("1301000000000000002000000020ffffffff003c003c000000000000000100000000000000000000000000000000");

Bytes datagram(uint8_t txid, const Bytes &payload)
{
    return NetSyncFrame::encode(txid, payload);
}

// The handheld's side after its hello: message 3 as header and payload
// packets (as USB handhelds send them), message 5 in one.
void queueHandshakeReplies(ScriptedDevice &device)
{
    const Bytes reply = NetSyncHandshake::handheldReply();
    device.queuePacket(NetSyncFrame::encodeHeader(1, 1, uint32_t(reply.size())));
    device.queuePacket(reply);
    device.queuePacket(datagram(2, NetSyncHandshake::handheldAck()));
}

// Nothing answers the desktop's writes here, so all that the handheld will say is queued before
// PLConnect(), which runs the whole handshake before it returns.
int connectNet(ScriptedDevice &device)
{
    device.queuePacket(datagram(0xFF, NetSyncHandshake::handheldHello()));
    queueHandshakeReplies(device);
    return PLConnect();
}

} // namespace

TEST(NetSyncConnectTest, acceptsEveryHelloForm)
{
    struct Case
    {
        const char *name;
        std::vector<Bytes> helloPackets;
    };
    const Bytes hello = NetSyncHandshake::handheldHello();
    const Bytes header = hex("01 ff 00 00 00 16");
    // The same 22-byte hello has to be found right behind its header, in a packet of its own, with
    // no header at all, and after three bytes that belong to no frame.
    const Case cases[] = {
        {"one-packet", {datagram(0xFF, hello)}},
        {"header-alone", {header, hello}},
        {"headerless", {hello}},
        {"after-noise", {hex("00 7e ff"), datagram(0xFF, hello)}},
    };
    for (const Case &c : cases) {
        ScriptedDevice device;
        for (const Bytes &packet : c.helloPackets)
            device.queuePacket(packet);
        queueHandshakeReplies(device);
        const int sd = PLConnect();
        ASSERT_GE(sd, 0) << c.name;
        EXPECT_EQ(sd & 1, 1) << c.name << ": the listener is sd ^ 1";
        EXPECT_EQ(device.flushes(), 1) << c.name;
        EXPECT_EQ(device.queuedPackets(), 0u) << c.name;
        // Each handshake datagram in one write, header and payload together,
        // whatever the split-writes default.
        ASSERT_EQ(device.writes().size(), 2u) << c.name;
        const Bytes &first = device.writes()[0];
        ASSERT_GE(first.size(), 6u) << c.name;
        EXPECT_EQ(Bytes(first.begin(), first.begin() + 6), hex("01 01 00 00 00 32")) << c.name;
        Bytes message2(first.begin() + 6, first.end());
        Bytes expected2 = kRecordedMessage2;
        ASSERT_EQ(message2.size(), expected2.size()) << c.name;
        // The address in message 2 need not be the recorded one, so it is zeroed in both copies
        // before they are compared. The size assertion comes first because these writes index into
        // both.
        for (size_t i = 0; i < NetSyncHandshake::kAddressSize; ++i)
            message2[NetSyncHandshake::kAddressOffset + i] = expected2[NetSyncHandshake::kAddressOffset + i] = 0;
        EXPECT_EQ(message2, expected2) << c.name;
        Bytes expected4 = hex("01 02 00 00 00 2e");
        expected4.insert(expected4.end(), kRecordedMessage4.begin(), kRecordedMessage4.end());
        EXPECT_EQ(device.writes()[1], expected4) << c.name;
        // The listener goes first: removing it leaves the accepted descriptor valid, while closing
        // sd first would take the listener with it and leave this call nothing to close.
        EXPECT_EQ(pi_close(sd ^ 1), 0);
        EXPECT_EQ(pi_close(sd), 0);
    }
}

TEST(NetSyncConnectTest, failsWithoutAHandshake)
{
    struct Case
    {
        const char *name;
        std::function<void(ScriptedDevice &)> script;
    };
    // PLConnect() gives -1 whatever the cause, so the device counts have to show that it was
    // opened once and given back. The noise case holds 5000 bytes without a hello, and the
    // oversized one states 257 payload bytes but sends two.
    const Case cases[] = {
        {"nothing-in-time", [](ScriptedDevice &) {}},
        {"device-error", [](ScriptedDevice &d) { d.queueError(); }},
        {"only-noise", [](ScriptedDevice &d) { d.queuePacket(Bytes(5000, 0x55)); }},
        {"hello-then-silence", [](ScriptedDevice &d) { d.queuePacket(datagram(0xFF, NetSyncHandshake::handheldHello())); }},
        {"oversized-hello", [](ScriptedDevice &d) { d.queuePacket(hex("01 ff 00 00 01 01 90 01")); }},
        {"write-fails", [](ScriptedDevice &d) {
             d.queuePacket(datagram(0xFF, NetSyncHandshake::handheldHello()));
             d.failWritesFrom(0);
         }},
    };
    for (const Case &c : cases) {
        ScriptedDevice device;
        c.script(device);
        EXPECT_EQ(PLConnect(), -1) << c.name;
        EXPECT_EQ(device.opens(), 1) << c.name;
        EXPECT_EQ(device.closes(), 1) << c.name << ": the device is released";
    }
}

TEST(NetSyncLinkTest, writeChunksFollowTheSocketOptions)
{
    ScriptedDevice device;
    const int sd = connectNet(device);
    ASSERT_GE(sd, 0);
    // Drops the two handshake writes, so that the sizes below are those of the message alone: the
    // header by itself, then 4096 + 4096 + 1808 = 10000.
    device.clearWrites();
    const Bytes message(10000, 0x42);
    ASSERT_EQ(pi_write(sd, message.data(), message.size()), 10000);
    std::vector<size_t> sizes;
    for (const Bytes &write : device.writes())
        sizes.push_back(write.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{6, 4096, 4096, 1808}));

    const int zero = 0;
    size_t length = sizeof zero;
    // The listener takes options as well as the accepted descriptor. Zero turns off both the
    // separate header and the chunking, so the next message leaves in one write of 6 + 10000
    // bytes.
    for (int target : {sd, sd ^ 1}) {
        EXPECT_EQ(pi_setsockopt(target, PI_LEVEL_NET, PI_NET_SPLIT_WRITES, &zero, &length), 0);
        EXPECT_EQ(pi_setsockopt(target, PI_LEVEL_NET, PI_NET_WRITE_CHUNKSIZE, &zero, &length), 0);
    }
    // The option values are ints, so a length of 2 is refused, as is a descriptor that was never
    // handed out.
    size_t wrongLength = 2;
    EXPECT_LT(pi_setsockopt(sd, PI_LEVEL_NET, PI_NET_SPLIT_WRITES, &zero, &wrongLength), 0);
    EXPECT_LT(pi_setsockopt(12345, PI_LEVEL_NET, PI_NET_SPLIT_WRITES, &zero, &length), 0);

    device.clearWrites();
    ASSERT_EQ(pi_write(sd, message.data(), message.size()), 10000);
    ASSERT_EQ(device.writes().size(), 1u);
    EXPECT_EQ(device.writes()[0].size(), 10006u);
    // 2710 is 10000. The transaction ID is 4 because the two handshake messages took 1 and 2 and
    // the first long message 3.
    EXPECT_EQ(Bytes(device.writes()[0].begin(), device.writes()[0].begin() + 6), hex("01 04 00 00 27 10"));

    device.failWritesFrom(device.writes().size());
    EXPECT_EQ(pi_write(sd, message.data(), message.size()), PI_ERR_SOCK_IO);
    pi_close(sd);
}

TEST(NetSyncLinkTest, readsOneDatagramSkippingTickles)
{
    ScriptedDevice device;
    const int sd = connectNet(device);
    ASSERT_GE(sd, 0);
    // The tickle carries nothing and is passed over. The datagram after it is spread over three
    // packets, its header cut after four of the six bytes, and still comes out as one message of 6
    // bytes.
    device.queuePacket(hex("02 ff 00 00 00 00"));
    device.queuePacket(hex("01 05 00 00"));
    device.queuePacket(hex("00 06 41 42 43"));
    device.queuePacket(hex("44 45 46"));
    device.queuePacket(datagram(6, hex("99")));
    pi_buffer_t *buffer = pi_buffer_new(0);
    ASSERT_EQ(pi_read(sd, buffer, 100), 6);
    EXPECT_EQ(Bytes(buffer->data, buffer->data + buffer->used), hex("41 42 43 44 45 46"));
    // The next datagram is still queued: nothing was read past this one.
    EXPECT_EQ(device.queuedPackets(), 1u);
    ASSERT_EQ(pi_read(sd, buffer, 100), 1);
    // A short read keeps the rest of the message for the next.
    pi_buffer_clear(buffer);
    // The three bytes are read as 1 and then 2, and the second read appends to the first in the
    // buffer.
    device.queuePacket(datagram(7, hex("01 02 03")));
    ASSERT_EQ(pi_read(sd, buffer, 1), 1);
    ASSERT_EQ(pi_read(sd, buffer, 10), 2);
    EXPECT_EQ(Bytes(buffer->data, buffer->data + buffer->used), hex("01 02 03"));
    pi_buffer_free(buffer);
    pi_close(sd);
}

TEST(NetSyncLinkTest, badInputFailsTheRead)
{
    struct Case
    {
        const char *name;
        std::vector<Bytes> packets;
        bool errorAfter;
        int result;
    };
    // A header that breaks the rules gives PI_ERR_PROT_BADPACKET, bytes that never come give
    // PI_ERR_SOCK_TIMEOUT, and a failing device gives PI_ERR_SOCK_IO. The oversized header states
    // 00200000, twice the largest length allowed.
    const Case cases[] = {
        {"tickle-with-length", {hex("02 ff 00 00 00 01 00")}, false, PI_ERR_PROT_BADPACKET},
        {"unknown-type", {hex("07 01 00 00 00 01 00")}, false, PI_ERR_PROT_BADPACKET},
        {"oversized", {hex("01 01 00 20 00 00")}, false, PI_ERR_PROT_BADPACKET},
        {"silence", {}, false, PI_ERR_SOCK_TIMEOUT},
        {"truncated-header", {hex("01 01 00")}, false, PI_ERR_SOCK_TIMEOUT},
        {"truncated-payload", {hex("01 01 00 00 00 08 01 02")}, false, PI_ERR_SOCK_TIMEOUT},
        {"device-error", {hex("01 01 00 00 00 08 01 02")}, true, PI_ERR_SOCK_IO},
    };
    for (const Case &c : cases) {
        ScriptedDevice device;
        const int sd = connectNet(device);
        ASSERT_GE(sd, 0) << c.name;
        for (const Bytes &packet : c.packets)
            device.queuePacket(packet);
        if (c.errorAfter) {
            device.queueError();
            // These six bytes would complete the 8-byte payload begun with 01 02, so a link that
            // carried on after the error would return data and be caught.
            device.queuePacket(hex("03 04 05 06 07 08"));
        }
        const int readsBefore = device.reads();
        pi_buffer_t *buffer = pi_buffer_new(16);
        EXPECT_EQ(pi_read(sd, buffer, 100), c.result) << c.name;
        if (c.errorAfter) {
            EXPECT_EQ(device.reads() - readsBefore, 3) << c.name << ": no retry after a device error";
        }
        pi_buffer_free(buffer);
        pi_close(sd);
    }
}

TEST(NetSyncLinkTest, handheldEchoesTheDesktopsTransactionId)
{
    ScriptedDevice device;
    NetSyncLink handheld(device.io(), NetSyncLink::Role::Handheld);
    // With split writes on, header and payload would be two writes and the single one expected
    // below would not hold the whole answer.
    handheld.setSplitWrites(false);
    device.queuePacket(datagram(0x37, hex("12 01 20 04 00 01 00 04")));
    Bytes request;
    ASSERT_EQ(handheld.receive(request), 0);
    EXPECT_EQ(handheld.lastReceivedTxid(), 0x37);
    // send() is given no transaction ID: it takes 37 from the datagram just received, which ties
    // the answer to its request.
    ASSERT_EQ(handheld.send(hex("af 00 00 00")), 0);
    ASSERT_EQ(device.writes().size(), 1u);
    EXPECT_EQ(device.writes()[0], hex("01 37 00 00 00 04 af 00 00 00"));
}
