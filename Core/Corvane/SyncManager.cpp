/*
 * Turns handheld calls into messages to the transport monitor and copies the answers into the
 * caller's records. A handheld method typically takes mCallLock, drops what was read ahead, gets
 * the connection from transportProxy, sends a selector and reads the result from the first value
 * of the answer. readRecordByIndex differs: it keeps a queue in ReadAhead and fills it in batches
 * once reads come in order. mStateMutex guards the connection and the list of open handles, apart
 * from the call lock. A failed message throws KxMonitorConnectionError, which the handheld methods
 * let through to their caller.
 */
#include "SyncManager.h"

#include "Bundle.h"
#include "BusValues.h"
#include "Clock.h"
#include "DebugLog.h"
#include "EncodingSetup.h"
#include "EventLoop.h"
#include "Format.h"
#include "KitRecordFunctions.h"
#include "KitRecordLayout.h"
#include "KxMonitorConnectionError.h"
#include "MonitorConnection.h"
#include "RecordBatchWire.h"
#include "StThreadLocker.h"
#include "SyncErrorCodes.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

namespace {

// How long a call waits for another thread's call to finish before it gives up, for the handheld
// methods with 0x400A.
constexpr double kCallLockSeconds = 15.0;
constexpr uint32_t kTicksBeforeKeepAlive = 299; // more than this: five seconds or more
// An event pass is due from the fifth tick after the last one.
constexpr uint32_t kTicksBeforeEventPass = 4;

// Conduitor sets this status bit the moment a cancel comes in.
constexpr uint32_t kStatusBitCancelled = 1;
// Read-ahead batches grow from the first to the largest as the conduit goes
// on reading in order, so one that stops early leaves few reads unused.
constexpr uint16_t kFirstBatch = 8;
constexpr uint16_t kLargestBatch = 32;
// The most the monitor's batch read takes in one call: once the record
// count is known, the rest of the database goes in batches this large.
constexpr uint16_t kLargestCountedBatch = 64;
// The selectors used in more than one place, or also in an error text, are named here so that the
// places cannot drift apart.
const char *const kReadRecordByIndex = "readRecordByIndex:data:outRecordInfo:";
const char *const kReadRecordsByIndex = "readRecordsByIndex:count:data:index:";
const char *const kOpenDBReadingInfo = "openDBReadingInfo:openMode:infoOptions:blockInfo:";
const char *const kReadAppInfoBlock = "readDBAppInfoBlock:inInfo:data:outInfo:";
const char *const kReadSortInfoBlock = "readDBSortInfoBlock:inInfo:data:outInfo:";

std::mutex sharedManagerMutex;
// Made by manager(), freed by releaseManager(). Deliberately not freed at
// exit: its bus connection must not be torn down after the application
// object and the bus machinery are gone.
SyncManager *sharedSyncManager = nullptr;

// The text must not be null, as strlen reads it; callers check first. The terminator does not
// travel: "abc" goes as 3 bytes.
QByteArray textBytes(const char *text)
{
    return QByteArray(text, static_cast<qsizetype>(std::strlen(text)));
}

// With size 0 the pointer is not looked at, so a null buffer with no bytes to send is fine and
// gives an empty array.
QByteArray bodyBytes(const void *bytes, qsizetype size)
{
    return size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray();
}

// Takes an answer record with the rule of StructureFromData, keeping the
// caller's own pointers: they never cross to the monitor.
template <typename T>
void takeAnswer(const Kx::OptionalData &answer, T &record)
{
    KitLayout::fromWire(answer ? &*answer : nullptr, record);
}

// Answers share one layout: value 0 is the result code, and what the call gives back starts at
// value 1.
uint32_t resultOf(const Kx::BusReply &reply)
{
    return reply.value<uint>(0);
}

// A record that may be missing from the answer. takeAnswer hands a missing one to fromWire as a
// null pointer, not as an empty record.
Kx::OptionalData optionalAt(const Kx::BusReply &reply, qsizetype index)
{
    return Kx::optionalDataFromBus(reply.arguments().value(index));
}

// A by-index read's record without the index and what a successful answer
// replaces: two reads with the same key get the same answers for the same
// index.
QByteArray readAheadKey(CRawRecordInfo info)
{
    info.m_RecIndex = 0;
    info.m_RecId = 0;
    info.m_Attribs = 0;
    info.m_CatId = 0;
    info.m_RecSize = 0;
    return KitLayout::toWire(info);
}

// Only the two conduit hosts reach the monitor.
bool isHostProcess()
{
    const QString identifier = Kx::Bundle::mainBundle().identifier();
    return identifier.compare(QLatin1String("com.kestrix.corvane.conduitor"), Qt::CaseInsensitive) == 0 ||
           identifier.compare(QLatin1String("com.kestrix.corvane.palmos.Archbridge"), Qt::CaseInsensitive) == 0;
}

} // namespace

// The state of the by-index read between calls. It has no lock of its own: whoever touches it must
// hold mCallLock.
struct SyncManager::ReadAhead {
    using Answer = RecordBatchWire::Answer;
    // Whether the next read of `nextIndex` with `key` continues the
    // sequence; the answers read ahead are for nextIndex on.
    bool following = false;
    // Only meaningful while following is true, as is nextIndex; drop leaves both standing.
    QByteArray key;
    uint32_t nextIndex = 0;
    std::deque<Answer> answers;
    // The batch the answers' bodies point into.
    QByteArray batchBytes;
    // 1 is a special value: a cancel was seen in a batch, so reads go singly until the sequence
    // ends.
    uint16_t nextBatch = kFirstBatch;
    // getDBRecordCount's last answer, while no call since may have changed it.
    bool countKnown = false;
    // countHandle and count count for nothing unless countKnown is set, and then only for a read
    // of that same handle.
    uint8_t countHandle = 0;
    uint16_t count = 0;
    // A monitor without the batch read: one message per read.
    bool batchRefused = false;

    // Ends the sequence and frees the batch. keepCount is true for calls that cannot change the
    // number of records; others must pass false, or a later batch would be cut by an outdated
    // count. batchRefused is left alone, so a refusal holds for the manager's whole life.
    void drop(bool keepCount)
    {
        following = false;
        answers.clear();
        batchBytes.clear();
        nextBatch = kFirstBatch;
        if (!keepCount)
            countKnown = false;
    }
};

// Steps that several methods share, with the manager passed as `self`. readRecord, exchangeBlock,
// writeBlock, sendHandle, sendRecordOnly, findDatabase and openReadingInfo take the call lock
// themselves and must be called without it. readAhead and noteRecordCount work on ReadAhead and
// need it held by the caller.
class SyncManagerHelpers
{
public:
    // What a failed read does to the caller's record: TakenOnSuccess sets its size to 0,
    // TakenAlways still takes the answer's record, ResourceOnSuccess leaves it as it was. Only the
    // last one looks at bodyFlag.
    enum class AnswerRecord { TakenOnSuccess, TakenAlways, ResourceOnSuccess };
    using RecordAnswer = SyncManager::ReadAhead::Answer;
    static uint32_t takeRecordAnswer(CRawRecordInfo *info, AnswerRecord answer, uint16_t bodyFlag, uint32_t result,
                                     const QByteArray &body, const Kx::OptionalData &record);
    // Reads `count` records from the index of `info` on in one message:
    // the first answer goes to `first`, the others are kept for the next
    // reads. False when the monitor read nothing, so the read goes alone.
    static bool readAhead(SyncManager &self, MonitorConnection &proxy, const CRawRecordInfo &info, uint16_t count,
                          RecordAnswer &first);
    static uint32_t readRecord(SyncManager &self, const char *selector, CRawRecordInfo *info, AnswerRecord answer,
                               uint16_t bodyFlag = 1);
    static uint32_t readBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo *info);
    static uint32_t writeBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo *info);
    static uint32_t sendHandle(SyncManager &self, const char *selector, uint8_t handle);
    static uint32_t sendRecordOnly(SyncManager &self, const char *selector, CRawRecordInfo *info);
    // With `openDatabase`, an answer with the sizes also gives the record
    // count the read-ahead stays within.
    static uint32_t findDatabase(SyncManager &self, const char *selector, const QByteArray &params,
                                 const QByteArray *name, SyncDatabaseInfoType *rInfo,
                                 const SyncReadOpenDbInfoParams *openDatabase = nullptr);
    static void forgetOpenDatabase(SyncManager &self, uint8_t handle);
    static void noteOpenedDatabase(SyncManager &self, uint32_t result, uint8_t handle);
    // An answer with the sizes gives the record count the read-ahead stays within.
    static void noteRecordCount(SyncManager &self, const SyncReadOpenDbInfoParams &params,
                                const SyncDatabaseInfoType &info);
    // What a block read copies into a caller's buffer of `capacity` bytes.
    static QByteArray blockBytes(const CDbGenInfo &answered, uint16_t capacity, const QByteArray &body);
    // One block read: `info` as answered (its m_pBytes kept), and what a
    // buffer of the m_TotalBytes asked for takes from the answer in `bytes`.
    static uint32_t exchangeBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo &info,
                                  QByteArray &bytes);
    // A block of openDBReadingInfo: what the caller's zeroed buffer of
    // `capacity` holds in the bytes the answer says were read.
    static void takeOpenedBlock(SyncManager::OpenedDatabase::Block &block, uint32_t result,
                                const CDbGenInfo &answered, uint16_t capacity, QByteArray copied);
    // The monitor's combined call; nothing when the monitor has none.
    static std::optional<uint32_t> openReadingInfo(SyncManager &self, const char *name, uint8_t openMode,
                                                   const CDbGenInfo &blockRequest,
                                                   SyncManager::OpenedDatabase &opened);
};

using AnswerRecord = SyncManagerHelpers::AnswerRecord;

SyncManager::SyncManager() : mReadAhead(std::make_unique<ReadAhead>()) {}

// Defaulted here and not in the header because destroying the unique_ptr needs the complete
// ReadAhead, which is defined in this source.
SyncManager::~SyncManager() = default;

// The mutex is held through the set-up, so a second thread waits until the first has finished it.
// The mutex is not recursive: code run by the set-up must use the instance it is handed and not
// call manager() again.
SyncManager *SyncManager::manager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (sharedSyncManager)
        return sharedSyncManager;
    sharedSyncManager = new SyncManager;
    if (isHostProcess()) {
        // The instance is in place before the set-up, which already sends
        // messages through it. A monitor that fails here leaves a usable
        // manager whose next call reports the failure to its caller.
        try {
            // If the first step throws, the second is skipped too; neither is tried again for this
            // instance, since later calls return it at once.
            setupEncodingWithSyncManager(*sharedSyncManager);
            sharedSyncManager->setupSpecialPIMInfoDict();
        } catch (const KxMonitorConnectionError &error) {
            debugLog(Kx::format(QStringLiteral("SyncManager set-up failed: %s"), {QString::fromStdString(error.what())}));
        }
    }
    return sharedSyncManager;
}

// Pointers that manager() gave out earlier dangle from here on, so no other thread may still be in
// a call. A later manager() builds a new instance and runs the set-up again.
void SyncManager::releaseManager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedSyncManager)
        return;
    debugLog(QStringLiteral("releasing SyncManager"));
    delete sharedSyncManager;
    sharedSyncManager = nullptr;
    debugLog(QStringLiteral("SyncManager released"));
}

// Hands out the lock that serialises the handheld calls. It is not recursive, so a thread that
// holds it must not call a method that takes it.
std::timed_mutex &SyncManager::mLock()
{
    return mCallLock;
}

// Gives the connection, looking it up on first use; the pointer stays owned by the manager. A null
// answer means a foreign process or no monitor, which the handheld methods turn into 0x400A.
MonitorConnection *SyncManager::transportProxy()
{
    if (!isHostProcess()) {
        debugLog(Kx::format(QStringLiteral("transportProxy called from outside of Conduitor or Archbridge app: %@"),
                            {Kx::Bundle::mainBundle().identifier()}));
        return nullptr;
    }
    MonitorConnection *connection = nullptr;
    {
        std::lock_guard guard(mStateMutex);
        // A look-up that finds nothing leaves mConnection empty, so the next call tries again; one
        // that succeeds is kept and not repeated.
        if (!mConnection) {
            mConnection = MonitorConnection::lookUp();
            if (!mConnection)
                debugLog(QStringLiteral("We don't have a transportProxy"));
        }
        connection = mConnection.get();
    }
    // Asking for the connection counts as contact with the device. yieldCycles measures its
    // keep-alive time from here.
    mLastDeviceTickCount = Kx::tickCount();
    return connection;
}

// Fetches the dictionary under the call lock, then runs the set-up without it. With no lock or no
// monitor it returns quietly, and the set-up is not run.
void SyncManager::setupSpecialPIMInfoDict()
{
    QVariantMap info;
    {
        // The inner block ends the lock's scope. Holding it longer would make the feature reads of
        // the set-up wait for a lock their own thread has.
        StThreadLocker locker(mCallLock, kCallLockSeconds);
        if (!locker.isLocked())
            return;
        mReadAhead->drop(true);
        MonitorConnection *proxy = transportProxy();
        if (!proxy)
            return;
        info = Kx::plainMap(proxy->call("specialPIMInfoDictionary", {}, 1).arguments().value(0));
    }
    // Outside the lock: the set-up reads handheld features through this manager.
    setupSpecialPIMInfoWithSyncManager(info, *this);
}

uint32_t SyncManager::getAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor) const
{
    if (pdwMajor)
        *pdwMajor = 2;
    if (pdwMinor)
        *pdwMinor = 3;
    return kSyncErrNone;
}

// On a little-endian host the bytes are swapped, so 0x3412 becomes 0x1234; on a big-endian one the
// value is unchanged.
uint16_t SyncManager::hhToHostWord(uint16_t value) const
{
    return qFromBigEndian(value);
}

uint32_t SyncManager::hhToHostDWord(uint32_t value) const
{
    return qFromBigEndian(value);
}

uint32_t SyncManager::getStatusBits() const
{
    return mStatusBits;
}

// Bits are only added here; they stay until clearStatusBits masks them out.
uint32_t SyncManager::setStatusBits(uint32_t bits)
{
    mStatusBits |= bits;
    return kSyncErrNone;
}

// With 0x05 set, a call with 0x04 leaves 0x04, and a call with 0 clears them all.
uint32_t SyncManager::clearStatusBits(uint32_t bits)
{
    // An AND, not an AND NOT: callers pass the bits to keep.
    mStatusBits &= bits;
    return kSyncErrNone;
}

// Compares the low byte of the entries and answers -1 when the handle is not in the list. The lock
// is gone on return, so the position holds only until the list changes.
int SyncManager::indexOfOpenDatabase(uint8_t handle) const
{
    std::lock_guard guard(mStateMutex);
    for (std::size_t i = 0; i < mOpenDatabases.size(); ++i) {
        if ((mOpenDatabases[i] & 0xFF) == handle)
            return static_cast<int>(i);
    }
    return -1;
}

// Removes at most one entry, which is enough because noteOpenedDatabase does not add a handle
// twice. An unknown handle is ignored.
void SyncManagerHelpers::forgetOpenDatabase(SyncManager &self, uint8_t handle)
{
    std::lock_guard guard(self.mStateMutex);
    auto it = std::find_if(self.mOpenDatabases.begin(), self.mOpenDatabases.end(),
                           [handle](int entry) { return (entry & 0xFF) == handle && entry >= 0; });
    if (it != self.mOpenDatabases.end())
        self.mOpenDatabases.erase(it);
}

// The swap also lets the mutex go before the closes, since closeDB takes it again to forget its
// handle.
void SyncManager::closeAllOpenDatabases()
{
    std::vector<int> handles;
    {
        // Taken out first, so the closes below do not find them again.
        std::lock_guard guard(mStateMutex);
        handles.swap(mOpenDatabases);
    }
    for (int handle : handles)
        closeDB(static_cast<uint8_t>(handle));
}

// Keeps the device and the event loop alive while a conduit works for long without handheld calls.
// It does not drop the read-ahead, so a conduit may yield between by-index reads and still be
// served from the queue.
uint32_t SyncManager::yieldCycles(uint16_t)
{
    const uint32_t now = Kx::tickCount();
    // At 299 ticks since the last contact nothing is sent, at 300 a message goes out.
    // transportProxy resets the tick count, so the next one is due only after the same time again.
    if (now - mLastDeviceTickCount > kTicksBeforeKeepAlive) {
        StThreadLocker locker(mCallLock, kCallLockSeconds);
        if (!locker.isLocked())
            return kSyncErrNoConnection;
        if (MonitorConnection *proxy = transportProxy())
            proxy->call("tickleDevice", {}, 0);
    }
    // Events are handled after the locker's scope has ended, so a handler may itself make handheld
    // calls.
    if (now - mLastWNETickCount > kTicksBeforeEventPass) {
        Kx::processEvents();
        mLastWNETickCount = now;
    }
    Kx::yieldThread();
    return kSyncErrNone;
}

// Every handheld method opens with these steps; all but the by-index read
// first drop what it read ahead. Reads that cannot change the number of
// records keep the record count known.
#define KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(object, locker, proxy, keepCount)                                   \
    StThreadLocker locker((object).mCallLock, kCallLockSeconds);                                                     \
    if (!locker.isLocked())                                                                                          \
        return kSyncErrNoConnection;                                                                                 \
    (object).mReadAhead->drop(keepCount);                                                                            \
    MonitorConnection *proxy = (object).transportProxy();                                                            \
    if (!proxy)                                                                                                      \
        return kSyncErrNoConnection
// For calls that may change the number of records. The macros declare the locker and the proxy in
// the calling function, so the lock is held until that function's scope ends; they are several
// statements and cannot stand as the body of an if without braces.
#define KX_TAKE_CALL_LOCK_AND_PROXY_OF(object, locker, proxy)                                                      \
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(object, locker, proxy, false)
#define KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy) KX_TAKE_CALL_LOCK_AND_PROXY_OF(*this, locker, proxy)
// For the manager's own methods that leave the number of records as it is.
#define KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_COUNT(locker, proxy)                                                   \
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(*this, locker, proxy, true)


// Arguments are checked before the lock is taken, so a bad call neither waits nor disturbs the
// read-ahead.
uint32_t SyncManager::addLogEntry(const char *text)
{
    if (!text)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_COUNT(locker, proxy);
    return resultOf(proxy->call("addLogEntry:", {textBytes(text)}, 1));
}

uint32_t SyncManager::readUserID(CUserIDInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    // The record travels both ways: the caller's goes out as the request and the answer replaces
    // it. An answer of the wrong size leaves the caller's record alone, while the result is still
    // returned.
    const Kx::BusReply reply = proxy->call("readUserID:", {KitLayout::toWire(*info)}, 2);
    // The record goes and comes back whole; a record of another size is not one.
    const QByteArray back = reply.value<QByteArray>(1);
    if (back.size() == static_cast<qsizetype>(KitLayout::wireSize<CUserIDInfo>))
        KitLayout::fromWire(&back, *info);
    return resultOf(reply);
}

uint32_t SyncManager::writeUserID(CUserIDInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("writeUserID:", {KitLayout::toWire(*info)}, 1));
}

uint32_t SyncManager::readSingleCardInfo(CCardInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("readSingleCardInfo:outData:", {KitLayout::toWire(*info)}, 2);
    const uint32_t result = resultOf(reply);
    // On a failure the caller's record keeps what it held before the call.
    if (result == kSyncErrNone)
        takeAnswer(optionalAt(reply, 1), *info);
    return result;
}

// Reads up to *rCnt entries into pList and sets *rCnt to the number handed over. The steps are
// written out instead of using the macro because the check of the arguments comes between the drop
// and the look-up.
uint32_t SyncManager::readDBList(uint8_t cardNo, uint16_t startIx, uint16_t bRam, CDbList *pList, int32_t *rCnt)
{
    StThreadLocker locker(mCallLock, kCallLockSeconds);
    if (!locker.isLocked())
        return kSyncErrNoConnection;
    mReadAhead->drop(false);
    // No room to fill is not an error: the call succeeds without a message, and *rCnt stays as it
    // was.
    if (!rCnt || *rCnt <= 0 || !pList)
        return kSyncErrNone;
    MonitorConnection *proxy = transportProxy();
    if (!proxy)
        return kSyncErrNoConnection;
    // Saved now, because *rCnt is overwritten with the monitor's count before the copy needs the
    // limit.
    const int32_t capacity = *rCnt;
    const Kx::BusReply reply = proxy->call("readDBList:startIx:bRam:pList:rCnt:",
                                           {QVariant::fromValue(cardNo), QVariant::fromValue(startIx),
                                            QVariant::fromValue(bRam), QVariant::fromValue(capacity)},
                                           3);
    const uint32_t result = resultOf(reply);
    const QByteArray list = reply.value<QByteArray>(1);
    const int32_t delivered = reply.value<int>(2);
    *rCnt = delivered;
    // A result with the top bit set, such as 0x80000001, is negative when read as signed; then no
    // entries are copied and *rCnt holds the monitor's count.
    if (static_cast<int32_t>(result) < 0)
        return result;
    // What came is handed over with the monitor's answer, an error among
    // them: a caller must be able to tell a list cut short from a whole one.
    if (delivered <= 0 || list.isEmpty()) {
        *rCnt = std::max(delivered, 0);
        return result;
    }
    const qsizetype entrySize = static_cast<qsizetype>(KitLayout::wireSize<CDbList>);
    // The smallest of three limits counts: with room for 20, 12 reported and bytes for 10 whole
    // entries, 10 are copied. The division drops a partial entry at the end.
    const int32_t count =
        static_cast<int32_t>(std::min<qsizetype>({capacity, delivered, list.size() / entrySize}));
    for (int32_t i = 0; i < count; ++i) {
        const QByteArray entry = list.mid(i * entrySize, entrySize);
        KitLayout::fromWire(&entry, pList[i]);
    }
    *rCnt = count;
    return result;
}

uint32_t SyncManager::registerConduit(uint32_t *conduitId)
{
    StThreadLocker locker(mCallLock, kCallLockSeconds);
    if (!locker.isLocked()) {
        debugLog(QStringLiteral("registerConduit - unable to get sempahore"));
        return kSyncErrNoConnection;
    }
    mReadAhead->drop(false);
    // Makes the last event pass look long ago, so the conduit's first yieldCycles can handle
    // events at once.
    mLastWNETickCount = 0;
    MonitorConnection *proxy = transportProxy();
    if (!proxy) {
        debugLog(QStringLiteral("registerConduit - no transport proxy"));
        return kSyncErrNoConnection;
    }
    const Kx::BusReply reply = proxy->call("registerConduit:", {}, 2);
    // The ID is stored whatever the result; a caller that does not want it may pass null.
    if (conduitId)
        *conduitId = reply.value<uint>(1);
    // The handheld's cancel sets the bit that readRecordByIndex tests, so from then on records are
    // no longer read ahead.
    const uint32_t result = resultOf(reply);
    // Conduits look at the cancel bit, not at this answer.
    if (result == kSyncErrHandheldCancelled)
        setStatusBits(1);
    return result;
}

uint32_t SyncManager::unRegisterConduit(uint32_t conduitId)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("unRegisterConduit:", {QVariant::fromValue(conduitId)}, 1));
}

// m_AllocedLen tells the monitor how much product text the caller has room for, and it limits the
// copy as well. The other fields are filled in whatever the result.
uint32_t SyncManager::readSystemInfo(CSystemInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("readSystemInfo:localeID:productIDLength:prodName:",
                                           {QVariant::fromValue(static_cast<ushort>(info->m_AllocedLen))}, 5);
    const uint16_t length = reply.value<ushort>(3);
    const QByteArray productId = reply.value<QByteArray>(4);
    // Within the caller's buffer and within what came.
    const qsizetype copied = std::min<qsizetype>({length, info->m_AllocedLen, productId.size()});
    if (copied > 0 && info->m_ProductIdText)
        std::memcpy(info->m_ProductIdText, productId.constData(), static_cast<std::size_t>(copied));
    info->m_dwReserved = 0;
    info->m_RomSoftVersion = reply.value<uint>(1);
    info->m_LocalId = reply.value<uint>(2);
    // The length as the monitor gave it, not the number of bytes copied: with room for 8 and a
    // length of 12, 8 are copied and 12 is stored.
    info->m_ProdIdLength = static_cast<uint8_t>(length);
    return resultOf(reply);
}

// The handle is written even when the open fails; only a successful one enters the list of open
// databases.
uint32_t SyncManager::openDB(const char *name, uint8_t *rHandle, uint8_t openMode)
{
    if (!name || !rHandle)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply =
        proxy->call("openDB:rHandle:openMode:", {textBytes(name), QVariant::fromValue(openMode)}, 2);
    const uint32_t result = resultOf(reply);
    *rHandle = static_cast<uint8_t>(reply.value<uint>(1));
    SyncManagerHelpers::noteOpenedDatabase(*this, result, *rHandle);
    return result;
}

// Adds the handle of a successful open to the list that closeAllOpenDatabases works through. The
// test for a duplicate matters because forgetOpenDatabase removes a single entry.
void SyncManagerHelpers::noteOpenedDatabase(SyncManager &self, uint32_t result, uint8_t handle)
{
    std::lock_guard guard(self.mStateMutex);
    if (!self.mHasOpenDatabaseList) {
        // The list counts as present from the first open on, even if that open failed.
        self.mOpenDatabases.reserve(1);
        self.mHasOpenDatabaseList = true;
    }
    if (result == kSyncErrNone && std::none_of(self.mOpenDatabases.begin(), self.mOpenDatabases.end(),
                                               [handle](int e) { return (e & 0xFF) == handle; }))
        self.mOpenDatabases.push_back(handle);
}

// Opens the database and reads its sizes and both blocks in one message. An empty optional means
// only that the monitor refused the selector; having no lock or no connection comes back as 0x400A
// in the optional, so the caller does not go on to try single calls.
std::optional<uint32_t> SyncManagerHelpers::openReadingInfo(SyncManager &self, const char *name, uint8_t openMode,
                                                            const CDbGenInfo &blockRequest,
                                                            SyncManager::OpenedDatabase &opened)
{
    KX_TAKE_CALL_LOCK_AND_PROXY_OF(self, locker, proxy);
    // A plain call would throw on the refusal; here it is an expected answer. A message that fails
    // still throws.
    const Kx::BusReply reply = proxy->callAllowingRefusal(
        kOpenDBReadingInfo,
        {textBytes(name), QVariant::fromValue(openMode), QVariant::fromValue(kSyncFindDbSizes),
         KitLayout::toWire(blockRequest)},
        10);
    if (!reply)
        return std::nullopt; // a monitor without the combined call
    const uint32_t result = resultOf(reply);
    opened.handle = static_cast<uint8_t>(reply.value<uint>(1));
    // The handle is noted before the information is looked at: the database is open even if the
    // rest of the answer is an error.
    noteOpenedDatabase(self, result, opened.handle);
    if (result != kSyncErrNone)
        return result;
    // A failure to read the information is reported apart from the open. The function still
    // answers success, and both blocks stay unread.
    opened.infoResult = reply.value<uint>(2);
    if (opened.infoResult != kSyncErrNone)
        return result;
    takeAnswer(optionalAt(reply, 3), opened.info);
    const SyncReadOpenDbInfoParams params{kSyncFindDbSizes, opened.handle};
    // Must come after the macro's drop, which forgets the count. A conduit that reads from here on
    // gets its batches bounded without a separate count call.
    noteRecordCount(self, params, opened.info);
    // The monitor sends a block's data only for a block it read.
    const auto takeBlock = [&](int at, SyncManager::OpenedDatabase::Block &block) {
        // A block takes three values from `at` on: its result, its data and its answered record.
        // The application block has values 4 to 6 and the sort block 7 to 9, which with the four
        // before them makes the 10 asked for.
        const Kx::OptionalData data = optionalAt(reply, at + 1);
        if (!data)
            return;
        // Starts from the request, as the single read does, so the answer's record is laid over
        // the same values on both ways.
        CDbGenInfo answered = blockRequest;
        takeAnswer(optionalAt(reply, at + 2), answered);
        takeOpenedBlock(block, reply.value<uint>(at), answered, blockRequest.m_TotalBytes,
                        blockBytes(answered, blockRequest.m_TotalBytes, *data));
    };
    takeBlock(4, opened.appInfo);
    takeBlock(7, opened.sortInfo);
    return result;
}

// Tries the combined message first and falls back to separate calls that fill `opened` the same
// way. It takes no lock itself: each step does, and each has let it go before the next begins.
uint32_t SyncManager::openDBReadingInfo(const char *name, uint8_t openMode, uint16_t blockCapacity,
                                        OpenedDatabase *opened)
{
    if (!name || !opened)
        return kSyncErrArgMissing;
    *opened = {};
    // One request serves both blocks. Its buffer pointer stays null, since the bytes come back in
    // arrays, and m_TotalBytes carries the size the caller would have offered.
    CDbGenInfo blockRequest{};
    SafeStringCopy(name, blockRequest.m_FileName, int32_t(sizeof blockRequest.m_FileName));
    blockRequest.m_TotalBytes = blockCapacity;
    if (const std::optional<uint32_t> result =
            SyncManagerHelpers::openReadingInfo(*this, name, openMode, blockRequest, *opened))
        return *result;

    // The same calls one by one.
    const uint32_t result = openDB(name, &opened->handle, openMode);
    if (result != kSyncErrNone)
        return result;
    // Asking for the sizes serves two ends: it tells which blocks exist, and it gives the
    // read-ahead its record count.
    SyncReadOpenDbInfoParams params{kSyncFindDbSizes, opened->handle};
    opened->infoResult = readOpenDbInfo(&params, &opened->info);
    if (opened->infoResult != kSyncErrNone)
        return result;
    const auto readBlock = [&](const char *selector, uint32_t size, OpenedDatabase::Block &block) {
        // A block of size 0 costs no message and stays marked as unread.
        if (size == 0)
            return;
        CDbGenInfo info = blockRequest;
        QByteArray copied;
        // Works on a copy of the request, because exchangeBlock overwrites the record with the
        // answer and the second block needs the original.
        const uint32_t blockResult = SyncManagerHelpers::exchangeBlock(*this, selector, opened->handle, info, copied);
        SyncManagerHelpers::takeOpenedBlock(block, blockResult, info, blockCapacity, std::move(copied));
    };
    readBlock(kReadAppInfoBlock, opened->info.dwAppBlkSize, opened->appInfo);
    // A missing application block is no reason to leave the other one.
    if (opened->appInfo.result == kSyncErrNone || opened->appInfo.result == kSyncErrNotFound)
        readBlock(kReadSortInfoBlock, opened->info.dwSortBlkSize, opened->sortInfo);
    return result;
}

// The handle leaves the list before the message goes out, so it is forgotten whatever the monitor
// answers.
uint32_t SyncManager::closeDB(uint8_t handle)
{
    SyncManagerHelpers::forgetOpenDatabase(*this, handle);
    return SyncManagerHelpers::sendHandle(*this, "closeDB:", handle);
}

uint32_t SyncManager::closeDBEx(uint8_t handle, uint8_t bOptFlags)
{
    SyncManagerHelpers::forgetOpenDatabase(*this, handle);
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(
        proxy->call("closeDBEx:bOptFlags:", {QVariant::fromValue(handle), QVariant::fromValue(bOptFlags)}, 1));
}

// Asks the monitor and keeps the answer for readRecordByIndex, which then reads the rest of the
// database in larger batches without running past its end.
uint32_t SyncManager::getDBRecordCount(uint8_t handle, uint16_t *rNumRecs)
{
    if (!rNumRecs)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_COUNT(locker, proxy);
    const Kx::BusReply reply = proxy->call("getDBRecordCount:rNumRecs:", {QVariant::fromValue(handle)}, 2);
    *rNumRecs = reply.value<ushort>(1);
    const uint32_t result = resultOf(reply);
    ReadAhead &ahead = *mReadAhead;
    // A failed call also clears an earlier count, so the number stored below is used only after a
    // success.
    ahead.countKnown = result == kSyncErrNone;
    ahead.countHandle = handle;
    ahead.count = *rNumRecs;
    return result;
}

// Copies one record answer, whether it came alone or from a batch, into the caller's record and
// buffer. It needs neither the lock nor the connection, only that the body's bytes are still
// alive.
uint32_t SyncManagerHelpers::takeRecordAnswer(CRawRecordInfo *info, AnswerRecord answer, uint16_t bodyFlag,
                                              uint32_t result, const QByteArray &body,
                                              const Kx::OptionalData &record)
{
    uint8_t *const buffer = info->m_pBytes;
    // The caller's buffer is as large as the caller said before the call;
    // the answer record cannot make it larger.
    const uint16_t capacity = info->m_TotalBytes;
    switch (answer) {
    case AnswerRecord::TakenOnSuccess:
        // A failed read leaves the other fields alone but sets the size to 0, so that a caller who
        // looks only at the size finds no body.
        if (result == kSyncErrNone)
            takeAnswer(record, *info);
        else
            info->m_RecSize = 0;
        break;
    case AnswerRecord::TakenAlways:
        takeAnswer(record, *info);
        break;
    case AnswerRecord::ResourceOnSuccess:
        if (result == kSyncErrNone)
            takeAnswer(record, *info);
        break;
    }
    // The pointer is the caller's own, so it goes back whatever taking the answer did to the
    // record.
    info->m_pBytes = buffer;
    const bool wantsBody = answer != AnswerRecord::ResourceOnSuccess || bodyFlag != 0;
    if (result == kSyncErrNone && wantsBody && info->m_RecSize != 0 && buffer) {
        // With a buffer of 100 bytes and a record of 150, 100 are copied while m_RecSize says 150,
        // which shows the caller that the body was cut.
        const qsizetype copied = std::min<qsizetype>({info->m_RecSize, capacity, info->m_TotalBytes, body.size()});
        if (copied > 0)
            std::memcpy(buffer, body.constData(), static_cast<std::size_t>(copied));
    }
    return result;
}

// The single-message read behind all record reads but readRecordByIndex. It drops the queue,
// because the caller has left the by-index sequence, and keeps the record count, which a read does
// not change.
uint32_t SyncManagerHelpers::readRecord(SyncManager &self, const char *selector, CRawRecordInfo *info, AnswerRecord answer, uint16_t bodyFlag)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(self, locker, proxy, true);
    QVariantList arguments{KitLayout::toWire(*info)};
    // Only the resource selector has a place for the body flag; the others take the record alone.
    if (answer == AnswerRecord::ResourceOnSuccess)
        arguments << QVariant::fromValue(bodyFlag);
    const Kx::BusReply reply = proxy->call(selector, arguments, 3);
    return takeRecordAnswer(info, answer, bodyFlag, resultOf(reply), reply.value<QByteArray>(1), optionalAt(reply, 2));
}

bool SyncManagerHelpers::readAhead(SyncManager &self, MonitorConnection &proxy, const CRawRecordInfo &info,
                                   uint16_t count, RecordAnswer &first)
{
    // The caller has already emptied the queue, so the answers added here start at the index after
    // the one asked for.
    SyncManager::ReadAhead &ahead = *self.mReadAhead;
    Kx::registerBusTypes();
    const Kx::BusReply reply =
        proxy.callAllowingRefusal(kReadRecordsByIndex, {KitLayout::toWire(info), QVariant::fromValue(count)}, 3);
    // A refused selector and an error result are treated alike: nothing was read, so the caller
    // sends the single read, which gives the conduit its true answer. Errors of single records do
    // not come this way; they are in the answers' own results.
    if (!reply || resultOf(reply) != kSyncErrNone) {
        // A monitor without the batch read, or one that will not take ours:
        // one message per read from now on.
        ahead.batchRefused = true;
        return false;
    }
    std::optional<RecordBatchWire::Batch> batch =
        RecordBatchWire::unpack(reply.value<QByteArray>(1), reply.value<QList<uint>>(2));
    // -1 stands for a batch that could not be unpacked. Fewer answers than asked are fine: 5 for 8
    // gives one to the caller and four to the queue, and the next read after those asks again.
    // None, or more than asked, breaks the agreement and throws.
    const qsizetype answered = batch ? qsizetype(batch->answers.size()) : -1;
    if (answered < 1 || answered > count)
        throw KxMonitorConnectionError(QStringLiteral("the transport monitor answered %1 with %2 records for %3")
                                           .arg(QLatin1String(kReadRecordsByIndex))
                                           .arg(answered)
                                           .arg(count)
                                           .toStdString());
    std::vector<RecordBatchWire::Answer> &answers = batch->answers;
    first = std::move(answers[0]);
    for (size_t i = 1; i < answers.size(); ++i) {
        // The cancelled answer and those after it are thrown away, not queued, so their indexes
        // are asked for again when the conduit gets there.
        if (answers[i].result == kSyncErrCancelled) {
            // From the cancel on, reads go out one by one and answer as the
            // monitor does now.
            ahead.nextBatch = 1;
            break;
        }
        ahead.answers.push_back(std::move(answers[i]));
    }
    // Keeps the buffer alive as long as the queue. The queued bodies own no bytes, and without
    // this they would point into freed memory once `batch` goes.
    ahead.batchBytes = std::move(batch->bytes);
    return true;
}

// Serves reads that come in order from a queue. The first read goes alone; the second, if it
// continues, starts a batch. Reading from 0 with no known count gives index 0 alone, then 1 to 8,
// 9 to 24, 25 to 56, and 32 at a time from there. With a known count of 100 it gives 0, 1 to 64
// and 65 to 99. A jump to another index, or a changed request, starts over with a single read.
uint32_t SyncManager::readRecordByIndex(CRawRecordInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    StThreadLocker locker(mCallLock, kCallLockSeconds);
    if (!locker.isLocked())
        return kSyncErrNoConnection;
    ReadAhead &ahead = *mReadAhead;
    // Taken before the answer is copied into the record, which changes fields the next comparison
    // must not see.
    const QByteArray key = readAheadKey(*info);
    const uint32_t index = info->m_RecIndex;
    const bool cancelled = (mStatusBits & kStatusBitCancelled) != 0;
    // A cancel ends the use of the queue too: records already read ahead are dropped, and the
    // monitor is asked, so the conduit learns of the cancel at once.
    const bool follows = !cancelled && ahead.following && index == ahead.nextIndex && key == ahead.key;
    SyncManagerHelpers::RecordAnswer answer;
    if (follows && !ahead.answers.empty()) {
        // No message is sent and transportProxy is not called, so the tick count stands still and
        // yieldCycles still keeps the device awake during a long run from the queue.
        answer = std::move(ahead.answers.front());
        ahead.answers.pop_front();
    } else {
        // Saved around the drop, which would set the batch size back to 8 and stop the growth.
        // Dropping before the message also means that a message that throws leaves no half-made
        // sequence.
        const uint16_t batch = follows ? ahead.nextBatch : kFirstBatch;
        ahead.drop(true);
        ahead.nextBatch = batch;
        MonitorConnection *proxy = transportProxy();
        if (!proxy)
            return kSyncErrNoConnection;
        // Stays 1 for a read out of sequence, after a refused batch, and near the end of the
        // records.
        uint32_t count = 1;
        if (follows && !ahead.batchRefused) {
            if (ahead.countKnown && ahead.countHandle == info->m_FileHandle) {
                // A cancel seen in a batch keeps reads one by one.
                const uint32_t rest = ahead.count > index ? ahead.count - index : 1;
                // The known count gives the rest: at index 65 of 100, 35 are asked for. At or past
                // the end the rest is 1, so the monitor itself says that there is no such record.
                count = std::min<uint32_t>(batch == 1 ? 1 : kLargestCountedBatch, rest);
            } else {
                // Without a count only the index range limits the batch: at 0xFFFC at most 4
                // records can follow, up to 0xFFFF. The difference is at least 1, as a sequence
                // does not continue beyond 0xFFFF.
                count = std::min<uint32_t>(batch, 0x10000 - index);
            }
        }
        // The order of the test matters: readAhead sends its message only for more than one
        // record, and its false leads straight to the single read, so a refusal costs the conduit
        // no record.
        if (count > 1 && SyncManagerHelpers::readAhead(*this, *proxy, *info, static_cast<uint16_t>(count), answer)) {
            // Doubles from 8 to 16 to 32 and stays there. The 1 that readAhead sets on a cancel
            // must not be doubled, or batches would start again.
            if (ahead.nextBatch != 1)
                ahead.nextBatch = std::min<uint16_t>(static_cast<uint16_t>(batch * 2), kLargestBatch);
        } else {
            const Kx::BusReply reply = proxy->call(kReadRecordByIndex, {KitLayout::toWire(*info)}, 3);
            answer = {resultOf(reply), reply.value<QByteArray>(1), optionalAt(reply, 2)};
        }
    }
    // Keeps what a batch's answer points into while the read ahead may be
    // dropped below.
    const QByteArray answerBytes = ahead.batchBytes;
    // Decides whether the next read may continue from here. A cancelled answer or the last
    // possible index ends the sequence; other errors of a single record do not.
    ahead.following = !cancelled && answer.result != kSyncErrCancelled && index < 0xFFFF;
    ahead.key = key;
    ahead.nextIndex = index + 1;
    if (!ahead.following)
        ahead.drop(true);
    // Runs last, because it overwrites the record that the index and key were taken from.
    return SyncManagerHelpers::takeRecordAnswer(info, AnswerRecord::TakenOnSuccess, 1, answer.result, answer.body,
                                                answer.record);
}

uint32_t SyncManager::readRecordById(CRawRecordInfo *info)
{
    return SyncManagerHelpers::readRecord(*this, "readRecordById:data:outRecordInfo:", info, AnswerRecord::TakenOnSuccess);
}

uint32_t SyncManager::readNextModifiedRec(CRawRecordInfo *info)
{
    return SyncManagerHelpers::readRecord(*this, "readNextModifiedRec:data:outRecordInfo:", info, AnswerRecord::TakenOnSuccess);
}

// The answer's record is taken even on an error, so the caller sees the fields the monitor sent
// with it; the body is copied only on success.
uint32_t SyncManager::readNextRecInCategory(CRawRecordInfo *info)
{
    return SyncManagerHelpers::readRecord(*this, "readNextRecInCategory:data:outRecordInfo:", info, AnswerRecord::TakenAlways);
}

uint32_t SyncManager::readNextModifiedRecInCategory(CRawRecordInfo *info)
{
    return SyncManagerHelpers::readRecord(*this, "readNextModifiedRecInCategory:data:outRecordInfo:", info, AnswerRecord::TakenAlways);
}

// A bBody of 0 goes to the monitor and also stops the copy here, so the buffer stays as it was
// even if a body came.
uint32_t SyncManager::readResRecordByIndex(CRawRecordInfo *info, uint16_t bBody)
{
    return SyncManagerHelpers::readRecord(*this, "readResRecordByIndex:bBody:data:outRecordInfo:", info, AnswerRecord::ResourceOnSuccess,
                      bBody);
}

// Sends the record with m_RecSize bytes from its buffer. On success the answer's record replaces
// the caller's, which is how values set by the monitor get back; on a failure the record is
// unchanged.
uint32_t SyncManager::writeRec(CRawRecordInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    if (info->m_RecSize > 0 && !info->m_pBytes)
        return kSyncErrBadParameter; // a body to send but no bytes to send it from
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    uint8_t *const buffer = info->m_pBytes;
    const Kx::BusReply reply = proxy->call(
        "writeRec:data:outRecordInfo:",
        {KitLayout::toWire(*info), bodyBytes(info->m_pBytes, static_cast<qsizetype>(info->m_RecSize))}, 2);
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone) {
        takeAnswer(optionalAt(reply, 1), *info);
        // The caller goes on using its own buffer, so the pointer is put back after the answer is
        // taken.
        info->m_pBytes = buffer;
    }
    return result;
}

// Unlike writeRec it takes nothing back but the result, so the caller's record is left as it was.
uint32_t SyncManager::writeResourceRec(CRawRecordInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    if (info->m_RecSize > 0 && !info->m_pBytes)
        return kSyncErrBadParameter;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(
        proxy->call("writeResourceRec:data:",
                    {KitLayout::toWire(*info), bodyBytes(info->m_pBytes, static_cast<qsizetype>(info->m_RecSize))}, 1));
}

// For deletes: the record only names what is to go, so no body is sent and none comes back. The
// full drop follows because the number of records may change.
uint32_t SyncManagerHelpers::sendRecordOnly(SyncManager &self, const char *selector, CRawRecordInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY_OF(self, locker, proxy);
    return resultOf(proxy->call(selector, {KitLayout::toWire(*info)}, 1));
}

uint32_t SyncManager::deleteRec(CRawRecordInfo *info)
{
    return SyncManagerHelpers::sendRecordOnly(*this, "deleteRec:", info);
}

uint32_t SyncManager::deleteResourceRec(CRawRecordInfo *info)
{
    return SyncManagerHelpers::sendRecordOnly(*this, "deleteResourceRec:", info);
}

// The common form of calls that need only a handle. It forgets the record count as well, which
// matters for the deletes and purges that go through it.
uint32_t SyncManagerHelpers::sendHandle(SyncManager &self, const char *selector, uint8_t handle)
{
    KX_TAKE_CALL_LOCK_AND_PROXY_OF(self, locker, proxy);
    return resultOf(proxy->call(selector, {QVariant::fromValue(handle)}, 1));
}

uint32_t SyncManager::deleteAllResourceRec(uint8_t handle) { return SyncManagerHelpers::sendHandle(*this, "deleteAllResourceRec:", handle); }
uint32_t SyncManager::resetSyncFlags(uint8_t handle) { return SyncManagerHelpers::sendHandle(*this, "resetSyncFlags:", handle); }
uint32_t SyncManager::purgeAllRecs(uint8_t handle) { return SyncManagerHelpers::sendHandle(*this, "purgeAllRecs:", handle); }
uint32_t SyncManager::purgeDeletedRecs(uint8_t handle) { return SyncManagerHelpers::sendHandle(*this, "purgeDeletedRecs:", handle); }
uint32_t SyncManager::resetRecordIndex(uint8_t handle) { return SyncManagerHelpers::sendHandle(*this, "resetRecordIndex:", handle); }

uint32_t SyncManager::purgeAllRecsInCategory(uint8_t handle, int16_t category)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("purgeAllRecsInCategory:category:",
                                {QVariant::fromValue(handle), QVariant::fromValue(category)}, 1));
}

uint32_t SyncManager::changeCategory(uint8_t handle, uint8_t fromIndex, uint8_t toIndex)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("changeCategory:fromIndex:toIndex:",
                                {QVariant::fromValue(handle), QVariant::fromValue(fromIndex),
                                 QVariant::fromValue(toIndex)},
                                1));
}

// The handle of the new database is stored in the record whatever the result, so a caller must
// look at the result first.
uint32_t SyncManager::createDB(CDbCreateDB *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("createDB:outHandle:", {KitLayout::toWire(*info)}, 2);
    info->m_FileHandle = static_cast<uint8_t>(reply.value<uint>(1));
    return resultOf(reply);
}

uint32_t SyncManager::deleteDB(const char *name)
{
    if (!name)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("deleteDB:name:", {QVariant::fromValue(0), textBytes(name)}, 1));
}

// Lets exchangeBlock do the message and the limits, then copies into the caller's buffer. This
// runs after the call lock is gone and touches only the caller's memory. With a null buffer the
// record is still filled in.
uint32_t SyncManagerHelpers::readBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    QByteArray bytes;
    const uint32_t result = exchangeBlock(self, selector, handle, *info, bytes);
    if (info->m_pBytes && !bytes.isEmpty())
        std::memcpy(info->m_pBytes, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return result;
}

// Reads a block without needing a buffer: openDBReadingInfo wants the bytes in an array, readBlock
// copies them on. The record count is kept, as a block read changes no records.
uint32_t SyncManagerHelpers::exchangeBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo &info,
                                           QByteArray &bytes)
{
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(self, locker, proxy, true);
    uint8_t *const buffer = info.m_pBytes;
    // The room must be saved first, since the answer's record overwrites m_TotalBytes.
    const uint16_t capacity = info.m_TotalBytes;
    const Kx::BusReply reply = proxy->call(selector, {QVariant::fromValue(handle), KitLayout::toWire(info)}, 3);
    takeAnswer(optionalAt(reply, 2), info);
    info.m_pBytes = buffer;
    bytes = blockBytes(info, capacity, reply.value<QByteArray>(1));
    return resultOf(reply);
}

// Gives the block the form a caller would find in a zeroed buffer, so that both ways of opening
// deliver the same bytes.
void SyncManagerHelpers::takeOpenedBlock(SyncManager::OpenedDatabase::Block &block, uint32_t result,
                                         const CDbGenInfo &answered, uint16_t capacity, QByteArray copied)
{
    block.read = true;
    block.result = result;
    // If 40 bytes were reported as read, 64 fit and only 30 came, the array is filled up with ten
    // zeros to 40. It is not cut here; blockBytes has done that.
    const qsizetype held = std::min<qsizetype>(answered.m_BytesRead, capacity);
    if (copied.size() < held)
        copied.resize(held, '\0');
    block.bytes = std::move(copied);
}

// The shortest of four lengths counts: 300 bytes read of a block of 400, with room for 256 and 300
// delivered, gives 256. If any of the answer's lengths is 0, nothing is copied.
QByteArray SyncManagerHelpers::blockBytes(const CDbGenInfo &answered, uint16_t capacity, const QByteArray &body)
{
    const auto bodyLength = static_cast<uint16_t>(body.size());
    if (answered.m_BytesRead == 0 || answered.m_TotalBytes == 0 || bodyLength == 0)
        return {};
    return body.left(std::min<qsizetype>({answered.m_BytesRead, answered.m_TotalBytes, capacity, bodyLength}));
}

uint32_t SyncManager::readDBAppInfoBlock(uint8_t handle, CDbGenInfo *rInfo)
{
    return SyncManagerHelpers::readBlock(*this, kReadAppInfoBlock, handle, rInfo);
}

uint32_t SyncManager::readDBSortInfoBlock(uint8_t handle, CDbGenInfo *rInfo)
{
    return SyncManagerHelpers::readBlock(*this, kReadSortInfoBlock, handle, rInfo);
}

// Despite its name, m_BytesRead is the number of bytes to write here. A length of 0 is allowed
// with a null buffer and sends an empty block.
uint32_t SyncManagerHelpers::writeBlock(SyncManager &self, const char *selector, uint8_t handle, CDbGenInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    if (info->m_BytesRead > 0 && !info->m_pBytes)
        return kSyncErrBadParameter;
    KX_TAKE_CALL_LOCK_AND_PROXY_OF(self, locker, proxy);
    return resultOf(proxy->call(selector,
                                {QVariant::fromValue(handle), KitLayout::toWire(*info),
                                 bodyBytes(info->m_pBytes, info->m_BytesRead)},
                                1));
}

uint32_t SyncManager::writeDBAppInfoBlock(uint8_t handle, CDbGenInfo *rInfo)
{
    return SyncManagerHelpers::writeBlock(*this, "writeDBAppInfoBlock:infoData:data:", handle, rInfo);
}

uint32_t SyncManager::writeDBSortInfoBlock(uint8_t handle, CDbGenInfo *rInfo)
{
    return SyncManagerHelpers::writeBlock(*this, "writeDBSortInfoBlock:infoData:data:", handle, rInfo);
}

// Reads a preference into the caller's buffer of m_BufSize bytes. The answer's record overwrites
// the size and perhaps the pointer, so both are saved before the message.
uint32_t SyncManager::readAppPreference(CRawPreferenceInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    uint8_t *const buffer = info->m_pBytes;
    const int32_t capacity = info->m_BufSize;
    const Kx::BusReply reply = proxy->call("readAppPreference:data:outRecordInfo:", {KitLayout::toWire(*info)}, 3);
    const uint32_t result = resultOf(reply);
    // A failed read clears the version and both lengths, so that values from an earlier call are
    // not taken for an answer; the buffer is not touched.
    if (result != kSyncErrNone) {
        info->m_Version = 0;
        info->m_RetBytes = 0;
        info->m_ActBytes = 0;
        return result;
    }
    takeAnswer(optionalAt(reply, 2), *info);
    info->m_pBytes = buffer;
    if (info->m_RetBytes != 0 && buffer) {
        // Within the caller's buffer as it was before the call, and within
        // the body that came.
        const QByteArray body = reply.value<QByteArray>(1);
        // With a buffer of 50 bytes and 80 returned, 50 are copied and m_RetBytes still says 80.
        const qsizetype copied = std::min<qsizetype>({info->m_RetBytes, capacity, info->m_BufSize, body.size()});
        if (copied > 0)
            std::memcpy(buffer, body.constData(), static_cast<std::size_t>(copied));
    }
    return result;
}

// Stricter than the record writes: a null buffer is refused even when m_BufSize is 0.
uint32_t SyncManager::writeAppPreference(CRawPreferenceInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    if (!info->m_pBytes)
        return kSyncErrBadParameter;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("writeAppPreference:data:",
                                {KitLayout::toWire(*info), bodyBytes(info->m_pBytes, info->m_BufSize)}, 1));
}

// The time is stored whatever the result, so it means something only when the result is 0.
uint32_t SyncManager::readSysDateTime(int32_t *dateTime)
{
    if (!dateTime)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("readSysDateTime:", {}, 2);
    *dateTime = reply.value<int>(1);
    return resultOf(reply);
}

uint32_t SyncManager::writeSysDateTime(int32_t dateTime)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("writeSysDateTime:", {QVariant::fromValue(dateTime)}, 1));
}

uint32_t SyncManager::rebootSystem()
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("rebootSystem", {}, 1));
}

// Reads record IDs into m_pIDs, which has room for m_MaxEntries. m_NumRead is set to 0 before the
// look-up and raised only after a copy, so a failure on the way does not leave an old number.
uint32_t SyncManager::readPositionXMap(CPositionInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    StThreadLocker locker(mCallLock, kCallLockSeconds);
    if (!locker.isLocked())
        return kSyncErrNoConnection;
    mReadAhead->drop(false);
    info->m_NumRead = 0;
    MonitorConnection *proxy = transportProxy();
    if (!proxy)
        return kSyncErrNoConnection;
    const Kx::BusReply reply = proxy->call("readPositionXMap:outData:", {KitLayout::toWire(*info)}, 2);
    const uint32_t result = resultOf(reply);
    const QByteArray ids = reply.value<QByteArray>(1);
    if (result == kSyncErrNone && !ids.isEmpty() && info->m_pIDs) {
        // An ID takes 4 bytes and a rest is ignored: 10 bytes hold 2 IDs. With room for just 1, 1
        // is copied and m_NumRead becomes 1.
        const auto count = static_cast<uint16_t>(std::min<qsizetype>(ids.size() / 4, info->m_MaxEntries));
        // The IDs come in the handheld's big-endian order and are turned into host order one by
        // one.
        for (uint16_t i = 0; i < count; ++i)
            info->m_pIDs[i] = qFromBigEndian<uint32_t>(ids.constData() + 4 * i);
        info->m_NumRead = count;
    }
    return result;
}

// The answer's record is taken without regard to the result, which the caller must check before
// using the fields.
uint32_t SyncManager::readNetSyncInfo(CNetSyncInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("readNetSyncInfo:outData:", {KitLayout::toWire(*info)}, 2);
    takeAnswer(optionalAt(reply, 1), *info);
    return resultOf(reply);
}

uint32_t SyncManager::writeNetSyncInfo(CNetSyncInfo *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("writeNetSyncInfo:", {KitLayout::toWire(*info)}, 1));
}

// Sends a parameter block to a module on the handheld and brings its result data back. The
// answer's record is taken even on an error; the result buffer is written only on success.
uint32_t SyncManager::callRemoteModule(CCallModuleParams *params)
{
    if (!params)
        return kSyncErrArgMissing;
    if (params->m_ParamSize > 0 && !params->m_pParam)
        return kSyncErrBadParameter;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    // These values are the caller's own and are saved before the answer overwrites the record; the
    // two pointers go back afterwards, and the capacity limits the copy.
    void *const parameterBlock = params->m_pParam;
    void *const resultBuffer = params->m_pResultBuf;
    const uint32_t capacity = params->m_ResultBufSize;
    const Kx::BusReply reply =
        proxy->call("callRemoteModule:inData:outRec:outData:",
                    {KitLayout::toWire(*params), bodyBytes(parameterBlock, static_cast<qsizetype>(params->m_ParamSize))},
                    3);
    takeAnswer(optionalAt(reply, 1), *params);
    params->m_pParam = parameterBlock;
    params->m_pResultBuf = resultBuffer;
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone && resultBuffer) {
        const QByteArray data = reply.value<QByteArray>(2);
        // With a result buffer of 64 bytes and a result of 80, 64 are copied, and
        // m_ActualResultSize as answered tells the caller how much there was.
        const qsizetype copied = std::min<qsizetype>(
            {capacity, params->m_ResultBufSize, params->m_ActualResultSize, data.size()});
        if (copied > 0)
            std::memcpy(resultBuffer, data.constData(), static_cast<std::size_t>(copied));
    }
    return result;
}

// A feature that cannot be read also overwrites *pdwFtrValue, with whatever the answer holds, so
// callers test the result and not the value.
uint32_t SyncManager::readFeature(uint32_t creator, uint16_t wFtrNum, uint32_t *pdwFtrValue)
{
    if (!pdwFtrValue)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply =
        proxy->call("readFeature:wFtrNum:pdwFtrValue:", {QVariant::fromValue(creator), QVariant::fromValue(wFtrNum)}, 2);
    *pdwFtrValue = reply.value<uint>(1);
    return resultOf(reply);
}

// The minor version is optional; with null the call still goes out, and its result is returned.
uint32_t SyncManager::getHHOSVersion(uint16_t *minorVersion)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("getHHOSVersion:", {}, 2);
    if (minorVersion)
        *minorVersion = reply.value<ushort>(1);
    return resultOf(reply);
}

uint32_t SyncManager::readProdCompInfo(SyncProdCompInfoType *info)
{
    if (!info)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("readProdCompInfo:", {}, 2);
    takeAnswer(optionalAt(reply, 1), *info);
    return resultOf(reply);
}

uint32_t SyncManager::maxRemoteRecSize(uint32_t *size)
{
    if (!size)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("maxRemoteRecSize:", {}, 2);
    *size = reply.value<uint>(1);
    return resultOf(reply);
}

// Sends a database query and takes the answer's record on success only. The name goes as a value
// of its own, because params holds it as a pointer, which does not travel.
uint32_t SyncManagerHelpers::findDatabase(SyncManager &self, const char *selector, const QByteArray &params, const QByteArray *name,
                                   SyncDatabaseInfoType *rInfo, const SyncReadOpenDbInfoParams *openDatabase)
{
    KX_TAKE_CALL_LOCK_AND_PROXY_KEEPING_OF(self, locker, proxy, true);
    QVariantList arguments{params};
    if (name)
        arguments << *name;
    const Kx::BusReply reply = proxy->call(selector, arguments, 2);
    const uint32_t result = resultOf(reply);
    if (result == kSyncErrNone)
        takeAnswer(optionalAt(reply, 1), *rInfo);
    // Only readOpenDbInfo passes openDatabase: its parameters name an open handle, which the count
    // needs to be of use to the by-index reads. The other queries find a database without one.
    if (result == kSyncErrNone && openDatabase)
        noteRecordCount(self, *openDatabase, *rInfo);
    return result;
}

// Stores the count that getDBRecordCount would otherwise have to fetch. The caller must hold the
// call lock and must have done its drop already.
void SyncManagerHelpers::noteRecordCount(SyncManager &self, const SyncReadOpenDbInfoParams &params,
                                         const SyncDatabaseInfoType &info)
{
    // Without the sizes option the field says nothing, and a number above 0xFFFF does not fit the
    // 16-bit count. In both cases an earlier count stays as it was.
    if (!(params.bOptFlags & kSyncFindDbSizes) || info.dwNumRecords > 0xFFFF)
        return;
    SyncManager::ReadAhead &ahead = *self.mReadAhead;
    ahead.countKnown = true;
    ahead.countHandle = params.bDbHandle;
    ahead.count = static_cast<uint16_t>(info.dwNumRecords);
}

// The name inside params is checked too, since textBytes would read through a null pointer.
uint32_t SyncManager::findDbByName(SyncFindDbByNameParams *params, SyncDatabaseInfoType *rInfo)
{
    if (!params || !rInfo || !params->pszDatabaseName)
        return kSyncErrArgMissing;
    const QByteArray name = textBytes(params->pszDatabaseName);
    return SyncManagerHelpers::findDatabase(*this, "findDbByName:dbName:infoData:", KitLayout::toWire(*params), &name, rInfo);
}

uint32_t SyncManager::findDbByTypeCreator(SyncFindDbByTypeCreatorParams *params, SyncDatabaseInfoType *rInfo)
{
    if (!params || !rInfo)
        return kSyncErrArgMissing;
    return SyncManagerHelpers::findDatabase(*this, "findDbByTypeCreator:infoData:", KitLayout::toWire(*params), nullptr, rInfo);
}

// The one query that also feeds the read-ahead, through the parameters it passes on a second time.
uint32_t SyncManager::readOpenDbInfo(SyncReadOpenDbInfoParams *params, SyncDatabaseInfoType *rInfo)
{
    if (!params || !rInfo)
        return kSyncErrArgMissing;
    return SyncManagerHelpers::findDatabase(*this, "readOpenDbInfo:data:", KitLayout::toWire(*params), nullptr, rInfo,
                                            params);
}

// Reads part of a record: numBytes from offset on. The outputs are optional and written whatever
// the result, so callers such as SyncDmReadRecordByIndex filter by result themselves. Values 1 to
// 5 of the answer follow the order of the `out` names in the selector.
uint32_t SyncManager::dmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t *outID, uint32_t offset,
                                          uint32_t numBytes, QByteArray *outData, uint32_t *outTotalSize,
                                          int16_t *outAttribs, int16_t *outCategory)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply =
        proxy->call("dmReadRecordByIndex:index:outID:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
                    {QVariant::fromValue(handle), QVariant::fromValue(index), QVariant::fromValue(offset),
                     QVariant::fromValue(numBytes)},
                    6);
    if (outID)
        *outID = reply.value<uint>(1);
    if (outData)
        *outData = reply.value<QByteArray>(2);
    if (outTotalSize)
        *outTotalSize = reply.value<uint>(3);
    if (outAttribs)
        *outAttribs = reply.value<short>(4);
    if (outCategory)
        *outCategory = reply.value<short>(5);
    return resultOf(reply);
}

// As dmReadRecordByIndex, but value 1 of the answer is the record's 16-bit index and not its ID.
uint32_t SyncManager::dmReadRecordById(uint8_t handle, uint32_t recordID, uint16_t *outIndex, uint32_t offset,
                                       uint32_t numBytes, QByteArray *outData, uint32_t *outTotalSize,
                                       int16_t *outAttribs, int16_t *outCategory)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call(
        "dmReadRecordById:recordID:outIndex:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
        {QVariant::fromValue(handle), QVariant::fromValue(recordID), QVariant::fromValue(offset),
         QVariant::fromValue(numBytes)},
        6);
    if (outIndex)
        *outIndex = reply.value<ushort>(1);
    if (outData)
        *outData = reply.value<QByteArray>(2);
    if (outTotalSize)
        *outTotalSize = reply.value<uint>(3);
    if (outAttribs)
        *outAttribs = reply.value<short>(4);
    if (outCategory)
        *outCategory = reply.value<short>(5);
    return resultOf(reply);
}

// The order of the answer differs from the record reads: the data comes first, then type, ID and
// total size.
uint32_t SyncManager::dmReadResource(uint8_t handle, uint32_t index, uint32_t offset, uint32_t numBytes,
                                     QByteArray *outData, uint32_t *outType, uint16_t *outID, uint32_t *outTotalSize)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply =
        proxy->call("dmReadResource:index:offset:numBytes:outData:outType:outID:outTotalSize:",
                    {QVariant::fromValue(handle), QVariant::fromValue(index), QVariant::fromValue(offset),
                     QVariant::fromValue(numBytes)},
                    5);
    if (outData)
        *outData = reply.value<QByteArray>(1);
    if (outType)
        *outType = reply.value<uint>(2);
    if (outID)
        *outID = reply.value<ushort>(3);
    if (outTotalSize)
        *outTotalSize = reply.value<uint>(4);
    return resultOf(reply);
}

// recordID goes both ways: its value is sent, and the ID from the answer replaces it even on an
// error. That is why null is refused here, while the partial reads accept it.
uint32_t SyncManager::dmWriteRecord(uint8_t handle, const QByteArray &data, uint8_t flags, uint32_t *recordID,
                                    uint8_t attrib, uint8_t category, uint32_t offset)
{
    if (!recordID)
        return kSyncErrArgMissing;
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    const Kx::BusReply reply = proxy->call("dmWriteRecord:data:flags:recordID:attrib:category:offset:",
                                           {QVariant::fromValue(handle), data, QVariant::fromValue(flags),
                                            QVariant::fromValue(*recordID), QVariant::fromValue(attrib),
                                            QVariant::fromValue(category), QVariant::fromValue(offset)},
                                           2);
    *recordID = reply.value<uint>(1);
    return resultOf(reply);
}

// A resource is named by type and ID, which the caller supplies, so nothing but the result comes
// back.
uint32_t SyncManager::dmWriteResource(uint8_t handle, const QByteArray &data, uint32_t type, uint16_t resID,
                                      uint32_t offset)
{
    KX_TAKE_CALL_LOCK_AND_PROXY(locker, proxy);
    return resultOf(proxy->call("dmWriteResource:data:type:resID:offset:",
                                {QVariant::fromValue(handle), data, QVariant::fromValue(type),
                                 QVariant::fromValue(resID), QVariant::fromValue(offset)},
                                1));
}
