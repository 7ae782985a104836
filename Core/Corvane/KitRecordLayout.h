/*
 * Translates between host structs and packed byte images by walking a table of fields for each
 * record type. toWire reverses the integers of a copy where the host is little-endian and then
 * lays out its bytes; fromWire goes the other way, copying first and reversing after. The tables
 * must list the copied fields in rising wire order, because the copy loop stops at the first one
 * past the data, and isExactLayout lets a static_assert prove that they do. Whatever a pointer
 * refers to is not part of the image and has to travel separately.
 */
#pragma once

// The wire image of each kit record: where every field lies in the packed
// big-endian form that crosses to the transport monitor, and the generic
// copy and byte-order steps built on that table. Header-only so that the
// monitor and test fakes share the one description with the framework.

#include "KitRecords.h"

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

namespace KitLayout {

// The kind decides which of the loops below act on a field. The copy loops handle Integer and
// Bytes, the reversal handles Integer and SwapOnly, and Pointer is touched by neither.
enum class FieldKind : uint8_t {
    Integer,  // copied as bytes, byte order reversed by the swap
    Bytes,    // character arrays and opaque bytes: copied, never reversed
    Pointer,  // a 32-bit slot on the wire: sent as 0, ignored on receipt
    SwapOnly, // an integer inside a Bytes field (a union view): reversed only
};

// One row of a table, with offsets and widths in bytes. Wire and host offsets are kept apart
// because they need not agree: a pointer takes 4 bytes on the wire but 8 in a 64-bit host struct,
// which can shift the members after it.
struct Field {
    std::size_t wireOffset;
    std::size_t wireWidth;
    std::size_t hostOffset;
    std::size_t hostWidth;
    FieldKind kind;
};

// Left undefined, so using a record type that has no table is a compile error.
template <typename T>
struct Layout; // specialised for every record below

// Only the wire offset is typed by hand; the host offset and both widths come from the struct
// itself, apart from the fixed 4 of a pointer slot. The declval expression stands inside sizeof
// and is never evaluated. The member may be a path into a nested struct, such as dlpVer.wMajor.
#define KX_KIT_FIELD(Type, member, wire, fieldKind)                                                                 \
    Field{wire, (fieldKind) == FieldKind::Pointer ? 4 : sizeof(std::declval<Type &>().member), offsetof(Type, member), \
          sizeof(std::declval<Type &>().member), fieldKind}
#define KX_INT(Type, member, wire) KX_KIT_FIELD(Type, member, wire, FieldKind::Integer)
#define KX_BYTES(Type, member, wire) KX_KIT_FIELD(Type, member, wire, FieldKind::Bytes)
#define KX_PTR(Type, member, wire) KX_KIT_FIELD(Type, member, wire, FieldKind::Pointer)
#define KX_SWAP_ONLY(Type, member, wire) KX_KIT_FIELD(Type, member, wire, FieldKind::SwapOnly)

template <>
struct Layout<CRawRecordInfo> {
    using T = CRawRecordInfo;
    // Each offset is the previous offset plus the previous width, with no padding: 0, 1, 5, 7, 8,
    // 10, 14, 18, 20, 24, and the last 4-byte field ends at 28. Integers may therefore lie at odd
    // offsets, and the image has to be accessed as bytes.
    static constexpr std::size_t wireSize = 28;
    static constexpr Field fields[] = {
        KX_INT(T, m_FileHandle, 0), KX_INT(T, m_RecId, 1),       KX_INT(T, m_RecIndex, 5),
        KX_INT(T, m_Attribs, 7),    KX_INT(T, m_CatId, 8),       KX_INT(T, m_ConduitId, 10),
        KX_INT(T, m_RecSize, 14),   KX_INT(T, m_TotalBytes, 18), KX_PTR(T, m_pBytes, 20),
        KX_INT(T, m_dwReserved, 24),
    };
};

// Shared by the two records that contain these fields. The prefix is pasted before each member
// name and the base is added to each offset, so one edit here changes both tables and both wire
// sizes must follow.
#define KX_CDBLIST_FIELDS(T, prefix, base)                                                                         \
    KX_INT(T, prefix m_CardNum, base + 0), KX_INT(T, prefix m_DbFlags, base + 4),                                 \
        KX_INT(T, prefix m_DbType, base + 6), KX_BYTES(T, prefix m_Name, base + 10),                              \
        KX_INT(T, prefix m_Creator, base + 42), KX_INT(T, prefix m_Version, base + 46),                           \
        KX_INT(T, prefix m_ModNumber, base + 48), KX_INT(T, prefix m_Index, base + 52),                           \
        KX_INT(T, prefix m_CreateDate, base + 54), KX_INT(T, prefix m_ModDate, base + 58),                        \
        KX_INT(T, prefix m_BackupDate, base + 62), KX_INT(T, prefix m_miscFlags, base + 66),                      \
        KX_INT(T, prefix m_RecCount, base + 70), KX_INT(T, prefix m_dwReserved, base + 74)

template <>
struct Layout<CDbList> {
    using T = CDbList;
    static constexpr std::size_t wireSize = 78;
    // The prefix argument is deliberately empty, as the members belong directly to this struct.
    static constexpr Field fields[] = {KX_CDBLIST_FIELDS(T, , 0)};
};

template <>
struct Layout<SyncDatabaseInfoType> {
    using T = SyncDatabaseInfoType;
    static constexpr std::size_t wireSize = 114;
    // The shared block fills bytes 0 to 77 through the baseInfo member, so this record's own
    // fields begin at 78. Nine 4-byte integers follow: 78 + 36 = 114.
    static constexpr Field fields[] = {
        KX_CDBLIST_FIELDS(T, baseInfo., 0),
        KX_INT(T, dwNumRecords, 78),
        KX_INT(T, dwTotalBytes, 82),
        KX_INT(T, dwDataBytes, 86),
        KX_INT(T, dwAppBlkSize, 90),
        KX_INT(T, dwSortBlkSize, 94),
        KX_INT(T, dwMaxRecSize, 98),
        KX_INT(T, dwReserved, 102),
        KX_INT(T, dwLocalID, 106),
        KX_INT(T, dwOpenRef, 110),
    };
};

template <>
struct Layout<CDbGenInfo> {
    using T = CDbGenInfo;
    static constexpr std::size_t wireSize = 44;
    static constexpr Field fields[] = {
        KX_BYTES(T, m_FileName, 0), KX_INT(T, m_TotalBytes, 32), KX_INT(T, m_BytesRead, 34),
        KX_PTR(T, m_pBytes, 36),    KX_INT(T, m_dwReserved, 40),
    };
};

template <>
struct Layout<CCardInfo> {
    using T = CCardInfo;
    static constexpr std::size_t wireSize = 93;
    // Both name fields cross at their full 32 bytes (21 to 53 and 53 to 85), whatever
    // m_CardNameLen and m_ManufNameLen say; the copy does not look at the lengths.
    static constexpr Field fields[] = {
        KX_INT(T, m_CardNo, 0),        KX_INT(T, m_CardVersion, 1),   KX_INT(T, m_CreateDate, 3),
        KX_INT(T, m_RomSize, 7),       KX_INT(T, m_RamSize, 11),      KX_INT(T, m_FreeRam, 15),
        KX_INT(T, m_CardNameLen, 19),  KX_INT(T, m_ManufNameLen, 20), KX_BYTES(T, m_CardName, 21),
        KX_BYTES(T, m_ManufName, 53),  KX_INT(T, m_RomDbCount, 85),   KX_INT(T, m_RamDbCount, 87),
        KX_INT(T, m_dwReserved, 89),
    };
};

template <>
struct Layout<CUserIDInfo> {
    using T = CUserIDInfo;
    static constexpr std::size_t wireSize = 156;
    static constexpr Field fields[] = {
        KX_BYTES(T, m_pName, 0),        KX_INT(T, m_NameLength, 64), KX_BYTES(T, m_Password, 68),
        KX_INT(T, m_PasswdLength, 132), KX_INT(T, m_LastSyncDate, 136), KX_INT(T, m_LastSyncPC, 140),
        KX_INT(T, m_Id, 144),           KX_INT(T, m_ViewerId, 148),  KX_INT(T, m_dwReserved, 152),
    };
};

template <>
struct Layout<CSystemInfo> {
    using T = CSystemInfo;
    static constexpr std::size_t wireSize = 18;
    // The slot at 10 is sent as 0 and skipped on receipt, so m_ProductIdText keeps the host
    // pointer it had unless the whole record is cleared.
    static constexpr Field fields[] = {
        KX_INT(T, m_RomSoftVersion, 0), KX_INT(T, m_LocalId, 4),       KX_INT(T, m_ProdIdLength, 8),
        KX_INT(T, m_AllocedLen, 9),     KX_PTR(T, m_ProductIdText, 10), KX_INT(T, m_dwReserved, 14),
    };
};

template <>
struct Layout<CRawPreferenceInfo> {
    using T = CRawPreferenceInfo;
    static constexpr std::size_t wireSize = 28;
    static constexpr Field fields[] = {
        KX_INT(T, m_Version, 0),   KX_INT(T, m_Creator, 2),   KX_INT(T, m_PrefId, 6),  KX_INT(T, m_ReqBytes, 8),
        KX_INT(T, m_RetBytes, 10), KX_INT(T, m_ActBytes, 12), KX_INT(T, m_BackedUp, 14), KX_INT(T, m_BufSize, 16),
        KX_PTR(T, m_pBytes, 20),   KX_INT(T, m_dwReserved, 24),
    };
};

template <>
struct Layout<CNetSyncInfo> {
    using T = CNetSyncInfo;
    static constexpr std::size_t wireSize = 476;
    // The two address texts are 101 bytes each (258 + 101 = 359, 359 + 101 = 460), so the start of
    // the mask lies at an odd offset.
    static constexpr Field fields[] = {
        KX_INT(T, m_bReserved, 0),          KX_INT(T, m_LanSyncOn, 1),    KX_BYTES(T, m_HostName, 2),
        KX_BYTES(T, m_HostAddress, 258),    KX_BYTES(T, m_HostSubnetMask, 359),
        KX_INT(T, m_dwReserved1, 460),      KX_INT(T, m_dwReserved2, 464), KX_INT(T, m_dwReserved3, 468),
        KX_INT(T, m_dwReserved4, 472),
    };
};

template <>
struct Layout<CCallModuleParams> {
    using T = CCallModuleParams;
    static constexpr std::size_t wireSize = 38;
    // Two pointer slots, at 14 and 22, lie between integers. They must stay in the table although
    // nothing is copied for them, since they hold the places of the fields that follow.
    static constexpr Field fields[] = {
        KX_INT(T, m_Creator, 0),         KX_INT(T, m_Type, 4),          KX_INT(T, m_ActionCode, 8),
        KX_INT(T, m_ParamSize, 10),      KX_PTR(T, m_pParam, 14),       KX_INT(T, m_ResultBufSize, 18),
        KX_PTR(T, m_pResultBuf, 22),     KX_INT(T, m_ResultCode, 26),   KX_INT(T, m_ActualResultSize, 30),
        KX_INT(T, m_dwReserved, 34),
    };
};

template <>
struct Layout<CPositionInfo> {
    using T = CPositionInfo;
    static constexpr std::size_t wireSize = 13;
    static constexpr Field fields[] = {
        KX_INT(T, m_FileHandle, 0), KX_INT(T, m_FirstPos, 1),  KX_INT(T, m_MaxEntries, 3),
        KX_INT(T, m_NumRead, 5),    KX_INT(T, m_wReserved, 7), KX_PTR(T, m_pIDs, 9),
    };
};

template <>
struct Layout<CDbCreateDB> {
    using T = CDbCreateDB;
    static constexpr std::size_t wireSize = 50;
    static constexpr Field fields[] = {
        KX_INT(T, m_FileHandle, 0), KX_INT(T, m_Creator, 1),  KX_INT(T, m_Flags, 5),
        KX_INT(T, m_CardNo, 7),     KX_BYTES(T, m_Name, 8),   KX_INT(T, m_Type, 40),
        KX_INT(T, m_Version, 44),   KX_INT(T, m_dwReserved, 46),
    };
};

template <>
struct Layout<SyncFindDbByNameParams> {
    using T = SyncFindDbByNameParams;
    static constexpr std::size_t wireSize = 9;
    // The image says nothing about the database name: its slot at 5 is 0, and the text is not
    // included.
    static constexpr Field fields[] = {
        KX_INT(T, bOptFlags, 0),
        KX_INT(T, dwCardNum, 1),
        KX_PTR(T, pszDatabaseName, 5),
    };
};

template <>
struct Layout<SyncFindDbByTypeCreatorParams> {
    using T = SyncFindDbByTypeCreatorParams;
    static constexpr std::size_t wireSize = 10;
    static constexpr Field fields[] = {
        KX_INT(T, bOptFlags, 0),
        KX_INT(T, bSrchFlags, 1),
        KX_INT(T, dwType, 2),
        KX_INT(T, dwCreator, 6),
    };
};

template <>
struct Layout<SyncReadOpenDbInfoParams> {
    using T = SyncReadOpenDbInfoParams;
    static constexpr std::size_t wireSize = 2;
    // Both fields are one byte wide, so the byte-order step leaves this record unchanged.
    static constexpr Field fields[] = {
        KX_INT(T, bOptFlags, 0),
        KX_INT(T, bDbHandle, 1),
    };
};

template <>
struct Layout<SyncVersionType> {
    using T = SyncVersionType;
    static constexpr std::size_t wireSize = 4;
    static constexpr Field fields[] = {KX_INT(T, wMajor, 0), KX_INT(T, wMinor, 2)};
};

template <>
struct Layout<SyncProdCompInfoType> {
    using T = SyncProdCompInfoType;
    static constexpr std::size_t wireSize = 16;
    // The nested versions are spelled out word by word. Reversing a whole version as one 4-byte
    // integer would also exchange its major and minor parts.
    static constexpr Field fields[] = {
        KX_INT(T, dlpVer.wMajor, 0),  KX_INT(T, dlpVer.wMinor, 2),  KX_INT(T, compVer.wMajor, 4),
        KX_INT(T, compVer.wMinor, 6), KX_INT(T, dwReserved1, 8),    KX_INT(T, dwReserved2, 12),
    };
};

template <>
struct Layout<CCallAppParams> {
    using T = CCallAppParams;
    static constexpr std::size_t wireSize = 10;
    static constexpr Field fields[] = {
        KX_INT(T, m_Creator, 0),
        KX_INT(T, m_ActionCode, 4),
        KX_INT(T, m_ParamSize, 6),
        KX_INT(T, m_ResultSize, 8),
    };
};

// Natural alignment: one raw run of bytes (the alignment gap included), with
// the file specification's two integers reversed whatever the union holds.
template <>
struct Layout<CSyncPreference> {
    using T = CSyncPreference;
    static constexpr std::size_t wireSize = 524;
    // The SwapOnly rows overlap m_PathName: its Bytes row moves the data, and they only reverse
    // bytes 0 to 1 and 2 to 5 in place. The gap at 518 has no member that offsetof could name, so
    // its host offset is a literal that must be kept in step with the struct by hand. Without that
    // row the fields would stop at 518 while the next starts at 520, and isExactLayout would fail.
    static constexpr Field fields[] = {
        KX_BYTES(T, m_PathName, 0),
        KX_SWAP_ONLY(T, m_UserDirFSSpec.volume, 0),
        KX_SWAP_ONLY(T, m_UserDirFSSpec.parentFolderId, 2),
        KX_BYTES(T, m_Registry, 256),
        KX_INT(T, m_hKey, 512),
        KX_INT(T, m_SyncPref, 516),
        KX_INT(T, m_SyncType, 517),
        Field{518, 2, 518, 2, FieldKind::Bytes}, // the alignment gap, kept as it lies
        KX_INT(T, m_dwReserved, 520),
    };
};

template <>
struct Layout<VolumeInfoTag> {
    using T = VolumeInfoTag;
    static constexpr std::size_t wireSize = 28;
    static constexpr Field fields[] = {
        KX_INT(T, attributes, 0),      KX_INT(T, fileSystemType, 4), KX_INT(T, fileSystemCreator, 8),
        KX_INT(T, mountClass, 12),     KX_INT(T, slotLibraryRef, 16), KX_INT(T, slotRef, 18),
        KX_INT(T, mediaType, 20),      KX_INT(T, reserved, 24),
    };
};

template <>
struct Layout<FileInfoTag> {
    using T = FileInfoTag;
    static constexpr std::size_t wireSize = 10;
    // Here the pointer slot sits in the middle, so nameBufferSize is at 8 on the wire but further
    // along in a struct that stores an 8-byte pointer before it.
    static constexpr Field fields[] = {
        KX_INT(T, attributes, 0),
        KX_PTR(T, nameBuffer, 4),
        KX_INT(T, nameBufferSize, 8),
    };
};

template <>
struct Layout<ExpCardInfoTag> {
    using T = ExpCardInfoTag;
    static constexpr std::size_t wireSize = 132;
    // One integer followed by four texts of 32 bytes: 4 + 4 * 32 = 132. A byte-order swap changes
    // capabilityFlags alone.
    static constexpr Field fields[] = {
        KX_INT(T, capabilityFlags, 0), KX_BYTES(T, manufacturerName, 4), KX_BYTES(T, productName, 36),
        KX_BYTES(T, deviceClass, 68),  KX_BYTES(T, deviceUniqueId, 100),
    };
};

template <>
struct Layout<VFSAnyMountParamTag> {
    using T = VFSAnyMountParamTag;
    static constexpr std::size_t wireSize = 8;
    static constexpr Field fields[] = {
        KX_INT(T, volumeRef, 0),
        KX_INT(T, reserved, 2),
        KX_INT(T, mountClass, 4),
    };
};

#undef KX_CDBLIST_FIELDS

// True when the copied fields tile the wire image exactly, in order, each
// integer keeps its width, and every field lies inside the host record.
template <typename T>
constexpr bool isExactLayout()
{
    // Holds the wire offset at which the next copied field has to start. A gap, an overlap or a
    // row out of order makes some offset differ from it.
    std::size_t next = 0;
    for (const Field &f : Layout<T>::fields) {
        if (f.hostOffset + f.hostWidth > sizeof(T))
            return false;
        // Skipped after the bounds check but before the tiling check: these rows lie on top of a
        // Bytes row and would otherwise count the same bytes twice.
        if (f.kind == FieldKind::SwapOnly)
            continue;
        if (f.wireOffset != next)
            return false;
        if (f.kind == FieldKind::Pointer ? (f.wireWidth != 4 || f.hostWidth != sizeof(void *))
                                         : f.wireWidth != f.hostWidth)
            return false;
        next += f.wireWidth;
    }
    // Catches a table whose rows fit together but end before or after the declared size, for
    // example when the last field was left out.
    return next == Layout<T>::wireSize;
}

template <typename T>
inline constexpr std::size_t wireSize = Layout<T>::wireSize;

// Bytes [0, size) of a wire image go into the record's fields as they lie,
// without reordering; fields past `size` and all pointer slots are left alone.
template <typename T>
void copyWireBytes(const char *bytes, std::size_t size, T &record)
{
    auto *host = reinterpret_cast<unsigned char *>(&record);
    for (const Field &f : Layout<T>::fields) {
        if (f.kind == FieldKind::Pointer || f.kind == FieldKind::SwapOnly)
            continue;
        // Stopping here rather than skipping relies on rising wire offsets. A size of 0 stops at
        // the first row and leaves the record as it was.
        if (f.wireOffset >= size)
            break;
        // The last field reached may be copied in part. With 10 bytes for CDbGenInfo, only the
        // first 10 of the 32 bytes of m_FileName are replaced. The caller must keep size within
        // the wire size, as both callers check before they come here.
        std::memcpy(host + f.hostOffset, bytes + f.wireOffset, std::min(f.wireWidth, size - f.wireOffset));
    }
}

// The record's bytes laid out as the wire image, without reordering; pointer
// slots are 0.
template <typename T>
QByteArray DataFromStructure(const T &record)
{
    // Pointer slots are never written below, so this fill is what makes them 0 and keeps host
    // addresses out of the image.
    QByteArray image(static_cast<qsizetype>(Layout<T>::wireSize), '\0');
    const auto *host = reinterpret_cast<const unsigned char *>(&record);
    for (const Field &f : Layout<T>::fields) {
        if (f.kind == FieldKind::Pointer || f.kind == FieldKind::SwapOnly)
            continue;
        std::memcpy(image.data() + f.wireOffset, host + f.hostOffset, f.wireWidth);
    }
    return image;
}

// Reverses the byte order of every multi-byte integer field of the record
// whose wire offset lies below `limit`.
template <typename T>
void reverseIntegerFields(T &record, std::size_t limit = Layout<T>::wireSize)
{
    auto *host = reinterpret_cast<unsigned char *>(&record);
    for (const Field &f : Layout<T>::fields) {
        // One-byte integers have no order to reverse. The test looks at where a field starts: with
        // a limit of 5, m_RecId of CRawRecordInfo at 1 is reversed and m_RecIndex at 5 is not.
        // Reversal works on host bytes, so packed or unaligned members are no problem.
        if ((f.kind == FieldKind::Integer || f.kind == FieldKind::SwapOnly) && f.hostWidth > 1 && f.wireOffset < limit)
            std::reverse(host + f.hostOffset, host + f.hostOffset + f.hostWidth);
    }
}

// The record, in host order, as the big-endian wire image the monitor reads.
template <typename T>
QByteArray toWire(const T &hostRecord)
{
    // The reversal works in place, so it is done on a copy and the caller's record stays in host
    // order. On a little-endian host an m_RecId of 0x01020304 ends up as bytes 01 02 03 04 at
    // offsets 1 to 4 of the image.
    T copy = hostRecord;
    if constexpr (std::endian::native == std::endian::little)
        reverseIntegerFields(copy);
    return DataFromStructure(copy);
}

// Takes a big-endian wire image into a host-order record by the rule of
// StructureFromData: no data, or more bytes than the record holds, give an
// all-zero record; otherwise the bytes that came replace the start of the
// record and only the fields they reached are brought into host order.
template <typename T>
void fromWire(const QByteArray *data, T &record)
{
    if (!data || static_cast<std::size_t>(data->size()) > Layout<T>::wireSize) {
        std::memset(static_cast<void *>(&record), 0, sizeof record);
        return;
    }
    const auto size = static_cast<std::size_t>(data->size());
    // The copy must come first, since the reversal acts on the bytes that have just arrived.
    // Passing size as the limit protects the fields that were not reached: they still hold earlier
    // host-order values, which a full reversal would scramble. After a 5-byte image of
    // CRawRecordInfo, m_FileHandle and m_RecId are new and m_RecIndex keeps its value, so the
    // caller should set up the record before the call.
    copyWireBytes(data->constData(), size, record);
    if constexpr (std::endian::native == std::endian::little)
        reverseIntegerFields(record, size);
}

} // namespace KitLayout
