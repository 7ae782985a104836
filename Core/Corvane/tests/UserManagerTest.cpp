/*
 * Checks when the user manager reads, writes and announces its stored domain, and what it keeps of
 * data written by others. Changes go first into memory and raise change flags; a write stores them
 * under a lock shared between programs, and a notified write reports the flags and clears them.
 * Suspended writes or notifications and a busy lock interrupt this path at different points, and
 * the tests follow what is left over each time. A second UserManager, created directly, plays the
 * part of another program working on the same file.
 */
#include "UserManagerFixture.h"

#include "BusNames.h"
#include "Clock.h"
#include "DistributedLock.h"
#include "TestClock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

using namespace std::chrono_literals;

#include <ostream>

namespace {

class UserManagerTest : public UserManagerTestBase
{
};

TEST_F(UserManagerTest, firstManagerInAnEmptyHomeStoresAPcIdAndPostsOneNotification)
{
    // Comes before the manager, whose creation already posts the notification under test.
    UpdateRecorder recorder;
    UserManager *manager = UserManager::defaultManager();

    const std::optional<QVariantMap> stored = storedDomain();
    ASSERT_TRUE(stored.has_value()) << "nothing was written";
    EXPECT_NE(stored->value(QStringLiteral("PC ID")).toULongLong(), 0u);
    // The ID on disk and the one in memory must agree, or the next start would find another one.
    EXPECT_EQ(stored->value(QStringLiteral("PC ID")).toULongLong(), manager->getPCId());
    EXPECT_EQ(stored->value(QStringLiteral("User List")).toList(), QVariantList());

    const QList<Kx::DistributedNotification> received = recorder.received();
    ASSERT_EQ(received.size(), 1);
    const Kx::DistributedNotification &n = received.first();
    EXPECT_EQ(n.object, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@")));
    // The current user counts as changed though there is no user yet, and so the notification
    // carries no user name.
    EXPECT_TRUE(n.userInfo.value(QStringLiteral("Current User Changed")).toBool());
    EXPECT_TRUE(n.userInfo.contains(QStringLiteral("Logging Changed")));
    EXPECT_FALSE(n.userInfo.contains(QStringLiteral("Current User Name")));
    EXPECT_EQ(n.userInfo.value(QStringLiteral("App Sending Notification")).toString(),
              QStringLiteral("com.kestrix.corvane.conduitor"));
    // The PC ID's write was not notified, so its flag waits for the next one.
    EXPECT_TRUE(manager->changed());
}

TEST_F(UserManagerTest, userFoldersBecomeUsersInNameOrder)
{
    // Ben is made first, so the order of the IDs can only come from the names. The text file next
    // to the folders must not become a user.
    makeFolder(usersRoot() + QStringLiteral("/Ben/Files To Install"));
    makeFolder(usersRoot() + QStringLiteral("/Anna"));
    makeFile(usersRoot() + QStringLiteral("/Notes.txt"));

    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->numUsers(), 2);
    uint32_t anna = 0;
    uint32_t ben = 0;
    ASSERT_EQ(manager->getIDFromName(QStringLiteral("Anna"), &anna), 0);
    ASSERT_EQ(manager->getIDFromName(QStringLiteral("Ben"), &ben), 0);
    // IDs are given out from 1 in name order.
    EXPECT_EQ(anna, 1u);
    EXPECT_EQ(ben, 2u);
    // A user taken over from a folder has no password, so any check answers with that error rather
    // than with a mismatch.
    EXPECT_EQ(manager->validatePassword(anna, QStringLiteral("x")), kUmErrNoPassword);

    const QVariantList list = storedDomain().value_or(QVariantMap()).value(QStringLiteral("User List")).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).toMap().value(QStringLiteral("Username")).toString(), QStringLiteral("Anna"));
    EXPECT_EQ(list.at(0).toMap().value(QStringLiteral("Password")).toString(), QStringLiteral(""));
    // Anna is the current user by default, and that is what is stored.
    EXPECT_EQ(storedDomain()->value(QStringLiteral("Current User ID")).toULongLong(), 1u);
}

TEST_F(UserManagerTest, storedNumbersAreReadByTheirLower32BitsAndStoredBackNormalized)
{
    QVariantMap user;
    user.insert(QStringLiteral("Username"), QStringLiteral("Carla"));
    // The lower 32 bits of 0x700000005 are 5, and so are those of 0x300000005 below. As stored the
    // two numbers differ, but once cut they match, and Carla is the current user.
    user.insert(QStringLiteral("User ID"), QVariant::fromValue<qint64>(0x700000005));
    storeDomain({{QStringLiteral("User List"), QVariantList{user}},
                 {QStringLiteral("Current User ID"), QVariant::fromValue<qint64>(0x300000005)},
                 {QStringLiteral("PC ID"), QVariant::fromValue<qint64>(1234)}});

    UserManager *manager = UserManager::defaultManager();
    uint32_t id = 0;
    ASSERT_EQ(manager->getUserID(0, &id), 0);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(manager->getCurrentPalmUserID(), 5u);
    EXPECT_EQ(manager->getPCId(), 1234u);

    // No setter has been called: reading the domain is enough to have the shortened numbers
    // written back.
    const QVariantMap stored = storedDomain().value_or(QVariantMap());
    EXPECT_EQ(stored.value(QStringLiteral("User List")).toList().at(0).toMap().value(QStringLiteral("User ID")).toULongLong(),
              5u);
    EXPECT_EQ(stored.value(QStringLiteral("Current User ID")).toULongLong(), 5u);
}

TEST_F(UserManagerTest, suspendedWritesGiveOneWriteAndOneNotificationForAllChanges)
{
    UserManager *manager = UserManager::defaultManager();
    // Done before the recorder and the counter exist, so this write and its notification are not
    // counted.
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    UpdateRecorder recorder;
    FileWriteCounter writes(preferencesFilePath());

    // From here on changes stay in memory: a new user, another current user and a disabled
    // conduit. The count of 0 shows that none of them has reached the disk.
    manager->suspendWrites(true);
    ASSERT_EQ(manager->addUser(QStringLiteral("Ben")), 0);
    uint32_t ben = 0;
    ASSERT_EQ(manager->getIDFromName(QStringLiteral("Ben"), &ben), 0);
    manager->setCurrentPalmUserID(ben);
    manager->disableConduit(ben, QStringLiteral("Notes.conduit"));
    EXPECT_EQ(writes.count(), 0);
    // Ending the suspension does the write that was held back, with a single notification that
    // carries all three flags.
    manager->suspendWrites(false);

    EXPECT_EQ(writes.count(), 1);
    const QList<Kx::DistributedNotification> received = recorder.received();
    ASSERT_EQ(received.size(), 1);
    const QVariantMap info = received.first().userInfo;
    EXPECT_TRUE(info.value(QStringLiteral("User List Changed")).toBool());
    EXPECT_TRUE(info.value(QStringLiteral("Current User Changed")).toBool());
    EXPECT_TRUE(info.value(QStringLiteral("Conduits Enabled Changed")).toBool());
    EXPECT_EQ(info.value(QStringLiteral("Current User Name")).toString(), QStringLiteral("Ben"));
    // The notified write clears the flags; otherwise the next notification would report the same
    // changes again.
    EXPECT_FALSE(manager->changed() || manager->currentUserChanged() || manager->conduitsEnabledChanged());
    EXPECT_EQ(storedDomain()->value(QStringLiteral("User List")).toList().size(), 2);
}

TEST_F(UserManagerTest, aChangeWrittenWithoutNotificationIsReportedByTheNextNotifiedWrite)
{
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    UpdateRecorder recorder;

    manager->suspendNotifications(true);
    // Sets the ID it already has. That still counts as a change and raises the flag, and the write
    // goes through without a notification.
    manager->setCurrentPalmUserID(manager->getCurrentPalmUserID());
    // Unlike the end of suspended writes, this posts nothing by itself. The flag stays set until a
    // later write is notified.
    manager->suspendNotifications(false);
    EXPECT_TRUE(recorder.received().isEmpty());
    EXPECT_TRUE(manager->currentUserChanged());

    // An unrelated change triggers the next notification, which also brings the current-user flag
    // kept from before.
    manager->setLogging(true, false);
    const QList<Kx::DistributedNotification> received = recorder.received();
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received.first().userInfo.value(QStringLiteral("Current User Changed")).toBool());
    EXPECT_TRUE(storedDomain()->value(QStringLiteral("Logging")).toBool());
}

TEST_F(UserManagerTest, releasingAManagerWithNothingUnwrittenKeepsUsersAnotherProgramAdded)
{
    // A monitor's manager: its first read stored a new PC ID without a
    // notification, so the change flags stay set for the next one.
    UserManager *monitor = UserManager::defaultManager();
    ASSERT_TRUE(monitor->changed());
    // Conduitor, another process, adds the handheld's user meanwhile.
    {
        // A manager of its own, not the shared one; it is destroyed at the end of the block, while
        // the monitor's still holds the list without Anna.
        UserManager conduitor;
        ASSERT_EQ(conduitor.addUser(QStringLiteral("Anna")), 0);
    }
    ASSERT_EQ(storedDomain()->value(QStringLiteral("User List")).toList().size(), 1);

    // The monitor quits: it has nothing left to store and must not put its
    // old, empty list over the new one.
    UserManager::releaseManager();
    EXPECT_EQ(storedDomain()->value(QStringLiteral("User List")).toList().size(), 1);
}

TEST_F(UserManagerTest, keysOfOtherProgramsSurviveEveryWrite)
{
    // A key the manager does not use itself, on disk before it starts. The one added below arrives
    // after its read, so a write must merge into the domain as it is then, not as it was when
    // first read.
    storeDomain({{QStringLiteral("Monitor Mode"), 3}});
    UserManager *manager = UserManager::defaultManager();
    // Another program writes its key after this one read the domain.
    {
        Kx::UserDefaults other(umDomain());
        QVariantMap domain = other.persistentDomainForName(umDomain()).value_or(QVariantMap());
        domain.insert(QStringLiteral("Show Status Item"), true);
        ASSERT_TRUE(other.setPersistentDomain(domain, umDomain()));
    }
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    manager->setLogging(true, true);

    const QVariantMap stored = storedDomain().value_or(QVariantMap());
    EXPECT_EQ(stored.value(QStringLiteral("Monitor Mode")).toInt(), 3);
    EXPECT_TRUE(stored.value(QStringLiteral("Show Status Item")).toBool());
    EXPECT_EQ(stored.value(QStringLiteral("User List")).toList().size(), 1);
    // The stored key is spelled exactly like this, and a lookup needs the same spelling.
    EXPECT_TRUE(stored.value(QStringLiteral("Vebose Logging")).toBool());
}

TEST_F(UserManagerTest, theWritersWholeUserListReplacesTheStoredOne)
{
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    {
        // Reads Anna from the file and stores Anna and Ben. The first manager does not notice and
        // still knows only Anna.
        UserManager second;   // another program's manager, from the same file
        ASSERT_EQ(second.addUser(QStringLiteral("Ben")), 0);
    }
    // Writes the list in memory, Anna and Carla, so Ben disappears. Merging works by key, and the
    // user list is a single key that is replaced as a whole.
    ASSERT_EQ(manager->addUser(QStringLiteral("Carla")), 0);
    const QVariantList list = storedDomain()->value(QStringLiteral("User List")).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).toMap().value(QStringLiteral("Username")).toString(), QStringLiteral("Carla"));
}

struct LockCase {
    const char *name;
    // Negative values lie in the past, positive ones in the future.
    std::chrono::seconds offset;   // the lock file's date from now
    bool isWritten;
    friend void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }
};

class UserManagerLockTest : public UserManagerTestBase, public ::testing::WithParamInterface<LockCase>
{
};

TEST_P(UserManagerLockTest, aLockFurtherThan15SecondsFromNowIsBroken)
{
    UserManager *manager = UserManager::defaultManager();
    // Stored while the lock is still free, so that the domain has an entry to look at later.
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);

    // Must be the very name the manager locks under, or the two would never meet.
    Kx::Result<Kx::DistributedLock> other = Kx::DistributedLock::lockWithName(
        QStringLiteral("com.kestrix.corvane.palmos.%1.userlock").arg(Kx::loginName()));
    ASSERT_TRUE(other) << qPrintable(other.message());
    ASSERT_TRUE(other.value().tryLock());
    const auto when = std::chrono::system_clock::now() + GetParam().offset;
    // Sets the lock file's access and modification times instead of waiting. Whole seconds are
    // enough, since the cases lie well away from the limit of 15.
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other.value().path()).constData(), times, 0), 0);

    // User 0 reaches Anna, the current user. With a fresh lock the write is skipped, but the
    // change stays in memory.
    manager->setAllowNetworkConnect(0, true);
    const QVariantMap anna = storedDomain()->value(QStringLiteral("User List")).toList().at(0).toMap();
    EXPECT_EQ(anna.value(QStringLiteral("Allow network connection")).toBool(), GetParam().isWritten);
    // The flag is the counterpart of the write: cleared once the change is stored, still set while
    // the lock held it back.
    EXPECT_EQ(manager->changed(), !GetParam().isWritten);
}

// The distance counts in both directions. A lock dated 20 seconds ahead is broken just like one 20
// seconds old, while at 5 seconds either way it is respected.
INSTANTIATE_TEST_SUITE_P(LockDates, UserManagerLockTest,
                         ::testing::Values(LockCase{"twentySecondsAgo", -20s, true},
                                           LockCase{"twentySecondsAhead", 20s, true},
                                           LockCase{"fiveSecondsAgo", -5s, false},
                                           LockCase{"fiveSecondsAhead", 5s, false}),
                         [](const ::testing::TestParamInfo<LockCase> &info) { return info.param.name; });

TEST_F(UserManagerTest, aChangeLeftByABusyLockIsWrittenWhenThePrivateManagerGoes)
{
    Kx::Result<Kx::DistributedLock> other = Kx::DistributedLock::lockWithName(
        QStringLiteral("com.kestrix.corvane.palmos.%1.userlock").arg(Kx::loginName()));
    ASSERT_TRUE(other);
    {
        UserManager manager;
        // The lock object exists but is not held yet, so this write succeeds.
        ASSERT_EQ(manager.addUser(QStringLiteral("Anna")), 0);
        ASSERT_TRUE(other.value().tryLock());
        // The lock is held and fresh, so the switch changes in memory only and the stored value
        // remains false.
        manager.setLogging(true, false);
        EXPECT_FALSE(storedDomain()->value(QStringLiteral("Logging")).toBool());
        // Has to come before the end of the block, where the manager's destructor makes its last
        // attempt to write.
        other.value().unlock();
    }
    EXPECT_TRUE(storedDomain()->value(QStringLiteral("Logging")).toBool());
}

TEST_F(UserManagerTest, theSharedManagerRereadsTheDomainOnlyAfter3600Ticks)
{
    Kx::TestClock clock;
    // Installed before the shared manager is created, so its first read is timed by this clock,
    // which the test moves by hand.
    Kx::ScopedClock installed(clock);
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    {
        // Stores Anna and Ben, while the shared manager goes on with the one user it knows.
        UserManager other;
        ASSERT_EQ(other.addUser(QStringLiteral("Ben")), 0);
    }
    // One tick short of the limit the old state is still served. The next tick makes 3600, and the
    // call of defaultManager() then reads both users.
    clock.advanceTicks(3599);
    EXPECT_EQ(UserManager::defaultManager()->numUsers(), 1);
    clock.advanceTicks(1);
    EXPECT_EQ(UserManager::defaultManager()->numUsers(), 2);
}

TEST_F(UserManagerTest, switchesAndTheDeviceListFlagAreStored)
{
    UserManager *manager = UserManager::defaultManager();
    manager->setLogging(true, true);
    manager->setDeviceListUpdated(true);
    // Drops the state in memory, so the values checked below have to come from disk.
    UserManager::releaseManager();

    UserManager *reread = UserManager::defaultManager();
    bool verbose = false;
    EXPECT_TRUE(reread->isLoggingEnabled(&verbose));
    EXPECT_TRUE(verbose);
    EXPECT_TRUE(reread->deviceListUpdated());
    EXPECT_EQ(storedDomain()->value(QStringLiteral("Device List Updated")).toBool(), true);
}

TEST_F(UserManagerTest, thePreferencesFileIsPrivateToTheUser)
{
    UserManager *manager = UserManager::defaultManager();
    ASSERT_EQ(manager->addUser(QStringLiteral("Anna")), 0);
    // Puts an encoded password into the file, which is why its permissions matter.
    ASSERT_EQ(manager->setUserPassword(0, UserManager::encodePassword(QStringLiteral("sesame"))), 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(preferencesFilePath()).constData(), &info), 0);
    // The mask removes the file type bits. What remains, 0600, lets the owner read and write and
    // gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
