/*
 * Translates a handheld task between its packed bytes, the members of TaskModel and the
 * device-record dictionary. mTasks selects one of two byte layouts and must be set before bytes
 * are read or packed: To Do has a short head and two strings, Tasks a flag byte that says which
 * blocks follow. Both readers walk the record with a running offset, and packPalmData() writes the
 * fields in the order they are read. dictionary() and fromDictionary() meet through shared keys,
 * where a missing key stands for an absent field and leaves the default in place.
 */
#include "TaskModel.h"

#include "Clock.h"
#include "KxCalendarDateExtensions.h"
#include "PIMBigEndianMutableData.h"
#include "PIMRecordStrings.h"
#include "PalmPackedDate.h"

#include <QDebug>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cstdio>

using namespace TaskKeys;

namespace {

// Two bytes of due date, then one that holds the completed bit and the priority.
constexpr int kToDoHeadSize = 3;
// The flags, two bytes that are passed over, the state byte and a two-byte priority.
constexpr int kTasksHeadSize = 6;
// Hour, minute and a two-byte count of days before.
constexpr int kAlarmBlockSize = 4;
// Start 2, type 1, unread 1, end 2, frequency 1, repeat days 1, unread 2.
constexpr int kRepeatBlockSize = 10;
// Space reserved ahead, not a limit: a longer record makes the buffer grow.
constexpr int kInitialCapacity = 5000;

// Bits of the Tasks flag byte, one for each optional part; the parts follow the head in order from
// the highest of these bits to the lowest.
constexpr uint8_t kDueDateFlag = 0x80;
constexpr uint8_t kCompletionDateFlag = 0x40;
constexpr uint8_t kAlarmFlag = 0x20;
constexpr uint8_t kRepeatFlag = 0x10;
constexpr uint8_t kDescriptionFlag = 0x08;
constexpr uint8_t kNoteFlag = 0x04;

// To Do keeps completion in the top bit of the priority byte: a completed task of priority 3 is
// 0x83, and masking with 0x7F gives back the 3.
constexpr uint8_t kToDoCompleted = 0x80;
// Values of the one Tasks state byte, so completed and repeating after completion exclude each
// other in the packed record.
constexpr uint8_t kStateCompleted = 1;
constexpr uint8_t kStateRepeatsAfterCompletion = 2;

// Indexed by RepeatType, so the order must follow that enum.
const std::array<const char *, 6> kRepeatTypeNames{"None", "Daily", "Weekly", "Monthly by day", "Monthly by date",
                                                   "Yearly"};
// Indexed by bit number in mRepeatsOn, so the order must not change.
const std::array<const char *, 7> kWeekdayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
                                                "Saturday"};

QDateTime localMidnight(uint16_t word)
{
    return PalmDateFromPackedDate(word, 0, 0, 0, Kx::localTimeZone());
}

} // namespace

TaskAlarmTime TaskScanAlarmTime(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    TaskAlarmTime time;
    // For "9 30" this scan stores the 9 and then stops at the missing colon. The reset drops such
    // a partial result before the second pattern, which reads 9 and 30.
    if (std::sscanf(bytes.constData(), "%d:%d", &time.hour, &time.minute) < 2) {
        time = {};
        std::sscanf(bytes.constData(), "%d%d", &time.hour, &time.minute);
    }
    return time;
}

// The format goes in first because unpackPalmData() chooses the layout by it. A record cut short
// still comes back as a model, so the caller has to ask overran().
TaskModel TaskModel::fromPalmData(Format format, const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                  uint8_t attribs, int16_t category)
{
    TaskModel task;
    task.mTasks = format;
    task.unpackPalmData(bytes, byteCount);
    task.mRecordID = recordID;
    task.mAttribs = attribs;
    task.mCategory = category;
    return task;
}

TaskModel TaskModel::fromPalmToDoData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                      int16_t category)
{
    return fromPalmData(ToDoFormat, bytes, byteCount, recordID, attribs, category);
}

TaskModel TaskModel::fromPalmTaskData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                      int16_t category)
{
    return fromPalmData(TasksFormat, bytes, byteCount, recordID, attribs, category);
}

// Parts that the record does not hold leave their members as they were, so decoding should start
// from a fresh model, as it does in fromPalmData().
bool TaskModel::unpackPalmData(const uint8_t *bytes, uint16_t byteCount)
{
    mOverran = !(mTasks == TasksFormat ? unpackTasks(bytes, byteCount) : unpackToDo(bytes, byteCount));
    return !mOverran;
}

bool TaskModel::unpackToDo(const uint8_t *bytes, uint16_t byteCount)
{
    // The head plus one byte, so that the look at the description's first byte below stays inside
    // the record.
    if (byteCount < kToDoHeadSize + 1)
        return false;
    const uint16_t due = PIMReadBE16(bytes);
    mDate = due == kNoDate ? QDateTime() : localMidnight(due);
    mCompleted = bytes[2] & kToDoCompleted;
    mPriority = bytes[2] & 0x7F;
    qsizetype at = kToDoHeadSize;
    if (bytes[at] != 0) {
        if (!PIMReadRecordString(bytes, byteCount, at, mDescription))
            return false;
    } else {
        ++at;
    }
    // The note needs a byte as well, even if only the zero of an empty one; a record that stops
    // right after its description counts as cut short.
    if (at >= byteCount)
        return false;
    if (bytes[at] != 0)
        return PIMReadRecordString(bytes, byteCount, at, mNote);
    return true;
}

bool TaskModel::unpackTasks(const uint8_t *bytes, uint16_t byteCount)
{
    if (byteCount < kTasksHeadSize)
        return false;
    const uint8_t flags = bytes[0];
    mCompleted = bytes[3] == kStateCompleted;
    mTasksRepeatAfterCompleted = bytes[3] == kStateRepeatsAfterCompletion;
    mPriority = PIMReadBE16(bytes + 4);
    qsizetype at = kTasksHeadSize;
    // Tells whether that many bytes are left after the offset. Each block is tested whole before
    // it is read, so one that is cut short sets none of its members.
    const auto fits = [&](qsizetype size) { return size <= byteCount - at; };

    if (flags & kDueDateFlag) {
        if (!fits(2))
            return false;
        // Noon UTC here, but local midnight in the To Do format. The trigger duration of a task's
        // alarm is counted from this noon.
        mDate = PalmDateFromPackedDate(PIMReadBE16(bytes + at), 12, 0, 0, QTimeZone::utc());
        at += 2;
    }
    if (flags & kCompletionDateFlag) {
        if (!fits(2))
            return false;
        mCompletionDate = localMidnight(PIMReadBE16(bytes + at));
        at += 2;
    }
    if (flags & kAlarmFlag) {
        if (!fits(kAlarmBlockSize))
            return false;
        mHasAlarm = true;
        mAlarmHour = bytes[at];
        mAlarmMinute = bytes[at + 1];
        mAlarmDaysBefore = PIMReadBE16(bytes + at + 2);
        at += kAlarmBlockSize;
    }
    if (flags & kRepeatFlag) {
        if (!fits(kRepeatBlockSize))
            return false;
        mRepeatStartDate = localMidnight(PIMReadBE16(bytes + at));
        mRepeatType = bytes[at + 2];
        const uint16_t end = PIMReadBE16(bytes + at + 4);
        mRepeatEndDate = end == kNoDate ? QDateTime() : localMidnight(end);
        mRepeatFrequency = bytes[at + 6];
        mRepeatsOn = bytes[at + 7];
        at += kRepeatBlockSize;
    }
    // A description cut short ends the decoding, since the note's start is then unknown.
    if ((flags & kDescriptionFlag) && !PIMReadRecordString(bytes, byteCount, at, mDescription))
        return false;
    if ((flags & kNoteFlag) && !PIMReadRecordString(bytes, byteCount, at, mNote))
        return false;
    return true;
}

QByteArray TaskModel::packPalmData() const
{
    QByteArray out;
    out.reserve(kInitialCapacity);
    // The writer and the direct appends fill the same buffer, so the order of the statements is
    // the order of the bytes and has to match the unpack methods.
    PIMBigEndianMutableData writer(out);
    if (mTasks != TasksFormat) {
        writer.appendInt(DateType{mDate.isValid() ? PalmPackedDate(mDate) : kNoDate});
        out += char((mPriority & 0xFF) + (mCompleted ? kToDoCompleted : 0));
        // Both strings are written even when empty, because this layout has no flags to mark one
        // as absent.
        PIMAppendRecordString(out, mDescription);
        PIMAppendRecordString(out, mNote);
        return out;
    }

    // Goes through completionDate(), so a completed task without a stored date is packed with its
    // due date.
    const QDateTime completion = completionDate();
    // The flags are settled before a byte is written and then steer the parts below, so that a
    // part is present exactly when its bit is set.
    uint8_t flags = 0;
    if (mDate.isValid())
        flags |= kDueDateFlag;
    if (completion.isValid())
        flags |= kCompletionDateFlag;
    if (mHasAlarm)
        flags |= kAlarmFlag;
    if (mRepeatStartDate.isValid())
        flags |= kRepeatFlag;
    if (!mDescription.isEmpty())
        flags |= kDescriptionFlag;
    if (!mNote.isEmpty())
        flags |= kNoteFlag;
    out += char(flags);
    out += '\0';
    out += '\0';
    out += char(mCompleted ? kStateCompleted : mTasksRepeatAfterCompleted ? kStateRepeatsAfterCompletion : 0);
    writer.appendInt(mPriority);
    if (flags & kDueDateFlag)
        writer.appendInt(DateType{PalmPackedDate(mDate)});
    if (flags & kCompletionDateFlag) {
        // The completion day as the user sees it here: a date read from the
        // handheld is local midnight, one from the desktop is often GMT.
        writer.appendInt(DateType{PalmPackedDate(completion.toTimeZone(Kx::localTimeZone()))});
    }
    if (flags & kAlarmFlag) {
        out += char(mAlarmHour);
        out += char(mAlarmMinute);
        writer.appendInt(mAlarmDaysBefore);
    }
    // A valid start date alone decides that there is a repeat block, whatever the type.
    if (flags & kRepeatFlag) {
        writer.appendInt(DateType{PalmPackedDate(mRepeatStartDate)});
        out += char(uint8_t(mRepeatType));
        out += '\0';
        writer.appendInt(DateType{mRepeatEndDate.isValid() ? PalmPackedDate(mRepeatEndDate) : kNoDate});
        out += char(mRepeatFrequency);
        out += char(mRepeatsOn);
        out += '\0';
        out += '\0';
    }
    if (flags & kDescriptionFlag)
        PIMAppendRecordString(out, mDescription);
    if (flags & kNoteFlag)
        PIMAppendRecordString(out, mNote);
    return out;
}

// A stored date wins even when the task is not marked completed.
QDateTime TaskModel::completionDate() const
{
    if (mCompletionDate.isValid())
        return mCompletionDate;
    return mCompleted ? mDate : QDateTime();
}

QVariantMap TaskModel::dictionary() const
{
    QVariantMap d;
    // These five keys are present for every task; the later ones appear only when their field
    // holds something.
    d.insert(kRecordID, mRecordID);
    d.insert(kCategoryID, mCategory);
    d.insert(kPriority, mPriority);
    d.insert(kCompleted, mCompleted);
    d.insert(kPrivateRecord, privateRecord());
    if (mDate.isValid())
        d.insert(kDueDate, mDate);
    const QDateTime completion = completionDate();
    if (completion.isValid())
        d.insert(kCompletionDate, completion);
    if (!mDescription.isEmpty())
        d.insert(kDescription, mDescription);
    if (!mNote.isEmpty())
        d.insert(kNote, mNote);
    if (mHasAlarm) {
        // Hour 9 and minute 5 give "9:05", which TaskScanAlarmTime() reads back as 9 and 5.
        d.insert(kAlarmTime, QString::asprintf("%d:%02d", mAlarmHour, mAlarmMinute));
        d.insert(kAlarmDaysBefore, mAlarmDaysBefore);
    }
    if (mRepeatStartDate.isValid()) {
        d.insert(kRepeatStart, mRepeatStartDate);
        d.insert(kRepeatFrequency, mRepeatFrequency);
        if (mTasksRepeatAfterCompleted)
            d.insert(kRepeatsAfterComplete, true);
        if (mRepeatEndDate.isValid())
            d.insert(kRepeatEnd, mRepeatEndDate);
        d.insert(kRepeatType, mRepeatType);
        // A type above 5 has no words, but its number is already in the dictionary and survives
        // the way back.
        if (mRepeatType < kRepeatTypeNames.size())
            d.insert(kRepeatTypeWords, QString::fromLatin1(kRepeatTypeNames[mRepeatType]));
        if (mRepeatType == RepeatWeekly) {
            QStringList days;
            // 0x22 has bits 1 and 5 set and gives "Monday, Friday"; no bits give an empty text.
            for (size_t bit = 0; bit < kWeekdayNames.size(); ++bit) {
                if (mRepeatsOn & (1u << bit))
                    days << QString::fromLatin1(kWeekdayNames[bit]);
            }
            d.insert(kRepeatOnWords, days.join(QStringLiteral(", ")));
        }
        d.insert(kRepeatOn, mRepeatsOn);
    }
    return d;
}

QString TaskModel::description() const
{
    QString text;
    // The temporary QDebug has written everything to the text by the end of this statement, so the
    // text is complete when it is returned.
    QDebug(&text).nospace() << dictionary();
    return text;
}

// The two "Words" keys are not read back: the repeat type and days come from their numbers, so
// changing only the words has no effect.
TaskModel TaskModel::fromDictionary(const QVariantMap &d)
{
    TaskModel task;
    if (d.contains(kRecordID))
        task.mRecordID = d.value(kRecordID).toUInt();
    if (d.contains(kCategoryID))
        task.mCategory = int16_t(d.value(kCategoryID).toInt());
    if (d.contains(kPriority))
        task.mPriority = uint16_t(d.value(kPriority).toUInt());
    if (d.contains(kCompleted))
        task.mCompleted = d.value(kCompleted).toBool();
    if (d.contains(kPrivateRecord))
        task.setPrivateRecord(d.value(kPrivateRecord).toBool());
    if (d.contains(kDueDate))
        task.mDate = d.value(kDueDate).toDateTime();
    if (d.contains(kCompletionDate))
        task.mCompletionDate = d.value(kCompletionDate).toDateTime();
    if (d.contains(kDescription))
        task.mDescription = d.value(kDescription).toString();
    if (d.contains(kNote))
        task.mNote = d.value(kNote).toString();
    // The time is what makes an alarm; a count of days before without it is ignored.
    if (d.contains(kAlarmTime)) {
        task.mHasAlarm = true;
        // The hour, an optional ":", the minute; what does not scan stays 0.
        const TaskAlarmTime time = TaskScanAlarmTime(d.value(kAlarmTime).toString());
        task.mAlarmHour = uint8_t(time.hour);
        task.mAlarmMinute = uint8_t(time.minute);
        if (d.contains(kAlarmDaysBefore))
            task.mAlarmDaysBefore = uint16_t(d.value(kAlarmDaysBefore).toUInt());
    }
    // The start plays the same part for the repeat: without it the other repeat keys are skipped.
    if (d.contains(kRepeatStart)) {
        task.mRepeatStartDate = d.value(kRepeatStart).toDateTime();
        if (d.contains(kRepeatFrequency))
            task.mRepeatFrequency = uint8_t(d.value(kRepeatFrequency).toUInt());
        if (d.contains(kRepeatsAfterComplete))
            task.mTasksRepeatAfterCompleted = d.value(kRepeatsAfterComplete).toBool();
        if (d.contains(kRepeatEnd))
            task.mRepeatEndDate = d.value(kRepeatEnd).toDateTime();
        if (d.contains(kRepeatType))
            task.mRepeatType = uint16_t(d.value(kRepeatType).toUInt());
        if (d.contains(kRepeatOn))
            task.mRepeatsOn = uint8_t(d.value(kRepeatOn).toUInt());
    }
    return task;
}
