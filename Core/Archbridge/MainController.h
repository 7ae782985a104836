#pragma once

#include "BusValues.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class KxConduitAccessor;
class QuitCheckThread;
class QWidget;

namespace Kx {
class BusServer;
}

// Archbridge's root object: serves ArchbridgeProtocol under
// `com.kestrix.corvane.palmos.archbridge-%@` from the main thread, which
// loads and runs every conduit and shows their settings. Conduits are named
// by path (letter case ignored), loaded on first use through the conduit
// accessor and kept until unloadAllConduits.
//
// Main thread only, but for the status thread that runs while settings are
// on screen.
class MainController : public QObject
{
    Q_OBJECT
public:
    explicit MainController(QObject *parent = nullptr);
    ~MainController() override;

    // Start-up: the shims, the quit-check thread (unless a test leaves it
    // out), the name and the debug log. False, with the reason, when the
    // name could not be served.
    enum class QuitCheck { Run, Skip };
    bool awakeFromNib(QuitCheck quitCheck = QuitCheck::Run, QString *error = nullptr);

    // --- ArchbridgeProtocol
    bool loadConduitAtPath(const QString &path);
    std::optional<QVariantMap> getConduitInformationForPath(const QString &path);
    // Null: nil.
    QString getConduitName(const QString &path);
    bool isLoaded(const QString &path);
    QString getNextSyncDescription(const QString &path, uint8_t syncPref, uint8_t syncType,
                                   const QString &userDirPath);
    void configureConduitCancel(const QString &path);
    std::optional<QVariantMap> readSettingsForConduit(const QString &path);
    void storeSettingsForConduit(const QString &path, const QVariantMap &settings);
    std::optional<QVariantMap> showConduitSettingsUIWithSettings(const QString &path, const QVariantMap &settings);
    uint8_t showConduitSettingsUIForSyncPref(const QString &path, uint8_t syncPref, uint8_t syncType,
                                             const QString &userDirPath);
    // `properties`: up to 1076 bytes; `databases`: 78 bytes a record. The
    // result, -1 when the conduit cannot be had; `outData` the properties
    // the conduit left (1076 bytes), absent when it did not run.
    int32_t openConduit(const QString &path, const QByteArray &properties, const QByteArray &databases,
                        const std::optional<QList<QByteArray>> &names, Kx::OptionalData *outData);
    void unloadAllConduits();

    // --- own operations
    // Makes Archbridge the front application: its settings window and the
    // current sheet come up.
    void bringToFront();
    void quit();
    KxConduitAccessor *conduitForPath(const QString &path) const;
    QWidget *legacyConfigureWindow() const { return mLegacyConfigureWindow.get(); }
    bool isConfiguringConduit() const { return mConfiguringConduit; }

    // One call of the protocol, as the bus delivers it.
    QDBusMessage handleCall(const QDBusMessage &call);

signals:
    void conduitUnloaded(const QString &path);
    void broughtToFront();

private:
    QDBusMessage dispatchCall(const QDBusMessage &call);
    KxConduitAccessor *findOrLoad(const QString &path);
    void startStatusThread();
    void stopStatusThread();
    void handleStatusThread();

    std::vector<std::unique_ptr<KxConduitAccessor>> mConduitArray;
    std::unique_ptr<QWidget> mLegacyConfigureWindow;
    std::unique_ptr<Kx::BusServer> mServerConnection;
    std::unique_ptr<QuitCheckThread> mQuitCheck;
    std::atomic<bool> mConfiguringConduit{false};
    // Calls into conduits under way (a settings dialog runs the event loop,
    // so calls can nest); an unload asked for meanwhile waits for the last.
    int mCallDepth = 0;
    bool mUnloadPending = false;
    std::thread mStatusThread;
};
