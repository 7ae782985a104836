#pragma once

// The kit's Sync functions: each a thin wrapper over one SyncManager method,
// with the kit's names, argument orders and result codes. Where the manager
// would throw (the message to the monitor failed), a function answers 0x400A
// instead, so no exception reaches a conduit's C code.

#include "KitRecords.h"

#include <cstdint>

extern "C" {

uint32_t SyncAddLogEntry(const char *text);
uint32_t SyncReadUserID(CUserIDInfo *info);
uint32_t SyncWriteUserID(CUserIDInfo *info);
uint32_t SyncReadSingleCardInfo(CCardInfo *info);
uint32_t SyncReadDBList(uint8_t cardNo, uint16_t startIndex, uint16_t bRam, CDbList *list, int32_t *count);
uint32_t SyncRegisterConduit(uint32_t *conduitId);
uint32_t SyncUnRegisterConduit(uint32_t conduitId);
uint32_t SyncReadSystemInfo(CSystemInfo *info);
// The card number is not used: databases are opened on card 0.
uint32_t SyncOpenDB(const char *name, int32_t cardNo, uint8_t *handle, uint8_t openMode);
uint32_t SyncCloseDB(uint8_t handle);
uint32_t SyncCloseDBEx(uint8_t handle, uint8_t optionFlags);
uint32_t SyncGetDBRecordCount(uint8_t handle, uint16_t *count);
uint32_t SyncCreateDB(CDbCreateDB *info);
uint32_t SyncDeleteDB(const char *name);
uint32_t SyncReadRecordByIndex(CRawRecordInfo *info);
uint32_t SyncReadRecordById(CRawRecordInfo *info);
uint32_t SyncReadNextModifiedRec(CRawRecordInfo *info);
uint32_t SyncReadNextRecInCategory(CRawRecordInfo *info);
uint32_t SyncReadNextModifiedRecInCategory(CRawRecordInfo *info);
uint32_t SyncReadResRecordByIndex(CRawRecordInfo *info, uint16_t bodyFlag);
uint32_t SyncWriteRec(CRawRecordInfo *info);
uint32_t SyncWriteResourceRec(CRawRecordInfo *info);
uint32_t SyncDeleteRec(CRawRecordInfo *info);
uint32_t SyncDeleteResourceRec(CRawRecordInfo *info);
uint32_t SyncDeleteAllResourceRec(uint8_t handle);
uint32_t SyncPurgeDeletedRecs(uint8_t handle);
uint32_t SyncPurgeAllRecs(uint8_t handle);
uint32_t SyncPurgeAllRecsInCategory(uint8_t handle, int16_t category);
uint32_t SyncResetSyncFlags(uint8_t handle);
uint32_t SyncResetRecordIndex(uint8_t handle);
uint32_t SyncChangeCategory(uint8_t handle, uint8_t fromIndex, uint8_t toIndex);
uint32_t SyncReadDBAppInfoBlock(uint8_t handle, CDbGenInfo *info);
uint32_t SyncReadDBSortInfoBlock(uint8_t handle, CDbGenInfo *info);
uint32_t SyncWriteDBAppInfoBlock(uint8_t handle, CDbGenInfo *info);
uint32_t SyncWriteDBSortInfoBlock(uint8_t handle, CDbGenInfo *info);
uint32_t SyncReadAppPreference(CRawPreferenceInfo *info);
uint32_t SyncWriteAppPreference(CRawPreferenceInfo *info);
uint32_t SyncReadPositionXMap(CPositionInfo *info);
uint32_t SyncReadSysDateTime(int32_t *dateTime);
uint32_t SyncWriteSysDateTime(int32_t dateTime);
uint32_t SyncRebootSystem(void);
uint32_t SyncReadNetSyncInfo(CNetSyncInfo *info);
uint32_t SyncWriteNetSyncInfo(CNetSyncInfo *info);
uint32_t SyncCallRemoteModule(CCallModuleParams *params);
uint32_t SyncReadFeature(uint32_t creator, uint16_t featureNumber, uint32_t *value);
uint32_t SyncGetHHOSVersion(uint16_t *minorVersion);
uint32_t SyncReadProdCompInfo(SyncProdCompInfoType *info);
uint32_t SyncMaxRemoteRecSize(uint32_t *size);
uint32_t SyncFindDbByName(SyncFindDbByNameParams *params, SyncDatabaseInfoType *info);
uint32_t SyncFindDbByTypeCreator(SyncFindDbByTypeCreatorParams *params, SyncDatabaseInfoType *info);
uint32_t SyncReadOpenDbInfo(SyncReadOpenDbInfoParams *params, SyncDatabaseInfoType *info);
// 2 and 3, without contacting the monitor.
uint32_t SyncGetAPIVersion(uint32_t *major, uint32_t *minor);
// The status bits; 0x400A, read as bits, without a manager.
uint32_t SyncGetStatusBits(void);
uint32_t SyncYieldCycles(uint16_t cycles);

// Not supported: each answers 0x400E whatever its arguments.
uint32_t SyncCallApplication(...);
uint32_t SyncPreSendCmd(...);
uint32_t SyncLoopBackTest(...);

// Partial writes: the byte count from the buffer at the offset. A new record
// ID comes back through `recordId` when 0 went in.
uint32_t SyncDmWriteRecord(uint8_t handle, uint32_t *recordId, uint8_t category, uint8_t attributes, uint32_t offset,
                           uint32_t byteCount, const void *buffer);
uint32_t SyncDmWriteResourceRecord(uint8_t handle, uint32_t type, uint16_t resourceId, uint32_t offset,
                                   uint32_t byteCount, const void *buffer);

// Partial reads: up to *byteCount bytes from the offset into the buffer;
// *byteCount becomes the number read and *remaining what is left after them.
// 0x4002: more remains. Every address may be null.
uint32_t SyncDmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t *recordId, uint16_t *category,
                                 uint8_t *attributes, uint32_t offset, uint32_t *byteCount, void *buffer,
                                 uint32_t *remaining);
uint32_t SyncDmReadResourceRecordByIndex(uint8_t handle, uint32_t index, uint32_t *type, uint16_t *resourceId,
                                         uint32_t offset, uint32_t *byteCount, void *buffer, uint32_t *remaining);

} // extern "C"

// Exported under its type-encoded name, as conduits bind it.
uint32_t SyncDmReadRecordByID(uint8_t handle, uint32_t recordId, uint16_t *index, uint16_t *category,
                              uint8_t *attributes, uint32_t offset, uint32_t *byteCount, void *buffer,
                              uint32_t *remaining);
