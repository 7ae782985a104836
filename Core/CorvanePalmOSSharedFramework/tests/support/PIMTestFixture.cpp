#include "PIMTestFixture.h"

#include "CvSyncConstants.h"
#include "Folders.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"
#include "KxProgress.h"
#include "SyncManager.h"
#include "SyncTestFixture.h"
#include "SyncTruthDump.h"
#include "SyncTruthStore.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <thread>

void PacedTestClock::sleepFor(std::chrono::nanoseconds duration) const
{
    mClock.sleepFor(duration);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

PIMFixture::PIMFixture()
    : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor")))
{
    contacts.name = PIMTestConduit::kDatabaseName;
    contacts.type = fourCharCode("DATA");
    contacts.creator = fourCharCode("PAMt");
}

PIMFixture::~PIMFixture() = default;

void PIMFixture::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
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
    users->removeUserTempSyncPreferences(0, fourCharCode("PAMt"));
    clearSyncLog();
}

void PIMFixture::TearDown()
{
    mConduit.reset();
    SyncManager::releaseManager();
    monitor.stop();
    ISyncManager::releaseSharedManager();
    mScopedClock.reset();
}

void PIMFixture::start()
{
    monitor.addDatabase(contacts);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
}

void PIMFixture::addContact(uint32_t id, const QString &first, const QString &last, const QString &phone,
                            uint8_t attributes, int16_t category)
{
    contacts.records << FakeMonitor::Record{id, attributes, category, PIMTestSync::recordBody(first, last, phone)};
}

QList<FakeMonitor::Record> PIMFixture::handheldRecords() const
{
    return monitor.records(PIMTestConduit::kDatabaseName);
}

PIMTestConduit &PIMFixture::conduit()
{
    if (!mConduit)
        mConduit = std::make_unique<PIMTestConduit>();
    return *mConduit;
}

int32_t PIMFixture::runSync(uint8_t firstDevice, uint8_t syncType)
{
    CSyncProperties properties;
    std::memset(static_cast<void *>(&properties), 0, sizeof properties);
    properties.m_FirstDevice = firstDevice;
    properties.m_SyncType = syncType;
    KxProgress progress;
    return conduit().openConduitWithProgress(&progress, &properties);
}

QStringList PIMFixture::syncLog() const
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

void PIMFixture::clearSyncLog() const
{
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(0, &path) == 0)
        QFile::remove(path);
}

QByteArray PIMFixture::clientsDump() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager ? Kx::dumpClients(*manager) : QByteArray();
}

QByteArray PIMFixture::truthDump() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager ? Kx::dumpTruth(*manager) : QByteArray();
}

ISyncClient &PIMFixture::desktop()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const QString id = QStringLiteral("com.kestrix.test.desktop");
    if (ISyncClient *client = manager->clientWithIdentifier(id))
        return *client;
    const QVariantMap description{
        {QStringLiteral("Type"), QStringLiteral("app")},
        {QStringLiteral("Entities"),
         QVariantMap{
             {CvContactSyncEntity_Contact,
              QStringList{CvContactSyncContactFirstName, CvContactSyncContactLastName, CvContactSyncRelationshipPhone}},
             {CvContactSyncEntity_PhoneNumber,
              QStringList{QStringLiteral("type"), QStringLiteral("value"), QStringLiteral("contact")}},
         }},
    };
    ISyncClient *client = manager->registerClient(id, description);
    EXPECT_NE(client, nullptr);
    return *client;
}

void PIMFixture::desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    const QStringList entities{CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber};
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

QVariantMap PIMFixture::contact(const QString &first, const QString &last, const QStringList &phones)
{
    QVariantMap record{
        {ISyncRecordEntityNameKey, CvContactSyncEntity_Contact},
        {CvContactSyncContactFirstName, first},
        {CvContactSyncContactLastName, last},
    };
    if (!phones.isEmpty())
        record.insert(CvContactSyncRelationshipPhone, phones);
    return record;
}

QVariantMap PIMFixture::phone(const QString &contactIdentifier, const QString &value)
{
    return {
        {ISyncRecordEntityNameKey, CvContactSyncEntity_PhoneNumber},
        {QStringLiteral("type"), CvContactSyncPhoneWork},
        {QStringLiteral("value"), value},
        {QStringLiteral("contact"), QStringList{contactIdentifier}},
    };
}

QVariantMap PIMFixture::truthRecords(const QString &entity) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const auto snapshot = manager->snapshotOfRecordsInTruth({entity}, nullptr);
    return snapshot ? snapshot->records() : QVariantMap();
}
