/*
 * Drives the sync engine through whole sessions and checks what the truth store, the change
 * enumerators and the clients' live maps hold afterwards. A session runs in one order: begin,
 * reset or push, prepare to pull, enumerate and accept, commit, finish. Most of the tests seed
 * their own data, while those on ContactsClients start with three contacts and their phones
 * already committed by a desktop client. Tests that release the shared manager store the reopened
 * one in mManager, so that manager() reaches the live object.
 */
#include "SyncTestFixture.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "PropertyList.h"
#include "SyncSchema.h"
#include "SyncTruthStore.h"
#include "TestEnvironment.h"

#include <QDir>

#include <thread>

using namespace SyncTest;

namespace {

const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kPhone = QStringLiteral("com.apple.contacts.Phone Number");

// Returns the bundle's folder, the form in which registerSchema takes a schema. A failed write is
// recorded as a test failure but does not stop the caller, which still gets the path.
QString writeSchemaBundle(const QString &name, const QVariantMap &schema)
{
    const QString bundle = Kx::Test::homeDir() + QLatin1Char('/') + name + QStringLiteral(".syncschema");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    EXPECT_TRUE(Kx::writePropertyListFile(bundle + QStringLiteral("/Contents/Resources/Schema.plist"), schema,
                                          Kx::PropertyListFormat::Xml));
    return bundle;
}

// The schema name and entity name are fixed, so two calls with different attributes describe the
// same entity. That is what lets the caller provoke a merge or a clash.
QVariantMap oneEntitySchema(const QString &attribute, const QString &type)
{
    return {{"Name", "com.kestrix.extra"},
            {"Entities", QVariantList{QVariantMap{{"Name", "com.kestrix.extra.Thing"},
                                                  {"Attributes", QVariantList{QVariantMap{{"Name", attribute}, {"Type", type}}}}}}}};
}

using SyncSchemas = Fixture;
using SyncScenariosVisibility = Fixture;

TEST_F(SyncSchemas, registeringAgainMergesAndATypeClashThrows)
{
    manager().registerSchema(writeSchemaBundle("One", oneEntitySchema("colour", "string")));
    manager().registerSchema(writeSchemaBundle("One", oneEntitySchema("colour", "string"))); // idempotent
    manager().registerSchema(writeSchemaBundle("Two", oneEntitySchema("size", "number")));
    // The second bundle declares only "size", so finding "colour" as well shows that registering
    // adds to an entity instead of replacing it.
    const Kx::SyncEntity *thing = manager().schemas().entity("com.kestrix.extra.Thing");
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->attributes.keys(), QStringList({"colour", "size"}));
    // "size" is already a number, so declaring it a string must throw. The failure line is reached
    // only when nothing was thrown.
    try {
        manager().registerSchema(writeSchemaBundle("Three", oneEntitySchema("size", "string")));
        ADD_FAILURE() << "a type clash was accepted";
    } catch (const ISyncException &e) {
        EXPECT_EQ(e.name(), SchemaError);
    }
    EXPECT_THROW(manager().registerSchema(Kx::Test::homeDir() + "/Missing.syncschema"), ISyncException);
    // The refused bundle must leave no trace: "size" keeps the type it had before the clash.
    EXPECT_EQ(manager().schemas().entity("com.kestrix.extra.Thing")->attributes.value("size"), "number");
    // None of the bundles is registered again after reopening, so the merged entity has to outlive
    // the manager that built it.
    ISyncManager::releaseSharedManager();
    mManager = ISyncManager::sharedManager();
    EXPECT_EQ(mManager->schemas().entity("com.kestrix.extra.Thing")->attributes.keys(), QStringList({"colour", "size"}));
}

TEST_F(SyncSchemas, clientNamingAnUndeclaredEntityIsRefused)
{
    // Registration reports an undeclared entity by returning null, unlike registerSchema, which
    // throws.
    EXPECT_EQ(manager().registerClient("com.kestrix.test.C", QVariantMap{{"Entities", QVariantMap{{"no.such.Entity", QStringList{"x"}}}}}),
              nullptr);
    EXPECT_EQ(manager().registerClient("com.kestrix.test.C", Kx::Test::homeDir() + "/missing.plist"), nullptr);
    // Neither refused attempt may leave a half-registered client under the identifier.
    EXPECT_EQ(manager().clientWithIdentifier("com.kestrix.test.C"), nullptr);
    // The client is valid here, so the null session comes from the entity name alone.
    EXPECT_EQ(ISyncSession::begin(b(), {"no.such.Entity"}, distantFuture()), nullptr);
}

TEST_F(SyncSchemas, builtInSchemasAreRegisteredWithOneCalendar)
{
    EXPECT_TRUE(manager().schemas().entity(kContact));
    // Relationships are declared from both sides: the phone's "contact" names "phone numbers" as
    // the property pointing back at it.
    EXPECT_EQ(manager().schemas().entity(kPhone)->relationships.value("contact").inverse, "phone numbers");
    const auto calendars = manager().store().records({"com.apple.calendars.Calendar"}, false);
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars[0].data.value("title").toString(), "Calendar");
    EXPECT_EQ(calendars[0].data.value("read only").toBool(), false);
    // The order is a record of its own whose "calendars" lists global identifiers, so with one
    // calendar it must hold exactly that calendar's gid.
    const auto orders = manager().store().records({"com.apple.calendars.CalendarOrder"}, false);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].data.value("calendars").toStringList(), QStringList{calendars[0].gid});
    // A later open keeps the one calendar.
    ISyncManager::releaseSharedManager();
    mManager = ISyncManager::sharedManager();
    EXPECT_EQ(mManager->store().records({"com.apple.calendars.Calendar"}, false).size(), 1u);
}

// Two clients over the same contacts entities: the desktop has pushed everything, the handheld has
// not synced yet. A test's first handheld session is therefore offered the seeded records.
class ContactsClients : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Both clients describe every property of every contacts entity, so no change is held back
        // because a client does not exchange a property.
        for (const Kx::SyncEntity &e : manager().schemas().entities())
            if (e.schemaName == QLatin1String("com.apple.contacts")) {
                mEntities << e.name;
                mDescribed.insert(e.name, e.propertyNames());
            }
        mDesktop = manager().registerClient("com.kestrix.test.desktop", QVariantMap{{"Entities", mDescribed}});
        mHandheld = manager().registerClient("com.kestrix.test.handheld",
                                             QVariantMap{{"Type", "device"}, {"Entities", mDescribed}});
        ASSERT_TRUE(mDesktop && mHandheld);
        // Only the desktop pushes. It commits without pulling, which is enough to put its records
        // into the truth.
        auto s = ISyncSession::begin(*mDesktop, mEntities, distantFuture());
        for (int i = 0; i < 3; ++i) {
            // With i = 1 this gives contact "c1" named "P1" and phone "c1-phone" with the value
            // "555-1". The phone refers to its contact by the desktop's own identifier, not a
            // global one.
            const QString c = QStringLiteral("c%1").arg(i);
            s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", QStringLiteral("P%1").arg(i)}}, c);
            s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kPhone}, {"contact", QStringList{c}}, {"type", "home"},
                                      {"value", QStringLiteral("555-%1").arg(i)}},
                                     c + "-phone");
        }
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    QStringList mEntities;
    QVariantMap mDescribed;
    ISyncClient *mDesktop = nullptr;
    ISyncClient *mHandheld = nullptr;
};

TEST_F(ContactsClients, contactsAcceptedUnderNewIdentifiersAreNamedSoInTheirPhones)
{
    auto s = ISyncSession::begin(*mHandheld, mEntities, distantFuture());
    // The reset declares that the handheld holds nothing, so all three contacts are offered.
    s->clientDidResetEntityNames(mEntities);
    ASSERT_TRUE(s->prepareToPullChanges(mEntities, distantFuture()));
    auto contacts = s->changeEnumerator({kContact});
    int n = 0;
    // Each contact is accepted under a name of the handheld's choosing, from "C_handheld_1" to
    // "C_handheld_3". The live map must then translate references to it.
    while (auto c = contacts.next())
        s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, QStringLiteral("C_handheld_%1").arg(++n));
    EXPECT_EQ(n, 3);
    // The phones are enumerated only after the contacts were accepted. Asked for earlier, they
    // could not be expected to carry the new names.
    auto phones = s->changeEnumerator({kPhone});
    int named = 0;
    while (auto c = phones.next()) {
        // value(0) gives an empty string when the phone has no contact, so a missing link lowers
        // the count instead of reading past the list.
        const QString parent = c->record->value("contact").toStringList().value(0);
        named += parent.startsWith("C_handheld_") ? 1 : 0;
        s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, QString());
    }
    EXPECT_EQ(named, 3);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
}

TEST_F(ContactsClients, acceptingADeleteIgnoresItsNewIdentifier)
{
    auto first = ISyncSession::begin(*mHandheld, mEntities, distantFuture());
    first->prepareToPullChanges(mEntities, distantFuture());
    for (const QString &entity : mEntities) {
        auto e = first->changeEnumerator({entity});
        while (auto c = e.next()) {
            // Only contacts have a "first name", so "4711" goes to exactly one record, the contact
            // P1. The others are accepted without a new identifier.
            const bool named = c->record->value("first name").toString() == "P1";
            first->clientAcceptedChanges(c->recordIdentifier, std::nullopt, named ? "4711" : QString());
        }
    }
    first->clientCommittedAcceptedChanges();
    first->finishSyncing();
    // The live map turns the handheld's "4711" into the global identifier, which the other client
    // can use to name the same contact.
    const QString gid = mHandheld->liveMap()->global("4711");
    ASSERT_FALSE(gid.isEmpty());
    {
        // The desktop pushed this contact as "c1" but deletes it by global identifier. The block
        // ends its session before the handheld begins the next one.
        auto d = ISyncSession::begin(*mDesktop, mEntities, distantFuture());
        d->deleteRecord(gid);
        d->clientCommittedAcceptedChanges();
        d->finishSyncing();
    }
    auto s = ISyncSession::begin(*mHandheld, mEntities, distantFuture());
    ASSERT_TRUE(s->prepareToPullChanges(mEntities, distantFuture()));
    auto e = s->changeEnumerator({kContact});
    auto c = e.next();
    ASSERT_TRUE(c);
    // A delete arrives under the handheld's own identifier and carries no record, so code handling
    // changes must check the type or the optional before reading the record.
    EXPECT_EQ(c->type, ISyncChangeTypeDelete);
    EXPECT_EQ(c->recordIdentifier, "4711");
    EXPECT_FALSE(c->record.has_value());
    // Renaming a record that is going away makes no sense, yet passing a new identifier must be
    // harmless: after the commit neither the old nor the new one maps to anything.
    EXPECT_NO_THROW(s->clientAcceptedChanges("4711", std::nullopt, "4711_deleted"));
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    EXPECT_TRUE(mHandheld->liveMap()->global("4711").isEmpty());
    EXPECT_TRUE(mHandheld->liveMap()->global("4711_deleted").isEmpty());
}

TEST_F(ContactsClients, resetOfEveryEntityWithMixedPushesDeletesNothing)
{
    auto s = ISyncSession::begin(*mHandheld, mEntities, distantFuture());
    s->clientDidResetEntityNames(mEntities);
    // "P0" already exists in the truth, so "C1" is matched to that contact instead of adding a
    // second one. "New" matches nothing and becomes a new record.
    s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "P0"}}, "C1");
    s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "New"}}, "C9");
    // Pushes are still only staged at this point, so the count covers the seeded records alone. It
    // must grow by one for "C9", not by two.
    const auto before = manager().store().records(mEntities, false).size();
    std::vector<ISyncChange> changes = pullAll(*s, mEntities);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    EXPECT_EQ(manager().store().records(mEntities, false).size(), before + 1);
    int adds = 0;
    // After a reset the handheld has pushed two contacts and no phones. What it left out must come
    // back as adds and must not be taken as deleted: P1, P2 and the three phones make five.
    for (const ISyncChange &c : changes) {
        EXPECT_NE(c.type, ISyncChangeTypeDelete);
        adds += c.type == ISyncChangeTypeAdd ? 1 : 0;
        if (c.type == ISyncChangeTypeModify) {
            // The matched contact learns the truth's link to its phone.
            EXPECT_EQ(c.recordIdentifier, "C1");
            EXPECT_FALSE(changedValue(c, "phone numbers").toStringList().isEmpty());
        }
    }
    EXPECT_EQ(adds, 5) << "two contacts and three phones it did not push";
    EXPECT_FALSE(mHandheld->liveMap()->global("C1").isEmpty()) << "matched by identity";
}

TEST_F(ContactsClients, sessionServesCallsFromSeveralThreadsInTurn)
{
    auto s = ISyncSession::begin(*mHandheld, mEntities, distantFuture());
    // Each thread is joined before the next call on the session, so the calls move between threads
    // but never overlap. The test makes no claim about concurrent use.
    std::thread worker([&] {
        s->clientDidResetEntityNames(mEntities);
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "Worker"}}, "Cw");
        s->prepareToPullChanges(mEntities, distantFuture());
    });
    worker.join();
    ISyncChangeEnumerator e = s->changeEnumerator({kContact});
    // Only the three seeded contacts count. The worker's own "Cw" is not offered back to the
    // client that pushed it.
    int offered = 0;
    while (auto c = e.next()) {
        ++offered;
        s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, QString());
    }
    std::thread committer([&] {
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    });
    committer.join();
    EXPECT_EQ(offered, 3);
    EXPECT_EQ(mHandheld->lastSyncStatus(kContact), ISyncStatusSuccess);
}

TEST_F(SyncSchemas, calendarOrderFollowsCalendarsAndKeepsEveryMember)
{
    const QString calendar = "com.apple.calendars.Calendar", order = "com.apple.calendars.CalendarOrder";
    ISyncClient *c = manager().registerClient(
        "com.kestrix.test.cal",
        QVariantMap{{"Entities", QVariantMap{{calendar, QStringList{"title", "read only"}},
                                             {order, QStringList{"identity", "calendars"}}}}});
    ASSERT_TRUE(c);
    // Reads the first order record without checking for an empty result, so it relies on the
    // built-in order being present.
    auto orderNow = [&] {
        return manager().store().records({order}, false).front().data.value("calendars").toStringList();
    };
    const QString builtIn = orderNow().value(0);
    {
        // This session covers calendars only, yet the order record must change: the engine appends
        // each new calendar itself, "work" before "home" as they were pushed.
        auto s = ISyncSession::begin(*c, {calendar}, distantFuture());
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, calendar}, {"title", "Work"}}, "work");
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, calendar}, {"title", "Home"}}, "home");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    const QString work = c->liveMap()->global("work"), home = c->liveMap()->global("home");
    EXPECT_EQ(orderNow(), QStringList({builtIn, work, home}));
    {
        auto s = ISyncSession::begin(*c, {calendar, order}, distantFuture());
        // Accepting the order record as "order" ties that name to the existing record, so the push
        // in the next session updates it instead of adding another.
        pullAll(*s, {calendar, order}, [](const ISyncChange &change) {
            return change.record->value(ISyncRecordEntityNameKey) == "com.apple.calendars.CalendarOrder" ? "order" : "";
        });
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    {
        // A pushed order may reorder the calendars but not drop one.
        auto s = ISyncSession::begin(*c, {calendar, order}, distantFuture());
        // The list names "home" and "work" but leaves out the built-in calendar. The pushed
        // sequence is kept and the missing member is put back at the end, giving home, work,
        // built-in.
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, order}, {"identity", order}, {"calendars", QStringList{"home", "work"}}},
                                 "order");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    EXPECT_EQ(manager().store().records({order}, false).size(), 1u);
    EXPECT_EQ(orderNow(), QStringList({home, work, builtIn}));
    {
        auto s = ISyncSession::begin(*c, {calendar}, distantFuture());
        // Deleting a calendar must also take it out of the order, again from a session that does
        // not include the order entity.
        s->deleteRecord("work");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    EXPECT_EQ(orderNow(), QStringList({home, builtIn}));
}

TEST_F(SyncScenariosVisibility, managerSnapshotInTheSessionsProcessSeesItsWorkingState)
{
    auto s = begin(b());
    s->pushChangesFromRecord(parent("Working"), "w1");
    // Without a client the snapshot shows the committed truth, which a push alone does not touch.
    EXPECT_TRUE(manager().snapshotOfRecordsInTruth({kParent}, nullptr)->records().isEmpty());
    ASSERT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
    // Preparing to pull has worked the push into the session's state. Given the client, the
    // snapshot shows that state under the client's own identifiers, hence "w1".
    const auto during = manager().snapshotOfRecordsInTruth({kParent}, &b());
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->records().contains("w1"));
    // Cancelling throws the working state away, so the truth must be as empty as before the push.
    s->cancelSyncing();
    EXPECT_TRUE(manager().snapshotOfRecordsInTruth({kParent}, nullptr)->records().isEmpty());
}

} // namespace
