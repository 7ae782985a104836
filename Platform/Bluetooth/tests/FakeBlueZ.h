#pragma once

// A stand-in for bluetoothd on the test's private bus: the profile manager,
// one adapter and one device, served from a thread of its own so that the
// code under test may call it synchronously from any thread.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace FakeBlueZ {

struct Registration {
    QString sender;
    QString path;
    QString uuid;
    QVariantMap options;
    quint16 channel() const { return options.value(QStringLiteral("Channel")).value<quint16>(); }
};

class Server
{
public:
    static constexpr const char *kAdapterPath = "/org/bluez/hci0";
    static constexpr const char *kDevicePath = "/org/bluez/hci0/dev_00_07_E0_00_00_01";

    // Connects, serves the objects and takes "org.bluez".
    Server();
    ~Server();

    bool isServing() const;
    QList<Registration> registrations() const;
    std::optional<Registration> registrationOn(quint16 channel) const;
    void refuseChannel(quint16 channel);
    void setPaired(bool paired);
    // Changes Powered and signals it as BlueZ does.
    void setPowered(bool powered);

    // Hands `descriptor` (a copy goes out) to the profile registered on
    // `channel` as NewConnection does; does not wait for the answer.
    bool openChannel(quint16 channel, int descriptor);
    // Stops serving "org.bluez".
    void vanish();

    struct State;

private:
    std::shared_ptr<State> d;
};

// Runs the event loop until `done` or the time-out.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace FakeBlueZ
