/*
 * Calls the Sync functions against a fake monitor and checks their results, what they write
 * through their pointers and what reaches the monitor. SetUp gives the fake a database before
 * starting it; a test that reads opens that database and passes the handle to each call. The last
 * test needs no monitor: it lists the symbols of the built library and checks which names it
 * exports.
 */
#include "Bundle.h"
#include "Corvane.h"
#include "FakeMonitor.h"
#include "TestEnvironment.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class SyncFunctionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        FakeMonitor::Database memos;
        memos.name = "MemoDB";
        // The two records differ in id, attributes, category and size, so a test can tell which
        // one came back.
        memos.records << FakeMonitor::Record{0x102, 0x40, 1, QByteArray(300, 'm')}
                      << FakeMonitor::Record{0x103, 0x21, 2, QByteArray(250, 'n')};
        memos.resources << FakeMonitor::Resource{fourCharCode("tAIN"), 1000, QByteArray(64, 'r')};
        monitor.addDatabase(memos);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    }
    void TearDown() override
    {
        // The manager goes first, while the monitor it works with is still running.
        SyncManager::releaseManager();
        monitor.stop();
    }

    uint8_t openMemos()
    {
        uint8_t handle = 0;
        // gtest's fatal assertions need a function returning void, so this one uses EXPECT and the
        // caller goes on after a failed open.
        EXPECT_EQ(SyncOpenDB("MemoDB", 1, &handle, 0x80), 0u);
        return handle;
    }

    Kx::ScopedMainBundle mIdentity{
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"))};
    FakeMonitor monitor;
};

TEST_F(SyncFunctionsTest, readRecordByIndexIntoAShortBufferKeepsTheFullSize)
{
    const uint8_t handle = openMemos();
    uint8_t buffer[100];
    CRawRecordInfo info;
    std::memset(&info, 0, sizeof info);
    info.m_FileHandle = handle;
    info.m_pBytes = buffer;
    info.m_TotalBytes = sizeof buffer;
    ASSERT_EQ(SyncReadRecordByIndex(&info), 0u);
    // The call succeeds although the buffer took 100 of 300 bytes. A caller notices the cut by
    // comparing m_RecSize with m_TotalBytes, unlike the partial reads below, which return
    // kSyncErrPartialRead.
    EXPECT_EQ(info.m_RecSize, 300u);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), sizeof buffer), QByteArray(100, 'm'));
}

TEST_F(SyncFunctionsTest, partialReadsCountWhatCameAndWhatRemains)
{
    const uint8_t handle = openMemos();
    // Index 1 is the record of 250 bytes, and what remains is 250 less the offset and the bytes
    // read: 250 - 200 - 50 = 0 for "last-50". Without a buffer nothing is read, so 250 remain. The
    // result is kSyncErrPartialRead exactly in the rows where something remains.
    struct Row {
        const char *name;
        uint32_t offset, asked;
        bool withBuffer;
        uint32_t result, read, remaining;
    } rows[] = {
        {"first-100", 0, 100, true, kSyncErrPartialRead, 100, 150},
        {"last-50", 200, 100, true, kSyncErrNone, 50, 0},
        {"no-buffer", 0, 100, false, kSyncErrPartialRead, 0, 250},
        // An offset past the end must not wrap the remaining count.
        {"past-the-end", 300, 10, true, kSyncErrNone, 0, 0},
    };
    for (const Row &row : rows) {
        uint8_t buffer[128];
        // The count goes in as the number of bytes asked for and comes out as the number read. The
        // odd start value of remaining shows that it is written even when it ends as 0.
        uint32_t count = row.asked, remaining = 0xDEAD, recordId = 0;
        uint16_t category = 0;
        uint8_t attributes = 0;
        const uint32_t result = SyncDmReadRecordByIndex(handle, 1, &recordId, &category, &attributes, row.offset,
                                                        &count, row.withBuffer ? buffer : nullptr, &remaining);
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(count, row.read) << row.name;
        EXPECT_EQ(remaining, row.remaining) << row.name;
        // The record's id, attributes and category arrive in each row, even where no bytes were
        // read.
        EXPECT_EQ(recordId, 0x103u) << row.name;
        EXPECT_EQ(attributes, 0x21) << row.name;
        EXPECT_EQ(category, 2) << row.name;
    }
}

TEST_F(SyncFunctionsTest, partialReadByIdAndOfAResource)
{
    const uint8_t handle = openMemos();
    uint8_t buffer[64];
    uint32_t count = 10, remaining = 0;
    uint16_t index = 0, category = 0;
    uint8_t attributes = 0;
    EXPECT_EQ(SyncDmReadRecordByID(handle, 0x102, &index, &category, &attributes, 0, &count, buffer, &remaining),
              kSyncErrPartialRead);
    EXPECT_EQ(index, 0);
    // 10 of the 300 bytes were read.
    EXPECT_EQ(remaining, 290u);

    uint32_t type = 0;
    uint16_t resourceId = 0;
    // The previous call used count for its own result, so it is set again. 64 is the full size of
    // the resource, which makes this a complete read with result 0.
    count = 64;
    EXPECT_EQ(SyncDmReadResourceRecordByIndex(handle, 0, &type, &resourceId, 0, &count, buffer, &remaining), 0u);
    EXPECT_EQ(type, fourCharCode("tAIN"));
    EXPECT_EQ(resourceId, 1000);

    // A failed read leaves the count and the buffer alone.
    count = 7;
    std::memset(buffer, 'x', sizeof buffer);
    // The database holds a single resource, so index 5 finds nothing.
    EXPECT_EQ(SyncDmReadResourceRecordByIndex(handle, 5, &type, &resourceId, 0, &count, buffer, &remaining),
              kSyncErrNotFound);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(SyncFunctionsTest, localAndUnsupportedCallsSendNothing)
{
    // Creates the manager before the counts are reset, so that whatever this sends is not charged
    // to the calls below.
    SyncManager::manager();
    monitor.resetCounts();
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(SyncGetAPIVersion(&major, &minor), 0u);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 3u);
    EXPECT_EQ(SyncCallApplication(1, 2, 3), kSyncErrNotSupported);
    EXPECT_EQ(SyncPreSendCmd(), kSyncErrNotSupported);
    EXPECT_EQ(SyncLoopBackTest(nullptr), kSyncErrNotSupported);
    // Converting to host order and back gives the same value whatever the host's byte order is.
    EXPECT_EQ(SyncHostToHHWord(SyncHHToHostWord(0x1234)), 0x1234);
    EXPECT_EQ(SyncGetStatusBits(), 0u);
    EXPECT_EQ(monitor.totalCount(), 0);
}

TEST_F(SyncFunctionsTest, userRecordAndLogEntryReachTheHandheld)
{
    monitor.setUserName("Ada Lovelace", 4711);
    CUserIDInfo user;
    // Cleared first, so the name and id checked below can't be leftovers from the stack.
    std::memset(&user, 0, sizeof user);
    ASSERT_EQ(SyncReadUserID(&user), 0u);
    EXPECT_STREQ(user.m_pName, "Ada Lovelace");
    EXPECT_EQ(user.m_Id, 4711u);
    EXPECT_EQ(SyncAddLogEntry("Memos synchronized"), 0u);
    EXPECT_EQ(monitor.logEntries(), QList<QByteArray>{"Memos synchronized"});
}

TEST(CorvaneLibrary, exportsTheKitAndTheManagersOnly)
{
    QProcess nm;
    // Lists the dynamic symbols, leaves out those the library merely imports and demangles C++
    // names, so they can be matched as they are written in source.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                                    QStringLiteral(CORVANE_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(30000));
    const QString symbols = QString::fromUtf8(nm.readAllStandardOutput());
    ASSERT_FALSE(symbols.isEmpty());
    // A leading space ties a pattern to the start of a name; those without one may match further
    // in, as after "typeinfo for".
    for (const char *exported : {" SyncReadRecordByIndex", " SyncOpenDB", " SyncHostToHHWord",
                                 "SyncDmReadRecordByID(unsigned char", "SyncManager::readRecordByIndex(",
                                 "SyncManager::manager()", "KxSwapCRawRecordInfo(", "StructureFromData<CRawRecordInfo>",
                                 " SafeStringCopy", "typeinfo for KxMonitorConnectionError"})
        EXPECT_TRUE(symbols.contains(QLatin1String(exported))) << "missing: " << exported;
    // Each line is "address type name"; an exported class may take Qt or
    // platform types, but none of their own functions may be exported here.
    for (const QString &line : symbols.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Takes everything from the third field on, since demangled names contain spaces. The
        // check looks at the start of the name alone, so a QString among the parameters of an
        // exported function is accepted.
        const QString name = line.section(QLatin1Char(' '), 2);
        for (const char *internal : {"MonitorConnection::", "SyncManagerHelpers", "KitLayout::", "debugLog",
                                     "setupEncodingWithSyncManager", "StThreadLocker", "QByteArray::", "QString::",
                                     "Kx::", "std::"})
            EXPECT_FALSE(name.startsWith(QLatin1String(internal))) << "exported: " << qPrintable(name);
    }
}

} // namespace
