#include "Bundle.h"
#include "Clock.h"
#include "Corvane.h"
#include "FakeMonitor.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

namespace {

const char *const kConduitorIdentifier = "com.kestrix.corvane.conduitor";

template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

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
    explicit SyncManagerTest(const char *identifier = kConduitorIdentifier)
        : mIdentity(Kx::Bundle::withIdentity(QString::fromLatin1(identifier), QStringLiteral("Test")))
    {
    }

    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.addDatabase(memoDatabase());
        monitor.setFeature(fourCharCode("psys"), 11, 0);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    }

    void TearDown() override
    {
        SyncManager::releaseManager();
        monitor.stop();
    }

    uint8_t openMemos()
    {
        uint8_t handle = 0;
        EXPECT_EQ(SyncManager::manager()->openDB("MemoDB", &handle, 0x80), 0u);
        return handle;
    }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
};

class OtherProcessTest : public SyncManagerTest
{
protected:
    OtherProcessTest() : SyncManagerTest("com.kestrix.corvane.palmos") {}
};

// Collects the debug log's lines while it lives.
class DebugLogCapture
{
public:
    DebugLogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.debuglog.debug=true"));
        sLines().clear();
        mPrevious = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (context.category && std::strcmp(context.category, "corvane.debuglog") == 0)
                sLines() << text;
        });
    }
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

    CRawRecordInfo noBuffer = info;
    noBuffer.m_pBytes = nullptr;
    EXPECT_EQ(manager->readRecordByIndex(&noBuffer), 0u);
}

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

TEST_F(SyncManagerTest, failedReadByIndexClearsTheSize)
{
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = openMemos();
    info.m_RecIndex = 7;
    info.m_RecSize = 55;
    EXPECT_EQ(SyncManager::manager()->readRecordByIndex(&info), kSyncErrNotFound);
    EXPECT_EQ(info.m_RecSize, 0u);
}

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

TEST_F(SyncManagerTest, writesWithoutABufferAreRefusedBeforeSending)
{
    CRawRecordInfo record = zeroed<CRawRecordInfo>();
    record.m_RecSize = 10;
    CRawPreferenceInfo preference = zeroed<CRawPreferenceInfo>();
    preference.m_BufSize = 4;
    SyncManager *manager = SyncManager::manager();
    monitor.resetCounts();
    EXPECT_EQ(manager->writeRec(&record), kSyncErrBadParameter);
    EXPECT_EQ(manager->writeAppPreference(&preference), kSyncErrBadParameter);
    EXPECT_EQ(manager->readRecordByIndex(nullptr), kSyncErrArgMissing);
    EXPECT_EQ(monitor.totalCount(), 0);
}

TEST_F(SyncManagerTest, makingTheManagerSetsUpTheEncodingThroughTheMonitor)
{
    monitor.setSpecialPIMInfo({{QStringLiteral("TreoPhotos"), QVariantList{}}});
    SyncManager::manager();
    EXPECT_EQ(monitor.count("readFeature:wFtrNum:pdwFtrValue:"), 4) << "psys 11, dCJK 2003, psys 21, psys 20";
    EXPECT_EQ(monitor.count("specialPIMInfoDictionary"), 1);
    SyncManager::manager();
    EXPECT_EQ(monitor.count("specialPIMInfoDictionary"), 1) << "set up once per manager";
}

TEST_F(OtherProcessTest, handheldCallsAnswerNoConnectionAndSendNothing)
{
    DebugLogCapture log;
    SyncManager *manager = SyncManager::manager();
    CUserIDInfo user = zeroed<CUserIDInfo>();
    EXPECT_EQ(manager->readUserID(&user), kSyncErrNoConnection);
    uint8_t handle = 0;
    EXPECT_EQ(manager->openDB("MemoDB", &handle, 0x80), kSyncErrNoConnection);
    EXPECT_EQ(manager->yieldCycles(0), 0u);
    EXPECT_EQ(SyncOpenDB("MemoDB", 0, &handle, 0x80), kSyncErrNoConnection);
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    EXPECT_EQ(SyncReadRecordByIndex(&info), kSyncErrNoConnection);
    EXPECT_EQ(monitor.totalCount(), 0);
    ASSERT_FALSE(log.lines().isEmpty());
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("transportProxy called from outside of Conduitor or Archbridge app: com.kestrix.corvane.palmos"));
}

TEST_F(SyncManagerTest, clearStatusBitsKeepsOnlyTheBitsGiven)
{
    struct Row {
        uint32_t set, clear, expected;
    } rows[] = {{1, 0xFFFFFFFF, 1}, {1, 0, 0}, {3, 2, 2}};
    SyncManager *manager = SyncManager::manager();
    for (const Row &row : rows) {
        manager->clearStatusBits(0);
        manager->setStatusBits(row.set);
        manager->clearStatusBits(row.clear);
        EXPECT_EQ(manager->getStatusBits(), row.expected) << "set " << row.set << " clear " << row.clear;
    }
    SyncManager::releaseManager();
    EXPECT_EQ(SyncManager::manager()->getStatusBits(), 0u) << "a new manager starts with no bits";
}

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

TEST_F(SyncManagerTest, readDBListPassesOnlyNegativeCodes)
{
    FakeMonitor::Database tasks;
    tasks.name = "ToDoDB";
    monitor.addDatabase(tasks);
    CDbList list[1];
    int32_t count = 1;
    // The fake answers 0x4003 for a list cut short, as the monitor does.
    EXPECT_EQ(SyncManager::manager()->readDBList(0, 0, 1, list, &count), 0u);
    EXPECT_EQ(count, 1);
}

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
    ASSERT_EQ(manager->readAppPreference(&preference), 0u);
    EXPECT_EQ(preference.m_RetBytes, 30);
    EXPECT_EQ(buffer[19], 'p');
    EXPECT_EQ(buffer[20], 'x');
}

TEST_F(SyncManagerTest, readPositionXMapStaysWithinTheIdArray)
{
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
    int32_t count = 2;
    int32_t dateTime = 0;
    QByteArray data;
    CRawRecordInfo record = zeroed<CRawRecordInfo>();
    record.m_FileHandle = handle;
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
    value = 0;
    call(m->dmWriteRecord(handle, "body", 0, &value, 0, 1, 0));
    call(m->dmWriteResource(handle, "body", fourCharCode("tAIN"), 1000, 0));
    call(m->closeDB(handle));
    m->setupSpecialPIMInfoDict();
    ++sent;

    EXPECT_EQ(monitor.totalCount(), sent) << "one message per handheld method";
    EXPECT_EQ(monitor.signatureMismatches(), QStringList());
}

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

    info.m_PrefId = 9;
    EXPECT_EQ(SyncManager::manager()->readAppPreference(&info), kSyncErrNotFound);
    EXPECT_EQ(info.m_RetBytes, 0);
    EXPECT_EQ(info.m_Version, 0);
}

TEST_F(SyncManagerTest, yieldCyclesTicklesTheHandheldAtMostEvery300Ticks)
{
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    SyncManager *manager = SyncManager::manager();
    monitor.resetCounts();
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
    clock.advanceTicks(300);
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
    monitor.hangOn("getDBRecordCount:rNumRecs:");
    uint16_t count = 0;
    std::thread first([&] { EXPECT_EQ(manager->getDBRecordCount(handle, &count), 0u); });
    while (!monitor.isHanging())
        std::this_thread::yield();
    // The call lock is held while the first message is on its way.
    EXPECT_FALSE(manager->mLock().try_lock());
    monitor.releaseHang();
    first.join();
    EXPECT_EQ(count, 2);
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
    void TearDown() override
    {
        SyncManager::releaseManager();
        if (mMonitor.state() != QProcess::NotRunning) {
            mMonitor.kill();
            mMonitor.waitForFinished();
        }
    }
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
    startMonitor({QStringLiteral("--exit-on"), QStringLiteral("readRecordByIndex:data:outRecordInfo:")});
    SyncManager *manager = SyncManager::manager();
    uint8_t handle = 0;
    ASSERT_EQ(manager->openDB("MemoDB", &handle, 0x80), 0u);
    CRawRecordInfo info = zeroed<CRawRecordInfo>();
    info.m_FileHandle = handle;
    try {
        manager->readRecordByIndex(&info);
        ADD_FAILURE() << "no error although the monitor died";
    } catch (const KxMonitorConnectionError &error) {
        EXPECT_NE(std::string(error.what()).find("readRecordByIndex"), std::string::npos) << error.what();
    }
    ASSERT_TRUE(manager->mLock().try_lock()) << "the call lock stayed held";
    manager->mLock().unlock();
    EXPECT_TRUE(mMonitor.waitForFinished());
    EXPECT_EQ(mMonitor.exitCode(), FakeMonitor::kExitedOnRequest);

    // The kit's C function answers a code instead of throwing into C code.
    EXPECT_EQ(SyncReadRecordByIndex(&info), kSyncErrNoConnection);
}

} // namespace
