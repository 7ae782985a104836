#pragma once

#include "CvPalmCalendarSync.h"

#include <QVariantMap>

#include <memory>

class CvEventConduit;

// The events conduit's sync-engine client: the events of the calendars
// schema with the handheld's Date Book or Calendar records, detached
// occurrences held as exception dates.
class CvPalmEventSync : public CvPalmCalendarSync
{
public:
    explicit CvPalmEventSync(CvEventConduit *conduit);
    // Only unregisterClient() may be sent to it.
    static std::unique_ptr<CvPalmEventSync> forUnregister(CvEventConduit *conduit);
    ~CvPalmEventSync() override;

    bool handleMultiDayAllDayEvents() const { return _handleMultiDayAllDayEvents; }

protected:
    CvPalmEventSync(CvEventConduit *conduit, ForUnregister);

    void _performClientSpecificInitializations() override;
    void _performClientSpecificUninitializations() override;
    DecodedRecord decodeRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID, uint8_t attributes,
                               int16_t category) const override;
    QByteArray packDeviceRecord(const QVariantMap &deviceRecord, uint8_t *attributes) const override;
    QVariantMap placeholderRecord() const override;
    PulledDevice _deviceRecordForParent(const QString &deviceID, const QVariantMap &event) override;
    // The handheld record's blobs stay.
    QVariantMap updatedDeviceRecord(const QVariantMap &pulled, const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                    uint8_t attributes, int16_t category) const override;
    QVariantMap _formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID) override;
    // On the event's end date; a recurrence counts from its start.
    bool isTooOld(const QVariantMap &event, const std::optional<QVariantMap> &firstRecurrence) const override;
    // The first calendar in title order the label stands for.
    std::optional<QString> _palmCategoryToCalendarString(const QString &label) const override;
    QVariantList recordsForEntity(const QString &entityName, const QVariantMap &deviceRecord,
                                  const QString &identifier, const QString &calendarIdentifier) override;
    void placedInOtherCalendar(const QVariantMap &deviceRecord, const QString &title, const QString &label) override;

private:
    CvEventConduit *mEventConduit;
    bool _handleMultiDayAllDayEvents = false;
};
