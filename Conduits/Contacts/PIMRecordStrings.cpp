/*
 * Converts zero-terminated record strings between the device encoding and QString, the caller's
 * offset carrying the position from one string to the next.
 */
#include "PIMRecordStrings.h"

#include "KxEncodingUtilities.h"

#include <cstring>

bool PIMReadRecordString(const uint8_t *bytes, uint16_t byteCount, qsizetype &at, QString &out)
{
    // On either failure `at` and `out` keep their values.
    if (at >= byteCount)
        return false;
    const void *nul = std::memchr(bytes + at, 0, size_t(byteCount - at));
    if (!nul)
        return false;
    const qsizetype length = static_cast<const uint8_t *>(nul) - (bytes + at);
    out = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(
        QByteArray(reinterpret_cast<const char *>(bytes + at), length));
    // For "Lee" at offset 0 the length is 3 and `at` becomes 4.
    at += length + 1;
    return true;
}

void PIMAppendRecordString(QByteArray &out, const QString &text)
{
    out += KxEncodingUtilities::sharedUtilities()->convertToDeviceEncoding(text);
    out += '\0';
}
