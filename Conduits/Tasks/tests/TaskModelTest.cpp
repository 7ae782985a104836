// The To Do and Tasks record formats: the real To Do database byte for byte
// in several zones, the Tasks layout's optional parts, short records and the
// device-record dictionary.

#include "PalmPackedDate.h"
#include "TaskModel.h"

#include "PalmDatabaseFile.h"
#include "TestClock.h"

#include <QTimeZone>
#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

using namespace TaskKeys;

namespace {

// Checks that handheld bytes turn into a TaskModel and back without loss, for both record layouts
// and through the dictionary form. Bytes go through decode, the getters are compared with known
// values, and packPalmData must then give the same bytes again. The zone suite repeats this under
// several local zones, because some dates are read as local midnight and others as noon GMT. The
// remaining tests set a zone only where the day depends on it, and cover optional parts, odd
// values and records cut short.
QTimeZone gmt()
{
    return QTimeZone::utc();
}

// Decodes from an exact-size copy, so a read past the end shows under ASan.
TaskModel decode(TaskModel::Format format, const QByteArray &bytes)
{
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    // An empty record is passed as a null pointer with size 0, so the decoder must check the size
    // before it touches the data.
    const auto *data = copy.empty() ? nullptr : copy.data();
    return format == TaskModel::TasksFormat ? TaskModel::fromPalmTaskData(data, uint16_t(copy.size()), 7, 0, 2)
                                            : TaskModel::fromPalmToDoData(data, uint16_t(copy.size()), 7, 0, 2);
}

// Runs each test once per zone name. The scope is declared after the clock because it is built
// from it, and is therefore also destroyed first.
class ZoneTest : public ::testing::TestWithParam<const char *>
{
protected:
    ZoneTest() { mClock.setTimeZone(QTimeZone(GetParam())); }
    Kx::TestClock mClock;
    Kx::ScopedClock mScope{mClock};
};

TEST_P(ZoneTest, toDoDatabaseDecodesAndPacksBackByteForByte)
{
    // The database is read from the test data directory. The assertions on the read and on the
    // record count stop the test before the loop indexes records that are not there.
    const auto file =
        HandheldSim::PalmDatabaseFile::readFile(QStringLiteral(CORVANE_TESTDATA_DIR "/pdb/ToDoDB.pdb"));
    ASSERT_TRUE(file) << qPrintable(file.message());
    ASSERT_EQ(file->records.size(), 3);
    const struct {
        QDate due;
        const char *title;
    } expected[] = {
        {QDate(2021, 2, 21), "Check out the Software Essentials CD today!"},
        {QDate(2021, 2, 22), "Don't forget to register!"},
        {QDate(), "Protect your handheld"},
    };
    for (int i = 0; i < 3; ++i) {
        const HandheldSim::PalmRecordEntry &entry = file->records.at(i);
        const TaskModel task = decode(TaskModel::ToDoFormat, entry.data);
        EXPECT_FALSE(task.overran());
        EXPECT_EQ(task.title(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(task.priority(), 1);
        EXPECT_FALSE(task.completed());
        EXPECT_FALSE(task.note().isEmpty());
        // A To Do due date comes back as midnight in the local zone, so the same bytes give a
        // different instant in each zone but the same calendar day. The third record has no date
        // and must give an invalid one, not some default day.
        if (expected[i].due.isValid()) {
            EXPECT_EQ(task.dueDate().date(), expected[i].due);
            EXPECT_EQ(task.dueDate().time(), QTime(0, 0));
            EXPECT_EQ(task.dueDate().timeZone(), QTimeZone(GetParam()));
        } else {
            EXPECT_FALSE(task.dueDate().isValid());
        }
        EXPECT_EQ(task.packPalmData(), entry.data) << "record " << i;
        // Through the dictionary too, as the engine hands records back.
        TaskModel again = TaskModel::fromDictionary(task.dictionary());
        // A To Do task needs no format call after the dictionary trip, unlike the Tasks round trip
        // further down.
        EXPECT_EQ(again.packPalmData(), entry.data) << "record " << i;
    }
    // U+2122, the trade mark sign, lies outside Latin-1, so a note decoded byte for byte as
    // Latin-1 would not contain it.
    EXPECT_TRUE(decode(TaskModel::ToDoFormat, file->records.at(1).data).note().contains(QChar(0x2122)));
}

// The Tasks due date is fixed at noon GMT and its day must be taken in GMT. In Etc/GMT-14, noon
// GMT on 1 March is already 02:00 on 2 March, so packing the local day would move the task by one
// day.
TEST_P(ZoneTest, tasksDueDateIsNoonGmtAndPacksItsDay)
{
    TaskModel task;
    task.setTasksDatabaseType(TaskModel::TasksFormat);
    task.setDueDate(QDateTime(QDate(2021, 3, 1), QTime(12, 0), gmt()));
    task.setTitle(QStringLiteral("Call"));
    const TaskModel read = decode(TaskModel::TasksFormat, task.packPalmData());
    EXPECT_EQ(read.dueDate(), QDateTime(QDate(2021, 3, 1), QTime(12, 0), gmt()));
    EXPECT_EQ(read.packPalmData(), task.packPalmData());
}

TEST_P(ZoneTest, tasksRecordWithEveryPartRoundTrips)
{
    // The header is three big-endian words: flags, state and priority. From the top, the flag bits
    // announce due date, completion date, alarm, repeat, description and note, and the parts
    // follow in that order. A date word holds seven bits of year since 1904, four of month and
    // five of day: ea55 is 117, 2 and 21, that is 21 February 2021.
    const QByteArray record = QByteArray::fromHex("fc0000000002"  // all six flags, state 0, priority 2
                                                  "ea55"          // due 21 Feb 2021
                                                  "ea54"          // completed 20 Feb 2021
                                                  "091e0001"      // alarm 9:30, 1 day before
                                                  "ea55" "02" "00" "ffff" "01" "09" "0000"  // weekly, no end
                                                  "43616c6c00"    // "Call"
                                                  "4e6f746500");  // "Note"
    const TaskModel task = decode(TaskModel::TasksFormat, record);
    ASSERT_FALSE(task.overran());
    EXPECT_EQ(task.completionDate().date(), QDate(2021, 2, 20));
    // Unlike the due date, the completion date is read as local midnight, so its date and time are
    // the same in every zone of the suite.
    EXPECT_EQ(task.completionDate().time(), QTime(0, 0));
    EXPECT_TRUE(task.hasAlarm());
    EXPECT_EQ(task.alarmHour(), 9);
    EXPECT_EQ(task.alarmMinute(), 30);
    EXPECT_EQ(task.alarmDaysBefore(), 1);
    EXPECT_EQ(task.repeatStartDate().date(), QDate(2021, 2, 21));
    // The end word ffff means the repeat has no end, which shows as an invalid date here and as an
    // absent key in the dictionary.
    EXPECT_FALSE(task.repeatEndDate().isValid());
    EXPECT_EQ(task.repeatType(), TaskModel::RepeatWeekly);
    EXPECT_EQ(task.repeatsOn(), 0x09);
    EXPECT_EQ(task.title(), QStringLiteral("Call"));
    EXPECT_EQ(task.note(), QStringLiteral("Note"));
    EXPECT_EQ(task.packPalmData(), record);

    const QVariantMap d = task.dictionary();
    // Bit 0 of the day mask is Sunday, so 0x09, bits 0 and 3, reads as Sunday and Wednesday.
    EXPECT_EQ(d.value(kRepeatOnWords).toString(), QStringLiteral("Sunday, Wednesday"));
    EXPECT_EQ(d.value(kRepeatTypeWords).toString(), QStringLiteral("Weekly"));
    EXPECT_EQ(d.value(kAlarmTime).toString(), QStringLiteral("9:30"));
    EXPECT_FALSE(d.contains(kRepeatEnd));
    TaskModel again = TaskModel::fromDictionary(d);
    // The format has to be set again before packing, or the task is not packed in the Tasks
    // layout.
    again.setTasksDatabaseType(TaskModel::TasksFormat);
    EXPECT_EQ(again.packPalmData(), record);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest,
                         ::testing::Values("UTC", "Etc/GMT+5", "Etc/GMT-14", "America/New_York", "Pacific/Auckland"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // Etc/GMT+5 becomes Etc_GMT_5. Two zones that differ only in the
                                 // sign would get the same name, which the framework rejects. The
                                 // cast keeps isalnum within its defined range for negative chars.
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

// Fixture for tests that run once. It leaves the clock's own zone alone, so a test whose result
// depends on the local day sets a zone first.
class TaskFormatTest : public ::testing::Test
{
protected:
    Kx::TestClock mClock;
    Kx::ScopedClock mScope{mClock};
};

TEST_F(TaskFormatTest, emptyDescriptionWithNote)
{
    TaskModel task;
    task.setTasksDatabaseType(TaskModel::TasksFormat);
    task.setNote(QStringLiteral("n"));
    task.setPriority(3);
    // With no description its flag stays clear and not even an empty string is written, so the
    // note follows the header directly: flags 04, priority 3, then "n" and its zero byte.
    EXPECT_EQ(task.packPalmData(), QByteArray::fromHex("040000000003" "6e00"));

    // The To Do layout has no flags. An empty title still takes its zero byte, and ffff stands for
    // no due date.
    const TaskModel toDo = decode(TaskModel::ToDoFormat, QByteArray::fromHex("ffff03" "00" "6e6f746500"));
    EXPECT_FALSE(toDo.overran());
    EXPECT_TRUE(toDo.title().isEmpty());
    EXPECT_EQ(toDo.note(), QStringLiteral("note"));
    EXPECT_FALSE(toDo.dueDate().isValid());
}

TEST_F(TaskFormatTest, completionDateTakesLocalDay)
{
    mClock.setTimeZone(QTimeZone("Etc/GMT+5"));
    TaskModel task;
    task.setTasksDatabaseType(TaskModel::TasksFormat);
    // 03:00 GMT on 10 March is 22:00 on 9 March at this zone's five hours behind GMT, and the
    // local day is the one packed.
    task.setCompletionDate(QDateTime(QDate(2021, 3, 10), QTime(3, 0), gmt()));
    const QByteArray packed = task.packPalmData();
    // Six header bytes and one date word: with only the completion flag set, the date starts at
    // offset 6.
    ASSERT_EQ(packed.size(), 8);
    EXPECT_EQ(uint8_t(packed.at(0)), 0x40);
    EXPECT_EQ(PalmDateFromPackedDate(qFromBigEndian<uint16_t>(packed.constData() + 6), 0, 0, 0, gmt()).date(),
              QDate(2021, 3, 9));
}

TEST_F(TaskFormatTest, completionReadFromHandheldPacksSameDayWestOfGmt)
{
    mClock.setTimeZone(QTimeZone("Etc/GMT+5"));
    const QByteArray record = QByteArray::fromHex("400000010001" "ea54");
    // The word is read as local midnight of 20 February, 05:00 GMT, and so packs as the 20th
    // again. Read as midnight GMT it would fall on the local 19th and come back as ea53.
    EXPECT_EQ(decode(TaskModel::TasksFormat, record).packPalmData(), record);
}

TEST_F(TaskFormatTest, completedTaskRepeatingAfterCompletionLosesTheMark)
{
    TaskModel task;
    task.setTasksDatabaseType(TaskModel::TasksFormat);
    task.setCompleted(true);
    task.setRepeatsAfterCompletion(true);
    const QByteArray packed = task.packPalmData();
    // Both marks share the state word, whose low byte is at offset 3. Completed gives 1 and wins;
    // repeating after completion gives 2 only while the task is open, so the second mark cannot
    // survive the round trip of a completed task.
    EXPECT_EQ(packed.at(3), 1);
    const TaskModel read = decode(TaskModel::TasksFormat, packed);
    EXPECT_TRUE(read.completed());
    EXPECT_FALSE(read.repeatsAfterCompletion());

    task.setCompleted(false);
    EXPECT_EQ(task.packPalmData().at(3), 2);
}

TEST_F(TaskFormatTest, completedWithoutCompletionDateCarriesDueDay)
{
    TaskModel task;
    task.setTasksDatabaseType(TaskModel::TasksFormat);
    task.setCompleted(true);
    task.setDueDate(QDateTime(QDate(2021, 2, 21), QTime(12, 0), gmt()));
    // The getter falls back to the due date when no completion date was set, so the record carries
    // both date flags, c0, and the same day twice.
    EXPECT_EQ(task.completionDate(), task.dueDate());
    EXPECT_EQ(task.packPalmData(), QByteArray::fromHex("c00000010000" "ea55" "ea55"));
}

TEST_F(TaskFormatTest, repeatEndRoundTripsAndNoRepeatGivesNoRepeatKeys)
{
    const QByteArray endless = QByteArray::fromHex("100000000001" "ea55" "01" "00" "ffff" "02" "00" "0000");
    const TaskModel task = decode(TaskModel::TasksFormat, endless);
    EXPECT_FALSE(task.repeatEndDate().isValid());
    EXPECT_EQ(task.packPalmData(), endless);

    // A record with only a description must leave out the repeat keys altogether instead of giving
    // them zero or empty values, because a repeat start in the dictionary is what makes the other
    // repeat keys count.
    const QVariantMap plain = decode(TaskModel::TasksFormat, QByteArray::fromHex("080000000001" "6100")).dictionary();
    for (const QString &key : {kRepeatStart, kRepeatFrequency, kRepeatType, kRepeatOn, kRepeatTypeWords, kRepeatEnd})
        EXPECT_FALSE(plain.contains(key)) << qPrintable(key);
}

TEST_F(TaskFormatTest, packedDateCutsFieldsAndReadingRunsOver)
{
    EXPECT_EQ(PalmPackedDate(QDateTime(QDate(2021, 2, 21), QTime(), gmt())), 0xea55);
    // 31 April of a handheld word is 1 May.
    const uint16_t april31 = uint16_t(((2021 - 1904) << 9) | (4 << 5) | 31);
    EXPECT_EQ(PalmDateFromPackedDate(april31, 0, 0, 0, gmt()).date(), QDate(2021, 5, 1));
    // The word for no date has to be recognised before its fields are used: month 15 and day 31
    // would otherwise run over into a later year, as 31 April runs over into May.
    EXPECT_FALSE(PalmDateFromPackedDate(0xFFFF, 0, 0, 0, gmt()).isValid());
    // 2040 does not fit: the year offset is cut to its seven bits.
    EXPECT_EQ(PalmPackedDate(QDateTime(QDate(2040, 1, 1), QTime(), gmt())) >> 9, (2040 - 1904) & 0x7F);
}

// Every cut of a full record, in both formats.
TEST_F(TaskFormatTest, shortRecordsAreFlaggedAndNotReadPastTheirEnd)
{
    const QByteArray tasks = QByteArray::fromHex("fc0000000002" "ea55" "ea54" "091e0001"
                                                 "ea55" "02" "00" "ffff" "01" "09" "0000" "43616c6c00" "4e6f746500");
    // The cuts run from an empty record up to one that lacks only the last zero byte, so an
    // unterminated note counts as overrun too.
    for (qsizetype size = 0; size < tasks.size(); ++size)
        EXPECT_TRUE(decode(TaskModel::TasksFormat, tasks.left(size)).overran()) << "Tasks, " << size << " bytes";
    EXPECT_FALSE(decode(TaskModel::TasksFormat, tasks).overran());

    const QByteArray toDo = QByteArray::fromHex("ea5501" "43616c6c00" "4e6f746500");
    // Both strings are required here: a cut at 8 bytes ends cleanly after the title and is still
    // flagged, because the note's zero byte is missing.
    for (qsizetype size = 0; size < toDo.size(); ++size)
        EXPECT_TRUE(decode(TaskModel::ToDoFormat, toDo.left(size)).overran()) << "To Do, " << size << " bytes";
    EXPECT_FALSE(decode(TaskModel::ToDoFormat, toDo).overran());
}

TEST_F(TaskFormatTest, dictionaryKeysAndTheirReading)
{
    const QVariantMap d{
        {kRecordID, 42u},        {kCategoryID, 3},           {kPriority, 0x10002},
        {kCompleted, false},     {kPrivateRecord, true},     {kAlarmTime, QStringLiteral("7:05")},
        {kAlarmDaysBefore, 2},   {kRepeatFrequency, 3},      {kDescription, QStringLiteral("Pay")},
    };
    const TaskModel task = TaskModel::fromDictionary(d);
    EXPECT_EQ(task.palmRecordID(), 42u);
    EXPECT_EQ(task.category(), 3);
    // Priority is kept to 16 bits, so 0x10002 becomes 2.
    EXPECT_EQ(task.priority(), 2);
    EXPECT_TRUE(task.privateRecord());
    // The attributes hold just the private bit although the category is 3, so the category is not
    // mixed into them.
    EXPECT_EQ(task.palmAttribs(), TaskModel::kPrivateAttribute);
    EXPECT_TRUE(task.hasAlarm());
    EXPECT_EQ(task.alarmHour(), 7);
    EXPECT_EQ(task.alarmMinute(), 5);
    EXPECT_EQ(task.alarmDaysBefore(), 2);
    // Repeat keys count only with a repeat start.
    EXPECT_EQ(task.repeatFrequency(), 0);

    const QVariantMap out = task.dictionary();
    EXPECT_EQ(out.value(kPrivateRecord).toBool(), true);
    EXPECT_EQ(out.value(kAlarmTime).toString(), QStringLiteral("7:05"));
    EXPECT_FALSE(out.contains(kNote));
    EXPECT_FALSE(out.contains(kDueDate));
    // Days before alone do not make an alarm, so no alarm time is written.
    EXPECT_TRUE(TaskModel::fromDictionary({{kAlarmDaysBefore, 2}}).dictionary().value(kAlarmTime).isNull());

    // The hour is read first, then the minute after a separator that need not be a colon. A
    // missing or unreadable number counts as 0, so "8" is 8:00 and "x" is 0:00.
    const struct {
        const char *text;
        int hour, minute;
    } times[] = {{"9:05", 9, 5}, {"23 45", 23, 45}, {"8", 8, 0}, {"x", 0, 0}, {"10:", 10, 0}};
    for (const auto &t : times) {
        const TaskAlarmTime time = TaskScanAlarmTime(QString::fromLatin1(t.text));
        EXPECT_EQ(time.hour, t.hour) << t.text;
        EXPECT_EQ(time.minute, t.minute) << t.text;
    }
}

} // namespace
