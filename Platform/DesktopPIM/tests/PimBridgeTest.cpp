// The bridge between a real PIM service on the test's private bus and a
// fresh truth, with a device-like client standing in for the handheld.

#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "PimBridge.h"
#include "PimStore.h"
#include "PimTestService.h"
#include "SyncSchema.h"
#include "SyncTestFixture.h"
#include "SyncTruthStore.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Kx::Pim;

namespace {

const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kPhone = QStringLiteral("com.apple.contacts.Phone Number");
const QString kEvent = QStringLiteral("com.apple.calendars.Event");
const QString kTask = QStringLiteral("com.apple.calendars.Task");
const QString kHandheld = QStringLiteral("com.kestrix.test.handheld");

// Gives each test three local sources on the desktop side, a manager with its truth, and a
// registered client that plays the handheld. Tests move data with handheldSync() and bridge(),
// then look at the two ends with truthOf() and itemsOf(). Nothing crosses by itself: a change is
// seen on the other side only after the matching sync has run.
class PimBridgeSync : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        mRegistry = Kx::Test::startPimService(&why);
        // Without a PIM service there is nothing to test against, so the test is skipped, not
        // failed. Skipping in SetUp also keeps the test body from running.
        if (!mRegistry)
            GTEST_SKIP() << qPrintable(why);
        SyncTest::installBuiltInSchemas();
        // The manager is shared by the whole process. Dropping it first makes sharedManager()
        // build a new one, so no pointer from an earlier test is used again.
        ISyncManager::releaseSharedManager();
        mManager = ISyncManager::sharedManager();
        ASSERT_NE(mManager, nullptr);
        QString error;
        // The order of this list fixes the indexes in mStores: 0 is the address book, 1 the
        // calendar, 2 the task list. mSources and the accessors below depend on it.
        for (auto [kind, name] : {std::pair{PimSourceKind::AddressBook, "Bridge Contacts"},
                                  std::pair{PimSourceKind::Calendar, "Bridge Calendar"},
                                  std::pair{PimSourceKind::TaskList, "Bridge Tasks"}}) {
            const auto source = mRegistry->createLocalSource(kind, QLatin1String(name), &error);
            ASSERT_TRUE(source) << qPrintable(error);
            mStores.push_back(PimStore::connect(*mRegistry, *source, &error));
            ASSERT_TRUE(mStores.back()) << qPrintable(error);
        }
        mSources = {mStores[0]->source().uid, mStores[1]->source().uid, mStores[2]->source().uid};
        // Registers the handheld for the entities of the schemas with their properties, but
        // without CalendarOrder. handheldEntities() leaves out the same one, and the two have to
        // agree, since a session is opened for that list.
        QVariantMap entities;
        for (const Kx::SyncEntity &e : mManager->schemas().entities())
            if (e.name != QLatin1String("com.apple.calendars.CalendarOrder"))
                entities.insert(e.name, e.propertyNames());
        mHandheld = mManager->registerClient(kHandheld, QVariantMap{{QStringLiteral("Type"), QStringLiteral("device")},
                                                                    {QStringLiteral("Entities"), entities}});
        ASSERT_NE(mHandheld, nullptr);
    }

    PimStore &book() { return *mStores[0]; }
    PimStore &calendar() { return *mStores[1]; }
    PimStore &tasks() { return *mStores[2]; }

    void bridge()
    {
        // A new bridge for each run, so what it knows of earlier runs has to come from what was
        // stored outside the object. That is the state forgetMap() clears.
        PimBridge b(*mRegistry, mSources);
        ASSERT_TRUE(b.syncOnce()) << qPrintable(b.errorString());
        // Copied out because the bridge ends with this function. A failed assertion above leaves
        // only this helper, and mReport then still holds the counts of the run before.
        mReport = b.report();
    }

    QStringList handheldEntities() const
    {
        QStringList out;
        for (const Kx::SyncEntity &e : mManager->schemas().entities())
            if (e.name != QLatin1String("com.apple.calendars.CalendarOrder"))
                out << e.name;
        return out;
    }

    // One sync of the stand-in handheld: pushes, then takes whatever comes.
    std::vector<ISyncChange> handheldSync(const QMap<QString, QVariantMap> &records, const QStringList &deletes = {})
    {
        // Runs one complete session in the order the sync engine works: push, prepare, pull,
        // commit, finish. Returns the changes that the handheld was offered, so an empty result
        // means that it was already up to date.
        auto session = ISyncSession::begin(*mHandheld, handheldEntities(), distantFuture());
        EXPECT_TRUE(session);
        if (!session)
            return {};
        // The map's key is the record identifier. Pushing an identifier again with other values is
        // how tests change a record.
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            session->pushChangesFromRecord(it.value(), it.key());
        for (const QString &id : deletes)
            session->deleteRecord(id);
        EXPECT_TRUE(session->prepareToPullChanges(handheldEntities(), distantFuture()));
        std::vector<ISyncChange> out;
        for (const QString &e : handheldEntities()) {
            ISyncChangeEnumerator en = session->changeEnumerator({e});
            while (auto c = en.next()) {
                // Accepts each change as it stands: no altered record and no identifier of the
                // handheld's own.
                session->clientAcceptedChanges(c->recordIdentifier, std::nullopt, QString());
                out.push_back(*c);
            }
        }
        // Makes the acceptances above count. The tests that expect an empty offer later, or a
        // clean start for a conflict, build on this.
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
        return out;
    }

    // Filters the snapshot by entity name, so that the sizes the tests compare count records of
    // this entity alone.
    QVariantMap truthOf(const QString &entity) const
    {
        QVariantMap out;
        const QVariantMap all = mManager->snapshotOfRecordsInTruth({entity}, nullptr)->records();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            if (it.value().toMap().value(ISyncRecordEntityNameKey) == entity)
                out.insert(it.key(), it.value());
        return out;
    }

    // Returns the identifier of the first calendar with this title, or an empty string, which the
    // callers rule out with an ASSERT.
    QString calendarId(const QString &title) const
    {
        const QVariantMap calendars = truthOf(QStringLiteral("com.apple.calendars.Calendar"));
        for (auto it = calendars.cbegin(); it != calendars.cend(); ++it)
            if (it.value().toMap().value(QStringLiteral("title")) == title)
                return it.key();
        return {};
    }

    // A failed listing is recorded as a test failure and then gives an empty list, so callers
    // check the size before they use first().
    QList<PimItem> itemsOf(PimStore &store)
    {
        QString error;
        const auto items = store.items(&error);
        EXPECT_TRUE(items) << qPrintable(error);
        return items.value_or(QList<PimItem>());
    }

    // Declared ahead of mStores and so destroyed after it: the connections close while the
    // registry still exists.
    std::unique_ptr<PimSourceRegistry> mRegistry;
    std::vector<std::unique_ptr<PimStore>> mStores;
    PimBridgeSources mSources;
    ISyncManager *mManager = nullptr;
    ISyncClient *mHandheld = nullptr;
    PimBridge::Report mReport;
};

// Builds a contact and its phone as two records that name each other, "c1" and "c1-p" for the id
// "c1". Both links are needed, the contact's list of phones and the phone's "contact". Calling it
// again with the same id and another number gives a change of the phone while the contact stays
// the same.
QMap<QString, QVariantMap> handheldContact(const QString &id, const QString &phone)
{
    return {{id, {{ISyncRecordEntityNameKey, kContact},
                  {QStringLiteral("first name"), QStringLiteral("Ada")},
                  {QStringLiteral("last name"), QStringLiteral("Lovelace")},
                  {QStringLiteral("company name"), QStringLiteral("palmOne, Inc.")},
                  {QStringLiteral("phone numbers"), QStringList{id + QStringLiteral("-p")}}}},
            {id + QStringLiteral("-p"), {{ISyncRecordEntityNameKey, kPhone},
                                          {QStringLiteral("type"), QStringLiteral("main")},
                                          {QStringLiteral("label"), QStringLiteral("Main")},
                                          {QStringLiteral("value"), phone},
                                          {QStringLiteral("contact"), QStringList{id}}}}};
}

} // namespace

TEST_F(PimBridgeSync, truthReachesTheDesktopAndASecondSyncChangesNothing)
{
    // The new truth already has a calendar with this title before anything is synced; the event
    // and the task below are filed in it.
    const QString calendarRecord = calendarId(QStringLiteral("Calendar"));
    ASSERT_FALSE(calendarRecord.isEmpty());
    QMap<QString, QVariantMap> records = handheldContact(QStringLiteral("c1"), QStringLiteral("555-0100"));
    // Daily from 1 March at 09:00, so the exception on 3 March at 09:00 falls on an occurrence. It
    // names the rule r1 and the alarm a1, which point back through "owner".
    records.insert(QStringLiteral("e1"), {{ISyncRecordEntityNameKey, kEvent},
                                          {QStringLiteral("summary"), QStringLiteral("Standup")},
                                          {QStringLiteral("start date"), QDateTime(QDate(2021, 3, 1), QTime(9, 0), QTimeZone::utc())},
                                          {QStringLiteral("end date"), QDateTime(QDate(2021, 3, 1), QTime(9, 15), QTimeZone::utc())},
                                          {QStringLiteral("calendar"), QStringList{calendarRecord}},
                                          {QStringLiteral("recurrences"), QStringList{QStringLiteral("r1")}},
                                          {QStringLiteral("exception dates"), QVariantList{QDateTime(QDate(2021, 3, 3), QTime(9, 0), QTimeZone::utc())}},
                                          {QStringLiteral("display alarms"), QStringList{QStringLiteral("a1")}}});
    records.insert(QStringLiteral("r1"), {{ISyncRecordEntityNameKey, QStringLiteral("com.apple.calendars.Recurrence")},
                                          {QStringLiteral("frequency"), QStringLiteral("daily")},
                                          {QStringLiteral("interval"), 1},
                                          {QStringLiteral("owner"), QStringList{QStringLiteral("e1")}}});
    // Seconds relative to the start: -600 is ten minutes before, expected below as TRIGGER:-PT10M.
    records.insert(QStringLiteral("a1"), {{ISyncRecordEntityNameKey, QStringLiteral("com.apple.calendars.DisplayAlarm")},
                                          {QStringLiteral("triggerduration"), -600},
                                          {QStringLiteral("owner"), QStringList{QStringLiteral("e1")}}});
    records.insert(QStringLiteral("t1"), {{ISyncRecordEntityNameKey, kTask},
                                          {QStringLiteral("summary"), QStringLiteral("Register")},
                                          {QStringLiteral("priority"), 1},
                                          {QStringLiteral("status"), QStringLiteral("completed")},
                                          {QStringLiteral("completion date"), QDateTime(QDate(2021, 3, 2), QTime(8, 0), QTimeZone::utc())},
                                          {QStringLiteral("calendar"), QStringList{calendarRecord}}});
    // Fills the truth; the desktop sources stay empty until bridge() runs.
    handheldSync(records);

    bridge();
    // One contact for two records: the phone is a line of its contact's card, not an item of its
    // own.
    const QList<PimItem> contacts = itemsOf(book());
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_TRUE(contacts.first().text.contains("ORG:palmOne\\, Inc.")) << contacts.first().text.constData();
    // The start of the phone line and its value are looked for separately, so that the service may
    // put parameters of its own between them.
    EXPECT_TRUE(contacts.first().text.contains("TEL;X-CORVANE-LABEL=Main;TYPE=PREF")) << contacts.first().text.constData();
    EXPECT_TRUE(contacts.first().text.contains(":555-0100\r\n")) << contacts.first().text.constData();
    const QList<PimItem> events = itemsOf(calendar());
    ASSERT_EQ(events.size(), 1);
    // The rule, the exception and the alarm were separate records or values in the truth and have
    // to end up inside the one event, together with the name of its calendar.
    for (const char *line : {"RRULE:FREQ=DAILY", "EXDATE:20210303T090000Z", "BEGIN:VALARM", "TRIGGER:-PT10M",
                             "X-CORVANE-CALENDAR:Calendar"})
        EXPECT_TRUE(events.first().text.contains(line)) << line << "\n" << events.first().text.constData();
    const QList<PimItem> todo = itemsOf(tasks());
    ASSERT_EQ(todo.size(), 1);
    for (const char *line : {"PRIORITY:1", "STATUS:COMPLETED", "COMPLETED:20210302T080000Z"})
        EXPECT_TRUE(todo.first().text.contains(line)) << line << "\n" << todo.first().text.constData();

    // In step: nothing goes either way, and the handheld is offered nothing.
    bridge();
    // Guards against echoes. If the text read back from the service differed from the record in
    // the truth, the bridge would report work here although nobody changed anything.
    EXPECT_EQ(mReport.pushed, 0);
    EXPECT_EQ(mReport.written, 0);
    EXPECT_TRUE(handheldSync({}).empty());
}

// Follows one card from the desktop into the truth, through an edit, to its removal, with a
// contact of the handheld added on the way.
TEST_F(PimBridgeSync, desktopChangesReachTheTruthAndDeletionsOnlyForMappedItems)
{
    QString error;
    // Made on the desktop side, so the truth has never seen it. CELL should arrive as "mobile" and
    // the category as a group.
    ASSERT_TRUE(book().create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Babbage;Charles;;;\r\nFN:Charles Babbage\r\n"
                              "TEL;TYPE=CELL:555-0111\r\nCATEGORIES:Friends\r\nEND:VCARD\r\n",
                              &error))
        << qPrintable(error);
    bridge();
    QVariantMap contacts = truthOf(kContact);
    ASSERT_EQ(contacts.size(), 1);
    // Kept for the end of the test, where this same record must still be there.
    const QString id = contacts.firstKey();
    EXPECT_EQ(contacts.first().toMap().value(QStringLiteral("last name")), QStringLiteral("Babbage"));
    ASSERT_EQ(truthOf(kPhone).size(), 1);
    EXPECT_EQ(truthOf(kPhone).first().toMap().value(QStringLiteral("type")), QStringLiteral("mobile"));
    ASSERT_EQ(truthOf(QStringLiteral("com.apple.contacts.Group")).size(), 1);
    // Lets the handheld take the new records, so that its next push starts from the current state.
    handheldSync({});

    // A changed phone is a modify of that phone alone.
    PimItem item = itemsOf(book()).first();
    // Edits the text as the service lists it, so the UID inside stays and modify() finds the card.
    item.text.replace("555-0111", "555-0222");
    ASSERT_TRUE(book().modify(item.text, &error)) << qPrintable(error);
    bridge();
    EXPECT_EQ(truthOf(kContact).size(), 1);
    // Still one phone: the new number has to land in the existing record and not in a second one
    // beside it.
    ASSERT_EQ(truthOf(kPhone).size(), 1);
    EXPECT_EQ(truthOf(kPhone).first().toMap().value(QStringLiteral("value")), QStringLiteral("555-0222"));

    // A truth record the bridge never held is not deleted by an empty book.
    handheldSync(handheldContact(QStringLiteral("c2"), QStringLiteral("555-0333")));
    ASSERT_EQ(truthOf(kContact).size(), 2);
    // This was the only card, so the bridge now gets an empty listing. It cannot tell that from a
    // source that has lost its contents, and must not pass it on as deletions.
    ASSERT_TRUE(book().remove(item.uid, {}, &error)) << qPrintable(error);
    bridge();
    contacts = truthOf(kContact);
    EXPECT_TRUE(contacts.contains(id)) << "an empty listing passes on no deletion";
    EXPECT_EQ(contacts.size(), 2);
    // The one card is c2, which the bridge had not yet written to the desktop.
    EXPECT_EQ(itemsOf(book()).size(), 1) << "the handheld's contact came to the desktop";
}

// The counterpart of the empty listing above: when other items are still there, a missing one
// counts as deleted.
TEST_F(PimBridgeSync, deletionOnTheDesktopRemovesTheRecord)
{
    QString error;
    // Two cards, so that the listing is not empty after one of them is removed.
    for (const char *name : {"One", "Two"})
        ASSERT_TRUE(book().create(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nN:") + name + ";;;;\r\nFN:" + name + "\r\nEND:VCARD\r\n", &error));
    bridge();
    ASSERT_EQ(truthOf(kContact).size(), 2);
    ASSERT_TRUE(book().remove(itemsOf(book()).first().uid, {}, &error));
    bridge();
    // Exactly one deletion is passed on, and the other card's record stays.
    EXPECT_EQ(mReport.deleted, 1);
    EXPECT_EQ(truthOf(kContact).size(), 1);
}

// Changes the same phone on the desktop and on the handheld between two runs of the bridge.
TEST_F(PimBridgeSync, bothSidesChangingAPhoneIsOneConflictAndNoDuplicate)
{
    handheldSync(handheldContact(QStringLiteral("c1"), QStringLiteral("555-0100")));
    bridge();
    // Brings the handheld up to date first, so that the only difference later is the one the test
    // makes.
    handheldSync({});
    // Compared as a difference, so conflicts that were there before do not disturb the count.
    const size_t before = mManager->store().conflicts().size();

    QString error;
    PimItem item = itemsOf(book()).first();
    item.text.replace("555-0100", "555-0199");
    ASSERT_TRUE(book().modify(item.text, &error)) << qPrintable(error);
    // Reaches the truth before the desktop's edit does, so the conflict arises in the bridge's
    // session. From 555-0100 one side has gone to 555-0199 and the other to 555-0142.
    handheldSync(handheldContact(QStringLiteral("c1"), QStringLiteral("555-0142")));
    bridge();

    // Which number wins is left open. What counts is that the clash is recorded once and that no
    // second contact, phone or card comes out of it.
    EXPECT_EQ(mManager->store().conflicts().size(), before + 1);
    EXPECT_EQ(truthOf(kContact).size(), 1);
    EXPECT_EQ(truthOf(kPhone).size(), 1);
    EXPECT_EQ(itemsOf(book()).size(), 1);
}

// After the map is lost, the bridge has to find out again which desktop item and which record
// belong together.
TEST_F(PimBridgeSync, aForgottenMapMakesASlowSyncThatDuplicatesNothing)
{
    // One contact comes from the handheld, the other contact and an event from the desktop, so
    // that pairs made in both directions have to be found again.
    handheldSync(handheldContact(QStringLiteral("c1"), QStringLiteral("555-0100")));
    QString error;
    ASSERT_TRUE(book().create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Babbage;Charles;;;\r\nFN:Charles Babbage\r\nEND:VCARD\r\n", &error));
    ASSERT_TRUE(calendar().create("BEGIN:VEVENT\r\nUID:ev-1\r\nDTSTAMP:20210101T000000Z\r\nDTSTART:20210301T090000Z\r\n"
                                  "SUMMARY:Tea\r\nEND:VEVENT\r\n", &error)) << qPrintable(error);
    bridge();
    ASSERT_EQ(truthOf(kContact).size(), 2);

    // From here both sides hold the same items, but nothing links them. Taken as new, the two
    // contacts would become four on each side.
    PimBridge::forgetMap();
    bridge();
    EXPECT_EQ(truthOf(kContact).size(), 2);
    EXPECT_EQ(truthOf(kPhone).size(), 1);
    EXPECT_EQ(truthOf(kEvent).size(), 1);
    EXPECT_EQ(itemsOf(book()).size(), 2);
    EXPECT_EQ(itemsOf(calendar()).size(), 1);
}

// The book and the truth each hold one contact that the other lacks, so a sync that got part of
// the way would show on one of them.
TEST_F(PimBridgeSync, aTruthThatIsSwitchedOffFailsTheSyncAndChangesNeitherSide)
{
    QString error;
    ASSERT_TRUE(book().create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Babbage;Charles;;;\r\nFN:Charles Babbage\r\nEND:VCARD\r\n", &error));
    handheldSync(handheldContact(QStringLiteral("c1"), QStringLiteral("555-0100")));
    // Whole items are kept and compared later, so a changed text would be noticed as well as a
    // changed number.
    const QList<PimItem> before = itemsOf(book());
    mManager->setEnabled(false);
    // Uses a bridge of its own because the helper bridge() asserts success.
    PimBridge b(*mRegistry, mSources);
    EXPECT_FALSE(b.syncOnce());
    EXPECT_FALSE(b.errorString().isEmpty());
    // Switched on again before the truth is read for the final check.
    mManager->setEnabled(true);
    EXPECT_EQ(itemsOf(book()), before);
    // Only the handheld's contact: the desktop's card did not get in.
    EXPECT_EQ(truthOf(kContact).size(), 1);
}

// A desktop event from a calendar no truth calendar is named after goes to
// the calendar that holds the events, not to one of the tasks' calendars.
TEST_F(PimBridgeSync, aNewDesktopEventGoesAmongTheEvents)
{
    // Sets up several calendars of which just one has an event in it, so that a wrong choice would
    // show.
    const QString calendarEntity = QStringLiteral("com.apple.calendars.Calendar");
    QMap<QString, QVariantMap> handheld;
    // Three calendars that hold tasks alone. Each is linked with its task in both directions, like
    // a contact with its phone.
    for (const char *title : {"Unfiled", "Errands", "Work"}) {
        const QString id = QStringLiteral("cal-") + QLatin1String(title);
        const QString task = QStringLiteral("task-") + QLatin1String(title);
        handheld.insert(id, {{ISyncRecordEntityNameKey, calendarEntity},
                             {QStringLiteral("title"), QLatin1String(title)},
                             {QStringLiteral("tasks"), QStringList{task}}});
        handheld.insert(task, {{ISyncRecordEntityNameKey, kTask},
                               {QStringLiteral("summary"), QStringLiteral("Task of ") + QLatin1String(title)},
                               {QStringLiteral("calendar"), QStringList{id}}});
    }
    // The one calendar with an event, which the test expects the bridge to choose.
    handheld.insert(QStringLiteral("cal-events"), {{ISyncRecordEntityNameKey, calendarEntity},
                                                   {QStringLiteral("title"), QStringLiteral("Calendar")},
                                                   {QStringLiteral("events"), QStringList{QStringLiteral("ev-h")}}});
    handheld.insert(QStringLiteral("ev-h"), {{ISyncRecordEntityNameKey, kEvent},
                                             {QStringLiteral("summary"), QStringLiteral("Handheld event")},
                                             {QStringLiteral("start date"),
                                              QDateTime(QDate(2021, 3, 1), QTime(9, 0), QTimeZone::utc())},
                                             {QStringLiteral("calendar"), QStringList{QStringLiteral("cal-events")}}});
    handheldSync(handheld);
    // Looked up by title instead of taken as "cal-events": a new truth already has a calendar
    // called "Calendar", so the pushed one may be known there by another identifier.
    const QString events = calendarId(QStringLiteral("Calendar"));
    ASSERT_FALSE(events.isEmpty());
    // A first run brings both sides into step, so the event made below is the only new thing in
    // the second.
    bridge();

    QString error;
    // Carries no X-CORVANE-CALENDAR line, so the event itself does not say which calendar of the
    // truth it belongs to.
    ASSERT_TRUE(calendar().create("BEGIN:VEVENT\r\nUID:ev-new\r\nDTSTAMP:20210101T000000Z\r\nDTSTART:20210302T090000Z\r\n"
                                  "SUMMARY:Desktop tea\r\nEND:VEVENT\r\n",
                                  &error))
        << qPrintable(error);
    bridge();
    const QVariantMap truth = truthOf(kEvent);
    QVariantMap tea;
    // The truth also holds the handheld's event, so the new one is picked out by its summary.
    for (const QVariant &event : truth)
        if (event.toMap().value(QStringLiteral("summary")) == QLatin1String("Desktop tea"))
            tea = event.toMap();
    ASSERT_FALSE(tea.isEmpty());
    // Compares the whole list, so the event must be in this calendar and in no other.
    EXPECT_EQ(tea.value(QStringLiteral("calendar")).toStringList(), QStringList{events});
}
