#pragma once

#include "ConduitUtilities.h"
#include "KxConduitSettings.h"
#include "KxUserProfile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <stdexcept>
#include <vector>

class KxDovErudController;
class KxFilesToInstallForFolder;
class KxFilesToInstallForHandheld;

// A programming error found at run time (an index out of range).
class KxInternalInconsistency : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

using KxConduitSettingsList = std::vector<std::shared_ptr<KxConduitSettings>>;

// What the main window shows for the current handheld user: the handheld
// users sorted by name ignoring case, the installed conduits with each one's
// settings for the current user (element i of conduitSettings belongs to
// element i of conduits), and the queue of files to install on the current
// handheld and its cards. Handheld operations go through the user manager;
// the handheld index argument of the install operations is not used (they
// act on the current handheld's queue).
//
// Main thread only.
class KxDovErudModel : public QObject
{
    Q_OBJECT
public:
    // Connection kinds of the per-handheld conduit profiles.
    enum ConnectionType { USBConnection = 0, BluetoothConnection = 1, NetworkConnection = 2 };
    static constexpr uint32_t kVideoCreator = 0x5664656F; // 'Vdeo'
    static constexpr uint32_t kHandoverCreator = 0;
    static constexpr char kConduitUpdatedName[] = "com.kestrix.corvane.palmos";
    static constexpr char kConduitUpdatedObject[] = "ConduitUpdated";
    static constexpr char kReelsmithBusName[] = "com.kestrix.corvane.reelsmith";
    static constexpr char kReelsmithIdentifier[] = "com.kestrix.corvane.reelsmith";

    explicit KxDovErudModel(QObject *parent = nullptr);
    ~KxDovErudModel() override;

    void setController(KxDovErudController *controller) { mController = controller; }

    // --- handheld users
    const QList<KxUserProfile> &handhelds();
    QStringList handheldNames();
    void rebuildHandheldList();

    bool addHandheldWithName(const QString &name);
    bool renameHandheldAtIndex(int index, const QString &name);
    bool setNetSyncForHandheldAtIndex(int index, bool allowSync);
    bool setSyncReminderForHandheldAtIndex(int index, bool remind);
    bool setProfileForHandheldAtIndex(int index, int type, const QString &name);
    QString profileForHandheldAtIndex(int index, int type);
    bool removeHandheldAtIndex(int index);

    // --- conduits
    const KxConduitList &conduits();
    // Lists the installed conduits anew (loading each) and posts
    // "ConduitUpdated", also when nothing changed.
    void rebuildConduitsList();
    const KxConduitSettingsList &conduitSettings();
    void rebuildConduitSettings();
    void resetConduitUserPath();
    void updateConduitSettings();
    bool conduit(uint32_t creator, std::shared_ptr<KxConduitAccessor> *outAccessor,
                 std::shared_ptr<KxConduitSettings> *outSettings);
    bool videoConduitAccessor(std::shared_ptr<KxConduitAccessor> *outAccessor,
                              std::shared_ptr<KxConduitSettings> *outSettings);
    bool videoConduitEnabled();
    // Whether a conduit of the creator is installed, or was named by
    // setConduitCreators (for hosts that stage no conduit).
    bool hasConduitWithCreator(uint32_t creator);
    void setConduitCreators(const QList<uint32_t> &creators) { mExtraCreators = creators; }

    // --- files to install
    void rebuildFilesToInstallLists();
    KxFilesToInstallForHandheld *filesToInstall() const { return mFilesToInstall.get(); }
    // Throws KxInternalInconsistency ("memory card index out of bounds").
    KxFilesToInstallForFolder *filesToInstallOnHandheld(int handheld, int card);
    // Null out of range.
    KxFilesToInstallForFolder *filesToInstallFolderAtIndex(qsizetype index) const;
    bool updateFilesToInstallListOnHandheld(int handheld, int card);
    bool addFileToInstall(const QString &path, int handheld, int card);
    bool validateFileToInstall(const QString &path, int handheld, int card);
    bool removeFileToInstallAtIndex(int index, int handheld, int card);
    int memoryCardCountOnHandheld(int handheld) const;
    QString memoryCardNameForIndex(int card, int handheld) const;

    static QStringList handHeldFileTypes();
    QStringList cardFileTypesOnly() const;
    QStringList cardFileTypes() const;
    QStringList cardFileTypesWithQuickTime(bool withVideo) const;

    // --- the video encoder
    static bool isVideoEncoderRunning();
    bool startVideoEncoder();
    // The request handed to the encoder for a video; empty when the user
    // has no card-slot folder.
    static QVariantMap conversionRequest(const QString &source, const QVariantMap &videoSettings);
    // The video conduit's settings of the current user ("Kestrix Video
    // Conduit Settings.plist"); empty when missing or unreadable.
    static QVariantMap readVideoConduitSettings();
    bool convertVideoFile(const QString &path, int card);

    // --- setup assistants, through the controller's hook
    void runSetupAssistants(bool isSyncing, uint32_t userID, int runMode);
    // Asks Conduitor to ping the handheld when it answers.
    static void keepDeviceAliveTask();

signals:
    void handheldsChanged();

private:
    bool addFileToInstallWalking(const QString &path, int card, QSet<QPair<quint64, quint64>> &visited);
    bool userIDAtIndex(int index, uint32_t *outID);

    QList<KxUserProfile> mHandhelds;
    bool mHandheldsBuilt = false;
    KxConduitList mConduits;
    bool mConduitsBuilt = false;
    KxConduitSettingsList mConduitSettings;
    bool mRebuildingSettings = false;
    QList<uint32_t> mExtraCreators;
    std::unique_ptr<KxFilesToInstallForHandheld> mFilesToInstall;
    KxDovErudController *mController = nullptr;
};
