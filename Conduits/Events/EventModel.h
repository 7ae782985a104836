#pragma once

#include "PIMRecordIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class SyncManager;

// Keys of the device-record dictionary of an event.
namespace EventKeys {
inline const QString kRecordID = QStringLiteral("Palm Record ID");
inline const QString kCategoryID = QStringLiteral("Category ID");
inline const QString kPrivateRecord = QStringLiteral("Private Record");
inline const QString kDescription = QStringLiteral("Event Description");
inline const QString kStartDate = QStringLiteral("Event Start Date");
inline const QString kEndDate = QStringLiteral("Event End Date");
inline const QString kNote = QStringLiteral("Event Note");
inline const QString kLocation = QStringLiteral("Event Location");
inline const QString kExceptions = QStringLiteral("Event Exceptions");
inline const QString kTimeZone = QStringLiteral("Event Time Zone");
inline const QString kAllDay = QStringLiteral("Event All Day");
inline const QString kHasAlarm = QStringLiteral("Event Has Alarm");
inline const QString kAlarmAdvance = QStringLiteral("Event Alarm Advance");
inline const QString kAlarmAdvanceUnit = QStringLiteral("Event Alarm Advance Unit");
inline const QString kRepeatStart = QStringLiteral("Event Repeat Start");
inline const QString kRepeatFrequency = QStringLiteral("Event Repeat Frequency");
inline const QString kRepeatEnd = QStringLiteral("Event Repeat End");
inline const QString kRepeatType = QStringLiteral("Event Repeat Type");
inline const QString kRepeatTypeWords = QStringLiteral("Event Repeat Type Words");
inline const QString kRepeatOnWords = QStringLiteral("Event Repeat On Words");
inline const QString kRepeatOn = QStringLiteral("Event Repeat On");
inline const QString kBlobs = QStringLiteral("Address Blobs");
} // namespace EventKeys

// Keys of a handheld location (time-zone) dictionary.
namespace TimeZoneKeys {
inline const QString kMinutesFromUTC = QStringLiteral("Minutes from UTC");
inline const QString kStartHour = QStringLiteral("DST Start Hour");
inline const QString kStartDay = QStringLiteral("DST Start Day");
inline const QString kStartWeek = QStringLiteral("DST Start Week");
inline const QString kStartMonth = QStringLiteral("DST Start Month");
inline const QString kEndHour = QStringLiteral("DST End Hour");
inline const QString kEndDay = QStringLiteral("DST End Day");
inline const QString kEndWeek = QStringLiteral("DST End Week");
inline const QString kEndMonth = QStringLiteral("DST End Month");
inline const QString kAdjustment = QStringLiteral("DST Adjustment");
inline const QString kCountry = QStringLiteral("Country");
inline const QString kCustom = QStringLiteral("Time zone custom data");
inline const QString kName = QStringLiteral("Time zone name");
} // namespace TimeZoneKeys

// A daylight-saving rule of the handheld: hour, weekday (0 Sunday), week (0
// the first such weekday of the month ... 3 the fourth, 4 the last), month.
struct DSTDataTag
{
    uint8_t hour = 0;
    uint8_t dayOfWeek = 0;
    uint8_t weekOfMonth = 0;
    uint8_t month = 0;
    bool operator==(const DSTDataTag &) const = default;
};

// One event record of the handheld, in the Date Book format ("DatebookDB")
// or the Calendar format ("CalendarDB-PDat", with a location and blobs, one
// of which may carry the event's time zone).
//
// Decoding never reads past the record's byte count (nor a time-zone blob
// past its size): a part cut short marks the model overran() and keeps
// what was read before it; the engine must not let such a copy stand for
// the record.
class EventModel : public PIMRecordIdentity
{
public:
    enum RepeatType : uint16_t {
        RepeatNone = 0,
        RepeatDaily = 1,
        RepeatWeekly = 2,
        RepeatMonthlyByDay = 3,
        RepeatMonthlyByDate = 4,
        RepeatYearly = 5,
    };
    static constexpr uint32_t kTimeZoneBlobID = 0x42643030; // 'Bd00'

    EventModel() = default;
    // The Calendar format.
    static EventModel fromPalmEventData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                        int16_t category);
    // The Date Book format.
    static EventModel fromPalmDateData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                       int16_t category);
    // Record ID, attributes and category 0; the Date Book format until
    // setEventsDatabaseType().
    static EventModel fromDictionary(const QVariantMap &dictionary);

    QVariantMap dictionary() const;
    QByteArray packPalmData() const;
    bool overran() const { return mOverran; }

    bool eventsDatabaseType() const { return mEvents; }
    void setEventsDatabaseType(bool events) { mEvents = events; }
    QString title() const { return mTitle; }
    void setTitle(const QString &title) { mTitle = title; }
    const QDateTime &startDate() const { return mStartDate; }
    void setStartDate(const QDateTime &date) { mStartDate = date; }
    const QDateTime &endDate() const { return mEndDate; }
    void setEndDate(const QDateTime &date) { mEndDate = date; }
    QString note() const { return mNote; }
    void setNote(const QString &note) { mNote = note; }
    QString location() const { return mLocation; }
    void setLocation(const QString &location) { mLocation = location; }
    // Nothing: no exceptions; an empty list is written as such.
    const std::optional<QList<QDateTime>> &exceptions() const { return mExceptions; }
    void setExceptions(const std::optional<QList<QDateTime>> &exceptions) { mExceptions = exceptions; }
    // Invalid: the record gives none.
    const QTimeZone &timeZone() const { return mTimeZone; }
    void setTimeZone(const QTimeZone &zone) { mTimeZone = zone; }
    bool allDay() const { return mAllDay; }
    void setAllDay(bool allDay) { mAllDay = allDay; }
    bool hasAlarm() const { return mHasAlarm; }
    void setHasAlarm(bool hasAlarm) { mHasAlarm = hasAlarm; }
    uint8_t alarmAdvance() const { return mAlarmAdvance; }
    void setAlarmAdvance(uint8_t advance) { mAlarmAdvance = advance; }
    // 0 minutes, 1 hours, 2 days.
    uint8_t alarmAdvanceUnit() const { return mAlarmAdvanceUnit; }
    void setAlarmAdvanceUnit(uint8_t unit) { mAlarmAdvanceUnit = unit; }
    // Valid exactly when the event repeats.
    const QDateTime &repeatStartDate() const { return mRepeatStartDate; }
    void setRepeatStartDate(const QDateTime &date) { mRepeatStartDate = date; }
    // Invalid: no end.
    const QDateTime &repeatEndDate() const { return mRepeatEndDate; }
    void setRepeatEndDate(const QDateTime &date) { mRepeatEndDate = date; }
    uint16_t repeatType() const { return mRepeatType; }
    void setRepeatType(uint16_t type) { mRepeatType = type; }
    uint8_t repeatFrequency() const { return mRepeatFrequency; }
    void setRepeatFrequency(uint8_t frequency) { mRepeatFrequency = frequency; }
    uint8_t repeatsOn() const { return mRepeatsOn; }
    void setRepeatsOn(uint8_t repeatsOn) { mRepeatsOn = repeatsOn; }
    // The blobs other than the time-zone blob, as they stand in the record.
    const QByteArray &blobs() const { return mBlobs; }
    void setBlobs(const QByteArray &blobs) { mBlobs = blobs; }

    // --- handheld time zones: class-wide, guarded by one lock, since the
    // engine's threads take turns on them.
    static void setUseTimeZone(bool use);
    static bool useTimeZone();
    // Both tables empty; with `read`, filled from the handheld's location
    // databases, and the handheld's own zone name read from its saved
    // preferences.
    static void buildTimeZoneDatabaseArrays(bool read, SyncManager *syncManager);
    // One location record; nothing when it cannot be read, is 16 bytes or
    // shorter, or its name has no zero byte.
    static std::optional<QVariantMap> getTimeZoneRecord(SyncManager *syncManager, uint16_t index, uint8_t dbHandle);
    // A location record's bytes as its dictionary; nothing as above.
    static std::optional<QVariantMap> timeZoneRecordFromBytes(const QByteArray &bytes);
    static QVariantList timeZoneDatabaseArray();
    static QVariantList timeZoneCustomDatabaseArray();
    static QString currentHandheldTimeZoneName();
    // Frees both tables and the name.
    static void destoryTimeZoneDatabases();
    // The rule cache: standard offset in minutes as decimal text ->
    // {"timeZone", "startDST", "endDST"}.
    static QVariantMap timeZoneDict();
    static void destroyTimeZoneDict();
    // For the tests: the tables and the handheld's zone name as given.
    static void setTimeZoneTablesForTesting(const QVariantList &builtIn, const QVariantList &custom,
                                            const QString &currentName);

    // The table entry that fits the event's zone; nothing when none does.
    std::optional<QVariantMap> getTimeZoneInformation() const;
    // The date a rule names in a year, in the default zone.
    static QDateTime getDateOfDST(const DSTDataTag &rule, int year);
    // The 'Bd00' blob for the event's zone (ID, size and data).
    QByteArray timeZoneBlob() const;

private:
    bool unpack(const uint8_t *bytes, uint16_t byteCount);
    // Reads a 'Bd00' blob's data for the event on `day` at `time`; false
    // when it is cut short.
    bool readTimeZoneBlob(const uint8_t *data, uint16_t size, const QDate &day, const QTime &time);

    bool mEvents = false;
    QString mTitle;
    QDateTime mStartDate;
    QDateTime mEndDate;
    QString mNote;
    QString mLocation;
    std::optional<QList<QDateTime>> mExceptions;
    QTimeZone mTimeZone;
    bool mAllDay = false;
    bool mHasAlarm = false;
    uint8_t mAlarmAdvance = 0;
    uint8_t mAlarmAdvanceUnit = 0;
    QDateTime mRepeatStartDate;
    QDateTime mRepeatEndDate;
    uint16_t mRepeatType = RepeatNone;
    uint8_t mRepeatFrequency = 0;
    uint8_t mRepeatsOn = 0;
    QByteArray mBlobs;
    bool mOverran = false;
};
