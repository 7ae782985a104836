/*
 * Runs a PIM conduit against a fake handheld monitor and the real sync manager, under a test
 * clock. SetUp clears the sync data and log and makes the user Ada current. A test then fills the
 * databases, calls start, and passes its conduit to runConduitSync, after which it can compare
 * handheld records, truth records, settings and the log. A second, registered desktop client
 * supplies changes from the other side.
 */
#include "PIMSyncFixture.h"

#include "Folders.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxProgress.h"
#include "PIMConduit.h"
#include "PalmDatabaseFile.h"
#include "SyncManager.h"
#include "SyncTestFixture.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <thread>

// The requested time goes to the inner clock, and the thread really sleeps for only 200
// microseconds, however long the request. That gives other threads real time to run while a loop
// waits on this clock.
void PacedTestClock::sleepFor(std::chrono::nanoseconds duration) const
{
    mClock.sleepFor(duration);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

PIMSyncFixture::PIMSyncFixture(uint32_t creator, const QString &settingsDomain)
    : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor"))),
      mCreator(creator), mSettingsDomain(settingsDomain)
{
}

PIMSyncFixture::~PIMSyncFixture() = default;

void PIMSyncFixture::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    mScopedClock = std::make_unique<Kx::ScopedClock>(mClock);
    // A manager left from an earlier test is released before its folder is deleted, so that the
    // next use starts from empty data instead of from state still in memory.
    ISyncManager::releaseSharedManager();
    QDir(Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/SyncServices")).removeRecursively();
    SyncTest::installBuiltInSchemas();
    UserManager *users = UserManager::defaultManager();
    uint32_t ada = 0;
    // Ada may remain from an earlier test, so she is added only when missing. The lookup is
    // repeated afterwards because addUser does not hand back the new ID.
    if (users->getIDFromName(QStringLiteral("Ada"), &ada) != kUmErrNone) {
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), kUmErrNone);
    }
    users->getIDFromName(QStringLiteral("Ada"), &ada);
    users->setCurrentPalmUserID(ada);
    users->removeUserTempSyncPreferences(0, mCreator);
    if (!mSettingsDomain.isEmpty())
        users->setDictionaryForConduitDomain(ada, mSettingsDomain, QVariantMap());
    clearSyncLog();
}

void PIMSyncFixture::TearDown()
{
    // The conduit goes first, before the managers and the monitor it worked with. The clock is
    // restored last, after everything that ran under it has stopped.
    mConduit.reset();
    SyncManager::releaseManager();
    monitor.stop();
    ISyncManager::releaseSharedManager();
    mScopedClock.reset();
}

// An unreadable file marks the test as failed but still returns an empty database, since a fatal
// assertion cannot be used in a function that returns a value.
FakeMonitor::Database PIMSyncFixture::databaseFromFile(const QString &path)
{
    const auto file = HandheldSim::PalmDatabaseFile::readFile(path);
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
    // The mask keeps the upper four bits as flags and drops the lower four, as the category is
    // passed on its own: attributes of 0x43 become flags of 0x40.
    for (const HandheldSim::PalmRecordEntry &entry : file->records)
        db.records << FakeMonitor::Record{entry.uniqueId, uint8_t(entry.attributes & 0xF0), int16_t(entry.category()),
                                          entry.data};
    return db;
}

void PIMSyncFixture::start()
{
    // The databases reach the monitor only here, so a test has to fill the list before calling
    // start.
    for (const FakeMonitor::Database &db : std::as_const(databases))
        monitor.addDatabase(db);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
}

QList<FakeMonitor::Record> PIMSyncFixture::handheldRecords(const QByteArray &name) const
{
    return monitor.records(name);
}

int32_t PIMSyncFixture::runConduitSync(std::unique_ptr<PIMConduit> conduit, uint8_t firstDevice, uint8_t syncType)
{
    CSyncProperties properties;
    // Every property not set below is zero.
    std::memset(static_cast<void *>(&properties), 0, sizeof properties);
    properties.m_FirstDevice = firstDevice;
    properties.m_SyncType = syncType;
    // The fixture keeps the conduit until the next run or TearDown, so a test can still inspect it
    // after the sync. The progress object and the properties are local, so their pointers are good
    // only during the call.
    mConduit = std::move(conduit);
    KxProgress progress;
    return mConduit->openConduitWithProgress(&progress, &properties);
}

uint32_t PIMSyncFixture::adaID() const
{
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    return ada;
}

QString PIMSyncFixture::clientIdentifier(const QString &base) const
{
    // The suffix ties the client to the user: with an ID of 5, a base of "x" gives "x_5".
    return base + QLatin1Char('_') + QString::number(adaID());
}

void PIMSyncFixture::storeSettings(const QVariantMap &settings)
{
    UserManager::defaultManager()->setDictionaryForConduitDomain(adaID(), mSettingsDomain, settings);
}

QVariantMap PIMSyncFixture::storedSettings() const
{
    QVariantMap stored;
    UserManager::defaultManager()->getDictionaryForConduitDomain(adaID(), mSettingsDomain, &stored);
    return stored;
}

QStringList PIMSyncFixture::syncLog() const
{
    QString path;
    // No path, no readable file and a file too short for one UTF-16 unit all give an empty list.
    if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 2)
        return {};
    // The log is read as UTF-16 in the host's byte order and its leading unit is skipped. Ten
    // bytes are five units, so four characters remain.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()) + 1, bytes.size() / 2 - 1);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void PIMSyncFixture::clearSyncLog() const
{
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(0, &path) == 0)
        QFile::remove(path);
}

// The client is registered on the first call and found again afterwards, so the entities passed to
// later calls have no effect while it exists.
ISyncClient &PIMSyncFixture::desktopClient(const QVariantMap &entities)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const QString id = QStringLiteral("com.kestrix.test.desktop");
    if (ISyncClient *client = manager->clientWithIdentifier(id))
        return *client;
    const QVariantMap description{{QStringLiteral("Type"), QStringLiteral("app")},
                                  {QStringLiteral("Entities"), entities}};
    ISyncClient *client = manager->registerClient(id, description);
    EXPECT_NE(client, nullptr);
    return *client;
}

// Performs one complete sync as the desktop client: it pushes records and deletions, then pulls
// and accepts whatever the other clients changed. A failed assertion leaves only this helper, so
// the calling test goes on.
void PIMSyncFixture::desktopSyncOf(const QStringList &entities, const QVariantMap &description,
                                   const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    auto session = ISyncSession::begin(desktopClient(description), entities, deadlineAfter(std::chrono::seconds(5)));
    ASSERT_TRUE(session);
    // The map's key is the record identifier and its value the whole record.
    for (auto it = records.begin(); it != records.end(); ++it)
        session->pushChangesFromRecord(it.value(), it.key());
    for (const QString &id : deletions)
        session->deleteRecord(id);
    ASSERT_TRUE(session->prepareToPullChanges(entities, distantFuture()));
    ISyncChangeEnumerator changes = session->changeEnumerator(entities);
    // Each change is accepted under its own identifier and without a reformatted record. The
    // commit has to follow the loop, since it confirms what was accepted, and finishing the
    // session comes last.
    while (auto change = changes.next())
        session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
}

// An empty identifier takes the snapshot for no particular client. A snapshot that could not be
// taken gives an empty map, the same as a truth without records.
QVariantMap PIMSyncFixture::truthRecordsOf(const QStringList &entities, const QString &clientIdentifier) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    ISyncClient *client = clientIdentifier.isEmpty() ? nullptr : manager->clientWithIdentifier(clientIdentifier);
    const auto snapshot = manager->snapshotOfRecordsInTruth(entities, client);
    return snapshot ? snapshot->records() : QVariantMap();
}
