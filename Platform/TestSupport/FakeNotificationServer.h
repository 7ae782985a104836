#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>

namespace Kx::Test {

// Plays the desktop's notification service (org.freedesktop.Notifications)
// on the session bus, which for tests is privateSessionBus(): records each
// Notify and CloseNotification, and presses a notification's buttons or
// closes it as a user would. Serves on a thread of its own, so the calls a
// test's main thread blocks in are answered.
class FakeNotificationServer
{
public:
    struct Notification
    {
        quint32 id = 0;
        QString appName;
        quint32 replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label ...
        QVariantMap hints;
        int expireTimeout = -1;
    };

    // capabilities: what GetCapabilities answers ("actions", "body", ...).
    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer &) = delete;
    FakeNotificationServer &operator=(const FakeNotificationServer &) = delete;

    // Takes the service's name; false (errorString() says why) without a
    // bus or when another process owns it.
    bool start();
    void stop();
    QString errorString() const;

    QList<Notification> notifications() const;
    // Ids passed to CloseNotification, in order.
    QList<quint32> closeCalls() const;
    // Ids of the notifications still on screen.
    QList<quint32> openIds() const;

    // Waits, running the calling thread's events, until `count`
    // notifications (or close calls) have come; false when the time ran out.
    bool waitForNotifications(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForCloseCalls(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The user presses the button of `actionKey`: ActionInvoked, then
    // NotificationClosed (dismissed). False for an id not on screen.
    bool invokeAction(quint32 id, const QString &actionKey);
    // The user closes it without a button: NotificationClosed (dismissed).
    bool dismiss(quint32 id);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Kx::Test
