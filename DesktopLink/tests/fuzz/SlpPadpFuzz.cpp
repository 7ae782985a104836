// Serial frames and packets from a hostile handheld: resynchronising,
// reassembly and the connection packet must end in an error code.
#include "CmpPacket.h"
#include "FuzzIo.h"
#include "PadpFrame.h"
#include "PadpLink.h"
#include "SlpFrame.h"

using namespace DesktopLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> rest(data, size);
    // Statuses other than Incomplete drop the consumed bytes and go on, so the loop depends on
    // consumed being above zero for them.
    while (!rest.empty()) {
        const SlpFrame::Decoded decoded = SlpFrame::decode(rest);
        if (decoded.status == SlpFrame::Status::Incomplete)
            break;
        if (decoded.status == SlpFrame::Status::Frame) {
            PadpFrame packet;
            // The layers nest: a CMP decode is tried just on the data of a packet that PADP
            // accepted.
            if (PadpFrame::decode(decoded.data, packet)) {
                CmpPacket cmp;
                (void)CmpPacket::decode(packet.data, cmp);
            }
        }
        rest = rest.subspan(decoded.consumed);
    }

    // A new reader and link per setting let both runs see the input from its first byte.
    for (const bool frozen : {false, true}) {
        Fuzz::FuzzIo io(data, size);
        PadpLink link(io);
        link.setFrozenTxid(frozen);
        link.setMaxTries(2);
        Bytes message;
        uint8_t txid = 0;
        for (int i = 0; i < 16 && link.receive(message, txid, std::nullopt) == 0; ++i) {
        }
    }

    // Needs a reader of its own, as the loop above has advanced the others.
    Fuzz::FuzzIo connectIo(data, size);
    PadpLink connecting(connectIo);
    connecting.setMaxTries(2);
    (void)connecting.acceptConnection();
    return 0;
}
