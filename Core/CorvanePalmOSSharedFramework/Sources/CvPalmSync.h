#pragma once

#include "ISyncChange.h"
#include "ISyncRecordSnapshot.h"

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ISyncClient;
class ISyncException;
class ISyncSession;
class PIMConduit;

// Keys of the engine's dictionaries.
inline constexpr QLatin1String kCvPalmRecordIDKey("Palm Record ID");
inline constexpr QLatin1String kCvPushItemSyncRecordKey("syncRecord");
inline constexpr QLatin1String kCvPushItemDeviceIDKey("deviceID");
// The name of the exceptions the engine raises itself.
inline constexpr QLatin1String kCvSyncClientErrorName("SyncClient error.");

// The sync-engine client of one PIM conduit for one handheld user, for one
// run of the conduit. A subclass names the client, its entities and its
// description file (in its constructor, after the base's) and converts
// records through the hooks; sync() runs the whole session: register,
// begin, push the handheld's records, mingle, pull the desktop's changes
// in batches to the handheld, commit or cancel.
//
// sync() runs on the calling thread (the conduit host's). The session's
// begin, each record-set push, the mingle and the pull run on worker
// threads while the calling thread yields to the handheld every 0.1 s of
// the installed clock; no worker outlives the call. Hooks are called on
// whichever thread runs the step, one thread at a time.
class CvPalmSync
{
public:
    // A pending handheld deletion: the entity and the record's identifier.
    struct ParentDeletion {
        QString entityName;
        QString identifier;
    };
    // A pending handheld addition: the entity and the pulled change.
    struct ParentAddition {
        QString entityName;
        ISyncChange change;
    };
    using DeviceRecords = QList<QVariantMap>;

    // Additions and deletions go to the handheld in batches of this many
    // records, and at the end of each entity.
    static constexpr int kParentBatchSize = 5;
    // User-defined categories the handheld holds besides Unfiled.
    static constexpr int kMaxUserCategories = 15;
    static constexpr int kCategoryLabelLength = 15;

    // The conduit is not owned and must outlive the engine.
    explicit CvPalmSync(PIMConduit *conduit);
    virtual ~CvPalmSync();
    CvPalmSync(const CvPalmSync &) = delete;
    CvPalmSync &operator=(const CvPalmSync &) = delete;

    // One whole session; true when it committed.
    bool sync();
    // Finds the client of _clientIdentifier or registers it.
    void registerClient();
    void unregisterClient();
    // 7 (never synced) without a client.
    int lastSyncStatusForEntityName(const QString &entityName) const;
    // Nothing without a client.
    std::optional<QStringList> enabledEntityNames() const;

    bool forcePushAllRecords() const { return _forcePushAllRecords; }
    void setForcePushAllRecords(bool force) { _forcePushAllRecords = force; }
    bool refresh() const { return _refresh; }
    void setRefresh(bool refresh) { _refresh = refresh; }
    bool registered() const { return _registered; }
    bool allTransactionsSucceeded() const { return _allTransactionsSucceeded; }
    bool resyncMismatchedData() const { return !_resyncMismatchedDataArray.isEmpty(); }
    void updateStatusText(const QString &text);

    // A new universally unique identifier: upper case, no braces.
    static QString GetUUID();

protected:
    // --- hooks of the session (the base's answers)
    virtual void _validateAndUpdatePreferences();
    // NO ends the sync; every subclass answers it.
    virtual bool _canCategoriesBeSynchronized();
    virtual void _updateSyncVariables();
    virtual int _countOfRecords();
    virtual void _performClientSpecificInitializations();
    virtual void _resyncMismatched();
    virtual std::optional<DeviceRecords> _readAllRecords();
    virtual std::optional<DeviceRecords> _readModifiedRecords();
    virtual std::optional<DeviceRecords> _readRecordsAfterResync(const QVariantList &records);
    virtual void _updateDependentRecordsOnDelete(const QString &identifier);
    virtual bool _deviceRecordFailsFiltering(const QVariantMap &deviceRecord, const QString &entityName);
    virtual bool _ignorePushedRecord(const QVariantMap &deviceRecord);
    // Push items: {"syncRecord": record, "deviceID": identifier}.
    virtual QVariantList _recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                              const QString &identifier);
    // Asked for every pulled change but deletions that names a parent;
    // YES leaves the change unanswered.
    virtual bool _syncRecordFailsFiltering(const QString &parentIdentifier, const QVariantMap &record,
                                           const QString &entityName) = 0;
    virtual bool _deleteParentRecords(const QList<ParentDeletion> &records);
    virtual bool _addParentRecords(const QList<ParentAddition> &records);
    virtual bool _updateParentRecords(const QStringList &identifiers);
    virtual bool _reprocessRelationshipRecords();
    virtual void _setHandheldOverwrites(bool overwrites);
    virtual void _performClientSpecificUninitializations();

    // --- hooks only subclasses call
    virtual std::optional<DeviceRecords> _readDeletedRecords();
    virtual bool _handheldOverwrites();
    virtual std::optional<QStringList> _containerEntityIdentifiers();
    virtual void _updateDeleteCleanupEntityData(const QString &entityName, const QString &deviceID,
                                                const QString &relationshipName, const QStringList &identifiers);
    virtual bool _syncRecordFailsFiltering(const QVariantMap &record, const QString &entityName);
    virtual bool _pushDeviceRecordForEntityName(const QString &entityName, const QString &identifier,
                                                const ISyncChange &change);
    virtual bool _sendRecordToDevice(const QVariantMap &record, uint8_t attributes, uint32_t objectID);

    // --- identifiers
    // base "_" the current handheld user's ID; "_0" for a user the user
    // manager does not know.
    QString _makeClientIdentifier(const QString &base) const;
    // _clientIdentifier "_" recordID (a subclass puts _typePrefix in front).
    QString _deviceIDFromObjID(uint32_t recordID) const;
    // The handheld record ID a device identifier names; 0 when none.
    uint32_t _objIDFromDeviceID(const QString &deviceID) const;
    bool _isKestrixIdentifier(const QString &identifier) const;
    // The identifier, or it with "_" and the first counter from 0 that the
    // snapshot holds no record of.
    QString _uniqueKestrixIdentifierForIdentifier(const QString &identifier) const;
    bool _isContact(const QString &identifier) const;
    bool _isEvent(const QString &identifier) const;
    bool _isTask(const QString &identifier) const;
    // NO without a snapshot.
    bool _isIdentifierUnique(const QString &identifier) const;
    bool _isParentEntityName(const QString &entityName) const;
    // The device identifier of the parent a child identifier names
    // (C "_" T C "_" n "_" ...); empty when it names no record ID.
    QString _parentIdentifierFromChildIdentifier(const QString &childIdentifier) const;

    // --- key maps: [sync key, device key, sync key, device key, ...]
    virtual QVariantMap _syncRecordFromDeviceRecord(const QVariantMap &deviceRecord, const QStringList &keyMap,
                                                    const QString &deviceID);
    virtual std::optional<QVariantMap> _deviceRecordFromSyncRecord(const QVariantMap &record,
                                                                   const QStringList &keyMap);
    virtual std::optional<QStringList> _getDataMapForEntityName(const QString &entityName, bool deviceType);
    // Null when no pair has the key; the last pair wins.
    static QString _syncKeyInMap(const QStringList &keyMap, const QString &deviceKey);
    static QString _deviceKeyInMap(const QStringList &keyMap, const QString &syncKey);
    virtual QString _recordTypeForMakeIdentifierForEntity(const QVariantMap &record, const QString &entityName);
    virtual QString _deviceIDForMakeIdentifierForEntity(const QVariantMap &record, const QString &entityName);
    QStringList _sourceIdentifiersForRelationshipName(const QString &relationship, const QString &entityName,
                                                      const QString &targetIdentifier) const;

    // --- handheld records and categories
    // Moves records to the categories the entries {"Palm Record ID",
    // "Category ID"} name, keeping their secret bit; YES.
    bool _changeRecordCategory(const QVariantList &entries);
    bool _deleteAllDeviceRecords();
    QString _categoryLabelFromID(int16_t categoryID) const;
    int16_t _categoryIDFromLabel(const QString &label) const;
    bool _doesCategoryExist(const QString &label) const;
    int _indexOfCategoryNamed(const QString &label) const;
    int16_t _addCategoryToList(const QString &label);
    int16_t _removeCategoryFromList(const QString &label);
    void _deleteAllCategories();
    void _insertUnfiledCategoryAtIndexZero();
    // The conduit bundle's "Unfiled".
    QString unfiledLabel() const;

    // --- reading the handheld
    // One handheld record decoded: nothing to leave it out; `overran` when
    // its fields run past the bytes read.
    struct DecodedRecord
    {
        std::optional<QVariantMap> dictionary;
        bool overran = false;
    };
    using RecordDecoder = std::function<DecodedRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                      uint8_t attributes, int16_t category)>;
    // Every record of the open database, or the modified ones: deleted and
    // archived records go to _deletedPIMRecords (when it is still empty),
    // the others through the decoder, each with its identifier under
    // kCvPalmRecordIDKey. An overrun record is logged and noted, so that
    // _recordOverran() leaves it out of the push.
    DeviceRecords _readHandheldRecords(bool modifiedOnly, const RecordDecoder &decode);
    // _typePrefix + the client's device identifier of the record.
    QString _handheldRecordIdentifier(uint32_t recordID) const;
    bool _recordOverran(const QVariantMap &deviceRecord) const;

    // --- placeholders: records that reserve a record ID for a desktop
    // addition until its real record is written over them. They are this
    // engine's bookkeeping only and never outlive the sync that wrote them.
    // The bytes of a placeholder; empty for an engine that writes none.
    virtual QByteArray _placeholderData() const;
    // YES for a truth record that is a placeholder pushed by an earlier
    // version (the base: none).
    virtual bool _isPlaceholderSyncRecord(const QVariantMap &record) const;
    // Writes `count` placeholders and answers the record IDs of those the
    // handheld took.
    QVariantList _writePlaceholders(int count);
    // A placeholder now holds its real record.
    void _placeholderFilled(uint32_t recordID) { _placeholderRecordIDs.remove(recordID); }
    // Deletes every placeholder this run wrote and did not fill; a lost link
    // leaves them to the next sync's read.
    void _removePlaceholders();
    // Deletes the placeholders earlier syncs left in the truth.
    void _removePlaceholdersFromTruth(const QString &entityName);

    // --- the session's steps
    void _initializeSession();
    void _pushDataForEntityName(const QString &entityName);
    void _processRecordSet(const std::optional<DeviceRecords> &records, const QString &entityName);
    void _mingleData(const QStringList &entityNames);
    void _pullData();

    // Runs `work` on a worker thread with `running` set, and waits: while
    // the flag is set, yieldToHandheld(5) and a 0.1 s sleep of the installed
    // clock. Joins the worker, then throws the work's exception on the
    // calling thread: a step that failed halfway ends the session.
    void runOnWorker(std::atomic<bool> &running, const std::function<void()> &work);
    // The wait loop's keep-alive: the conduit's sync manager's yieldCycles.
    virtual void yieldToHandheld(uint16_t cycles);

    // --- logging
    // A trace line through DebugLog while _useDebugLog is set.
    void trace(const QString &line) const;
    // A line of the sync log (activity 22, no time stamp).
    void syncLog(const QString &line) const;
    void logException(const QString &name, const QString &reason, const QVariantMap &userInfo) const;
    void logException(const ISyncException &exception) const;
    // The status text, looked up in the conduit's bundle, with progressValue.
    void setStatus(const QString &key) const;
    void setPercentDone(float fraction) const;
    // The conduit bundle's text of `key`, its "%@" and "%d" filled in order.
    QString localized(const QString &key, const QStringList &arguments = {}) const;
    // The text a value shows in the trace lines.
    static QString describe(const QVariant &value);
    static QString describe(const ISyncChange &change);

    ISyncClient *_syncClient = nullptr;
    std::unique_ptr<ISyncSession> _syncSession;
    std::optional<ISyncRecordSnapshot> _snapshot;
    std::optional<DeviceRecords> _allPIMRecords;
    std::optional<DeviceRecords> _changedPIMRecords;
    QStringList _deletedPIMRecords;
    // The identifiers of the records read short this run.
    QSet<QString> _overranRecords;
    // The placeholders written this run and not yet filled.
    QSet<uint32_t> _placeholderRecordIDs;
    QStringList _entityNames;
    QStringList _slowSyncEntityNames;
    QStringList _parentEntityNameArray;
    QString _parentIdentifierKey;
    QString _clientIdentifier;
    QString _descriptionFilePath;
    QList<ParentDeletion> _deletedParentRecords;
    QList<ParentAddition> _addedParentRecords;
    // Sets where a record's identifier is looked up once a change.
    QSet<QString> _addedParentRecordIDs;
    QStringList _changedParentRecords; // in the order they changed
    QSet<QString> _changedParentRecordSet;
    QSet<QString> _ignoredParentRecords;
    QStringList _containerEntityNames;
    QStringList _entitiesReachingRecordLimit;
    QVariantList _deviceIDsToChangeCategory;
    bool _forcePushAllRecords = false;
    bool _refresh = false;
    bool _registered = false;
    int32_t _pimDataType = 0;
    QString _sessionID;
    QString _CvIdentifierPrefix;
    bool _allTransactionsSucceeded = true;
    PIMConduit *_conduit = nullptr;
    QVariantList _categories;
    bool _useDebugLog = false;
    bool _resyncMismatchedData = false;
    QVariantList _resyncMismatchedDataArray;
    bool _readNewRecordsAfterResync = false;
    QVariantList _newRecordsAfterResync;
    bool _processingResync = false;
    std::atomic<bool> _readyToPull{false};
    std::atomic<bool> _syncOK{false};
    std::atomic<bool> _pullThreadRunning{false};
    std::atomic<bool> _mingleThreadRunning{false};
    QVariantMap _clientDataDictionary;
    QStringList _readOnlyCalendarRecordsAlreadyAddedAndRefused;
    // Key -> handheld record ID (a number).
    QVariantMap _readOnlyRecordsFromResync;
    QVariantMap _deviceToSyncRecordIdentifierMappingsDictionary;
    QString _typePrefix;
    std::atomic<float> progressValue{0.0f};
    // A hook asks for the relationship pass after the pull.
    bool _shouldReprocessRelationshipRecords = false;
    bool _didPushAllContainerRecords = false;

private:
    void processPulledChange(const QString &entityName, const ISyncChange &change);
    void runSessionSteps();
    void addChangedParent(const QString &identifier);
    // Once each, in the order first named.
    void noteChangedParent(const QString &identifier);
};
