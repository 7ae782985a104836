#include "HandheldText.h"

#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <atomic>
#include "StringEncoding.h"

#include <cstring>

namespace {

constexpr uint32_t kWindowsLatin1 = 12;
constexpr uint32_t kShiftJIS = 8;
constexpr uint32_t kWindowsCyrillic = 11;
constexpr uint32_t kCoreFoundationFlag = 0x80000000u;
constexpr uint32_t kDefaultHandheldEncoding = 3;
constexpr uint32_t kSystemCreator = 0x70737973; // 'psys'
constexpr uint32_t kCJKCreator = 0x64434A4B;    // 'dCJK'

std::atomic<uint32_t> gHandheldEncoding{kDefaultHandheldEncoding};

} // namespace

void HandheldText::setupEncoding(SyncManager &sync)
{
    uint32_t number = kDefaultHandheldEncoding;
    uint32_t value = 0;
    try {
        if (sync.readFeature(kSystemCreator, 11, &value) == kSyncErrNone)
            number = value;
        if (sync.readFeature(kCJKCreator, 2003, &value) == kSyncErrNone)
            number = value;
    } catch (const std::exception &) {
    }
    gHandheldEncoding = number;
}

uint32_t HandheldText::handheldEncoding()
{
    return gHandheldEncoding;
}

uint32_t HandheldText::stringEncodingForHandheld(uint32_t handheldEncoding)
{
    switch (handheldEncoding) {
    case 4:
    case 5:
    case 8:
        return kShiftJIS;
    case 25:
        return kCoreFoundationFlag | 0x0920; // EUC-JP
    case 38:
    case 40:
    case 41:
        return kWindowsCyrillic;
    case 58:
    case 83:
        return kCoreFoundationFlag | 0x0930; // EUC-CN
    case 59:
        return kCoreFoundationFlag | 0x0A05; // HZ-GB-2312
    case 60:
    case 81:
        return kCoreFoundationFlag | 0x0A03; // Big5
    case 67:
        return kCoreFoundationFlag | 0x0940; // EUC-KR
    case 79:
        return kCoreFoundationFlag | 0x0A06; // Big5-HKSCS
    case 82:
        return kCoreFoundationFlag | 0x0631; // GBK
    default:
        return kWindowsLatin1;
    }
}

QString HandheldText::decode(const char *bytes, int length)
{
    if (!bytes || length <= 0)
        return {};
    const void *end = std::memchr(bytes, 0, size_t(length));
    const int size = end ? int(static_cast<const char *>(end) - bytes) : length;
    const QByteArray data(bytes, size);
    const uint32_t encoding = stringEncodingForHandheld(handheldEncoding());
    if (const auto text = Kx::decodeString(data, encoding))
        return text.value();
    if (const auto text = Kx::decodeString(data, kWindowsLatin1, Kx::LossyConversion::Substitute))
        return text.value();
    return QString::fromLatin1(data);
}

QByteArray HandheldText::encode(const QString &text, int maximumBytes)
{
    const uint32_t encoding = stringEncodingForHandheld(handheldEncoding());
    QString rest = text;
    // Shorten by whole characters until it fits, so a multi-byte character
    // is never cut in half.
    while (!rest.isEmpty()) {
        const auto bytes = Kx::encodeString(rest, encoding, Kx::LossyConversion::Substitute);
        if (!bytes)
            return {};
        if (bytes.value().size() <= maximumBytes)
            return bytes.value();
        rest.chop(rest.size() > 1 && rest.at(rest.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return {};
}
