// The serial stack: fragments, acknowledgements and retries, from both
// ends, over the scripted device.
#include "DesktopLink.h"
#include "PadpLink.h"
#include "ScriptedDevice.h"
#include "SlpFrame.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace DesktopLink;
using namespace DesktopLink::Test;

namespace {

// Tests the serial link from both ends: PadpLink directly, and PLConnect with the dlp_ and pi_
// calls on top of it. ScriptedDevice hands out queued packets and timeouts and keeps what the
// desktop wrote. frame builds the handheld's packets, and decodeWrite turns a desktop write back
// into fields to check. SerialHandheld runs as the device's responder, so the ack for a fragment
// is queued during the very write that carries it. Tests that need late, damaged or missing
// answers queue packets by hand or set a responder of their own. Whatever a call is to read must
// be queued before it, or by the responder while it runs.
Bytes frame(uint8_t type, uint8_t flags, uint32_t size, std::span<const uint8_t> data, uint8_t txid)
{
    PadpFrame packet;
    packet.type = type;
    packet.flags = flags;
    packet.size = size;
    packet.data = data;
    SlpHeader header;
    header.txid = txid;
    return SlpFrame::encode(header, packet.encode());
}

// Holds its own copy of the fragment data, because PadpFrame refers to bytes stored elsewhere and
// a Seen outlives the decoding.
struct Seen
{
    SlpHeader header;
    struct
    {
        uint8_t type = 0;
        uint8_t flags = 0;
        uint32_t size = 0;
        Bytes data;
        // A message that fits one fragment has both flags set (0xC0), so isFirst and isLast can be
        // true together.
        bool isFirst() const { return flags & PadpFrame::kFlagFirst; }
        bool isLast() const { return flags & PadpFrame::kFlagLast; }
    } packet;
};

// Decodes one frame the desktop wrote (every write is one whole frame).
Seen decodeWrite(const Bytes &written)
{
    Seen seen;
    const SlpFrame::Decoded decoded = SlpFrame::decode(written);
    EXPECT_EQ(decoded.status, SlpFrame::Status::Frame);
    // Any bytes left over would mean that a write held more than one frame, which would throw off
    // the tests that count writes as fragments.
    EXPECT_EQ(decoded.consumed, written.size());
    seen.header = decoded.header;
    PadpFrame packet;
    EXPECT_TRUE(PadpFrame::decode(decoded.data, packet));
    seen.packet.type = packet.type;
    seen.packet.flags = packet.flags;
    seen.packet.size = packet.size;
    seen.packet.data.assign(packet.data.begin(), packet.data.end());
    return seen;
}

// An ack repeats the flags, size field and transaction ID of its fragment and carries no data. For
// the second fragment of a 2000-byte message that is flags 0x40 and size 1024.
Bytes ackFor(const Seen &seen)
{
    return frame(PadpFrame::kTypeAck, seen.packet.flags, seen.packet.size, {}, seen.header.txid);
}

// Plays a handheld: acknowledges each data fragment, and answers each whole
// message with reply(message) (when it gives bytes), in fragments.
class SerialHandheld
{
public:
    explicit SerialHandheld(ScriptedDevice &device) : mDevice(device)
    {
        // The lambda keeps this, so the object must stay at one address for as long as the device
        // may be written to.
        device.setResponder([this](const Bytes &written) { onWrite(written); });
    }

    // With no function set, or when it returns no bytes, the message is acknowledged and nothing
    // more is sent.
    std::function<Bytes(const Bytes &)> reply;
    // Messages sent after the reply with the request's transaction ID, as
    // the raw data after a card-file read.
    std::vector<Bytes> followUps;
    int dropAcks = 0; // fragments to leave unanswered (a lost ack)
    // Whole messages in order of arrival. A fragment swallowed by dropAcks is not part of them
    // until it is sent again.
    std::vector<Bytes> messages;

    // Splits at 1024 bytes. The size field is the total length in the first fragment and the
    // offset in later ones: 2000 bytes become flags 0x80, size 2000 with 1024 bytes, then flags
    // 0x40, size 1024 with 976 bytes.
    void queueMessage(const Bytes &message, uint8_t txid)
    {
        size_t offset = 0;
        // The body runs once even for an empty message, which gives a single fragment with flags
        // 0xC0 and size 0.
        do {
            const size_t count = std::min<size_t>(1024, message.size() - offset);
            const uint8_t flags = uint8_t((offset == 0 ? 0x80 : 0) | (offset + count == message.size() ? 0x40 : 0));
            mDevice.queuePacket(frame(PadpFrame::kTypeData, flags, uint32_t(offset == 0 ? message.size() : offset),
                                      std::span<const uint8_t>(message).subspan(offset, count), txid));
            offset += count;
        } while (offset < message.size());
    }

private:
    void onWrite(const Bytes &written)
    {
        const Seen seen = decodeWrite(written);
        // The desktop's own acks arrive here too. Answering them would put packets in the queue
        // that no one waits for.
        if (seen.packet.type != PadpFrame::kTypeData)
            return;
        if (dropAcks > 0) {
            --dropAcks;
            // The queued timeout ends the link's wait for the ack. Returning before the data is
            // stored means the resent fragment is assembled once, not twice.
            mDevice.queueTimeout();
            return;
        }
        if (seen.packet.isFirst())
            mAssembling.clear();
        mAssembling.insert(mAssembling.end(), seen.packet.data.begin(), seen.packet.data.end());
        // The ack goes in ahead of the reply because the desktop waits for it before it looks for
        // an answer.
        mDevice.queuePacket(ackFor(seen));
        if (seen.packet.isLast()) {
            messages.push_back(mAssembling);
            if (reply) {
                const Bytes answer = reply(mAssembling);
                if (!answer.empty()) {
                    queueMessage(answer, seen.header.txid);
                    for (const Bytes &message : followUps)
                        queueMessage(message, seen.header.txid);
                    // Follow-ups go out after one answered request only; a test that wants them
                    // again must fill the list again.
                    followUps.clear();
                }
            }
        }
    }

    ScriptedDevice &mDevice;
    Bytes mAssembling;
};

// One complete frame, used as the handheld's opening packet. It has to be queued before PLConnect
// is called.
const Bytes kWakeup = hex("BE EF ED 03 03 02 00 0E FF AF 01 C0 00 0A 01 00 01 01 00 00 00 00 E1 00 3A B6");

} // namespace

TEST(PadpLinkTest, sendsTwoThousandBytesAsTwoAcknowledgedFragments)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    PadpLink link(device.io());
    Bytes message(2000);
    // 7 is odd, so the pattern passes through all 256 byte values before it repeats, and data
    // shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7);
    ASSERT_EQ(link.send(message, 0x11), 0);
    ASSERT_EQ(device.writes().size(), 2u);
    const Seen first = decodeWrite(device.writes()[0]);
    const Seen second = decodeWrite(device.writes()[1]);
    EXPECT_EQ(first.packet.flags, 0x80);
    EXPECT_EQ(first.packet.size, 2000u);
    EXPECT_EQ(first.packet.data.size(), 1024u);
    EXPECT_EQ(second.packet.flags, 0x40);
    EXPECT_EQ(second.packet.size, 1024u);
    EXPECT_EQ(second.packet.data.size(), 976u);
    EXPECT_EQ(first.header.txid, 0x11);
    ASSERT_EQ(handheld.messages.size(), 1u);
    EXPECT_EQ(handheld.messages[0], message);
}

TEST(PadpLinkTest, retriesAFragmentWhoseAckWasLost)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    handheld.dropAcks = 1;
    PadpLink link(device.io());
    ASSERT_EQ(link.send(hex("01 02 03"), 5), 0);
    ASSERT_EQ(device.writes().size(), 2u);
    // The resend is the same to the byte, transaction ID included, which lets a receiver recognise
    // it as a repeat.
    EXPECT_EQ(device.writes()[0], device.writes()[1]);

    // No responder is set here, so nothing ever answers. The limit counts all attempts, the first
    // included: 3 tries make 3 writes.
    ScriptedDevice silent;
    PadpLink dead(silent.io());
    dead.setMaxTries(3);
    EXPECT_EQ(dead.send(hex("01"), 6), PI_ERR_SOCK_DISCONNECTED);
    EXPECT_EQ(silent.writes().size(), 3u);
}

TEST(PadpLinkTest, reassemblesAndAcknowledgesEachFragment)
{
    ScriptedDevice device;
    // Needed here for queueMessage; the desktop writes nothing but acks in this test, and onWrite
    // ignores those.
    SerialHandheld handheld(device);
    Bytes message(2000, 0x33);
    // The odd byte lies in the second fragment, at 1500 - 1024 = 476, so it shows whether that
    // fragment landed at its proper offset.
    message[1500] = 0x44;
    // A tickle, noise and a foreign frame on the way are skipped.
    device.queuePacket(frame(PadpFrame::kTypeTickle, 0, 0, {}, 0));
    device.queuePacket(hex("00 11 22"));
    handheld.queueMessage(message, 0x21);
    PadpLink link(device.io());
    Bytes received;
    uint8_t txid = 0;
    ASSERT_EQ(link.receive(received, txid, 0x21), 0);
    EXPECT_EQ(received, message);
    EXPECT_EQ(txid, 0x21);
    // Two writes for two fragments: neither the tickle nor the noise was acknowledged.
    ASSERT_EQ(device.writes().size(), 2u);
    EXPECT_EQ(decodeWrite(device.writes()[0]).packet.type, PadpFrame::kTypeAck);
    EXPECT_EQ(decodeWrite(device.writes()[0]).packet.size, 2000u);
    EXPECT_EQ(decodeWrite(device.writes()[1]).packet.size, 1024u);
    EXPECT_EQ(decodeWrite(device.writes()[1]).packet.flags, 0x40);

    // The handheld resends its last fragment (our ack was lost): acked
    // again, not taken as a new message.
    device.queuePacket(frame(PadpFrame::kTypeData, 0x40, 1024, std::span<const uint8_t>(message).subspan(1024), 0x21));
    // nullopt puts no condition on the transaction ID, so the fragment is turned away as a repeat
    // and not by an ID filter. The queue then runs dry, hence the timeout.
    EXPECT_EQ(link.receive(received, txid, std::nullopt), PI_ERR_SOCK_TIMEOUT);
    EXPECT_EQ(device.writes().size(), 3u);
}

TEST(PadpLinkTest, frozenTransactionIdAcceptsRepeatedMessages)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    PadpLink link(device.io());
    // Without this the second message, equal to the first and with the same ID, would pass for a
    // resend.
    link.setFrozenTxid(true);
    const Bytes chunk(100, 0x01);
    handheld.queueMessage(chunk, 9);
    handheld.queueMessage(chunk, 9);
    Bytes received;
    uint8_t txid = 0;
    ASSERT_EQ(link.receive(received, txid, 9), 0);
    ASSERT_EQ(link.receive(received, txid, 9), 0);
    // Equality after two calls also shows that receive replaces the buffer's contents; appending
    // would leave 200 bytes.
    EXPECT_EQ(received, chunk);
}

TEST(PadpLinkTest, badFragmentsAreSkippedNotTrusted)
{
    ScriptedDevice device;
    // A first fragment whose data is larger than the size it announces,
    // one at the wrong offset, and one of another transaction.
    device.queuePacket(frame(PadpFrame::kTypeData, 0xC0, 2, hex("01 02 03"), 4));
    // Opens the real message: 6 bytes announced, 3 delivered. It must stay open at offset 3 while
    // the next two packets are rejected.
    device.queuePacket(frame(PadpFrame::kTypeData, 0x80, 6, hex("01 02 03"), 4));
    device.queuePacket(frame(PadpFrame::kTypeData, 0x40, 5, hex("04 05 06"), 4));
    device.queuePacket(frame(PadpFrame::kTypeData, 0xC0, 1, hex("07"), 8));
    // Offset 3 is where the held data ends, so this fragment fits and completes the 6 bytes.
    device.queuePacket(frame(PadpFrame::kTypeData, 0x40, 3, hex("04 05 06"), 4));
    PadpLink link(device.io());
    Bytes received;
    uint8_t txid = 0;
    ASSERT_EQ(link.receive(received, txid, 4), 0);
    EXPECT_EQ(received, hex("01 02 03 04 05 06"));
}

TEST(SerialConnectTest, answersTheWakeupAndCarriesDlp)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    // A reply code is the request code with the top bit set: 0x2F gives 0xAF and 0x2A gives 0xAA.
    // The init message matches neither and is just acknowledged.
    handheld.reply = [](const Bytes &request) {
        if (request.size() >= 1 && request[0] == 0x2F)
            return hex("af 00 00 00");
        if (request.size() >= 1 && request[0] == 0x2A)
            return hex("aa 00 00 00");
        return Bytes{};
    };
    device.queuePacket(kWakeup);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);
    // The wakeup's ack, then the init carried in one data fragment.
    ASSERT_GE(device.writes().size(), 2u);
    // Compared as raw bytes and not through decodeWrite, so the check does not depend on our own
    // decoder.
    EXPECT_EQ(device.writes()[0], hex("BE EF ED 03 03 02 00 04 FF A5 02 C0 00 0A 1A 85"));
    const Seen init = decodeWrite(device.writes()[1]);
    EXPECT_EQ(init.header.txid, 0xFF);
    EXPECT_EQ(init.packet.data, hex("02 80 01 01 00 00 00 00 E1 00"));

    // Long enough to push the request past 1024 bytes and so into two fragments.
    const std::string text(1500, 'x');
    EXPECT_EQ(dlp_AddSyncLogEntry(sd, text.c_str()), 0);
    ASSERT_EQ(handheld.messages.size(), 2u);
    // Request head, argument head, then the text with its terminating zero. The message before
    // this one is the init.
    EXPECT_EQ(handheld.messages[1].size(), 2u + 4u + 1501u);
    EXPECT_EQ(dlp_EndOfSync(sd, 0), 0);
    EXPECT_EQ(pi_close(sd), 0);
    // Init, log entry and end of sync make three. pi_close adds none, since dlp_EndOfSync has
    // already sent it.
    EXPECT_EQ(handheld.messages.size(), 3u) << "no second end of sync";
}

TEST(SerialConnectTest, abortsAnIncompatibleHandheld)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    const Bytes cmp = hex("01 00 02 00 00 00 00 00 E1 00");
    device.queuePacket(frame(PadpFrame::kTypeData, 0xC0, 10, cmp, 0xFF));
    // The connect fails, yet the handheld is still told: the refusal goes out as a message before
    // PLConnect returns.
    EXPECT_EQ(PLConnect(), -1);
    ASSERT_EQ(handheld.messages.size(), 1u);
    EXPECT_EQ(handheld.messages[0][0], 3) << "abort";
    EXPECT_EQ(handheld.messages[0][1], 0x80);
}

TEST(SerialConnectTest, frozenTransactionIdCarriesRawCardData)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    handheld.reply = [](const Bytes &request) {
        if (request[0] == 0x47)
            return hex("c7 01 00 00 20 04 00 00 08 00");
        if (request[0] == 0x2F)
            return hex("af 00 00 00");
        return Bytes{};
    };
    device.queuePacket(kWakeup);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);

    // One connection serves both passes, and the fill byte differs so that their data cannot be
    // confused.
    for (const bool frozen : {true, false}) {
        const Bytes chunk(1024, frozen ? 0x5A : 0x33);
        // Set in each pass because the handheld clears the list once it has sent it.
        handheld.followUps = {chunk, chunk};
        struct dlpRequest *request = dlp_request_new(0x47, 1, size_t(8));
        struct dlpResponse *response = nullptr;
        // The result is the length of the reply's argument, its last 4 bytes. They read 00 00 08
        // 00, or 2048, the size of the two chunks together.
        ASSERT_EQ(dlp_exec(sd, request, &response), 4);
        dlp_response_free(response);
        dlp_request_free(request);

        // Switched after dlp_exec and before the raw reads, which are the ones it has to affect.
        DoPadpHack(frozen ? 1 : 0);
        pi_buffer_t *data = pi_buffer_new(0);
        // A read delivers one message even though the limit of 2048 leaves room for both.
        EXPECT_EQ(pi_read(sd, data, 2048), 1024);
        if (frozen) {
            // Both messages carry the request's ID and look alike.
            EXPECT_EQ(pi_read(sd, data, 2048), 1024);
            // pi_read appends to the buffer, so the two chunks add up.
            EXPECT_EQ(data->used, 2048u);
        } else {
            // Unfrozen, the second looks like a resend of the first.
            EXPECT_EQ(pi_read(sd, data, 2048), PI_ERR_SOCK_TIMEOUT);
        }
        // The switch takes no descriptor, so it is put back to keep later connections from
        // inheriting it.
        DoPadpHack(0);
        pi_buffer_free(data);
    }
    EXPECT_EQ(pi_close(sd), 0);
}

TEST(PadpLinkTest, aLateAckOfAnEarlierFragmentIsNoAnswer)
{
    ScriptedDevice device;
    PadpLink link(device.io());
    const Bytes message(1500, 0x61);
    int dataFrames = 0;
    device.setResponder([&](const Bytes &written) {
        const Seen seen = decodeWrite(written);
        if (seen.packet.type != PadpFrame::kTypeData)
            return;
        ++dataFrames;
        if (dataFrames == 2) {
            // The first fragment's ack, once more, in place of the second's.
            device.queuePacket(frame(PadpFrame::kTypeAck, 0x80, 1500, {}, seen.header.txid));
            // The old ack has the right transaction ID, so the link can reject it only by its
            // flags and size. The timeout then ends the wait and brings on the resend.
            device.queueTimeout();
            return;
        }
        device.queuePacket(ackFor(seen));
    });
    // 1500 bytes make two fragments: one write for the first and two for the second, 3 data frames
    // in all.
    ASSERT_EQ(link.send(message, 3), 0);
    EXPECT_EQ(dataFrames, 3) << "the second fragment is sent again";
}

TEST(PadpLinkTest, aReplyInPlaceOfTheLastAckIsTaken)
{
    ScriptedDevice device;
    PadpLink link(device.io());
    // Data is answered with a whole reply and no ack at all. The desktop's later ack of that reply
    // is not data and gets no answer.
    device.setResponder([&](const Bytes &written) {
        const Seen seen = decodeWrite(written);
        if (seen.packet.type == PadpFrame::kTypeData)
            device.queuePacket(frame(PadpFrame::kTypeData, 0xC0, 4, hex("af 00 00 00"), seen.header.txid));
    });
    const uint8_t txid = link.nextTxid();
    // send takes the reply as proof of delivery and must keep it, because the receive below finds
    // nothing else queued.
    ASSERT_EQ(link.send(hex("2f 01 20 02 00 00"), txid), 0);
    Bytes reply;
    uint8_t replyTxid = 0;
    ASSERT_EQ(link.receive(reply, replyTxid, txid), 0);
    EXPECT_EQ(reply, hex("af 00 00 00"));
    EXPECT_EQ(device.writes().size(), 2u) << "one data fragment, one ack of the reply";
}

TEST(SerialConnectTest, wakeupInSmallUsbPackets)
{
    ScriptedDevice device;
    SerialHandheld handheld(device);
    // A foreign frame (console socket) and noise first.
    SlpHeader console;
    console.destination = 1;
    console.source = 1;
    device.queuePacket(SlpFrame::encode(console, hex("00 01")));
    device.queuePacket(hex("55"));
    // The 26 bytes arrive as packets of 8, 8, 8 and 2, so the frame has to be put together across
    // reads.
    for (size_t at = 0; at < kWakeup.size(); at += 8)
        device.queuePacket(Bytes(kWakeup.begin() + at, kWakeup.begin() + std::min(at + 8, kWakeup.size())));
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);
    ASSERT_EQ(handheld.messages.size(), 1u);
    EXPECT_EQ(handheld.messages[0][0], 2) << "init";
    // Set after the connect, so the init was acknowledged without a reply. From here on any
    // request is answered as an end of sync.
    handheld.reply = [](const Bytes &) { return hex("af 00 00 00"); };
    // No dlp_EndOfSync came before, so pi_close sends the end of sync itself.
    EXPECT_EQ(pi_close(sd), 0);
    EXPECT_EQ(handheld.messages.size(), 2u) << "end of sync";
}

TEST(PadpLinkTest, aMemoryErrorDropsTheMessageNotTheLink)
{
    ScriptedDevice device;
    // First fragment, then the same transaction flagged with a memory
    // error: the half message is dropped and the next whole one is taken.
    device.queuePacket(frame(PadpFrame::kTypeData, 0x80, 6, hex("01 02 03"), 4));
    device.queuePacket(frame(PadpFrame::kTypeData, 0x20, 3, {}, 4));
    device.queuePacket(frame(PadpFrame::kTypeData, 0xC0, 2, hex("0a 0b"), 4));
    PadpLink link(device.io());
    Bytes received;
    uint8_t txid = 0;
    // The memory error is not reported to the caller: receive carries on and returns 0 with the
    // later message.
    ASSERT_EQ(link.receive(received, txid, 4), 0);
    // Had the half message been kept, its three bytes would show up here.
    EXPECT_EQ(received, hex("0a 0b"));
}
