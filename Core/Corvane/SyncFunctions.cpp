/*
 * Exposes the manager's methods as plain functions. A call goes through KX_FORWARD to forward,
 * which fetches the shared SyncManager, runs one method on it and turns a failed message into a
 * result code. The partial reads and writes do a little more: they build or unpack a byte array
 * around the manager call, the reads with askedCount before it and finishPartialRead after it. No
 * state is kept here; it lives in the shared manager.
 */
#include "SyncFunctions.h"

#include "DebugLog.h"
#include "Format.h"
#include "KxMonitorConnectionError.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

// Sends one manager method; a failed message answers 0x400A, as having no
// connection would, since an exception must not unwind through C callers.
template <typename Call>
uint32_t forward(const char *function, Call &&call)
{
    // The first call creates the manager and, in a conduit host, runs its set-up. The set-up
    // catches its own message failures, so this can stay outside the try.
    SyncManager *manager = SyncManager::manager();
    if (!manager)
        return kSyncErrNoConnection;
    try {
        return call(*manager);
    } catch (const KxMonitorConnectionError &error) {
        debugLog(Kx::format(QStringLiteral("%s: %s"),
                            {QString::fromLatin1(function), QString::fromStdString(error.what())}));
        return kSyncErrNoConnection;
    }
}

// __func__ is expanded outside the lambda, so the log names the exported function and not the
// lambda's operator. The lambda captures by reference and runs before forward returns, so the
// caller's arguments are still there.
#define KX_FORWARD(body) forward(__func__, [&](SyncManager &m) { return body; })

// What the partial reads share once the monitor has answered.
uint32_t finishPartialRead(uint32_t result, const QByteArray &data, uint32_t asked, uint32_t offset,
                           uint32_t totalSize, uint32_t *byteCount, void *buffer, uint32_t *remaining)
{
    // A failed read leaves byteCount, buffer and remaining as the caller had them; only success
    // and 0x4002 carry data.
    if (result != kSyncErrNone && result != kSyncErrPartialRead)
        return result;
    // The copy stays within the size asked for even if more came: 100 asked and 120 delivered
    // gives 100.
    const uint32_t read = static_cast<uint32_t>(std::min<qsizetype>(asked, data.size()));
    if (buffer && !data.isEmpty() && read > 0)
        std::memcpy(buffer, data.constData(), read);
    if (byteCount)
        *byteCount = read;
    // With 100 bytes read at offset 200 of 350, 50 remain; at offset 400 none do. The sum is taken
    // in 64 bits because an offset near the top of the 32-bit range would wrap in 32.
    if (remaining) {
        // An offset past the end leaves nothing, never a count that wrapped.
        const uint64_t end = uint64_t(read) + offset;
        *remaining = end >= totalSize ? 0 : static_cast<uint32_t>(totalSize - end);
    }
    return result;
}

// Without a count or a buffer the read asks for 0 bytes. The message still goes out, and
// finishPartialRead then puts the size behind the offset in remaining, so a null buffer is a way
// to ask for the size.
uint32_t askedCount(const uint32_t *byteCount, const void *buffer)
{
    if (!byteCount || !buffer)
        return 0;
    return *byteCount;
}

} // namespace

extern "C" {

// The null checks sit in the manager methods, not here: a null text comes back as 0x4011.
uint32_t SyncAddLogEntry(const char *text) { return KX_FORWARD(m.addLogEntry(text)); }
uint32_t SyncReadUserID(CUserIDInfo *info) { return KX_FORWARD(m.readUserID(info)); }
uint32_t SyncWriteUserID(CUserIDInfo *info) { return KX_FORWARD(m.writeUserID(info)); }
uint32_t SyncReadSingleCardInfo(CCardInfo *info) { return KX_FORWARD(m.readSingleCardInfo(info)); }

// count goes in as the room in list and comes back as the number of entries; 0 or less going in is
// answered with success and no message.
uint32_t SyncReadDBList(uint8_t cardNo, uint16_t startIndex, uint16_t bRam, CDbList *list, int32_t *count)
{
    return KX_FORWARD(m.readDBList(cardNo, startIndex, bRam, list, count));
}

uint32_t SyncRegisterConduit(uint32_t *conduitId) { return KX_FORWARD(m.registerConduit(conduitId)); }
uint32_t SyncUnRegisterConduit(uint32_t conduitId) { return KX_FORWARD(m.unRegisterConduit(conduitId)); }
uint32_t SyncReadSystemInfo(CSystemInfo *info) { return KX_FORWARD(m.readSystemInfo(info)); }

uint32_t SyncOpenDB(const char *name, int32_t, uint8_t *handle, uint8_t openMode)
{
    return KX_FORWARD(m.openDB(name, handle, openMode));
}

uint32_t SyncCloseDB(uint8_t handle) { return KX_FORWARD(m.closeDB(handle)); }
uint32_t SyncCloseDBEx(uint8_t handle, uint8_t optionFlags) { return KX_FORWARD(m.closeDBEx(handle, optionFlags)); }
// A successful count also bounds the batches that later SyncReadRecordByIndex calls read ahead for
// this handle.
uint32_t SyncGetDBRecordCount(uint8_t handle, uint16_t *count) { return KX_FORWARD(m.getDBRecordCount(handle, count)); }
uint32_t SyncCreateDB(CDbCreateDB *info) { return KX_FORWARD(m.createDB(info)); }
uint32_t SyncDeleteDB(const char *name) { return KX_FORWARD(m.deleteDB(name)); }
// May be answered from records the manager has already read ahead, without a message of its own.
uint32_t SyncReadRecordByIndex(CRawRecordInfo *info) { return KX_FORWARD(m.readRecordByIndex(info)); }
// This read, the next-record reads and the resource read throw away records read ahead, but keep
// the known record count.
uint32_t SyncReadRecordById(CRawRecordInfo *info) { return KX_FORWARD(m.readRecordById(info)); }
uint32_t SyncReadNextModifiedRec(CRawRecordInfo *info) { return KX_FORWARD(m.readNextModifiedRec(info)); }
uint32_t SyncReadNextRecInCategory(CRawRecordInfo *info) { return KX_FORWARD(m.readNextRecInCategory(info)); }

uint32_t SyncReadNextModifiedRecInCategory(CRawRecordInfo *info)
{
    return KX_FORWARD(m.readNextModifiedRecInCategory(info));
}

// With bodyFlag 0 the record's fields are filled in but the caller's buffer is left alone.
uint32_t SyncReadResRecordByIndex(CRawRecordInfo *info, uint16_t bodyFlag)
{
    return KX_FORWARD(m.readResRecordByIndex(info, bodyFlag));
}

// A write or delete drops both the records read ahead and the known count, since either may no
// longer be true.
uint32_t SyncWriteRec(CRawRecordInfo *info) { return KX_FORWARD(m.writeRec(info)); }
uint32_t SyncWriteResourceRec(CRawRecordInfo *info) { return KX_FORWARD(m.writeResourceRec(info)); }
uint32_t SyncDeleteRec(CRawRecordInfo *info) { return KX_FORWARD(m.deleteRec(info)); }
uint32_t SyncDeleteResourceRec(CRawRecordInfo *info) { return KX_FORWARD(m.deleteResourceRec(info)); }
uint32_t SyncDeleteAllResourceRec(uint8_t handle) { return KX_FORWARD(m.deleteAllResourceRec(handle)); }
uint32_t SyncPurgeDeletedRecs(uint8_t handle) { return KX_FORWARD(m.purgeDeletedRecs(handle)); }
uint32_t SyncPurgeAllRecs(uint8_t handle) { return KX_FORWARD(m.purgeAllRecs(handle)); }

uint32_t SyncPurgeAllRecsInCategory(uint8_t handle, int16_t category)
{
    return KX_FORWARD(m.purgeAllRecsInCategory(handle, category));
}

uint32_t SyncResetSyncFlags(uint8_t handle) { return KX_FORWARD(m.resetSyncFlags(handle)); }
uint32_t SyncResetRecordIndex(uint8_t handle) { return KX_FORWARD(m.resetRecordIndex(handle)); }

uint32_t SyncChangeCategory(uint8_t handle, uint8_t fromIndex, uint8_t toIndex)
{
    return KX_FORWARD(m.changeCategory(handle, fromIndex, toIndex));
}

// m_TotalBytes is the size of the caller's buffer on the way in; a longer block is cut to it.
uint32_t SyncReadDBAppInfoBlock(uint8_t handle, CDbGenInfo *info) { return KX_FORWARD(m.readDBAppInfoBlock(handle, info)); }
uint32_t SyncReadDBSortInfoBlock(uint8_t handle, CDbGenInfo *info) { return KX_FORWARD(m.readDBSortInfoBlock(handle, info)); }
uint32_t SyncWriteDBAppInfoBlock(uint8_t handle, CDbGenInfo *info) { return KX_FORWARD(m.writeDBAppInfoBlock(handle, info)); }

uint32_t SyncWriteDBSortInfoBlock(uint8_t handle, CDbGenInfo *info)
{
    return KX_FORWARD(m.writeDBSortInfoBlock(handle, info));
}

uint32_t SyncReadAppPreference(CRawPreferenceInfo *info) { return KX_FORWARD(m.readAppPreference(info)); }
uint32_t SyncWriteAppPreference(CRawPreferenceInfo *info) { return KX_FORWARD(m.writeAppPreference(info)); }
uint32_t SyncReadPositionXMap(CPositionInfo *info) { return KX_FORWARD(m.readPositionXMap(info)); }
uint32_t SyncReadSysDateTime(int32_t *dateTime) { return KX_FORWARD(m.readSysDateTime(dateTime)); }
uint32_t SyncWriteSysDateTime(int32_t dateTime) { return KX_FORWARD(m.writeSysDateTime(dateTime)); }
uint32_t SyncRebootSystem(void) { return KX_FORWARD(m.rebootSystem()); }
uint32_t SyncReadNetSyncInfo(CNetSyncInfo *info) { return KX_FORWARD(m.readNetSyncInfo(info)); }
uint32_t SyncWriteNetSyncInfo(CNetSyncInfo *info) { return KX_FORWARD(m.writeNetSyncInfo(info)); }
uint32_t SyncCallRemoteModule(CCallModuleParams *params) { return KX_FORWARD(m.callRemoteModule(params)); }

uint32_t SyncReadFeature(uint32_t creator, uint16_t featureNumber, uint32_t *value)
{
    return KX_FORWARD(m.readFeature(creator, featureNumber, value));
}

uint32_t SyncGetHHOSVersion(uint16_t *minorVersion) { return KX_FORWARD(m.getHHOSVersion(minorVersion)); }
uint32_t SyncReadProdCompInfo(SyncProdCompInfoType *info) { return KX_FORWARD(m.readProdCompInfo(info)); }
uint32_t SyncMaxRemoteRecSize(uint32_t *size) { return KX_FORWARD(m.maxRemoteRecSize(size)); }

uint32_t SyncFindDbByName(SyncFindDbByNameParams *params, SyncDatabaseInfoType *info)
{
    return KX_FORWARD(m.findDbByName(params, info));
}

uint32_t SyncFindDbByTypeCreator(SyncFindDbByTypeCreatorParams *params, SyncDatabaseInfoType *info)
{
    return KX_FORWARD(m.findDbByTypeCreator(params, info));
}

// When the sizes are asked for, the record count in the answer also bounds the read-ahead for that
// handle.
uint32_t SyncReadOpenDbInfo(SyncReadOpenDbInfoParams *params, SyncDatabaseInfoType *info)
{
    return KX_FORWARD(m.readOpenDbInfo(params, info));
}

uint32_t SyncGetAPIVersion(uint32_t *major, uint32_t *minor) { return KX_FORWARD(m.getAPIVersion(major, minor)); }
// Reads the bits the manager keeps itself, so it takes no call lock.
uint32_t SyncGetStatusBits(void) { return KX_FORWARD(m.getStatusBits()); }
// The number of cycles has no effect: the manager decides by elapsed ticks whether to contact the
// handheld or handle events.
uint32_t SyncYieldCycles(uint16_t cycles) { return KX_FORWARD(m.yieldCycles(cycles)); }

uint32_t SyncCallApplication(...) { return kSyncErrNotSupported; }
uint32_t SyncPreSendCmd(...) { return kSyncErrNotSupported; }
uint32_t SyncLoopBackTest(...) { return kSyncErrNotSupported; }

uint32_t SyncDmWriteRecord(uint8_t handle, uint32_t *recordId, uint8_t category, uint8_t attributes, uint32_t offset,
                           uint32_t byteCount, const void *buffer)
{
    if (byteCount > 0 && !buffer)
        return kSyncErrBadParameter;
    // A null buffer is allowed with 0 bytes and then sends an empty body. The bytes are copied
    // here, before the message is built.
    const QByteArray data(static_cast<const char *>(buffer), buffer ? static_cast<qsizetype>(byteCount) : 0);
    // The manager takes attributes before category, the reverse of this function's order; the
    // flags go as 0.
    return KX_FORWARD(m.dmWriteRecord(handle, data, 0, recordId, attributes, category, offset));
}

uint32_t SyncDmWriteResourceRecord(uint8_t handle, uint32_t type, uint16_t resourceId, uint32_t offset,
                                   uint32_t byteCount, const void *buffer)
{
    if (byteCount > 0 && !buffer)
        return kSyncErrBadParameter;
    const QByteArray data(static_cast<const char *>(buffer), buffer ? static_cast<qsizetype>(byteCount) : 0);
    return KX_FORWARD(m.dmWriteResource(handle, data, type, resourceId, offset));
}

uint32_t SyncDmReadRecordByIndex(uint8_t handle, uint32_t index, uint32_t *recordId, uint16_t *category,
                                 uint8_t *attributes, uint32_t offset, uint32_t *byteCount, void *buffer,
                                 uint32_t *remaining)
{
    // The outer parentheses belong to the macro call: braces do not shield commas from the
    // preprocessor, parentheses do.
    return KX_FORWARD(([&] {
        const uint32_t asked = askedCount(byteCount, buffer);
        QByteArray data;
        uint32_t totalSize = 0;
        int16_t attributeWord = 0;
        // The manager fills in category itself, through a pointer to the signed type of the same
        // width, and does so whatever the result; attributes waits for a usable answer.
        const uint32_t result = m.dmReadRecordByIndex(handle, index, recordId, offset, asked, &data, &totalSize,
                                                      &attributeWord, reinterpret_cast<int16_t *>(category));
        const uint32_t answer =
            finishPartialRead(result, data, asked, offset, totalSize, byteCount, buffer, remaining);
        // Only the low byte fits the caller's attributes: a word of 0x0140 gives 0x40.
        if ((answer == kSyncErrNone || answer == kSyncErrPartialRead) && attributes)
            *attributes = static_cast<uint8_t>(attributeWord);
        return answer;
    }()));
}

uint32_t SyncDmReadResourceRecordByIndex(uint8_t handle, uint32_t index, uint32_t *type, uint16_t *resourceId,
                                         uint32_t offset, uint32_t *byteCount, void *buffer, uint32_t *remaining)
{
    return KX_FORWARD(([&] {
        const uint32_t asked = askedCount(byteCount, buffer);
        QByteArray data;
        uint32_t totalSize = 0;
        const uint32_t result = m.dmReadResource(handle, index, offset, asked, &data, type, resourceId, &totalSize);
        return finishPartialRead(result, data, asked, offset, totalSize, byteCount, buffer, remaining);
    }()));
}

} // extern "C"

// Takes the same steps as SyncDmReadRecordByIndex, but the record is found by its ID and its index
// comes back.
uint32_t SyncDmReadRecordByID(uint8_t handle, uint32_t recordId, uint16_t *index, uint16_t *category,
                              uint8_t *attributes, uint32_t offset, uint32_t *byteCount, void *buffer,
                              uint32_t *remaining)
{
    return KX_FORWARD(([&] {
        const uint32_t asked = askedCount(byteCount, buffer);
        QByteArray data;
        uint32_t totalSize = 0;
        int16_t attributeWord = 0;
        const uint32_t result = m.dmReadRecordById(handle, recordId, index, offset, asked, &data, &totalSize,
                                                   &attributeWord, reinterpret_cast<int16_t *>(category));
        const uint32_t answer =
            finishPartialRead(result, data, asked, offset, totalSize, byteCount, buffer, remaining);
        if ((answer == kSyncErrNone || answer == kSyncErrPartialRead) && attributes)
            *attributes = static_cast<uint8_t>(attributeWord);
        return answer;
    }()));
}
