#pragma once

#include "PIMRecordIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// Keys of the device-record dictionary of a task.
namespace TaskKeys {
inline const QString kRecordID = QStringLiteral("Palm Record ID");
inline const QString kCategoryID = QStringLiteral("Category ID");
inline const QString kPriority = QStringLiteral("Task Priority");
inline const QString kCompleted = QStringLiteral("Task Completed");
inline const QString kPrivateRecord = QStringLiteral("Private Record");
inline const QString kDueDate = QStringLiteral("Task Due Date");
inline const QString kCompletionDate = QStringLiteral("Task Completion Date");
inline const QString kDescription = QStringLiteral("Task Description");
inline const QString kNote = QStringLiteral("Task Note");
inline const QString kAlarmTime = QStringLiteral("Task Alarm Time");
inline const QString kAlarmDaysBefore = QStringLiteral("Task Alarm Days Before");
inline const QString kRepeatStart = QStringLiteral("Task Repeat Start");
inline const QString kRepeatFrequency = QStringLiteral("Task Repeat Frequency");
inline const QString kRepeatsAfterComplete = QStringLiteral("Task Repeats after complete");
inline const QString kRepeatEnd = QStringLiteral("Task Repeat End");
inline const QString kRepeatType = QStringLiteral("Task Repeat Type");
inline const QString kRepeatTypeWords = QStringLiteral("Task Repeat Type Words");
inline const QString kRepeatOnWords = QStringLiteral("Task Repeat On Words");
inline const QString kRepeatOn = QStringLiteral("Task Repeat On");
} // namespace TaskKeys

// One task record of the handheld, in the classic To Do format ("ToDoDB")
// or the Tasks format ("TasksDB-PTod"): decoded from and packed to the
// handheld's bytes, and turned to and from the device-record dictionary the
// engine works with.
//
// Decoding never reads past the record's byte count: a head, block or string
// cut short marks the model overran() and keeps what was read before it;
// the engine must not let such a copy stand for the record.
class TaskModel : public PIMRecordIdentity
{
public:
    enum Format : char { ToDoFormat = 0, TasksFormat = 1 };
    enum RepeatType : uint16_t {
        RepeatNone = 0,
        RepeatDaily = 1,
        RepeatWeekly = 2,
        RepeatMonthlyByDay = 3,
        RepeatMonthlyByDate = 4,
        RepeatYearly = 5,
    };

    static constexpr uint16_t kNoDate = 0xFFFF;

    TaskModel() = default;
    static TaskModel fromPalmToDoData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                      int16_t category);
    static TaskModel fromPalmTaskData(const uint8_t *bytes, uint16_t byteCount, uint32_t recordID, uint8_t attribs,
                                      int16_t category);
    // Record ID, attributes and category start at 0; the format stays To Do
    // until setTasksDatabaseType().
    static TaskModel fromDictionary(const QVariantMap &dictionary);

    // False when the record ran out before its fields did.
    bool unpackPalmData(const uint8_t *bytes, uint16_t byteCount);
    QByteArray packPalmData() const;
    QVariantMap dictionary() const;
    QString description() const;
    bool overran() const { return mOverran; }

    char tasksDatabaseType() const { return mTasks; }
    void setTasksDatabaseType(char type) { mTasks = type == TasksFormat ? TasksFormat : ToDoFormat; }

    QString title() const { return mDescription; }
    void setTitle(const QString &title) { mDescription = title; }
    QString note() const { return mNote; }
    void setNote(const QString &note) { mNote = note; }
    const QDateTime &dueDate() const { return mDate; }
    void setDueDate(const QDateTime &date) { mDate = date; }
    // The stored completion date; without one, the due date of a completed
    // task.
    QDateTime completionDate() const;
    void setCompletionDate(const QDateTime &date) { mCompletionDate = date; }

    uint16_t priority() const { return mPriority; }
    void setPriority(uint16_t priority) { mPriority = priority; }
    bool completed() const { return mCompleted; }
    void setCompleted(bool completed) { mCompleted = completed; }
    bool hasAlarm() const { return mHasAlarm; }
    void setHasAlarm(bool hasAlarm) { mHasAlarm = hasAlarm; }
    uint8_t alarmHour() const { return mAlarmHour; }
    void setAlarmHour(uint8_t hour) { mAlarmHour = hour; }
    uint8_t alarmMinute() const { return mAlarmMinute; }
    void setAlarmMinute(uint8_t minute) { mAlarmMinute = minute; }
    uint16_t alarmDaysBefore() const { return mAlarmDaysBefore; }
    void setAlarmDaysBefore(uint16_t days) { mAlarmDaysBefore = days; }


    // An invalid start: the task does not repeat; an invalid end: no end.
    const QDateTime &repeatStartDate() const { return mRepeatStartDate; }
    void setRepeatStartDate(const QDateTime &date) { mRepeatStartDate = date; }
    const QDateTime &repeatEndDate() const { return mRepeatEndDate; }
    void setRepeatEndDate(const QDateTime &date) { mRepeatEndDate = date; }
    uint16_t repeatType() const { return mRepeatType; }
    void setRepeatType(uint16_t type) { mRepeatType = type; }
    uint8_t repeatFrequency() const { return mRepeatFrequency; }
    void setRepeatFrequency(uint8_t frequency) { mRepeatFrequency = frequency; }
    // Weekly: bit 0 Sunday to bit 6 Saturday; monthly by day: week * 7 +
    // weekday, week 4 the last.
    uint8_t repeatsOn() const { return mRepeatsOn; }
    void setRepeatsOn(uint8_t repeatsOn) { mRepeatsOn = repeatsOn; }
    bool repeatsAfterCompletion() const { return mTasksRepeatAfterCompleted; }
    void setRepeatsAfterCompletion(bool afterCompletion) { mTasksRepeatAfterCompleted = afterCompletion; }

private:
    static TaskModel fromPalmData(Format format, const uint8_t *bytes, uint16_t byteCount, uint32_t recordID,
                                  uint8_t attribs, int16_t category);
    bool unpackToDo(const uint8_t *bytes, uint16_t byteCount);
    bool unpackTasks(const uint8_t *bytes, uint16_t byteCount);

    char mTasks = ToDoFormat;
    QDateTime mDate;
    QDateTime mCompletionDate;
    QString mDescription;
    QString mNote;
    uint16_t mPriority = 0;
    bool mCompleted = false;
    bool mHasAlarm = false;
    uint8_t mAlarmHour = 0;
    uint8_t mAlarmMinute = 0;
    uint16_t mAlarmDaysBefore = 0;
    QDateTime mRepeatStartDate;
    QDateTime mRepeatEndDate;
    uint16_t mRepeatType = RepeatNone;
    uint8_t mRepeatFrequency = 0;
    uint8_t mRepeatsOn = 0;
    bool mTasksRepeatAfterCompleted = false;
    bool mOverran = false;
};

// The hour and minute of an alarm time text: the first integer, an optional
// ":", the second; what does not scan is 0.
struct TaskAlarmTime {
    int hour = 0;
    int minute = 0;
};
TaskAlarmTime TaskScanAlarmTime(const QString &text);
