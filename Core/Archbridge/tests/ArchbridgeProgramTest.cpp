// Archbridge as its callers meet it: started by the conduit accessor of a
// host, on the test's private bus, beside a stand-in Conduitor.

#include "ArchbridgeTestSupport.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusServer.h"
#include "ConduitServer.h"
#include "FakeMonitor.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "KxArchbridgeLink.h"
#include "KxConduitAccessor.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserManager.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Parses the key=value report that the fixture conduit leaves at the path in
// ARCHBRIDGE_FIXTURE_REPORT. A file that cannot be opened gives an empty map, so a conduit that
// did not run shows up as empty values in the comparisons.
QMap<QString, QString> readReport(const QString &path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The split is at the first equals sign, so a value may hold more of them: "db0=MemoDB
        // card=1" gives the key "db0" and the value "MemoDB card=1". Lines with no key or no
        // equals sign are passed over.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

// Reads a log as UTF-16 and insists on the little-endian byte order mark. A missing file, or one
// in another encoding, gives an empty string, which then fails the caller's search for its text.
QString readSyncLog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The two mark bytes are skipped and the rest is halved into code units, so an odd last byte
    // is dropped: 11 bytes give (11 - 2) / 2 = 4 units.
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return {};
}

// Polls about every 50 ms, because what the tests wait for happens in another process and sends
// this one no signal.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        if (condition())
            return true;
        QThread::msleep(50);
    }
    // One last look after the time is up, so that a condition met during the final sleep still
    // counts.
    return condition();
}

// Asks on the bus whether something serves Archbridge's name, waiting at most half a second. Tests
// use it to show absence as well as presence.
bool archbridgeAnswers()
{
    return Kx::nameAnswers(KxArchbridge::busName(), 500ms);
}

// Fills a fixed-size record field. Clearing it first leaves no stray bytes after the text, and
// copying at most N - 1 characters keeps the final zero, so longer text is cut short but stays
// terminated.
template <size_t N>
void setText(char (&field)[N], const char *text)
{
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// Builds a database entry whose values depend on n, so that entries mixed up on the way would be
// noticed. For n = 2 the flags are 10, the version 5, the index 2 and the record count 14.
CDbList database(const char *name, int32_t n)
{
    CDbList d{};
    d.m_CardNum = 1;
    d.m_DbFlags = uint16_t(0x0008 + n);
    d.m_DbType = kxFourCharCode("DATA");
    setText(d.m_Name, name);
    d.m_Creator = kxFourCharCode("BrCo");
    d.m_Version = uint16_t(3 + n);
    // 70000 does not fit in 16 bits: a field narrowed on the way would come back as 4464.
    d.m_ModNumber = uint32_t(70000 + n);
    d.m_Index = uint16_t(n);
    // The dates have their top bit set, so passing through a signed 32-bit number would turn them
    // negative in the report.
    d.m_CreateDate = 0xB0000001u + uint32_t(n);
    d.m_ModDate = 0xB0000101u;
    d.m_BackupDate = 0xB0000201u;
    d.m_miscFlags = 0x40;
    d.m_RecCount = 12 + n;
    d.m_dwReserved = 0;
    return d;
}

class ArchbridgeProgramTest : public ::testing::Test
{
protected:
    // Archbridge is found by its bus name, so the private bus must be in place before a test looks
    // for it; otherwise the tests would depend on whatever the user's own session bus holds.
    static void SetUpTestSuite() { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()); }

    void SetUp() override
    {
        root = QDir(Kx::Test::homeDir()).filePath(QStringLiteral("archbridge"));
        // Starts from an empty tree, so that conduits and reports of an earlier test cannot be
        // mistaken for this one's.
        QDir(root).removeRecursively();
        const QString support = root + QStringLiteral("/Corvane for Palm OS.app/Contents/SharedSupport");
        standInBundle = support + QStringLiteral("/Stand-in.app");
        const QString standInExecutable =
            ArchbridgeFixtures::makeHostBundle(standInBundle, QStringLiteral("com.kestrix.corvane.Conduitor"));
        ASSERT_FALSE(standInExecutable.isEmpty());
        standIn.start(standInExecutable, {QStringLiteral("300")});
        ASSERT_TRUE(standIn.waitForStarted());

        reportPath = root + QStringLiteral("/report.txt");
        // Both variables must be set before anything starts Archbridge, since a process takes its
        // environment at launch and later changes here would not reach it.
        qputenv("ARCHBRIDGE_FIXTURE_REPORT", QFile::encodeName(reportPath));
        // Archbridge checks every 0.6 s instead of 3; this process keeps its
        // own time-outs.
        qputenv("CORVANE_TIMING_SCALE", "0.2");

        auto bundle = Kx::Bundle::open(standInBundle);
        ASSERT_TRUE(bundle);
        identity.emplace(bundle.value());
        ASSERT_TRUE(KxConduitAccessor::canLaunchCompatiblityApp());
    }

    void TearDown() override
    {
        identity.reset();
        standIn.kill();
        standIn.waitForFinished();
        // Archbridge leaves by itself once no host of this user runs (another
        // test's stand-in may keep it a little longer; it serves only this
        // test's bus).
        waitFor([] { return !archbridgeAnswers(); }, 10s);
    }

    // Installs the bundle fixture under the test's own root. It uses EXPECT because the fatal
    // ASSERT macros need a function that returns void; a failed copy is reported here and the path
    // is returned all the same.
    QString installBridge(const QString &name, uint32_t creator = kxFourCharCode("BrCo"))
    {
        const QString path = root + QStringLiteral("/Conduits/") + name;
        ConduitFixtures::Information information;
        information.creator = creator;
        information.name = name.toLatin1();
        information.wantsUI = 1;
        EXPECT_TRUE(ArchbridgeFixtures::installBridgeBundle(path, information));
        return path;
    }

    // Pins this process to normal speed although SetUp puts 0.2 in the environment. The scale is
    // meant for the Archbridge that is started, while the calls made from here need their full
    // time-outs.
    Kx::Timing::ScopedScale ownTiming{1.0};
    QString root;
    QString standInBundle;
    QString reportPath;
    QProcess standIn;
    std::optional<Kx::ScopedMainBundle> identity;
};

// A single-file conduit goes through the hand-off to Archbridge, and its name, creator and flags
// are then read through the accessor.
TEST_F(ArchbridgeProgramTest, fragmentWithItsOwnWindowIsHandedOffAndRuns)
{
    ConduitFixtures::Information information;
    information.creator = kxFourCharCode("BrFr");
    information.name = "Bridge Fragment";
    information.wantsUI = 1;
    const QString path = root + QStringLiteral("/Conduits/Bridge Fragment.so");
    ASSERT_TRUE(ArchbridgeFixtures::installBridgeFragment(path, information));

    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    EXPECT_TRUE(accessor->loadedFromCompatibilityApp());
    EXPECT_TRUE(archbridgeAnswers());
    EXPECT_EQ(accessor->name().toStdString(), "Fixture Bridge Fragment");
    EXPECT_EQ(accessor->creatorID(), kxFourCharCode("BrFr"));
    EXPECT_TRUE(accessor->wantsUI());

    CSyncProperties properties{};
    properties.m_Creator = kxFourCharCode("BrFr");
    // 5150 and the first device 6 come from this fixture. The record went in with a first device
    // of 0, so both values show that the conduit ran and that its change travelled back.
    EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &properties), 5150);
    EXPECT_EQ(properties.m_FirstDevice, 6);
}

// Every field crosses to the conduit in Archbridge and what it changed
// comes back; the conduit's handheld call reaches the monitor.
TEST_F(ArchbridgeProgramTest, recordReachesTheConduitIntactAndItsChangesComeBack)
{
    FakeMonitor monitor;
    ASSERT_TRUE(monitor.start());
    // The user is made current and the preferences are written to disk before the conduit is
    // loaded, because Archbridge is a separate process and cannot see what this one holds in
    // memory.
    UserManager *users = UserManager::defaultManager();
    ASSERT_EQ(users->addUser(QStringLiteral("Ada Lovelace")), 0);
    uint32_t userID = 0;
    ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada Lovelace"), &userID), 0);
    users->setCurrentPalmUserID(userID);
    users->writePreferences();
    const QString path = installBridge(QStringLiteral("Bridge.bundle"));
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor) << "a bundle Archbridge alone can load is handed off";
    EXPECT_TRUE(accessor->loadedFromCompatibilityApp());
    EXPECT_EQ(accessor->name().toStdString(), "Fixture Bridge");

    CDbList a = database("MemoDB", 0);
    CDbList b = database("ToDoDB", 1);
    CDbList c = database("DatebookDB", 2);
    // Both pointer arrays end in a null entry. The count set below is 3, the number of databases;
    // the two names are not part of it.
    CDbList *databases[] = {&a, &b, &c, nullptr};
    char memo[] = "MemoDB";
    char todo[] = "ToDoDB";
    char *names[] = {memo, todo, nullptr};

    CSyncProperties p{};
    p.m_SyncType = 3;
    setText(p.m_PathName, "/home/ada/Palm/Users/Ada/");
    setText(p.m_LocalName, "Memos");
    setText(p.m_UserName, "Ada Lovelace");
    p.m_RemoteName = names;
    p.m_RemoteDbList = databases;
    p.m_nRemoteCount = 3;
    p.m_Creator = kxFourCharCode("BrCo");
    p.m_CardNo = 1;
    p.m_DbType = kxFourCharCode("DATA");
    p.m_AppInfoSize = 512;
    p.m_SortInfoSize = 256;
    p.m_FirstDevice = 2;
    p.m_Connection = 2;
    setText(p.m_Registry, "Software\\Kestrix");
    // The top bit is set here too. The report must show 2147483649, which a signed conversion
    // would turn into a negative number.
    p.m_hKey = 0x80000001u;
    p.m_dwReserved = 77;

    EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &p), 4242);
    // The conduit raised the sync type from 3 to 4 and the first device from 2 to 5. The user
    // name, which it left alone, has to survive the same round trip.
    EXPECT_EQ(p.m_SyncType, 4);
    EXPECT_EQ(p.m_FirstDevice, 5);
    // Addresses mean nothing in another process, so the arrays cross by content. The caller must
    // still find its own pointers in the record afterwards, since it goes on using the arrays.
    EXPECT_EQ(p.m_RemoteDbList, databases) << "the caller's pointers are put back";
    EXPECT_EQ(p.m_RemoteName, names);
    EXPECT_EQ(std::string(p.m_UserName), "Ada Lovelace");

    const auto report = readReport(reportPath);
    // What the conduit saw, as text. Four-character codes appear in hexadecimal: "BrCo" is
    // 4272436f and "DATA" is 44415441. The third entry has n = 2, hence the creation date
    // 0xB0000003 and the 14 records.
    const QMap<QString, QString> expected{
        {QStringLiteral("syncType"), QStringLiteral("3")},
        {QStringLiteral("path"), QStringLiteral("/home/ada/Palm/Users/Ada/")},
        {QStringLiteral("localName"), QStringLiteral("Memos")},
        {QStringLiteral("userName"), QStringLiteral("Ada Lovelace")},
        {QStringLiteral("remoteCount"), QStringLiteral("3")},
        {QStringLiteral("creator"), QStringLiteral("4272436f")},
        {QStringLiteral("cardNo"), QStringLiteral("1")},
        {QStringLiteral("dbType"), QStringLiteral("44415441")},
        {QStringLiteral("appInfoSize"), QStringLiteral("512")},
        {QStringLiteral("sortInfoSize"), QStringLiteral("256")},
        {QStringLiteral("firstDevice"), QStringLiteral("2")},
        {QStringLiteral("connection"), QStringLiteral("2")},
        {QStringLiteral("registry"), QStringLiteral("Software\\Kestrix")},
        {QStringLiteral("hKey"), QString::number(0x80000001u)},
        {QStringLiteral("reserved"), QStringLiteral("77")},
        {QStringLiteral("dbList"), QStringLiteral("yes")},
        {QStringLiteral("db0"), QStringLiteral("MemoDB card=1 flags=8 type=44415441 creator=4272436f version=3 mod=70000 index=0")},
        {QStringLiteral("db2dates"), QStringLiteral("%1 %2 %3 misc=64 records=14 reserved=0")
                                         .arg(0xB0000003u).arg(0xB0000101u).arg(0xB0000201u)},
        {QStringLiteral("names"), QStringLiteral("MemoDB,ToDoDB")},
        {QStringLiteral("readUserID"), QStringLiteral("0")},
    };
    // A key absent from the report reads as an empty string and fails under its own name, so one
    // run lists every field that went wrong.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(report.value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    // The count is a minimum: the test needs proof that the conduit's call arrived at the monitor,
    // not an exact number of calls.
    EXPECT_GE(monitor.count("readUserID:"), 1);
    QString logPath;
    ASSERT_EQ(users->copyPathToLogString(userID, &logPath), 0);
    EXPECT_TRUE(readSyncLog(logPath).contains(QLatin1String("Fixture Bridge ran"))) << logPath.toStdString();
}

// Shows how the record count, the database list and the names relate when they disagree. The list
// must hold as many entries as the count says, while the names are passed on whatever the count
// is.
TEST_F(ArchbridgeProgramTest, databaseListsAndNames)
{
    const QString path = installBridge(QStringLiteral("Lists.bundle"));
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    CDbList a = database("MemoDB", 0);
    CDbList b = database("ToDoDB", 1);
    char memo[] = "MemoDB";
    char address[] = "AddressDB";
    char *twoNames[] = {memo, address, nullptr};
    struct Case {
        const char *what;
        std::vector<CDbList *> databases;
        int32_t count;
        char **names;
        const char *remoteCount;
        const char *dbList;
        // The expected text of the report, as opposed to the names handed in above; "none" stands
        // for no name list at all.
        const char *names_;
    } cases[] = {
        // 156 bytes for a count of 3: no list, a count of 0.
        {"three pointers, the middle one null", {&a, nullptr, &b}, 3, nullptr, "0", "no", "none"},
        {"two databases named, one present", {&a}, 1, twoNames, "1", "yes", "MemoDB,AddressDB"},
        {"no names", {}, 0, nullptr, "0", "no", "none"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same accessor serves all the cases, so the old report is removed first. Otherwise a
        // call that wrote nothing would be judged by the report of the case before it.
        QFile::remove(reportPath);
        CSyncProperties p{};
        // In the first case two entries of 78 bytes make 156, but three would need 234. The list
        // is dropped and the count set to 0, so the conduit does not read past what it was given.
        p.m_nRemoteCount = c.count;
        // An empty vector is passed as a plain null pointer, because what data() answers for one
        // is unspecified.
        p.m_RemoteDbList = c.databases.empty() ? nullptr : c.databases.data();
        p.m_RemoteName = c.names;
        EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &p), 4242);
        const auto report = readReport(reportPath);
        EXPECT_EQ(report.value(QStringLiteral("remoteCount")).toStdString(), c.remoteCount);
        EXPECT_EQ(report.value(QStringLiteral("dbList")).toStdString(), c.dbList);
        EXPECT_EQ(report.value(QStringLiteral("names")).toStdString(), c.names_);
        EXPECT_EQ(QString::number(p.m_nRemoteCount).toStdString(), c.remoteCount)
            << "the count comes back as the conduit got it";
    }
}

// Straight on the bus, as a person with a bus tool would call it.
TEST_F(ArchbridgeProgramTest, answersOnTheBusByPath)
{
    // No accessor is involved here, so the test has to start Archbridge itself and wait until it
    // answers.
    ASSERT_TRUE(KxArchbridge::launchAndWait(10s));
    const QString bus = KxArchbridge::busName();
    const QString interface = KxArchbridge::interfaceName();

    ConduitFixtures::Information information;
    information.creator = kxFourCharCode("FrGm");
    const QString fragment = root + QStringLiteral("/Conduits/Fixture Fragment Conduit.so");
    ASSERT_TRUE(ArchbridgeFixtures::installFragmentFrom(QStringLiteral(CFW_FRAGMENT_FILE), fragment, information));
    Kx::BusReply reply = Kx::callMember(bus, interface, QStringLiteral("GetConduitName"), {fragment}, 20s);
    ASSERT_TRUE(reply) << reply.errorString().toStdString();
    // The reply carries a flag before the text, since a D-Bus string cannot be null. True with a
    // text is a name; false means there is none.
    EXPECT_TRUE(reply.value<bool>(0));
    EXPECT_EQ(reply.value<QString>(1).toStdString(), "Fixture Fragment Conduit.so");

    // Nil stays apart from "".
    reply = Kx::callMember(bus, interface, QStringLiteral("GetConduitName"), {root + QStringLiteral("/none.so")}, 20s);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply.value<bool>(0));
    const auto proxy = KxArchbridgeProxy::connect(5s);
    ASSERT_TRUE(proxy);
    // The proxy turns the false flag back into a null string, which callers can tell from an empty
    // one with isNull().
    EXPECT_TRUE(proxy->getConduitName(root + QStringLiteral("/none.so")).isNull());
    EXPECT_EQ(proxy->getNextSyncDescription(root + QStringLiteral("/none.so"), 1, 0, root).isNull(), true);

    // 200 bytes of list for a count of 3: no list and a count of 0.
    const QString path = installBridge(QStringLiteral("Direct.bundle"));
    CSyncProperties p{};
    p.m_nRemoteCount = 3;
    // A caller on the bus sends the record as bytes, in the form with four-byte enumerated fields.
    // The count of 3 is inside those bytes and the list travels as a separate argument.
    const QByteArray image = KxEncodeCSyncProperties(p, KxSyncPropertiesForm::FourByteEnums);
    // Three entries of 78 bytes would take 234, so the 200 bytes sent cannot be a list of three.
    // The conduit still runs and answers 4242.
    reply = Kx::callMember(bus, interface, QStringLiteral("OpenConduitSyncPropertiesDbListDbNameListOutData"),
                           {path, image, QByteArray(200, 'x'), false, QVariant::fromValue(QList<QByteArray>())}, 30s);
    ASSERT_TRUE(reply) << reply.errorString().toStdString();
    EXPECT_EQ(reply.value<int32_t>(0), 4242);
    const auto report = readReport(reportPath);
    EXPECT_EQ(report.value(QStringLiteral("remoteCount")).toStdString(), "0");
    EXPECT_EQ(report.value(QStringLiteral("dbList")).toStdString(), "no");
    const Kx::OptionalData out = Kx::optionalDataFromBus(reply.arguments().value(1));
    ASSERT_TRUE(out);
    // The record comes back at its full fixed size even though the list was dropped.
    EXPECT_EQ(out->size(), kCSyncPropertiesSize1076);
}

TEST_F(ArchbridgeProgramTest, powerPCCodeIsRefusedWithALogLine)
{
    // Logging is switched on and written to disk before Archbridge starts, so that the new process
    // finds the setting when it reads the preferences.
    UserManager::defaultManager()->setLogging(true, false);
    UserManager::defaultManager()->writePreferences();
    ASSERT_TRUE(KxArchbridge::launchAndWait(10s));

    // A big-endian ELF file for machine 20.
    QByteArray header("\x7F" "ELF\x01\x02\x01", 7);
    // Seven bytes and eleven zeros make 18, the offset of the machine field. Its two bytes need an
    // explicit length because the first is zero and would end a C string at once; 0x0014 is 20.
    header += QByteArray(11, '\0');
    header += QByteArray("\x00\x14", 2);
    const QString path = root + QStringLiteral("/Conduits/PowerPC.so");
    ASSERT_TRUE(ArchbridgeFixtures::writeExecutable(path, header));
    const auto proxy = KxArchbridgeProxy::connect(5s);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->loadConduitAtPath(path));

    const QString line = path + QStringLiteral(": PowerPC code cannot run on this system");
    QString log;
    // Gathers every log of that name under the test's home, hidden folders included, so that the
    // test does not depend on which folder the line was written to.
    QDirIterator files(Kx::Test::homeDir(), {QStringLiteral("CorvaneLog.txt")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(file.readAll());
    }
    EXPECT_TRUE(log.contains(line)) << log.toStdString();

    // Refused in this process too, with no hand-off.
    EXPECT_FALSE(KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow));
}

TEST_F(ArchbridgeProgramTest, otherProgramsNeverStartIt)
{
    identity.emplace(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.test.other"), QStringLiteral("Other")));
    const QString path = installBridge(QStringLiteral("Unhosted.bundle"));
    EXPECT_FALSE(KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow));
    // With LoadNow the failure shows at once as no accessor. With Deferred an accessor is made
    // anyway and the failure shows on use, as -1 and a null name.
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::Deferred);
    CSyncProperties p{};
    EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &p), -1);
    EXPECT_TRUE(accessor->name().isNull());
    EXPECT_FALSE(archbridgeAnswers());
}

TEST_F(ArchbridgeProgramTest, quitsOnceNoHostRuns)
{
    ASSERT_TRUE(KxArchbridge::launchAndWait(10s));
    QThread::msleep(1000);
    EXPECT_TRUE(archbridgeAnswers()) << "a host runs: Archbridge stays";
    standIn.kill();
    standIn.waitForFinished();
    // One check of 0.6 s, with room for a loaded machine (and for another
    // test's stand-in ending).
    EXPECT_TRUE(waitFor([] { return !archbridgeAnswers(); }, 10s));
}

// A forwarded call that fails or times out reaches the accessor's caller:
// an Archbridge of the test's own that loads everything and then answers
// errors, or nothing.
TEST_F(ArchbridgeProgramTest, aFailedForwardedCallReachesTheCaller)
{
    // Takes Archbridge's bus name before the accessor is made, so the hand-off meets this server.
    // It answers on a thread of its own because the test's thread blocks in the calls.
    Kx::BusServer fake(KxArchbridge::busName());
    ASSERT_TRUE(fake.serveOnOwnThread([](const QDBusMessage &call) {
        // Loading has to succeed, or no accessor would be made and the later calls could not be
        // tried.
        if (call.member() == QLatin1String("LoadConduitAtPath") || call.member() == QLatin1String("IsLoaded"))
            return call.createReply(QVariantList{true});
        if (call.member() == QLatin1String("GetConduitInformationForPath"))
            QThread::msleep(7000);
        // Reached by the other members at once and by the information call after seven seconds. By
        // then the accessor has given up, so that call ends as a time-out and not as a remote
        // error.
        return call.createErrorReply(QStringLiteral("com.kestrix.test.Failed"), QStringLiteral("no such luck"));
    }));
    const QString path = installBridge(QStringLiteral("Failing.bundle"));
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->loadedFromCompatibilityApp());
    // The failure arrives as an exception, so a normal return is what fails the test. The error
    // kind is checked too, since callers tell a refused call from a silent one by it.
    try {
        (void)accessor->name();
        ADD_FAILURE() << "no error reached the caller";
    } catch (const KxArchbridgeError &error) {
        EXPECT_EQ(error.error(), Kx::BusCallError::RemoteError);
    }
    try {
        (void)accessor->info();
        ADD_FAILURE() << "no time-out reached the caller";
    } catch (const KxArchbridgeError &error) {
        EXPECT_EQ(error.error(), Kx::BusCallError::TimedOut);
    }
    fake.stop();
}

// An answered record longer than 1076 bytes zero-fills the caller's record
// (its two pointers put back); a shorter one replaces only what it holds.
TEST_F(ArchbridgeProgramTest, answeredRecordsOfOtherSizes)
{
    // Atomic because the test sets it while the server's thread reads it. It is declared before
    // the server and so outlives it.
    std::atomic<int> answerSize{0};
    Kx::BusServer fake(KxArchbridge::busName());
    ASSERT_TRUE(fake.serveOnOwnThread([&answerSize](const QDBusMessage &call) {
        if (call.member() != QLatin1String("OpenConduitSyncPropertiesDbListDbNameListOutData"))
            return call.createReply(QVariantList{true});
        // Sync type 9 in the first enumerated field, the rest zero.
        QByteArray answer(answerSize, '\0');
        // The first field is a four-byte big-endian number, so its low byte is at index 3: 00 00
        // 00 09 reads as 9.
        if (answer.size() >= 4)
            answer[3] = 9;
        return call.createReply(QVariantList{QVariant::fromValue(int32_t(7)),
                                             QVariant::fromValue(Kx::OptionalData(answer))});
    }));
    const QString path = installBridge(QStringLiteral("Sizes.bundle"));
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    char name[] = "MemoDB";
    char *names[] = {name, nullptr};
    // With 1100 bytes the sync type becomes 0 and the user name empty. With 4 bytes the sync type
    // becomes 9 and the name stays. The result 7 and the caller's name pointer come through in
    // both.
    for (const int size : {1100, 4}) {
        SCOPED_TRACE(size);
        answerSize = size;
        CSyncProperties p{};
        p.m_SyncType = 3;
        setText(p.m_UserName, "Ada Lovelace");
        p.m_RemoteName = names;
        EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &p), 7);
        EXPECT_EQ(p.m_RemoteName, names);
        EXPECT_EQ(p.m_SyncType, size > 1076 ? 0 : 9);
        EXPECT_EQ(std::string(p.m_UserName), size > 1076 ? "" : "Ada Lovelace");
    }
    fake.stop();
}

// Conduitor asks a running Archbridge to unload, and never starts one.
TEST_F(ArchbridgeProgramTest, conduitorUnloadsOnlyARunningArchbridge)
{
    // With no Archbridge running there is no proxy, and the unload must return without having
    // started one.
    ConduitServer server(ConduitServer::Environment{});
    EXPECT_FALSE(ConduitServer::proxyForCompatibilityApp());
    server.unloadConduitsIfNeeded();
    EXPECT_FALSE(archbridgeAnswers());

    ConduitFixtures::Information information;
    information.wantsUI = 1;
    const QString path = root + QStringLiteral("/Conduits/Unloaded.so");
    ASSERT_TRUE(ArchbridgeFixtures::installBridgeFragment(path, information));
    auto accessor = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(ConduitServer::proxyForCompatibilityApp());
    server.unloadConduitsIfNeeded();
    // Unloaded there, it loads again on its next use.
    CSyncProperties p{};
    // The accessor was made before the unload and is used again afterwards, so its owner need not
    // know that the conduit went away in between.
    EXPECT_EQ(accessor->openConduit(nullptr, nullptr, &p), 5150);
}

// Needs neither a bus nor a host: the program deals with its arguments before it looks for the
// session bus, so these runs end by themselves.
TEST(ArchbridgeCommandLine, helpAndBadArguments)
{
    // Both output streams are joined because help goes to standard output and complaints to
    // standard error. A crash gives -1, which cannot be confused with the exit codes 0 and 1
    // expected below.
    auto run = [](const QStringList &arguments, QByteArray *output) {
        QProcess program;
        program.start(QStringLiteral(ARCHBRIDGE_PROGRAM), arguments);
        EXPECT_TRUE(program.waitForFinished(30000));
        *output = program.readAllStandardOutput() + program.readAllStandardError();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    };
    QByteArray output;
    EXPECT_EQ(run({QStringLiteral("--help")}, &output), 0);
    EXPECT_TRUE(output.contains("conduits")) << output.constData();
    EXPECT_EQ(run({QStringLiteral("surplus")}, &output), 1);
    EXPECT_TRUE(output.contains("unexpected argument")) << output.constData();
}

} // namespace
