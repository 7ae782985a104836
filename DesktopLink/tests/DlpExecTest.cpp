// DLP requests and replies through the C interface, over a scripted
// NetSync handheld.
#include "DesktopLink.h"
#include "DlpDate.h"
#include "NetHandheld.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace DesktopLink;
using namespace DesktopLink::Test;

namespace {

const Bytes kSysInfo12 = hex("92 02 00 00 20 0e 05 40 30 17 00 01 00 00 00 04 01 00 00 00 21 0c 00 01 00 02 00 03 00 00 00 00 ff e1");
// The fourth byte of the second argument, 04, is the minor DLP version that lets the session use
// long arguments.
const Bytes kSysInfo14 = hex("92 02 00 00 20 0e 05 40 30 17 00 01 00 00 00 04 01 00 00 00 21 0c 00 01 00 04 00 03 00 00 00 00 ff e1");

// Tests fill replies, and each request takes the next one off the front. With none left,
// end-of-sync is still answered so that TearDown can close, and other requests get no answer,
// which the session sees as silence. device is declared before handheld because handheld takes a
// reference to it when constructed.
class DlpExecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handheld.reply = [this](const Bytes &request) {
            if (!replies.empty()) {
                Bytes answer = replies.front();
                replies.erase(replies.begin());
                return answer;
            }
            return request[0] == 0x2F ? hex("af 00 00 00") : Bytes{};
        };
        sd = handheld.connect();
        // A failed assertion here skips the test body but not TearDown, which therefore checks sd
        // before closing.
        ASSERT_GE(sd, 0);
    }
    void TearDown() override
    {
        if (sd >= 0)
            pi_close(sd);
    }

    ScriptedDevice device;
    NetHandheld handheld{device};
    std::vector<Bytes> replies;
    int sd = -1;
};

} // namespace

TEST_F(DlpExecTest, handheldErrorsAreReported)
{
    replies = {hex("9a 00 00 05")};
    EXPECT_EQ(dlp_DeleteDB(sd, 0, "foobar"), PI_ERR_DLP_PALMOS);
    EXPECT_EQ(pi_palmos_error(sd), 5);
    EXPECT_EQ(handheld.requests.back(), hex("1a 01 20 09 00 00 66 6f 6f 62 61 72 00"));

    // Every reply sets the error, 0 included.
    replies = {hex("99 00 00 00")};
    EXPECT_EQ(dlp_CloseDB(sd, 1), 0);
    EXPECT_EQ(pi_palmos_error(sd), 0);

    replies = {hex("b8 00 00 05")};
    struct dlpRequest *request = dlp_request_new(0x38, 1, size_t(6));
    ASSERT_NE(request, nullptr);
    struct dlpResponse *response = nullptr;
    // With an error reply dlp_exec() still hands over the response, so it has to be freed although
    // the call failed.
    EXPECT_EQ(dlp_exec(sd, request, &response), PI_ERR_DLP_PALMOS);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->err, 5);
    dlp_response_free(response);
    dlp_request_free(request);
}

TEST_F(DlpExecTest, execAnswersTheFirstArgumentLength)
{
    replies = {hex("b9 02 00 00 20 02 aa bb 21 01 cc"), hex("af 00 00 00")};
    struct dlpRequest *request = dlp_request_new_with_argid(0x39, 0x21, 1, size_t(2));
    ASSERT_NE(request, nullptr);
    // The argument data is plain char, which may be signed: E0 is cast on the way in, and CC is
    // cast to uint8_t before it is compared below.
    DLP_REQUEST_DATA(request, 0, 0)[0] = char(0xE0);
    DLP_REQUEST_DATA(request, 0, 0)[1] = 1;
    struct dlpResponse *response = nullptr;
    // The result is the first argument's two bytes, not the three of both arguments together.
    ASSERT_EQ(dlp_exec(sd, request, &response), 2);
    EXPECT_EQ(handheld.requests.back(), hex("39 01 21 02 e0 01"));
    ASSERT_EQ(response->argc, 2);
    EXPECT_EQ(response->argv[1]->id, 0x21);
    EXPECT_EQ(uint8_t(*DLP_RESPONSE_DATA(response, 1, 0)), 0xCC);
    dlp_response_free(response);

    // An argument-less reply answers 0.
    EXPECT_EQ(dlp_EndOfSync(sd, 0), 0);
    dlp_request_free(request);
}

TEST_F(DlpExecTest, longArgumentsOnlyFromDlp14)
{
    const Bytes big(70000, 0x11);
    // 70000 is too much for a two-byte length, so only the long form fits. dlp_exec() leaves the
    // request to its caller, which is why the same one can be sent again once the version is
    // known.
    struct dlpRequest *request = dlp_request_new(0x5E, 1, big.size());
    std::memcpy(DLP_REQUEST_DATA(request, 0, 0), big.data(), big.size());

    // Before ReadSysInfo (and on 1.2 handhelds) nothing goes out.
    const size_t before = handheld.requests.size();
    EXPECT_EQ(dlp_exec(sd, request, nullptr), PI_ERR_DLP_DATASIZE);
    EXPECT_EQ(handheld.requests.size(), before);

    // The version has to be read before the request is repeated: until this reply has come the
    // session treats the peer as older than 1.4. ID 20 then goes out as 60, with 00011170 as its
    // length.
    replies = {kSysInfo14, hex("de 00 00 00")};
    struct SysInfo info;
    ASSERT_GE(dlp_ReadSysInfo(sd, &info), 0);
    EXPECT_EQ(handheld.requests.back(), hex("12 01 20 04 00 01 00 04"));
    EXPECT_EQ(info.dlpMinorVersion, 4);
    EXPECT_EQ(info.maxRecSize, 0xFFE1u);
    EXPECT_EQ(info.romVersion, 0x05403017u);
    EXPECT_EQ(info.prodIDLength, 4);
    EXPECT_EQ(dlp_exec(sd, request, nullptr), 0);
    ASSERT_EQ(handheld.requests.back().size(), 2u + 6u + big.size());
    EXPECT_EQ(Bytes(handheld.requests.back().begin(), handheld.requests.back().begin() + 8),
              hex("5e 01 60 00 00 01 11 70"));
    dlp_request_free(request);

    // A newer peer still gets the smallest form that fits. 0130 is 304, the 300 bytes and four of
    // fixed fields before them.
    const Bytes medium(300, 0x22);
    replies = {hex("9c 00 00 00")};
    ASSERT_EQ(dlp_WriteAppBlock(sd, 3, medium.data(), medium.size()), 0);
    EXPECT_EQ(Bytes(handheld.requests.back().begin(), handheld.requests.back().begin() + 6), hex("1c 01 a0 00 01 30"));
}

TEST_F(DlpExecTest, malformedRepliesAreRefused)
{
    struct Case
    {
        const char *name;
        Bytes reply;
        int result;
    };
    // The last reply is well formed as a reply and fails only because its argument lacks the
    // handle byte.
    const Case cases[] = {
        {"three-bytes", hex("97 00 00"), PI_ERR_DLP_COMMAND},
        {"other-function", hex("98 01 00 00 20 01 01"), PI_ERR_DLP_COMMAND},
        {"argument-past-end", hex("97 01 00 00 20 05 01"), PI_ERR_DLP_COMMAND},
        {"long-below-1.4", hex("97 01 00 00 60 00 00 00 00 01 01"), PI_ERR_DLP_DATASIZE},
        {"empty-argument", hex("97 01 00 00 20 00"), PI_ERR_DLP_COMMAND},
    };
    // The cases share one session, so a refused reply must leave it fit for the next request.
    for (const Case &c : cases) {
        replies = {c.reply};
        int handle = -1;
        EXPECT_EQ(dlp_OpenDB(sd, 0, 0x80, "MemoDB", &handle), c.result) << c.name;
        EXPECT_EQ(handle, -1) << c.name << ": outputs untouched on failure";
    }
}

TEST_F(DlpExecTest, peerCountsAndLengthsAreBounded)
{
    // ReadUserInfo whose name length runs past the reply.
    replies = {hex("90 01 00 00 20 1f 00000001 00000002 00000003 0000000000000000 0000000000000000 09 00 41")};
    struct PilotUser user;
    // The pattern gives away any write to the record. The reply states a name of 9 bytes, but its
    // argument of 31 bytes has just one left after the 30 fixed ones.
    std::memset(&user, 0x7E, sizeof user);
    EXPECT_EQ(dlp_ReadUserInfo(sd, &user), PI_ERR_DLP_COMMAND);
    EXPECT_EQ(user.userID, 0x7E7E7E7E7E7E7E7EUL) << "the record is untouched";

    // A 70-byte password is kept whole; the length says 70.
    Bytes userReply = hex("90 01 00 00 a0 00 00 00 00000001 00000002 00000003 07e7060c11000000 0000000000000000 05 46 54 65 73 74 00");
    userReply.resize(userReply.size() + 70, 0xA5);
    // The short form keeps its length in bytes 6 and 7: 30 fixed bytes, 5 for the name with its
    // zero and 70 for the password make 105.
    userReply[6] = 0;
    userReply[7] = uint8_t(30 + 5 + 70);
    replies = {userReply};
    ASSERT_GE(dlp_ReadUserInfo(sd, &user), 0);
    EXPECT_STREQ(user.username, "Test");
    EXPECT_EQ(user.passwordLength, 70u);
    EXPECT_EQ(uint8_t(user.password[69]), 0xA5);
    EXPECT_EQ(user.userID, 1u);
    EXPECT_EQ(int64_t(user.lastSyncDate) + DlpDate::currentGmtOffset() + DlpDate::kMacEpochOffset, 0)
        << "year 0 is Mac date 0";

    // A record ID list longer than its reply, and one longer than asked.
    replies = {hex("b1 01 00 00 20 06 00 03 00 00 00 01")};
    // There is room for two IDs. The first reply counts three and carries one, which is an error;
    // the second carries all three, and only the two asked for are stored.
    recordid_t ids[2] = {0, 0};
    int count = -1;
    EXPECT_EQ(dlp_ReadRecordIDList(sd, 1, 1, 0, 2, ids, &count), PI_ERR_DLP_COMMAND);
    replies = {hex("b1 01 00 00 20 0e 00 03 00 00 00 01 00 00 00 02 00 00 00 03")};
    EXPECT_GE(dlp_ReadRecordIDList(sd, 1, 1, 0, 2, ids, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(handheld.requests.back(), hex("31 01 20 06 01 80 00 00 00 02"));

    // A database list entry whose size runs past the reply.
    replies = {hex("96 01 00 00 20 08 00 00 00 01 40 40 00 08")};
    // The entry states 64 bytes where four are left. used stays 0, so no part of the broken list
    // reaches the caller.
    pi_buffer_t *list = pi_buffer_new(0);
    EXPECT_EQ(dlp_ReadDBList(sd, 0, 0xA0, 0, list), PI_ERR_DLP_COMMAND);
    EXPECT_EQ(list->used, 0u);
    pi_buffer_free(list);

    // Call results larger than the reply.
    replies = {hex("a8 01 00 00 21 12 00000000 00000010 00000000 00000000 01 02")};
    // The size field says 16 while two result bytes follow.
    pi_buffer_t *result = pi_buffer_new(0);
    unsigned long code = 0;
    EXPECT_EQ(dlp_CallApplication(sd, 0x434f5256, 0x6170706c, 1, 0, nullptr, &code, result), PI_ERR_DLP_COMMAND);
    pi_buffer_free(result);
}

// A record, resource or block whose own size field disagrees with the
// bytes that came is a broken reply, never a shorter (or longer) record.
// A reply that says "no error" but lacks the record, or states another size
// than it carries, is broken, never a shorter record.
TEST_F(DlpExecTest, statedSizesMustMatchTheBytesThatCame)
{
    // The outer length of each argument agrees with its bytes, so these replies pass the general
    // decoding, and only the function that reads the item can notice a wrong inner size. The
    // record cut short has 12 bytes, 10 fixed and 2 of body, but states a body of 4.
    struct Case {
        const char *name;
        Bytes reply;
        int (*call)(int sd, pi_buffer_t *buffer);
        // Body size expected on success, or -1 where the call has to fail.
        int whole;
    };
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    const auto record = [](int sd, pi_buffer_t *buffer) {
        return dlp_ReadRecordByIndex(sd, 1, 0, buffer, nullptr, nullptr, nullptr);
    };
    const auto resource = [](int sd, pi_buffer_t *buffer) {
        return dlp_ReadResourceByIndex(sd, 1, 0, buffer, nullptr, nullptr);
    };
    const auto block = [](int sd, pi_buffer_t *buffer) { return dlp_ReadAppBlock(sd, 1, 0, -1, buffer); };
    const Case cases[] = {
        // ID, index, size 4, attributes, category, then the body.
        {"record whole", hex("a0 01 00 00 20 0e 00000001 0000 0004 40 01 61 62 63 64"), record, 4},
        {"record cut short", hex("a0 01 00 00 20 0c 00000001 0000 0004 40 01 61 62"), record, -1},
        {"record run on", hex("a0 01 00 00 20 0f 00000001 0000 0004 40 01 61 62 63 64 65"), record, -1},
        {"resource whole", hex("a3 01 00 00 20 0c 636f6465 0001 0000 0002 41 42"), resource, 2},
        {"record without its argument", hex("a0 00 00 00"), record, -1},
        {"resource cut short", hex("a3 01 00 00 20 0b 636f6465 0001 0000 0002 41"), resource, -1},
        {"resource without its argument", hex("a3 00 00 00"), resource, -1},
        {"block whole", hex("9b 01 00 00 20 05 0003 41 42 43"), block, 3},
        {"block cut short", hex("9b 01 00 00 20 04 0003 41 42"), block, -1},
    };
    for (const Case &c : cases) {
        replies = {c.reply};
        // A new buffer for each case, so that used counts this reply alone.
        pi_buffer_t *buffer = pi_buffer_new(0);
        const int result = c.call(sd, buffer);
        if (c.whole >= 0) {
            EXPECT_EQ(result, c.whole) << c.name;
            EXPECT_EQ(buffer->used, size_t(c.whole)) << c.name;
        } else {
            EXPECT_EQ(result, PI_ERR_DLP_COMMAND) << c.name;
            EXPECT_EQ(buffer->used, 0u) << c.name << ": nothing of a broken reply is handed on";
        }
        pi_buffer_free(buffer);
    }
}

TEST_F(DlpExecTest, callApplicationWaitsLongerThanOtherRequests)
{
    replies = {hex("a8 01 00 00 21 12 00000007 00000002 00000000 00000000 01 02")};
    // Two time-outs before the reply are waited out here and three are not, while a plain request
    // such as dlp_GetSysDateTime() fails after one. The handheld counts the number down to 0, so
    // it has to be set again for each call.
    handheld.delayNextReply = 2;
    pi_buffer_t *result = pi_buffer_new(0);
    unsigned long code = 0;
    ASSERT_EQ(dlp_CallApplication(sd, 0x434f5256, 0x6170706c, 1, 2, "\x01\x02", &code, result), 2);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(Bytes(result->data, result->data + result->used), hex("01 02"));
    EXPECT_EQ(handheld.requests.back(),
              hex("28 01 21 18 434f5256 6170706c 0001 00000002 00000000 00000000 01 02"));
    pi_buffer_free(result);

    replies = {hex("a8 01 00 00 21 10 00000007 00000000 00000000 00000000")};
    handheld.delayNextReply = 3;
    pi_buffer_t *none = pi_buffer_new(0);
    EXPECT_EQ(dlp_CallApplication(sd, 0x434f5256, 0x6170706c, 1, 0, nullptr, &code, none), PI_ERR_SOCK_TIMEOUT);
    pi_buffer_free(none);

    replies = {hex("93 01 00 00 20 08 07 e7 06 0c 06 2c 33 00")};
    handheld.delayNextReply = 1;
    time_t now = 0;
    EXPECT_EQ(dlp_GetSysDateTime(sd, &now), PI_ERR_SOCK_TIMEOUT);
}

TEST_F(DlpExecTest, closeEndsTheSyncOnce)
{
    // pi_close() itself sends the end-of-sync request, which the fixture answers without a
    // scripted reply. The second close and the later request find the descriptor gone and are
    // refused.
    const size_t before = handheld.requests.size();
    EXPECT_EQ(pi_close(sd), 0);
    ASSERT_EQ(handheld.requests.size(), before + 1);
    EXPECT_EQ(handheld.requests.back(), hex("2f 01 20 02 00 00"));
    EXPECT_EQ(device.closes(), 1);
    EXPECT_EQ(pi_close(sd), PI_ERR_SOCK_INVALID);
    EXPECT_EQ(dlp_OpenConduit(sd), PI_ERR_SOCK_INVALID);
    // Tells TearDown that nothing is left to close.
    sd = -1;
}

TEST(DlpDateCTest, yearZeroMapsToMacDateZero)
{
    const unsigned char none[8] = {0, 0, 0, 0, 3, 0, 0, 0};
    const time_t t = dlp_ptohdate(none);
    EXPECT_EQ(int64_t(t) + DlpDate::currentGmtOffset() + DlpDate::kMacEpochOffset, 0);
    unsigned char back[8];
    // Filled with FF so that the zeros expected below must have been written by the call.
    std::memset(back, 0xFF, sizeof back);
    dlp_htopdate(t, back);
    EXPECT_EQ(Bytes(back, back + 8), Bytes(8, 0));
}

TEST_F(DlpExecTest, rawCardFileTransfers)
{
    // Read: the announced count, then the bytes as data datagrams.
    replies = {hex("c7 01 00 00 20 04 00 00 00 06")};
    struct dlpRequest *read = dlp_request_new(0x47, 1, size_t(8));
    struct dlpResponse *response = nullptr;
    // The result is 4, the length of the argument; the announced count of 6 is in its last byte,
    // the field being big-endian.
    ASSERT_EQ(dlp_exec(sd, read, &response), 4);
    EXPECT_EQ(uint8_t(*DLP_RESPONSE_DATA(response, 0, 3)), 6);
    dlp_response_free(response);
    dlp_request_free(read);
    // Queued only after dlp_exec() has returned, or it would meet these packets ahead of its own
    // reply.
    device.queuePacket(NetSyncFrame::encode(9, hex("01 02 03 04")));
    device.queuePacket(NetSyncFrame::encode(9, hex("05 06")));
    DoPadpHack(1);
    pi_buffer_t *data = pi_buffer_new(0);
    // A read ends with its datagram, so asking for 6 gives 4, and the next read appends the other
    // two.
    EXPECT_EQ(pi_read(sd, data, 6), 4);
    EXPECT_EQ(pi_read(sd, data, 2), 2);
    DoPadpHack(0);
    EXPECT_EQ(Bytes(data->data, data->data + data->used), hex("01 02 03 04 05 06"));
    pi_buffer_free(data);

    // Write: the request, the bytes as one message, a second reply.
    replies = {hex("c6 01 00 00 20 04 00 00 00 03"), hex("c6 01 00 00 20 04 00 00 00 00")};
    struct dlpRequest *write = dlp_request_new(0x46, 1, size_t(8));
    ASSERT_EQ(dlp_exec(sd, write, &response), 4);
    dlp_response_free(response);
    dlp_request_free(write);
    // The scripted handheld takes whatever is written for a request, so these three bytes are
    // logged as one and bring out the second reply, which dlp_response_read() then fetches.
    ASSERT_EQ(pi_write(sd, "abc", 3), 3);
    EXPECT_EQ(handheld.requests.back(), hex("61 62 63"));
    ASSERT_EQ(dlp_response_read(&response, sd), 4);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->cmd, 0x46);
    dlp_response_free(response);

    // A second reply that reports an error.
    replies = {hex("c6 00 00 10")};
    ASSERT_EQ(pi_write(sd, "d", 1), 1);
    // Errors arrive as they do from dlp_exec(): a general result, with the handheld's own code
    // kept for pi_palmos_error().
    EXPECT_EQ(dlp_response_read(&response, sd), PI_ERR_DLP_PALMOS);
    EXPECT_EQ(pi_palmos_error(sd), 0x10);
    dlp_response_free(response);
}
