/*
 * Translates tasks, their alarms and their repeats between the keys of the sync records and the
 * keys of the handheld, in both directions. Plain fields, alarms and recurrences go through
 * separate calls that return new values; only fixed tables built on first use outlive a call. The
 * recurrence code is written once against a RepeatForm that supplies the device's key names, and
 * the task versions pass taskRepeatForm(). The two directions mirror each other: an end sent out a
 * day late comes back a day earlier, and a count is turned back into an estimated end. Accepted
 * records are trimmed to one alarm, recurrence and calendar, with identifiers noted beside them.
 */
#include "TaskConversion.h"

#include "CalendarRecurrenceProjection.h"
#include "Clock.h"
#include "CvSyncConstants.h"
#include "KxCalendarDateExtensions.h"
#include "KxSystemVersion.h"
#include "TaskModel.h"

#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cmath>

using namespace TaskKeys;
namespace Dates = KxCalendarDateExtensions;

namespace TaskConversion {

namespace {

constexpr int kSecondsPerDay = 86400;
// "Repeat on" values 28 to 34 mean the last Sunday to the last Saturday of a month: 28 plus the
// weekday, 0 for Sunday. Values 0 to 27 hold the first four weeks in the same way.
constexpr int kLastWeekFirstRepeatOn = 28;
constexpr int kLastWeekLastRepeatOn = 34;
constexpr int kMonthsInYear = 12;


// Looks up a single name through the list helper and takes the first answer, so the helper must
// return at least one entry. Callers treat a negative number as a name without a weekday.
int dayNumber(const QString &name)
{
    const QList<int> numbers = dayNumbersFromDayNames({name});
    return numbers.first();
}

// The major, minor and bug-fix release of the system version, from its
// digits.
struct SystemVersion {
    int major, minor, bugFix;
};

// Reads the version as one decimal digit per four bits, the major release taking two of them:
// 0x1052 becomes 10, 5 and 2.
SystemVersion systemVersion()
{
    const uint32_t v = KxSystemVersion();
    return {int((v >> 12) & 0xF) * 10 + int((v >> 8) & 0xF), int((v >> 4) & 0xF), int(v & 0xF)};
}

// Takes the calendar day as given and sets it at 00:00 in the local zone. No instant is converted,
// so the day number cannot shift, whatever zone the caller read it in.
QDateTime localMidnight(const QDate &day)
{
    return QDateTime(day, QTime(0, 0), Kx::localTimeZone());
}

// "Task Repeat On" of the k-th weekday w of a month.
int monthlyRepeatOn(int k, int w)
{
    // Weeks 1 to 4 take seven values each: the second Tuesday (k 2, w 2) is 7 + 2 = 9. A fifth
    // week is stored as the last one, so k 5 or -1 with Tuesday gives 30. Other ordinals give 0.
    if (k >= 1 && k <= 4)
        return (k - 1) * 7 + w;
    if (k == -1 || k == 5)
        return kLastWeekFirstRepeatOn + w;
    return 0;
}

// The k-th weekday w (0 Sunday) of the month, -1 the last, at 00:00 GMT.
QDateTime weekdayOfMonth(int year, int month, int k, int w)
{
    const QDate first(year, month, 1);
    const int firstWeekday = first.dayOfWeek() % 7;
    // Steps from the 1st to the first wanted weekday; adding 7 keeps the remainder from going
    // negative. March 2024 begins on a Friday (5), so for Tuesday (2) the step is (2 - 5 + 7) % 7
    // = 4 days, to the 5th.
    QDate day = first.addDays((w - firstWeekday + 7) % 7);
    if (k == -1) {
        // Moves on by weeks while the next one is still in the month: from 5 March 2024 to the
        // 12th, 19th and 26th, stopping because 2 April is outside.
        while (day.addDays(7).month() == month)
            day = day.addDays(7);
    } else if (k > 1) {
        day = day.addDays(7 * (k - 1));
    }
    return QDateTime(day, QTime(0, 0), QTimeZone::utc());
}

QVariantList integerList(std::initializer_list<int> values)
{
    QVariantList out;
    for (int v : values)
        out << v;
    return out;
}

} // namespace

// Pairs each sync key (first) with its device key (second). The list is built on the first call
// and not deleted, so the returned reference stays valid for the whole run. A pair alone does not
// make syncTaskFields copy a field; the device key also needs a branch there.
const QList<QPair<QString, QString>> &taskDataMap()
{
    static const auto *map = new QList<QPair<QString, QString>>{
        {QString(CvCalendarSyncTaskDescription), kNote},
        {QString(CvCalendarSyncTaskDueDate), kDueDate},
        {QString(CvCalendarSyncTaskPriority), kPriority},
        {QString(CvCalendarSyncTaskStatus), kCompleted},
        {QString(CvCalendarSyncTaskSummary), kDescription},
        {QString(CvCalendarSyncTaskCompletionDate), kCompletionDate},
        {QString(CvCalendarSyncTaskClassification), kPrivateRecord},
        {QString(CvCalendarSyncTaskCalendar), kCategoryID},
        {QString(CvCalendarSyncRelationshipAudioAlarms), QStringLiteral("Audio Alarms")},
        {QString(CvCalendarSyncRelationshipDisplayAlarms), QStringLiteral("Display Alarms")},
        {QString(CvCalendarSyncRelationshipMailAlarms), QStringLiteral("Mail Alarms")},
        {QString(CvCalendarSyncRelationshipDetachedTasks), QStringLiteral("Detached Task")},
        {QString(CvCalendarSyncRelationshipRecurrences), QStringLiteral("Recurrences")},
        {QString(CvCalendarSyncRelationshipMainTask), QStringLiteral("Main Task")},
    };
    return *map;
}

// True from 0x1050 (10.5.0) upwards, later systems included, not for 10.5 alone. It decides
// whether a recurrence is sent with a count.
bool runningUnderLeopard()
{
    return KxSystemVersion() > 0x104F;
}

// Compares major, then minor, then bug-fix release, and a lower part counts only when the parts
// above it are equal. So 10.6.0 passes although its bug-fix number is below 2, and 10.5.1 does
// not.
bool systemIsAtLeast1052()
{
    const SystemVersion v = systemVersion();
    if (v.major != 10)
        return v.major > 10;
    if (v.minor != 5)
        return v.minor > 5;
    return v.bugFix >= 2;
}

// Spreads the five handheld steps over the odd numbers 1, 3, 5, 7 and 9. A value that is no number
// or lies outside 1 to 5 gives nothing, and the caller then leaves the priority out.
std::optional<int> syncPriorityFromHandheld(const QVariant &priority)
{
    bool ok = false;
    const int value = priority.toInt(&ok);
    if (!ok || value < 1 || value > 5)
        return std::nullopt;
    return value * 2 - 1;
}

// Folds sync priorities back to five steps through a table indexed by the value: 1 and 2 give 1, 3
// and 4 give 2, 5 gives 3, 6 and 7 give 4. Anything else, including 8, 9, zero and a missing
// value, gives 5. Each number made by syncPriorityFromHandheld returns to the step it came from,
// for example 4 to 7 to 4.
int handheldPriorityFromSync(const QVariant &priority)
{
    bool ok = false;
    const int value = priority.toInt(&ok);
    // 5 stands alone on the handheld's middle step.
    constexpr std::array<int, 8> kHandheldPriority{5, 1, 1, 2, 2, 3, 4, 4};
    if (!ok || value < 1 || value >= int(kHandheldPriority.size()))
        return 5;
    return kHandheldPriority.at(size_t(value));
}

// Walks taskDataMap() and converts the fields the device record holds. Device keys without a
// branch below, such as the category and the alarm lists, are not copied, so a new pair in the map
// has no effect here until it gets one.
QVariantMap syncTaskFields(const QVariantMap &device)
{
    QVariantMap task;
    for (const auto &[syncKey, deviceKey] : taskDataMap()) {
        if (!device.contains(deviceKey))
            continue;
        const QVariant value = device.value(deviceKey);
        if (deviceKey == kDueDate) {
            task.insert(syncKey, value);
            // The flag travels with the due date, marking it as a day without a time.
            task.insert(QString(CvCalendarSyncTaskDueDateIsDateOnly), true);
        } else if (deviceKey == kPriority) {
            if (const auto priority = syncPriorityFromHandheld(value))
                task.insert(syncKey, *priority);
        } else if (deviceKey == kCompletionDate) {
            task.insert(syncKey, value);
        } else if (deviceKey == kCompleted) {
            task.insert(syncKey, value.toBool() ? QStringLiteral("completed") : QStringLiteral("none"));
        } else if (deviceKey == kPrivateRecord) {
            task.insert(syncKey, value.toBool() ? QString(CvCalendarSyncClassificationPrivate) : QString(CvCalendarSyncClassificationPublic));
        } else if (deviceKey == kDescription || deviceKey == kNote) {
            // An empty description or note is left out rather than sent as an empty string.
            if (!value.toString().isEmpty())
                task.insert(syncKey, value);
        }
    }
    return task;
}

// Builds the device fields from a sync task. Priority and completion are written even when the
// task lacks them, as 5 and false; dates, note and privacy appear only when their sync key is
// present. An empty note is therefore written, while an empty summary is not.
QVariantMap deviceTaskFields(const QVariantMap &task)
{
    QVariantMap device;
    if (task.contains(QString(CvCalendarSyncTaskDueDate)))
        device.insert(kDueDate, task.value(QString(CvCalendarSyncTaskDueDate)));
    if (task.contains(QString(CvCalendarSyncTaskCompletionDate)))
        device.insert(kCompletionDate, task.value(QString(CvCalendarSyncTaskCompletionDate)));
    device.insert(kPriority, handheldPriorityFromSync(task.value(QString(CvCalendarSyncTaskPriority))));
    device.insert(kCompleted, task.value(QString(CvCalendarSyncTaskStatus)).toString() == QLatin1String("completed"));
    if (task.contains(QString(CvCalendarSyncTaskDescription))) {
        QString note = task.value(QString(CvCalendarSyncTaskDescription)).toString();
        device.insert(kNote, note.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    }
    if (task.contains(QString(CvCalendarSyncTaskClassification)))
        device.insert(kPrivateRecord,
                      task.value(QString(CvCalendarSyncTaskClassification)).toString() == CvCalendarSyncClassificationPrivate);
    const QString summary = task.value(QString(CvCalendarSyncTaskSummary)).toString();
    if (!summary.isEmpty())
        device.insert(kDescription, summary);
    return device;
}

// Gives the seconds from the due date to the alarm, negative when the alarm comes first. Nothing
// is returned unless both the days-before value and a valid due date are there.
std::optional<double> syncAlarmTriggerDuration(const QVariantMap &device)
{
    if (!device.contains(kAlarmDaysBefore) || !device.contains(kDueDate))
        return std::nullopt;
    const QDateTime due = device.value(kDueDate).toDateTime();
    if (!due.isValid())
        return std::nullopt;
    const TaskAlarmTime time = TaskScanAlarmTime(device.value(kAlarmTime).toString());
    const int daysBefore = device.value(kAlarmDaysBefore).toInt();
    // The base is 12:00 GMT of the alarm's day, to which the time of day is added as a distance.
    // For a due date at 12:00 GMT, one day before at 9:00 gives -86400 + 32400 = -54000 seconds.
    const QDateTime alarm = QDateTime(due.date().addDays(-daysBefore), QTime(12, 0), QTimeZone::utc())
                                .addSecs(qint64(time.hour) * 3600 + qint64(time.minute) * 60);
    return double(due.secsTo(alarm));
}

const RepeatForm &taskRepeatForm()
{
    static const auto *form =
        new RepeatForm{kRepeatStart, kRepeatFrequency, kRepeatEnd, kRepeatType, kRepeatTypeWords, kRepeatOn, false};
    return *form;
}

QVariantMap syncRecurrenceFromDevice(const QVariantMap &device, std::optional<int> truthCount)
{
    return syncRecurrenceFromRepeat(device, truthCount, taskRepeatForm());
}

// Builds the sync recurrence from whichever device keys the form names. The end is written first
// as "until"; where a count can be given at the bottom, the count replaces it, so a record does
// not leave with both.
QVariantMap syncRecurrenceFromRepeat(const QVariantMap &device, std::optional<int> truthCount, const RepeatForm &form)
{
    QVariantMap record;
    const QDateTime repeatStart = device.value(form.start).toDateTime();
    const QDateTime repeatEnd = device.value(form.end).toDateTime();
    // Without endAtLastSecond the end goes out one day later, and deviceRepeatFromSync takes that
    // day off again. Change both together, or the end drifts by a day with every round trip.
    if (repeatEnd.isValid())
        record.insert(CvCalendarSyncRecurrencesUntil, form.endAtLastSecond ? repeatEnd : repeatEnd.addDays(1));
    // These two midnights bound the projection at the bottom. The start takes the day read in its
    // own zone, the end the day read in the local zone; either stays invalid when the device has
    // no valid date for it.
    const QDateTime start = repeatStart.isValid() ? localMidnight(repeatStart.date()) : QDateTime();
    const QDateTime end =
        repeatEnd.isValid() ? localMidnight(repeatEnd.toTimeZone(Kx::localTimeZone()).date()) : QDateTime();

    const int type = device.value(form.type).toInt();
    const int interval = device.contains(form.frequency) ? device.value(form.frequency).toInt() : 1;
    const int repeatOn = device.value(form.on).toInt();
    switch (type) {
    case TaskModel::RepeatDaily:
        record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("daily"));
        record.insert(CvCalendarSyncRecurrencesInterval, interval);
        break;
    case TaskModel::RepeatWeekly: {
        QStringList days;
        QVariantList ordinals;
        // Bit n stands for weekday n, 0 for Sunday, so 10 (2 + 8) means Monday and Wednesday. Each
        // day gets the ordinal 0, which keeps the day and ordinal lists the same length.
        for (int bit = 0; bit < 7; ++bit) {
            if (repeatOn & (1 << bit)) {
                days << dayNameFromDayNumber(bit);
                ordinals << 0;
            }
        }
        record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("weekly"));
        record.insert(CvCalendarSyncRecurrencesInterval, interval);
        record.insert(CvCalendarSyncRecurrencesByDayDays, days);
        record.insert(CvCalendarSyncRecurrencesByDayFreq, ordinals);
        break;
    }
    case TaskModel::RepeatMonthlyByDay: {
        if (!start.isValid())
            break;
        // The stored value only tells whether the repeat is on the last week; the weekday and the
        // week number come from the start date. A start on Tuesday 12 March 2024 gives the second
        // Tuesday, or the last Tuesday when the value lies in 28 to 34.
        const bool last = repeatOn >= kLastWeekFirstRepeatOn && repeatOn <= kLastWeekLastRepeatOn;
        record.insert(CvCalendarSyncRecurrencesByDayDays, QStringList{dayNameFromDayNumber(Dates::weekday(start))});
        record.insert(CvCalendarSyncRecurrencesByDayFreq, integerList({last ? -1 : Dates::weekOfMonth(start)}));
        // Every twelve months is sent as yearly with interval 1 and the start's month. Other
        // multiples, such as 24, stay monthly. On the way back deviceRepeatFromSync multiplies the
        // yearly interval by 12.
        if (interval == kMonthsInYear) {
            record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("yearly"));
            record.insert(CvCalendarSyncRecurrencesInterval, 1);
            record.insert(CvCalendarSyncRecurrencesByMonth, integerList({start.date().month()}));
        } else {
            record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("monthly"));
            record.insert(CvCalendarSyncRecurrencesInterval, interval);
        }
        break;
    }
    case TaskModel::RepeatMonthlyByDate:
        record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("monthly"));
        record.insert(CvCalendarSyncRecurrencesInterval, interval);
        if (start.isValid())
            record.insert(CvCalendarSyncRecurrencesByMonthDay, integerList({start.date().day()}));
        break;
    case TaskModel::RepeatYearly:
        record.insert(CvCalendarSyncRecurrencesFrequency, QStringLiteral("yearly"));
        if (start.isValid())
            record.insert(CvCalendarSyncRecurrencesByMonth, integerList({start.date().month()}));
        record.insert(CvCalendarSyncRecurrencesInterval, interval);
        break;
    default:
        // An unknown repeat type leaves at once, with at most "until" in the record and no count.
        return record;
    }

    // A given truthCount switches counting on, but its value is only the fallback: the number of
    // projected occurrences wins when there are some. With none, a monthly-by-day repeat keeps its
    // "until", unless its interval is 12, and the other types take truthCount.
    if (truthCount && runningUnderLeopard()) {
        const QList<QDateTime> occurrences = projectCalendarRecurrencesInRange(record, start, start, end);
        const bool monthlyByDay = type == TaskModel::RepeatMonthlyByDay && interval != kMonthsInYear;
        if (!occurrences.isEmpty()) {
            record.insert(CvCalendarSyncRecurrencesCount, int(occurrences.size()));
            record.remove(CvCalendarSyncRecurrencesUntil);
        } else if (!monthlyByDay) {
            record.insert(CvCalendarSyncRecurrencesCount, *truthCount);
            record.remove(CvCalendarSyncRecurrencesUntil);
        }
    }
    return record;
}

// Turns a sync alarm into days before and a time of day, measured from local midnight of the due
// day. A trigger duration takes precedence over a trigger date. Without a valid due date or any
// trigger the time is "0:00" and daysBefore keeps its initial value.
DeviceAlarm deviceAlarmFromSync(const QVariantMap &alarm, const QDateTime &dueDate, AlarmKind kind)
{
    DeviceAlarm out;
    const QDateTime midnight = dueDate.isValid() ? localMidnight(dueDate.date()) : QDateTime();
    qint64 offset = 0;
    bool counted = false;
    if (midnight.isValid()) {
        if (alarm.contains(QString(CvCalendarSyncAudioAlarmTriggerDuration))) {
            offset = qint64(alarm.value(QString(CvCalendarSyncAudioAlarmTriggerDuration)).toDouble());
            counted = true;
        } else if (alarm.contains(QString(CvCalendarSyncAudioAlarmTriggerDate))) {
            offset = midnight.secsTo(alarm.value(QString(CvCalendarSyncAudioAlarmTriggerDate)).toDateTime());
            counted = true;
        }
    }
    const QDateTime ringsAt = midnight.isValid() ? midnight.addSecs(offset) : QDateTime();
    // The device form counts days before the due day, so an alarm after midnight of that day is
    // moved to the day before, at the same time of day. An offset of 32400 becomes one day before
    // at 9:00.
    if (counted && offset > 0) {
        out.daysBefore = 1;
        out.moved = true;
    } else if (counted && offset < 0) {
        // Display alarms round the distance up to whole days of 86400 seconds: 90000 gives (90000
        // + 86399) / 86400 = 2. Other kinds count calendar days between the two dates, which can
        // differ when the clocks change in between.
        if (kind == AlarmKind::Display)
            out.daysBefore = -offset <= kSecondsPerDay ? 1 : int((-offset + kSecondsPerDay - 1) / kSecondsPerDay);
        else
            out.daysBefore = int(ringsAt.date().daysTo(midnight.date()));
    }
    const QTime time = ringsAt.isValid() ? ringsAt.time() : QTime(0, 0);
    out.alarmTime = QString::asprintf("%d:%02d", time.hour(), time.minute());
    if (out.moved) {
        // Reports the new offset of a moved alarm, again from midnight: 9:00 on the day before
        // gives -54000 on days of 24 hours. It is built from date and time, so a clock change is
        // taken into account.
        const QDateTime dayBefore(midnight.date().addDays(-1), QTime(time.hour(), time.minute()),
                                  midnight.timeZone());
        out.movedDuration = double(midnight.secsTo(dayBefore));
    }
    return out;
}

// Estimates an end from a count by arithmetic on the due date, without listing occurrences. The
// result may lie after the true last occurrence, but is meant to fall before the next. A missing
// count, an invalid due date or an unknown frequency gives nothing; a missing interval counts as
// 1.
std::optional<QDateTime> estimatedLastOccurrence(const QVariantMap &recurrence, const QDateTime &dueDate)
{
    if (!recurrence.contains(CvCalendarSyncRecurrencesCount) || !dueDate.isValid())
        return std::nullopt;
    const qint64 c = recurrence.value(CvCalendarSyncRecurrencesCount).toLongLong();
    const qint64 i = recurrence.contains(CvCalendarSyncRecurrencesInterval) ? recurrence.value(CvCalendarSyncRecurrencesInterval).toLongLong() : 1;
    const QString frequency = recurrence.value(CvCalendarSyncRecurrencesFrequency).toString();
    // One day short of the occurrence after the last: 5 times every 2 days gives 9 days, while the
    // fifth occurrence falls on day 8.
    if (frequency == QLatin1String("daily"))
        return dueDate.addDays(c * i - 1);
    if (frequency == QLatin1String("weekly")) {
        const qint64 n = recurrence.value(CvCalendarSyncRecurrencesByDayDays).toList().size();
        if (n == 0)
            return dueDate.addDays(7 * c * i - 7);
        // The count is divided by the weekdays per week to get whole rounds. Six occurrences on
        // three days make two rounds, 14 days, less one because nothing is left over; seven give
        // the full 14.
        return dueDate.addDays(7 * (c / n) * i - (c % n == 0 ? 1 : 0));
    }
    if (frequency == QLatin1String("monthly")) {
        const qint64 n = recurrence.value(CvCalendarSyncRecurrencesByMonthDay).toList().size();
        const qint64 product = n == 0 ? c * i : (c / n) * i;
        // Three occurrences every month give 3 - 1 = 2 months. When the count is smaller than the
        // number of month days the division gives 0, and the due date itself is returned instead
        // of a month earlier.
        return dueDate.addMonths(int(product == 0 ? 0 : product - 1));
    }
    if (frequency == QLatin1String("yearly"))
        return dueDate.addYears(int(c * i)).addMonths(-1);
    return std::nullopt;
}

DeviceRecurrence deviceRecurrenceFromSync(const QVariantMap &recurrence, const QDateTime &dueDate)
{
    return deviceRepeatFromSync(recurrence, dueDate, taskRepeatForm());
}

// Builds the device's repeat keys from a sync recurrence: end and start first, then the type,
// frequency and day bits. The end has to come first because the monthly-by-day step reads it back
// and moves it. An unknown frequency leaves only the start and end keys.
DeviceRecurrence deviceRepeatFromSync(const QVariantMap &recurrence, const QDateTime &dueDate, const RepeatForm &form)
{
    // These names hide the task constants of the same name, so the code below writes to the form's
    // keys. A further repeat key used here needs its own reference, or it would go to the task key
    // for every form.
    const QString &kRepeatEnd = form.end;
    const QString &kRepeatStart = form.start;
    const QString &kRepeatType = form.type;
    const QString &kRepeatFrequency = form.frequency;
    const QString &kRepeatTypeWords = form.typeWords;
    const QString &kRepeatOn = form.on;
    DeviceRecurrence out;
    QVariantMap &keys = out.keys;
    const QString f = recurrence.value(CvCalendarSyncRecurrencesFrequency).toString();
    const int i = recurrence.contains(CvCalendarSyncRecurrencesInterval) ? recurrence.value(CvCalendarSyncRecurrencesInterval).toInt() : 1;

    QDateTime end;
    // An explicit "until" goes before a count. With neither, the end stays invalid and no end key
    // is written.
    if (recurrence.contains(CvCalendarSyncRecurrencesUntil)) {
        end = recurrence.value(CvCalendarSyncRecurrencesUntil).toDateTime();
    } else if (const auto last = estimatedLastOccurrence(recurrence, dueDate)) {
        const QDateTime now = Kx::currentDateTime();
        end = last->addSecs(Kx::localTimeZone().offsetFromUtc(now));
    }
    if (form.endAtLastSecond) {
        // In this form "until" is stored unchanged, matching the push. An end estimated from a
        // count starts at 23:59:59 of the local due day, so it covers the last day whole, and is
        // stored in GMT.
        if (recurrence.contains(CvCalendarSyncRecurrencesUntil)) {
            keys.insert(kRepeatEnd, end);
        } else if (dueDate.isValid()) {
            const QDateTime lastSecond(dueDate.toTimeZone(Kx::localTimeZone()).date(), QTime(23, 59, 59),
                                       Kx::localTimeZone());
            if (const auto last = estimatedLastOccurrence(recurrence, lastSecond))
                keys.insert(kRepeatEnd, last->toTimeZone(QTimeZone::utc()));
        }
    } else if (end.isValid()) {
        QDate endDay = end.toTimeZone(Kx::localTimeZone()).date();
        // The push writes "until" as the day after the repeat end: taken
        // back, it is that end again, however often the record goes round.
        if (recurrence.contains(CvCalendarSyncRecurrencesUntil))
            endDay = endDay.addDays(-1);
        keys.insert(kRepeatEnd, localMidnight(endDay));
    }
    if (dueDate.isValid())
        keys.insert(kRepeatStart, dueDate);

    const QStringList dayNames = recurrence.value(CvCalendarSyncRecurrencesByDayDays).toStringList();
    const QVariantList ordinals = recurrence.value(CvCalendarSyncRecurrencesByDayFreq).toList();
    // Shared by monthly and yearly repeats, the frequency being in months. Without a usable
    // weekday the "repeat on" value is 0 and the end stays as it was.
    const auto setMonthlyByDay = [&](int frequency) {
        const int w = dayNames.isEmpty() ? -1 : dayNumber(dayNames.first());
        const int k = ordinals.isEmpty() ? 0 : ordinals.first().toInt();
        keys.insert(kRepeatType, int(TaskModel::RepeatMonthlyByDay));
        keys.insert(kRepeatFrequency, frequency);
        keys.insert(kRepeatTypeWords, QStringLiteral("Monthly by day"));
        keys.insert(kRepeatOn, w < 0 ? 0 : monthlyRepeatOn(k, w));
        // Sets the end on the repeat's own weekday within the end's month: for the second Tuesday,
        // 20 March 2024 becomes 12 March. The month does not change for ordinals 1 to 4 and -1.
        if (w >= 0 && keys.contains(kRepeatEnd)) {
            const QDate day = keys.value(kRepeatEnd).toDateTime().date();
            keys.insert(kRepeatEnd, weekdayOfMonth(day.year(), day.month(), k, w));
        }
    };

    if (f == QLatin1String("daily")) {
        keys.insert(kRepeatType, int(TaskModel::RepeatDaily));
        keys.insert(kRepeatOn, 0);
        keys.insert(kRepeatFrequency, i);
        keys.insert(kRepeatTypeWords, QStringLiteral("Daily"));
    } else if (f == QLatin1String("weekly")) {
        int bits = 0;
        for (const QString &name : dayNames) {
            const int w = dayNumber(name);
            if (w >= 0)
                bits |= 1 << w;
        }
        // A weekly rule that names no days repeats on the weekday of the due date. Names that give
        // no weekday do not count as missing, so a list of only such names leaves no bit set.
        if (dayNames.isEmpty() && dueDate.isValid())
            bits = 1 << Dates::weekday(dueDate);
        keys.insert(kRepeatType, int(TaskModel::RepeatWeekly));
        keys.insert(kRepeatFrequency, i);
        keys.insert(kRepeatTypeWords, QStringLiteral("Weekly"));
        keys.insert(kRepeatOn, bits);
    } else if (f == QLatin1String("monthly")) {
        const QVariantList monthDays = recurrence.value(CvCalendarSyncRecurrencesByMonthDay).toList();
        // Month days go before weekday names, and a rule with neither becomes monthly by date.
        if (!monthDays.isEmpty()) {
            keys.insert(kRepeatType, int(TaskModel::RepeatMonthlyByDate));
            keys.insert(kRepeatFrequency, i);
            keys.insert(kRepeatTypeWords, QStringLiteral("Monthly by date"));
            // The device form has room for one day of the month, so a rule with several is marked
            // invalid, though its keys are still filled in. The caller has to look at the flag.
            out.invalid = monthDays.size() > 1;
        } else if (!dayNames.isEmpty()) {
            setMonthlyByDay(i);
        } else {
            keys.insert(kRepeatType, int(TaskModel::RepeatMonthlyByDate));
            keys.insert(kRepeatFrequency, i);
            keys.insert(kRepeatTypeWords, QStringLiteral("Monthly by date"));
            keys.insert(kRepeatOn, 0);
        }
    } else if (f == QLatin1String("yearly")) {
        // The presence of the ordinals key, even with an empty list, makes this a monthly-by-day
        // repeat. Every 2 years is stored as 24 months.
        if (recurrence.contains(CvCalendarSyncRecurrencesByDayFreq)) {
            setMonthlyByDay(kMonthsInYear * i);
        } else {
            keys.insert(kRepeatType, int(TaskModel::RepeatYearly));
            keys.insert(kRepeatFrequency, i);
            keys.insert(kRepeatTypeWords, QStringLiteral("Yearly"));
        }
    }
    return out;
}

// The full set of keys that describe a repeat. It is wider than what deviceRepeatFromSync writes,
// so that withHandheldRepeat also replaces the after-completion and wording keys.
const QStringList &repeatKeys()
{
    static const auto *keys = new QStringList{kRepeatStart, kRepeatFrequency, kRepeatsAfterComplete, kRepeatEnd,
                                              kRepeatType,  kRepeatTypeWords, kRepeatOnWords,        kRepeatOn};
    return *keys;
}

// Replaces the repeat in a copy of the device record with the handheld's. Each key is removed
// before the test, so one the handheld lacks is gone from the result instead of lingering from the
// old repeat.
QVariantMap withHandheldRepeat(const QVariantMap &device, const QVariantMap &handheld)
{
    QVariantMap out = device;
    for (const QString &key : repeatKeys()) {
        out.remove(key);
        if (handheld.contains(key))
            out.insert(key, handheld.value(key));
    }
    return out;
}

// An exact title wins; otherwise the last title that begins with the label does, as later matches
// overwrite earlier ones. "Work" with "Work A" and "Work B" gives "Work B". An empty label begins
// any title and so picks the last.
std::optional<QString> calendarTitleForCategory(const QString &label, const QStringList &titlesInOrder)
{
    if (titlesInOrder.contains(label))
        return label;
    std::optional<QString> found;
    for (const QString &title : titlesInOrder) {
        if (title.startsWith(label))
            found = title;
    }
    return found;
}

AcceptedTask formatRecordForAcceptance(const QVariantMap &task,
                                       const std::function<std::optional<QString>(const QString &)> &calendarTitle)
{
    return formatRecordForAcceptance(task, calendarTitle, CvCalendarSyncRelationshipDetachedTasks,
                                     CvCalendarSyncRelationshipMainTask, kRepeatType);
}

// Returns the record cut down to what is accepted, and a map entry with the identifiers taken from
// it. The record starts as a copy, so fields not touched below pass through unchanged.
AcceptedTask formatRecordForAcceptance(const QVariantMap &task,
                                       const std::function<std::optional<QString>(const QString &)> &calendarTitle,
                                       const QString &detachedKey, const QString &mainKey,
                                       const QString &repeatKey)
{
    AcceptedTask out;
    QVariantMap &record = out.record;
    QVariantMap &entry = out.identifierMapEntry;
    record = task;
    if (record.contains(QString(CvCalendarSyncTaskDescription))) {
        QString text = record.value(QString(CvCalendarSyncTaskDescription)).toString();
        record.insert(QString(CvCalendarSyncTaskDescription), text.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    }

    const QStringList alarmKinds{QString(CvCalendarSyncRelationshipAudioAlarms), QString(CvCalendarSyncRelationshipDisplayAlarms),
                                 QString(CvCalendarSyncRelationshipMailAlarms)};
    bool kept = false;
    for (const QString &kind : alarmKinds) {
        const QStringList alarms = record.value(kind).toStringList();
        if (!record.contains(kind))
            continue;
        // One alarm is kept across all kinds, the first one found in the order audio, display,
        // mail. Later kinds keep their key with an empty list; kinds the record never had are not
        // added.
        if (!kept && !alarms.isEmpty()) {
            kept = true;
            entry.insert(kind, alarms.first());
            record.insert(kind, QStringList{alarms.first()});
        } else {
            record.insert(kind, QStringList());
        }
    }

    const QStringList detached = record.value(detachedKey).toStringList();
    // Detached identifiers are noted as a whole list and stay untouched in the record, as do those
    // of the main task below.
    if (!detached.isEmpty())
        entry.insert(detachedKey, detached);

    const QStringList recurrences = record.value(QString(CvCalendarSyncRelationshipRecurrences)).toStringList();
    if (!recurrences.isEmpty()) {
        entry.insert(repeatKey, recurrences.first());
        record.insert(QString(CvCalendarSyncRelationshipRecurrences), QStringList{recurrences.first()});
    }

    const QStringList calendars = record.value(QString(CvCalendarSyncTaskCalendar)).toStringList();
    if (!calendars.isEmpty()) {
        // The title serves as the key and the calendar's identifier as the value. An unset lookup
        // function or an unknown calendar adds no entry, but the record is still cut to its first
        // calendar.
        if (const auto title = calendarTitle ? calendarTitle(calendars.first()) : std::nullopt)
            entry.insert(*title, calendars.first());
        record.insert(QString(CvCalendarSyncTaskCalendar), QStringList{calendars.first()});
    }

    const QStringList mainTask = record.value(mainKey).toStringList();
    if (!mainTask.isEmpty())
        entry.insert(mainKey, mainTask);
    return out;
}

} // namespace TaskConversion
