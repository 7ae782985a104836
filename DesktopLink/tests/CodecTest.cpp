// Byte-exact checks of the frame and DLP codecs against fixtures taken from
// real handhelds and from the protocol's published examples.
#include "CmpPacket.h"
#include "Crc16.h"
#include "DesktopLink.h"
#include "DlpDate.h"
#include "DlpReply.h"
#include "DlpRequest.h"
#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"
#include "PadpFrame.h"
#include "SlpFrame.h"

#include <gtest/gtest.h>

#include <string>

using namespace DesktopLink;

namespace {

// Drops whatever is not a hex digit and pairs up the rest, so fixtures may be spaced or run
// together. A last digit without a partner is ignored: "AF 0" gives the single byte AF.
Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Ten header bytes, 14 body bytes and a two-byte CRC, 26 in all. Bytes 6 and 7 state the body
// length, 000E, and byte 9 is the low byte of the sum of the nine before it: 3AF gives AF.
const Bytes kWakeupFrame = hex("BE EF ED 03 03 02 00 0E FF AF 01 C0 00 0A 01 00 01 01 00 00 00 00 E1 00 3A B6");
const Bytes kWakeupAckFrame = hex("BE EF ED 03 03 02 00 04 FF A5 02 C0 00 0A 1A 85");

} // namespace

TEST(Crc16Test, matchesTheCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ(crc16({reinterpret_cast<const uint8_t *>(check.data()), check.size()}), 0x31C3);
}

TEST(SlpFrameTest, encodesTheWakeupAndItsAcknowledgement)
{
    SlpHeader header;
    header.txid = 0xFF;
    PadpFrame wakeup;
    wakeup.flags = PadpFrame::kFlagFirst | PadpFrame::kFlagLast;
    // The size is set apart from the data because the acknowledgement below states the same 10
    // with no data attached, which makes its body just four bytes long.
    wakeup.size = 10;
    CmpPacket cmp;
    cmp.baud = 57600;
    const Bytes cmpBytes = cmp.encode();
    wakeup.data = cmpBytes;
    EXPECT_EQ(SlpFrame::encode(header, wakeup.encode()), kWakeupFrame);

    PadpFrame ack;
    ack.type = PadpFrame::kTypeAck;
    ack.flags = wakeup.flags;
    ack.size = 10;
    EXPECT_EQ(SlpFrame::encode(header, ack.encode()), kWakeupAckFrame);
}

TEST(SlpFrameTest, decodesAndRejects)
{
    // consumed tells the caller how far to move on: one byte past noise, the three signature bytes
    // when the header sum fails, the whole frame when only the CRC does. An incomplete frame
    // consumes nothing, so its bytes are kept until more arrive.
    struct Case
    {
        const char *name;
        Bytes bytes;
        SlpFrame::Status status;
        size_t consumed;
    };
    Bytes badCrc = kWakeupFrame;
    badCrc.back() ^= 1;
    Bytes badSum = kWakeupFrame;
    badSum[9] ^= 1;
    const Case cases[] = {
        {"whole-frame", kWakeupFrame, SlpFrame::Status::Frame, kWakeupFrame.size()},
        {"noise-byte", hex("00 BE EF ED"), SlpFrame::Status::Skip, 1},
        {"bad-header-sum", badSum, SlpFrame::Status::Skip, 3},
        {"bad-crc", badCrc, SlpFrame::Status::Skip, kWakeupFrame.size()},
        {"header-only", Bytes(kWakeupFrame.begin(), kWakeupFrame.begin() + 10), SlpFrame::Status::Incomplete, 0},
        {"signature-only", hex("BE EF"), SlpFrame::Status::Incomplete, 0},
    };
    for (const Case &c : cases) {
        const SlpFrame::Decoded decoded = SlpFrame::decode(c.bytes);
        EXPECT_EQ(decoded.status, c.status) << c.name;
        EXPECT_EQ(decoded.consumed, c.consumed) << c.name;
    }
    // Twelve bytes hold the complete header, so the decoder can already state the full size: 10 +
    // 14 + 2 = 26.
    const SlpFrame::Decoded partial = SlpFrame::decode(Bytes(kWakeupFrame.begin(), kWakeupFrame.begin() + 12));
    EXPECT_EQ(partial.needed, kWakeupFrame.size());
}

TEST(SlpFrameTest, toleratesTheLoopbackCrcSlip)
{
    SlpHeader header;
    header.type = SlpFrame::kTypeLoopback;
    const Bytes data = hex("01 02 03");
    Bytes frame = SlpFrame::encode(header, data);
    // A last byte that is off by exactly A0 is let through for this frame type. The change further
    // down comes on top of this one, leaving the byte off by A1, which is refused.
    frame.back() ^= 0xA0;
    EXPECT_EQ(SlpFrame::decode(frame).status, SlpFrame::Status::Frame);
    frame.back() ^= 0x01;
    EXPECT_EQ(SlpFrame::decode(frame).status, SlpFrame::Status::Skip);
}

TEST(NetSyncFrameTest, decodesHeaders)
{
    struct Case
    {
        const char *name;
        Bytes bytes;
        NetSyncFrame::Status status;
    };
    // The header is a type, a transaction ID and a four-byte big-endian length. 00100000, or
    // 1048576, is the largest length taken and one more is refused; a tickle has to state 0.
    const Case cases[] = {
        {"hello", hex("01 FF 00 00 00 16"), NetSyncFrame::Status::Ok},
        {"tickle", hex("02 FF 00 00 00 00"), NetSyncFrame::Status::Ok},
        {"tickle-with-length", hex("02 FF 00 00 00 01"), NetSyncFrame::Status::BadPacket},
        {"unknown-type", hex("03 01 00 00 00 01"), NetSyncFrame::Status::BadPacket},
        {"oversized", hex("01 01 00 10 00 01"), NetSyncFrame::Status::BadPacket},
        {"largest", hex("01 01 00 10 00 00"), NetSyncFrame::Status::Ok},
        {"short", hex("01 01 00 00 00"), NetSyncFrame::Status::Incomplete},
    };
    for (const Case &c : cases) {
        NetSyncHeader header;
        EXPECT_EQ(NetSyncFrame::decodeHeader(c.bytes, header), c.status) << c.name;
    }
    NetSyncHeader header;
    std::span<const uint8_t> payload;
    size_t consumed = 0;
    EXPECT_EQ(NetSyncFrame::decode(hex("01 05 00 00 00 04 AF 00 00"), header, payload, consumed),
              NetSyncFrame::Status::Incomplete);
    // The eleventh byte belongs to whatever follows, so consumed has to stop at 6 + 4 = 10. The
    // datagram is a named object because payload, a span, owns no bytes and is read after the
    // call.
    const Bytes datagram = hex("01 05 00 00 00 04 AF 00 00 00 01");
    ASSERT_EQ(NetSyncFrame::decode(datagram, header, payload, consumed),
              NetSyncFrame::Status::Ok);
    EXPECT_EQ(consumed, 10u);
    EXPECT_EQ(header.txid, 5);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), hex("AF 00 00 00"));
}

// Each expected string starts with the six frame header bytes, such as a length of 00000032 for 50
// payload bytes. The handheld's messages are checked too, since the scripted handhelds are built
// from them.
TEST(NetSyncHandshakeTest, desktopMessagesMatchTheRecordings)
{
    Bytes hello = NetSyncHandshake::desktopHello({0xC0, 0xA8, 0x01, 0x21});
    EXPECT_EQ(NetSyncFrame::encode(1, hello),
              hex("0101000000321201000000000000002000000024ffffffff3c003c000000000000000000c0a8012104270000000000000000000000000000"));
    EXPECT_EQ(NetSyncFrame::encode(2, NetSyncHandshake::desktopAck()),
              hex("01020000002e1301000000000000002000000020ffffffff003c003c000000000000000100000000000000000000000000000000"));
    EXPECT_EQ(NetSyncFrame::encode(0xFF, NetSyncHandshake::handheldHello()),
              hex("01ff0000001690010000000000000020000000080200000000000000"));
    EXPECT_EQ(NetSyncFrame::encode(1, NetSyncHandshake::handheldReply()),
              hex("0101000000329201000000000000002000000024ffffffff3c003c000000004000000002c0a80205e06b0000000000000000000000000000"));
    EXPECT_EQ(NetSyncFrame::encode(2, NetSyncHandshake::handheldAck()), hex("0102000000089300000000000000"));
}

TEST(DlpArgumentTest, choosesTheSmallestForm)
{
    struct Case
    {
        const char *name;
        size_t size;
        DlpVersion peer;
        int status;
        Bytes header;
    };
    // The size picks the form, and the form sets a bit in the ID. Up to 254 bytes, 22 stays as it
    // is; from 255 it becomes A2 with a two-byte length; 70000 (00011170) makes it 62 with a
    // four-byte length, which is refused for peers below 1.4.
    const Case cases[] = {
        {"tiny", 10, {1, 2}, 0, hex("22 0A")},
        {"tiny-limit", 254, {1, 2}, 0, hex("22 FE")},
        {"short-from-255", 255, {1, 2}, 0, hex("A2 00 00 FF")},
        {"short", 300, {1, 2}, 0, hex("A2 00 01 2C")},
        {"long-at-1.4", 70000, {1, 4}, 0, hex("62 00 00 01 11 70")},
        {"long-refused-below-1.4", 70000, {1, 2}, PI_ERR_DLP_DATASIZE, {}},
    };
    for (const Case &c : cases) {
        DlpArgument arg{0x22, Bytes(c.size, 0x5A)};
        Bytes out;
        ASSERT_EQ(arg.encode(out, c.peer), c.status) << c.name;
        if (c.status == 0) {
            ASSERT_EQ(out.size(), c.header.size() + c.size) << c.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.header.size()), c.header) << c.name;
            // Decoding must strip the form bit again, giving ID 22, and leave offset where a next
            // argument would start.
            size_t offset = 0;
            DlpArgument back;
            ASSERT_EQ(DlpArgument::decode(out, offset, c.peer, back), 0) << c.name;
            EXPECT_EQ(back, arg) << c.name;
            EXPECT_EQ(offset, out.size()) << c.name;
        }
    }
}

TEST(DlpRequestTest, encodesTheRecordedRequests)
{
    DlpRequest readSysInfo{0x12, {{0x20, hex("00 01 00 04")}}};
    Bytes out;
    ASSERT_EQ(readSysInfo.encode(out, {1, 1}), 0);
    EXPECT_EQ(out, hex("12 01 20 04 00 01 00 04"));

    DlpRequest findDb{0x39, {{0x22, Bytes(10, 0)}}};
    out.clear();
    ASSERT_EQ(findDb.encode(out, {1, 2}), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), hex("39 01 22 0A"));

    DlpRequest back;
    ASSERT_EQ(DlpRequest::decode(out, {1, 2}, back), 0);
    EXPECT_EQ(back, findDb);
}

TEST(DlpReplyTest, decodesAndRejects)
{
    struct Case
    {
        const char *name;
        Bytes bytes;
        DlpVersion peer;
        int status;
    };
    // PI_ERR_DLP_COMMAND stands for bytes that do not add up, down to a single one left over, and
    // PI_ERR_DLP_DATASIZE for a well-formed long argument from a peer older than 1.4.
    const Case cases[] = {
        {"end-of-sync", hex("af 00 00 00"), {1, 2}, 0},
        {"short-form-app-block", [] {
             Bytes b = hex("9b 01 00 00 a0 00 01 1c");
             b.resize(b.size() + 284, 0);
             return b;
         }(), {1, 2}, 0},
        {"three-bytes", hex("af 00 00"), {1, 2}, PI_ERR_DLP_COMMAND},
        {"no-reply-flag", hex("2f 00 00 00"), {1, 2}, PI_ERR_DLP_COMMAND},
        {"argument-past-end", hex("97 01 00 00 20 02 01"), {1, 2}, PI_ERR_DLP_COMMAND},
        {"missing-argument", hex("97 02 00 00 20 01 01"), {1, 2}, PI_ERR_DLP_COMMAND},
        {"left-over-bytes", hex("97 01 00 00 20 01 01 00"), {1, 2}, PI_ERR_DLP_COMMAND},
        {"long-below-1.4", hex("a0 01 00 00 60 00 00 00 00 01 00"), {1, 2}, PI_ERR_DLP_DATASIZE},
        {"long-at-1.4", hex("a0 01 00 00 60 00 00 00 00 01 00"), {1, 4}, 0},
        {"both-form-bits", hex("a0 01 00 00 e0 00 00 00 00 01 00"), {1, 4}, PI_ERR_DLP_COMMAND},
    };
    for (const Case &c : cases) {
        DlpReply reply;
        EXPECT_EQ(DlpReply::decode(c.bytes, c.peer, reply), c.status) << c.name;
    }
    // An error reported by the handheld is not a decoding failure: the call returns 0 and the code
    // is in the reply.
    DlpReply error;
    ASSERT_EQ(DlpReply::decode(hex("9a 00 00 05"), {1, 2}, error), 0);
    EXPECT_EQ(error.error, 5);
    // A reply code is normally the request's plus 80 hex, so 56 would expect D6 and 24 would
    // expect A4. These two pairs are accepted as well, and 23 shows that AF does not answer just
    // anything.
    EXPECT_TRUE(DlpReply::answers(0xD9, 0x56));
    EXPECT_TRUE(DlpReply::answers(0xAF, 0x24));
    EXPECT_FALSE(DlpReply::answers(0xAF, 0x23));
}

TEST(DlpReplyTest, padsAllButTheLastArgument)
{
    // The pad byte is counted in the length, so a reader sees four bytes, 01 02 03 00. The last
    // argument keeps its odd length of 1.
    DlpReply reply{0x16, 0, {{0x20, hex("01 02 03")}, {0x21, hex("04")}}};
    Bytes out;
    ASSERT_EQ(reply.encode(out, {1, 2}, DlpReply::Padding::EvenArguments), 0);
    EXPECT_EQ(out, hex("96 02 00 00 20 04 01 02 03 00 21 01 04"));
}

TEST(DlpDateTest, yearZeroIsMacDateZeroAndBack)
{
    // The hour of 3 is ignored once the year is 0, so the way back gives eight zero bytes and not
    // the input. toTime() reads the date as local time, which is why the GMT offset enters the
    // sum.
    const Bytes none = hex("00 00 00 00 03 00 00 00");
    const time_t t = DlpDate::toTime(none.data());
    EXPECT_EQ(int64_t(t) + DlpDate::currentGmtOffset() + DlpDate::kMacEpochOffset, 0);
    uint8_t back[8];
    DlpDate::fromTime(t, back);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 0));

    const Bytes date = hex("07 e7 06 0d 00 00 01 00");
    DlpDate::fromTime(DlpDate::toTime(date.data()), back);
    EXPECT_EQ(Bytes(back, back + 8), date);
}
