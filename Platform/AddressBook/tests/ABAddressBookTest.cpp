/*
 * Runs an address book against a real sync truth, filled by a second client with two contacts, a
 * phone and an e-mail address. The fixture commits these through a sync session and keeps their
 * global IDs, which are what the book reports. The tests then read, search and add people, and
 * change the truth from a session in this process or from a helper process. Change reports arrive
 * through the event loop, so tests that look at them must pump it before they judge.
 */
#include "ABAddressBook.h"

#include "Clock.h"
#include "DistributedNotificationCenter.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "PropertyList.h"
#include "SyncSchema.h"
#include "SyncTestFixture.h"
#include "SyncTruthDump.h"
#include "SyncTruthStore.h"
#include "TestClock.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace {

const QString kContact = QStringLiteral("com.apple.contacts.Contact");
const QString kPhone = QStringLiteral("com.apple.contacts.Phone Number");
const QString kEmail = QStringLiteral("com.apple.contacts.Email Address");

// Runs the event loop while it waits, since notifications are delivered there. The condition is
// tested before the time, so one that already holds succeeds at once.
bool waitUntil(const std::function<bool()> &done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets every notification posted so far arrive.
void drainNotifications()
{
    // Posts a marker behind whatever is already under way and waits until it comes back; what was
    // posted earlier has then been delivered too.
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();
    QObject marker;
    bool seen = false;
    center->addObserver(&marker, "com.kestrix.test.Marker", QString(), [&](const auto &) { seen = true; });
    center->postNotification("com.kestrix.test.Marker");
    waitUntil([&] { return seen; });
}

int runTool(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral(CORVANE_STAGE_DIR "/bin/kxsync-tool"), arguments);
    tool.waitForFinished(30000);
    if (output)
        *output = tool.readAllStandardOutput();
    // A crash gives -1, so it can never pass for an exit code of 0.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Starts each test with Ann, who has a work phone, and Bob, who has a home e-mail address.
// mContacts is a client apart from the book's own, so its commits are foreign changes to the book.
class AddressBookTest : public SyncTest::Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Registers the client for every entity of the contacts schema with all of its properties,
        // so that contacts and their phone and e-mail child records can be pushed in one session.
        QVariantMap entities;
        for (const Kx::SyncEntity &e : manager().schemas().entities())
            if (e.schemaName == QLatin1String("com.apple.contacts"))
                entities.insert(e.name, e.propertyNames());
        mContacts = manager().registerClient("com.kestrix.test.Contacts", QVariantMap{{"Entities", entities}});
        ASSERT_TRUE(mContacts);
        auto s = ISyncSession::begin(*mContacts, entities.keys(), distantFuture());
        // The short names such as "ann" are this client's local IDs. Child records name their
        // contact by them, and Ann is pushed before Bob, the order in which the tests expect
        // people().
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "Ann"}, {"last name", "Lee"},
                                  {"company name", "Acme"}, {"image", QByteArray("PNG-ann")}},
                                 "ann");
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kPhone}, {"contact", QStringList{"ann"}},
                                  {"type", "work"}, {"value", "555-0100"}},
                                 "ann-phone");
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "Bob"}, {"last name", "Roe"}},
                                 "bob");
        s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kEmail}, {"contact", QStringList{"bob"}},
                                  {"type", "home"}, {"value", "bob@example.org"}},
                                 "bob-mail");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
        // The live map translates local IDs into the truth's global ones, which become the unique
        // IDs of people. It is asked after the commit.
        mAnn = mContacts->liveMap()->global("ann");
        mAnnPhone = mContacts->liveMap()->global("ann-phone");
        mBob = mContacts->liveMap()->global("bob");
        // Without this, the notification of the fixture's own commit could arrive during a test
        // and be counted as a change.
        drainNotifications();
    }

    ISyncClient *mContacts = nullptr;
    QString mAnn, mAnnPhone, mBob;
};

// Checks that child records come back as multi-values of their contact, with the record's type as
// the label, and that an unknown ID gives no person.
TEST_F(AddressBookTest, peopleInCreationOrderWithLabelledValues)
{
    ABAddressBook book;
    const QList<ABPerson> people = book.people();
    ASSERT_EQ(people.size(), 2);
    EXPECT_EQ(people[0].uniqueId(), mAnn);
    EXPECT_EQ(people[1].uniqueId(), mBob);
    EXPECT_EQ(people[0].valueForProperty(kABOrganizationProperty).toString(), "Acme");
    const ABMultiValue phones = people[0].multiValueForProperty(kABPhoneProperty);
    ASSERT_EQ(phones.count(), 1);
    EXPECT_EQ(phones.valueAtIndex(0).toString(), "555-0100");
    EXPECT_EQ(phones.labelAtIndex(0), kABPhoneWorkLabel);
    EXPECT_EQ(people[1].multiValueForProperty(kABEmailProperty).labelAtIndex(0), kABEmailHomeLabel);
    EXPECT_EQ(book.recordForUniqueId(mBob)->valueForProperty(kABFirstNameProperty).toString(), "Bob");
    EXPECT_FALSE(book.recordForUniqueId("com.apple.syncservices:NOBODY"));
}

TEST_F(AddressBookTest, phoneNotMissingAndNotEmptyFindsOnlyPeopleWithPhones)
{
    ABAddressBook book;
    // The first condition, with a null value, asks for a phone to be present; the second asks for
    // one that is not the empty string. Bob has no phone and fails the first, while Ann's
    // "555-0100" passes both.
    const ABSearchElement withPhone = ABSearchElement::searchElementForConjunction(
        kABSearchAnd, {ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, QVariant(), kABNotEqual),
                       ABPerson::searchElementForProperty(kABPhoneProperty, {}, {}, QString(""), kABNotEqual)});
    const QList<ABPerson> found = book.recordsMatchingSearchElement(withPhone);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].uniqueId(), mAnn);
}

// A phone is a record of its own, yet the report must name the person it belongs to, and only as
// updated.
TEST_F(AddressBookTest, anotherProcessChangingAPhoneReportsItsPersonUpdated)
{
    ABAddressBook book;
    QList<QVariantMap> reports;
    // Connected before the tool runs, so that the report cannot be missed.
    QObject::connect(&book, &ABAddressBook::databaseChangedExternally, [&](const QVariantMap &info) { reports << info; });
    const QString file = Kx::Test::homeDir() + "/phone.plist";
    ASSERT_TRUE(Kx::writePropertyListFile(
        file,
        QVariantMap{{mAnnPhone, QVariantMap{{ISyncRecordEntityNameKey, kPhone}, {"contact", QStringList{mAnn}},
                                            {"type", "work"}, {"value", "555-0199"}}}},
        Kx::PropertyListFormat::Xml));
    ASSERT_EQ(runTool({"seed", file}), 0);
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports[0].value(kABUpdatedRecords).toStringList(), QStringList{mAnn});
    EXPECT_TRUE(reports[0].value(kABInsertedRecords).toStringList().isEmpty());
    EXPECT_TRUE(reports[0].value(kABDeletedRecords).toStringList().isEmpty());
}

TEST_F(AddressBookTest, addedPersonIsANewContactUnderItsOwnIdAndPostsNothingExternal)
{
    ABAddressBook book;
    int reports = 0;
    QObject::connect(&book, &ABAddressBook::databaseChangedExternally, [&](const QVariantMap &) { ++reports; });
    // Has the same names as Ann on purpose: the book must make a third person and not merge the
    // two.
    ABPerson person = ABPerson::newPerson();
    person.setValue(QStringLiteral("Ann"), kABFirstNameProperty);
    person.setValue(QStringLiteral("Lee"), kABLastNameProperty);
    ABMultiValue phones;
    phones.addValue(QStringLiteral("555-0142"), kABPhoneMobileLabel);
    person.setValue(QVariant::fromValue(phones), kABPhoneProperty);
    ABMultiValue emails;
    emails.addValue(QStringLiteral("ann@example.org"), kABEmailHomeLabel);
    person.setValue(QVariant::fromValue(emails), kABEmailProperty);
    ASSERT_TRUE(book.addRecord(person));
    EXPECT_TRUE(book.save());

    const QList<ABPerson> people = book.people();
    ASSERT_EQ(people.size(), 3);
    EXPECT_EQ(people[0].uniqueId(), mAnn);
    EXPECT_EQ(people[2].uniqueId(), person.uniqueId());
    EXPECT_EQ(people[2].valueForProperty(kABFirstNameProperty).toString(), "Ann");

    const QString dump = QString::fromUtf8(Kx::dumpTruth(manager()));
    // Looks in the truth itself for the child records, with the labels stored as their types.
    EXPECT_TRUE(dump.contains(QStringLiteral("    type = \"mobile\"\n    value = \"555-0142\"\n")));
    EXPECT_TRUE(dump.contains(QStringLiteral("    type = \"home\"\n    value = \"ann@example.org\"\n")));
    // A count of zero proves something only once pending notifications have been delivered.
    drainNotifications();
    EXPECT_EQ(reports, 0);
}

// The book keeps its last reading; a rename by a session of this process
// shows while that session has mingled it and after it commits, never the
// name from before.
TEST_F(AddressBookTest, peopleFollowASessionsMingleAndCommitAfterAReading)
{
    ABAddressBook book;
    ASSERT_EQ(book.recordForUniqueId(mBob)->valueForProperty(kABFirstNameProperty).toString(), "Bob");
    QStringList entities;
    for (const Kx::SyncEntity &e : manager().schemas().entities())
        if (e.schemaName == QLatin1String("com.apple.contacts"))
            entities << e.name;
    auto s = ISyncSession::begin(*mContacts, entities, distantFuture());
    ASSERT_TRUE(s);
    s->pushChangesFromRecord({{ISyncRecordEntityNameKey, kContact}, {"first name", "Rob"}, {"last name", "Roe"}},
                             "bob");
    // Mingles the pushed rename into the truth before the commit; the book must show "Rob" from
    // here on.
    ASSERT_TRUE(s->prepareToPullChanges(entities, distantFuture()));
    EXPECT_EQ(book.recordForUniqueId(mBob)->valueForProperty(kABFirstNameProperty).toString(), "Rob");
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    s.reset();
    EXPECT_EQ(book.recordForUniqueId(mBob)->valueForProperty(kABFirstNameProperty).toString(), "Rob");
    EXPECT_EQ(book.people().size(), 2);
}

TEST_F(AddressBookTest, addAnswersNoWhileAPeerHoldsTheContactsOrSyncingIsOff)
{
    ABAddressBook book;
    ABPerson person = ABPerson::newPerson();
    person.setValue(QStringLiteral("Cy"), kABFirstNameProperty);
    {
        QProcess peer;
        peer.start(QStringLiteral(SYNC_TEST_PEER), {"com.kestrix.test.Peer", kContact});
        ASSERT_TRUE(peer.waitForReadyRead(10000));
        // The peer prints this line once it holds the lock, so the attempt below surely meets a
        // locked contact entity.
        ASSERT_EQ(peer.readLine().trimmed(), "locked");
        const QByteArray before = Kx::dumpTruth(manager());
        {
            // The installed clock stands in for the real one during the attempt, including the
            // book's short wait for the lock.
            Kx::TestClock clock;
            Kx::ScopedClock installed(clock);
            EXPECT_FALSE(book.addRecord(person));
        }
        // A refused addition must leave no trace, neither a contact nor a child record.
        EXPECT_EQ(Kx::dumpTruth(manager()), before);
        peer.kill();
        peer.waitForFinished(5000);
    }
    // The peer is gone by now, so the next refusal comes from the switch alone. The same person
    // goes in once syncing is on again.
    manager().setEnabled(false);
    EXPECT_FALSE(book.addRecord(person));
    manager().setEnabled(true);
    EXPECT_TRUE(book.addRecord(person));
}

TEST_F(AddressBookTest, meIsNoneUntilSetThenThatPersonWithItsImage)
{
    ABAddressBook book;
    EXPECT_FALSE(book.me());
    book.setMe(*book.recordForUniqueId(mBob));
    ASSERT_TRUE(book.me());
    EXPECT_EQ(book.me()->uniqueId(), mBob);
    // Another process changes the choice; the existing book must answer with the new person
    // without being built again.
    ASSERT_EQ(runTool({"me", mAnn}), 0);
    ASSERT_TRUE(book.me());
    EXPECT_EQ(book.me()->uniqueId(), mAnn);
    EXPECT_EQ(book.me()->imageData(), QByteArray("PNG-ann"));
    QByteArray printed;
    ASSERT_EQ(runTool({"me"}, &printed), 0);
    EXPECT_EQ(printed.trimmed(), mAnn.toUtf8());
    // The tool refuses an ID that belongs to no contact.
    EXPECT_NE(runTool({"me", "com.apple.syncservices:NOBODY"}), 0);
}

} // namespace
