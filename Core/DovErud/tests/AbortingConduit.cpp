// The code of a conduit bundle that must never be loaded: loading it ends
// the process, so a test that survives has loaded nothing.

#include <cstdlib>

__attribute__((constructor)) static void abortWhenLoaded()
{
    std::abort();
}
