// Tying the handheld to a desktop user, or refusing it.

#include "ConduitorFixture.h"

#include "KitRecords.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <ostream>

namespace {

// Runs whole syncs against the fakes to see which desktop user a handheld is tied to, or how it is
// refused. A test arranges the desktop users, the handheld's name and ID, the connection type and
// the main application's answers, calls runSync, and then compares the stored users, the logs, the
// calls received and the conduit runs. SetUp installs one conduit, so an entry in `runs` tells
// that the handheld was accepted. The later tests follow the handheld application's file into the
// install folder and its accepted file types into the user's settings.
constexpr uint32_t kHandheldID = 4242;
// Put into the link state before runSync to make the sync a network one; the fixture's default of
// 1 is logged as USB.
constexpr int32_t kNetwork = 16;
constexpr const char *kNotAuthorized = "This handheld is not authorized to perform a network sync.";

// Writes into the settings domain UserManager names, so it must come before runSync for the sync
// to see it.
void allowUnknownNetworkHandhelds(bool allow)
{
    Kx::UserDefaults shared(QString::fromLatin1(UserManager::kDomain));
    shared.setObject(allow, QStringLiteral("Allow Unknown Handhelds to Network Sync"));
}

// Reads the name back from the fake handheld after a sync, to show what the sync wrote there. The
// manager is released again so that it doesn't outlast the check. The zeroed info makes a failed
// read give an empty name.
QByteArray handheldUserName()
{
    CUserIDInfo info{};
    EXPECT_EQ(SyncManager::manager()->readUserID(&info), 0u);
    SyncManager::releaseManager();
    return QByteArray(info.m_pName);
}

class UserIdentificationTest : public ConduitorTest
{
protected:
    void SetUp() override
    {
        ConduitorTest::SetUp();
        ASSERT_TRUE(mainApp.start());
        addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A")});
    }
};

TEST_F(UserIdentificationTest, newHandheldOverUsbBecomesANewUserWithItsFolder)
{
    runSync();

    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada Lovelace"), &id), 0);
    // The new user takes over the ID the handheld already carries.
    EXPECT_EQ(id, kHandheldID);
    EXPECT_EQ(users->getCurrentPalmUserID(), kHandheldID);
    QString folder;
    users->copyUserDirectoryString(kHandheldID, &folder);
    EXPECT_TRUE(QFileInfo(folder).isDir()) << qPrintable(folder);
    EXPECT_EQ(server->firstSync(), 1u);
    // An ASSERT, because first() below needs a list that isn't empty.
    ASSERT_EQ(runs->size(), 1);
    EXPECT_EQ(runs->first().firstDevice, 1);
    const QStringList syncLog = log->syncLog();
    ASSERT_GE(syncLog.size(), 2);
    EXPECT_EQ(syncLog.at(0), QStringLiteral("------------------------------------------------------------------"));
    EXPECT_TRUE(syncLog.at(1).startsWith(QLatin1String("Sync starting at "))) << qPrintable(syncLog.at(1));
    EXPECT_TRUE(syncLog.at(1).contains(QLatin1String(" on USB ("))) << qPrintable(syncLog.at(1));
    // Starts as false, so a call that leaves it unset fails the check.
    bool installed = false;
    users->isUserInstalled(kHandheldID, &installed);
    EXPECT_TRUE(installed);
    EXPECT_TRUE(mainApp.calls().contains(QStringLiteral("SetUserText")));
}

// `allowUnknown` is the setting before the sync, `refused` the result expected from it.
struct NetworkCase {
    const char *name;
    bool allowUnknown;
    bool refused;
};

// Names the case in test listings, not its bytes.
void PrintTo(const NetworkCase &c, std::ostream *os)
{
    *os << c.name;
}


// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class UnknownNetworkHandheldTest : public UserIdentificationTest, public ::testing::WithParamInterface<NetworkCase>
{
};

TEST_P(UnknownNetworkHandheldTest, isRefusedUnlessUnknownHandheldsMayNetworkSync)
{
    allowUnknownNetworkHandhelds(GetParam().allowUnknown);
    link->connectionType = kNetwork;
    runSync();

    uint32_t id = 0;
    // The lookup succeeds only if the sync made the user, since this test adds none itself.
    const bool made = UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada Lovelace"), &id) == 0;
    EXPECT_EQ(made, !GetParam().refused);
    EXPECT_EQ(runs->isEmpty(), GetParam().refused);
    EXPECT_EQ(monitor.logEntries().contains(kNotAuthorized), GetParam().refused);
    EXPECT_EQ(log->hasDebugLine(QStringLiteral("Stopping sync because of an unknown user over network sync")),
              GetParam().refused);
    if (GetParam().refused) {
        const QString cause = QStringLiteral(
            "A handheld (\"Ada Lovelace\") tried to sync over the network from 192.0.2.7 and was refused. To allow "
            "it, turn on \"Allow unknown handhelds to sync over the network\" in Preferences.");
        ASSERT_EQ(mainApp.outcomes().size(), 1);
        // The cause carries the name read from the handheld and the address TestMonitorLink
        // returns, so both have to reach the main application.
        EXPECT_EQ(mainApp.outcomes().first(), std::make_pair(uint32_t(SyncOutcome::Refused), cause));
        const QStringList syncLog = log->syncLog();
        ASSERT_GE(syncLog.size(), 2);
        // The cause is the last entry but one, as the log still gets a closing entry after it; the
        // size check above keeps the index from going negative.
        EXPECT_EQ(syncLog.at(syncLog.size() - 2), cause);
    } else {
        const QStringList syncLog = log->syncLog();
        ASSERT_GE(syncLog.size(), 2);
        EXPECT_TRUE(syncLog.at(1).contains(QLatin1String(" on Network from: 192.0.2.7 ("))) << qPrintable(syncLog.at(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Network, UnknownNetworkHandheldTest,
                         ::testing::Values(NetworkCase{"refused", false, true}, NetworkCase{"allowed", true, false}),
                         [](const ::testing::TestParamInfo<NetworkCase> &info) { return std::string(info.param.name); });

TEST_F(UserIdentificationTest, knownIdWithAnotherNameTakesTheDesktopNameWhenInstalled)
{
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Countess"));
    users->setuserID(QStringLiteral("Countess"), kHandheldID);
    // This flag alone separates the test from the next one. With it the desktop's name wins and is
    // written to the handheld; without it the handheld's name wins and the desktop user is
    // renamed.
    users->setUserInstall(kHandheldID, true);
    runSync();

    EXPECT_EQ(handheldUserName(), "Countess");
    QString name;
    users->getUserNameByID(kHandheldID, &name);
    EXPECT_EQ(name, QStringLiteral("Countess"));
}

TEST_F(UserIdentificationTest, knownIdWithAnotherNameRenamesADesktopUserNotYetInstalled)
{
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Countess"));
    users->setuserID(QStringLiteral("Countess"), kHandheldID);
    runSync();

    QString name;
    users->getUserNameByID(kHandheldID, &name);
    // The user keeps the ID, so the lookup by ID finds the same user under the new name.
    EXPECT_EQ(name, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(handheldUserName(), "Ada Lovelace");
}

TEST_F(UserIdentificationTest, knownUserNotAllowedOverTheNetworkIsRefusedInBothLogs)
{
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Ada Lovelace"));
    users->setuserID(QStringLiteral("Ada Lovelace"), kHandheldID);
    // The user is known here, so the refusal comes from this user's own permission and not from
    // the setting for unknown handhelds.
    users->setAllowNetworkConnect(kHandheldID, false);
    link->connectionType = kNetwork;
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    // This line is looked up under the user's ID, while the handheld's own log gets the general
    // text checked next.
    EXPECT_TRUE(log->syncLog(kHandheldID).contains(
        QStringLiteral("User \"Ada Lovelace\" is not allowed to connect over the network")));
    EXPECT_TRUE(monitor.logEntries().contains(kNotAuthorized));
    EXPECT_TRUE(log->hasDebugLine(
        QStringLiteral("Stopping sync because user \"Ada Lovelace\" is not allowed to connect over the network")));
    // The desktop hears why, with the place to allow it, and no dialog.
    const QString cause = QStringLiteral("A handheld (\"Ada Lovelace\") tried to sync over the network from "
                                         "192.0.2.7 and was refused. To allow it, turn on its network sync in the "
                                         "Handhelds window.");
    ASSERT_EQ(mainApp.outcomes().size(), 1);
    EXPECT_EQ(mainApp.outcomes().first(), std::make_pair(uint32_t(SyncOutcome::Refused), cause));
    EXPECT_EQ(mainApp.count(QStringLiteral("displayErrorAlert:")), 0);
    EXPECT_TRUE(log->syncLog().contains(cause)) << qPrintable(log->syncLog().join('\n'));
}

TEST_F(UserIdentificationTest, handheldWithoutNameAsksForAUserAndCancelEndsTheSync)
{
    // An empty name with ID 0 gives the sync nothing to look a user up by, so the main application
    // has to ask.
    monitor.setUserName({}, 0);
    mainApp.selectUserAnswer = false;
    runSync();

    EXPECT_EQ(mainApp.count(QStringLiteral("selectUser")), 1);
    EXPECT_TRUE(runs->isEmpty());
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("Stopping sync because of cancel on selectUser")));
    EXPECT_GE(link->stopSyncCalls, 1);
}

TEST_F(UserIdentificationTest, handheldWithoutNameTakesThePickedUserAndSyncsSlowly)
{
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Picked"));
    uint32_t picked = 0;
    users->getIDFromName(QStringLiteral("Picked"), &picked);
    // The fake only answers yes to selectUser and picks nobody. The choice is therefore stored
    // beforehand as the current user and written to the preferences, where the sync finds it.
    users->setCurrentPalmUserID(picked);
    users->writePreferences();
    monitor.setUserName({}, 0);
    runSync();

    // A desktop user meeting a nameless handheld gives 2 here and in firstDevice; a new handheld
    // that becomes a new user gives 1 in both, as the USB test above shows.
    EXPECT_EQ(server->firstSync(), 2u);
    ASSERT_EQ(runs->size(), 1);
    EXPECT_EQ(runs->first().syncType, 1);
    EXPECT_EQ(runs->first().firstDevice, 2);
    EXPECT_EQ(handheldUserName(), "Picked");
}

TEST_F(UserIdentificationTest, handheldWithoutNameOverTheNetworkIsRefusedWithoutADialog)
{
    monitor.setUserName({}, 0);
    link->connectionType = kNetwork;
    runSync();

    // The fake would have said yes to selectUser, so a count of 0 shows that the refusal comes
    // before the question.
    EXPECT_EQ(mainApp.count(QStringLiteral("selectUser")), 0);
    EXPECT_TRUE(monitor.logEntries().contains(kNotAuthorized));
}

// Settings that started afresh lose the network permission with the rest;
// the refusal is the first the user hears of it, so it says both.
TEST_F(UserIdentificationTest, usersRemadeFromTheirFoldersTakeTheHandheldsIdAndTheRefusalSaysWhy)
{
    // The folder alone is what the user can be remade from once the settings can't be read.
    ASSERT_TRUE(QDir().mkpath(UserManager::usersRootPath() + QStringLiteral("/Ada Lovelace")));
    const QString domain = QString::fromLatin1(UserManager::kDomain);
    const QString settings = Kx::UserDefaults{domain}.pathForDomain(domain);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    QFile broken(settings);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Starts like a binary property list but ends too early to be read as one.
    broken.write("bplist00 cut short");
    broken.close();
    UserManager *users = UserManager::defaultManager();
    users->readPreferences();
    uint32_t remade = 0;
    ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada Lovelace"), &remade), 0);
    // If the remade user already had the handheld's ID, the later check that the sync passed the
    // ID on would prove nothing.
    ASSERT_NE(remade, kHandheldID);
    link->connectionType = kNetwork;
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    // Reads the settings again, so that the ID checked below is the stored one.
    users->readPreferences();
    uint32_t id = 0;
    ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada Lovelace"), &id), 0);
    EXPECT_EQ(id, kHandheldID) << "the next sync, once allowed, is this user's";
    const QString text = log->syncLog().join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("The settings file could not be read; it was kept as %1.unreadable")
                                 .arg(settings)))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("turn on its network sync in the Handhelds window"))) << qPrintable(text);
}

TEST_F(UserIdentificationTest, handheldTextIsNeverAFormat)
{
    // The directives would change or break the text if it were ever used as a format string. The
    // user's name and the debug line must both hold it unchanged.
    monitor.setUserName("%@ %s %d %n%%", kHandheldID);
    runSync();

    uint32_t id = 0;
    EXPECT_EQ(UserManager::defaultManager()->getIDFromName(QStringLiteral("%@ %s %d %n%%"), &id), 0);
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("current user:%@ %s %d %n%%")));
}

TEST_F(UserIdentificationTest, mainApplicationRefusingTheSyncEndsWithoutTellingTheMonitor)
{
    mainApp.startSyncAnswer = false;
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    // The sync ends at the main application's answer, before the handheld's user is read, and the
    // monitor link gets no stop call.
    EXPECT_EQ(link->stopSyncCalls, 0);
    EXPECT_EQ(monitor.count("readUserID:"), 0);
}

// A resource database holding only a 'tver' resource: the stand-in for the
// suite's handheld application.
QByteArray standInPrc(const QByteArray &version)
{
    // The fixed header of a Palm database is 78 bytes: the name at 0, attributes at 32, type at
    // 60, creator at 64 and the number of entries at 76, numbers in big-endian order.
    QByteArray prc(78, '\0');
    std::memcpy(prc.data(), "Corvane", 7);
    qToBigEndian<quint16>(0x0001, prc.data() + 32); // a resource database
    qToBigEndian<quint32>(fourCharCode("appl"), prc.data() + 60);
    qToBigEndian<quint32>(fourCharCode("CORV"), prc.data() + 64);
    qToBigEndian<quint16>(1, prc.data() + 76);
    // A resource entry takes 10 bytes: four for the type, two for the resource ID and four for the
    // offset of its data from the start of the file.
    QByteArray entry(10, '\0');
    qToBigEndian<quint32>(fourCharCode("tver"), entry.data());
    qToBigEndian<quint16>(1000, entry.data() + 4);
    // Header, one entry and two filler bytes put the data at offset 90. With "6.0.1" and its
    // closing NUL the file is 96 bytes long.
    qToBigEndian<quint32>(78 + 10 + 2, entry.data() + 6);
    return prc + entry + QByteArray(2, '\0') + version + '\0';
}

TEST_F(UserIdentificationTest, handheldApplicationIsQueuedFromTheMainApplicationOnce)
{
    // The layout matters: Conduitor.app lies in the main application's Contents/SharedSupport, and
    // the file to queue in its Contents/Resources. The sync gets only the inner path and has to
    // work its way out to the other.
    const QString mainApplication = QDir(Kx::Test::homeDir()).filePath(QStringLiteral("Apps/Corvane for Palm OS.app"));
    ASSERT_TRUE(QDir().mkpath(mainApplication + QStringLiteral("/Contents/Resources")));
    ASSERT_TRUE(QDir().mkpath(mainApplication + QStringLiteral("/Contents/SharedSupport/Conduitor.app/Contents")));
    QFile prc(mainApplication + QStringLiteral("/Contents/Resources/Corvane.prc"));
    ASSERT_TRUE(prc.open(QIODevice::WriteOnly));
    prc.write(standInPrc("6.0.1"));
    // Closing flushes the file, so the sync finds it complete.
    prc.close();
    // Must be set before runSync, which makes the server.
    bundlePath = mainApplication + QStringLiteral("/Contents/SharedSupport/Conduitor.app");
    runSync();

    UserManager *users = UserManager::defaultManager();
    QString folder;
    ASSERT_EQ(users->copyFilesToInstallDirectoryString(kHandheldID, &folder), 0);
    QFile queued(QDir(folder).filePath(QStringLiteral("Corvane.prc")));
    ASSERT_TRUE(queued.open(QIODevice::ReadOnly)) << qPrintable(queued.fileName());
    // The copy has to match byte for byte, not just exist.
    EXPECT_EQ(queued.readAll(), standInPrc("6.0.1"));
    bool installed = false;
    users->palmAppInstalled(kHandheldID, &installed);
    EXPECT_TRUE(installed);
}

TEST_F(UserIdentificationTest, handheldApplicationIsNotQueuedFromOutsideTheMainApplication)
{
    // bundlePath keeps the fixture's value here, with no main application built around it.
    runSync();

    QString folder;
    UserManager::defaultManager()->copyFilesToInstallDirectoryString(kHandheldID, &folder);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("Corvane.prc"))));
    // Starts as true, so the check passes only if the call really reports false.
    bool installed = true;
    UserManager::defaultManager()->palmAppInstalled(kHandheldID, &installed);
    EXPECT_FALSE(installed);
}

TEST_F(UserIdentificationTest, acceptedFileTypesComeFromTheHandheldApplicationWhenACardSlotExists)
{
    // The feature and the slot count are both set before the sync, to present a handheld with a
    // card slot.
    monitor.setFeature(fourCharCode("expn"), 0, 1);
    link->cardSlots = 1;
    // The answer is a big-endian count of 2 followed by two NUL-ended strings of five bytes each,
    // 14 bytes in all. The explicit length of 10 keeps the literal from ending at its first NUL.
    QByteArray answer(4, '\0');
    qToBigEndian<quint32>(2, answer.data());
    answer += QByteArray(".jpg\0.mp3\0", 10);
    monitor.setRemoteModuleResult(0, answer);
    runSync();

    std::optional<QStringList> types;
    UserManager::defaultManager()->getAcceptedTypes(kHandheldID, &types);
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(*types, (QStringList{".jpg", ".mp3"}));
}

} // namespace
