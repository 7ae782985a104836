/*
 * Converts a database header between the struct in memory and the 78 bytes that open a database
 * file. Byte order and layout are separate steps: a writer swaps a copy of the struct and then
 * stores it, while a reader loads the bytes and then swaps the struct. Neither step records which
 * order the fields hold, so the caller must keep track.
 */
#include "DatabaseHdrType.h"

#include <cstring>
#include <initializer_list>

namespace {

uint16_t swap16(uint16_t v)
{
    return uint16_t(v >> 8 | v << 8);
}

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

void KxSwapRecordList(RecordListType &list)
{
    list.nextRecordListID = swap32(list.nextRecordListID);
    list.numRecords = swap16(list.numRecords);
}

void KxSwapDatabaseHdr(DatabaseHdrType &h)
{
    // The name is a plain byte string and keeps its order; the numeric fields are reversed here. A
    // second call restores the first state.
    h.attributes = swap16(h.attributes);
    h.version = swap16(h.version);
    for (uint32_t *field : {&h.creationDate, &h.modificationDate, &h.lastBackupDate, &h.modificationNumber,
                            &h.appInfoID, &h.sortInfoID, &h.type, &h.creator, &h.uniqueIDSeed})
        *field = swap32(*field);
    KxSwapRecordList(h.recordList);
}

// The struct has no padding up to the entry list on any ABI we build for,
// but the file layout is written field by field so that never matters.
void KxStoreDatabaseHdr(const DatabaseHdrType &h, uint8_t *bytes)
{
    std::memcpy(bytes, h.name, 32);
    std::memcpy(bytes + 32, &h.attributes, 2);
    std::memcpy(bytes + 34, &h.version, 2);
    const uint32_t fields[] = {h.creationDate, h.modificationDate, h.lastBackupDate,
                               h.modificationNumber, h.appInfoID, h.sortInfoID,
                               h.type, h.creator, h.uniqueIDSeed,
                               h.recordList.nextRecordListID};
    // The ten values take 40 bytes, 36 to 75, which is why the record count follows at 76. The
    // array order is the file's order.
    std::memcpy(bytes + 36, fields, sizeof fields);
    std::memcpy(bytes + 76, &h.recordList.numRecords, 2);
}

void KxLoadDatabaseHdr(const uint8_t *bytes, DatabaseHdrType &h)
{
    std::memcpy(h.name, bytes, 32);
    std::memcpy(&h.attributes, bytes + 32, 2);
    std::memcpy(&h.version, bytes + 34, 2);
    uint32_t fields[10];
    std::memcpy(fields, bytes + 36, sizeof fields);
    h.creationDate = fields[0];
    h.modificationDate = fields[1];
    h.lastBackupDate = fields[2];
    h.modificationNumber = fields[3];
    h.appInfoID = fields[4];
    h.sortInfoID = fields[5];
    h.type = fields[6];
    h.creator = fields[7];
    h.uniqueIDSeed = fields[8];
    h.recordList.nextRecordListID = fields[9];
    std::memcpy(&h.recordList.numRecords, bytes + 76, 2);
    // The 78 bytes hold no first entry, so it is zeroed rather than left unset.
    h.recordList.firstEntry = 0;
}
