// Whole syncs of the events conduit against a fake monitor and a private
// truth: the Date Book's first push in its own zone, desktop events and
// edits written to the handheld, and the day range on the pull.

#include "CvEventConduit.h"
#include "CvSyncConstants.h"
#include "EventModel.h"
#include "EventSettingsKeys.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "KxEncodingUtilities.h"
#include "PIMSyncFixture.h"
#include "TestEventsConduit.h"
#include "PropertyList.h"
#include "SyncTruthStore.h"

#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace {

// Has to match the name under which the monitor counts record writes, since the test that uses it
// merely compares two counts with each other.
constexpr const char *kWriteRecord = "writeRec:data:outRecordInfo:";

// Alarms and recurrences are records of their own that events refer to, so the desktop client has
// to sync them along with the events.
QStringList eventEntities()
{
    return {CvCalendarSyncEntity_Calendar,     CvCalendarSyncEntity_Event,     CvCalendarSyncEntity_AudioAlarm,
            CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncEntity_MailAlarm, CvCalendarSyncEntity_Recurrence};
}

// Takes the entity descriptions from the bundle's own client description. A file that cannot be
// read gives an empty map.
QVariantMap desktopEntities()
{
    const auto read = Kx::readPropertyListFile(QStringLiteral(EVENTS_BUNDLE) +
                                               u"/Contents/Resources/EventsClientDescription.plist"_s);
    return read ? read->toMap().value(u"Entities"_s).toMap() : QVariantMap();
}

// Suits DatebookDB bodies only. The CalendarDB-PDat test unpacks its records with
// fromPalmEventData() instead.
EventModel decode(const FakeMonitor::Record &record)
{
    return EventModel::fromPalmDateData(reinterpret_cast<const uint8_t *>(record.body.constData()),
                                        uint16_t(record.body.size()), record.id, record.attributes, record.category);
}

// Runs the conduit against three parties: the handheld's databases in the fake monitor, the truth,
// and a desktop client that syncs through desktopSync(). A test changes settings or databases
// first, calls start(), then alternates runSync() and desktopSync(). Results are read back from
// the truth with events() and from the handheld with handheldEvent(). Most desktop records need a
// first runSync(), because that is what puts the calendar they refer to into the truth.
class EventSyncTest : public PIMSyncFixture
{
protected:
    EventSyncTest() : PIMSyncFixture(fourCharCode("CvSE"), QString(kEventConduitDomain)) {}

    void SetUp() override
    {
        // Zone and time are fixed before the base class sets up, so anything it takes from the
        // clock already sees them.
        mClock.setTimeZone(QTimeZone("Europe/Berlin"));
        mClock.setNow(QDateTime(QDate(2021, 2, 20), QTime(12, 0), QTimeZone::utc()));
        PIMSyncFixture::SetUp();
        // The Date Book is only listed here; a test may still replace the databases before it
        // calls start().
        databases << databaseFromFile(QStringLiteral(CORVANE_TESTDATA "/pdb/DatebookDB.pdb"));
    }

    // Each sync gets a new conduit, so nothing carries over in the conduit object itself, only in
    // the stores and on the handheld.
    int32_t runSync() { return runConduitSync(std::make_unique<TestEventsConduit>(), 0, 0); }
    // Call it after runSync() only: it dereferences mConduit and casts it, unchecked, to the type
    // that runSync() creates.
    std::optional<bool> engineResult() const
    {
        return static_cast<TestEventsConduit &>(*mConduit).lastEngineResult();
    }
    QVariantMap events() const { return truthRecordsOf({CvCalendarSyncEntity_Event}); }
    // Returns the calendar's identifier in the truth, not its title, or an empty string when no
    // calendar has that title.
    QString calendarNamed(const QString &title) const
    {
        const QVariantMap calendars = truthRecordsOf({CvCalendarSyncEntity_Calendar});
        for (auto it = calendars.begin(); it != calendars.end(); ++it) {
            if (it.value().toMap().value(CvCalendarSyncCalendarTitle).toString() == title)
                return it.key();
        }
        return QString();
    }
    // The keys are record identifiers: a new one adds a record, while one taken from events()
    // edits the record that has it.
    void desktopSync(const QMap<QString, QVariantMap> &records)
    {
        desktopSyncOf(eventEntities(), desktopEntities(), records, {});
    }
    // The calendar is looked up in the truth at this moment, so "Calendar" must already be there.
    // Before the first sync the event would refer to an empty identifier.
    QVariantMap desktopEvent(const QString &summary, const QDateTime &start, const QDateTime &end) const
    {
        return {{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Event},
                {CvCalendarSyncEventSummary, summary},
                {CvCalendarSyncEventStartDate, start},
                {CvCalendarSyncEventEndDate, end},
                {CvCalendarSyncEventCalendar, QStringList{calendarNamed(u"Calendar"_s)}}};
    }
    // Matches the whole title and returns the first hit, so a renamed event is no longer found
    // under its old title.
    std::optional<EventModel> handheldEvent(const QString &title) const
    {
        for (const FakeMonitor::Record &record : handheldRecords("DatebookDB")) {
            const EventModel model = decode(record);
            if (model.title() == title)
                return model;
        }
        return std::nullopt;
    }
    QStringList handheldTitles() const
    {
        QStringList out;
        for (const FakeMonitor::Record &record : handheldRecords("DatebookDB"))
            out << decode(record).title();
        // Sorted, so the result does not depend on the order of records in the database.
        out.sort();
        return out;
    }
};

// An empty map means that no event has this summary, which the tests use to check for presence.
// With duplicates the first in key order is returned.
QVariantMap bySummary(const QVariantMap &records, const QString &summary)
{
    for (const QVariant &record : records) {
        if (record.toMap().value(CvCalendarSyncEventSummary).toString() == summary)
            return record.toMap();
    }
    return {};
}

} // namespace

// The first sync fills an empty truth from the Date Book's three events; a second one with no
// changes must leave everything as it was.
TEST_F(EventSyncTest, firstSyncPushesTheDateBookInItsOwnZone)
{
    start();
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    const QVariantMap truth = events();
    ASSERT_EQ(truth.size(), 3);
    const QString calendar = calendarNamed(u"Calendar"_s);
    for (const QVariant &event : truth)
        EXPECT_EQ(event.toMap().value(CvCalendarSyncEventCalendar).toStringList(), QStringList{calendar});
    const QVariantMap test1 = bySummary(truth, u"Test 1"_s);
    // 14:00 UTC is 15:00 in Berlin. Equality of two QDateTime values compares the instant and
    // ignores the zone, which is why the offset of 3600 seconds is checked separately.
    EXPECT_EQ(test1.value(CvCalendarSyncEventStartDate).toDateTime(),
              QDateTime(QDate(2021, 2, 17), QTime(14, 0), QTimeZone::utc()));
    EXPECT_EQ(test1.value(CvCalendarSyncEventStartDate).toDateTime().offsetFromUtc(), 3600) << "with its zone";

    const QVariantMap test3 = bySummary(truth, u"Test 3"_s);
    // The event holds just the identifier of its recurrence; the rule is a separate truth record
    // and is fetched by that identifier.
    const QStringList recurrences = test3.value(CvCalendarSyncRelationshipRecurrences).toStringList();
    ASSERT_EQ(recurrences.size(), 1);
    const QVariantMap rule = truthRecordsOf({CvCalendarSyncEntity_Recurrence}).value(recurrences.first()).toMap();
    EXPECT_EQ(rule.value(u"frequency"_s), u"weekly"_s);
    EXPECT_EQ(rule.value(u"interval"_s).toInt(), 1);
    EXPECT_EQ(rule.value(u"bydaydays"_s).toStringList(), QStringList{u"saturday"_s});
    EXPECT_FALSE(rule.contains(u"until"_s));
    // A record still marked dirty would count as a handheld change and be pushed again by the next
    // sync.
    for (const FakeMonitor::Record &record : handheldRecords("DatebookDB"))
        EXPECT_EQ(record.attributes & FakeMonitor::kRecordDirty, 0) << record.id;

    // Both values are taken between the two syncs, so the comparisons below cover the idle second
    // sync alone.
    const int writes = monitor.count(kWriteRecord);
    const qint64 sequence = ISyncManager::sharedManager()->store().sequence();
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(engineResult(), std::optional<bool>(true));
    EXPECT_EQ(monitor.count(kWriteRecord), writes);
    EXPECT_EQ(events(), truth);
    EXPECT_EQ(ISyncManager::sharedManager()->store().sequence(), sequence) << "nothing committed: no TruthChanged";
}

TEST_F(EventSyncTest, desktopEventsAndEditsKeepTheirHours)
{
    // This sync creates the calendar that desktopEvent() looks up.
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({{u"dentist"_s, desktopEvent(u"Dentist"_s, QDateTime(QDate(2021, 3, 2), QTime(9, 0), QTimeZone::utc()),
                                             QDateTime(QDate(2021, 3, 2), QTime(10, 0), QTimeZone::utc()))}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    const auto dentist = handheldEvent(u"Dentist"_s);
    ASSERT_TRUE(dentist);
    EXPECT_EQ(dentist->startDate().date(), QDate(2021, 3, 2));
    // Berlin is one hour ahead of UTC on 2 March, so 09:00 to 10:00 becomes 10:00 to 11:00.
    EXPECT_EQ(dentist->startDate().time().hour(), 10) << "09:00 GMT in the handheld's local time";
    EXPECT_EQ(dentist->endDate().time().hour(), 11);
    EXPECT_FALSE(handheldTitles().contains(u"Corvane Temp"_s));

    // The desktop renames "Test 1": it is written again at 15:00, not 14:00.
    const QVariantMap truth = events();
    // The loop walks a copy of the truth, so the desktop sync inside it cannot disturb the
    // iteration. The record is sent whole, with only its summary changed.
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        QVariantMap record = it.value().toMap();
        if (record.value(CvCalendarSyncEventSummary).toString() != u"Test 1"_s)
            continue;
        record.insert(CvCalendarSyncEventSummary, u"Test 1 (moved)"_s);
        desktopSync({{it.key(), record}});
    }
    ASSERT_EQ(runSync(), 0);
    const auto edited = handheldEvent(u"Test 1 (moved)"_s);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->startDate().time(), QTime(15, 0));
    EXPECT_EQ(edited->endDate().time(), QTime(16, 0));
    // The old title has to disappear, which shows that the edit replaced the record instead of
    // adding a second one.
    EXPECT_FALSE(handheldEvent(u"Test 1"_s));
}

// The range is judged by when an event last takes place, not by its start, so a repeat that began
// before the cut-off may still reach the handheld.
TEST_F(EventSyncTest, dayRangeLeavesEventsThatEndedBeforeItOnTheDesktop)
{
    // Today is 20 February 2021: the cut-off of 7 days is 13 February.
    storeSettings({{SyncPreferencesEventDayRangeKey, 7}});
    start();
    ASSERT_EQ(runSync(), 0);
    const auto at = [](int year, int month, int day) {
        return QDateTime(QDate(year, month, day), QTime(9, 0), QTimeZone::utc());
    };
    // Event and rule refer to each other: the event lists the rule's identifier, and owner names
    // the event's key in the same desktop sync.
    const auto rule = [](const QString &owner, const QString &frequency, int count) {
        return QVariantMap{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Recurrence},
                           {u"frequency"_s, frequency},
                           {u"interval"_s, 1},
                           {u"count"_s, count},
                           {u"owner"_s, QStringList{owner}}};
    };
    // Starts on the same day as "Ten days ago", but 20 daily occurrences run until 1 March, well
    // past 13 February.
    QVariantMap daily = desktopEvent(u"Daily 20"_s, at(2021, 2, 10), at(2021, 2, 10).addSecs(3600));
    daily.insert(CvCalendarSyncRelationshipRecurrences, QStringList{u"rd"_s});
    // Its two occurrences fall on 13 January 2020 and 2021, both before the cut-off. It is kept
    // because the end is estimated generously: 13 January 2020 plus two years less a month is 13
    // December 2021.
    QVariantMap yearly = desktopEvent(u"Yearly 2"_s, at(2020, 1, 13), at(2020, 1, 13).addSecs(3600));
    yearly.insert(CvCalendarSyncRelationshipRecurrences, QStringList{u"ry"_s});
    desktopSync({{u"three"_s, desktopEvent(u"Three days ago"_s, at(2021, 2, 17), at(2021, 2, 17).addSecs(3600))},
                 {u"ten"_s, desktopEvent(u"Ten days ago"_s, at(2021, 2, 10), at(2021, 2, 10).addSecs(3600))},
                 {u"daily"_s, daily},
                 {u"rd"_s, rule(u"daily"_s, u"daily"_s, 20)},
                 {u"yearly"_s, yearly},
                 {u"ry"_s, rule(u"yearly"_s, u"yearly"_s, 2)}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    const QStringList titles = handheldTitles();
    EXPECT_TRUE(titles.contains(u"Three days ago"_s));
    // Ended on 10 February, three days before the cut-off, and has no repeat to extend it.
    EXPECT_FALSE(titles.contains(u"Ten days ago"_s));
    EXPECT_TRUE(titles.contains(u"Daily 20"_s));
    EXPECT_TRUE(titles.contains(u"Yearly 2"_s)) << "start + 2 years - 1 month reaches past the cut-off";
}

TEST_F(EventSyncTest, entryAnswersMinusOneWhenTheEngineFails)
{
    // With all calendars switched off and only an unknown one chosen, no calendar is left to sync.
    storeSettings({{SyncPreferencesEventAllCalendarsKey, 0},
                   {SyncPreferencesEventDefaultStateKey, 0},
                   {SyncPreferencesEventCalendarKey, QStringList{u"a calendar long gone"_s}}});
    start();
    // A failure, so the host writes no "OK".
    EXPECT_EQ(runSync(), -1);
    // An engine that ran and failed gives false, which differs from an empty optional.
    EXPECT_EQ(engineResult(), std::optional<bool>(false));
    EXPECT_TRUE(syncLog().join(u'\n').contains(u"there are no calendars selected"_s));
    // The Date Book has events to push, so an empty truth shows that the sync stopped before any
    // of them arrived.
    EXPECT_TRUE(events().isEmpty());
}

// Deselecting a calendar removes its events from the handheld only. The sync after that is the
// harder case, as the event is then missing on the handheld and must not be taken for one the user
// deleted.
TEST_F(EventSyncTest, deselectedCalendarLeavesTheHandheldButNotTheTruth)
{
    start();
    ASSERT_EQ(runSync(), 0);
    const QVariantMap work{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Calendar}, {CvCalendarSyncCalendarTitle, u"Work"_s}};
    // The calendar goes in by itself first, because the meeting needs the identifier that
    // calendarNamed() finds in the truth.
    desktopSync({{u"work"_s, work}});
    QVariantMap meeting = desktopEvent(u"Meeting"_s, QDateTime(QDate(2021, 3, 4), QTime(9, 0), QTimeZone::utc()),
                                       QDateTime(QDate(2021, 3, 4), QTime(10, 0), QTimeZone::utc()));
    meeting.insert(CvCalendarSyncEventCalendar, QStringList{calendarNamed(u"Work"_s)});
    desktopSync({{u"meeting"_s, meeting}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_TRUE(handheldEvent(u"Meeting"_s));
    // The Date Book's slot 0 has no label, but it stays the Unfiled slot.
    EXPECT_EQ(handheldEvent(u"Meeting"_s)->category(), 1);
    // The labels start at byte 2 and take 16 bytes each, so this is the whole label of slot 0.
    // "Work" must not have been written into it.
    EXPECT_EQ(monitor.database("DatebookDB")->appInfo.mid(2, 16), QByteArray(16, '\0'));

    // Starts from the stored settings, so whatever the first sync saved there is kept.
    QVariantMap settings = storedSettings();
    settings.insert(SyncPreferencesEventAllCalendarsKey, 0);
    settings.insert(SyncPreferencesEventCalendarKey, QStringList{calendarNamed(u"Calendar"_s)});
    storeSettings(settings);
    ASSERT_EQ(runSync(), 0);

    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    EXPECT_FALSE(handheldEvent(u"Meeting"_s)) << "purged with its category";
    EXPECT_FALSE(bySummary(events(), u"Meeting"_s).isEmpty());

    ASSERT_EQ(runSync(), 0);
    EXPECT_FALSE(handheldEvent(u"Meeting"_s));
    EXPECT_FALSE(bySummary(events(), u"Meeting"_s).isEmpty()) << "the next sync keeps it too";
    // The Date Book's three events and the meeting.
    EXPECT_EQ(events().size(), 4);
}

// A handheld with the Calendar application stores events in another database and layout. An edit
// from the desktop must rewrite the title there without losing the blobs, and writing the
// categories must leave the bytes around them alone.
TEST_F(EventSyncTest, calendarHandheldKeepsItsBlobsAndItsCategoryBytes)
{
    FakeMonitor::Database application;
    application.name = "Calendar";
    application.type = fourCharCode("appl");
    application.creator = fourCharCode("PDat");
    FakeMonitor::Database calendar;
    calendar.name = "CalendarDB-PDat";
    calendar.type = fourCharCode("DATA");
    calendar.creator = fourCharCode("PDat");
    calendar.appInfo = QByteArray(298, '\0');
    // Marks the four bytes before and the four after bytes 278 to 293, so that a category write
    // that strays past either end shows up below.
    for (int i = 274; i < 278; ++i)
        calendar.appInfo[i] = char(0xA0 + i - 274);
    for (int i = 294; i < 298; ++i)
        calendar.appInfo[i] = char(0xB0 + i - 294);
    const QTimeZone berlin("Europe/Berlin");
    // The blob literal contains zero bytes; the _qba suffix keeps them, where a plain C string
    // would end at the first.
    EventModel lunch = EventModel::fromDictionary(
        {{EventKeys::kDescription, u"Lunch"_s},
         {EventKeys::kStartDate, QDateTime(QDate(2021, 2, 22), QTime(12, 0), berlin)},
         {EventKeys::kEndDate, QDateTime(QDate(2021, 2, 22), QTime(13, 0), berlin)},
         {EventKeys::kBlobs, "Xy00\x00\x02\x01\x02"_qba}});
    // Has to come before packPalmData(), so that the body gets the layout that fromPalmEventData()
    // reads back.
    lunch.setEventsDatabaseType(true);
    // Marked dirty, so the first sync sees it as a change to push.
    calendar.records << FakeMonitor::Record{5, FakeMonitor::kRecordDirty, 0, lunch.packPalmData()};
    // Replaces the Date Book that SetUp() listed, leaving just the databases of this handheld.
    databases = {application, calendar};
    start();
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    ASSERT_FALSE(bySummary(events(), u"Lunch"_s).isEmpty());

    // The desktop's first sync takes the truth as it is; its second edits.
    desktopSync({});
    const QVariantMap truth = events();
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        QVariantMap record = it.value().toMap();
        record.insert(CvCalendarSyncEventSummary, u"Long lunch"_s);
        desktopSync({{it.key(), record}});
    }
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(engineResult(), std::optional<bool>(true)) << syncLog().join(u'\n').toStdString();
    const QList<FakeMonitor::Record> records = handheldRecords("CalendarDB-PDat");
    // Still one record: the edit went into the existing one.
    ASSERT_EQ(records.size(), 1);
    const EventModel rewritten =
        EventModel::fromPalmEventData(reinterpret_cast<const uint8_t *>(records.first().body.constData()),
                                      uint16_t(records.first().body.size()), 5, 0, 0);
    EXPECT_EQ(rewritten.title(), u"Long lunch"_s);
    EXPECT_EQ(rewritten.blobs(), "Xy00\x00\x02\x01\x02"_qba) << "the handheld's own blob stays";
    // Noon in Berlin went through the truth and back without a shift.
    EXPECT_EQ(rewritten.startDate().time(), QTime(12, 0));

    const QByteArray block = monitor.database("CalendarDB-PDat")->appInfo;
    ASSERT_EQ(block.size(), 298);
    EXPECT_EQ(block.mid(274, 4), calendar.appInfo.mid(274, 4));
    EXPECT_EQ(block.mid(294, 4), calendar.appInfo.mid(294, 4));
    EXPECT_EQ(quint8(block.at(278)), 0) << "Unfiled";
    // Slot 1 starts at 2 + 16 = 18. Nine bytes are compared, so the terminating zero is checked
    // along with the name.
    EXPECT_EQ(block.mid(2 + 16, 9), "Calendar\0"_qba) << "the desktop calendar's category";
    // The entry for slot 1 directly follows the one for Unfiled and must not share its 0.
    EXPECT_GE(quint8(block.at(279)), 1);
}
