#pragma once

#include <cstdint>

// The memo database's application block: the 282-byte form, and the
// 300-byte form whose first 282 bytes hold the same fields. Big-endian on
// the handheld, host order in memory after a swap.
#pragma pack(push, 1)
struct MemoAppInfoType {
    uint16_t renamedCategories;
    char categoryLabels[16][16];
    uint8_t categoryUniqIDs[16];
    uint8_t lastUniqID;
    uint8_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    uint8_t sortOrder;
    uint8_t reserved;
};

struct MemoAppInfoExtendedType {
    uint8_t common[276];
    uint16_t field276;
    uint8_t bytes278[16];
    uint16_t field294;
    uint16_t field296;
    uint8_t tail[2];
};
#pragma pack(pop)
static_assert(sizeof(MemoAppInfoType) == 282);
static_assert(sizeof(MemoAppInfoExtendedType) == 300);

extern "C" {
// Reverse the byte order of the 16-bit fields in place, either way: at 0,
// 276 and 278 of the short form; at 0, 276, 294 and 296 of the long form
// (whose bytes at 278 stay as stored).
void KxSwapMemoAppInfo(MemoAppInfoType *info);
void KxSwapMemoAppInfoExtended(MemoAppInfoExtendedType *info);
// Orders two 16-byte labels: an empty one (first byte 0) after any other,
// two used ones without regard to case.
int compareCategoryLabels(const void *left, const void *right);
}
