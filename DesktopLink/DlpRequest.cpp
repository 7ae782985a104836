/*
 * Converts Desktop Link requests to and from bytes, with the arguments encoding and decoding
 * themselves for the given version. Output reaches the caller only after every argument has
 * succeeded.
 */
#include "DlpRequest.h"

#include "DesktopLink.h"

namespace DesktopLink {

const DlpArgument *DlpRequest::argument(uint8_t id) const
{
    for (const DlpArgument &candidate : arguments) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

int DlpRequest::encode(Bytes &out, DlpVersion peer) const
{
    // The argument count has one byte on the wire, so 255 is the limit.
    if (arguments.size() > 0xFF)
        return PI_ERR_GENERIC_ARGUMENT;
    Bytes encoded{function, uint8_t(arguments.size())};
    for (const DlpArgument &arg : arguments) {
        if (const int status = arg.encode(encoded, peer); status < 0)
            return status;
    }
    appendBytes(out, encoded.data(), encoded.size());
    return 0;
}

int DlpRequest::decode(std::span<const uint8_t> bytes, DlpVersion own, DlpRequest &request)
{
    // Two bytes are the smallest request, one without arguments; a set high bit marks a reply.
    if (bytes.size() < 2 || (bytes[0] & 0x80))
        return PI_ERR_DLP_COMMAND;
    DlpRequest decoded;
    decoded.function = bytes[0];
    const unsigned argc = bytes[1];
    size_t offset = 2;
    for (unsigned i = 0; i < argc; ++i) {
        DlpArgument arg;
        if (const int status = DlpArgument::decode(bytes, offset, own, arg); status < 0)
            return status;
        decoded.arguments.push_back(std::move(arg));
    }
    // Each argument moves offset forward, so it must now stand exactly at the end.
    if (offset != bytes.size())
        return PI_ERR_DLP_COMMAND;
    request = std::move(decoded);
    return 0;
}

} // namespace DesktopLink
