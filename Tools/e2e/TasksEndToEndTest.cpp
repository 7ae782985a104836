// Whole HotSyncs of the tasks conduit through the staged programs:
// handheld-sim with the To Do database of the test data, Corvane Monitor,
// Conduitor and the tasks conduit beside the backup and install conduits,
// into a fresh truth that kxsync-tool dumps and seeds.

#include "PIMEndToEndFixture.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using HotSyncTest::DumpedRecords;
using HotSyncTest::ofEntity;

const QString kTask = QStringLiteral("com.apple.calendars.Task");
// The bit the handheld sets in a record's attributes when the record changes, and which a finished
// sync is expected to clear.
constexpr quint8 kDirty = 0x40;

class TasksEndToEnd : public PIMEndToEndFixture
{
protected:
    TasksEndToEnd()
        : PIMEndToEndFixture(QStringLiteral("KestrixSyncServicesTasksConduit.plugin"), QStringLiteral("pdb/ToDoDB.pdb"))
    {
    }
};

// A To Do record's due date: 7 bits of years since 1904, 4 of month, 5 of
// day.
quint16 packedDate(const QDate &date)
{
    // For 1 March 2021 this is 117 << 9, plus 3 << 5, plus 1: 59904 + 96 + 1 = 60001, or 0xEA61.
    // Seven bits of years reach from 1904 to 2031; a date outside that range does not fit.
    return quint16(((date.year() - 1904) << 9) | (date.month() << 5) | date.day());
}

} // namespace

TEST_F(TasksEndToEnd, firstSyncBringsTheHandheldsTasksAndTheSecondIsInStep)
{
    sync();
    const DumpedRecords records = dump();
    const DumpedRecords tasks = ofEntity(records, kTask);
    // The dump gives each value as text, and strings keep their quotes there. That is why the
    // expected strings below carry escaped quotes while numbers and booleans do not.
    ASSERT_EQ(tasks.size(), 3) << qPrintable(syncLogText());
    int dateOnly = 0;
    QStringList summaries;
    for (const auto &task : tasks) {
        summaries << task.value(QStringLiteral("summary"));
        EXPECT_EQ(task.value(QStringLiteral("status")), QStringLiteral("\"none\""));
        EXPECT_EQ(task.value(QStringLiteral("classification")), QStringLiteral("\"public\""));
        EXPECT_EQ(task.value(QStringLiteral("priority")), QStringLiteral("1"));
        dateOnly += task.value(QStringLiteral("due date is date only")) == QLatin1String("true") ? 1 : 0;
        // The trade mark sign lies outside ASCII, so finding U+2122 shows that the note's text was
        // converted by character set and not just copied byte by byte.
        if (task.value(QStringLiteral("summary")) == QLatin1String("\"Don't forget to register!\"")) {
            EXPECT_TRUE(task.value(QStringLiteral("description")).contains(QString::fromUtf8("\u2122")));
        }
    }
    // Sorted so that the comparison does not depend on the order in which the dump lists the
    // tasks.
    summaries.sort();
    EXPECT_EQ(summaries, (QStringList{QStringLiteral("\"Check out the Software Essentials CD today!\""),
                                      QStringLiteral("\"Don't forget to register!\""),
                                      QStringLiteral("\"Protect your handheld\"")}));
    EXPECT_EQ(dateOnly, 2);
    const QString unfiled = idOfCalendar(records, QStringLiteral("Unfiled"));
    ASSERT_FALSE(unfiled.isEmpty()) << "a new calendar for the handheld's Unfiled";
    EXPECT_FALSE(idOfCalendar(records, QStringLiteral("Calendar")).isEmpty());
    for (const auto &task : tasks)
        EXPECT_TRUE(task.value(QStringLiteral("calendar")).contains(unfiled));

    const std::optional<TestDatabaseFile> after = handheldDatabase();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->records.size(), 3);
    // A flag still set would make the record look changed on the handheld, and the second sync
    // would have work to do.
    for (const TestDatabaseFile::Record &record : after->records)
        EXPECT_FALSE(record.attributes & kDirty) << record.uniqueId;

    // Taken before the second sync, so the two dumps can be compared byte for byte afterwards.
    const QByteArray dumped = syncTool({QStringLiteral("dump")});
    const QStringList second = sync();
    expectLeftAsItWas(*after, second);
    EXPECT_EQ(syncTool({QStringLiteral("dump")}), dumped) << "a sync in step changes nothing";
}

TEST_F(TasksEndToEnd, taskSeededOnTheDesktopReachesTheHandheld)
{
    // The first sync creates the "Calendar" calendar whose id the seeded task must refer to. It
    // also brings over the handheld's own three tasks, hence four records after the second sync.
    sync();
    const QString calendar = idOfCalendar(dump(), QStringLiteral("Calendar"));
    ASSERT_FALSE(calendar.isEmpty());
    const QVariantMap seed{
        {QStringLiteral("dentist"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kTask},
                     {QStringLiteral("summary"), QStringLiteral("Book the dentist")},
                     {QStringLiteral("due date"), QDateTime(QDate(2021, 3, 1), QTime(12, 0), QTimeZone::utc())},
                     {QStringLiteral("calendar"), QStringList{calendar}}}}};
    // The qualified name is needed because the local variable seed hides the fixture's method.
    PIMEndToEndFixture::seed(seed);

    sync();
    const std::optional<TestDatabaseFile> handheld = handheldDatabase();
    ASSERT_TRUE(handheld);
    ASSERT_EQ(handheld->records.size(), 4) << qPrintable(syncLogText());
    // Points into the records of handheld, so it holds only while that object lives and its list
    // is unchanged.
    const TestDatabaseFile::Record *added = nullptr;
    for (const TestDatabaseFile::Record &record : handheld->records) {
        EXPECT_FALSE(record.data.contains("Corvane Temp"));
        if (record.data.contains("Book the dentist"))
            added = &record;
    }
    ASSERT_NE(added, nullptr);
    ASSERT_GE(added->data.size(), 3);
    // The due date is the record's first two bytes, high byte first: 0xEA, 0x61. The quint8 casts
    // keep a char above 0x7F from being extended as a negative number.
    EXPECT_EQ(quint16((quint8(added->data.at(0)) << 8) | quint8(added->data.at(1))), packedDate(QDate(2021, 3, 1)));
    // "Calendar" takes the first free category slot.
    EXPECT_EQ(added->attributes & 0x0F, 3);
    ASSERT_TRUE(handheld->appInfo);
    // Category names take 16 bytes each after a leading two-byte word, so slot 3 starts at 2 + 48
    // = 50. Comparing nine bytes includes the NUL, which rules out a longer name that merely
    // begins with "Calendar".
    EXPECT_EQ(handheld->appInfo->mid(2 + 3 * 16, 9), QByteArray("Calendar\0", 9));
}
