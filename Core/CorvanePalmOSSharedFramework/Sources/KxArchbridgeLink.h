#pragma once

#include "BusReply.h"
#include "BusValues.h"
#include "ConduitInformation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

// The conduit hosts' side of Archbridge, the out-of-process conduit host:
// where it lies, its name on the bus, and its operations as calls.
namespace KxArchbridge {

inline constexpr char kNameFormat[] = "com.kestrix.corvane.palmos.archbridge-%@";
inline constexpr char kStatusNameFormat[] = "com.kestrix.corvane.palmos.archbridge.status-%@";
inline constexpr char kProtocol[] = "ArchbridgeProtocol";
inline constexpr char kBundleFileName[] = "Archbridge.app";
inline constexpr char kIdentifier[] = "com.kestrix.corvane.palmos.Archbridge";
// The three programs that may hand conduits to Archbridge, and for which it
// keeps running.
inline constexpr const char *kHostIdentifiers[] = {"com.kestrix.corvane.Conduitor", "com.kestrix.corvane.palmos",
                                                   "com.kestrix.corvane.palmos.menubar"};

QString busName();
QString interfaceName();

// Whether the identifier is one of the three hosts (letter case ignored).
bool isHostIdentifier(const QString &identifier);

// The main application's Contents/SharedSupport, seen from the running
// program: the main application's own, or the folder that holds this
// program's bundle (Conduitor, the menu-bar item); empty when neither.
QString mainApplicationSharedSupportPath();

// Starts Archbridge from the main application's SharedSupport unless its
// name answers, and waits up to `wait` (scaled) for the name. False when
// it is not there, cannot be started or never answers.
bool launchAndWait(std::chrono::milliseconds wait);

// The description as it travels, and back.
QVariantMap informationToMap(const ConduitInformation &information);
ConduitInformation informationFromMap(const QVariantMap &map);

// Settings travel as a dictionary; other values are wrapped under "value".
QVariantMap settingsToMap(const QVariant &settings);
QVariant settingsFromMap(const QVariantMap &map);

} // namespace KxArchbridge

// A forwarded call that failed (time-out, Archbridge gone, an error it
// answered); it reaches the caller of the accessor's operation.
class KxArchbridgeError : public std::runtime_error
{
public:
    explicit KxArchbridgeError(const Kx::BusReply &reply);
    Kx::BusCallError error() const { return mError; }

private:
    Kx::BusCallError mError;
};

// Archbridge as one caller reaches it: the name is looked up afresh for
// each proxy. Every call throws KxArchbridgeError when it fails.
class KxArchbridgeProxy
{
public:
    // Nothing when Archbridge does not hold its name. A zero time-out means
    // none at all (the bus library's own default would be 25 seconds).
    static std::optional<KxArchbridgeProxy> connect(std::chrono::milliseconds timeout);

    bool loadConduitAtPath(const QString &path) const;
    std::optional<ConduitInformation> getConduitInformationForPath(const QString &path) const;
    // Null for a conduit that has no name or cannot be loaded.
    QString getConduitName(const QString &path) const;
    bool isLoaded(const QString &path) const;
    QString getNextSyncDescription(const QString &path, uint8_t syncPref, uint8_t syncType,
                                   const QString &userDirPath) const;
    void configureConduitCancel(const QString &path) const;
    QVariant readSettingsForConduit(const QString &path) const;
    void storeSettingsForConduit(const QString &path, const QVariant &settings) const;
    QVariant showConduitSettingsUIWithSettings(const QString &path, const QVariant &settings) const;
    uint8_t showConduitSettingsUIForSyncPref(const QString &path, uint8_t syncPref, uint8_t syncType,
                                             const QString &userDirPath) const;
    // `properties` is the 1076-byte image; `names` absent sends none.
    int32_t openConduit(const QString &path, const QByteArray &properties, const QByteArray &databases,
                        const std::optional<QList<QByteArray>> &names, Kx::OptionalData *outData) const;
    void unloadAllConduits() const;

private:
    explicit KxArchbridgeProxy(std::chrono::milliseconds timeout) : mTimeout(timeout) {}
    Kx::BusReply call(const char *member, const QVariantList &arguments, std::chrono::milliseconds timeout) const;
    Kx::BusReply call(const char *member, const QVariantList &arguments) const
    {
        return call(member, arguments, mTimeout);
    }

    std::chrono::milliseconds mTimeout;
};
