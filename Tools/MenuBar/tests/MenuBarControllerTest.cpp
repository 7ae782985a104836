/*
 * Runs the controller against a fake monitor on a private session bus, with fixed conduit sources
 * in place of the installed ones. Each test sets the fake's state, drives the controller directly
 * or through distributed notifications, and then reads the menu, the status picture, the stored
 * preferences or the calls the fake recorded. The user manager and the shared preferences domain
 * are common to the controller and the tests, so writes on one side show on the other.
 */
#include "MenuBarController.h"

#include "UserManager.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusServer.h"
#include "DistributedNotificationCenter.h"
#include "ProcessTestSupport.h"
#include "StatusNotifierItem.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QAction>
#include <QDBusMessage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

#include <gtest/gtest.h>

namespace {

// The monitor's state calls, served on both of its names from threads of
// their own, as the monitor serves them.
class FakeStateMonitor
{
public:
    // Atomic because the tests read and write these while the bus servers answer on their own
    // threads.
    std::atomic<bool> connected{false};
    std::atomic<int> mode{0};
    // Starts at -1, a value no mode uses here, so a test can tell that SetCurrentMode arrived.
    std::atomic<int> modeSet{-1};
    std::atomic<int> quits{0};

    // Each name gets its own server, and both share one handler and one state. The first name that
    // cannot be served makes this false, which stops SetUp().
    bool start()
    {
        for (const char *format : {"com.kestrix.corvane.monitor.cancel-%@", "com.kestrix.corvane.monitor-%@"}) {
            auto server = std::make_unique<Kx::BusServer>(Kx::busNameFor(QLatin1String(format)));
            if (!server->serveOnOwnThread([this](const QDBusMessage &call) { return answer(call); }))
                return false;
            mServers.push_back(std::move(server));
        }
        return true;
    }

private:
    QDBusMessage answer(const QDBusMessage &call)
    {
        const QString member = call.member();
        if (member == QLatin1String("IsConnected"))
            return call.createReply(QVariant(connected.load()));
        // While disconnected the mode reads 0 whatever `mode` holds, so a test must set
        // `connected` as well to have its mode seen.
        if (member == QLatin1String("CurrentMode"))
            return call.createReply(QVariant(connected.load() ? mode.load() : 0));
        if (member == QLatin1String("SetCurrentMode")) {
            modeSet = call.arguments().value(0).toInt();
            return call.createReply();
        }
        if (member == QLatin1String("Quit")) {
            ++quits;
            // Quit is only counted. The result is an invalid message, not a reply, and the fake
            // keeps serving afterwards.
            return {};
        }
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }

    // Declared last and so destroyed first, before the atomics that the handlers reach through
    // `this`.
    std::vector<std::unique_ptr<Kx::BusServer>> mServers;
};

QStringList installed()
{
    return {QStringLiteral("A.plugin"), QStringLiteral("B.plugin"), QStringLiteral("C.plugin")};
}

// Both answers name the same helper, as two conduits sharing one application would, so every menu
// built from these sources also exercises the removal of duplicates.
MenuBarSources testSources()
{
    MenuBarSources sources;
    sources.installedConduits = installed;
    sources.helperAnswers = [] {
        return QList<HelperAnswer>{{QStringLiteral("/apps/Photo:Tool.app"), 0, {}, false},
                                   {QStringLiteral("/apps/Photo:Tool.app"), 0, {}, false}};
    };
    return sources;
}

// Looks at one level only and returns the first match, or null. An item of a submenu has to be
// searched for in that submenu.
QAction *findItem(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

class MenuBarControllerTest : public ::testing::Test
{
protected:
    // The private bus comes first, since the monitor's names are served on it. The user is added
    // before the controller exists, so the first menu already has a handheld to list. A failed
    // assertion here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
        ASSERT_TRUE(mMonitor.start());
        ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Pat Garner")), 0);
        mController = std::make_unique<MenuBarController>(testSources());
    }

    void TearDown() override
    {
        // The controller goes first, while the user manager it works with still exists.
        mController.reset();
        UserManager::releaseManager();
    }

    // Replaces the whole stored profile list. ASSERT_TRUE needs a function returning void, and its
    // failure leaves only this helper, not the calling test.
    static void setProfiles(const QVariantList &profiles)
    {
        Kx::UserDefaults shared{QStringLiteral("com.kestrix.corvane.palmos")};
        ASSERT_TRUE(shared.setObject(profiles, QStringLiteral("conduitProfiles")));
    }

    FakeStateMonitor mMonitor;
    std::unique_ptr<MenuBarController> mController;
};

TEST_F(MenuBarControllerTest, connectedInNetworkSharingDisablesAllButTheHelpers)
{
    // Set before awakeFromNib(), because its first updateMenu() already asks the monitor for its
    // state.
    mMonitor.connected = true;
    mMonitor.mode = 2;
    mController->awakeFromNib();

    EXPECT_EQ(mController->statusPicture(), QStringLiteral("sharingnet"));
    ASSERT_NE(mController->statusItem(), nullptr);
    EXPECT_EQ(mController->statusItem()->iconName(), QStringLiteral("corvane"));
    QMenu *menu = mController->theMenu();
    QStringList enabled;
    for (QAction *action : menu->actions()) {
        // Submenu titles are checked like other items and their contents are checked too, so an
        // enabled title over disabled items would also fail the test.
        if (!action->isSeparator() && action->isEnabled())
            enabled.append(action->text());
        if (QMenu *sub = action->menu()) {
            for (QAction *item : sub->actions()) {
                if (!item->isSeparator() && item->isEnabled())
                    enabled.append(item->text());
            }
        }
    }
    // Two conduits name one helper, shown once, ":" as "/"; Quit stays.
    EXPECT_EQ(enabled, (QStringList{QStringLiteral("Photo/Tool"), QStringLiteral("Quit")}));
}

TEST_F(MenuBarControllerTest, theSameStateTwiceRebuildsOnce)
{
    QSignalSpy built(mController.get(), &MenuBarController::menuBuilt);
    mController->awakeFromNib();
    EXPECT_EQ(built.size(), 1); // the first update after start always rebuilds
    EXPECT_EQ(mController->statusPicture(), QStringLiteral("configfornothing"));
    mController->updateMenu();
    EXPECT_EQ(built.size(), 1);

    // Connection and mode both change before one update, which must give one rebuild, not two.
    mMonitor.connected = true;
    mMonitor.mode = 1;
    mController->updateMenu();
    EXPECT_EQ(built.size(), 2);
    EXPECT_EQ(mController->statusPicture(), QStringLiteral("syncing"));
}

TEST_F(MenuBarControllerTest, userManagerNotificationsAreIgnoredWhileConnected)
{
    mMonitor.connected = true;
    mMonitor.mode = 1;
    mController->awakeFromNib();
    // Created after awakeFromNib(), so the first build is not counted.
    QSignalSpy built(mController.get(), &MenuBarController::menuBuilt);
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();

    ASSERT_TRUE(center->postNotification(QLatin1String(UserManager::kUpdateNotification),
                                         Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@"))));
    // Notifications arrive in order: once the conduit-list one rebuilt the
    // menu, the user manager's has been handled too.
    ASSERT_TRUE(center->postNotification(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("ConduitUpdated")));
    ASSERT_TRUE(built.wait(10000));
    EXPECT_EQ(built.size(), 1);

    // The same notification now has to rebuild the menu, showing that the connection was what held
    // it back. The spy keeps its earlier entry, hence a total of 2.
    mMonitor.connected = false;
    ASSERT_TRUE(center->postNotification(QLatin1String(UserManager::kUpdateNotification),
                                         Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@"))));
    ASSERT_TRUE(built.wait(10000));
    EXPECT_EQ(built.size(), 2);
}

TEST_F(MenuBarControllerTest, profileSubmenuChecksTheProfileInForceOrNoProfile)
{
    // With B disabled, A and C remain. The profile lists C before A and still has to match.
    UserManager::defaultManager()->disableConduit(0, QStringLiteral("B.plugin"));
    setProfiles({QVariantMap{{QStringLiteral("conduitProfileName"), QStringLiteral("Travel")},
                             {QStringLiteral("conduitProfileConduits"),
                              QStringList{QStringLiteral("C.plugin"), QStringLiteral("A.plugin")}}}});
    mController->awakeFromNib();
    QMenu *profiles = findItem(mController->theMenu(), QStringLiteral("Conduit Profile"))->menu();
    ASSERT_NE(profiles, nullptr);
    EXPECT_TRUE(findItem(profiles, QStringLiteral("Travel"))->isChecked());
    EXPECT_FALSE(findItem(profiles, QStringLiteral("All Conduits"))->isChecked());

    // Only A is left enabled now, which no profile lists, so the fallback name is expected last,
    // after a separator. The submenu is fetched again because buildMenu() has run since.
    UserManager::defaultManager()->disableConduit(0, QStringLiteral("C.plugin"));
    mController->buildMenu();
    profiles = findItem(mController->theMenu(), QStringLiteral("Conduit Profile"))->menu();
    const QList<QAction *> items = profiles->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_TRUE(items[items.size() - 2]->isSeparator());
    EXPECT_EQ(items.last()->text(), QStringLiteral("No Profile"));
    EXPECT_TRUE(items.last()->isChecked());

    // Choosing the profile enables exactly its conduits.
    mController->selectCurrentProfile(findItem(profiles, QStringLiteral("Travel")));
    // Travel holds A and C, so choosing it must enable C again and leave B as the only disabled
    // conduit. Preferences are read again before the check.
    UserManager::defaultManager()->readPreferences();
    EXPECT_EQ(UserManager::defaultManager()->getDisabledConduits(0), QStringList{QStringLiteral("B.plugin")});
    EXPECT_EQ(mController->currentConduitProfileName(), QStringLiteral("Travel"));
}

TEST_F(MenuBarControllerTest, connectionModeKeepsWhatOthersWroteMeanwhile)
{
    mController->awakeFromNib();
    // Another program and the user manager write while the menu is open.
    Kx::UserDefaults other{QStringLiteral("com.kestrix.corvane.palmos")};
    // Both writes happen after the controller has started, so a controller that stored an older
    // copy of the whole domain would lose them.
    ASSERT_TRUE(other.setObject(QStringLiteral("kept"), QStringLiteral("Another Program's Key")));
    ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Sam Lee")), 0);

    mController->doSynchronize();

    // A fresh object reads the domain, so the check does not rest on what `other` held before the
    // controller wrote.
    Kx::UserDefaults reread{QStringLiteral("com.kestrix.corvane.palmos")};
    const QVariantMap domain = reread.persistentDomainForName(QStringLiteral("com.kestrix.corvane.palmos")).value_or(QVariantMap());
    EXPECT_EQ(domain.value(QStringLiteral("Connection Mode")), QVariant(QStringLiteral("HotSync")));
    EXPECT_EQ(domain.value(QStringLiteral("Another Program's Key")), QVariant(QStringLiteral("kept")));
    // One user from SetUp() and one added above.
    EXPECT_EQ(domain.value(QStringLiteral("User List")).toList().size(), 2);
    EXPECT_EQ(mMonitor.modeSet.load(), 1);

    // Quit is counted on a server thread, so the test flushes the bus and then polls the counter
    // instead of reading it once.
    mController->doNothing();
    ASSERT_TRUE(Kx::flushBus(QDBusConnection::sessionBus()));
    EXPECT_TRUE(Kx::Test::waitUntil([this] { return mMonitor.quits.load() == 1; }));
}

} // namespace
