/*
 * Declares the C entry points through which a conduit works with a handheld's card volumes,
 * folders, files and databases. The return value is a sync error code, and other results come back
 * through pointers. VFSFileOpen yields the reference that the fileRef functions take until
 * VFSFileClose gives it up; volume numbers come from VFSVolumeEnumerate.
 */
#pragma once

// The kit's VFS functions: each a thin wrapper over one VFSManager method,
// same arguments, same result. A failed message to the monitor answers
// 0x400A, so no exception reaches a conduit's C code.

#include "KitRecords.h"

#include <cstdint>

extern "C" {

uint32_t VFSGetAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor);
// The length written back may be larger than the buffer, in which case only the buffer's size was
// copied.
uint32_t VFSCustomControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t apiSelector, void *pDataBuf,
                          uint16_t *pwDataBufLen);
uint32_t VFSFileCreate(uint16_t volRefNum, const char *pszPathName);
// Unlike the manager's fileOpen, does not remember the path for the
// alternate folder listing.
uint32_t VFSFileOpen(uint16_t volRefNum, const char *pszPathName, uint16_t openMode, uint32_t *pFileRef);
uint32_t VFSFileClose(uint32_t fileRef);
// Both pointers are required.
uint32_t VFSFileRead(uint32_t fileRef, uint32_t numBytes, void *pBuffer, uint32_t *pNumBytesRead);
// A null buffer is accepted only with a count of 0.
uint32_t VFSFileWrite(uint32_t fileRef, uint32_t numBytes, const void *pDataBuf, uint32_t *pNumBytesWritten);
uint32_t VFSFileDelete(uint16_t volRefNum, const char *pszPathName);
uint32_t VFSFileRename(uint16_t volRefNum, const char *pszPathName, const char *pszNewName);
uint32_t VFSFileSeek(uint32_t fileRef, uint16_t origin, int32_t offset);
uint32_t VFSFileEOF(uint32_t fileRef);
uint32_t VFSFileTell(uint32_t fileRef, uint32_t *pFilePos);
uint32_t VFSFileResize(uint32_t fileRef, uint32_t ui32NewSize);
uint32_t VFSFileGetAttributes(uint32_t fileRef, uint32_t *pui32Attributes);
uint32_t VFSFileSetAttributes(uint32_t fileRef, uint32_t ui32Attributes);
uint32_t VFSFileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t *pui32Date);
uint32_t VFSFileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t ui32Date);
uint32_t VFSFileSize(uint32_t fileRef, uint32_t *pui32FileSize);
uint32_t VFSDirCreate(uint16_t volRefNum, const char *pszDirName);
// The name is cut to the size given in `pFileInfo`; without a name buffer only the attributes are
// filled in.
uint32_t VFSDirEntryEnumerate(uint32_t dirRef, uint32_t *pui32DirEntryIterator, FileInfoTag *pFileInfo);
// `pwPathLen` is the buffer size going in and the path length, without terminator, coming out.
uint32_t VFSGetDefaultDirectory(uint16_t volRefNum, const char *pszFileType, char *pszDirPath, uint16_t *pwPathLen);
uint32_t VFSVolumeFormat(uint8_t flags, uint16_t fsLibRefNum, const VFSAnyMountParamTag *pVfsMountParam,
                         uint16_t vfsMountParamLen);
uint32_t VFSVolumeEnumerate(uint16_t *pwNumVolumes, uint16_t *pwVolRefList);
uint32_t VFSVolumeInfo(uint16_t volRefNum, VolumeInfoTag *pVolInfo);
// The buffer must hold at least 2 bytes; `pwBufLen` is not updated.
uint32_t VFSVolumeGetLabel(uint16_t volRefNum, char *pszVolLabel, uint16_t *pwBufLen);
uint32_t VFSVolumeSetLabel(uint16_t volRefNum, const char *pszVolLabel);
uint32_t VFSVolumeSize(uint16_t volRefNum, uint32_t *pui32SizeUsed, uint32_t *pui32TotalCapacity);
uint32_t VFSImportDatabaseFromFile(uint16_t volRefNum, const char *pszPathName, uint16_t *pwCardNumber,
                                   uint32_t *pDbId);
uint32_t VFSExportDatabaseToFile(uint16_t volRefNum, const char *pszPathName, uint16_t wCardNumber, uint32_t dbID);
uint32_t VFSFilePut(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName);
// Both paths are required, unlike in VFSFilePut.
uint32_t VFSFileGet(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName);
// Either pointer may be null.
uint32_t VFSSupport(uint32_t *pdwVersion, uint32_t *dwVolumesAvailable);

} // extern "C"
