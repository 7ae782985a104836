// The install conduit's own part of a sync: the folders it prepares, when it
// restores, what it tells the backup conduit and the status window, and the
// staged bundle as the conduit host loads it.

#include "HandoverConduit.h"

#include "Bundle.h"
#include "FakeConduitStatus.h"
#include "FakeMonitor.h"
#include "KxConduitAccessor.h"
#include "KxProgress.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The backup conduit's stored action is set to this before a run. It differs from kBackupAction,
// which is 7, so reading 7 afterwards shows that the restore path was taken and reading 1 shows
// that it was not.
constexpr uint16_t kRestoreAction = 1;

// Makes missing parent folders first, because QFile creates only the file itself. An existing file
// is truncated. A failed assertion here returns from this helper alone; the calling test carries
// on.
void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// mIdentity is declared first, so the test bundle is already the main bundle when the fakes are
// constructed and stays so until they are destroyed. The user added in SetUp is addressed as user
// 0 throughout.
class HandoverConduitTest : public ::testing::Test
{
protected:
    HandoverConduitTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }
    // A fatal failure here skips the test body, but gtest still calls TearDown, which therefore
    // has to cope with fakes that were not started.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        QString error;
        ASSERT_TRUE(status.start(&error)) << qPrintable(error);
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(users->copyUserDirectoryString(0, &userDirectory), 0);
        // The backup conduit was set to restore; only a restore puts it back.
        ASSERT_EQ(users->setUserPermSyncPreferences(0, HandoverConduit::kBackupConduitCreator, kRestoreAction), 0);
    }
    // By now each conduit of the test is gone, since sync() keeps it local. That matters because a
    // conduit holds plain pointers to the managers released here. The monitor stops last, after
    // both managers.
    void TearDown() override
    {
        status.stop();
        SyncManager::releaseManager();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
        monitor.stop();
    }

    // Runs a new conduit with all properties zero except the first-device value. The conduit is
    // destroyed before this returns, so monitor counts taken afterwards cover its whole life,
    // including its sign-off.
    int32_t sync(uint8_t firstDevice)
    {
        CSyncProperties properties{};
        properties.m_FirstDevice = firstDevice;
        HandoverConduit conduit;
        KxProgress progress;
        return conduit.openConduitWithProgress(&progress, &properties);
    }
    static uint16_t backupConduitAction()
    {
        // Starts at 0, which is neither the restore action (1) nor the backup action (7), so a
        // read that fails and leaves it alone cannot pass for either.
        uint16_t action = 0;
        EXPECT_EQ(UserManager::defaultManager()->getUserPermSyncPreferences(
                      0, HandoverConduit::kBackupConduitCreator, &action),
                  0);
        return action;
    }
    // The status texts the window was sent; `count` of them are awaited.
    QStringList statusTexts(int count)
    {
        QStringList texts;
        // The wait covers calls of any member and the filter comes after it. The text is the
        // second entry of the list passed as first argument; value(1) gives an empty text, not a
        // crash, when the list is shorter.
        for (const FakeConduitStatus::Call &call : status.waitForCalls(count, 5s))
            if (call.member == QLatin1String("SetStatusText") && !call.arguments.isEmpty())
                texts << call.arguments.constFirst().toList().value(1).toString();
        return texts;
    }
    QString user(const char *relative) const { return userDirectory + QLatin1Char('/') + QLatin1String(relative); }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    FakeConduitStatus status;
    QString userDirectory;
};

TEST_F(HandoverConduitTest, everySyncPreparesTheFoldersAndInstalls)
{
    // A plain file in the place of one folder and nothing in the place of the other: the run must
    // end with a real folder in both.
    writeFile(user("Backups"), "not a folder");
    QDir(user("Files To Install")).removeRecursively();

    EXPECT_EQ(sync(0), 0);
    EXPECT_TRUE(QFileInfo(user("Files To Install")).isDir());
    EXPECT_TRUE(QFileInfo(user("Backups")).isDir());
    EXPECT_FALSE(QFileInfo::exists(user("Install To Cards"))) << "a missing card folder is not made";
    EXPECT_EQ(monitor.count("registerConduit:"), 1);
    EXPECT_EQ(monitor.count("unRegisterConduit:"), 1);
    EXPECT_EQ(backupConduitAction(), kRestoreAction) << "no restore without a matched blank handheld";
    // The whole list is compared, so this also proves that no restore text was sent.
    EXPECT_EQ(statusTexts(1), QStringList{"Preparing Install..."});

    // The card folder is treated differently from the other two: missing, it stays missing, but a
    // plain file of that name gives way to an empty folder.
    writeFile(user("Install To Cards"), "a plain file");
    EXPECT_EQ(sync(0), 0);
    EXPECT_TRUE(QFileInfo(user("Install To Cards")).isDir());
    EXPECT_EQ(QDir(user("Install To Cards")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

// A restore needs two things together: first-device value 2 and a status without the first-run
// bit. Each of the other cases lacks one of them and must leave the backup action at 1.
TEST_F(HandoverConduitTest, aMatchedBlankHandheldIsRestoredInTheFirstRunOnly)
{
    struct Case {
        const char *name;
        uint8_t firstDevice;
        bool firstRunDone;
        bool restores;
    };
    for (const Case &c : {Case{"matched, first run", 2, false, true}, Case{"matched, last run", 2, true, false},
                          Case{"new user", 1, false, false}, Case{"known user", 0, false, false}}) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the first one leaves the action at 7 and the later ones
        // would otherwise read that old value.
        ASSERT_EQ(UserManager::defaultManager()->setUserPermSyncPreferences(0, HandoverConduit::kBackupConduitCreator,
                                                                             kRestoreAction),
                  0);
        SyncManager::manager()->clearStatusBits(0); // keeps only the bits it is given
        // Bit 2 marks the first run of the sync as done, which makes the coming run the last one.
        if (c.firstRunDone)
            SyncManager::manager()->setStatusBits(2);
        // The fake keeps its calls from case to case, so the wait is for the old number plus the
        // new texts. With 2 calls left by the first case, the second waits for 3.
        const qsizetype before = status.calls().size();
        EXPECT_EQ(sync(c.firstDevice), 0);
        EXPECT_EQ(backupConduitAction(), c.restores ? HandoverConduit::kBackupAction : kRestoreAction);
        const QStringList texts = statusTexts(int(before) + (c.restores ? 2 : 1));
        // Only the last text is looked at: the list still holds the restore text of the first
        // case, so a search through all of it would succeed in every later case.
        EXPECT_EQ(texts.endsWith(QStringLiteral("Preparing Restore...")), c.restores) << qPrintable(texts.join('|'));
    }
}

// Uses no fixture, so no user is added. First-device value 2 would call for a restore if there
// were a user folder, which makes the untouched result meaningful.
TEST(HandoverWithoutUser, answersZeroAndTouchesNothing)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    Kx::ScopedMainBundle identity(
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")));
    FakeMonitor monitor;
    ASSERT_TRUE(monitor.start());
    {
        // The inner block destroys the conduit before the count below is taken and before the
        // managers it points to are released.
        CSyncProperties properties{};
        properties.m_FirstDevice = 2;
        HandoverConduit conduit;
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, &properties), 0);
        EXPECT_TRUE(conduit.installDirectory().isEmpty());
    }
    EXPECT_EQ(monitor.count("unRegisterConduit:"), 1) << "the announcement is withdrawn all the same";
    // An empty user folder must not be joined with the folder name into a path directly under the
    // root of all users.
    EXPECT_FALSE(QFileInfo::exists(UserManager::usersRootPath() + QStringLiteral("/Files To Install")));
    SyncManager::releaseManager();
    UserManager::releaseManager();
    monitor.stop();
}

TEST(HandoverBundle, loadsAsTheConduitOfCreatorZero)
{
    const auto accessor =
        KxConduitAccessor::create(QStringLiteral(HANDOVER_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->name(), QStringLiteral("Handover Conduit"));
    EXPECT_EQ(accessor->creatorID(), HandoverConduit::kCreator);
    // A plain pointer, used only while the accessor is in scope.
    CorvaneConduit *conduit = accessor->cocoaConduit();
    ASSERT_TRUE(conduit) << "made through its principal class";
    EXPECT_TRUE(conduit->getFlags() & CorvaneConduit::kWantsProgressObject);
    // Several sync types are tried because the action text must not depend on them.
    for (const uint16_t action : {0, 1, 3}) {
        CSyncPreference preference{};
        preference.m_SyncType = uint8_t(action);
        EXPECT_EQ(conduit->getActionString(&preference, QString()), QStringLiteral("Install Files"));
    }
}

TEST(HandoverSettings, theSheetOnlyClosesAndStoresNothing)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    Kx::ScopedMainBundle identity(
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS")));
    {
        HandoverConduit conduit;
        QWidget window;
        window.show();
        CSyncPreference preference{};
        // A value other than the default 0, so that a settings window that reset the preference
        // would be noticed below.
        preference.m_SyncType = 2;
        bool clicked = false;
        // Queued before configureConduit is called, because that call blocks in the modal loop and
        // the timer can fire only inside it. The captured locals outlive the lambda's run, as the
        // call returns only after the sheet closes.
        QTimer::singleShot(0, &window, [&] {
            auto *sheet = window.findChild<QDialog *>(QStringLiteral("HandoverConduit"));
            // EXPECT and not ASSERT: an early return would skip the closing loop below and leave
            // the modal loop running for good.
            EXPECT_NE(sheet, nullptr) << "no sheet on the window";
            if (sheet) {
                EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
                for (QPushButton *button : sheet->findChildren<QPushButton *>())
                    if (button->text() == QLatin1String("OK")) {
                        clicked = true;
                        button->click();
                    }
            }
            // Whatever went wrong, the modal loop must end.
            for (QDialog *dialog : window.findChildren<QDialog *>())
                if (dialog->isVisible())
                    dialog->reject();
        });
        EXPECT_EQ(conduit.configureConduit(&preference, QString(), &window), 0);
        EXPECT_TRUE(clicked);
        EXPECT_EQ(preference.m_SyncType, 2);
        // Checked while the window still lives, so the sheet was removed by the conduit and not by
        // its parent's destruction.
        EXPECT_EQ(window.findChild<QDialog *>(), nullptr) << "the sheet is gone";
    }
    SyncManager::releaseManager();
    UserManager::releaseManager();
}

} // namespace
