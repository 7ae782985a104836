// Whole syncs of the tasks conduit against a fake monitor and a private
// truth: the first push of the handheld's To Do records, desktop tasks
// written to the handheld in batches, the placeholder and update faults,
// and the entry's own paths.

#include "TasksTestFixture.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "PIMConduit.h"
#include "TaskModel.h"
#include "TaskSettingsKeys.h"
#include "UserManager.h"
#include "KxEncodingUtilities.h"

#include <QTimeZone>

namespace {

// The fake monitor counts calls and injects failures under this selector text, so one constant
// keeps the count and the failure on the same call.
constexpr const char *kWriteRecord = "writeRec:data:outRecordInfo:";
constexpr uint32_t kHandheldFull = 0x4003;

// Reads the body in the To Do layout. The size is narrowed to 16 bits, so a body must stay below
// 65536 bytes. Records of the Tasks application have another layout and go through
// fromPalmTaskData in their own test.
TaskModel decode(const FakeMonitor::Record &record)
{
    return TaskModel::fromPalmToDoData(reinterpret_cast<const uint8_t *>(record.body.constData()),
                                       uint16_t(record.body.size()), record.id, record.attributes, record.category);
}

// Sorted, so that a comparison does not depend on the order in which the handheld holds its
// records. Equal titles are kept, so a duplicate shows up as a difference.
QStringList titles(const QList<FakeMonitor::Record> &records)
{
    QStringList out;
    for (const FakeMonitor::Record &record : records)
        out << decode(record).title();
    out.sort();
    return out;
}

// The map is ordered by record identifier, which says nothing about the summaries, hence the sort.
// A record without a summary adds an empty string instead of being skipped.
QStringList summaries(const QVariantMap &records)
{
    QStringList out;
    for (const QVariant &record : records)
        out << record.toMap().value(CvCalendarSyncTaskSummary).toString();
    out.sort();
    return out;
}

class TaskSyncTest : public TasksFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the To Do database is added to its list. A test that
        // needs other handheld contents changes databases before it calls start().
        TasksFixture::SetUp();
        databases << toDoDatabase();
    }

    // Looks up "Calendar" in the truth at the moment of the call, so a sync must have created that
    // calendar first; the tests call this after their first runSync(). Noon UTC falls on the same
    // date in zones from UTC-12 to UTC+11, so a conversion to local time there does not move the
    // due day.
    QVariantMap desktopTask(const QString &summary, const QDate &due) const
    {
        return {{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Task},
                {CvCalendarSyncTaskSummary, summary},
                {CvCalendarSyncTaskDueDate, QDateTime(due, QTime(12, 0), QTimeZone::utc())},
                {CvCalendarSyncTaskCalendar, QStringList{calendarNamed(QStringLiteral("Calendar"))}}};
    }
};

// Kept in sorted order because it is compared directly with the sorted results of titles() and
// summaries(). The update test also relies on the position of the third title.
const QStringList kHandheldTitles{QStringLiteral("Check out the Software Essentials CD today!"),
                                  QStringLiteral("Don't forget to register!"),
                                  QStringLiteral("Protect your handheld")};

} // namespace

TEST_F(TaskSyncTest, FirstSyncPushesTheHandheldsTasks)
{
    start();
    ASSERT_EQ(runSync(), 0);
    // The entry's 0 does not prove that a sync ran: "Do nothing" answers 0 as well and leaves this
    // result empty. The engine must have run and succeeded, and the log is printed if it did not.
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(summaries(tasks()), kHandheldTitles);
    EXPECT_FALSE(calendarNamed(QStringLiteral("Unfiled")).isEmpty());
    EXPECT_FALSE(calendarNamed(QStringLiteral("Calendar")).isEmpty());
    // The handheld's records arrive with priority 1 and belong to the "Unfiled" calendar alone,
    // not to the "Calendar" that the desktop tasks of these tests use.
    for (const QVariant &task : tasks()) {
        EXPECT_EQ(task.toMap().value(CvCalendarSyncTaskPriority).toInt(), 1);
        EXPECT_EQ(task.toMap().value(CvCalendarSyncTaskCalendar).toStringList(),
                  QStringList{calendarNamed(QStringLiteral("Unfiled"))});
    }
    // No settings were stored before this sync, so these values were written by the sync itself.
    const QVariantMap stored = storedSettings();
    EXPECT_EQ(stored.value(SyncPreferencesTaskAllCalendarsKey).toInt(), 1);
    EXPECT_EQ(stored.value(SyncPreferencesTaskDefaultStateKey).toInt(), 0);
    // One identifier, although the truth holds both "Calendar" and "Unfiled" by now.
    EXPECT_EQ(stored.value(SyncPreferencesTaskCalendarKey).toStringList().size(), 1) << "the calendars of the check";
    ISyncClient *client = ISyncManager::sharedManager()->clientWithIdentifier(clientIdentifier());
    ASSERT_NE(client, nullptr);
    // The keys are matched letter by letter, including the spelling of "Identiers". A corrected
    // spelling here would look up a different key.
    EXPECT_TRUE(client->objectForKey(QStringLiteral("deviceToSyncRecordIdentiers")).isValid());
    EXPECT_TRUE(client->objectForKey(QStringLiteral("readOnlyRecords")).isValid());
    EXPECT_TRUE(client->objectForKey(QStringLiteral("readOnlyCalendarRecordsAlreadyAddedAndRefused")).isValid());

    // The next sync writes no record and changes nothing.
    const QVariantMap before = tasks();
    // The monitor's count runs on through the whole test, so a later sync is judged by the
    // difference from this value.
    const int writes = monitor.count(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(true));
    EXPECT_EQ(monitor.count(kWriteRecord), writes);
    // Compares whole records with their identifiers, so a task deleted and added again under a new
    // identifier would fail here even with the same summary.
    EXPECT_EQ(tasks(), before);
}

TEST_F(TaskSyncTest, ShortRecordIsLoggedAndLost)
{
    // A description without its NUL: the record ends inside it.
    QByteArray cut("\xFF\xFF\x01" "Broken", 9);
    // Nine bytes: three before the text and six for "Broken", with the length given so that no
    // terminating NUL is taken in. The literal is split after \x01 because B is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    databases.first().records << FakeMonitor::Record{9, FakeMonitor::kRecordDirty, 0, cut};
    start();
    ASSERT_EQ(runSync(), 0);
    // One damaged record does not stop the others: the three good tasks arrive and the entry still
    // answers 0. The log line with the record's identifier is what reports the loss.
    EXPECT_EQ(summaries(tasks()), kHandheldTitles);
    EXPECT_TRUE(syncLog().join(QLatin1Char('\n')).contains(QStringLiteral("record 9 is damaged")));
}

TEST_F(TaskSyncTest, DesktopTasksGoInBatchesOverPlaceholders)
{
    start();
    ASSERT_EQ(runSync(), 0);
    // Six tasks, "Desk 1" to "Desk 6", due on 1 to 6 March 2021. The distinct days make it
    // possible to tell that a due date stayed with its own title.
    QMap<QString, QVariantMap> added;
    for (int i = 1; i <= 6; ++i)
        added.insert(QStringLiteral("t%1").arg(i), desktopTask(QStringLiteral("Desk %1").arg(i), QDate(2021, 3, i)));
    desktopSync(added);
    const int writes = monitor.count(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    // A placeholder, then the task over it, for each.
    EXPECT_EQ(monitor.count(kWriteRecord) - writes, 12);

    const QList<FakeMonitor::Record> records = handheldRecords();
    // The three records the handheld began with and the six new ones. A placeholder left beside
    // its task would raise the number.
    ASSERT_EQ(records.size(), 9);
    for (const FakeMonitor::Record &record : records)
        EXPECT_NE(decode(record).title(), QStringLiteral("Corvane Temp"));
    const QStringList all = titles(records);
    EXPECT_TRUE(all.contains(QStringLiteral("Desk 6")));
    // The title is searched for instead of a position, so the check does not depend on the order
    // in which the batches were written.
    for (const FakeMonitor::Record &record : records) {
        const TaskModel model = decode(record);
        if (model.title() == QLatin1String("Desk 1")) {
            EXPECT_EQ(model.dueDate().date(), QDate(2021, 3, 1));
        }
    }
    // Accepted under their handheld identifiers.
    const QVariantMap mine = tasks(true);
    // The expected identifier is "T", the client identifier, an underscore and the handheld's
    // record number. The last record is taken because it is expected to be one of the new tasks.
    EXPECT_TRUE(mine.contains(QStringLiteral("T") + clientIdentifier() + QLatin1Char('_') +
                              QString::number(records.last().id)));

    // The tasks just written must not come back as handheld changes or be written again, so the
    // next sync adds nothing to the count.
    const int after = monitor.count(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(monitor.count(kWriteRecord), after);
}

TEST_F(TaskSyncTest, TaskRepeatingOnTwoMonthDaysIsRefusedWithTheRepeatLine)
{
    start();
    ASSERT_EQ(runSync(), 0);
    QVariantMap task = desktopTask(QStringLiteral("Pay the rent"), QDate(2021, 3, 1));
    // The link is stored on both sides: the task names its recurrence here, and the recurrence
    // names the task as its owner below.
    task.insert(QStringLiteral("recurrences"), QStringList{QStringLiteral("rent-r")});
    const QVariantMap recurrence{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Recurrence},
                                 {QStringLiteral("frequency"), QStringLiteral("monthly")},
                                 {QStringLiteral("interval"), 1},
                                 {QStringLiteral("bymonthday"), QVariantList{1, 15}},
                                 {QStringLiteral("owner"), QStringList{QStringLiteral("rent")}}};
    // Both records go into the truth in one desktop sync, so neither side of the link is there
    // without the other. The two month days, 1 and 15, are what makes the rule unsupported.
    desktopSync({{QStringLiteral("rent"), task}, {QStringLiteral("rent-r"), recurrence}});
    // Refusing one task is not a failed sync: the entry still answers 0, and the refusal shows in
    // the log and in the missing handheld record.
    ASSERT_EQ(runSync(), 0);
    EXPECT_FALSE(titles(handheldRecords()).contains(QStringLiteral("Pay the rent")));
    const QString log = syncLog().join(QLatin1Char('\n'));
    // The text is matched in two pieces around the date, so the test does not depend on how the
    // date is formatted.
    EXPECT_TRUE(log.contains(QStringLiteral("The task \"Pay the rent\" which is due on ")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("cannot be synchronized because the repeat settings are not supported")));
    EXPECT_TRUE(summaries(tasks()).contains(QStringLiteral("Pay the rent"))) << "the truth keeps it";
}

TEST_F(TaskSyncTest, PlaceholdersThatCannotAllBeWrittenAreRemoved)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({{QStringLiteral("a"), desktopTask(QStringLiteral("Desk A"), QDate(2021, 3, 1))},
                 {QStringLiteral("b"), desktopTask(QStringLiteral("Desk B"), QDate(2021, 3, 2))}});

    // The first placeholder is written, the second is not.
    monitor.failWithAfter(kWriteRecord, kHandheldFull, 1);
    // With two tasks and one write allowed, the second placeholder fails. The entry still answers
    // 0, so the outcome has to be read from the handheld's records.
    ASSERT_EQ(runSync(), 0);
    // An exact comparison: neither the placeholder that was written nor a half-finished task may
    // remain beside the first three titles.
    EXPECT_EQ(titles(handheldRecords()), kHandheldTitles);

    // Nothing was accepted: both come again.
    monitor.clearFailure(kWriteRecord);
    // The desktop is not touched between the two syncs, so both tasks can arrive now only because
    // the failed sync left them pending.
    ASSERT_EQ(runSync(), 0);
    QStringList expected = kHandheldTitles;
    expected << QStringLiteral("Desk A") << QStringLiteral("Desk B");
    expected.sort();
    EXPECT_EQ(titles(handheldRecords()), expected);
}

TEST_F(TaskSyncTest, UpdateWhoseWriteFailedComesAgain)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({});
    QMap<QString, QVariantMap> edits;
    // One local map, so that begin and end belong to the same object while the edits are
    // collected.
    const QVariantMap truth = tasks();
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        QVariantMap record = it.value().toMap();
        // "Protect your handheld" stays unedited, which leaves two updates: one to fail and one to
        // succeed.
        if (record.value(CvCalendarSyncTaskSummary).toString() == kHandheldTitles.at(2))
            continue;
        record.insert(CvCalendarSyncTaskSummary, record.value(CvCalendarSyncTaskSummary).toString() + " (edited)");
        // The edit goes back under the identifier it was read with, which makes it a change to an
        // existing task and not a new one.
        edits.insert(it.key(), record);
    }
    ASSERT_EQ(edits.size(), 2);
    desktopSync(edits);

    // The first rewrite fails, the second succeeds.
    monitor.failNext(kWriteRecord, kHandheldFull, 1);
    ASSERT_EQ(runSync(), 0);
    // Edited titles are counted, not named, because the order of the two rewrites decides which
    // one meets the failure.
    int edited = 0;
    for (const FakeMonitor::Record &record : handheldRecords())
        edited += decode(record).title().endsWith(QLatin1String(" (edited)")) ? 1 : 0;
    EXPECT_EQ(edited, 1);

    // The injected failure covered one write and is used up, so it needs no clearing. The rewrite
    // that failed is sent again without a new desktop edit, and the count goes from 1 to 2.
    ASSERT_EQ(runSync(), 0);
    edited = 0;
    for (const FakeMonitor::Record &record : handheldRecords())
        edited += decode(record).title().endsWith(QLatin1String(" (edited)")) ? 1 : 0;
    EXPECT_EQ(edited, 2);
}

TEST_F(TaskSyncTest, EntryAnswersMinusOneWhenTheEngineFails)
{
    start();
    // All calendars is off and the one chosen identifier is not in the truth, so no calendar is
    // left to sync with and the engine has to fail.
    storeSettings({{SyncPreferencesTaskAllCalendarsKey, 0},
                   {SyncPreferencesTaskDefaultStateKey, 0},
                   {SyncPreferencesTaskForcePushAllRecordsKey, 1},
                   {SyncPreferencesTaskCalendarKey, QStringList{QStringLiteral("a calendar long gone")}}});
    // A failure, so the host writes no "OK".
    EXPECT_EQ(runSync(), -1);
    // False, not empty: the engine was started and failed, unlike the "Do nothing" case, where it
    // is not started.
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(false));
    EXPECT_TRUE(syncLog().join(QLatin1Char('\n')).contains(QLatin1String("there are no calendars selected")));
    // The request to push all records stays set after a failed sync, and the handheld's tasks have
    // not reached the truth.
    EXPECT_EQ(storedSettings().value(SyncPreferencesTaskForcePushAllRecordsKey).toInt(), 1);
    EXPECT_TRUE(tasks().isEmpty());
}

TEST_F(TaskSyncTest, DoNothingKeepsTheClientThroughAHardReset)
{
    start();
    // A normal sync first, so that there is a registered client which the hard reset could remove.
    ASSERT_EQ(runSync(), 0);
    ISyncManager *manager = ISyncManager::sharedManager();
    ASSERT_NE(manager->clientWithIdentifier(clientIdentifier()), nullptr);
    // The temporary preference is stored under user 0 and the conduit's creator code. The same
    // pair is needed to remove it further down.
    UserManager::defaultManager()->setUserTempSyncPreferences(0, fourCharCode("CvST"), PIMConduit::DoNothing);
    const int opens = monitor.count("openDB:rHandle:openMode:");
    EXPECT_EQ(runSync(PIMConduit::kFirstDeviceHardReset), 0);
    // An empty result means that the engine was not started, and the unchanged count of opened
    // databases shows that the handheld's data was left alone.
    EXPECT_FALSE(conduit().lastEngineResult().has_value());
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), opens);
    EXPECT_NE(manager->clientWithIdentifier(clientIdentifier()), nullptr) << "no unregister on Do nothing";

    // A hard reset that syncs starts the client afresh.
    UserManager::defaultManager()->removeUserTempSyncPreferences(0, fourCharCode("CvST"));
    // With the temporary preference gone, the same hard reset runs the engine.
    ASSERT_EQ(runSync(PIMConduit::kFirstDeviceHardReset), 0);
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(true));
}

TEST_F(TaskSyncTest, DayRangeLeavesOldTasksOnTheDesktop)
{
    // Today is 20 February 2021 (the fixture's clock).
    storeSettings({{SyncPreferencesTaskDayRangeKey, 7}});
    start();
    ASSERT_EQ(runSync(), 0);
    // A daily series ends after count occurrences, the first being the due date. The owner given
    // here must be the key under which the task itself is stored.
    const auto daily = [](const QString &task, int count) {
        return QVariantMap{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Recurrence},
                           {QStringLiteral("frequency"), QStringLiteral("daily")},
                           {QStringLiteral("interval"), 1},
                           {QStringLiteral("count"), count},
                           {QStringLiteral("owner"), QStringList{task}}};
    };
    // With the limit at 13 February, three days from the 10th end on the 12th and are too old.
    // Five days end on the 14th and stay in range, although both tasks have the same due date.
    QVariantMap three = desktopTask(QStringLiteral("Daily 3"), QDate(2021, 2, 10));
    three.insert(CvCalendarSyncRelationshipRecurrences, QStringList{QStringLiteral("r3")});
    QVariantMap five = desktopTask(QStringLiteral("Daily 5"), QDate(2021, 2, 10));
    five.insert(CvCalendarSyncRelationshipRecurrences, QStringList{QStringLiteral("r5")});
    desktopSync({{QStringLiteral("eight"), desktopTask(QStringLiteral("Eight days ago"), QDate(2021, 2, 12))},
                 {QStringLiteral("seven"), desktopTask(QStringLiteral("Seven days ago"), QDate(2021, 2, 13))},
                 {QStringLiteral("d3"), three},
                 {QStringLiteral("r3"), daily(QStringLiteral("d3"), 3)},
                 {QStringLiteral("d5"), five},
                 {QStringLiteral("r5"), daily(QStringLiteral("d5"), 5)}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    const QStringList onHandheld = titles(handheldRecords());
    // Seven days before 20 February is the 13th, which still counts as in range; the 12th is one
    // day too old.
    EXPECT_TRUE(onHandheld.contains(QStringLiteral("Seven days ago")));
    EXPECT_TRUE(onHandheld.contains(QStringLiteral("Daily 5")));
    EXPECT_FALSE(onHandheld.contains(QStringLiteral("Eight days ago")));
    EXPECT_FALSE(onHandheld.contains(QStringLiteral("Daily 3")));
    // Three tasks from the handheld and four from the desktop. The two recurrences were stored as
    // well but are not tasks.
    EXPECT_EQ(tasks().size(), 7) << "the old tasks stay in the truth";
}

TEST_F(TaskSyncTest, TasksApplicationGetsTheDesktopAlarmMovedToTheDayBefore)
{
    FakeMonitor::Database app;
    app.name = "Tasks";
    app.type = fourCharCode("appl");
    app.creator = fourCharCode("PTod");
    FakeMonitor::Database tasksDB;
    tasksDB.name = "TasksDB-PTod";
    tasksDB.type = fourCharCode("DATA");
    tasksDB.creator = fourCharCode("PTod");
    // Replaces the To Do database added in SetUp, so that this handheld has just the Tasks
    // application and its empty database.
    databases = {app, tasksDB};
    start();
    ASSERT_EQ(runSync(), 0);
    EXPECT_TRUE(conduit().hasNewApplication());

    QVariantMap task = desktopTask(QStringLiteral("Call the plumber"), QDate(2021, 3, 1));
    task.insert(CvCalendarSyncRelationshipAudioAlarms, QStringList{QStringLiteral("alarm")});
    // 9 * 3600 is 32400 seconds, which the handheld shows as 9:00. It is therefore counted from
    // the start of the due day, not from the noon that desktopTask() stores.
    const QVariantMap alarm{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_AudioAlarm},
                            {CvCalendarSyncAudioAlarmTriggerDuration, 9 * 3600.0},
                            {QStringLiteral("owner"), QStringList{QStringLiteral("plumber")}}};
    desktopSync({{QStringLiteral("plumber"), task}, {QStringLiteral("alarm"), alarm}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();

    const QList<FakeMonitor::Record> records = handheldRecords("TasksDB-PTod");
    ASSERT_EQ(records.size(), 1);
    const FakeMonitor::Record &record = records.first();
    // The Tasks application's layout, so decode() cannot be used here.
    const TaskModel model = TaskModel::fromPalmTaskData(reinterpret_cast<const uint8_t *>(record.body.constData()),
                                                        uint16_t(record.body.size()), record.id, record.attributes,
                                                        record.category);
    // Checked before the fields: the reading must have stayed inside the body for the values below
    // to mean anything.
    EXPECT_FALSE(model.overran());
    EXPECT_EQ(model.title(), QStringLiteral("Call the plumber"));
    EXPECT_TRUE(model.hasAlarm());
    EXPECT_EQ(model.alarmHour(), 9);
    EXPECT_EQ(model.alarmMinute(), 0);
    // The hour and minute are unchanged and the alarm falls one day earlier, so the shift is made
    // in whole days.
    EXPECT_EQ(model.alarmDaysBefore(), 1);
    // The handheld's view moved; the truth keeps the desktop's alarm.
    const QVariantMap alarms = truthRecords({CvCalendarSyncEntity_AudioAlarm});
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_EQ(alarms.first().toMap().value(CvCalendarSyncAudioAlarmTriggerDuration).toDouble(), 9 * 3600.0);

    // The alarm now differs between the two sides. This sync must not take that difference for a
    // handheld edit and carry the moved alarm back to the truth.
    const QVariantMap before = truthRecords({CvCalendarSyncEntity_Task, CvCalendarSyncEntity_AudioAlarm});
    const int writes = monitor.count(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(monitor.count(kWriteRecord), writes);
    EXPECT_EQ(truthRecords({CvCalendarSyncEntity_Task, CvCalendarSyncEntity_AudioAlarm}), before);
}

TEST_F(TaskSyncTest, DeselectedCalendarLeavesTheHandheldAndStaysInTheTruth)
{
    start();
    ASSERT_EQ(runSync(), 0);
    // The calendar is stored in a desktop sync of its own, because the task below needs the
    // identifier that calendarNamed() finds in the truth.
    desktopSync({{QStringLiteral("errands"), {{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Calendar},
                                               {CvCalendarSyncCalendarTitle, QStringLiteral("Errands")}}}});
    QVariantMap task = desktopTask(QStringLiteral("Post the parcel"), QDate(2021, 3, 1));
    task.insert(CvCalendarSyncTaskCalendar, QStringList{calendarNamed(QStringLiteral("Errands"))});
    desktopSync({{QStringLiteral("parcel"), task}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_TRUE(titles(handheldRecords()).contains(QStringLiteral("Post the parcel")));

    // Starts from the stored settings so that the other values stay as the earlier syncs left
    // them, and the calendar choice is what changes.
    QVariantMap settings = storedSettings();
    settings.insert(SyncPreferencesTaskAllCalendarsKey, 0);
    // "Unfiled" has to stay chosen because the handheld's own three tasks belong to it; without it
    // they would be deselected along with the parcel.
    settings.insert(SyncPreferencesTaskCalendarKey, QStringList{calendarNamed(QStringLiteral("Calendar")),
                                                                calendarNamed(QStringLiteral("Unfiled"))});
    storeSettings(settings);
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    // The task leaves the handheld because its calendar is no longer chosen, while the truth still
    // holds it.
    EXPECT_EQ(titles(handheldRecords()), kHandheldTitles);
    EXPECT_TRUE(summaries(tasks()).contains(QStringLiteral("Post the parcel")));

    // A second sync, because the record now missing from the handheld could be mistaken for a
    // deletion by its user and remove the task from the truth.
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(titles(handheldRecords()), kHandheldTitles);
    EXPECT_TRUE(summaries(tasks()).contains(QStringLiteral("Post the parcel")));
}
