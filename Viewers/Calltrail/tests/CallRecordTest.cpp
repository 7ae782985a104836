// The call record's display strings, the date formatter and the store's
// migration from the older binary store.
#include "CalltrailDateFormatter.h"
#include "CalltrailTestSupport.h"

#include "Folders.h"
#include "PersistentStore.h"
#include "PropertyList.h"
#include "StoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Adds nothing to the shared fixture; the name only groups these tests.
class CallRecordTest : public CalltrailFixture
{
};

TEST_F(CallRecordTest, insertDefaults)
{
    // Taken before the insert. The new call starts about 90 seconds before its insertion, so the
    // distance comes out at 90 less the time the insert took, and the tolerance of 2 covers that.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    CallMO *call = addCall({});
    EXPECT_EQ(call->type(), 1);
    EXPECT_EQ(call->duration(), 60);
    EXPECT_NEAR(double(call->startDate().secsTo(before)), 90.0, 2.0);
    // The usual text form of a UUID without braces: 32 hex digits and four hyphens.
    EXPECT_EQ(call->syncUUID().size(), 36);
    EXPECT_NE(addCall({})->syncUUID(), call->syncUUID());
}

TEST_F(CallRecordTest, durationAndTypeStrings)
{
    // A null typeString stands for a type without wording, for which a null string is expected.
    struct Case {
        int type;
        int duration;
        const char *shown;
        const char *exported;
        const char *typeString;
    };
    // 3599 seconds is the last duration shown without hours and 3600 the first with them, while
    // the export writes hours for both. A missed call, type 2, ignores its 40 seconds: "N/A" on
    // screen and nothing in the export.
    const Case cases[] = {
        {0, 3599, "59:59", "00:59:59", "Incoming"},
        {1, 3600, "01:00:00", "01:00:00", "Outgoing"},
        {2, 40, "N/A", "", "Missed"},
        {3, 5, "00:05", "00:00:05", "Answered"},
        {4, 0, "00:00", "00:00:00", "No Answer"},
        {5, 61, "01:01", "00:01:01", nullptr},
    };
    for (const Case &c : cases) {
        CallMO *call = addCall({{"type", c.type}, {"duration", c.duration}});
        EXPECT_EQ(call->durationString(), QString::fromLatin1(c.shown)) << c.type;
        EXPECT_EQ(call->durationStringForExport(), QString::fromLatin1(c.exported)) << c.type;
        EXPECT_EQ(call->callTypeString(), c.typeString ? QString::fromLatin1(c.typeString) : QString()) << c.type;
        // The comparison above would also pass for an empty string, so null is checked separately.
        EXPECT_EQ(call->callTypeString().isNull(), c.typeString == nullptr);
    }
}

TEST_F(CallRecordTest, todayAndYesterday)
{
    // One minute after midnight and one minute before it: the two calls are judged by calendar
    // day, not by how many hours have passed.
    const QDate today = QDate::currentDate();
    CallMO *early = addCall({{"startDate", QDateTime(today, QTime(0, 1))}});
    CallMO *late = addCall({{"startDate", QDateTime(today.addDays(-1), QTime(23, 59))}});
    // The 15 seconds are there so that the check for "18:30" has something to drop.
    CallMO *old = addCall({{"startDate", QDateTime(QDate(2025, 12, 24), QTime(18, 30, 15))}});
    EXPECT_EQ(early->dateString(), QStringLiteral("Today"));
    EXPECT_EQ(late->dateString(), QStringLiteral("Yesterday"));
    EXPECT_EQ(old->dateString(), QStringLiteral("12/24/2025"));
    EXPECT_EQ(old->timeString(), QStringLiteral("18:30")) << "no seconds";

    const CalltrailDateFormatter formatter(mDefaults.get());
    EXPECT_EQ(formatter.stringForObjectValue(early->startDate()), QStringLiteral("Today 00:01"));
    EXPECT_EQ(formatter.stringForObjectValue(late->startDate()), QStringLiteral("Yesterday 23:59"));
    EXPECT_EQ(formatter.stringForObjectValue(old->startDate()), QStringLiteral("12/24/2025 18:30"));
    // A string fails the type check at the top of the formatter, which returns a null string
    // without trying to parse it.
    EXPECT_TRUE(formatter.stringForObjectValue(QStringLiteral("not a date")).isNull());

    // A time format without seconds stands as it is.
    mDefaults->setObject(QStringLiteral("%I.%M %p"), ViewerDateFormats::kTimeFormatKey);
    EXPECT_EQ(old->timeString(), QStringLiteral("06.30 PM"));
}

TEST_F(CallRecordTest, olderBinaryStoreIsMigratedOnceAndKept)
{
    const QString older = controller().olderStorePath();
    QDir().mkpath(QFileInfo(older).path());
    {
        // The inner block ends the old coordinator and context before reopen(), so the controller
        // meets a finished file that this test no longer holds.
        auto coordinator = std::make_shared<Kx::StoreCoordinator>(CallMO::makeModel());
        ASSERT_TRUE(coordinator->addPersistentStore(Kx::PersistentStore::Type::Binary, older).isOk());
        Kx::ObjectContext oldContext(coordinator);
        for (const char *name : {"Ann Lee", "Bob Ray", "Cy Doe"}) {
            Kx::ManagedObject *call = oldContext.insertNewObject(CallMO::kEntityName);
            call->setValueForKey(QString::fromLatin1(name), QStringLiteral("name"));
            // Inserting a call fills in a start date. Clearing it here lets the check after the
            // migration show whether copying a call would put a default back.
            call->setValueForKey(QVariant(), QStringLiteral("startDate"));
        }
        ASSERT_TRUE(oldContext.save().isOk());
    }
    reopen();
    // ASSERT, because first() further down needs a list that is not empty.
    ASSERT_EQ(controller().allCalls().size(), 3);
    EXPECT_TRUE(QFileInfo::exists(controller().storePath()));
    // The migration copies: the old file stays beside the new one.
    EXPECT_TRUE(QFileInfo::exists(older));
    EXPECT_EQ(controller().persistentStoreCoordinator()->persistentStores().first()->type(),
              Kx::PersistentStore::Type::SQLite);
    EXPECT_FALSE(controller().allCalls().first()->startDate().isValid()) << "no insert default survives";
    EXPECT_TRUE(controller().errors.isEmpty());

    // The second launch reads the new store, whatever the old one holds.
    QFile::remove(older);
    reopen();
    // With the old file gone, three calls can only come from the new store; a second import on top
    // of it would have given six.
    EXPECT_EQ(controller().allCalls().size(), 3);
}

TEST_F(CallRecordTest, unreadableStoreIsReportedOnce)
{
    QDir().mkpath(controller().applicationSupportFolder());
    // The text written here lacks the header that every SQLite file starts with, so the store
    // cannot be opened.
    QFile file(controller().storePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is no database at all, just some bytes that are long enough to look like a header....");
    file.close();
    // A failed open gives an empty list, one entry in errors and no store on the coordinator, and
    // the program can go on.
    EXPECT_TRUE(controller().allCalls().isEmpty());
    EXPECT_EQ(controller().errors.size(), 1);
    EXPECT_TRUE(controller().persistentStoreCoordinator()->persistentStores().isEmpty());
}

} // namespace

namespace {

TEST_F(CallRecordTest, desktopTestListFillsAnEmptyStoreInTestBuilds)
{
    const QString desktop = Kx::folderPath(Kx::Folder::Home) + QStringLiteral("/Desktop");
    QDir().mkpath(desktop);
    // Bob has no duration and Ann no type, so the list may leave out attributes.
    const QVariantList calls{QVariantMap{{"name", "Ann Lee"}, {"recordID", 7}, {"duration", 12}},
                             QVariantMap{{"name", "Bob Ray"}, {"type", 2}}};
    ASSERT_TRUE(Kx::writePropertyListFile(desktop + QStringLiteral("/CalltrailTest.xml"), calls,
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    // The file has to be in place before this first request for the calls, which fills the empty
    // store from it.
    const QList<CallMO *> made = controller().allCalls();
    // Removed before the size is asserted, so that a failure there cannot leave the list behind to
    // fill another test's empty store.
    QFile::remove(desktop + QStringLiteral("/CalltrailTest.xml"));
    ASSERT_EQ(made.size(), 2);
    for (CallMO *call : made) {
        // Looked up by name, since no order is assumed. 12 is the value from the file, where the
        // insert default would be 60.
        if (call->name() == QLatin1String("Ann Lee")) {
            EXPECT_EQ(call->duration(), 12);
        }
    }
}

} // namespace
