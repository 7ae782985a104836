// Whole HotSyncs with the desktop's PIM service on the other side of the
// truth: handheld-sim with the test data's address, date book and To Do
// databases, Corvane Monitor, Conduitor and the PIM conduits, and the
// corvane-pim-bridge that Conduitor starts at the end of the sync, against
// the service on the test's private bus. Nobody runs the bridge by hand.

#include "HotSyncFixture.h"
#include "ISyncManager.h"
#include "PimBridge.h"
#include "PimStore.h"
#include "PimTestService.h"
#include "TestDatabaseFile.h"
#include "TestEnvironment.h"
#include "TruthDump.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

#include <sys/types.h>

using namespace Kx::Pim;
using namespace std::chrono_literals;

namespace {

using HotSyncTest::DumpedRecords;
using HotSyncTest::ofEntity;
using HotSyncTest::stageDir;

// Follows records in both directions between the handheld's databases, the truth and the desktop's
// stores. SetUp prepares the service, the databases, the settings and the conduits, then starts
// the monitor and connects to the three stores. A test runs a sync, waits until the bridge has
// carried the records over, and compares what the stores, the truth dump and the handheld's files
// hold. Because the bridge works on after a sync has ended, desktop results are polled for, and a
// desktop change must be seen in the truth before the next sync can take it to the handheld.
const QString kConduits = QStringLiteral("/share/Palm HotSync/Conduits/");
const QString kContactsConduit = QStringLiteral("KestrixSyncServicesContactsConduit.plugin");
const QString kTasksConduit = QStringLiteral("KestrixSyncServicesTasksConduit.plugin");
const QString kEventsConduit = QStringLiteral("KestrixSyncServicesEventsConduit.plugin");
const QString kBridgeExecutable = QStringLiteral("Corvane PIM Bridge");
// How long after a sync's end the desktop may lag behind it.
constexpr auto kBridgeLag = 10s;

class PimBridgeEndToEnd : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        // The events conduit is not required here: it is linked further down if staged, and the
        // tests adapt their event checks to that.
        for (const QString &bundle : {kContactsConduit, kTasksConduit})
            if (!QFileInfo(stageDir() + kConduits + bundle).isDir())
                GTEST_SKIP() << qPrintable(bundle) << " is not staged";
        if (!QFile::exists(stageDir() + QStringLiteral("/bin/corvane-pim-bridge")))
            GTEST_SKIP() << "corvane-pim-bridge is not staged";
        HotSyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The bridge does not wait for the main application.
        mExpectApplicationQuits = false;
        QString why;
        mRegistry = Kx::Test::startPimService(&why);
        if (!mRegistry)
            GTEST_SKIP() << qPrintable(why);
        // The first name is the file in the test data, the second the name it gets on the
        // handheld; AddressDB-LifeDrive.pdb has to become AddressDB.pdb to take the place of the
        // handheld's own.
        for (const auto &[from, to] : {std::pair{"AddressDB-LifeDrive.pdb", "AddressDB.pdb"},
                                       std::pair{"ToDoDB.pdb", "ToDoDB.pdb"}, std::pair{"DatebookDB.pdb", "DatebookDB.pdb"}}) {
            const QString target = mHandheld + QStringLiteral("/RAM/") + QLatin1String(to);
            // QFile::copy refuses to overwrite, so an existing database has to go first.
            QFile::remove(target);
            ASSERT_TRUE(QFile::copy(Kx::Test::testDataDir() + QStringLiteral("/pdb/") + QLatin1String(from), target));
            // The copy takes over the source's permissions, and a read-only source would leave a
            // database that the sync cannot write to.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
        writeSettings({{QStringLiteral("Logging"), true}, {QStringLiteral("PIMBridgeEnabled"), true}});
        linkStagedShare();
        for (const QString &bundle : {QStringLiteral("Safestow Conduit.plugin"), QStringLiteral("Handover Conduit.plugin"),
                                      kContactsConduit, kTasksConduit, kEventsConduit})
            if (QFileInfo(stageDir() + kConduits + bundle).isDir()) {
                ASSERT_TRUE(linkStagedConduit(bundle)) << qPrintable(bundle);
            }
        // Settings, databases and conduit links are all in place by now, so the first sync already
        // finds them.
        startMonitor();
        QString error;
        // This order fixes the indices the tests use: 0 is the address book, 1 the calendar, 2 the
        // task list.
        for (PimSourceKind kind : {PimSourceKind::AddressBook, PimSourceKind::Calendar, PimSourceKind::TaskList}) {
            mStores.push_back(PimStore::connect(*mRegistry, *mRegistry->defaultSource(kind), &error));
            ASSERT_TRUE(mStores.back()) << qPrintable(error);
        }
    }

    void hotSync()
    {
        const HotSyncTest::Session session = sync();
        ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    }

    // Polls `done` until it holds or `limit` has passed; the bridge works
    // in a process of its own.
    static bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = kBridgeLag)
    {
        QElapsedTimer clock;
        clock.start();
        // The condition is tested before the clock, so one that already holds passes at once. A
        // slow condition is not interrupted and can overrun the limit by its own running time.
        while (!done()) {
            if (clock.elapsed() > limit.count())
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    // Ends the bridge Conduitor started, as a logout would.
    void stopBridge()
    {
        // SIGTERM only asks the process to end, hence the wait below; a caller may rely on the
        // bridge being gone only after that.
        for (qint64 pid : ourPrograms(kBridgeExecutable))
            ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(eventually([this] { return ourPrograms(kBridgeExecutable).isEmpty(); }, 30s));
    }

    void bridgeOnce()
    {
        QProcess bridge;
        // The bridge needs the environment of the other programs to work on the same home and the
        // same truth as they do.
        bridge.setProcessEnvironment(environment());
        bridge.start(stageDir() + QStringLiteral("/bin/corvane-pim-bridge"), {QStringLiteral("--once")});
        // The exit code means something only once the process has finished, so the wait of up to
        // 60 seconds comes first.
        ASSERT_TRUE(bridge.waitForFinished(60000));
        ASSERT_EQ(bridge.exitCode(), 0) << bridge.readAllStandardError().constData();
    }

    QList<PimItem> items(size_t store)
    {
        QString error;
        const auto list = mStores.at(store)->items(&error);
        // A listing that fails marks the test as failed even inside a poll that later succeeds;
        // the caller just sees an empty list.
        EXPECT_TRUE(list) << qPrintable(error);
        return list.value_or(QList<PimItem>());
    }

    std::optional<TestDatabaseFile> ram(const char *name) const
    {
        // The file is read anew on each call, so a result taken before a sync does not show what
        // the sync changed.
        return TestDatabaseFile::read(mHandheld + QStringLiteral("/RAM/") + QLatin1String(name));
    }

    // Drops the bridge's map from this test's truth, which lives in the
    // programs' home rather than the test process's own.
    void forgetBridgeMap()
    {
        const QByteArray own = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home(QStringLiteral(".local/share")).toUtf8());
        // The shared manager is released before the map is dropped, so that the next one is set up
        // under the changed XDG_DATA_HOME, and again afterwards, so that none tied to the
        // programs' home outlives this function. Stop the bridge before calling this, or it could
        // go on working with the map.
        ISyncManager::releaseSharedManager();
        PimBridge::forgetMap();
        ISyncManager::releaseSharedManager();
        qputenv("XDG_DATA_HOME", own);
    }

    DumpedRecords dump() const { return HotSyncTest::parseDump(syncTool({QStringLiteral("dump")})); }

    // Declared before the stores, so it is destroyed after them; the stores were connected through
    // it.
    std::unique_ptr<PimSourceRegistry> mRegistry;
    std::vector<std::unique_ptr<PimStore>> mStores;
};

// Searches the raw record bytes, so the text must be spelled as the handheld stores it. An
// unreadable database counts as holding nothing, so a check for absence should go with one that
// needs the file, such as a record count.
bool anyRecordHolds(const std::optional<TestDatabaseFile> &database, const QByteArray &text)
{
    if (!database)
        return false;
    for (const TestDatabaseFile::Record &r : database->records)
        if (r.data.contains(text))
            return true;
    return false;
}

} // namespace

TEST_F(PimBridgeEndToEnd, handheldRecordsReachTheDesktopsAddressBookCalendarAndTaskListWithNoBridgeRunByHand)
{
    hotSync();
    // Both sizes must hold in the same poll, so the checks below do not start on a half-filled
    // desktop.
    ASSERT_TRUE(eventually([this] { return items(0).size() == 2 && items(2).size() == 3; }))
        << "the contacts and tasks are not on the desktop " << kBridgeLag.count() << " s after the sync";
    EXPECT_EQ(ourPrograms(kBridgeExecutable).size(), 1) << "one bridge, started by Conduitor";

    const QList<PimItem> contacts = items(0);
    ASSERT_EQ(contacts.size(), 2);
    int palmOne = 0;
    for (const PimItem &c : contacts) {
        // vCard escapes a comma inside a value with a backslash, so the text searched for is
        // "palmOne\, Inc.".
        if (!c.text.contains("ORG:palmOne\\, Inc."))
            continue;
        ++palmOne;
        EXPECT_TRUE(c.text.contains("TEL;TYPE=PREF:")) << "the Main phone\n" << c.text.constData();
        EXPECT_TRUE(c.text.contains("TEL;TYPE=VOICE:")) << "the Other phone\n" << c.text.constData();
    }
    EXPECT_EQ(palmOne, 2);

    const QList<PimItem> tasks = items(2);
    ASSERT_EQ(tasks.size(), 3);
    int withDue = 0;
    for (const PimItem &t : tasks) {
        EXPECT_TRUE(t.text.contains("PRIORITY:1")) << t.text.constData();
        EXPECT_TRUE(t.text.contains("STATUS:NEEDS-ACTION")) << t.text.constData();
        // Matches the bare property name, so both "DUE:" and "DUE;VALUE=DATE:" count.
        withDue += t.text.contains("DUE") ? 1 : 0;
    }
    EXPECT_GE(withDue, 2);

    // Events: every one the truth holds, with its rule, exceptions and
    // alarms (the date book's own sync fills the truth where its conduit
    // is staged).
    const DumpedRecords records = dump();
    // The expected number comes from the truth and is not fixed, because it depends on whether the
    // events conduit is staged.
    const DumpedRecords events = ofEntity(records, QStringLiteral("com.apple.calendars.Event"));
    EXPECT_TRUE(eventually([&] { return items(1).size() == events.size(); }));
    const QList<PimItem> calendar = items(1);
    EXPECT_EQ(calendar.size(), events.size());
    // The tallies count events that have a feature, not the features themselves: an event with two
    // alarms adds 1 on both sides. Equal totals therefore do not pair up single events.
    int rules = 0, exceptions = 0, alarms = 0;
    for (const auto &e : events) {
        rules += e.value(QStringLiteral("recurrences")).isEmpty() ? 0 : 1;
        exceptions += e.value(QStringLiteral("exception dates")).isEmpty() ? 0 : 1;
        alarms += e.value(QStringLiteral("display alarms")).isEmpty() ? 0 : 1;
    }
    int itemRules = 0, itemExceptions = 0, itemAlarms = 0;
    for (const PimItem &e : calendar) {
        itemRules += e.text.contains("RRULE:") ? 1 : 0;
        itemExceptions += e.text.contains("EXDATE") ? 1 : 0;
        itemAlarms += e.text.contains("BEGIN:VALARM") ? 1 : 0;
    }
    EXPECT_EQ(itemRules, rules);
    EXPECT_EQ(itemExceptions, exceptions);
    EXPECT_EQ(itemAlarms, alarms);
}

TEST_F(PimBridgeEndToEnd, desktopAdditionsReachTheHandheldAtTheNextSync)
{
    hotSync();
    // Waits for the first sync's contacts to arrive before adding to the desktop, so the additions
    // do not mix with that first transfer.
    ASSERT_TRUE(eventually([this] { return items(0).size() == 2; }));
    QString error;
    ASSERT_TRUE(mStores[0]->create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Hopper;Grace;;;\r\nFN:Grace Hopper\r\n"
                                   "TEL;TYPE=CELL:555-0142\r\nEND:VCARD\r\n", &error)) << qPrintable(error);
    ASSERT_TRUE(mStores[2]->create("BEGIN:VTODO\r\nUID:todo-milk\r\nDTSTAMP:20210101T000000Z\r\nSUMMARY:Buy milk\r\n"
                                   "DUE;VALUE=DATE:20210305\r\nPRIORITY:2\r\nEND:VTODO\r\n", &error)) << qPrintable(error);
    ASSERT_TRUE(mStores[1]->create("BEGIN:VEVENT\r\nUID:event-tea\r\nDTSTAMP:20210101T000000Z\r\nSUMMARY:Tea with Ada\r\n"
                                   "DTSTART:20210305T160000Z\r\nDTEND:20210305T170000Z\r\nEND:VEVENT\r\n", &error)) << qPrintable(error);
    // The running bridge hears the desktop's change and sends it to the truth.
    ASSERT_TRUE(eventually([this] {
        // One dump per poll is searched for all three texts, so the wait ends only when the truth
        // holds them together.
        const QByteArray truth = syncTool({QStringLiteral("dump")});
        return truth.contains("Hopper") && truth.contains("Buy milk") && truth.contains("Tea with Ada");
    }));
    // The additions have only reached the truth so far; this second sync takes them on to the
    // handheld.
    hotSync();
    EXPECT_TRUE(anyRecordHolds(ram("AddressDB.pdb"), "Hopper"));
    EXPECT_TRUE(anyRecordHolds(ram("ToDoDB.pdb"), "Buy milk"));
    if (QFileInfo(stageDir() + kConduits + kEventsConduit).isDir()) {
        EXPECT_TRUE(anyRecordHolds(ram("DatebookDB.pdb"), "Tea with Ada")) << "the events conduit is staged";
    }
    // Holds without the events conduit too, since the bridge itself brought the new event into the
    // truth.
    EXPECT_FALSE(ofEntity(dump(), QStringLiteral("com.apple.calendars.Event")).isEmpty());
}

TEST_F(PimBridgeEndToEnd, aDesktopDeletionLeavesTheHandheldAndAForgottenMapDuplicatesNothing)
{
    hotSync();
    ASSERT_TRUE(eventually([this] { return items(0).size() == 2; }));
    // Shows that the contact was on the handheld to begin with; otherwise its absence later would
    // prove nothing.
    ASSERT_TRUE(anyRecordHolds(ram("AddressDB.pdb"), "Technical Support"));

    // A contact deleted on the desktop leaves the handheld.
    QString error;
    const QList<PimItem> contacts = items(0);
    // The iterator points into contacts, so that list must stay unchanged until the uid has been
    // used.
    const auto support = std::find_if(contacts.cbegin(), contacts.cend(),
                                      [](const PimItem &i) { return i.text.contains("Technical Support"); });
    ASSERT_NE(support, contacts.cend());
    ASSERT_TRUE(mStores[0]->remove(support->uid, {}, &error)) << qPrintable(error);
    // The sync below must not start before the deletion has reached the truth, or it would have
    // nothing to remove from the handheld.
    ASSERT_TRUE(eventually([this] { return !syncTool({QStringLiteral("dump")}).contains("Technical Support"); }));
    hotSync();
    EXPECT_FALSE(anyRecordHolds(ram("AddressDB.pdb"), "Technical Support"));
    // Of the two contacts one was deleted, so exactly one record is left.
    EXPECT_EQ(ram("AddressDB.pdb")->records.size(), 1);

    // Without its map the bridge matches what both sides hold.
    stopBridge();
    // Counted after the bridge has stopped, so that it cannot shift the number between here and
    // the comparison.
    const qsizetype truthRecords = dump().size();
    forgetBridgeMap();
    bridgeOnce();
    // A bridge that failed to match would add copies: one contact would become two and three tasks
    // six, and the truth would grow as well.
    EXPECT_EQ(dump().size(), truthRecords);
    EXPECT_EQ(items(0).size(), 1);
    EXPECT_EQ(items(2).size(), 3);
}
