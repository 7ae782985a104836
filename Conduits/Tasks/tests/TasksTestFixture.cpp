/*
 * Runs the tasks conduit in tests against a scripted handheld, a fixed clock and a desktop sync
 * client. The conduit's resources and the desktop's entity descriptions come from the same staged
 * bundle. The sync steps themselves are PIMSyncFixture's; the code here supplies the task
 * database, entities and client base. A test can push desktop records, run the conduit and read
 * the truth back.
 */
#include "TasksTestFixture.h"

#include "CvSyncConstants.h"
#include "PropertyList.h"
#include "TaskSettingsKeys.h"

#include <QTimeZone>

TestTasksConduit::TestTasksConduit()
{
    const auto staged = Kx::Bundle::open(QStringLiteral(TASKS_BUNDLE));
    // An ASSERT macro returns from its function and cannot be used in a constructor, so a failed
    // open is recorded and construction goes on.
    EXPECT_TRUE(staged) << qPrintable(staged.message());
    if (staged)
        mConduitBundle = *staged;
}

TasksFixture::TasksFixture() : PIMSyncFixture(fourCharCode("CvST"), QString(kTaskConduitDomain)) {}

void TasksFixture::SetUp()
{
    // Set first, so that whatever the base SetUp reads from the clock is already the fixed time.
    mClock.setNow(QDateTime(QDate(2021, 2, 20), QTime(12, 0), QTimeZone::utc()));
    PIMSyncFixture::SetUp();
}

FakeMonitor::Database TasksFixture::toDoDatabase()
{
    return databaseFromFile(QStringLiteral(CORVANE_TESTDATA "/pdb/ToDoDB.pdb"));
}

QList<FakeMonitor::Record> TasksFixture::handheldRecords(const QByteArray &name) const
{
    return PIMSyncFixture::handheldRecords(name);
}

int32_t TasksFixture::runSync(uint8_t firstDevice, uint8_t syncType)
{
    return runConduitSync(std::make_unique<TestTasksConduit>(), firstDevice, syncType);
}

QString TasksFixture::clientIdentifier() const
{
    return PIMSyncFixture::clientIdentifier(QString(kTaskClientBase));
}

namespace {

QStringList taskEntities()
{
    return {CvCalendarSyncEntity_Calendar,     CvCalendarSyncEntity_Task,      CvCalendarSyncEntity_AudioAlarm,
            CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncEntity_MailAlarm, CvCalendarSyncEntity_Recurrence};
}

QVariantMap desktopEntities()
{
    const auto read = Kx::readPropertyListFile(QStringLiteral(TASKS_BUNDLE) +
                                               QStringLiteral("/Contents/Resources/TasksClientDescription.plist"));
    // A plist that cannot be read gives an empty map, with no failure raised here.
    return read ? read->toMap().value(QStringLiteral("Entities")).toMap() : QVariantMap();
}

} // namespace

ISyncClient &TasksFixture::desktop()
{
    return desktopClient(desktopEntities());
}

void TasksFixture::desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    desktopSyncOf(taskEntities(), desktopEntities(), records, deletions);
}

QVariantMap TasksFixture::truthRecords(const QStringList &entities, bool asClient) const
{
    return truthRecordsOf(entities, asClient ? clientIdentifier() : QString());
}

QVariantMap TasksFixture::tasks(bool asClient) const
{
    return truthRecords({CvCalendarSyncEntity_Task}, asClient);
}

QString TasksFixture::calendarNamed(const QString &title) const
{
    const QVariantMap calendars = truthRecords({CvCalendarSyncEntity_Calendar});
    // The map is walked in key order, so of two calendars with one title the lower identifier is
    // returned.
    for (auto it = calendars.begin(); it != calendars.end(); ++it) {
        if (it.value().toMap().value(CvCalendarSyncCalendarTitle).toString() == title)
            return it.key();
    }
    return QString();
}
