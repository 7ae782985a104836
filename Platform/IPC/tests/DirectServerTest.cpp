/*
 * Checks peer-to-peer D-Bus servers that listen on a socket file and can be announced through a
 * named bus server. The servers answer from the test's own thread, so blocking client calls go to
 * a second thread while this one pumps events. The handler answers with the peer name it was
 * given, which is how the tests tell connections apart. The fixture points the runtime folder at a
 * temporary one for the length of a test.
 */
#include "BusCall.h"
#include "BusServer.h"
#include "DirectConnection.h"
#include "DirectServer.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Kx;
using namespace std::chrono_literals;

namespace {

const QString kInterface = QStringLiteral("com.kestrix.corvane.TestProtocol");
const QString kName = QStringLiteral("com.kestrix.corvane.test.direct");

class DirectServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // A runtime folder of this test's own: tests running beside it
        // serve the same names.
        ASSERT_TRUE(mRuntime.isValid());
        // Kept so that TearDown can put it back: the variable belongs to the whole process and
        // outlasts this fixture.
        mPreviousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mRuntime.path()));
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", mPreviousRuntime); }

    QTemporaryDir mRuntime;
    QByteArray mPreviousRuntime;

    // Runs `work` on another thread while this thread's event loop serves.
    template <typename F>
    static auto whileServingHere(F work)
    {
        // The async policy forces a real thread. A deferred task would never report ready and the
        // loop below would not end.
        auto future = std::async(std::launch::async, work);
        while (future.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return future.get();
    }

    // Tells each caller the name it was served under.
    static DirectServer::Handler whoCalls()
    {
        return [](const QDBusMessage &call, const QString &peer) { return call.createReply(QVariantList{peer}); };
    }

    // Returns the peer name the server answered with or, on failure, an error text in its place;
    // callers tell the two apart by the "direct:" prefix.
    static QString askWho(const QString &address, const QString &connectionName)
    {
        QDBusConnection connection = connectDirect(address, connectionName);
        if (!connection.isConnected())
            return QStringLiteral("not connected");
        // The service name is empty because a peer connection has no bus daemon to route by name.
        const BusReply reply = callMember({}, kInterface, QStringLiteral("Who"), {}, 5s, connection);
        QDBusConnection::disconnectFromPeer(connectionName);
        return reply ? reply.value<QString>(0) : reply.errorString();
    }
};

TEST_F(DirectServerTest, announcedSocketServesEachPeerUnderANameOfItsOwn)
{
    BusServer named(kName);
    ASSERT_TRUE(named.serveOnCurrentThread([](const QDBusMessage &call) { return call.createReply(); }));
    DirectServer direct(kName);
    ASSERT_TRUE(direct.listen(whoCalls())) << direct.errorString().toStdString();
    ASSERT_TRUE(direct.announceOn(named.connection())) << direct.errorString().toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(direct.socketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The address is asked of the named server, which also answers from this thread, so the lookup
    // needs the event loop running.
    const QString address = whileServingHere([] { return directAddress(kName, 5s); });
    EXPECT_EQ(address, direct.address());
    const QString first = whileServingHere([&] { return askWho(address, QStringLiteral("first")); });
    const QString second = whileServingHere([&] { return askWho(address, QStringLiteral("second")); });
    EXPECT_TRUE(first.startsWith(QLatin1String("direct:"))) << first.toStdString();
    EXPECT_TRUE(second.startsWith(QLatin1String("direct:"))) << second.toStdString();
    EXPECT_NE(first, second);

    // Gone with its server: the announcement and the socket.
    direct.stop();
    EXPECT_FALSE(QFile::exists(direct.socketPath()));
    EXPECT_TRUE(whileServingHere([] { return directAddress(kName, 5s); }).isEmpty());
    EXPECT_FALSE(connectDirect(address, QStringLiteral("late")).isConnected());
}

TEST_F(DirectServerTest, staleSocketIsReplacedAndAnythingElseLeftAlone)
{
    // A server removes its socket some time after it stopped, on the bus
    // library's own thread: each step below uses a path no stopped server
    // of this test had.
    DirectServer probe(kName + QStringLiteral(".probe"));
    ASSERT_TRUE(probe.listen(whoCalls()));
    // The probe only reveals the folder that sockets are created in. The paths below are built
    // from it and the bus name.
    const QString folder = QFileInfo(probe.socketPath()).path();
    probe.stop();
    const QString path = folder + QLatin1Char('/') + kName;

    // A socket an ended run left behind: bound, closed, never removed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // Strictly less keeps room for the final zero byte, which the zeroed struct already holds
    // after the copied path.
    ASSERT_LT(size_t(encoded.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // bind() creates the file and close() leaves it there, so the path exists with nobody
    // accepting on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    DirectServer direct(kName);
    ASSERT_TRUE(direct.listen(whoCalls())) << direct.errorString().toStdString();
    EXPECT_TRUE(whileServingHere([&] { return askWho(direct.address(), QStringLiteral("after")); })
                    .startsWith(QLatin1String("direct:")));
    direct.stop();

    const QString otherName = kName + QStringLiteral(".other");
    QFile file(folder + QLatin1Char('/') + otherName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("user data");
    file.close();
    // A regular file at the socket path must make listen() fail with an error text, and its
    // contents must survive the attempt.
    DirectServer blocked(otherName);
    EXPECT_FALSE(blocked.listen(whoCalls()));
    EXPECT_FALSE(blocked.errorString().isEmpty());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("user data"));
}

} // namespace
