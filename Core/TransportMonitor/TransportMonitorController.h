#pragma once

#include "BluetoothObject.h"
#include "BusValues.h"
#include "SessionAnswers.h"
#include "USBDeviceWatcher.h"

#include <QDBusConnection>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/types.h>

class QTcpServer;
class QTimer;
class SharingPreferencesWatch;
class QTcpSocket;

namespace Kx {
class DesktopAlert;
class BluetoothPowerWatcher;
class BluetoothThread;
class BusServer;
class DirectServer;
class USBDevice;
class USBPipes;
}
class MonitorProtocolServer;

// The transport monitor's one controller: settings, listening, the links,
// the handheld session and every handheld operation of the monitor protocol.
//
// Home thread: the main thread. Only the members documented as such may be
// called from the cancel thread (isConnected, currentMode,
// currentConnectionType, incomingIPAddressString, cancelSync); they read
// atomics or a locked copy.
struct SysInfo;

class TransportMonitorController : public QObject, private Kx::BluetoothObject::Delegate
{
    Q_OBJECT

public:
    // mCurrentConnection values, shared with the core framework.
    static constexpr int kConnectionUSB = 1;
    static constexpr int kConnectionNetwork = 16;
    static constexpr int kConnectionBluetooth = 256;
    // mListenPorts bits.
    static constexpr uint16_t kListenUSB = 0x0001;
    static constexpr uint16_t kListenNetwork = 0x0010;
    static constexpr uint16_t kListenBluetooth = 0x0100;
    static constexpr int kModeHotSync = 1;
    static constexpr int kModePPP = 2;
    static constexpr uint16_t kDefaultNetworkPort = 14238;

    explicit TransportMonitorController(QObject *parent = nullptr);
    ~TransportMonitorController() override;

    // Where Conduitor.app is looked for: by default the folder holding the
    // monitor's own bundle (beside it in the main application's
    // SharedSupport).
    void setConduitorFolder(const QString &folder);
    QString conduitorFolder() const;
    // The TCP port listened on; 14238 unless set before listening starts.
    void setNetworkPort(uint16_t port);
    // Who is at the console; by default logind's active seat0 user, else
    // this process's own user.
    void setConsoleUserFunction(std::function<QString()> consoleUser);
    // Where USB handhelds come from: libusb's hot-plug events unless set
    // (tests give watchers of their own). Takes effect when USB listening
    // next starts.
    using USBWatcherFactory = std::function<std::unique_ptr<USBDeviceWatcher>()>;
    void setUSBWatcherFactory(USBWatcherFactory factory);
    // The bus BlueZ is looked for on: the system bus unless set before
    // start-up (tests give their private bus, with a fake BlueZ or none).
    void setBluetoothBus(const QDBusConnection &bus);
    // The serial-port record published over Bluetooth: the bundle's
    // "SerialPortSDP.plist" unless set.
    void setSerialPortRecordPath(const QString &path);
    // The size Bluetooth writes are cut to (RFCOMM's default frame, 127,
    // unless set before the Bluetooth thread starts).
    void setBluetoothWritePieceSize(int size);

    // Start-up, first stage: false when the monitor must terminate.
    bool awakeFromNib();
    // Start-up, second stage: device layer, listening, power notifications.
    void applicationDidFinishLaunching();
    // Orderly shutdown, ending in the update notification with mode 0.
    void applicationShouldTerminate();

    std::optional<QVariantMap> readUIPrefs() const;
    float timeoutSeconds() const { return mTimeoutSeconds; }

    // Listening.
    void startMonitoring(bool afterWake);
    void stopMonitoring(bool forSleep);
    uint16_t listenPorts() const { return mListenPorts.load(); }
    bool isListeningOnNetwork() const;
    void setConnected(bool connected);
    void setCurrentMode(int mode);
    void reloadConnectionSettings();
    // Asks the application to terminate shortly after (terminateRequested).
    void quit();

    // The monitor's alerts, on the desktop and never holding up the links
    // (main thread). One is up at a time: a new one closes the one before.
    // `answered` (may be empty) gets the chosen button's index, or -1 when
    // the alert was closed without one.
    void showAlert(const QString &title, const QString &text, const QStringList &buttons,
                   std::function<void(int button)> answered);
    // Closes the alert that is up, which then answers -1: a link that comes
    // up, or listening that stops, takes it away.
    void killModalDialog();
    bool isDisplayingModalDialog() const { return mDisplayingModalDialog; }
    // The broken installation's alert, left on screen for the monitor that
    // ends straight after it.
    void showInstallationCorruptAlert();

    // USB link. A matching handheld (in the device list, the console user's)
    // is opened on arrival, its pipes chosen and its session started; its
    // removal ends the link. While one is held, other arrivals are refused
    // and leave it alone.
    bool isWatchingUSB() const { return mUSBWatcher != nullptr; }
    void usbDeviceAdded(USBDeviceWatcher::Device device, uint16_t vendorID, uint16_t productID);
    void usbDeviceRemoved(USBDeviceWatcher::Device device);
    // 0 success, else non-zero; the device is held only on success.
    int openDevice(USBDeviceWatcher::Device device, uint32_t flags);
    int openInterface(USBDeviceWatcher::Device device, uint32_t flags);
    // 0 when a session or sharing was started, 1 when no pass found pipes.
    int openPipes();
    // 0, or -1.
    int writeToUSB(const unsigned char *bytes, size_t length);
    int closeInterface();
    int closeDevice();
    uint32_t usbFlags() const { return mUSBFlags; }
    // Reads the link's first packet (it stays queued) and answers whether
    // it opens PPP.
    bool checkForPPP();
    // PPP sharing (main thread): pppd on a pseudo-terminal between the
    // network tools, bytes copied both ways until the link ends. stopPPP
    // waits a bounded time for pppd after SIGINT, then kills it.
    void startPPP();
    void stopPPP();
    // Any thread: the bytes to pppd; 0, or -1 when pppd is not there.
    int writeToPPP(const unsigned char *bytes, size_t length);
    // pppd's process id while sharing runs, else -1.
    pid_t pppChild() const { return mPPPchild.load(); }
    // Where pppd and the network tools (peerscribe, natarm, natdisarm) are:
    // "/usr/sbin/pppd" and the monitor bundle's SharedSupport unless set.
    void setPPPDaemonPath(const QString &path);
    void setNetworkToolsFolder(const QString &folder);
    // What the Sharing-pane warning asks of the desktop; the system's
    // processes and script runner unless set.
    void setSharingPreferencesWatch(std::unique_ptr<SharingPreferencesWatch> watch);

    // Callable from any thread.
    bool isConnected() const override { return mConnected.load(); }
    int currentMode() const;
    int currentConnectionType() const { return mCurrentConnection.load(); }
    QString incomingIPAddressString() const;
    void cancelSync();
    bool isCancelled() const { return mCancel.load(); }
    // What ended the session's link, in words ("connection reset by the
    // handheld", "no reply within 15 s"); empty while it has not failed.
    // The first failure of a session is kept; a new session clears it.
    QString lastLinkError() const;
    // Why the network is not listened on ("The address is already in
    // use"); empty while it is, or is not asked for.
    QString listenError() const;

    // Power: answers whether the change is allowed.
    enum class PowerMessage { CanSystemSleep, SystemWillSleep, SystemHasPoweredOn };
    bool powerMessageReceived(PowerMessage message);
    // A Bluetooth status notification, with whether a controller is there.
    void updateBluetoothStatus(bool controllerAvailable);
    bool isBluetoothAvailable() const { return mBluetoothAvailable; }
    // The published record's handle; 0 while none is published.
    uint32_t bluetoothServerHandle() const;
    // Bluetooth link: the first packet decides between HotSync and PPP.
    void bluetoothCheckForPPP();

    // Session. Each session has an identity of its own, handed to the
    // Conduitor started for it (CORVANE_SYNC_SESSION); a bus caller takes
    // part in the session only after claiming it with that identity, so a
    // Conduitor left over from an ended session cannot drive the next one.
    static constexpr const char *kSessionEnvironment = "CORVANE_SYNC_SESSION";
    QString sessionIdentity() const { return mSessionIdentity; }
    // 0 when `identity` is the open session's; else kSyncErrNoConnection.
    uint32_t claimSession(const QString &identity, const QString &caller);
    // The caller being served: its unique bus name, or its direct
    // connection's name ("direct:<n>"); empty for calls from this process.
    void setCurrentCaller(const QString &caller) { mCurrentCaller = caller; }
    const QString &currentCaller() const { return mCurrentCaller; }
    // Whether the call being served belongs to the open session.
    bool callerHoldsSession() const;
    void startSync();
    void setupEncoding();
    bool launchConduitor();
    // EndOfSync's status for a session that ended in error.
    static constexpr int kEndOfSyncOther = 3;
    // Conduitor's end with its session still open (it crashed, was killed
    // or called exit): the handheld gets EndOfSync with kEndOfSyncOther at
    // once and the handheld user's Sync Log says the sync did not complete.
    void conduitorEnded(const QString &session);
    // Ends the session with EndOfSync carrying `endCode` (0 normal, 2
    // cancelled, 3 another error); true when the handheld answered it.
    bool stopSync(int endCode = 0);
    int pilotLinkPortID() const { return mPilotLinkPortID; }
    uint32_t deviceEncoding() const { return mDeviceEncoding; }
    // What this session's handheld already answered (main thread).
    SessionAnswers &sessionAnswers() { return mSessionAnswers; }

    // Packet path (device-layer callbacks).
    int readDataForSync(unsigned char *destination, size_t length, bool peek);
    int readRawPacketForSync();
    // Drops what the network link's socket has taken in and not handed on
    // (an input flush; main thread).
    void dropBufferedNetworkInput();
    int writeToDevice(const unsigned char *bytes, size_t length);

    // The names served; false when the main name could not be had.
    bool createMainConnection();
    void startDirectConnection();
    void startCancelThread();

    // Handheld operations (the monitor protocol). Results are kit codes;
    // records come and go in the handheld's big-endian layout.
    uint32_t addLogEntry(const QByteArray &text);
    uint32_t readUserID(const QByteArray &in, QByteArray &out);
    uint32_t writeUserID(const QByteArray &in);
    uint32_t readSystemInfo(uint16_t capacity, uint32_t &romVersion, uint32_t &locale, uint16_t &productIdLength,
                            QByteArray &productName);
    uint32_t readProdCompInfo(Kx::OptionalData &out);
    uint32_t maxRemoteRecSize(uint32_t &size);
    uint32_t getHHOSVersion(uint16_t &minor);
    uint32_t readFeature(uint32_t creator, uint16_t number, uint32_t &value);
    uint32_t readSysDateTime(int32_t &dateTime);
    uint32_t writeSysDateTime(int32_t dateTime);
    void tickleDevice();
    uint32_t rebootSystem();
    uint32_t registerConduit(uint32_t &conduitId);
    uint32_t unRegisterConduit(uint32_t conduitId);
    uint32_t callRemoteModule(const QByteArray &params, const QByteArray &inData, Kx::OptionalData &outRec,
                              QByteArray &outData);
    uint32_t readNetSyncInfo(const QByteArray &in, Kx::OptionalData &out);
    uint32_t writeNetSyncInfo(const QByteArray &in);

    uint32_t readDBList(uint8_t cardNo, uint16_t startIx, uint16_t bRam, int32_t &count, QByteArray &list);
    uint32_t findDbByName(const QByteArray &params, const QByteArray &name, Kx::OptionalData &out);
    uint32_t findDbByTypeCreator(const QByteArray &params, Kx::OptionalData &out);
    uint32_t readOpenDbInfo(const QByteArray &params, Kx::OptionalData &out);
    uint32_t readSingleCardInfo(const QByteArray &in, Kx::OptionalData &out);

    uint32_t openDB(const QByteArray &name, uint8_t mode, uint32_t &handle);
    // What openDBReadingInfo answers beside openDB's result.
    struct OpenedDatabase {
        uint32_t handle = 0;
        uint32_t infoResult = 0;
        Kx::OptionalData info;
        // A block not read: result 0, nothing else.
        struct Block {
            uint32_t result = 0;
            Kx::OptionalData data;
            Kx::OptionalData outInfo;
        };
        Block appInfo;
        Block sortInfo;
    };
    // openDB, then readOpenDbInfo for the new handle with `infoOptions`
    // (they must ask for the sizes), then readDBAppInfoBlock and
    // readDBSortInfoBlock with `blockIn` for each block whose size is not 0:
    // those operations themselves, so the handheld, the log and the answers
    // are theirs; each step only after the one before answered 0 (the sort
    // block also after a missing application block).
    uint32_t openDBReadingInfo(const QByteArray &name, uint8_t mode, uint8_t infoOptions, const QByteArray &blockIn,
                               OpenedDatabase &opened);
    uint32_t closeDB(uint8_t handle);
    uint32_t closeDBEx(uint8_t handle, uint8_t flags);
    uint32_t createDB(const QByteArray &in, uint32_t &handle);
    uint32_t deleteDB(int32_t cardNo, const QByteArray &name);
    uint32_t getDBRecordCount(uint8_t handle, uint16_t &count);
    uint32_t resetRecordIndex(uint8_t handle);
    uint32_t purgeDeletedRecs(uint8_t handle);
    uint32_t purgeAllRecs(uint8_t handle);
    uint32_t resetSyncFlags(uint8_t handle);
    uint32_t purgeAllRecsInCategory(uint8_t handle, int16_t category);
    uint32_t changeCategory(uint8_t handle, uint8_t from, uint8_t to);
    uint32_t readRecordByIndex(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    // Up to kMaxRecordsPerBatch reads by index from the index of `in` on,
    // each answered as readRecordByIndex answers it; they stop after the
    // first answer that is not 0 (a cancel included). 0x4017 and no read
    // for a count of 0 or over the limit, or a record of another size.
    static constexpr uint16_t kMaxRecordsPerBatch = 64;
    uint32_t readRecordsByIndex(const QByteArray &in, uint16_t count, QList<uint> &results, QList<QByteArray> &data,
                                QList<Kx::OptionalData> &out);
    uint32_t readRecordById(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t readNextModifiedRec(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t readNextRecInCategory(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t readNextModifiedRecInCategory(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t writeRec(const QByteArray &in, const QByteArray &data, Kx::OptionalData &out);
    uint32_t deleteRec(const QByteArray &in);
    uint32_t readPositionXMap(const QByteArray &in, QByteArray &out);
    uint32_t readResRecordByIndex(const QByteArray &in, uint16_t withBody, QByteArray &data, Kx::OptionalData &out);
    uint32_t writeResourceRec(const QByteArray &in, const QByteArray &data);
    uint32_t deleteResourceRec(const QByteArray &in);
    uint32_t deleteAllResourceRec(uint8_t handle);
    uint32_t readDBAppInfoBlock(uint8_t handle, const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t readDBSortInfoBlock(uint8_t handle, const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t writeDBAppInfoBlock(uint8_t handle, const QByteArray &info, const QByteArray &data);
    uint32_t writeDBSortInfoBlock(uint8_t handle, const QByteArray &info, const QByteArray &data);
    uint32_t readAppPreference(const QByteArray &in, QByteArray &data, Kx::OptionalData &out);
    uint32_t writeAppPreference(const QByteArray &in, const QByteArray &data);

    // Partial record and resource transfers (large records). Out-values
    // are cleared first; 0x4002 when more of the record remains.
    struct PartialRead {
        QByteArray data;
        uint32_t totalSize = 0;
        uint32_t recordId = 0;
        uint16_t index = 0;
        int16_t attributes = 0;
        int16_t category = 0;
        uint32_t type = 0;
        uint16_t resourceId = 0;
    };
    uint32_t dmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t offset, uint32_t numBytes, PartialRead &out);
    uint32_t dmReadRecordById(uint8_t handle, uint32_t recordId, uint32_t offset, uint32_t numBytes, PartialRead &out);
    uint32_t dmReadNextModifiedRecord(uint8_t handle, uint32_t offset, uint32_t numBytes, PartialRead &out);
    uint32_t dmReadNextRecordInCategory(uint8_t handle, uint8_t category, uint32_t offset, uint32_t numBytes,
                                        PartialRead &out);
    uint32_t dmReadNextModifiedRecordInCategory(uint8_t handle, uint8_t category, uint32_t offset, uint32_t numBytes,
                                                PartialRead &out);
    uint32_t dmReadResource(uint8_t handle, uint32_t index, uint32_t offset, uint32_t numBytes, PartialRead &out);
    uint32_t dmWriteRecord(uint8_t handle, const QByteArray &data, uint8_t flags, uint32_t &recordId, uint8_t attributes,
                           uint8_t category, uint32_t offset);
    uint32_t dmWriteResource(uint8_t handle, const QByteArray &data, uint32_t type, uint16_t resourceId,
                             uint32_t offset);

signals:
    // The application should run applicationShouldTerminate() and exit.
    void terminateRequested();
    void connectedChanged(bool connected);
    // A session was opened (PLConnect succeeded) or failed to open.
    void sessionStarted();
    void sessionEnded();
    // The network port could not be listened on (once per new error).
    void listenFailed(int port, const QString &error);

private:
    // A library result with the handheld's own error read at once.
    SessionAnswers::Answer handheldAnswer(int result) const;
    // The session's system information: dlp_ReadSysInfo's result, asked
    // of the handheld once; the handheld's error in mLastHandheldError.
    int readSysInfoOfSession(SysInfo &info);
    void acceptConnection();
    // The Bluetooth thread's questions and the channel's events (Bluetooth
    // thread).
    bool isListeningOnBluetooth() const override;
    bool allowsNonCompliantBluetooth() const override;
    bool isConsoleUser() const override;
    void bluetoothChannelAccepted() override;
    void bluetoothDataReceived(const QByteArray &bytes) override;
    void bluetoothChannelClosed() override;
    // PPP sharing.
    static constexpr size_t kPPPBufferSize = 4096;
    QString networkToolPath(const QString &name) const;
    void launchPeerscribe();
    int launchNatarm();
    void launchNatdisarm(int status);
    int writeToPPPLocked(const unsigned char *bytes, size_t length);
    // Bluetooth thread: a channel's bytes in PPP mode.
    void bluetoothBytesForPPP(const QByteArray &bytes);
    // The copy threads' bodies: pppd to the handheld, and on USB the
    // handheld to pppd.
    void handlePPPdConnection();
    void handlePPPdConnectionFromUSB();
    void checkForSharingPreferences();
    // Ends and joins the copy threads (main thread).
    void endSharingThreads();
    void startBluetoothThread();
    void stopBluetoothThread();
    void watchBluetoothPower();
    bool bluetoothChannelHeld() const;
    int writeToBluetooth(const unsigned char *bytes, size_t length);
    void networkDisconnected(QTcpSocket *socket);
    // Whether the session's link still carries bytes.
    bool sessionLinkIsUp() const;
    void watchConduitor(qint64 pid, const QString &session);
    void makeNetworkListener();
    void armUSB();
    int takeUSBDevice(USBDeviceWatcher::Device device, uint32_t flags);
    void releaseUSBDevice();
    // The USB branch of readRawPacketForSync: one bulk read, queued.
    int readUSBPacket();
    // The network branch of readDataForSync, which needs no queue.
    int readNetworkForSync(unsigned char *destination, size_t length, bool peek);
    int failedRawRead(int error);
    void noteLinkError(const QString &text);
    static QString linkErrorText(int error);
    static void logDeviceRead(const unsigned char *bytes, size_t length, bool peek);
    // The common checks of a handheld operation: 0 to go on, else the code.
    uint32_t sessionCheck(const char *operation, bool testCancel = true) const;
    uint32_t readBlock(bool sortBlock, uint8_t handle, const QByteArray &in, QByteArray &data,
                       Kx::OptionalData &out);
    uint32_t writeBlock(bool sortBlock, uint8_t handle, const QByteArray &info, const QByteArray &data);
    enum class PartialLayout { ByIndex, ById, NextInCategory, Resource };
    uint32_t dmRead(const char *operation, int function, int argumentId, const QByteArray &argument,
                    PartialLayout layout, uint32_t offset, uint32_t numBytes, PartialRead &out);
    uint32_t findDb(const char *operation, const char *label, int argumentId, const QByteArray &argument, uint8_t optionFlags,
                    Kx::OptionalData &out);

    QString mConduitorFolder;
    uint16_t mNetworkPort = kDefaultNetworkPort;
    bool mDisplayingModalDialog = false;
    QPointer<Kx::DesktopAlert> mModalAlert;
    std::function<QString()> mConsoleUser;

    std::atomic<bool> mConnected{false};
    std::atomic<int> mCurrentMode{kModeHotSync};
    std::atomic<int> mCurrentConnection{0};
    std::atomic<uint16_t> mListenPorts{0};
    std::atomic<bool> mCancel{false};
    std::atomic<bool> mRunning{false};
    bool mAllowNonConsoleUser = false;
    std::atomic<bool> mAllowNonCompliantBluetooth{false};
    bool mBluetoothAvailable = true;
    bool checkForCancelThreadRunning = false;
    float mTimeoutSeconds = 15.0f;
    int mPilotLinkPortID = -1;
    uint32_t mDeviceEncoding = 3;
    QString mSessionIdentity;
    SessionAnswers mSessionAnswers;
    // The handheld's own error behind the last system information answer.
    int mLastHandheldError = 0;
    QStringList mSessionCallers;
    // The handheld user's ID as this session's ReadUserInfo answered it; 0
    // before.
    uint32_t mSessionUserID = 0;
    QString mCurrentCaller;

    QTcpServer *mCommSocket = nullptr;
    QTcpSocket *mCurrentCommSocket = nullptr;
    mutable std::mutex mPeerAddressLock;
    QString mPeerAddress;
    // Both read from the cancel thread; guarded by mPeerAddressLock.
    QString mLastLinkError;
    QString mListenError;

    USBWatcherFactory mUSBWatcherFactory;
    std::unique_ptr<USBDeviceWatcher> mUSBWatcher;
    bool mUSBMatching = false;
    // The handheld held: the device as the watcher names it, its opened
    // interface and the pipe pair chosen on it.
    USBDeviceWatcher::Device mDevice = 0;
    bool mHoldsWholeDevice = false;
    std::unique_ptr<Kx::USBDevice> mInterface;
    std::unique_ptr<Kx::USBPipes> mPipes;
    int mInPacketSize = 0;
    int mOutPacketSize = 0;
    uint32_t mUSBFlags = 0;

    std::unique_ptr<Kx::BusServer> serverConnection;
    // The main name's calls without the bus daemon between, for Conduitor
    // and Archbridge; announced through the main name.
    std::unique_ptr<Kx::DirectServer> mDirectConnection;
    std::unique_ptr<Kx::BusServer> mCheckForCancelConnection;
    std::unique_ptr<MonitorProtocolServer> mProtocolServer;
    std::unique_ptr<class SleepWatcher> mSleepWatcher;

    std::optional<QDBusConnection> mBluetoothBus;
    QString mSerialPortRecordPath;
    int mBluetoothWritePieceSize = 127;
    std::unique_ptr<Kx::BluetoothPowerWatcher> mBluetoothPower;
    std::unique_ptr<Kx::BluetoothThread> mBluetoothThread;

    QString mPPPDaemonPath = QStringLiteral("/usr/sbin/pppd");
    QString mNetworkToolsFolder;
    std::unique_ptr<SharingPreferencesWatch> mSharingWatch;
    std::atomic<pid_t> mPPPchild{-1};
    std::atomic<int> mPPPpty{-1};
    // natarm's status, 0 when it changed nothing.
    int mFirewallSettings = 0;
    QTimer *mCheckForSharingTimer = nullptr;
    std::array<unsigned char, kPPPBufferSize> mInputBuffer{};
    std::array<unsigned char, kPPPBufferSize> mOutputBuffer{};
    std::thread mPPPdThread;
    std::thread mPPPUSBThread;
    // Set while the copy threads run; USB reads then wait in slices.
    std::atomic<bool> mPPPCopying{false};
    std::atomic<bool> mPPPStopping{false};
    // Writes to the pty and its closing; with it, whether Bluetooth bytes
    // go to pppd yet (after the first packet) or wait in the queue.
    std::mutex mPPPWriteLock;
    bool mPPPHandedOver = false;
    bool mStoppingPPP = false;
};
