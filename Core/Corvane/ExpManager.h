#pragma once

#include "KitRecords.h"

#include <cstdint>
#include <memory>
#include <mutex>

class MonitorConnection;

// The handheld's expansion slots and the cards in them. Each method sends
// one message to the transport monitor. Unlike the sync and VFS managers it
// connects from any process where the monitor's name is registered.
//
// Every method answers a sync error code (0x400A without a monitor) and
// throws KxMonitorConnectionError when a message fails on its way.
class ExpManager
{
public:
    ~ExpManager();
    ExpManager(const ExpManager &) = delete;
    ExpManager &operator=(const ExpManager &) = delete;

    static ExpManager *manager();
    static void releaseManager();

    MonitorConnection *transportProxy();

    // 0: a card is in the slot.
    uint32_t cardPresent(uint16_t slotRefNum, void *pVoid);
    // Fields whose text the handheld does not send keep what they held.
    uint32_t cardInfo(uint16_t slotRefNum, ExpCardInfoTag *pCardInfo, void *pVoid);
    // `pSlotCount` goes in as the list's capacity and comes back as the
    // number of references copied.
    uint32_t slotEnumerate(uint16_t *pSlotCount, uint16_t *pSlotRefNumList, void *pVoid);
    uint32_t slotMediaType(uint16_t slotRefNum, uint32_t *pui32SlotMediaType);

private:
    ExpManager();

    std::unique_ptr<MonitorConnection> mConnection;
    std::mutex mStateMutex;
};
