// A desktop task pulled onto the handheld: its category, its one alarm and
// recurrence, and what the session is told of every related record.

#include "TaskPullRecords.h"

#include "TaskModel.h"
#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

using namespace TaskKeys;
using namespace TaskPullRecords;
using Kind = SessionAction::Kind;

namespace {

// Follows one desktop task through deviceRecordForTask and checks both results: the handheld
// fields and the list of actions for the session. The context supplies related records from a
// snapshot map, read-only calendar titles and category numbers, and each test changes these before
// the call. The handheld has room for one calendar, alarm, recurrence and main task, so the
// surplus related records must be refused. A result may hold filled fields, an empty record or no
// record at all, and these mean different outcomes.
const char *const kClient = "client_7";
const char *const kDevice = "Tclient_7_42";

class TaskPullRecordsTest : public ::testing::Test
{
protected:
    TaskPullRecordsTest()
    {
        mContext.clientIdentifier = kClient;
        // The callbacks read the fixture's members when they are called, so records and categories
        // that a test adds later are seen. An unknown identifier gives no value, not an empty
        // record.
        mContext.snapshotRecord = [this](const QString &id) -> std::optional<QVariantMap> {
            if (!mSnapshot.contains(id))
                return std::nullopt;
            return mSnapshot.value(id).toMap();
        };
        mContext.isReadOnlyCalendar = [](const QString &title) { return title == "Holidays"; };
        // A new title is appended and its index becomes the category number. Unfiled holds 0, so
        // the first new calendar gets 1.
        mContext.categoryForTitle = [this](const QString &title) {
            if (!mCategories.contains(title))
                mCategories << title;
            return int(mCategories.indexOf(title));
        };
        mSnapshot.insert("CAL", QVariantMap{{"title", "Work"}});
        mSnapshot.insert("HOL", QVariantMap{{"title", "Holidays"}});
    }

    QVariantMap task() const
    {
        return {{"summary", "Call"},
                {"due date", QDateTime(QDate(2021, 3, 1), QTime(12, 0), QTimeZone::utc())},
                {"calendar", QStringList{"CAL"}}};
    }

    Kx::TestClock mClock;
    Kx::ScopedClock mScope{mClock};
    Context mContext;
    QVariantMap mSnapshot;
    QStringList mCategories{"Unfiled"};
};

TEST_F(TaskPullRecordsTest, calendarBecomesCategoryAndFieldsFollow)
{
    const PulledTask pulled = deviceRecordForTask(kDevice, task(), mContext);
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_EQ(pulled.deviceRecord->value(kCategoryID).toInt(), 1);
    EXPECT_EQ(pulled.deviceRecord->value(kDescription).toString(), "Call");
    // The task carries no priority, and 5 is what the handheld record gets then.
    EXPECT_EQ(pulled.deviceRecord->value(kPriority).toInt(), 5);
    EXPECT_FALSE(pulled.readOnly);
    EXPECT_EQ(mCategories, (QStringList{"Unfiled", "Work"}));
    EXPECT_EQ(pulled.actions, (QList<SessionAction>{{Kind::Accept, "CAL", "CAL", std::nullopt}}));
}

TEST_F(TaskPullRecordsTest, secondCalendarRefusedAndReadOnlyNoted)
{
    QVariantMap t = task();
    // List order decides: the first calendar is accepted even though it is read-only, and the
    // writable one after it is refused.
    t.insert("calendar", QStringList{"HOL", "CAL"});
    const PulledTask pulled = deviceRecordForTask(kDevice, t, mContext);
    EXPECT_TRUE(pulled.readOnly);
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Refuse, "CAL", {}, {}}));
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Accept, "HOL", "HOL", std::nullopt}));
}

TEST_F(TaskPullRecordsTest, calendarBeyondFifteenCategoriesLeavesNoFields)
{
    // Unfiled and these fifteen fill numbers 0 to 15, so Work would become 16. The record then
    // exists but is empty, and the calendar is refused; a refused recurrence gives no record
    // instead.
    for (int i = 1; i <= 15; ++i)
        mCategories << QString("C%1").arg(i);
    const PulledTask pulled = deviceRecordForTask(kDevice, task(), mContext);
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_TRUE(pulled.deviceRecord->isEmpty());
    EXPECT_EQ(pulled.actions, (QList<SessionAction>{{Kind::Refuse, "CAL", {}, {}}}));
}

TEST_F(TaskPullRecordsTest, audioAlarmWinsOverDisplayAndMovedAlarmIsFormatted)
{
    // Nine hours after the start of the due day cannot be kept as such. The alarm stays at 9:00
    // but moves to the day before, which is 15 hours before the due day begins, hence the
    // formatted trigger of -15 * 3600 sent back to the session.
    mSnapshot.insert("A", QVariantMap{{"triggerduration", 9 * 3600.0}});
    mSnapshot.insert("D", QVariantMap{{"triggerduration", -900.0}});
    QVariantMap t = task();
    t.insert("audio alarms", QStringList{"A"});
    t.insert("display alarms", QStringList{"D"});
    const PulledTask pulled = deviceRecordForTask(kDevice, t, mContext);
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_EQ(pulled.deviceRecord->value(kAlarmTime).toString(), "9:00");
    EXPECT_EQ(pulled.deviceRecord->value(kAlarmDaysBefore).toInt(), 1);

    const QString audioID = QString(kClient) + "_" + kDevice + "_audioalarm_1";
    // The alarm is looked up under its "_old" name, because related records are first renamed out
    // of the way and then accepted under the identifier built from client and task.
    const auto accepted = std::find_if(pulled.actions.begin(), pulled.actions.end(), [](const SessionAction &a) {
        return a.kind == Kind::Accept && a.identifier == "A_old";
    });
    ASSERT_NE(accepted, pulled.actions.end());
    EXPECT_EQ(accepted->newIdentifier, audioID);
    ASSERT_TRUE(accepted->formattedRecord);
    EXPECT_EQ(accepted->formattedRecord->value("triggerduration").toDouble(), -15 * 3600.0);
    // The losing alarm is renamed as well, so its refusal has to name D_old and not D.
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::ChangeIdentifier, "D", "D_old", {}}));
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Refuse, "D_old", {}, {}}));
}

TEST_F(TaskPullRecordsTest, recurrenceConvertedOnceAndTwoMonthDaysRefuseTheTask)
{
    mSnapshot.insert("R", QVariantMap{{"frequency", "weekly"}, {"bydaydays", QStringList{"monday"}}});
    QVariantMap t = task();
    // R2 has no snapshot record, yet it is refused like any surplus recurrence.
    t.insert("recurrences", QStringList{"R", "R2"});
    t.insert("main task", QStringList{"M1", "M2"});
    const PulledTask pulled = deviceRecordForTask(kDevice, t, mContext);
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_EQ(pulled.deviceRecord->value(kRepeatType).toInt(), 2);
    // Bit 0 is Sunday, so Monday alone is 0x02.
    EXPECT_EQ(pulled.deviceRecord->value(kRepeatOn).toInt(), 0x02);
    const QString recurrenceID = QString(kClient) + "_" + kDevice + "_recurrence_1";
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Accept, "R_old", recurrenceID, std::nullopt}));
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Refuse, "R2_old", {}, {}}));
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Accept, "M1_old", "M1_old", std::nullopt}));
    EXPECT_TRUE(pulled.actions.contains(SessionAction{Kind::Refuse, "M2_old", {}, {}}));

    // Inserting under R replaces the weekly rule. A monthly repeat on both the 1st and the 15th
    // cannot be held by the handheld, so the whole task is refused, and that refusal comes last in
    // the actions.
    mSnapshot.insert("R", QVariantMap{{"frequency", "monthly"}, {"bymonthday", QVariantList{1, 15}}});
    const PulledTask refused = deviceRecordForTask(kDevice, t, mContext);
    EXPECT_FALSE(refused.deviceRecord);
    EXPECT_TRUE(refused.refusedForRecurrence);
    EXPECT_EQ(refused.actions.last(), (SessionAction{Kind::Refuse, kDevice, {}, {}}));
}

} // namespace
