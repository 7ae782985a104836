/*
 * Gives each monitor test an isolated world: a temporary folder holding a simulated handheld and
 * stub helper programs, a free port and a fake Bluetooth service. SetUp prepares these, a test may
 * change them, and startMonitor hands them to a real controller living in the test process.
 * startHandheld then runs the simulator as a separate process that connects over loopback. Waiting
 * has to go through waitFor, which keeps the controller's event loop turning. Afterwards the
 * transcript, the raw log, the scripts' output files and the captured log lines serve as evidence.
 */
#include "MonitorFixture.h"

#include "MonitorLog.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>

#include <sys/socket.h>

void MonitorFixture::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no private session bus";
    ASSERT_TRUE(mDir.isValid());
    // The lock lets lines be logged from another thread while a test reads them. The function
    // holds this fixture's address, so TearDown has to remove it.
    MonitorLog::setSinkForTesting([this](const QString &line) {
        std::lock_guard guard(mLogLock);
        mLog << line;
    });
    mHandheldDir = mDir.filePath(QStringLiteral("handheld"));
    // The simulator itself lays out the handheld's folder, and this run must end before another
    // one can serve it.
    QProcess create;
    create.start(QStringLiteral(HANDHELD_SIM), {QStringLiteral("--create"), mHandheldDir});
    ASSERT_TRUE(create.waitForFinished(20000));
    ASSERT_EQ(create.exitCode(), 0) << create.readAllStandardError().constData();

    mConduitorFolder = mDir.filePath(QStringLiteral("SharedSupport"));
    mMarker = mDir.filePath(QStringLiteral("conduitor-started"));
    useConduitorProgram({});
    mPort = freePort();
    // The machine's own USB devices stay out of the tests.
    mUSBWatcherFactory = [] { return std::unique_ptr<USBDeviceWatcher>(); };
    mBlueZ = std::make_unique<FakeBlueZ::Server>();
    ASSERT_TRUE(mBlueZ->isServing());
#ifdef STUB_PPPD
    mPPPDaemonPath = QStringLiteral(STUB_PPPD);
#else
    // Without the stub the path names a file that is not there, which keeps the system's own
    // daemon from being started.
    mPPPDaemonPath = mDir.filePath(QStringLiteral("no-pppd"));
#endif
    qputenv("STUB_PPPD_RECORD", QFile::encodeName(mDir.filePath(QStringLiteral("pppd.record"))));
    // Environment variables outlast a test within the same process, so a setting left by an
    // earlier one is cleared here.
    qunsetenv("STUB_PPPD_IGNORE_SIGINT");
    mToolsFolder = mDir.filePath(QStringLiteral("tools"));
    writeNetworkTools(0);
}

// Writes shell scripts that append their name and argument count to one file, which toolRuns reads
// back. natarm ends with the given status, so a test can make it fail; natdisarm also records the
// arguments, and called with a and b it leaves "natdisarm 2 a b". Calling this again replaces the
// scripts but keeps the record.
void MonitorFixture::writeNetworkTools(int natarmStatus)
{
    QDir().mkpath(mToolsFolder);
    const QByteArray runs = mDir.filePath(QStringLiteral("tool-runs")).toUtf8();
    const QList<std::pair<QString, QByteArray>> tools{
        {QStringLiteral("peerscribe"), "echo \"peerscribe $#\" >> '" + runs + "'\n"},
        {QStringLiteral("natarm"), "echo \"natarm $#\" >> '" + runs + "'\nexit " + QByteArray::number(natarmStatus) + "\n"},
        {QStringLiteral("natdisarm"), "echo \"natdisarm $# $*\" >> '" + runs + "'\n"},
    };
    for (const auto &[name, body] : tools) {
        QFile tool(QDir(mToolsFolder).filePath(name));
        ASSERT_TRUE(tool.open(QIODevice::WriteOnly | QIODevice::Truncate));
        tool.write("#!/bin/sh\n" + body);
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// A file that cannot be opened gives an empty list, which for these records reads as "never ran".
static QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList MonitorFixture::toolRuns() const
{
    return linesOf(mDir.filePath(QStringLiteral("tool-runs")));
}

QStringList MonitorFixture::pppdRecord() const
{
    return linesOf(mDir.filePath(QStringLiteral("pppd.record")));
}

// The simulator goes first, then the controller is told to terminate and destroyed while the
// Bluetooth service still answers. The log sink is removed last, so lines written during the
// shutdown still have somewhere to go.
void MonitorFixture::TearDown()
{
    if (mHandheld && mHandheld->state() != QProcess::NotRunning) {
        mHandheld->kill();
        mHandheld->waitForFinished(5000);
    }
    if (mController)
        mController->applicationShouldTerminate();
    mController.reset();
    mBlueZ.reset();
    MonitorLog::setSinkForTesting(nullptr);
}

// Writes the script that the monitor starts as Conduitor. It first touches the marker that
// conduitorStarted looks for. Program and arguments are put between single quotes as they are, so
// they must not contain one.
void MonitorFixture::useConduitorProgram(const QString &program, const QStringList &arguments)
{
    const QString linux = mConduitorFolder + QStringLiteral("/Conduitor.app/Contents/Linux");
    QDir().mkpath(linux);
    QFile script(linux + QStringLiteral("/Conduitor"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QByteArray text = "#!/bin/sh\ntouch '" + mMarker.toUtf8() + "'\n";
    if (program.isEmpty()) {
        // Stays, as Conduitor does during its sync: the monitor ends a session
        // whose Conduitor has gone. It leaves with the test's folder.
        text += "while [ -d '" + mDir.path().toUtf8() + "' ]; do sleep 0.2; done\n";
    } else {
        // With exec the program takes the shell's place, so its process and exit status are what
        // the monitor sees.
        text += "exec '" + program.toUtf8() + "'";
        for (const QString &a : arguments)
            text += " '" + a.toUtf8() + "'";
        text += " > '" + mDir.filePath(QStringLiteral("conduitor.out")).toUtf8() + "' 2>&1\n";
    }
    script.write(text);
    // Closing writes out the buffered text before the script can be run.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void MonitorFixture::writeSettings(const QVariantMap &settings)
{
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.corvane.palmos"));
    for (auto it = settings.begin(); it != settings.end(); ++it)
        defaults.setObject(it.value(), it.key());
    // Drops the shared defaults object so that the next reader loads the values just written.
    Kx::UserDefaults::resetStandardUserDefaults();
}

void MonitorFixture::startMonitor(const QVariantMap &settings)
{
    // Settings are stored before the controller is constructed, so that it already finds them.
    if (!settings.isEmpty())
        writeSettings(settings);
    mController = std::make_unique<TransportMonitorController>();
    mController->setConduitorFolder(mConduitorFolder);
    mController->setNetworkPort(mPort);
    if (mUSBWatcherFactory)
        mController->setUSBWatcherFactory(mUSBWatcherFactory);
    // The session bus is the private one SetUp insisted on, where the fake Bluetooth service is
    // registered.
    mController->setBluetoothBus(QDBusConnection::sessionBus());
    if (!mSerialPortRecordPath.isEmpty())
        mController->setSerialPortRecordPath(mSerialPortRecordPath);
    if (mBluetoothWritePieceSize > 0)
        mController->setBluetoothWritePieceSize(mBluetoothWritePieceSize);
    mController->setPPPDaemonPath(mPPPDaemonPath);
    mController->setNetworkToolsFolder(mToolsFolder);
    // The watch is moved out, so it serves one start; a second startMonitor needs a new one.
    if (mSharingWatch)
        mController->setSharingPreferencesWatch(std::move(mSharingWatch));
    // The setters above come first because this call and the next bring the monitor up with
    // whatever paths, port and factories it has by then.
    ASSERT_TRUE(mController->awakeFromNib());
    mController->applicationDidFinishLaunching();
}

void MonitorFixture::startHandheld(const QStringList &extraArguments)
{
    mHandheld = std::make_unique<QProcess>();
    // Passes the simulator's error output on to the test's own, where it helps to explain a
    // failure.
    mHandheld->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(mPort),
                          QStringLiteral("--handheld"), mHandheldDir,
                          QStringLiteral("--transcript"), mDir.filePath(QStringLiteral("transcript.jsonl")),
                          QStringLiteral("--raw-log"), mDir.filePath(QStringLiteral("raw.json"))};
    arguments << extraArguments;
    mHandheld->start(QStringLiteral(HANDHELD_SIM), arguments);
    ASSERT_TRUE(mHandheld->waitForStarted(5000));
}

// Tests the condition before the clock, so one that already holds returns true without handling
// events. The timeout is looked at between rounds and may be overrun by the length of one round.
bool MonitorFixture::waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

bool MonitorFixture::conduitorStarted() const
{
    return QFile::exists(mMarker);
}

// Both are needed: a port ID other than -1 shows the link, the marker shows that Conduitor was
// launched for it.
bool MonitorFixture::waitForSession()
{
    return waitFor([this] { return mController->pilotLinkPortID() != -1 && conduitorStarted(); });
}

// Returns -1 for a timeout and for a crash alike, so 0 stands only for a normal exit with status
// 0.
int MonitorFixture::waitForHandheldExit()
{
    if (!waitFor([this] { return mHandheld->state() == QProcess::NotRunning; }))
        return -1;
    return mHandheld->exitStatus() == QProcess::NormalExit ? mHandheld->exitCode() : -1;
}

// The raw log is one JSON array and is parsed as a whole; if it is missing or incomplete, the list
// is empty.
QStringList MonitorFixture::writtenDatagrams() const
{
    QFile file(mDir.filePath(QStringLiteral("raw.json")));
    QStringList written;
    if (!file.open(QIODevice::ReadOnly))
        return written;
    for (const QJsonValue &entry : QJsonDocument::fromJson(file.readAll()).array()) {
        if (entry.toObject().value(QStringLiteral("type")).toString() == QLatin1String("write"))
            written << entry.toObject().value(QStringLiteral("data")).toString();
    }
    return written;
}

// The transcript has one JSON object per line, so it can be read while the simulator is still
// writing. A half-written last line parses to an empty object, whose direction matches neither
// side, and is skipped.
QStringList MonitorFixture::transcriptFunctions(const QString &direction) const
{
    QFile file(mDir.filePath(QStringLiteral("transcript.jsonl")));
    QStringList functions;
    if (!file.open(QIODevice::ReadOnly))
        return functions;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (line.value(QStringLiteral("direction")).toString() == direction)
            functions << line.value(QStringLiteral("function")).toString();
    }
    return functions;
}

QStringList MonitorFixture::logLines() const
{
    std::lock_guard guard(mLogLock);
    // Returns a copy made under the lock, so callers can walk it while logging continues.
    return mLog;
}

bool MonitorFixture::logContains(const QString &text) const
{
    std::lock_guard guard(mLogLock);
    for (const QString &line : mLog) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Collects what arrives until total bytes are reached; on a timeout it returns what came so far,
// so callers have to check the result. Each recv result stays a separate entry, which shows how
// the sender cut its data.
QList<QByteArray> MonitorFixture::receivePackets(int descriptor, qsizetype total, std::chrono::milliseconds timeout)
{
    QList<QByteArray> packets;
    qsizetype received = 0;
    waitFor(
        [&] {
            char buffer[8192];
            for (;;) {
                // Must not block, since the sender may depend on the event loop that waitFor runs
                // between the polls. No data, a closed peer and an error all end this round.
                const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                packets << QByteArray(buffer, n);
                received += n;
            }
            return received >= total;
        },
        timeout);
    return packets;
}

// Port 0 lets the system choose an unused one. The probe closes on return and frees the port for
// the monitor to listen on.
uint16_t MonitorFixture::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
