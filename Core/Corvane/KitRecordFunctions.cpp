/*
 * Moves handheld records between raw bytes and C++ structs and settles their byte order. Plain
 * records go through the field tables of KitRecordLayout.h: StructureFromData copies the bytes in
 * as they lie, and the matching swap function reverses the integers as a separate step.
 * CSyncProperties has its own offsets for two image forms instead, and its encode and decode
 * functions convert byte order while copying, so they take and give host-order records and need no
 * swap around them. Nothing here keeps state between calls.
 */
#include "KitRecordFunctions.h"

#include "KitRecordLayout.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

using KitLayout::isExactLayout;
using KitLayout::reverseIntegerFields;

// Checked at compile time, so a table that no longer fits its struct stops the build.
// CPositionInfo shows the sum: 1 + 2 + 2 + 2 + 2 + 4 for the pointer slot = 13. The sizes are
// repeated here as literals, so a deliberate change to a table's wireSize has to be made in both
// places.
static_assert(isExactLayout<CRawRecordInfo>() && KitLayout::wireSize<CRawRecordInfo> == 28);
static_assert(isExactLayout<CDbList>() && KitLayout::wireSize<CDbList> == 78);
static_assert(isExactLayout<SyncDatabaseInfoType>() && KitLayout::wireSize<SyncDatabaseInfoType> == 114);
static_assert(isExactLayout<CDbGenInfo>() && KitLayout::wireSize<CDbGenInfo> == 44);
static_assert(isExactLayout<CCardInfo>() && KitLayout::wireSize<CCardInfo> == 93);
static_assert(isExactLayout<CUserIDInfo>() && KitLayout::wireSize<CUserIDInfo> == 156);
static_assert(isExactLayout<CSystemInfo>() && KitLayout::wireSize<CSystemInfo> == 18);
static_assert(isExactLayout<CRawPreferenceInfo>() && KitLayout::wireSize<CRawPreferenceInfo> == 28);
static_assert(isExactLayout<CNetSyncInfo>() && KitLayout::wireSize<CNetSyncInfo> == 476);
static_assert(isExactLayout<CCallModuleParams>() && KitLayout::wireSize<CCallModuleParams> == 38);
static_assert(isExactLayout<CPositionInfo>() && KitLayout::wireSize<CPositionInfo> == 13);
static_assert(isExactLayout<CDbCreateDB>() && KitLayout::wireSize<CDbCreateDB> == 50);
static_assert(isExactLayout<SyncFindDbByNameParams>() && KitLayout::wireSize<SyncFindDbByNameParams> == 9);
static_assert(isExactLayout<SyncFindDbByTypeCreatorParams>() &&
              KitLayout::wireSize<SyncFindDbByTypeCreatorParams> == 10);
static_assert(isExactLayout<SyncReadOpenDbInfoParams>() && KitLayout::wireSize<SyncReadOpenDbInfoParams> == 2);
static_assert(isExactLayout<SyncVersionType>() && KitLayout::wireSize<SyncVersionType> == 4);
static_assert(isExactLayout<SyncProdCompInfoType>() && KitLayout::wireSize<SyncProdCompInfoType> == 16);
static_assert(isExactLayout<CCallAppParams>() && KitLayout::wireSize<CCallAppParams> == 10);
static_assert(isExactLayout<CSyncPreference>() && KitLayout::wireSize<CSyncPreference> == 524);
static_assert(isExactLayout<VolumeInfoTag>() && KitLayout::wireSize<VolumeInfoTag> == 28);
static_assert(isExactLayout<FileInfoTag>() && KitLayout::wireSize<FileInfoTag> == 10);
static_assert(isExactLayout<ExpCardInfoTag>() && KitLayout::wireSize<ExpCardInfoTag> == 132);
static_assert(isExactLayout<VFSAnyMountParamTag>() && KitLayout::wireSize<VFSAnyMountParamTag> == 8);

// Each of these binds the generic reversal to one record type, with the default limit, so fields
// are reversed whether or not data ever reached them. They keep no note of the current order: the
// caller must know whether a record is in host or wire order.
void KxSwapCRawRecordInfo(CRawRecordInfo &record) { reverseIntegerFields(record); }
void KxSwapCDbList(CDbList &record) { reverseIntegerFields(record); }
void KxSwapSyncDatabaseInfo(SyncDatabaseInfoType &record) { reverseIntegerFields(record); }
void KxSwapCDbGenInfo(CDbGenInfo &record) { reverseIntegerFields(record); }
void KxSwapCCardInfo(CCardInfo &record) { reverseIntegerFields(record); }
void KxSwapCUserIDInfo(CUserIDInfo &record) { reverseIntegerFields(record); }
void KxSwapCSystemInfo(CSystemInfo &record) { reverseIntegerFields(record); }
void KxSwapCRawPreferenceInfo(CRawPreferenceInfo &record) { reverseIntegerFields(record); }
// Only the four m_dwReserved fields change here; the two leading flags are one byte wide and the
// rest is text.
void KxSwapCNetSyncInfo(CNetSyncInfo &record) { reverseIntegerFields(record); }
void KxSwapCCallModuleParams(CCallModuleParams &record) { reverseIntegerFields(record); }
void KxSwapCPositionInfo(CPositionInfo &record) { reverseIntegerFields(record); }
void KxSwapCDbCreateDB(CDbCreateDB &record) { reverseIntegerFields(record); }
void KxSwapSyncFindDbByNameParams(SyncFindDbByNameParams &record) { reverseIntegerFields(record); }
void KxSwapSyncFindDbByTypeCreatorParams(SyncFindDbByTypeCreatorParams &record) { reverseIntegerFields(record); }
void KxSwapSyncVersion(SyncVersionType &record) { reverseIntegerFields(record); }
void KxSwapSyncProdCompInfo(SyncProdCompInfoType &record) { reverseIntegerFields(record); }
// The first six bytes of m_PathName are reversed as a 2-byte and a 4-byte integer even when they
// hold text: "ABCDEF" becomes "BAFEDC" until the next swap restores it.
void KxSwapCSyncPreference(CSyncPreference &record) { reverseIntegerFields(record); }
void KxSwapCCallAppParams(CCallAppParams &record) { reverseIntegerFields(record); }
void KxSwapVolumeInfo(VolumeInfoTag &record) { reverseIntegerFields(record); }
void KxSwapFileInfo(FileInfoTag &record) { reverseIntegerFields(record); }
void KxSwapExpCardInfo(ExpCardInfoTag &record) { reverseIntegerFields(record); }
void KxSwapVFSAnyMountParam(VFSAnyMountParamTag &record) { reverseIntegerFields(record); }

namespace {

// By offset: the file specification's fields are packed, so no reference
// may bind to them.
#define KX_REVERSE(record, member)                                                                          \
    std::reverse(reinterpret_cast<unsigned char *>(&record) + offsetof(CSyncProperties, member),            \
                 reinterpret_cast<unsigned char *>(&record) + offsetof(CSyncProperties, member) +           \
                     sizeof(record.member))

// CSyncProperties has no Layout table, so its integers are listed by hand, and a new multi-byte
// integer in the struct needs a line here. m_SyncType, m_FirstDevice and m_Connection are left as
// they are.
void reverseSyncProperties(CSyncProperties &p)
{
    KX_REVERSE(p, m_UserDirFSSpec.volume);
    KX_REVERSE(p, m_UserDirFSSpec.parentFolderId);
    KX_REVERSE(p, m_nRemoteCount);
    KX_REVERSE(p, m_Creator);
    KX_REVERSE(p, m_CardNo);
    KX_REVERSE(p, m_DbType);
    KX_REVERSE(p, m_AppInfoSize);
    KX_REVERSE(p, m_SortInfoSize);
    KX_REVERSE(p, m_hKey);
    KX_REVERSE(p, m_dwReserved);
}

#undef KX_REVERSE

// Where the fields of the sync properties lie in each image.
struct SyncPropertiesOffsets {
    // All offsets count bytes from the start of the image. enumWidth is the width of the syncType,
    // firstDevice and connection fields, the one thing that makes the two forms differ.
    qsizetype size;
    qsizetype enumWidth;
    qsizetype syncType, pathName, localName, userName, remoteName, remoteDbList, remoteCount, creator, cardNo,
        dbType, appInfoSize, sortInfoSize, firstDevice, connection, registry, hKey, reserved;
};

// The initialisers are positional and must follow the member order of the struct. From remoteName
// (772) to firstDevice (804) both forms agree, because the wider syncType of the second form takes
// up a two-byte gap that the first has before 772. They part again after firstDevice: connection
// is at 805 here and at 808 below.
constexpr SyncPropertiesOffsets kOneByteEnums{1072, 1, 0,   2,   258, 514, 772, 776, 780, 784, 788,
                                              792,  796, 800, 804, 805, 806, 1064, 1068};
constexpr SyncPropertiesOffsets kFourByteEnums{1076, 4, 0,   4,   260, 516, 772, 776, 780, 784, 788,
                                               792,  796, 800, 804, 808, 812, 1068, 1072};

const SyncPropertiesOffsets &offsetsFor(KxSyncPropertiesForm form)
{
    return form == KxSyncPropertiesForm::OneByteEnums ? kOneByteEnums : kFourByteEnums;
}

// The value goes into the last byte of the field and the bytes before it are not written, so the
// image must already be zero-filled. With width 4, a connection value at 808 lands in byte 811;
// with width 1 it lands at the offset itself.
void putEnum(QByteArray &image, qsizetype at, qsizetype width, uint8_t value)
{
    // Big-endian: a four-byte field carries the value in its last byte.
    image[at + width - 1] = static_cast<char>(value);
}

// Reads the last byte only, so anything in the upper three bytes of a four-byte field is ignored.
uint8_t takeEnum(const QByteArray &image, qsizetype at, qsizetype width)
{
    return static_cast<uint8_t>(image[at + width - 1]);
}

// The number of bytes written follows from the deduced type of the argument, so changing a
// member's type changes how much of the image is overwritten. Taking the value by copy also lets
// packed members be passed, which a reference parameter could not bind to. The target needs no
// alignment.
template <typename V>
void putBig(QByteArray &image, qsizetype at, V value)
{
    qToBigEndian(value, image.data() + at);
}

// V cannot be deduced and must match the width that putBig wrote for the same field, or
// neighbouring bytes are read as part of the value.
template <typename V>
V takeBig(const QByteArray &image, qsizetype at)
{
    return qFromBigEndian<V>(image.constData() + at);
}

} // namespace

// Both directions are the same reversal, which is its own inverse; the two names only record which
// order the caller starts from. Calling either one twice puts the record back in its earlier
// order.
void KxSwapBigCSyncPropertiesToHost(CSyncProperties &properties)
{
    if constexpr (std::endian::native == std::endian::little)
        reverseSyncProperties(properties);
}

void KxSwapHostCSyncPropertiesToBig(CSyncProperties &properties)
{
    if constexpr (std::endian::native == std::endian::little)
        reverseSyncProperties(properties);
}

QByteArray KxEncodeCSyncProperties(const CSyncProperties &p, KxSyncPropertiesForm form)
{
    const SyncPropertiesOffsets &o = offsetsFor(form);
    // The zero fill supplies what is never written below: the slots at remoteName and
    // remoteDbList, the gaps between fields and the upper bytes of four-byte enumerated fields.
    QByteArray image(o.size, '\0');
    putEnum(image, o.syncType, o.enumWidth, p.m_SyncType);
    // This copy has to come before the two putBig calls for the file specification, which
    // overwrite the first six bytes of the same area. The other way round, the host-order bytes
    // would replace the converted ones.
    std::memcpy(image.data() + o.pathName, p.m_PathName, sizeof p.m_PathName);
    // The file specification's integers are big-endian in the image whatever
    // the union holds, as the byte-order functions treat them.
    putBig(image, o.pathName, p.m_UserDirFSSpec.volume);
    putBig(image, o.pathName + 2, p.m_UserDirFSSpec.parentFolderId);
    std::memcpy(image.data() + o.localName, p.m_LocalName, sizeof p.m_LocalName);
    std::memcpy(image.data() + o.userName, p.m_UserName, sizeof p.m_UserName);
    putBig(image, o.remoteCount, p.m_nRemoteCount);
    putBig(image, o.creator, p.m_Creator);
    putBig(image, o.cardNo, p.m_CardNo);
    putBig(image, o.dbType, p.m_DbType);
    putBig(image, o.appInfoSize, p.m_AppInfoSize);
    putBig(image, o.sortInfoSize, p.m_SortInfoSize);
    putEnum(image, o.firstDevice, o.enumWidth, p.m_FirstDevice);
    putEnum(image, o.connection, o.enumWidth, p.m_Connection);
    std::memcpy(image.data() + o.registry, p.m_Registry, sizeof p.m_Registry);
    putBig(image, o.hKey, p.m_hKey);
    putBig(image, o.reserved, p.m_dwReserved);
    return image;
}

bool KxDecodeCSyncProperties(const QByteArray &image, KxSyncPropertiesForm form, CSyncProperties &p)
{
    const SyncPropertiesOffsets &o = offsetsFor(form);
    // Checked before the first assignment, so a refused image leaves the record untouched. Given
    // an image of the right size, the fixed offsets below stay within it.
    if (image.size() != o.size)
        return false;
    p.m_SyncType = takeEnum(image, o.syncType, o.enumWidth);
    // Same order as in the encoder: the raw bytes first, then the two integers over their first
    // six bytes. A path that the encoder turned from "ABCDEF" into "BAFEDC" on a little-endian
    // host comes back as "ABCDEF" on such a host.
    std::memcpy(p.m_PathName, image.constData() + o.pathName, sizeof p.m_PathName);
    p.m_UserDirFSSpec.volume = takeBig<int16_t>(image, o.pathName);
    p.m_UserDirFSSpec.parentFolderId = takeBig<int32_t>(image, o.pathName + 2);
    std::memcpy(p.m_LocalName, image.constData() + o.localName, sizeof p.m_LocalName);
    std::memcpy(p.m_UserName, image.constData() + o.userName, sizeof p.m_UserName);
    p.m_nRemoteCount = takeBig<int32_t>(image, o.remoteCount);
    p.m_Creator = takeBig<uint32_t>(image, o.creator);
    p.m_CardNo = takeBig<uint16_t>(image, o.cardNo);
    p.m_DbType = takeBig<uint32_t>(image, o.dbType);
    p.m_AppInfoSize = takeBig<uint32_t>(image, o.appInfoSize);
    p.m_SortInfoSize = takeBig<uint32_t>(image, o.sortInfoSize);
    p.m_FirstDevice = takeEnum(image, o.firstDevice, o.enumWidth);
    p.m_Connection = takeEnum(image, o.connection, o.enumWidth);
    std::memcpy(p.m_Registry, image.constData() + o.registry, sizeof p.m_Registry);
    p.m_hKey = takeBig<uint32_t>(image, o.hKey);
    p.m_dwReserved = takeBig<uint32_t>(image, o.reserved);
    return true;
}

template <typename T>
void StructureFromData(const QByteArray *data, T &record)
{
    // The limit is the wire size, not sizeof the host struct, which may be larger because of its
    // pointers. For CRawRecordInfo, 28 bytes are copied and 29 clear the record. An empty but
    // non-null object passes this test and changes nothing, while a null one clears everything.
    if (!data || static_cast<std::size_t>(data->size()) > KitLayout::wireSize<T>) {
        std::memset(static_cast<void *>(&record), 0, sizeof record);
        return;
    }
    KitLayout::copyWireBytes(data->constData(), static_cast<std::size_t>(data->size()), record);
}

// The template's body is visible only in this source file, so callers elsewhere can link only
// against the types instantiated here. A new record type needs its own line.
template void StructureFromData(const QByteArray *, CRawRecordInfo &);
template void StructureFromData(const QByteArray *, CDbList &);
template void StructureFromData(const QByteArray *, SyncDatabaseInfoType &);
template void StructureFromData(const QByteArray *, CDbGenInfo &);
template void StructureFromData(const QByteArray *, CCardInfo &);
template void StructureFromData(const QByteArray *, CUserIDInfo &);
template void StructureFromData(const QByteArray *, CSystemInfo &);
template void StructureFromData(const QByteArray *, CRawPreferenceInfo &);
template void StructureFromData(const QByteArray *, CNetSyncInfo &);
template void StructureFromData(const QByteArray *, CCallModuleParams &);
template void StructureFromData(const QByteArray *, CPositionInfo &);
template void StructureFromData(const QByteArray *, CDbCreateDB &);
template void StructureFromData(const QByteArray *, SyncFindDbByNameParams &);
template void StructureFromData(const QByteArray *, SyncFindDbByTypeCreatorParams &);
template void StructureFromData(const QByteArray *, SyncReadOpenDbInfoParams &);
template void StructureFromData(const QByteArray *, SyncProdCompInfoType &);
template void StructureFromData(const QByteArray *, CSyncPreference &);
template void StructureFromData(const QByteArray *, VolumeInfoTag &);
template void StructureFromData(const QByteArray *, FileInfoTag &);
template void StructureFromData(const QByteArray *, ExpCardInfoTag &);
template void StructureFromData(const QByteArray *, VFSAnyMountParamTag &);

QString stringWithCharCode(uint32_t code)
{
    char text[5];
    // Writing the code big-endian puts its top byte first on either kind of host: 0x44415441 gives
    // "DATA". The terminator at text[4] bounds strlen when none of the four bytes is zero, and
    // 0x41420043 gives just "AB".
    qToBigEndian(code, text);
    text[4] = '\0';
    // Four-character codes are bytes, not text in any encoding: Latin-1 keeps
    // every one of them.
    return QString::fromLatin1(text, static_cast<qsizetype>(std::strlen(text)));
}

extern "C" {

void SafeStringCopy(const char *source, char *destination, int32_t size)
{
    if (!destination || size < 1)
        return;
    if (!source) {
        destination[0] = '\0';
        return;
    }
    int32_t i = 0;
    // The bound keeps one byte free for the terminator: with size 4, "abcdef" is cut to "abc", and
    // with size 1 only the terminator is written. Bytes of the destination after the terminator
    // keep their old content.
    for (; i < size - 1 && source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}

// On a little-endian host 0x1234 becomes 0x3412; on a big-endian host the value passes through
// unchanged. Both directions do the same work, so the names serve to show which order the argument
// is in.
uint16_t SyncHostToHHWord(uint16_t value) { return qToBigEndian(value); }
uint16_t SyncHHToHostWord(uint16_t value) { return qFromBigEndian(value); }
uint32_t SyncHostToHHDWord(uint32_t value) { return qToBigEndian(value); }
uint32_t SyncHHToHostDWord(uint32_t value) { return qFromBigEndian(value); }

} // extern "C"
