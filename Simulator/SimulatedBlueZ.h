#pragma once

// BlueZ as a handheld's desktop meets it, played on a bus of our own: the
// profile manager, one powered adapter and one paired device, served from
// a thread of its own so that the code it talks to may call it
// synchronously from any thread. handheld-sim plays it on the bus in
// DBUS_SYSTEM_BUS_ADDRESS; tests on their private session bus.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace HandheldSim {

struct BlueZRegistration {
    QString sender;
    QString path;
    QString uuid;
    QVariantMap options;
    quint16 channel() const { return options.value(QStringLiteral("Channel")).value<quint16>(); }
};

class SimulatedBlueZ
{
public:
    static constexpr const char *kAdapterPath = "/org/bluez/hci0";
    static constexpr const char *kDevicePath = "/org/bluez/hci0/dev_00_07_E0_00_00_01";

    // Connects to the bus, serves the objects and takes "org.bluez".
    explicit SimulatedBlueZ(QDBusConnection::BusType bus);
    ~SimulatedBlueZ();
    SimulatedBlueZ(const SimulatedBlueZ &) = delete;
    SimulatedBlueZ &operator=(const SimulatedBlueZ &) = delete;

    // False when the bus could not be reached or the name is taken.
    bool isServing() const;
    QList<BlueZRegistration> registrations() const;
    std::optional<BlueZRegistration> registrationOn(quint16 channel) const;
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

} // namespace HandheldSim
