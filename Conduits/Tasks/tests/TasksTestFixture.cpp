#include "TasksTestFixture.h"

#include "CvSyncConstants.h"
#include "Folders.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"
#include "KxProgress.h"
#include "PalmDatabaseFile.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "SyncTestFixture.h"
#include "TaskSettingsKeys.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>

#include <thread>

TestTasksConduit::TestTasksConduit()
{
    const auto staged = Kx::Bundle::open(QStringLiteral(TASKS_BUNDLE));
    EXPECT_TRUE(staged) << qPrintable(staged.message());
    if (staged)
        mConduitBundle = *staged;
}

void TasksPacedClock::sleepFor(std::chrono::nanoseconds duration) const
{
    mClock.sleepFor(duration);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TasksFixture::TasksFixture()
    : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor")))
{
}

TasksFixture::~TasksFixture() = default;

void TasksFixture::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    mClock.setNow(QDateTime(QDate(2021, 2, 20), QTime(12, 0), QTimeZone::utc()));
    mScopedClock = std::make_unique<Kx::ScopedClock>(mClock);
    ISyncManager::releaseSharedManager();
    QDir(Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/SyncServices")).removeRecursively();
    SyncTest::installBuiltInSchemas();
    UserManager *users = UserManager::defaultManager();
    uint32_t ada = 0;
    if (users->getIDFromName(QStringLiteral("Ada"), &ada) != kUmErrNone) {
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), kUmErrNone);
    }
    users->getIDFromName(QStringLiteral("Ada"), &ada);
    users->setCurrentPalmUserID(ada);
    users->removeUserTempSyncPreferences(0, fourCharCode("CvST"));
    users->setDictionaryForConduitDomain(ada, QString(kTaskConduitDomain), QVariantMap());
    QString path;
    if (users->copyPathToLogString(0, &path) == 0)
        QFile::remove(path);
}

void TasksFixture::TearDown()
{
    mConduit.reset();
    SyncManager::releaseManager();
    monitor.stop();
    ISyncManager::releaseSharedManager();
    mScopedClock.reset();
}

FakeMonitor::Database TasksFixture::toDoDatabase()
{
    const auto file = HandheldSim::PalmDatabaseFile::readFile(QStringLiteral(CORVANE_TESTDATA "/pdb/ToDoDB.pdb"));
    EXPECT_TRUE(file) << qPrintable(file.message());
    FakeMonitor::Database db;
    if (!file)
        return db;
    db.name = file->name();
    db.type = file->type;
    db.creator = file->creator;
    db.flags = file->attributes;
    db.version = file->version;
    db.appInfo = file->appInfo.value_or(QByteArray());
    for (const HandheldSim::PalmRecordEntry &entry : file->records)
        db.records << FakeMonitor::Record{entry.uniqueId, uint8_t(entry.attributes & 0xF0), int16_t(entry.category()),
                                          entry.data};
    return db;
}

void TasksFixture::start()
{
    for (const FakeMonitor::Database &db : std::as_const(databases))
        monitor.addDatabase(db);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
}

QList<FakeMonitor::Record> TasksFixture::handheldRecords(const QByteArray &name) const
{
    return monitor.records(name);
}

int32_t TasksFixture::runSync(uint8_t firstDevice, uint8_t syncType)
{
    CSyncProperties properties{};
    properties.m_FirstDevice = firstDevice;
    properties.m_SyncType = syncType;
    mConduit = std::make_unique<TestTasksConduit>();
    KxProgress progress;
    return mConduit->openConduitWithProgress(&progress, &properties);
}

void TasksFixture::storeSettings(const QVariantMap &settings)
{
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    UserManager::defaultManager()->setDictionaryForConduitDomain(ada, QString(kTaskConduitDomain), settings);
}

QVariantMap TasksFixture::storedSettings() const
{
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    QVariantMap stored;
    UserManager::defaultManager()->getDictionaryForConduitDomain(ada, QString(kTaskConduitDomain), &stored);
    return stored;
}

QStringList TasksFixture::syncLog() const
{
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 2)
        return {};
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()) + 1, bytes.size() / 2 - 1);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TasksFixture::clientIdentifier() const
{
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    return QString(kTaskClientBase) + QLatin1Char('_') + QString::number(ada);
}

namespace {

QStringList taskEntities()
{
    return {CvCalendarSyncEntity_Calendar,     CvCalendarSyncEntity_Task,      CvCalendarSyncEntity_AudioAlarm,
            CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncEntity_MailAlarm, CvCalendarSyncEntity_Recurrence};
}

} // namespace

ISyncClient &TasksFixture::desktop()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const QString id = QStringLiteral("com.kestrix.test.desktop");
    if (ISyncClient *client = manager->clientWithIdentifier(id))
        return *client;
    const auto read = Kx::readPropertyListFile(QStringLiteral(TASKS_BUNDLE) +
                                               QStringLiteral("/Contents/Resources/TasksClientDescription.plist"));
    const QVariantMap described = read ? read->toMap() : QVariantMap();
    const QVariantMap description{{QStringLiteral("Type"), QStringLiteral("app")},
                                  {QStringLiteral("Entities"), described.value(QStringLiteral("Entities"))}};
    ISyncClient *client = manager->registerClient(id, description);
    EXPECT_NE(client, nullptr);
    return *client;
}

void TasksFixture::desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    const QStringList entities = taskEntities();
    auto session = ISyncSession::begin(desktop(), entities, deadlineAfter(std::chrono::seconds(5)));
    ASSERT_TRUE(session);
    for (auto it = records.begin(); it != records.end(); ++it)
        session->pushChangesFromRecord(it.value(), it.key());
    for (const QString &id : deletions)
        session->deleteRecord(id);
    ASSERT_TRUE(session->prepareToPullChanges(entities, distantFuture()));
    ISyncChangeEnumerator changes = session->changeEnumerator(entities);
    while (auto change = changes.next())
        session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
}

QVariantMap TasksFixture::truthRecords(const QStringList &entities, bool asClient) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    ISyncClient *client = asClient ? manager->clientWithIdentifier(clientIdentifier()) : nullptr;
    const auto snapshot = manager->snapshotOfRecordsInTruth(entities, client);
    return snapshot ? snapshot->records() : QVariantMap();
}

QVariantMap TasksFixture::tasks(bool asClient) const
{
    return truthRecords({CvCalendarSyncEntity_Task}, asClient);
}

QString TasksFixture::calendarNamed(const QString &title) const
{
    const QVariantMap calendars = truthRecords({CvCalendarSyncEntity_Calendar});
    for (auto it = calendars.begin(); it != calendars.end(); ++it) {
        if (it.value().toMap().value(CvCalendarSyncCalendarTitle).toString() == title)
            return it.key();
    }
    return QString();
}
