// Real sessions with real handhelds, replayed: every handheld datagram must
// decode whole, and each request the recorded desktop sent, made again
// through the matching library call, must come out byte for byte the same.
#include "DesktopLink.h"
#include "DlpDate.h"
#include "DlpReply.h"
#include "DlpRequest.h"
#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"
#include "Recording.h"
#include "ScriptedDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace DesktopLink;
using namespace DesktopLink::Test;

namespace {

// Plays recorded network sessions back through the library. One parameterized test decodes the
// handheld's datagrams directly. The other connects with Replayer in the handheld's place, decodes
// each recorded write after the handshake, has reissue make the matching call and compares the
// bytes that come out. Replayer moves on by one recorded write per datagram and does not look at
// its content, so calls must follow the recorded order and send one datagram each. The last test
// makes a few calls against one fixed session and checks the values they return.
constexpr uint8_t kWriteUserInfo = 0x11;
constexpr size_t kModifyFlagsOffset = 6 + 4 + 20; // datagram, request head, [20]

// Feeds the recording's reads as the answers to the desktop's writes: the
// reads that follow each recorded write are queued, one packet each, once
// the desktop has written a whole datagram.
class Replayer
{
public:
    Replayer(ScriptedDevice &device, const Recording &recording) : mDevice(device), mRecording(recording)
    {
        // For a recording that opens with reads, these must be waiting before the desktop writes
        // anything. mNext is left at the first write.
        queueReadsFrom(0);
        device.setResponder([this](const Bytes &written) {
            // A write need not be a whole datagram, so bytes collect here until one decodes. The
            // loop also copes with several arriving at once, and an incomplete rest stays for the
            // next write.
            mStream.insert(mStream.end(), written.begin(), written.end());
            NetSyncHeader header;
            std::span<const uint8_t> payload;
            size_t consumed = 0;
            while (NetSyncFrame::decode(mStream, header, payload, consumed) == NetSyncFrame::Status::Ok) {
                // Copied out before the erase below, which removes these bytes from the stream.
                datagrams.emplace_back(mStream.begin(), mStream.begin() + consumed);
                mStream.erase(mStream.begin(), mStream.begin() + consumed);
                queueReadsFrom(mNext);
            }
        });
    }

    // Whole datagrams the desktop has sent, in order. The tests compare the count before and after
    // a call to see what it sent.
    std::vector<Bytes> datagrams;

private:
    // For entries read, read, write, read, write, the call with 0 queues the first two and stops
    // at 2. The next call steps over the write at 2, queues 3 and stops at 4. Two writes in a row
    // queue nothing between them, and an index at the end does nothing.
    void queueReadsFrom(size_t index)
    {
        const auto &entries = mRecording.entries();
        // Skip the write this answers, then queue every read up to the next.
        if (index < entries.size() && entries[index].direction == RecordedEntry::Direction::Write)
            ++index;
        while (index < entries.size() && entries[index].direction == RecordedEntry::Direction::Read)
            mDevice.queuePacket(entries[index++].data);
        mNext = index;
    }

    ScriptedDevice &mDevice;
    // Held by reference, so the recording must outlive the replayer.
    const Recording &mRecording;
    Bytes mStream;
    size_t mNext = 0;
};

// These helpers do not check the offset; the caller must know that the argument is long enough.
uint32_t u32(const Bytes &d, size_t at) { return readU32(d.data() + at); }
uint16_t u16(const Bytes &d, size_t at) { return readU16(d.data() + at); }
// Points into d without copying, so the text must end in a zero byte inside the argument, and d
// must stay alive while it is used.
const char *text(const Bytes &d, size_t at) { return reinterpret_cast<const char *>(d.data() + at); }

// Makes the recorded request again through the library call that sends it.
// Returns false for a request no call of ours makes.
bool reissue(int sd, const DlpRequest &request)
{
    const Bytes empty;
    // Refers to the first argument without a copy, valid as long as request is. A request with no
    // arguments gets the empty bytes and ID 0.
    const Bytes &d = request.arguments.empty() ? empty : request.arguments[0].data;
    const uint8_t argId = request.arguments.empty() ? 0 : request.arguments[0].id;
    pi_buffer_t *buffer = pi_buffer_new(0);
    // These only receive results. What the calls return is ignored, since a recorded error reply
    // is as good as any other; what counts is the request they send.
    recordid_t id = 0;
    int index = 0, attr = 0, category = 0, handle = 0;
    bool known = true;
    switch (request.function) {
    case 0x10: { struct PilotUser user; dlp_ReadUserInfo(sd, &user); break; }
    case 0x11: {
        struct PilotUser user;
        // Fields that the request does not carry go out as zero, and the copied name below is
        // ended by one of these zeros.
        std::memset(&user, 0, sizeof user);
        user.userID = u32(d, 0);
        user.viewerID = u32(d, 4);
        user.lastSyncPC = u32(d, 8);
        // The date goes to time_t here and back to its wire form inside the call, so the
        // comparison covers both conversions.
        user.lastSyncDate = DlpDate::toTime(d.data() + 12);
        std::memcpy(user.username, d.data() + 22, std::min<size_t>(d[21], 127));
        dlp_WriteUserInfo(sd, &user);
        break;
    }
    case 0x12: { struct SysInfo info; dlp_ReadSysInfo(sd, &info); break; }
    case 0x13: { time_t t; dlp_GetSysDateTime(sd, &t); break; }
    case 0x14: dlp_SetSysDateTime(sd, DlpDate::toTime(d.data())); break;
    // The wire has the flags first and the card second; the call takes them the other way round.
    case 0x16: dlp_ReadDBList(sd, d[1], d[0], u16(d, 2), buffer); break;
    case 0x17: dlp_OpenDB(sd, d[0], d[1], text(d, 2), &handle); break;
    // Byte 9 has no counterpart in the call, which is why the offsets go from 8 to 10.
    case 0x18: dlp_CreateDB(sd, u32(d, 0), u32(d, 4), d[8], u16(d, 10), u16(d, 12), text(d, 14), &handle); break;
    case 0x19: dlp_CloseDB(sd, d[0]); break;
    case 0x1A: dlp_DeleteDB(sd, d[0], text(d, 2)); break;
    // A length of 0xFFFF in the request is written as -1 in the call.
    case 0x1B: dlp_ReadAppBlock(sd, d[0], u16(d, 2), u16(d, 4) == 0xFFFF ? -1 : u16(d, 4), buffer); break;
    // The length is at 2 and the data starts at 4.
    case 0x1C: dlp_WriteAppBlock(sd, d[0], d.data() + 4, u16(d, 2)); break;
    case 0x1D: dlp_ReadSortBlock(sd, d[0], u16(d, 2), u16(d, 4) == 0xFFFF ? -1 : u16(d, 4), buffer); break;
    case 0x1E: dlp_WriteSortBlock(sd, d[0], d.data() + 4, u16(d, 2)); break;
    case 0x1F: dlp_ReadNextModifiedRec(sd, d[0], buffer, &id, &index, &attr, &category); break;
    case 0x20:
        // One function number covers two lookups, and the argument ID tells them apart: 0x21 is by
        // index, anything else by record ID.
        if (argId == 0x21)
            dlp_ReadRecordByIndex(sd, d[0], u16(d, 2), buffer, &id, &attr, &category);
        else
            dlp_ReadRecordById(sd, d[0], u32(d, 2), buffer, &index, &attr, &category);
        break;
    // The record is whatever follows the 8-byte head. The argument must have at least those 8
    // bytes, because the subtraction is unsigned.
    case 0x21: dlp_WriteRecord(sd, d[0], d[6], u32(d, 2), d[7], d.data() + 8, d.size() - 8, &id); break;
    case 0x26: dlp_CleanUpDatabase(sd, d[0]); break;
    case 0x27: dlp_ResetSyncFlags(sd, d[0]); break;
    case 0x2B: dlp_ReadOpenDBInfo(sd, d[0], &index); break;
    case 0x2E: dlp_OpenConduit(sd); break;
    case 0x2F: dlp_EndOfSync(sd, u16(d, 0)); break;
    case 0x31: {
        // The count asked for is a 16-bit number, at most 65535, so this array has room for any
        // list.
        recordid_t ids[0x10000];
        int count = 0;
        // The mask passes on 0x80 or 0 and drops the byte's other bits.
        dlp_ReadRecordIDList(sd, d[0], d[1] & 0x80, u16(d, 2), u16(d, 4), ids, &count);
        break;
    }
    case 0x36: { struct NetSyncInfo info; dlp_ReadNetSyncInfo(sd, &info); break; }
    case 0x37: {
        struct NetSyncInfo info;
        std::memset(&info, 0, sizeof info);
        info.lanSync = d[1];
        // Three 16-bit lengths at 18, 20 and 22 come first, then the strings packed one after
        // another. With lengths 5, 0 and 14 the first is at 24, the second is skipped and the
        // third is at 29.
        size_t at = 24;
        char *fields[3] = {info.hostName, info.hostAddress, info.hostSubnetMask};
        const size_t sizes[3] = {sizeof info.hostName, sizeof info.hostAddress, sizeof info.hostSubnetMask};
        for (int i = 0; i < 3; ++i) {
            const size_t size = u16(d, 18 + 2 * size_t(i));
            if (size)
                std::strncpy(fields[i], text(d, at), sizes[i] - 1);
            // Advances by the recorded length even when the field was too small for all of it, so
            // the next string is still found.
            at += size;
        }
        dlp_WriteNetSyncInfo(sd, &info);
        break;
    }
    default: {
        // Raw requests the monitor builds by number (0x15, 0x39 …).
        if (request.function != 0x15 && request.function != 0x39) {
            known = false;
            break;
        }
        // The argument ID comes from the recording, because a raw request has no library call that
        // would choose it.
        struct dlpRequest *raw = dlp_request_new_with_argid(request.function, argId, 1, d.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!d.empty())
            std::memcpy(DLP_REQUEST_DATA(raw, 0, 0), d.data(), d.size());
        struct dlpResponse *response = nullptr;
        dlp_exec(sd, raw, &response);
        dlp_response_free(response);
        dlp_request_free(raw);
        break;
    }
    }
    // The cases leave by break and not by return, so the buffer is freed for unknown functions
    // too.
    pi_buffer_free(buffer);
    return known;
}

// Runs while gtest registers the tests, before any of them starts; each path becomes one instance
// of both parameterized tests.
std::vector<std::string> sessionFiles()
{
    std::vector<std::string> files;
    for (const QString &file : Recording::realSessionFiles())
        files.push_back(file.toStdString());
    return files;
}

class RecordingReplayTest : public ::testing::TestWithParam<std::string>
{
};

} // namespace

TEST_P(RecordingReplayTest, everyHandheldDatagramDecodesWhole)
{
    Recording recording;
    ASSERT_TRUE(recording.load(QString::fromStdString(GetParam()))) << recording.errorString().toStdString();
    const std::vector<Bytes> reads = recording.reads();
    ASSERT_GE(reads.size(), 3u);
    // Later replies are decoded under the version known so far. It starts at 1.1 and rises to 1.2
    // once a 0x92 reply has been seen.
    DlpVersion peer{1, 1};
    for (size_t i = 0; i < reads.size(); ++i) {
        NetSyncHeader header;
        std::span<const uint8_t> payload;
        size_t consumed = 0;
        ASSERT_EQ(NetSyncFrame::decode(reads[i], header, payload, consumed), NetSyncFrame::Status::Ok) << i;
        // One recorded read must be exactly one datagram.
        EXPECT_EQ(consumed, reads[i].size()) << "read " << i << " has bytes left over";
        if (i < 3)
            continue; // the handshake
        DlpReply reply;
        ASSERT_EQ(DlpReply::decode(payload, peer, reply), 0) << "read " << i;
        if (reply.function == 0x92)
            peer = {1, 2};
    }
}

TEST_P(RecordingReplayTest, requestsMatchTheRecordedDesktop)
{
    Recording recording;
    ASSERT_TRUE(recording.load(QString::fromStdString(GetParam()))) << recording.errorString().toStdString();
    ScriptedDevice device;
    Replayer replayer(device, recording);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);

    const std::vector<Bytes> writes = recording.writes();
    // The connect has to send two datagrams, matching the first two recorded writes. They are
    // counted but not compared, so the loop starts at 2.
    ASSERT_EQ(replayer.datagrams.size(), 2u);
    size_t compared = 0;
    for (size_t i = 2; i < writes.size(); ++i) {
        NetSyncHeader header;
        std::span<const uint8_t> payload;
        size_t consumed = 0;
        ASSERT_EQ(NetSyncFrame::decode(writes[i], header, payload, consumed), NetSyncFrame::Status::Ok);
        DlpRequest request;
        ASSERT_EQ(DlpRequest::decode(payload, {1, 4}, request), 0) << "write " << i;
        const size_t before = replayer.datagrams.size();
        ASSERT_TRUE(reissue(sd, request)) << "no call sends function " << int(request.function);
        // With none or two datagrams, Replayer's position would no longer match i, and each later
        // answer would belong to another request.
        ASSERT_EQ(replayer.datagrams.size(), before + 1) << "write " << i;
        Bytes ours = replayer.datagrams.back();
        Bytes theirs = writes[i];
        // The flags are at byte 6 + 4 + 20 = 30. Ours is checked by itself and then overwritten
        // with the recorded value, so that the rest of the datagram can still be compared whole.
        if (request.function == kWriteUserInfo && ours.size() > kModifyFlagsOffset) {
            // We mark every field as changed; the recorded desktop only some.
            EXPECT_EQ(ours[kModifyFlagsOffset], 0xFF);
            ours[kModifyFlagsOffset] = theirs[kModifyFlagsOffset];
        }
        EXPECT_EQ(ours, theirs) << "write " << i << " (function 0x" << std::hex << int(request.function) << ")";
        ++compared;
    }
    EXPECT_EQ(compared, writes.size() - 2);
    // Checked before pi_close, so anything the close sends or reads cannot change the count.
    EXPECT_EQ(device.queuedPackets(), 0u) << "every handheld reply was read";
    pi_close(sd);
}

INSTANTIATE_TEST_SUITE_P(RealSessions, RecordingReplayTest, ::testing::ValuesIn(sessionFiles()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // gtest takes only letters, digits and underscores in these names. A
                             // path ending in /list-db-test.json becomes list_db_test: the
                             // directory goes, then the 5 characters of .json, then the dashes
                             // change. Without a slash, rfind gives npos, and adding 1 wraps to 0,
                             // which keeps the whole string.
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             name = name.substr(0, name.size() - 5);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(RecordedRepliesTest, decodeIntoTheRecordedValues)
{
    Recording recording;
    ASSERT_TRUE(recording.load(QStringLiteral(CORVANE_TESTDATA_DIR "/netsync/list-db-test.json")));
    ScriptedDevice device;
    // Answers come by position and not by request, so the calls below must keep the order of the
    // recorded session.
    Replayer replayer(device, recording);
    const int sd = PLConnect();
    ASSERT_GE(sd, 0);

    struct SysInfo sys;
    ASSERT_GE(dlp_ReadSysInfo(sd, &sys), 0);
    EXPECT_EQ(sys.romVersion, 0x05403017u);
    EXPECT_EQ(sys.dlpMajorVersion, 1);
    EXPECT_EQ(sys.dlpMinorVersion, 2);
    EXPECT_EQ(sys.compatMajorVersion, 3);
    EXPECT_EQ(sys.maxRecSize, 0xFFE1u);

    struct PilotUser user;
    ASSERT_GE(dlp_ReadUserInfo(sd, &user), 0);
    EXPECT_STREQ(user.username, "");
    EXPECT_EQ(user.passwordLength, 0u);
    unsigned char date[8];
    // Converted back to the 8-byte form, so the expected value can be given as plain bytes and not
    // as a time_t.
    dlp_htopdate(user.lastSyncDate, date);
    EXPECT_EQ(Bytes(date, date + 8), (Bytes{0x07, 0xe7, 0x06, 0x07, 0x15, 0x0d, 0x08, 0x00}));

    pi_buffer_t *list = pi_buffer_new(0);
    ASSERT_GE(dlp_ReadDBList(sd, 0, dlpDBListRAM | dlpDBListMultiple, 0, list), 0);
    // The list comes back as DBInfo structs laid end to end, 20 of them from this one call.
    ASSERT_EQ(list->used, 20 * sizeof(struct DBInfo));
    struct DBInfo first, last;
    // Copied out because the buffer holds plain bytes, with no promise of the alignment that a
    // DBInfo needs.
    std::memcpy(&first, list->data, sizeof first);
    std::memcpy(&last, list->data + 19 * sizeof last, sizeof last);
    EXPECT_STREQ(first.name, "AddressDB");
    EXPECT_EQ(first.type, 0x44415441u);    // 'DATA'
    EXPECT_EQ(first.creator, 0x61646472u); // 'addr'
    EXPECT_EQ(first.flags, 0x0008u);
    EXPECT_EQ(first.miscFlags, 0x40u);
    EXPECT_EQ(first.modnum, 2u);
    EXPECT_EQ(first.more, 1);
    EXPECT_STREQ(last.name, "General_gnrl_panl_a68k");
    // The last entry is number 19 in the list but has index 42, so the index is not the position
    // in the buffer.
    EXPECT_EQ(last.index, 42u);
    pi_buffer_free(list);
    EXPECT_EQ(dlp_EndOfSync(sd, 0), 0);
    pi_close(sd);
}
