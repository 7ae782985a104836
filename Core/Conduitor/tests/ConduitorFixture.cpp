/*
 * Runs a ConduitServer inside the test process, surrounded by a fake main application, a fake
 * monitor, a recording log and scripted conduits. SetUp() clears stored users and fills the
 * monitor, a test then adds conduits, and startServer() hands everything to the server. While
 * waitFor() pumps the event loop, the server calls the conduits and the fake application, which
 * record what they receive. Runs and log entries sit in objects shared with the fixture, so a test
 * can read them afterwards. The application's and the log's records are guarded by mutexes.
 */
#include "ConduitorFixture.h"

#include "BusNames.h"
#include "KitRecords.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

namespace {

// Both answer() and count() convert through here, so selectors are compared in the same form as
// the member names that arrive on the bus.
QString member(const QString &selector)
{
    return Kx::memberForSelector(selector);
}

// Unpacks a D-Bus structure holding a presence flag and one value. The caller must choose text to
// match the type on the wire, because the fields are read in order. The value is read even when
// the flag is false, and it is then up to the caller to ignore it.
std::pair<bool, QVariant> structure(const QVariant &value, bool text)
{
    const QDBusArgument argument = value.value<QDBusArgument>();
    bool present = false;
    QVariant content;
    argument.beginStructure();
    argument >> present;
    if (text) {
        QString s;
        argument >> s;
        content = s;
    } else {
        uint32_t u = 0;
        argument >> u;
        content = u;
    }
    argument.endStructure();
    return {present, content};
}

} // namespace

// ---- the fake main application -------------------------------------------------------------

FakeMainApplication::FakeMainApplication()
    : mUIStatus(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos.uistatus-%@")))
    , mStatus(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitstatus-%@")))
{
}

FakeMainApplication::~FakeMainApplication()
{
    // The handlers capture this, so serving has to end before the members they use are destroyed.
    stop();
}

bool FakeMainApplication::start()
{
    // The second object is served only if the first one succeeded; both feed the same answer().
    return mUIStatus.serveOnOwnThread([this](const QDBusMessage &call) { return answer(call); }) &&
           startStatusObject();
}

bool FakeMainApplication::startStatusObject()
{
    return mStatus.serveOnOwnThread([this](const QDBusMessage &call) { return answer(call); });
}

void FakeMainApplication::stop()
{
    mStatus.stop();
    mUIStatus.stop();
}

// Returns at once. The sleep is queued to the thread of an object moved there, so it occupies that
// thread and not the caller's, and calls handled there wait until it ends.
void FakeMainApplication::holdStatusThread(std::chrono::milliseconds duration)
{
    auto *anchor = new QObject;
    anchor->moveToThread(mStatus.thread());
    QMetaObject::invokeMethod(
        anchor,
        [anchor, duration] {
            QThread::msleep(static_cast<unsigned long>(duration.count()));
            // The object belongs to the other thread by now, so it is deleted there, once the
            // sleep is over.
            anchor->deleteLater();
        },
        Qt::QueuedConnection);
}

QDBusMessage FakeMainApplication::answer(const QDBusMessage &call)
{
    const QString name = call.member();
    {
        // The lock covers only the recording. A call is noted before its reply is created, so a
        // caller that has its reply can already be found in calls().
        const std::lock_guard lock(mMutex);
        mCalls << name;
        // A missing argument yields an invalid QVariant, which reads as false. Only the latest
        // pair is kept, unlike the lists below.
        if (name == member(QStringLiteral("endSync:conduitMessage:")))
            mLastEndSync = {call.arguments().value(0).toBool(), call.arguments().value(1).toBool()};
        else if (name == member(QStringLiteral("setSyncOutcome:")))
            mOutcomes << std::make_pair(call.arguments().value(0).toUInt(), call.arguments().value(1).toString());
        else if (name == member(QStringLiteral("setStatusText:")))
            mStatusTexts << structure(call.arguments().value(0), true).second.toString();
        else if (name == member(QStringLiteral("setConduitName:")))
            mConduitNames << call.arguments().value(0).toString();
        else if (name == member(QStringLiteral("setLastSyncDateForConduit:"))) {
            const auto [present, creator] = structure(call.arguments().value(0), false);
            // Keeps "no conduit" apart from creator 0: (true, 5) is stored as 5, (false, 5) as an
            // empty optional.
            mLastSyncDates << (present ? std::optional<uint32_t>(creator.toUInt()) : std::nullopt);
        }
    }
    if (name == member(QStringLiteral("isBusy")))
        return call.createReply(QVariantList{bool(busy)});
    if (name == member(QStringLiteral("startSync")))
        return call.createReply(QVariantList{bool(startSyncAnswer)});
    if (name == member(QStringLiteral("verifyPassword:osVersion:")))
        return call.createReply(QVariantList{bool(verifyPasswordAnswer)});
    if (name == member(QStringLiteral("selectUser")))
        return call.createReply(QVariantList{bool(selectUserAnswer)});
    // Other members also get a reply, though an empty one, since a caller without one would wait
    // for its timeout.
    return call.createReply();
}

QStringList FakeMainApplication::calls() const
{
    const std::lock_guard lock(mMutex);
    return mCalls;
}

int FakeMainApplication::count(const QString &selector) const
{
    // Takes no lock here because calls() locks and returns a copy.
    return int(calls().count(member(selector)));
}

std::pair<bool, bool> FakeMainApplication::lastEndSync() const
{
    const std::lock_guard lock(mMutex);
    return mLastEndSync;
}

QList<std::pair<uint32_t, QString>> FakeMainApplication::outcomes() const
{
    const std::lock_guard lock(mMutex);
    return mOutcomes;
}

QStringList FakeMainApplication::statusTexts() const
{
    const std::lock_guard lock(mMutex);
    return mStatusTexts;
}

QStringList FakeMainApplication::conduitNames() const
{
    const std::lock_guard lock(mMutex);
    return mConduitNames;
}

QList<std::optional<uint32_t>> FakeMainApplication::lastSyncDates() const
{
    const std::lock_guard lock(mMutex);
    return mLastSyncDates;
}

// ---- the recording log ------------------------------------------------------------------------

QStringList SyncLogState::syncLog(uint32_t userID) const
{
    const std::lock_guard lock(mutex);
    QStringList lines;
    for (const LogEntry &entry : entries)
        if (entry.userID == userID)
            lines << entry.text;
    return lines;
}

bool SyncLogState::hasDebugLine(const QString &line) const
{
    const std::lock_guard lock(mutex);
    // Matches a whole line, not a part of one.
    return debugLines.contains(line);
}

void TestSyncLog::debug(const QString &line)
{
    const std::lock_guard lock(mState->mutex);
    mState->debugLines << line;
}

void TestSyncLog::addEntry(uint32_t userID, const QString &entry, int32_t activity)
{
    const std::lock_guard lock(mState->mutex);
    mState->entries << LogEntry{userID, entry, activity};
    // The entry and the count change under one lock, so a reader never sees one without the other.
    if (!isInformationActivity(activity))
        ++mState->warnings;
}

void TestSyncLog::resetWarningCount()
{
    const std::lock_guard lock(mState->mutex);
    // Clears the count only; the entries stay.
    mState->warnings = 0;
}

int32_t TestSyncLog::warningCount() const
{
    const std::lock_guard lock(mState->mutex);
    return mState->warnings;
}

// ---- fixture conduits ---------------------------------------------------------------------------

uint32_t FixtureConduit::openConduit(CarbonStatusCallback, ClassicStatusCallback, CSyncProperties *properties)
{
    Run run;
    run.name = mScript.name;
    run.syncType = properties->m_SyncType;
    run.firstDevice = properties->m_FirstDevice;
    // This list is bounded by a count, whereas the name array below ends at a null pointer and may
    // itself be null.
    for (int32_t i = 0; i < properties->m_nRemoteCount; ++i)
        run.remoteDatabases << QString::fromLatin1(properties->m_RemoteDbList[i]->m_Name);
    if (properties->m_RemoteName)
        for (int32_t i = 0; properties->m_RemoteName[i]; ++i)
            run.remoteNames << QString::fromLatin1(properties->m_RemoteName[i]);
    run.pathName = QString::fromUtf8(properties->m_PathName);
    run.userName = QString::fromUtf8(properties->m_UserName);
    // Recorded before the script acts, so a conduit that throws still appears in runOrder().
    mRuns->append(run);

    if (!mScript.leavesOpen.isEmpty()) {
        // The handle is dropped and nothing here closes the database, which leaves it open when
        // the conduit returns.
        uint8_t handle = 0;
        (void)SyncManager::manager()->openDB(mScript.leavesOpen.constData(), &handle, 0x80);
    }
    if (mScript.whileRunning)
        mScript.whileRunning();
    for (int i = 0; i < mScript.warnings; ++i) {
        const std::lock_guard lock(mLog->mutex);
        // Writes to the shared log directly under user 0, bypassing addEntry(), so the warning
        // count must be raised by hand.
        mLog->entries << LogEntry{0, QStringLiteral("a conduit's warning"), 22};
        ++mLog->warnings;
    }
    // Comes last, so the open database and the warnings are in place when the exception leaves.
    if (mScript.throws)
        throw std::runtime_error("fixture conduit failed");
    return mScript.result;
}

// Without a conflict text the list is left untouched. Otherwise "memo-conflict" is removed but
// "memo-conflict.plugin" stays, so a test must set such a file name explicitly instead of taking
// the default from addConduit().
QString TestCatalog::generateConflictTextAndTrimConduits(ConduitList &conduits)
{
    if (mConflict.isEmpty())
        return {};
    // The fixture's rule: conduits whose file name ends in "-conflict" conflict.
    conduits.removeIf([](const std::shared_ptr<HostedConduit> &c) {
        return c->fileName().endsWith(QLatin1String("-conflict"));
    });
    return mConflict;
}

// ---- the fixture ----------------------------------------------------------------------------------

ConduitorTest::ConduitorTest()
    : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Conduitor")))
{
}

void ConduitorTest::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    // Each test starts without users or settings, also when several run in
    // one process.
    UserManager::releaseManager();
    {
        Kx::UserDefaults shared(QString::fromLatin1(UserManager::kDomain));
        shared.removePersistentDomainForName(QString::fromLatin1(UserManager::kDomain));
    }
    QDir(UserManager::usersRootPath()).removeRecursively();
    FakeMonitor::Database memos;
    memos.name = "MemoDB";
    memos.type = fourCharCode("DATA");
    memos.creator = fourCharCode("memo");
    monitor.addDatabase(memos);
    FakeMonitor::Database addresses;
    addresses.name = "AddressDB";
    addresses.type = fourCharCode("DATA");
    addresses.creator = fourCharCode("addr");
    monitor.addDatabase(addresses);
    // The name begins with "MemoDB", so a lookup by prefix would confuse it with the first
    // database.
    FakeMonitor::Database memosLater;
    memosLater.name = "MemoDBExtra";
    memosLater.type = fourCharCode("DATA");
    memosLater.creator = fourCharCode("memx");
    monitor.addDatabase(memosLater);
    monitor.setFeature(fourCharCode("psys"), 11, 0);
    monitor.setUserName("Ada Lovelace", 4242);
    ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
    bundlePath = QDir(Kx::Test::homeDir()).filePath(QStringLiteral("Apps/Conduitor.app"));
}

void ConduitorTest::TearDown()
{
    // The server goes first, because its callbacks capture the fixture and it works with the
    // managers and fakes released after it.
    server.reset();
    SyncManager::releaseManager();
    UserManager::releaseManager();
    mainApp.stop();
    monitor.stop();
}

void ConduitorTest::addConduit(FixtureConduit::Script script)
{
    // A script named "memo" without a file name gets "memo.plugin".
    if (script.fileName.isEmpty())
        script.fileName = script.name + QStringLiteral(".plugin");
    conduits << std::make_shared<FixtureConduit>(std::move(script), runs, log);
}

void ConduitorTest::startServer()
{
    ConduitServer::Environment environment;
    environment.monitor = std::make_unique<TestMonitorLink>(link);
    // A catalog set by the test is moved out, so it serves one start; a later start would build a
    // TestCatalog.
    environment.catalog = catalog ? std::move(catalog) : std::make_unique<TestCatalog>(conduits, conflictText);
    environment.log = std::make_unique<TestSyncLog>(log);
    environment.bundlePath = bundlePath;
    // Quitting only sets a flag, which keeps the test process alive and lets runSync() see the
    // end.
    environment.quit = [this] { quitCalled = true; };
    environment.forceQuit = [this] { forceQuitCalled = true; };
    environment.openApplication = openApplication;
    server = std::make_unique<ConduitServer>(std::move(environment));
    // Has to happen before startServer(), as the launch is meant to precede the start.
    if (launchUIAppAhead)
        server->launchUIAppAheadOfStart();
    server->startServer();
}

void ConduitorTest::runSync()
{
    startServer();
    // Waits for quit alone; a forced quit sets another flag and does not end the wait.
    ASSERT_TRUE(waitFor([this] { return bool(quitCalled); })) << "Conduitor never quit";
}

// Pumps this thread's events until the condition holds or time runs out. The condition is tested
// before the clock, so one that is already true succeeds even with a limit of 0, and one met
// during the last pass still counts.
bool ConduitorTest::waitFor(const std::function<bool()> &done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short pause keeps the loop from spinning when no events are pending.
        QThread::msleep(2);
    }
    return true;
}

// Lists names in the order the conduits were opened; one opened twice appears twice.
QStringList ConduitorTest::runOrder() const
{
    QStringList names;
    for (const FixtureConduit::Run &run : *runs)
        names << run.name;
    return names;
}
