// The setup assistants in a HotSync of a handheld this desktop has not seen:
// the staged plug-ins, a fixture conduit for the Photos assistant, and the
// main application that Conduitor starts, with nobody at the desktop.

#include "EndToEndFixture.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace {

using namespace EndToEnd;

const QString kPhotosConduit = QStringLiteral("KestrixPhotosConduit.plugin");
const QString kPhotosSection = QStringLiteral("Setup Assistant - Photos");

// A conduit bundle of the assistant's conduit name, over the assistants'
// fixture conduit library.
bool installFixtureConduit(const QString &folder, const QString &name, int version)
{
    const QString bundle = folder + QLatin1Char('/') + name;
    const QByteArray plist = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               "<plist version=\"1.0\"><dict>"
                                               "<key>CFBundleExecutable</key><string>conduit.so</string>"
                                               "<key>CFBundleIdentifier</key><string>com.kestrix.test.assistantconduit</string>"
                                               "<key>CFBundlePackageType</key><string>BNDL</string>"
                                               "<key>NSPrincipalClass</key><string>AssistantFixtureConduit</string>"
                                               "<key>CFBundleVersion</key><string>") +
                             QByteArray::number(version) + QByteArrayLiteral("</string></dict></plist>\n");
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/Linux")))
        return false;
    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    return info.open(QIODevice::WriteOnly) && info.write(plist) == plist.size() &&
           QFile::copy(QStringLiteral(FIXTURE_CONDUIT_LIBRARY), bundle + QStringLiteral("/Contents/Linux/conduit.so"));
}

class SetupAssistantsSync : public EndToEndSync
{
protected:
    void SetUp() override
    {
        EndToEndSync::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QFileInfo(home(QStringLiteral("local-data/Corvane for Palm OS/Setup Assistants/Photos.plugin"))).isDir())
            << "the setup assistants are not staged";
        ASSERT_TRUE(installFixtureConduit(home(QStringLiteral("local-data/Palm HotSync/Conduits")), kPhotosConduit, 7));
    }

    // Every delay of the programs shortened, the window's second with them.
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = EndToEndSync::environment();
        env.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QStringLiteral("0.05"));
        return env;
    }

    QVariantMap userEntry() const
    {
        const QVariantList users = userList();
        return users.size() == 1 ? users.first().toMap() : QVariantMap();
    }
};

TEST_F(SetupAssistantsSync, newHandheldsAssistantWindowTimesOutAndTheSyncCompletes)
{
    writeSettings({{QStringLiteral("Suppress Setup Assistants for New Handhelds"), false},
                   {QStringLiteral("Sync End Alert Timeout"), 3}});
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QLatin1String("assistant \"Kestrix Photos\" needsToRun=YES needsUI=YES")))
        << qPrintable(debug);
    EXPECT_TRUE(debug.contains(QLatin1String("running the setup assistants modally with a timeout of 3 seconds")))
        << qPrintable(debug);
    EXPECT_TRUE(debug.contains(QLatin1String("auto-dismiss timer has expired, canceling the engine...")))
        << qPrintable(debug);

    // The sync went on after the window and ran to its end.
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Sync completed successfully at ")))
        << qPrintable(log);
    EXPECT_TRUE(session.requests().contains(QLatin1String(kWriteUserInfo)));
    ASSERT_FALSE(session.requests().isEmpty());
    EXPECT_EQ(session.requests().last(), QLatin1String(kEndOfSync));

    // The cancelled run kept the versions it ran at, and nothing else.
    const QVariantMap user = userEntry();
    ASSERT_FALSE(user.isEmpty()) << "no handheld user was added";
    EXPECT_EQ(user.value(kPhotosSection + QStringLiteral(" - AssistantVersion")).toInt(), 1);
    EXPECT_EQ(user.value(kPhotosSection + QStringLiteral(" - Last Conduit Version")).toInt(), 7);
    EXPECT_FALSE(user.value(QStringLiteral("Disabled Conduits")).toStringList().contains(kPhotosConduit));
}

} // namespace
