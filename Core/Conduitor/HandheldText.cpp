#include "HandheldText.h"

#include "KxEncodingUtilities.h"

#include <cstring>

void HandheldText::setupEncoding()
{
    try {
        KxEncodingUtilities::sharedUtilities()->setupEncoding();
    } catch (const std::exception &) {
        // The monitor did not answer: the utilities keep the default encoding.
    }
}

QString HandheldText::decode(const char *bytes, int length)
{
    if (!bytes || length <= 0)
        return {};
    const void *end = std::memchr(bytes, 0, size_t(length));
    const int size = end ? int(static_cast<const char *>(end) - bytes) : length;
    return KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(QByteArray(bytes, size));
}

QByteArray HandheldText::encode(const QString &text, int maximumBytes)
{
    const KxEncodingUtilities *utilities = KxEncodingUtilities::sharedUtilities();
    QString rest = text;
    // Shorten by whole characters until it fits, so a multi-byte character
    // is never cut in half.
    while (!rest.isEmpty()) {
        const QByteArray bytes = utilities->convertToDeviceEncoding(rest);
        if (bytes.size() <= maximumBytes)
            return bytes;
        rest.chop(rest.size() > 1 && rest.at(rest.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return {};
}
