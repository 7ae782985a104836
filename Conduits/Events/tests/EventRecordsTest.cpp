// An event between its handheld device record and the calendars schema's
// records: one alarm of several, recurrences both ways, the count's end,
// all-day ends, detached occurrences as exceptions and the refused repeat.

#include "CvSyncConstants.h"
#include "EventModel.h"
#include "EventPullRecords.h"
#include "EventPushRecords.h"
#include "ISyncConstants.h"
#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace EventKeys;
using Action = TaskPullRecords::SessionAction;

namespace {

// It appears inside the identifiers made for its parts: with the client identifier "client", its
// first audio alarm becomes client_Eclient_7_audioalarm_1.
const QString kDevice = u"Eclient_7"_s;

// Gives the conversions a small in-memory truth and a fixed zone, so that no sync engine or
// handheld is needed. A test puts alarms, recurrences or detached events into mTruth, builds an
// event that refers to them by identifier and calls pull(). The conversion finds them again
// through mContext.snapshotRecord. The push test goes the other way and brings its own context, as
// EventPushRecords has a different one.
class EventRecordsTest : public ::testing::Test
{
protected:
    EventRecordsTest()
    {
        // Berlin differs from the UTC times used below, so a mix-up of the two zones shows: 09:00
        // UTC on 3 March is 10:00 there.
        mClock.setTimeZone(QTimeZone("Europe/Berlin"));
        mContext.clientIdentifier = u"client"_s;
        // The lookup runs when the conversion asks, not when the context is built, so records a
        // test inserts later are still found. An unknown identifier gives nullopt, which differs
        // from a record that is present but empty.
        mContext.snapshotRecord = [this](const QString &identifier) -> std::optional<QVariantMap> {
            if (!mTruth.contains(identifier))
                return std::nullopt;
            return mTruth.value(identifier);
        };
        // Whatever the title, the category is 1, which is the value the first test expects in
        // kCategoryID.
        mContext.categoryForTitle = [](const QString &) { return 1; };
        // Every record from event() names this calendar, so it has to resolve through
        // snapshotRecord.
        mTruth.insert(u"cal"_s, {{u"title"_s, u"Calendar"_s}});
    }

    // Values in extra replace the defaults of the same key. The all-day test relies on this to
    // swap both dates while keeping the summary and the calendar.
    QVariantMap event(const QVariantMap &extra = {}) const
    {
        QVariantMap record{{CvCalendarSyncEventSummary, u"Dentist"_s},
                           {CvCalendarSyncEventStartDate, mStart},
                           {CvCalendarSyncEventEndDate, mStart.addSecs(3600)},
                           {CvCalendarSyncEventCalendar, QStringList{u"cal"_s}}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            record.insert(it.key(), it.value());
        return record;
    }

    EventPullRecords::PulledEvent pull(const QVariantMap &record) const
    {
        return EventPullRecords::deviceRecordForEvent(kDevice, record, mContext);
    }

    // The device record of an event with one recurrence.
    QVariantMap pulledRepeat(const QVariantMap &recurrence)
    {
        mTruth.insert(u"r"_s, recurrence);
        const auto pulled = pull(event({{CvCalendarSyncRelationshipRecurrences, QStringList{u"r"_s}}}));
        return pulled.deviceRecord.value_or(QVariantMap());
    }

    Kx::TestClock mClock;
    // Must stay below mClock: it is built from that clock, and members are destroyed in reverse
    // order, so it goes first.
    Kx::ScopedClock mScope{mClock};
    QMap<QString, QVariantMap> mTruth;
    EventPullRecords::Context mContext;
    // A Wednesday, one hour before noon's all-day marker would matter: 09:00 UTC, with the default
    // end an hour later.
    const QDateTime mStart{QDate(2021, 3, 3), QTime(9, 0), QTimeZone::utc()};
};

// Compares the kind and the whole identifier only; a test that cares about the formatted record or
// the new identifier has to find the action itself.
bool has(const QList<Action> &actions, Action::Kind kind, const QString &identifier)
{
    return std::any_of(actions.begin(), actions.end(),
                       [&](const Action &a) { return a.kind == kind && a.identifier == identifier; });
}

} // namespace

// One audio and one display alarm compete for the handheld's single alarm, and the audio alarm
// wins. Its -600 seconds become an advance of 10 with unit 0, minutes. The other alarm is answered
// with a refusal, not passed over in silence, and both answers carry the identifier with "_old"
// added.
TEST_F(EventRecordsTest, theFirstAlarmIsKeptAndTheOthersRefused)
{
    mTruth.insert(u"a"_s, {{u"triggerduration"_s, -600.0}});
    mTruth.insert(u"d"_s, {{u"triggerduration"_s, -86400.0}});
    const auto pulled = pull(event({{CvCalendarSyncRelationshipAudioAlarms, QStringList{u"a"_s}},
                                    {CvCalendarSyncRelationshipDisplayAlarms, QStringList{u"d"_s}}}));
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_EQ(pulled.deviceRecord->value(kHasAlarm), true);
    EXPECT_EQ(pulled.deviceRecord->value(kAlarmAdvance).toInt(), 10);
    EXPECT_EQ(pulled.deviceRecord->value(kAlarmAdvanceUnit).toInt(), 0);
    EXPECT_TRUE(has(pulled.actions, Action::Kind::Accept, u"a_old"_s));
    EXPECT_TRUE(has(pulled.actions, Action::Kind::Refuse, u"d_old"_s));
    EXPECT_EQ(pulled.deviceRecord->value(kCategoryID).toInt(), 1);
    EXPECT_EQ(pulled.deviceRecord->value(kStartDate).toDateTime(), mStart);
}

// A positive trigger lies after the start: 300 seconds means five minutes late. The pull replaces
// it with an advance of 15 minutes.
TEST_F(EventRecordsTest, anAlarmAfterTheStartRingsFifteenMinutesBefore)
{
    mTruth.insert(u"a"_s, {{u"triggerduration"_s, 300.0}});
    const auto pulled = pull(event({{CvCalendarSyncRelationshipAudioAlarms, QStringList{u"a"_s}}}));
    ASSERT_TRUE(pulled.deviceRecord);
    EXPECT_EQ(pulled.deviceRecord->value(kAlarmAdvance).toInt(), 15);
    const auto accepted = std::find_if(pulled.actions.begin(), pulled.actions.end(), [](const Action &a) {
        return a.kind == Action::Kind::Accept && a.identifier == u"a_old"_s;
    });
    // The iterator is dereferenced below, so a missing action has to end the test here.
    ASSERT_NE(accepted, pulled.actions.end());
    ASSERT_TRUE(accepted->formattedRecord);
    // The accepted record carries the replaced value, -15 * 60 = -900, so both sides end up with
    // the same alarm time.
    EXPECT_EQ(accepted->formattedRecord->value(u"triggerduration"_s).toDouble(), -900.0);
    EXPECT_EQ(accepted->newIdentifier, u"client_Eclient_7_audioalarm_1"_s);
}

// Each case feeds one desktop recurrence through pulledRepeat() and checks the number that packs
// its days into kRepeatOn. The meaning of that number depends on the repeat type: a set of bits
// for weekly, a week and weekday position for monthly by day.
TEST_F(EventRecordsTest, recurrencesBecomeHandheldRepeats)
{
    const QVariantMap weekly = pulledRepeat({{u"frequency"_s, u"weekly"_s},
                                             {u"bydaydays"_s, QStringList{u"monday"_s, u"wednesday"_s}}});
    EXPECT_EQ(weekly.value(kRepeatType).toInt(), 2);
    // One bit for each weekday, with Sunday as bit 0: Monday is 2 and Wednesday is 8, together 10.
    EXPECT_EQ(weekly.value(kRepeatOn).toInt(), 10);

    const QVariantMap lastFriday = pulledRepeat(
        {{u"frequency"_s, u"monthly"_s}, {u"bydaydays"_s, QStringList{u"friday"_s}}, {u"bydayfreq"_s, QVariantList{-1}}});
    EXPECT_EQ(lastFriday.value(kRepeatType).toInt(), 3);
    // Week index times 7 plus the weekday, with Sunday as 0. The frequency -1, the last one, takes
    // week index 4, so the last Friday is 4 * 7 + 5 = 33.
    EXPECT_EQ(lastFriday.value(kRepeatOn).toInt(), 33);

    const QVariantMap mothersDay = pulledRepeat({{u"frequency"_s, u"yearly"_s},
                                                 {u"bymonth"_s, QVariantList{5}},
                                                 {u"bydaydays"_s, QStringList{u"sunday"_s}},
                                                 {u"bydayfreq"_s, QVariantList{2}}});
    // A yearly rule on a weekday position is expressed as a monthly repeat with a frequency of 12.
    // The second Sunday has week index 1, which gives 1 * 7 + 0 = 7.
    EXPECT_EQ(mothersDay.value(kRepeatType).toInt(), 3);
    EXPECT_EQ(mothersDay.value(kRepeatFrequency).toInt(), 12);
    EXPECT_EQ(mothersDay.value(kRepeatOn).toInt(), 7);

    // Count 5 from 3 March: the last day's last second in the default zone.
    const QVariantMap daily = pulledRepeat({{u"frequency"_s, u"daily"_s}, {u"count"_s, 5}});
    EXPECT_EQ(daily.value(kRepeatType).toInt(), 1);
    // The first occurrence counts too, so five days run from 3 to 7 March, not to the 8th.
    EXPECT_EQ(daily.value(kRepeatEnd).toDateTime(),
              QDateTime(QDate(2021, 3, 7), QTime(23, 59, 59), QTimeZone("Europe/Berlin")));
    // Packing and unpacking must not move the end to a neighbouring day, which a wrong zone could
    // do this close to midnight. Only the date is compared after the round trip.
    EventModel packed = EventModel::fromDictionary(daily);
    const QByteArray bytes = packed.packPalmData();
    const EventModel back = EventModel::fromPalmDateData(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                         uint16_t(bytes.size()), 1, 0, 0);
    EXPECT_EQ(back.repeatEndDate().toTimeZone(QTimeZone("Europe/Berlin")).date(), QDate(2021, 3, 7));
}

// Two days of the month do not fit one handheld repeat. The whole event is refused instead of
// losing one of the days, and the refusal names the device record, not the recurrence.
TEST_F(EventRecordsTest, severalDaysOfTheMonthAreRefused)
{
    mTruth.insert(u"r"_s, {{u"frequency"_s, u"monthly"_s}, {u"bymonthday"_s, QVariantList{1, 15}}});
    const auto pulled = pull(event({{CvCalendarSyncRelationshipRecurrences, QStringList{u"r"_s}}}));
    EXPECT_FALSE(pulled.deviceRecord);
    EXPECT_TRUE(pulled.refusedForRecurrence);
    EXPECT_TRUE(has(pulled.actions, Action::Kind::Refuse, kDevice));
}

TEST_F(EventRecordsTest, detachedOccurrencesBecomeExceptions)
{
    // 10 and 17 March at the hour of the series, as each original date names the occurrence that
    // was replaced.
    const QDateTime first = mStart.addDays(7), second = mStart.addDays(14);
    mTruth.insert(u"x1"_s, {{u"original date"_s, first}});
    mTruth.insert(u"x2"_s, {{u"original date"_s, second}});
    const QVariantMap record = event({{CvCalendarSyncRelationshipDetachedEvents, QStringList{u"x1"_s, u"x2"_s}}});
    const auto pulled = pull(record);
    ASSERT_TRUE(pulled.deviceRecord);
    // Lists compare in order, so the exceptions have to follow the order of the detached
    // identifiers.
    EXPECT_EQ(pulled.deviceRecord->value(kExceptions).toList(), (QVariantList{first, second}));
    // A detached event is accepted under its plain identifier, without the "_old" that alarms get.
    EXPECT_TRUE(has(pulled.actions, Action::Kind::Accept, u"x1"_s));

    const auto accepted = EventPullRecords::acceptedEvent(
        record, [](const QString &) { return u"Calendar"_s; }, mContext);
    // The accepted record holds the dates, while the identifiers of the detached events go into
    // the identifier map entry.
    EXPECT_EQ(accepted.record.value(CvCalendarSyncEventExceptionDates).toList(), (QVariantList{first, second}));
    EXPECT_EQ(accepted.identifierMapEntry.value(CvCalendarSyncRelationshipDetachedEvents).toStringList(),
              (QStringList{u"x1"_s, u"x2"_s}));
}

// The handheld's all-day event starts and ends at the same noon, while the desktop's end is the
// day after the last one. The push therefore adds a day: noon on 3 March becomes an end at noon on
// 4 March.
TEST_F(EventRecordsTest, allDayEventsEndADayLaterOnTheDesktopAndAreAcceptedAtNoon)
{
    const QDateTime noon(QDate(2021, 3, 3), QTime(12, 0), QTimeZone::utc());
    const QVariantMap device{{kStartDate, noon}, {kEndDate, noon}, {kAllDay, true}, {kDescription, u"Trip"_s}};
    const QVariantMap pushed = EventPushRecords::syncEventFields(device);
    EXPECT_EQ(pushed.value(CvCalendarSyncEventAllDay).toInt(), 1);
    EXPECT_EQ(pushed.value(CvCalendarSyncEventEndDate).toDateTime(), noon.addDays(1));

    // These dates carry no zone, so Qt takes them as local time. They cover one day, from midnight
    // to the next midnight.
    QVariantMap desktop = event({{CvCalendarSyncEventAllDay, 1},
                                 {CvCalendarSyncEventStartDate, QDateTime(QDate(2021, 3, 3), QTime(0, 0))},
                                 {CvCalendarSyncEventEndDate, QDateTime(QDate(2021, 3, 4), QTime(0, 0))}});
    const auto accepted = EventPullRecords::acceptedEvent(desktop, {}, mContext);
    EXPECT_EQ(accepted.record.value(CvCalendarSyncEventStartDate).toDateTime(), noon);
    const QVariantMap fields = EventPullRecords::deviceEventFields(desktop);
    // The device fields keep midnight in the default zone, unlike the accepted record above, which
    // is moved to noon UTC.
    EXPECT_EQ(fields.value(kStartDate).toDateTime(),
              QDateTime(QDate(2021, 3, 3), QTime(0, 0), QTimeZone("Europe/Berlin")));
    EXPECT_EQ(fields.value(kAllDay), true);
}

// The same device record is asked for one entity at a time, and each call returns just the records
// of that entity. The event refers to its alarm by the identifier that the pull test also expects,
// so both directions name it alike.
TEST_F(EventRecordsTest, handheldRepeatsAndAlarmsPush)
{
    // A Saturday, which matches the repeat day below: 0x40 is bit 6, counted from Sunday as bit 0.
    const QDateTime start(QDate(2021, 2, 20), QTime(8, 0), QTimeZone("Europe/Berlin"));
    const QVariantMap device{{kStartDate, start},           {kEndDate, start.addSecs(36000)},
                             {kDescription, u"Test 3"_s},    {kHasAlarm, true},
                             {kAlarmAdvance, 2},            {kAlarmAdvanceUnit, 1},
                             {kRepeatStart, start},         {kRepeatType, 2},
                             {kRepeatFrequency, 1},         {kRepeatOn, 0x40},
                             {kPrivateRecord, false}};
    EventPushRecords::Context context;
    context.clientIdentifier = u"client"_s;
    context.calendarIdentifier = u"cal"_s;
    const QVariantList events = EventPushRecords::recordsForEntity(CvCalendarSyncEntity_Event, device, kDevice, context);
    // The list must hold an entry before first() is called; the fields themselves sit one level
    // down, under "syncRecord".
    ASSERT_EQ(events.size(), 1);
    const QVariantMap record = events.first().toMap().value(u"syncRecord"_s).toMap();
    EXPECT_EQ(record.value(CvCalendarSyncEventStartDate).toDateTime(), start);
    EXPECT_EQ(record.value(CvCalendarSyncEventClassification), u"public"_s);
    EXPECT_EQ(record.value(CvCalendarSyncRelationshipAudioAlarms).toStringList(),
              QStringList{u"client_Eclient_7_audioalarm_1"_s});
    EXPECT_TRUE(record.value(CvCalendarSyncRelationshipDisplayAlarms).toStringList().isEmpty());

    const QVariantList alarm =
        EventPushRecords::recordsForEntity(CvCalendarSyncEntity_AudioAlarm, device, kDevice, context);
    ASSERT_EQ(alarm.size(), 1);
    // An advance of 2 with unit 1, hours, is 2 * 3600 = 7200 seconds, negative because it lies
    // before the start.
    EXPECT_EQ(alarm.first().toMap().value(u"syncRecord"_s).toMap().value(u"triggerduration"_s).toDouble(), -7200.0);
    EXPECT_TRUE(EventPushRecords::recordsForEntity(CvCalendarSyncEntity_DisplayAlarm, device, kDevice, context)
                    .isEmpty());

    const QVariantList recurrence =
        EventPushRecords::recordsForEntity(CvCalendarSyncEntity_Recurrence, device, kDevice, context);
    ASSERT_EQ(recurrence.size(), 1);
    const QVariantMap rule = recurrence.first().toMap().value(u"syncRecord"_s).toMap();
    EXPECT_EQ(rule.value(u"frequency"_s), u"weekly"_s);
    EXPECT_EQ(rule.value(u"bydaydays"_s).toStringList(), QStringList{u"saturday"_s});
    // One entry for each weekday; 0 means no position within the month, as a weekly rule has none.
    EXPECT_EQ(rule.value(u"bydayfreq"_s).toList(), QVariantList{0});
    // The device record has no kRepeatEnd, so the rule must stay open-ended.
    EXPECT_FALSE(rule.contains(u"until"_s));
}
