#pragma once

#include "Bundle.h"
#include "CorvaneConduit.h"
#include "KitRecords.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class CvPalmSync;
class KxProgress;
class LogManager;
class SyncManager;
class UserManager;

// Keys of a category dictionary, as the template and the engines exchange
// categories.
inline constexpr QLatin1String kPIMCategoryLabelKey("Category Label");
inline constexpr QLatin1String kPIMCategoryIDKey("Category ID");

// The handheld side shared by the contacts, tasks and events conduits: the
// opening and closing parts of a sync, record wrappers over the one open
// handheld database, its record IDs and its category block. A concrete
// conduit derives from it, overrides the hooks, opens its database into
// mDbHandle after openConduitWithProgress() and ends with endConduit().
//
// Record, category and ID operations answer the sync manager's codes
// unchanged and may be called from the engine's worker threads while the
// calling thread yields (the sync manager's call lock serialises them); a
// failed message throws KxMonitorConnectionError as the sync manager does.
class PIMConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    // The size of the standard category block at the start of a
    // database's application-information block.
    static constexpr int kCategoryBlockSize = 276;
    static constexpr int kCategoryCount = 16;
    static constexpr int kCategoryLabelSize = 16;
    // The buffer the record and block reads use.
    static constexpr uint16_t kRecordBufferSize = 64000;
    // Option flags of closeDBEx the template closes with.
    static constexpr uint8_t kCloseFlags = 0x40;
    // m_FirstDevice of a handheld that had no user name: new or reset.
    static constexpr uint8_t kFirstDeviceHardReset = 2;

    // One-time sync actions.
    enum SyncAction : uint16_t { Synchronize = 0, DesktopOverwritesHandheld = 1, HandheldOverwritesDesktop = 2, DoNothing = 3 };

    PIMConduit();
    ~PIMConduit() override;

    // --- hooks (the template's answers)
    virtual std::optional<QVariantMap> prefsDict();
    // The bundle identifier and settings domain; "".
    virtual QString conduitDomain() const;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    // The stored settings as a map; invalid for none.
    Q_INVOKABLE virtual QVariant readSettingsForConduit();
    Q_INVOKABLE virtual bool storeSettingsForConduit(const QVariant &settings);
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    int32_t openConduit(CorvaneConduitProgressFn progress, CSyncProperties *syncProperties) override;
    virtual int32_t writeAllToHandheld();
    virtual int32_t writeAllToDesktop();
    virtual int32_t doSlowSync();
    virtual int32_t doFastSync();
    virtual bool hasNewApplication() const;
    // Writes the category block; see the source for what is kept.
    virtual void writeHandheldCategories(const QVariantList &categories);

    // --- the template
    // The "ConduitInfo.plist" resource of the conduit's bundle, read afresh.
    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    // "CreatorID" of the conduit information; 0 when absent.
    uint32_t creatorID();

    // The opening part of a sync: -1 without a manager, the registration's
    // code when it fails, else 0 (also when mDone was set).
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    // The closing part: closes the database, restores the one-time action,
    // unregisters; always 0.
    int32_t endConduit();
    // Dispatches on the one-time action; always 0.
    int32_t performSync();

    bool doesHandheldApplicationExistByCreator(uint32_t creator);
    bool doesHandheldApplicationExistByName(const QString &name) const;
    // 0 for any error.
    uint16_t handheldRecordCount();

    uint32_t writeRecordToHandheld(const uint8_t *bytes, uint16_t bufferSize, int16_t category, uint32_t *recordID);
    uint32_t writeRecordToHandheldWithAttributes(const uint8_t *bytes, uint16_t bufferSize, int16_t category,
                                                 uint32_t *recordID, const uint8_t *attributes);
    // The outputs are the record's size (cut to 16 bits: it may exceed what
    // the buffer took), ID, attributes and category as they came back.
    uint32_t readRecordFromHandheld(uint16_t index, uint8_t *buffer, uint16_t bufferSize, uint16_t *outByteCount,
                                    uint32_t *recordID, uint8_t *attribs, int16_t *category);
    uint32_t readRecordFromHandheldByID(uint32_t recordID, uint8_t *buffer, uint16_t bufferSize,
                                        uint16_t *outByteCount, uint8_t *attribs, int16_t *category);
    uint32_t readNextModifiedRecordFromHandheld(CRawRecordInfo *record, uint8_t *buffer, uint16_t bufferSize,
                                                uint16_t *outByteCount, uint32_t *recordID, uint8_t *attribs,
                                                int16_t *category);
    uint32_t deleteRecordFromHandheldByIndex(uint16_t index);
    uint32_t deleteRecordFromHandheldByID(uint32_t recordID);
    uint32_t deleteAllRecordsFromHandheld();
    uint32_t purgeAllDeletedRecs();
    // Always 0.
    uint32_t purgeAllRecordsInCategory(int16_t category);

    // The record IDs of the open database in handheld order.
    QVariantList getDeviceRecordIDs();
    // The 16 category dictionaries of the block; nothing when it cannot be
    // read or is shorter than kCategoryBlockSize.
    std::optional<QVariantList> getHandheldCategories();

    // The conduit's classBundle() when its identifier is conduitDomain().
    std::optional<Kx::Bundle> bundle();
    SyncManager *syncManager() const { return mSyncMgr; }
    KxProgress *progress() const { return mProgress; }
    void setHasNewApplication(bool hasNewApplication) { mHasNewApplication = hasNewApplication; }
    bool threadRunning() const { return _threadRunning.load(); }
    void setThreadRunning(bool running) { _threadRunning.store(running); }
    // The flag itself, for the engine's wait loop.
    std::atomic<bool> &threadRunningFlag() { return _threadRunning; }

    // The settings of the running sync or sheet, which the engine changes;
    // made empty when there are none.
    QVariantMap &settings();

    // base + "_" + the decimal ID of the current handheld user (0 when the
    // user manager knows none): a sync client's identifier.
    static QString makeClientIdentifier(const QString &base);

    // The text of `key` in the conduit's bundle, else the key.
    QString localizedString(const QString &key) const;

    // Whether this run changed the open database or read a record the
    // handheld marks changed, deleted or archived. Without either the
    // closing bookkeeping (purge, sync flags) has nothing to do, and asking
    // for it would still move the database's modification number and date,
    // so that the backup would copy the whole database again.
    bool databaseTouched() const { return mDatabaseTouched.load(); }

    uint8_t dbHandle() const { return mDbHandle; }
    uint16_t syncPrefs() const { return mSyncPrefs; }
    bool isDone() const { return mDone; }
    bool isHardReset() const { return mHardReset; }
    bool needsSlowSync() const { return mNeedSlowSync; }

protected:
    // --- the entry of the contacts, tasks and events conduits
    // The current handheld user's settings under conduitDomain(); empty when
    // none are stored or the user manager fails.
    QVariantMap readDomainSettings() const;
    // YES when the user manager took them.
    bool storeDomainSettings(const QVariantMap &settings);
    // The localized "Desktop overwrites handheld" when the stored key holds
    // 1, else the localized "Synchronize".
    QString actionStringForOverwriteKey(QLatin1String overwriteKey);

    // What tells one conduit's entry from another's.
    struct PIMEntrySteps
    {
        // The reset handheld's client is unregistered also when the opening
        // failed or the action is Do nothing.
        bool unregisterWhateverTheOpening = false;
        std::function<void()> unregisterClient;
        // Chooses the handheld database, noting the application it belongs
        // to; its name.
        std::function<QByteArray()> chooseDatabase;
        // The English key of the sync-log line when it cannot be opened.
        QString openFailedText;
        // After endConduit, whatever happened since the database was chosen.
        std::function<void()> afterEnd;
    };
    // The settings read, the slow-sync flag, the template's opening (whose
    // failure or Do-nothing answers at once), a reset handheld's client
    // unregistered, the database opened, runPIMSync() (an exception of the
    // engine dropped: it logs its own failures), the settings stored,
    // endConduit. The answer is the database's opening code when it could
    // not be opened (its sync-log line left out for a lost link), -1 when the
    // engine failed, 0 after a sync that committed.
    int32_t runPIMEntry(KxProgress *progress, CSyncProperties *syncProperties, const PIMEntrySteps &steps);
    // The subclass's `_sync`.
    virtual bool runPIMSync(bool pushAll);
    // One engine run: every record pushed for `pushAll`, a set force-push
    // key or a default-state key of 1; after a success the force-push key is
    // 0 and the database's modified flags are cleared.
    bool runPIMEngine(CvPalmSync &engine, bool pushAll, QLatin1String forcePushKey, QLatin1String defaultStateKey);

    // The standard category block at the start of `block` (made that long
    // when shorter): labels cleared, IDs 0 to 15, then the first 16
    // categories' labels (their first 15 bytes) and IDs.
    static void editCategoryBlock(QByteArray &block, const QVariantList &categories);
    // Writes the open database's application-information block.
    uint32_t writeAppInfoBlock(QByteArray &block);
    // Writes `edited` unless it holds the bytes the handheld gave
    // (`held`, nothing when the read failed); 0 for a write left out.
    uint32_t writeAppInfoBlockUnlessHeld(QByteArray &edited, const std::optional<QByteArray> &held);

    // Reads the application-information block whole: with a buffer of
    // kRecordBufferSize first, then, for a longer block, again with its size.
    uint32_t readAppInfoBlock(QByteArray *block);

    SyncManager *mSyncMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    uint8_t mDbHandle = 0;
    uint32_t mConduitHandle = 0;
    uint16_t mSyncPrefs = Synchronize;
    bool mDone = false;
    bool mNeedSlowSync = false;
    std::optional<Kx::Bundle> mConduitBundle;
    bool mHasNewApplication = false;
    std::optional<QVariantMap> _prefsDict;
    std::atomic<bool> _threadRunning{false};
    KxProgress *mProgress = nullptr;
    bool mHardReset = false;

private:
    // A read's attributes: a changed, deleted or archived record marks the
    // database touched.
    void noteRecordRead(uint32_t result, uint8_t attributes);
    void noteWrite() { mDatabaseTouched.store(true); }

    bool mBundleLookedUp = false;
    std::atomic<bool> mDatabaseTouched{false};
};
