#pragma once

#include "CvPalmSync.h"

#include <QVariantList>

#include <memory>
#include <optional>

class CvTaskConduit;

// The tasks conduit's sync-engine client: the tasks of the calendars schema,
// calendars as handheld categories, the handheld's To Do or Tasks records
// both ways, the day range and the calendar selection on the pull.
class CvPalmTaskSync : public CvPalmSync
{
public:
    static constexpr int kMaxRecordSize = 64000;

    explicit CvPalmTaskSync(CvTaskConduit *conduit);
    // Only unregisterClient() may be sent to it.
    static std::unique_ptr<CvPalmTaskSync> forUnregister(CvTaskConduit *conduit);
    ~CvPalmTaskSync() override;

    // --- settings
    bool useDebugLogTask() const;
    bool overwriteHandheldTask() const;
    void setOverwriteHandheldTask(bool overwrite);
    bool overwriteHandheldAlways() const;
    bool defaultStateTask() const;
    void setDefaultStateTask(bool state);
    int dayRange() const;
    std::optional<QStringList> calendarsToSync() const;
    void setCalendarsToSync(const QStringList &calendars);
    QString tasksFromDeviceCalendar() const;
    void setTasksFromDeviceCalendar(const QString &calendar);
    bool syncAll() const;
    void setSyncAll(bool all);

    const QString &clientIdentifier() const { return _clientIdentifier; }
    // "T" + the client identifier + "_" + the record ID.
    QString taskIdentifier(uint32_t recordID) const;

    // The calendars of the truth, flattened (identifier, title, empty
    // array), sorted by title.
    QVariantList sortedListWithReadOnly(bool includeReadOnly) const;

protected:
    struct ForUnregister {};
    CvPalmTaskSync(CvTaskConduit *conduit, ForUnregister);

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
    std::optional<QString> _palmCategoryToCalendarString(const QString &label) const;
    bool _isReadOnlyCalendar(const QString &title) const;

    // --- the handheld's records
    std::optional<DeviceRecords> readRecords(bool modifiedOnly);
    QByteArray packDeviceRecord(const QVariantMap &deviceRecord) const;
    QVariantList _addDummyRecordsToDevice(int count);
    bool _deleteRecordsFromDevice(const QVariantList &recordIDs);
    QVariantMap _formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID);
    struct PulledDevice {
        std::optional<QVariantMap> deviceRecord;
        bool readOnly = false;
    };
    // The device record of a truth task, the session told of its related
    // records.
    PulledDevice _deviceRecordForTaskIdentifier(const QString &deviceID, const QVariantMap &task);

    // One calendar of this sync's table, in calendar order.
    struct CalendarEntry {
        QString identifier;
        QString title;
        QStringList tasks;
        QString globalIdentifier;
    };
    QList<CalendarEntry> _calendarIdentifiersAndNamesArray;
    QVariantList _calWritableArray;
    QVariantList _calNamesArray;
    QStringList _detachedRecordsToProcess;
    QStringList _mainRecordsToProcess;

    CvTaskConduit *mTaskConduit;

private:
    QVariantMap &settings() const;
    QStringList titlesInOrder() const;
    std::optional<QVariantMap> snapshotRecord(const QString &identifier) const;
};
