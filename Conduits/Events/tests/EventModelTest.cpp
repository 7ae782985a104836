// The Date Book and Calendar record formats: the real Date Book database
// byte for byte, the Calendar layout's end-of-day, untimed, exception and
// blob cases, short records and the device-record dictionary.

#include "EventModel.h"

#include "PalmDatabaseFile.h"
#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

using namespace EventKeys;
using namespace Qt::Literals::StringLiterals;

namespace {

// Decodes from an exact-size copy, so a read past the end shows under ASan.
EventModel decode(bool calendar, const QByteArray &bytes)
{
    // A vector of exactly this size, so the byte after the record belongs to nobody. An empty
    // record is passed as a null pointer with size 0.
    const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    const auto *data = copy.empty() ? nullptr : copy.data();
    return calendar ? EventModel::fromPalmEventData(data, uint16_t(copy.size()), 9, 0, 1)
                    : EventModel::fromPalmDateData(data, uint16_t(copy.size()), 9, 0, 1);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

// 17 February 2021 as the handheld's date word.
const QByteArray kFeb17 = bytes({0xEA, 0x51});

// Sets the handheld to Berlin time through a test clock, so the expected local hours do not depend
// on the machine running the tests.
class EventModelTest : public ::testing::Test
{
protected:
    EventModelTest() { mClock.setTimeZone(QTimeZone("Europe/Berlin")); }
    // The option is shared by the whole class and a test turns it off. Without this, later tests
    // would run without zone blobs.
    ~EventModelTest() override { EventModel::setUseTimeZone(true); }
    Kx::TestClock mClock;
    // Declared after the clock it refers to, so it is destroyed first.
    Kx::ScopedClock mScope{mClock};
};

} // namespace

// Decodes each record of a real database, compares it with the known events, and packs it again to
// the same bytes.
TEST_F(EventModelTest, dateBookDatabaseReadsAndPacksBack)
{
    const auto file =
        HandheldSim::PalmDatabaseFile::readFile(QStringLiteral(CORVANE_TESTDATA_DIR "/pdb/DatebookDB.pdb"));
    ASSERT_TRUE(file) << qPrintable(file.message());
    ASSERT_EQ(file->records.size(), 3);
    const QTimeZone berlin("Europe/Berlin");
    const struct {
        const char *title;
        QDateTime start;
        QDateTime end;
    } expected[] = {
        {"Test 1", QDateTime(QDate(2021, 2, 17), QTime(15, 0), berlin), QDateTime(QDate(2021, 2, 17), QTime(16, 0), berlin)},
        {"Test 2", QDateTime(QDate(2021, 2, 17), QTime(17, 0), berlin), QDateTime(QDate(2021, 2, 17), QTime(18, 0), berlin)},
        {"Test 3", QDateTime(QDate(2021, 2, 20), QTime(8, 0), berlin), QDateTime(QDate(2021, 2, 20), QTime(18, 0), berlin)},
    };
    QByteArray weeklyRecord;
    for (const HandheldSim::PalmRecordEntry &entry : file->records) {
        const QByteArray &data = entry.data;
        const EventModel event = decode(false, data);
        EXPECT_FALSE(event.overran());
        int i = 0;
        // Finds the row by title, so the order in the file does not matter. The search stops at
        // the last row, where an unknown title fails the next check.
        while (i < 2 && event.title() != QString::fromLatin1(expected[i].title))
            ++i;
        EXPECT_EQ(event.title(), QString::fromLatin1(expected[i].title));
        EXPECT_EQ(event.startDate(), expected[i].start) << i;
        EXPECT_EQ(event.endDate(), expected[i].end) << i;
        // Kept for the repeat checks after the loop: the third event falls on a Saturday and
        // repeats weekly.
        if (i == 2)
            weeklyRecord = data;
        EXPECT_EQ(event.startDate().timeZone(), berlin);

        // Byte 7 and the repeat part's bytes 1, 6 and 7 are written as 0.
        QByteArray original = data;
        original[7] = 0;
        if (original.at(6) & 0x20) {
            // The repeat part starts after the 8 fixed bytes, and two bytes later when flag 0x40
            // says that an alarm comes first.
            const qsizetype repeat = 8 + ((original.at(6) & 0x40) ? 2 : 0);
            original[repeat + 1] = 0;
            original[repeat + 6] = 0;
            original[repeat + 7] = 0;
        }
        // Compared as hex text, so a failure shows which bytes differ.
        EXPECT_EQ(event.packPalmData().toHex(' '), original.toHex(' ')) << i;
    }
    const QVariantMap weekly = decode(false, weeklyRecord).dictionary();
    EXPECT_EQ(weekly.value(kRepeatTypeWords).toString(), QStringLiteral("Weekly"));
    EXPECT_EQ(weekly.value(kRepeatOnWords).toString(), QStringLiteral("Saturday"));
    // A series without an end has no key at all, not an invalid date.
    EXPECT_FALSE(weekly.contains(kRepeatEnd));
    EXPECT_EQ(weekly.value(kRepeatFrequency).toInt(), 1);
}

TEST_F(EventModelTest, calendarEventPastMidnightEndsTheNextDay)
{
    // 22:00 to 01:00 with a single date word. An end before the start can only mean the next day.
    // Flag 0x04 says that a description follows.
    const EventModel event = decode(true, bytes({22, 0, 1, 0}) + kFeb17 + bytes({0x04, 0}) + "Late\0"_qba);
    EXPECT_EQ(event.startDate(), QDateTime(QDate(2021, 2, 17), QTime(22, 0), QTimeZone("Europe/Berlin")));
    EXPECT_EQ(event.endDate(), QDateTime(QDate(2021, 2, 18), QTime(1, 0), QTimeZone("Europe/Berlin")));
    EXPECT_FALSE(event.timeZone().isValid()) << "no blob, no zone of its own";
}

TEST_F(EventModelTest, untimedEventReadsAtNoonGMTAndWritesBack)
{
    // Both formats mark an untimed event with FF in all four time bytes.
    for (const bool calendar : {false, true}) {
        const QByteArray record = bytes({0xFF, 0xFF, 0xFF, 0xFF}) + kFeb17 + bytes({0x04, 0}) + "Day\0"_qba;
        const EventModel event = decode(calendar, record);
        EXPECT_TRUE(event.allDay());
        // Noon UTC keeps the date the same in zones up to eleven hours ahead and twelve behind.
        EXPECT_EQ(event.startDate(), QDateTime(QDate(2021, 2, 17), QTime(12, 0), QTimeZone::utc()));
        EXPECT_EQ(event.timeZone(), QTimeZone::utc());
        EXPECT_TRUE(event.dictionary().value(kAllDay).toBool());
        const QByteArray packed = event.packPalmData();
        EXPECT_EQ(packed.left(4), bytes({0xFF, 0xFF, 0xFF, 0xFF}));
        // Only the Date Book record is compared whole; for the Calendar just the time bytes are
        // checked.
        if (!calendar) {
            EXPECT_EQ(packed, record);
        }
    }
}

TEST_F(EventModelTest, exceptionsAreWrittenSortedAndAnEmptyListKeepsItsFlag)
{
    const QTimeZone berlin("Europe/Berlin");
    EventModel event;
    // A null title, which is still written as a description of one space.
    event.setTitle(QString());
    event.setStartDate(QDateTime(QDate(2021, 3, 1), QTime(9, 0), berlin));
    event.setEndDate(QDateTime(QDate(2021, 3, 1), QTime(10, 0), berlin));
    event.setRepeatStartDate(event.startDate());
    event.setRepeatType(EventModel::RepeatDaily);
    event.setRepeatFrequency(1);
    // Given in the wrong order on purpose. In a date word the year since 1904 has seven bits, the
    // month four and the day five: 3 March 2021 is 117, 3, 3, or EA 63.
    event.setExceptions(QList<QDateTime>{QDateTime(QDate(2021, 3, 5), QTime(0, 0), berlin),
                                         QDateTime(QDate(2021, 3, 3), QTime(0, 0), berlin)});
    const QByteArray packed = event.packPalmData();
    // Repeat, exceptions and description. There is no alarm, so the repeat part starts right at
    // byte 8 and the exceptions at 16.
    ASSERT_EQ(packed.at(6), char(0x20 | 0x08 | 0x04));
    // Repeat: daily, no end.
    EXPECT_EQ(packed.mid(8, 8), bytes({1, 0, 0xFF, 0xFF, 1, 0, 0, 0}));
    // 3 March, then 5 March; then the description " ".
    EXPECT_EQ(packed.mid(16), bytes({0, 2, 0xEA, 0x63, 0xEA, 0x65}) + " \0"_qba);
    const EventModel back = decode(false, packed);
    ASSERT_TRUE(back.exceptions());
    EXPECT_EQ(back.exceptions()->size(), 2);
    EXPECT_EQ(back.exceptions()->first().date(), QDate(2021, 3, 3));
    EXPECT_FALSE(back.repeatEndDate().isValid());

    // A list that is present but empty differs from no list when packing: the flag is set and a
    // count of 0 is written. Reading that back gives no list.
    event.setExceptions(QList<QDateTime>{});
    const QByteArray empty = event.packPalmData();
    EXPECT_TRUE(empty.at(6) & 0x08);
    EXPECT_EQ(empty.mid(16, 2), bytes({0, 0}));
    EXPECT_FALSE(decode(false, empty).exceptions());
}

TEST_F(EventModelTest, blobsPassThroughAndTheTimeZoneBlobFollowsTheOption)
{
    // An id, a length of 2 and two data bytes, for a blob the model does not interpret.
    const QByteArray other = "Zz01"_qba + bytes({0, 2, 7, 8});
    // The length 15 is the 14 fixed bytes and the zero byte of an empty name. The offset is 60
    // minutes, with summer time from the last Sunday of March to that of October.
    const QByteArray zone = "Bd00"_qba + bytes({0, 15, 0, 60, 2, 0, 4, 3, 3, 0, 4, 10, 0, 60, 3, 0}) + "\0"_qba;
    const QByteArray head = bytes({9, 0, 10, 0}) + kFeb17 + bytes({0x04, 0}) + "With blobs\0"_qba;

    const EventModel kept = decode(true, head + zone + other);
    EXPECT_FALSE(kept.overran());
    // The zone blob is turned into the zone field and taken out of the list, or packing would
    // write it twice.
    EXPECT_EQ(kept.blobs(), other);
    EXPECT_TRUE(kept.timeZone().isValid());
    // February is outside the rules, so the zone has its standard 60 minutes.
    EXPECT_EQ(kept.timeZone().offsetFromUtc(kept.startDate()), 3600);

    // A final blob header with no data (6 bytes left) is no blob.
    EXPECT_TRUE(decode(true, head + "Zz02"_qba + bytes({0, 0})).blobs().isEmpty());

    EventModel::setUseTimeZone(false);
    const EventModel dropped = decode(true, head + zone + other);
    EXPECT_FALSE(dropped.timeZone().isValid());
    // With the option off the zone blob is still removed from the list, though no zone is read
    // from it.
    EXPECT_EQ(dropped.blobs(), other);
    EventModel rewritten = dropped;
    rewritten.setTimeZone(QTimeZone("Europe/Berlin"));
    // The description starts at byte 8, so this ending proves that nothing was written between it
    // and the other blob, although the event has a zone.
    EXPECT_TRUE(rewritten.packPalmData().endsWith(head.mid(8) + other)) << "no zone blob with the option off";

    // Blobs handed over in the dictionary end the record, after the zone.
    EventModel::setUseTimeZone(true);
    QVariantMap dictionary = kept.dictionary();
    dictionary.insert(kBlobs, other);
    EventModel fromDictionary = EventModel::fromDictionary(dictionary);
    // Selects the Calendar format, the one that carries blobs.
    fromDictionary.setEventsDatabaseType(true);
    const QByteArray packed = fromDictionary.packPalmData();
    EXPECT_TRUE(packed.endsWith(other));
    EXPECT_TRUE(packed.contains("Bd00"));
}

TEST_F(EventModelTest, shortRecordsAreMarkedAndReadNothingBeyondTheirEnd)
{
    const QByteArray head = bytes({9, 0, 10, 0}) + kFeb17;
    // Each record promises more than it holds, one for each part of the format in its order: a
    // flag without its bytes, a count of 3 with one date, a text without its end, a blob cut after
    // its header.
    const QByteArray cases[] = {
        head,                                              // no flags byte
        head + bytes({0x40, 0}) + bytes({5}),              // alarm cut
        head + bytes({0x20, 0}) + bytes({1, 0, 0xFF}),     // repeat cut
        head + bytes({0x08, 0}) + bytes({0, 3, 0xEA, 0x51}), // exceptions cut
        head + bytes({0x04, 0}) + "No end",               // description without its zero byte
        head + bytes({0x04, 0}) + "Zone\0"_qba + "Bd00"_qba + bytes({0, 4, 0, 60, 2, 0}), // zone blob cut
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(decode(true, cases[i]).overran()) << i;
    // The counterpart: 8 bytes with no flags set are a complete record.
    EXPECT_FALSE(decode(true, head + bytes({0, 0})).overran());
}

TEST_F(EventModelTest, weeklyRepeatWordsAndTheAlarm)
{
    // Flags 0x40 and 0x20 put two alarm bytes before the repeat part. That is type 2 for weekly,
    // FF FF for no end, frequency 1 and day bits 0x0A, which are Monday 2 and Wednesday 8.
    const QByteArray record = bytes({9, 0, 10, 0}) + kFeb17 + bytes({0x60, 0, 10, 0, 2, 0, 0xFF, 0xFF, 1, 0x0A, 0, 0}) +
                              "Twice a week\0"_qba;
    const QVariantMap d = decode(false, record).dictionary();
    EXPECT_EQ(d.value(kRepeatOnWords).toString(), QStringLiteral("Monday, Wednesday"));
    EXPECT_TRUE(d.value(kHasAlarm).toBool());
    EXPECT_EQ(d.value(kAlarmAdvance).toInt(), 10);
    EXPECT_EQ(d.value(kAlarmAdvanceUnit).toInt(), 0);
    // The alarm flag is set here, but an advance of FF still means no alarm.
    const QByteArray noAlarm = bytes({9, 0, 10, 0}) + kFeb17 + bytes({0x44, 0, 0xFF, 0xFF}) + "X\0"_qba;
    EXPECT_FALSE(decode(false, noAlarm).hasAlarm());
}

// A timed event from the desktop comes in the zone its date carries; the
// Date Book record holds the handheld's local hours and day, the Calendar
// record those of its own zone field.
TEST_F(EventModelTest, timedEventsPackTheHandheldsLocalTime)
{
    // `hour`, `minute` and `day` are what the handheld's clock shows at `start`. The day can
    // differ from the one in `start`: 23:30 UTC on the 17th is 00:30 on the 18th in Berlin.
    struct Case {
        const char *handheldZone;
        QDateTime start;
        int hour;
        int minute;
        QDate day;
    };
    const QTimeZone newYork("America/New_York");
    // In February 09:00 in New York is 14:00 UTC and 15:00 in Berlin. On 17 March it is 13:00 UTC
    // and 14:00 in Berlin.
    const Case cases[] = {
        {"Europe/Berlin", QDateTime(QDate(2021, 2, 17), QTime(8, 0), QTimeZone::utc()), 9, 0, QDate(2021, 2, 17)},
        {"Europe/Berlin", QDateTime(QDate(2021, 7, 17), QTime(8, 0), QTimeZone::utc()), 10, 0, QDate(2021, 7, 17)},
        {"Europe/Berlin", QDateTime(QDate(2021, 2, 17), QTime(9, 0), newYork), 15, 0, QDate(2021, 2, 17)},
        // New York changes to summer time two weeks before Berlin.
        {"Europe/Berlin", QDateTime(QDate(2021, 3, 17), QTime(9, 0), newYork), 14, 0, QDate(2021, 3, 17)},
        {"Europe/Berlin", QDateTime(QDate(2021, 2, 17), QTime(23, 30), QTimeZone::utc()), 0, 30, QDate(2021, 2, 18)},
        {"Europe/Berlin", QDateTime(QDate(2021, 2, 17), QTime(10, 0), QTimeZone("Europe/Berlin")), 10, 0,
         QDate(2021, 2, 17)},
        {"America/New_York", QDateTime(QDate(2021, 2, 17), QTime(14, 0), QTimeZone::utc()), 9, 0, QDate(2021, 2, 17)},
        {"America/New_York", QDateTime(QDate(2021, 7, 17), QTime(14, 0), QTimeZone::utc()), 10, 0, QDate(2021, 7, 17)},
        {"America/New_York", QDateTime(QDate(2021, 2, 17), QTime(2, 0), QTimeZone::utc()), 21, 0, QDate(2021, 2, 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.handheldZone) + " " + c.start.toString(Qt::ISODate).toStdString() + " " +
                     c.start.timeZone().id().toStdString());
        // Replaces the fixture's Berlin for this case. It has to happen before packing and stay
        // until the record is read back, since both use the handheld's zone.
        mClock.setTimeZone(QTimeZone(c.handheldZone));
        EventModel event = EventModel::fromDictionary({{kDescription, QStringLiteral("Cours de solfège")},
                                                       {kStartDate, c.start},
                                                       {kEndDate, c.start.addSecs(3600)},
                                                       {kTimeZone, QVariant::fromValue(c.start.timeZone())}});
        const QByteArray packed = event.packPalmData();
        EXPECT_EQ(int(uint8_t(packed.at(0))), c.hour);
        EXPECT_EQ(int(uint8_t(packed.at(1))), c.minute);
        EXPECT_EQ(int(uint8_t(packed.at(2))), (c.hour + 1) % 24);
        const EventModel back = decode(false, packed);
        // Compares moments, so the zone may differ from the original as long as the time is the
        // same.
        EXPECT_EQ(back.startDate(), c.start) << back.startDate().toString(Qt::ISODate).toStdString();
        EXPECT_EQ(back.startDate().toTimeZone(QTimeZone(c.handheldZone)).date(), c.day);

        // The Calendar record keeps the event's own zone and its hours.
        event.setEventsDatabaseType(true);
        // The same event packed again in the other format. The zone travels in the record this
        // time, so the wall time in the event's own zone has to come back as well.
        const EventModel calendar = decode(true, event.packPalmData());
        EXPECT_EQ(calendar.startDate(), c.start);
        EXPECT_EQ(calendar.startDate().toTimeZone(c.start.timeZone()).time(), c.start.time());
    }
}
