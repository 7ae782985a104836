#pragma once

#include "KitRecords.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class MonitorConnection;

// The per-process way to the handheld's databases, records, preferences
// and system information during a sync. Each handheld method sends one
// message to the transport monitor and copies the answer into the caller's
// records and buffers; only Conduitor and Archbridge ever get a connection,
// elsewhere the handheld methods answer 0x400A.
//
// Every handheld method answers a sync error code (SyncErrorCodes.h), takes
// the call lock for at most 15 seconds (0x400A when it cannot), and throws
// KxMonitorConnectionError when the message fails on its way (the lock is
// released first). Any thread may call it; the handheld methods are
// serialised by the call lock. A missing record or out-address the method
// needs answers 0x4011 without a message.
//
// readRecordByIndex reads ahead: from the second read in a row of the next
// index with the same record, the records after it come from the monitor
// in one message each batch (8, then 16, then at most 32; never past the
// record count getDBRecordCount or readOpenDbInfo with the sizes last
// answered for the handle, while no call since may have changed it) and
// the next
// reads are answered from them, exactly as their own messages would have
// been. Any other handheld method, a read of another index or record, and
// the cancel status bit drop what was read ahead; after a cancel reads go
// out one by one again. A conduit that stops reading in order leaves at
// most one batch read on the handheld for nothing.
class SyncManager
{
public:
    ~SyncManager();
    SyncManager(const SyncManager &) = delete;
    SyncManager &operator=(const SyncManager &) = delete;

    // The shared instance, made on first use. In Conduitor and Archbridge
    // making it also sets up the handheld's text encoding. Never null.
    static SyncManager *manager();
    // Releases the shared instance and its connection; the next manager()
    // starts afresh (status bits 0, no open databases).
    static void releaseManager();

    // --- local state (no lock, no message)

    std::timed_mutex &mLock();
    // The monitor connection, made on first use; null outside Conduitor and
    // Archbridge or without a monitor. Stamps the last use of the connection.
    MonitorConnection *transportProxy();
    void setupSpecialPIMInfoDict();
    uint32_t getAPIVersion(uint32_t *pdwMajor, uint32_t *pdwMinor) const;
    uint16_t hhToHostWord(uint16_t value) const;
    uint32_t hhToHostDWord(uint32_t value) const;
    uint32_t getStatusBits() const;
    uint32_t setStatusBits(uint32_t bits);
    // Keeps only the bits set in the argument (an AND, as conduits expect).
    uint32_t clearStatusBits(uint32_t bits);
    int indexOfOpenDatabase(uint8_t handle) const;
    void closeAllOpenDatabases();
    // Contacts the handheld when 300 ticks have passed since the connection
    // was last used, runs one event-loop pass every 5 ticks, and always
    // yields. 0x400A when the keep-alive cannot have the lock.
    uint32_t yieldCycles(uint16_t cycles);

    // --- handheld methods

    uint32_t addLogEntry(const char *text);
    uint32_t readUserID(CUserIDInfo *info);
    uint32_t writeUserID(CUserIDInfo *info);
    uint32_t readSingleCardInfo(CCardInfo *info);
    uint32_t readDBList(uint8_t cardNo, uint16_t startIx, uint16_t bRam, CDbList *pList, int32_t *rCnt);
    uint32_t registerConduit(uint32_t *conduitId);
    uint32_t unRegisterConduit(uint32_t conduitId);
    uint32_t readSystemInfo(CSystemInfo *info);
    uint32_t openDB(const char *name, uint8_t *rHandle, uint8_t openMode);
    // What openDBReadingInfo answers beside openDB's result.
    struct OpenedDatabase {
        uint8_t handle = 0;
        // readOpenDbInfo's answer with the sizes; 0 and nothing when the
        // open failed.
        uint32_t infoResult = 0;
        SyncDatabaseInfoType info{};
        struct Block {
            // Asked for: the information was answered and gave a size.
            bool read = false;
            uint32_t result = 0;
            // What the caller's buffer of the capacity would hold.
            QByteArray bytes;
        };
        Block appInfo;
        Block sortInfo;
    };
    // openDB; readOpenDbInfo with the sizes for the new handle; then
    // readDBAppInfoBlock and readDBSortInfoBlock, each into at most
    // `blockCapacity` bytes, for each block the information gives a size:
    // in one message, the handheld getting those calls' requests one after
    // the other and each answer being its own call's. A step runs only
    // after the one before answered 0 (the sort block also after a missing
    // application block). Answers openDB's result.
    uint32_t openDBReadingInfo(const char *name, uint8_t openMode, uint16_t blockCapacity, OpenedDatabase *opened);
    uint32_t closeDB(uint8_t handle);
    uint32_t closeDBEx(uint8_t handle, uint8_t bOptFlags);
    uint32_t getDBRecordCount(uint8_t handle, uint16_t *rNumRecs);
    uint32_t readRecordByIndex(CRawRecordInfo *info);
    uint32_t readRecordById(CRawRecordInfo *info);
    uint32_t readNextModifiedRec(CRawRecordInfo *info);
    uint32_t readNextRecInCategory(CRawRecordInfo *info);
    uint32_t readNextModifiedRecInCategory(CRawRecordInfo *info);
    uint32_t readResRecordByIndex(CRawRecordInfo *info, uint16_t bBody);
    uint32_t writeRec(CRawRecordInfo *info);
    uint32_t writeResourceRec(CRawRecordInfo *info);
    uint32_t deleteRec(CRawRecordInfo *info);
    uint32_t deleteResourceRec(CRawRecordInfo *info);
    uint32_t deleteAllResourceRec(uint8_t handle);
    uint32_t resetSyncFlags(uint8_t handle);
    uint32_t purgeAllRecs(uint8_t handle);
    uint32_t purgeDeletedRecs(uint8_t handle);
    uint32_t resetRecordIndex(uint8_t handle);
    uint32_t purgeAllRecsInCategory(uint8_t handle, int16_t category);
    uint32_t changeCategory(uint8_t handle, uint8_t fromIndex, uint8_t toIndex);
    uint32_t createDB(CDbCreateDB *info);
    uint32_t deleteDB(const char *name);
    uint32_t readDBAppInfoBlock(uint8_t handle, CDbGenInfo *rInfo);
    uint32_t readDBSortInfoBlock(uint8_t handle, CDbGenInfo *rInfo);
    uint32_t writeDBAppInfoBlock(uint8_t handle, CDbGenInfo *rInfo);
    uint32_t writeDBSortInfoBlock(uint8_t handle, CDbGenInfo *rInfo);
    uint32_t readAppPreference(CRawPreferenceInfo *info);
    uint32_t writeAppPreference(CRawPreferenceInfo *info);
    uint32_t readSysDateTime(int32_t *dateTime);
    uint32_t writeSysDateTime(int32_t dateTime);
    uint32_t rebootSystem();
    uint32_t readPositionXMap(CPositionInfo *info);
    uint32_t readNetSyncInfo(CNetSyncInfo *info);
    uint32_t writeNetSyncInfo(CNetSyncInfo *info);
    uint32_t callRemoteModule(CCallModuleParams *params);
    uint32_t readFeature(uint32_t creator, uint16_t wFtrNum, uint32_t *pdwFtrValue);
    // Answers the handheld's major OS version; the minor one goes through
    // the address when one is given.
    uint32_t getHHOSVersion(uint16_t *minorVersion);
    uint32_t readProdCompInfo(SyncProdCompInfoType *info);
    uint32_t maxRemoteRecSize(uint32_t *size);
    uint32_t findDbByName(SyncFindDbByNameParams *params, SyncDatabaseInfoType *rInfo);
    uint32_t findDbByTypeCreator(SyncFindDbByTypeCreatorParams *params, SyncDatabaseInfoType *rInfo);
    uint32_t readOpenDbInfo(SyncReadOpenDbInfoParams *params, SyncDatabaseInfoType *rInfo);

    // Partial reads and writes of a record or resource starting at an
    // offset; every out-address may be null. 0x4002: more remains.
    uint32_t dmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t *outID, uint32_t offset, uint32_t numBytes,
                                 QByteArray *outData, uint32_t *outTotalSize, int16_t *outAttribs,
                                 int16_t *outCategory);
    uint32_t dmReadRecordById(uint8_t handle, uint32_t recordID, uint16_t *outIndex, uint32_t offset,
                              uint32_t numBytes, QByteArray *outData, uint32_t *outTotalSize, int16_t *outAttribs,
                              int16_t *outCategory);
    uint32_t dmReadResource(uint8_t handle, uint32_t index, uint32_t offset, uint32_t numBytes, QByteArray *outData,
                            uint32_t *outType, uint16_t *outID, uint32_t *outTotalSize);
    // A new record ID comes back through `recordID` when 0 went in.
    uint32_t dmWriteRecord(uint8_t handle, const QByteArray &data, uint8_t flags, uint32_t *recordID, uint8_t attrib,
                           uint8_t category, uint32_t offset);
    uint32_t dmWriteResource(uint8_t handle, const QByteArray &data, uint32_t type, uint16_t resID, uint32_t offset);

private:
    friend class SyncManagerHelpers; // the shared steps of the handheld methods (SyncManager.cpp)
    SyncManager();

    // What readRecordByIndex read ahead (SyncManager.cpp); under the call lock.
    struct ReadAhead;
    std::unique_ptr<ReadAhead> mReadAhead;

    std::unique_ptr<MonitorConnection> mConnection;
    std::atomic<uint32_t> mStatusBits{0};
    std::atomic<uint32_t> mLastDeviceTickCount{0};
    std::atomic<uint32_t> mLastWNETickCount{0};
    std::timed_mutex mCallLock;
    // Guards mOpenDatabases and mConnection: both change outside the call
    // lock (closeAllOpenDatabases, the first use of the connection).
    mutable std::mutex mStateMutex;
    std::vector<int> mOpenDatabases;
    bool mHasOpenDatabaseList = false;
};
