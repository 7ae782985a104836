#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace Kx::Test {

// Plays the panel's tray watcher (org.kde.StatusNotifierWatcher) on the
// session bus, which for tests is privateSessionBus(): takes the items'
// registrations and answers its properties, as a panel's watcher does.
// Serves on a thread of its own, so calls a test's main thread blocks in
// are answered.
class FakeStatusNotifierWatcher
{
public:
    FakeStatusNotifierWatcher();
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher &) = delete;
    FakeStatusNotifierWatcher &operator=(const FakeStatusNotifierWatcher &) = delete;

    // Takes the watcher's name; false (errorString() says why) without a
    // bus or when another process owns it.
    bool start();
    void stop();
    QString errorString() const;

    // The items registered whose name still has an owner on the bus, as
    // a watcher drops an item whose program went away or hid it.
    QStringList registeredItems() const;
    // Every RegisterStatusNotifierItem received, in order.
    QStringList registrations() const;

    // Waits, running the calling thread's events, until exactly `count`
    // items are registered; false when the time ran out.
    bool waitForItems(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Kx::Test
