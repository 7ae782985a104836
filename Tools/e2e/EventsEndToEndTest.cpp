// Whole HotSyncs of the events conduit through the staged programs under
// TZ=Europe/Berlin: handheld-sim with the Date Book of the test data,
// Corvane Monitor, Conduitor and the events conduit beside the backup and
// install conduits, into a fresh truth that kxsync-tool dumps and seeds.

#include "PIMEndToEndFixture.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using HotSyncTest::DumpedRecords;
using HotSyncTest::ofEntity;

// Runs full syncs between a simulated handheld and a desktop truth, then checks both sides: the
// truth through its text dump, the handheld through the raw bytes of its database records. The
// fixture pins the programs' time zone, because the handheld record holds bare local hours while
// the desktop dates carry a zone. Each test starts with a sync that fills the truth from the
// handheld. One test then syncs again with nothing changed; the other seeds new and edited events
// under identifiers read from that first dump and syncs them back.
const QString kEvent = QStringLiteral("com.apple.calendars.Event");
const QString kRecurrence = QStringLiteral("com.apple.calendars.Recurrence");
// Mask for the bit in a Palm record's attribute byte that marks a change not yet synced. Test it
// with & because the same byte also carries other flags and the category.
constexpr quint8 kDirty = 0x40;

class EventsEndToEnd : public PIMEndToEndFixture
{
protected:
    EventsEndToEnd()
        : PIMEndToEndFixture(QStringLiteral("KestrixSyncServicesEventsConduit.plugin"),
                             QStringLiteral("pdb/DatebookDB.pdb"))
    {
    }

    // Replaces any TZ inherited from the machine running the tests. The expected +01:00 offset and
    // the hour bytes below hold only in this zone.
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = PIMEndToEndFixture::environment();
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        return env;
    }

    // The dump writes strings inside double quotes, so Test 1 is compared as "Test 1" with its
    // quotes, and a longer title does not match. Without a match the result is an empty map, whose
    // value() gives empty strings.
    static QMap<QString, QString> withSummary(const DumpedRecords &events, const QString &summary)
    {
        for (const auto &event : events) {
            if (event.value(QStringLiteral("summary")) == QLatin1Char('"') + summary + QLatin1Char('"'))
                return event;
        }
        return {};
    }

    // Finds the first record whose raw bytes contain the text anywhere, so "Test 1" would also
    // find "Test 1 moved". The pointer refers into the database passed in, which must outlive it;
    // nullptr means no match.
    static const TestDatabaseFile::Record *recordHolding(const TestDatabaseFile &database, const QByteArray &text)
    {
        for (const TestDatabaseFile::Record &record : database.records) {
            if (record.data.contains(text))
                return &record;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(EventsEndToEnd, firstSyncBringsTheDateBookAndTheSecondIsInStep)
{
    sync();
    const DumpedRecords records = dump();
    const DumpedRecords events = ofEntity(records, kEvent);
    ASSERT_EQ(events.size(), 3) << qPrintable(syncLogText());
    const QString calendar = idOfCalendar(records, QStringLiteral("Calendar"));
    // An empty identifier must stop the test here: contains() is true for an empty string, so the
    // loop below would pass for any calendar.
    ASSERT_FALSE(calendar.isEmpty());
    for (const auto &event : events)
        EXPECT_TRUE(event.value(QStringLiteral("calendar")).contains(calendar)) << qPrintable(event.value("summary"));
    const auto test1 = withSummary(events, QStringLiteral("Test 1"));
    EXPECT_EQ(test1.value(QStringLiteral("start date")), QStringLiteral("2021-02-17T15:00:00.000+01:00"));

    const auto test3 = withSummary(events, QStringLiteral("Test 3"));
    // A repeat rule is a record of its own, which the event refers to by identifier. Of the three
    // events only one repeats, hence a single recurrence.
    const DumpedRecords recurrences = ofEntity(records, kRecurrence);
    ASSERT_EQ(recurrences.size(), 1);
    EXPECT_TRUE(test3.value(QStringLiteral("recurrences")).contains(recurrences.first().value(QStringLiteral("id"))));
    EXPECT_EQ(recurrences.first().value(QStringLiteral("frequency")), QStringLiteral("\"weekly\""));
    EXPECT_EQ(recurrences.first().value(QStringLiteral("interval")), QStringLiteral("1"));
    EXPECT_TRUE(recurrences.first().value(QStringLiteral("bydaydays")).contains(QStringLiteral("\"saturday\"")));
    EXPECT_TRUE(recurrences.first().value(QStringLiteral("bydayfreq")).contains(QStringLiteral("0")));

    // Read before the second sync, as the baseline for both the dirty-bit check and the comparison
    // after that sync.
    const std::optional<TestDatabaseFile> after = handheldDatabase();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->records.size(), 3);
    for (const TestDatabaseFile::Record &record : after->records)
        EXPECT_FALSE(record.attributes & kDirty) << record.uniqueId;

    // Must be taken before the second sync; the whole dump is compared byte for byte, so even a
    // rewritten field would show.
    const QByteArray dumped = syncTool({QStringLiteral("dump")});
    const QStringList second = sync();
    expectLeftAsItWas(*after, second);
    EXPECT_EQ(syncTool({QStringLiteral("dump")}), dumped) << "a sync in step commits nothing";
}

TEST_F(EventsEndToEnd, desktopEventsAndEditsReachTheDateBookAtTheHandheldsLocalTime)
{
    sync();
    const DumpedRecords records = dump();
    const QString calendar = idOfCalendar(records, QStringLiteral("Calendar"));
    ASSERT_FALSE(calendar.isEmpty());
    const QString test1 = withSummary(ofEntity(records, kEvent), QStringLiteral("Test 1")).value(QStringLiteral("id"));
    // The identifier becomes a key in the seed below. It has to be that of the existing record for
    // the seed to be an edit of Test 1.
    ASSERT_FALSE(test1.isEmpty());
    // The first four keys are new records, each with its dates in a chosen zone. The last reuses
    // Test 1's identifier and gives only a new summary, with no dates, so the check at the end
    // shows whether its hours survive a partial edit.
    seed({{QStringLiteral("dentist"),
           QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kEvent},
                       {QStringLiteral("summary"), QStringLiteral("Dentist")},
                       {QStringLiteral("start date"), QDateTime(QDate(2021, 3, 2), QTime(9, 0), QTimeZone::utc())},
                       {QStringLiteral("end date"), QDateTime(QDate(2021, 3, 2), QTime(10, 0), QTimeZone::utc())},
                       {QStringLiteral("calendar"), QStringList{calendar}}}},
          {QStringLiteral("solfege"),
           QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kEvent},
                       {QStringLiteral("summary"), QStringLiteral("Cours de solf\u00E8ge")},
                       {QStringLiteral("start date"),
                        QDateTime(QDate(2021, 3, 3), QTime(9, 0), QTimeZone("Europe/Berlin"))},
                       {QStringLiteral("end date"), QDateTime(QDate(2021, 3, 3), QTime(10, 0), QTimeZone("Europe/Berlin"))},
                       {QStringLiteral("calendar"), QStringList{calendar}}}},
          {QStringLiteral("call"),
           QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kEvent},
                       {QStringLiteral("summary"), QStringLiteral("Call New York")},
                       {QStringLiteral("start date"),
                        QDateTime(QDate(2021, 3, 4), QTime(9, 0), QTimeZone("America/New_York"))},
                       {QStringLiteral("end date"),
                        QDateTime(QDate(2021, 3, 4), QTime(10, 0), QTimeZone("America/New_York"))},
                       {QStringLiteral("calendar"), QStringList{calendar}}}},
          {QStringLiteral("pioneer"),
           QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kEvent},
                       {QStringLiteral("summary"), QStringLiteral("Pioneer day")},
                       {QStringLiteral("start date"), QDateTime(QDate(1904, 1, 2), QTime(9, 0), QTimeZone("Europe/Berlin"))},
                       {QStringLiteral("end date"), QDateTime(QDate(1904, 1, 2), QTime(10, 0), QTimeZone("Europe/Berlin"))},
                       {QStringLiteral("calendar"), QStringList{calendar}}}},
          {test1, QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), kEvent},
                              {QStringLiteral("summary"), QStringLiteral("Test 1 moved")}}}});

    sync();
    const std::optional<TestDatabaseFile> handheld = handheldDatabase();
    ASSERT_TRUE(handheld);
    // Three records from the first sync plus four new events make seven; the edited Test 1 must
    // change its record rather than add an eighth.
    ASSERT_EQ(handheld->records.size(), 7) << qPrintable(syncLogText());
    EXPECT_EQ(recordHolding(*handheld, "Corvane Temp"), nullptr);
    // The handheld's local hours, whatever zone the desktop saved them in.
    struct Expected {
        const char *summary;
        // Hex of the record's first four bytes: start hour, start minute, end hour, end minute.
        // 0a000b00 is 10:00 to 11:00.
        const char *hours;
        // Hex of the packed date: seven bits of years since 1904, four of month, five of day. For
        // 2 March 2021 that is 117, 3 and 2, giving ea62.
        const char *day;
    };
    // Berlin is one hour ahead of GMT on these dates, so 09:00 GMT becomes 0a. New York is still
    // on winter time on 4 March, so its 09:00 is 14:00 GMT and 15:00 in Berlin, 0f. The 1904 event
    // has year bits of zero, leaving only month 1 and day 2: 0022.
    for (const Expected &expected : {Expected{"Dentist", "0a000b00", "ea62"}, // 09:00 GMT, 2 March 2021
                                     Expected{"Cours de solf\xC3\xA8ge", "09000a00", "ea63"},
                                     Expected{"Call New York", "0f001000", "ea64"},
                                     Expected{"Pioneer day", "09000a00", "0022"}}) { // the handheld's first year
        SCOPED_TRACE(expected.summary);
        // The accented letter is two bytes, C3 A8, in the source string but the single byte E8 in
        // the record, so a search for the UTF-8 bytes would find nothing.
        const QByteArray summary =
            QString::fromUtf8(expected.summary).toLatin1(); // the Date Book's text is Windows Latin 1
        const TestDatabaseFile::Record *event = recordHolding(*handheld, summary);
        ASSERT_NE(event, nullptr);
        // Four bytes of time and two of date are compared below.
        ASSERT_GE(event->data.size(), 6);
        EXPECT_EQ(event->data.left(4).toHex(), QByteArray(expected.hours));
        EXPECT_EQ(event->data.mid(4, 2).toHex(), QByteArray(expected.day));
    }
    const TestDatabaseFile::Record *moved = recordHolding(*handheld, "Test 1 moved");
    ASSERT_NE(moved, nullptr);
    // Test 1 starts at 15:00+01:00, which is 14:00 in GMT; hours written without converting to
    // local time would begin with 0e.
    EXPECT_EQ(moved->data.left(4), QByteArray::fromHex("0f001000")) << "15:00-16:00, not 14:00";
}
