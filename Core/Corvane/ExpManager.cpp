/*
 * Asks the monitor process about expansion slots and cards and unpacks its big-endian replies into
 * the caller's records. One shared manager is made on first use and holds a monitor connection,
 * also looked up on first use. Each query checks its output pointer, takes the connection, sends a
 * message, and reads the result code from reply value 0 and any data from value 1.
 */
#include "ExpManager.h"

#include "BusReply.h"
#include "DebugLog.h"
#include "MonitorConnection.h"
#include "SyncErrorCodes.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Guards the pointer below only while it is made, fetched or deleted, not while a caller uses the
// manager.
std::mutex sharedManagerMutex;
ExpManager *sharedExpManager = nullptr;

uint32_t resultOf(const Kx::BusReply &reply)
{
    return reply.value<uint>(0);
}

// Copies the next NUL-terminated text of [*position, end) into a field,
// cut to fit with its terminator, and moves past the whole text.
void takeText(const char *&position, const char *end, char (&field)[32])
{
    const std::size_t left = static_cast<std::size_t>(end - position);
    const void *terminator = std::memchr(position, '\0', left);
    // Without a terminator the text runs to the end of the data. "Acme" plus NUL has length 4 and
    // moves the position by 5; a terminated text of 40 characters keeps 31 but moves it by 41, so
    // the next text still starts in the right place.
    const std::size_t length = terminator ? static_cast<std::size_t>(static_cast<const char *>(terminator) - position) : left;
    const std::size_t kept = std::min(length, sizeof field - 1);
    std::memcpy(field, position, kept);
    field[kept] = '\0';
    position += terminator ? length + 1 : length;
}

} // namespace

ExpManager::ExpManager() = default;

ExpManager::~ExpManager()
{
    debugLog(QStringLiteral("dealloc"));
    debugLog(QStringLiteral("dealing with rootProxy"));
    mConnection.reset();
    debugLog(QStringLiteral("end of dealloc"));
}

ExpManager *ExpManager::manager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedExpManager)
        sharedExpManager = new ExpManager;
    if (!sharedExpManager)
        debugLog(QStringLiteral("_sharedExpManager is nil; this is bad"));
    return sharedExpManager;
}

// Pointers handed out earlier are invalid afterwards, and the next manager() call makes a new
// object. The destructor runs with the mutex held, so it must not call manager() itself.
void ExpManager::releaseManager()
{
    std::lock_guard guard(sharedManagerMutex);
    if (!sharedExpManager)
        return;
    debugLog(QStringLiteral("releasing ExpManager"));
    delete sharedExpManager;
    sharedExpManager = nullptr;
    debugLog(QStringLiteral("ExpManager released"));
}

MonitorConnection *ExpManager::transportProxy()
{
    std::lock_guard guard(mStateMutex);
    // A lookup that gives null is not remembered, so the next query tries again. The returned
    // pointer stays owned by the manager.
    if (!mConnection)
        mConnection = MonitorConnection::lookUp();
    return mConnection.get();
}

// Contains a return, so it leaves the calling method when there is no connection. The methods
// check their pointers first, so a missing argument is reported even without a monitor.
#define KX_TAKE_PROXY(proxy)                                                                                         \
    MonitorConnection *proxy = transportProxy();                                                                     \
    if (!proxy)                                                                                                      \
    return kSyncErrNoConnection

uint32_t ExpManager::cardPresent(uint16_t slotRefNum, void *)
{
    KX_TAKE_PROXY(proxy);
    return resultOf(proxy->call("cardPresent:", {QVariant::fromValue(slotRefNum)}, 1));
}

uint32_t ExpManager::cardInfo(uint16_t slotRefNum, ExpCardInfoTag *pCardInfo, void *)
{
    if (!pCardInfo)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("cardInfo:data:", {QVariant::fromValue(slotRefNum)}, 2);
    const uint32_t result = resultOf(reply);
    if (result != kSyncErrNone)
        return result;
    const QByteArray data = reply.value<QByteArray>(1);
    // The fixed header is four bytes of flags and a two-byte count of texts; the texts follow from
    // offset 6.
    if (data.size() < 6)
        return kSyncErrArgMissing;
    pCardInfo->capabilityFlags = qFromBigEndian<uint32_t>(data.constData());
    const uint16_t texts = qFromBigEndian<uint16_t>(data.constData() + 4);
    const char *position = data.constData() + 6;
    const char *const end = data.constData() + data.size();
    char(*const fields[])[32] = {&pCardInfo->manufacturerName, &pCardInfo->productName, &pCardInfo->deviceClass,
                                 &pCardInfo->deviceUniqueId};
    // Stops at the four fields of the record or at the end of the data, whatever count the reply
    // states. A field whose text did not arrive is left as the caller passed it.
    for (uint16_t i = 0; i < std::min<uint16_t>(texts, 4) && position < end; ++i)
        takeText(position, end, *fields[i]);
    return kSyncErrNone;
}

// The count is both input and output: the caller passes the capacity of its list and gets back the
// number of slots.
uint32_t ExpManager::slotEnumerate(uint16_t *pSlotCount, uint16_t *pSlotRefNumList, void *)
{
    if (!pSlotCount)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("slotEnumerate:", {}, 2);
    const uint32_t result = resultOf(reply);
    if (result != kSyncErrNone) {
        *pSlotCount = 0;
        return result;
    }
    const QByteArray data = reply.value<QByteArray>(1);
    if (data.size() <= 1) {
        *pSlotCount = 0;
        return kSyncErrNone;
    }
    const uint16_t stated = qFromBigEndian<uint16_t>(data.constData());
    // A reply with the count alone has no identifiers to copy, so the stated number is passed on
    // without regard to the capacity.
    if (data.size() == 2) {
        *pSlotCount = stated;
        return kSyncErrNone;
    }
    // Takes the smallest of the stated count, the caller's capacity and the identifiers really
    // present. With 4 stated, room for 8 and 8 bytes of data, (8 - 2) / 2 gives 3. The capacity
    // has to be read here, before the count overwrites it.
    const uint16_t count =
        static_cast<uint16_t>(std::min<qsizetype>({stated, *pSlotCount, (data.size() - 2) / 2}));
    *pSlotCount = count;
    // With a null list the count is still reported, but nothing is copied.
    for (uint16_t i = 0; pSlotRefNumList && i < count; ++i)
        pSlotRefNumList[i] = qFromBigEndian<uint16_t>(data.constData() + 2 + 2 * i);
    return kSyncErrNone;
}

uint32_t ExpManager::slotMediaType(uint16_t slotRefNum, uint32_t *pui32SlotMediaType)
{
    if (!pui32SlotMediaType)
        return kSyncErrArgMissing;
    KX_TAKE_PROXY(proxy);
    const Kx::BusReply reply = proxy->call("slotMediaType:pui32SlotMediaType:", {QVariant::fromValue(slotRefNum)}, 2);
    *pui32SlotMediaType = reply.value<uint>(1);
    return resultOf(reply);
}
