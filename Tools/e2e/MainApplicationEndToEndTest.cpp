// The staged main application on its own after a HotSync: it starts Corvane
// Monitor from its SharedSupport folder and answers scripts over the bus.

#include "EndToEndFixture.h"

#include "BusNames.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>

namespace {

using namespace EndToEnd;

const QString kScriptingInterface = QStringLiteral("com.kestrix.corvane.palmos.Scripting");

class MainApplicationAlone : public EndToEndSync
{
protected:
    // Asks the application to end and kills it when 20 seconds pass without an exit; the last wait
    // collects a killed process and returns at once for one already gone. The base teardown comes
    // after, once the application has been dealt with.
    void TearDown() override
    {
        if (mApplication.state() != QProcess::NotRunning) {
            mApplication.terminate();
            if (!mApplication.waitForFinished(20000))
                mApplication.kill();
            mApplication.waitForFinished(5000);
        }
        EndToEndSync::TearDown();
    }

    // Blocking Get call through the standard D-Bus Properties interface. The reply wraps the value
    // in a variant, which is unwrapped here; an error reply becomes an invalid QVariant, which
    // converts to an empty string or list, so the comparison in the test fails and shows the
    // difference.
    QVariant scriptingProperty(const QString &name) const
    {
        QDBusInterface properties(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.scripting-%@")),
                                  QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Properties"));
        const QDBusReply<QDBusVariant> reply = properties.call(QStringLiteral("Get"), kScriptingInterface, name);
        return reply.isValid() ? reply.value().variant() : QVariant();
    }

    // A query that fails gives false just as an absent name does, so waitFor keeps asking until
    // its time runs out.
    static bool registered(const QString &format)
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(Kx::busNameFor(format)).value();
    }

    QProcess mApplication;
};

TEST_F(MainApplicationAlone, startsTheMonitorForTheNetworkLinkAndAnswersScripts)
{
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    stopMonitor();
    // The old monitor's name must leave the bus first, or the wait for the same name further down
    // would be met before the application had started anything.
    ASSERT_TRUE(waitFor([] { return !registered(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@")); }, 20000));
    // Emptied so that the listenPorts line looked for below cannot come from the monitor that has
    // just been stopped.
    ASSERT_TRUE(QFile::resize(debugLog(), 0));

    mApplication.setProcessEnvironment(environment());
    mApplication.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mApplication.start(stageDir() + QStringLiteral("/bin/corvane"), {});
    ASSERT_TRUE(mApplication.waitForStarted(10000));

    // The monitor comes from the application's SharedSupport and listens on
    // the port of this test's environment.
    ASSERT_TRUE(waitFor([] { return registered(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@")); }, 60000))
        << "the main application started no monitor";
    EXPECT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    EXPECT_TRUE(debugLogText().contains(QLatin1String("listenPorts: 10"))) << qPrintable(debugLogText());
    EXPECT_FALSE(ourPrograms(QStringLiteral("Corvane Monitor")).isEmpty());

    ASSERT_TRUE(waitFor([] { return registered(QStringLiteral("com.kestrix.corvane.palmos.scripting-%@")); }, 30000));
    const QString user = handheldUserName();
    EXPECT_EQ(scriptingProperty(QStringLiteral("allHandhelds")).toStringList(), QStringList{user});
    EXPECT_EQ(scriptingProperty(QStringLiteral("currentHandheld")).toString(), user);
    EXPECT_EQ(scriptingProperty(QStringLiteral("backupPath")).toString(), userFolder(QStringLiteral("Backups/")));
    EXPECT_EQ(scriptingProperty(QStringLiteral("installPath")).toString(), userFolder(QStringLiteral("Files To Install/")));
}

} // namespace
