#include "LargeAllocations.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace Kx {

void keepLargeAllocationsMapped()
{
#if defined(M_MMAP_THRESHOLD)
    // Setting the threshold at all also stops glibc from moving it.
    constexpr int kThreshold = 256 * 1024;
    (void)mallopt(M_MMAP_THRESHOLD, kThreshold);
#endif
}

} // namespace Kx
