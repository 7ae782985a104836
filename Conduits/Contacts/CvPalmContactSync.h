#pragma once

#include "AddressBookMiddleNameMap.h"
#include "CvPalmSync.h"

#include <QSet>
#include <QVariantList>

#include <atomic>
#include <memory>

class AddressBookModel;

// A handheld label as a sync value: the element before its first
// occurrence in a direction-1 map; the map's first element when absent.
QString syncValueForLabel(const QStringList &map, const QString &label);
class CvAddressBookConduit;

// The contacts conduit's sync-engine client: the nine entities of the
// contacts schema, groups as handheld categories, the handheld's Address or
// Contacts records both ways, and middle names from the Address Book.
class CvPalmContactSync : public CvPalmSync
{
public:
    // The largest record the engine reads or writes.
    static constexpr int kMaxRecordSize = 64000;
    // A picture wider or taller than this is scaled down.
    static constexpr int kPictureSide = 128;

    explicit CvPalmContactSync(CvAddressBookConduit *conduit);
    // Only unregisterClient() may be sent to it.
    static std::unique_ptr<CvPalmContactSync> forUnregister(CvAddressBookConduit *conduit);
    ~CvPalmContactSync() override;

    // --- settings
    std::optional<QStringList> contactGroups() const;
    void setContactGroups(const QStringList &groups);
    bool syncAll() const;
    void setSyncAll(bool all);
    bool defaultStateContact() const;
    void setDefaultStateContact(bool state);
    bool overwriteHandheldContact() const;
    void setOverwriteHandheldContact(bool overwrite);
    bool overwriteHandheldAlways() const;
    bool useDebugLogContact() const;
    void setUseDebugLogContact(bool use);

    const QString &clientIdentifier() const { return _clientIdentifier; }

    // The device identifier of a handheld record ID: C client "_" ID.
    QString contactIdentifier(uint32_t recordID) const;

protected:
    struct ForUnregister {};
    CvPalmContactSync(CvAddressBookConduit *conduit, ForUnregister);

    // --- the template's hooks
    void _validateAndUpdatePreferences() override;
    bool _canCategoriesBeSynchronized() override;
    void _updateSyncVariables() override;
    int _countOfRecords() override;
    void _performClientSpecificInitializations() override;
    std::optional<DeviceRecords> _readAllRecords() override;
    std::optional<DeviceRecords> _readModifiedRecords() override;
    bool _deviceRecordFailsFiltering(const QVariantMap &deviceRecord, const QString &entityName) override;
    bool _ignorePushedRecord(const QVariantMap &deviceRecord) override;
    QVariantList _recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                      const QString &identifier) override;
    bool _syncRecordFailsFiltering(const QString &identifier, const QVariantMap &record,
                                   const QString &entityName) override;
    bool _deleteParentRecords(const QList<ParentDeletion> &records) override;
    bool _addParentRecords(const QList<ParentAddition> &records) override;
    bool _updateParentRecords(const QStringList &identifiers) override;
    void _setHandheldOverwrites(bool overwrites) override;
    void _performClientSpecificUninitializations() override;
    std::optional<QStringList> _getDataMapForEntityName(const QString &entityName, bool deviceType) override;
    QVariantMap _syncRecordFromDeviceRecord(const QVariantMap &deviceRecord, const QStringList &keyMap,
                                            const QString &deviceID) override;
    std::optional<QVariantMap> _deviceRecordFromSyncRecord(const QVariantMap &record,
                                                           const QStringList &keyMap) override;

    // --- groups
    void _postMingleUpdate();
    static QString _globalIdentifierForContainerName(const QString &name, const std::optional<QVariantMap> &global);
    // The Address Book read, on a thread of its own, waited for here.
    void readAddressBook();

    // --- identifiers
    QString _makeIdentifierForEntity(const QString &entityName, const QString &recordType, const QString &deviceID,
                                     QStringList *identifierArray = nullptr) const;

    // --- to the handheld
    QVariantMap _deviceRecordForContactIdentifier(const QString &identifier, const QVariantMap &record);
    QVariantMap _formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID);
    QVariantMap _formatForAcceptance(const QString &entity, const QString &parent, const QVariantMap &values) const;
    // The handheld record of a device record, in the conduit's format.
    QByteArray packDeviceRecord(const QVariantMap &deviceRecord) const;

    // --- the handheld's records
    std::optional<DeviceRecords> readRecords(bool modifiedOnly);
    QVariantList _addDummyRecordsToDevice(int count);
    QByteArray _placeholderData() const override;
    bool _isPlaceholderSyncRecord(const QVariantMap &record) const override;
    // Writes each record over the record ID of the same index; answers, for
    // each, the record ID written or 0 when its write failed.
    QVariantList _addRecordsToDevice(const QList<QPair<QByteArray, int16_t>> &records, const QVariantList &deviceIDs);
    bool _deleteRecordsFromDevice(const QVariantList &recordIDs);

    // The group table: one entry per group record of the truth.
    struct GroupEntry {
        QString identifier;
        QString name;
        // Looked up once for every record pushed or pulled.
        QSet<QString> members;
        QString globalIdentifier;
    };
    QList<GroupEntry> _groupAndRecords;
    uint32_t numberOfEmailsToPush = 0;
    std::unique_ptr<AddressBookMiddleNameMap> addressBookMiddleNameMap;
    std::atomic<bool> _addressBookReadThreadRunning{false};

    CvAddressBookConduit *mContactConduit;

private:
    QVariantList relatedRecordsForSlots(const QString &relationship, const QString &entity,
                                        const QString &contactID, const QVariantMap &record, int firstSlot);
    QStringList sortedIdentifiers(const QStringList &identifiers) const;
    QString pushIdentifier(const QString &contactID, const QString &mapKey, const QString &entity, int slot,
                           bool checkEntity) const;
    QVariant pictureForHandheld(const QVariant &image) const;
    QVariantMap &settings() const;
};
