// Whole HotSyncs with the staged programs: handheld-sim, holding a call
// history and a message, connects to Corvane Monitor, whose Conduitor runs
// the two phone-log conduits; kxsync-tool then reads the truth.

#include "PalmDatabaseFile.h"
#include "PhoneLogFixtures.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using namespace PhoneLogFixtures;
using HandheldSim::PalmDatabaseFile;
using HandheldSim::PalmRecordEntry;

constexpr quint8 kDirty = 0x40;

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

PalmDatabaseFile database(const QByteArray &name, const char *creator, const QList<PalmRecordEntry> &records)
{
    PalmDatabaseFile file;
    file.setName(name);
    file.attributes = PalmDatabaseFile::BackupAttribute;
    file.type = HandheldSim::fourCharCode("DATA");
    file.creator = HandheldSim::fourCharCode(creator);
    file.records = records;
    return file;
}

class PhoneLogHotSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        for (const char *program : {"bin/handheld-sim", "bin/corvane-monitor", "bin/kxsync-tool"})
            ASSERT_TRUE(QFile::exists(stage(QLatin1String(program)))) << program << " is not staged";
        ASSERT_TRUE(mHome.isValid());

        // The global conduit folder holds the two conduits only.
        const QString conduits = home(QStringLiteral("local-data/Palm HotSync/Conduits"));
        ASSERT_TRUE(QDir().mkpath(conduits));
        for (const char *bundle : {"KestrixCalltrailConduit.plugin", "KestrixSMSConduit.plugin"})
            ASSERT_TRUE(QFile::link(stage(QStringLiteral("share/Palm HotSync/Conduits/") + QLatin1String(bundle)),
                                    conduits + QLatin1Char('/') + QLatin1String(bundle)))
                << bundle;

        mHandheld = home(QStringLiteral("handheld"));
        QProcess create;
        create.start(stage(QStringLiteral("bin/handheld-sim")), {QStringLiteral("--create"), mHandheld});
        ASSERT_TRUE(create.waitForFinished(30000));
        ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();
        const PalmDatabaseFile calls = database(
            "PhoneCallDB", "memo",
            {PalmRecordEntry{quint8(kDirty | 3), 4711, callRecord(kJune15th2007, 14, 30, 300, "Ann Lee", "5551234567")},
             PalmRecordEntry{2, 4712, callRecord(kJune15th2007, 9, 5, 0, "Bob Ray", "5557654321")}});
        const PalmDatabaseFile texts =
            database("Messages Database", "SMSp", {PalmRecordEntry{kDirty, kMessageRecordID, messageRecord()}});
        ASSERT_TRUE(calls.writeFile(mHandheld + QStringLiteral("/RAM/PhoneCallDB.pdb")));
        ASSERT_TRUE(texts.writeFile(mHandheld + QStringLiteral("/RAM/Messages Database.pdb")));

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
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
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

    // One HotSync; returns the handheld's exit status once Conduitor is done.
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

    QString syncTool(const QString &command) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(stage(QStringLiteral("bin/kxsync-tool")), {command});
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QString syncLog() const
    {
        const QVariantList users = Kx::readPropertyListFile(home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist")))
                                       .valueOr(QVariant())
                                       .toMap()
                                       .value(QStringLiteral("User List"))
                                       .toList();
        if (users.isEmpty())
            return {};
        QFile file(home(QStringLiteral("Documents/Palm/Users/")) +
                   users.first().toMap().value(QStringLiteral("Username")).toString() + QStringLiteral("/Sync Log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = file.readAll();
        if (bytes.startsWith("\xFF\xFE"))
            bytes.remove(0, 2);
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    }

    quint32 desktopUserID() const
    {
        const QVariantList users = Kx::readPropertyListFile(home(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist")))
                                       .valueOr(QVariant())
                                       .toMap()
                                       .value(QStringLiteral("User List"))
                                       .toList();
        return users.isEmpty() ? 0 : users.first().toMap().value(QStringLiteral("User ID")).toUInt();
    }

    QList<PalmRecordEntry> savedRecords(const QString &file) const
    {
        const auto database = PalmDatabaseFile::readFile(mHandheld + QStringLiteral("/RAM/") + file);
        EXPECT_TRUE(database) << qPrintable(file);
        return database ? database->records : QList<PalmRecordEntry>();
    }

    QTemporaryDir mHome;
    QString mHandheld;
    quint16 mPort = 0;
    QProcess mMonitor;
};

// The truth's records of an entity as the sync tool prints them: one
// "name = value" text per record, its lines sorted.
QStringList recordsOf(const QString &dump, const QString &entity)
{
    QStringList records;
    const QStringList blocks = dump.split(QStringLiteral("\nrecord "));
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        QStringList lines = blocks[i].split(QLatin1Char('\n'));
        if (!lines.takeFirst().startsWith(entity + QLatin1Char(' ')))
            continue;
        QStringList properties;
        for (const QString &line : lines) {
            if (!line.startsWith(QLatin1String("    ")))
                break;
            properties << line.trimmed();
        }
        records << properties.join(QStringLiteral("; "));
    }
    records.sort();
    return records;
}

TEST_F(PhoneLogHotSync, callsAndMessagesReachTheTruthOnce)
{
    const QString device = Kx::readPropertyListFile(mHandheld + QStringLiteral("/profile.plist"))
                               .valueOr(QVariant())
                               .toMap()
                               .value(QStringLiteral("user"))
                               .toMap()
                               .value(QStringLiteral("name"))
                               .toString();
    ASSERT_FALSE(device.isEmpty());
    startMonitor();
    ASSERT_EQ(sync(), 0);

    // Start dates are the handheld's local time and keep that zone in the
    // truth (TZ is Europe/Berlin, two hours ahead of UTC in June); message
    // dates are UTC.
    const QString dump = syncTool(QStringLiteral("dump"));
    const QString owner = QStringLiteral("device = \"%1\"; deviceType = 0; ").arg(device);
    EXPECT_EQ(recordsOf(dump, QStringLiteral("com.kestrix.calltrail.calls.call")),
              (QStringList{owner + QStringLiteral("duration = 0; name = \"Bob Ray\"; number = \"5557654321\"; "
                                                  "startDate = 2007-06-15T09:05:00.000+02:00; type = 2"),
                           owner + QStringLiteral("duration = 300; name = \"Ann Lee\"; number = \"5551234567\"; "
                                                  "startDate = 2007-06-15T14:30:00.000+02:00; type = 1")}))
        << qPrintable(dump);
    const QString message = QStringLiteral("date = 2007-06-15T14:30:00.000Z; ") + owner;
    EXPECT_EQ(recordsOf(dump, QStringLiteral("com.kestrix.sms.messages.message")),
              (QStringList{message + QStringLiteral("name = \"Ann Lee\"; number = \"5551234567\"; sms = \"See you at 6\"; type = 0"),
                           message + QStringLiteral("name = \"Bob Ray\"; number = \"5557654321\"; sms = \"See you at 6\"; type = 0")}))
        << qPrintable(dump);

    const QString clients = syncTool(QStringLiteral("clients"));
    for (const char *base : {"com.kestrix.corvane.palmos.calltrail_", "com.kestrix.corvane.palmos.sms_"})
        EXPECT_TRUE(clients.contains(QLatin1String(base) + QString::number(desktopUserID()))) << qPrintable(clients);

    // The handheld was told its changes are synced.
    for (const QString &file : {QStringLiteral("PhoneCallDB.pdb"), QStringLiteral("Messages Database.pdb")}) {
        const QList<PalmRecordEntry> records = savedRecords(file);
        EXPECT_FALSE(records.isEmpty()) << qPrintable(file);
        for (const PalmRecordEntry &record : records)
            EXPECT_FALSE(record.attributes & kDirty) << qPrintable(file) << " " << record.uniqueId;
    }

    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(syncTool(QStringLiteral("dump")), dump) << "the second sync changed the truth";
    const QString log = syncLog();
    EXPECT_EQ(log.count(QLatin1String("Sync completed successfully at ")), 2) << qPrintable(log);
    EXPECT_FALSE(log.contains(QLatin1String("SyncClient error."))) << qPrintable(log);
}

} // namespace
