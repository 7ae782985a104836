#pragma once

#include <QDBusArgument>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// A property of the tray item that `service` serves, read over the session
// bus as a panel reads it; invalid when the call fails.
QVariant trayItemProperty(const QString &service, const QString &name);

// The labels of the top level of the tray item's menu (separators as "-"),
// read as a panel reads them.
QStringList trayMenuLabels(const QString &service);

// A record read off the bus: marshalled, or as it was for a call the
// process answered itself.
template <typename T>
T fromBus(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        T result;
        value.value<QDBusArgument>() >> result;
        return result;
    }
    return value.value<T>();
}

} // namespace Kx::Test
