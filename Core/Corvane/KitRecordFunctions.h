#pragma once

// Byte order of the kit records, taking a record out of a data object, and
// the two small text helpers every side of the handheld interface shares.

#include "KitRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Each reverses, in place and unconditionally, the byte order of the
// record's multi-byte integer fields; pointers, character arrays and bytes
// are left alone. Applied twice, each restores the record.
void KxSwapCRawRecordInfo(CRawRecordInfo &record);
void KxSwapCDbList(CDbList &record);
void KxSwapSyncDatabaseInfo(SyncDatabaseInfoType &record);
void KxSwapCDbGenInfo(CDbGenInfo &record);
void KxSwapCCardInfo(CCardInfo &record);
void KxSwapCUserIDInfo(CUserIDInfo &record);
void KxSwapCSystemInfo(CSystemInfo &record);
void KxSwapCRawPreferenceInfo(CRawPreferenceInfo &record);
void KxSwapCNetSyncInfo(CNetSyncInfo &record);
void KxSwapCCallModuleParams(CCallModuleParams &record);
void KxSwapCPositionInfo(CPositionInfo &record);
void KxSwapCDbCreateDB(CDbCreateDB &record);
void KxSwapSyncFindDbByNameParams(SyncFindDbByNameParams &record);
void KxSwapSyncFindDbByTypeCreatorParams(SyncFindDbByTypeCreatorParams &record);
void KxSwapSyncVersion(SyncVersionType &record);
void KxSwapSyncProdCompInfo(SyncProdCompInfoType &record);
void KxSwapCSyncPreference(CSyncPreference &record);
void KxSwapCCallAppParams(CCallAppParams &record);
void KxSwapVolumeInfo(VolumeInfoTag &record);
void KxSwapFileInfo(FileInfoTag &record);
void KxSwapExpCardInfo(ExpCardInfoTag &record);
void KxSwapVFSAnyMountParam(VFSAnyMountParamTag &record);

// Between big-endian and host order; nothing on a big-endian host.
void KxSwapBigCSyncPropertiesToHost(CSyncProperties &properties);
void KxSwapHostCSyncPropertiesToBig(CSyncProperties &properties);

// Takes a record out of a data object (nullptr: no data object). Data of at
// most the record's wire size replaces the start of the record byte for byte,
// without reordering (swap afterwards), and the rest of the record, pointer
// slots included, keeps its values; no data, or more than the record holds,
// zero-fills the whole record. Instantiated for every kit record type.
template <typename T>
void StructureFromData(const QByteArray *data, T &record);

// The two images of the sync properties: one-byte enumerated fields
// (1072 bytes) or four-byte ones (1076 bytes), both big-endian, pointer
// slots 0.
enum class KxSyncPropertiesForm { OneByteEnums, FourByteEnums };
inline constexpr qsizetype kCSyncPropertiesSize1072 = 1072;
inline constexpr qsizetype kCSyncPropertiesSize1076 = 1076;

QByteArray KxEncodeCSyncProperties(const CSyncProperties &properties, KxSyncPropertiesForm form);
// Answers false and leaves the record alone when the image has the wrong size;
// the record's pointers are never taken from the image.
[[nodiscard]] bool KxDecodeCSyncProperties(const QByteArray &image, KxSyncPropertiesForm form,
                                           CSyncProperties &properties);

// The code's four characters, most significant first; a zero byte ends it.
QString stringWithCharCode(uint32_t code);

extern "C" {

// Bounded copy: the destination always ends terminated within `size` bytes;
// nothing happens without a destination or with a size below 1.
void SafeStringCopy(const char *source, char *destination, int32_t size);

uint16_t SyncHostToHHWord(uint16_t value);
uint16_t SyncHHToHostWord(uint16_t value);
uint32_t SyncHostToHHDWord(uint32_t value);
uint32_t SyncHHToHostDWord(uint32_t value);

} // extern "C"
