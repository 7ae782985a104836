/*
 * Tests serving and calling objects over a private session bus, mostly with server and caller in
 * one process. callMember() blocks its thread, so another thread must answer: either the server
 * runs on its own, or the call moves to a helper thread while the test thread runs its event loop.
 * Several handlers record the thread they ran on, which the tests compare with the one expected.
 * One test starts a second process to see what a caller is told when the callee dies.
 */
#include "BusCall.h"
#include "BusNames.h"
#include "BusServer.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <future>
#include <thread>

using namespace Kx;
using namespace std::chrono_literals;

namespace {

const QString kInterface = QStringLiteral("com.kestrix.corvane.TestProtocol");

// A served object the way interface authors write one: the interface in its
// class information, one slot per member, out arguments as references.
class RecordAdaptor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrix.corvane.TestProtocol")

public:
    // Set by the slot; the tests read it only after the reply has arrived.
    QThread *servedOn = nullptr;

public Q_SLOTS:
    // The return value becomes the first reply argument and the two non-const references the
    // second and third, while the const reference is an input. Handle 7 with info gives 0, body-7
    // and info!.
    uint ReadRecordByIndexDataOutRecordInfo(uint handle, const QByteArray &recordInfo, QByteArray &outData,
                                            QByteArray &outRecordInfo)
    {
        servedOn = QThread::currentThread();
        outData = QByteArray("body-") + QByteArray::number(handle);
        outRecordInfo = recordInfo;
        outRecordInfo.append('!');
        return 0;
    }
};

class BusServerTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a bus.
    void SetUp() override { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }

    // Runs `work` on another thread and this thread's event loop meanwhile,
    // so objects served here can answer it.
    template <typename F>
    auto whileServingHere(F work)
    {
        // The launch policy matters: a deferred task would never report ready and the loop would
        // not end. The wait of 0 ms only polls, which leaves this thread's time to the event loop.
        auto future = std::async(std::launch::async, work);
        while (future.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Also rethrows here, on the test thread, an exception that the work ended with.
        return future.get();
    }

    // Members other than the three named ones get their arguments back, and so does Sleep once it
    // has blocked the serving thread for the milliseconds in its first argument. servedOn is
    // atomic because the handler may run on another thread than the test; the pointer must stay
    // valid as long as the handler can be called.
    static BusServer::Handler echo(std::atomic<QThread *> *servedOn = nullptr)
    {
        return [servedOn](const QDBusMessage &call) {
            if (servedOn)
                *servedOn = QThread::currentThread();
            if (call.member() == QLatin1String("Fail"))
                return call.createErrorReply(QStringLiteral("com.kestrix.corvane.Error.Test"), QStringLiteral("asked to"));
            if (call.member() == QLatin1String("Throw"))
                throw std::runtime_error("handler broke");
            if (call.member() == QLatin1String("Sleep"))
                QThread::msleep(call.arguments().value(0).toUInt());
            return call.createReply(call.arguments());
        };
    }
};

} // namespace

TEST_F(BusServerTest, escapedLoginNameRegistersOnTheBus)
{
    const QString name = busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"), QStringLiteral("john.1x"));
    BusServer server(name);
    ASSERT_TRUE(server.serveOnOwnThread(echo())) << server.errorString().toStdString();
    // The daemon itself must have accepted the escaped name,
    // com.kestrix.corvane.monitor-john_2E1x, not just the local validity check.
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value());
    EXPECT_TRUE(nameAnswers(name, 500ms));
}

TEST_F(BusServerTest, ownThreadAnswersWhileTheMainThreadWaits)
{
    std::atomic<QThread *> servedOn = nullptr;
    BusServer server(QStringLiteral("com.kestrix.corvane.test.ownthread"));
    ASSERT_TRUE(server.serveOnOwnThread(echo(&servedOn))) << server.errorString().toStdString();
    // This thread blocks inside the call; only the server's thread can answer.
    const BusReply reply =
        callMember(server.busName(), kInterface, QStringLiteral("Echo"), {42u, QStringLiteral("x")}, 2s);
    ASSERT_TRUE(reply.isOk()) << reply.errorString().toStdString();
    EXPECT_EQ(reply.value<uint>(0), 42u);
    EXPECT_EQ(reply.value<QString>(1), QStringLiteral("x"));
    EXPECT_EQ(servedOn.load(), server.thread());
    EXPECT_NE(servedOn.load(), QThread::currentThread());
}

TEST_F(BusServerTest, adaptorOnItsOwnThreadFillsOutArguments)
{
    RecordAdaptor *adaptor = nullptr;
    BusServer server(QStringLiteral("com.kestrix.corvane.test.adaptor"));
    ASSERT_TRUE(server.serveOnOwnThread([&] {
        // Ownership leaves with the return value, so the test keeps a raw pointer and uses it only
        // while the server is still there.
        auto made = std::make_unique<RecordAdaptor>();
        adaptor = made.get();
        return made;
    })) << server.errorString().toStdString();
    const BusReply reply = callMember(server.busName(), kInterface, QStringLiteral("ReadRecordByIndexDataOutRecordInfo"),
                                      {7u, QByteArray("info")}, 2s);
    ASSERT_TRUE(reply.isOk()) << reply.errorString().toStdString();
    ASSERT_EQ(reply.count(), 3);
    EXPECT_EQ(reply.value<uint>(0), 0u);
    EXPECT_EQ(reply.value<QByteArray>(1), QByteArray("body-7"));
    EXPECT_EQ(reply.value<QByteArray>(2), QByteArray("info!"));
    EXPECT_EQ(adaptor->servedOn, server.thread());
}

TEST_F(BusServerTest, currentThreadServesFromItsEventLoop)
{
    RecordAdaptor adaptor;
    BusServer server(QStringLiteral("com.kestrix.corvane.test.main"));
    ASSERT_TRUE(server.serveOnCurrentThread(&adaptor)) << server.errorString().toStdString();
    // A process may serve several names from one thread, each at "/".
    BusServer second(QStringLiteral("com.kestrix.corvane.test.main2"));
    ASSERT_TRUE(second.serveOnCurrentThread(echo())) << second.errorString().toStdString();

    // A direct call would block the only thread able to answer it and end in a time-out.
    const BusReply reply = whileServingHere([&] {
        return callMember(server.busName(), kInterface, QStringLiteral("ReadRecordByIndexDataOutRecordInfo"),
                          {1u, QByteArray()}, 2s);
    });
    ASSERT_TRUE(reply.isOk()) << reply.errorString().toStdString();
    EXPECT_EQ(reply.value<QByteArray>(1), QByteArray("body-1"));
    EXPECT_EQ(adaptor.servedOn, QThread::currentThread());
    const BusReply echoed = whileServingHere(
        [&] { return callMember(second.busName(), kInterface, QStringLiteral("Echo"), {QStringLiteral("b")}, 2s); });
    EXPECT_EQ(echoed.value<QString>(0), QStringLiteral("b")) << echoed.errorString().toStdString();
}

TEST_F(BusServerTest, objectOfAnotherThreadIsRefused)
{
    QThread other;
    RecordAdaptor adaptor;
    // The other thread is never started: belonging to it is enough for the refusal. The adaptor is
    // declared after the thread and so is destroyed before it.
    adaptor.moveToThread(&other);
    BusServer server(QStringLiteral("com.kestrix.corvane.test.elsewhere"));
    EXPECT_FALSE(server.serveOnCurrentThread(&adaptor));
    EXPECT_EQ(server.error(), BusServerError::NoObject);
}

TEST_F(BusServerTest, livenessReflectsWhetherTheServingThreadIsFree)
{
    BusServer onMain(QStringLiteral("com.kestrix.corvane.test.busy"));
    ASSERT_TRUE(onMain.serveOnCurrentThread(echo()));
    BusServer onOwn(QStringLiteral("com.kestrix.corvane.test.free"));
    ASSERT_TRUE(onOwn.serveOnOwnThread(echo()));

    // This thread is blocked in the checks: the name it serves cannot answer.
    EXPECT_FALSE(nameAnswers(onMain.busName(), 300ms));
    EXPECT_TRUE(nameAnswers(onOwn.busName(), 300ms));
    // The same name answers once this thread runs its event loop, so the failure above came from a
    // blocked thread and not from a missing name.
    EXPECT_TRUE(whileServingHere([&] { return nameAnswers(onMain.busName(), 2s); }));
    EXPECT_FALSE(nameAnswers(QStringLiteral("com.kestrix.corvane.test.nobody"), 300ms));
}

TEST_F(BusServerTest, takenNameIsRefusedAndFreedOnStop)
{
    const QString name = QStringLiteral("com.kestrix.corvane.test.taken");
    auto first = std::make_unique<BusServer>(name);
    ASSERT_TRUE(first->serveOnOwnThread(echo()));
    BusServer second(name);
    EXPECT_FALSE(second.serveOnOwnThread(echo()));
    EXPECT_EQ(second.error(), BusServerError::NameTaken);
    EXPECT_FALSE(second.isServing());

    first.reset();
    EXPECT_FALSE(nameAnswers(name, 300ms));
    // The refused server is used again: a failed attempt must leave it able to serve once the name
    // is free.
    EXPECT_TRUE(second.serveOnOwnThread(echo())) << second.errorString().toStdString();
    EXPECT_TRUE(nameAnswers(name, 500ms));
}

TEST_F(BusServerTest, invalidNameIsRefused)
{
    // The spaces and the missing dot each break the bus's rules for names.
    BusServer server(QStringLiteral("not a name"));
    EXPECT_FALSE(server.serveOnOwnThread(echo()));
    EXPECT_EQ(server.error(), BusServerError::InvalidName);
}

TEST_F(BusServerTest, callErrorsAreToldApart)
{
    BusServer server(QStringLiteral("com.kestrix.corvane.test.errors"));
    ASSERT_TRUE(server.serveOnOwnThread(echo()));

    const BusReply missing = callMember(QStringLiteral("com.kestrix.corvane.test.nobody"), kInterface,
                                        QStringLiteral("Echo"), {}, 1s);
    EXPECT_EQ(missing.error(), BusCallError::NoSuchName) << missing.errorString().toStdString();

    // The handler sleeps for 600 ms and the caller gives up after 100 ms. The server's thread then
    // stays busy for about 500 ms more, so the next call needs its longer limit of 1 s to get an
    // answer.
    const BusReply slow = callMember(server.busName(), kInterface, QStringLiteral("Sleep"), {600u}, 100ms);
    EXPECT_EQ(slow.error(), BusCallError::TimedOut) << slow.errorString().toStdString();

    const BusReply failed = callMember(server.busName(), kInterface, QStringLiteral("Fail"), {}, 1s);
    EXPECT_EQ(failed.error(), BusCallError::RemoteError);
    EXPECT_EQ(failed.errorName(), QStringLiteral("com.kestrix.corvane.Error.Test"));

    // An exception in the handler reaches the caller as an error, not as a
    // crash of the serving process.
    const BusReply thrown = callMember(server.busName(), kInterface, QStringLiteral("Throw"), {}, 1s);
    EXPECT_EQ(thrown.error(), BusCallError::RemoteError);
    EXPECT_EQ(thrown.errorName(), QStringLiteral("com.kestrix.corvane.Error.Failed"));
    EXPECT_EQ(thrown.errorMessage(), QStringLiteral("handler broke"));
    // The serving thread must have survived the exception and still take calls.
    EXPECT_TRUE(nameAnswers(server.busName(), 1s));

    // Refused for the form of the name, unlike the first call, whose well-formed name merely has
    // no owner.
    const BusReply invalid = callMember(QStringLiteral("no name"), kInterface, QStringLiteral("Echo"), {}, 1s);
    EXPECT_EQ(invalid.error(), BusCallError::InvalidCall);

    // No bus listens at this path, while the server above is still running on the real one: the
    // error must come from the connection passed in.
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("nobus"));
    EXPECT_EQ(callMember(server.busName(), kInterface, QStringLiteral("Echo"), {}, 1s, none).error(),
              BusCallError::NoBus);
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}

TEST_F(BusServerTest, waitingForTheCalleeHasNoTimeOut)
{
    BusServer server(QStringLiteral("com.kestrix.corvane.test.patient"));
    ASSERT_TRUE(server.serveOnOwnThread(echo()));
    // An answer after 300 ms would be missed if kWaitForCallee were passed on as a limit of zero
    // or a few milliseconds.
    const BusReply reply = callMember(server.busName(), kInterface, QStringLiteral("Sleep"), {300u}, kWaitForCallee);
    EXPECT_TRUE(reply.isOk()) << reply.errorString().toStdString();
}

TEST_F(BusServerTest, oneWayCallsExpectNoReply)
{
    // Declared before the server, whose handler refers to it, so that it outlives that handler. It
    // can be set only once: a second call reaching the handler would make set_value() throw.
    std::promise<bool> replyRequired;
    BusServer server(QStringLiteral("com.kestrix.corvane.test.oneway"));
    ASSERT_TRUE(server.serveOnOwnThread([&](const QDBusMessage &call) {
        replyRequired.set_value(call.isReplyRequired());
        return QDBusMessage();
    }));
    ASSERT_TRUE(callOneWay(server.busName(), kInterface, QStringLiteral("CancelSync"), {}));
    auto answer = replyRequired.get_future();
    // The wait is bounded so that a lost call fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_FALSE(callOneWay(QStringLiteral("bad name"), kInterface, QStringLiteral("CancelSync"), {}));
}

TEST_F(BusServerTest, calleeThatDiesIsReportedAsGone)
{
    const QString name = QStringLiteral("com.kestrix.corvane.test.peer");
    QProcess peer;
    peer.start(QStringLiteral(IPC_TEST_PEER), {QStringLiteral("serve"), name});
    // Waiting for the peer's ready line keeps the first call from racing the start of the process.
    ASSERT_TRUE(peer.waitForReadyRead(5000)) << peer.readAllStandardError().toStdString();
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("ready"));

    const BusReply echoed = callMember(name, kInterface, QStringLiteral("Echo"), {QStringLiteral("hi")}, 2s);
    EXPECT_EQ(echoed.value<QString>(0), QStringLiteral("hi")) << echoed.errorString().toStdString();

    QElapsedTimer timer;
    timer.start();
    // The call is made without a time limit, so the loss of the peer has to end it. The check
    // below 5 s would also catch a call that ended only through QtDBus's default time-out of 25 s.
    const BusReply died = callMember(name, kInterface, QStringLiteral("Die"), {}, kWaitForCallee);
    EXPECT_EQ(died.error(), BusCallError::CalleeGone) << died.errorString().toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
    // Gives the child time to finish before the QProcess is destroyed, which would kill one that
    // is still running.
    peer.waitForFinished(2000);
}

#include "BusServerTest.moc"
