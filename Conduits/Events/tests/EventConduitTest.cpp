// The events conduit's entry and bundle against a fake monitor: the
// database and time-zone tables a handheld gets, Do nothing, the Calendar
// category block, the settings sheet under the events keys, and the bundle
// as the framework sees it.

#include "CalendarSettingsSheet.h"
#include "CvEventConduit.h"
#include "EventModel.h"
#include "EventSettingsKeys.h"
#include "ISyncClient.h"
#include "ISyncManager.h"
#include "KxAlertPresenter.h"
#include "KxConduitAccessor.h"
#include "KxEncodingUtilities.h"
#include "PIMSyncFixture.h"
#include "TestEventsConduit.h"
#include "UserManager.h"

#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the events conduit through the shared sync fixture. A test describes the handheld in
// `databases`, calls start(), runs one or more syncs, and then looks at the monitor's call counts,
// the stored settings or the conduit itself.
class EventConduitTest : public PIMSyncFixture
{
protected:
    EventConduitTest() : PIMSyncFixture(fourCharCode("CvSE"), QString(kEventConduitDomain)) {}

    // The array references take exactly four characters and the zero byte, so a type or creator of
    // another length does not compile.
    static FakeMonitor::Database database(const QByteArray &name, const char (&type)[5], const char (&creator)[5])
    {
        FakeMonitor::Database db;
        db.name = name;
        db.type = fourCharCode(type);
        db.creator = fourCharCode(creator);
        return db;
    }

    // Each run gets a new conduit, so state carried from one sync to the next has to live outside
    // it. A `firstDevice` of 0 is the ordinary sync.
    int32_t runSync(uint8_t firstDevice = 0)
    {
        return runConduitSync(std::make_unique<TestEventsConduit>(), firstDevice, 0);
    }
    // The cast holds because runSync puts in no other type. Use it only after a sync has run.
    TestEventsConduit &conduit() { return static_cast<TestEventsConduit &>(*mConduit); }
};

} // namespace

TEST_F(EventConduitTest, calendarHandheldOpensItsDatabaseAndReadsTheZoneTables)
{
    FakeMonitor::Database location = database("locLDefLocationDB", "locL", "locL");
    // The 14 fixed bytes of a location record: 003c is 60 minutes, and 02 00 04 03 is a start at
    // 02:00 on the last Sunday of March.
    const QByteArray fixed = QByteArray::fromHex("003c0200040303000400003c0500");
    // The first record has 21 bytes and parses. The second has 16, below the minimum of 17, so
    // reading must cope with an entry that ends the table.
    location.records << FakeMonitor::Record{1, 0, 0, fixed + "Berlin\0"_qba}
                     << FakeMonitor::Record{2, 0, 0, fixed + "A\0"_qba};
    databases = {database("Calendar", "appl", "PDat"), database("CalendarDB-PDat", "DATA", "PDat"), location};
    start();
    EXPECT_EQ(runSync(), 0);
    EXPECT_TRUE(conduit().hasNewApplication());
    // The custom and built-in tables, the saved preferences, the Calendar.
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 4);
    EXPECT_TRUE(EventModel::timeZoneDatabaseArray().isEmpty()) << "freed after the sync";
}

// Covers the older handheld and then, with the same monitor, a user who chose to do nothing.
TEST_F(EventConduitTest, dateBookHandheldGetsNoZoneTablesAndDoNothingOpensNothing)
{
    databases = {database("DatebookDB", "DATA", "date")};
    start();
    EXPECT_EQ(runSync(), 0);
    EXPECT_FALSE(conduit().hasNewApplication());
    // Just the Date Book itself: none of the three zone sources is opened for it.
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 1);

    UserManager::defaultManager()->setUserTempSyncPreferences(0, fourCharCode("CvSE"), PIMConduit::DoNothing);
    // Empties the stored settings so that anything the next sync writes would show.
    storeSettings({});
    EXPECT_EQ(runSync(), 0);
    // The count runs on over both syncs, so an unchanged 1 means that the second opened nothing.
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 1);
    EXPECT_TRUE(storedSettings().isEmpty()) << "nothing stored";
}

TEST_F(EventConduitTest, calendarCategoryBlockKeepsItsOwnBytes)
{
    // The block as checked here: 2 leading bytes, 16 labels of 16 bytes from 2, 16 ids from 258, 4
    // bytes from 274, one byte for each slot from 278, and 6 bytes from 294.
    QByteArray block(300, '\0');
    // A pattern without zeros, so bytes that must survive can be told from cleared ones.
    for (int i = 0; i < 300; ++i)
        block[i] = char(0xA0 + (i % 7));
    // Slot 5 starts at 0 to show that a used slot is raised to 1.
    block[278 + 5] = 0;
    QVariantList categories;
    // Twenty categories for 16 slots: the last four must not spill into the ids.
    for (int i = 0; i < 20; ++i) {
        const QString label = i == 0 ? QStringLiteral("Unfiled")
                              : i == 1 ? QStringLiteral("A title of twenty b")
                                       : QStringLiteral("Cal %1").arg(i);
        categories << QVariantMap{{kPIMCategoryLabelKey, label}, {kPIMCategoryIDKey, i}};
    }
    const QByteArray before = block;
    CvEventConduit::editCalendarCategoryBlock(block, categories);
    ASSERT_EQ(block.size(), 300);
    EXPECT_EQ(block.left(2), before.left(2));
    // The label of 19 characters is cut to 15, which leaves room for its zero byte.
    EXPECT_EQ(block.mid(2 + 16, 16), "A title of twen\0"_qba);
    // The last slot. The rest of its 16 bytes must be zeros, not the old pattern.
    EXPECT_EQ(block.mid(2 + 15 * 16, 16), "Cal 15\0\0\0\0\0\0\0\0\0\0"_qba);
    EXPECT_EQ(quint8(block.at(258 + 15)), 15);
    EXPECT_EQ(block.mid(274, 4), before.mid(274, 4));
    EXPECT_EQ(quint8(block.at(278)), 0) << "Unfiled";
    for (int slot = 1; slot < 16; ++slot)
        EXPECT_GE(quint8(block.at(278 + slot)), 1) << slot;
    EXPECT_EQ(quint8(block.at(278 + 5)), 1);
    EXPECT_EQ(block.mid(294), before.mid(294));
}

TEST_F(EventConduitTest, settingsSheetStoresTheEventsKeys)
{
    start();
    TestEventsConduit conduit;
    bool shown = false;
    // Connected before the sheet opens, because the click on OK has to come while configureConduit
    // is still running.
    const auto connection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                             [&](QDialog *dialog) {
                                                 if (auto *sheet = qobject_cast<CalendarSettingsSheet *>(dialog)) {
                                                     shown = sheet->objectName() == u"ConfigureEventsConduit"_s;
                                                     sheet->okButton->click();
                                                 }
                                             });
    EXPECT_EQ(conduit.configureConduit(nullptr, QString(), nullptr), 0);
    // The handler refers to `shown` on this stack frame, so it must not outlive the test.
    QObject::disconnect(connection);
    EXPECT_TRUE(shown);
    const QVariantMap stored = storedSettings();
    EXPECT_EQ(stored.value(SyncPreferencesEventAllCalendarsKey).toInt(), 1);
    EXPECT_EQ(stored.value(SyncPreferencesEventDefaultStateKey).toInt(), 0);
    EXPECT_EQ(stored.value(SyncPreferencesEventCalendarKey).toStringList().size(), 1);
    EXPECT_EQ(conduit.getActionString(nullptr, QString()), QStringLiteral("Synchronize"));
}

TEST_F(EventConduitTest, accessorSeesTheStagedBundle)
{
    auto accessor = KxConduitAccessor::create(QStringLiteral(EVENTS_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->creatorID(), fourCharCode("CvSE"));
    EXPECT_TRUE(accessor->wantsUI());
}

// A mark on the client shows whether it is still the same one after each of two hard resets, the
// first failing while it opens.
TEST_F(EventConduitTest, hardResetUnregistersTheClientUnlessTheOpeningFailed)
{
    databases = {database("DatebookDB", "DATA", "date")};
    start();
    const QString client = clientIdentifier(QString(kEventClientBase));
    const auto registerClient = [&] {
        // The result tells whether the client can be found afterwards, not what the registration
        // call returned.
        ISyncManager::sharedManager()->registerClient(
            client, QStringLiteral(EVENTS_BUNDLE "/Contents/Resources/EventsClientDescription.plist"));
        return ISyncManager::sharedManager()->clientWithIdentifier(client) != nullptr;
    };
    ASSERT_TRUE(registerClient());
    // The mark goes with the client: a sync after the reset registers a
    // fresh one.
    ISyncManager::sharedManager()->clientWithIdentifier(client)->setObject(u"mark"_s, u"mark"_s);
    const auto marked = [&] {
        ISyncClient *found = ISyncManager::sharedManager()->clientWithIdentifier(client);
        return found && found->objectForKey(u"mark"_s).isValid();
    };
    // Fails one call only, so the second reset below goes through with the same setup.
    monitor.failNext("registerConduit:", 0x4001, 1);
    EXPECT_NE(runSync(PIMConduit::kFirstDeviceHardReset), 0);
    EXPECT_TRUE(marked());

    EXPECT_EQ(runSync(PIMConduit::kFirstDeviceHardReset), 0);
    // Passes when the client is gone and also when the sync has registered a new one, which has no
    // mark.
    EXPECT_FALSE(marked());
}
