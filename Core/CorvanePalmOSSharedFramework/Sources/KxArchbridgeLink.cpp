/*
 * Finds and starts the Archbridge process and wraps its bus operations as typed calls.
 * launchAndWait brings the process up; KxArchbridgeProxy::connect then hands out a proxy if the
 * bus name is held, and the proxy's methods all go through call, which throws when the bus reports
 * a failure. Where a result may be missing, the reply carries a bool first and the value second,
 * so the bool is read before the value. The map functions translate descriptions and settings to
 * and from the dictionaries that travel.
 */
#include "KxArchbridgeLink.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "KxFrameworkLog.h"
#include "Timing.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <thread>

namespace KxArchbridge {

namespace {

constexpr char kMainApplicationIdentifier[] = "com.kestrix.corvane.palmos";

QStringList stringListOr(const std::optional<QStringList> &names)
{
    return names ? *names : QStringList();
}

} // namespace

QString busName()
{
    return Kx::busNameFor(QLatin1String(kNameFormat));
}

QString interfaceName()
{
    return Kx::interfaceForProtocol(QLatin1String(kProtocol));
}

bool isHostIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return false;
    for (const char *host : kHostIdentifiers) {
        if (identifier.compare(QLatin1String(host), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString mainApplicationSharedSupportPath()
{
    const Kx::Bundle main = Kx::Bundle::mainBundle();
    if (main.path().isEmpty())
        return {};
    // The main application recognises itself by identifier. Another program has to lie directly
    // inside a folder named SharedSupport: a bundle at X/SharedSupport/Y.app gives
    // X/SharedSupport.
    if (main.identifier().compare(QLatin1String(kMainApplicationIdentifier), Qt::CaseInsensitive) == 0)
        return main.sharedSupportPath();
    const QFileInfo bundle(main.path());
    const QString parent = bundle.absolutePath();
    if (QFileInfo(parent).fileName() == QLatin1String("SharedSupport"))
        return parent;
    return {};
}

bool launchAndWait(std::chrono::milliseconds wait)
{
    const QString name = busName();
    // Asked before anything is launched, so a running instance is reused and no second one is
    // started.
    if (Kx::nameAnswers(name, std::chrono::seconds(1)))
        return true;
    const QString folder = mainApplicationSharedSupportPath();
    if (folder.isEmpty()) {
        kxFrameworkLog(QStringLiteral("no SharedSupport folder to start Archbridge from"));
        return false;
    }
    const auto bundle = Kx::Bundle::open(folder + QLatin1Char('/') + QLatin1String(kBundleFileName));
    const QString executable = bundle ? bundle->executablePath() : QString();
    // The process is detached and outlives this one. No handle is kept, so if it quits right after
    // starting, that shows up here only as a name that never answers.
    if (executable.isEmpty() || !QProcess::startDetached(executable, {})) {
        kxFrameworkLog(QStringLiteral("Archbridge could not be started from %1").arg(folder));
        return false;
    }
    // A steady clock keeps the wait unaffected by changes to the system time. The deadline is
    // tested before a probe begins, so the last probe may run past it, and a zero wait answers
    // false without probing even though the process was started.
    const auto deadline = std::chrono::steady_clock::now() + Kx::Timing::scaled(wait);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Kx::nameAnswers(name, std::chrono::milliseconds(500)))
            return true;
        // Keeps the loop from spinning when a probe fails at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kxFrameworkLog(QStringLiteral("Archbridge did not answer"));
    return false;
}

QVariantMap informationToMap(const ConduitInformation &information)
{
    QVariantMap map;
    map.insert(QStringLiteral("Native Conduit"), int(information.nativeConduit()));
    map.insert(QStringLiteral("Version"), information.version());
    map.insert(QStringLiteral("CreatorID"), information.creatorID());
    map.insert(QStringLiteral("Conduit Name"), information.conduitName());
    map.insert(QStringLiteral("Directory Name"), information.directoryName());
    map.insert(QStringLiteral("Priority"), int(information.priority()));
    map.insert(QStringLiteral("Wants UI"), int(information.wantsUI()));
    map.insert(QStringLiteral("Remote Database Count"), int(information.numRemoteDatabases()));
    map.insert(QStringLiteral("Local Database Count"), int(information.numLocalDatabases()));
    // The key is left out when there is no list, so the receiver can tell an absent list from an
    // empty one.
    if (information.remoteDatabaseNames())
        map.insert(QStringLiteral("Remote Database Names"), stringListOr(information.remoteDatabaseNames()));
    if (information.localDatabaseNames())
        map.insert(QStringLiteral("Local Database Names"), stringListOr(information.localDatabaseNames()));
    map.insert(QStringLiteral("HelperApp Identifier"), information.helperAppIdentifier());
    map.insert(QStringLiteral("HelperApp URL"), information.helperAppURL());
    map.insert(QStringLiteral("HelperApp Name"), information.helperAppName());
    map.insert(QStringLiteral("HelperApp Script"), information.helperAppScript());
    return map;
}

ConduitInformation informationFromMap(const QVariantMap &wire)
{
    const QVariantMap map = Kx::plainMap(wire);
    ConduitInformation information = ConduitInformation::fromDictionary(map);
    // These four fields are set here from their own keys, after fromDictionary has built the rest;
    // a missing key reads as 0.
    information.setNativeConduit(int16_t(map.value(QStringLiteral("Native Conduit")).toInt()));
    information.setWantsUI(int16_t(map.value(QStringLiteral("Wants UI")).toInt()));
    information.setNumRemoteDatabases(int16_t(map.value(QStringLiteral("Remote Database Count")).toInt()));
    information.setNumLocalDatabases(int16_t(map.value(QStringLiteral("Local Database Count")).toInt()));
    return information;
}

QVariantMap settingsToMap(const QVariant &settings)
{
    // A map goes out unchanged, while a bare 5 becomes {"value": 5}.
    if (settings.typeId() == QMetaType::QVariantMap)
        return settings.toMap();
    return {{QStringLiteral("value"), settings}};
}

QVariant settingsFromMap(const QVariantMap &wire)
{
    const QVariantMap map = Kx::plainMap(wire);
    // Unwrapping goes by shape alone: {"value": 5} gives 5, but {"value": 5, "x": 1} stays a map.
    // A settings map whose sole key is "value" therefore comes back as the bare value.
    if (map.size() == 1 && map.contains(QStringLiteral("value")))
        return map.value(QStringLiteral("value"));
    return map;
}

} // namespace KxArchbridge

// Keeps the error code beside the text, so a caller can tell kinds of failure apart without
// parsing what().
KxArchbridgeError::KxArchbridgeError(const Kx::BusReply &reply)
    : std::runtime_error(("Archbridge: " + reply.errorString()).toStdString()), mError(reply.error())
{
}

std::optional<KxArchbridgeProxy> KxArchbridgeProxy::connect(std::chrono::milliseconds timeout)
{
    // Trouble while asking the bus counts as Archbridge not being there, so callers have just the
    // empty result to handle.
    try {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return std::nullopt;
        // This holds for the moment of asking only; if Archbridge goes away later, the next call
        // on the proxy throws.
        if (!bus.interface()->isServiceRegistered(KxArchbridge::busName()).value())
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    // Zero is replaced before scaling, because it stands for waiting without limit and not for an
    // immediate time-out.
    return KxArchbridgeProxy(timeout.count() == 0 ? Kx::kWaitForCallee : Kx::Timing::scaled(timeout));
}

Kx::BusReply KxArchbridgeProxy::call(const char *member, const QVariantList &arguments,
                                     std::chrono::milliseconds timeout) const
{
    Kx::BusReply reply = Kx::callMember(KxArchbridge::busName(), KxArchbridge::interfaceName(),
                                        QLatin1String(member), arguments, timeout);
    // Because failures leave here as exceptions, the methods below read their replies without
    // checking for errors. A false in a reply is an answer from Archbridge, not a failed call.
    if (!reply)
        throw KxArchbridgeError(reply);
    return reply;
}

bool KxArchbridgeProxy::loadConduitAtPath(const QString &path) const
{
    return call("LoadConduitAtPath", {path}).value<bool>(0);
}

std::optional<ConduitInformation> KxArchbridgeProxy::getConduitInformationForPath(const QString &path) const
{
    const Kx::BusReply reply = call("GetConduitInformationForPath", {path});
    // False means Archbridge had no description to give; the second argument is then left unread.
    if (!reply.value<bool>(0))
        return std::nullopt;
    return KxArchbridge::informationFromMap(Kx::plainMap(reply.arguments().value(1)));
}

QString KxArchbridgeProxy::getConduitName(const QString &path) const
{
    const Kx::BusReply reply = call("GetConduitName", {path});
    if (!reply.value<bool>(0))
        return {};
    const QString name = reply.value<QString>(1);
    // A present name stays apart from nil even when empty.
    return name.isNull() ? QLatin1String("") : name;
}

bool KxArchbridgeProxy::isLoaded(const QString &path) const
{
    return call("IsLoaded", {path}).value<bool>(0);
}

QString KxArchbridgeProxy::getNextSyncDescription(const QString &path, uint8_t syncPref, uint8_t syncType,
                                                  const QString &userDirPath) const
{
    // fromValue keeps the two preferences as unsigned char. Passed bare, they would be promoted to
    // int and reach the bus as a different argument type. The order of the arguments follows the
    // member's name.
    const Kx::BusReply reply = call("GetNextSyncDescriptionSyncPrefSyncTypeUserDirPath",
                                    {path, QVariant::fromValue(syncPref), QVariant::fromValue(syncType), userDirPath});
    if (!reply.value<bool>(0))
        return {};
    // As with getConduitName, a null result means there is no description, and an empty one means
    // it is present but blank.
    const QString text = reply.value<QString>(1);
    return text.isNull() ? QLatin1String("") : text;
}

void KxArchbridgeProxy::configureConduitCancel(const QString &path) const
{
    // The reply carries nothing of use, yet the call still waits for it and throws on failure.
    call("ConfigureConduitCancelForSender", {path});
}

QVariant KxArchbridgeProxy::readSettingsForConduit(const QString &path) const
{
    const Kx::BusReply reply = call("ReadSettingsForConduit", {path});
    // An invalid QVariant means no settings were given, which differs from the empty map that a
    // conduit with blank settings yields.
    if (!reply.value<bool>(0))
        return {};
    return KxArchbridge::settingsFromMap(Kx::plainMap(reply.arguments().value(1)));
}

void KxArchbridgeProxy::storeSettingsForConduit(const QString &path, const QVariant &settings) const
{
    call("StoreSettingsForConduitSettings", {path, KxArchbridge::settingsToMap(settings)});
}

QVariant KxArchbridgeProxy::showConduitSettingsUIWithSettings(const QString &path, const QVariant &settings) const
{
    // Waits without limit in place of mTimeout, since the user decides how long the settings
    // window stays open. The calling thread is held for that time.
    const Kx::BusReply reply = call("ShowConduitSettingsUIWithSettingsWithSettings",
                                    {path, KxArchbridge::settingsToMap(settings)}, Kx::kWaitForCallee);
    // False gives an invalid QVariant, so callers must check validity before storing the result.
    if (!reply.value<bool>(0))
        return {};
    return KxArchbridge::settingsFromMap(Kx::plainMap(reply.arguments().value(1)));
}

uint8_t KxArchbridgeProxy::showConduitSettingsUIForSyncPref(const QString &path, uint8_t syncPref, uint8_t syncType,
                                                            const QString &userDirPath) const
{
    // The byte is itself the answer here; no bool comes before it.
    return call("ShowConduitSettingsUIForSyncPrefSyncPrefSyncTypeUserDirPath",
                {path, QVariant::fromValue(syncPref), QVariant::fromValue(syncType), userDirPath}, Kx::kWaitForCallee)
        .value<uint8_t>(0);
}

int32_t KxArchbridgeProxy::openConduit(const QString &path, const QByteArray &properties, const QByteArray &databases,
                                       const std::optional<QList<QByteArray>> &names, Kx::OptionalData *outData) const
{
    // The list travels with a flag, as an absent list and an empty one would otherwise look alike:
    // absent sends false and an empty list, while present but empty sends true and an empty list.
    // The wait has no limit because a conduit's run can take any length of time.
    const Kx::BusReply reply =
        call("OpenConduitSyncPropertiesDbListDbNameListOutData",
             {path, properties, databases, names.has_value(), QVariant::fromValue(names.value_or(QList<QByteArray>()))},
             Kx::kWaitForCallee);
    // The reply holds the result code first and the optional data second. The data is handed over
    // whatever the code says, but when the call throws, `outData` keeps its earlier content.
    if (outData)
        *outData = Kx::optionalDataFromBus(reply.arguments().value(1));
    return reply.value<int32_t>(0);
}

void KxArchbridgeProxy::unloadAllConduits() const
{
    // Uses the proxy's own time-out, unlike the calls above that wait on a user or a running
    // conduit.
    call("UnloadAllConduits", {});
}
