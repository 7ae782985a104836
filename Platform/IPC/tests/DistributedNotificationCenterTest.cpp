/*
 * Posts notifications through the session bus and checks who receives them, in what order and with
 * which contents. Several tests post and receive through the default center, while one has a
 * helper process post and another builds a center on a dead connection. Delivery needs the event
 * loop, so tests post first, then spin the loop until the expected count arrives. Where a callback
 * must stay silent, another observer that does receive shows that delivery has taken place.
 */
#include "DistributedNotificationCenter.h"
#include "NotificationObserver.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Kx;

namespace {

class NotificationTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }

    DistributedNotificationCenter *center() { return DistributedNotificationCenter::defaultCenter(); }
};

// Runs the event loop until `done` holds or the time is up.
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Collects what an observer's signal delivers.
QList<DistributedNotification> *collect(NotificationObserver &observer)
{
    // The list lives as long as the observer, whose destroyed signal deletes it, so the returned
    // pointer must not be used after that.
    auto *seen = new QList<DistributedNotification>;
    QObject::connect(&observer, &NotificationObserver::notified, &observer,
                     [seen](const DistributedNotification &n) { seen->append(n); });
    QObject::connect(&observer, &QObject::destroyed, [seen] { delete seen; });
    return seen;
}

const QString kUpdate = QStringLiteral("com.kestrix.corvane.monitor.updateNotification");

} // namespace

TEST_F(NotificationTest, reachesAnObserverInAnotherProcessWithinASecond)
{
    QList<DistributedNotification> received;
    // With no context object to end it, the observer is taken out by its id; the callback refers
    // to a local list, so this happens before the test returns.
    const int id = center()->addObserver(nullptr, kUpdate, QString(),
                                         [&](const DistributedNotification &n) { received.append(n); });

    QProcess poster;
    poster.start(QStringLiteral(IPC_TEST_PEER), {QStringLiteral("post"), kUpdate, QStringLiteral("monitor-x")});
    // The poster is gone before this thread runs its event loop, so the notification must have
    // left that process before its exit. Exit code 0 means that postNotification() returned true
    // there.
    ASSERT_TRUE(poster.waitForFinished(5000));
    ASSERT_EQ(poster.exitCode(), 0) << poster.readAllStandardError().toStdString();

    waitUntil([&] { return !received.isEmpty(); }, 1000);
    ASSERT_EQ(received.size(), 1);
    const DistributedNotification &n = received.first();
    EXPECT_EQ(n.name, kUpdate);
    EXPECT_EQ(n.object, QStringLiteral("monitor-x"));
    EXPECT_EQ(n.userInfo.value(QStringLiteral("Connected")), QVariant(true));
    EXPECT_EQ(n.userInfo.value(QStringLiteral("Current Mode")), QVariant(2));
    EXPECT_EQ(n.userInfo.value(QStringLiteral("data")), QVariant(QByteArray("\x00\x01\xff", 3)));
    // The nested map must arrive as a plain QVariantMap, not as the QDBusArgument in which Qt
    // hands over nested containers.
    const QVariantMap nested{{QStringLiteral("list"), QVariantList{1, QStringLiteral("two")}}};
    EXPECT_EQ(n.userInfo.value(QStringLiteral("nested")), QVariant(nested));
    center()->removeObserver(id);
}

TEST_F(NotificationTest, observersSelectByNameAndObject)
{
    NotificationObserver anyObject(kUpdate);
    NotificationObserver oneObject(kUpdate, QStringLiteral("A"));
    NotificationObserver otherName(QStringLiteral("ConduitUpdated"));
    const auto *any = collect(anyObject);
    const auto *one = collect(oneObject);
    const auto *other = collect(otherName);

    // B goes first: if oneObject let it through, its first entry would be B and not A. Expected
    // counts are two for anyObject, one for oneObject and none for otherName.
    ASSERT_TRUE(center()->postNotification(kUpdate, QStringLiteral("B"), {{QStringLiteral("Connected"), false}}));
    ASSERT_TRUE(center()->postNotification(kUpdate, QStringLiteral("A")));
    ASSERT_TRUE(waitUntil([&] { return any->size() == 2 && one->size() == 1; }));
    EXPECT_EQ(one->at(0).object, QStringLiteral("A"));
    EXPECT_EQ(any->at(0).userInfo, (QVariantMap{{QStringLiteral("Connected"), false}}));
    EXPECT_EQ(other->size(), 0);
}

TEST_F(NotificationTest, notificationsOfOneSenderArriveInOrder)
{
    QStringList seen;
    const int id = center()->addObserver(nullptr, kUpdate, QString(),
                                         [&](const DistributedNotification &n) { seen.append(n.object); });
    QStringList sent;
    for (int i = 0; i < 20; ++i) {
        // Each object carries its index, "0" to "19", so a swapped notification shows as a
        // difference between the lists.
        sent.append(QString::number(i));
        ASSERT_TRUE(center()->postNotification(kUpdate, sent.last()));
    }
    ASSERT_TRUE(waitUntil([&] { return seen.size() == sent.size(); }));
    EXPECT_EQ(seen, sent);
    center()->removeObserver(id);
}

TEST_F(NotificationTest, observerEndsWithItsContext)
{
    int calls = 0;
    auto context = std::make_unique<QObject>();
    center()->addObserver(context.get(), kUpdate, QString(), [&](const DistributedNotification &) { ++calls; });
    NotificationObserver witness(kUpdate);
    const auto *delivered = collect(witness);

    // The context dies before the post. Once the witness has its copy, an unchanged count shows
    // that the callback left with its context.
    context.reset();
    ASSERT_TRUE(center()->postNotification(kUpdate));
    ASSERT_TRUE(waitUntil([&] { return delivered->size() == 1; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(NotificationTest, valuesTheBusCannotCarryAreRefused)
{
    EXPECT_FALSE(center()->postNotification(kUpdate, QString(),
                                            {{QStringLiteral("when"), QDateTime::currentDateTimeUtc()}}));
    EXPECT_FALSE(center()->postNotification(QString()));
}

TEST(DistributedNotificationCenter, withoutABusNothingHappensAndNothingBreaks)
{
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nobus"));
    {
        // The block ends the center before the connection it uses is dropped by name below.
        DistributedNotificationCenter center(none);
        EXPECT_FALSE(center.isAvailable());
        int calls = 0;
        const int id = center.addObserver(nullptr, kUpdate, QString(), [&](const DistributedNotification &) { ++calls; });
        EXPECT_FALSE(center.postNotification(kUpdate, QStringLiteral("x"), {{QStringLiteral("k"), 1}}));
        center.removeObserver(id);
        EXPECT_EQ(calls, 0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
}
