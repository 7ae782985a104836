// The system calls of the classic desktop environment that conduits make,
// exported by the conduit hosts' executables (Conduitor, Archbridge), which
// a conduit's code finds when the host loads it (CorvaneConduitAPI.h). Only
// the executables are built with this file: it also puts the hosts' own
// exit() in place of the C library's for everything the process loads.

#include "CarbonShims.h"

#include <cstdint>
#include <cstdlib>

#define KX_HOST_EXPORT __attribute__((visibility("default")))

extern "C" {

KX_HOST_EXPORT int32_t ThreadCurrentStackSpace(uint32_t thread, uint32_t *outSize)
{
    return MyThreadCurrentStackSpace(thread, outSize);
}

KX_HOST_EXPORT int32_t NewThread(uint32_t style, ThreadEntryProcPtr entry, void *parameter, uint32_t stackSize,
                                 uint32_t options, void **outResult, uint32_t *outThread)
{
    return MyNewThread(style, entry, parameter, stackSize, options, outResult, outThread);
}

KX_HOST_EXPORT void ExitToShell(void)
{
    MyExitToShell();
}

// A conduit that ends the process with exit() while it runs has called
// ExitToShell in all but name; any other caller gets the library's exit.
KX_HOST_EXPORT void exit(int status) noexcept
{
    conduitHostExit(status);
    std::_Exit(status);
}

} // extern "C"
