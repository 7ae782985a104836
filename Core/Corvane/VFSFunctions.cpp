/*
 * Exposes the VFS manager to C callers. Each exported function passes its arguments through
 * KX_FORWARD to forward, which fetches the shared manager, runs the call and turns a lost monitor
 * connection into a return code. Argument checks and text conversion are left to the manager.
 * VFSFileOpen alone does more: it holds a guard that keeps the manager from remembering the opened
 * path.
 */
#include "VFSFunctions.h"

#include "DebugLog.h"
#include "Format.h"
#include "KxMonitorConnectionError.h"
#include "SyncErrorCodes.h"
#include "VFSManager.h"

namespace {

// Runs `call` at once and on the same thread, which is why the lambdas handed in may capture the
// wrapper's parameters by reference.
template <typename Call>
uint32_t forward(const char *function, Call &&call)
{
    VFSManager *manager = VFSManager::manager();
    if (!manager)
        return kSyncErrNone;
    try {
        return call(*manager);
    } catch (const KxMonitorConnectionError &error) {
        // `function` is the exported name, so the log shows which kit call lost the connection.
        debugLog(Kx::format(QStringLiteral("%s: %s"),
                            {QString::fromLatin1(function), QString::fromStdString(error.what())}));
        // Only KxMonitorConnectionError is translated here. Results that the monitor itself
        // reports come back through the normal return above.
        return kSyncErrNoConnection;
    }
}

// __func__ stands outside the lambda on purpose: it yields the wrapper's name, such as
// VFSFileRead, where inside it would name the lambda's call operator. The body reaches the manager
// as `m`, so no wrapper may have a parameter of that name.
#define KX_FORWARD(body) forward(__func__, [&](VFSManager &m) { return body; })

// Clears the flag however the call ends.
struct NoFileNameCaching {
    // The flag belongs to the whole process, not to this object. The destructor sets it to false
    // rather than to its earlier value, so guards must not be nested: the inner one would switch
    // caching on again for the rest of the outer one.
    NoFileNameCaching() { VFSManager::setPreventFileNameCaching(true); }
    ~NoFileNameCaching() { VFSManager::setPreventFileNameCaching(false); }
};

} // namespace

extern "C" {

// Needs no monitor, since the manager answers from constants.
uint32_t VFSGetAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor)
{
    return KX_FORWARD(m.getAPIVersion(pdwMajor, pdwMinor));
}

// `pwDataBufLen` goes in as the size of the buffer and comes out as the length of the answer.
uint32_t VFSCustomControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t apiSelector, void *pDataBuf,
                          uint16_t *pwDataBufLen)
{
    return KX_FORWARD(m.customControl(fsCreator, apiCreator, apiSelector, pDataBuf, pwDataBufLen));
}

uint32_t VFSFileCreate(uint16_t volRefNum, const char *pszPathName)
{
    return KX_FORWARD(m.fileCreate(volRefNum, pszPathName));
}

uint32_t VFSFileOpen(uint16_t volRefNum, const char *pszPathName, uint16_t openMode, uint32_t *pFileRef)
{
    // Must be declared before the call: it is destroyed only after the return value has been
    // computed, so the flag covers the whole of fileOpen.
    NoFileNameCaching guard;
    return KX_FORWARD(m.fileOpen(volRefNum, pszPathName, openMode, pFileRef));
}

uint32_t VFSFileClose(uint32_t fileRef) { return KX_FORWARD(m.fileClose(fileRef)); }

// A read that meets the end of the file returns the end-of-file code and still delivers the bytes
// before it, so callers should look at the count as well.
uint32_t VFSFileRead(uint32_t fileRef, uint32_t numBytes, void *pBuffer, uint32_t *pNumBytesRead)
{
    return KX_FORWARD(m.fileRead(fileRef, numBytes, pBuffer, pNumBytesRead));
}

uint32_t VFSFileWrite(uint32_t fileRef, uint32_t numBytes, const void *pDataBuf, uint32_t *pNumBytesWritten)
{
    return KX_FORWARD(m.fileWrite(fileRef, numBytes, pDataBuf, pNumBytesWritten));
}

uint32_t VFSFileDelete(uint16_t volRefNum, const char *pszPathName)
{
    return KX_FORWARD(m.fileDelete(volRefNum, pszPathName));
}

uint32_t VFSFileRename(uint16_t volRefNum, const char *pszPathName, const char *pszNewName)
{
    return KX_FORWARD(m.fileRename(volRefNum, pszPathName, pszNewName));
}

uint32_t VFSFileSeek(uint32_t fileRef, uint16_t origin, int32_t offset)
{
    return KX_FORWARD(m.fileSeek(fileRef, origin, offset));
}

// The answer is the return code itself: kSyncErrEndOfFile at the end, kSyncErrNone before it.
uint32_t VFSFileEOF(uint32_t fileRef) { return KX_FORWARD(m.fileEOF(fileRef)); }
uint32_t VFSFileTell(uint32_t fileRef, uint32_t *pFilePos) { return KX_FORWARD(m.fileTell(fileRef, pFilePos)); }

uint32_t VFSFileResize(uint32_t fileRef, uint32_t ui32NewSize)
{
    return KX_FORWARD(m.fileResize(fileRef, ui32NewSize));
}

uint32_t VFSFileGetAttributes(uint32_t fileRef, uint32_t *pui32Attributes)
{
    return KX_FORWARD(m.fileGetAttributes(fileRef, pui32Attributes));
}

uint32_t VFSFileSetAttributes(uint32_t fileRef, uint32_t ui32Attributes)
{
    return KX_FORWARD(m.fileSetAttributes(fileRef, ui32Attributes));
}

uint32_t VFSFileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t *pui32Date)
{
    return KX_FORWARD(m.fileGetDate(fileRef, whichDate, pui32Date));
}

uint32_t VFSFileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t ui32Date)
{
    return KX_FORWARD(m.fileSetDate(fileRef, whichDate, ui32Date));
}

uint32_t VFSFileSize(uint32_t fileRef, uint32_t *pui32FileSize)
{
    return KX_FORWARD(m.fileSize(fileRef, pui32FileSize));
}

uint32_t VFSDirCreate(uint16_t volRefNum, const char *pszDirName)
{
    return KX_FORWARD(m.dirCreate(volRefNum, pszDirName));
}

// Start with an iterator of 0 and pass the updated value back until it becomes 0xFFFFFFFF.
uint32_t VFSDirEntryEnumerate(uint32_t dirRef, uint32_t *pui32DirEntryIterator, FileInfoTag *pFileInfo)
{
    return KX_FORWARD(m.dirEntryEnumerate(dirRef, pui32DirEntryIterator, pFileInfo));
}

uint32_t VFSGetDefaultDirectory(uint16_t volRefNum, const char *pszFileType, char *pszDirPath, uint16_t *pwPathLen)
{
    return KX_FORWARD(m.getDefaultDirectory(volRefNum, pszFileType, pszDirPath, pwPathLen));
}

uint32_t VFSVolumeFormat(uint8_t flags, uint16_t fsLibRefNum, const VFSAnyMountParamTag *pVfsMountParam,
                         uint16_t vfsMountParamLen)
{
    return KX_FORWARD(m.volumeFormat(flags, fsLibRefNum, pVfsMountParam, vfsMountParamLen));
}

// With a count of 0 or no list it only reports how many volumes there are.
uint32_t VFSVolumeEnumerate(uint16_t *pwNumVolumes, uint16_t *pwVolRefList)
{
    return KX_FORWARD(m.volumeEnumerate(pwNumVolumes, pwVolRefList));
}

uint32_t VFSVolumeInfo(uint16_t volRefNum, VolumeInfoTag *pVolInfo)
{
    return KX_FORWARD(m.volumeInfo(volRefNum, pVolInfo));
}

uint32_t VFSVolumeGetLabel(uint16_t volRefNum, char *pszVolLabel, uint16_t *pwBufLen)
{
    return KX_FORWARD(m.volumeGetLabel(volRefNum, pszVolLabel, pwBufLen));
}

uint32_t VFSVolumeSetLabel(uint16_t volRefNum, const char *pszVolLabel)
{
    return KX_FORWARD(m.volumeSetLabel(volRefNum, pszVolLabel));
}

uint32_t VFSVolumeSize(uint16_t volRefNum, uint32_t *pui32SizeUsed, uint32_t *pui32TotalCapacity)
{
    return KX_FORWARD(m.volumeSize(volRefNum, pui32SizeUsed, pui32TotalCapacity));
}

uint32_t VFSImportDatabaseFromFile(uint16_t volRefNum, const char *pszPathName, uint16_t *pwCardNumber,
                                   uint32_t *pDbId)
{
    return KX_FORWARD(m.importDatabaseFromFile(volRefNum, pszPathName, pwCardNumber, pDbId));
}

uint32_t VFSExportDatabaseToFile(uint16_t volRefNum, const char *pszPathName, uint16_t wCardNumber, uint32_t dbID)
{
    return KX_FORWARD(m.exportDatabaseToFile(volRefNum, pszPathName, wCardNumber, dbID));
}

// The two paths differ in encoding: the device path is in the handheld's, the disk path in UTF-8.
uint32_t VFSFilePut(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName)
{
    return KX_FORWARD(m.filePut(volRefNum, pszDevicePathName, pszDiskPathName));
}

uint32_t VFSFileGet(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName)
{
    return KX_FORWARD(m.fileGet(volRefNum, pszDevicePathName, pszDiskPathName));
}

// A handheld without the feature is not an error: the call succeeds and both numbers are 0.
uint32_t VFSSupport(uint32_t *pdwVersion, uint32_t *dwVolumesAvailable)
{
    return KX_FORWARD(m.support(pdwVersion, dwVolumesAvailable));
}

} // extern "C"
