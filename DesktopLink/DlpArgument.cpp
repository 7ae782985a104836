/*
 * Turns one argument into a header with its data and back again. encode chooses the header form
 * from the data size, decode from the two top bits of the first byte. Both leave the caller's
 * state alone on failure: encode appends nothing, and decode changes neither offset nor argument.
 * Calling decode repeatedly with the same offset therefore walks through consecutive arguments.
 */
#include "DlpArgument.h"

#include "ByteCursor.h"
#include "DesktopLink.h"

namespace DesktopLink {

int DlpArgument::encode(Bytes &out, DlpVersion peer) const
{
    const uint8_t bareId = id & kIdMask;
    const size_t size = data.size();
    // 254 bytes still take the 2-byte header, 255 the 4-byte one, and 65535 already needs the
    // 6-byte one.
    if (size < kTinyLimit) {
        appendU8(out, bareId);
        appendU8(out, uint8_t(size));
    } else if (size < kShortLimit) {
        appendU8(out, bareId | kShortFlag);
        appendU8(out, 0);
        appendU16(out, uint16_t(size));
    } else {
        if (!peer.hasLongArguments() || size > 0xFFFFFFFFu)
            return PI_ERR_DLP_DATASIZE;
        appendU8(out, bareId | kLongFlag);
        appendU8(out, 0);
        appendU32(out, uint32_t(size));
    }
    appendBytes(out, data.data(), size);
    return 0;
}

int DlpArgument::decode(std::span<const uint8_t> bytes, size_t &offset, DlpVersion peer,
                        DlpArgument &argument)
{
    // subspan must not start behind the end; an offset exactly at the end passes here and fails at
    // the first read.
    if (offset > bytes.size())
        return PI_ERR_DLP_COMMAND;
    ByteCursor cursor(bytes.subspan(offset));
    uint8_t first = 0;
    if (!cursor.readU8(first))
        return PI_ERR_DLP_COMMAND;
    size_t size = 0;
    const uint8_t form = first & (kShortFlag | kLongFlag);
    if (form == 0) {
        uint8_t tiny = 0;
        if (!cursor.readU8(tiny))
            return PI_ERR_DLP_COMMAND;
        size = tiny;
    } else if (form == kShortFlag) {
        uint16_t length = 0;
        // The byte after the id is padding in the short and long forms; its value is not checked.
        if (!cursor.skip(1) || !cursor.readU16(length))
            return PI_ERR_DLP_COMMAND;
        size = length;
    } else if (form == kLongFlag) {
        if (!peer.hasLongArguments())
            return PI_ERR_DLP_DATASIZE;
        uint32_t length = 0;
        if (!cursor.skip(1) || !cursor.readU32(length))
            return PI_ERR_DLP_COMMAND;
        size = length;
    } else {
        // Both form bits set at once matches no header form.
        return PI_ERR_DLP_COMMAND;
    }
    std::span<const uint8_t> data;
    if (!cursor.readBytes(size, data))
        return PI_ERR_DLP_COMMAND;
    argument.id = first & kIdMask;
    argument.data.assign(data.begin(), data.end());
    offset += cursor.position();
    return 0;
}

} // namespace DesktopLink
