// The handheld's time zones: reading a zone blob for an event, the rules a
// zone scans to, the blob a zone without a table entry gets, the location
// records and the rule of a DST word.

#include "EventModel.h"

#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each value becomes one byte, its low eight bits, so a literal list of numbers reads as the bytes
// of a record in order.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

// High byte first. A negative value keeps its two's complement bits: -300 gives 0xFE 0xD4, which
// is how a zone west of UTC is written.
QByteArray be16(int value)
{
    return bytes({(value >> 8) & 0xFF, value & 0xFF});
}

// Seven bits of year counted from 1904, four of month, five of day. 14 July 2021 is (117 << 9) |
// (7 << 5) | 14, or 0xEAEE. The year field holds 127 at most, so dates after 2031 do not fit.
QByteArray packedDate(const QDate &date)
{
    return be16(((date.year() - 1904) << 9) | (date.month() << 5) | date.day());
}

// A Calendar record at 12:00 on `day` whose only blob is this zone blob.
EventModel withZoneBlob(const QDate &day, int minutes, const QByteArray &rules, int adjustment, const QByteArray &name)
{
    // The zone data is 14 fixed bytes (offset, eight rule bytes, adjustment, country, custom) and
    // then the name with its zero. The zero has to be spelled out in the literal, because _qba
    // takes only the characters written and leaves off the string's own terminator.
    const QByteArray data = be16(minutes) + rules + be16(adjustment) + bytes({0, 0}) + name + "\0"_qba;
    // The size after the tag counts the zone data alone, not the tag or the size field itself.
    const QByteArray record = bytes({12, 0, 13, 0}) + packedDate(day) + bytes({0x04, 0}) + "Meet\0"_qba + "Bd00"_qba +
                              be16(int(data.size())) + data;
    const std::vector<uint8_t> copy(record.begin(), record.end());
    return EventModel::fromPalmEventData(copy.data(), uint16_t(copy.size()), 1, 0, 0);
}

// Tests share static zone tables and a static rule cache in EventModel, so both are dropped before
// and after each test; otherwise a test could pass or fail on what an earlier one left behind. The
// clock's zone stands for the desktop's zone and starts at UTC, which none of the blobs here
// describe, so it cannot win a match unless a test changes it.
class TimeZonesTest : public ::testing::Test
{
protected:
    TimeZonesTest()
    {
        mClock.setTimeZone(QTimeZone::utc());
        mClock.setCurrentDateTime(QDateTime(QDate(2021, 1, 15), QTime(12, 0), QTimeZone::utc()));
        EventModel::destoryTimeZoneDatabases();
        EventModel::destroyTimeZoneDict();
    }
    ~TimeZonesTest() override
    {
        EventModel::destoryTimeZoneDatabases();
        EventModel::destroyTimeZoneDict();
    }
    Kx::TestClock mClock;
    // Built from mClock, so it must stay declared after it: members are constructed in this order
    // and destroyed in reverse.
    Kx::ScopedClock mScope{mClock};
};

} // namespace

TEST_F(TimeZonesTest, blobRulesDecideWhetherTheEventIsInDaylightSaving)
{
    // A rule is four bytes: hour, weekday (0 is Sunday), week counted from 0, month. The start
    // rule comes first, then the end rule, so this is 2:00 on the second Sunday of March to 2:00
    // on the first Sunday of November.
    const QByteArray northern = bytes({2, 0, 1, 3, 2, 0, 0, 11});
    // Starts in October and ends in April, so the daylight saving period runs across the new year.
    // January has to count as inside it and June as outside, which a plain "between start and end"
    // comparison would get backwards.
    const QByteArray southern = bytes({2, 0, 0, 10, 2, 0, 0, 4});
    const struct {
        QDate day;
        int minutes;
        QByteArray rules;
        int adjustment;
        // Seconds east of UTC, while the blob holds minutes: -300 plus the adjustment of 60 is
        // -240 minutes, or -14400 seconds.
        int expectedOffset;
        bool inDST;
    } cases[] = {
        {QDate(2021, 7, 14), -300, northern, 60, -240 * 60, true},
        {QDate(2021, 1, 14), -300, northern, 60, -300 * 60, false},
        {QDate(2021, 7, 14), -300, northern, 0, -300 * 60, false}, // rules apply only with 60
        {QDate(2021, 1, 14), 600, southern, 60, 660 * 60, true},
        {QDate(2021, 6, 14), 600, southern, 60, 600 * 60, false},
    };
    for (const auto &c : cases) {
        // The name is no zone's city, so the result has to come from the offset, the rules and the
        // adjustment.
        const EventModel event = withZoneBlob(c.day, c.minutes, c.rules, c.adjustment, "Somewhere"_qba);
        ASSERT_TRUE(event.timeZone().isValid()) << qPrintable(c.day.toString());
        EXPECT_EQ(event.timeZone().offsetFromUtc(event.startDate()), c.expectedOffset) << qPrintable(c.day.toString());
        EXPECT_EQ(event.timeZone().isDaylightTime(event.startDate()), c.inDST) << qPrintable(c.day.toString());
    }
}

TEST_F(TimeZonesTest, blobNameChoosesAmongFittingZonesButTheDesktopZoneWins)
{
    const QByteArray rules = bytes({2, 0, 1, 3, 2, 0, 0, 11});
    // New York and Toronto both fit this offset and these rules. The desktop is at UTC, which does
    // not fit, so the name decides.
    EXPECT_EQ(withZoneBlob(QDate(2021, 7, 14), -300, rules, 60, "New York"_qba).timeZone().id(),
              QByteArray("America/New_York"));

    // Now the desktop zone fits as well, and it is taken although the blob's name still says New
    // York.
    mClock.setTimeZone(QTimeZone("America/Toronto"));
    EXPECT_EQ(withZoneBlob(QDate(2021, 7, 14), -300, rules, 60, "New York"_qba).timeZone().id(),
              QByteArray("America/Toronto"));
}

// A zone in neither table: the rules name the days of its changes as the
// reader takes them (week 0 the first such weekday, 4 the last), whatever
// side of them the event lies.
TEST_F(TimeZonesTest, scannedRulesNameTheDaysOfTheChanges)
{
    const struct {
        const char *zone;
        QDate start;
        QByteArray startRule;
        QByteArray endRule;
        // The offset outside daylight saving, whatever the season of the start. Sydney's event in
        // January is at 660 minutes, yet the blob must hold 600 and leave the other 60 to the
        // adjustment.
        int standardMinutes;
    } cases[] = {
        // Second Sunday of March, first Sunday of November.
        {"America/New_York", QDate(2008, 6, 2), bytes({2, 0, 1, 3}), bytes({2, 0, 0, 11}), -300},
        {"America/New_York", QDate(2008, 1, 7), bytes({2, 0, 1, 3}), bytes({2, 0, 0, 11}), -300},
        // Last Sunday of March and of October.
        {"Europe/Berlin", QDate(2021, 7, 1), bytes({2, 0, 4, 3}), bytes({2, 0, 4, 10}), 60},
        // First Sunday of October, first Sunday of April.
        {"Australia/Sydney", QDate(2021, 1, 10), bytes({2, 0, 0, 10}), bytes({2, 0, 0, 4}), 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.start.toString(Qt::ISODate).toStdString());
        // The rules are cached under the standard offset, and both New York rows have -300.
        // Without this the second row would be answered from the first row's entry and its own
        // scan would never run.
        EventModel::destroyTimeZoneDict();
        const QTimeZone zone(c.zone);
        EventModel event;
        event.setEventsDatabaseType(true);
        event.setTimeZone(zone);
        event.setStartDate(QDateTime(c.start, QTime(9, 0), zone));
        const QByteArray blob = event.timeZoneBlob();
        // Four bytes of tag, two of size and the 14 fixed bytes. An ASSERT, so that the reads
        // below stay inside the blob.
        ASSERT_GE(blob.size(), 6 + 14);
        EXPECT_EQ(blob.left(4), "Bd00"_qba);
        const QByteArray data = blob.mid(6);
        EXPECT_EQ(data.mid(0, 2), be16(c.standardMinutes));
        EXPECT_EQ(data.mid(2, 4).toHex(), c.startRule.toHex());
        EXPECT_EQ(data.mid(6, 4).toHex(), c.endRule.toHex());
        EXPECT_EQ(data.mid(10, 2), be16(60)) << "a zone with daylight saving has the adjustment in every season";
    }
}

TEST_F(TimeZonesTest, aZoneOutsideTheTablesIsNamedByItsIdentifierAndItsRulesAreCached)
{
    const QTimeZone newYork("America/New_York");
    EventModel event;
    event.setEventsDatabaseType(true);
    event.setTimeZone(newYork);
    event.setStartDate(QDateTime(QDate(2008, 6, 2), QTime(9, 0), newYork));
    const QByteArray blob = event.timeZoneBlob();
    ASSERT_GE(blob.size(), 6 + 14);
    const QByteArray data = blob.mid(6);
    // Not in either table: country 0x17, custom 1, the identifier as name.
    EXPECT_EQ(quint8(data.at(12)), 0x17);
    EXPECT_EQ(quint8(data.at(13)), 1);
    EXPECT_EQ(data.mid(14), "America/New_York\0"_qba);
    // 14 fixed bytes and the closing zero make 15, and "America/New_York" has 16 characters. The
    // casts keep a byte of 0x80 or more from being sign-extended where char is signed.
    EXPECT_EQ(quint16((quint8(blob.at(4)) << 8) | quint8(blob.at(5))), 15 + 16);

    // The same zone again takes the rules from the cache: one entry.
    EventModel second = event;
    // December lies on the other side of the change from June, so one entry in the cache also
    // shows that the season is not part of its key.
    second.setStartDate(QDateTime(QDate(2008, 12, 1), QTime(9, 0), newYork));
    second.timeZoneBlob();
    const QVariantMap cache = EventModel::timeZoneDict();
    ASSERT_EQ(cache.size(), 1);
    EXPECT_EQ(cache.value(QStringLiteral("-300")).toMap().value(QStringLiteral("startDST")).toByteArray(),
              bytes({2, 0, 1, 3}));

    // A zone without daylight saving: no rules and no adjustment.
    const QTimeZone tokyo("Asia/Tokyo");
    EventModel plain;
    plain.setEventsDatabaseType(true);
    plain.setTimeZone(tokyo);
    plain.setStartDate(QDateTime(QDate(2008, 6, 2), QTime(9, 0), tokyo));
    // Twelve bytes from the start of the zone data: 540 minutes for UTC+9, eight zero rule bytes
    // and a zero adjustment.
    EXPECT_EQ(plain.timeZoneBlob().mid(6, 12).toHex(), (be16(540) + QByteArray(8, 0) + be16(0)).toHex());
}

TEST_F(TimeZonesTest, handheldTableEntryThatFitsIsWritten)
{
    const QTimeZone newYork("America/New_York");
    // The start week is 2 here, while scanning the same zone gives 1. That difference tells the
    // two sources apart: the week 2 expected below can only come from this entry.
    const QVariantMap eastern{{TimeZoneKeys::kMinutesFromUTC, -300}, {TimeZoneKeys::kStartHour, 2},
                              {TimeZoneKeys::kStartDay, 0},          {TimeZoneKeys::kStartWeek, 2},
                              {TimeZoneKeys::kStartMonth, 3},        {TimeZoneKeys::kEndHour, 2},
                              {TimeZoneKeys::kEndDay, 0},            {TimeZoneKeys::kEndWeek, 0},
                              {TimeZoneKeys::kEndMonth, 11},         {TimeZoneKeys::kAdjustment, 60},
                              {TimeZoneKeys::kCountry, 22},          {TimeZoneKeys::kCustom, 0},
                              {TimeZoneKeys::kName, QStringLiteral("New York")}};
    EventModel::setTimeZoneTablesForTesting({eastern}, {}, QString());
    EventModel event;
    event.setEventsDatabaseType(true);
    event.setTimeZone(newYork);
    event.setStartDate(QDateTime(QDate(2008, 1, 7), QTime(9, 0), newYork));
    const QByteArray data = event.timeZoneBlob().mid(6);
    EXPECT_EQ(data.mid(2, 8), bytes({2, 0, 2, 3, 2, 0, 0, 11}));
    EXPECT_EQ(quint8(data.at(12)), 22);
    EXPECT_EQ(data.mid(14), "New York\0"_qba);
}

TEST_F(TimeZonesTest, locationRecordsOfSixteenBytesOrWithoutAZeroEndTheTable)
{
    // Fourteen bytes before the name. "Berlin" with its zero makes 21, "A" with its zero makes
    // exactly 16 and is refused, and "Berlin" without a zero is refused although its 20 bytes are
    // long enough.
    const QByteArray fixed = be16(60) + bytes({2, 0, 4, 3, 3, 0, 4, 10}) + be16(60) + bytes({5, 0});
    const auto berlin = EventModel::timeZoneRecordFromBytes(fixed + "Berlin\0"_qba);
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->value(TimeZoneKeys::kMinutesFromUTC).toInt(), 60);
    EXPECT_EQ(berlin->value(TimeZoneKeys::kEndMonth).toInt(), 10);
    EXPECT_EQ(berlin->value(TimeZoneKeys::kName).toString(), QStringLiteral("Berlin"));
    EXPECT_FALSE(EventModel::timeZoneRecordFromBytes(fixed + "A\0"_qba));
    EXPECT_FALSE(EventModel::timeZoneRecordFromBytes(fixed + "Berlin"_qba));
}

TEST_F(TimeZonesTest, ruleWeeksNameTheFirstToTheLastWeekday)
{
    const struct {
        DSTDataTag rule;
        QDate day;
    } cases[] = {
        {{2, 0, 0, 11}, QDate(2021, 11, 7)},  // first Sunday
        {{2, 0, 1, 3}, QDate(2021, 3, 14)},   // second Sunday
        {{2, 0, 4, 10}, QDate(2021, 10, 31)}, // last Sunday
        {{2, 5, 4, 4}, QDate(2021, 4, 30)},   // last Friday
    };
    for (const auto &c : cases) {
        const QDateTime date = EventModel::getDateOfDST(c.rule, 2021);
        EXPECT_EQ(date.date(), c.day);
        // The rule's hour becomes the time of day, so the result is the moment of the change and
        // not just its date.
        EXPECT_EQ(date.time(), QTime(c.rule.hour, 0));
    }
}

// The blob of a zone outside the tables reads back as that zone on both
// sides of its changes, the days around them included.
TEST_F(TimeZonesTest, newYorkBlobReadsBackOnBothSidesOfItsChanges)
{
    const QTimeZone newYork("America/New_York");
    EventModel written;
    written.setEventsDatabaseType(true);
    written.setTimeZone(newYork);
    written.setStartDate(QDateTime(QDate(2010, 6, 1), QTime(9, 0), newYork));
    const QByteArray blob = written.timeZoneBlob();
    ASSERT_GE(blob.size(), 6 + 14);
    const QByteArray data = blob.mid(6);
    // `at` is an offset into the zone data: 2 for the start rule, 6 for the end rule. The size
    // check above keeps all eight bytes in range.
    const auto rule = [&data](int at) {
        return DSTDataTag{quint8(data.at(at)), quint8(data.at(at + 1)), quint8(data.at(at + 2)), quint8(data.at(at + 3))};
    };
    EXPECT_EQ(EventModel::getDateOfDST(rule(2), 2010).date(), QDate(2010, 3, 14));
    EXPECT_EQ(EventModel::getDateOfDST(rule(6), 2010).date(), QDate(2010, 11, 7));

    const auto readBack = [&blob](const QDate &day) {
        // The written blob already carries its tag and size, so it is appended whole.
        const QByteArray record = bytes({12, 0, 13, 0}) + packedDate(day) + bytes({0x04, 0}) + "Meet\0"_qba + blob;
        const std::vector<uint8_t> copy(record.begin(), record.end());
        return EventModel::fromPalmEventData(copy.data(), uint16_t(copy.size()), 1, 0, 0);
    };
    // The changes of 2010 fall on 14 March and 7 November. The rows take the day before each, a
    // day soon after each, and dates well inside both seasons.
    const struct {
        QDate day;
        int offsetHours;
    } cases[] = {{QDate(2010, 1, 15), -5}, {QDate(2010, 3, 13), -5}, {QDate(2010, 3, 20), -4},
                 {QDate(2010, 7, 1), -4},  {QDate(2010, 11, 6), -4}, {QDate(2010, 11, 8), -5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        const EventModel back = readBack(c.day);
        EXPECT_EQ(back.timeZone().id(), QByteArray("America/New_York"));
        EXPECT_EQ(back.startDate().offsetFromUtc(), c.offsetHours * 3600);
        // Checks the instant as well as the offset: a start read with an offset one hour off would
        // show here as 11:00 or 13:00.
        EXPECT_EQ(back.startDate().toTimeZone(newYork).time(), QTime(12, 0));
    }
}
