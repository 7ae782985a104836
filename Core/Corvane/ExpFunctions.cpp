/*
 * Exposes the expansion card calls as C functions, each running one method of the shared
 * ExpManager through a common wrapper. The wrapper fetches the manager for every call and turns a
 * lost monitor connection into a result code, so that exception does not reach a C caller.
 */
#include "ExpFunctions.h"

#include "DebugLog.h"
#include "ExpManager.h"
#include "Format.h"
#include "KxMonitorConnectionError.h"
#include "SyncErrorCodes.h"

namespace {

template <typename Call>
uint32_t forward(const char *function, Call &&call)
{
    ExpManager *manager = ExpManager::manager();
    if (!manager)
        return kSyncErrNone;
    try {
        return call(*manager);
    } catch (const KxMonitorConnectionError &error) {
        debugLog(Kx::format(QStringLiteral("%s: %s"),
                            {QString::fromLatin1(function), QString::fromStdString(error.what())}));
        return kSyncErrNoConnection;
    }
}

// __func__ stands outside the lambda so that the log names the exported function; inside, it would
// name the lambda's call operator.
#define KX_FORWARD(body) forward(__func__, [&](ExpManager &m) { return body; })

} // namespace

extern "C" {

uint32_t ExpCardPresent(uint16_t slotRefNum, void *pVoid) { return KX_FORWARD(m.cardPresent(slotRefNum, pVoid)); }

uint32_t ExpCardInfo(uint16_t slotRefNum, ExpCardInfoTag *pCardInfo, void *pVoid)
{
    return KX_FORWARD(m.cardInfo(slotRefNum, pCardInfo, pVoid));
}

uint32_t ExpSlotEnumerate(uint16_t *pSlotCount, uint16_t *pSlotRefNumList, void *pVoid)
{
    return KX_FORWARD(m.slotEnumerate(pSlotCount, pSlotRefNumList, pVoid));
}

uint32_t ExpSlotMediaType(uint16_t slotRefNum, uint32_t *pui32SlotMediaType)
{
    return KX_FORWARD(m.slotMediaType(slotRefNum, pui32SlotMediaType));
}

} // extern "C"
