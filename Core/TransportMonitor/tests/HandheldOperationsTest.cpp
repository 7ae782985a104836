/*
 * Exercises the monitor controller's sync operations against a simulated handheld and checks the
 * return codes, the decoded replies and the requests that really went out. Except in the
 * no-session test, openSession starts the monitor and the simulator, and the test then calls the
 * controller directly. Records cross that boundary as wire-format byte arrays, which recordInfo
 * builds and fromWire decodes. What reached the handheld is read from the simulator's transcript,
 * what the monitor said from the captured log. Handles are valid only within an open session, and
 * request counts have to be taken before the calls they are compared with.
 */
#include "MonitorFixture.h"

#include "BusNames.h"
#include "ConvertPilotLinkError.h"
#include "DesktopLink.h"
#include "KitRecordLayout.h"
#include "SyncErrorCodes.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

// Clears the whole object, padding included, so fields a test does not set are zero on the wire. T
// must be a plain record that may be overwritten bytewise; the cast to void pointer tells the
// compiler that this is meant.
template <typename T>
T zeroed()
{
    T record;
    std::memset(static_cast<void *>(&record), 0, sizeof record);
    return record;
}

template <typename T>
T fromWire(const QByteArray &bytes)
{
    // Starting from a zeroed record means that a field the decoder leaves alone compares as zero
    // and not as stray memory.
    T record = zeroed<T>();
    KitLayout::fromWire(&bytes, record);
    return record;
}

// Reads use totalBytes as the most they want back, writes use size as the body's length. The
// default 0xFFFF is the largest 16-bit value, so a plain read is not cut; recordInfo(handle,
// index, 0, 100) asks for at most 100 bytes, and recordInfo(handle, 0, 0, 0, 300) describes a new
// 300-byte record with ID 0.
QByteArray recordInfo(uint8_t handle, uint16_t index, uint32_t id = 0, uint16_t totalBytes = 0xFFFF, uint32_t size = 0)
{
    CRawRecordInfo r = zeroed<CRawRecordInfo>();
    r.m_FileHandle = handle;
    r.m_RecIndex = index;
    r.m_RecId = id;
    r.m_TotalBytes = totalBytes;
    r.m_RecSize = size;
    return KitLayout::toWire(r);
}

constexpr uint8_t kReadWrite = 0xC0;

} // namespace

class HandheldOperationsTest : public MonitorFixture
{
protected:
    // Returns once the link has a port and the Conduitor script has run. The ASSERT leaves only
    // this helper: after a failed wait the test is marked as failed, but its body goes on.
    void openSession(const QStringList &handheldArguments = {})
    {
        startMonitor();
        startHandheld(handheldArguments);
        ASSERT_TRUE(waitForSession());
    }
    // openDB fills a 32-bit handle while the record calls take 8 bits, hence the narrowing. EXPECT
    // is used because ASSERT cannot return from a function that has a result.
    uint8_t openMemo()
    {
        uint32_t handle = 0;
        EXPECT_EQ(mController->openDB("MemoDB", kReadWrite, handle), 0u);
        return static_cast<uint8_t>(handle);
    }
};

TEST_F(HandheldOperationsTest, withoutSessionEveryOperationAnswersNoConnection)
{
    startMonitor();
    TransportMonitorController &c = *mController;
    QByteArray data, list;
    Kx::OptionalData out;
    uint32_t value = 0;
    uint16_t shortValue = 0;
    int32_t count = 5;
    // The name does double duty: it labels a failure and forms the log text looked for, such as
    // "closeDB error: device not open". A new entry must therefore use the name the controller
    // logs.
    const std::pair<const char *, std::function<uint32_t()>> operations[] = {
        {"readUserID", [&] { return c.readUserID({}, data); }},
        {"readRecordByIndex", [&] { return c.readRecordByIndex(recordInfo(1, 0), data, out); }},
        {"openDB", [&] { return c.openDB("MemoDB", kReadWrite, value); }},
        {"closeDB", [&] { return c.closeDB(1); }},
        {"deleteDB", [&] { return c.deleteDB(0, "MemoDB"); }},
        {"readDBList", [&] { return c.readDBList(0, 0, 1, count, list); }},
        {"readFeature", [&] { return c.readFeature(0x70737973, 11, value); }},
        {"findDbByName", [&] { return c.findDbByName({}, "MemoDB", out); }},
        {"getDBRecordCount", [&] { return c.getDBRecordCount(1, shortValue); }},
        {"addLogEntry", [&] { return c.addLogEntry("text"); }},
        {"rebootSystem", [&] { return c.rebootSystem(); }},
    };
    for (const auto &[name, operation] : operations) {
        EXPECT_EQ(operation(), kSyncErrNoConnection) << name;
        EXPECT_TRUE(logContains(QStringLiteral("%1 error: device not open").arg(QLatin1String(name)))) << name;
    }
    // Kept out of the table because this call fills its output although it fails.
    EXPECT_EQ(c.readProdCompInfo(out), kSyncErrNoConnection);
    ASSERT_TRUE(out.has_value()) << "the compatibility record goes back even without a session";
    EXPECT_EQ(out->size(), 16);

    // Registering a conduit needs no handheld: it answers 0 here, and the first ID given out is 1.
    uint32_t conduitId = 0;
    EXPECT_EQ(c.registerConduit(conduitId), 0u);
    EXPECT_EQ(conduitId, 1u);
    EXPECT_EQ(c.unRegisterConduit(1), 0u);
}

TEST_F(HandheldOperationsTest, afterCancelRecordCallsStopButCloseStillGoesOut)
{
    openSession();
    const uint8_t handle = openMemo();
    mController->cancelSync();
    // The transcript keeps growing, so its length now marks the boundary: mid(requestsBefore)
    // further down yields just the requests sent after the cancel, which must be the single close.
    const qsizetype requestsBefore = transcriptFunctions(QStringLiteral("request")).size();
    QByteArray data;
    Kx::OptionalData out;
    EXPECT_EQ(mController->readRecordByIndex(recordInfo(handle, 0), data, out), kSyncErrCancelled);
    EXPECT_EQ(mController->writeRec(recordInfo(handle, 0, 0, 0, 3), "abc", out), kSyncErrCancelled);
    EXPECT_EQ(transcriptFunctions(QStringLiteral("request")).size(), requestsBefore);
    EXPECT_EQ(mController->closeDB(handle), 0u);
    EXPECT_EQ(transcriptFunctions(QStringLiteral("request")).mid(requestsBefore), QStringList{QStringLiteral("0x19")});
}

TEST_F(HandheldOperationsTest, recordReadIsCutToTotalBytesButReportsTheWholeSize)
{
    openSession();
    const uint8_t handle = openMemo();
    const QByteArray body(300, 'r');
    Kx::OptionalData written;
    // ID 0 asks for a new record; the ID the handheld chose comes back in the written record info.
    ASSERT_EQ(mController->writeRec(recordInfo(handle, 0, 0, 0, 300), body, written), 0u);
    ASSERT_TRUE(written.has_value());
    const CRawRecordInfo writtenInfo = fromWire<CRawRecordInfo>(*written);
    EXPECT_NE(writtenInfo.m_RecId, 0u) << "a new record takes the handheld's ID";

    uint16_t count = 0;
    ASSERT_EQ(mController->getDBRecordCount(handle, count), 0u);
    int found = -1;
    // The write tells the new record's ID but not its position, so the indexes are walked until
    // the ID matches. With a limit of 100 the match must bring 100 bytes of data while m_RecSize
    // still says 300.
    for (uint16_t index = 0; index < count && found < 0; ++index) {
        QByteArray data;
        Kx::OptionalData out;
        ASSERT_EQ(mController->readRecordByIndex(recordInfo(handle, index, 0, 100), data, out), 0u);
        const CRawRecordInfo info = fromWire<CRawRecordInfo>(*out);
        if (info.m_RecId == writtenInfo.m_RecId) {
            found = index;
            EXPECT_EQ(data, body.left(100));
            EXPECT_EQ(info.m_RecSize, 300u);
        }
    }
    EXPECT_GE(found, 0) << "the written record was not found";

    QByteArray positions;
    CPositionInfo position = zeroed<CPositionInfo>();
    position.m_FileHandle = handle;
    // Three entries of four bytes each give the 12 bytes expected below. The IDs are big-endian,
    // and the first must be that of the record at index 0.
    position.m_MaxEntries = 3;
    ASSERT_EQ(mController->readPositionXMap(KitLayout::toWire(position), positions), 0u);
    ASSERT_EQ(positions.size(), 12);
    QByteArray data;
    Kx::OptionalData out;
    ASSERT_EQ(mController->readRecordByIndex(recordInfo(handle, 0), data, out), 0u);
    EXPECT_EQ(qFromBigEndian<quint32>(positions.constData()), fromWire<CRawRecordInfo>(*out).m_RecId);
}

TEST_F(HandheldOperationsTest, databaseListIsCutAtTheRequestedCount)
{
    openSession();
    // count goes in as the room available and comes back as the number of entries delivered. Room
    // for 3 of the 5 databases gives 3 entries of 78 bytes, 234 in all, together with
    // kSyncErrNotFound; a list that fits answers 0.
    int32_t count = 3;
    QByteArray list;
    EXPECT_EQ(mController->readDBList(0, 0, 1, count, list), kSyncErrNotFound);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list.size(), 3 * 78);

    count = 5000;
    EXPECT_EQ(mController->readDBList(0, 0, 1, count, list), 0u);
    EXPECT_EQ(count, 5) << "the simulated handheld holds five RAM databases";
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromLatin1(fromWire<CDbList>(list.mid(i * 78, 78)).m_Name);
    EXPECT_TRUE(names.contains(QStringLiteral("MemoDB"))) << qPrintable(names.join(QLatin1Char(',')));
}

TEST_F(HandheldOperationsTest, handheldErrorsBecomeKitCodes)
{
    // Each --fail pair names a function code and the error the simulator answers it with, so the
    // failures come from the handheld's side and pass through the real reply handling.
    openSession({QStringLiteral("--fail"), QStringLiteral("0x17=5"), QStringLiteral("--fail"), QStringLiteral("0x2c=5"),
                 QStringLiteral("--fail"), QStringLiteral("0x37=4")});
    // Starts at 7 so that the 0 expected afterwards proves openDB cleared it.
    uint32_t handle = 7;
    EXPECT_EQ(mController->openDB("MemoDB", kReadWrite, handle), kSyncErrNotFound) << "-301 with handheld error 5";
    EXPECT_EQ(handle, 0u);
    // PI_ERR_DLP_PALMOS by itself says only that the handheld answered with an error. The
    // conversion runs directly after the failed openDB, with the same port, and must reach the
    // same kit code.
    EXPECT_EQ(ConvertPilotLinkError(PI_ERR_DLP_PALMOS, false, mController->pilotLinkPortID()), kSyncErrNotFound);
    // Answers that look odd but callers rely on them.
    EXPECT_EQ(mController->changeCategory(1, 2, 3), static_cast<uint32_t>(PI_ERR_DLP_PALMOS)) << "unconverted";
    CNetSyncInfo net = zeroed<CNetSyncInfo>();
    std::strcpy(net.m_HostName, "desk");
    EXPECT_EQ(mController->writeNetSyncInfo(KitLayout::toWire(net)), static_cast<uint32_t>(PI_ERR_DLP_PALMOS));
    EXPECT_EQ(mController->deleteDB(0, "NoSuchDB"), 0u) << "a refused delete answers success";
    Kx::OptionalData out;
    EXPECT_EQ(mController->readNetSyncInfo({}, out), 0u);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 476);
}

TEST_F(HandheldOperationsTest, findAndSystemQueriesDecodeTheReplies)
{
    openSession();
    SyncFindDbByNameParams params = zeroed<SyncFindDbByNameParams>();
    params.bOptFlags = kSyncFindDbInfo | kSyncFindDbSizes;
    Kx::OptionalData out;
    EXPECT_EQ(mController->findDbByName(KitLayout::toWire(params), "MemoDB", out), 0u);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 114);
    const SyncDatabaseInfoType info = fromWire<SyncDatabaseInfoType>(*out);
    EXPECT_STREQ(info.baseInfo.m_Name, "MemoDB");
    EXPECT_EQ(info.baseInfo.m_Creator, 0x6D656D6Fu); // 'memo'
    EXPECT_GT(info.dwNumRecords, 0u);
    // Passes the out left filled by the successful search, so only the return code tells that
    // nothing was found.
    EXPECT_EQ(mController->findDbByName(KitLayout::toWire(params), "NoSuchDB", out), kSyncErrNotFound);

    uint32_t rom = 0, locale = 0;
    uint16_t length = 0;
    QByteArray name;
    EXPECT_EQ(mController->readSystemInfo(4, rom, locale, length, name), 0u);
    EXPECT_NE(rom, 0u);
    EXPECT_LE(name.size(), 4) << "the product ID is cut to the caller's room";
    uint16_t minor = 0;
    // The ROM version holds the major number in its top byte and the minor in the next four bits:
    // 0x04103000 gives 4 and 1. The major is the return value, the minor comes through the
    // argument.
    EXPECT_EQ(mController->getHHOSVersion(minor), (rom >> 24) & 0xFF);
    EXPECT_EQ(minor, (rom >> 20) & 0x0F);

    QByteArray user;
    ASSERT_EQ(mController->readUserID({}, user), 0u);
    ASSERT_EQ(user.size(), 156);
    const CUserIDInfo info2 = fromWire<CUserIDInfo>(user);
    EXPECT_GT(info2.m_NameLength, 0);
    // Read, write, read again: if the two date conversions were not exact inverses, for instance
    // off by a time zone, the second read would show a shifted date.
    EXPECT_EQ(mController->writeUserID(user), 0u) << "writing back what was read";
    QByteArray again;
    ASSERT_EQ(mController->readUserID({}, again), 0u);
    EXPECT_EQ(fromWire<CUserIDInfo>(again).m_LastSyncDate, info2.m_LastSyncDate) << "the round trip moved the date";
}

TEST_F(HandheldOperationsTest, questionsWhoseAnswersHoldForTheSessionReachTheHandheldOnce)
{
    openSession();
    // Counts how often a function code occurs among the requests in the transcript so far. Opening
    // the session sends requests of its own, so the checks work with differences from a count
    // taken beforehand.
    const auto requests = [this](const char *function) {
        return int(transcriptFunctions(QStringLiteral("request")).count(QLatin1String(function)));
    };
    const int systemBefore = requests("0x12");
    const int featuresBefore = requests("0x38");

    uint32_t rom = 0, locale = 0, value = 0, again = 0;
    uint16_t length = 0, minor = 0;
    QByteArray name;
    Kx::OptionalData versions;
    // Two rounds of three calls that all draw on the system information, six in total, may cost
    // one 0x12 request. Asking each of them twice shows that they share the kept answer.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mController->readSystemInfo(32, rom, locale, length, name), 0u);
        ASSERT_EQ(mController->readProdCompInfo(versions), 0u);
        mController->getHHOSVersion(minor);
    }
    EXPECT_EQ(requests("0x12") - systemBefore, 1) << "system information read again";

    // The encoding feature was read when the session opened; a missing
    // feature's error is the handheld's own and holds as well.
    ASSERT_EQ(mController->readFeature(0x70737973, 11, value), 0u);
    // The error is stored in a variable, not compared with a fixed code, because the point is that
    // the second, unsent question repeats it exactly.
    const uint32_t missing = mController->readFeature(0x5A5A5A5A, 1, again);
    EXPECT_NE(missing, 0u);
    EXPECT_EQ(mController->readFeature(0x5A5A5A5A, 1, again), missing) << "the kept error is the same code";
    EXPECT_EQ(requests("0x38") - featuresBefore, 1) << "only the missing feature went out, once";

    int32_t count = 200;
    QByteArray first, second;
    ASSERT_EQ(mController->readDBList(0, 0, 1, count, first), 0u);
    // Counted after the first listing, since one listing may take several 0x16 requests; the
    // second must add none. count is reset to 200 before each call because the call overwrites it.
    const int listRequests = requests("0x16");
    count = 200;
    ASSERT_EQ(mController->readDBList(0, 0, 1, count, second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(requests("0x16"), listRequests) << "the unchanged list was asked again";

    // A call that may change a database makes the next listing ask again.
    mController->sessionAnswers().beforeCall(Kx::memberForSelector(QStringLiteral("deleteDB:name:")));
    count = 200;
    ASSERT_EQ(mController->readDBList(0, 0, 1, count, second), 0u);
    EXPECT_GT(requests("0x16"), listRequests);
    EXPECT_EQ(second, first);
    // Code run on the handheld may change anything.
    mController->sessionAnswers().beforeCall(
        Kx::memberForSelector(QStringLiteral("callRemoteModule:inData:outRec:outData:")));
    // Remote code also invalidates the system information, which the announced deletion was not
    // tested for, so the total since the start goes from 1 to 2.
    ASSERT_EQ(mController->readSystemInfo(32, rom, locale, length, name), 0u);
    EXPECT_EQ(requests("0x12") - systemBefore, 2);
}

TEST_F(HandheldOperationsTest, conduitorProgramSyncsThroughTheCInterface)
{
    // Has to come before openSession, because the monitor launches whatever script lies in the
    // Conduitor folder when the handheld connects.
    useConduitorProgram(QStringLiteral(MONITOR_SYNC_PROGRAM), {QStringLiteral("Note from the end-to-end test")});
    openSession();
    // The handheld's files are examined only after its process has ended. A timeout or crash gives
    // -1, and the ASSERT then prints the program's own step report.
    const int exitCode = waitForHandheldExit();
    QFile output(mDir.filePath(QStringLiteral("conduitor.out")));
    output.open(QIODevice::ReadOnly);
    const QByteArray steps = output.readAll();
    ASSERT_EQ(exitCode, 0) << steps.constData();
    EXPECT_FALSE(steps.contains("FAILED")) << steps.constData();
    EXPECT_TRUE(steps.contains("ok stopSync")) << steps.constData();

    QFile memo(mHandheldDir + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(memo.readAll().contains("Note from the end-to-end test")) << "the written record is not in the file";
    QFile profile(mHandheldDir + QStringLiteral("/profile.plist"));
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(profile.readAll().contains("305419896")) << "the user record's last sync PC was not written";
}

TEST_F(HandheldOperationsTest, partialReadsSayWhetherMoreRemains)
{
    openSession({QStringLiteral("--dlp"), QStringLiteral("1.4")});
    const uint8_t handle = openMemo();
    // Bytes count 0 to 255 and then 0 to 43, so a slice taken at a wrong offset differs from the
    // expected one; a single repeated byte would hide that.
    QByteArray body(300, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i);
    uint32_t id = 0;
    // id is 0 on entry to ask for a new record and holds the handheld's ID afterwards. The 2 is
    // the category, which the partial read has to report.
    ASSERT_EQ(mController->dmWriteRecord(handle, body, 0x80, id, 0, 2, 0), 0u);
    ASSERT_NE(id, 0u) << "a new record takes the handheld's ID";

    TransportMonitorController::PartialRead part;
    // kSyncErrPartialRead is a status here, not a failure: bytes 0 to 99 of 300 are delivered and
    // more remain. The read from 200 reaches 200 + 100 = 300, the end, and answers 0.
    EXPECT_EQ(mController->dmReadRecordById(handle, id, 0, 100, part), kSyncErrPartialRead);
    EXPECT_EQ(part.data, body.left(100));
    EXPECT_EQ(part.totalSize, 300u);
    EXPECT_EQ(part.category, 2);
    EXPECT_EQ(mController->dmReadRecordById(handle, id, 200, 100, part), 0u);
    EXPECT_EQ(part.data, body.mid(200));

    // Uses the index reported by the read by ID, so both ways of addressing must lead to the same
    // record.
    EXPECT_EQ(mController->dmReadRecordByIndex(handle, part.index, 0, 100, part), kSyncErrPartialRead);
    EXPECT_EQ(part.recordId, id);
    EXPECT_EQ(mController->dmReadRecordByIndex(handle, 0xFFFF, 0, 100, part), kSyncErrNotFound);
    EXPECT_TRUE(part.data.isEmpty()) << "a failed read leaves the outs cleared";
}

TEST_F(HandheldOperationsTest, handheldPasswordNeverReachesTheDebugLog)
{
    // The profile is changed before openSession so that the simulator starts with the known
    // password.
    QFile profile(mHandheldDir + QStringLiteral("/profile.plist"));
    ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
    QByteArray text = profile.readAll();
    profile.close();
    const qsizetype key = text.indexOf("<key>password</key>");
    ASSERT_GE(key, 0);
    const qsizetype open = text.indexOf("<data>", key);
    const qsizetype close = text.indexOf("</data>", open);
    ASSERT_GT(close, open);
    // The 7 is the length of the closing tag, so the replacement spans from the opening tag to the
    // end of the closing one. Plist data is base64.
    text.replace(open, close + 7 - open, "<data>czNjcmV0</data>"); // "s3cret"
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    profile.write(text);
    profile.close();

    openSession();
    QByteArray user;
    ASSERT_EQ(mController->readUserID({}, user), 0u);
    const CUserIDInfo info = fromWire<CUserIDInfo>(user);
    // Shows that the password really crossed the link; without this, its absence from the log
    // would prove nothing.
    EXPECT_EQ(info.m_PasswdLength, 6);
    EXPECT_EQ(QByteArray(info.m_Password, 6), QByteArray("s3cret"));

    // Join the hex of every dump line, so a password split over two lines
    // would show as well.
    QString hexDump;
    for (const QString &line : logLines()) {
        // "00010  xx xx ... xx   text": the offset, then 16 columns of hex.
        if (line.size() > 7 && line.at(5) == QLatin1Char(' ') && line.at(6) == QLatin1Char(' '))
            hexDump += line.mid(7, 49).remove(QLatin1Char(' ')).remove(QStringLiteral("--"));
    }
    // Guards the next check, which an empty string would pass. The hex searched for is the ASCII
    // of the password and has no letters, so the dump's upper or lower case does not matter.
    EXPECT_FALSE(hexDump.isEmpty()) << "no packet dumps were logged";
    EXPECT_FALSE(hexDump.contains(QStringLiteral("733363726574"))) << "the password is in the debug log";
    EXPECT_FALSE(logLines().join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
}
