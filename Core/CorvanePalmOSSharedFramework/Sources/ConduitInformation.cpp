/*
 * Builds a ConduitInformation value from one of two sources: an information dictionary or a packed
 * binary resource. The dictionary path is lenient, looking up each key separately and leaving the
 * default where a key is missing. The resource path is strict: a ResourceReader walks the bytes
 * front to back in one fixed field order, and the first field that does not fit discards the whole
 * result. Helper application fields come from dictionaries only, through applyHelperAppKeys, which
 * can also be run later on a finished value.
 */
#include "ConduitInformation.h"

#include "KxReadBigIntToHost.h"
#include "StringEncoding.h"

#include <QVariantList>

namespace {

constexpr qsizetype kMaximumResourceSize = 32767;

// Accepts only a value that is stored as a string; a number under the key gives the fallback, not
// its digits.
QString stringValue(const QVariantMap &dictionary, const char *key, const QString &fallback)
{
    const QVariant value = dictionary.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

std::optional<QStringList> stringList(const QVariant &value)
{
    // An absent key stays nullopt, while an empty list in the dictionary becomes a list of size 0,
    // so the two remain distinguishable.
    if (!value.isValid())
        return std::nullopt;
    QStringList names;
    for (const QVariant &item : value.toList())
        names.append(item.toString());
    return names;
}

// The classic resource strings are counted strings in Mac OS Roman, which
// every byte decodes in.
QString decodeName(QByteArrayView bytes)
{
    auto decoded = Kx::decodeString(bytes, Kx::NSMacOSRomanStringEncoding, Kx::LossyConversion::Substitute);
    return decoded ? decoded.value() : QString::fromLatin1(bytes);
}

// Forward-only cursor over bytes it does not own, so the QByteArray must outlive the reader. Each
// single read checks the remaining length first and moves mOffset only on success.
class ResourceReader
{
public:
    explicit ResourceReader(const QByteArray &bytes) : mBytes(bytes) {}
    // Compares with what is left, not the total: at offset 18 of 20 bytes, atLeast(2) holds and
    // atLeast(3) does not.
    bool atLeast(qsizetype n) const { return n <= mBytes.size() - mOffset; }
    bool read16(int16_t *out)
    {
        if (!atLeast(2))
            return false;
        KxReadBigIntToHost(mBytes.constData() + mOffset, out);
        mOffset += 2;
        return true;
    }
    bool read32(int32_t *out)
    {
        if (!atLeast(4))
            return false;
        KxReadBigIntToHost(mBytes.constData() + mOffset, out);
        mOffset += 4;
        return true;
    }
    bool read32(uint32_t *out)
    {
        if (!atLeast(4))
            return false;
        KxReadBigIntToHost(mBytes.constData() + mOffset, out);
        mOffset += 4;
        return true;
    }
    // Length bytes are signed: 128 and above are refused, so no name is
    // longer than 127 bytes.
    bool readCountedString(QString *out)
    {
        if (!atLeast(1))
            return false;
        const auto length = int8_t(mBytes[mOffset]);
        // The length byte is consumed together with its text, so a refused name leaves mOffset
        // unmoved. A length of 5 takes 6 bytes.
        if (length < 0 || !atLeast(1 + length))
            return false;
        *out = decodeName(QByteArrayView(mBytes.constData() + mOffset + 1, length));
        mOffset += 1 + length;
        return true;
    }
    // A count of 0 succeeds and adds nothing. On failure, names already read stay in the output
    // list, so the caller must discard it.
    bool readNames(int16_t count, QStringList *out)
    {
        if (count < 0)
            return false;
        for (int16_t i = 0; i < count; ++i) {
            QString name;
            if (!readCountedString(&name))
                return false;
            out->append(name);
        }
        return true;
    }

private:
    const QByteArray &mBytes;
    qsizetype mOffset = 0;
};

} // namespace

// Always gives four characters, one per byte as Latin-1: 0x44415441 becomes "DATA".
QString kxCreatorString(uint32_t creator)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(QChar::fromLatin1(char((creator >> shift) & 0xFF)));
    return text;
}

ConduitInformation ConduitInformation::fromDictionary(const QVariantMap &dictionary)
{
    ConduitInformation info;
    info.mConduitName = stringValue(dictionary, "Conduit Name", {});
    info.mDirectoryName = stringValue(dictionary, "Directory Name", {});
    if (dictionary.contains(QLatin1String("Version")))
        info.mVersion = int32_t(dictionary.value(QLatin1String("Version")).toLongLong());
    if (dictionary.contains(QLatin1String("CreatorID")))
        info.mCreatorID = uint32_t(dictionary.value(QLatin1String("CreatorID")).toLongLong());
    if (dictionary.contains(QLatin1String("Priority")))
        info.mPriority = int16_t(dictionary.value(QLatin1String("Priority")).toInt());
    // The sense is inverted: UseDefaultUI true stores 0, false stores 1. Without the key the field
    // stays 0, the same as true.
    if (dictionary.contains(QLatin1String("UseDefaultUI")))
        info.mWantsUI = dictionary.value(QLatin1String("UseDefaultUI")).toBool() ? 0 : 1;
    if (auto names = stringList(dictionary.value(QLatin1String("Remote Database Names")))) {
        // The count must be taken before the next line moves the list away.
        info.mNumRemoteDatabases = int16_t(names->size());
        info.mRemoteDatabaseNames = std::move(names);
    }
    if (auto names = stringList(dictionary.value(QLatin1String("Local Database Names")))) {
        info.mNumLocalDatabases = int16_t(names->size());
        info.mLocalDatabaseNames = std::move(names);
    }
    info.applyHelperAppKeys(dictionary);
    return info;
}

void ConduitInformation::applyHelperAppKeys(const QVariantMap &infoDictionary)
{
    // Each current value is passed as its own fallback, so a key that is missing or not a string
    // leaves that field as it was.
    mHelperAppIdentifier = stringValue(infoDictionary, "HelperApp Identifier", mHelperAppIdentifier);
    mHelperAppURL = stringValue(infoDictionary, "HelperApp URL", mHelperAppURL);
    mHelperAppName = stringValue(infoDictionary, "HelperApp Name", mHelperAppName);
    mHelperAppScript = stringValue(infoDictionary, "HelperApp Script", mHelperAppScript);
}

std::optional<ConduitInformation> ConduitInformation::fromConduitInformationResource(const QByteArray &resource)
{
    if (resource.size() > kMaximumResourceSize)
        return std::nullopt;
    ResourceReader reader(resource);
    ConduitInformation info;
    int16_t remoteCount = 0;
    int16_t localCount = 0;
    QStringList remote;
    QStringList local;
    // The order of these reads is the layout of the resource, and || stops at the first failure.
    // With empty names and zero counts it needs 2+4+4+1+1+2+2+2+2 = 20 bytes; bytes after the last
    // name are ignored.
    if (!reader.read16(&info.mNativeConduit) || !reader.read32(&info.mVersion) || !reader.read32(&info.mCreatorID)
        || !reader.readCountedString(&info.mConduitName) || !reader.readCountedString(&info.mDirectoryName)
        || !reader.read16(&info.mPriority) || !reader.read16(&info.mWantsUI) || !reader.read16(&remoteCount)
        || !reader.readNames(remoteCount, &remote) || !reader.read16(&localCount)
        || !reader.readNames(localCount, &local))
        return std::nullopt;
    // Both lists are set even when their counts are 0, so a value read from a resource has empty
    // lists, not null ones.
    info.mNumRemoteDatabases = remoteCount;
    info.mRemoteDatabaseNames = remote;
    info.mNumLocalDatabases = localCount;
    info.mLocalDatabaseNames = local;
    return info;
}

QString ConduitInformation::creatorIDString() const
{
    return kxCreatorString(mCreatorID);
}

QString ConduitInformation::description() const
{
    // A null list prints as "(null)" and an empty one as "()".
    auto listText = [](const std::optional<QStringList> &names) {
        return names ? QStringLiteral("(%1)").arg(names->join(QLatin1String(", "))) : QStringLiteral("(null)");
    };
    // Built piece by piece: names come from the conduit and must never be
    // read as placeholders.
    return QStringLiteral("nativeConduit: ") + QString::number(mNativeConduit)
        + QStringLiteral("  version: ") + QString::number(uint32_t(mVersion), 16)
        + QStringLiteral("  creatorID: '") + creatorIDString() + QStringLiteral("' (")
        + QString::number(mCreatorID, 16) + QStringLiteral(")  conduitName: ") + mConduitName
        + QStringLiteral("  dirName: ") + mDirectoryName + QStringLiteral("  priority: ") + QString::number(mPriority)
        + QStringLiteral("  wantsUI: ") + QString::number(mWantsUI) + QStringLiteral("   numRemoteDatabases: ")
        + QString::number(mNumRemoteDatabases) + QStringLiteral("   remoteDatabaseNames: ")
        + listText(mRemoteDatabaseNames) + QStringLiteral(" (")
        + QString::number(mRemoteDatabaseNames ? mRemoteDatabaseNames->size() : 0)
        + QStringLiteral(")  numLocalDatabases: ") + QString::number(mNumLocalDatabases)
        + QStringLiteral("   localDatabaseNames: ") + listText(mLocalDatabaseNames);
}
