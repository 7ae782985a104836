/*
 * Exercises the sync manager end to end: each call goes out as a message on a private session bus
 * to a fake handheld monitor, which answers from databases set up here and counts what it was
 * asked. The tests check the answer, the caller's buffer and the messages sent. The manager is one
 * shared object per process, so the fixtures release it after each test, and tests that count
 * messages make it before they reset the counts. The later part is about reads by index, where
 * answers fetched ahead in batches must match those of single reads.
 */
#include "Bundle.h"
#include "Clock.h"
#include "Corvane.h"
#include "FakeMonitor.h"
#include "KitRecordLayout.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <mutex>
#include <thread>

namespace {

// The identity under which the manager agrees to talk to the handheld. With the other identity
// used in these tests its handheld calls answer kSyncErrNoConnection.
const char *const kConduitorIdentifier = "com.kestrix.corvane.conduitor";

// Clears the whole storage of a kit record with memset, so a field that a test does not set is
// zero and not left-over stack data. T must be a plain record, since memset runs over it without
// regard for constructors.
template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

// Turns the bytes kept in an IndexRead back into a record, so that a test can look at one field.
// It starts from zeros so that nothing indeterminate can remain in the result.
template <typename T>
T fromWire(const QByteArray &bytes)
{
    T record = zeroed<T>();
    KitLayout::fromWire(&bytes, record);
    return record;
}

// Tests rely on these numbers: two records of 300 and 250 bytes, larger than the buffers offered,
// so that cutting shows; 0x103 as the highest id; an application block of 40 bytes; one resource
// of 20 bytes; and no sort block.
FakeMonitor::Database memoDatabase()
{
    FakeMonitor::Database memos;
    memos.name = "MemoDB";
    memos.type = fourCharCode("DATA");
    memos.creator = fourCharCode("memo");
    memos.records << FakeMonitor::Record{0x102, 0x40, 1, QByteArray(300, 'm')}
                  << FakeMonitor::Record{0x103, 0x00, 2, QByteArray(250, 'n')};
    memos.appInfo = QByteArray(40, 'a');
    memos.resources << FakeMonitor::Resource{fourCharCode("tAIN"), 1000, QByteArray(20, 'r')};
    return memos;
}

// A process with the given identity, the fake monitor serving a small
// handheld, and a fresh sync manager for each test.
class SyncManagerTest : public ::testing::Test
{
protected:
    // The identifier is a parameter so that a derived fixture can run the same setup as another
    // process. The identity is in place before the test body makes the manager.
    explicit SyncManagerTest(const char *identifier = kConduitorIdentifier)
        : mIdentity(Kx::Bundle::withIdentity(QString::fromLatin1(identifier), QStringLiteral("Test")))
    {
    }

    // Asserts here because a test without a bus or a running monitor could not tell a manager
    // error from a missing peer. A fatal failure in SetUp keeps the test body from running.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.addDatabase(memoDatabase());
        monitor.setFeature(fourCharCode("psys"), 11, 0);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    }

    // The manager goes first, while its monitor is still there. Releasing it also makes the next
    // test start with a new manager, without the open databases, status bits or read-ahead of this
    // one.
    void TearDown() override
    {
        SyncManager::releaseManager();
        monitor.stop();
    }

    // Uses EXPECT because the fatal ASSERT macros need a function that returns void. After a
    // failed open the test therefore goes on with whatever handle is left, 0 if none was written.
    uint8_t openMemos()
    {
        uint8_t handle = 0;
        EXPECT_EQ(SyncManager::manager()->openDB("MemoDB", &handle, 0x80), 0u);
        return handle;
    }

    // Declared before the monitor, so the identity is set before the monitor is constructed and
    // outlives it on destruction.
    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
};

// Differs from its base in the bundle identifier alone. The monitor runs and could answer, so a
// refusal seen here is the manager's own decision.
class OtherProcessTest : public SyncManagerTest
{
protected:
    OtherProcessTest() : SyncManagerTest("com.kestrix.corvane.palmos") {}
};

// Collects the debug log's lines while it lives.
class DebugLogCapture
{
public:
    // The handler is a plain function pointer, so the lambda can capture nothing and the lines go
    // to a static list. That list is shared by all captures: a new one clears it, so two must not
    // live at the same time. Messages of other categories are swallowed meanwhile.
    DebugLogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.debuglog.debug=true"));
        sLines().clear();
        mPrevious = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (context.category && std::strcmp(context.category, "corvane.debuglog") == 0)
                sLines() << text;
        });
    }
    // Puts back the handler found on construction, so later messages are printed again and are no
    // longer collected.
    ~DebugLogCapture()
    {
        qInstallMessageHandler(mPrevious);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const { return sLines(); }

private:
    static QStringList &sLines()
    {
        static QStringList lines;
        return lines;
    }
    QtMessageHandler mPrevious;
};

// Three sizes are in play: the record has 300 bytes, the caller allows 100 and the array has 120.
// The call must copy 100, report the full 300 in m_RecSize so the caller can see the cut, and
// leave the byte at offset 100 as it was.
TEST_F(SyncManagerTest, readRecordByIndexCopiesNoMoreThanTheCallerBuffer)
{
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openMemos();
    uint8_t buffer[120];
    std::memset(buffer, 'x', sizeof buffer);
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = handle;
    info.m_RecIndex = 0;
    info.m_pBytes = buffer;
    info.m_TotalBytes = 100;
    ASSERT_EQ(manager->readRecordByIndex(&info), 0u);
    EXPECT_EQ(info.m_RecSize, 300u);
    EXPECT_EQ(info.m_RecId, 0x102u);
    EXPECT_EQ(info.m_Attribs, 0x40);
    EXPECT_EQ(info.m_pBytes, buffer);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 100), QByteArray(100, 'm'));
    EXPECT_EQ(buffer[100], 'x') << "wrote past the 100 bytes the caller gave";

    // A null buffer is no error for a read: the call still succeeds, even though m_TotalBytes
    // still says 100 in this copy.
    CRawRecordInfo noBuffer = info;
    noBuffer.m_pBytes = nullptr;
    EXPECT_EQ(manager->readRecordByIndex(&noBuffer), 0u);
}

// For a resource the record fields change their meaning: m_RecId takes the type and m_RecIndex the
// resource id. With body flag 0 the fields, the size of 20 included, are filled but the buffer
// stays untouched; with 1 bytes 0 to 19 are written and byte 20 still holds the filler.
TEST_F(SyncManagerTest, resourceReadsCopyTheBodyOnlyWhenAskedFor)
{
    uint8_t buffer[32];
    for (const uint16_t bodyFlag : {uint16_t(0), uint16_t(1)}) {
        std::memset(buffer, 'x', sizeof buffer);
        CRawRecordInfo info = zeroed<CRawRecordInfo>();
        info.m_FileHandle = openMemos();
        info.m_pBytes = buffer;
        info.m_TotalBytes = sizeof buffer;
        ASSERT_EQ(SyncManager::manager()->readResRecordByIndex(&info, bodyFlag), 0u);
        EXPECT_EQ(info.m_RecId, fourCharCode("tAIN"));
        EXPECT_EQ(info.m_RecIndex, 1000);
        EXPECT_EQ(info.m_CatId, 0);
        EXPECT_EQ(info.m_RecSize, 20u);
        EXPECT_EQ(buffer[0], bodyFlag ? 'r' : 'x') << "body flag " << bodyFlag;
        EXPECT_EQ(buffer[20], 'x');
    }
}

// Index 7 lies past the two memo records. The 55 put in beforehand must become 0, so a caller that
// looks at the size without checking the code does not use an old length.
TEST_F(SyncManagerTest, failedReadByIndexClearsTheSize)
{
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = openMemos();
    info.m_RecIndex = 7;
    info.m_RecSize = 55;
    EXPECT_EQ(SyncManager::manager()->readRecordByIndex(&info), kSyncErrNotFound);
    EXPECT_EQ(info.m_RecSize, 0u);
}

// The record id starts at 0 and comes back as 0x104, one above the highest id in the database. The
// size is 9, the eight letters and the terminating zero, and the stored body must contain that
// zero too.
TEST_F(SyncManagerTest, writeRecTakesTheNewIdAndKeepsTheBuffer)
{
    uint8_t body[] = "new memo";
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = openMemos();
    info.m_pBytes = body;
    info.m_RecSize = sizeof body;
    ASSERT_EQ(SyncManager::manager()->writeRec(&info), 0u);
    EXPECT_EQ(info.m_RecId, 0x104u);
    EXPECT_EQ(info.m_pBytes, body);
    ASSERT_EQ(monitor.records("MemoDB").size(), 3);
    EXPECT_EQ(monitor.records("MemoDB").last().body, QByteArray(reinterpret_cast<char *>(body), sizeof body));
}

// The manager tells two cases apart: a missing info structure gives kSyncErrArgMissing, while a
// structure with a size but no buffer gives kSyncErrBadParameter. Both are found before a message
// goes out, so no open database is needed.
TEST_F(SyncManagerTest, writesWithoutABufferAreRefusedBeforeSending)
{
    CRawRecordInfo record = zeroed<CRawRecordInfo>();
    record.m_RecSize = 10;
    CRawPreferenceInfo preference = zeroed<CRawPreferenceInfo>();
    preference.m_BufSize = 4;
    SyncManager *manager = SyncManager::manager();
    // The manager has already been made above. Its own setup sends messages, and they would spoil
    // the count of 0 if it were made after this reset.
    monitor.resetCounts();
    EXPECT_EQ(manager->writeRec(&record), kSyncErrBadParameter);
    EXPECT_EQ(manager->writeAppPreference(&preference), kSyncErrBadParameter);
    EXPECT_EQ(manager->readRecordByIndex(nullptr), kSyncErrArgMissing);
    EXPECT_EQ(monitor.totalCount(), 0);
}

TEST_F(SyncManagerTest, makingTheManagerSetsUpTheEncodingThroughTheMonitor)
{
    // Has to come before the manager is made, because the manager asks for this dictionary during
    // its setup.
    monitor.setSpecialPIMInfo({{QStringLiteral("TreoPhotos"), QVariantList{}}});
    SyncManager::manager();
    EXPECT_EQ(monitor.count("readFeature:wFtrNum:pdwFtrValue:"), 4) << "psys 11, dCJK 2003, psys 21, psys 20";
    EXPECT_EQ(monitor.count("specialPIMInfoDictionary"), 1);
    // The second call returns the manager that already exists, so the dictionary is not asked for
    // again.
    SyncManager::manager();
    EXPECT_EQ(monitor.count("specialPIMInfoDictionary"), 1) << "set up once per manager";
}

TEST_F(OtherProcessTest, handheldCallsAnswerNoConnectionAndSendNothing)
{
    // Must exist before the manager does, since the test checks the very first line logged.
    DebugLogCapture log;
    SyncManager *manager = SyncManager::manager();
    CUserIDInfo user = zeroed<CUserIDInfo>();
    EXPECT_EQ(manager->readUserID(&user), kSyncErrNoConnection);
    uint8_t handle = 0;
    EXPECT_EQ(manager->openDB("MemoDB", &handle, 0x80), kSyncErrNoConnection);
    // Yielding is the exception: without a connection it still answers 0, so a conduit's progress
    // loop is not ended by it.
    EXPECT_EQ(manager->yieldCycles(0), 0u);
    // The kit's C functions must give the same code as the methods they stand in front of.
    EXPECT_EQ(SyncOpenDB("MemoDB", 0, &handle, 0x80), kSyncErrNoConnection);
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    EXPECT_EQ(SyncReadRecordByIndex(&info), kSyncErrNoConnection);
    EXPECT_EQ(monitor.totalCount(), 0);
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("transportProxy called from outside of Conduitor or Archbridge app: com.kestrix.corvane.palmos"));
}

// The argument is a mask of the bits to keep, and it is combined with the present bits by AND:
// with 3 set, clearing with 2 leaves 2, clearing with 0 leaves nothing, and 0xFFFFFFFF changes
// nothing.
TEST_F(SyncManagerTest, clearStatusBitsKeepsOnlyTheBitsGiven)
{
    struct Row {
        uint32_t set, clear, expected;
    } rows[] = {{1, 0xFFFFFFFF, 1}, {1, 0, 0}, {3, 2, 2}};
    SyncManager *manager = SyncManager::manager();
    for (const Row &row : rows) {
        // A mask of 0 wipes what the row before left, so each row starts from no bits.
        manager->clearStatusBits(0);
        manager->setStatusBits(row.set);
        manager->clearStatusBits(row.clear);
        EXPECT_EQ(manager->getStatusBits(), row.expected) << "set " << row.set << " clear " << row.clear;
    }
    SyncManager::releaseManager();
    EXPECT_EQ(SyncManager::manager()->getStatusBits(), 0u) << "a new manager starts with no bits";
}

// Opening the same database twice must leave one entry in the manager's list, or closing all would
// send a second close for it. Closing also empties the list: the handle is then not found (-1),
// and a second round sends nothing.
TEST_F(SyncManagerTest, openDatabasesAreListedOnceAndAllClosed)
{
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openMemos();
    openMemos();
    EXPECT_EQ(manager->indexOfOpenDatabase(handle), 0);
    monitor.resetCounts();
    manager->closeAllOpenDatabases();
    EXPECT_EQ(monitor.count("closeDB:"), 1);
    EXPECT_EQ(manager->indexOfOpenDatabase(handle), -1);
    manager->closeAllOpenDatabases();
    EXPECT_EQ(monitor.count("closeDB:"), 1);
}

// The count goes both ways: on entry it is the room in the array, on return the number of entries
// filled. With room for four and one database the answer is 0 and a count of 1, and the other
// three entries are not to be read.
TEST_F(SyncManagerTest, readDBListTakesOnlyWholeEntriesAndNeedsACount)
{
    SyncManager *manager = SyncManager::manager();
    monitor.resetCounts();
    CDbList list[4];
    int32_t count = 0;
    EXPECT_EQ(manager->readDBList(0, 0, 1, list, &count), 0u);
    EXPECT_EQ(monitor.totalCount(), 0) << "a count of 0 asks nothing";
    count = 4;
    EXPECT_EQ(manager->readDBList(0, 0, 1, list, &count), 0u);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(list[0].m_Name, "MemoDB");
    EXPECT_EQ(list[0].m_Creator, fourCharCode("memo"));
}

// Two databases and room for one: the caller gets the error and also the one entry that fitted,
// with a count of 1.
TEST_F(SyncManagerTest, readDBListPassesItsErrorsOnWithWhatCame)
{
    FakeMonitor::Database tasks;
    tasks.name = "ToDoDB";
    monitor.addDatabase(tasks);
    CDbList list[1];
    int32_t count = 1;
    // The fake answers 0x4003 for a list cut short, as the monitor does: a
    // caller must not take it for the whole list.
    EXPECT_EQ(SyncManager::manager()->readDBList(0, 0, 1, list, &count), kSyncErrNotFound);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(list[0].m_Name, "MemoDB");
}

// The incoming category 1, record id 0x55 and file handle are all overwritten by the empty answer,
// even though the call failed. Just the buffer pointer survives, because it belongs to the caller
// and means nothing to the monitor.
TEST_F(SyncManagerTest, categoryReadsTakeTheAnswerRecordWhateverTheCode)
{
    monitor.failWith("readNextRecInCategory:data:outRecordInfo:", kSyncErrNotFound);
    uint8_t buffer[4];
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = openMemos();
    info.m_CatId = 1;
    info.m_RecId = 0x55;
    info.m_pBytes = buffer;
    EXPECT_EQ(SyncManager::manager()->readNextRecInCategory(&info), kSyncErrNotFound);
    // No record came back: all zeros but the caller's own buffer.
    CRawRecordInfo expected = zeroed<CRawRecordInfo>();
    expected.m_pBytes = buffer;
    EXPECT_TRUE(info == expected);
}

TEST_F(SyncManagerTest, copiesStopAtTheBytesThatCame)
{
    // Makes each body arrive 10 bytes shorter than its reported size. The copy must then be
    // limited by the bytes received as well as by the caller's room, or it would read past the end
    // of the answer.
    monitor.cutBodiesBy(10);
    monitor.setPreference({fourCharCode("memo"), 1, 3, false, QByteArray(30, 'p')});
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openMemos();
    uint8_t buffer[128];

    std::memset(buffer, 'x', sizeof buffer);
    CRawRecordInfo record = zeroed<CRawRecordInfo>();
    record.m_FileHandle = handle;
    record.m_pBytes = buffer;
    record.m_TotalBytes = 100;
    ASSERT_EQ(manager->readRecordByIndex(&record), 0u);
    EXPECT_EQ(record.m_RecSize, 300u);
    EXPECT_EQ(buffer[89], 'm');
    EXPECT_EQ(buffer[90], 'x') << "copied more than the 90 bytes that came";

    std::memset(buffer, 'x', sizeof buffer);
    CDbGenInfo block = zeroed<CDbGenInfo>();
    block.m_pBytes = buffer;
    block.m_TotalBytes = 100;
    // The block has 40 bytes and 30 arrive. m_BytesRead still gives the reported 40, while the
    // copy ends after offset 29.
    ASSERT_EQ(manager->readDBAppInfoBlock(handle, &block), 0u);
    EXPECT_EQ(block.m_BytesRead, 40);
    EXPECT_EQ(buffer[29], 'a');
    EXPECT_EQ(buffer[30], 'x');

    std::memset(buffer, 'x', sizeof buffer);
    CRawPreferenceInfo preference = zeroed<CRawPreferenceInfo>();
    preference.m_Creator = fourCharCode("memo");
    preference.m_PrefId = 1;
    preference.m_ReqBytes = 30;
    preference.m_BufSize = 100;
    preference.m_pBytes = buffer;
    // The same for a preference: 30 bytes reported, 20 received, so offset 19 is the last one
    // written.
    ASSERT_EQ(manager->readAppPreference(&preference), 0u);
    EXPECT_EQ(preference.m_RetBytes, 30);
    EXPECT_EQ(buffer[19], 'p');
    EXPECT_EQ(buffer[20], 'x');
}

TEST_F(SyncManagerTest, readPositionXMapStaysWithinTheIdArray)
{
    // The third element lies beyond the two entries offered below and serves as a guard: it must
    // still be 0xFFFF afterwards.
    uint32_t ids[3] = {0, 0, 0xFFFF};
    CPositionInfo info = zeroed<CPositionInfo>();
    info.m_FileHandle = openMemos();
    info.m_MaxEntries = 2;
    info.m_pIDs = ids;
    ASSERT_EQ(SyncManager::manager()->readPositionXMap(&info), 0u);
    EXPECT_EQ(info.m_NumRead, 2);
    EXPECT_EQ(ids[0], 0x102u);
    EXPECT_EQ(ids[1], 0x103u);
    EXPECT_EQ(ids[2], 0xFFFFu);
}

TEST_F(SyncManagerTest, callRemoteModuleFillsTheResultBufferOnly)
{
    monitor.setRemoteModuleResult(0, "ABCDEFGH");
    // The parameters begin with a zero byte and so cannot be measured as a C string; m_ParamSize
    // carries their length, all 8 bytes of the array.
    char parameters[8] = "\0\x01";
    char result[8];
    std::memset(result, 'x', sizeof result);
    CCallModuleParams params = zeroed<CCallModuleParams>();
    params.m_Creator = fourCharCode("CORV");
    params.m_Type = fourCharCode("appl");
    params.m_ActionCode = 3;
    params.m_pParam = parameters;
    params.m_ParamSize = sizeof parameters;
    params.m_pResultBuf = result;
    // The module returns eight bytes and the caller has room for four, so "ABCD" is copied, the
    // fifth byte keeps its filler and m_ActualResultSize is 4, the number copied and not the
    // number returned.
    params.m_ResultBufSize = 4;
    ASSERT_EQ(SyncManager::manager()->callRemoteModule(&params), 0u);
    EXPECT_EQ(params.m_ActualResultSize, 4u);
    EXPECT_EQ(params.m_pParam, parameters);
    EXPECT_EQ(params.m_pResultBuf, result);
    EXPECT_EQ(QByteArray(result, 5), QByteArray("ABCDx"));
}

// Every message the manager sends must be one the interface file declares,
// with its argument types, or a real monitor would refuse it.
TEST_F(SyncManagerTest, everyHandheldMethodSpeaksTheInterfaceFile)
{
    SyncManager *m = SyncManager::manager();
    const uint8_t handle = openMemos();
    uint8_t buffer[64] = {};
    uint32_t ids[4] = {};
    uint32_t value = 0;
    uint16_t word = 0;
    int16_t shortValue = 0;
    // Must not be 0: readDBList asks nothing for a count of 0, and the tally at the end would be
    // one message short. It also matches the length of the list array below.
    int32_t count = 2;
    int32_t dateTime = 0;
    QByteArray data;
    CRawRecordInfo record = zeroed<CRawRecordInfo>();
    record.m_FileHandle = handle;
    // The buffers are needed although their content does not matter, because the manager refuses a
    // write with a size but no buffer before it sends anything.
    record.m_pBytes = buffer;
    record.m_TotalBytes = sizeof buffer;
    record.m_RecSize = 8;
    CDbGenInfo block = zeroed<CDbGenInfo>();
    block.m_pBytes = buffer;
    block.m_TotalBytes = sizeof buffer;
    block.m_BytesRead = 4;
    CRawPreferenceInfo preference = zeroed<CRawPreferenceInfo>();
    preference.m_pBytes = buffer;
    preference.m_BufSize = 4;
    CUserIDInfo user = zeroed<CUserIDInfo>();
    CCardInfo card = zeroed<CCardInfo>();
    CDbList list[2];
    CSystemInfo system = zeroed<CSystemInfo>();
    system.m_ProductIdText = buffer;
    system.m_AllocedLen = 8;
    CPositionInfo positions = zeroed<CPositionInfo>();
    positions.m_pIDs = ids;
    positions.m_MaxEntries = 4;
    CNetSyncInfo netSync = zeroed<CNetSyncInfo>();
    CCallModuleParams module = zeroed<CCallModuleParams>();
    CDbCreateDB create = zeroed<CDbCreateDB>();
    SyncProdCompInfoType versions = zeroed<SyncProdCompInfoType>();
    SyncDatabaseInfoType info = zeroed<SyncDatabaseInfoType>();
    SyncFindDbByNameParams byName{kSyncFindDbInfo, 0, "MemoDB"};
    SyncFindDbByTypeCreatorParams byType{kSyncFindDbInfo, 1, fourCharCode("DATA"), fourCharCode("memo")};
    SyncReadOpenDbInfoParams openInfo{kSyncFindDbInfo, handle};
    monitor.resetCounts();

    int sent = 0;
    // Takes the result code and ignores it. What counts is that each call sends one message with
    // the declared argument types; whether the fake can carry it out, such as deleting a database
    // it does not have, is of no interest here. A new handheld method belongs in this list.
    auto call = [&](uint32_t) { ++sent; };
    call(m->addLogEntry("entry"));
    call(m->readUserID(&user));
    call(m->writeUserID(&user));
    call(m->readSingleCardInfo(&card));
    call(m->readDBList(0, 0, 1, list, &count));
    call(m->registerConduit(&value));
    call(m->unRegisterConduit(1));
    call(m->readSystemInfo(&system));
    call(m->closeDBEx(handle, 0));
    call(m->getDBRecordCount(handle, &word));
    call(m->readRecordByIndex(&record));
    call(m->readRecordById(&record));
    call(m->readNextModifiedRec(&record));
    call(m->readNextRecInCategory(&record));
    call(m->readNextModifiedRecInCategory(&record));
    call(m->readResRecordByIndex(&record, 1));
    call(m->writeRec(&record));
    call(m->writeResourceRec(&record));
    call(m->deleteRec(&record));
    call(m->deleteResourceRec(&record));
    call(m->deleteAllResourceRec(handle));
    call(m->resetSyncFlags(handle));
    call(m->purgeAllRecs(handle));
    call(m->purgeDeletedRecs(handle));
    call(m->resetRecordIndex(handle));
    call(m->purgeAllRecsInCategory(handle, 1));
    call(m->changeCategory(handle, 1, 2));
    call(m->createDB(&create));
    call(m->deleteDB("Gone"));
    call(m->readDBAppInfoBlock(handle, &block));
    call(m->readDBSortInfoBlock(handle, &block));
    call(m->writeDBAppInfoBlock(handle, &block));
    call(m->writeDBSortInfoBlock(handle, &block));
    call(m->readAppPreference(&preference));
    call(m->writeAppPreference(&preference));
    call(m->readSysDateTime(&dateTime));
    call(m->writeSysDateTime(dateTime));
    call(m->rebootSystem());
    call(m->readPositionXMap(&positions));
    call(m->readNetSyncInfo(&netSync));
    call(m->writeNetSyncInfo(&netSync));
    call(m->callRemoteModule(&module));
    call(m->readFeature(fourCharCode("psys"), 11, &value));
    call(m->getHHOSVersion(&word));
    call(m->readProdCompInfo(&versions));
    call(m->maxRemoteRecSize(&value));
    call(m->findDbByName(&byName, &info));
    call(m->findDbByTypeCreator(&byType, &info));
    call(m->readOpenDbInfo(&openInfo, &info));
    call(m->dmReadRecordByIndex(handle, 0, &value, 0, 8, &data, &value, &shortValue, &shortValue));
    call(m->dmReadRecordById(handle, 0x102, &word, 0, 8, &data, &value, &shortValue, &shortValue));
    call(m->dmReadResource(handle, 0, 0, 8, &data, &value, &word, &value));
    // The reads above used this variable for their output, so it is set back to 0 before
    // dmWriteRecord gets a pointer to it.
    value = 0;
    call(m->dmWriteRecord(handle, "body", 0, &value, 0, 1, 0));
    call(m->dmWriteResource(handle, "body", fourCharCode("tAIN"), 1000, 0));
    call(m->closeDB(handle));
    // Its result is not passed on to the counting lambda, so its message is added to the tally by
    // hand.
    m->setupSpecialPIMInfoDict();
    ++sent;

    EXPECT_EQ(monitor.totalCount(), sent) << "one message per handheld method";
    EXPECT_EQ(monitor.signatureMismatches(), QStringList());
}

// The name has 11 characters and the buffer is said to hold 4. "Tung" is copied, the next byte
// stays as it was, and m_ProdIdLength reports the full 11, so a caller must not take it as the
// number of bytes it may read from its buffer.
TEST_F(SyncManagerTest, readSystemInfoCopiesWithinTheCallerBuffer)
{
    monitor.setSystemInfo(0x05403000, 7, "Tungsten T5");
    uint8_t productId[8];
    std::memset(productId, 'x', sizeof productId);
    CSystemInfo info = zeroed<CSystemInfo>();
    info.m_ProductIdText = productId;
    info.m_AllocedLen = 4;
    ASSERT_EQ(SyncManager::manager()->readSystemInfo(&info), 0u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(productId), 5), QByteArray("Tungx"));
    EXPECT_EQ(info.m_ProdIdLength, 11);
    EXPECT_EQ(info.m_RomSoftVersion, 0x05403000u);
    EXPECT_EQ(info.m_LocalId, 7u);
}

// Three lengths differ: 16 bytes asked for, 10 stored and room for 4. m_RetBytes tells what the
// preference holds, 10, while the copy stops at the buffer's 4.
TEST_F(SyncManagerTest, readAppPreferenceCopiesTheReturnedBytes)
{
    monitor.setPreference({fourCharCode("memo"), 1, 3, true, QByteArray("prefbytes!")});
    uint8_t buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    CRawPreferenceInfo info = zeroed<CRawPreferenceInfo>();
    info.m_Creator = fourCharCode("memo");
    info.m_PrefId = 1;
    info.m_BackedUp = 1;
    info.m_ReqBytes = 16;
    info.m_BufSize = 4;
    info.m_pBytes = buffer;
    ASSERT_EQ(SyncManager::manager()->readAppPreference(&info), 0u);
    EXPECT_EQ(info.m_Version, 3);
    EXPECT_EQ(info.m_RetBytes, 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 5), QByteArray("prefx"));

    // The structure still holds the version 3 and length 10 of the read before. A preference that
    // is not found must set both to 0.
    info.m_PrefId = 9;
    EXPECT_EQ(SyncManager::manager()->readAppPreference(&info), kSyncErrNotFound);
    EXPECT_EQ(info.m_RetBytes, 0);
    EXPECT_EQ(info.m_Version, 0);
}

TEST_F(SyncManagerTest, yieldCyclesTicklesTheHandheldAtMostEvery300Ticks)
{
    // The test clock moves only when told to, so the intervals are exact and the test does not
    // wait. It is installed before the manager is made, so the manager does not start from the
    // real time.
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    SyncManager *manager = SyncManager::manager();
    monitor.resetCounts();
    // One tick per pass, 900 passes: a tickle falls due once in 300 ticks, which makes 3. The
    // other 897 calls must send nothing at all.
    for (int tick = 0; tick < 900; ++tick) {
        clock.advanceTicks(1);
        ASSERT_EQ(manager->yieldCycles(0), 0u);
    }
    EXPECT_EQ(monitor.count("tickleDevice"), 3);
    EXPECT_EQ(monitor.totalCount(), 3);
}

TEST_F(OtherProcessTest, yieldCyclesNeverTicklesWithoutAConnection)
{
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    SyncManager *manager = SyncManager::manager();
    // 700 ticks would be enough for two tickles if there were a connection.
    for (int tick = 0; tick < 700; ++tick) {
        clock.advanceTicks(1);
        ASSERT_EQ(manager->yieldCycles(0), 0u);
    }
    EXPECT_EQ(monitor.totalCount(), 0);
}

TEST_F(SyncManagerTest, aLockHeldElsewhereAnswersNoConnectionAfterTheTimeOut)
{
    Kx::Timing::ScopedScale fast(0.001); // 15 seconds become 15 milliseconds
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openMemos();
    monitor.resetCounts();
    // Makes a tickle due. Without this yieldCycles would have nothing to send, and so no reason to
    // wait for the lock.
    clock.advanceTicks(300);
    // Held by this thread until the end of the test body, so both calls in the other thread run
    // into the time-out. Everything that needs the lock for itself, such as opening the database,
    // has to come before this.
    std::unique_lock held(manager->mLock());
    std::thread other([&] {
        CRawRecordInfo info = zeroed<CRawRecordInfo>();
        info.m_FileHandle = handle;
        EXPECT_EQ(manager->readRecordByIndex(&info), kSyncErrNoConnection);
        EXPECT_EQ(manager->yieldCycles(0), kSyncErrNoConnection) << "the keep-alive needs the lock";
    });
    other.join();
    EXPECT_EQ(monitor.totalCount(), 0);
}

TEST_F(SyncManagerTest, secondCallerWaitsForTheFirstToFinish)
{
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openMemos();
    // The fake will keep back its answer to this one message, which holds the first call in its
    // middle for as long as the test needs.
    monitor.hangOn("getDBRecordCount:rNumRecs:");
    uint16_t count = 0;
    std::thread first([&] { EXPECT_EQ(manager->getDBRecordCount(handle, &count), 0u); });
    // Waits until the message has really reached the monitor. Trying the lock earlier could
    // succeed just because the thread had not started its call.
    while (!monitor.isHanging())
        std::this_thread::yield();
    // The call lock is held while the first message is on its way.
    EXPECT_FALSE(manager->mLock().try_lock());
    monitor.releaseHang();
    first.join();
    EXPECT_EQ(count, 2);
    // After the join the call is over, so the lock must be free again. It is unlocked by hand
    // because try_lock has taken it.
    ASSERT_TRUE(manager->mLock().try_lock());
    manager->mLock().unlock();
}

// The monitor as a process of its own, so it can really go away.
class DyingMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
    }
    // Releases the manager before the process is killed, as in the other fixture. The state is
    // checked first because a test may already have made the monitor exit.
    void TearDown() override
    {
        SyncManager::releaseManager();
        if (mMonitor.state() != QProcess::NotRunning) {
            mMonitor.kill();
            mMonitor.waitForFinished();
        }
    }
    // Returns once the process has printed "ready", so that the first call does not arrive before
    // the monitor can answer. If it stays silent for 10 seconds, its error output becomes the
    // failure message.
    void startMonitor(const QStringList &arguments)
    {
        mMonitor.start(QStringLiteral(FAKE_MONITOR_PROCESS), arguments);
        ASSERT_TRUE(mMonitor.waitForStarted());
        ASSERT_TRUE(mMonitor.waitForReadyRead(10000)) << qPrintable(mMonitor.readAllStandardError());
        ASSERT_EQ(mMonitor.readLine().trimmed(), QByteArray("ready"));
    }

    Kx::ScopedMainBundle mIdentity{
        Kx::Bundle::withIdentity(QString::fromLatin1(kConduitorIdentifier), QStringLiteral("Conduitor"))};
    QProcess mMonitor;
};

TEST_F(DyingMonitorTest, aMonitorDyingDuringACallRaisesAClearErrorAndFreesTheLock)
{
    // The monitor answers the open normally and exits when the first read by index reaches it, so
    // the connection is lost while a call is waiting for its answer.
    startMonitor({QStringLiteral("--exit-on"), QStringLiteral("readRecordByIndex:data:outRecordInfo:")});
    SyncManager *manager = SyncManager::manager();
    uint8_t handle = 0;
    ASSERT_EQ(manager->openDB("MemoDB", &handle, 0x80), 0u);
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = handle;
    // The method throws, with the name of the message in the text. The lock has to be given back
    // on this path as well, or each later call would wait for its time-out; that is tried right
    // after.
    try {
        manager->readRecordByIndex(&info);
        ADD_FAILURE() << "no error although the monitor died";
    } catch (const KxMonitorConnectionError &error) {
        EXPECT_NE(std::string(error.what()).find("readRecordByIndex"), std::string::npos) << error.what();
    }
    ASSERT_TRUE(manager->mLock().try_lock()) << "the call lock stayed held";
    manager->mLock().unlock();
    EXPECT_TRUE(mMonitor.waitForFinished());
    // Tells the exit that was asked for from a crash of the monitor, which would also have raised
    // the error above.
    EXPECT_EQ(mMonitor.exitCode(), FakeMonitor::kExitedOnRequest);

    // The kit's C function answers a code instead of throwing into C code.
    EXPECT_EQ(SyncReadRecordByIndex(&info), kSyncErrNoConnection);
}

// A database of 100 records that all differ, for the read-ahead.
FakeMonitor::Database recordsDatabase(int count = 100)
{
    FakeMonitor::Database db;
    db.name = "RecordsDB";
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("recs");
    // Id, attributes, category, length and letter all follow from the index, so a mixed-up answer
    // shows. Index 3 has id 0x1003, attributes 0x40, category 3 and 23 bytes of 'D'. The longest
    // of the 100 bodies has 119 bytes and fits the usual 200-byte buffer.
    for (int i = 0; i < count; ++i)
        db.records << FakeMonitor::Record{uint32_t(0x1000 + i), uint8_t(i % 2 ? 0x40 : 0), int16_t(i % 16),
                                          QByteArray(20 + i, char('A' + i % 26))};
    return db;
}

// What a conduit sees of one read by index: the code, the record and the
// whole caller buffer.
struct IndexRead {
    uint32_t result = 0;
    // The whole record as wire bytes, so that two reads can be compared in one step and a
    // difference in any field carried there counts.
    QByteArray record;
    QByteArray buffer;
    bool operator==(const IndexRead &) const = default;
};

// Used by the test library to print a failed comparison. The buffer is left out, so two reads that
// look the same in the output differ in their buffers.
std::ostream &operator<<(std::ostream &out, const IndexRead &read)
{
    return out << "result " << std::hex << read.result << " record " << read.record.toHex().constData();
}

class ReadAheadTest : public SyncManagerTest
{
protected:
    // The names under which the monitor counts the two ways to read by index. Comparing their
    // counts shows whether a read was sent alone, came in a batch or was answered from what was
    // already there.
    static constexpr const char *kSingle = "readRecordByIndex:data:outRecordInfo:";
    static constexpr const char *kBatch = "readRecordsByIndex:count:data:index:";

    // Adds its database before the base class starts the monitor, which then serves this one and
    // the memos.
    void SetUp() override
    {
        monitor.addDatabase(recordsDatabase());
        SyncManagerTest::SetUp();
    }

    // How the manager learns the number of records before the first read, if at all. When it knows
    // the number a batch can end at the last record; otherwise the handheld's first failure marks
    // the end.
    enum class Count { FromRecordCount, FromDatabaseInfo, NotAsked };
    uint8_t openRecords(Count count = Count::FromRecordCount)
    {
        SyncManager *manager = SyncManager::manager();
        uint8_t handle = 0;
        EXPECT_EQ(manager->openDB("RecordsDB", &handle, 0x80), 0u);
        if (count == Count::FromRecordCount) {
            uint16_t records = 0;
            EXPECT_EQ(manager->getDBRecordCount(handle, &records), 0u);
        } else if (count == Count::FromDatabaseInfo) {
            SyncReadOpenDbInfoParams params{kSyncFindDbSizes, handle};
            SyncDatabaseInfoType info = zeroed<SyncDatabaseInfoType>();
            EXPECT_EQ(manager->readOpenDbInfo(&params, &info), 0u);
            EXPECT_EQ(info.dwNumRecords, 100u);
        }
        return handle;
    }

    // Each read gets a fresh record and a buffer full of '~', so bytes the manager should have
    // left alone take part in the comparison too. The record's buffer pointer is checked
    // separately and must come back unchanged.
    static IndexRead read(uint8_t handle, uint16_t index, uint16_t totalBytes = 200)
    {
        QByteArray buffer(totalBytes, '~');
        CRawRecordInfo info = zeroed<CRawRecordInfo>();
        info.m_FileHandle = handle;
        info.m_RecIndex = index;
        info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
        info.m_TotalBytes = totalBytes;
        const uint32_t result = SyncManager::manager()->readRecordByIndex(&info);
        EXPECT_EQ(info.m_pBytes, reinterpret_cast<uint8_t *>(buffer.data()));
        return {result, KitLayout::toWire(info), buffer};
    }

    // The answers of reads one at a time (backwards, so none follows the
    // one before), then the messages and handheld reads forgotten.
    QList<IndexRead> singleAnswers(uint8_t handle, int count)
    {
        QList<IndexRead> answers(count);
        for (int i = count - 1; i >= 0; --i)
            answers[i] = read(handle, uint16_t(i));
        EXPECT_EQ(monitor.count(kBatch), 0) << "backward reads were batched";
        monitor.resetCounts();
        // Marks the end of the fake's list of reads, so newIndexReads can skip the ones made here.
        mReadsBefore = monitor.indexReads().size();
        return answers;
    }

    // The indexes at which the handheld itself read records since the mark, those inside a batch
    // included. The message counts alone could not show a record that was read twice or skipped.
    QList<uint16_t> newIndexReads() const { return monitor.indexReads().mid(mReadsBefore); }

    // Both ends are included. The counter is wider than the indexes so that a last index of 0xFFFF
    // ends the loop instead of wrapping round to 0.
    static QList<uint16_t> range(uint16_t first, uint16_t last)
    {
        QList<uint16_t> indexes;
        for (uint32_t i = first; i <= last; ++i)
            indexes << uint16_t(i);
        return indexes;
    }

    qsizetype mReadsBefore = 0;
};

TEST_F(ReadAheadTest, readsInOrderComeInBatchesWithTheSameAnswers)
{
    for (const Count count : {Count::FromRecordCount, Count::FromDatabaseInfo}) {
        SCOPED_TRACE(count == Count::FromRecordCount ? "record count" : "database information");
        const uint8_t handle = openRecords(count);
        const QList<IndexRead> expected = singleAnswers(handle, 100);
        for (uint16_t i = 0; i < 100; ++i)
            ASSERT_EQ(read(handle, i), expected[i]) << "index " << i;
        // One read, then the rest of the known count: 64 and the 35 left.
        EXPECT_EQ(monitor.count(kSingle), 1);
        EXPECT_EQ(monitor.count(kBatch), 2);
        EXPECT_EQ(newIndexReads(), range(0, 99)) << "the handheld saw other reads than the conduit's";
        // The next pass must start from a fresh open, with the count learned its own way. The
        // reset that follows matters as well: singleAnswers expects no batch so far, and the two
        // of this pass would still be counted.
        SyncManager::manager()->closeDB(handle);
        monitor.resetCounts();
    }
    EXPECT_TRUE(monitor.signatureMismatches().isEmpty()) << qPrintable(monitor.signatureMismatches().join(", "));
}

TEST_F(ReadAheadTest, withoutARecordCountTheEndIsFoundByTheHandheld)
{
    const uint8_t handle = openRecords(Count::NotAsked);
    // One more than there are records: index 100 is the first that fails, and that failure has to
    // look the same whether it came alone or in a batch.
    const QList<IndexRead> expected = singleAnswers(handle, 101);
    ASSERT_EQ(expected[100].result, kSyncErrNotFound);
    for (uint16_t i = 0; i <= 100; ++i)
        ASSERT_EQ(read(handle, i), expected[i]) << "index " << i;
    EXPECT_EQ(newIndexReads(), range(0, 100)) << "reads went on past the first failure";
}

TEST_F(ReadAheadTest, aConduitReusingItsRecordIsStillBatched)
{
    const uint8_t handle = openRecords();
    const QList<IndexRead> expected = singleAnswers(handle, 20);
    // One buffer for all 20 reads. The comparison still works because each record is one byte
    // longer than the one before: it covers the old body completely, and the '~' after it has not
    // been touched yet.
    QByteArray buffer(200, '~');
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = handle;
    info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
    info.m_TotalBytes = 200;
    for (uint16_t i = 0; i < 20; ++i) {
        info.m_RecIndex = i; // the rest is what the read before left there
        ASSERT_EQ(SyncManager::manager()->readRecordByIndex(&info), 0u);
        EXPECT_EQ(KitLayout::toWire(info), expected[i].record) << "index " << i;
        EXPECT_EQ(buffer, expected[i].buffer) << "index " << i;
    }
    EXPECT_EQ(monitor.count(kSingle), 1);
    EXPECT_EQ(monitor.count(kBatch), 1);
}

// A batch is asked for when a read takes the next index with the same buffer size as the read
// before. Each case breaks one of these conditions on every step; in the last one the indexes do
// follow each other, but the sizes do not match.
TEST_F(ReadAheadTest, readsOutOfOrderGoOneByOne)
{
    const struct {
        const char *what;
        QList<QPair<uint16_t, uint16_t>> reads; // index, m_TotalBytes
    } cases[] = {
        {"every other record", {{0, 200}, {2, 200}, {4, 200}, {6, 200}}},
        {"the same record again", {{3, 200}, {3, 200}, {3, 200}}},
        {"backwards", {{9, 200}, {8, 200}, {7, 200}}},
        {"another buffer size each time", {{0, 200}, {1, 100}, {2, 50}, {3, 25}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t handle = openRecords();
        monitor.resetCounts();
        for (const auto &[index, totalBytes] : c.reads)
            read(handle, index, totalBytes);
        EXPECT_EQ(monitor.count(kBatch), 0);
        EXPECT_EQ(monitor.count(kSingle), c.reads.size());
        SyncManager::manager()->closeDB(handle);
    }
}

TEST_F(ReadAheadTest, aJumpDropsWhatWasReadAheadAndStartsAgain)
{
    const uint8_t handle = openRecords();
    const QList<IndexRead> expected = singleAnswers(handle, 40);
    for (const uint16_t index : {0, 1, 2, 30, 31, 32, 5})
        ASSERT_EQ(read(handle, index), expected[index]) << "index " << index;
    // 0 alone, 1..64 in one (the 100 records are counted), 30 alone,
    // 31..94 in one, 5 alone.
    EXPECT_EQ(monitor.count(kSingle), 3);
    EXPECT_EQ(monitor.count(kBatch), 2);
    // Index 5 appears twice: it was part of the batch 1 to 64, but that was dropped at the jump to
    // 30, so the handheld has to read it again.
    EXPECT_EQ(newIndexReads(), range(0, 64) + QList<uint16_t>{30} + range(31, 94) + QList<uint16_t>{5});
}

// Whatever else the conduit asks for between two reads, the next read goes
// to the handheld, so it sees what that call may have changed.
TEST_F(ReadAheadTest, anyOtherCallDropsWhatWasReadAhead)
{
    uint8_t buffer[64] = {};
    const std::pair<const char *, std::function<void(SyncManager &, uint8_t)>> calls[] = {
        {"writeRec",
         [&](SyncManager &m, uint8_t handle) {
             uint8_t body[] = "changed";
             CRawRecordInfo info = zeroed<CRawRecordInfo>();
             info.m_FileHandle = handle;
             info.m_RecId = 0x1000 + 3;
             info.m_pBytes = body;
             // Seven bytes, without the terminating zero. The id given above belongs to index 3,
             // the very record read after the call, so an answer kept from before would show the
             // old body.
             info.m_RecSize = 7;
             EXPECT_EQ(m.writeRec(&info), 0u);
         }},
        {"deleteRec",
         [&](SyncManager &m, uint8_t handle) {
             CRawRecordInfo info = zeroed<CRawRecordInfo>();
             info.m_FileHandle = handle;
             info.m_RecId = 0x1000 + 1;
             m.deleteRec(&info);
         }},
        {"readRecordById",
         [&](SyncManager &m, uint8_t handle) {
             CRawRecordInfo info = zeroed<CRawRecordInfo>();
             info.m_FileHandle = handle;
             info.m_RecId = 0x1000 + 7;
             info.m_pBytes = buffer;
             info.m_TotalBytes = sizeof buffer;
             EXPECT_EQ(m.readRecordById(&info), 0u);
         }},
        {"readDBAppInfoBlock",
         [&](SyncManager &m, uint8_t handle) {
             CDbGenInfo info = zeroed<CDbGenInfo>();
             info.m_pBytes = buffer;
             info.m_TotalBytes = sizeof buffer;
             m.readDBAppInfoBlock(handle, &info);
         }},
        {"addLogEntry", [](SyncManager &m, uint8_t) { EXPECT_EQ(m.addLogEntry("log"), 0u); }},
        {"resetSyncFlags", [](SyncManager &m, uint8_t handle) { m.resetSyncFlags(handle); }},
        {"purgeDeletedRecs", [](SyncManager &m, uint8_t handle) { m.purgeDeletedRecs(handle); }},
        {"getDBRecordCount",
         [](SyncManager &m, uint8_t handle) {
             uint16_t count = 0;
             m.getDBRecordCount(handle, &count);
         }},
        {"changeCategory", [](SyncManager &m, uint8_t handle) { m.changeCategory(handle, 1, 2); }},
    };
    // The calls run one after the other on the same database, so later ones find the changes of
    // earlier ones. For this reason the content is checked for writeRec alone, and the others are
    // judged by the messages.
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        const uint8_t handle = openRecords();
        // The read of index 1 brings a batch that already contains index 3. Without these reads
        // there would be nothing to drop.
        for (const uint16_t index : {0, 1, 2})
            ASSERT_EQ(read(handle, index).result, 0u);
        call(*SyncManager::manager(), handle);
        monitor.resetCounts();
        const qsizetype readsBefore = monitor.indexReads().size();
        const IndexRead afterCall = read(handle, 3);
        EXPECT_EQ(monitor.count(kSingle), 1) << "the read after the call was not sent";
        EXPECT_EQ(monitor.count(kBatch), 0);
        EXPECT_EQ(monitor.indexReads().mid(readsBefore), QList<uint16_t>{3});
        // Seven new bytes and then the filler: the read brought the written record and not the
        // 23-byte body that had been fetched ahead.
        if (std::strcmp(name, "writeRec") == 0) {
            EXPECT_EQ(afterCall.buffer.left(8), QByteArray("changed~"));
            EXPECT_EQ(fromWire<CRawRecordInfo>(afterCall.record).m_RecSize, 7u);
        }
        SyncManager::manager()->closeDB(handle);
    }
}

TEST_F(ReadAheadTest, theCancelBitSendsEveryLaterReadToTheMonitor)
{
    SyncManager *manager = SyncManager::manager();
    const uint8_t handle = openRecords();
    monitor.resetCounts();
    for (const uint16_t index : {0, 1, 2})
        ASSERT_EQ(read(handle, index).result, 0u);
    ASSERT_EQ(monitor.count(kBatch), 1);
    // The conduit host sets the bit and tells the monitor, which from then
    // on answers every read with the cancel.
    manager->setStatusBits(1);
    monitor.failRecordRead(0, kSyncErrCancelled, true);
    for (const uint16_t index : {3, 4, 5, 6})
        EXPECT_EQ(read(handle, index).result, kSyncErrCancelled) << "index " << index;
    // The first read and the four after the cancel each went out alone; no second batch may be
    // tried while the bit is set.
    EXPECT_EQ(monitor.count(kSingle), 1 + 4);
    EXPECT_EQ(monitor.count(kBatch), 1);
}

TEST_F(ReadAheadTest, aCancelInTheMiddleOfABatchAnswersAsSingleReadsWould)
{
    const uint8_t handle = openRecords();
    // The failure holds for index 5 and the ones above it, so the backward reads see the same
    // border as the forward ones.
    monitor.failRecordRead(5, kSyncErrCancelled, true);
    const QList<IndexRead> expected = singleAnswers(handle, 12);
    for (uint16_t i = 0; i < 12; ++i)
        ASSERT_EQ(read(handle, i), expected[i]) << "index " << i;
    // 0 alone, 1..5 in one batch that stops at the cancel, then one by one.
    EXPECT_EQ(monitor.count(kBatch), 1);
    EXPECT_EQ(monitor.count(kSingle), 1 + 7);
    // Index 5 is there twice. The cancel that ended the batch is not handed on from it; the
    // conduit's own read of 5 goes to the monitor again, and so do 6 to 11, seven single reads in
    // all.
    EXPECT_EQ(newIndexReads(), range(0, 5) + range(5, 11));
}

TEST_F(ReadAheadTest, anErrorInTheMiddleOfABatchIsAnsweredWhereItHappened)
{
    const uint8_t handle = openRecords();
    // Unlike the cancel, this failure concerns index 4 alone. The batch's own answer for it is
    // used, so each index reaches the handheld just once and reading goes on at 5.
    monitor.failRecordRead(4, kSyncErrSystem);
    const QList<IndexRead> expected = singleAnswers(handle, 100);
    ASSERT_EQ(expected[4].result, kSyncErrSystem);
    ASSERT_EQ(fromWire<CRawRecordInfo>(expected[4].record).m_RecSize, 0u);
    for (uint16_t i = 0; i < 100; ++i)
        ASSERT_EQ(read(handle, i), expected[i]) << "index " << i;
    EXPECT_EQ(newIndexReads(), range(0, 99)) << "a record was read twice or skipped";
}

TEST_F(ReadAheadTest, aMonitorRefusingTheBatchIsReadOneByOne)
{
    // The refusal comes at index 1, the first read that would start a batch. The manager must read
    // that record singly within the same call, so the conduit does not see the refusal, and then
    // keep to single reads.
    monitor.failWith(kBatch, kSyncErrBadParameter);
    const uint8_t handle = openRecords();
    const QList<IndexRead> expected = singleAnswers(handle, 10);
    for (uint16_t i = 0; i < 10; ++i)
        ASSERT_EQ(read(handle, i), expected[i]) << "index " << i;
    EXPECT_EQ(monitor.count(kSingle), 10);
    EXPECT_EQ(monitor.count(kBatch), 1) << "asked again after a refusal";
    // The refused batch read no records, so each index still shows up once.
    EXPECT_EQ(newIndexReads(), range(0, 9));
}

} // namespace

// A monitor without the combined call gets the separate ones, and the
// answers are those calls' answers.
TEST_F(SyncManagerTest, openingWithTheInformationAnswersAsTheSeparateCalls)
{
    SyncManager *sync = SyncManager::manager();
    SyncManager::OpenedDatabase opened;
    // The third argument is the room for each block, here far more than the 40 bytes there are.
    // The result is that of the open itself; the later steps have their own codes in the
    // structure, so a failed block read need not look like a failed open.
    ASSERT_EQ(sync->openDBReadingInfo("MemoDB", 0x80, 0xFFFE, &opened), 0u);
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 1);
    EXPECT_EQ(monitor.count("readOpenDbInfo:data:"), 1);
    EXPECT_EQ(monitor.count("readDBAppInfoBlock:inInfo:data:outInfo:"), 1);
    EXPECT_EQ(monitor.count("readDBSortInfoBlock:inInfo:data:outInfo:"), 0) << "the memos have no sort block";
    EXPECT_EQ(opened.infoResult, 0u);
    EXPECT_EQ(opened.info.dwNumRecords, 2u);
    // Says whether the block was read at all, apart from whether that went well. For the sort
    // block it stays false, so its result and bytes carry no answer.
    EXPECT_TRUE(opened.appInfo.read);
    EXPECT_EQ(opened.appInfo.result, 0u);
    EXPECT_EQ(opened.appInfo.bytes, QByteArray(40, 'a'));
    EXPECT_FALSE(opened.sortInfo.read);
    EXPECT_EQ(sync->closeDB(opened.handle), 0u);

    SyncManager::OpenedDatabase missing;
    EXPECT_NE(sync->openDBReadingInfo("NoSuchDB", 0x80, 0xFFFE, &missing), 0u);
    EXPECT_EQ(monitor.count("readOpenDbInfo:data:"), 1) << "nothing is read of a database that did not open";
    EXPECT_FALSE(missing.appInfo.read);

    // A block cut to the caller's capacity, as the block read would cut it.
    SyncManager::OpenedDatabase small;
    // With room for 16 of the 40 bytes the call still succeeds and gives the first 16.
    ASSERT_EQ(sync->openDBReadingInfo("MemoDB", 0x80, 16, &small), 0u);
    EXPECT_EQ(small.appInfo.bytes, QByteArray(16, 'a'));
    EXPECT_EQ(sync->closeDB(small.handle), 0u);
}
