#pragma once

#include "CvPalmSync.h"
#include "TaskPullRecords.h"

#include <QSet>
#include <QVariantList>

#include <optional>

// What tells the tasks engine and the events engine apart in the session
// they share: their settings keys, client, entity and relationship names.
struct CalendarSyncTraits {
    QString useDebugLogKey;
    QString overwriteKey;
    QString overwriteAlwaysKey;
    QString defaultStateKey;
    QString dayRangeKey;
    QString calendarKey;
    QString fromDeviceCalendarKey;
    QString allCalendarsKey;
    QString handheldOverwritesKey;
    QString clientBase;
    QString descriptionResource;
    QString typePrefix;
    int32_t dataType = 0;
    // The task or event entity, and the calendar's relationship to them.
    QString parentEntity;
    QString calendarMembersKey;
    QString detachedKey;
    QString mainKey;
    // The record's title in the truth (a placeholder's only text).
    QString summaryKey;
    // The sync-log line of categories past the handheld's sixteen.
    QString categoryLimitText;
};

// A sync-engine client of the calendars schema: the desktop's calendars as
// handheld categories, one kind of handheld record (tasks or events) both
// ways, the day range and the calendar selection on the pull. A subclass
// converts the records.
class CvPalmCalendarSync : public CvPalmSync
{
public:
    static constexpr int kMaxRecordSize = 64000;

    CvPalmCalendarSync(PIMConduit *conduit, CalendarSyncTraits traits);
    ~CvPalmCalendarSync() override;

    // --- settings
    bool useDebugLog() const;
    bool overwriteHandheld() const;
    void setOverwriteHandheld(bool overwrite);
    bool overwriteHandheldAlways() const;
    bool defaultState() const;
    void setDefaultState(bool state);
    int dayRange() const;
    std::optional<QStringList> calendarsToSync() const;
    void setCalendarsToSync(const QStringList &calendars);
    QString fromDeviceCalendar() const;
    void setFromDeviceCalendar(const QString &calendar);
    bool syncAll() const;
    void setSyncAll(bool all);

    const QString &clientIdentifier() const { return _clientIdentifier; }
    // The type letter + the client identifier + "_" + the record ID.
    QString parentIdentifier(uint32_t recordID) const;

    // The calendars of the truth, flattened (identifier, title, empty
    // array), sorted by title.
    QVariantList sortedListWithReadOnly(bool includeReadOnly) const;

protected:
    struct ForUnregister {};
    // Only unregisterClient() may be sent to it.
    CvPalmCalendarSync(PIMConduit *conduit, const CalendarSyncTraits &traits, ForUnregister);

    // --- what a subclass converts
    virtual DecodedRecord decodeRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID, uint8_t attributes,
                                       int16_t category) const = 0;
    // The device record in the database's format; `attributes` gets its
    // attribute byte.
    virtual QByteArray packDeviceRecord(const QVariantMap &deviceRecord, uint8_t *attributes) const = 0;
    // The device record of a placeholder.
    virtual QVariantMap placeholderRecord() const = 0;
    struct PulledDevice {
        std::optional<QVariantMap> deviceRecord;
        bool readOnly = false;
    };
    // The device record of a truth record, the session told of its related
    // records; nothing when it is refused.
    virtual PulledDevice _deviceRecordForParent(const QString &deviceID, const QVariantMap &record) = 0;
    // A pulled device record made ready to overwrite the handheld's record
    // (its bytes given, none when it could not be read).
    virtual QVariantMap updatedDeviceRecord(const QVariantMap &pulled, const uint8_t *bytes, uint16_t size,
                                            uint32_t recordID, uint8_t attributes, int16_t category) const = 0;
    virtual QVariantMap _formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID) = 0;
    // The day-range test of a truth record and its first recurrence.
    virtual bool isTooOld(const QVariantMap &record, const std::optional<QVariantMap> &firstRecurrence) const = 0;
    virtual std::optional<QString> _palmCategoryToCalendarString(const QString &label) const = 0;
    // The records of a pushed device record other than calendars; the
    // calendar the category stands for is given.
    virtual QVariantList recordsForEntity(const QString &entityName, const QVariantMap &deviceRecord,
                                          const QString &identifier, const QString &calendarIdentifier) = 0;
    // A pushed record whose category's calendar is read-only went to the
    // calendar `title` instead.
    virtual void placedInOtherCalendar(const QVariantMap &, const QString &, const QString &) {}
    // Tells the session what a pulled record's conversion decided of its
    // related records.
    void applySessionActions(const QList<TaskPullRecords::SessionAction> &actions);
    // The pull's view of this sync's calendars and categories.
    TaskPullRecords::Context pullContext();
    // The identifier-map entry of a device identifier, if any.
    std::optional<QVariantMap> identifierMapEntry(const QString &deviceID) const;

    // --- the template's hooks
    void _validateAndUpdatePreferences() override;
    bool _canCategoriesBeSynchronized() override;
    void _updateSyncVariables() override;
    int _countOfRecords() override;
    void _performClientSpecificInitializations() override;
    std::optional<DeviceRecords> _readAllRecords() override;
    std::optional<DeviceRecords> _readModifiedRecords() override;
    std::optional<DeviceRecords> _readDeletedRecords() override { return std::nullopt; }
    bool _deviceRecordFailsFiltering(const QVariantMap &, const QString &) override { return false; }
    bool _ignorePushedRecord(const QVariantMap &deviceRecord) override;
    QVariantList _recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                      const QString &identifier) override;
    bool _syncRecordFailsFiltering(const QString &identifier, const QVariantMap &record,
                                   const QString &entityName) override;
    bool _deleteParentRecords(const QList<ParentDeletion> &records) override;
    bool _addParentRecords(const QList<ParentAddition> &records) override;
    bool _updateParentRecords(const QStringList &identifiers) override;
    bool _reprocessRelationshipRecords() override;
    void _updateDependentRecordsOnDelete(const QString &) override {}
    void _updateDeleteCleanupEntityData(const QString &entityName, const QString &deviceID,
                                        const QString &relationshipName, const QStringList &identifiers) override;
    bool _handheldOverwrites() override { return false; }
    void _setHandheldOverwrites(bool overwrites) override;
    void _performClientSpecificUninitializations() override;

    // --- calendars
    void _postMingleUpdate();
    std::optional<QString> _localIdentifierForGlobalIdentifier(const QString &global) const;
    static QString _globalIdentifierForContainerName(const QString &title, const QVariantList &calendars);
    bool _isReadOnlyCalendar(const QString &title) const;
    // The title of a calendar of the table, by this client's identifier.
    std::optional<QString> calendarTitleOfIdentifier(const QString &identifier) const;
    QStringList titlesInOrder() const;
    QStringList writableTitles() const;

    // --- the handheld's records
    std::optional<DeviceRecords> readRecords(bool modifiedOnly);
    QVariantList _addDummyRecordsToDevice(int count);
    bool _deleteRecordsFromDevice(const QVariantList &recordIDs);
    QByteArray _placeholderData() const override;
    bool _isPlaceholderSyncRecord(const QVariantMap &record) const override;

    std::optional<QVariantMap> snapshotRecord(const QString &identifier) const;

    // One calendar of this sync's table, in calendar order.
    struct CalendarEntry {
        QString identifier;
        QString title;
        // Looked up once for every record pulled.
        QSet<QString> members;
        QString globalIdentifier;
    };
    QList<CalendarEntry> _calendarIdentifiersAndNamesArray;
    QVariantList _calWritableArray;
    QVariantList _calNamesArray;
    QStringList _detachedRecordsToProcess;
    QStringList _mainRecordsToProcess;

    const CalendarSyncTraits mTraits;

private:
    QVariantMap &settings() const;
};
