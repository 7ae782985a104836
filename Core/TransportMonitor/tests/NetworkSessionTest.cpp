/*
 * Tests the monitor controller over real bus calls and TCP links, mostly inside the test process.
 * The test thread is also the monitor's main thread, so calls on the main name are made from
 * worker threads while waitFor() spins the event loop; waiting for one without spinning would
 * stall it. Most tests start the monitor, then the simulated handheld, wait for the session, and
 * then check results against the controller's state, its log and the simulator's transcript. A
 * caller must claim the session with its identity before its calls reach the handheld. Two tests
 * run the monitor program as a child process instead.
 */
#include "MonitorFixture.h"

#include "BusCall.h"
#include "BusNames.h"
#include "DirectConnection.h"
#include "DistributedLock.h"
#include "DistributedNotificationCenter.h"
#include "FakeNotificationServer.h"
#include "MonitorConnection.h"
#include "SyncErrorCodes.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace {

const QString kInterface = QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol");

// The name served by the monitor's cancel thread. Calls such as IsConnected and CancelSync are
// answered there even while the main thread is busy; others sent to this name are passed on to the
// main thread.
QString cancelName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@"));
}

// Calls on this name are answered by the main thread, so the test must keep its event loop running
// until the reply is in.
QString mainName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
}

// A call from another thread, so the main thread can go on serving.
std::future<Kx::BusReply> callAsync(const QString &name, const char *selector, QVariantList arguments = {},
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const QString member = Kx::memberForSelector(QLatin1String(selector));
    // Everything is captured by value because the thread may outlast the caller's locals. A future
    // from std::async also waits for its thread when destroyed, so a test that returns early can
    // still be held until the call ends or times out.
    return std::async(std::launch::async, [=] { return Kx::callMember(name, kInterface, member, arguments, timeout); });
}

// Polls without waiting; once true, get() returns at once.
template <typename T>
bool ready(const std::future<T> &future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Joins this test's bus connection to the monitor's session.
uint32_t claim(const QString &identity)
{
    auto call = callAsync(mainName(), "claimSession:", {identity});
    // 0xFFFFFFFF stands for no usable reply, which keeps a failed call apart from an error code
    // the monitor returned.
    if (!MonitorFixture::waitFor([&] { return ready(call); }))
        return 0xFFFFFFFFu;
    const Kx::BusReply reply = call.get();
    return reply ? reply.value<uint>(0) : 0xFFFFFFFFu;
}

// Runs `work` on another thread while this one serves the monitor.
template <typename F>
auto served(F work)
{
    auto call = std::async(std::launch::async, work);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result. After a time-out the test is marked failed and get() still waits
    // for the thread.
    EXPECT_TRUE(MonitorFixture::waitFor([&] { return ready(call); }));
    return call.get();
}

// The arguments carry exact types, 32-bit and 16-bit unsigned, since D-Bus derives the call's
// signature from them and a plain int would be sent as another type.
const QVariantList kEncodingFeature{QVariant::fromValue(0x70737973u), QVariant::fromValue(ushort(11))};

} // namespace

using NetworkSessionTest = MonitorFixture;

TEST_F(NetworkSessionTest, handheldConnectOpensSessionAndStartsConduitor)
{
    startMonitor();
    ASSERT_TRUE(mController->isListeningOnNetwork());
    startHandheld();
    ASSERT_TRUE(waitForSession()) << "no session or no Conduitor start";

    auto type = callAsync(cancelName(), "currentConnectionType");
    auto address = callAsync(cancelName(), "incomingIPAddressString");
    auto connected = callAsync(mainName(), "isConnected");
    // The three calls are in flight together and one spin of the event loop serves them all.
    ASSERT_TRUE(waitFor([&] { return ready(type) && ready(address) && ready(connected); }));
    const Kx::BusReply typeReply = type.get();
    ASSERT_TRUE(typeReply) << qPrintable(typeReply.errorString());
    EXPECT_EQ(typeReply.value<int>(0), 16);
    EXPECT_EQ(address.get().value<QString>(0), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(connected.get().value<bool>(0));
    EXPECT_TRUE(transcriptFunctions(QStringLiteral("request")).contains(QStringLiteral("0x38")))
        << "the handheld's encoding feature was not read";
    // The accepted link is a child of the controller. Finding exactly one socket shows that
    // front() is the handheld's link and that no second one was kept.
    const QList<QTcpSocket *> links = mController->findChildren<QTcpSocket *>();
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links.front()->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1)
        << "small request and reply writes wait on delayed acknowledgements";
}

TEST_F(NetworkSessionTest, networkListeningIsOffByDefault)
{
    // Writes a domain that exists but has no listen key, so the defaults apply: USB and Bluetooth,
    // without the network.
    startMonitor({{QStringLiteral("AllowNonConsoleUser"), false}});
    EXPECT_FALSE(mController->isListeningOnNetwork());
    EXPECT_EQ(mController->listenPorts(), TransportMonitorController::kListenUSB | TransportMonitorController::kListenBluetooth);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, mPort);
    // Confirms from outside that nothing accepts on the port, not just that the controller says
    // so.
    EXPECT_FALSE(probe.waitForConnected(500));
}

TEST_F(NetworkSessionTest, secondMonitorWithoutThePortGoesOnWithoutNetwork)
{
    // The notification server and the observer are both in place before the monitor starts, as the
    // failure is reported during start-up.
    Kx::Test::FakeNotificationServer notifications;
    ASSERT_TRUE(notifications.start()) << qPrintable(notifications.errorString());
    QList<QVariantMap> updates;
    const int observer = Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        nullptr, QStringLiteral("com.kestrix.corvane.monitor.updateNotification"), mainName(),
        [&updates](const Kx::DistributedNotification &n) { updates << n.userInfo; });
    QTcpServer other;
    // Takes the monitor's port first, so its own attempt to listen must fail.
    ASSERT_TRUE(other.listen(QHostAddress::Any, mPort));
    startMonitor();
    EXPECT_FALSE(mController->isListeningOnNetwork());
    EXPECT_TRUE(logContains(QStringLiteral("cannot listen on TCP port")));
    // Losing the port must not leave the mask at 0, because a monitor with nothing to listen on
    // asks to terminate.
    EXPECT_NE(mController->listenPorts(), 0);

    // The user hears of it once, and the main application can ask why.
    ASSERT_TRUE(notifications.waitForNotifications(1));
    const auto shown = notifications.notifications();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().summary, QStringLiteral("Not listening for network HotSyncs"));
    EXPECT_TRUE(shown.first().body.startsWith(QStringLiteral("TCP port %1: ").arg(mPort))) << qPrintable(shown.first().body);
    auto why = callAsync(cancelName(), "listenError");
    ASSERT_TRUE(waitFor([&] { return ready(why); }));
    const QString error = why.get().value<QString>(0);
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !updates.isEmpty(); }));
    // The posted update and the answer to listenError carry the same text.
    EXPECT_EQ(updates.first().value(QStringLiteral("Listen Error")).toString(), error);
    // The observer's function refers to the local `updates`, so it is removed before that list
    // goes out of scope.
    Kx::DistributedNotificationCenter::defaultCenter()->removeObserver(observer);
}

TEST_F(NetworkSessionTest, cancelThreadAnswersWhileMainThreadWaitsOnTheHandheld)
{
    startMonitor();
    // The encoding feature read at session start takes 3 s on this handheld.
    startHandheld({QStringLiteral("--delay"), QStringLiteral("3000"), QStringLiteral("--delay-function"), QStringLiteral("0x38")});
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("readFeature - creator: 70737973")); }));

    // The main thread is now blocked inside the feature read: only the cancel
    // thread can answer, and it must.
    QElapsedTimer clock;
    clock.start();
    auto cancel = std::async(std::launch::async, [] {
        // A one-way call has no reply: its result says only that the message was sent, and the
        // effect is awaited through isCancelled() below.
        return Kx::callOneWay(cancelName(), kInterface, QStringLiteral("CancelSync"), {});
    });
    auto connected = std::async(std::launch::async, [] {
        return Kx::callMember(cancelName(), kInterface, QStringLiteral("IsConnected"), {}, std::chrono::seconds(1));
    });
    // get() blocks this thread without running the event loop, so the answer can only come from
    // the cancel thread.
    const Kx::BusReply reply = connected.get();
    // The bound is well below the handheld's 3000 ms delay, so an answer that had waited for the
    // feature read would miss it.
    EXPECT_LT(clock.elapsed(), 1000);
    ASSERT_TRUE(reply) << qPrintable(reply.errorString());
    EXPECT_TRUE(reply.value<bool>(0));
    EXPECT_TRUE(cancel.get());
    ASSERT_TRUE(waitFor([this] { return mController->isCancelled(); }, std::chrono::seconds(2)));

    // Cancelling does not stop the session from opening; it makes the handheld calls that follow
    // fail.
    ASSERT_TRUE(waitForSession());
    const QStringList before = transcriptFunctions(QStringLiteral("request"));
    uint32_t value = 0;
    // Called directly on the controller, without the bus, so the refusal comes from the cancelled
    // state and not from a missing claim.
    EXPECT_EQ(mController->readFeature(0x70737973, 11, value), kSyncErrCancelled);
    QByteArray user;
    EXPECT_EQ(mController->readUserID({}, user), kSyncErrCancelled);
    EXPECT_EQ(transcriptFunctions(QStringLiteral("request")), before) << "a cancelled call reached the handheld";
}

// A caller that has not joined the session with its identity (a Conduitor
// of an ended session) can neither reach the handheld nor end the session.
TEST_F(NetworkSessionTest, onlyCallersThatClaimedTheSessionReachTheHandheld)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    const auto feature = [&] {
        auto call = callAsync(mainName(), "readFeature:wFtrNum:pdwFtrValue:",
                              {QVariant::fromValue(0x70737973u), QVariant::fromValue(ushort(11))});
        EXPECT_TRUE(waitFor([&] { return ready(call); }));
        const Kx::BusReply reply = call.get();
        return reply ? reply.value<uint>(0) : 0xFFFFFFFFu;
    };
    // Snapshot of the requests so far. Comparing it again after the refusals proves that they were
    // made in the monitor, without any traffic to the handheld.
    const QStringList before = transcriptFunctions(QStringLiteral("request"));
    // A caller outside the session gets the same code as one calling when no session is open.
    EXPECT_EQ(feature(), kSyncErrNoConnection);
    auto stop = callAsync(mainName(), "stopSync");
    ASSERT_TRUE(waitFor([&] { return ready(stop); }));
    // The reply to stopSync is not examined; what counts is that the link's port id is still
    // there.
    EXPECT_NE(mController->pilotLinkPortID(), -1) << "a stranger ended the session";
    EXPECT_EQ(transcriptFunctions(QStringLiteral("request")), before);

    // A wrong identity is refused and admits nothing, as the repeated feature read shows.
    EXPECT_EQ(claim(QStringLiteral("an-ended-session")), kSyncErrNoConnection);
    EXPECT_EQ(feature(), kSyncErrNoConnection);
    ASSERT_FALSE(mController->sessionIdentity().isEmpty());
    EXPECT_EQ(claim(mController->sessionIdentity()), kSyncErrNone);
    EXPECT_EQ(feature(), kSyncErrNone);
    mController->stopSync();
    EXPECT_TRUE(mController->sessionIdentity().isEmpty()) << "an identity serves one session only";
}

// The monitor's socket asks the same of its callers as the bus: a direct
// connection reaches the handheld only once it has claimed the session.
TEST_F(NetworkSessionTest, directCallersMustClaimTheSessionToo)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    // Both looking up the address and connecting need the monitor to respond, so they run on
    // another thread while this one serves it.
    const QString address = served([] { return Kx::directAddress(mainName(), std::chrono::seconds(5)); });
    ASSERT_FALSE(address.isEmpty());
    const QDBusConnection direct = served([&] { return Kx::connectDirect(address, QStringLiteral("stranger")); });
    ASSERT_TRUE(direct.isConnected());
    const auto call = [&](const char *selector, const QVariantList &arguments) {
        return served([&] {
            // The service name is empty because a peer-to-peer D-Bus connection has no bus names
            // to address.
            const Kx::BusReply reply = Kx::callMember({}, kInterface, Kx::memberForSelector(QLatin1String(selector)),
                                                      arguments, std::chrono::seconds(30), direct);
            return reply ? reply.value<uint>(0) : 0xFFFFFFFFu;
        });
    };

    const QStringList before = transcriptFunctions(QStringLiteral("request"));
    EXPECT_EQ(call("readFeature:wFtrNum:pdwFtrValue:", kEncodingFeature), kSyncErrNoConnection);
    (void)call("stopSync", {});
    EXPECT_NE(mController->pilotLinkPortID(), -1) << "a stranger ended the session";
    EXPECT_EQ(call("claimSession:", {QStringLiteral("an-ended-session")}), kSyncErrNoConnection);
    EXPECT_EQ(call("readFeature:wFtrNum:pdwFtrValue:", kEncodingFeature), kSyncErrNoConnection);
    EXPECT_EQ(transcriptFunctions(QStringLiteral("request")), before);
    // Joining on the bus admits that bus connection only, not this one.
    EXPECT_EQ(claim(mController->sessionIdentity()), kSyncErrNone);
    EXPECT_EQ(call("readFeature:wFtrNum:pdwFtrValue:", kEncodingFeature), kSyncErrNoConnection);

    EXPECT_EQ(call("claimSession:", {mController->sessionIdentity()}), kSyncErrNone);
    EXPECT_EQ(call("readFeature:wFtrNum:pdwFtrValue:", kEncodingFeature), kSyncErrNone);
    // Qt keeps a named peer connection open until it is disconnected by name; dropping the local
    // object is not enough.
    QDBusConnection::disconnectFromPeer(QStringLiteral("stranger"));
}

// Conduitor's and Archbridge's handheld calls take the monitor's socket, and
// the bus when the socket is gone.
TEST_F(NetworkSessionTest, monitorConnectionFallsBackToTheBusWithoutTheSocket)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    // The test makes no claim itself: lookUp() takes no arguments, and the identity reaches the
    // connection through the environment.
    qputenv(TransportMonitorController::kSessionEnvironment, mController->sessionIdentity().toUtf8());
    const auto feature = [](const MonitorConnection &link) {
        return served([&] { return link.call("readFeature:wFtrNum:pdwFtrValue:", kEncodingFeature, 2).value<uint>(0); });
    };

    std::unique_ptr<MonitorConnection> link = served([] { return MonitorConnection::lookUp(); });
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isDirect());
    EXPECT_EQ(feature(*link), kSyncErrNone);
    // The direct link is closed before the socket file is removed, so the second lookUp() starts
    // afresh.
    link.reset();

    const Kx::Result<QString> runtime = Kx::DistributedLock::lockFolder();
    ASSERT_TRUE(runtime);
    // The socket lies in the lock folder under the monitor's main bus name. Without its file no
    // new direct connection can be made, while the bus name still answers.
    ASSERT_TRUE(QFile::remove(*runtime + QLatin1Char('/') + mainName()));
    link = served([] { return MonitorConnection::lookUp(); });
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->isDirect());
    EXPECT_EQ(feature(*link), kSyncErrNone);
    link.reset();
    // The environment belongs to the whole test process, so the variable is cleared before later
    // tests run with other sessions.
    qunsetenv(TransportMonitorController::kSessionEnvironment);
}

TEST_F(NetworkSessionTest, stopSyncSendsEndOfSyncAndTheHandheldCloses)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    // Without this claim stopSync would leave the session open.
    ASSERT_EQ(claim(mController->sessionIdentity()), kSyncErrNone);
    auto stop = callAsync(mainName(), "stopSync");
    ASSERT_TRUE(waitFor([&] { return ready(stop); }));
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_EQ(waitForHandheldExit(), 0);
    // EndOfSync, one argument of 2 bytes: status 0 (normal).
    bool sawEnd = false;
    for (const QString &datagram : writtenDatagrams())
        sawEnd = sawEnd || datagram.endsWith(QStringLiteral("2f0120020000"));
    EXPECT_TRUE(sawEnd) << qPrintable(writtenDatagrams().join(QLatin1Char('\n')));
    // The session is over as soon as stopSync returns, but the link counts as connected until the
    // handheld closes it, hence the wait.
    ASSERT_TRUE(waitFor([this] { return !mController->isConnected(); }));
    EXPECT_EQ(mController->incomingIPAddressString(), QStringLiteral("No IP Address"));
    EXPECT_EQ(mController->currentConnectionType(), 16) << "the last link's type stays";
}

TEST_F(NetworkSessionTest, secondConnectionDuringSessionIsRefused)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, mPort);
    // The system may complete the TCP connection before the monitor drops it, so the test waits
    // for the socket to end up unconnected instead of expecting the connect to fail.
    // connectToHost() has already moved it out of that state, so the wait cannot succeed too
    // early.
    ASSERT_TRUE(waitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(5)))
        << "the second connection was kept";
    EXPECT_TRUE(mController->isConnected());
    EXPECT_NE(mController->pilotLinkPortID(), -1);
}

TEST_F(NetworkSessionTest, handheldDroppingTheLinkEndsTheSessionAtOnce)
{
    startMonitor();
    // The simulator hangs up when function 0x10 arrives. Opening the session does not send it, so
    // the link breaks only at the readUserID() below.
    startHandheld({QStringLiteral("--drop-at"), QStringLiteral("0x10")});
    ASSERT_TRUE(waitForSession());
    QElapsedTimer clock;
    clock.start();
    QByteArray user;
    EXPECT_NE(mController->readUserID({}, user), 0u);
    // With no time-out in the settings the monitor waits 15 s for data, so staying below 5 s shows
    // that the closed link itself was noticed.
    EXPECT_LT(clock.elapsed(), 5000) << "a closed peer read as 'no data yet'";
    ASSERT_TRUE(waitFor([this] { return !mController->isConnected(); }, std::chrono::seconds(5)));
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_TRUE(mController->isCancelled());
    uint32_t value = 0;
    // The session is both cancelled and without a link here, and the missing link decides the
    // code: no connection, not cancelled.
    EXPECT_EQ(mController->readFeature(0x70737973, 11, value), kSyncErrNoConnection);
    // What ended the link is kept for Conduitor to name.
    EXPECT_EQ(mController->lastLinkError(), QStringLiteral("connection reset by the handheld"));
}

TEST_F(NetworkSessionTest, connectionFromAnotherConsoleUserIsDropped)
{
    startMonitor();
    // Set after start-up, so the user must be looked up when a connection arrives and not once at
    // launch.
    mController->setConsoleUserFunction([] { return QStringLiteral("someone-else"); });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, mPort);
    ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(5)));
    EXPECT_TRUE(logContains(QStringLiteral("Sync started when user is not logged in")));
    EXPECT_FALSE(mController->isConnected());
}

TEST_F(NetworkSessionTest, bluetoothNotificationThatChangesNothingKeepsTheSession)
{
    startMonitor();
    startHandheld();
    ASSERT_TRUE(waitForSession());
    // The fixture's fake BlueZ has a powered adapter, so true is the status the monitor already
    // has.
    mController->updateBluetoothStatus(true);
    EXPECT_NE(mController->pilotLinkPortID(), -1) << "an unchanged status reloaded the settings";
    EXPECT_TRUE(mController->isListeningOnNetwork());
    // A real change reloads the settings, and the reload releases the open link along with the
    // listeners.
    mController->updateBluetoothStatus(false);
    EXPECT_TRUE(logContains(QStringLiteral("reloading settings")));
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_FALSE(mController->isConnected()) << "the released link still counts as connected";
    EXPECT_FALSE(mController->listenPorts() & TransportMonitorController::kListenBluetooth);
    mController->updateBluetoothStatus(false);
    // Exactly one reload in the log covers both unchanged reports: the first true and this
    // repeated false.
    EXPECT_EQ(logLines().filter(QStringLiteral("reloading settings")).size(), 1);
}

TEST_F(NetworkSessionTest, sleepIsRefusedWhileConnectedAndWakeKeepsOneListener)
{
    startMonitor();
    EXPECT_TRUE(mController->powerMessageReceived(TransportMonitorController::PowerMessage::CanSystemSleep));
    startHandheld();
    ASSERT_TRUE(waitForSession());
    EXPECT_FALSE(mController->powerMessageReceived(TransportMonitorController::PowerMessage::CanSystemSleep));
    mController->stopSync();
    // Sleep is allowed again only once the link has closed, which happens after stopSync() has
    // returned.
    ASSERT_TRUE(waitFor([this] { return !mController->isConnected(); }));
    EXPECT_TRUE(mController->powerMessageReceived(TransportMonitorController::PowerMessage::CanSystemSleep));

    mController->powerMessageReceived(TransportMonitorController::PowerMessage::SystemWillSleep);
    EXPECT_EQ(mController->listenPorts(), 0);
    mController->powerMessageReceived(TransportMonitorController::PowerMessage::SystemHasPoweredOn);
    EXPECT_TRUE(mController->isListeningOnNetwork());
    // Had the listener from before the sleep kept the port, listening again on waking would have
    // failed and logged this.
    EXPECT_FALSE(logContains(QStringLiteral("cannot listen")));
}

TEST(MonitorProgramTest, quitPostsModeZeroAndExitsCleanly)
{
    // Without a private bus the names below would be looked up on the user's own session bus, and
    // Quit could reach a monitor running there.
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
    MonitorFixture::writeSettings({{QStringLiteral("Listen on Network"), true}});
    QVariantMap seen;
    bool posted = false;
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();
    // Declared after `seen` and `posted`, so it is destroyed first and ends the observation before
    // the variables its function writes to.
    QObject context;
    center->addObserver(&context, QStringLiteral("com.kestrix.corvane.monitor.updateNotification"), mainName(),
                        [&](const Kx::DistributedNotification &n) {
                            // The same notification also carries other updates, such as a listen
                            // error. Checking for the key also matters for the last line of the
                            // test, as a missing value would read as 0 too.
                            if (n.userInfo.contains(QStringLiteral("Current Mode"))) {
                                seen = n.userInfo;
                                posted = true;
                            }
                        });
    QProcess monitor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child gets a free port of its own, so it does not compete with a monitor or test using
    // the usual one.
    environment.insert(QStringLiteral("CORVANE_MONITOR_PORT"), QString::number(MonitorFixture::freePort()));
    monitor.setProcessEnvironment(environment);
    monitor.setProcessChannelMode(QProcess::ForwardedChannels);
    monitor.start(QStringLiteral(CORVANE_MONITOR_PROGRAM), {});
    ASSERT_TRUE(monitor.waitForStarted());
    // A started process has not yet taken its bus name. Quit is one-way and would not report that
    // nobody received it, so the test first waits until the name answers.
    ASSERT_TRUE(MonitorFixture::waitFor([] { return Kx::nameAnswers(mainName(), std::chrono::milliseconds(200)); }));
    ASSERT_TRUE(Kx::callOneWay(mainName(), kInterface, QStringLiteral("Quit"), {}));
    ASSERT_TRUE(monitor.waitForFinished(10000));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    // waitForFinished() does not run this thread's event loop, so the notification posted on
    // quitting may only be delivered during this wait.
    ASSERT_TRUE(MonitorFixture::waitFor([&] { return posted; }));
    EXPECT_EQ(seen.value(QStringLiteral("Current Mode")).toInt(), 0);
}

TEST(MonitorProgramTest, badArgumentExitsWithAMessage)
{
    QProcess monitor;
    monitor.start(QStringLiteral(CORVANE_MONITOR_PROGRAM), {QStringLiteral("--bogus")});
    ASSERT_TRUE(monitor.waitForFinished(10000));
    EXPECT_NE(monitor.exitCode(), 0);
    // The channels are not forwarded here, unlike in the test above, so the message can be read
    // from the child's error output.
    EXPECT_TRUE(monitor.readAllStandardError().contains("bogus"));
}

TEST_F(NetworkSessionTest, otherCallsOnTheCancelNameRunOnTheMainThread)
{
    startMonitor();
    bool quitOnMainThread = false;
    QObject::connect(mController.get(), &TransportMonitorController::terminateRequested, mController.get(),
                     [&] { quitOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread(); });
    auto feature = callAsync(cancelName(), "readFeature:wFtrNum:pdwFtrValue:",
                             {QVariant::fromValue(0x70737973u), QVariant::fromValue(ushort(11))});
    ASSERT_TRUE(waitFor([&] { return ready(feature); }));
    const Kx::BusReply reply = feature.get();
    ASSERT_TRUE(reply) << "refused on the cancel name: " << qPrintable(reply.errorString());
    // No handheld is connected, so this code shows that the call was accepted and carried out, not
    // refused for the name it came in on.
    EXPECT_EQ(reply.value<uint>(0), kSyncErrNoConnection);

    ASSERT_TRUE(Kx::callOneWay(cancelName(), kInterface, QStringLiteral("Quit"), {}));
    // Quit gives no reply, so the test waits for the signal it leads to.
    ASSERT_TRUE(waitFor([&] { return quitOnMainThread; }, std::chrono::seconds(5)));
}

TEST_F(NetworkSessionTest, listeningFollowsTheSettings)
{
    using C = TransportMonitorController;
    struct Case {
        const char *name;
        QVariantMap settings; // empty: no settings domain at all
        uint16_t ports;
    };
    // With no listen key at all, USB and Bluetooth are on. Once one is present, the missing ones
    // count as off, so "Listen on Network" alone gives only the network. "No Listen Connections"
    // overrides the others.
    const Case cases[] = {
        {"noDomain", {}, C::kListenUSB | C::kListenBluetooth},
        {"domainWithoutListenKeys", {{QStringLiteral("seconds for timeout"), 0}}, C::kListenUSB | C::kListenBluetooth},
        {"noListenConnections", {{QStringLiteral("No Listen Connections"), true}}, 0},
        {"onlyNetwork", {{QStringLiteral("Listen on Network"), true}}, C::kListenNetwork},
        {"bluetoothButNoListen",
         {{QStringLiteral("Listen on Bluetooth"), true}, {QStringLiteral("No Listen Connections"), true}}, 0},
        {"allOff",
         {{QStringLiteral("Listen on USB"), false}, {QStringLiteral("Listen on Bluetooth"), false},
          {QStringLiteral("Listen on Network"), false}},
         0},
    };
    for (const Case &c : cases) {
        Kx::UserDefaults domain(QStringLiteral("com.kestrix.corvane.palmos"));
        // Each case starts from an empty domain, and the cached defaults are reset after the
        // removal so that no value of the case before is still read.
        domain.removePersistentDomainForName(QStringLiteral("com.kestrix.corvane.palmos"));
        Kx::UserDefaults::resetStandardUserDefaults();
        if (!c.settings.isEmpty())
            writeSettings(c.settings);
        TransportMonitorController controller;
        controller.setNetworkPort(mPort);
        // The fixture's BlueZ, with a powered adapter.
        controller.setBluetoothBus(QDBusConnection::sessionBus());
        bool terminated = false;
        // Connected before either start-up stage, so a request to terminate is caught whichever
        // stage makes it.
        QObject::connect(&controller, &TransportMonitorController::terminateRequested, [&] { terminated = true; });
        ASSERT_TRUE(controller.awakeFromNib()) << c.name;
        controller.applicationDidFinishLaunching();
        EXPECT_EQ(controller.listenPorts(), c.ports) << c.name;
        EXPECT_EQ(terminated, c.ports == 0) << c.name << ": a monitor with nothing to listen on ends";
        EXPECT_EQ(controller.isListeningOnNetwork(), (c.ports & C::kListenNetwork) != 0) << c.name;
        if (!c.settings.isEmpty() && c.settings.contains(QStringLiteral("seconds for timeout")))
            EXPECT_EQ(controller.timeoutSeconds(), 0.0f) << "a present time-out replaces 15 even when 0";
        else
            EXPECT_EQ(controller.timeoutSeconds(), 15.0f) << c.name;
        // Shuts this controller down before the next case starts another with the same names and
        // port.
        controller.applicationShouldTerminate();
    }
}

TEST_F(NetworkSessionTest, quittingServesACallWaitingForTheMainThread)
{
    startMonitor();
    auto feature = callAsync(cancelName(), "readFeature:wFtrNum:pdwFtrValue:",
                             {QVariant::fromValue(0x70737973u), QVariant::fromValue(ushort(11))},
                             std::chrono::seconds(10));
    // The main thread is busy (not in its event loop) while the call
    // arrives, so the call waits for it on the cancel thread.
    QThread::msleep(300);
    mController->applicationShouldTerminate(); // must not wait on the cancel thread forever
    // The call's own time-out is 10 s and about 0.3 s of it has passed, so being ready within 5 s
    // means that quitting released the call and not that it timed out.
    ASSERT_EQ(feature.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Kx::BusReply reply = feature.get();
    // An error reply is accepted as well: the test requires that the caller is not left waiting,
    // and checks the code only if a result came back.
    if (reply) {
        EXPECT_EQ(reply.value<uint>(0), kSyncErrNoConnection);
    }
    mController.reset();
}
