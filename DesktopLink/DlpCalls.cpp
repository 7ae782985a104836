// The dlp_ calls of the C interface, each one request and its reply.
// Every field of a reply is read through a ByteCursor: a reply shorter than
// what it announces is PI_ERR_DLP_COMMAND, never a read past its end.
#include "DesktopLink.h"

#include "ByteCursor.h"
#include "DlpDate.h"
#include "DlpExecute.h"
#include "LinkLog.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace DesktopLink;

namespace {

// Device time-outs a remote application call may take to start its reply
// (see README.md).
constexpr int kCallApplicationWaits = 3;
// Sent as a length, it asks for everything from the offset on.
constexpr uint16_t kToTheEnd = 0xFFFF;

// The function codes that go into a request. Not every call has its own: deleting a category
// travels as DeleteRecord with a different flag byte.
enum Function : uint8_t {
    ReadUserInfo = 0x10,
    WriteUserInfo = 0x11,
    ReadSysInfo = 0x12,
    GetSysDateTime = 0x13,
    SetSysDateTime = 0x14,
    ReadDBList = 0x16,
    OpenDB = 0x17,
    CreateDB = 0x18,
    CloseDB = 0x19,
    DeleteDB = 0x1A,
    ReadAppBlock = 0x1B,
    WriteAppBlock = 0x1C,
    ReadSortBlock = 0x1D,
    WriteSortBlock = 0x1E,
    ReadNextModifiedRec = 0x1F,
    ReadRecord = 0x20,
    WriteRecord = 0x21,
    DeleteRecord = 0x22,
    ReadResource = 0x23,
    WriteResource = 0x24,
    DeleteResource = 0x25,
    CleanUpDatabase = 0x26,
    ResetSyncFlags = 0x27,
    CallApplication = 0x28,
    ResetSystem = 0x29,
    AddSyncLogEntry = 0x2A,
    ReadOpenDBInfo = 0x2B,
    MoveCategory = 0x2C,
    OpenConduit = 0x2E,
    EndOfSync = 0x2F,
    ResetRecordIndex = 0x30,
    ReadRecordIDList = 0x31,
    ReadNextRecInCategory = 0x32,
    ReadNextModifiedRecInCategory = 0x33,
    ReadAppPreference = 0x34,
    WriteAppPreference = 0x35,
    ReadNetSyncInfo = 0x36,
    WriteNetSyncInfo = 0x37,
    ReadFeature = 0x38,
};

// Builds the bytes of one request argument.
class Arg
{
public:
    // The setters return the builder so that a call can list its fields in wire order. Each one
    // keeps just the low bits that fit its field: u8(0x1FF) appends 0xFF. Calls for which a
    // wrapped value would matter check the range before they build.
    Arg &u8(unsigned value) { appendU8(mBytes, uint8_t(value)); return *this; }
    Arg &u16(unsigned value) { appendU16(mBytes, uint16_t(value)); return *this; }
    Arg &u32(unsigned long value) { appendU32(mBytes, uint32_t(value)); return *this; }
    Arg &date(time_t time)
    {
        uint8_t bytes[DlpDate::kSize];
        DlpDate::fromTime(time, bytes);
        appendBytes(mBytes, bytes, sizeof bytes);
        return *this;
    }
    Arg &bytes(const void *data, size_t size)
    {
        appendBytes(mBytes, static_cast<const uint8_t *>(data), size);
        return *this;
    }
    Arg &string(const char *text) // with its NUL
    {
        // A null text goes out as an empty one, a single NUL byte. "Memo" takes five bytes.
        const char *value = text ? text : "";
        return bytes(value, std::strlen(value) + 1);
    }
    // Moves the bytes out, so the builder is spent afterwards; take them once, when the argument
    // is complete.
    Bytes take() { return std::move(mBytes); }

private:
    Bytes mBytes;
};

DlpRequest request(uint8_t function)
{
    return DlpRequest{function, {}};
}

// Wraps the built bytes as the request's single argument and empties arg in doing so. The id
// matters where a function has more than one argument form, as with ReadRecord.
DlpRequest request(uint8_t function, Arg &arg, uint8_t id = DlpArgument::kFirstId)
{
    return DlpRequest{function, {{id, arg.take()}}};
}

// The cursor over the first argument of the reply; false when it has none.
bool firstArgument(const DlpReply &reply, ByteCursor &cursor)
{
    if (reply.arguments.empty())
        return false;
    // The cursor looks into the reply's own bytes, so the reply must outlive it and every span
    // read from it.
    cursor = ByteCursor(reply.arguments.front().data);
    return true;
}

// Clears ok on failure but never sets it, so the caller starts with true and can share one flag
// among several reads. The 0 returned on failure is no error mark in itself, since it is also a
// valid time.
time_t readDate(ByteCursor &cursor, bool &ok)
{
    std::span<const uint8_t> bytes;
    if (!cursor.readBytes(DlpDate::kSize, bytes)) {
        ok = false;
        return 0;
    }
    return DlpDate::toTime(bytes.data());
}

// Copies a counted text into a fixed field, cut to fit and terminated.
void copyText(char *field, size_t fieldSize, std::span<const uint8_t> text)
{
    // One byte stays reserved for the terminator, so fieldSize must be at least 1. A 34-byte name
    // field takes at most 33 bytes of text.
    size_t length = std::min(text.size(), fieldSize - 1);
    // The count on the wire may include the NUL, so the text ends at the first one found: five
    // bytes holding "Memo" and its NUL give a length of 4.
    const auto nul = std::find(text.begin(), text.begin() + length, uint8_t(0));
    length = size_t(nul - text.begin());
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

bool appendToBuffer(pi_buffer_t *buffer, std::span<const uint8_t> data)
{
    // No buffer means the caller does not want the data, which counts as success; false is left to
    // mean that memory ran out.
    if (!buffer)
        return true;
    return pi_buffer_append(buffer, data.data(), data.size()) != nullptr;
}

// For calls that need just the outcome: the reply's arguments are dropped and the result of
// executeDlp passes through, negative codes included.
int simple(int sd, DlpRequest req)
{
    DlpReply reply;
    return executeDlp(sd, req, reply);
}

// Serves the calls whose whole argument is the one-byte database handle.
int handleCall(int sd, uint8_t function, int handle)
{
    Arg arg;
    arg.u8(unsigned(handle));
    return simple(sd, request(function, arg));
}

// Opening and creating a database both answer its one-byte handle.
int openingCall(int sd, DlpRequest req, int *dbhandle)
{
    DlpReply reply;
    const int result = executeDlp(sd, req, reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // A reply without an argument passes as success and leaves *dbhandle as it was, so a caller
    // should set it to a known value beforehand.
    if (!firstArgument(reply, cursor))
        return result;
    uint8_t handle = 0;
    if (!cursor.readU8(handle))
        return PI_ERR_DLP_COMMAND;
    if (dbhandle)
        *dbhandle = handle;
    return result;
}

// A record reply: [0] ID, [4] index, [6] size, [8] attributes, [9]
// category, [10] body.
int readRecordReply(int sd, DlpRequest req, pi_buffer_t *buffer, recordid_t *recID, int *index,
                    int *attr, int *category)
{
    DlpReply reply;
    const int result = executeDlp(sd, req, reply);
    if (result < 0)
        return result;
    // A record read that succeeded always carries the record: without it
    // the reply is broken, not an empty record.
    ByteCursor cursor;
    if (!firstArgument(reply, cursor))
        return PI_ERR_DLP_COMMAND;
    uint32_t id = 0;
    uint16_t recordIndex = 0, size = 0;
    uint8_t attributes = 0, cat = 0;
    // The reads run in wire order and stop at the first that does not fit. No output of the caller
    // has been touched yet, so a broken reply changes nothing on that side.
    if (!cursor.readU32(id) || !cursor.readU16(recordIndex) || !cursor.readU16(size)
        || !cursor.readU8(attributes) || !cursor.readU8(cat))
        return PI_ERR_DLP_COMMAND;
    // The record states its own size: a body of any other length is a
    // reply cut short (or run on), never a shorter record.
    const std::span<const uint8_t> body = cursor.rest();
    // With the 10 header bytes already read, a stated size of 20 needs an argument of exactly 30
    // bytes.
    if (body.size() != size)
        return PI_ERR_DLP_COMMAND;
    // The body replaces what the buffer held. This comes before the other outputs, so when memory
    // runs out they still have their old values.
    if (buffer) {
        pi_buffer_clear(buffer);
        if (!appendToBuffer(buffer, body))
            return PI_ERR_GENERIC_MEMORY;
    }
    if (recID)
        *recID = id;
    if (index)
        *index = recordIndex;
    if (attr)
        *attr = attributes;
    if (category)
        *category = cat;
    // Counts the body alone; 0 is a valid record without data.
    return int(body.size());
}

int readBlock(int sd, uint8_t function, int dbhandle, int offset, int reqbytes, pi_buffer_t *buffer)
{
    // The offset travels in 16 bits: 65536 would wrap to 0 and silently read from the start, so it
    // is refused.
    if (offset < 0 || offset > 0xFFFF)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // The zero byte is padding between the handle and the 16-bit fields. A reqbytes that is
    // negative or does not fit 16 bits, such as -1 or 70000, turns into a request to the end.
    arg.u8(unsigned(dbhandle)).u8(0).u16(unsigned(offset)).u16(reqbytes < 0 || reqbytes > 0xFFFF ? kToTheEnd : unsigned(reqbytes));
    DlpReply reply;
    const int result = executeDlp(sd, request(function, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // Unlike a record, a block may be absent: no argument means 0 bytes, and the buffer keeps its
    // old content.
    if (!firstArgument(reply, cursor))
        return 0;
    uint16_t blockSize = 0;
    if (!cursor.readU16(blockSize))
        return PI_ERR_DLP_COMMAND;
    const std::span<const uint8_t> data = cursor.rest();
    // The 2-byte size must account for all that follows it, so a reply cut short is not taken for
    // a smaller block.
    if (data.size() != blockSize)
        return PI_ERR_DLP_COMMAND;
    if (buffer) {
        pi_buffer_clear(buffer);
        if (!appendToBuffer(buffer, data))
            return PI_ERR_GENERIC_MEMORY;
    }
    return int(data.size());
}

int writeBlock(int sd, uint8_t function, int dbhandle, const void *data, size_t length)
{
    // The length field has 16 bits, so a larger block cannot be announced. A null pointer is
    // accepted for length 0 alone.
    if (length > 0xFFFF || (length && !data))
        return PI_ERR_DLP_DATASIZE;
    Arg arg;
    // Handle, padding, length, data: the length sent and the bytes appended must be the same
    // number.
    arg.u8(unsigned(dbhandle)).u8(0).u16(unsigned(length)).bytes(data, length);
    return simple(sd, request(function, arg));
}

} // namespace

extern "C" {

time_t dlp_ptohdate(const unsigned char *data)
{
    // A null pointer is treated like a date that was never set.
    return data ? DlpDate::toTime(data) : DlpDate::noDate();
}

void dlp_htopdate(time_t time, unsigned char *data)
{
    if (data)
        DlpDate::fromTime(time, data);
}

int dlp_EndOfSync(int sd, int status)
{
    Arg arg;
    arg.u16(unsigned(status));
    const int result = simple(sd, request(EndOfSync, arg));
    // Noted only after the exchange succeeded; a request that failed must not count as the end of
    // the sync.
    if (result >= 0)
        noteEndOfSync(sd);
    return result;
}

int dlp_OpenConduit(int sd)
{
    return simple(sd, request(OpenConduit));
}

int dlp_AddSyncLogEntry(int sd, const char *entry)
{
    Arg arg;
    // A null entry is sent as an empty line.
    arg.string(entry);
    return simple(sd, request(AddSyncLogEntry, arg));
}

int dlp_ReadUserInfo(int sd, struct PilotUser *user)
{
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadUserInfo), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // With no place to store the fields, or no fields in the reply, the result stands and *user
    // stays untouched.
    if (!user || !firstArgument(reply, cursor))
        return result;
    uint32_t userID = 0, viewerID = 0, lastSyncPC = 0;
    // The fixed part is three 4-byte numbers, two 8-byte dates and two length bytes, 30 bytes in
    // all. Each date is read only while ok holds, so a failed read is never followed by one from
    // the wrong position.
    bool ok = cursor.readU32(userID) && cursor.readU32(viewerID) && cursor.readU32(lastSyncPC);
    const time_t successful = ok ? readDate(cursor, ok) : 0;
    const time_t last = ok ? readDate(cursor, ok) : 0;
    uint8_t nameLength = 0, passwordLength = 0;
    std::span<const uint8_t> name, password;
    // Both lengths stand before both texts, so the password length has to be read before the name.
    ok = ok && cursor.readU8(nameLength) && cursor.readU8(passwordLength) && cursor.readBytes(nameLength, name)
        && cursor.readBytes(passwordLength, password);
    if (!ok)
        return PI_ERR_DLP_COMMAND;
    // The fields are gathered in a zeroed local and copied out in one go, so the caller never sees
    // a half-filled record.
    struct PilotUser decoded;
    std::memset(&decoded, 0, sizeof decoded);
    decoded.userID = userID;
    decoded.viewerID = viewerID;
    decoded.lastSyncPC = lastSyncPC;
    decoded.successfulSyncDate = successful;
    decoded.lastSyncDate = last;
    copyText(decoded.username, sizeof decoded.username, name);
    // The password is bytes of any value, not text.
    decoded.passwordLength = std::min(password.size(), sizeof decoded.password);
    std::memcpy(decoded.password, password.data(), decoded.passwordLength);
    *user = decoded;
    return result;
}

int dlp_WriteUserInfo(int sd, const struct PilotUser *user)
{
    if (!user)
        return PI_ERR_GENERIC_ARGUMENT;
    // Stops one short of the field size, so a name without a terminator is cut to 127 bytes
    // instead of being read past its end.
    const size_t nameLength = strnlen(user->username, sizeof user->username - 1);
    Arg arg;
    // One date is sent, the last sync; successfulSyncDate and the password are not part of the
    // request.
    arg.u32(user->userID).u32(user->viewerID).u32(user->lastSyncPC).date(user->lastSyncDate);
    arg.u8(0xFF); // every field, as handhelds have always been sent
    // The length includes the NUL that is appended separately: "Ann" goes out as 4 followed by
    // four bytes. The longest name gives 128, which still fits the byte.
    arg.u8(unsigned(nameLength + 1)).bytes(user->username, nameLength).u8(0);
    return simple(sd, request(WriteUserInfo, arg));
}

int dlp_ReadSysInfo(int sd, struct SysInfo *info)
{
    Arg arg;
    arg.u16(1).u16(4); // the desktop speaks DLP 1.4
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadSysInfo, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    if (!info || !firstArgument(reply, cursor))
        return result;
    uint32_t romVersion = 0, locale = 0;
    uint8_t unused = 0, productLength = 0;
    std::span<const uint8_t> product;
    // The byte between the locale and the product length is read only to step over it.
    if (!cursor.readU32(romVersion) || !cursor.readU32(locale) || !cursor.readU8(unused)
        || !cursor.readU8(productLength) || !cursor.readBytes(productLength, product))
        return PI_ERR_DLP_COMMAND;
    struct SysInfo decoded;
    std::memset(&decoded, 0, sizeof decoded);
    decoded.romVersion = romVersion;
    decoded.locale = locale;
    // The product ID is kept as raw bytes, at most 128 of them, and is not terminated when it
    // fills the field; prodIDLength tells how many count.
    decoded.prodIDLength = uint8_t(std::min(product.size(), sizeof decoded.prodID));
    std::memcpy(decoded.prodID, product.data(), decoded.prodIDLength);
    // What is reported when the reply has no version argument: 1.1, with the compatibility
    // versions and maxRecSize left at 0.
    decoded.dlpMajorVersion = 1;
    decoded.dlpMinorVersion = 1;
    // Looked up by id and not by position. The argument may be missing, but when present it must
    // hold all 12 bytes; a shorter one fails the whole call.
    if (const DlpArgument *versions = reply.argument(0x21)) {
        ByteCursor more(versions->data);
        uint16_t major = 0, minor = 0, compatMajor = 0, compatMinor = 0;
        uint32_t maxRecSize = 0;
        if (!more.readU16(major) || !more.readU16(minor) || !more.readU16(compatMajor)
            || !more.readU16(compatMinor) || !more.readU32(maxRecSize))
            return PI_ERR_DLP_COMMAND;
        decoded.dlpMajorVersion = major;
        decoded.dlpMinorVersion = minor;
        decoded.compatMajorVersion = compatMajor;
        decoded.compatMinorVersion = compatMinor;
        decoded.maxRecSize = maxRecSize;
    }
    *info = decoded;
    return result;
}

int dlp_ReadFeature(int sd, unsigned long creator, int number, unsigned long *feature)
{
    Arg arg;
    // The feature number is sent as 16 bits, so higher bits of number are dropped.
    arg.u32(creator).u16(unsigned(number));
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadFeature, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // Without an argument the call still succeeds and *feature keeps its old value.
    if (!firstArgument(reply, cursor))
        return result;
    uint32_t value = 0;
    if (!cursor.readU32(value))
        return PI_ERR_DLP_COMMAND;
    if (feature)
        *feature = value;
    return result;
}

int dlp_GetSysDateTime(int sd, time_t *time)
{
    DlpReply reply;
    const int result = executeDlp(sd, request(GetSysDateTime), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    if (!firstArgument(reply, cursor))
        return result;
    bool ok = true;
    const time_t value = readDate(cursor, ok);
    // The flag decides and not the value, because a time of 0 can be a real answer.
    if (!ok)
        return PI_ERR_DLP_COMMAND;
    if (time)
        *time = value;
    return result;
}

int dlp_SetSysDateTime(int sd, time_t time)
{
    Arg arg;
    arg.date(time);
    return simple(sd, request(SetSysDateTime, arg));
}

int dlp_ResetSystem(int sd)
{
    return simple(sd, request(ResetSystem));
}

int dlp_CallApplication(int sd, unsigned long creator, unsigned long type, int action, size_t length,
                        const void *data, unsigned long *retcode, pi_buffer_t *retbuf)
{
    if (length && !data)
        return PI_ERR_GENERIC_ARGUMENT;
    // Checked before anything is sent, so an older handheld never receives a request that it does
    // not know.
    if (!peerDlpVersion(sd).atLeast(1, 1))
        return PI_ERR_DLP_UNSUPPORTED;
    // The length is written as 32 bits; a larger size_t would be cut and no longer match the data
    // behind it.
    if (length > 0xFFFFFFFFu)
        return PI_ERR_DLP_DATASIZE;
    Arg arg;
    // The header takes 22 bytes: creator, type, a 16-bit action, the data length and two zero
    // 32-bit fields. The data follows directly.
    arg.u32(creator).u32(type).u16(unsigned(action)).u32(length).u32(0).u32(0).bytes(data, length);
    DlpReply reply;
    // The application runs before the reply can start, so this call sits through more silent
    // device time-outs than the others do.
    const int result = executeDlp(sd, request(CallApplication, arg, 0x21), reply, kCallApplicationWaits);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // An empty reply gives 0 bytes, with retcode and retbuf left as they were.
    if (!firstArgument(reply, cursor))
        return 0;
    uint32_t resultCode = 0, resultSize = 0;
    std::span<const uint8_t> resultData;
    // Code and size come first, then 8 bytes that are stepped over, then the data. The data must
    // cover the stated size, while bytes behind it are ignored.
    if (!cursor.readU32(resultCode) || !cursor.readU32(resultSize) || !cursor.skip(8)
        || !cursor.readBytes(resultSize, resultData))
        return PI_ERR_DLP_COMMAND;
    // Stored before the buffer is filled, so the application's result is known even if memory runs
    // out for its data.
    if (retcode)
        *retcode = resultCode;
    if (retbuf) {
        pi_buffer_clear(retbuf);
        if (!appendToBuffer(retbuf, resultData))
            return PI_ERR_GENERIC_MEMORY;
    }
    return int(resultData.size());
}

int dlp_ReadNetSyncInfo(int sd, struct NetSyncInfo *info)
{
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadNetSyncInfo), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    if (!info || !firstArgument(reply, cursor))
        return result;
    uint8_t lanSync = 0;
    uint16_t nameSize = 0, addressSize = 0, maskSize = 0;
    std::span<const uint8_t> name, address, mask;
    // The header is 24 bytes: the LAN flag, 17 skipped bytes and three 16-bit sizes. All sizes
    // precede all texts, so none of the texts can be read until the three sizes are known.
    if (!cursor.readU8(lanSync) || !cursor.skip(17) || !cursor.readU16(nameSize) || !cursor.readU16(addressSize)
        || !cursor.readU16(maskSize) || !cursor.readBytes(nameSize, name) || !cursor.readBytes(addressSize, address)
        || !cursor.readBytes(maskSize, mask))
        return PI_ERR_DLP_COMMAND;
    struct NetSyncInfo decoded;
    std::memset(&decoded, 0, sizeof decoded);
    decoded.lanSync = lanSync;
    // The texts can be longer than the fields of NetSyncInfo; each is cut to its field and
    // terminated.
    copyText(decoded.hostName, sizeof decoded.hostName, name);
    copyText(decoded.hostAddress, sizeof decoded.hostAddress, address);
    copyText(decoded.hostSubnetMask, sizeof decoded.hostSubnetMask, mask);
    *info = decoded;
    return result;
}

int dlp_WriteNetSyncInfo(int sd, const struct NetSyncInfo *info)
{
    if (!info)
        return PI_ERR_GENERIC_ARGUMENT;
    // Each scan ends one byte before its field does, so a field without a terminator is cut and
    // not overrun.
    const size_t nameLength = strnlen(info->hostName, sizeof info->hostName - 1);
    const size_t addressLength = strnlen(info->hostAddress, sizeof info->hostAddress - 1);
    const size_t maskLength = strnlen(info->hostSubnetMask, sizeof info->hostSubnetMask - 1);
    // An empty text goes as size 0 without a NUL, as handhelds send it.
    const auto sizeOf = [](size_t length) { return length ? unsigned(length + 1) : 0u; };
    Arg arg;
    // The flag goes second here, behind a leading byte, whereas in the reply it comes first. With
    // the 16 zero bytes and the three sizes this header is 24 bytes long as well.
    arg.u8(0xF0).u8(info->lanSync ? 1 : 0);
    for (int i = 0; i < 16; ++i)
        arg.u8(0);
    // Each size must equal the bytes appended below: a host name "pc" gives 3 for two letters and
    // the NUL.
    arg.u16(sizeOf(nameLength)).u16(sizeOf(addressLength)).u16(sizeOf(maskLength));
    // An empty text adds nothing at all, not even a NUL, to agree with its size of 0.
    if (nameLength)
        arg.bytes(info->hostName, nameLength).u8(0);
    if (addressLength)
        arg.bytes(info->hostAddress, addressLength).u8(0);
    if (maskLength)
        arg.bytes(info->hostSubnetMask, maskLength).u8(0);
    return simple(sd, request(WriteNetSyncInfo, arg));
}

int dlp_ReadDBList(int sd, int cardno, int flags, int start, pi_buffer_t *info)
{
    // The start index travels in 16 bits; a value outside them would wrap and list from the wrong
    // place.
    if (start < 0 || start > 0xFFFF)
        return PI_ERR_GENERIC_ARGUMENT;
    unsigned listFlags = unsigned(flags) & 0xFF;
    // The flag for several databases per reply goes only to handhelds from 1.2 on. For an older
    // one 0xA0 becomes 0x80, and the rest of the request stays the same.
    if (!peerDlpVersion(sd).atLeast(1, 2))
        listFlags &= ~unsigned(dlpDBListMultiple);
    Arg arg;
    arg.u8(listFlags).u8(unsigned(cardno)).u16(unsigned(start));
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadDBList, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    if (!firstArgument(reply, cursor))
        return result;
    uint16_t lastIndex = 0;
    uint8_t replyFlags = 0, count = 0;
    if (!cursor.readU16(lastIndex) || !cursor.readU8(replyFlags) || !cursor.readU8(count))
        return PI_ERR_DLP_COMMAND;
    // Entries are collected here first, so a malformed one late in the list leaves the caller's
    // buffer unchanged.
    std::vector<struct DBInfo> entries;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t size = 0;
        std::span<const uint8_t> entry;
        // The fixed part of a wire entry, counting the size byte itself. The size byte also counts
        // itself, hence size - 1 bytes remain: a size of 50 leaves 49, of which the last 6 are the
        // name.
        constexpr size_t kFixed = 44;
        if (!cursor.readU8(size) || size < kFixed || !cursor.readBytes(size - 1u, entry))
            return PI_ERR_DLP_COMMAND;
        // entry starts at the misc flags byte, [1] of the wire entry.
        const uint8_t *p = entry.data();
        // The minimum size guarantees at least 43 bytes in entry. The last fixed field, the index
        // at offsets 41 and 42, is therefore inside it and needs no check of its own.
        struct DBInfo db;
        std::memset(&db, 0, sizeof db);
        // The flag belongs to the whole reply, so all entries of one reply carry the same value.
        db.more = (replyFlags & 0x80) ? 1 : 0;
        db.miscFlags = p[0];
        db.flags = readU16(p + 1);
        db.type = readU32(p + 3);
        db.creator = readU32(p + 7);
        db.version = readU16(p + 11);
        db.modnum = readU32(p + 13);
        db.createDate = DlpDate::toTime(p + 17);
        db.modifyDate = DlpDate::toTime(p + 25);
        db.backupDate = DlpDate::toTime(p + 33);
        db.index = readU16(p + 41);
        // The name is whatever follows the fixed part. It may lack a NUL or be empty; copyText
        // ends it in both cases.
        copyText(db.name, sizeof db.name, entry.subspan(kFixed - 1));
        entries.push_back(db);
    }
    // Appended and not cleared first, unlike the record reads, so that a caller can gather several
    // replies in one buffer. The entries go in as raw structs.
    if (info && !entries.empty()
        && !pi_buffer_append(info, entries.data(), entries.size() * sizeof(struct DBInfo)))
        return PI_ERR_GENERIC_MEMORY;
    return result;
}

int dlp_OpenDB(int sd, int cardno, int mode, const char *name, int *dbhandle)
{
    // Refused here because the builder would turn a null name into an empty one and send it.
    if (!name)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    arg.u8(unsigned(cardno)).u8(unsigned(mode)).string(name);
    return openingCall(sd, request(OpenDB, arg), dbhandle);
}

int dlp_CloseDB(int sd, int dbhandle)
{
    return handleCall(sd, CloseDB, dbhandle);
}

int dlp_CreateDB(int sd, unsigned long creator, unsigned long type, int cardno, int flags,
                 unsigned int version, const char *name, int *dbhandle)
{
    if (!name)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // Fourteen fixed bytes stand before the name: creator, type, card, a padding byte, and 16 bits
    // each for flags and version.
    arg.u32(creator).u32(type).u8(unsigned(cardno)).u8(0).u16(unsigned(flags)).u16(version).string(name);
    return openingCall(sd, request(CreateDB, arg), dbhandle);
}

int dlp_DeleteDB(int sd, int cardno, const char *name)
{
    if (!name)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // The padding byte sits where OpenDB has its mode.
    arg.u8(unsigned(cardno)).u8(0).string(name);
    return simple(sd, request(DeleteDB, arg));
}

int dlp_ReadOpenDBInfo(int sd, int dbhandle, int *records)
{
    Arg arg;
    arg.u8(unsigned(dbhandle));
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadOpenDBInfo, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    if (!firstArgument(reply, cursor))
        return result;
    uint16_t count = 0;
    // Only the leading count is needed; further fields in the argument are left unread.
    if (!cursor.readU16(count))
        return PI_ERR_DLP_COMMAND;
    if (records)
        *records = count;
    return result;
}

int dlp_ResetDBIndex(int sd, int dbhandle)
{
    return handleCall(sd, ResetRecordIndex, dbhandle);
}

int dlp_CleanUpDatabase(int sd, int dbhandle)
{
    return handleCall(sd, CleanUpDatabase, dbhandle);
}

int dlp_ResetSyncFlags(int sd, int dbhandle)
{
    return handleCall(sd, ResetSyncFlags, dbhandle);
}

int dlp_DeleteRecord(int sd, int dbhandle, int all, recordid_t recID)
{
    Arg arg;
    // When all records go, the flag byte says so and the ID is sent as 0, so recID is ignored in
    // that case.
    arg.u8(unsigned(dbhandle)).u8(all ? 0x80 : 0).u32(all ? 0 : recID);
    return simple(sd, request(DeleteRecord, arg));
}

int dlp_DeleteCategory(int sd, int dbhandle, int category)
{
    // Checked because the number takes the place of a record ID in the request, where a stray
    // value would not be cut to a category's range.
    if (category < 0 || category > 15)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // The same request as for deleting a record, with another flag byte and the category in the
    // 32-bit ID field.
    arg.u8(unsigned(dbhandle)).u8(0x40).u32(unsigned(category));
    return simple(sd, request(DeleteRecord, arg));
}

int dlp_MoveCategory(int sd, int dbhandle, int fromcat, int tocat)
{
    if (fromcat < 0 || fromcat > 15 || tocat < 0 || tocat > 15)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // Source before target; the fourth byte is padding.
    arg.u8(unsigned(dbhandle)).u8(unsigned(fromcat)).u8(unsigned(tocat)).u8(0);
    return simple(sd, request(MoveCategory, arg));
}

int dlp_ReadRecordByIndex(int sd, int dbhandle, int index, pi_buffer_t *buffer, recordid_t *recID, int *attr,
                          int *category)
{
    if (index < 0 || index > 0xFFFF)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // Handle, padding, index, offset 0 and a length to the end, so the record is always asked for
    // whole.
    arg.u8(unsigned(dbhandle)).u8(0).u16(unsigned(index)).u16(0).u16(kToTheEnd);
    // Argument id 0x21 marks the form that selects by index; the form that selects by ID uses
    // 0x20. The index is not handed back, since the caller supplied it.
    return readRecordReply(sd, request(ReadRecord, arg, 0x21), buffer, recID, nullptr, attr, category);
}

int dlp_ReadRecordById(int sd, int dbhandle, recordid_t recID, pi_buffer_t *buffer, int *index, int *attr,
                       int *category)
{
    Arg arg;
    // The 32-bit ID takes the place of the 16-bit index, which makes this argument two bytes
    // longer than the one for reading by index.
    arg.u8(unsigned(dbhandle)).u8(0).u32(recID).u16(0).u16(kToTheEnd);
    return readRecordReply(sd, request(ReadRecord, arg), buffer, nullptr, index, attr, category);
}

int dlp_ReadNextModifiedRec(int sd, int dbhandle, pi_buffer_t *buffer, recordid_t *recID, int *index, int *attr,
                            int *category)
{
    Arg arg;
    // The request carries no position: which record comes next is up to the handheld, so repeated
    // calls with the same arguments can answer different records.
    arg.u8(unsigned(dbhandle));
    return readRecordReply(sd, request(ReadNextModifiedRec, arg), buffer, recID, index, attr, category);
}

int dlp_ReadNextRecInCategory(int sd, int dbhandle, int category, pi_buffer_t *buffer, recordid_t *recID,
                              int *index, int *attr)
{
    Arg arg;
    arg.u8(unsigned(dbhandle)).u8(unsigned(category));
    // The category is not handed back, because the caller chose it.
    return readRecordReply(sd, request(ReadNextRecInCategory, arg), buffer, recID, index, attr, nullptr);
}

int dlp_ReadNextModifiedRecInCategory(int sd, int dbhandle, int category, pi_buffer_t *buffer,
                                      recordid_t *recID, int *index, int *attr)
{
    Arg arg;
    arg.u8(unsigned(dbhandle)).u8(unsigned(category));
    return readRecordReply(sd, request(ReadNextModifiedRecInCategory, arg), buffer, recID, index, attr, nullptr);
}

int dlp_WriteRecord(int sd, int dbhandle, int flags, recordid_t recID, int category, const void *data,
                    size_t length, recordid_t *newID)
{
    if (length && !data)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    // There is no length field: the body is simply the rest of the argument behind 8 fixed bytes.
    // That is why no 16-bit limit is checked here, unlike in the resource and block writes.
    arg.u8(unsigned(dbhandle)).u8(0x80).u32(recID).u8(unsigned(flags)).u8(unsigned(category)).bytes(data, length);
    DlpReply reply;
    const int result = executeDlp(sd, request(WriteRecord, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // Without an argument the write still counts as done, but *newID is not set.
    if (!firstArgument(reply, cursor))
        return result;
    uint32_t id = 0;
    if (!cursor.readU32(id))
        return PI_ERR_DLP_COMMAND;
    if (newID)
        *newID = id;
    return result;
}

int dlp_ReadRecordIDList(int sd, int dbhandle, int sort, int start, int max, recordid_t *IDs, int *count)
{
    // IDs may be null only when max is 0, which asks for no IDs at all.
    if (start < 0 || start > 0xFFFF || max < 0 || max > 0xFFFF || (max && !IDs))
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    arg.u8(unsigned(dbhandle)).u8(sort ? 0x80 : 0).u16(unsigned(start)).u16(unsigned(max));
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadRecordIDList, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // Sets the count explicitly, so a caller looping over the IDs does not use a stale number.
    if (!firstArgument(reply, cursor)) {
        if (count)
            *count = 0;
        return result;
    }
    uint16_t announced = 0;
    // All announced IDs must be present, even those that will not be delivered: 10 announced need
    // 40 bytes behind the count.
    if (!cursor.readU16(announced) || size_t(announced) * 4 > cursor.remaining())
        return PI_ERR_DLP_COMMAND;
    // Never more than the caller has room for, whatever the handheld sends.
    const int delivered = std::min(int(announced), max);
    for (int i = 0; i < delivered; ++i) {
        // Cannot fail, since the check above has made sure that the bytes for every announced ID
        // are there.
        uint32_t id = 0;
        (void)cursor.readU32(id);
        IDs[i] = id;
    }
    // Reports what was stored and not what was announced: with 10 announced and a max of 4, the
    // caller gets 4.
    if (count)
        *count = delivered;
    return result;
}

int dlp_ReadResourceByIndex(int sd, int dbhandle, unsigned int index, pi_buffer_t *buffer, unsigned long *type,
                            int *resID)
{
    // The index goes out as 16 bits; 65536 would otherwise fetch resource 0.
    if (index > 0xFFFF)
        return PI_ERR_GENERIC_ARGUMENT;
    Arg arg;
    arg.u8(unsigned(dbhandle)).u8(0).u16(index).u16(0).u16(kToTheEnd);
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadResource, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // As with records, a successful read must carry the resource, so a reply without one is an
    // error and not an empty resource.
    if (!firstArgument(reply, cursor))
        return PI_ERR_DLP_COMMAND;
    uint32_t resourceType = 0;
    uint16_t id = 0, resourceIndex = 0, size = 0;
    // The index in the reply is read to reach the size behind it; the caller already has it.
    if (!cursor.readU32(resourceType) || !cursor.readU16(id) || !cursor.readU16(resourceIndex)
        || !cursor.readU16(size))
        return PI_ERR_DLP_COMMAND;
    const std::span<const uint8_t> body = cursor.rest();
    if (body.size() != size)
        return PI_ERR_DLP_COMMAND;
    // The old content is replaced, and type and resID are stored only after the body has been
    // copied.
    if (buffer) {
        pi_buffer_clear(buffer);
        if (!appendToBuffer(buffer, body))
            return PI_ERR_GENERIC_MEMORY;
    }
    if (type)
        *type = resourceType;
    if (resID)
        *resID = id;
    return int(body.size());
}

int dlp_WriteResource(int sd, int dbhandle, unsigned long type, int resID, const void *data, size_t length)
{
    // The resource size has a 16-bit field of its own in the request, so anything larger is
    // rejected before sending.
    if (length > 0xFFFF || (length && !data))
        return PI_ERR_DLP_DATASIZE;
    Arg arg;
    arg.u8(unsigned(dbhandle)).u8(0).u32(type).u16(unsigned(resID)).u16(unsigned(length)).bytes(data, length);
    return simple(sd, request(WriteResource, arg));
}

int dlp_DeleteResource(int sd, int dbhandle, int all, unsigned long type, int resID)
{
    Arg arg;
    // With all set, type and ID are sent as 0 and the caller's values have no effect.
    arg.u8(unsigned(dbhandle)).u8(all ? 0x80 : 0).u32(all ? 0 : type).u16(all ? 0 : unsigned(resID));
    return simple(sd, request(DeleteResource, arg));
}

int dlp_ReadAppBlock(int sd, int dbhandle, int offset, int reqbytes, pi_buffer_t *buffer)
{
    // The application and sort blocks share one request and reply layout and differ only in the
    // function code.
    return readBlock(sd, ReadAppBlock, dbhandle, offset, reqbytes, buffer);
}

int dlp_WriteAppBlock(int sd, int dbhandle, const void *data, size_t length)
{
    return writeBlock(sd, WriteAppBlock, dbhandle, data, length);
}

int dlp_ReadSortBlock(int sd, int dbhandle, int offset, int reqbytes, pi_buffer_t *buffer)
{
    return readBlock(sd, ReadSortBlock, dbhandle, offset, reqbytes, buffer);
}

int dlp_WriteSortBlock(int sd, int dbhandle, const void *data, size_t length)
{
    return writeBlock(sd, WriteSortBlock, dbhandle, data, length);
}

int dlp_ReadAppPreference(int sd, unsigned long creator, int prefID, int backup, int maxsize, void *buffer,
                          size_t *size, int *version)
{
    if (maxsize < 0)
        maxsize = 0;
    // Without a buffer nothing is asked for, which lets a caller learn the size and version first
    // and then read again with enough room. A maxsize above 65535 is lowered to fit the 16-bit
    // field.
    const unsigned asked = buffer ? unsigned(std::min(maxsize, 0xFFFF)) : 0u;
    Arg arg;
    arg.u32(creator).u16(unsigned(prefID)).u16(asked).u8(backup ? 0x80 : 0).u8(0);
    DlpReply reply;
    const int result = executeDlp(sd, request(ReadAppPreference, arg), reply);
    if (result < 0)
        return result;
    ByteCursor cursor;
    // No argument means nothing was delivered, and size and version stay as they were.
    if (!firstArgument(reply, cursor))
        return 0;
    uint16_t prefVersion = 0, actual = 0, returned = 0;
    std::span<const uint8_t> data;
    if (!cursor.readU16(prefVersion) || !cursor.readU16(actual) || !cursor.readU16(returned)
        || !cursor.readBytes(returned, data))
        return PI_ERR_DLP_COMMAND;
    // Limited by what was asked even if more arrives, so the caller's buffer cannot overflow. For
    // a 300-byte preference read with room for 100, size becomes 300 and the call answers 100.
    const size_t delivered = std::min(data.size(), size_t(asked));
    if (buffer && delivered)
        std::memcpy(buffer, data.data(), delivered);
    if (size)
        *size = actual;
    if (version)
        *version = prefVersion;
    return int(delivered);
}

int dlp_WriteAppPreference(int sd, unsigned long creator, int prefID, int backup, int version,
                           const void *buffer, size_t size)
{
    // Like the block writes, this one announces its length in 16 bits and accepts a null buffer
    // for an empty preference alone.
    if (size > 0xFFFF || (size && !buffer))
        return PI_ERR_DLP_DATASIZE;
    Arg arg;
    // Twelve fixed bytes, with the version ahead of the size, and then the data. The read request
    // has no version field, so the two layouts are not interchangeable.
    arg.u32(creator).u16(unsigned(prefID)).u16(unsigned(version)).u16(unsigned(size)).u8(backup ? 0x80 : 0).u8(0);
    arg.bytes(buffer, size);
    return simple(sd, request(WriteAppPreference, arg));
}

} // extern "C"
