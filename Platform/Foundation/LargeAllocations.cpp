#include "LargeAllocations.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace Kx {

void keepLargeAllocationsMapped()
{
#if defined(M_MMAP_THRESHOLD)
    // Setting the threshold at all also stops glibc from moving it, and
    // from moving the trim threshold with it: that one is set to what glibc
    // would have made of it, or the heap's top is given back and taken again
    // for every record a little over its default.
    constexpr int kThreshold = 256 * 1024;
    (void)mallopt(M_MMAP_THRESHOLD, kThreshold);
#if defined(M_TRIM_THRESHOLD)
    (void)mallopt(M_TRIM_THRESHOLD, 2 * kThreshold);
#endif
#endif
}

} // namespace Kx
