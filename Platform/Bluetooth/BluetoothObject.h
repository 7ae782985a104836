#pragma once

#include "SerialPortRecord.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Kx {

class BluetoothProfile;
class RFCOMMChannel;

// The monitor's side of BlueZ's serial-port profile: it publishes the
// HotSync serial-port service through org.bluez.ProfileManager1 on the bus
// it is given, accepts or refuses the RFCOMM channels BlueZ hands over, and
// holds the one channel in use. It lives on the Bluetooth thread; only the
// members marked "any thread" may be called elsewhere.
class BluetoothObject : public QObject
{
    Q_OBJECT

public:
    // What the acceptance asks of the monitor, and where the channel's
    // events go. Called on the Bluetooth thread.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual bool isListeningOnBluetooth() const = 0;
        virtual bool allowsNonCompliantBluetooth() const = 0;
        virtual bool isConnected() const = 0;
        virtual bool isConsoleUser() const = 0;
        // The channel is held: the link is the monitor's from now on.
        virtual void bluetoothChannelAccepted() = 0;
        virtual void bluetoothDataReceived(const QByteArray &bytes) = 0;
        virtual void bluetoothChannelClosed() = 0;
    };

    struct Logging {
        std::function<void(const QString &)> line;
        std::function<bool()> verbose;
        std::function<void(const QByteArray &)> dump;
    };

    // The second registration, for handhelds that open channel 3 whatever
    // the published record says.
    static constexpr uint8_t kNonCompliantChannel = 3;
    static constexpr const char *kProfilePath = "/com/kestrix/corvane/bluetooth/serial";
    static constexpr const char *kNonCompliantProfilePath = "/com/kestrix/corvane/bluetooth/channel3";

    BluetoothObject(const QDBusConnection &bus, Logging logging, QObject *parent = nullptr);
    ~BluetoothObject() override;

    void setMasterController(Delegate *controller) { mMasterController = controller; }
    void setServerChannelID(uint8_t channelID);
    uint8_t serverChannelID() const { return mServerChannelID.load(); } // any thread

    // Registers the record's profile (server role, its channel,
    // authentication required). Answers the registration's handle, 0 when
    // BlueZ refused it or is not there.
    uint32_t publishServiceRecord(const SerialPortRecord &record);
    // Unregisters the published profile.
    void removeServiceRecord();

    // Channels are taken only while registered; the registration also
    // registers the profile on channel 3.
    void registerForChannelNotification();
    void unregisterForChannelNotification();
    bool isRegisteredForChannelNotification() const { return mRegistered; }

    // Takes `descriptor` over in every case; true when the channel is kept.
    bool newRFCOMMChannelOpened(const QString &service, const QString &devicePath, int descriptor,
                                uint8_t channelID);
    void disconnectionRequested(uint8_t channelID);
    void profileReleased(uint8_t channelID);

    // Sends in pieces of at most the write-piece size; false without a
    // channel or when a piece fails.
    bool writeToBluetooth(const QByteArray &bytes);
    // Any thread: runs writeToBluetooth on the object's thread and waits
    // for it (a bounded wait, false when it does not come).
    bool writeFromAnyThread(const QByteArray &bytes);

    // RFCOMM reports no MTU to BlueZ's profiles; this stands for it.
    void setWritePieceSize(int size) { mRfcommChannelMTU = size; }
    int writePieceSize() const { return mRfcommChannelMTU.load(); }

    bool hasBluetoothChannel() const { return mHasChannel.load(); } // any thread
    void releaseBluetoothChannel();

    void setDone(bool done) { mDone = done; }
    bool done() const { return mDone.load(); } // any thread

private:
    void channelClosed();
    bool deviceIsPaired(const QString &service, const QString &devicePath);
    bool registerProfile(BluetoothProfile *profile, const SerialPortRecord &record);
    void unregisterProfile(std::unique_ptr<BluetoothProfile> &profile);
    void log(const QString &line) const;

    QDBusConnection mBus;
    Logging mLogging;
    Delegate *mMasterController = nullptr;
    std::atomic<uint8_t> mServerChannelID{0};
    std::atomic<int> mRfcommChannelMTU{127};
    std::atomic<bool> mHasChannel{false};
    std::atomic<bool> mDone{false};
    bool mRegistered = false;
    SerialPortRecord mRecord;
    std::unique_ptr<BluetoothProfile> mProfile;
    std::unique_ptr<BluetoothProfile> mNonCompliantProfile;
    RFCOMMChannel *mBluetoothChannel = nullptr;
};

} // namespace Kx
