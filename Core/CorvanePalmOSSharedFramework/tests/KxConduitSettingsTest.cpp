/*
 * Checks how a conduit's stored sync action becomes a sync type, a description and a last-sync
 * text, and how the user's folders are found. The fixture installs a conduit in a temporary folder
 * and registers a fake user store. Each fixture test then drives the code under test and compares
 * its answers with what the fake holds, or changes the fake first to set up a state.
 */
#include "BusNames.h"
#include "BusServer.h"
#include "ConduitFixtures.h"
#include "FakeUserStore.h"
#include "KxConduitSettings.h"
#include "KxPathLocator.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kCreator = 0x6D656D6F; // 'memo'

class KxConduitSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use
        // mConduit without a null check.
        ASSERT_TRUE(mFolder.isValid());
        mStore.userFolder = mFolder.filePath(QStringLiteral("User"));
        QDir().mkpath(mStore.userFolder);
        ConduitFixtures::Information information;
        information.creator = kCreator;
        information.wantsUI = 0;
        information.remote = {"MemoDB"};
        const QString path = mFolder.filePath(QStringLiteral("Memo"));
        ASSERT_TRUE(ConduitFixtures::installFragment(path, information));
        mConduit = KxConduitAccessor::create(path, path, KxConduitAccessor::LoadMode::Deferred);
        ASSERT_NE(mConduit, nullptr);
    }

    // Members are destroyed in reverse order, so mScopedStore goes before the mStore it was given,
    // and the folder on disk goes last.
    QTemporaryDir mFolder;
    FakeUserStore mStore;
    ScopedConduitUserStore mScopedStore{&mStore};
    std::shared_ptr<KxConduitAccessor> mConduit;
};

TEST(KxConduitSettingsMapTest, actionsAndSyncTypes)
{
    // The two tables are not exact inverses: action 1 gives type 3 and type 3 gives action 1
    // again, but type 1 gives action 0, whose own type is 0. Action 5 and the large values 99 and
    // 200 give 0.
    const std::pair<uint16_t, uint8_t> actionToType[] = {{0, 0}, {1, 3}, {2, 2}, {3, 6}, {4, 7},
                                                         {5, 0}, {6, 4}, {7, 5}, {99, 0}};
    for (const auto &[action, type] : actionToType)
        EXPECT_EQ(KxConduitSettings::syncTypeForAction(action), type) << "action " << action;
    const std::pair<uint8_t, uint16_t> typeToAction[] = {{0, 0}, {1, 0}, {2, 2}, {3, 1}, {4, 6},
                                                         {5, 7}, {6, 3}, {7, 4}, {200, 0}};
    for (const auto &[type, action] : typeToAction)
        EXPECT_EQ(KxConduitSettings::actionForSyncType(type), action) << "type " << int(type);
    EXPECT_EQ(KxConduitSettings::getTextForDefault(2), QLatin1String("Handheld overwrites Macintosh"));
    EXPECT_EQ(KxConduitSettings::getTextForDefault(5), QLatin1String("Synchronize the files"));
}

TEST_F(KxConduitSettingsTest, withoutStoredActionItSynchronizes)
{
    KxConduitSettings settings(mConduit, mStore.userFolder);
    EXPECT_EQ(settings.syncPref(), 2);
    EXPECT_EQ(settings.syncType(), 1);
    EXPECT_EQ(settings.getTempSyncType(), 0);
    EXPECT_EQ(settings.nextSyncDescription(), QLatin1String("Synchronize"));
    EXPECT_EQ(mStore.conduitNames.value(kCreator), QLatin1String("Memo"));
}

TEST_F(KxConduitSettingsTest, setTempSyncTypeWritesOnlyChanges)
{
    KxConduitSettings settings(mConduit, mStore.userFolder);
    settings.setTempSyncType(1);
    EXPECT_EQ(mStore.tempWrites, 0); // slow sync is action 0, as stored by default
    // Type 3 maps to action 1, which differs from the default 0, so it is written once. Repeating
    // it leaves the count at 1.
    settings.setTempSyncType(3);
    EXPECT_EQ(mStore.tempActions.value(kCreator), 1);
    EXPECT_EQ(mStore.tempWrites, 1);
    settings.setTempSyncType(3);
    EXPECT_EQ(mStore.tempWrites, 1);
}

TEST_F(KxConduitSettingsTest, disabledAndDoNothingTextsDiffer)
{
    KxConduitSettings settings(mConduit, mStore.userFolder);
    // This bypasses the settings object, so the test refreshes the description itself.
    mStore.tempActions.insert(kCreator, 3);
    settings.updateNextSyncDescription();
    EXPECT_EQ(settings.nextSyncDescription(), QLatin1String("Do nothing"));
    // No refresh call follows, so setEnabled has to bring the description up to date. Only the
    // capital N tells this text from that of action 3.
    settings.setEnabled(false);
    EXPECT_TRUE(mStore.disabled.contains(QStringLiteral("Memo")));
    EXPECT_EQ(settings.nextSyncDescription(), QLatin1String("Do Nothing"));
    settings.setEnabled(true);
    EXPECT_TRUE(settings.getEnabled());
}

TEST_F(KxConduitSettingsTest, lastSyncTextIsNeverWithoutASyncAndEmptyWhileConduitorRuns)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    KxConduitSettings settings(mConduit, mStore.userFolder);
    // The distant future stands for no recorded sync and is shown as "Never", not as a date.
    EXPECT_EQ(settings.lastSyncDate(), KxConduitSettings::distantFuture());
    EXPECT_EQ(settings.lastSyncDateString(), QLatin1String("Never"));
    mStore.lastSyncTimes.insert(kCreator, QDateTime::currentDateTimeUtc().addDays(-1));
    const QString text = settings.lastSyncDateString();
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, QLatin1String("Never"));

    // Conduitor is known by the name it holds for its sync.
    Kx::BusServer conduitor(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")));
    // The text must be empty while this server holds the name, and return unchanged once stop()
    // has given it up.
    ASSERT_TRUE(conduitor.serveOnOwnThread([](const QDBusMessage &call) { return call.createReply(); }));
    EXPECT_EQ(settings.lastSyncDateString(), QString());
    conduitor.stop();
    EXPECT_EQ(settings.lastSyncDateString(), text);
}

TEST_F(KxConduitSettingsTest, withoutUserManagerNothingIsStored)
{
    // Puts no store at all in place of the fixture's for this test, so the write below must not
    // reach mStore.
    ScopedConduitUserStore none(nullptr);
    KxConduitSettings settings(mConduit, mStore.userFolder);
    EXPECT_EQ(settings.getTempSyncAction(), 0);
    settings.setTempSyncAction(2);
    EXPECT_TRUE(mStore.tempActions.isEmpty());
    EXPECT_TRUE(KxPathLocator::sharedPathLocator()->conduitsFolderPath().isNull());
    EXPECT_TRUE(settings.conduit()->updateNextSyncDescriptionForSyncPref(2, 0, mStore.userFolder).isNull());
}

TEST_F(KxConduitSettingsTest, pathLocatorAnswersTheUsersFolders)
{
    KxPathLocator *locator = KxPathLocator::sharedPathLocator();
    // An empty name gives the current user's folder, while an unknown name gives a null string.
    EXPECT_EQ(locator->handheldPathForHandheldWithName(QString()), mStore.userFolder);
    EXPECT_EQ(locator->filesToInstallPathForHandheldWithName(QStringLiteral("Test User")),
              mStore.userFolder + QStringLiteral("/Files To Install"));
    EXPECT_TRUE(locator->logFilePathForHandheldWithName(QStringLiteral("Nobody")).isNull());
}

TEST_F(KxConduitSettingsTest, pathToFSSpecNeedsAnExistingItem)
{
    FSSpec spec{};
    // 77 is a marker that shows the three failing calls leave spec untouched. SetUp installed
    // Memo, yet it is refused as a Folder.
    spec.volume = 77;
    EXPECT_FALSE(PathToFSSpec(mFolder.filePath(QStringLiteral("missing")), PathKind::Folder, spec));
    EXPECT_FALSE(PathToFSSpec(QString(), PathKind::Folder, spec));
    EXPECT_FALSE(PathToFSSpec(mFolder.filePath(QStringLiteral("Memo")), PathKind::Folder, spec));
    EXPECT_EQ(spec.volume, 77);
    ASSERT_TRUE(PathToFSSpec(mStore.userFolder, PathKind::Folder, spec));
    // The name is a Pascal string: byte 0 holds the length, 4 for "User", and the characters start
    // at byte 1.
    EXPECT_EQ(spec.name[0], 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(spec.name + 1), 4), QByteArray("User"));
}

} // namespace
