#pragma once

#include <cstdint>

namespace Kx {

// How a handheld model wants its control requests around the connection
// information, known from the field.
struct USBQuirks
{
    enum class Setup {
        // The extended request, the old one when it gives no port, then a
        // bytes-available request: most devices stay silent until it comes.
        Standard,
        // The extended request three times, no bytes-available request.
        Tapwave,
        // The standard GET_CONFIGURATION and GET_INTERFACE requests first,
        // then as Standard.
        EarlySony,
        // No control request at all: the pipes are found without them.
        NoControlRequests,
    };

    static Setup setupFor(uint16_t vendorID, uint16_t productID);
};

} // namespace Kx
