#pragma once

#include <cstdint>

// The entry list header of a database file.
struct RecordListType {
    uint32_t nextRecordListID;
    uint16_t numRecords;
    uint16_t firstEntry;
};

// A database file's header in host order; its first 78 bytes are the
// file's header, the last u16 (firstEntry) is where the entry list begins.
struct DatabaseHdrType {
    char name[32];
    uint16_t attributes;
    uint16_t version;
    uint32_t creationDate;
    uint32_t modificationDate;
    uint32_t lastBackupDate;
    uint32_t modificationNumber;
    uint32_t appInfoID;
    uint32_t sortInfoID;
    uint32_t type;
    uint32_t creator;
    uint32_t uniqueIDSeed;
    RecordListType recordList;
};

// Reverse the byte order unconditionally, so the same call converts either
// way between host and file order. The first-entry u16 is left alone: it is
// part of the entry list, which is filled in file order.
void KxSwapRecordList(RecordListType &list);
void KxSwapDatabaseHdr(DatabaseHdrType &header);

// Serialises the header's 78 bytes (in whatever order its fields hold) and
// reads them back; `bytes` has room for 78.
void KxStoreDatabaseHdr(const DatabaseHdrType &header, uint8_t *bytes);
void KxLoadDatabaseHdr(const uint8_t *bytes, DatabaseHdrType &header);
