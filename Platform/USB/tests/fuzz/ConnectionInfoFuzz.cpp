#include "ConnectionInfo.h"
#include "InMemoryUSBDevice.h"
#include "USBPipes.h"

#include <cstddef>
#include <cstdint>

// The input is a handheld's answer to the connection-information requests,
// taken as both forms. Whatever it claims, no more than two ports are
// believed, nothing is read past the reply, and a pipe pair chosen from it
// is one of the device's own bulk endpoints.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Kx::USBDevice::Endpoint> endpoints{
        {0x81, true, 64}, {0x01, true, 64}, {0x82, true, 512}, {0x02, true, 512}, {0x83, false, 8}};
    for (const bool extended : {true, false}) {
        const std::optional<Kx::ConnectionInfo> info =
            extended ? Kx::ConnectionInfo::parseExtended(reply) : Kx::ConnectionInfo::parseOld(reply);
        if (info && (info->ports.isEmpty() || info->ports.size() > 2))
            __builtin_trap();
        Kx::InMemoryUSBDevice device(0x0830, 0x0060, endpoints);
        Kx::USBPipes pipes(device, 0);
        for (const uint32_t creator : {Kx::ConnectionInfo::kPPP, Kx::ConnectionInfo::kSync}) {
            if (!pipes.choose(info, creator, creator == Kx::ConnectionInfo::kSync))
                continue;
            if (!pipes.input()->bulk || !(pipes.input()->address & 0x80) || !pipes.output()->bulk
                || (pipes.output()->address & 0x80))
                __builtin_trap();
        }
    }
    return 0;
}
