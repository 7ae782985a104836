#pragma once

// The kit's Exp functions: thin wrappers over the ExpManager methods, same
// arguments, same result. A failed message to the monitor answers 0x400A.

#include "KitRecords.h"

#include <cstdint>

extern "C" {

uint32_t ExpCardPresent(uint16_t slotRefNum, void *pVoid);
uint32_t ExpCardInfo(uint16_t slotRefNum, ExpCardInfoTag *pCardInfo, void *pVoid);
uint32_t ExpSlotEnumerate(uint16_t *pSlotCount, uint16_t *pSlotRefNumList, void *pVoid);
uint32_t ExpSlotMediaType(uint16_t slotRefNum, uint32_t *pui32SlotMediaType);

} // extern "C"
