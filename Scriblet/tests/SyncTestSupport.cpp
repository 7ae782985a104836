/*
 * Gives every sync test a clean home, a sync engine with one registered peer, and helpers to make
 * records, sync as another client and read the truth. SetUp wipes the folders before it asks for
 * the shared manager, and TearDown releases that manager again, so no state passes from one test
 * to the next. App wraps a windowless delegate with its own defaults and takes it down in a fixed
 * order. waitFor lets tests wait for work that needs the event loop.
 */
#include "SyncTestSupport.h"

#include "InferenceCore.h"

#include <ISyncConstants.h>
#include <ISyncSession.h>
#include <TestEnvironment.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QEventLoop>
#include <QTimer>

namespace ScribletSyncTest {

void Fixture::SetUp()
{
    // Lets go of a manager an earlier test may have left, so the one requested below starts from
    // the wiped folders.
    ISyncManager::releaseSharedManager();
    // Tests of one binary share a home when run together: start clean.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    for (const QString &folder : {data + QStringLiteral("/SyncServices"), data + QStringLiteral("/Kestrix Scriblet"),
                                  caches + QStringLiteral("/Metadata")})
        QDir(folder).removeRecursively();
    {
        Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
        // The app's preferences live in a file of their own, which has to go as well or settings
        // would carry over between tests.
        QFile::remove(defaults.pathForDomain(QStringLiteral("com.kestrix.scriblet")));
    }
    // Kept in members, because both scopes must last for the whole test and not end with SetUp.
    mBundle = std::make_unique<Kx::ScopedMainBundle>(
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.scriblet"), QStringLiteral("Scriblet")));
    mScale = std::make_unique<Kx::Timing::ScopedScale>(0.02);
    mManager = ISyncManager::sharedManager();
    ASSERT_NE(mManager, nullptr);
    // The schema comes before the client, whose description refers to the schema's entities.
    mManager->registerSchema(schemaBundlePath());
    // The peer uses a different client description from descriptionPath(), so it can match records
    // by other rules than the app does.
    mPeer = mManager->registerClient(kPeer, QStringLiteral(SCRIBLET_NOTES_RESOURCES) + QStringLiteral("/Notes.plist"));
    ASSERT_NE(mPeer, nullptr);
}

void Fixture::TearDown()
{
    // Undoes SetUp in reverse, so the manager goes while the bundle and time scale are still in
    // force. mManager and mPeer must not be used after this.
    ISyncManager::releaseSharedManager();
    mScale.reset();
    mBundle.reset();
}

QString Fixture::schemaBundlePath()
{
    return QStringLiteral(SCRIBLET_NOTES_RESOURCES) + QStringLiteral("/Scriblet.syncschema");
}

QString Fixture::descriptionPath()
{
    return QStringLiteral(SCRIBLET_RESOURCES) + QStringLiteral("/ClientDescription.plist");
}

QVariantMap Fixture::note(const QString &uuid, const QString &text, const QStringList &category, const QString &title)
{
    // The content is UTF-16 behind a little-endian byte order mark. utf16() gives the units in the
    // machine's own order, which fits the mark on little-endian machines. "Hi" gives 2 + 2 * 2 = 6
    // bytes.
    QByteArray content("\xFF\xFE", 2);
    content.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // The dates are fixed, so two calls with the same arguments give equal records.
    QVariantMap record{{QString(ISyncRecordEntityNameKey), kNote},
                       {QStringLiteral("uuid"), uuid},
                       {QStringLiteral("noteKind"), QStringLiteral("plain text")},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("position"), 0},
                       {QStringLiteral("private"), false},
                       {QStringLiteral("dateCreated"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
                       {QStringLiteral("dateModified"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)}};
    // An empty list or title leaves its key out of the record altogether, instead of storing an
    // empty value.
    if (!category.isEmpty())
        record.insert(QStringLiteral("category"), category);
    if (!title.isEmpty())
        record.insert(QStringLiteral("title"), title);
    return record;
}

QVariantMap Fixture::category(const QString &uuid, const QString &title, const QStringList &notes)
{
    QVariantMap record{{QString(ISyncRecordEntityNameKey), kCategory},
                       {QStringLiteral("uuid"), uuid},
                       {QStringLiteral("title"), title}};
    if (!notes.isEmpty())
        record.insert(QStringLiteral("notes"), notes);
    return record;
}

std::vector<ISyncChange> Fixture::peerSync(const QMap<QString, QVariantMap> &records, const QStringList &deletes)
{
    return clientSync(*mPeer, records, deletes);
}

// One complete sync in which the client accepts everything it is offered. It returns those
// changes, or an empty vector if no session began, which also fails the test.
std::vector<ISyncChange> Fixture::clientSync(ISyncClient &client, const QMap<QString, QVariantMap> &records,
                                             const QStringList &deletes)
{
    std::vector<ISyncChange> pulled;
    auto session = ISyncSession::begin(client, {kCategory, kNote}, deadlineAfter(std::chrono::seconds(10)));
    // ASSERT_NE can't be used in a function that returns a value, so the failure is recorded here
    // and the early return follows by hand.
    EXPECT_NE(session, nullptr);
    if (!session)
        return pulled;
    // Pushes run in order of identifier, because a QMap is sorted. All of them, deletions
    // included, have to be sent before the session turns to pulling.
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        session->pushChangesFromRecord(it.value(), it.key());
    for (const QString &id : deletes)
        session->deleteRecord(id);
    EXPECT_TRUE(session->prepareToPullChanges({kCategory, kNote}, distantFuture()));
    ISyncChangeEnumerator changes = session->changeEnumerator({kCategory, kNote});
    while (auto change = changes.next()) {
        // Accepts the change as it came: no altered record and no new identifier.
        session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, QString());
        pulled.push_back(*change);
    }
    // Tells the engine that the accepted changes are kept; otherwise it could offer them again in
    // a later sync.
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();
    return pulled;
}

// Records that share a uuid collapse into one entry, the last one winning, so its size counts
// distinct uuids and not records.
QMap<QString, QVariantMap> Fixture::truthByUUID(const QString &entity)
{
    QMap<QString, QVariantMap> byUUID;
    // No client is given, so the snapshot isn't expressed in any one client's identifiers.
    auto snapshot = mManager->snapshotOfRecordsInTruth({entity}, nullptr);
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot)
        return byUUID;
    const QVariantMap records = snapshot->records();
    for (const QVariant &value : records) {
        const QVariantMap record = value.toMap();
        if (record.value(QString(ISyncRecordEntityNameKey)) == entity)
            byUUID.insert(record.value(QStringLiteral("uuid")).toString(), record);
    }
    return byUUID;
}

App::App() : defaults(QStringLiteral("com.kestrix.scriblet"))
{
    // Set before the delegate exists, so it is already there when the app starts.
    defaults.setObject(1, QStringLiteral("Show User Guide"));
    nightwick_AppDelegate::Environment environment;
    environment.resourcesPath = QStringLiteral(SCRIBLET_RESOURCES);
    environment.syncSchemaBundlePath = Fixture::schemaBundlePath();
    // The delegate gets a pointer, so the defaults must outlive it; the destructor resets the
    // delegate before the members go.
    environment.defaults = &defaults;
    environment.showsWindow = false;
    delegate = std::make_unique<nightwick_AppDelegate>(environment);
}

// The delegate gets its orderly shutdown first, then is destroyed, and the shared inference core
// is reset last, when this delegate can no longer use it.
App::~App()
{
    delegate->tearDown();
    delegate.reset();
    InferenceCore::resetDefaultCore();
}

// The launch step is skipped if init fails, and false from either step means the app isn't
// running.
bool App::start()
{
    if (!delegate->init())
        return false;
    return delegate->applicationDidFinishLaunching();
}

// The condition is tested before the deadline, so one that already holds succeeds even with 0
// milliseconds, and one that comes true during the last pause still counts. A time of -1 makes the
// deadline endless.
bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Each pause runs a real event loop for about 10 milliseconds, so timers and queued calls
        // are served; a plain sleep would block the very work being waited for.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace ScribletSyncTest
