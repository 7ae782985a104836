// Conversion of a task's fields, priority, alarm and recurrence between the
// handheld's device record and the calendars schema.

#include "TaskConversion.h"

#include "KxSystemVersion.h"
#include "TaskModel.h"
#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace TaskConversion;
using namespace TaskKeys;

namespace {

QTimeZone gmt()
{
    return QTimeZone::utc();
}

// Puts the system zone five hours behind GMT, so that local midnight is 05:00 GMT and noon GMT is
// 07:00 local on the same day. A conversion that mixes up the two zones then gives a visibly
// different time.
class TaskConversionTest : public ::testing::Test
{
protected:
    TaskConversionTest() { mClock.setTimeZone(QTimeZone("Etc/GMT+5")); }
    QTimeZone local() const { return QTimeZone("Etc/GMT+5"); }

    Kx::TestClock mClock;
    // Declared after mClock because it takes the clock in its initializer, and so that it is
    // destroyed first.
    Kx::ScopedClock mScope{mClock};
};

TEST_F(TaskConversionTest, prioritiesBothWays)
{
    // Handheld priority n becomes 2n - 1, so 3 gives 5. Numbers outside 1 to 5 have no counterpart
    // and give no value.
    const std::pair<int, std::optional<int>> toSync[] = {{1, 1}, {2, 3}, {3, 5}, {4, 7}, {5, 9}, {0, {}}, {6, {}}};
    for (const auto &[handheld, sync] : toSync)
        EXPECT_EQ(syncPriorityFromHandheld(handheld), sync) << handheld;
    // The way back must also take the even numbers, which the handheld direction does not produce:
    // 2 joins 1, 4 joins 3 as handheld 2, 6 joins 7 as handheld 4. Zero and a missing value fall
    // to 5.
    const std::pair<QVariant, int> toHandheld[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 4}, {7, 4},
                                                   {8, 5}, {9, 5}, {0, 5}, {QVariant(), 5}};
    for (const auto &[sync, handheld] : toHandheld)
        EXPECT_EQ(handheldPriorityFromSync(sync), handheld) << sync.toString().toStdString();
}

TEST_F(TaskConversionTest, fieldsToTheTruthAndBack)
{
    const QDateTime due(QDate(2021, 2, 21), QTime(12, 0), gmt());
    // The empty note and the category number are there to be left out: the first must not produce
    // a description, the second must not produce a calendar.
    const QVariantMap device{{kDueDate, due},           {kPriority, 3},       {kCompleted, false},
                             {kPrivateRecord, false},   {kDescription, "Pay"}, {kNote, ""},
                             {kCategoryID, 2}};
    const QVariantMap task = syncTaskFields(device);
    EXPECT_EQ(task.value("due date").toDateTime(), due);
    EXPECT_TRUE(task.value("due date is date only").toBool());
    EXPECT_EQ(task.value("priority").toInt(), 5);
    // An open task gets the explicit status none; the key is not simply dropped.
    EXPECT_EQ(task.value("status").toString(), "none");
    EXPECT_EQ(task.value("classification").toString(), "public");
    EXPECT_EQ(task.value("summary").toString(), "Pay");
    EXPECT_FALSE(task.contains("description"));
    EXPECT_FALSE(task.contains("calendar"));

    // Carriage returns become line feeds on the way to the device, and priority 6 goes to 4 by the
    // table tested above.
    const QVariantMap back = deviceTaskFields({{"summary", "Pay"},
                                               {"description", "a\rb"},
                                               {"priority", 6},
                                               {"status", "completed"},
                                               {"classification", "private"}});
    EXPECT_EQ(back.value(kNote).toString(), "a\nb");
    EXPECT_EQ(back.value(kPriority).toInt(), 4);
    EXPECT_TRUE(back.value(kCompleted).toBool());
    EXPECT_TRUE(back.value(kPrivateRecord).toBool());
    EXPECT_EQ(back.value(kDescription).toString(), "Pay");
    // An empty record still yields defaults, priority 5 and not completed, rather than absent
    // keys.
    EXPECT_EQ(deviceTaskFields({}).value(kPriority).toInt(), 5);
    EXPECT_FALSE(deviceTaskFields({}).value(kCompleted).toBool());
}

TEST_F(TaskConversionTest, handheldAlarmCountsFromNoonGmtOfDueDay)
{
    const QDateTime due(QDate(2021, 3, 1), QTime(12, 0), gmt());
    // The duration is the time of day in seconds less 86400 for each day before: 32400 - 86400 =
    // -54000. The 12:00 in the due date does not enter into it, so 0:30 with no days before is
    // plainly 1800.
    EXPECT_EQ(syncAlarmTriggerDuration({{kDueDate, due}, {kAlarmTime, "9:00"}, {kAlarmDaysBefore, 1}}),
              -86400.0 + 9 * 3600);
    EXPECT_EQ(syncAlarmTriggerDuration({{kDueDate, due}, {kAlarmTime, "0:30"}, {kAlarmDaysBefore, 0}}), 1800.0);
    // Due date and days before are both required; without either one there is no duration, not a
    // guess from the rest.
    EXPECT_FALSE(syncAlarmTriggerDuration({{kAlarmTime, "9:00"}, {kAlarmDaysBefore, 1}}));
    EXPECT_FALSE(syncAlarmTriggerDuration({{kDueDate, due}, {kAlarmTime, "9:00"}}));
}

// Takes alarms from the desktop form to a time of day and a number of days before. Durations count
// from local midnight of the due day, although the due date itself is stored as noon GMT, so a
// trigger at or before that midnight fits directly and a later one has to be moved.
TEST_F(TaskConversionTest, desktopAlarmsAsTheHandheldKeepsThem)
{
    const QDateTime due(QDate(2021, 3, 1), QTime(12, 0), gmt());
    // The due moment is 07:00 local, so its local day is also 1 March. The triggerdate row adds
    // nine hours to this midnight and must come out like the row with a duration of nine hours.
    const QDateTime midnight(QDate(2021, 3, 1), QTime(0, 0), local());
    const struct {
        const char *name;
        QVariantMap alarm;
        AlarmKind kind;
        const char *time;
        int days;
        // True when the alarm fell after midnight of the due day and was put one day earlier at
        // the same time of day. An alarm exactly at midnight stays on the due day with zero days
        // before.
        bool moved;
    } rows[] = {
        {"quarterHourBefore", {{"triggerduration", -900.0}}, AlarmKind::Audio, "23:45", 1, false},
        {"twentyFiveHoursBefore", {{"triggerduration", -25 * 3600.0}}, AlarmKind::Audio, "23:00", 2, false},
        {"displayTwentyFiveHours", {{"triggerduration", -25 * 3600.0}}, AlarmKind::Display, "23:00", 2, false},
        {"displayOneDay", {{"triggerduration", -86400.0}}, AlarmKind::Display, "0:00", 1, false},
        {"nineOnDueDay", {{"triggerduration", 9 * 3600.0}}, AlarmKind::Audio, "9:00", 1, true},
        {"nineOnDueDayByDate", {{"triggerdate", midnight.addSecs(9 * 3600)}}, AlarmKind::Mail, "9:00", 1, true},
        {"atMidnight", {{"triggerduration", 0.0}}, AlarmKind::Audio, "0:00", 0, false},
        {"noTrigger", {}, AlarmKind::Audio, "0:00", 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const DeviceAlarm alarm = deviceAlarmFromSync(row.alarm, due, row.kind);
        EXPECT_EQ(alarm.alarmTime, QString::fromLatin1(row.time));
        EXPECT_EQ(alarm.daysBefore, row.days);
        EXPECT_EQ(alarm.moved, row.moved);
        // The new duration has meaning only for a moved alarm: nine hours less 24 gives -15 hours.
        if (row.moved) {
            EXPECT_EQ(alarm.movedDuration, -15 * 3600.0);  // 09:00 the day before
        }
    }
}

TEST_F(TaskConversionTest, desktopRecurrencesToHandheldRepeats)
{
    // 29 January 2021 is a Friday and the last one of its month, so it fits the last-Friday
    // recurrences below and gives the weekday for the weekly one without days.
    const QDateTime due(QDate(2021, 1, 29), QTime(12, 0), gmt());
    const auto convert = [&](const QVariantMap &recurrence) { return deviceRecurrenceFromSync(recurrence, due); };

    const DeviceRecurrence lastFriday =
        convert({{"frequency", "monthly"}, {"bydaydays", QStringList{"friday"}}, {"bydayfreq", QVariantList{-1}}});
    EXPECT_EQ(lastFriday.keys.value(kRepeatType).toInt(), 3);
    // The repeat position is week index times seven plus the weekday, Sunday being 0. The last
    // week has index 4, so the last Friday is 4 * 7 + 5 = 33.
    EXPECT_EQ(lastFriday.keys.value(kRepeatOn).toInt(), 33);
    EXPECT_EQ(lastFriday.keys.value(kRepeatStart).toDateTime(), due);
    EXPECT_FALSE(lastFriday.invalid);

    const DeviceRecurrence secondMonday =
        convert({{"frequency", "monthly"}, {"bydaydays", QStringList{"monday"}}, {"bydayfreq", QVariantList{2}}});
    // The second week has index 1: 1 * 7 + 1 = 8.
    EXPECT_EQ(secondMonday.keys.value(kRepeatOn).toInt(), 8);

    // A yearly recurrence on a weekday keeps the by-weekday type and becomes every twelve months.
    const DeviceRecurrence yearly = convert(
        {{"frequency", "yearly"}, {"bydaydays", QStringList{"friday"}}, {"bydayfreq", QVariantList{-1}}});
    EXPECT_EQ(yearly.keys.value(kRepeatType).toInt(), 3);
    EXPECT_EQ(yearly.keys.value(kRepeatFrequency).toInt(), 12);

    // One repeat cannot hold two days of the month, so the result is marked invalid; a single day
    // converts.
    const DeviceRecurrence twoDays = convert({{"frequency", "monthly"}, {"bymonthday", QVariantList{1, 15}}});
    EXPECT_TRUE(twoDays.invalid);
    EXPECT_FALSE(convert({{"frequency", "monthly"}, {"bymonthday", QVariantList{15}}}).invalid);

    // With no weekdays listed, the due day supplies the one bit. Neither a count nor an until is
    // given, so the end key must be absent rather than empty.
    const DeviceRecurrence weekly = convert({{"frequency", "weekly"}, {"interval", 2}});
    EXPECT_EQ(weekly.keys.value(kRepeatOn).toInt(), 1 << 5);  // the due day, a Friday
    EXPECT_EQ(weekly.keys.value(kRepeatFrequency).toInt(), 2);
    EXPECT_FALSE(weekly.keys.contains(kRepeatEnd));

    // An end from the count: daily, 3 occurrences, ends on the 31st.
    const DeviceRecurrence counted = convert({{"frequency", "daily"}, {"count", 3}});
    EXPECT_EQ(counted.keys.value(kRepeatEnd).toDateTime().date(), QDate(2021, 1, 31));

    // The last Friday's end moves onto the last Friday of its month.
    const DeviceRecurrence until = convert({{"frequency", "monthly"},
                                            {"bydaydays", QStringList{"friday"}},
                                            {"bydayfreq", QVariantList{-1}},
                                            {"until", QDateTime(QDate(2021, 6, 3), QTime(12, 0), gmt())}});
    // The Fridays of June 2021 are 4, 11, 18 and 25. The end goes to the 25th, although until is
    // the 3rd, and is expressed as midnight GMT, not at the noon that until carried.
    EXPECT_EQ(until.keys.value(kRepeatEnd).toDateTime(), QDateTime(QDate(2021, 6, 25), QTime(0, 0), gmt()));
}

// Reverses the encodings of the test above. What the handheld leaves implicit, the month or the
// day of the month, is filled in from the repeat's start.
TEST_F(TaskConversionTest, handheldRepeatsToDesktopRecurrences)
{
    const QDateTime start(QDate(2021, 1, 29), QTime(0, 0), local());  // the last Friday
    const auto device = [&](int type, int frequency, int repeatOn) {
        return QVariantMap{{kRepeatStart, start}, {kRepeatType, type}, {kRepeatFrequency, frequency},
                           {kRepeatOn, repeatOn}};
    };

    // 0x22 has bits 1 and 5 set, Monday and Friday. The bydayfreq list runs parallel to the days,
    // with 0 for each one as a weekly repeat has no week of the month.
    const QVariantMap weekly = syncRecurrenceFromDevice(device(2, 1, 0x22), std::nullopt);
    EXPECT_EQ(weekly.value("frequency").toString(), "weekly");
    EXPECT_EQ(weekly.value("bydaydays").toStringList(), (QStringList{"monday", "friday"}));
    EXPECT_EQ(weekly.value("bydayfreq").toList(), (QVariantList{0, 0}));

    // 33 splits into week index 4 and weekday 5; index 4 is written as -1, the last such weekday,
    // because some months have only four.
    const QVariantMap lastFriday = syncRecurrenceFromDevice(device(3, 1, 33), std::nullopt);
    EXPECT_EQ(lastFriday.value("frequency").toString(), "monthly");
    EXPECT_EQ(lastFriday.value("bydaydays").toStringList(), QStringList{"friday"});
    EXPECT_EQ(lastFriday.value("bydayfreq").toList(), QVariantList{-1});

    // Twelve months turn into one year, so the interval is 1, and the month has to be named: 1,
    // from the January start.
    const QVariantMap yearly = syncRecurrenceFromDevice(device(3, 12, 33), std::nullopt);
    EXPECT_EQ(yearly.value("frequency").toString(), "yearly");
    EXPECT_EQ(yearly.value("interval").toInt(), 1);
    EXPECT_EQ(yearly.value("bymonth").toList(), QVariantList{1});

    const QVariantMap byDate = syncRecurrenceFromDevice(device(4, 2, 0), std::nullopt);
    EXPECT_EQ(byDate.value("bymonthday").toList(), QVariantList{29});
    // An unknown repeat type gives an empty map, not a recurrence with a made-up frequency.
    EXPECT_TRUE(syncRecurrenceFromDevice(device(9, 1, 0), std::nullopt).isEmpty());
}

TEST_F(TaskConversionTest, desktopCountSurvivesHandheldChange)
{
    const QDateTime start(QDate(2021, 3, 1), QTime(0, 0), local());
    const QVariantMap device{{kRepeatStart, start},
                             {kRepeatType, 1},
                             {kRepeatFrequency, 2},
                             {kRepeatEnd, QDateTime(QDate(2021, 3, 9), QTime(0, 0), local())}};
    const QVariantMap plain = syncRecurrenceFromDevice(device, std::nullopt);
    // The handheld's end is midnight at the start of its last day; the until given to the desktop
    // falls on the following date.
    EXPECT_EQ(plain.value("until").toDateTime().date(), QDate(2021, 3, 10));
    EXPECT_FALSE(plain.contains("count"));

    // The 3 tells that the desktop recurrence had a count. Its value is not carried over: the
    // count is worked out afresh from start, step and end, and takes the place of until.
    const QVariantMap counted = syncRecurrenceFromDevice(device, 3);
    EXPECT_EQ(counted.value("count").toInt(), 5);  // 1, 3, 5, 7, 9 March
    EXPECT_FALSE(counted.contains("until"));

    // Replaces the system version for the rest of this scope. Under this version no count is
    // written, even though 3 is passed as before.
    ScopedSystemVersion tiger(0x1049);
    EXPECT_FALSE(syncRecurrenceFromDevice(device, 3).contains("count"));
}

TEST_F(TaskConversionTest, systemVersionDigits)
{
    // The versions compare as hexadecimal numbers, so 0x104B is above 0x1049 and still below
    // 0x1051. 0x1051 is the row where the two functions disagree: above 0x104F, yet short of
    // 0x1052.
    const std::pair<uint32_t, bool> rows[] = {{0x1049, false}, {0x104B, false}, {0x1051, false},
                                              {0x1052, true},  {0x1058, true},  {0x1060, true}};
    for (const auto &[version, atLeast] : rows) {
        ScopedSystemVersion scoped(version);
        EXPECT_EQ(systemIsAtLeast1052(), atLeast) << std::hex << version;
        EXPECT_EQ(runningUnderLeopard(), version > 0x104F) << std::hex << version;
    }
}

// The estimate works from count and frequency, with the due day as the first occurrence: three
// days from 1 March end on the 3rd, and two weeks without listed days end on the 8th.
TEST_F(TaskConversionTest, lastOccurrenceEstimates)
{
    const QDateTime due(QDate(2021, 3, 1), QTime(12, 0), gmt());
    // For the weekly row with two days, four occurrences fill two weeks, and the estimate is the
    // last day of the second, 14 March. The occurrences themselves are 1, 5, 8 and 12 March, so
    // the estimate may lie after the real last one.
    const struct {
        const char *name;
        QVariantMap recurrence;
        QDate expected;
    } rows[] = {
        {"daily", {{"frequency", "daily"}, {"count", 3}}, QDate(2021, 3, 3)},
        {"weeklyTwoDaysEven", {{"frequency", "weekly"}, {"count", 4}, {"bydaydays", QStringList{"monday", "friday"}}},
         QDate(2021, 3, 14)},
        {"weeklyNoDays", {{"frequency", "weekly"}, {"count", 2}}, QDate(2021, 3, 8)},
        {"monthly", {{"frequency", "monthly"}, {"count", 3}}, QDate(2021, 5, 1)},
        {"yearly", {{"frequency", "yearly"}, {"count", 2}}, QDate(2023, 2, 1)},
    };
    for (const auto &row : rows) {
        const auto last = estimatedLastOccurrence(row.recurrence, due);
        // Stops before last is dereferenced below, which an empty optional would not allow.
        ASSERT_TRUE(last) << row.name;
        EXPECT_EQ(last->date(), row.expected) << row.name;
    }
    // Without a count there is nothing to estimate from, and an unknown frequency gives no date
    // even with one.
    EXPECT_FALSE(estimatedLastOccurrence({{"frequency", "daily"}}, due));
    EXPECT_FALSE(estimatedLastOccurrence({{"frequency", "hourly"}, {"count", 2}}, due));
}

TEST(CalendarOfCategory, equalTitleWinsElseLastBeginningWithLabel)
{
    // The order matters. Projects is followed by two longer titles that also begin with it, so the
    // equal title has to win over the last match. Proj equals none and takes the last of the
    // three.
    const QStringList titles{"Calendar", "Home", "Projects", "Projects 2008", "Projects 2009"};
    EXPECT_EQ(calendarTitleForCategory("Projects", titles), QString("Projects"));
    EXPECT_EQ(calendarTitleForCategory("Proj", titles), QString("Projects 2009"));
    EXPECT_EQ(calendarTitleForCategory("Unfiled", titles), std::nullopt);
    // Matching is case-sensitive, so home does not find Home.
    EXPECT_EQ(calendarTitleForCategory("home", titles), std::nullopt);
}

TEST(Acceptance, oneAlarmOneRecurrenceAndTheKnownCalendar)
{
    // The empty audio list must be passed over, so that the first display alarm is the one kept.
    // The mail alarm then goes, as a task keeps one alarm of one kind.
    const QVariantMap task{{"description", "a\rb"},
                           {"audio alarms", QStringList()},
                           {"display alarms", QStringList{"D1", "D2"}},
                           {"mail alarms", QStringList{"M1"}},
                           {"recurrences", QStringList{"R1", "R2"}},
                           {"calendar", QStringList{"C1", "C2"}},
                           {"detached tasks", QStringList{"X"}},
                           {"main task", QStringList()}};
    // Stands in for the lookup of calendar titles: C1 is the one known identifier, and C2 must be
    // gone from the accepted record.
    const AcceptedTask accepted = formatRecordForAcceptance(task, [](const QString &id) -> std::optional<QString> {
        if (id == "C1")
            return QString("Work");
        return std::nullopt;
    });
    EXPECT_EQ(accepted.record.value("description").toString(), "a\nb");
    EXPECT_EQ(accepted.record.value("display alarms").toStringList(), QStringList{"D1"});
    EXPECT_TRUE(accepted.record.value("mail alarms").toStringList().isEmpty());
    EXPECT_EQ(accepted.record.value("recurrences").toStringList(), QStringList{"R1"});
    EXPECT_EQ(accepted.record.value("calendar").toStringList(), QStringList{"C1"});
    // Maps what was kept to its identifier. The calendar is entered under its title, Work, and the
    // recurrence under Task Repeat Type; detached tasks keep their whole list, and the empty main
    // task gets no entry.
    const QVariantMap expected{{"display alarms", "D1"},
                               {"Task Repeat Type", "R1"},
                               {"Work", "C1"},
                               {"detached tasks", QStringList{"X"}}};
    EXPECT_EQ(accepted.identifierMapEntry, expected);

    // Audio comes before display when both are present. With no lookup given, calendar C9 adds no
    // entry to the map.
    const AcceptedTask audio = formatRecordForAcceptance(
        {{"audio alarms", QStringList{"A1"}}, {"display alarms", QStringList{"D1"}}, {"calendar", QStringList{"C9"}}},
        {});
    EXPECT_EQ(audio.identifierMapEntry, (QVariantMap{{"audio alarms", "A1"}}));
    EXPECT_TRUE(audio.record.value("display alarms").toStringList().isEmpty());
}

// The repeat keys are exchanged as one group, because a mixture would describe a repeat that
// neither side had. Other fields, such as the description, stay the desktop's.
TEST(UpdateRepeat, handheldRepeatReplacesTheDesktopsWhole)
{
    const QDateTime start(QDate(2021, 3, 1), QTime(0, 0), QTimeZone::utc());
    const QVariantMap desktop{{kDescription, "Pay"},   {kRepeatStart, start}, {kRepeatType, 1},
                              {kRepeatFrequency, 2},  {kRepeatOn, 0},        {kRepeatTypeWords, "Daily"},
                              {kRepeatEnd, start.addDays(9)}};
    const QVariantMap handheld{{kDescription, "Old"}, {kRepeatStart, start}, {kRepeatType, 2},
                               {kRepeatFrequency, 1}, {kRepeatOn, 0x22},     {kRepeatTypeWords, "Weekly"},
                               {kRepeatOnWords, "Monday, Friday"}};
    const QVariantMap kept = withHandheldRepeat(desktop, handheld);
    EXPECT_EQ(kept.value(kDescription).toString(), "Pay");
    EXPECT_EQ(kept.value(kRepeatType).toInt(), 2);
    EXPECT_EQ(kept.value(kRepeatOn).toInt(), 0x22);
    EXPECT_EQ(kept.value(kRepeatOnWords).toString(), "Monday, Friday");
    // The handheld has no end, so the desktop's must be removed and not merely left unreplaced;
    // otherwise the weekly repeat would stop on 10 March.
    EXPECT_FALSE(kept.contains(kRepeatEnd));
    // A handheld record without repeat keys takes the desktop's repeat away as well.
    EXPECT_FALSE(withHandheldRepeat(desktop, {}).contains(kRepeatStart));
}

} // namespace

// A repeating task edited on either side keeps its end: push, pull and push
// again give the same "until" and the same handheld repeat end, in every
// repeat form, both record formats, west and east of GMT.
TEST_F(TaskConversionTest, repeatEndsAreAFixedPointOfPushAndPull)
{
    struct Case {
        const char *name;
        int type;
        int frequency;
        // Read by type: a set of weekday bits for weekly, week index times seven plus weekday for
        // monthly by day, and 0 for the other forms here.
        int repeatOn;
        QDate start;
        QDate end;
    };
    // In the rows on a weekday of the month, the end already lies on that weekday, so moving it
    // there changes nothing: 26 November 2021 is a last Friday and 8 November a second Monday. The
    // yearly last Friday is the monthly type with frequency 12.
    const Case cases[] = {
        {"daily", TaskModel::RepeatDaily, 2, 0, QDate(2021, 1, 29), QDate(2021, 11, 26)},
        {"weekly on Monday and Friday", TaskModel::RepeatWeekly, 1, 0x22, QDate(2021, 1, 29), QDate(2021, 11, 26)},
        {"monthly by date", TaskModel::RepeatMonthlyByDate, 1, 0, QDate(2021, 1, 29), QDate(2021, 11, 29)},
        {"monthly on the last Friday", TaskModel::RepeatMonthlyByDay, 1, 33, QDate(2021, 1, 29), QDate(2021, 11, 26)},
        {"monthly on the second Monday", TaskModel::RepeatMonthlyByDay, 1, 8, QDate(2021, 1, 11), QDate(2021, 11, 8)},
        {"yearly", TaskModel::RepeatYearly, 1, 0, QDate(2021, 1, 29), QDate(2025, 1, 29)},
        {"yearly on the last Friday", TaskModel::RepeatMonthlyByDay, 12, 33, QDate(2021, 1, 29), QDate(2026, 1, 30)},
    };
    // Local midnight falls on the same GMT date west of GMT but on the date before to the east: 26
    // November in Auckland begins at 11:00 GMT on the 25th. An end that took its date from GMT
    // would therefore slip by a day in the eastern zones.
    for (const char *zone : {"Etc/GMT+5", "Europe/Berlin", "Pacific/Auckland"}) {
        const QTimeZone here(zone);
        // The conversions read the system zone from the clock, so it has to match the zone in
        // which start and end are built.
        mClock.setTimeZone(here);
        for (const char format : {char(TaskModel::ToDoFormat), char(TaskModel::TasksFormat)}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(zone) + " " + (format ? "Tasks " : "To Do ") + c.name);
                const QDateTime start(c.start, QTime(0, 0), here);
                const QDateTime end(c.end, QTime(0, 0), here);
                // Packs the record into device bytes and reads them back, so only what the format
                // can hold survives. The database type has to be set before packing, and the
                // reader must be the one for the same format.
                const auto throughHandheld = [format](const QVariantMap &device) {
                    TaskModel model = TaskModel::fromDictionary(device);
                    model.setTasksDatabaseType(format);
                    // Holds the bytes while the reader works on a raw pointer into them.
                    const QByteArray bytes = model.packPalmData();
                    return (format ? TaskModel::fromPalmTaskData : TaskModel::fromPalmToDoData)(
                               reinterpret_cast<const uint8_t *>(bytes.constData()), uint16_t(bytes.size()), 1, 0, 0)
                        .dictionary();
                };
                QVariantMap device = throughHandheld({{kDescription, QStringLiteral("Water the plants")},
                                                      {kDueDate, start},
                                                      {kRepeatStart, start},
                                                      {kRepeatType, c.type},
                                                      {kRepeatFrequency, c.frequency},
                                                      {kRepeatOn, c.repeatOn},
                                                      {kRepeatEnd, end}});
                if (!device.contains(kRepeatEnd))
                    continue; // a format without repeats
                // The reference is the end as the handheld returns it after one pass, not the end
                // put in, so the rounds test for drift and not for the first packing.
                const QDateTime firstEnd = device.value(kRepeatEnd).toDateTime();
                // No desktop count is passed, so the end is expressed as until, the value this
                // test follows.
                QVariantMap recurrence = syncRecurrenceFromDevice(device, std::nullopt);
                const QDateTime firstUntil = recurrence.value("until").toDateTime();
                // Without this, two invalid dates would compare equal in every round and the test
                // would pass without checking anything.
                ASSERT_TRUE(firstUntil.isValid());
                // Each round feeds on the result of the one before, so an error of one day per
                // exchange adds up and shows against the fixed first values.
                for (int round = 0; round < 3; ++round) {
                    // The truth keeps the moment, not the zone.
                    recurrence.insert("until", recurrence.value("until").toDateTime().toUTC());
                    const DeviceRecurrence pulled = deviceRecurrenceFromSync(recurrence, start);
                    // Lays the pulled repeat keys over the device record; fields that the
                    // recurrence does not carry, such as the description, remain from the round
                    // before.
                    for (auto it = pulled.keys.begin(); it != pulled.keys.end(); ++it)
                        device.insert(it.key(), it.value());
                    device = throughHandheld(device);
                    EXPECT_EQ(device.value(kRepeatEnd).toDateTime(), firstEnd) << "round " << round;
                    recurrence = syncRecurrenceFromDevice(device, std::nullopt);
                    EXPECT_EQ(recurrence.value("until").toDateTime(), firstUntil) << "round " << round;
                }
            }
        }
    }
}
