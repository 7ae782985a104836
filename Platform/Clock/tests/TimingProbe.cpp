// Prints what one second becomes in a fresh process, for the tests of
// CORVANE_TIMING_SCALE.
#include "Timing.h"

#include <cstdio>

int main()
{
    std::printf("%lld\n", static_cast<long long>(Kx::Timing::scaled(std::chrono::seconds(1)).count()));
    return 0;
}
