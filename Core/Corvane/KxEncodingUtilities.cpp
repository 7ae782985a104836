/*
 * Turns text and card paths into the handheld's bytes and back, using an encoding learned from the
 * device. Setup reads feature numbers through the sync manager, stores the number found and maps
 * it to a string encoding, which the current user's setting may replace. The conversions then read
 * that stored encoding, so setup has to run before their results follow the device. When an
 * encoding cannot hold or read a text, they fall back step by step to percent escapes or code page
 * 1252. A second, independent setup step fills the per-model flags and the video extensions. The
 * object's fields share one mutex, while the shared pointer has its own.
 */
#include "KxEncodingUtilities.h"

#include "DebugLog.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"

#include "Bundle.h"
#include "Format.h"
#include "StringEncoding.h"

#include <QUrl>

#include <cctype>
#include <optional>

namespace {

// Guards only the pointer below. The fields of the object it points to are protected by that
// object's own mMutex.
std::mutex sharedUtilitiesMutex;
KxEncodingUtilities *sharedInstance = nullptr;

// Packs four characters with the first in the top byte, so "psys" gives 0x70737973. The array size
// of 5 counts the terminating NUL and rejects literals of another length at compile time. The
// uint8_t casts keep a character above 127 from sign-extending over its neighbours.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

// Has no case of its own in macEncodingForPalmEncoding, so a handheld whose features cannot be
// read ends up with code page 1252.
constexpr uint32_t kUnreadableEncodingNumber = 3;
// Serves both as the default passed to getInteger and as the value tested afterwards, so a stored
// 65535 counts as no override.
constexpr int32_t kNoOverride = 65535;
constexpr uint32_t kWestern = Kx::NSWindowsCP1252StringEncoding;

const QString &unableToConvertKey()
{
    static const QString key = QStringLiteral("Unable to convert");
    return key;
}

QString unableToConvert()
{
    return Kx::Bundle::mainBundle().localizedString(unableToConvertKey());
}

// Reverses code(): the top byte comes out first, so 0x70737973 reads "psys" again.
QString fourCharacters(uint32_t value)
{
    return Kx::format(QStringLiteral("%c%c%c%c"), int((value >> 24) & 0xFF), int((value >> 16) & 0xFF),
                      int((value >> 8) & 0xFF), int(value & 0xFF));
}

// Characters a card path keeps as they are when escaped; everything else
// (non-ASCII, blanks, "%", quotes, brackets) becomes %XX of its UTF-8 bytes.
QByteArray percentEscaped(const QString &text)
{
    // "%" is not among the kept characters, so a literal one becomes "%25" and
    // removePercentEscapes can restore it. "/" is kept, which lets a whole path be escaped without
    // losing its separators.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,;=:@/"));
}

// The text with every %XX replaced, the bytes read as UTF-8; nothing when an
// escape is malformed or the bytes are not UTF-8.
std::optional<QString> removePercentEscapes(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // Works on bytes, not characters, because one escape stands for one byte and a character may
    // need several: "%C3%A9" has to be gathered into two bytes before it can be read as "é".
    QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            out += bytes[i];
            continue;
        }
        // An escape needs the percent sign and two more bytes. In "ab%4" the sign is at 2 and only
        // 2 bytes remain, so the text is refused before anything past its end is read.
        if (bytes.size() - i < 3)
            return std::nullopt;
        bool ok = false;
        const int value = bytes.mid(i + 1, 2).toInt(&ok, 16);
        // toInt alone would accept a sign or a blank, as in "%+5", so both bytes must also be hex
        // digits. The uchar cast keeps isxdigit defined for bytes above 127.
        if (!ok || !isxdigit(uchar(bytes[i + 1])) || !isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
        out += char(value);
        // Skips the two digits; the loop's own increment passes the percent sign.
        i += 2;
    }
    const auto decoded = Kx::decodeString(out, Kx::NSUTF8StringEncoding);
    if (!decoded)
        return std::nullopt;
    return decoded.value();
}

// An empty optional tells convertToCString that this encoding cannot carry the text and that the
// next form should be tried.
std::optional<QByteArray> encodeExactly(const QString &text, uint32_t encoding)
{
    auto bytes = Kx::encodeString(text, encoding);
    if (!bytes)
        return std::nullopt;
    return bytes.value();
}

// Code page 1252 maps every byte to a character, the five it leaves
// undefined to the C1 controls of the same value, so handheld text always
// reads back as some text and never as a placeholder that could be synced
// back over a name.
QString decodeWestern(const QByteArray &bytes)
{
    return Kx::decodeString(bytes, kWestern, Kx::LossyConversion::Substitute).valueOr(unableToConvert());
}

} // namespace

KxEncodingUtilities::KxEncodingUtilities() = default;

KxEncodingUtilities *KxEncodingUtilities::sharedUtilities()
{
    // Held across both the test and the allocation, so two threads arriving together cannot each
    // create an instance.
    std::lock_guard guard(sharedUtilitiesMutex);
    if (!sharedInstance) {
        debugLog(QStringLiteral("allocating KxEncodingUtilities"));
        sharedInstance = new KxEncodingUtilities;
    }
    return sharedInstance;
}

void KxEncodingUtilities::destroySharedUtilities()
{
    std::lock_guard guard(sharedUtilitiesMutex);
    if (!sharedInstance)
        return;
    debugLog(QStringLiteral("destroying KxEncodingUtilities"));
    delete sharedInstance;
    // Clearing the pointer lets a later sharedUtilities() build a new instance, which starts with
    // no encoding set up.
    sharedInstance = nullptr;
}

void KxEncodingUtilities::setupEncoding()
{
    debugLog(QStringLiteral("setupEncoding"));
    setupEncodingWithSyncManager(SyncManager::manager());
}

void KxEncodingUtilities::setupEncodingWithSyncManager(SyncManager *manager)
{
    debugLog(QStringLiteral("setupEncodingWithSyncManager"));
    // The order of the reads matters: the second, when it succeeds, replaces the answer of the
    // first. Each result is copied only on kSyncErrNone, so a failed read leaves the earlier
    // number standing. If a read throws, setDeviceEncoding is not reached and the previous
    // encoding stays in force.
    uint32_t number = kUnreadableEncodingNumber;
    if (manager) {
        uint32_t value = 0;
        if (manager->readFeature(code("psys"), 11, &value) == kSyncErrNone)
            number = value;
        if (manager->readFeature(code("dCJK"), 2003, &value) == kSyncErrNone)
            number = value;
    }
    setDeviceEncoding(number);
}

void KxEncodingUtilities::setDeviceEncoding(uint32_t palmEncoding)
{
    {
        // The inner scope releases the lock before setMacEncoding takes the same mutex. It is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard guard(mMutex);
        mDeviceEncoding = palmEncoding;
    }
    setMacEncoding();
}

uint32_t KxEncodingUtilities::macEncodingForPalmEncoding(uint32_t palmEncoding)
{
    // Cases that have a direct string encoding number return at once. The others set cf and go
    // through the conversion after the switch.
    Kx::CFStringEncoding cf = Kx::kCFStringEncodingInvalidId;
    switch (palmEncoding) {
    case 4:
    case 5:
    case 8:
        return Kx::NSShiftJISStringEncoding;
    case 38:
    case 40:
    case 41:
        return Kx::NSWindowsCP1251StringEncoding;
    case 25:
        cf = Kx::kCFStringEncodingEUC_JP;
        break;
    case 58:
    case 83:
        cf = Kx::kCFStringEncodingEUC_CN;
        break;
    case 59:
        cf = Kx::kCFStringEncodingHZ_GB_2312;
        break;
    case 60:
    case 81:
        cf = Kx::kCFStringEncodingBig5;
        break;
    case 67:
        cf = Kx::kCFStringEncodingEUC_KR;
        break;
    case 79:
        cf = Kx::kCFStringEncodingBig5_HKSCS_1999;
        break;
    case 82:
        cf = Kx::kCFStringEncodingGBK_95;
        break;
    default:
        return kWestern;
    }
    const Kx::NSStringEncoding encoding = Kx::CFStringConvertEncodingToNSStringEncoding(cf);
    // An encoding this system cannot convert would leave every text to the
    // fallback anyway; say so plainly.
    return encoding == Kx::kCFStringEncodingInvalidId ? kWestern : encoding;
}

// Works from the stored handheld number, so it can be called again by itself to pick up a changed
// override. The mutex is free while the user manager is asked, and is taken again only to store
// the result.
void KxEncodingUtilities::setMacEncoding()
{
    uint32_t palmEncoding = 0;
    {
        std::lock_guard guard(mMutex);
        palmEncoding = mDeviceEncoding;
    }
    uint32_t encoding = macEncodingForPalmEncoding(palmEncoding);
    int32_t override = kNoOverride;
    if (UserManager::defaultManager()->getInteger(0, QString::fromLatin1(UserManager::kDomain),
                                                  QStringLiteral("Mac Encoding"), kNoOverride, &override) == 0 &&
        override != kNoOverride)
        encoding = static_cast<uint32_t>(override);
    // Zero is the value the field holds before setup, so an override of 0 is turned into code page
    // 1252.
    if (encoding == 0)
        encoding = kWestern;
    std::lock_guard guard(mMutex);
    mMacEncoding = encoding;
}

uint32_t KxEncodingUtilities::deviceEncoding() const
{
    // Returns the derived string encoding, override included, and not the number in
    // mDeviceEncoding, which palmEncodingNumber() returns.
    std::lock_guard guard(mMutex);
    return mMacEncoding;
}

uint32_t KxEncodingUtilities::palmEncodingNumber() const
{
    std::lock_guard guard(mMutex);
    return mDeviceEncoding;
}

void KxEncodingUtilities::setupSpecialPIMInfo(const QVariantMap &info, SyncManager *manager)
{
    debugLog(Kx::format(QStringLiteral("setupSpecialPIMInfo: %@"), info));
    if (info.isEmpty())
        return;
    uint32_t deviceID = 0;
    uint32_t companyID = 0;
    // A null manager short-circuits both reads. The three flags then keep their earlier values, as
    // they do when either read fails, while the extension list below is still replaced.
    const bool haveDevice = manager && manager->readFeature(code("psys"), 21, &deviceID) == kSyncErrNone;
    const bool haveCompany = manager && manager->readFeature(code("psys"), 20, &companyID) == kSyncErrNone;
    if (haveDevice && haveCompany) {
        debugLog(Kx::format(QStringLiteral("companyID='%@' deviceID='%@'"), fourCharacters(companyID),
                            fourCharacters(deviceID)));
        const bool anniversary = optionEnabledForDevice(info, QStringLiteral("Anniversary"), deviceID, companyID);
        const bool labels = optionEnabledForDevice(info, QStringLiteral("TreoFieldLabels"), deviceID, companyID);
        const bool photos = optionEnabledForDevice(info, QStringLiteral("TreoPhotos"), deviceID, companyID);
        debugLog(Kx::format(QStringLiteral("mHasAnniversaryField: %d mHasTreoFieldLabels: %d mHasTreoPhotos: %d"),
                            int(anniversary), int(labels), int(photos)));
        std::lock_guard guard(mMutex);
        mHasAnniversaryField = anniversary;
        mHasTreoFieldLabels = labels;
        mHasTreoPhotos = photos;
    }
    // A key that is present wins even when its list is empty; the built-in extensions apply only
    // when the key is missing.
    const QVariant extensions = info.value(QStringLiteral("VideoFileExtensions"));
    QStringList list;
    if (extensions.isValid()) {
        for (const QVariant &extension : extensions.toList())
            list << extension.toString();
    } else {
        list = {QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("avi"), QStringLiteral("asf"),
                QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("mp4"), QStringLiteral("mov")};
    }
    std::lock_guard guard(mMutex);
    mVideoFileExtensions = list;
}

// Both strings must match exactly, including case, within the same entry. A missing option yields
// an empty list and so false, and an entry without both keys is skipped.
bool KxEncodingUtilities::optionEnabledForDevice(const QVariantMap &info, const QString &option, uint32_t deviceID,
                                                 uint32_t manuID) const
{
    const QString device = fourCharacters(deviceID);
    const QString manufacturer = fourCharacters(manuID);
    for (const QVariant &element : info.value(option).toList()) {
        const QVariantMap entry = element.toMap();
        const QVariant entryDevice = entry.value(QStringLiteral("DeviceID"));
        const QVariant entryManufacturer = entry.value(QStringLiteral("Manufacturer"));
        if (!entryDevice.isValid() || !entryManufacturer.isValid())
            continue;
        if (entryDevice.toString() == device && entryManufacturer.toString() == manufacturer)
            return true;
    }
    return false;
}

bool KxEncodingUtilities::hasAnniversaryField() const
{
    std::lock_guard guard(mMutex);
    return mHasAnniversaryField;
}

bool KxEncodingUtilities::hasTreoFieldLabels() const
{
    std::lock_guard guard(mMutex);
    return mHasTreoFieldLabels;
}

bool KxEncodingUtilities::hasTreoPhotos() const
{
    std::lock_guard guard(mMutex);
    return mHasTreoPhotos;
}

QStringList KxEncodingUtilities::videoFileExtensions() const
{
    std::lock_guard guard(mMutex);
    return mVideoFileExtensions;
}

QByteArray KxEncodingUtilities::convertToDeviceEncoding(const QString &text) const
{
    const uint32_t encoding = deviceEncoding();
    auto bytes = Kx::encodeString(text, encoding, Kx::LossyConversion::Substitute);
    if (bytes)
        return bytes.value();
    // An encoding this system cannot convert (a stray override) must not
    // send empty text to the handheld in place of a name.
    return Kx::encodeString(text, kWestern, Kx::LossyConversion::Substitute).valueOr(QByteArray());
}

QString KxEncodingUtilities::convertFromDeviceEncoding(const QByteArray &bytes) const
{
    // If the strict reading fails, the whole text is read again as code page 1252, not just the
    // bytes that did not fit.
    if (auto text = Kx::decodeString(bytes, deviceEncoding()))
        return text.value();
    return decodeWestern(bytes);
}

// Tries the least altered form first. With code page 1252, "/Photos/日本.jpg" fails as a whole,
// "Photos" stays as it is, and the last component becomes "%E6%97%A5%E6%9C%AC.jpg".
QByteArray KxEncodingUtilities::convertToCString(const QString &path) const
{
    // Read once, so that all the components of one path use the same encoding even if another
    // thread changes it meanwhile.
    const uint32_t encoding = deviceEncoding();
    if (auto whole = encodeExactly(path, encoding))
        return *whole;

    // A leading slash gives an empty first component, which stays empty and so puts the slash back
    // when the parts are joined.
    QStringList components = path.split(QLatin1Char('/'));
    for (QString &component : components) {
        if (!encodeExactly(component, encoding))
            component = QString::fromLatin1(percentEscaped(component));
    }
    if (auto joined = encodeExactly(components.join(QLatin1Char('/')), encoding))
        return *joined;

    // Reached when even the partly escaped path is refused, as with an encoding that cannot be
    // converted at all. The escaped form is plain ASCII and needs no handheld encoding.
    const QByteArray escaped = percentEscaped(path);
    if (!escaped.isEmpty())
        return escaped;

    const QByteArray western = Kx::encodeString(path, kWestern, Kx::LossyConversion::Substitute).valueOr(QByteArray());
    if (!western.isEmpty())
        return western;
    return unableToConvert().toUtf8();
}

QString KxEncodingUtilities::convertFromCString(const char *cString) const
{
    if (!cString)
        return {};
    const QByteArray bytes(cString);
    // Returns an empty but non-null string, so callers can tell an empty name from a null pointer.
    if (bytes.isEmpty())
        return QStringLiteral("");
    // Decoding comes before unescaping because the escapes hold UTF-8 whatever the handheld's
    // encoding is. "%C3%A9.jpg" gives "é.jpg", while "100%.jpg" has no valid escape and is
    // returned as decoded.
    if (auto text = Kx::decodeString(bytes, deviceEncoding())) {
        const QString decoded = text.value();
        return removePercentEscapes(decoded).value_or(decoded);
    }
    // The handheld's bytes did not fit its own encoding. Keep what the
    // fallback read when its escapes are malformed, rather than losing the
    // name altogether.
    const QString western = decodeWestern(bytes);
    return removePercentEscapes(western).value_or(western);
}
