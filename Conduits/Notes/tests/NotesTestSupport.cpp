/*
 * Builds a complete world for a notes sync inside one test process and takes it down again.
 * SetUp() empties the private home, makes a host bundle the main bundle, loads a memo database
 * into the fake monitor and adds a user; sync() then runs a fresh conduit against that. Results
 * are read back from the sync log, the settings file and the truth, while pushAsDesktop() plays
 * the desktop application by changing the truth as a sync client. The managers are shared by the
 * whole process, so TearDown() has to release them before the next test.
 */
#include "NotesTestSupport.h"

#include "ExpManager.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncRecordSnapshot.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"
#include "LogManager.h"
#include "PalmDatabaseFile.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "SyncTruthStore.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace NotesTest {

FakeMonitor::Database databaseFromFile(const QString &path)
{
    const auto file = HandheldSim::PalmDatabaseFile::readFile(path);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // file that cannot be read therefore marks the test as failed and gives an empty database.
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
    db.sortInfo = file->sortInfo.value_or(QByteArray());
    // The low four bits of a record's attribute byte hold its category, so they are masked off and
    // the category is passed on its own. An attribute byte of 0x13 becomes attributes 0x10 and
    // category 3.
    for (const HandheldSim::PalmRecordEntry &entry : file->records)
        db.records << FakeMonitor::Record{entry.uniqueId, uint8_t(entry.attributes & 0xF0), int16_t(entry.category()),
                                          entry.data};
    return db;
}

QString writeHostBundle(const QString &folder, const QString &version)
{
    const QString bundle = QDir(folder).filePath(QStringLiteral("Conduitor.app"));
    // Creates the parent folders too, among them Contents, which has to exist before Info.plist is
    // written into it.
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    const QVariantMap info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.kestrix.corvane.conduitor")},
                           {QStringLiteral("CFBundleName"), QStringLiteral("Conduitor")},
                           {QStringLiteral("CFBundleShortVersionString"), version}};
    EXPECT_TRUE(Kx::writePropertyListFile(bundle + QStringLiteral("/Contents/Info.plist"), info,
                                          Kx::PropertyListFormat::Xml));
    return bundle;
}

Kx::Bundle conduitBundle()
{
    const auto bundle = Kx::Bundle::open(QStringLiteral(NOTES_BUNDLE));
    EXPECT_TRUE(bundle) << qPrintable(bundle.message());
    // An empty bundle is returned after a failure, so callers need no check of their own; the test
    // is already marked as failed.
    return bundle ? *bundle : Kx::Bundle();
}

QByteArray memoBody(const QByteArray &text)
{
    // The size of a QByteArray does not count its own terminator, so the NUL is added as a real
    // byte: "abc" becomes 4 bytes.
    return text + QByteArray(1, '\0');
}

TestNotesConduit::TestNotesConduit()
{
    mConduitBundle = NotesTest::conduitBundle();
}

NotesSyncTest::NotesSyncTest() = default;
NotesSyncTest::~NotesSyncTest() = default;

void NotesSyncTest::SetUp()
{
    // A failed ASSERT here ends SetUp() and skips the test body, but TearDown() still runs, so it
    // has to cope with a half-finished setup.
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    // Every test starts from no user, no settings and an empty truth, also
    // when several run in one process.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        // Only folders below the test home are deleted. A variable that points elsewhere, such as
        // to a developer's real settings, is left alone.
        const QString folder = qEnvironmentVariable(variable);
        if (!folder.isEmpty() && folder.startsWith(Kx::Test::homeDir()))
            QDir(folder).removeRecursively();
    }
    QDir(Kx::Test::homeDir() + QStringLiteral("/Documents")).removeRecursively();
    ASSERT_TRUE(mHostFolder.isValid());
    const auto host = Kx::Bundle::open(writeHostBundle(mHostFolder.path(), QStringLiteral("6.0.0")));
    ASSERT_TRUE(host) << qPrintable(host.message());
    // Held in a member so that the host stays the main bundle for the whole test, until TearDown()
    // resets it.
    mHost = std::make_unique<Kx::ScopedMainBundle>(*host);
    FakeMonitor::Database memos = databaseFromFile(Kx::Test::testDataDir() + QStringLiteral("/pdb/MemoDB.pdb"));
    // The hook runs before the database is added and the monitor started, so a derived test can
    // change records that the first sync will already see.
    prepareHandheld(memos);
    monitor.addDatabase(memos);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
    // The throttle is static and would otherwise carry over from an earlier test in the same
    // process.
    NotesConduit::resetStatusThrottle();
}

void NotesSyncTest::TearDown()
{
    // The managers go first, while the monitor and the host bundle they may have used still exist;
    // those two follow at the end.
    ISyncManager::releaseSharedManager();
    ExpManager::releaseManager();
    VFSManager::releaseManager();
    SyncManager::releaseManager();
    UserManager::releaseManager();
    LogManager::releaseManager();
    KxEncodingUtilities::destroySharedUtilities();
    monitor.stop();
    mHost.reset();
}

int32_t NotesSyncTest::sync(uint8_t firstDevice, uint8_t syncType)
{
    // The braces set every other property to zero. The conduit lives only for this call, so a
    // second sync() finds what the first one did through stored state and not through the object.
    CSyncProperties properties{};
    properties.m_FirstDevice = firstDevice;
    properties.m_SyncType = syncType;
    TestNotesConduit conduit;
    return conduit.openConduitWithProgress(nullptr, &properties);
}

QString NotesSyncTest::userFolder() const
{
    QString folder;
    EXPECT_EQ(UserManager::defaultManager()->copyUserDirectoryString(0, &folder), 0);
    return folder;
}

QString NotesSyncTest::conduitSettings(const QString &name) const
{
    return QDir(userFolder()).filePath(QStringLiteral("Conduit Settings/") + name);
}

QString NotesSyncTest::syncLog() const
{
    QString path;
    UserManager::defaultManager()->copyPathToLogString(0, &path);
    QFile file(path);
    // A log that does not exist yet gives an empty string and no failure, so it can be asked for
    // before the first sync.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // This decoder takes the byte order from the mark at the start of the data and drops the mark
    // from the text.
    QStringDecoder decoder(QStringDecoder::Utf16);
    return decoder.decode(file.readAll());
}

QVariantMap NotesSyncTest::truthRecords(const QString &entity) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return {};
    // A missing manager or snapshot gives an empty map, which looks the same as an entity without
    // records.
    const auto snapshot = manager->snapshotOfRecordsInTruth({entity}, nullptr);
    return snapshot ? snapshot->records() : QVariantMap();
}

qint64 NotesSyncTest::truthSequence() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    // -1 says that there was no manager.
    return manager ? manager->store().sequence() : -1;
}

QString NotesSyncTest::noteText(const QVariantMap &note)
{
    QStringDecoder decoder(QStringDecoder::Utf16);
    return decoder.decode(note.value(QStringLiteral("content")).toByteArray());
}

QVariantMap NotesSyncTest::settingsFile() const
{
    const auto plist = Kx::readPropertyListFile(conduitSettings(QStringLiteral("Kestrix Notes Conduit Settings.plist")));
    return plist ? plist->toMap() : QVariantMap();
}

void NotesSyncTest::writeSettingsFile(const QVariantMap &settings) const
{
    // The folder may not exist yet when a test writes settings before its first sync.
    QDir().mkpath(QDir(userFolder()).filePath(QStringLiteral("Conduit Settings")));
    ASSERT_TRUE(Kx::writePropertyListFile(conduitSettings(QStringLiteral("Kestrix Notes Conduit Settings.plist")),
                                          settings, Kx::PropertyListFormat::Xml));
}

void NotesSyncTest::pushAsDesktop(const QMap<QString, QVariantMap> &records)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    ASSERT_TRUE(manager);
    const QStringList entities{QStringLiteral("com.kestrix.scriblet.Category"), QStringLiteral("com.kestrix.scriblet.Note")};
    // Entities and properties are declared up front; a property that a test wants to push has to
    // be in these lists.
    const QVariantMap description{
        {QStringLiteral("Type"), QStringLiteral("app")},
        {QStringLiteral("Entities"),
         QVariantMap{{entities[0], QStringList{"uuid", "title", "position"}},
                     {entities[1], QStringList{"uuid", "title", "noteKind", "content", "dateCreated", "dateModified",
                                               "private", "category"}}}}};
    ISyncClient *client = manager->registerClient(QStringLiteral("com.kestrix.Scriblet"), description);
    ASSERT_TRUE(client);
    // A first session takes what the truth holds, so the changes below have
    // a baseline to be changes against, as a running application has.
    for (const bool pushing : {false, true}) {
        // Each round has its own session, and the first is finished and destroyed before the
        // second begins. The deadline turns a session that cannot start into a failed ASSERT after
        // five seconds instead of a hang.
        std::unique_ptr<ISyncSession> session =
            ISyncSession::begin(*client, entities, deadlineAfter(std::chrono::seconds(5)));
        ASSERT_TRUE(session);
        // Skipped in the first round, which only pulls. Pushes come before prepareToPullChanges(),
        // as that step ends the pushing part of a session.
        if (pushing)
            for (auto it = records.cbegin(); it != records.cend(); ++it)
                session->pushChangesFromRecord(it.value(), it.key());
        ASSERT_TRUE(session->prepareToPullChanges(entities, deadlineAfter(std::chrono::seconds(5))));
        ISyncChangeEnumerator changes = session->changeEnumerator(entities);
        // Every change is accepted under the identifier it came with, so this client knows records
        // by their global identifiers and `records` can use them as keys.
        while (const auto change = changes.next())
            session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
        // Acceptance takes effect only with this commit, so it has to come before the session is
        // finished; otherwise the second round would be offered the same changes again.
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
    }
}

} // namespace NotesTest
