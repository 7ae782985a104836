#pragma once

#include "CorvaneConduit.h"
#include "KitRecords.h"
#include "KxITunes.h"
#include "ScriptRunner.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class KxProgress;
class LogManager;
class SyncManager;
class UserManager;
class VFSManager;

// Puts the music of chosen playlists of the music library on the
// handheld's cards: removes from the cards' audio folders the files it put
// there that are no longer chosen, and copies the missing ones while room is
// left. A frequency setting lets it skip syncs. Lives on the thread that
// runs the conduits.
class iTunesConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr const char *kIdentifier = "com.kestrix.corvane.palmos.iTunesConduit";
    static constexpr uint32_t kCreator = 0x6954756E; // 'iTun'
    static constexpr int32_t kSkipped = 30000;
    static constexpr uint32_t kCancelled = 0x10004411;

    iTunesConduit();
    ~iTunesConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // The conduit-domain dictionary of the current handheld user.
    Q_INVOKABLE QVariant readSettingsForConduit();
    // Replaces the settings, keeping a stored "Installed Files" the new
    // dictionary lacks: the window does not know what the sync put on the
    // cards.
    Q_INVOKABLE bool storeSettingsForConduit(const QVariant &settings);
    Q_INVOKABLE QVariant configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settings);

    int32_t synchronizePlaylists(const QString &libraryPath, const QVariantMap &preferences);
    void telliTunesToRefreshList(const QString &name);
    // The script that empties the playlist, the name a string literal that
    // no character of it can end.
    static QString refreshScript(const QString &name);
    void setScriptRunner(const Kx::ScriptRunner &runner) { mScriptRunner = runner; }

private:
    QString localized(const char *text) const;
    void log(const QString &text, int32_t activity) const;
    void setProgressMessage(const QString &text) const;
    bool cancelled() const;

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    VFSManager *mVFSMgr = nullptr;
    KxProgress *mProgress = nullptr;
    KxITunes mITunes;
    std::optional<Kx::ScriptRunner> mScriptRunner;
};
