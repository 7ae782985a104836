#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <memory>

#include <sys/prctl.h>

namespace Kx::Test {

namespace {

// Both are released by finishEnvironment() at the end of main(), never
// while statics are destroyed.
QTemporaryDir &home()
{
    static QTemporaryDir *dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX"));
    return *dir;
}

struct Bus {
    std::unique_ptr<QProcess> daemon;
    QString address;
    void stop()
    {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished(2000);
            daemon.reset();
        }
    }
};

Bus &bus()
{
    static Bus *instance = new Bus;
    return *instance;
}

// A second daemon that stands for the system bus.
Bus &systemBus()
{
    static Bus *instance = new Bus;
    return *instance;
}

// Runs as the application object goes, while Qt can still reap the child.
void stopBus()
{
    bus().stop();
}

void stopSystemBus()
{
    systemBus().stop();
}

// Starts a dbus-daemon of the session kind listening in `folder` and puts
// its address in `variable`; the address, or empty when it did not start.
QString startBus(Bus &b, const QString &folder, const char *variable, void (*stop)())
{
    if (!b.address.isEmpty() || b.daemon)
        return b.address;
    QDir().mkpath(folder);
    b.daemon = std::make_unique<QProcess>();
    b.daemon->setProgram(QStringLiteral("dbus-daemon"));
    b.daemon->setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:dir=") + folder});
    b.daemon->setProcessChannelMode(QProcess::SeparateChannels);
    // A test process that crashes or is killed at its time-out must not
    // leave its daemon running.
    b.daemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    b.daemon->start();
    if (!b.daemon->waitForStarted(5000))
        return {};
    while (!b.daemon->canReadLine()) {
        if (!b.daemon->waitForReadyRead(5000))
            return {};
    }
    b.address = QString::fromUtf8(b.daemon->readLine()).trimmed();
    if (QCoreApplication::instance())
        qAddPostRoutine(stop);
    qputenv(variable, b.address.toUtf8());
    return b.address;
}

} // namespace

} // namespace Kx::Test

namespace Kx {
// Defined by the platform library when the test links it; a test of a piece
// that registers nothing has no singletons to end.
[[gnu::weak]] void shutdownProcess();
} // namespace Kx

namespace Kx::Test {

void finishEnvironment()
{
    if (Kx::shutdownProcess)
        Kx::shutdownProcess();
    bus().stop();
    systemBus().stop();
    home().remove();
}

QString homeDir()
{
    return home().path();
}

QString privateSessionBus()
{
    return startBus(bus(), homeDir(), "DBUS_SESSION_BUS_ADDRESS", stopBus);
}

QString privateSystemBus()
{
    return startBus(systemBus(), homeDir() + QStringLiteral("/system-bus"), "DBUS_SYSTEM_BUS_ADDRESS", stopSystemBus);
}

QString testDataDir()
{
    return QStringLiteral(CORVANE_TESTDATA_DIR);
}

void prepareEnvironment()
{
    const QString root = homeDir();
    const struct {
        const char *variable;
        const char *folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"}, {"XDG_RUNTIME_DIR", "run"},
        {"XDG_DOCUMENTS_DIR", "Documents"}, {"XDG_MUSIC_DIR", "Music"}, {"XDG_PICTURES_DIR", "Pictures"},
        {"XDG_VIDEOS_DIR", "Videos"}, {"XDG_DESKTOP_DIR", "Desktop"},
    };
    qputenv("HOME", root.toUtf8());
    for (const auto &f : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
        QDir().mkpath(path);
        qputenv(f.variable, path.toUtf8());
    }
    QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("CORVANE_LOCAL_DATA_DIR", (root + QStringLiteral("/local-data")).toUtf8());
    QDir().mkpath(root + QStringLiteral("/local-data"));
    // Never talk to the developer's own session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus");
    // Nor to the machine's system bus: its BlueZ and logind are real ones.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-system-bus");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace Kx::Test
