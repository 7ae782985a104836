#pragma once

#include "KxConduitAccessor.h"

#include <QDateTime>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>

// One conduit's settings for the current handheld user, as the main
// application's conduit list shows and edits them: enabled or not, the
// permanent and one-time sync actions, the sync type the one-time action
// stands for, the next-sync text, the last sync date and the helper
// application. Nothing is kept on disk here: the user manager is the store
// of record (by creator code, and by bundle file name for the disabled
// conduits), and the conduit is reached through its accessor. Without a
// user manager every value reads as unset and writes do nothing.
//
// Main thread only.
class KxConduitSettings
{
public:
    // Sync actions as the user manager stores them.
    enum SyncAction : uint16_t {
        ActionSynchronize = 0,
        ActionMacOverwritesHandheld = 1,
        ActionHandheldOverwritesMac = 2,
        ActionDoNothing = 3,
    };
    static constexpr uint8_t kOneTimePreference = 2;

    // The action's sync type (0 fast, 1 slow, 2 handheld overwrites the
    // desktop, 3 the desktop overwrites the handheld, 6 nothing; 4, 5, 7
    // further kinds) and back. Fast and slow sync both map to action 0.
    static uint8_t syncTypeForAction(uint16_t action);
    static uint16_t actionForSyncType(uint8_t syncType);
    // "Synchronize the files", "Macintosh overwrites handheld", "Handheld
    // overwrites Macintosh", "Do nothing".
    static QString getTextForDefault(uint16_t action);
    // Stands for "no last sync".
    static QDateTime distantFuture();

    // Keeps both; the accessor may be null (a settings row without conduit).
    KxConduitSettings(std::shared_ptr<KxConduitAccessor> conduit, const QString &userDirPath);

    const std::shared_ptr<KxConduitAccessor> &conduit() const { return mConduit; }
    void setUserPath(const QString &path) { mUserDirPath = path; }
    const QString &userDirPath() const { return mUserDirPath; }
    // The conduit's bundle file name and display name; null without accessor.
    QString fileName() const;
    QString name() const;

    uint16_t getPermanentSyncAction() const;
    // Also stores the conduit's name beside its creator when it has one.
    uint16_t getTempSyncAction() const;
    void setPermanentSyncAction(uint16_t action);
    void setTempSyncAction(uint16_t action);
    uint8_t getTempSyncType();
    // Writes the action only when it differs from the stored one.
    void setTempSyncType(uint8_t syncType);
    uint8_t syncPref() const { return mSyncPref; }
    uint8_t syncType() const { return mSyncType; }

    bool enabled() const { return mEnabled; }
    bool getEnabled();
    void setEnabled(bool enabled);

    QString nextSyncDescription();
    void updateNextSyncDescription();
    // Opens the conduit's settings dialog for the one-time action and keeps
    // the sync type chosen there.
    void showConduitSettingsUI();
    bool useDefaultUI() const;

    QDateTime lastSyncDate();
    // Empty while a sync runs, "Never" without one, else short date and time.
    QString lastSyncDateString();
    // Whether a sync is under way: what makes lastSyncDateString() empty.
    static bool syncUnderWay();

    bool launchHelperApp();
    // The "helperapp" column's value: the helper application's icon, null
    // without a helper or an icon for it.
    QIcon helperAppIcon() const;
    bool loadedFromCompatibilityApp() const;

private:
    QDateTime mLastSyncDate;
    uint8_t mSyncPref = kOneTimePreference;
    uint8_t mSyncType = 1;
    QString mNextSyncDescription;
    QString mUserDirPath;
    bool mEnabled = true;
    std::shared_ptr<KxConduitAccessor> mConduit;
};
