/*
 * Checks the translation between calendar records and iCalendar text in both directions. A table
 * of events and tasks is written out, searched for one telling piece of text and read back, which
 * must give the same record and children. Separate tests cover an edit laid over existing text,
 * where the time zone and the unmapped properties have to survive, and input that is neither an
 * event nor a task.
 */
#include "CalendarMapping.h"
#include "Clock.h"
#include "ISyncConstants.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Kx::Pim;

namespace {

const QString kEvent = QStringLiteral("com.apple.calendars.Event");
const QString kTask = QStringLiteral("com.apple.calendars.Task");

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}
// A day without a time is held as midnight in the local zone. A UTC midnight would be another
// instant wherever local time differs from UTC, and the comparison after reading back would fail.
QDateTime localDay(int y, int mo, int d)
{
    return QDateTime(QDate(y, mo, d), QTime(0, 0), Kx::localTimeZone());
}

// Stores the entity name as one more key of the record, so comparing two records compares their
// entities too. Children are pairs of a relationship name and a child record.
PimRecordTree item(const QString &entity, std::initializer_list<std::pair<const char *, QVariant>> values,
                   QList<PimChild> children = {})
{
    PimRecordTree t;
    t.record.insert(ISyncRecordEntityNameKey, entity);
    for (const auto &[k, v] : values)
        t.record.insert(QLatin1String(k), v);
    t.children = children;
    return t;
}

QVariantMap record(const char *entity, std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap out{{ISyncRecordEntityNameKey, QLatin1String(entity)}};
    for (const auto &[k, v] : values)
        out.insert(QLatin1String(k), v);
    return out;
}

// One row: the item, and a piece of text that its component must contain. PrintTo makes gtest show
// the name in its messages instead of a dump of the object.
struct ItemCase {
    const char *name;
    PimRecordTree item;
    const char *line;
    friend void PrintTo(const ItemCase &c, std::ostream *os) { *os << c.name; }
};

class CalendarItems : public ::testing::TestWithParam<ItemCase>
{
};

} // namespace

TEST_P(CalendarItems, becomeTheirPropertyAndReadBackEqual)
{
    const ItemCase &c = GetParam();
    // The empty second argument means that there is no existing text to lay the item over, so the
    // UID is passed in.
    const QByteArray ical = componentFromCalendarItem(c.item, {}, QStringLiteral("uid-1"));
    EXPECT_TRUE(ical.contains(c.line)) << ical.constData();
    const auto back = calendarItemFromComponent(ical);
    // Has to be an ASSERT, because the next lines dereference the result.
    ASSERT_TRUE(back) << ical.constData();
    EXPECT_EQ(back->record, c.item.record) << ical.constData();
    EXPECT_EQ(back->children, c.item.children) << ical.constData();
}

// The searched text pins the written form; the reading back covers the rest of the row. Trigger
// durations are seconds, so -900 becomes -PT15M. "bydaydays" and "bydayfreq" run in parallel:
// friday with -1 gives -1FR, the last Friday, while monday with 0 gives a plain MO. Dates marked
// "all day" or "due date is date only" are written with VALUE=DATE and no time. In the alarms row
// only the display alarm's trigger is searched for, and the audio and mail alarms are checked by
// reading back.
INSTANTIATE_TEST_SUITE_P(
    Table, CalendarItems,
    ::testing::Values(
        ItemCase{"texts", item(kEvent, {{"summary", "Lunch, with Ada"}, {"description", "two\nlines"}, {"location", "Café"}}),
                 "SUMMARY:Lunch\\, with Ada"},
        ItemCase{"classification", item(kEvent, {{"classification", "private"}}), "CLASS:PRIVATE"},
        ItemCase{"timed", item(kEvent, {{"start date", utc(2021, 3, 1, 9)}, {"end date", utc(2021, 3, 1, 10)}, {"all day", false}}),
                 "DTSTART:20210301T090000Z"},
        ItemCase{"all day", item(kEvent, {{"start date", localDay(2021, 3, 1)}, {"end date", localDay(2021, 3, 2)}, {"all day", true}}),
                 "DTSTART;VALUE=DATE:20210301"},
        ItemCase{"weekly rule", item(kEvent, {{"start date", utc(2021, 3, 1, 9)}, {"all day", false}},
                                     {{"recurrences", record("com.apple.calendars.Recurrence",
                                                             {{"frequency", "weekly"}, {"interval", 2}, {"until", utc(2021, 6, 1)},
                                                              {"bydaydays", QStringList{"monday", "wednesday"}},
                                                              {"bydayfreq", QVariantList{0, 0}}, {"weekstartday", "sunday"}})}}),
                 "RRULE:FREQ=WEEKLY;UNTIL=20210601T000000Z;INTERVAL=2;BYDAY=MO,WE;WKST=SU"},
        ItemCase{"monthly by position", item(kEvent, {{"start date", utc(2021, 3, 1, 9)}, {"all day", false}},
                                             {{"recurrences", record("com.apple.calendars.Recurrence",
                                                                     {{"frequency", "monthly"}, {"count", 5},
                                                                      {"bydaydays", QStringList{"friday"}}, {"bydayfreq", QVariantList{-1}}})}}),
                 "BYDAY=-1FR"},
        ItemCase{"exception dates", item(kEvent, {{"start date", utc(2021, 3, 1, 9)}, {"all day", false},
                                                  {"exception dates", QVariantList{utc(2021, 3, 8, 9)}}}),
                 "EXDATE:20210308T090000Z"},
        ItemCase{"detached", item(kEvent, {{"start date", utc(2021, 3, 15, 11)}, {"all day", false}, {"original date", utc(2021, 3, 15, 9)}}),
                 "RECURRENCE-ID:20210315T090000Z"},
        ItemCase{"alarms", item(kEvent, {{"start date", utc(2021, 3, 1, 9)}, {"all day", false}},
                                {{"display alarms", record("com.apple.calendars.DisplayAlarm", {{"description", "Soon"}, {"triggerduration", -900}})},
                                 {"audio alarms", record("com.apple.calendars.AudioAlarm", {{"triggerdate", utc(2021, 3, 1, 8)}})},
                                 {"mail alarms", record("com.apple.calendars.MailAlarm", {{"description", "Mail"}, {"triggerduration", -3600}})}}),
                 "TRIGGER:-PT15M"},
        ItemCase{"task date only", item(kTask, {{"summary", "Register"}, {"due date", localDay(2021, 3, 1)}, {"due date is date only", true},
                                                {"priority", 1}, {"status", "none"}}),
                 "DUE;VALUE=DATE:20210301"},
        ItemCase{"task done", item(kTask, {{"due date", utc(2021, 3, 1, 12)}, {"due date is date only", false}, {"status", "completed"},
                                           {"completion date", utc(2021, 3, 2, 8)}, {"classification", "public"}}),
                 "COMPLETED:20210302T080000Z"}));

// Edits one field of an item that another program wrote, and expects the rest of its text to stay.
TEST(CalendarMapping, keepsTheZoneAndWhatItDoesNotMapOnAnExistingItem)
{
    const QByteArray existing = "BEGIN:VEVENT\r\nUID:e1\r\nDTSTAMP:20210101T000000Z\r\n"
                                "DTSTART;TZID=Europe/Berlin:20210301T100000\r\nDTEND;TZID=Europe/Berlin:20210301T110000\r\n"
                                "SUMMARY:Meeting\r\nORGANIZER:mailto:ada@example.org\r\n"
                                "ATTENDEE;CN=Charles:mailto:charles@example.org\r\nX-OTHER-APP:kept\r\n"
                                "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Soon\r\nTRIGGER:-PT10M\r\nX-ALARM-NOTE:kept\r\nEND:VALARM\r\n"
                                "END:VEVENT\r\n";
    auto tree = calendarItemFromComponent(existing);
    ASSERT_TRUE(tree);
    // Berlin is one hour ahead of UTC on 1 March, so 10:00 there reads as 09:00 UTC.
    EXPECT_EQ(tree->record.value(QStringLiteral("start date")).toDateTime(), utc(2021, 3, 1, 9));
    // One hour earlier in UTC. Written back in the item's own zone this has to be 09:00 Berlin
    // time, not a time ending in Z; the end was not touched and stays at 11:00.
    tree->record.insert(QStringLiteral("start date"), utc(2021, 3, 1, 8));
    tree->containers = {QStringLiteral("Work")};
    // Passing the old text is what lets the organizer, the attendee and the X- properties come
    // through, including the one inside the alarm.
    const QByteArray written = componentFromCalendarItem(*tree, existing);
    for (const char *kept : {"UID:e1", "DTSTART;TZID=Europe/Berlin:20210301T090000", "DTEND;TZID=Europe/Berlin:20210301T110000",
                             "ORGANIZER:mailto:ada@example.org", "ATTENDEE;CN=Charles:mailto:charles@example.org",
                             "X-OTHER-APP:kept", "X-ALARM-NOTE:kept", "X-CORVANE-CALENDAR:Work"})
        EXPECT_TRUE(written.contains(kept)) << kept << "\n" << written.constData();
    // The calendar's name is no property of the record; it travels in an X- property and has to
    // come back as the container.
    EXPECT_EQ(calendarItemFromComponent(written)->containers, QStringList{QStringLiteral("Work")});
}

TEST(CalendarMapping, refusesWhatIsNoEventOrTask)
{
    // A well-formed component of the wrong type is refused just like text that does not parse.
    EXPECT_FALSE(calendarItemFromComponent("BEGIN:VJOURNAL\r\nUID:j\r\nEND:VJOURNAL\r\n"));
    EXPECT_FALSE(calendarItemFromComponent("garbage"));
}
