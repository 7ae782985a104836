/*
 * Drives KxConduitAccessor over three kinds of conduit, a Cocoa bundle, a Carbon bundle and a code
 * fragment, and checks how each is recognised, described, loaded, run and configured. The tests
 * take a built fixture bundle or write a conduit into a temporary folder, create an accessor with
 * LoadNow or Deferred, and then call openConduit or the settings methods. A fake user store is in
 * place during each test, and the status callbacks collect their texts in a global list that SetUp
 * empties. Further tests cover system version limits, the default next-sync text and the search
 * for helper applications.
 */
#include "Bundle.h"
#include "ConduitFixtures.h"
#include "CorvaneConduit.h"
#include "CvReferenceBridges.h"
#include "FakeConduitStatus.h"
#include "FakeUserStore.h"
#include "KxConduitAccessor.h"
#include "KxSystemVersion.h"
#include "KxWorkspace.h"
#include "PlugIn.h"
#include "PropertyList.h"
#include "ScriptRunner.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using ConduitFixtures::Information;

// Both status callbacks append here, since neither has an argument for a context. The tests
// therefore see which texts arrived, but not through which of the two callbacks.
QStringList gStatusTexts;

void carbonStatus(CvStringRef text)
{
    gStatusTexts.append(CvStringToQString(text));
}

void cStringStatus(const char *text)
{
    gStatusTexts.append(QString::fromUtf8(text));
}

class KxConduitAccessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(mFolder.isValid());
        mStore.userFolder = mFolder.filePath(QStringLiteral("User"));
        // The folder has to exist, because the accessor answers no next-sync text for a user
        // folder that is missing.
        QDir().mkpath(mStore.userFolder);
        gStatusTexts.clear();
    }

    QString path(const QString &name) const { return mFolder.filePath(name); }

    // Installs a fragment and opens an accessor on it. The check is an EXPECT because ASSERT can't
    // be used in a function that returns a value; callers that need the accessor test the pointer.
    // Deferred is the default, so a test can look at the accessor before any code is loaded.
    std::unique_ptr<KxConduitAccessor> fragment(const QString &name, const Information &information,
                                                KxConduitAccessor::LoadMode mode = KxConduitAccessor::LoadMode::Deferred)
    {
        EXPECT_TRUE(ConduitFixtures::installFragment(path(name), information));
        return KxConduitAccessor::create(path(name), path(name), mode);
    }

    // wantsUI matters beyond the description: with 1 the fragment gets no default next-sync text,
    // with 0 it does.
    static Information fragmentInformation(uint32_t creator, int16_t wantsUI)
    {
        Information information;
        information.creator = creator;
        information.name = "Fragment";
        information.wantsUI = wantsUI;
        information.remote = {"MemoDB"};
        return information;
    }

    // Everything but the creator starts at zero. The fixtures add the creator to a base of their
    // own, 1000 for Cocoa, 2000 for Carbon and 3000 for the fragment, so the result of a run shows
    // both which code ran and that the record reached it.
    static CSyncProperties properties(uint32_t creator)
    {
        CSyncProperties record{};
        record.m_Creator = creator;
        return record;
    }

    QTemporaryDir mFolder;
    FakeUserStore mStore;
    // Declared after mStore and so destroyed before it; the registered pointer never outlives the
    // store it points to.
    ScopedConduitUserStore mScopedStore{&mStore};
};

TEST_F(KxConduitAccessorTest, cocoaConduitIsDescribedAndRunWithAProgressObject)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
    FakeConduitStatus status;
    ASSERT_TRUE(status.start());

    auto accessor = KxConduitAccessor::create(QStringLiteral(CFW_COCOA_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->conduitType(), KxConduitAccessor::CocoaConduit);
    EXPECT_EQ(accessor->name(), QLatin1String("Fixture Cocoa"));
    EXPECT_EQ(gLastConduitName, QLatin1String("Fixture Cocoa"));
    const auto info = accessor->info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->creatorIDString(), QLatin1String("Ccsa"));
    EXPECT_EQ(info->priority(), 5);
    EXPECT_TRUE(accessor->wantsUI());
    EXPECT_EQ(info->remoteDatabaseNames(), QStringList{QStringLiteral("CocoaDB")});

    // Unloading first makes openConduit load the code by itself. It must then restore that state,
    // which is why isLoaded() is false after the run.
    accessor->unload();
    CSyncProperties record = properties(0x42);
    // 0x42 is 66, so the expected result is 1066.
    EXPECT_EQ(accessor->openConduit(carbonStatus, cStringStatus, &record), 1000 + 0x42);
    // The record began with zero here, so the 1 was written back during the run.
    EXPECT_EQ(record.m_FirstDevice, 1);
    EXPECT_FALSE(accessor->isLoaded());
    // Progress made during the run reaches the fake status as a recorded call, whose second
    // argument holds the value 50.
    const auto calls = status.waitForCalls(1);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments.value(1).toDouble(), 50.0);

    EXPECT_EQ(accessor->updateNextSyncDescriptionForSyncPref(2, 1, mStore.userFolder), QLatin1String("Cocoa action 1"));
    // Starts at 0, so the 3 expected below must have been written through the pointer.
    uint8_t syncType = 0;
    accessor->showConduitSettingsUIForSyncPref(2, &syncType, mStore.userFolder, nullptr);
    EXPECT_EQ(syncType, 3);
    EXPECT_EQ(accessor->readSettingsForConduit().toString(), QLatin1String("stored settings"));
    // Unlike a run, the settings calls leave the conduit loaded.
    EXPECT_TRUE(accessor->isLoaded());
    // A conduit without a settings sheet answers nothing.
    EXPECT_FALSE(accessor->showConduitSettingsUIWithSettings(QStringLiteral("s"), nullptr).isValid());
}

TEST_F(KxConduitAccessorTest, loadOnALoadedCocoaConduitMakesANewObject)
{
    auto accessor = KxConduitAccessor::create(QStringLiteral(CFW_COCOA_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_NE(accessor, nullptr);
    // Kept only to compare addresses. It must not be dereferenced after load(), which puts another
    // object in its place.
    const CorvaneConduit *first = accessor->cocoaConduit();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(accessor->load());
    EXPECT_NE(accessor->cocoaConduit(), first);
    EXPECT_NE(accessor->cocoaConduit(), nullptr);
}

TEST_F(KxConduitAccessorTest, conduitBundleIsTheLastLoadedButEachClassFindsItsOwn)
{
    auto cocoa = Kx::PlugIn::load(Kx::Bundle::open(QStringLiteral(CFW_COCOA_BUNDLE)).value());
    auto plain = Kx::PlugIn::load(Kx::Bundle::open(QStringLiteral(CFW_PLAIN_PLUGIN_BUNDLE)).value());
    ASSERT_TRUE(cocoa && plain);
    // The order decides the result. The plain plug-in comes second, so the static conduitBundle()
    // answers its bundle, while the first object still finds the Cocoa bundle through
    // classBundle().
    Kx::PlugInObject first = CorvaneConduit::conduit(cocoa.value());
    Kx::PlugInObject second = CorvaneConduit::conduit(plain.value());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(CorvaneConduit::conduitBundle().has_value());
    EXPECT_EQ(CorvaneConduit::conduitBundle()->path(), plain.value()->bundle().path());
    // classBundle() is asked of the object itself, so the plug-in object has to be cast to the
    // conduit class first.
    const auto *conduit = qobject_cast<CorvaneConduit *>(first.get());
    ASSERT_NE(conduit, nullptr);
    ASSERT_TRUE(conduit->classBundle().has_value());
    EXPECT_EQ(conduit->classBundle()->path(), cocoa.value()->bundle().path());
}

TEST_F(KxConduitAccessorTest, carbonBundleIsDescribedFromItsResourcesAndRun)
{
    Information information;
    information.creator = 0x4372626E; // 'Crbn'
    information.name = "Carbon";
    information.wantsUI = 1;
    information.remote = {"AddressDB", "DatebookDB"};
    const QString bundle = path(QStringLiteral("Carbon.bundle"));
    ASSERT_TRUE(ConduitFixtures::installCarbonBundle(bundle, information));

    auto accessor = KxConduitAccessor::create(bundle, bundle, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_NE(accessor, nullptr);
    EXPECT_EQ(accessor->conduitType(), KxConduitAccessor::CarbonBundle);
    // The information above says "Carbon", so the name is not taken from that record, while the
    // creator and the databases are.
    EXPECT_EQ(accessor->name(), QLatin1String("Fixture Carbon"));
    EXPECT_EQ(accessor->creatorID(), 0x4372626Eu);
    EXPECT_EQ(accessor->info()->remoteDatabaseNames(),
              (QStringList{QStringLiteral("AddressDB"), QStringLiteral("DatebookDB")}));
    // Helper keys come from Info.plist, which the resource has no field for.
    EXPECT_EQ(accessor->info()->helperAppURL(), QLatin1String("https://example.invalid/carbon-helper"));

    CSyncProperties record = properties(0x07);
    // The creator is 7, so the result is 2007. The single status text below shows that the
    // callbacks reached the Carbon code.
    EXPECT_EQ(accessor->openConduit(carbonStatus, cStringStatus, &record), 2000 + 7);
    EXPECT_EQ(gStatusTexts, QStringList{QStringLiteral("Carbon syncing")});
    // Loaded before the run: loaded (afresh) after it.
    EXPECT_TRUE(accessor->isLoaded());

    uint8_t syncType = 0;
    accessor->showConduitSettingsUIForSyncPref(2, &syncType, mStore.userFolder, nullptr);
    EXPECT_EQ(syncType, 2);
    EXPECT_EQ(accessor->updateNextSyncDescriptionForSyncPref(2, 3, mStore.userFolder),
              QLatin1String("Carbon overwrites"));
    // Set to the other kind beforehand, so that HelperURL below proves the call wrote its answer.
    KxConduitAccessor::HelperKind kind = KxConduitAccessor::HelperApplicationPath;
    EXPECT_EQ(accessor->helperAppPath(&kind, KxConduitAccessor::HelperPurpose::Launch, nullptr),
              QLatin1String("https://example.invalid/carbon-helper"));
    EXPECT_EQ(kind, KxConduitAccessor::HelperURL);
}

TEST_F(KxConduitAccessorTest, codeFragmentIsDescribedAndRun)
{
    // The creator is four ASCII characters with the first in the highest byte: 6D 65 6D 6F reads
    // "memo", which creatorIDString() answers below.
    auto accessor = fragment(QStringLiteral("Memo Fragment"), fragmentInformation(0x6D656D6F, 1));
    ASSERT_NE(accessor, nullptr);
    EXPECT_FALSE(accessor->isLoaded());
    EXPECT_TRUE(accessor->loadOnCurrentOS());
    // The name is that of the file; the information record says just "Fragment".
    EXPECT_EQ(accessor->name(), QLatin1String("Memo Fragment"));
    EXPECT_EQ(accessor->conduitType(), KxConduitAccessor::CodeFragment);
    // Checking the system limits and asking for name and type have not left the code loaded.
    EXPECT_FALSE(accessor->isLoaded());
    EXPECT_EQ(accessor->info()->creatorIDString(), QLatin1String("memo"));
    EXPECT_TRUE(accessor->info()->helperAppURL().isNull());

    CSyncProperties record = properties(0x10);
    // 0x10 is 16, so the result is 3016.
    EXPECT_EQ(accessor->openConduit(carbonStatus, cStringStatus, &record), 3000 + 0x10);
    EXPECT_EQ(record.m_FirstDevice, 1);
    // The accessor still answers the record of the run after openConduit has returned.
    EXPECT_EQ(accessor->conduitSyncProperties().m_Creator, 0x10u);
    EXPECT_EQ(gStatusTexts, QStringList{QStringLiteral("Fragment syncing")});
    // Not loaded before the run: unloaded after it.
    EXPECT_FALSE(accessor->isLoaded());
    // No GetActionString and a window of its own: no next-sync text.
    EXPECT_TRUE(accessor->updateNextSyncDescriptionForSyncPref(2, 0, mStore.userFolder).isNull());
    uint8_t syncType = 0;
    accessor->showConduitSettingsUIForSyncPref(2, &syncType, mStore.userFolder, nullptr);
    EXPECT_EQ(syncType, 6);
}

TEST_F(KxConduitAccessorTest, codeWithoutTheRequiredEntryPointsDoesNotLoad)
{
    // The Carbon fixture's code exports neither GetConduitName nor OpenConduit.
    const QString file = path(QStringLiteral("Not A Fragment"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CFW_CARBON_BUNDLE "/Contents/Linux/Fixture Carbon Conduit.so"), file));
    // The mode decides where bad code shows up. LoadNow answers no accessor at all, while Deferred
    // gives one whose name is null and whose run answers -1.
    EXPECT_EQ(KxConduitAccessor::create(file, file, KxConduitAccessor::LoadMode::LoadNow), nullptr);
    auto accessor = KxConduitAccessor::create(file, file, KxConduitAccessor::LoadMode::Deferred);
    ASSERT_NE(accessor, nullptr);
    EXPECT_TRUE(accessor->name().isNull());
    CSyncProperties record = properties(1);
    EXPECT_EQ(accessor->openConduit(carbonStatus, cStringStatus, &record), -1);

    // Nor does a file that is no shared object at all.
    const QString text = path(QStringLiteral("Text"));
    ASSERT_TRUE(ConduitFixtures::writeFile(text, "not code"));
    EXPECT_EQ(KxConduitAccessor::create(text, text, KxConduitAccessor::LoadMode::LoadNow), nullptr);
}

TEST_F(KxConduitAccessorTest, bundlesWithoutConduitCodeAreNotLoaded)
{
    // A principal class that is no conduit leaves the Carbon entry points,
    // which this plug-in lacks.
    auto plain = KxConduitAccessor::create(QStringLiteral(CFW_PLAIN_PLUGIN_BUNDLE), {},
                                           KxConduitAccessor::LoadMode::Deferred);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->load());
    EXPECT_EQ(plain->conduitType(), KxConduitAccessor::CarbonBundle);

    const QString noExecutable = path(QStringLiteral("Empty.bundle"));
    // The property list holds an identifier but names no executable, so the bundle can be opened
    // and yet has no code to load.
    ASSERT_TRUE(ConduitFixtures::writeFile(noExecutable + QStringLiteral("/Contents/Info.plist"),
                                           Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"),
                                                                              QStringLiteral("x.y")}},
                                                                 Kx::PropertyListFormat::Xml)
                                               .value()));
    // The accessor is used without a null check, because Deferred answers one even when there is
    // nothing to load.
    EXPECT_FALSE(KxConduitAccessor::create(noExecutable, {}, KxConduitAccessor::LoadMode::Deferred)->loadOnCurrentOS());

    const QString malformed = path(QStringLiteral("Broken.bundle"));
    ASSERT_TRUE(ConduitFixtures::writeFile(malformed + QStringLiteral("/Contents/Info.plist"), "<plist><dict>"));
    // For a bundle with an unreadable property list even LoadNow answers an accessor, unlike for a
    // single file without usable code. The caller has to ask loadOnCurrentOS() to learn that it is
    // of no use.
    auto broken = KxConduitAccessor::create(malformed, {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->loadOnCurrentOS());
    EXPECT_TRUE(broken->name().isNull());
}

// One pair of limits, the system version to compare them with, and the expected answer. The limit
// strings hold the digits of the hexadecimal version: "1050" stands for 0x1050, so 0x104B lies
// below that minimum and 0x1058 above it.
struct OsCase {
    const char *name;
    const char *minimum; // null: key absent
    const char *maximum;
    uint32_t system;
    bool loads;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const OsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Adding the parameter interface to the existing fixture gives these tests the same temporary
// folder and user store.
class LoadOnCurrentOSTest : public KxConduitAccessorTest, public ::testing::WithParamInterface<OsCase>
{
};

TEST_P(LoadOnCurrentOSTest, comparesTheBundleLimitsWithTheSystemVersion)
{
    const QString bundle = path(QStringLiteral("Limited.bundle"));
    ASSERT_TRUE(ConduitFixtures::installCarbonBundle(bundle, Information{}));
    const OsCase &c = GetParam();
    // Both keys are passed in every case, and a null value stands for an absent key. Limits
    // already present in the copied bundle therefore can't affect the result.
    ASSERT_TRUE(ConduitFixtures::editInfoPlist(
        bundle, {{QStringLiteral("MinimumOSVersion"), c.minimum ? QVariant(QString::fromLatin1(c.minimum)) : QVariant()},
                 {QStringLiteral("MaximumOSVersion"), c.maximum ? QVariant(QString::fromLatin1(c.maximum)) : QVariant()}}));
    // Has to be in scope before loadOnCurrentOS() is called, as the limits are compared with the
    // version set here.
    ScopedSystemVersion version(c.system);
    EXPECT_EQ(KxConduitAccessor::create(bundle, bundle, KxConduitAccessor::LoadMode::Deferred)->loadOnCurrentOS(),
              c.loads);
}

// With the maximum "1049", 0x1048 still loads and 0x104B doesn't; the default emulated version is
// expected to lie above it too. The case names become parts of test names, so they must be unique
// and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, LoadOnCurrentOSTest,
    ::testing::Values(OsCase{"minimumAbove", "1050", nullptr, 0x104B, false},
                      OsCase{"minimumReached", "1050", nullptr, 0x1058, true},
                      OsCase{"maximumAbove", nullptr, "1049", 0x1048, true},
                      OsCase{"maximumExceeded", nullptr, "1049", 0x104B, false},
                      OsCase{"maximumExceededByDefault", nullptr, "1049", kKxEmulatedSystemVersion, false},
                      OsCase{"noLimits", nullptr, nullptr, 0x1058, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The action is an int, though the store keeps 16 bits without a sign, so that -1 can mark a case
// with nothing stored.
struct ActionCase {
    const char *name;
    int action; // -1: none stored
    const char *text;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.name;
}

class DefaultNextSyncTextTest : public KxConduitAccessorTest, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P(DefaultNextSyncTextTest, comesFromTheOneTimeAction)
{
    // Created with wantsUI 0, since a fragment with a window of its own would get no default text.
    auto accessor = fragment(QStringLiteral("Default"), fragmentInformation(0x64656661, 0));
    // Without this test -1 would be stored as 65535, and the case with no action would not be
    // covered. The key must equal the fragment's creator for the accessor to find the action.
    if (GetParam().action >= 0)
        mStore.tempActions.insert(0x64656661, uint16_t(GetParam().action));
    // The conversion to std::string makes this compare the characters and not two pointers.
    EXPECT_EQ(accessor->updateNextSyncDescriptionForSyncPref(2, 0, mStore.userFolder).toStdString(), GetParam().text);
}

// Only 1, 2 and 3 have texts of their own. An action beyond them, such as 7, gives the same text
// as none at all.
INSTANTIATE_TEST_SUITE_P(Actions, DefaultNextSyncTextTest,
                         ::testing::Values(ActionCase{"none", -1, "Synchronize"},
                                           ActionCase{"macOverwrites", 1, "Macintosh overwrites handheld"},
                                           ActionCase{"handheldOverwrites", 2, "Handheld overwrites Macintosh"},
                                           ActionCase{"doNothing", 3, "Do nothing"},
                                           ActionCase{"further", 7, "Synchronize"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KxConduitAccessorTest, nextSyncTextNeedsTheUserFolder)
{
    // The same fragment gets a text in the tests above, so the missing folder alone accounts for
    // the null answer.
    auto accessor = fragment(QStringLiteral("Default"), fragmentInformation(0x64656661, 0));
    EXPECT_TRUE(accessor->updateNextSyncDescriptionForSyncPref(2, 0, path(QStringLiteral("missing"))).isNull());
}

TEST_F(KxConduitAccessorTest, helperOfTheMainApplicationIsNotLaunched)
{
    const QString apps = path(QStringLiteral("Applications"));
    ASSERT_TRUE(ConduitFixtures::writeFile(
        apps + QStringLiteral("/Corvane.app/Contents/Info.plist"),
        Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.corvane.palmos")}},
                              Kx::PropertyListFormat::Xml)
            .value()));
    // This setting isn't tied to the accessor or the fixture, so the last line empties it again;
    // later tests would otherwise search a folder that has been deleted.
    KxWorkspace::setApplicationFolders({apps});
    auto accessor = KxConduitAccessor::create(QStringLiteral(CFW_COCOA_BUNDLE), {}, KxConduitAccessor::LoadMode::Deferred);
    bool ourApp = false;
    // Starts as the kind that is not expected, and ourApp starts as false, so both answers must
    // come from the call.
    KxConduitAccessor::HelperKind kind = KxConduitAccessor::HelperURL;
    EXPECT_EQ(accessor->helperAppPath(&kind, KxConduitAccessor::HelperPurpose::Launch, &ourApp),
              apps + QStringLiteral("/Corvane.app"));
    EXPECT_EQ(kind, KxConduitAccessor::HelperApplicationPath);
    EXPECT_TRUE(ourApp);
    // The path was found, so the refusal rests on the helper being the main application.
    EXPECT_FALSE(accessor->launchHelperApp());
    KxWorkspace::setApplicationFolders({});
}

TEST_F(KxConduitAccessorTest, hostTableSuppliesHelpersTheConduitLacks)
{
    const QString host = path(QStringLiteral("Host.app"));
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Info.plist"),
                                           Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"),
                                                                              QStringLiteral("com.kestrix.test.host")}},
                                                                 Kx::PropertyListFormat::Xml)
                                               .value()));
    // The table is keyed by the creator's four characters. The first fragment, 0x6D656D6F, matches
    // "memo", while 0x6F746872 reads "othr" and has no entry, so the second fragment gets no
    // helper.
    const QVariantMap table{{QStringLiteral("memo"),
                             QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.invalid/memo")}}}};
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Resources/HelperApps.plist"),
                                           Kx::writePropertyList(table, Kx::PropertyListFormat::Xml).value()));
    // Opened once both property lists are written, and kept in scope while the accessors look for
    // their helpers in the table.
    Kx::ScopedMainBundle mainBundle(Kx::Bundle::open(host).value());

    auto memo = fragment(QStringLiteral("Memo"), fragmentInformation(0x6D656D6F, 1));
    KxConduitAccessor::HelperKind kind = KxConduitAccessor::HelperApplicationPath;
    EXPECT_EQ(memo->helperAppPath(&kind, KxConduitAccessor::HelperPurpose::Launch, nullptr),
              QLatin1String("https://example.invalid/memo"));
    EXPECT_EQ(kind, KxConduitAccessor::HelperURL);
    // The fragment brings no helper of its own, so this answer rests on the host's table.
    EXPECT_TRUE(memo->hasHelperApp());
    // Without a kind to answer, a URL is no answer.
    EXPECT_TRUE(memo->helperAppPath(nullptr, KxConduitAccessor::HelperPurpose::Launch, nullptr).isEmpty());

    auto other = fragment(QStringLiteral("Other"), fragmentInformation(0x6F746872, 1));
    EXPECT_FALSE(other->hasHelperApp());
}

TEST_F(KxConduitAccessorTest, helperScriptRunsThroughTheScriptRunner)
{
    // This test uses the conduit fixture, which sets no script runner, so it stores the shell
    // itself and removes the key at the end. The setting is shared, and left in place it would
    // reach later tests.
    Kx::UserDefaults shared{QString::fromLatin1(Kx::ScriptRunner::kDomain)};
    ASSERT_TRUE(shared.setObject(QStringList{QStringLiteral("/bin/sh")}, QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
    const QString host = path(QStringLiteral("Host.app"));
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Info.plist"),
                                           Kx::writePropertyList(QVariantMap{{QStringLiteral("CFBundleIdentifier"),
                                                                              QStringLiteral("com.kestrix.test.host")}},
                                                                 Kx::PropertyListFormat::Xml)
                                               .value()));
    // The script creates this file, which gives the test something to look for once it has run.
    const QString ran = path(QStringLiteral("helper-ran"));
    const QVariantMap table{
        {QStringLiteral("memo"), QVariantMap{{QStringLiteral("script"), QStringLiteral("touch '%1'").arg(ran)}}}};
    ASSERT_TRUE(ConduitFixtures::writeFile(host + QStringLiteral("/Contents/Resources/HelperApps.plist"),
                                           Kx::writePropertyList(table, Kx::PropertyListFormat::Xml).value()));
    Kx::ScopedMainBundle mainBundle(Kx::Bundle::open(host).value());

    auto memo = fragment(QStringLiteral("Memo"), fragmentInformation(0x6D656D6F, 1));
    // The answer is false even though the script runs, so the file is the real evidence. It is
    // looked for at once, which means the script must have finished before launchHelperApp()
    // returns.
    EXPECT_FALSE(memo->launchHelperApp());
    EXPECT_TRUE(QFileInfo::exists(ran));
    ASSERT_TRUE(shared.removeObjectForKey(QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
}

} // namespace
