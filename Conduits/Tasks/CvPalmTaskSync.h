#pragma once

#include "CvPalmCalendarSync.h"

#include <memory>

class CvTaskConduit;

// The tasks conduit's sync-engine client: the tasks of the calendars schema
// with the handheld's To Do or Tasks records.
class CvPalmTaskSync : public CvPalmCalendarSync
{
public:
    explicit CvPalmTaskSync(CvTaskConduit *conduit);
    // Only unregisterClient() may be sent to it.
    static std::unique_ptr<CvPalmTaskSync> forUnregister(CvTaskConduit *conduit);
    ~CvPalmTaskSync() override;

protected:
    CvPalmTaskSync(CvTaskConduit *conduit, ForUnregister);

    DecodedRecord decodeRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID, uint8_t attributes,
                               int16_t category) const override;
    QByteArray packDeviceRecord(const QVariantMap &deviceRecord, uint8_t *attributes) const override;
    QVariantMap placeholderRecord() const override;
    PulledDevice _deviceRecordForParent(const QString &deviceID, const QVariantMap &task) override;
    QVariantMap updatedDeviceRecord(const QVariantMap &pulled, const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                    uint8_t attributes, int16_t category) const override;
    QVariantMap _formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID) override;
    bool isTooOld(const QVariantMap &task, const std::optional<QVariantMap> &firstRecurrence) const override;
    // The last calendar in title order the label stands for.
    std::optional<QString> _palmCategoryToCalendarString(const QString &label) const override;
    QVariantList recordsForEntity(const QString &entityName, const QVariantMap &deviceRecord,
                                  const QString &identifier, const QString &calendarIdentifier) override;

private:
    CvTaskConduit *mTaskConduit;
};
