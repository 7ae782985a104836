// Whole HotSyncs with the staged programs: handheld-sim with its card
// connects to Corvane Monitor, whose Conduitor runs the folder-sync conduit
// for the pair ~/Documents/Sync and the card's "/Documents", both ways.

#include "FileAttributes.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

QString stage(const QString &path)
{
    return QStringLiteral(CORVANE_STAGE_DIR) + QLatin1Char('/') + path;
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

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Whether the monitor listens on the port, without connecting (a
// connection would start a HotSync).
bool listeningOn(quint16 port)
{
    const QString needle = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && QString::fromLatin1(fields[1]).endsWith(needle) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !modified.isValid() || Kx::setFileModificationDate(path, modified);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

QDateTime minutesFromNow(int minutes)
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + minutes * 60);
}

class FolderSyncHotSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        for (const char *program : {"bin/handheld-sim", "bin/corvane-monitor"})
            ASSERT_TRUE(QFile::exists(stage(QLatin1String(program)))) << program << " is not staged";
        ASSERT_TRUE(mHome.isValid());

        const QString conduits = home(QStringLiteral("local-data/Palm HotSync/Conduits"));
        ASSERT_TRUE(QDir().mkpath(conduits));
        ASSERT_TRUE(QFile::link(stage(QStringLiteral("share/Palm HotSync/Conduits/KestrixFolderSyncConduit.plugin")),
                                conduits + QStringLiteral("/KestrixFolderSyncConduit.plugin")));

        mHandheld = home(QStringLiteral("handheld"));
        QProcess create;
        create.start(stage(QStringLiteral("bin/handheld-sim")), {QStringLiteral("--create"), mHandheld});
        ASSERT_TRUE(create.waitForFinished(30000));
        ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();

        mPort = freePort();
        ASSERT_NE(mPort, 0);
        const QString preferences = home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist"));
        QDir().mkpath(QFileInfo(preferences).path());
        ASSERT_TRUE(Kx::writePropertyListFile(preferences,
                                              QVariantMap{{"Listen on Network", true},
                                                          {"Listen on USB", false},
                                                          {"Listen on Bluetooth", false},
                                                          {"Allow Unknown Handhelds to Network Sync", true},
                                                          {"device list host", QString()}},
                                              Kx::PropertyListFormat::Xml, 0600));
    }

    void TearDown() override
    {
        if (mMonitor.state() != QProcess::NotRunning) {
            mMonitor.terminate();
            if (!mMonitor.waitForFinished(10000)) {
                mMonitor.kill();
                mMonitor.waitForFinished(5000);
            }
        }
        for (qint64 pid : ourPrograms(QStringLiteral("Conduitor")) + ourPrograms(QStringLiteral("Corvane for Palm OS")))
            ::kill(pid_t(pid), SIGKILL);
    }

    QString home(const QString &path) const { return mHome.filePath(path); }
    QString card(const QString &path) const { return mHandheld + QStringLiteral("/Cards/1/SIMCARD") + path; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), mHome.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home(QStringLiteral(".local/state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home(QStringLiteral("Documents")));
        env.insert(QStringLiteral("CORVANE_MONITOR_PORT"), QString::number(mPort));
        env.insert(QStringLiteral("CORVANE_LOCAL_DATA_DIR"), home(QStringLiteral("local-data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Card dates are local time on both sides of the link.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        return env;
    }

    // Conduitor and the main application leave the monitor's process
    // group; they are this test's when they run on its bus with its home.
    QList<qint64> ourPrograms(const QString &executableName) const
    {
        const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray homeEntry = "HOME=" + mHome.path().toLocal8Bit();
        QList<qint64> pids;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName() !=
                               executableName)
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

    void startMonitor()
    {
        mMonitor.setProcessEnvironment(environment());
        mMonitor.setProcessChannelMode(QProcess::MergedChannels);
        mMonitor.start(stage(QStringLiteral("bin/corvane-monitor")), {});
        ASSERT_TRUE(mMonitor.waitForStarted(10000));
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort) || mMonitor.state() == QProcess::NotRunning; }, 30000));
        ASSERT_TRUE(listeningOn(mPort)) << "the monitor does not listen: " << mMonitor.readAll().constData();
    }

    int sync()
    {
        QProcess handheld;
        handheld.setProcessEnvironment(environment());
        handheld.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        handheld.start(stage(QStringLiteral("bin/handheld-sim")),
                       {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(mPort), QStringLiteral("--handheld"),
                        mHandheld, QStringLiteral("--timeout"), QStringLiteral("120")});
        if (!handheld.waitForFinished(180000)) {
            handheld.kill();
            handheld.waitForFinished(5000);
            ADD_FAILURE() << "the handheld's session did not end";
        }
        EXPECT_TRUE(waitFor([this] { return ourPrograms(QStringLiteral("Conduitor")).isEmpty(); }, 60000))
            << "Conduitor is still running after the session";
        return handheld.exitStatus() == QProcess::NormalExit ? handheld.exitCode() : -1;
    }

    QString userFolder() const
    {
        const QVariantList users =
            Kx::readPropertyListFile(home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist")))
                .valueOr(QVariant())
                .toMap()
                .value(QStringLiteral("User List"))
                .toList();
        if (users.isEmpty())
            return {};
        return home(QStringLiteral("Documents/Palm/Users/")) +
               users.first().toMap().value(QStringLiteral("Username")).toString();
    }

    QString syncLog() const
    {
        QStringDecoder decoder(QStringDecoder::Utf16);
        return decoder.decode(readFile(userFolder() + QStringLiteral("/Sync Log")));
    }

    QTemporaryDir mHome;
    QString mHandheld;
    quint16 mPort = 0;
    QProcess mMonitor;
};

} // namespace

TEST_F(FolderSyncHotSync, twoWayPairGivesTheUnionThenDeletesAndKeepsBothChangedVersions)
{
    startMonitor();
    // The first sync makes the handheld user; the pair goes into its folder.
    ASSERT_EQ(sync(), 0);
    const QString user = userFolder();
    ASSERT_FALSE(user.isEmpty());
    const QString mac = home(QStringLiteral("Documents/Sync"));
    const QDateTime earlier = minutesFromNow(-60);
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/letter.txt"), "letter", earlier));
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/shared.txt"), "first", earlier));
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/old/notes.txt"), "notes", earlier));
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/Conduit Settings")));
    ASSERT_TRUE(Kx::writePropertyListFile(
        user + QStringLiteral("/Conduit Settings/Kestrix Folder Sync Conduit Settings.plist"),
        QVariantMap{{QStringLiteral("Sync Array"),
                     QVariantList{QVariantMap{{QStringLiteral("Desktop Path"), mac},
                                              {QStringLiteral("Handheld Path"), QStringLiteral("/Documents")},
                                              {QStringLiteral("Sync Direction"), 0}}}}},
        Kx::PropertyListFormat::Xml));

    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(tree(mac), tree(card(QStringLiteral("/Documents"))));
    EXPECT_TRUE(tree(mac).contains(QStringLiteral("Readme.txt")));
    EXPECT_TRUE(tree(card(QStringLiteral("/Documents"))).contains(QStringLiteral("old/notes.txt")));

    ASSERT_TRUE(QFile::remove(mac + QStringLiteral("/letter.txt")));
    ASSERT_EQ(sync(), 0);
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Documents/letter.txt"))));
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Removed \"/Documents/letter.txt\" from SIMCARD")))
        << qPrintable(syncLog());

    ASSERT_TRUE(writeFile(mac + QStringLiteral("/shared.txt"), "mac change", minutesFromNow(10)));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/shared.txt")), "card change", minutesFromNow(20)));
    ASSERT_EQ(sync(), 0);
    QStringList versions;
    for (const QByteArray &bytes : tree(mac))
        versions << QString::fromUtf8(bytes);
    EXPECT_TRUE(versions.contains(QStringLiteral("mac change"))) << qPrintable(versions.join(QLatin1Char(',')));
    EXPECT_TRUE(versions.contains(QStringLiteral("card change"))) << qPrintable(versions.join(QLatin1Char(',')));
    EXPECT_EQ(readFile(mac + QStringLiteral("/shared.txt")), QByteArray("card change"));
}
