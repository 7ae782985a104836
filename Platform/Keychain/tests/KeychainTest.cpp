/*
 * Runs one shared sequence of add, find and change against both the in-memory keychain and the
 * Secret Service, and checks how URL schemes map to protocols. The Secret Service test starts a
 * keyring daemon, waits for its bus name, and stops it afterwards. It skips, rather than fails,
 * where the daemon or a private bus is unavailable.
 */
#include "Keychain.h"

#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kx::InternetPassword;
using Kx::InternetProtocol;

// The same contract for every keychain.
void exerciseKeychain(Kx::Keychain &keychain)
{
    // The keychain must start empty, or this first search would already find something.
    EXPECT_FALSE(keychain.findInternetPassword(QStringLiteral("store.example.com"), 443, InternetProtocol::HTTPS));
    const InternetPassword entry{QStringLiteral("store.example.com"), 443, InternetProtocol::HTTPS,
                                 QStringLiteral("ann"), QStringLiteral("s3cret")};
    ASSERT_TRUE(keychain.addInternetPassword(entry));
    EXPECT_EQ(keychain.findInternetPassword(QStringLiteral("store.example.com"), 443, InternetProtocol::HTTPS), entry);
    // Another port or protocol is another entry.
    EXPECT_FALSE(keychain.findInternetPassword(QStringLiteral("store.example.com"), 80, InternetProtocol::HTTPS));
    EXPECT_FALSE(keychain.findInternetPassword(QStringLiteral("store.example.com"), 443, InternetProtocol::HTTP));

    // The account changes as well as the password, and the search must then return bob's entry and
    // not ann's, so a keychain that merely adds a second entry can fail here.
    InternetPassword changed = entry;
    changed.account = QStringLiteral("bob");
    changed.password = QStringLiteral("n3w");
    ASSERT_TRUE(keychain.modifyInternetPassword(changed));
    EXPECT_EQ(keychain.findInternetPassword(QStringLiteral("store.example.com"), 443, InternetProtocol::HTTPS), changed);
    InternetPassword missing = changed;
    missing.server = QStringLiteral("other.example.com");
    EXPECT_FALSE(keychain.modifyInternetPassword(missing));
}

TEST(KeychainTest, schemesMapToProtocols)
{
    // The upper-case input shows that the scheme is matched without regard to case.
    EXPECT_EQ(Kx::internetProtocolForScheme(QStringLiteral("HTTPS")), InternetProtocol::HTTPS);
    EXPECT_EQ(Kx::internetProtocolForScheme(QStringLiteral("ftp")), InternetProtocol::FTP);
    EXPECT_EQ(Kx::internetProtocolForScheme(QStringLiteral("gopher")), InternetProtocol::HTTP);
}

TEST(KeychainTest, memoryKeychainKeepsFindsAndChangesEntries)
{
    Kx::MemoryKeychain keychain;
    exerciseKeychain(keychain);
}

TEST(KeychainTest, secretServiceKeepsFindsAndChangesEntries)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    if (Kx::Test::privateSessionBus().isEmpty())
        GTEST_SKIP() << "no private session bus";
    QProcess keyring;
    keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring.start(daemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                           QStringLiteral("--components=secrets")});
    ASSERT_TRUE(keyring.waitForStarted());
    // The login keyring's password; it is made unlocked with it.
    keyring.write("test-password");
    // No event loop runs here: flush by hand, then end the input.
    keyring.waitForBytesWritten(5000);
    // The daemon reads the password up to the end of its input, so it would keep waiting with the
    // channel open.
    keyring.closeWriteChannel();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // At most 100 waits of 50 ms, about 5 seconds, for the daemon to claim its name.
    for (int i = 0; i < 100 && !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")); ++i)
        QThread::msleep(50);
    if (!bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
        keyring.kill();
        keyring.waitForFinished();
        GTEST_SKIP() << "the keyring daemon did not come up";
    }
    {
        const std::unique_ptr<Kx::Keychain> keychain = Kx::makeSecretServiceKeychain();
        // A failed ASSERT inside the helper returns only from the helper, so the daemon is still
        // stopped below.
        exerciseKeychain(*keychain);
    }
    keyring.terminate();
    if (!keyring.waitForFinished(5000)) {
        keyring.kill();
        keyring.waitForFinished();
    }
}

} // namespace
