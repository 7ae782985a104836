// Archbridge's root object in process: loading by path, unloading, the
// settings sheet on the legacy window, the status thread and the status
// road. This test program exports the symbols Archbridge's executable does.

#include "ArchbridgeShims.h"
#include "ArchbridgeTestSupport.h"
#include "MainController.h"

#include "FakeConduitStatus.h"
#include "FrontApplication.h"
#include "KxArchbridgeLink.h"
#include "KxConduitAccessor.h"
#include "KxExecutableArchitecture.h"
#include "TestEnvironment.h"

#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs the controller inside the test process, so its pointers, signals and windows can be
// examined directly. Each test has a fresh controller with no conduits loaded.
class MainControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()); }

    void SetUp() override
    {
        root = QDir(Kx::Test::homeDir()).filePath(QStringLiteral("controller"));
        QDir(root).removeRecursively();
        QDir().mkpath(root + QStringLiteral("/User"));
        QString error;
        // The program itself passes Run here. The test skips that check because no host is started
        // for it, and the controller must stay for the length of the test.
        ASSERT_TRUE(controller.awakeFromNib(MainController::QuitCheck::Skip, &error)) << error.toStdString();
    }

    // The information sets no name, which is why the tests expect the file name, such as
    // "Once.so", as the conduit's name.
    QString installFragment(const QString &name)
    {
        const QString path = root + QLatin1Char('/') + name;
        ConduitFixtures::Information information;
        information.creator = kxFourCharCode("FrGm");
        EXPECT_TRUE(ArchbridgeFixtures::installFragmentFrom(QStringLiteral(CFW_FRAGMENT_FILE), path, information));
        return path;
    }

    QString installBridge()
    {
        const QString path = root + QStringLiteral("/Bridge.bundle");
        ConduitFixtures::Information information;
        information.creator = kxFourCharCode("BrCo");
        information.wantsUI = 1;
        EXPECT_TRUE(ArchbridgeFixtures::installBridgeBundle(path, information));
        return path;
    }

    QString root;
    MainController controller;
};

TEST_F(MainControllerTest, loadsEachPathOnceWhateverItsCase)
{
    const QString path = installFragment(QStringLiteral("Once.so"));
    EXPECT_EQ(controller.getConduitName(path).toStdString(), "Once.so");
    KxConduitAccessor *first = controller.conduitForPath(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(controller.getConduitName(path).toStdString(), "Once.so");
    EXPECT_EQ(controller.conduitForPath(path), first);
    // On a file system that tells case apart, no file exists at the upper-case path. The call
    // succeeds because the path is matched to the conduit already loaded, as the equal pointers
    // confirm.
    EXPECT_TRUE(controller.loadConduitAtPath(path.toUpper()));
    EXPECT_EQ(controller.conduitForPath(path.toUpper()), first);

    // What cannot be loaded answers nil, false, -1 and calls nothing.
    const QString missing = root + QStringLiteral("/missing.so");
    EXPECT_TRUE(controller.getConduitName(missing).isNull());
    EXPECT_FALSE(controller.isLoaded(missing));
    EXPECT_FALSE(controller.getConduitInformationForPath(missing));
    Kx::OptionalData out;
    // The result -1 comes with an output left empty, so a caller can tell that no conduit changed
    // its record. The failed attempts also leave no entry behind for the path.
    EXPECT_EQ(controller.openConduit(missing, {}, {}, std::nullopt, &out), -1);
    EXPECT_FALSE(out);
    EXPECT_EQ(controller.conduitForPath(missing), nullptr);
}

TEST_F(MainControllerTest, unloadsAllConduitsLastFirst)
{
    const QStringList paths{installFragment(QStringLiteral("One.so")), installFragment(QStringLiteral("Two.so")),
                            installFragment(QStringLiteral("Three.so"))};
    for (const QString &path : paths)
        ASSERT_TRUE(controller.loadConduitAtPath(path));
    QStringList unloaded;
    // The signal is delivered directly, within the same thread, so the list is complete when
    // unloadAllConduits returns.
    QObject::connect(&controller, &MainController::conduitUnloaded,
                     [&unloaded](const QString &path) { unloaded << path; });
    controller.unloadAllConduits();
    // Loaded as One, Two, Three, they must leave as Three, Two, One.
    EXPECT_EQ(unloaded, (QStringList{paths[2], paths[1], paths[0]}));
    EXPECT_EQ(controller.conduitForPath(paths[0]), nullptr);
}

// The fixture's sheet goes onto the legacy window and ends when it hides it;
// with the main application in front Archbridge comes up within a poll.
TEST_F(MainControllerTest, sheetShowsOnTheLegacyWindowAndFrontApplicationRaisesIt)
{
    const QString path = installBridge();
    struct Case {
        const char *front;
        bool raised;
    } cases[] = {{"com.kestrix.corvane.palmos", true}, {"com.kestrix.test.other", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.front);
        // Holds for one round of the loop. The empty identifier covers the case in which no front
        // application is known.
        Kx::ScopedFrontApplication front(QString::fromLatin1(c.front));
        QSignalSpy raised(&controller, &MainController::broughtToFront);
        // Returns once the sheet has ended, with 9 as the conduit's answer. The checks after it
        // make sure that no sheet, visible window or busy mark is left to disturb the next round.
        EXPECT_EQ(controller.showConduitSettingsUIForSyncPref(path, 1, 0, root + QStringLiteral("/User")), 9);
        EXPECT_EQ(gCurrentModalSheet, nullptr);
        EXPECT_FALSE(controller.legacyConfigureWindow()->isVisible());
        EXPECT_FALSE(controller.isConfiguringConduit());
        // The front application is polled while the sheet is up, so the signal may come more than
        // once; the test asks whether it came, not how often.
        EXPECT_EQ(raised.count() > 0, c.raised);
    }
}

// A conduit's own settings window, shown in Archbridge's window; settings
// that are no dictionary travel wrapped and come back as they were.
TEST_F(MainControllerTest, settingsWindowAnswersTheConduitsSettings)
{
    const QString path = QStringLiteral(CFW_SHEET_BUNDLE);
    // The settings are a plain string, but the interface carries maps. The string is wrapped on
    // the way in and unwrapped from the answer, which must then read "mine edited".
    const auto answer = controller.showConduitSettingsUIWithSettings(path, KxArchbridge::settingsToMap(QStringLiteral("mine")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(KxArchbridge::settingsFromMap(*answer).toString().toStdString(), "mine edited");
    EXPECT_FALSE(controller.legacyConfigureWindow()->isVisible());
    EXPECT_FALSE(controller.isConfiguringConduit());
    // Reading gives the conduit's stored settings and not the edited ones: showing the window
    // hands the edited settings to the caller and does not store them.
    const auto stored = controller.readSettingsForConduit(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(KxArchbridge::settingsFromMap(*stored).toString().toStdString(), "stored settings");
    EXPECT_FALSE(controller.readSettingsForConduit(root + QStringLiteral("/missing.bundle")));
}

// An unload that arrives while a conduit's sheet is up waits until the
// conduit has returned.
TEST_F(MainControllerTest, unloadDuringASettingsSheetWaitsForTheConduit)
{
    const QString path = installBridge();
    const QString folder = root + QStringLiteral("/User");
    // Builds the message a bus caller would send and gives it straight to the controller, so the
    // deferral in handleCall is tested without a second process.
    auto call = [&](const QString &member, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.kestrix.test"), QStringLiteral("/"),
                                                              QStringLiteral("com.kestrix.corvane.ArchbridgeProtocol"),
                                                              member);
        message.setArguments(arguments);
        return controller.handleCall(message);
    };
    // Starts as true so that the test fails if the timer does not fire while the sheet is up.
    bool unloadedDuringSheet = true;
    // The call below blocks until the sheet ends, but the sheet runs an event loop, and the timer
    // fires inside it. The unload thus arrives while the conduit's code is still on the stack,
    // where removing its library would pull that code away.
    QTimer::singleShot(100, &controller, [&] {
        call(QStringLiteral("UnloadAllConduits"), {});
        unloadedDuringSheet = controller.conduitForPath(path) == nullptr;
    });
    const QDBusMessage reply = call(QStringLiteral("ShowConduitSettingsUIForSyncPrefSyncPrefSyncTypeUserDirPath"),
                                    {path, QVariant::fromValue(uchar(1)), QVariant::fromValue(uchar(0)), folder});
    EXPECT_EQ(reply.arguments().value(0).toUInt(), 9u);
    EXPECT_FALSE(unloadedDuringSheet);
    // Checked right after the call returns, with no further event loop, so the postponed unload
    // must have run before the reply was handed back.
    EXPECT_EQ(controller.conduitForPath(path), nullptr) << "the unload ran once the sheet was done";
}

TEST_F(MainControllerTest, statusTextReachesTheMainApplicationOrIsDropped)
{
    {
        // The inner block ends the fake status service, so that the second send finds nobody
        // listening.
        FakeConduitStatus status;
        ASSERT_TRUE(status.start());
        EXPECT_TRUE(sendStatusTextToMainApplication(QStringLiteral("Syncing memos")));
        const auto calls = status.waitForCalls(1);
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.last().member.toStdString(), "SetStatusText");
        // The first argument is itself a list, and the text is its second element.
        EXPECT_EQ(calls.last().arguments.value(0).toList().value(1).toString().toStdString(), "Syncing memos");
    }
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(sendStatusTextToMainApplication(QStringLiteral("nobody listens")));
    // A conduit that reports its status must not hang when the main application is gone, so the
    // failed send has to give up within 2.5 seconds.
    EXPECT_LT(timer.elapsed(), 2500);
}

TEST(ExecutableArchitecture, tellsPowerPCCodeByItsHeader)
{
    // Builds the first 20 bytes of an ELF file: 5 + 1 + 12 = 18 bytes, then the machine number in
    // the byte order named by the data byte, 2 for big-endian. Machine 20 becomes 00 14 there and
    // 14 00 otherwise.
    auto elf = [](char data, uint16_t machine) {
        QByteArray header("\x7F" "ELF\x01", 5);
        header += data;
        header += QByteArray(12, '\0');
        if (data == 2)
            header += char(machine >> 8), header += char(machine);
        else
            header += char(machine), header += char(machine >> 8);
        return header;
    };
    auto be32 = [](uint32_t v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    // Builds a universal header: the magic number and the slice count, then 20 bytes for each
    // slice, beginning with its processor type. Two slices make 8 + 40 = 48 bytes.
    auto fat = [&](std::initializer_list<uint32_t> types) {
        QByteArray header = be32(0xCAFEBABE) + be32(uint32_t(types.size()));
        for (uint32_t type : types)
            header += be32(type) + be32(0) + be32(0) + be32(0) + be32(0);
        return header;
    };
    // A universal file counts as PowerPC when its slices are all PowerPC: 18, or 0x01000012 with
    // the 64-bit flag. One Intel slice, type 7, makes it loadable. A Java class file shares the
    // magic number, but its next word is a version, 52, and must not be taken for a slice count.
    const struct {
        const char *what;
        QByteArray header;
        bool powerPC;
    } cases[] = {
        {"ELF big-endian PowerPC", elf(2, 20), true},
        {"ELF big-endian PowerPC 64", elf(2, 21), true},
        {"ELF little-endian PowerPC 64", elf(1, 21), true},
        {"ELF x86-64", elf(1, 62), false},
        {"Mach-O PowerPC", be32(0xFEEDFACE) + be32(18), true},
        {"Mach-O x86", be32(0xFEEDFACE) + be32(7), false},
        {"universal, PowerPC only", fat({18, 0x01000012}), true},
        {"universal with an Intel slice", fat({18, 7}), false},
        {"PEF container", QByteArray("Joy!peffpwpc"), true},
        {"PEF for 68K", QByteArray("Joy!peffm68k"), false},
        {"Java class file", be32(0xCAFEBABE) + be32(0x00000034), false},
        {"empty", QByteArray(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KxIsPowerPCHeader(c.header), c.powerPC) << c.what;
}

} // namespace
