// The conduit's path helpers, its settings file and its date conversions.

#include "FolderSyncConduit.h"

#include "Bundle.h"
#include "DateFunctions.h"
#include "FakeMonitor.h"
#include "KxDateExtensions.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDir>
#include <QStringDecoder>
#include <QtEndian>

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

// Calls the conduit class directly in the test process, without a simulated handheld. Path, name
// and date helpers are checked on fixed inputs. The settings fixture then has the conduit rewrite
// its settings file one key at a time, and the partial-listing fixture runs it against a
// FakeMonitor whose answers are scripted beforehand. Both fixtures insist on a private session bus
// before they touch UserManager, and both release the shared managers in TearDown so that state
// does not pass to the next test.
TEST(FolderSyncPaths, aCardPathRelativeToItsFolder)
{
    // A trailing slash on the folder makes no difference: "/A" and "/A/" both turn "/A/B/c" into
    // "B/c". The root folder "/" takes off just the leading slash, giving "A/B/c".
    const struct {
        const char *path;
        const char *folder;
        const char *relative;
    } cases[] = {
        {"/A/B/c", "/A", "B/c"}, {"/A/B/c", "/", "A/B/c"}, {"/A/B/c", "/A/B", "c"}, {"/A/B/c", "/A/", "B/c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FolderSyncConduit::removeFirstPathComponent(QLatin1String(c.path), QLatin1String(c.folder)),
                  QLatin1String(c.relative))
            << c.path << " " << c.folder;
}

TEST(FolderSyncPaths, contentsSortBeforeTheirFolderIgnoringCase)
{
    // Cases are mixed on purpose: "/A/b" is the parent of "/a/B/c" once case is ignored. The
    // expected order is descending, so removing entries in list order empties a folder before
    // reaching the folder itself.
    QStringList paths{QStringLiteral("/a"), QStringLiteral("/A/b"), QStringLiteral("/a/B/c"), QStringLiteral("/Z")};
    std::sort(paths.begin(), paths.end(), FolderSyncConduit::CompareHandheldPaths);
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/Z"), QStringLiteral("/a/B/c"), QStringLiteral("/A/b"),
                                  QStringLiteral("/a")}));
}

TEST(FolderSyncPaths, conflictNamesKeepTheExtension)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6), Qt::LocalTime);
    EXPECT_EQ(FolderSyncConduit::conflictName(QStringLiteral("notes.txt"), date),
              QStringLiteral("notes (conflict 2026-03-04 05.06).txt"));
    EXPECT_EQ(FolderSyncConduit::conflictName(QStringLiteral("README"), date),
              QStringLiteral("README (conflict 2026-03-04 05.06)"));
    // Only the last suffix counts as the extension, so "a.tar.gz" splits into "a.tar" and ".gz"
    // and the date goes between them.
    EXPECT_EQ(FolderSyncConduit::conflictName(QStringLiteral("a.tar.gz"), date),
              QStringLiteral("a.tar (conflict 2026-03-04 05.06).gz"));
}

TEST(FolderSyncPaths, cardNamesThatCannotBeOneMacComponent)
{
    // "." and ".." would name the folder itself or its parent, "a/b" would become two components,
    // and an embedded NUL would cut the name short in a C file call. The NUL is joined in as a
    // QChar to keep it inside the string.
    for (const QString &name : {QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QString(),
                                QStringLiteral("a") + QChar(0) + QStringLiteral("b")})
        EXPECT_FALSE(FolderSyncConduit::isUsableCardName(name)) << qPrintable(name);
    EXPECT_TRUE(FolderSyncConduit::isUsableCardName(QStringLiteral(".hidden")));
    EXPECT_TRUE(FolderSyncConduit::isUsableCardName(QStringLiteral("Song (1).mp3")));
}

// The handheld dates use the zone's offset of the moment of conversion, not
// of the date converted: a summer date converted in winter moves by the
// daylight-saving hour, and the two conversions stay exact inverses.
TEST(FolderSyncDates, handheldDatesUseTodaysOffsetOnBothSidesOfADaylightSavingChange)
{
    // An unset TZ and an empty one both come back empty here, so the restoring code below unsets
    // the variable in either case.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library may keep the zone it read earlier; tzset makes it read the changed variable
    // before the offset is taken.
    tzset();
    const int32_t offset = currentGMTOffsetSeconds();
    // One day lies in winter time and one in summer time, so whatever the season of the run, one
    // of them has an offset other than today's. Run in winter, the July noon is moved by 3600
    // seconds, not by the 7200 in force on that day.
    for (const QDate day : {QDate(2026, 1, 15), QDate(2026, 7, 15)}) {
        const QDateTime utc(day, QTime(12, 0), Qt::UTC);
        const uint32_t unix = uint32_t(utc.toSecsSinceEpoch());
        const uint32_t mac = UnixToMacDate(unix);
        EXPECT_EQ(mac, unix + KxDateExtensions::kMacToUnixEpochSeconds + uint32_t(offset));
        EXPECT_EQ(MacToUnixDate(mac), unix);
        EXPECT_EQ(KxDateExtensions::UnixToMacDate(unix), mac);
    }
    if (zone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

// Gives a test a known user and the path of the conduit's settings file below that user's
// directory. TearDown deletes the file, so the next test starts with no settings stored.
class FolderSyncSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The user manager announces its writes on the session bus: the
        // private one, before anything else opens a connection.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        UserManager *users = UserManager::defaultManager();
        const int32_t added = users->addUser(QStringLiteral("Settings"));
        // The user may be known already from an earlier test, so -71001 is accepted as well as 0.
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        QString directory;
        ASSERT_EQ(users->copyUserDirectoryString(0, &directory), 0);
        ASSERT_FALSE(directory.isEmpty());
        mPath = directory + QStringLiteral("/Conduit Settings/Kestrix Folder Sync Conduit Settings.plist");
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion stopped SetUp early; the path is then still empty
        // and there is no file to remove.
        if (!mPath.isEmpty())
            QFile::remove(mPath);
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    QString mPath;
};

// Takes one settings file through four states: absent, holding two keys, holding one, and
// unreadable. The steps build on each other and can't be reordered.
TEST_F(FolderSyncSettingsTest, setSettingIsOneReadModifyWriteAndActionTextFollowsThePairs)
{
    FolderSyncConduit conduit;
    EXPECT_FALSE(conduit.readSettingsForConduit().isValid());
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("No folders selected"));
    // The test has stored nothing yet, but the settings folder must exist already, so that a later
    // write has somewhere to go.
    EXPECT_TRUE(QFileInfo(QFileInfo(mPath).path()).isDir());

    ASSERT_TRUE(conduit.setSetting(QStringList{QStringLiteral("SD")}, QStringLiteral("Card Name Array")));
    const QVariantList pairs{QVariantMap{{QStringLiteral("Desktop Path"), QStringLiteral("/tmp/x")},
                                         {QStringLiteral("Handheld Path"), QStringLiteral("/X")},
                                         {QStringLiteral("Sync Direction"), 0}}};
    ASSERT_TRUE(conduit.setSetting(pairs, QStringLiteral("Sync Array")));
    QVariantMap stored = conduit.readSettingsForConduit().toMap();
    // The first key must survive the second call. A setSetting that wrote just its own key would
    // have lost the card names here.
    EXPECT_EQ(stored.value(QStringLiteral("Card Name Array")).toStringList(), QStringList{QStringLiteral("SD")});
    EXPECT_EQ(stored.value(QStringLiteral("Sync Array")).toList().size(), 1);
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("Synchronize folders"));

    // An invalid QVariant takes the key out of the file instead of storing an empty value, and
    // leaves the other key in place.
    ASSERT_TRUE(conduit.setSetting(QVariant(), QStringLiteral("Card Name Array")));
    stored = conduit.readSettingsForConduit().toMap();
    EXPECT_FALSE(stored.contains(QStringLiteral("Card Name Array")));
    EXPECT_TRUE(stored.contains(QStringLiteral("Sync Array")));

    // A file that no longer reads is left alone rather than replaced by one
    // holding a single key.
    QFile file(mPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a property list");
    // Closing flushes QFile's buffer; until then the conduit could still find an empty file.
    file.close();
    EXPECT_FALSE(conduit.setSetting(QStringList{QStringLiteral("SD")}, QStringLiteral("Card Name Array")));
    QFile again(mPath);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("not a property list"));
}

namespace {

// Builds the bytes of one listing chunk: for each entry four bytes of attributes, high byte first,
// then the name, a NUL and a pad byte if the length is odd. {0x20, "a.txt"} takes 4 + 5 + 1 = 10
// bytes and needs no pad; a four-letter name takes 9 and is padded to 10.
QByteArray listing(const QList<QPair<uint32_t, QByteArray>> &entries)
{
    QByteArray bytes;
    for (const auto &[attributes, name] : entries) {
        QByteArray entry(4, '\0');
        qToBigEndian(attributes, entry.data());
        entry += name;
        entry += '\0';
        if (entry.size() % 2)
            entry += '\0';
        bytes += entry;
    }
    return bytes;
}

// A failed ASSERT returns from this helper alone, which is why it is void; the calling test
// carries on with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// A card folder whose listing fails after its first chunk: the handheld-sim
// can only fail a listing from its start.
class FolderSyncPartialListingTest : public ::testing::Test
{
protected:
    FolderSyncPartialListingTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // The whole card is described before start(), so the conduit's first question already
        // meets the finished setup.
        monitor.setFeature(fourCharCode("expn"), 0, 1);
        monitor.setVolumes({1}, "SD");
        monitor.addCardFile(QStringLiteral("/Documents"), {});
        monitor.addCardFile(QStringLiteral("/Documents/a.txt"), "card a");
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        UserManager *users = UserManager::defaultManager();
        const int32_t added = users->addUser(QStringLiteral("Partial"));
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        ASSERT_EQ(users->copyUserDirectoryString(0, &mUserDirectory), 0);
        ASSERT_FALSE(mUserDirectory.isEmpty());
        mMac = mUserDirectory + QStringLiteral("/PartialMac");
    }
    void TearDown() override
    {
        // The managers go while the monitor still runs, and the monitor is stopped last.
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        UserManager::releaseManager();
        monitor.stop();
    }

    // Declared first, so the identity is in place before the other members are built and is given
    // up after they are destroyed.
    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QString mUserDirectory;
    QString mMac;
};

// In direction 2 the card overwrites the Mac, so a Mac file missing from the card's listing would
// normally be removed. A listing that breaks off must not count as complete, or b.txt would be
// lost.
TEST_F(FolderSyncPartialListingTest, aCardFolderReadPartWayRemovesNothingOnTheMac)
{
    writeFile(mMac + QStringLiteral("/a.txt"), "mac a");
    writeFile(mMac + QStringLiteral("/b.txt"), "mac b");
    // References in opening order: the pair's folder (its kind), then the
    // same folder for the copy.
    constexpr uint32_t kCopyListing = 0x102;
    // The first chunk names a.txt, then the listing answers 0x2A01. The reference depends on how
    // many folders the conduit opens before the copy; if that number changes, the constant has to
    // follow.
    monitor.setFolderListing(kCopyListing, {listing({{0x20, "a.txt"}})}, 0x2A01);
    FolderSyncConduit conduit;
    ASSERT_TRUE(conduit.storeSettingsForConduit(QVariantMap{
        {QStringLiteral("Sync Array"),
         QVariantList{QVariantMap{{QStringLiteral("Desktop Path"), mMac},
                                  {QStringLiteral("Handheld Path"), QStringLiteral("/Documents")},
                                  {QStringLiteral("Sync Direction"), 2}}}}}));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_TRUE(QFileInfo::exists(mMac + QStringLiteral("/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(mMac + QStringLiteral("/a.txt")));
}

TEST_F(FolderSyncPartialListingTest, cardNamesSeenOnceStayKnown)
{
    FolderSyncConduit conduit;
    ASSERT_TRUE(conduit.storeSettingsForConduit(
        QVariantMap{{QStringLiteral("Card Name Array"), QStringList{QStringLiteral("Old"), QStringLiteral("sd")}}}));
    conduit.collectUIInformation();
    // "SD" is "sd" ignoring case; "Old", no longer in the handheld, stays.
    EXPECT_EQ(conduit.readSettingsForConduit().toMap().value(QStringLiteral("Card Name Array")).toStringList(),
              (QStringList{QStringLiteral("Old"), QStringLiteral("sd")}));
    // Storing an empty map drops the remembered names, so the second pass shows a new card being
    // added in its own spelling.
    ASSERT_TRUE(conduit.storeSettingsForConduit(QVariantMap{}));
    conduit.collectUIInformation();
    EXPECT_EQ(conduit.readSettingsForConduit().toMap().value(QStringLiteral("Card Name Array")).toStringList(),
              QStringList{QStringLiteral("SD")});
}

// The staged bundle's texts read back as written, quotes and format
// directives included.
TEST(FolderSyncBundle, textsAndNameComeFromTheStagedBundle)
{
    const auto bundle = Kx::Bundle::open(QStringLiteral(FOLDER_SYNC_BUNDLE));
    ASSERT_TRUE(bundle) << qPrintable(bundle.message());
    // Each key is also its own text. The fallback "missing" is what tells an absent key from one
    // that was found.
    for (const QString &key : {QStringLiteral("Fill in all the fields before clicking \"OK\"."),
                               QStringLiteral("   \"%@\" is a folder while \"%@\" is a file. Correct this."),
                               QStringLiteral("Unable to find the card named \"%@\" to synchronize.")})
        EXPECT_EQ(bundle->localizedString(key, QStringLiteral("missing")), key);
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->toMap().value(QStringLiteral("CreatorID")).toLongLong(), qint64(FolderSyncConduit::kCreator));
}
