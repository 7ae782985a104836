// NetSync datagrams from a hostile handheld: the frame decoder and the
// link's reader must stop with an error code, never read past the input.
#include "FuzzIo.h"
#include "NetSyncFrame.h"
#include "NetSyncLink.h"

using namespace DesktopLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> rest(data, size);
    for (;;) {
        NetSyncHeader header;
        std::span<const uint8_t> payload;
        size_t consumed = 0;
        if (NetSyncFrame::decode(rest, header, payload, consumed) != NetSyncFrame::Status::Ok)
            break;
        rest = rest.subspan(consumed);
    }

    Fuzz::FuzzIo io(data, size);
    NetSyncLink link(io, NetSyncLink::Role::Desktop);
    Bytes message;
    for (int i = 0; i < 64 && link.receive(message) == 0; ++i) {
    }

    Fuzz::FuzzIo handshakeIo(data, size);
    NetSyncLink handshake(handshakeIo, NetSyncLink::Role::Desktop);
    (void)handshake.acceptHandshake(size && (data[0] & 1) ? NetSyncLink::HelloForm::Headerless
                                                          : NetSyncLink::HelloForm::WithHeader);
    return 0;
}
