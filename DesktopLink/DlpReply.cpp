/*
 * Turns Desktop Link replies into bytes and back, and decides whether a reply belongs to a
 * request. Both directions work on a local value and hand it over only at the end, so a failure
 * leaves the caller's buffer or reply untouched. The version passed in goes down to each
 * argument's own encoder or decoder.
 */
#include "DlpReply.h"

#include "DesktopLink.h"

namespace DesktopLink {

const DlpArgument *DlpReply::argument(uint8_t id) const
{
    for (const DlpArgument &candidate : arguments) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

int DlpReply::encode(Bytes &out, DlpVersion own, Padding padding) const
{
    // The count travels in one byte, so 256 arguments or more cannot be expressed.
    if (arguments.size() > 0xFF)
        return PI_ERR_GENERIC_ARGUMENT;
    Bytes encoded{uint8_t(function | kReplyFlag), uint8_t(arguments.size())};
    appendU16(encoded, error);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const DlpArgument &arg = arguments[i];
        int status = 0;
        // With arguments of 3 and 5 bytes, the first goes out as 4 and the last stays 5. The
        // padding goes into a copy, because this method is const.
        if (padding == Padding::EvenArguments && i + 1 < arguments.size() && (arg.data.size() & 1)) {
            DlpArgument padded = arg;
            padded.data.push_back(0);
            status = padded.encode(encoded, own);
        } else {
            status = arg.encode(encoded, own);
        }
        if (status < 0)
            return status;
    }
    appendBytes(out, encoded.data(), encoded.size());
    return 0;
}

int DlpReply::decode(std::span<const uint8_t> bytes, DlpVersion peer, DlpReply &reply)
{
    if (bytes.size() < kHeaderSize || !(bytes[0] & kReplyFlag))
        return PI_ERR_DLP_COMMAND;
    DlpReply decoded;
    decoded.function = bytes[0];
    const unsigned argc = bytes[1];
    decoded.error = readU16(bytes.data() + 2);
    size_t offset = kHeaderSize;
    for (unsigned i = 0; i < argc; ++i) {
        DlpArgument arg;
        if (const int status = DlpArgument::decode(bytes, offset, peer, arg); status < 0)
            return status;
        decoded.arguments.push_back(std::move(arg));
    }
    // The arguments must use up the bytes exactly, so a wrong count shows up here or in an
    // argument's decoding.
    if (offset != bytes.size())
        return PI_ERR_DLP_COMMAND;
    reply = std::move(decoded);
    return 0;
}

// The exceptions work one way unless both directions are listed: 0xD9 answers request 0x56, but
// 0xD6 does not answer 0x59.
bool DlpReply::answers(uint8_t replyFunction, uint8_t requestFunction)
{
    if (!(replyFunction & kReplyFlag))
        return false;
    const uint8_t function = replyFunction & 0x7F;
    if (function == requestFunction)
        return true;
    // VFSVolumeInfo answered as VFSVolumeSize, WriteResource as EndOfSync,
    // ReadRecord and its large-record form swapped.
    return (requestFunction == 0x56 && function == 0x59)
        || (requestFunction == 0x24 && function == 0x2F)
        || (requestFunction == 0x20 && function == 0x60)
        || (requestFunction == 0x60 && function == 0x20);
}

} // namespace DesktopLink
