#pragma once

// The fixed-layout records conduits exchange with the handheld interface.
//
// Each record here is the conduit-facing form: the kit's field names, host
// byte order once swapped, and native pointers. On the wire a record is a
// byte-packed big-endian image of an exact size in which every pointer slot
// is 32 bits wide, sent as 0 and ignored on receipt; KitRecordLayout.h
// describes that image field by field.

#include <cstdint>

// A classic file specification as conduits receive it inside the sync
// properties: volume, parent folder and a length-prefixed name.
#pragma pack(push, 2)
struct FSSpec {
    int16_t volume;
    int32_t parentFolderId;
    unsigned char name[64];

    bool operator==(const FSSpec &) const = default;
};
#pragma pack(pop)
static_assert(sizeof(FSSpec) == 70);

struct CRawRecordInfo {
    uint8_t m_FileHandle;
    uint32_t m_RecId;
    uint16_t m_RecIndex;
    uint8_t m_Attribs;
    int16_t m_CatId;
    int32_t m_ConduitId;
    uint32_t m_RecSize;
    uint16_t m_TotalBytes;
    uint8_t *m_pBytes;
    uint32_t m_dwReserved;

    bool operator==(const CRawRecordInfo &) const = default;
};

struct CDbList {
    int32_t m_CardNum;
    uint16_t m_DbFlags;
    uint32_t m_DbType;
    char m_Name[32];
    uint32_t m_Creator;
    uint16_t m_Version;
    uint32_t m_ModNumber;
    uint16_t m_Index;
    uint32_t m_CreateDate;
    uint32_t m_ModDate;
    uint32_t m_BackupDate;
    int32_t m_miscFlags;
    int32_t m_RecCount;
    int32_t m_dwReserved;

    bool operator==(const CDbList &) const = default;
};

struct SyncDatabaseInfoType {
    CDbList baseInfo;
    uint32_t dwNumRecords;
    uint32_t dwTotalBytes;
    uint32_t dwDataBytes;
    uint32_t dwAppBlkSize;
    uint32_t dwSortBlkSize;
    uint32_t dwMaxRecSize;
    uint32_t dwReserved;
    uint32_t dwLocalID;
    uint32_t dwOpenRef;

    bool operator==(const SyncDatabaseInfoType &) const = default;
};

struct CDbGenInfo {
    char m_FileName[32];
    uint16_t m_TotalBytes;
    uint16_t m_BytesRead;
    uint8_t *m_pBytes;
    uint32_t m_dwReserved;

    bool operator==(const CDbGenInfo &) const = default;
};

struct CCardInfo {
    uint8_t m_CardNo;
    uint16_t m_CardVersion;
    int32_t m_CreateDate;
    uint32_t m_RomSize;
    uint32_t m_RamSize;
    uint32_t m_FreeRam;
    uint8_t m_CardNameLen;
    uint8_t m_ManufNameLen;
    char m_CardName[32];
    char m_ManufName[32];
    uint16_t m_RomDbCount;
    uint16_t m_RamDbCount;
    uint32_t m_dwReserved;

    bool operator==(const CCardInfo &) const = default;
};

struct CUserIDInfo {
    char m_pName[64];
    int32_t m_NameLength;
    char m_Password[64];
    int32_t m_PasswdLength;
    int32_t m_LastSyncDate;
    uint32_t m_LastSyncPC;
    uint32_t m_Id;
    uint32_t m_ViewerId;
    uint32_t m_dwReserved;

    bool operator==(const CUserIDInfo &) const = default;
};

struct CSystemInfo {
    uint32_t m_RomSoftVersion;
    uint32_t m_LocalId;
    uint8_t m_ProdIdLength;
    uint8_t m_AllocedLen;
    uint8_t *m_ProductIdText;
    uint32_t m_dwReserved;

    bool operator==(const CSystemInfo &) const = default;
};

struct CRawPreferenceInfo {
    uint16_t m_Version;
    uint32_t m_Creator;
    uint16_t m_PrefId;
    uint16_t m_ReqBytes;
    uint16_t m_RetBytes;
    uint16_t m_ActBytes;
    uint16_t m_BackedUp;
    int32_t m_BufSize;
    uint8_t *m_pBytes;
    uint32_t m_dwReserved;

    bool operator==(const CRawPreferenceInfo &) const = default;
};

struct CNetSyncInfo {
    uint8_t m_bReserved;
    uint8_t m_LanSyncOn;
    char m_HostName[256];
    char m_HostAddress[101];
    char m_HostSubnetMask[101];
    uint32_t m_dwReserved1;
    uint32_t m_dwReserved2;
    uint32_t m_dwReserved3;
    uint32_t m_dwReserved4;

    bool operator==(const CNetSyncInfo &) const = default;
};

struct CCallModuleParams {
    uint32_t m_Creator;
    uint32_t m_Type;
    uint16_t m_ActionCode;
    uint32_t m_ParamSize;
    void *m_pParam;
    uint32_t m_ResultBufSize;
    void *m_pResultBuf;
    uint32_t m_ResultCode;
    uint32_t m_ActualResultSize;
    uint32_t m_dwReserved;

    bool operator==(const CCallModuleParams &) const = default;
};

struct CPositionInfo {
    uint8_t m_FileHandle;
    uint16_t m_FirstPos;
    uint16_t m_MaxEntries;
    uint16_t m_NumRead;
    uint16_t m_wReserved;
    uint32_t *m_pIDs;

    bool operator==(const CPositionInfo &) const = default;
};

struct CDbCreateDB {
    uint8_t m_FileHandle;
    uint32_t m_Creator;
    uint16_t m_Flags;
    uint8_t m_CardNo;
    char m_Name[32];
    uint32_t m_Type;
    uint16_t m_Version;
    uint32_t m_dwReserved;

    bool operator==(const CDbCreateDB &) const = default;
};

struct SyncFindDbByNameParams {
    uint8_t bOptFlags;
    uint32_t dwCardNum;
    const char *pszDatabaseName;

    bool operator==(const SyncFindDbByNameParams &) const = default;
};

struct SyncFindDbByTypeCreatorParams {
    uint8_t bOptFlags;
    uint8_t bSrchFlags;
    uint32_t dwType;
    uint32_t dwCreator;

    bool operator==(const SyncFindDbByTypeCreatorParams &) const = default;
};

struct SyncReadOpenDbInfoParams {
    uint8_t bOptFlags;
    uint8_t bDbHandle;

    bool operator==(const SyncReadOpenDbInfoParams &) const = default;
};

// Option flags of the find requests: what the monitor fills in.
inline constexpr uint8_t kSyncFindDbInfo = 0x80;       // baseInfo, dwLocalID, dwOpenRef
inline constexpr uint8_t kSyncFindDbSizes = 0x40;      // dwNumRecords .. dwSortBlkSize
inline constexpr uint8_t kSyncFindDbMaxRecSize = 0x20; // dwMaxRecSize

struct SyncVersionType {
    uint16_t wMajor;
    uint16_t wMinor;

    bool operator==(const SyncVersionType &) const = default;
};

struct SyncProdCompInfoType {
    SyncVersionType dlpVer;
    SyncVersionType compVer;
    uint32_t dwReserved1;
    uint32_t dwReserved2;

    bool operator==(const SyncProdCompInfoType &) const = default;
};

// Nothing in the suite fills one: only its byte order is ever converted.
struct CCallAppParams {
    uint32_t m_Creator;
    uint16_t m_ActionCode;
    uint16_t m_ParamSize;
    uint16_t m_ResultSize;

    bool operator==(const CCallAppParams &) const = default;
};

// The settings call of a conduit. Natural alignment: the native layout is
// the 524-byte record itself.
struct CSyncPreference {
    union {
        char m_PathName[256];
        FSSpec m_UserDirFSSpec;
    };
    char m_Registry[256];
    uint32_t m_hKey;
    uint8_t m_SyncPref;
    uint8_t m_SyncType;
    uint32_t m_dwReserved;
};
static_assert(sizeof(CSyncPreference) == 524);

// The sync properties handed to a conduit's open entry point. The enumerated
// fields are one byte wide here; the 1072- and 1076-byte images are made by
// KxEncodeCSyncProperties (KitRecordLayout.h).
struct CSyncProperties {
    uint8_t m_SyncType;
    union {
        char m_PathName[256];
        FSSpec m_UserDirFSSpec;
    };
    char m_LocalName[256];
    char m_UserName[256];
    char **m_RemoteName;
    CDbList **m_RemoteDbList;
    int32_t m_nRemoteCount;
    uint32_t m_Creator;
    uint16_t m_CardNo;
    uint32_t m_DbType;
    uint32_t m_AppInfoSize;
    uint32_t m_SortInfoSize;
    uint8_t m_FirstDevice;
    uint8_t m_Connection;
    char m_Registry[256];
    uint32_t m_hKey;
    uint32_t m_dwReserved;
};

// The handheld's own card file-system and expansion records.
struct VolumeInfoTag {
    uint32_t attributes;
    uint32_t fileSystemType;
    uint32_t fileSystemCreator;
    uint32_t mountClass;
    uint16_t slotLibraryRef;
    uint16_t slotRef;
    uint32_t mediaType;
    uint32_t reserved;

    bool operator==(const VolumeInfoTag &) const = default;
};

struct FileInfoTag {
    uint32_t attributes;
    char *nameBuffer;
    uint16_t nameBufferSize;

    bool operator==(const FileInfoTag &) const = default;
};

struct ExpCardInfoTag {
    uint32_t capabilityFlags;
    char manufacturerName[32];
    char productName[32];
    char deviceClass[32];
    char deviceUniqueId[32];

    bool operator==(const ExpCardInfoTag &) const = default;
};

struct VFSAnyMountParamTag {
    uint16_t volumeRef;
    uint16_t reserved;
    uint32_t mountClass;

    bool operator==(const VFSAnyMountParamTag &) const = default;
};
