// The records a handheld task pushes: the task with its relationships, its
// one alarm under the kind the identifier map remembers, its recurrence.

#include "TaskPushRecords.h"

#include "TaskModel.h"
#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace TaskKeys;
using namespace TaskPushRecords;

namespace {

// Checks what leaves the handheld: recordsForEntity is asked for one entity at a time and must
// give records whose identifiers agree with those named in the task. Identifiers come from the
// identifier map when it remembers them, and are otherwise built from client, task and kind. The
// last two tests cover calendars, first as records made for a category, then as the choice of a
// calendar for a pushed task. The alarm, recurrence and calendar cases share the rule that a
// remembered identifier wins over a new one.
const char *const kClient = "com.kestrix.corvane.palmos.tasks_7";
const char *const kDevice = "Tcom.kestrix.corvane.palmos.tasks_7_42";

class TaskPushRecordsTest : public ::testing::Test
{
protected:
    // No map entry and no count callback are set here, so a test starts as if the task had never
    // been synced unless it fills them in.
    TaskPushRecordsTest()
    {
        mContext.clientIdentifier = kClient;
        mContext.calendarIdentifier = "CAL";
    }

    // Due 1 March with an alarm at 9:00 on the day before: 15 hours before the due day begins,
    // which is where the expected trigger of -15 * 3600 comes from.
    QVariantMap alarmedTask() const
    {
        return {{kDueDate, QDateTime(QDate(2021, 3, 1), QTime(12, 0), QTimeZone::utc())},
                {kDescription, "Call"},
                {kAlarmTime, "9:00"},
                {kAlarmDaysBefore, 1}};
    }
    // Expects exactly one record. The check does not stop the test, and an empty list gives an
    // empty map here, so a failure shows up in the later comparisons and not as a crash.
    QVariantMap only(const QString &entity, const QVariantMap &device) const
    {
        const QVariantList records = recordsForEntity(entity, device, kDevice, mContext);
        EXPECT_EQ(records.size(), 1) << qPrintable(entity);
        return records.value(0).toMap();
    }

    Kx::TestClock mClock;
    Kx::ScopedClock mScope{mClock};
    Context mContext;
};

TEST_F(TaskPushRecordsTest, newTaskWithAlarmGetsOneAudioAlarm)
{
    // The same helper gives the identifier that the task names and the one the alarm record
    // carries. If the two differed, the task would point at an alarm that is never pushed.
    const QString audio = relatedIdentifier(kClient, kDevice, "audioalarm", "1");
    EXPECT_EQ(audio, QString(kClient) + "_" + kDevice + "_audioalarm_1");

    const QVariantMap task = only("com.apple.calendars.Task", alarmedTask());
    EXPECT_EQ(task.value("deviceID").toString(), kDevice);
    const QVariantMap record = task.value("syncRecord").toMap();
    EXPECT_EQ(record.value("com.apple.syncservices.RecordEntityName").toString(), "com.apple.calendars.Task");
    EXPECT_EQ(record.value("audio alarms").toStringList(), QStringList{audio});
    EXPECT_TRUE(record.value("display alarms").toStringList().isEmpty());
    EXPECT_EQ(record.value("calendar").toStringList(), QStringList{"CAL"});
    EXPECT_TRUE(record.value("recurrences").toStringList().isEmpty());

    const QVariantMap alarm = only("com.apple.calendars.AudioAlarm", alarmedTask());
    EXPECT_EQ(alarm.value("deviceID").toString(), audio);
    EXPECT_EQ(alarm.value("syncRecord").toMap().value("triggerduration").toDouble(), -15 * 3600.0);
    // The link goes both ways: the task lists the alarm and the alarm names the task as its owner.
    EXPECT_EQ(alarm.value("syncRecord").toMap().value("owner").toStringList(), QStringList{kDevice});
    // One handheld alarm must not appear under both kinds. Without a remembered kind it is audio,
    // so the display request gives an empty list.
    EXPECT_TRUE(recordsForEntity("com.apple.calendars.DisplayAlarm", alarmedTask(), kDevice, mContext).isEmpty());
}

TEST_F(TaskPushRecordsTest, rememberedDisplayAlarmStaysDisplay)
{
    // The handheld record does not say which kind the alarm had, so the map entry decides. D9 is
    // stored as a plain string but is pushed as a list of one. Detached tasks have no handheld
    // field either and are passed on from the map.
    mContext.identifierMapEntry = QVariantMap{{"display alarms", "D9"}, {"detached tasks", QStringList{"X"}}};
    const QVariantMap record = only("com.apple.calendars.Task", alarmedTask()).value("syncRecord").toMap();
    EXPECT_EQ(record.value("display alarms").toStringList(), QStringList{"D9"});
    EXPECT_TRUE(record.value("audio alarms").toStringList().isEmpty());
    EXPECT_EQ(record.value("detached tasks").toStringList(), QStringList{"X"});
    EXPECT_EQ(only("com.apple.calendars.DisplayAlarm", alarmedTask()).value("deviceID").toString(), "D9");
    EXPECT_TRUE(recordsForEntity("com.apple.calendars.AudioAlarm", alarmedTask(), kDevice, mContext).isEmpty());
}

TEST_F(TaskPushRecordsTest, alarmWithoutDueDateIsNotPushedNorNamed)
{
    QVariantMap device = alarmedTask();
    // The trigger is counted from the due day, so without one there is no offset to give. The task
    // must then leave the alarm out of its list as well, or it would refer to a record that does
    // not exist.
    device.remove(kDueDate);
    EXPECT_TRUE(recordsForEntity("com.apple.calendars.AudioAlarm", device, kDevice, mContext).isEmpty());
    const QVariantMap record = only("com.apple.calendars.Task", device).value("syncRecord").toMap();
    EXPECT_TRUE(record.value("audio alarms").toStringList().isEmpty());
}

TEST_F(TaskPushRecordsTest, recurrenceKeepsTruthCountUnderRememberedIdentifier)
{
    mContext.identifierMapEntry = QVariantMap{{"Task Repeat Type", "R1"}};
    QString asked;
    // Stores the identifier it was asked for, to show that the lookup uses the remembered R1 and
    // not a newly built identifier.
    mContext.truthRecurrenceCount = [&asked](const QString &id) -> std::optional<int> {
        asked = id;
        return 3;
    };
    const QDateTime start(QDate(2021, 3, 1), QTime(0, 0), QTimeZone::utc());
    // The repeat runs daily from 1 March to 4 March with both ends included, which makes four
    // occurrences, and 4 is the count expected below although the callback answers 3.
    const QVariantMap device{{kRepeatStart, start},
                             {kRepeatType, 1},
                             {kRepeatFrequency, 1},
                             {kRepeatEnd, start.addDays(3)}};
    const QVariantMap recurrence = only("com.apple.calendars.Recurrence", device);
    EXPECT_EQ(asked, "R1");
    EXPECT_EQ(recurrence.value("deviceID").toString(), "R1");
    const QVariantMap record = recurrence.value("syncRecord").toMap();
    EXPECT_EQ(record.value("count").toInt(), 4);
    EXPECT_EQ(record.value("frequency").toString(), "daily");
    EXPECT_EQ(record.value("owner").toStringList(), QStringList{kDevice});
    // The task has to name the recurrence by the remembered identifier too, so that both records
    // stay linked.
    EXPECT_EQ(only("com.apple.calendars.Task", device).value("syncRecord").toMap().value("recurrences").toStringList(),
              QStringList{"R1"});

    // A task without a repeat start gives no recurrence record at all.
    EXPECT_TRUE(recordsForEntity("com.apple.calendars.Recurrence", alarmedTask(), kDevice, mContext).isEmpty());
}

TEST(CategoryCalendar, equalTitleWinsAndUnknownCategoryMakesACalendar)
{
    // Projects 2008 stands before Projects on purpose: a match on the beginning of the title would
    // return P8, while an equal title gives P.
    const QList<Calendar> table{{"C1", "Calendar"}, {"P8", "Projects 2008"}, {"P", "Projects"}, {"RO", "Holidays"}};
    const QStringList titles{"Calendar", "Holidays", "Projects", "Projects 2008"};
    const QStringList writable{"Calendar", "Projects", "Projects 2008"};

    const QVariantMap projects = calendarRecordForCategory("Projects", titles, table, writable, kClient);
    EXPECT_EQ(projects.value("deviceID").toString(), "P");
    EXPECT_EQ(projects.value("syncRecord").toMap().value("title").toString(), "Projects");
    EXPECT_EQ(projects.value("syncRecord").toMap().value("read only").toInt(), 0);

    const QVariantMap holidays = calendarRecordForCategory("Holidays", titles, table, writable, kClient);
    EXPECT_EQ(holidays.value("deviceID").toString(), "RO");
    // The flag comes from the list of writable titles, in which Holidays is missing.
    EXPECT_EQ(holidays.value("syncRecord").toMap().value("read only").toInt(), 1);

    const QList<Calendar> twins{{"W1", "Work"}, {"W2", "Work"}};
    // Of two calendars with the same title, the later one in the table is taken.
    EXPECT_EQ(calendarRecordForCategory("Work", {"Work", "Work"}, twins, {"Work"}, kClient).value("deviceID"), "W2");

    const QVariantMap unfiled = calendarRecordForCategory("Unfiled", titles, table, writable, kClient);
    // No calendar is called Unfiled, so an identifier is built from the client and the title. Its
    // record is writable even though the title is not in the writable list.
    EXPECT_EQ(unfiled.value("deviceID").toString(), QString(kClient) + "__calendar_Unfiled");
    const QVariantMap record = unfiled.value("syncRecord").toMap();
    EXPECT_EQ(record.value("title").toString(), "Unfiled");
    EXPECT_EQ(record.value("read only").toInt(), 0);
    EXPECT_EQ(record.value("com.apple.syncservices.RecordEntityName").toString(), "com.apple.calendars.Calendar");
}

TEST(PushedTaskCalendar, rememberedWritableReadOnlyAndNew)
{
    const QList<KnownCalendar> calendars{{"Calendar", "G-CAL", false}, {"Holidays", "G-HOL", true}};
    const QStringList titles{"Calendar", "Holidays"};
    const std::optional<KnownCalendar> destination = KnownCalendar{"Calendar", "G-CAL", false};
    // Translates a global identifier into the client's own. Only G-CAL is known, so a choice that
    // would need G-HOL has nothing to fall back on.
    const auto local = [](const QString &global) -> std::optional<QString> {
        if (global == "G-CAL")
            return QString("L-CAL");
        return std::nullopt;
    };

    // The remembered identifier is used as it stands, ahead of the calendar table, which would
    // have led to L-CAL.
    const CalendarChoice remembered = calendarForCategory("Calendar", titles, QVariantMap{{"Calendar", "OLD"}},
                                                          calendars, destination, local, kClient);
    EXPECT_EQ(remembered.identifier, "OLD");

    const CalendarChoice writable =
        calendarForCategory("Calendar", titles, std::nullopt, calendars, destination, local, kClient);
    EXPECT_EQ(writable.identifier, "L-CAL");
    EXPECT_FALSE(writable.placedElsewhere);

    // Holidays is read-only and cannot take the task, so the writable destination is used. The
    // flag and the title tell the caller where the task went.
    const CalendarChoice readOnly =
        calendarForCategory("Holidays", titles, std::nullopt, calendars, destination, local, kClient);
    EXPECT_TRUE(readOnly.placedElsewhere);
    EXPECT_EQ(readOnly.title, "Calendar");
    EXPECT_EQ(readOnly.identifier, "L-CAL");

    // Here the destination is read-only too. The category keeps its title and gets a newly built
    // identifier, and the flag still says that the task did not go to the existing calendar.
    const CalendarChoice nowhere = calendarForCategory("Holidays", titles, std::nullopt, calendars,
                                                       KnownCalendar{"Holidays", "G-HOL", true}, local, kClient);
    EXPECT_TRUE(nowhere.placedElsewhere);
    EXPECT_EQ(nowhere.title, "Holidays");
    EXPECT_EQ(nowhere.identifier, QString(kClient) + "__calendar_Holidays");

    // A category without any calendar gets a new one of its own; the destination is not used,
    // although it is writable.
    const CalendarChoice unfiled =
        calendarForCategory("Unfiled", titles, std::nullopt, calendars, destination, local, kClient);
    EXPECT_EQ(unfiled.identifier, QString(kClient) + "__calendar_Unfiled");
    EXPECT_EQ(unfiled.title, "Unfiled");
}

} // namespace
