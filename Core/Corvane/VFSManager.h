#pragma once

#include "KitRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class MonitorConnection;

// The handheld's expansion-card file systems during a sync: volumes,
// folders, files, database import and export and whole-file copies between
// a card and the desktop. Each method sends one message to the transport
// monitor; names and paths are given and handed back in the handheld's
// encoding. Only Conduitor and Archbridge get a connection; elsewhere the
// methods that need the monitor answer 0x400A.
//
// Every method answers a sync error code (SyncErrorCodes.h) and throws
// KxMonitorConnectionError when a message fails on its way. A missing
// out-address a method needs answers 0x4011 without a message. No call lock:
// the suite calls it from one thread at a time.
class VFSManager
{
public:
    ~VFSManager();
    VFSManager(const VFSManager &) = delete;
    VFSManager &operator=(const VFSManager &) = delete;

    static VFSManager *manager();
    static void releaseManager();

    // The monitor connection, made on first use; null outside Conduitor and
    // Archbridge or without a monitor.
    MonitorConnection *transportProxy();

    uint32_t getAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor) const;
    // `pwDataBufLen` goes in as the bytes to send and comes back as the full
    // length of the answer; at most the original length is copied back.
    uint32_t customControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t apiSelector, void *pDataBuf,
                           uint16_t *pwDataBufLen);

    uint32_t fileCreate(uint16_t volRefNum, const char *pszPathName);
    uint32_t fileOpen(uint16_t volRefNum, const char *pszPathName, uint16_t openMode, uint32_t *pFileRef);
    uint32_t fileClose(uint32_t fileRef);
    uint32_t fileRead(uint32_t fileRef, uint32_t numBytes, void *pBuffer, uint32_t *pNumBytesRead);
    uint32_t fileWrite(uint32_t fileRef, uint32_t numBytes, const void *pDataBuf, uint32_t *pNumBytesWritten);
    uint32_t fileDelete(uint16_t volRefNum, const char *pszPathName);
    uint32_t fileRename(uint16_t volRefNum, const char *pszPathName, const char *pszNewName);
    uint32_t fileSeek(uint32_t fileRef, uint16_t origin, int32_t offset);
    // 0x2A07 at the end of the file, 0 before it.
    uint32_t fileEOF(uint32_t fileRef);
    uint32_t fileTell(uint32_t fileRef, uint32_t *pFilePos);
    uint32_t fileSize(uint32_t fileRef, uint32_t *pui32FileSize);
    uint32_t fileResize(uint32_t fileRef, uint32_t ui32NewSize);
    uint32_t fileGetAttributes(uint32_t fileRef, uint32_t *pui32Attributes);
    uint32_t fileSetAttributes(uint32_t fileRef, uint32_t ui32Attributes);
    uint32_t fileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t *pui32Date);
    uint32_t fileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t ui32Date);

    uint32_t dirCreate(uint16_t volRefNum, const char *pszDirName);
    // The iterator is the index (from 0) of the wanted entry and comes back
    // as the next one's, or 0xFFFFFFFF after the last; past the last entry
    // the answer is 0x2A07. Only the monitor's first chunk is consulted.
    uint32_t dirEntryEnumerate(uint32_t dirRef, uint32_t *pui32DirEntryIterator, FileInfoTag *pFileInfo);
    // The whole folder in the bulk form (VFSDirEnumeratorParser). A listing
    // that fails part-way answers the failure, with the entries read before
    // it still in `outData`: a partial listing never passes for a whole one.
    uint32_t dirEntryEnumerateBulk(uint32_t dirRef, QByteArray *outData);
    // The same through the suite's handheld application, for the models
    // whose own listing is unreliable; the folder is the last one opened.
    uint32_t dirEntryEnumerateBulkAlternate(uint32_t dirRef, QByteArray *outData);
    uint32_t dirEntryEnumerateAlternate(uint32_t dirRef, uint32_t *pui32DirEntryIterator, FileInfoTag *pFileInfo);

    uint32_t volumeFormat(uint8_t flags, uint16_t fsLibRefNum, const VFSAnyMountParamTag *pVfsMountParam,
                          uint16_t vfsMountParamLen);
    uint32_t volumeEnumerate(uint16_t *pwNumVolumes, uint16_t *pwVolRefList);
    uint32_t volumeInfo(uint16_t volRefNum, VolumeInfoTag *pVolInfo);
    uint32_t volumeGetLabel(uint16_t volRefNum, char *pszVolLabel, uint16_t *pwBufLen);
    uint32_t volumeSetLabel(uint16_t volRefNum, const char *pszVolLabel);
    uint32_t volumeSize(uint16_t volRefNum, uint32_t *pui32SizeUsed, uint32_t *pui32TotalCapacity);
    uint32_t getDefaultDirectory(uint16_t volRefNum, const char *pszFileType, char *pszDirPath, uint16_t *pwPathLen);
    uint32_t importDatabaseFromFile(uint16_t volRefNum, const char *pszPathName, uint16_t *pwCardNumber,
                                    uint32_t *pDbId);
    uint32_t exportDatabaseToFile(uint16_t volRefNum, const char *pszPathName, uint16_t wCardNumber, uint32_t dbID);

    // Whole-file copies; the desktop path is a POSIX path in UTF-8, taken
    // relative to this process's working folder. An empty card path for
    // filePut puts the file into the card's default folder for its type.
    uint32_t filePut(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName);
    uint32_t fileGet(uint16_t volRefNum, const char *pszDevicePathName, const char *pszDiskPathName);

    uint32_t support(uint32_t *pdwVersion, uint32_t *dwVolumesAvailable);

    // While set, fileOpen() does not remember its path for the alternate
    // listing (VFSFileOpen sets it around its call). Process-wide.
    static void setPreventFileNameCaching(bool prevent);

private:
    VFSManager();

    uint32_t firstChunk(MonitorConnection &proxy, uint32_t dirRef, QByteArray *chunk);
    uint32_t wholeFileCopy(const char *selector, uint16_t volRefNum, const char *device, const char *disk);

    std::unique_ptr<MonitorConnection> mConnection;
    std::mutex mStateMutex; // guards mConnection's first use
    QString mLastFileOpened;
    uint16_t mLastVolumeRef = 0;
};
