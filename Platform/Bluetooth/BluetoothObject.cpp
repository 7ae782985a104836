/*
 * Offers a serial port service to BlueZ over D-Bus and carries the bytes of one RFCOMM channel
 * between a device and the controller. Publishing the record registers a profile object, on which
 * BlueZ later delivers each new connection as a file descriptor. The connection goes through a row
 * of checks and, if accepted, becomes the single open channel, whose data and closing are passed
 * to the controller. Incoming channels are refused until notification is registered. Writes belong
 * on this object's thread; other threads hand theirs over and wait for the result.
 */
#include "BluetoothObject.h"

#include "BluetoothProfile.h"
#include "RFCOMMChannel.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <unistd.h>

namespace Kx {

namespace {

const QString kBlueZService = QStringLiteral("org.bluez");
const QString kProfileManagerInterface = QStringLiteral("org.bluez.ProfileManager1");
const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
constexpr int kBlueZCallTimeoutMs = 10000;
// A write waits this long for the Bluetooth thread to take it.
constexpr auto kWriteHandOverTimeout = std::chrono::seconds(60);

} // namespace

BluetoothObject::BluetoothObject(const QDBusConnection &bus, Logging logging, QObject *parent)
    : QObject(parent), mBus(bus), mLogging(std::move(logging))
{
}

// An open channel is closed without word to the controller, because releaseBluetoothChannel cuts
// the signal connections first.
BluetoothObject::~BluetoothObject()
{
    releaseBluetoothChannel();
    if (mNonCompliantProfile)
        mBus.unregisterObject(mNonCompliantProfile->path());
    if (mProfile)
        mBus.unregisterObject(mProfile->path());
}

void BluetoothObject::log(const QString &line) const
{
    if (mLogging.line)
        mLogging.line(line);
}

// Sets only the number that incoming channels are compared with; a profile already registered
// keeps its own channel.
void BluetoothObject::setServerChannelID(uint8_t channelID)
{
    log(QStringLiteral("setServerChannelID: %1").arg(channelID));
    mServerChannelID = channelID;
}

bool BluetoothObject::registerProfile(BluetoothProfile *profile, const SerialPortRecord &record)
{
    // The object must be on the bus before BlueZ learns of its path, since BlueZ calls its methods
    // there.
    if (!mBus.registerObject(profile->path(), profile, QDBusConnection::ExportAllSlots)) {
        log(QStringLiteral("cannot register the Bluetooth profile object %1").arg(profile->path()));
        return false;
    }
    QVariantMap options;
    options.insert(QStringLiteral("Role"), QStringLiteral("server"));
    // D-Bus values are typed, and BlueZ expects the channel as a 16-bit number; the plain uint8_t
    // would travel as a byte.
    options.insert(QStringLiteral("Channel"), QVariant::fromValue<quint16>(profile->channelID()));
    options.insert(QStringLiteral("RequireAuthentication"), true);
    if (!record.name.isEmpty())
        options.insert(QStringLiteral("Name"), record.name);
    QDBusMessage call = QDBusMessage::createMethodCall(kBlueZService, QStringLiteral("/org/bluez"),
                                                       kProfileManagerInterface, QStringLiteral("RegisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(profile->path())) << record.uuid << options;
    const QDBusMessage reply = mBus.call(call, QDBus::Block, kBlueZCallTimeoutMs);
    // A timeout ends here as well as a refusal. The object is taken off the bus again, which
    // leaves the path free for another attempt.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        log(QStringLiteral("RegisterProfile on channel %1 refused: %2 %3")
                .arg(profile->channelID())
                .arg(reply.errorName(), reply.errorMessage()));
        mBus.unregisterObject(profile->path());
        return false;
    }
    return true;
}

// Resets the caller's pointer, so a second call does nothing. BlueZ's answer is not looked at: the
// object goes even when BlueZ has stopped running.
void BluetoothObject::unregisterProfile(std::unique_ptr<BluetoothProfile> &profile)
{
    if (!profile)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kBlueZService, QStringLiteral("/org/bluez"),
                                                       kProfileManagerInterface, QStringLiteral("UnregisterProfile"));
    call << QVariant::fromValue(QDBusObjectPath(profile->path()));
    mBus.call(call, QDBus::Block, kBlueZCallTimeoutMs);
    mBus.unregisterObject(profile->path());
    profile.reset();
}

// Returns 0 on failure, otherwise a number made from the channel: channel 3 gives 0x10003. While a
// profile is registered, a further call returns that profile's number and does not look at the new
// record.
uint32_t BluetoothObject::publishServiceRecord(const SerialPortRecord &record)
{
    if (mProfile)
        return 0x10000u | mProfile->channelID();
    if (!mBus.isConnected())
        return 0;
    auto profile = std::make_unique<BluetoothProfile>(*this, record.channel, QString::fromLatin1(kProfilePath));
    if (!registerProfile(profile.get(), record))
        return 0;
    // Kept only after success; registerForChannelNotification copies it for the second profile.
    mRecord = record;
    mProfile = std::move(profile);
    // BlueZ hands out no record handle: the registration's own number
    // stands for it, never 0.
    return 0x10000u | record.channel;
}

void BluetoothObject::removeServiceRecord()
{
    unregisterProfile(mProfile);
}

void BluetoothObject::registerForChannelNotification()
{
    if (mRegistered) {
        log(QStringLiteral("already registered for incoming notification"));
        return;
    }
    if (!mBus.isConnected()) {
        log(QStringLiteral("bluetoothIncomingChannelNotification is NULL"));
        return;
    }
    // Set before the second profile is tried, and kept if that one fails: channels of the
    // published profile are then still accepted.
    mRegistered = true;
    log(QStringLiteral("bluetoothIncomingChannelNotification setup"));
    // The second profile repeats the published record on kNonCompliantChannel. It is left out when
    // the record already uses that channel, since one profile then serves both.
    if (!mNonCompliantProfile && mRecord.channel != kNonCompliantChannel) {
        SerialPortRecord record = mRecord;
        record.channel = kNonCompliantChannel;
        auto profile = std::make_unique<BluetoothProfile>(*this, kNonCompliantChannel,
                                                          QString::fromLatin1(kNonCompliantProfilePath));
        if (registerProfile(profile.get(), record))
            mNonCompliantProfile = std::move(profile);
    }
}

void BluetoothObject::unregisterForChannelNotification()
{
    log(QStringLiteral("bluetoothIncomingChannelNotification: %1").arg(mRegistered ? QStringLiteral("registered")
                                                                                    : QStringLiteral("(null)")));
    if (!mRegistered)
        return;
    log(QStringLiteral("unregistering bluetoothIncomingChannelNotification"));
    // Only the second profile is withdrawn. The published one stays with BlueZ, but its channels
    // are refused once mRegistered is false.
    unregisterProfile(mNonCompliantProfile);
    mRegistered = false;
}

// Blocks for up to ten seconds. An error, a timeout or an empty answer counts as not paired.
bool BluetoothObject::deviceIsPaired(const QString &service, const QString &devicePath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, devicePath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kDeviceInterface << QStringLiteral("Paired");
    const QDBusMessage reply = mBus.call(call, QDBus::Block, kBlueZCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a D-Bus variant, which has to be opened before the
    // boolean can be read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Owns the descriptor from the call on: each refusal closes it, and acceptance passes it to the
// RFCOMMChannel. The caller must not close it in either case.
bool BluetoothObject::newRFCOMMChannelOpened(const QString &service, const QString &devicePath, int descriptor,
                                             uint8_t channelID)
{
    const auto ignore = [descriptor] {
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    };
    // Only BlueZ hands over channels: anyone else on the bus calling the
    // profile object is refused.
    // (Asked by a plain call: the connection's interface object belongs to
    // the main thread, which may be busy with a session.)
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetNameOwner"));
    ask << kBlueZService;
    const QDBusMessage owner = mBus.call(ask, QDBus::Block, kBlueZCallTimeoutMs);
    // The bus answers with the unique name of the connection that owns org.bluez, so service has
    // to be the caller's unique name, such as ":1.5", and not the well-known one.
    const bool fromBlueZ = owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
                           owner.arguments().constFirst().toString() == service;
    if (!fromBlueZ || descriptor < 0 || !mRegistered)
        return ignore();

    Delegate *controller = mMasterController;
    if (!controller || !controller->isListeningOnBluetooth()) {
        log(QStringLiteral("new incoming RF channel, but we're not listening on Bluetooth."));
        return ignore();
    }
    log(QStringLiteral("new incoming RF channel: %1").arg(channelID));
    // The second channel counts only while the controller allows it, even if its profile is
    // registered.
    const bool ours = channelID == mServerChannelID.load() ||
                      (controller->allowsNonCompliantBluetooth() && channelID == kNonCompliantChannel);
    if (!ours) {
        log(QStringLiteral("This is not our channel"));
        return ignore();
    }
    log(QStringLiteral("This is an acceptable channel"));
    // One connection at a time: a newcomer is turned away and the running one is left alone.
    if (controller->isConnected() || mBluetoothChannel)
        return ignore();
    if (!controller->isConsoleUser()) {
        log(QStringLiteral("Sync started when user is not logged in"));
        return ignore();
    }
    // This is a blocking bus call, so it is made only for a channel that has passed every other
    // check.
    if (!deviceIsPaired(service, devicePath)) {
        log(QStringLiteral("Device is not authenticated"));
        return ignore();
    }

    mBluetoothChannel = new RFCOMMChannel(descriptor, channelID, this);
    // Follows mBluetoothChannel: set here and cleared in releaseBluetoothChannel, so the two must
    // change together.
    mHasChannel = true;
    connect(mBluetoothChannel, &RFCOMMChannel::dataReceived, this, [this](const QByteArray &bytes) {
        if (mLogging.verbose && mLogging.verbose()) {
            log(QStringLiteral("Read bytes from Bluetooth: %1").arg(bytes.size()));
            if (mLogging.dump)
                mLogging.dump(bytes);
        }
        // Looked up anew for each piece of data, because the controller may have changed since the
        // channel was accepted.
        if (mMasterController)
            mMasterController->bluetoothDataReceived(bytes);
    });
    connect(mBluetoothChannel, &RFCOMMChannel::closed, this, &BluetoothObject::channelClosed);
    // Told last, when the channel is stored and connected, so the controller can already write
    // from within this call.
    controller->bluetoothChannelAccepted();
    return true;
}

// The controller hears of it while the channel is still stored. If it releases the channel itself,
// the call below finds nothing left to do.
void BluetoothObject::channelClosed()
{
    if (mMasterController)
        mMasterController->bluetoothChannelClosed();
    releaseBluetoothChannel();
}

void BluetoothObject::disconnectionRequested(uint8_t channelID)
{
    // The number must match, so a request for one profile does not close a channel that came in
    // through the other.
    if (mBluetoothChannel && mBluetoothChannel->channelID() == channelID) {
        mBluetoothChannel->close();
        channelClosed();
    }
}

// Changes no state: the profile object stays until unregisterProfile or the destructor removes it.
void BluetoothObject::profileReleased(uint8_t channelID)
{
    log(QStringLiteral("Bluetooth profile on channel %1 released").arg(channelID));
}

void BluetoothObject::releaseBluetoothChannel()
{
    if (!mBluetoothChannel)
        return;
    mHasChannel = false;
    RFCOMMChannel *channel = mBluetoothChannel;
    // Cleared before the channel is closed, so that a nested call returns at the test above.
    // Disconnecting before close keeps the closed signal from leading back into channelClosed.
    mBluetoothChannel = nullptr;
    channel->disconnect(this);
    channel->close();
    // Its own signal may be what brought us here.
    channel->deleteLater();
}

// Must run on this object's thread; writeFromAnyThread takes care of that for other callers.
// Without a channel it gives false.
bool BluetoothObject::writeToBluetooth(const QByteArray &bytes)
{
    if (!mBluetoothChannel)
        return false;
    // Asked once, so the pieces of one write are either all logged or not at all.
    const bool verbose = mLogging.verbose && mLogging.verbose();
    const bool sent = mBluetoothChannel->write(bytes, mRfcommChannelMTU.load(), [&](const QByteArray &piece) {
        if (verbose) {
            log(QStringLiteral("writeToBluetooth:Write %1 bytes").arg(piece.size()));
            if (mLogging.dump)
                mLogging.dump(piece);
        }
    });
    if (sent)
        log(QStringLiteral("all data sent to BT"));
    return sent;
}

bool BluetoothObject::writeFromAnyThread(const QByteArray &bytes)
{
    // Queuing from the object's own thread would block the very event loop that has to run the
    // write, so it is done directly.
    if (QThread::currentThread() == thread())
        return writeToBluetooth(bytes);
    if (mDone.load())
        return false;
    // Shared by the waiting caller and the queued function, because either may finish first: after
    // a timeout the caller is gone while the function still needs the lock and the flags.
    struct Request {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        bool result = false;
    };
    auto request = std::make_shared<Request>();
    // The bytes are captured by value, so they do not depend on the caller's buffer once it has
    // stopped waiting.
    const bool queued = QMetaObject::invokeMethod(
        this,
        [this, bytes, request] {
            const bool result = writeToBluetooth(bytes);
            std::lock_guard guard(request->lock);
            request->result = result;
            request->done = true;
            request->finished.notify_all();
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;
    std::unique_lock guard(request->lock);
    // The flag is tested before the wait begins, so a write that finished earlier is not missed. A
    // timeout gives false but does not withdraw the write, which may still go out later.
    if (!request->finished.wait_for(guard, kWriteHandOverTimeout, [&] { return request->done; }))
        return false;
    return request->result;
}

} // namespace Kx
