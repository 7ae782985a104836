/*
 * Swaps the 16-bit fields of a memo application block in place and orders its category labels. The
 * swaps work on byte offsets and ignore a null block.
 */
#include "MemoAppInfo.h"

#include <QByteArray>

#include <bit>
#include <cstring>

namespace {

// Big-endian words to host order and back: a swap on a little-endian host.
void swap16(uint8_t *bytes, int offset)
{
    if constexpr (std::endian::native == std::endian::little)
        std::swap(bytes[offset], bytes[offset + 1]);
}

} // namespace

void KxSwapMemoAppInfo(MemoAppInfoType *info)
{
    if (!info)
        return;
    auto *bytes = reinterpret_cast<uint8_t *>(info);
    swap16(bytes, 0);
    // 276 is 2 + 256 + 16 + 1 + 1, the size of the fields before reserved2.
    swap16(bytes, 276);
    swap16(bytes, 278);
}

void KxSwapMemoAppInfoExtended(MemoAppInfoExtendedType *info)
{
    if (!info)
        return;
    auto *bytes = reinterpret_cast<uint8_t *>(info);
    swap16(bytes, 0);
    swap16(bytes, 276);
    swap16(bytes, 294);
    swap16(bytes, 296);
}

int compareCategoryLabels(const void *left, const void *right)
{
    const auto *a = static_cast<const char *>(left);
    const auto *b = static_cast<const char *>(right);
    if (a[0] == 0)
        return 1;
    if (b[0] == 0)
        return -1;
    // The limit of 16 lets a label fill its whole slot without a terminating zero.
    return qstrnicmp(a, b, 16);
}
