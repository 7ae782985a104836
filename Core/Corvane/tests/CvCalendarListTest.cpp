/*
 * Runs CvCalendarList against a real sync store in the test's own folders. The fixture empties the
 * store, installs the calendar schema and a bundle, and registers a writer client. Tests push
 * calendars through that writer's sessions, then read them back through a list made on the bundle.
 * The shared ISyncManager is process-wide state, so it is released both before the store is wiped
 * and after each test.
 */
#include "CvCalendarList.h"

#include "Bundle.h"
#include "Folders.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncRecordSnapshot.h"
#include "ISyncSession.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString kCalendar = CalendarListEntity_Calendar;
const QString kOrder = CalendarListEntity_CalendarOrder;

class CvCalendarListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Released before the folder goes, so no manager from an earlier test is still working on
        // the files being removed.
        ISyncManager::releaseSharedManager();
        QDir(Kx::folderPath(Kx::Folder::ApplicationSupport) + "/SyncServices").removeRecursively();
        const QString schemas = Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local) +
                                "/SyncServices/Schemas/Calendars.syncschema/Contents/Resources";
        QDir().mkpath(schemas);
        // QFile::copy() does not overwrite, so a schema already in place from an earlier test
        // stays as it is.
        QFile::copy(CORVANE_SOURCE_DIR "/Platform/SyncServices/Schemas/Calendars.syncschema/Contents/Resources/Schema.plist",
                    schemas + "/Schema.plist");
        mBundlePath = Kx::Test::homeDir() + "/Lister.bundle";
        QDir().mkpath(mBundlePath + "/Contents/Resources");
        QFile::copy(CORVANE_SOURCE_DIR "/Core/Corvane/Resources/CvCalendarListDescription.plist",
                    mBundlePath + "/Contents/Resources/CvCalendarListDescription.plist");
        ASSERT_NE(ISyncManager::sharedManager(), nullptr);
        mWriter = ISyncManager::sharedManager()->registerClient(
            "com.kestrix.test.calendars",
            QVariantMap{{"Entities", QVariantMap{{kCalendar, QStringList{"title", "read only"}}}}});
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs with a
        // null mWriter.
        ASSERT_NE(mWriter, nullptr);
    }
    void TearDown() override { ISyncManager::releaseSharedManager(); }

    Kx::Bundle bundle() { return *Kx::Bundle::open(mBundlePath); }

    // Pushes the calendars (identifier, record) in order after taking in the truth,
    // and deletes the built-in "Calendar".
    void replaceCalendars(const QList<std::pair<QString, QVariantMap>> &calendars)
    {
        {
            // This session only pulls: it accepts every change and notes the identifier of the
            // record titled "Calendar", which the second session needs for its delete. The
            // enclosing braces destroy it before the same client begins the next one.
            auto s = ISyncSession::begin(*mWriter, {kCalendar}, distantFuture());
            ASSERT_TRUE(s->prepareToPullChanges({kCalendar}, distantFuture()));
            auto changes = s->changeEnumerator({kCalendar});
            while (auto c = changes.next()) {
                s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, QString());
                if (c->record->value("title").toString() == "Calendar")
                    mBuiltIn = c->recordIdentifier;
            }
            s->clientCommittedAcceptedChanges();
            s->finishSyncing();
        }
        auto s = ISyncSession::begin(*mWriter, {kCalendar}, distantFuture());
        for (const auto &[id, calendar] : calendars) {
            // The entity name goes into a copy, so tests need to give only the calendar's own
            // properties.
            QVariantMap r = calendar;
            r.insert(ISyncRecordEntityNameKey, kCalendar);
            s->pushChangesFromRecord(r, id);
        }
        s->deleteRecord(mBuiltIn);
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    QString mBundlePath;
    // Obtained from the shared manager and not deleted here; not to be used once TearDown() has
    // released that manager.
    ISyncClient *mWriter = nullptr;
    QString mBuiltIn;
};

// Each entry is a list with the title at index 1. value(1) yields an invalid variant for a shorter
// entry, which then shows up as an empty title.
QStringList titles(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &e : entries)
        out << e.toList().value(1).toString();
    return out;
}

TEST_F(CvCalendarListTest, startsWithTheOneBuiltInCalendar)
{
    CvCalendarList list(bundle());
    EXPECT_EQ(titles(list.listWithReadOnly(true)), QStringList{"Calendar"});
}

TEST_F(CvCalendarListTest, readOnlyCalendarsAreLeftOutUnlessAsked)
{
    replaceCalendars({{"work", {{"title", "Work"}, {"read only", true}}}, {"home", {{"title", "Home"}}}});
    CvCalendarList list(bundle());
    // "home" was pushed without a "read only" property, so a missing value has to count as
    // writable.
    EXPECT_EQ(titles(list.listWithReadOnly(false)), QStringList{"Home"});
    // The expected order is that of the push; sorting by title would put Home first.
    EXPECT_EQ(titles(list.listWithReadOnly(true)), QStringList({"Work", "Home"}));
    const QVariantList entry = list.listWithReadOnly(false).first().toList();
    ASSERT_EQ(entry.size(), 3);
    // The identifier is the store's global one, not the "home" under which the writer pushed the
    // record.
    EXPECT_TRUE(entry[0].toString().startsWith(ISyncGlobalIdentifierPrefix));
    EXPECT_TRUE(entry[2].toList().isEmpty());
}

TEST_F(CvCalendarListTest, sortedListIsFlatByTitleWithoutCase)
{
    replaceCalendars({{"b", {{"title", "beta"}}}, {"a", {{"title", "Alpha"}}}, {"g", {{"title", "Gamma"}}}});
    CvCalendarList list(bundle(), "com.kestrix.test.lister",
                        mBundlePath + "/Contents/Resources/CvCalendarListDescription.plist");
    const QVariantList flat = list.sortedListWithReadOnly(true);
    // Three calendars with three values each are laid end to end, so titles sit at 1, 4 and 7. A
    // case-sensitive sort would put "beta" last, after "Gamma".
    ASSERT_EQ(flat.size(), 9);
    EXPECT_EQ(flat[1].toString(), "Alpha");
    EXPECT_EQ(flat[4].toString(), "beta");
    EXPECT_EQ(flat[7].toString(), "Gamma");
    EXPECT_TRUE(flat[2].toList().isEmpty());
    // Callers find a calendar's identifier just before its title.
    const qsizetype at = flat.indexOf(QVariant(QStringLiteral("beta")));
    // "beta" is found at 4, so its identifier is at 3; looking that up in the truth proves the two
    // belong together.
    const QString id = flat[at - 1].toString();
    const auto snapshot = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({kCalendar}, nullptr);
    EXPECT_EQ(snapshot->recordsWithIdentifiers({id}).value(id).toMap().value("title").toString(), "beta");
}

TEST_F(CvCalendarListTest, calendarWithoutTitleIsListedWithEmptyTitle)
{
    replaceCalendars({{"x", {{"read only", false}}}});
    CvCalendarList list(bundle());
    // One empty title is expected, not an empty list: the calendar must not be dropped.
    EXPECT_EQ(titles(list.listWithReadOnly(true)), QStringList{""});
}

TEST_F(CvCalendarListTest, snapshotWithoutCalendarOrderGivesEmptyLists)
{
    // The snapshot covers calendars but not their order entity. It does hold records, so the empty
    // list below comes from the missing order.
    const auto snapshot = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({kCalendar}, nullptr);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->records().isEmpty());
    EXPECT_TRUE(CvCalendarList::listFromSnapshot(*snapshot, true).isEmpty());
    EXPECT_TRUE(CvCalendarList::listFromSnapshot(ISyncRecordSnapshot(), false).isEmpty());
}

TEST_F(CvCalendarListTest, secondListOnTheDefaultClientGoesOnAfterTheFirstGoes)
{
    auto first = std::make_unique<CvCalendarList>(bundle());
    CvCalendarList second(bundle());
    ASSERT_NE(ISyncManager::sharedManager()->clientWithIdentifier(CvCalendarList::kDefaultClientIdentifier), nullptr);
    // Both lists use the default client identifier. Destroying the first unregisters that client,
    // yet the second must still answer both kinds of listing.
    first.reset();
    EXPECT_EQ(ISyncManager::sharedManager()->clientWithIdentifier(CvCalendarList::kDefaultClientIdentifier), nullptr);
    EXPECT_EQ(titles(second.listWithReadOnly(true)), QStringList{"Calendar"});
    EXPECT_EQ(second.sortedListWithReadOnly(true).size(), 3);
}

TEST_F(CvCalendarListTest, listWithItsOwnClientKeepsItRegistered)
{
    const QString description = mBundlePath + "/Contents/Resources/CvCalendarListDescription.plist";
    {
        CvCalendarList list(bundle(), "com.kestrix.test.lister", description);
        EXPECT_EQ(titles(list.listWithReadOnly(true)), QStringList{"Calendar"});
    }
    // The list is gone by now, but a client registered under a caller's own identifier outlives
    // it, unlike the default one.
    EXPECT_NE(ISyncManager::sharedManager()->clientWithIdentifier("com.kestrix.test.lister"), nullptr);
}

} // namespace
