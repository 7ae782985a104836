/*
 * Maps a device's vendor and product ids to the control-request sequence it needs. Both ids must
 * match a table row exactly; a device without a row gets Standard, so only the exceptions need to
 * be listed.
 */
#include "USBQuirks.h"

namespace Kx {

USBQuirks::Setup USBQuirks::setupFor(uint16_t vendorID, uint16_t productID)
{
    struct Model
    {
        uint16_t vendor;
        uint16_t product;
        Setup setup;
    };
    static constexpr Model models[] = {
        {0x12EF, 0x0100, Setup::Tapwave},           // Zodiac
        {0x0830, 0x0061, Setup::Tapwave},           // Zire 31/72, Z22, T|X, T5, E2, LifeDrive
        {0x054C, 0x0038, Setup::EarlySony},
        {0x054C, 0x009A, Setup::EarlySony},
        {0x054C, 0x0169, Setup::EarlySony},
        {0x0830, 0x0080, Setup::NoControlRequests}, // m100
    };
    for (const Model &m : models) {
        if (m.vendor == vendorID && m.product == productID)
            return m.setup;
    }
    return Setup::Standard;
}

} // namespace Kx
