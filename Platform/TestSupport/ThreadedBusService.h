#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>
#include <memory>

namespace Kx::Test {

// A service a test plays on the session bus (for tests privateSessionBus()):
// one object path answered by `answer`, on a connection and a thread of its
// own, so calls a test's main thread blocks in are answered. The fakes of
// the desktop's services are built on it.
class ThreadedBusService
{
public:
    // Answers one call to the path; runs on the service's thread.
    using Answer = std::function<QDBusMessage(const QDBusMessage &call)>;

    ThreadedBusService(QString service, QString path, Answer answer);
    ~ThreadedBusService();
    ThreadedBusService(const ThreadedBusService &) = delete;
    ThreadedBusService &operator=(const ThreadedBusService &) = delete;

    // Takes the service's name; false (errorString() says why) without a
    // bus or when another process owns it.
    bool start();
    void stop();
    QString errorString() const;

    // The service's own connection (not connected before start()); for
    // its signals and for asking the bus about other names.
    QDBusConnection connection() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Kx::Test
