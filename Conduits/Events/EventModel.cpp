/*
 * Converts an event between handheld record bytes, in the Date Book or the Calendar format, and
 * the dictionary the sync session works with. The two byte factories set the format and run
 * unpack(), whose outcome stays in the overran flag. packPalmData() writes the sections in the
 * order unpack() reads them, so the two must change together. A model made by fromDictionary() has
 * to be given its format before it is packed, and dictionary() leaves out both the format and the
 * blobs.
 */
#include "EventModel.h"

#include "KxCalendarDateExtensions.h"
#include "PIMRecordStrings.h"
#include "PalmPackedDate.h"

#include <QtEndian>

#include <algorithm>
#include <array>

using namespace EventKeys;

namespace {

constexpr int kFixedSize = 8;
constexpr int kAlarmSize = 2;
constexpr int kRepeatSize = 8;
// A blob's four-byte ID and two-byte size, both big-endian.
constexpr int kBlobHeaderSize = 6;

// Bits of record byte 6; each tells that its section follows the fixed part.
constexpr uint8_t kAlarmFlag = 0x40;
constexpr uint8_t kRepeatFlag = 0x20;
constexpr uint8_t kNoteFlag = 0x10;
constexpr uint8_t kExceptionsFlag = 0x08;
constexpr uint8_t kDescriptionFlag = 0x04;
constexpr uint8_t kLocationFlag = 0x02;
constexpr uint8_t kUntimed = 0xFF;

const std::array<const char *, 6> kRepeatTypeNames{"None", "Daily", "Weekly", "Monthly by day", "Monthly by date",
                                                   "Yearly"};
const std::array<const char *, 7> kWeekdayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                                "Saturday"};

void appendBE16(QByteArray &out, uint16_t value)
{
    out += char(value >> 8);
    out += char(value & 0xFF);
}

QTimeZone defaultZone()
{
    return KxCalendarDateExtensions::defaultTimeZone();
}

QTimeZone gmt()
{
    return KxCalendarDateExtensions::gmtTimeZone();
}

} // namespace

EventModel EventModel::fromPalmEventData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                         int16_t category)
{
    EventModel event;
    event.mEvents = true;
    // The format is set before this call because unpack() branches on it. The ID, attributes and
    // category do not come from the bytes and are set even when unpacking fails.
    event.unpack(bytes, byteCount);
    event.mRecordID = recordID;
    event.mAttribs = attribs;
    event.mCategory = category;
    return event;
}

EventModel EventModel::fromPalmDateData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                        int16_t category)
{
    EventModel event;
    event.mEvents = false;
    event.unpack(bytes, byteCount);
    event.mRecordID = recordID;
    event.mAttribs = attribs;
    event.mCategory = category;
    return event;
}

bool EventModel::unpack(const uint8_t *bytes, uint16_t byteCount)
{
    // Set first, so that each early return below leaves the record marked as overran; the end of
    // either format's branch sets the final value. Fields read before such a return keep their
    // values.
    mOverran = true;
    if (!bytes || byteCount < kFixedSize)
        return false;
    // The two start bytes alone decide; the end bytes are not looked at. An all-day event is
    // placed at noon, and noon GMT falls on the same date in any zone less than twelve hours away.
    mAllDay = bytes[0] == kUntimed && bytes[1] == kUntimed;
    const QTime startTime = mAllDay ? QTime(12, 0) : QTime(bytes[0], bytes[1]);
    const QTime endTime = mAllDay ? QTime(12, 0) : QTime(bytes[2], bytes[3]);
    const uint16_t word = PIMReadBE16(bytes + 4);
    const QDate day = PalmDateFromPackedDate(word, 0, 0, 0, gmt()).date();
    const uint8_t flags = bytes[6];
    qsizetype at = kFixedSize;

    mHasAlarm = false;
    if (flags & kAlarmFlag) {
        if (at + kAlarmSize > byteCount)
            return false;
        // The flag may be set with 0xFFFF as advance and unit: that counts as no alarm, yet the
        // two bytes are still stepped over.
        if (PIMReadBE16(bytes + at) != 0xFFFF) {
            mAlarmAdvance = bytes[at];
            mAlarmAdvanceUnit = bytes[at + 1];
            mHasAlarm = true;
        }
        at += kAlarmSize;
    }
    uint16_t repeatEnd = kPalmNoDate;
    const bool repeats = flags & kRepeatFlag;
    if (repeats) {
        if (at + kRepeatSize > byteCount)
            return false;
        // Byte 1 and bytes 6 and 7 of this section are not read; packPalmData() writes them as
        // zero.
        mRepeatType = bytes[at];
        repeatEnd = PIMReadBE16(bytes + at + 2);
        mRepeatFrequency = bytes[at + 4];
        mRepeatsOn = bytes[at + 5];
        at += kRepeatSize;
    }
    mExceptions.reset();
    if (flags & kExceptionsFlag) {
        if (at + 2 > byteCount)
            return false;
        const uint16_t count = PIMReadBE16(bytes + at);
        at += 2;
        // The list is measured before it is read: a count of 3 needs 6 more bytes. The sum is made
        // in qsizetype, so a large 16-bit count cannot wrap.
        if (at + 2 * qsizetype(count) > byteCount)
            return false;
        // A count of 0 leaves the exceptions unset, the same as a record without the flag.
        if (count > 0) {
            QList<QDateTime> exceptions;
            for (uint16_t i = 0; i < count; ++i, at += 2)
                exceptions << PalmDateFromPackedDate(PIMReadBE16(bytes + at), 0, 0, 0, defaultZone());
            mExceptions = exceptions;
        } else {
            at += 0;
        }
    }
    // at moves on with each string, so title, note and, further down, location must be read in
    // this order.
    if ((flags & kDescriptionFlag) && !PIMReadRecordString(bytes, byteCount, at, mTitle))
        return false;
    if ((flags & kNoteFlag) && !PIMReadRecordString(bytes, byteCount, at, mNote))
        return false;

    // A Date Book record ends here. It has no zone of its own, so timed events take the default
    // zone and all-day ones GMT.
    if (!mEvents) {
        mTimeZone = mAllDay ? gmt() : defaultZone();
        mStartDate = KxCalendarDateExtensions::dateInZone(day, startTime, mTimeZone);
        mEndDate = KxCalendarDateExtensions::dateInZone(day, endTime, mTimeZone);
        if (repeats) {
            mRepeatStartDate = mStartDate;
            // The last second of the end day in local time, held in GMT: two hours ahead of GMT,
            // an end on 30 June becomes 30 June 21:59:59, and packPalmData() adds the offset back
            // to find the day.
            if (repeatEnd != kPalmNoDate)
                mRepeatEndDate = PalmDateFromPackedDate(repeatEnd, 23, 59, 59, defaultZone()).toTimeZone(gmt());
        }
        mOverran = false;
        return true;
    }

    if (repeats) {
        mRepeatStartDate = KxCalendarDateExtensions::dateInZone(day, startTime, defaultZone());
        if (repeatEnd != kPalmNoDate) {
            // An all-day repeat ends at noon GMT instead, and packing adds no offset to it.
            mRepeatEndDate = mAllDay ? PalmDateFromPackedDate(repeatEnd, 12, 0, 0, gmt())
                                     : PalmDateFromPackedDate(repeatEnd, 23, 59, 59, defaultZone()).toTimeZone(gmt());
        }
    }
    if ((flags & kLocationFlag) && !PIMReadRecordString(bytes, byteCount, at, mLocation))
        return false;
    QByteArray kept;
    bool blobCutShort = false;
    // A blob is read only where its header and at least one more byte remain; a shorter rest is
    // ignored.
    while (byteCount - at >= kBlobHeaderSize + 1) {
        const uint32_t id = qFromBigEndian<uint32_t>(bytes + at);
        const uint16_t size = PIMReadBE16(bytes + at + 4);
        // A size that reaches past the record ends the loop without failing the record, and the
        // blobs before it are kept.
        if (at + kBlobHeaderSize + size > byteCount)
            break;
        const uint8_t *data = bytes + at + kBlobHeaderSize;
        // The zone blob is not copied into kept: packPalmData() writes one from mTimeZone, and the
        // record could otherwise hold two. If it cannot be read the loop still goes on, and the
        // failure is reported at the end.
        if (id == kTimeZoneBlobID) {
            if (useTimeZone() && !readTimeZoneBlob(data, size, day, startTime))
                blobCutShort = true;
        } else {
            kept.append(reinterpret_cast<const char *>(bytes + at), kBlobHeaderSize + size);
        }
        at += kBlobHeaderSize + size;
    }
    mBlobs = kept;
    // Overrides a zone read from the blob.
    if (mAllDay)
        mTimeZone = gmt();
    // mTimeZone itself stays invalid when the record gave no zone, so packing adds no zone blob.
    const QTimeZone zone = mTimeZone.isValid() ? mTimeZone : defaultZone();
    mStartDate = KxCalendarDateExtensions::dateInZone(day, startTime, zone);
    mEndDate = KxCalendarDateExtensions::dateInZone(day, endTime, zone);
    // The record stores one date, so an end time before the start means the next day: 22:00 to
    // 01:00 lasts three hours.
    if (endTime < startTime)
        mEndDate = mEndDate.addDays(1);
    mOverran = blobCutShort;
    return !blobCutShort;
}

QByteArray EventModel::packPalmData() const
{
    QByteArray out;
    // The record holds wall-clock hours: those of its own zone field where
    // the format has one, the handheld's local time otherwise, whatever zone
    // the dates came in.
    const bool ownZone = mEvents && mTimeZone.isValid() && useTimeZone();
    const QTimeZone wallClock = ownZone ? mTimeZone : defaultZone();
    // All-day dates are not moved to another zone, which could change their day.
    const QDateTime start = mAllDay || !mStartDate.isValid() ? mStartDate : mStartDate.toTimeZone(wallClock);
    const QDateTime end = mAllDay || !mEndDate.isValid() ? mEndDate : mEndDate.toTimeZone(wallClock);
    if (mAllDay) {
        out.append(4, char(kUntimed));
    } else {
        out += char(start.time().hour());
        out += char(start.time().minute());
        out += char(end.time().hour());
        out += char(end.time().minute());
    }
    // Only the start's date is written; unpack() works out the end's from the two times.
    appendBE16(out, PalmPackedDate(start));
    // Set without a condition because a title is always written, as a single space when it is
    // empty.
    uint8_t flags = kDescriptionFlag;
    if (mHasAlarm)
        flags |= kAlarmFlag;
    if (mRepeatStartDate.isValid())
        flags |= kRepeatFlag;
    if (!mNote.isEmpty())
        flags |= kNoteFlag;
    // An empty list still sets the flag and writes a count of 0.
    if (mExceptions)
        flags |= kExceptionsFlag;
    if (mEvents && !mLocation.isEmpty())
        flags |= kLocationFlag;
    out += char(flags);
    out += '\0';
    if (mHasAlarm) {
        out += char(mAlarmAdvance);
        out += char(mAlarmAdvanceUnit);
    }
    if (mRepeatStartDate.isValid()) {
        out += char(mRepeatType & 0xFF);
        out += '\0';
        uint16_t end = kPalmNoDate;
        if (mRepeatEndDate.isValid()) {
            QDateTime day = mRepeatEndDate;
            if (!(mEvents && mAllDay))
                day = day.addSecs(defaultZone().offsetFromUtc(mRepeatEndDate));
            end = PalmPackedDate(day);
        }
        appendBE16(out, end);
        out += char(mRepeatFrequency);
        out += char(mRepeatsOn);
        out += '\0';
        out += '\0';
    }
    if (mExceptions) {
        // A copy is sorted, as the method is const; the record gets its exceptions in ascending
        // order whatever order they came in.
        QList<QDateTime> sorted = *mExceptions;
        std::sort(sorted.begin(), sorted.end());
        appendBE16(out, uint16_t(sorted.size()));
        for (const QDateTime &date : sorted)
            appendBE16(out, PalmPackedDate(date));
    }
    PIMAppendRecordString(out, mTitle.isEmpty() ? QStringLiteral(" ") : mTitle);
    if (flags & kNoteFlag)
        PIMAppendRecordString(out, mNote);
    if (flags & kLocationFlag)
        PIMAppendRecordString(out, mLocation);
    if (mEvents) {
        // The zone blob goes first, then the kept blobs with their headers as they were read.
        if (mTimeZone.isValid() && useTimeZone())
            out += timeZoneBlob();
        out += mBlobs;
    }
    return out;
}

// Empty texts, invalid dates and unset exceptions get no key, and fromDictionary() leaves a field
// without a key at its default.
QVariantMap EventModel::dictionary() const
{
    QVariantMap d;
    d.insert(kRecordID, mRecordID);
    d.insert(kCategoryID, mCategory);
    d.insert(kPrivateRecord, privateRecord());
    if (!mTitle.isEmpty())
        d.insert(kDescription, mTitle);
    if (mStartDate.isValid())
        d.insert(kStartDate, mStartDate);
    if (mEndDate.isValid())
        d.insert(kEndDate, mEndDate);
    if (!mNote.isEmpty())
        d.insert(kNote, mNote);
    if (!mLocation.isEmpty())
        d.insert(kLocation, mLocation);
    if (mExceptions) {
        QVariantList exceptions;
        for (const QDateTime &date : *mExceptions)
            exceptions << date;
        d.insert(kExceptions, exceptions);
    }
    if (mTimeZone.isValid())
        d.insert(kTimeZone, QVariant::fromValue(mTimeZone));
    if (mAllDay)
        d.insert(kAllDay, true);
    d.insert(kHasAlarm, mHasAlarm);
    if (mHasAlarm) {
        d.insert(kAlarmAdvance, mAlarmAdvance);
        d.insert(kAlarmAdvanceUnit, mAlarmAdvanceUnit);
    }
    if (mRepeatStartDate.isValid()) {
        d.insert(kRepeatStart, mRepeatStartDate);
        d.insert(kRepeatFrequency, mRepeatFrequency);
        if (mRepeatEndDate.isValid())
            d.insert(kRepeatEnd, mRepeatEndDate);
        d.insert(kRepeatType, mRepeatType);
        // A type beyond the table keeps its number but gets no words.
        if (mRepeatType < kRepeatTypeNames.size())
            d.insert(kRepeatTypeWords, QString::fromLatin1(kRepeatTypeNames[mRepeatType]));
        // Bit 0 is Sunday: a mask of 10 gives "Monday, Wednesday".
        if (mRepeatType == RepeatWeekly) {
            QStringList days;
            for (int bit = 0; bit < 7; ++bit) {
                if (mRepeatsOn & (1 << bit))
                    days << QString::fromLatin1(kWeekdayNames[size_t(bit)]);
            }
            d.insert(kRepeatOnWords, days.join(QStringLiteral(", ")));
        }
        d.insert(kRepeatOn, mRepeatsOn);
    }
    return d;
}

EventModel EventModel::fromDictionary(const QVariantMap &d)
{
    EventModel event;
    if (d.contains(kRecordID))
        event.mRecordID = d.value(kRecordID).toUInt();
    if (d.contains(kCategoryID))
        event.mCategory = int16_t(d.value(kCategoryID).toInt());
    if (d.contains(kPrivateRecord))
        event.setPrivateRecord(d.value(kPrivateRecord).toBool());
    if (d.contains(kDescription))
        event.mTitle = d.value(kDescription).toString();
    if (d.contains(kStartDate))
        event.mStartDate = d.value(kStartDate).toDateTime();
    if (d.contains(kEndDate))
        event.mEndDate = d.value(kEndDate).toDateTime();
    if (d.contains(kNote))
        event.mNote = d.value(kNote).toString();
    if (d.contains(kLocation))
        event.mLocation = d.value(kLocation).toString();
    if (d.contains(kExceptions)) {
        QList<QDateTime> exceptions;
        for (const QVariant &date : d.value(kExceptions).toList())
            exceptions << date.toDateTime();
        event.mExceptions = exceptions;
    }
    if (d.contains(kTimeZone))
        event.mTimeZone = d.value(kTimeZone).value<QTimeZone>();
    if (d.contains(kAllDay))
        event.mAllDay = d.value(kAllDay).toBool();
    // With the alarm off, advance and unit become 0 whatever the dictionary holds for them.
    if (d.contains(kHasAlarm)) {
        event.mHasAlarm = d.value(kHasAlarm).toBool();
        event.mAlarmAdvance = event.mHasAlarm ? uint8_t(d.value(kAlarmAdvance, 0).toUInt()) : 0;
        event.mAlarmAdvanceUnit = event.mHasAlarm ? uint8_t(d.value(kAlarmAdvanceUnit, 0).toUInt()) : 0;
    }
    // Without a start the other repeat keys are ignored, as packPalmData() writes a repeat section
    // only for a valid start.
    if (d.contains(kRepeatStart)) {
        event.mRepeatStartDate = d.value(kRepeatStart).toDateTime();
        if (d.contains(kRepeatFrequency))
            event.mRepeatFrequency = uint8_t(d.value(kRepeatFrequency).toUInt());
        if (d.contains(kRepeatEnd))
            event.mRepeatEndDate = d.value(kRepeatEnd).toDateTime();
        if (d.contains(kRepeatType))
            event.mRepeatType = uint16_t(d.value(kRepeatType).toUInt());
        if (d.contains(kRepeatOn))
            event.mRepeatsOn = uint8_t(d.value(kRepeatOn).toUInt());
    }
    // CvPalmEventSync::updatedDeviceRecord() adds this key; dictionary() does not.
    if (d.contains(kBlobs))
        event.mBlobs = d.value(kBlobs).toByteArray();
    return event;
}
