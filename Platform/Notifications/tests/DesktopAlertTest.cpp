#include "DesktopAlert.h"
#include "NotificationNames.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusServer.h"
#include "BusValues.h"
#include "FakeNotificationServer.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using Kx::DesktopAlert;
using Kx::Test::FakeNotificationServer;
namespace N = Kx::Notifications;

namespace {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QStringList gLogged;
void recordLog(const QString &line)
{
    gLogged << line;
}

// Stands in for the menu-bar item's alert server: records what it is asked
// and answers when the test says so.
class FakeMenuBar
{
public:
    FakeMenuBar() : mServer(Kx::busNameFor(QLatin1String(N::kMenuBarAlertName))) {}

    bool start()
    {
        return mServer.serveOnOwnThread([this](const QDBusMessage &call) {
            QMutexLocker lock(&mMutex);
            if (call.member() == QLatin1String("ShowAlert"))
                mShown << Kx::plainMap(call.arguments().value(0));
            else if (call.member() == QLatin1String("CloseAlert"))
                mClosed << call.arguments().value(0).toString();
            return QDBusMessage();
        });
    }
    QList<QVariantMap> shown() const
    {
        QMutexLocker lock(&mMutex);
        return mShown;
    }
    QStringList closed() const
    {
        QMutexLocker lock(&mMutex);
        return mClosed;
    }
    void answer(const QString &identifier, int button)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(Kx::kObjectPath), Kx::interfaceForProtocol(QLatin1String(N::kMenuBarAlertProtocol)),
            QStringLiteral("AlertAnswered"));
        signal.setArguments({identifier, button});
        mServer.connection().send(signal);
    }

private:
    Kx::BusServer mServer;
    mutable QMutex mMutex;
    QList<QVariantMap> mShown;
    QStringList mClosed;
};

class DesktopAlertTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }
    void SetUp() override
    {
        gLogged.clear();
        DesktopAlert::setLogFunction(recordLog);
    }
    void TearDown() override { DesktopAlert::setLogFunction(nullptr); }
};

} // namespace

TEST_F(DesktopAlertTest, notifiesWithOneActionPerButtonAndAnswersTheChosenOne)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();

    DesktopAlert alert(QStringLiteral("Corvane for Palm OS"), QStringLiteral("You have not synchronized."),
                       {QStringLiteral("OK"), QStringLiteral("OK & Don't Remind")});
    alert.setIconName(QStringLiteral("dialog-information"));
    alert.setUrgency(DesktopAlert::Urgency::Critical);
    alert.setReplacesId(0);
    QSignalSpy answered(&alert, &DesktopAlert::answered);
    ASSERT_TRUE(alert.show());
    EXPECT_EQ(alert.route(), DesktopAlert::Route::Notification);

    ASSERT_EQ(server.notifications().size(), 1);
    const FakeNotificationServer::Notification n = server.notifications().first();
    EXPECT_EQ(n.id, alert.notificationId());
    EXPECT_EQ(n.summary, QStringLiteral("Corvane for Palm OS"));
    EXPECT_EQ(n.body, QStringLiteral("You have not synchronized."));
    EXPECT_EQ(n.icon, QStringLiteral("dialog-information"));
    EXPECT_EQ(n.actions, QStringList({QStringLiteral("default"), QStringLiteral("OK"), QStringLiteral("1"),
                                      QStringLiteral("OK & Don't Remind")}));
    EXPECT_EQ(n.hints.value(QStringLiteral("urgency")).toInt(), 2);
    EXPECT_EQ(n.expireTimeout, 0);
    EXPECT_TRUE(alert.isOpen());

    ASSERT_TRUE(server.invokeAction(n.id, QStringLiteral("1")));
    ASSERT_TRUE(waitUntil([&] { return answered.size() > 0; }));
    // The NotificationClosed after the action adds no second answer.
    QCoreApplication::processEvents();
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered.first().first().toString(), QStringLiteral("OK & Don't Remind"));
    EXPECT_EQ(alert.answerIndex(), 1);
    EXPECT_FALSE(alert.isOpen());

    DesktopAlert next(QStringLiteral("Corvane for Palm OS"), QStringLiteral("again"), {});
    next.setReplacesId(n.id);
    ASSERT_TRUE(next.show());
    ASSERT_EQ(server.notifications().size(), 2);
    EXPECT_EQ(server.notifications().last().replacesId, n.id);
    EXPECT_TRUE(server.notifications().last().actions.isEmpty());
}

TEST_F(DesktopAlertTest, escapesTheBodyOnlyForAServerThatReadsMarkup)
{
    const QString text = QStringLiteral("Conduit <Memo> & \"Notes\"");
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup);
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup)
            capabilities << QStringLiteral("body-markup");
        FakeNotificationServer server(capabilities);
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        DesktopAlert alert(QStringLiteral("Title <b>"), text, {QStringLiteral("OK")});
        ASSERT_TRUE(alert.show());
        ASSERT_EQ(server.notifications().size(), 1);
        EXPECT_EQ(server.notifications().first().body,
                  markup ? QStringLiteral("Conduit &lt;Memo&gt; &amp; &quot;Notes&quot;") : text);
        EXPECT_EQ(server.notifications().first().summary, QStringLiteral("Title <b>"));
        EXPECT_EQ(server.notifications().first().hints.value(QStringLiteral("urgency")).toInt(), 1);
    }
}

TEST_F(DesktopAlertTest, aDismissedOrClosedAlertAnswersClosedOnce)
{
    FakeNotificationServer server;
    ASSERT_TRUE(server.start());

    DesktopAlert dismissed(QStringLiteral("A"), QStringLiteral("a"), {QStringLiteral("OK")});
    QSignalSpy dismissedAnswers(&dismissed, &DesktopAlert::answered);
    ASSERT_TRUE(dismissed.show());
    ASSERT_TRUE(server.dismiss(dismissed.notificationId()));
    ASSERT_TRUE(waitUntil([&] { return dismissedAnswers.size() > 0; }));
    EXPECT_EQ(dismissed.answer(), QLatin1String(DesktopAlert::kClosed));
    EXPECT_EQ(dismissed.answerIndex(), -1);

    DesktopAlert closed(QStringLiteral("B"), QStringLiteral("b"), {QStringLiteral("OK")});
    QSignalSpy closedAnswers(&closed, &DesktopAlert::answered);
    ASSERT_TRUE(closed.show());
    closed.close();
    ASSERT_EQ(closedAnswers.size(), 1);
    EXPECT_EQ(closed.answer(), QLatin1String(DesktopAlert::kClosed));
    ASSERT_TRUE(server.waitForCloseCalls(1));
    EXPECT_EQ(server.closeCalls(), QList<quint32>{closed.notificationId()});
    // A button pressed in the meantime no longer counts.
    server.invokeAction(closed.notificationId(), QStringLiteral("default"));
    QCoreApplication::processEvents();
    EXPECT_EQ(closedAnswers.size(), 1);
    closed.close();
    EXPECT_EQ(closedAnswers.size(), 1);

    // An alert destroyed while open is taken off the screen too.
    {
        DesktopAlert gone(QStringLiteral("C"), QStringLiteral("c"), {QStringLiteral("OK")});
        ASSERT_TRUE(gone.show());
    }
    ASSERT_TRUE(server.waitForCloseCalls(2));
    EXPECT_TRUE(server.openIds().isEmpty());
}

TEST_F(DesktopAlertTest, theMenuBarStandsInForAServerWithoutActions)
{
    FakeNotificationServer server({QStringLiteral("body")});
    ASSERT_TRUE(server.start());
    FakeMenuBar menuBar;
    ASSERT_TRUE(menuBar.start());

    DesktopAlert alert(QStringLiteral("Corvane Monitor"), QStringLiteral("text <kept>"),
                       {QStringLiteral("OK"), QStringLiteral("Other")});
    QSignalSpy answered(&alert, &DesktopAlert::answered);
    ASSERT_TRUE(alert.show());
    EXPECT_EQ(alert.route(), DesktopAlert::Route::MenuBar);
    EXPECT_TRUE(server.notifications().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !menuBar.shown().isEmpty(); }));
    const QVariantMap shown = menuBar.shown().first();
    EXPECT_EQ(shown.value(QStringLiteral("Title")).toString(), QStringLiteral("Corvane Monitor"));
    EXPECT_EQ(shown.value(QStringLiteral("Text")).toString(), QStringLiteral("text <kept>"));
    EXPECT_EQ(shown.value(QStringLiteral("Buttons")).toStringList(),
              QStringList({QStringLiteral("OK"), QStringLiteral("Other")}));
    const QString identifier = shown.value(QStringLiteral("Identifier")).toString();
    ASSERT_FALSE(identifier.isEmpty());

    menuBar.answer(QStringLiteral("someone else's"), 0);
    menuBar.answer(identifier, 1);
    ASSERT_TRUE(waitUntil([&] { return answered.size() > 0; }));
    EXPECT_EQ(answered.size(), 1);
    EXPECT_EQ(alert.answer(), QStringLiteral("Other"));

    DesktopAlert closed(QStringLiteral("T"), QStringLiteral("t"), {QStringLiteral("OK")});
    ASSERT_TRUE(closed.show());
    ASSERT_TRUE(waitUntil([&] { return menuBar.shown().size() == 2; }));
    closed.close();
    ASSERT_TRUE(waitUntil([&] { return !menuBar.closed().isEmpty(); }));
    EXPECT_EQ(menuBar.closed().first(), menuBar.shown().last().value(QStringLiteral("Identifier")).toString());
}

TEST_F(DesktopAlertTest, withNeitherTheAlertGoesToTheDebugLogAndAnswersClosed)
{
    DesktopAlert alert(QStringLiteral("Corvane Monitor"), QStringLiteral("corrupt"), {QStringLiteral("OK")});
    QSignalSpy answered(&alert, &DesktopAlert::answered);
    EXPECT_FALSE(alert.show());
    EXPECT_EQ(alert.route(), DesktopAlert::Route::DebugLog);
    EXPECT_EQ(gLogged, QStringList{QStringLiteral("Corvane Monitor: corrupt")});
    ASSERT_TRUE(waitUntil([&] { return answered.size() > 0; }));
    EXPECT_EQ(alert.answer(), QLatin1String(DesktopAlert::kClosed));
}
