#include "UnreadableSettingsAlert.h"

#include "FakeNotificationServer.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using Kx::Test::FakeNotificationServer;

namespace {

// A program that is the first to read a broken settings file tells the
// desktop once, whichever thread read it.
TEST(UnreadableSettingsAlertTest, theProcessThatSetsTheFileAsideAlertsOnce)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    FakeNotificationServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString domain = QStringLiteral("com.example.broken");
    Kx::UserDefaults defaults(domain, folder.path());
    QFile file(defaults.pathForDomain(domain));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><dict><key>cut short");
    file.close();

    Kx::alertOnUnreadableSettings();
    // The sync thread of a conduit host reads settings too.
    QThread *reader = QThread::create([&] { (void)defaults.objectForKey(QStringLiteral("anything")); });
    reader->start();
    reader->wait();
    delete reader;
    (void)defaults.objectForKey(QStringLiteral("anything"));

    const bool notified = server.waitForNotifications(1);
    Kx::UserDefaults::setUnreadableFileHandler({});
    ASSERT_TRUE(notified);
    const QString kept = defaults.pathForDomain(domain) + QStringLiteral(".unreadable");
    ASSERT_EQ(server.notifications().size(), 1);
    const FakeNotificationServer::Notification n = server.notifications().first();
    EXPECT_EQ(n.summary, QStringLiteral("Settings could not be read"));
    EXPECT_EQ(n.body, Kx::unreadableSettingsText(kept));
    EXPECT_TRUE(n.body.contains(kept));
    EXPECT_EQ(n.icon, QStringLiteral("dialog-warning"));
    EXPECT_TRUE(QFile::exists(kept));

    // The alert outlives its object: nothing closes it.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(server.closeCalls().isEmpty());
    EXPECT_EQ(server.notifications().size(), 1);
}

} // namespace
