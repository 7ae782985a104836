#include "DlpServer.h"
#include "HandheldCreator.h"

#include <cstddef>
#include <cstdint>

// The input is a run of requests, each a u16 length and that many bytes,
// answered in turn by one handheld with the created databases in memory
// (no card volumes, so nothing touches the disk). Fields the desktop sends
// must never be read past their argument, whatever the request says.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    HandheldSim::HandheldState state;
    state.profile = HandheldSim::HandheldProfile::defaults();
    state.addDatabase(HandheldSim::HandheldCreator::memoDatabase());
    state.addDatabase(HandheldSim::HandheldCreator::toDoDatabase());
    state.addDatabase(HandheldSim::HandheldCreator::applicationDatabase());
    if (size > 0 && (data[0] & 1))
        state.profile.system.dlpMinor = 4;
    HandheldSim::DlpServer server(state);

    size_t offset = size > 0 ? 1 : 0;
    while (size - offset >= 2) {
        const size_t length = (size_t(data[offset]) << 8) | data[offset + 1];
        offset += 2;
        if (length > size - offset)
            break;
        // An exact-size copy, so a read past the request is caught.
        const DesktopLink::Bytes bytes(data + offset, data + offset + length);
        offset += length;
        DesktopLink::DlpRequest request;
        if (DesktopLink::DlpRequest::decode(bytes, server.version(), request) < 0)
            continue;
        const auto answer = server.handle(request);
        if (answer.expectsRawData)
            (void)server.handleRawData(bytes);
    }
    server.closeAll();
    (void)server.stateDump();
    return 0;
}
