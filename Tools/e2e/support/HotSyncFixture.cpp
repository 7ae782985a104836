/*
 * Runs real HotSyncs between a simulated handheld and the staged monitor inside a temporary home
 * folder. SetUp creates the handheld and picks a port, startMonitor waits until that port is
 * listening, and each sync then runs the simulator as a child process and turns its transcript and
 * state dump into a Session. The monitor, the syncing simulator and kxsync-tool get the same
 * environment, which is how they share one home, one port and one set of conduits. TearDown ends
 * whatever is still running.
 */
#include "HotSyncFixture.h"

#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>

#include <sys/types.h>

namespace HotSyncTest {

// Keeps the order of the transcript and any repeats, so a test can check the sequence of calls as
// well as their presence.
QStringList Session::requests() const
{
    QStringList functions;
    for (const QJsonObject &line : transcript)
        if (line.value(QStringLiteral("direction")).toString() == QLatin1String("request"))
            functions.append(line.value(QStringLiteral("function")).toString());
    return functions;
}

// Built from the requests alone, so a database is listed even if the handheld refused to open it.
QStringList Session::openedDatabases() const
{
    QStringList names;
    for (const QJsonObject &line : transcript)
        if (line.value(QStringLiteral("direction")).toString() == QLatin1String("request") &&
            line.value(QStringLiteral("function")).toString() == QLatin1String("0x17"))
            names.append(line.value(QStringLiteral("name")).toString());
    return names;
}

// A session without a state dump has an empty state, and this then gives an empty list.
QStringList Session::handheldLog() const
{
    QStringList entries;
    for (const QJsonValue &entry : state.value(QStringLiteral("log")).toArray())
        entries.append(entry.toString());
    return entries;
}

// The first failed assertion ends the setup and the test body is skipped, but TearDown still runs.
// It therefore has to cope with a monitor that was never started.
void HotSyncFixture::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    ASSERT_TRUE(QFile::exists(simulator())) << "handheld-sim is not staged";
    ASSERT_TRUE(QFile::exists(stageDir() + QStringLiteral("/bin/corvane-monitor"))) << "corvane-monitor is not staged";
    ASSERT_TRUE(mHome.isValid());
    mHandheld = home(QStringLiteral("handheld"));
    QProcess create;
    create.start(simulator(), {QStringLiteral("--create"), mHandheld});
    ASSERT_TRUE(create.waitForFinished(30000));
    ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();
    mPort = freePort();
    ASSERT_NE(mPort, 0);
    // Made here because linking a conduit does not create the folders above the link.
    ASSERT_TRUE(QDir().mkpath(home(QStringLiteral("local-data/Palm HotSync/Conduits"))));
}

// The monitor stops first, so that it starts nothing new once the remaining programs are listed.
// Those get SIGKILL, which also ends one that hangs.
void HotSyncFixture::TearDown()
{
    stopMonitor();
    for (qint64 pid : ourPrograms())
        ::kill(pid_t(pid), SIGKILL);
}

QString HotSyncFixture::simulator() const
{
    // Staged in bin/; an installed tree keeps the developer's tool beside
    // the suite's libraries instead.
    const QString staged = stageDir() + QStringLiteral("/bin/handheld-sim");
    if (QFile::exists(staged))
        return staged;
    return stageDir() + QStringLiteral("/" CORVANE_LIBDIR "/handheld-sim");
}

QString HotSyncFixture::home(const QString &path) const
{
    return path.isEmpty() ? mHome.path() : mHome.filePath(path);
}

QString HotSyncFixture::preferencesFile() const
{
    return home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist"));
}

// A missing or unreadable file gives an empty map, so writeSettings can start from nothing.
QVariantMap HotSyncFixture::settings() const
{
    return Kx::readPropertyListFile(preferencesFile()).valueOr(QVariant()).toMap();
}

QVariantList HotSyncFixture::userList() const
{
    return settings().value(QStringLiteral("User List")).toList();
}

// Merges into the stored settings, but puts the test defaults back on each call before applying
// the changes. A test that once enabled PIMBridgeEnabled must pass it again in a later call, or it
// returns to false.
void HotSyncFixture::writeSettings(const QVariantMap &changes)
{
    QVariantMap values = settings();
    values.insert(QStringLiteral("Listen on Network"), true);
    values.insert(QStringLiteral("Listen on USB"), false);
    values.insert(QStringLiteral("Listen on Bluetooth"), false);
    values.insert(QStringLiteral("Allow Unknown Handhelds to Network Sync"), true);
    // No device-list host: nothing may leave the machine.
    values.insert(QStringLiteral("device list host"), QString());
    // Nobody answers the setup assistants' window at the start of a new
    // handheld's sync; a test of them asks for it.
    values.insert(QStringLiteral("Suppress Setup Assistants for New Handhelds"), true);
    // A sync that changes the truth starts the desktop's PIM bridge, which
    // would start the PIM service on the test's bus; a test of it asks.
    values.insert(QStringLiteral("PIMBridgeEnabled"), false);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        values.insert(it.key(), it.value());
    // The folder may not exist yet on the first call, and the file cannot be written without it.
    QDir().mkpath(QFileInfo(preferencesFile()).path());
    ASSERT_TRUE(Kx::writePropertyListFile(preferencesFile(), values, Kx::PropertyListFormat::Xml, 0600));
}

void HotSyncFixture::linkStagedShare()
{
    const QString share = stageDir() + QStringLiteral("/share");
    for (const QString &entry : QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        // SetUp has already made this folder in the temporary home. Linking the staged one would
        // bring in all its conduits instead of those a test picks.
        if (entry != QLatin1String("Palm HotSync")) {
            ASSERT_TRUE(QFile::link(share + QLatin1Char('/') + entry, home(QStringLiteral("local-data/")) + entry));
        }
    }
}

// The link can be made even when the staged bundle does not exist, so true means only that the
// link was created. It is false if the name is already taken.
bool HotSyncFixture::linkStagedConduit(const QString &bundle)
{
    return QFile::link(stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + bundle,
                       home(QStringLiteral("local-data/Palm HotSync/Conduits/")) + bundle);
}

// Follows the link, so one that points to a missing bundle counts as absent.
bool HotSyncFixture::runsConduit(const QString &bundle) const
{
    return QFileInfo::exists(home(QStringLiteral("local-data/Palm HotSync/Conduits/")) + bundle);
}

QProcessEnvironment HotSyncFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    // The XDG folders are set one by one because values inherited from the developer's session
    // would take precedence over HOME.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home(QStringLiteral(".local/state")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home(QStringLiteral("Documents")));
    env.insert(QStringLiteral("CORVANE_MONITOR_PORT"), QString::number(mPort));
    // Lets the Qt programs run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The staged tree stands in for the installed prefix, with only the
    // conduits a test links in the global conduit folder.
    env.insert(QStringLiteral("CORVANE_LOCAL_DATA_DIR"), home(QStringLiteral("local-data")));
    return env;
}

void HotSyncFixture::startMonitor()
{
    mMonitor.setProcessEnvironment(environment());
    mMonitor.setProcessChannelMode(QProcess::MergedChannels);
    mMonitor.start(stageDir() + QStringLiteral("/bin/corvane-monitor"), {});
    ASSERT_TRUE(mMonitor.waitForStarted(10000));
    // Also stops waiting when the monitor exits, so an early crash fails at once and not after 30
    // seconds. The next assertion tells the two outcomes apart and prints the output, errors
    // included, since the channels are merged.
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort) || mMonitor.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(listeningOn(mPort)) << "the monitor does not listen: " << mMonitor.readAll().constData();
}

// Asks politely first and kills only after ten seconds. Calling it again, or with no monitor
// started, does nothing.
void HotSyncFixture::stopMonitor()
{
    if (mMonitor.state() == QProcess::NotRunning)
        return;
    mMonitor.terminate();
    if (!mMonitor.waitForFinished(10000)) {
        mMonitor.kill();
        mMonitor.waitForFinished(5000);
    }
}

QList<qint64> HotSyncFixture::ourPrograms(const QString &executableName) const
{
    return HotSyncTest::ourPrograms(home(), executableName, mMonitor.processId());
}

Session HotSyncFixture::sync(const QStringList &options, const std::function<void(const QString &)> &during)
{
    Session session;
    // The counter goes up here and is reused for the state file, so the two names match:
    // transcript-1.jsonl and state-1.json for the first sync. Later syncs do not overwrite earlier
    // files.
    const QString transcript = home(QStringLiteral("transcript-%1.jsonl").arg(++mSyncs));
    const QString state = home(QStringLiteral("state-%1.json").arg(mSyncs));
    QProcess handheld;
    handheld.setProcessEnvironment(environment());
    // Link arguments set by a test replace the network connection entirely; they are not added to
    // it.
    const QStringList link = mLinkArguments.isEmpty()
                                 ? QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(mPort)}
                                 : mLinkArguments;
    handheld.start(simulator(), link + QStringList{QStringLiteral("--handheld"), mHandheld, QStringLiteral("--timeout"),
                                            QStringLiteral("120"), QStringLiteral("--transcript"), transcript,
                                            QStringLiteral("--state-dump"), state} +
                                    options);
    if (!handheld.waitForStarted(10000)) {
        ADD_FAILURE() << "the handheld does not start";
        return session;
    }
    // Called on this thread while the handheld runs, so the wait below starts only after it
    // returns. The transcript may not exist yet at that moment.
    if (during)
        during(transcript);
    // A session that overruns is recorded as a failure without returning, so the transcript so far
    // is still collected for the test.
    if (!handheld.waitForFinished(180000)) {
        handheld.kill();
        handheld.waitForFinished(5000);
        ADD_FAILURE() << "the handheld's session did not end";
    }
    mSimulatorErrors = handheld.readAllStandardError();
    // After a crash or a kill the exit code means nothing, so -1 stands for both; a normal exit
    // cannot give that value.
    session.exitCode = handheld.exitStatus() == QProcess::NormalExit ? handheld.exitCode() : -1;
    // The handheld can be finished while Conduitor is still at work. Returning earlier would let a
    // dump or the next sync meet a half-finished state.
    EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Conduitor")).isEmpty(); }, 60000))
        << "Conduitor is still running after the session";
    if (mExpectApplicationQuits) {
        EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Corvane for Palm OS")).isEmpty(); }, 30000))
            << "the main application is still running after the sync";
    }
    QFile lines(transcript);
    if (lines.open(QIODevice::ReadOnly))
        for (const QByteArray &line : lines.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                session.transcript.append(QJsonDocument::fromJson(line).object());
    QFile dump(state);
    if (dump.open(QIODevice::ReadOnly))
        session.state = QJsonDocument::fromJson(dump.readAll()).object();
    return session;
}

// Returns standard output alone, so dumps can be compared directly; the error text appears only in
// a failure message. A failed run is recorded but still returns what was printed.
QByteArray HotSyncFixture::syncTool(const QStringList &arguments) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(stageDir() + QStringLiteral("/bin/kxsync-tool"), arguments);
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    return tool.readAllStandardOutput();
}

// Joins the logs of all users found, in whatever order the folder search gives them. With no log
// yet the text is empty.
QString HotSyncFixture::syncLogText() const
{
    QString log;
    QDirIterator found(home(QStringLiteral("Documents/Palm/Users")), {QStringLiteral("Sync Log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (found.hasNext())
        log += readUtf16(found.next());
    return log;
}

// Read from the handheld's own profile, not from the desktop's user list. A missing file or key at
// any level ends in an empty string.
QString HotSyncFixture::handheldUserName() const
{
    return Kx::readPropertyListFile(mHandheld + QStringLiteral("/profile.plist"))
        .valueOr(QVariant())
        .toMap()
        .value(QStringLiteral("user"))
        .toMap()
        .value(QStringLiteral("name"))
        .toString();
}

} // namespace HotSyncTest
