/*
 * Plays a small BlueZ on a D-Bus connection of its own. Four QObjects living on a worker thread
 * answer the calls of clients, and SimulatedBlueZ steers them from the caller's thread; both sides
 * meet in State, whose lock guards the registrations, the refused channels and the two flags
 * clients can read. A client registers a profile on a channel, and openChannel later looks that up
 * to call the client back. The objects are served before the bus name is taken, and the name is
 * given up first on the way down.
 */
#include "SimulatedBlueZ.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusObjectPath>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <atomic>
#include <optional>
#include <vector>

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

namespace HandheldSim {

namespace {
std::atomic<int> gConnectionCount{0};
} // namespace

// The served objects hold plain references to this, so they must not outlive it. The serving flag
// stays outside the lock, as those objects do not look at it.
struct SimulatedBlueZ::State {
    // QtDBus keeps connections by name, so the counter gives each instance in the process a
    // connection of its own, simulated-bluez-1 for the first.
    QString connectionName = QStringLiteral("simulated-bluez-%1").arg(++gConnectionCount);
    QThread thread;
    mutable QMutex lock;
    QList<BlueZRegistration> registrations;
    QSet<quint16> refused;
    bool paired = true;
    bool powered = true;
    bool serving = false;
    std::vector<std::unique_ptr<QObject>> objects;
};

} // namespace HandheldSim

namespace {

class ProfileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.ProfileManager1")
public:
    explicit ProfileManager(HandheldSim::SimulatedBlueZ::State &state) : state(state) {}
    HandheldSim::SimulatedBlueZ::State &state;

public slots:
    void RegisterProfile(const QDBusObjectPath &profile, const QString &uuid, const QVariantMap &options)
    {
        QMutexLocker guard(&state.lock);
        // A missing Channel option reads as 0, so two registrations without one collide like any
        // other pair on the same channel.
        const quint16 channel = options.value(QStringLiteral("Channel")).value<quint16>();
        bool taken = state.refused.contains(channel);
        for (const HandheldSim::BlueZRegistration &r : state.registrations)
            taken = taken || r.channel() == channel;
        if (taken) {
            sendErrorReply(QStringLiteral("org.bluez.Error.NotPermitted"), QStringLiteral("channel taken"));
            return;
        }
        state.registrations.append({message().service(), profile.path(), uuid, options});
    }
    void UnregisterProfile(const QDBusObjectPath &profile)
    {
        QMutexLocker guard(&state.lock);
        for (qsizetype i = 0; i < state.registrations.size(); ++i) {
            // The sender must match as well as the path, since two clients may use the same path
            // and neither may remove the other's profile.
            if (state.registrations[i].path == profile.path() && state.registrations[i].sender == message().service()) {
                state.registrations.removeAt(i);
                return;
            }
        }
        sendErrorReply(QStringLiteral("org.bluez.Error.DoesNotExist"), QStringLiteral("no such profile"));
    }
};

class Adapter : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Adapter1")
    Q_PROPERTY(bool Powered READ powered)
public:
    explicit Adapter(HandheldSim::SimulatedBlueZ::State &state) : state(state) {}
    bool powered() const
    {
        QMutexLocker guard(&state.lock);
        return state.powered;
    }
    HandheldSim::SimulatedBlueZ::State &state;
};

class Device : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Device1")
    Q_PROPERTY(bool Paired READ paired)
public:
    explicit Device(HandheldSim::SimulatedBlueZ::State &state) : state(state) {}
    bool paired() const
    {
        QMutexLocker guard(&state.lock);
        return state.paired;
    }
    HandheldSim::SimulatedBlueZ::State &state;
};

class ObjectManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.ObjectManager")
public:
    explicit ObjectManager(HandheldSim::SimulatedBlueZ::State &state) : state(state) {}
    HandheldSim::SimulatedBlueZ::State &state;

public slots:
    ManagedObjects GetManagedObjects()
    {
        QMutexLocker guard(&state.lock);
        ManagedObjects objects;
        objects[QDBusObjectPath(QString::fromLatin1(HandheldSim::SimulatedBlueZ::kAdapterPath))]
               [QStringLiteral("org.bluez.Adapter1")] = {{QStringLiteral("Powered"), state.powered}};
        objects[QDBusObjectPath(QString::fromLatin1(HandheldSim::SimulatedBlueZ::kDevicePath))]
               [QStringLiteral("org.bluez.Device1")] = {{QStringLiteral("Paired"), state.paired}};
        return objects;
    }
};

} // namespace

namespace HandheldSim {

SimulatedBlueZ::SimulatedBlueZ(QDBusConnection::BusType busType) : d(std::make_shared<State>())
{
    // QtDBus can only marshal the nested maps that GetManagedObjects returns once their types are
    // registered.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    QDBusConnection bus = QDBusConnection::connectToBus(busType, d->connectionName);
    if (!bus.isConnected())
        return;
    d->thread.start();
    const auto serve = [&](std::unique_ptr<QObject> object, const char *path, QDBusConnection::RegisterOptions options) {
        // Moved before it is registered, so that calls from the bus run on the worker thread even
        // while the caller's thread is blocked waiting for an answer.
        object->moveToThread(&d->thread);
        const bool ok = bus.registerObject(QLatin1String(path), object.get(), options);
        d->objects.push_back(std::move(object));
        return ok;
    };
    // The chain stops at the first path that fails, and the name is then not requested. Taking it
    // last means a client that sees org.bluez appear finds all four objects in place.
    const bool ok = serve(std::make_unique<ProfileManager>(*d), "/org/bluez", QDBusConnection::ExportAllSlots) &&
                    serve(std::make_unique<ObjectManager>(*d), "/", QDBusConnection::ExportAllSlots) &&
                    serve(std::make_unique<Adapter>(*d), kAdapterPath, QDBusConnection::ExportAllProperties) &&
                    serve(std::make_unique<Device>(*d), kDevicePath, QDBusConnection::ExportAllProperties);
    d->serving = ok && bus.registerService(QStringLiteral("org.bluez"));
}

SimulatedBlueZ::~SimulatedBlueZ()
{
    vanish();
    QDBusConnection bus(d->connectionName);
    for (const char *path : {"/org/bluez", "/", kAdapterPath, kDevicePath})
        bus.unregisterObject(QLatin1String(path));
    // The thread must have stopped before the objects that live on it are deleted from this one.
    d->thread.quit();
    d->thread.wait();
    d->objects.clear();
    QDBusConnection::disconnectFromBus(d->connectionName);
}

bool SimulatedBlueZ::isServing() const
{
    return d->serving;
}

QList<BlueZRegistration> SimulatedBlueZ::registrations() const
{
    QMutexLocker guard(&d->lock);
    return d->registrations;
}

std::optional<BlueZRegistration> SimulatedBlueZ::registrationOn(quint16 channel) const
{
    // The call to registrations() takes the lock itself and returns a copy; the mutex is not
    // recursive, so this must not run with the lock held.
    for (const BlueZRegistration &r : registrations()) {
        if (r.channel() == channel)
            return r;
    }
    return std::nullopt;
}

// Affects later registrations only; one already on the channel stays.
void SimulatedBlueZ::refuseChannel(quint16 channel)
{
    QMutexLocker guard(&d->lock);
    d->refused.insert(channel);
}

void SimulatedBlueZ::setPaired(bool paired)
{
    QMutexLocker guard(&d->lock);
    d->paired = paired;
}

void SimulatedBlueZ::setPowered(bool powered)
{
    {
        // The flag changes before the signal goes out, so a client that reads Powered on receiving
        // it gets the new value; the lock is not held while sending.
        QMutexLocker guard(&d->lock);
        d->powered = powered;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kAdapterPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.bluez.Adapter1") << QVariantMap{{QStringLiteral("Powered"), powered}}
           << QStringList();
    QDBusConnection(d->connectionName).send(signal);
}

bool SimulatedBlueZ::openChannel(quint16 channel, int descriptor)
{
    const std::optional<BlueZRegistration> registration = registrationOn(channel);
    if (!registration)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(registration->sender, registration->path,
                                                       QStringLiteral("org.bluez.Profile1"),
                                                       QStringLiteral("NewConnection"));
    // QDBusUnixFileDescriptor duplicates the descriptor, so the caller still owns its own and has
    // to close it.
    call << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kDevicePath)))
         << QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)) << QVariantMap();
    QDBusConnection(d->connectionName).asyncCall(call);
    return true;
}

void SimulatedBlueZ::vanish()
{
    // Makes a second call harmless, such as the destructor's after a test has already called this.
    if (!d->serving)
        return;
    QDBusConnection(d->connectionName).unregisterService(QStringLiteral("org.bluez"));
    d->serving = false;
}

} // namespace HandheldSim

#include "SimulatedBlueZ.moc"
