#pragma once

// The whole-sync fixture: the simulated handheld connects over TCP to Corvane
// Monitor, which starts Conduitor, which starts the main application. Each
// test has its own home, port and (through the test main) session bus, so
// the suites run beside every other test.

#include "BusCall.h"
#include "BusNames.h"
#include "AtomicFile.h"
#include "PropertyList.h"
#include "TestDatabaseFile.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EndToEnd {

using namespace std::chrono_literals;

inline QString stageDir()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_STAGE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_STAGE_DIR) : QString::fromLocal8Bit(fromEnvironment);
}

inline QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

inline bool waitFor(const std::function<bool()> &condition, int milliseconds)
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
inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Whether something listens on the TCP port, without connecting to it (a
// connection would start a HotSync).
inline bool listeningOn(quint16 port)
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
    // The names of the databases opened, in order.
    QStringList openedDatabases() const
    {
        QStringList names;
        for (const QJsonObject &line : transcript)
            if (line.value(QStringLiteral("direction")).toString() == QLatin1String("request") &&
                line.value(QStringLiteral("function")).toString() == QLatin1String("0x17"))
                names.append(line.value(QStringLiteral("name")).toString());
        return names;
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
        linkLocalData();
    }

    // The staged share folder, but for the global conduit folder, which
    // holds the backup and install conduits only: the others (the phone-log
    // conduits make databases and log warnings on a stock handheld) have
    // tests of their own.
    void linkLocalData()
    {
        const QString share = stageDir() + QStringLiteral("/share");
        const QString conduits = home(QStringLiteral("local-data/Palm HotSync/Conduits"));
        ASSERT_TRUE(QDir().mkpath(conduits));
        for (const QString &entry : QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry != QLatin1String("Palm HotSync")) {
                ASSERT_TRUE(QFile::link(share + QLatin1Char('/') + entry, home(QStringLiteral("local-data/")) + entry));
            }
        }
        for (const char *bundle : {"Safestow Conduit.plugin", "Handover Conduit.plugin"})
            addStagedConduit(QLatin1String(bundle));
    }

    // Lets the syncs of this test run one more of the staged conduits.
    void addStagedConduit(const QString &bundle)
    {
        const QString staged = stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + bundle;
        const QString conduits = home(QStringLiteral("local-data/Palm HotSync/Conduits"));
        if (QFileInfo(staged).isDir()) {
            ASSERT_TRUE(QFile::link(staged, conduits + QLatin1Char('/') + bundle));
        }
    }

    bool runsConduit(const QString &bundle) const
    {
        return QFileInfo::exists(home(QStringLiteral("local-data/Palm HotSync/Conduits/")) + bundle);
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
        // The staged tree stands in for the installed prefix, with only the
        // conduits these syncs are about in the global conduit folder.
        env.insert(QStringLiteral("CORVANE_LOCAL_DATA_DIR"), home(QStringLiteral("local-data")));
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

    QString userFolder(const QString &path = {}) const
    {
        const QString folder = home(QStringLiteral("Documents/Palm/Users/") + handheldUserName());
        return path.isEmpty() ? folder : folder + QLatin1Char('/') + path;
    }
    QString backupsFolder() const { return userFolder(QStringLiteral("Backups")); }

    // What a backup of the database is called in "Backups".
    static QString backupFileName(const TestDatabaseFile &database)
    {
        QString name = QString::fromLatin1(database.name) +
                       (database.isResourceDatabase() ? QStringLiteral(".prc") : QStringLiteral(".pdb"));
        name.replace(QLatin1Char(':'), QLatin1Char('_'));
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        return name;
    }

    // The handheld's RAM databases, by the name of their backup file.
    QMap<QString, TestDatabaseFile> ramDatabases() const
    {
        QMap<QString, TestDatabaseFile> databases;
        for (const QFileInfo &file : QDir(mHandheld + QStringLiteral("/RAM")).entryInfoList(QDir::Files)) {
            const std::optional<TestDatabaseFile> database = TestDatabaseFile::read(file.filePath());
            EXPECT_TRUE(database) << "the simulator's " << qPrintable(file.fileName()) << " does not read";
            if (database)
                databases.insert(backupFileName(*database), *database);
        }
        return databases;
    }

    // Every file directly in "Backups" (hidden ones too), with its bytes.
    QMap<QString, QByteArray> backupFiles() const
    {
        QMap<QString, QByteArray> files;
        for (const QFileInfo &info :
             QDir(backupsFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile file(info.filePath());
            files.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return files;
    }

    // The sync log of the latest sync only.
    QString latestSyncLog() const
    {
        const QString log = syncLogOf(handheldUserName());
        const qsizetype start = log.lastIndexOf(QLatin1String("Sync starting at "));
        return start < 0 ? QString() : log.mid(start);
    }

    // Changes a RAM database on the handheld the way an application would:
    // a later modification date and number, and with `record` set, the
    // first byte of that record's data.
    void changeHandheldDatabase(const QString &fileName, std::optional<int> record = std::nullopt)
    {
        const QString path = mHandheld + QStringLiteral("/RAM/") + fileName;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << qPrintable(path);
        QByteArray bytes = file.readAll();
        ASSERT_GE(bytes.size(), 78);
        const auto bump = [&](int at, quint32 by) {
            qToBigEndian(qFromBigEndian<quint32>(bytes.constData() + at) + by, bytes.data() + at);
        };
        bump(40, 3600); // modification date
        bump(48, 1);    // modification number
        if (record) {
            const int entry = 78 + 8 * *record;
            ASSERT_LT(*record, int(qFromBigEndian<quint16>(bytes.constData() + 76)));
            const quint32 offset = qFromBigEndian<quint32>(bytes.constData() + entry);
            ASSERT_LT(qsizetype(offset), bytes.size());
            bytes[offset] = char(bytes.at(offset) ^ 0x20);
        }
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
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

} // namespace EndToEnd
