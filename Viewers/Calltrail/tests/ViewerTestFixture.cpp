/*
 * Gives the viewer tests a clean sync environment and a client that acts as the device side. SetUp
 * releases the shared sync manager, deletes the files earlier tests left behind and installs the
 * built-in schemas, so the next request for the manager meets fresh folders. A ConduitClient then
 * registers with that manager and runs one complete session per sync() call, while truthRecords
 * reads the outcome from a snapshot without a session of its own.
 */
#include "ViewerTestFixture.h"

#include "Folders.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

namespace ViewerTest {

namespace {

// Merges rather than replaces: a file already at the target stays as it is, so a second run adds
// only what is missing. A source folder that does not exist yields an empty target folder.
void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files))
        if (!QFile::exists(to + QLatin1Char('/') + name))
            QFile::copy(source.filePath(name), to + QLatin1Char('/') + name);
    // Without NoDotAndDotDot the entry "." would make the recursion enter the same folder again
    // without end.
    for (const QString &name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        copyTree(source.filePath(name), to + QLatin1Char('/') + name);
}

} // namespace

void installBuiltInSchemas()
{
    copyTree(QStringLiteral(CORVANE_SOURCE_DIR "/Platform/SyncServices/Schemas"),
             Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local) +
                 QStringLiteral("/SyncServices/Schemas"));
}

QString makeResources(const QString &descriptionFolder, const QString &schemaName)
{
    const QString folder = Kx::Test::homeDir() + QStringLiteral("/Resources-") + schemaName;
    QDir().mkpath(folder);
    QFile::copy(descriptionFolder + QStringLiteral("/SyncClientDescription.plist"),
                folder + QStringLiteral("/SyncClientDescription.plist"));
    copyTree(QStringLiteral(VIEWERS_SCHEMA_DIR "/") + schemaName + QStringLiteral(".syncschema"),
             folder + QLatin1Char('/') + schemaName + QStringLiteral(".syncschema"));
    return folder;
}

ConduitClient::ConduitClient(const QString &entity, const QString &schemaBundle, const QStringList &attributes)
    : mEntity(entity)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    // EXPECT with an explicit return, because the ASSERT macros cannot be used in a constructor.
    // mClient then stays null and sync() answers an empty list.
    EXPECT_TRUE(manager);
    if (!manager)
        return;
    manager->registerSchema(schemaBundle);
    mClient = manager->registerClient(QStringLiteral("com.kestrix.test.conduit"),
                                      QVariantMap{{QStringLiteral("Type"), QStringLiteral("device")},
                                                  {QStringLiteral("Entities"), QVariantMap{{entity, attributes}}}});
    EXPECT_TRUE(mClient);
}

std::vector<ISyncChange> ConduitClient::sync(const QMap<QString, QVariantMap> &records, const QStringList &deletes)
{
    std::vector<ISyncChange> pulled;
    if (!mClient)
        return pulled;
    auto session = ISyncSession::begin(*mClient, {mEntity}, deadlineAfter(5s));
    EXPECT_TRUE(session);
    if (!session)
        return pulled;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        QVariantMap record = it.value();
        // Works on a copy, so the caller's map is unchanged; an entity name already in the record
        // is replaced.
        record.insert(ISyncRecordEntityNameKey, mEntity);
        session->pushChangesFromRecord(record, it.key());
    }
    // Deletions follow the pushes, so an identifier in both arguments is pushed first and then
    // deleted.
    for (const QString &id : deletes)
        session->deleteRecord(id);
    // Everything must be pushed before this call, which ends the push phase. begin() above gets
    // five seconds, this wait has no practical limit.
    EXPECT_TRUE(session->prepareToPullChanges({mEntity}, distantFuture()));
    ISyncChangeEnumerator changes = session->changeEnumerator({mEntity});
    while (const auto change = changes.next()) {
        pulled.push_back(*change);
        session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
    }
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return pulled;
}

QVariantMap truthRecords(const QString &entity)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return {};
    const auto snapshot = manager->snapshotOfRecordsInTruth({entity}, nullptr);
    return snapshot ? snapshot->records() : QVariantMap();
}

void Fixture::SetUp()
{
    // A fatal failure in SetUp makes gtest skip the test body.
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    // Goes before the removals, so that no manager from an earlier test is still working on the
    // folders being deleted.
    ISyncManager::releaseSharedManager();
    // One process runs every test: each starts from no store, no truth, no
    // cache files and no viewer defaults.
    const QString support = Kx::folderPath(Kx::Folder::ApplicationSupport);
    QDir(support + QStringLiteral("/Kestrix")).removeRecursively();
    QDir(support + QStringLiteral("/SyncServices")).removeRecursively();
    QDir(Kx::folderPath(Kx::Folder::Caches) + QStringLiteral("/Metadata")).removeRecursively();
    for (const char *domain : {"com.kestrix.corvane.calltrail", "com.kestrix.corvane.sms"})
        QFile::remove(Kx::UserDefaults(QString::fromLatin1(domain)).pathForDomain(QString::fromLatin1(domain)));
    installBuiltInSchemas();
}

void Fixture::TearDown()
{
    ISyncManager::releaseSharedManager();
    mDefaults.reset();
}

Kx::UserDefaults &Fixture::defaultsFor(const QString &domain)
{
    // Holds one domain at a time. Asking for another destroys the previous object, so a reference
    // returned earlier for a different domain must not be used afterwards.
    if (!mDefaults || mDefaults->domainName() != domain)
        mDefaults = std::make_unique<Kx::UserDefaults>(domain);
    return *mDefaults;
}

} // namespace ViewerTest
