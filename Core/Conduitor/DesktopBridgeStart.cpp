#include "DesktopBridgeStart.h"

#include "Bundle.h"
#include "BusNames.h"
#include "Folders.h"
#include "LogFunctions.h"
#include "SyncTruthStore.h"
#include "UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// The debug log, where Conduitor tells what it did at the end of a sync.
void debugLog(const QString &line)
{
    Log("%s", qUtf8Printable(line));
}

constexpr char kPreferencesDomain[] = "com.kestrix.corvane.palmos";

QString truthFile()
{
    return Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/SyncServices/Truth.sqlite");
}

bool bridgeSwitchedOn()
{
    Kx::UserDefaults defaults{QLatin1String(kPreferencesDomain)};
    const QLatin1String key(DesktopBridgeStart::kEnabledKey);
    return !defaults.objectForKey(key).isValid() || defaults.boolForKey(key);
}

bool bridgeRunning()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    return daemon && daemon->isServiceRegistered(Kx::busNameFor(QLatin1String(DesktopBridgeStart::kBusNameFormat)));
}

} // namespace

DesktopBridgeStart::DesktopBridgeStart(QString conduitorBundlePath) : mConduitorBundlePath(std::move(conduitorBundlePath))
{
}

void DesktopBridgeStart::noteTruthBeforeSync()
{
    mSequenceBefore = truthSequence();
}

std::optional<qint64> DesktopBridgeStart::truthSequence()
{
    // Opening a truth that is not there would make one; no truth has
    // nothing for the desktop.
    const QString path = truthFile();
    if (!QFileInfo::exists(path))
        return std::nullopt;
    try {
        Kx::SyncTruthStore store;
        QString error;
        if (!store.open(path, &error)) {
            debugLog(QStringLiteral("the sync truth cannot be read for the PIM bridge: ") + error);
            return std::nullopt;
        }
        return store.sequence();
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("the sync truth cannot be read for the PIM bridge: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QString DesktopBridgeStart::bridgeExecutable(const QString &conduitorBundlePath)
{
    // Conduitor.app -> SharedSupport -> Contents -> the main application,
    // whose folder holds the suite's bundles.
    const QString root = QDir::cleanPath(conduitorBundlePath + QStringLiteral("/../../../.."));
    const auto bundle = Kx::Bundle::open(root + QLatin1Char('/') + QLatin1String(kBundleFileName));
    if (!bundle)
        return {};
    const QString executable = bundle.value().executablePath();
    return QFileInfo(executable).isExecutable() ? executable : QString();
}

DesktopBridgeStart::Outcome DesktopBridgeStart::startIfTruthChanged()
{
    const std::optional<qint64> after = truthSequence();
    // A truth made during this sync stood at 0 before it.
    if (!after || *after == mSequenceBefore.value_or(0))
        return Outcome::TruthUnchanged;
    if (!bridgeSwitchedOn())
        return Outcome::SwitchedOff;
    if (bridgeRunning())
        return Outcome::AlreadyRunning;
    const QString executable = bridgeExecutable(mConduitorBundlePath);
    if (executable.isEmpty()) {
        debugLog(QStringLiteral("the sync changed the truth, but the PIM bridge is not installed beside %1")
                           .arg(mConduitorBundlePath));
        return Outcome::NotStarted;
    }
    // Detached: the bridge stays for this login, watching both sides, and
    // never holds Conduitor or the handheld's session.
    if (!QProcess::startDetached(executable, {}, QFileInfo(executable).path())) {
        debugLog(QStringLiteral("the PIM bridge could not be started: ") + executable);
        return Outcome::NotStarted;
    }
    debugLog(QStringLiteral("the sync changed the truth; the PIM bridge was started"));
    return Outcome::Started;
}
