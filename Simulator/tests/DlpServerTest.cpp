/*
 * Exercises the simulated handheld's request server without any link: hand-built Desktop Link
 * requests go in, and the replies, the saved databases and the card folders are compared with
 * exact values. The fixtures build on CreatedHandheld for the state and its folder, put a
 * DlpServer over that state, and send requests through call(). A table of cases checks one reply
 * at a time, with two databases already open under known handles. The other tests run sequences in
 * which a handle, record ID or file reference from one reply is part of the next request, so the
 * order of their calls matters.
 */
#include "SimulatorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <functional>
#include <ostream>

using namespace HandheldSim;
using namespace HandheldSim::Test;

namespace {

// Reads a big-endian 16-bit field, so the bytes 01 2C give 300. The offset is not checked: at + 2
// must lie within the array, which is why many cases assert the size first.
quint16 be16(const QByteArray &b, int at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(b.constData() + at));
}

// The 32-bit counterpart, with the same duty on the caller: at + 4 must lie within the array.
quint32 be32(const QByteArray &b, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(b.constData() + at));
}

// The basic fixture. A test that wants faults fills mFaults and then builds mServer anew, so that
// the server starts out with them.
class Server : public CreatedHandheld
{
protected:
    void SetUp() override
    {
        CreatedHandheld::SetUp();
        // The base SetUp has to run first, because it provides the mState that is dereferenced
        // here.
        mServer = std::make_unique<DlpServer>(*mState, mFaults);
    }

    // Sends one request and returns the whole answer: the reply, plus any raw follow-up messages
    // and the flag that raw data is expected. Each argument is a pair of its ID and its bytes; for
    // some functions the ID selects the variant, as when 0x39 finds by name with 0x20 and by
    // handle with 0x21.
    DlpServer::Answer call(quint8 function, std::vector<std::pair<quint8, QByteArray>> arguments = {})
    {
        return mServer->handle(request(function, std::move(arguments)));
    }

    // Opens a database read-write with secrets shown; its handle.
    quint8 open(const QByteArray &name)
    {
        const auto a = call(0x17, {{0x20, hexThen("00d0", name)}});
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // do not compile in a function that returns one.
        EXPECT_EQ(a.reply.error, 0) << name.constData();
        const QByteArray d = argumentData(a.reply);
        // A failed open has no data to index, so it yields 0, and the test goes on with that after
        // the failure is recorded.
        return d.isEmpty() ? 0 : quint8(d[0]);
    }

    FaultPlan mFaults;
    std::unique_ptr<DlpServer> mServer;
};

// One row of the table: a request, the error expected, and an optional look at the reply. The name
// becomes part of the googletest name, so it must be unique and hold only letters, digits or
// underscores.
struct ServedCase {
    const char *name;
    quint8 function;
    std::vector<std::pair<quint8, QByteArray>> arguments;
    quint16 error;
    std::function<void(const DesktopLink::DlpReply &)> check;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ServedCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case runs SetUp again and gets its own server, so a row that writes, deletes or closes
// something does not disturb the rows after it.
class EveryRequest : public Server, public ::testing::WithParamInterface<ServedCase> {};

} // namespace

// Every request the monitor sends, with handle 1 = MemoDB and 2 = Corvane
// open, and the fields the desktop reads from each reply.
TEST_P(EveryRequest, isAnsweredAsAHandheldDoes)
{
    // The rows write handles 01 and 02 straight into their bytes, so the two databases must be
    // opened in this order. ASSERT stops the case when that fails, since its result would mean
    // nothing.
    ASSERT_EQ(open("MemoDB"), 1);
    ASSERT_EQ(open("Corvane"), 2);
    const ServedCase &c = GetParam();
    const auto answer = call(c.function, c.arguments);
    // A reply carries the request's number with the top bit set, for example 0x17 is answered as
    // 0x97. This holds for errors too, even for the unknown 0x7E.
    EXPECT_EQ(answer.reply.function, c.function | 0x80);
    EXPECT_EQ(answer.reply.error, c.error);
    // Rows with nullptr hold an empty std::function, and calling that would throw.
    if (c.check)
        c.check(answer.reply);
}

// The expected numbers belong to the handheld that CreatedHandheld makes: its databases, record
// counts, user and version. Changing what is created there means changing them here.
INSTANTIATE_TEST_SUITE_P(
    Requests, EveryRequest,
    ::testing::Values(
        ServedCase{"ReadUserInfo", 0x10, {}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // The fixed offsets below are read without a bounds check, so a reply that
                       // is too short has to end the check here.
                       ASSERT_GE(d.size(), 30);
                       EXPECT_EQ(be32(d, 0), 0x2B1C0D0Eu);
                       EXPECT_EQ(quint8(d[28]), 11); // "Pat Garner" and its NUL
                       EXPECT_EQ(d.mid(30, 10), QByteArray("Pat Garner"));
                   }},
        ServedCase{"ReadSysInfo", 0x12, {{0x20, hexThen("00010004")}}, 0,
                   [](const auto &r) {
                       EXPECT_EQ(be32(argumentData(r), 0), 0x05403017u);
                       const QByteArray v = argumentData(r, 0x21);
                       ASSERT_EQ(v.size(), 12);
                       // The request offers 1 and 4, yet the reply gives the handheld's own
                       // version, 1.2. This is also why function 0x60 is refused with error 2 near
                       // the end of the table.
                       EXPECT_EQ(be16(v, 0), 1);
                       EXPECT_EQ(be16(v, 2), 2);
                       EXPECT_EQ(be32(v, 8), 0xFFE1u);
                   }},
        ServedCase{"GetSysDateTime", 0x13, {}, 0, [](const auto &r) { EXPECT_EQ(argumentData(r).size(), 8); }},
        ServedCase{"SetSysDateTime", 0x14, {{0x20, hexThen("07ea0c1009000000")}}, 0, nullptr},
        ServedCase{"ReadStorageInfo", 0x15, {{0x20, hexThen("0000")}}, 0,
                   [](const auto &r) {
                       EXPECT_GT(argumentData(r).size(), 28);
                       const QByteArray counts = argumentData(r, 0x21);
                       ASSERT_EQ(counts.size(), 20);
                       // These counts agree with the list cases below: five RAM databases mean a
                       // last index of 4.
                       EXPECT_EQ(be16(counts, 0), 6); // ROM databases
                       EXPECT_EQ(be16(counts, 2), 5); // RAM databases
                   }},
        ServedCase{"ReadDBListRam", 0x16, {{0x20, hexThen("a0000000")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // With 0xA0 all five entries come in one reply. The last index is 4, so the
                       // next row, which starts at index 5, gets error 5.
                       EXPECT_EQ(quint8(d[3]), 5);
                       EXPECT_EQ(be16(d, 0), 4); // last index
                       EXPECT_EQ(quint8(d[2]), 0); // no more
                       EXPECT_EQ(quint8(d[4]) % 2, 0); // entries even
                       EXPECT_EQ(quint8(d[5]), 0x40);  // in RAM
                   }},
        ServedCase{"ReadDBListPastEnd", 0x16, {{0x20, hexThen("a0000005")}}, 5, nullptr},
        ServedCase{"ReadDBListRomOneByOne", 0x16, {{0x20, hexThen("40000000")}}, 0,
                   [](const auto &r) {
                       // With 0x40 a single ROM entry comes back, and 0x80 in the third byte tells
                       // the desktop that more follow.
                       EXPECT_EQ(quint8(argumentData(r)[3]), 1);
                       EXPECT_EQ(quint8(argumentData(r)[2]), 0x80);
                   }},
        ServedCase{"OpenDBMissing", 0x17, {{0x20, hexThen("00c0", "Nothing")}}, 5, nullptr},
        ServedCase{"CreateDBExisting", 0x18, {{0x20, hexThen("6d656d6f444154410000000800004d656d6f444200")}}, 9, nullptr},
        ServedCase{"CreateDB", 0x18, {{0x20, hexThen("434f525644415441000000080001", "Fresh")}}, 0,
                   [](const auto &r) { EXPECT_EQ(argumentData(r).size(), 1); }},
        ServedCase{"CloseDB", 0x19, {{0x20, hexThen("01")}}, 0, nullptr},
        ServedCase{"CloseDBAll", 0x19, {{0x21, {}}}, 0, nullptr},
        ServedCase{"CloseDBWithBackupDate", 0x19, {{0x22, hexThen("0180")}}, 0, nullptr},
        ServedCase{"CloseDBNotOpen", 0x19, {{0x20, hexThen("09")}}, 6, nullptr},
        ServedCase{"DeleteDBOpen", 0x1A, {{0x20, hexThen("0000", "MemoDB")}}, 7, nullptr},
        ServedCase{"DeleteDBRom", 0x1A, {{0x20, hexThen("0000", "Memo Pad")}}, 15, nullptr},
        ServedCase{"DeleteDBMissing", 0x1A, {{0x20, hexThen("0000", "foobar")}}, 5, nullptr},
        ServedCase{"ReadAppBlock", 0x1B, {{0x20, hexThen("01000000ffff")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // The first two bytes count what follows them, hence the size less 2. The
                       // category names start two bytes into the block, which is offset 4 of the
                       // reply.
                       EXPECT_EQ(be16(d, 0), d.size() - 2);
                       EXPECT_EQ(d.mid(4, 7), QByteArray("Unfiled"));
                   }},
        ServedCase{"ReadSortBlockNone", 0x1D, {{0x20, hexThen("01000000ffff")}}, 5, nullptr},
        ServedCase{"WriteAppBlock", 0x1C, {{0x20, hexThen("010000040102030405")}}, 0, nullptr},
        ServedCase{"ReadNextModifiedRec", 0x1F, {{0x20, hexThen("01")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       ASSERT_GT(d.size(), 10);
                       // The record header takes 10 bytes: ID in 0 to 3, index in 4 and 5, size in
                       // 6 and 7, then attributes and category. The record's data fills the rest,
                       // so a full read has size d.size() - 10.
                       EXPECT_EQ(be16(d, 4), 0);              // index
                       EXPECT_EQ(be16(d, 6), d.size() - 10);  // whole size
                       EXPECT_EQ(quint8(d[8]) & 0x40, 0x40);  // dirty
                   }},
        ServedCase{"ReadRecordByIndexPart", 0x20, {{0x21, hexThen("0100000200030004")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // The request asks for index 2, offset 3 and length 4. The reply is thus
                       // the 10-byte header and four data bytes, while its size field still gives
                       // the whole record.
                       EXPECT_EQ(d.size(), 10 + 4);
                       EXPECT_EQ(be16(d, 4), 2);
                       EXPECT_GT(be16(d, 6), 4); // the whole size, not the part
                   }},
        ServedCase{"ReadRecordByIdMissing", 0x20, {{0x20, hexThen("0100007777770000ffff")}}, 5, nullptr},
        ServedCase{"WriteRecordNew", 0x21, {{0x20, hexThen("01800000000040024e657700")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       ASSERT_EQ(d.size(), 4);
                       // The request passes ID 0, so the handheld must choose one. It has to stay
                       // below 2 to the 24th because a Palm database file stores a record's ID in
                       // three bytes.
                       EXPECT_NE(be32(d, 0), 0u);
                       EXPECT_LT(be32(d, 0), 1u << 24);
                   }},
        ServedCase{"WriteRecordToResourceDb", 0x21, {{0x20, hexThen("02800000000040004e657700")}}, 13, nullptr},
        ServedCase{"DeleteRecordMissing", 0x22, {{0x20, hexThen("010000777777")}}, 5, nullptr},
        ServedCase{"DeleteCategory", 0x22, {{0x20, hexThen("014000000002")}}, 0, nullptr},
        ServedCase{"ReadResourceByIndex", 0x23, {{0x20, hexThen("010000000000ffff")}}, 13, nullptr},
        ServedCase{"ReadResourceOfApp", 0x23, {{0x20, hexThen("020000040000ffff")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // A resource reply also has a 10-byte header: type, ID, index and size. Its
                       // data starts at offset 10.
                       EXPECT_EQ(be32(d, 0), fourCharCode("tAIN"));
                       EXPECT_EQ(be16(d, 4), 1000);
                       EXPECT_EQ(be16(d, 6), 4);
                       // The explicit length keeps the final NUL in the comparison. Without it the
                       // constructor would stop at the NUL and hold only seven bytes.
                       EXPECT_EQ(d.mid(10), QByteArray("Corvane\0", 8));
                   }},
        ServedCase{"WriteResource", 0x24, {{0x20, hexThen("020074766572000200026869")}}, 0, nullptr},
        ServedCase{"DeleteResourceMissing", 0x25, {{0x20, hexThen("02007a7a7a7a0001")}}, 5, nullptr},
        ServedCase{"CleanUpDatabase", 0x26, {{0x20, hexThen("01")}}, 0, nullptr},
        ServedCase{"ResetSyncFlags", 0x27, {{0x20, hexThen("01")}}, 0, nullptr},
        ServedCase{"CallApplicationFileTypes", 0x28, {{0x21, hexThen("434f52566170706c0000000000000000000000000000")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r, 0x21);
                       ASSERT_GE(d.size(), 20);
                       // The application's answer has a 16-byte header with the result code first
                       // and the length of the data second, so that length is the total less 16.
                       // The data then starts with the number of types.
                       EXPECT_EQ(be32(d, 0), 0u);
                       EXPECT_EQ(be32(d, 4), quint32(d.size() - 16));
                       EXPECT_EQ(be32(d, 16), 3u); // three types
                       EXPECT_EQ(d.mid(20, 5), QByteArray(".jpg\0", 5));
                   }},
        ServedCase{"CallApplicationVideoKind", 0x28, {{0x21, hexThen("434f52566170706c0005000000000000000000000000")}}, 0,
                   [](const auto &r) { EXPECT_EQ(argumentData(r, 0x21).size(), 20); }},
        ServedCase{"CallApplicationUnknownCreator", 0x28, {{0x21, hexThen("7a7a7a7a6170706c0000000000000000000000000000")}}, 5, nullptr},
        ServedCase{"ResetSystem", 0x29, {}, 0, nullptr},
        ServedCase{"AddSyncLogEntry", 0x2A, {{0x20, hexThen("", "Synced")}}, 0, nullptr},
        ServedCase{"ReadOpenDBInfo", 0x2B, {{0x20, hexThen("01")}}, 0,
                   [](const auto &r) { EXPECT_EQ(be16(argumentData(r), 0), 12); }},
        ServedCase{"MoveCategory", 0x2C, {{0x20, hexThen("01010200")}}, 0, nullptr},
        ServedCase{"OpenConduit", 0x2E, {}, 0, nullptr},
        ServedCase{"ResetRecordIndex", 0x30, {{0x20, hexThen("01")}}, 0, nullptr},
        ServedCase{"ReadRecordIDList", 0x31, {{0x20, hexThen("018000020003")}}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // Starting at index 2 with a limit of 3, the reply holds a two-byte count
                       // and three IDs of four bytes, 14 bytes in all.
                       EXPECT_EQ(be16(d, 0), 3);
                       EXPECT_EQ(d.size(), 2 + 3 * 4);
                   }},
        ServedCase{"ReadRecordIDListPastEnd", 0x31, {{0x20, hexThen("01800100ffff")}}, 5, nullptr},
        ServedCase{"ReadNextRecInCategory", 0x32, {{0x20, hexThen("0102")}}, 0,
                   [](const auto &r) { EXPECT_EQ(quint8(argumentData(r)[9]), 2); }},
        ServedCase{"ReadNextModifiedRecInCategoryNone", 0x33, {{0x20, hexThen("010f")}}, 5, nullptr},
        ServedCase{"ReadAppPreferenceMissing", 0x34, {{0x20, hexThen("6d656d6f000100ff8000")}}, 5, nullptr},
        ServedCase{"WriteAppPreference", 0x35, {{0x20, hexThen("6d656d6f0001000300028000abcd")}}, 0, nullptr},
        ServedCase{"ReadNetSyncInfo", 0x36, {}, 0,
                   [](const auto &r) {
                       const QByteArray d = argumentData(r);
                       // The length at offset 18 counts the NUL, 9 + 1. The text itself starts at
                       // offset 24, after the remaining length fields.
                       EXPECT_EQ(be16(d, 18), 10); // "localhost" and NUL
                       EXPECT_EQ(d.mid(24, 9), QByteArray("localhost"));
                   }},
        ServedCase{"ReadFeaturePsys", 0x38, {{0x20, hexThen("70737973000b")}}, 0,
                   [](const auto &r) { EXPECT_EQ(argumentData(r).size(), 4); }},
        ServedCase{"ReadFeatureMissing", 0x38, {{0x20, hexThen("7a7a7a7a0000")}}, 5, nullptr},
        ServedCase{"FindDBByName", 0x39, {{0x20, hexThen("e000", "MemoDB")}}, 0,
                   [](const auto &r) {
                       const QByteArray info = argumentData(r);
                       // Within the 0x20 argument the database's type is at offset 14 and its name
                       // at 54. The sizes come in a separate 0x21 argument.
                       EXPECT_EQ(info.mid(54, 7), QByteArray("MemoDB\0", 7));
                       EXPECT_EQ(be32(info, 14), fourCharCode("DATA"));
                       EXPECT_EQ(argumentData(r, 0x21).size(), 24);
                   }},
        ServedCase{"FindDBByNameMissing", 0x39, {{0x20, hexThen("8000", "foobar")}}, 5, nullptr},
        ServedCase{"FindDBByHandle", 0x39, {{0x21, hexThen("e001")}}, 0,
                   [](const auto &r) {
                       const QByteArray sizes = argumentData(r, 0x21);
                       ASSERT_EQ(sizes.size(), 24);
                       // The same 12 records that ReadOpenDBInfo reports for handle 1, this time
                       // found through the open handle.
                       EXPECT_EQ(be32(sizes, 0), 12u);
                       EXPECT_GT(be32(sizes, 12), 0u); // AppInfo size, by handle
                   }},
        ServedCase{"FindDBByTypeCreator", 0x39, {{0x22, hexThen("8080" "6170706c" "434f5256")}}, 0,
                   [](const auto &r) { EXPECT_EQ(argumentData(r).mid(54, 8), QByteArray("Corvane\0", 8)); }},
        ServedCase{"EndOfSync", 0x2F, {{0x20, hexThen("0000")}}, 0, nullptr},
        ServedCase{"LargeRecordReadBelowDlp14", 0x60, {{0x21, hexThen("010000000000000000000010")}}, 2, nullptr},
        ServedCase{"UnknownFunction", 0x7E, {}, 2, nullptr}),
    [](const ::testing::TestParamInfo<ServedCase> &info) { return std::string(info.param.name); });

// Follows one record all the way through: written, read back over the protocol, then found in the
// PDB file after the save.
TEST_F(Server, writtenRecordIsReadBackAndSaved)
{
    const quint8 handle = open("MemoDB");
    // The handle is followed by 0x80, a zero ID asking for a new record, the dirty attribute 0x40,
    // category 1 and then 17 bytes of text including its NUL.
    const auto written = call(0x21, {{0x20, QByteArray(1, char(handle)) + hexThen("800000000040", "") +
                                                QByteArray::fromHex("01") + QByteArray("From the desktop\0", 17)}});
    ASSERT_EQ(written.reply.error, 0);
    const quint32 id = be32(argumentData(written.reply), 0);

    // The ID goes back as the four raw bytes of the write's reply, so no conversion can hide a
    // byte-order mistake. Offset 0 with length 0xFFFF takes in the whole record.
    const auto read = call(0x20, {{0x20, QByteArray(1, char(handle)) + hexThen("00") +
                                             argumentData(written.reply) + hexThen("0000ffff")}});
    ASSERT_EQ(read.reply.error, 0);
    const QByteArray rec = argumentData(read.reply);
    EXPECT_EQ(be32(rec, 0), id);
    EXPECT_EQ(quint8(rec[9]), 1);
    EXPECT_EQ(rec.mid(10), QByteArray("From the desktop\0", 17));

    // The database is closed before the state is saved, the same order main uses with closeAll()
    // and save().
    ASSERT_EQ(call(0x19, {{0x20, QByteArray(1, char(handle))}}).reply.error, 0);
    ASSERT_TRUE(mState->save());
    const auto file = PalmDatabaseFile::readFile(mFolder + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(file) << file.message().toStdString();
    const auto found = std::find_if(file->records.begin(), file->records.end(),
                                    [id](const PalmRecordEntry &r) { return r.uniqueId == id; });
    // Must hold before found is dereferenced below; end() points at no record.
    ASSERT_NE(found, file->records.end());
    EXPECT_EQ(found->data, QByteArray("From the desktop\0", 17));
    // The file packs both values into one byte: dirty 0x40 in the high bits and category 1 in the
    // low four give 0x41.
    EXPECT_EQ(found->attributes, 0x41);
}

TEST_F(Server, userInfoWriteHonoursModifyFlags)
{
    // Name and date only (0x30): the user ID stays.
    const QByteArray write = hexThen("11111111" "00000000" "00000000" "07ea0c0f0a000000" "30" "06", "Robin");
    ASSERT_EQ(call(0x11, {{0x20, write}}).reply.error, 0);
    const QByteArray user = argumentData(call(0x10).reply);
    // The request carried the ID 0x11111111, but the flags did not cover it, so the ID from the
    // created profile is still there. The date and name that follow were covered and have changed.
    EXPECT_EQ(be32(user, 0), 0x2B1C0D0Eu);
    EXPECT_EQ(user.mid(20, 8), QByteArray::fromHex("07ea0c0f0a000000"));
    // The length byte 06 in the request counts five letters and the NUL.
    EXPECT_EQ(user.mid(30, 6), QByteArray("Robin\0", 6));
}

TEST_F(Server, modifiedRecordCursorRunsOutAndResets)
{
    const quint8 handle = open("ToDoDB");
    int served = 0;
    // Each request moves the cursor on by itself, so the same bytes are sent every time until the
    // server answers with an error.
    while (call(0x1F, {{0x20, QByteArray(1, char(handle))}}).reply.error == 0)
        ++served;
    EXPECT_EQ(served, 16);
    // Resetting the index starts the walk again and finds a record at once, which shows that
    // reading does not clear the modified flags.
    EXPECT_EQ(call(0x30, {{0x20, QByteArray(1, char(handle))}}).reply.error, 0);
    EXPECT_EQ(call(0x1F, {{0x20, QByteArray(1, char(handle))}}).reply.error, 0);
    // Once the flags are reset nothing is modified any more.
    EXPECT_EQ(call(0x27, {{0x20, QByteArray(1, char(handle))}}).reply.error, 0);
    // The cursor is reset once more so that the error 5 after it can only come from the cleared
    // flags, not from a walk that stopped partway.
    EXPECT_EQ(call(0x30, {{0x20, QByteArray(1, char(handle))}}).reply.error, 0);
    EXPECT_EQ(call(0x1F, {{0x20, QByteArray(1, char(handle))}}).reply.error, 5);
}

TEST_F(Server, failureFaultAnswersTheCode)
{
    // MemoDB exists and opens normally elsewhere, so the error 5 seen here comes from the fault
    // alone.
    mFaults.failures[0x17] = 5;
    mServer = std::make_unique<DlpServer>(*mState, mFaults);
    const auto a = call(0x17, {{0x20, hexThen("00c0", "MemoDB")}});
    EXPECT_EQ(a.reply.error, 5);
    // A failed reply must not carry a handle that the desktop could go on to use.
    EXPECT_TRUE(a.reply.arguments.empty());
}

TEST_F(Server, replyFaultsShapeTheReply)
{
    mFaults.truncatedReplies.insert(0x12);
    mFaults.argumentlessReplies.insert(0x16);
    mFaults.findDbWithoutSizes = true;
    mFaults.mismatchedReplyFunctions = true;
    mServer = std::make_unique<DlpServer>(*mState, mFaults);
    // The undamaged argument has 14 bytes and the fault leaves the first half, so 7 remain.
    EXPECT_EQ(argumentData(call(0x12, {{0x20, hexThen("00010004")}}).reply).size(), 14 / 2 + 0);
    const auto list = call(0x16, {{0x20, hexThen("80000000")}});
    // The odd case for a desktop: the reply reports success, yet there is no argument to read the
    // list from.
    EXPECT_EQ(list.reply.error, 0);
    EXPECT_TRUE(list.reply.arguments.empty());
    const auto find = call(0x39, {{0x20, hexThen("e000", "MemoDB")}});
    EXPECT_TRUE(find.reply.argument(0x20));
    // Only the sizes are withheld. The database's description in 0x20 is still delivered, as the
    // line above checks.
    EXPECT_FALSE(find.reply.argument(0x21));
    // The regular replies would be 0xD6 here and 0xA0 for the next request. With the fault they
    // become 0xD9 and 0xE0, the latter being the regular reply number of 0x60.
    EXPECT_EQ(call(0x56, {{0x20, hexThen("0001")}}).reply.function, 0xD9);
    EXPECT_EQ(call(0x20, {{0x21, hexThen("0100000000000004")}}).reply.function, 0xE0);
}

// A handheld that reports version 1.4, which the large-record functions 0x5E, 0x60 and 0x61 need;
// at 1.2 the table expects 0x60 to be refused.
class LargeRecords : public Server
{
protected:
    void SetUp() override
    {
        // Calls the grandparent's SetUp and skips Server's, so that the version is already 1.4
        // when the one and only server is constructed.
        CreatedHandheld::SetUp();
        mState->profile.system.dlpMinor = 4;
        mServer = std::make_unique<DlpServer>(*mState, mFaults);
    }
};

// Builds a 500-byte record in two writes and then reads pieces of it, checking that offsets and
// the total size stay right throughout.
TEST_F(LargeRecords, partialWritesAndReadsBuildOneRecord)
{
    const quint8 handle = open("MemoDB");
    const QByteArray first(300, 'a');
    // Zero ID, attributes 0x40, category 0 and offset 0: this creates the record with its first
    // 300 bytes.
    const auto created = call(0x5E, {{0x20, QByteArray(1, char(handle)) + hexThen("8000000000400000000000") + first}});
    ASSERT_EQ(created.reply.error, 0);
    const QByteArray id = argumentData(created.reply);
    // The same ID with offset 0x12C, which is 300, puts the 200 new bytes right behind the old
    // ones and makes 500 in all.
    const auto extended = call(0x5E, {{0x20, QByteArray(1, char(handle)) + QByteArray(1, '\x80') + id +
                                                   hexThen("4000") + hexThen("0000012c") + QByteArray(200, 'b')}});
    ASSERT_EQ(extended.reply.error, 0);

    // Offset 0xC8 is 200 and length 0x64 is 100, so the piece ends just before the first 'b'.
    const auto byId = call(0x60, {{0x20, QByteArray(1, char(handle)) + hexThen("00") + id + hexThen("000000c8" "00000064")}});
    ASSERT_EQ(byId.reply.error, 0);
    const QByteArray d = argumentData(byId.reply);
    // In this layout the total size is a 32-bit field at offset 8 and the data starts at 14, not
    // at 10 as with function 0x20.
    EXPECT_EQ(be32(d, 8), 500u);                                    // total size
    EXPECT_EQ(d.mid(14), QByteArray(100, 'a').left(100));           // 200..299
    // Asks for 4096 bytes from offset 300, more than the record has left. The reply stops at the
    // end and holds the last 200.
    const auto tail = call(0x60, {{0x20, QByteArray(1, char(handle)) + hexThen("00") + id + hexThen("0000012c" "00001000")}});
    EXPECT_EQ(argumentData(tail.reply).mid(14), QByteArray(200, 'b'));

    // Next-modified in the README's layout: ID, attributes, category, total.
    call(0x30, {{0x20, QByteArray(1, char(handle))}});
    DesktopLink::DlpReply next;
    // The created database has modified records of its own, so the loop passes over them until the
    // new ID turns up. It also stops on an error, which keeps a missing record from looping
    // forever; the ASSERT below tells the two endings apart.
    do {
        next = call(0x61, {{0x20, QByteArray(1, char(handle)) + hexThen("00" "00000000" "00000010")}}).reply;
    } while (next.error == 0 && argumentData(next).left(4) != id);
    ASSERT_EQ(next.error, 0);
    EXPECT_EQ(quint8(argumentData(next)[4]), 0x40);
    EXPECT_EQ(be32(argumentData(next), 6), 500u);
    // A 10-byte header and the 16 bytes asked for with 0x10, although the record has 500.
    EXPECT_EQ(argumentData(next).size(), 10 + 16);
}

// Works on the first card, whose files are real files under the handheld's folder. A test can
// therefore prepare a file on disk and read it through the server, or the other way round.
class CardFiles : public Server
{
protected:
    QByteArray openFile(const QByteArray &path, const char *mode)
    {
        // The path goes out with a closing NUL after the volume reference 0001 and the two mode
        // bytes. The reference in the reply is returned as raw bytes, ready to be put in front of
        // later requests.
        const auto a = call(0x44, {{0x20, hexThen("0001") + QByteArray::fromHex(mode) + path + QByteArray(1, '\0')}});
        EXPECT_EQ(a.reply.error, 0) << path.constData();
        return argumentData(a.reply);
    }
    QString cardPath(const QString &path) const { return mFolder + QStringLiteral("/Cards/1/SIMCARD") + path; }
};

TEST_F(CardFiles, rawReadsDeliverTheFileInAnnouncedChunks)
{
    QByteArray content;
    // The bytes run through a cycle of 256 different values, because 7 and 256 have no common
    // factor. A byte lost or repeated inside a chunk therefore shows in the comparison.
    for (int i = 0; i < 100000; ++i)
        content.append(char(i * 7));
    QFile big(cardPath(QStringLiteral("/Documents/big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(content);
    big.close();

    const QByteArray ref = openFile("/Documents/big.bin", "0002");
    QByteArray received;
    int reads = 0;
    for (;;) {
        // 0x8000 asks for 32768 bytes at a time. The 100000 bytes take three full reads, 98304
        // bytes, and a fourth with the remaining 1696.
        const auto a = call(0x47, {{0x20, ref + hexThen("00008000")}});
        // Error 0x2A07 marks the end of the file. It comes on the read after the last data, so
        // that read is not counted.
        if (a.reply.error == 0x2A07)
            break;
        ASSERT_EQ(a.reply.error, 0);
        ++reads;
        // The reply itself holds only the number of bytes; the bytes follow as one raw message of
        // exactly that size.
        ASSERT_EQ(a.followUps.size(), 1u);
        EXPECT_EQ(be32(argumentData(a.reply), 0), quint32(a.followUps.front().size()));
        received += qbytes(a.followUps.front());
    }
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(received, content);
}

TEST_F(CardFiles, rawWriteTakesTheDataAndAnswersTwice)
{
    const QByteArray ref = openFile("/Documents/new.txt", "000f");
    // The request only announces five bytes. The server agrees with a first reply and then waits
    // for the data outside the normal request format.
    const auto first = call(0x46, {{0x20, ref + hexThen("00000005")}});
    ASSERT_EQ(first.reply.error, 0);
    ASSERT_TRUE(first.expectsRawData);
    // The raw bytes go in through a separate entry point, and the second reply again bears the
    // number of the write, 0x46 with the top bit set.
    const DesktopLink::DlpReply second = mServer->handleRawData(bytes("hello"));
    EXPECT_EQ(second.function, 0xC6);
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(argumentData(second), QByteArray(4, '\0'));
    // The file is closed through the server before the test reads it from disk.
    EXPECT_EQ(call(0x45, {{0x20, ref}}).reply.error, 0);
    QFile written(cardPath(QStringLiteral("/Documents/new.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("hello"));
}

TEST_F(CardFiles, volumesFoldersAndEntries)
{
    const auto volumes = call(0x55, {{0x20, hexThen("0010")}});
    ASSERT_EQ(volumes.reply.error, 0);
    // One volume, followed by its reference 0001, which is the reference the requests below use.
    EXPECT_EQ(argumentData(volumes.reply), QByteArray::fromHex("00010001"));
    EXPECT_EQ(argumentData(call(0x56, {{0x20, hexThen("0001")}}).reply).size(), 28);
    EXPECT_EQ(argumentData(call(0x57, {{0x20, hexThen("0001")}}).reply), QByteArray("SIMCARD\0", 8));
    EXPECT_EQ(argumentData(call(0x40, {{0x20, hexThen("0001", ".jpg")}}).reply).mid(2), QByteArray("/DCIM/\0", 7));

    EXPECT_EQ(call(0x50, {{0x20, hexThen("0001", "/AUDIO")}}).reply.error, 0);
    // The same folder a second time gives 0x2A06, as already existing. The next request differs:
    // its parent folder is missing, and the server answers 0x2A13 instead of creating the parents.
    EXPECT_EQ(call(0x50, {{0x20, hexThen("0001", "/AUDIO")}}).reply.error, 0x2A06);
    EXPECT_EQ(call(0x50, {{0x20, hexThen("0001", "/No/Such/Parent")}}).reply.error, 0x2A13);

    const QByteArray root = openFile("/", "0002");
    const auto listing = call(0x51, {{0x20, root + hexThen("00000000" "0000ff9c")}});
    ASSERT_EQ(listing.reply.error, 0);
    const QByteArray d = argumentData(listing.reply);
    // This value in place of a next position says that the listing is complete in one reply.
    EXPECT_EQ(be32(d, 0), 0xFFFFFFFFu);
    // AUDIO is in the count because it was created a few lines up, so the listing depends on that
    // request having run first.
    EXPECT_EQ(be32(d, 4), 4u); // AUDIO, DCIM, Documents, PALM
    EXPECT_EQ(be32(d, 8), 0x10u);
    EXPECT_EQ(d.mid(12, 6), QByteArray("AUDIO\0", 6));
}

TEST_F(CardFiles, pathsOutsideTheVolumeAreRefused)
{
    QFile outside(mFolder + QStringLiteral("/profile.plist"));
    const qint64 size = outside.size();
    // Three different requests that carry a path all give the same error when the path climbs
    // above the volume's root.
    EXPECT_EQ(call(0x44, {{0x20, hexThen("00010002", "/../../profile.plist")}}).reply.error, 0x2A0E);
    EXPECT_EQ(call(0x48, {{0x20, hexThen("0001", "/../../profile.plist")}}).reply.error, 0x2A0E);
    EXPECT_EQ(call(0x43, {{0x20, hexThen("0001", "/DCIM/../../../escape")}}).reply.error, 0x2A0E);
    EXPECT_EQ(outside.size(), size);
    EXPECT_FALSE(QFileInfo::exists(mFolder + QStringLiteral("/escape")));
}

TEST_F(CardFiles, databasesMoveBetweenCardAndRam)
{
    const auto imported = call(0x41, {{0x20, hexThen("0001", "/PALM/Launcher/Corvane.prc")}});
    EXPECT_EQ(imported.reply.error, 0x2A06); // already in RAM

    const auto find = call(0x39, {{0x20, hexThen("8000", "ToDoDB")}});
    // The local ID sits in bytes 2 to 5 of the description. The export names the database by this
    // ID, not by its text name.
    const QByteArray localId = argumentData(find.reply).mid(2, 4);
    EXPECT_EQ(call(0x42, {{0x20, hexThen("00010000") + localId + QByteArray("/PALM/ToDoDB.pdb\0", 17)}}).reply.error, 0);
    const auto exported = PalmDatabaseFile::readFile(cardPath(QStringLiteral("/PALM/ToDoDB.pdb")));
    ASSERT_TRUE(exported) << exported.message().toStdString();
    EXPECT_EQ(exported->records.size(), 16);
}

namespace {

// A remote call to a handheld application: creator, type, action, parameters.
std::vector<std::pair<quint8, QByteArray>> remoteCall(const char *creator, quint16 action, const QByteArray &parameters = {})
{
    // The header takes 22 bytes: creator, type, a two-byte action, a four-byte length and eight
    // zero bytes. The explicit lengths of 4 leave out the literals' NULs.
    QByteArray call = QByteArray(creator, 4) + QByteArray("appl", 4);
    call += char(action >> 8);
    call += char(action & 0xFF);
    call += hexThen("00000000");
    // Overwrites the four zero bytes just appended. They start at offset 10, after 4 + 4 + 2
    // bytes.
    qToBigEndian(quint32(parameters.size()), reinterpret_cast<uchar *>(call.data() + 10));
    call += QByteArray(8, '\0') + parameters;
    return {{0x21, call}};
}

} // namespace

TEST_F(CardFiles, handheldApplicationWalksCardFoldersWhereItCan)
{
    EXPECT_EQ(call(0x28, remoteCall("CORV", 3, hexThen("0001", "/DCIM"))).reply.error, DlpErrorNotSupported);

    // The flag is set on the state after the server was made and still takes effect, so the server
    // need not be rebuilt as it is for faults.
    mState->profile.application.hasSonyFolders = true;
    // Action 3 opens a folder. Its reference is the only data, four bytes behind the 16-byte
    // header, hence 20 in all.
    const QByteArray opened = argumentData(call(0x28, remoteCall("CORV", 3, hexThen("0001", "/DCIM"))).reply, 0x21);
    ASSERT_EQ(opened.size(), 20);
    const QByteArray folder = opened.mid(16, 4);
    EXPECT_NE(be32(folder, 0), 0u);

    // Action 2 asks for the entry at a position. The folder's reference comes first, then position
    // 0.
    const QByteArray entry = argumentData(call(0x28, remoteCall("CORV", 2, folder + hexThen("00000000"))).reply, 0x21);
    EXPECT_EQ(be32(entry, 0), 0u); // result code
    EXPECT_EQ(be32(entry, 16), 0xFFFFFFFFu); // the only entry: no next
    EXPECT_EQ(entry.mid(24), QByteArray("Photo_001.jpg\0", 14));
    const QByteArray end = argumentData(call(0x28, remoteCall("CORV", 2, folder + hexThen("00000001"))).reply, 0x21);
    // Asking for position 1 runs past the only entry, and the failure is reported in the
    // application's own result code inside the argument.
    EXPECT_NE(be32(end, 0), 0u);
    // Action 4 closes the folder. It is given the low two bytes of the reference, with zeros in
    // front of them.
    EXPECT_EQ(call(0x28, remoteCall("CORV", 4, hexThen("0000") + folder.mid(2, 2))).reply.error, 0);
    // Closed: the reference no longer walks.
    EXPECT_NE(be32(argumentData(call(0x28, remoteCall("CORV", 2, folder + hexThen("00000000"))).reply, 0x21), 0), 0u);
}

TEST_F(Server, mediaApplicationPassesTheHandshakeWhenPresent)
{
    // Without the flag the handheld has no such application, so the call itself fails, unlike the
    // result codes checked further down.
    EXPECT_EQ(call(0x28, remoteCall("SYME", 0x0F)).reply.error, DlpErrorNotFound);
    mState->profile.application.hasSyncMedia = true;
    EXPECT_EQ(argumentData(call(0x28, remoteCall("SYME", 0x0F)).reply, 0x21).mid(16), QByteArray("H102"));
    EXPECT_EQ(be32(argumentData(call(0x28, remoteCall("SYME", 0x17)).reply, 0x21), 0), 0xFF8Fu);
    const QByteArray size = argumentData(call(0x28, remoteCall("SYME", 0x04)).reply, 0x21);
    // Eight bytes of data: two 32-bit values of 0x140, which is 320 each.
    EXPECT_EQ(be32(size, 4), 8u);
    EXPECT_EQ(size.mid(16), QByteArray::fromHex("0000014000000140"));
    EXPECT_EQ(argumentData(call(0x28, remoteCall("SYME", 0x0E)).reply, 0x21).mid(16), QByteArray::fromHex("0001"));
}

TEST_F(CardFiles, rawReadAnnouncesNoMoreThanOneMessageCarries)
{
    QFile big(cardPath(QStringLiteral("/Documents/huge.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(200000, 'h'));
    big.close();
    const QByteArray ref = openFile("/Documents/huge.bin", "0002");
    // Asks for the largest length that fits the field, far beyond the 200000 bytes in the file.
    const auto a = call(0x47, {{0x20, ref + hexThen("ffffffff")}});
    ASSERT_EQ(a.reply.error, 0);
    EXPECT_EQ(be32(argumentData(a.reply), 0), 0x10000u);
    ASSERT_EQ(a.followUps.size(), 1u);
    EXPECT_EQ(a.followUps.front().size(), 0x10000u);
    // The file position has moved by the 65536 bytes delivered, not by the length asked for, so
    // the next read would continue where this one stopped.
    EXPECT_EQ(be32(argumentData(call(0x4B, {{0x20, ref}}).reply), 0), 0x10000u);
}

TEST_F(CardFiles, mediaApplicationWritesTheCollectionFileOfThePhotoFolder)
{
    mState->profile.application.hasSyncMedia = true;
    // One picture goes directly into DCIM and one a folder below it, so that both levels of the
    // collection are covered. The created card already has a Photo_001.jpg there as well.
    QDir().mkpath(cardPath(QStringLiteral("/DCIM/Vacation")));
    for (const char *name : {"/DCIM/Top.jpg", "/DCIM/Vacation/IMG_0001.jpg"}) {
        QFile file(cardPath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
    }
    EXPECT_EQ(call(0x28, remoteCall("SYME", 0x03)).reply.error, 0);
    QFile collection(cardPath(QStringLiteral("/DCIM/card.db")));
    ASSERT_TRUE(collection.open(QIODevice::ReadOnly));
    const QByteArray bytes = collection.readAll();
    ASSERT_GE(bytes.size(), 8);
    EXPECT_EQ(bytes.left(8), QByteArray("DTHD\0\0\0\0", 8));
    // Items: length, 2 bytes, name, 4 bytes, date, 4 bytes, type 1; the
    // files of the folder first, then those one folder down.
    QList<QByteArray> names;
    int at = 8;
    // Walks items of varying length. The test for four more bytes makes sure that the length field
    // can be read.
    while (at + 4 <= bytes.size()) {
        const int length = be16(bytes, at);
        names << bytes.mid(at + 4, length);
        // Past the name come 4 bytes, the date's 4 and 4 more, so the type is 12 bytes on. For
        // Top.jpg, with length 7, it is byte 23 of an item that is 24 bytes long.
        EXPECT_EQ(bytes.at(at + 4 + length + 12), 1);
        at += 4 + length + 13;
    }
    // Ending exactly at the file's size shows that the lengths add up and that nothing trails the
    // last item.
    EXPECT_EQ(at, bytes.size());
    EXPECT_TRUE(names.contains("Top.jpg"));
    // The picture from the subfolder comes last, and its name includes the folder, joined with a
    // backslash.
    EXPECT_EQ(names.last(), QByteArray("Vacation\\IMG_0001.jpg"));
    // The collection file lies in the very folder it describes and must not list itself.
    EXPECT_FALSE(names.contains("card.db"));
}
