// Card information from a scripted handheld whose names overrun the
// record's 32-byte fields.

#include "KitRecordLayout.h"
#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"
#include "ScriptedDevice.h"
#include "SyncErrorCodes.h"
#include "TransportMonitorController.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using DesktopLink::Bytes;

// Builds a reply as raw bytes: the function number with its high bit set, the argument count, the
// error in big-endian order, then each argument as id, one-byte length and data. The single length
// byte limits an argument to 255 bytes; the longest built here is 30 + 40 + 40 = 110.
Bytes dlpReply(uint8_t function, uint16_t error, const std::vector<std::pair<uint8_t, Bytes>> &arguments)
{
    Bytes reply{static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(arguments.size()),
                static_cast<uint8_t>(error >> 8), static_cast<uint8_t>(error)};
    for (const auto &[id, data] : arguments) {
        reply.push_back(id);
        reply.push_back(static_cast<uint8_t>(data.size()));
        reply.insert(reply.end(), data.begin(), data.end());
    }
    return reply;
}

// Makes a 30-byte head followed by the two names back to back, without terminators. The head keeps
// the requested lengths even when cutTo shortens the data, so storageInfo(20, 20, 40) still claims
// 20 and 20 but carries ten N's and no M.
Bytes storageInfo(size_t nameLength, size_t makerLength, size_t cutTo = SIZE_MAX)
{
    Bytes card(30, 0);
    card[0] = 1;                   // the last card's number, not its version
    // The + 1 and + 3 address the low byte of a big-endian two-byte and four-byte number.
    card[6 + 1] = 0x02;            // card version 2
    card[16 + 3] = 0x10;           // ROM size 16
    card[28] = static_cast<uint8_t>(nameLength);
    card[29] = static_cast<uint8_t>(makerLength);
    card.insert(card.end(), nameLength, 'N');
    card.insert(card.end(), makerLength, 'M');
    if (card.size() > cutTo)
        card.resize(cutTo);
    return card;
}

// A network handheld on the scripted device: its hello waits in the queue
// for whoever connects, then it answers the handshake and each request.
class ScriptedNetHandheld
{
public:
    // The responder captures this, so the object must stay at its address while the device can
    // still call it.
    explicit ScriptedNetHandheld(DesktopLink::Test::ScriptedDevice &device) : mDevice(device)
    {
        using namespace DesktopLink;
        device.setResponder([this](const Bytes &written) { onWrite(written); });
        device.queuePacket(NetSyncFrame::encode(0xFF, NetSyncHandshake::handheldHello()));
    }
    // Must be set before the first request after the handshake, since calling an empty
    // std::function throws.
    std::function<Bytes(const Bytes &request)> reply;

private:
    // Bytes are collected in mStream because a write need not match one frame: the loop answers
    // each complete frame and leaves an incomplete rest for the next write.
    void onWrite(const Bytes &written)
    {
        using namespace DesktopLink;
        mStream.insert(mStream.end(), written.begin(), written.end());
        for (;;) {
            NetSyncHeader header;
            std::span<const uint8_t> payload;
            size_t consumed = 0;
            if (NetSyncFrame::decode(mStream, header, payload, consumed) != NetSyncFrame::Status::Ok)
                return;
            // The payload is only a view, so it is copied out before the erase moves the bytes in
            // mStream.
            const Bytes request(payload.begin(), payload.end());
            mStream.erase(mStream.begin(), mStream.begin() + static_cast<std::ptrdiff_t>(consumed));
            Bytes answer;
            // With the counter starting at 2, the first frame takes it to 1 and gets the handshake
            // reply, the second takes it to 0 and gets the acknowledgement, and later frames go to
            // the reply function.
            if (mHandshakeLeft > 0)
                answer = --mHandshakeLeft ? NetSyncHandshake::handheldReply() : NetSyncHandshake::handheldAck();
            else
                answer = reply(request);
            // The answer carries the request's own transaction id, so the two can be matched.
            mDevice.queuePacket(NetSyncFrame::encode(header.txid, answer));
        }
    }

    DesktopLink::Test::ScriptedDevice &mDevice;
    Bytes mStream;
    int mHandshakeLeft = 2;
};

class CardInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda reads card when the request arrives, so a test may fill it after SetUp but
        // must do so before readCard. The second argument holds two big-endian counts, 12 and 40.
        handheld.reply = [this](const Bytes &request) -> Bytes {
            if (request.at(0) == 0x15)
                return dlpReply(0x15, 0, {{0x20, card}, {0x21, Bytes{0, 12, 0, 40}}});
            return dlpReply(request.at(0), 5, {}); // features and the rest: not found
        };
    }
    // Opens the session, asks for the card and unpacks the wire record into info, which is zeroed
    // first. A record is expected even when the result is an error, because the short-reply test
    // reads its counts.
    uint32_t readCard(CCardInfo &info)
    {
        // The controller opens its session over the scripted device.
        controller.startSync();
        EXPECT_NE(controller.pilotLinkPortID(), -1);
        Kx::OptionalData out;
        const uint32_t result = controller.readSingleCardInfo({}, out);
        EXPECT_TRUE(out.has_value());
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        KitLayout::fromWire(&*out, info);
        return result;
    }

    // The order matters: handheld is built from device, and destruction runs backwards, so the
    // controller goes before the handheld and the device it talks to.
    DesktopLink::Test::ScriptedDevice device;
    ScriptedNetHandheld handheld{device};
    TransportMonitorController controller;
    Bytes card;
};

TEST_F(CardInfoTest, overlongNamesAreCutToTheirFields)
{
    // The maker's name starts at byte 30 + 40 = 70. A reader that advanced by the 32 bytes it kept
    // would start at 62 and put eight N's before the M's.
    card = storageInfo(40, 40);
    CCardInfo info;
    EXPECT_EQ(readCard(info), 0u);
    EXPECT_EQ(info.m_CardNameLen, 32);
    EXPECT_EQ(info.m_ManufNameLen, 32);
    EXPECT_EQ(QByteArray(info.m_CardName, 32), QByteArray(32, 'N'));
    EXPECT_EQ(QByteArray(info.m_ManufName, 32), QByteArray(32, 'M')) << "the maker's name starts after the whole card name";
    EXPECT_EQ(info.m_RomSize, 16u);
    EXPECT_EQ(info.m_CardVersion, 2);
    EXPECT_EQ(info.m_RomDbCount, 12);
    EXPECT_EQ(info.m_RamDbCount, 40);
}

TEST_F(CardInfoTest, namesNeverReadPastTheArgument)
{
    // Of the 40 bytes, 30 are the head, which leaves 10 for the card name and 0 for the maker's.
    card = storageInfo(20, 20, 40); // the lengths promise more than came
    CCardInfo info;
    EXPECT_EQ(readCard(info), 0u);
    EXPECT_EQ(info.m_CardNameLen, 10);
    EXPECT_EQ(info.m_ManufNameLen, 0);
}

TEST_F(CardInfoTest, shortReplyAnswersArgumentMissingWithTheCounts)
{
    // Twenty bytes cannot hold the 30-byte head, yet the argument with the counts still arrives
    // whole.
    card = Bytes(20, 0);
    CCardInfo info;
    EXPECT_EQ(readCard(info), kSyncErrArgMissing);
    EXPECT_EQ(info.m_RamDbCount, 40);
}

} // namespace
