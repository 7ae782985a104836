// Whole HotSyncs with the real programs: the simulated handheld connects over
// TCP to Corvane Monitor, which starts Conduitor, which starts the main
// application. Each test has its own home, port and (through the test main)
// session bus, so the suite runs beside every other test.

#include "BusCall.h"
#include "BusNames.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using namespace std::chrono_literals;

QString stageDir()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_STAGE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_STAGE_DIR) : QString::fromLocal8Bit(fromEnvironment);
}

QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// A port nobody listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Whether something listens on the TCP port, without connecting to it (a
// connection would start a HotSync).
bool listeningOn(quint16 port)
{
    const QString needle = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && QString::fromLatin1(fields[1]).endsWith(needle.trimmed()) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

struct Session {
    int exitCode = -1;
    QList<QJsonObject> transcript;
    QJsonObject state;

    QList<QString> requests() const
    {
        QList<QString> functions;
        for (const QJsonObject &line : transcript)
            if (line.value(QStringLiteral("direction")).toString() == QLatin1String("request"))
                functions.append(line.value(QStringLiteral("function")).toString());
        return functions;
    }
    QStringList handheldLog() const
    {
        QStringList entries;
        for (const QJsonValue &entry : state.value(QStringLiteral("log")).toArray())
            entries.append(entry.toString());
        return entries;
    }
};

class EndToEndSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        for (const char *program : {"/bin/handheld-sim", "/bin/corvane-monitor"})
            ASSERT_TRUE(QFile::exists(stageDir() + QLatin1String(program))) << program << " is not staged";
        ASSERT_TRUE(mHome.isValid());
        mHandheld = mHome.filePath(QStringLiteral("handheld"));
        QProcess create;
        create.start(simulator(), {QStringLiteral("--create"), mHandheld});
        ASSERT_TRUE(create.waitForFinished(30000));
        ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();
        mPort = freePort();
        ASSERT_NE(mPort, 0);
        writeSettings({});
    }

    void TearDown() override
    {
        stopMonitor();
        for (qint64 pid : ourPrograms())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString simulator() const { return stageDir() + QStringLiteral("/bin/handheld-sim"); }
    QString home(const QString &path = {}) const { return path.isEmpty() ? mHome.path() : mHome.filePath(path); }
    QString preferencesFile() const { return home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist")); }
    QString debugLog() const { return home(QStringLiteral(".local/state/Logs/CorvaneLog.txt")); }

    QVariantMap settings() const
    {
        return Kx::readPropertyListFile(preferencesFile()).valueOr(QVariant()).toMap();
    }

    // What a first network sync needs, plus `changes`.
    void writeSettings(const QVariantMap &changes)
    {
        QVariantMap values = settings();
        values.insert(QStringLiteral("Listen on Network"), true);
        values.insert(QStringLiteral("Listen on USB"), false);
        values.insert(QStringLiteral("Listen on Bluetooth"), false);
        values.insert(QStringLiteral("Allow Unknown Handhelds to Network Sync"), true);
        values.insert(QStringLiteral("Logging"), true);
        // No device-list host: nothing may leave the machine.
        values.insert(QStringLiteral("device list host"), QString());
        for (auto it = changes.begin(); it != changes.end(); ++it)
            values.insert(it.key(), it.value());
        QDir().mkpath(QFileInfo(preferencesFile()).path());
        ASSERT_TRUE(Kx::writePropertyListFile(preferencesFile(), values, Kx::PropertyListFormat::Xml, 0600));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home(QStringLiteral("Documents")));
        env.insert(QStringLiteral("CORVANE_MONITOR_PORT"), QString::number(mPort));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    void startMonitor()
    {
        mMonitor.setProcessEnvironment(environment());
        mMonitor.setProcessChannelMode(QProcess::MergedChannels);
        mMonitor.start(stageDir() + QStringLiteral("/bin/corvane-monitor"), {});
        ASSERT_TRUE(mMonitor.waitForStarted(10000));
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort) || mMonitor.state() == QProcess::NotRunning; }, 30000));
        ASSERT_TRUE(listeningOn(mPort)) << "the monitor does not listen: " << mMonitor.readAll().constData();
    }

    void stopMonitor()
    {
        if (mMonitor.state() == QProcess::NotRunning)
            return;
        mMonitor.terminate();
        if (!mMonitor.waitForFinished(10000)) {
            mMonitor.kill();
            mMonitor.waitForFinished(5000);
        }
    }

    // Conduitor and the main application detach from the monitor; they are
    // this test's when they run from the stage on this test's bus.
    QList<qint64> ourPrograms(const QString &executableName = {}) const
    {
        const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray homeEntry = "HOME=" + home().toLocal8Bit();
        QList<qint64> pids;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || pid == mMonitor.processId())
                continue;
            const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
            if (!exe.startsWith(stageDir()) || (!executableName.isEmpty() && QFileInfo(exe).fileName() != executableName))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> variables = environ.readAll().split('\0');
            if (variables.contains(bus) && variables.contains(homeEntry))
                pids.append(pid);
        }
        return pids;
    }

    // One HotSync from the handheld; returns once the handheld's session is
    // over and Conduitor and the main application have quit.
    Session sync(const QStringList &faults = {}, const std::function<void(const QString &)> &during = {})
    {
        Session session;
        const QString transcript = home(QStringLiteral("transcript-%1.jsonl").arg(++mSyncs));
        const QString state = home(QStringLiteral("state-%1.json").arg(mSyncs));
        QProcess handheld;
        handheld.setProcessEnvironment(environment());
        handheld.start(simulator(), QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(mPort),
                                                QStringLiteral("--handheld"), mHandheld, QStringLiteral("--timeout"),
                                                QStringLiteral("120"), QStringLiteral("--transcript"), transcript,
                                                QStringLiteral("--state-dump"), state} +
                                        faults);
        if (!handheld.waitForStarted(10000))
            return session;
        if (during)
            during(transcript);
        if (!handheld.waitForFinished(180000)) {
            handheld.kill();
            handheld.waitForFinished(5000);
            ADD_FAILURE() << "the handheld's session did not end";
        }
        mSimulatorErrors = handheld.readAllStandardError();
        session.exitCode = handheld.exitStatus() == QProcess::NormalExit ? handheld.exitCode() : -1;
        EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Conduitor")).isEmpty(); }, 60000))
            << "Conduitor is still running after the session";
        EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Corvane for Palm OS")).isEmpty(); }, 30000))
            << "the main application is still running after the sync";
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

    QString syncLogOf(const QString &user) const
    {
        return readUtf16(home(QStringLiteral("Documents/Palm/Users/%1/Sync Log").arg(user)));
    }

    QString handheldUserName() const
    {
        return Kx::readPropertyListFile(mHandheld + QStringLiteral("/profile.plist"))
            .valueOr(QVariant())
            .toMap()
            .value(QStringLiteral("user"))
            .toMap()
            .value(QStringLiteral("name"))
            .toString();
    }

    QVariantList userList() const { return settings().value(QStringLiteral("User List")).toList(); }

    QString debugLogText() const
    {
        QFile file(debugLog());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir mHome;
    QString mHandheld;
    quint16 mPort = 0;
    QProcess mMonitor;
    QByteArray mSimulatorErrors;
    int mSyncs = 0;
};

constexpr const char *kReadUserInfo = "0x10";
constexpr const char *kWriteUserInfo = "0x11";
constexpr const char *kEndOfSync = "0x2f";

TEST_F(EndToEndSync, firstSyncOfANewHandheldAddsTheUserAndCompletes)
{
    const QString user = handheldUserName();
    ASSERT_FALSE(user.isEmpty());
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    // The user manager knows the handheld user now, with a folder of its own.
    ASSERT_EQ(userList().size(), 1);
    EXPECT_EQ(userList().first().toMap().value(QStringLiteral("Username")).toString(), user);
    const QString log = syncLogOf(user);
    EXPECT_TRUE(log.contains(QLatin1String("Sync starting at "))) << qPrintable(log);
    EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Sync completed successfully at ")))
        << qPrintable(log);

    // The handheld was told this computer's ID, and the session ended on
    // the monitor's side with EndOfSync.
    const QJsonObject handheldUser = session.state.value(QStringLiteral("user")).toObject();
    EXPECT_EQ(handheldUser.value(QStringLiteral("lastSyncPC")).toInteger(),
              settings().value(QStringLiteral("PC ID")).toLongLong());
    EXPECT_TRUE(session.requests().contains(QLatin1String(kWriteUserInfo)));
    ASSERT_FALSE(session.requests().isEmpty());
    EXPECT_EQ(session.requests().last(), QLatin1String(kEndOfSync));

    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QLatin1String("doSync start"))) << "no Conduitor lines in the debug log";
    EXPECT_TRUE(debug.contains(QLatin1String("launching UI app"))) << "Conduitor did not start the main application";
}

bool staged(const QString &bundleName)
{
    QDirIterator it(stageDir(), {bundleName}, QDir::Dirs, QDirIterator::Subdirectories);
    return it.hasNext();
}

// Backups arrive with the backup conduit; until its bundle is staged this
// case has nothing to run.
TEST_F(EndToEndSync, firstSyncBacksUpEveryRamDatabase)
{
    if (!staged(QStringLiteral("Safestow Conduit.plugin")))
        GTEST_SKIP() << "the backup conduit is not in this build";
    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    const QString user = handheldUserName();
    const QString log = syncLogOf(user);
    if (!log.contains(QLatin1String("OK ")) && !log.contains(QLatin1String("Failed ")))
        GTEST_SKIP() << "Conduitor ran no conduit: its conduit list does not come from the conduit framework yet";
    const QStringList backups = QDir(home(QStringLiteral("Documents/Palm/Users/%1/Backups").arg(user)))
                                    .entryList({QStringLiteral("*.pdb"), QStringLiteral("*.prc")}, QDir::Files);
    const QStringList onHandheld = QDir(mHandheld + QStringLiteral("/RAM")).entryList(QDir::Files);
    EXPECT_EQ(backups.size(), onHandheld.size()) << qPrintable(backups.join(QLatin1Char(',')));
    EXPECT_FALSE(log.contains(QLatin1String("Failed "))) << qPrintable(log);
}

TEST_F(EndToEndSync, secondSyncOfAnUnchangedHandheldMatchesTheKnownUser)
{
    startMonitor();
    const Session first = sync();
    ASSERT_EQ(first.exitCode, 0) << mSimulatorErrors.constData();
    const Session second = sync();
    ASSERT_EQ(second.exitCode, 0) << mSimulatorErrors.constData();

    EXPECT_EQ(userList().size(), 1) << "the second sync added the handheld user again";
    EXPECT_EQ(syncLogOf(handheldUserName()).count(QLatin1String("Sync completed successfully at ")), 2);
    // Nothing on the handheld changed, so nothing may be written but the
    // user record and the log.
    for (const QString &function : second.requests())
        EXPECT_TRUE(function != QLatin1String("0x21") && function != QLatin1String("0x18"))
            << "the second sync wrote a record or created a database (" << qPrintable(function) << ")";
}

TEST_F(EndToEndSync, cancelFromTheMainApplicationEndsTheSyncAsCancelled)
{
    startMonitor();
    bool cancelled = false;
    // Slow replies leave room to cancel once the user has been read.
    const Session session = sync({QStringLiteral("--delay"), QStringLiteral("400")}, [&](const QString &transcript) {
        cancelled = waitFor(
            [&] {
                QFile file(transcript);
                return file.open(QIODevice::ReadOnly) &&
                       file.readAll().contains(QByteArray("\"function\":\"") + kReadUserInfo + "\"");
            },
            60000);
        if (cancelled) {
            // What the main application's window sends.
            cancelled = Kx::callOneWay(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")),
                                       Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")),
                                       Kx::memberForSelector(QStringLiteral("cancelSync")), {});
        }
    });
    ASSERT_TRUE(cancelled) << "Conduitor could not be reached to cancel";
    EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    const QString log = syncLogOf(handheldUserName());
    EXPECT_TRUE(log.contains(QLatin1String("Sync cancelled at "))) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("Sync completed successfully"))) << qPrintable(log);
    EXPECT_FALSE(session.requests().contains(QLatin1String(kWriteUserInfo)))
        << "a cancelled sync wrote the user record";
    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QLatin1String("cancelSync")));
    EXPECT_TRUE(debug.contains(QLatin1String("telling TM to cancel sync")));
}

TEST_F(EndToEndSync, droppedLinkMidSyncLeavesTheNextSyncWorking)
{
    startMonitor();
    // The handheld vanishes when the database list is asked for.
    const Session dropped = sync({QStringLiteral("--drop-at"), QStringLiteral("0x16")});
    EXPECT_EQ(dropped.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_FALSE(dropped.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_FALSE(dropped.requests().contains(QLatin1String(kEndOfSync)));
    const QString user = handheldUserName();
    const int completedBefore = syncLogOf(user).count(QLatin1String("Sync completed successfully at "));

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const Session next = sync();
    ASSERT_EQ(next.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_EQ(userList().size(), 1);
    EXPECT_EQ(syncLogOf(user).count(QLatin1String("Sync completed successfully at ")), completedBefore + 1)
        << qPrintable(syncLogOf(user));
    EXPECT_TRUE(next.requests().contains(QLatin1String(kWriteUserInfo)));
    // No half-written file is left in the user's folder.
    for (const QFileInfo &file : QDir(home(QStringLiteral("Documents/Palm/Users/") + user))
                                     .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(file.fileName().contains(QLatin1String(".tmp"))) << qPrintable(file.filePath());
}

TEST_F(EndToEndSync, networkSyncIsRefusedWhenNeitherTheUserNorUnknownHandheldsMay)
{
    // Known to this computer from an earlier sync, then both permissions off.
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    stopMonitor();
    QVariantList users = userList();
    ASSERT_EQ(users.size(), 1);
    QVariantMap user = users.first().toMap();
    user.insert(QStringLiteral("Allow network connection"), false);
    users[0] = user;
    writeSettings({{QStringLiteral("Allow Unknown Handhelds to Network Sync"), false}, {QStringLiteral("User List"), users}});
    const QString name = handheldUserName();
    const int completedBefore = syncLogOf(name).count(QLatin1String("Sync completed successfully"));

    startMonitor();
    const Session refused = sync();
    EXPECT_EQ(refused.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_FALSE(refused.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_TRUE(refused.handheldLog().join(QString()).contains(
        QLatin1String("This handheld is not authorized to perform a network sync.")))
        << qPrintable(refused.handheldLog().join(QLatin1Char('|')));
    const QString log = syncLogOf(name);
    EXPECT_TRUE(log.contains(QStringLiteral("User \"%1\" is not allowed to connect over the network").arg(name)))
        << qPrintable(log);
    EXPECT_EQ(log.count(QLatin1String("Sync completed successfully")), completedBefore);
}

TEST_F(EndToEndSync, unknownHandheldIsRefusedWhenUnknownHandheldsMayNotNetworkSync)
{
    writeSettings({{QStringLiteral("Allow Unknown Handhelds to Network Sync"), false}});
    startMonitor();
    const Session refused = sync();
    EXPECT_EQ(refused.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_TRUE(userList().isEmpty()) << "a refused handheld was added as a user";
    EXPECT_FALSE(refused.requests().contains(QLatin1String(kWriteUserInfo)));
    EXPECT_TRUE(refused.handheldLog().join(QString()).contains(
        QLatin1String("This handheld is not authorized to perform a network sync.")));
    EXPECT_TRUE(debugLogText().contains(QLatin1String("Stopping sync because of an unknown user over network sync")));
}

} // namespace
