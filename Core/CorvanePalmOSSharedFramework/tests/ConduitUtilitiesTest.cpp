/*
 * Checks how ConduitUtilities lists conduits from a global and a user folder, judges bundles, and
 * finds and trims conduits that conflict. Each test installs conduits into temporary folders that
 * a FakeUserStore points to, then fills a list through populate. The load mode matters: the tests
 * of creators, priorities and conflicts use lists whose conduits were loaded. The shared utilities
 * object is destroyed after each test.
 */
#include "ConduitFixtures.h"
#include "Bundle.h"
#include "ConduitUtilities.h"
#include "FakeUserStore.h"
#include "KxConduitSettings.h"
#include "PropertyList.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using ConduitFixtures::Information;
using LoadMode = KxConduitAccessor::LoadMode;

// Each conduit made here has the inner name "Fragment", so the tests tell conduits apart by the
// file they are installed as.
Information described(uint32_t creator, QList<QByteArray> remote, QList<QByteArray> local = {}, int16_t priority = 0)
{
    Information information;
    information.creator = creator;
    information.name = "Fragment";
    information.wantsUI = 1;
    information.priority = priority;
    information.remote = std::move(remote);
    information.local = std::move(local);
    return information;
}

// The names the tests expect here are those of the installed files, such as "alpha", not the
// "Fragment" that described() writes into each conduit.
QStringList names(const KxConduitList &list)
{
    QStringList result;
    for (const auto &accessor : list)
        result.append(accessor->name());
    return result;
}

class ConduitUtilitiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFolder.isValid());
        mStore.globalConduits = mFolder.filePath(QStringLiteral("Global"));
        mStore.userConduits = mFolder.filePath(QStringLiteral("User"));
        // Only the global folder is made here. The user folder comes into being when a test
        // installs something into it.
        QDir().mkpath(mStore.globalConduits);
    }
    // Runs before the members are destroyed, so the shared object goes while the store is still in
    // place, and the next test starts with a new one.
    void TearDown() override { ConduitUtilities::destroySharedConduitUtilities(); }

    QString global(const QString &name) const { return mStore.globalConduits + QLatin1Char('/') + name; }
    QString user(const QString &name) const { return mStore.userConduits + QLatin1Char('/') + name; }
    static ConduitUtilities *utilities() { return ConduitUtilities::sharedConduitUtilities(); }

    KxConduitList populate(LoadMode mode) const
    {
        KxConduitList list;
        utilities()->populateConduitsList(list, mode);
        return list;
    }

    QTemporaryDir mFolder;
    FakeUserStore mStore;
    // Declared after mStore, so it is destroyed first and does not outlive the store it points to.
    ScopedConduitUserStore mScopedStore{&mStore};
};

TEST_F(ConduitUtilitiesTest, onlyConduitsCountAndReplacedOnesAreLeftOut)
{
    // A folder with "Contents" but no Info.plist is not a conduit.
    QDir().mkpath(global(QStringLiteral("Plain Folder/Contents")));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Memo")), described(0x6D656D6F, {"MemoDB"})));
    const QString replaced = global(QStringLiteral("Replaced.bundle"));
    ASSERT_TRUE(ConduitFixtures::installCarbonBundle(replaced, Information{}));
    // The changed identifier is the one thing that sets this bundle apart from a freshly installed
    // one.
    ASSERT_TRUE(ConduitFixtures::editInfoPlist(replaced, {{QStringLiteral("CFBundleIdentifier"),
                                                           QStringLiteral("com.palm.HS.C.I")}}));
    // A .so without the type, and a malformed bundle, are passed over too.
    ASSERT_TRUE(QFile::copy(QStringLiteral(CFW_FRAGMENT_FILE), global(QStringLiteral("Untyped"))));
    ASSERT_TRUE(ConduitFixtures::writeFile(global(QStringLiteral("Broken.bundle/Contents/Info.plist")), "<plist"));

    // The unwanted entries have to be left out in both modes, whether or not the conduits were
    // loaded.
    for (LoadMode mode : {LoadMode::Deferred, LoadMode::LoadNow}) {
        const KxConduitList list = populate(mode);
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list[0]->conduitPath(), global(QStringLiteral("Memo")));
        // The kind is known once the conduit was loaded.
        if (mode == LoadMode::LoadNow) {
            EXPECT_EQ(list[0]->conduitType(), KxConduitAccessor::CodeFragment);
        }
    }
}

TEST_F(ConduitUtilitiesTest, withoutTheGlobalFolderNothingIsListed)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(user(QStringLiteral("Memo")), described(0x6D656D6F, {"MemoDB"})));
    // The user folder does hold a conduit, so the empty list comes from the missing global folder
    // alone.
    QDir(mStore.globalConduits).removeRecursively();
    EXPECT_TRUE(populate(LoadMode::LoadNow).isEmpty());
}

TEST_F(ConduitUtilitiesTest, userConduitReplacesAGlobalOneOfTheSameCreatorInALoadedList)
{
    // "Zeta" and "Mine" share a creator and "alpha" has its own, so "Mine" can replace only
    // "Zeta".
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Zeta")), described(0x6D656D6F, {"MemoDB"})));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("alpha")), described(0x74657374, {"TestDB"})));
    ASSERT_TRUE(ConduitFixtures::installFragment(user(QStringLiteral("Mine")), described(0x6D656D6F, {"MemoDB"})));

    EXPECT_EQ(names(populate(LoadMode::LoadNow)), (QStringList{QStringLiteral("alpha"), QStringLiteral("Mine")}));
    // Without loading, no replacement takes place: all three are listed, with the user's conduit
    // after the global ones.
    const KxConduitList unloaded = populate(LoadMode::Deferred);
    ASSERT_EQ(unloaded.size(), 3);
    EXPECT_EQ(unloaded.last()->conduitPath(), user(QStringLiteral("Mine")));
}

TEST_F(ConduitUtilitiesTest, disabledConduitStaysListedAndIsMarkedDisabled)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Memo")), described(0x6D656D6F, {"MemoDB"})));
    mStore.disabled.insert(QStringLiteral("Memo"));
    // Disabling does not take the conduit off the list; it shows in the settings built from the
    // accessor.
    const KxConduitList list = populate(LoadMode::LoadNow);
    ASSERT_EQ(list.size(), 1);
    KxConduitSettings settings(list[0], mFolder.path());
    EXPECT_FALSE(settings.enabled());
    EXPECT_EQ(settings.nextSyncDescription(), QLatin1String("Do Nothing"));
}

TEST_F(ConduitUtilitiesTest, priorityOrderPutsHigherFirst)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Low")), described(1, {"A"}, {}, -3)));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("High")), described(2, {"B"}, {}, 9)));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Mid")), described(3, {"C"}, {}, 0)));
    KxConduitList list = populate(LoadMode::LoadNow);
    // A negative result puts the first conduit ahead. Comparing with "< 0" makes equal priorities
    // count as not less, as the sort requires. The priorities 9, 0 and -3 must come out in that
    // order.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        return CompareConduitsByPriority(*a, *b, nullptr) < 0;
    });
    EXPECT_EQ(names(list), (QStringList{QStringLiteral("High"), QStringLiteral("Mid"), QStringLiteral("Low")}));
}

// Two conduits to install side by side, and whether they must be found in conflict.
struct ConflictCase {
    const char *name;
    Information first;
    Information second;
    bool conflict;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ConflictCase &c, std::ostream *os)
{
    *os << c.name;
}

// Adds a parameter to the existing fixture, so these tests get the same folders and store as the
// plain ones.
class ConduitConflictTest : public ConduitUtilitiesTest, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(ConduitConflictTest, findsConduitsSharingHandheldData)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("First")), GetParam().first));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Second")), GetParam().second));
    // Loaded at once, since the databases and creators compared are inside the conduits.
    KxConduitList list = populate(LoadMode::LoadNow);
    ASSERT_EQ(list.size(), 2);
    QString database;
    const QList<KxConduitList> groups = utilities()->conduitConflict(list, &database);
    if (!GetParam().conflict) {
        EXPECT_TRUE(groups.isEmpty());
        // The database name is set only for a conflict; otherwise the caller's string stays null.
        EXPECT_TRUE(database.isNull());
        // Without a conflict the text is empty and, as the next check shows, both conduits stay in
        // the list.
        EXPECT_TRUE(utilities()->generateConflictTextAndTrimConduits(list).isEmpty());
        EXPECT_EQ(list.size(), 2);
        return;
    }
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].size(), 2);
    // The search leaves the conflicting conduits unloaded, though populate had loaded them. The
    // call below must still find the conflict in that state.
    for (const auto &accessor : list)
        EXPECT_FALSE(accessor->isLoaded());
    const QString text = utilities()->generateConflictTextAndTrimConduits(list);
    // Neither side of a conflict wins: both conduits are taken out of the caller's list.
    EXPECT_TRUE(list.isEmpty());
    // The text ends in two line breaks, so splitting gives five parts: the message, "First",
    // "Second", the empty line, and the empty rest after the last break.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The message, a line per conduit, an empty line.
    ASSERT_EQ(lines.size(), 5) << text.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("Corvane detected a conduit conflict")));
    EXPECT_EQ(lines[1], QLatin1String("First"));
    EXPECT_EQ(lines[2], QLatin1String("Second"));
    EXPECT_TRUE(lines[3].isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ConduitConflictTest,
    ::testing::Values(
        ConflictCase{"databaseNamesIgnoringCase", described(1, {"MemoDB"}), described(2, {"memodb"}), true},
        ConflictCase{"sameCreator", described(7, {"A"}), described(7, {"B"}), true},
        ConflictCase{"pimCreatorTakesTheAddressBook", described(0x6170706C, {}), described(2, {"AddressDB"}), true},
        ConflictCase{"wildcardNeverConflicts", described(1, {"?"}), described(2, {"?"}), false},
        ConflictCase{"dummyExcusesDistinctDesktopNames", described(1, {"MemoDB", "dummy"}, {"a.db"}),
                     described(2, {"MemoDB"}, {"b.db"}), false},
        ConflictCase{"dummyDoesNotExcuseTheSameDesktopName", described(1, {"MemoDB", "dummy"}, {"a.db"}),
                     described(2, {"MemoDB"}, {"a.db"}), true},
        ConflictCase{"distinctDatabases", described(1, {"MemoDB"}), described(2, {"ToDoDB"}), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConduitUtilitiesTest, conflictTableNamesTheApplication)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("First")), described(0x6D656D6F, {"MemoDB"})));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Second")), described(2, {"MemoDB"})));
    const QString host = mFolder.filePath(QStringLiteral("Host.app"));
    // The entry fits "First", whose creator is 'memo'; "memodb" against "MemoDB" shows that letter
    // case does not matter. "Second" has creator 2 and no entry, so it keeps its plain name.
    const QVariantMap table{{QStringLiteral("ConduitApplications"),
                             QVariantList{QVariantMap{{QStringLiteral("CreatorID"), QStringLiteral("memo")},
                                                      {QStringLiteral("Database Name"), QStringLiteral("memodb")},
                                                      {QStringLiteral("ApplicationName"), QStringLiteral("Scriblet")}}}}};
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Info.plist"),
                                           Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"),
                                                                              QStringLiteral("com.kestrix.test.host")}},
                                                                 Kx::PropertyListFormat::Xml)
                                               .value()));
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Resources/ConduitConflict.plist"),
                                           Kx::writePropertyList(table, Kx::PropertyListFormat::Xml).value()));
    // The host stands in as the main bundle until the end of the test. Its files have to be
    // written before it is opened.
    Kx::ScopedMainBundle mainBundle(Kx::Bundle::open(host).value());
    KxConduitList list = populate(LoadMode::LoadNow);
    const QStringList lines = utilities()->generateConflictTextAndTrimConduits(list).split(QLatin1Char('\n'));
    // Asserted, because the lines at 1 and 2 are read next.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[1], QLatin1String("Scriblet (First)"));
    EXPECT_EQ(lines[2], QLatin1String("Second"));
}

TEST_F(ConduitUtilitiesTest, allowedConflictsLeaveTheListAlone)
{
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("First")), described(1, {"MemoDB"})));
    ASSERT_TRUE(ConduitFixtures::installFragment(global(QStringLiteral("Second")), described(2, {"MemoDB"})));
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults.setPersistentDomain({{QStringLiteral("Allow Conduit Conflicts"), true}},
                                             QStringLiteral("com.kestrix.corvane.palmos")));
    // The same pair that conflicts elsewhere; with the default set it gives no text and nothing is
    // trimmed.
    KxConduitList list = populate(LoadMode::LoadNow);
    EXPECT_TRUE(utilities()->generateConflictTextAndTrimConduits(list).isEmpty());
    EXPECT_EQ(list.size(), 2);
    // The setting would otherwise remain and hide the conflicts that other tests expect.
    defaults.removePersistentDomainForName(QStringLiteral("com.kestrix.corvane.palmos"));
}

TEST_F(ConduitUtilitiesTest, bundleValidity)
{
    EXPECT_FALSE(ConduitUtilities::isValidConduitBundle(QString()));
    EXPECT_TRUE(ConduitUtilities::isValidConduitBundle(QStringLiteral(CFW_COCOA_BUNDLE)));
    const QString typed = mFolder.filePath(QStringLiteral("Typed.bundle"));
    // The bundle consists of this one file with a package type and nothing else; no executable is
    // needed to count as valid.
    ASSERT_TRUE(ConduitFixtures::writeFile(typed + QStringLiteral("/Contents/Info.plist"),
                                           Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundlePackageType"),
                                                                              QStringLiteral("Gld9")}},
                                                                 Kx::PropertyListFormat::Xml)
                                               .value()));
    EXPECT_TRUE(ConduitUtilities::isValidConduitBundle(typed));
    // A path with nothing at it is refused just like the null path above.
    EXPECT_FALSE(ConduitUtilities::isValidConduitBundle(mFolder.filePath(QStringLiteral("missing"))));
}

} // namespace
