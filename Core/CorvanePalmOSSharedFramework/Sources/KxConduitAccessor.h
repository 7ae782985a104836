#pragma once

#include "ConduitInformation.h"
#include "CorvaneConduitAPI.h"
#include "KitRecords.h"
#include "KxArchbridgeLink.h"
#include "KxResourceFile.h"

#include <QIcon>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class CorvaneConduit;


// The name of the conduit asked last (every answer of KxConduitAccessor::name
// is stored here), for the hosts' process-exit guards. Conduit thread only.
extern QString gLastConduitName;

// One installed conduit, of one of three kinds, and the only road by which
// the suite calls a conduit: its name and description, next-sync text,
// settings dialogs, stored settings, helper application and the sync.
//
// Questions (name, information, creator code, settings-window flag) load
// the conduit on demand and unload it again when they loaded it; the sync
// and the settings dialogs always start from a fresh load and unload at the
// end only when the conduit was not loaded on entry. The information and the
// name, once known, survive unloading.
//
// A malformed bundle or resource file, or code without the required entry
// points, leaves the conduit unloaded (a debug-log line says why); nothing of
// a broken conduit reaches the host but nil, 0 or -1.
//
// Used by one thread at a time, the conduit thread (Conduitor's main thread);
// code-fragment and Carbon conduits rely on that.
class KxConduitAccessor
{
public:
    enum ConduitType : int32_t {
        CarbonBundle = 0, // a bundle whose executable exports the Carbon entry points
        CodeFragment = 1, // a single .so of file type 'Gld9'
        CocoaConduit = 2, // a bundle whose principal class derives from CorvaneConduit
    };
    enum class LoadMode { Deferred, LoadNow };
    // What helperAppPath answers.
    enum HelperKind : int32_t { HelperApplicationPath = 0, HelperURL = 1, HelperScript = 2 };
    enum class HelperPurpose { Launch, Icon };

    // Keeps both paths (an empty resolved path stands for the path). With
    // LoadNow a conduit that may load on this system is loaded, and null is
    // answered when that fails; one that may not is answered unloaded.
    static std::unique_ptr<KxConduitAccessor> create(const QString &conduitPath, const QString &resolvedPath,
                                                     LoadMode mode);
    ~KxConduitAccessor();
    KxConduitAccessor(const KxConduitAccessor &) = delete;
    KxConduitAccessor &operator=(const KxConduitAccessor &) = delete;

    // Whether the conduit's bundle allows this system version
    // ("MinimumOSVersion", "MaximumOSVersion", hexadecimal digits); a single
    // file always may; a bundle without executable never.
    bool loadOnCurrentOS() const;
    // True when the conduit is loaded and usable. On a loaded conduit of the
    // Cocoa kind this makes a new conduit object.
    bool load();
    void unload();
    bool isLoaded() const;

    // The display name; null when the conduit cannot be loaded or has none.
    QString name();
    // The description, made once (loading the conduit when needed); nothing
    // when the conduit cannot be loaded.
    std::optional<ConduitInformation> info();
    uint32_t creatorID();
    bool wantsUI();
    int16_t nativeConduit();
    void getConduitInformation();

    const QString &conduitPath() const { return mConduitPath; }
    // The resolved path, else the path.
    QString resolvedPath() const;
    void setConduitPath(const QString &path) { mConduitPath = path; }
    void setResolvedPath(const QString &path) { mResolvedPath = path; }
    ConduitType conduitType() const { return mConduitType; }
    // The last run's copy of the sync properties.
    const CSyncProperties &conduitSyncProperties() const { return mConduitSyncProperties; }
    CorvaneStatusStringFn carbonProgressFunction() const { return mCarbonProgressFunction; }
    CorvaneStatusCStringFn progressFunction() const { return mProgressFunction; }
    // The Cocoa conduit object while loaded (owned by the accessor).
    CorvaneConduit *cocoaConduit() const;

    // Open and close the conduit's resource files around one call into a
    // Carbon bundle or a code fragment.
    void loadResources();
    void closeResources();

    // Runs the sync with a copy of `syncProperties` kept in the accessor.
    // The conduit's result; -1 when it cannot be loaded.
    int32_t openConduit(CorvaneStatusStringFn carbonProgress, CorvaneStatusCStringFn progress,
                        CSyncProperties *syncProperties);
    // The settings dialog for a sync action: `syncPref` 1 permanent, 2
    // one-time; `syncType` is read and receives the chosen type. Nothing
    // happens when the user folder does not exist or the conduit has no
    // window of its own. `parentWindow` may be null.
    void showConduitSettingsUIForSyncPref(uint8_t syncPref, uint8_t *syncType, const QString &userDirPath,
                                          QObject *parentWindow);
    // The settings sheet of a Cocoa conduit that offers
    // configureConduitAndReturnSettings; the new settings, or an invalid
    // QVariant.
    QVariant showConduitSettingsUIWithSettings(const QVariant &settings, QObject *parentWindow);
    // The next-sync text; null when there is none.
    QString updateNextSyncDescriptionForSyncPref(uint8_t syncPref, uint8_t syncType, const QString &userDirPath);
    // Calls of Cocoa conduits that offer them; they leave the conduit loaded.
    // The cancel goes to the conduit already loaded (whose sheet may be
    // running) and does nothing when none is.
    void configureConduitCancel(QObject *sender);
    QVariant readSettingsForConduit();
    void storeSettingsForConduit(const QVariant &settings);

    // The helper application: a path, URL or script, with its kind in
    // `kind` (may be null; without it scripts and URLs are not answered),
    // and in `ourApp` (may be null) whether it is the main application.
    QString helperAppPath(HelperKind *kind, HelperPurpose purpose, bool *ourApp);
    bool hasHelperApp();
    // The helper's icon: a bundle's theme icon, for a URL the icon of the
    // scheme's default handler; null without one. Worked out once, a null
    // answer included. Main thread only.
    QIcon helperAppIcon();
    // Opens the helper; false without one, for the main application itself,
    // and for scripts, which are run through the script runner.
    bool launchHelperApp();

    // Whether this process may hand conduits to Archbridge, the
    // out-of-process conduit host (Conduitor, the main application and the
    // menu-bar item may).
    static bool canLaunchCompatiblityApp();
    // Archbridge, looked up afresh; nothing when it does not hold its name.
    // A time-out of 0 sets none; the form without one waits 5 seconds.
    static std::optional<KxArchbridgeProxy> proxyForCompatibilityApp(float seconds);
    static std::optional<KxArchbridgeProxy> proxyForCompatibilityApp();
    // Hands the conduit to Archbridge, starting it when its name does not
    // answer; from then on every operation is forwarded by resolved path
    // (a failed forwarded call throws KxArchbridgeError). False where this
    // process may not hand off, and inside Archbridge.
    bool launchAndLoadProcessorNonNativeConduit();
    bool loadedFromCompatibilityApp() const { return mLoadedFromCompatibilityApp; }
    bool isProcessorNative() const { return mProcessorNative; }

    // "Name: <name> path: <resolved path> info: <information>".
    QString description();

private:
    struct Loaded;
    KxConduitAccessor(QString conduitPath, QString resolvedPath);

    bool isLoadedHere() const;
    int32_t openConduitInCompatibilityApp(CSyncProperties *syncProperties);
    bool recogniseCocoaConduit();
    void loadBundle();
    void loadFrag();
    bool resourcesOpen() const;
    bool reloadForCall(bool *wasLoaded);
    const KxResourceFile::Resource *conduitResource(uint32_t type, int16_t id) const;

    QString mConduitPath;
    QString mResolvedPath;
    QString mName;
    std::optional<ConduitInformation> mInfo;
    ConduitType mConduitType = CarbonBundle;
    std::unique_ptr<Loaded> mLoaded;
    CorvaneStatusStringFn mCarbonProgressFunction = nullptr;
    CorvaneStatusCStringFn mProgressFunction = nullptr;
    CSyncProperties mConduitSyncProperties{};
    bool mProcessorNative = false;
    bool mLoadedFromCompatibilityApp = false;
    std::optional<QIcon> mHelperAppIcon;
};
