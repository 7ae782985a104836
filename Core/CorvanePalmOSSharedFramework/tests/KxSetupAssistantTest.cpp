/*
 * Tests the setup assistant base classes, both called directly and driven by a small engine that
 * loads plug-ins, picks the assistants to run, shows their pages and closes them. The fixture
 * wipes the local data folder, installs a conduit, makes a main bundle and adds a fresh user
 * before each test, so results can be read back through the user manager, the sync log and files
 * on disk. Assistants defined here pair a test-made bundle with fixed names, which lets a test
 * choose the version an assistant claims. The tests give an assistant its user through
 * initWithPalmUserID before they use it.
 */
#include "Bundle.h"
#include "KxConduitAccessor.h"
#include "KxResourceFile.h"
#include "KxSimpleSetupAssistant.h"
#include "LogManager.h"
#include "PlugIn.h"
#include "PropertyList.h"
#include "SetupAssistantUI.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDBusInterface>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QString kSheetConduit = QStringLiteral("Fixture Sheet Conduit.bundle");

// Makes missing parent folders first. A failed folder creation needs no check of its own, as the
// open then fails; a short write also counts as failure.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Gives an empty array for a missing file too, so a match with non-empty content also proves that
// the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readSyncLog(const QString &path)
{
    const QByteArray bytes = readFile(path);
    // The byte order mark at the start of the log picks the encoding; without a recognised one the
    // log is read as UTF-16.
    QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf16));
    return decoder.decode(bytes);
}

// A bundle folder with just an Info.plist.
Kx::Bundle makeBundle(const QString &path, const QVariantMap &info)
{
    EXPECT_TRUE(writeFile(path + QStringLiteral("/Contents/Info.plist"),
                          Kx::writePropertyList(info, Kx::PropertyListFormat::Xml).value()));
    return Kx::Bundle::open(path).value();
}

// The setup window as the assistants see it.
class FakeSetupWindow : public SetupAssistantUI
{
public:
    void enableAssistant(bool willInstall) override { calls.push_back(willInstall); }
    std::vector<bool> calls;
};

// Drives assistants as the main application's engine does: plug-ins from
// the setup-assistants folder, runnable ones only, those that need to run
// in the checking modes, pages through view and installView, close with
// writes suspended on finishing.
class TestEngine
{
public:
    enum class Mode { All = 0, Check = 3 };

    // Keeps only bundles that load, have a principal class derived from KxSetupAssistant and
    // accept initializeClass. Everything else in the folder is skipped without an error.
    void loadPlugIns(const KxFileInfo &folder)
    {
        for (const KxFileInfo &item : folder.folderContents()) {
            const auto bundle = Kx::Bundle::open(item.resolvedPath());
            if (!bundle)
                continue;
            auto plugIn = Kx::PlugIn::load(*bundle);
            if (!plugIn || !(*plugIn)->principalClass())
                continue;
            // The class is checked through its meta-object before anything is created, so no
            // object of an unrelated class is made.
            if (!(*plugIn)->principalClass()->metaObject().inherits(&KxSetupAssistant::staticMetaObject))
                continue;
            // This object exists only to call initializeClass and goes away at the end of the
            // pass; prepare makes new ones for the user.
            Kx::PlugInObject probe = (*plugIn)->createPrincipalObject();
            auto *assistant = qobject_cast<KxSetupAssistant *>(probe.get());
            if (assistant && assistant->initializeClass(*bundle))
                mPlugIns.push_back(*plugIn);
        }
    }

    // The assistants that run for the user, and whether the window is needed.
    bool prepare(uint32_t userID, Mode mode)
    {
        // In mode All the answer is true even when no assistant runs. In mode Check it becomes
        // true only if an assistant that is going to run asks for the window.
        bool windowNeeded = mode == Mode::All;
        for (const auto &plugIn : mPlugIns) {
            Kx::PlugInObject object = KxSetupAssistant::setupAssistantWithPalmUserID(*plugIn, userID);
            auto *assistant = qobject_cast<KxSetupAssistant *>(object.get());
            if (!assistant || !assistant->canRun())
                continue;
            // Only Check mode asks needsToRun, so in mode All an assistant that is already up to
            // date runs as well.
            if (mode == Mode::Check) {
                bool needsWindow = false;
                if (!assistant->needsToRun(&needsWindow))
                    continue;
                windowNeeded = windowNeeded || needsWindow;
            }
            running.push_back(std::move(object));
        }
        return windowNeeded;
    }

    KxSetupAssistant *assistant(std::size_t index) const
    {
        return qobject_cast<KxSetupAssistant *>(running.at(index).get());
    }

    QWidget *show(std::size_t index, QWidget *container, FakeSetupWindow *window)
    {
        KxSetupAssistant *shown = assistant(index);
        // A page is installed once; showing the same assistant again reuses the view it already
        // has.
        if (!shown->view())
            shown->installView(container);
        shown->setUI(window);
        window->enableAssistant(shown->willInstall());
        return shown->view();
    }

    void finish()
    {
        UserManager::defaultManager()->suspendWrites(true);
        for (std::size_t i = 0; i < running.size(); ++i)
            assistant(i)->close(true);
        UserManager::defaultManager()->suspendWrites(false);
    }

    void cancel()
    {
        for (std::size_t i = 0; i < running.size(); ++i)
            assistant(i)->close(false);
    }

    std::vector<Kx::PlugInObject> running;

private:
    std::vector<std::shared_ptr<Kx::PlugIn>> mPlugIns;
};

// An assistant on the base class, with a bundle of the test's making.
class PlainAssistant : public KxSetupAssistant
{
public:
    explicit PlainAssistant(Kx::Bundle bundle) : mBundle(std::move(bundle)) {}
    // Supplies the bundle that the base needs. The one-argument version in the base throws, so a
    // usable subclass must override it.
    void initWithPalmUserID(uint32_t userID) override { KxSetupAssistant::initWithPalmUserID(userID, mBundle); }
    QString name() override { return QStringLiteral("Plain"); }
    QString assistantNameKey() override { return QStringLiteral("PlainAssistant"); }
    QString conduitName() override { return QStringLiteral("Plain.conduit"); }

private:
    Kx::Bundle mBundle;
};

// A simple assistant for the sheet conduit.
class SheetAssistant : public KxSimpleSetupAssistant
{
public:
    explicit SheetAssistant(Kx::Bundle bundle) : mBundle(std::move(bundle)) {}
    void initWithPalmUserID(uint32_t userID) override { KxSimpleSetupAssistant::initWithPalmUserID(userID, mBundle); }
    QString name() override { return QStringLiteral("Sheet"); }
    QString assistantNameKey() override { return QStringLiteral("SheetAssistant"); }
    QString conduitName() override { return kSheetConduit; }
    // A fixed version, so tests can make the stored 'Last Conduit Version' match the installed
    // conduit, as 7 against 7.
    int32_t installedConduitVersion() override { return 7; }

private:
    Kx::Bundle mBundle;
};

// A simple assistant for a conduit folder that holds only resource files.
class ResourceAssistant : public KxSimpleSetupAssistant
{
public:
    explicit ResourceAssistant(Kx::Bundle bundle) : mBundle(std::move(bundle)) {}
    void initWithPalmUserID(uint32_t userID) override { KxSimpleSetupAssistant::initWithPalmUserID(userID, mBundle); }
    QString name() override { return QStringLiteral("Resource"); }
    QString assistantNameKey() override { return QStringLiteral("ResourceAssistant"); }
    QString conduitName() override { return QStringLiteral("Resource Conduit.bundle"); }

private:
    Kx::Bundle mBundle;
};

class KxSetupAssistantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        mLocal = qEnvironmentVariable("CORVANE_LOCAL_DATA_DIR");
        // CORVANE_LOCAL_DATA_DIR must be set before the tests run and must name a folder that may
        // be erased, since each test starts by deleting all of it.
        QDir(mLocal).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(conduitsFolder()));
        // The installed conduit is a link to the built fixture bundle. The conduits folder must
        // exist first, as link does not create it.
        ASSERT_TRUE(QFile::link(QStringLiteral(CFW_SHEET_BUNDLE), conduitsFolder() + QLatin1Char('/') + kSheetConduit));
        // The conduit host's identity, so the sync log is written.
        mMainBundle.emplace(makeBundle(mRoot.filePath(QStringLiteral("Conduitor.app")),
                                       {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.corvane.conduitor")},
                                        {QStringLiteral("CFBundleName"), QStringLiteral("Conduitor")},
                                        {QStringLiteral("CFBundleVersion"), QStringLiteral("412")}}));
        // Drops any manager left from before, so the one fetched next does not carry state from
        // the folder that was just erased.
        UserManager::releaseManager();
        mUsers = UserManager::defaultManager();
        // The counter is static because a new fixture object is made for each test; a plain member
        // would give every test the name 'Tester 1'.
        const QString userName = QStringLiteral("Tester %1").arg(++sUserCount);
        ASSERT_EQ(mUsers->addUser(userName), 0);
        ASSERT_EQ(mUsers->getIDFromName(userName, &mUserID), 0);
        mUsers->setCurrentPalmUserID(mUserID);
    }

    void TearDown() override
    {
        UserManager::releaseManager();
        mMainBundle.reset();
    }

    QString conduitsFolder() const { return mLocal + QStringLiteral("/Palm HotSync/Conduits"); }

    // An invalid variant leaves AssistantVersion out of the Info.plist altogether. Every call uses
    // a new folder, Assistant1.plugin, Assistant2.plugin and so on, so two assistants in one test
    // do not share a bundle.
    Kx::Bundle assistantBundle(const QVariant &version)
    {
        QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.test.assistant")}};
        if (version.isValid())
            info.insert(QStringLiteral("AssistantVersion"), version);
        return makeBundle(mRoot.filePath(QStringLiteral("Assistant%1.plugin").arg(++mBundleCount)), info);
    }

    int32_t stored(const QString &section, const QString &key)
    {
        // A missing key gives the default, -99, a value no test expects, so it cannot pass for a
        // stored one.
        int32_t value = -99;
        EXPECT_EQ(mUsers->getInteger(mUserID, section, key, -99, &value), 0);
        return value;
    }

    QString syncLogPath()
    {
        QString path;
        EXPECT_EQ(mUsers->copyPathToLogString(mUserID, &path), 0);
        return path;
    }

    static inline int sUserCount = 0;
    QTemporaryDir mRoot;
    QString mLocal;
    std::optional<Kx::ScopedMainBundle> mMainBundle;
    UserManager *mUsers = nullptr;
    uint32_t mUserID = 0;
    int mBundleCount = 0;
};

TEST_F(KxSetupAssistantTest, newerAssistantNeedsToRunUntilItClosed)
{
    PlainAssistant assistant(assistantBundle(3));
    assistant.initWithPalmUserID(mUserID);
    // Stored version 2 against 3 in the bundle makes the assistant newer, so it has to run.
    ASSERT_EQ(assistant.setPrefsInt(QStringLiteral("AssistantVersion"), 2), 0);
    bool needsWindow = false;
    EXPECT_TRUE(assistant.needsToRun(&needsWindow));
    EXPECT_TRUE(needsWindow);

    // Even a cancelled close records the versions, so the assistant does not ask to run again: 3
    // is then compared with 3.
    assistant.close(false);
    EXPECT_EQ(stored(QStringLiteral("PlainAssistant"), QStringLiteral("AssistantVersion")), 3);
    // 412 is the CFBundleVersion of the main bundle made in SetUp.
    EXPECT_EQ(stored(QStringLiteral("PlainAssistant"), QStringLiteral("LastCorvaneVersion")), 412);
    // Set to true beforehand to show that needsToRun clears it rather than leaving it alone.
    needsWindow = true;
    EXPECT_FALSE(assistant.needsToRun(&needsWindow));
    EXPECT_FALSE(needsWindow);
}

TEST_F(KxSetupAssistantTest, assistantWithoutAVersionIsNeverNewer)
{
    // The empty variant leaves the version out, which reads as -1; the assistant then neither
    // needs to run nor can run, though canContinue still holds.
    PlainAssistant assistant(assistantBundle({}));
    assistant.initWithPalmUserID(mUserID);
    EXPECT_EQ(assistant.assistantVersion(), -1);
    bool needsWindow = true;
    EXPECT_FALSE(assistant.needsToRun(&needsWindow));
    EXPECT_FALSE(needsWindow);
    EXPECT_FALSE(assistant.canRun());
    EXPECT_TRUE(assistant.canContinue());
}

TEST_F(KxSetupAssistantTest, baseInitialisersAndHooksRefuse)
{
    KxSetupAssistant base;
    EXPECT_THROW(base.initWithPalmUserID(mUserID), std::logic_error);
    try {
        (void)base.name();
        FAIL() << "the base answered a name";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Subclasses need to implement 'name'.");
    }
    KxSimpleSetupAssistant simple;
    try {
        (void)simple.conduitName();
        FAIL() << "the simple base answered a conduit name";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Subclasses of KxSetupAssistant must override conduitName.");
    }
}

TEST_F(KxSetupAssistantTest, disabledConduitNeedsTheWindowEvenWhenNotNewer)
{
    mUsers->disableConduit(mUserID, kSheetConduit);
    // Both stored versions equal the current ones, 3 and 7, so the disabled conduit is the only
    // reason left for needing the window.
    ASSERT_EQ(mUsers->setInteger(mUserID, QStringLiteral("SheetAssistant"), QStringLiteral("AssistantVersion"), 3), 0);
    ASSERT_EQ(mUsers->setInteger(mUserID, QStringLiteral("SheetAssistant"), QStringLiteral("Last Conduit Version"), 7),
              0);
    SheetAssistant assistant(assistantBundle(3));
    assistant.initWithPalmUserID(mUserID);
    EXPECT_FALSE(assistant.willInstall());
    bool needsWindow = false;
    EXPECT_FALSE(assistant.needsToRun(&needsWindow));
    EXPECT_TRUE(needsWindow);

    mUsers->enableConduit(mUserID, kSheetConduit);
    SheetAssistant enabled(assistantBundle(3));
    enabled.initWithPalmUserID(mUserID);
    EXPECT_TRUE(enabled.willInstall());
    // needsWindow still holds true from the first assistant, so the check after this call proves
    // that it was cleared.
    EXPECT_FALSE(enabled.needsToRun(&needsWindow));
    EXPECT_FALSE(needsWindow);
}

TEST_F(KxSetupAssistantTest, cancelStoresVersionsButNoSettings)
{
    SheetAssistant assistant(assistantBundle(2));
    assistant.initWithPalmUserID(mUserID);
    ASSERT_TRUE(assistant.canRun());
    EXPECT_TRUE(assistant.configureConduit(nullptr));
    // The edited settings are only held in the assistant at this point; close decides whether they
    // are written.
    EXPECT_EQ(assistant.heldSettings().toString(), QStringLiteral("stored settings edited"));
    const QString storedSettings = QDir::homePath() + QStringLiteral("/sheet-conduit-settings");
    // Another test writes the same file in the home folder, so an old copy is removed before its
    // absence is checked.
    QFile::remove(storedSettings);

    assistant.close(false);
    EXPECT_FALSE(QFileInfo::exists(storedSettings));
    EXPECT_EQ(stored(QStringLiteral("SheetAssistant"), QStringLiteral("AssistantVersion")), 2);
    EXPECT_EQ(stored(QStringLiteral("SheetAssistant"), QStringLiteral("LastCorvaneVersion")), 412);
    EXPECT_EQ(stored(QStringLiteral("SheetAssistant"), QStringLiteral("Last Conduit Version")), 7);

    // Cancelling did not discard the held settings: closing the same assistant again with true
    // writes them out.
    assistant.close(true);
    EXPECT_EQ(readFile(storedSettings), QByteArray("stored settings edited"));
}

TEST_F(KxSetupAssistantTest, copyReplacesTheQueuedFileAndEnablesTheHandoverConduit)
{
    PlainAssistant assistant(assistantBundle(1));
    assistant.initWithPalmUserID(mUserID);
    const auto installFolder = assistant.userInstallFolder();
    ASSERT_TRUE(installFolder);
    ASSERT_TRUE(QDir().mkpath(installFolder->path()));
    const QString queued = installFolder->path() + QStringLiteral("/Album.prc");
    ASSERT_TRUE(writeFile(queued, "old"));
    const QString source = mRoot.filePath(QStringLiteral("new/Album.prc"));
    ASSERT_TRUE(writeFile(source, "new"));
    // Disabled first so that the enabled state checked below can only come from the copy.
    mUsers->disableConduit(mUserID, QStringLiteral("Handover Conduit.plugin"));

    EXPECT_EQ(assistant.copyFileToUserInstallFolder(KxFileInfo(source)), 0);
    EXPECT_EQ(readFile(queued), QByteArray("new"));
    EXPECT_TRUE(mUsers->isConduitEnabled(mUserID, QStringLiteral("Handover Conduit.plugin")));
    // Nothing but the queued file is left in or beside the queue.
    EXPECT_EQ(QDir(installFolder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Album.prc")});
    EXPECT_TRUE(QDir(QFileInfo(installFolder->path()).absolutePath())
                    .entryList({QStringLiteral(".Files To Install copy-*")}, QDir::AllEntries | QDir::Hidden)
                    .isEmpty());

    EXPECT_EQ(assistant.copyFileToUserInstallFolder(KxFileInfo(mRoot.filePath(QStringLiteral("missing.prc")))), -50);
    EXPECT_EQ(assistant.copyFileToUserInstallFolder(std::nullopt), -50);
}

TEST_F(KxSetupAssistantTest, failedCopyKeepsTheQueuedFile)
{
    PlainAssistant assistant(assistantBundle(1));
    assistant.initWithPalmUserID(mUserID);
    const auto installFolder = assistant.userInstallFolder();
    ASSERT_TRUE(installFolder);
    ASSERT_TRUE(QDir().mkpath(installFolder->path()));
    // Reading this file fails part-way, as a failing disk would.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    // The queued file has the same name as the source, so a successful copy would replace it.
    const QString queued = installFolder->path() + QStringLiteral("/mem");
    ASSERT_TRUE(writeFile(queued, "old"));
    mUsers->disableConduit(mUserID, QStringLiteral("Handover Conduit.plugin"));

    ASSERT_TRUE(KxFileInfo(unreadable).isFile());
    const int result = assistant.copyFileToUserInstallFolder(KxFileInfo(unreadable));
    EXPECT_NE(result, 0);
    // -50 is the answer for an unusable source, so a different error shows that the copying itself
    // started and failed.
    EXPECT_NE(result, -50) << "the copy was never tried";
    EXPECT_EQ(readFile(queued), QByteArray("old"));
    EXPECT_FALSE(mUsers->isConduitEnabled(mUserID, QStringLiteral("Handover Conduit.plugin")));
}

TEST_F(KxSetupAssistantTest, missingHotSyncFolderAnswersNothingAndIsLogged)
{
    PlainAssistant assistant(assistantBundle(1));
    assistant.initWithPalmUserID(mUserID);
    ASSERT_TRUE(assistant.installedConduitsFolder());
    EXPECT_TRUE(assistant.conduitInstalledWithName(kSheetConduit));

    ASSERT_TRUE(QDir(mLocal + QStringLiteral("/Palm HotSync")).removeRecursively());
    EXPECT_FALSE(assistant.installedConduitsFolder());
    EXPECT_FALSE(assistant.loadConduitWithName(kSheetConduit));
    EXPECT_TRUE(readSyncLog(syncLogPath()).contains(
        QStringLiteral("The setup assistants couldn't find the folder \"Palm HotSync\".\n")));
}

TEST_F(KxSetupAssistantTest, extrasFolderNeedsTheSuiteFolder)
{
    // extrasFolder is static and is given no user, so the message is looked for in the log of the
    // user that SetUp made current.
    EXPECT_FALSE(KxSetupAssistant::extrasFolder());
    EXPECT_TRUE(readSyncLog(syncLogPath()).contains(
        QStringLiteral("The setup assistants couldn't find the folder \"Corvane for Palm OS\".\n")));
    ASSERT_TRUE(QDir().mkpath(mLocal + QStringLiteral("/Corvane for Palm OS")));
    const auto extras = KxSetupAssistant::extrasFolder();
    ASSERT_TRUE(extras);
    // The test makes only the suite folder itself. The expected path uses canonicalPath because
    // links in the local folder's path are resolved in the answer.
    EXPECT_EQ(extras->path(), QDir(mLocal).canonicalPath() + QStringLiteral("/Corvane for Palm OS/Setup Assistants"));
}

TEST_F(KxSetupAssistantTest, conduitVersionsComeFromVersResourceOne)
{
    const QString conduit = conduitsFolder() + QStringLiteral("/Resource Conduit.bundle");
    // Resource 2 comes first in the file, so taking the first 'vers' found would give 0x09090909.
    // From resource 1 the first four bytes, 01 02 80 00, are read in big-endian order as
    // 0x01028000, and the fifth is not used.
    const QByteArray versions = KxResourceFile::build(
        {{kxFourCharCode("vers"), 2, {}, 0, QByteArray::fromHex("09090909")},
         {kxFourCharCode("vers"), 1, {}, 0, QByteArray::fromHex("0102800000")}});
    ASSERT_TRUE(writeFile(conduit + QStringLiteral("/Contents/Resources/Versions.rsrc"), versions));
    // Two bytes are too few for a four-byte version, so this file has to read as 0.
    ASSERT_TRUE(writeFile(conduit + QStringLiteral("/Contents/Resources/Short.rsrc"),
                          KxResourceFile::build({{kxFourCharCode("vers"), 1, {}, 0, QByteArray::fromHex("0102")}})));
    const QString forked = mRoot.filePath(QStringLiteral("Forked"));
    ASSERT_TRUE(writeFile(forked, "data fork"));
    // The same resources go into the file's resource fork, while the data fork holds plain text,
    // so the version can only come from the fork.
    ASSERT_TRUE(writeFile(KxResourceFile::resourceForkPath(forked), versions));

    ResourceAssistant assistant(assistantBundle(1));
    assistant.initWithPalmUserID(mUserID);
    EXPECT_EQ(uint32_t(assistant.installedConduitVersionFromResourceFileWithName(QStringLiteral("Versions.rsrc"))),
              0x01028000u);
    EXPECT_EQ(assistant.installedConduitVersionFromResourceFileWithName(QStringLiteral("Short.rsrc")), 0);
    EXPECT_EQ(assistant.installedConduitVersionFromResourceFileWithName(QStringLiteral("Missing.rsrc")), 0);
    EXPECT_EQ(uint32_t(KxSimpleSetupAssistant::installedConduitVersionFromResourceFork(KxFileInfo(forked))),
              0x01028000u);
    // The conduit folder has no Info.plist, so this source has no version to give and the answer
    // is 0.
    EXPECT_EQ(assistant.installedConduitVersionFromPList(), 0);
}

TEST_F(KxSetupAssistantTest, noConduitHostMeansNoProxy)
{
    if (Kx::Test::privateSessionBus().isEmpty())
        GTEST_SKIP() << "no session bus";
    EXPECT_FALSE(KxSetupAssistant::conduitMgr());
}

TEST_F(KxSetupAssistantTest, engineRunsAPlugInAssistantToTheEnd)
{
    const QString extras = mLocal + QStringLiteral("/Corvane for Palm OS/Setup Assistants");
    ASSERT_TRUE(QDir().mkpath(extras));
    ASSERT_TRUE(QFile::link(QStringLiteral(CFW_ASSISTANT_BUNDLE), extras + QStringLiteral("/Fixture Setup Assistant.plugin")));
    const auto folder = KxSetupAssistant::extrasFolder();
    ASSERT_TRUE(folder);

    TestEngine engine;
    engine.loadPlugIns(*folder);
    // Nothing is stored for this new user yet, so the assistant's version 3 counts as newer and it
    // is picked.
    EXPECT_TRUE(engine.prepare(mUserID, TestEngine::Mode::Check));
    ASSERT_EQ(engine.running.size(), 1u);
    KxSetupAssistant *assistant = engine.assistant(0);
    EXPECT_EQ(assistant->name(), QStringLiteral("Fixture Assistant"));
    EXPECT_EQ(assistant->assistantVersion(), 3);

    QWidget container;
    FakeSetupWindow window;
    QWidget *page = engine.show(0, &container, &window);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("enableBox")));
    EXPECT_EQ(window.calls, std::vector<bool>{true});
    auto *simple = qobject_cast<KxSimpleSetupAssistant *>(assistant);
    ASSERT_TRUE(simple);
    EXPECT_TRUE(simple->configure(nullptr));
    EXPECT_EQ(window.calls, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(assistant->canContinue());

    engine.finish();
    EXPECT_EQ(stored(QStringLiteral("FixtureAssistant"), QStringLiteral("AssistantVersion")), 3);
    EXPECT_EQ(readFile(QDir::homePath() + QStringLiteral("/sheet-conduit-settings")), QByteArray("stored settings edited"));

    TestEngine again;
    again.loadPlugIns(*folder);
    // finish stored version 3, so a newly loaded engine finds nothing that needs to run for the
    // same user.
    EXPECT_FALSE(again.prepare(mUserID, TestEngine::Mode::Check));
    EXPECT_TRUE(again.running.empty());
    // Without the check every runnable assistant runs, with the window.
    EXPECT_TRUE(again.prepare(mUserID, TestEngine::Mode::All));
    EXPECT_EQ(again.running.size(), 1u);
}

} // namespace
