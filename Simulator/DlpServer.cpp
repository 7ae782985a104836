/*
 * Plays the handheld's side of a sync: each request goes through handle(), which applies planned
 * faults around dispatch(), and dispatch() picks the method that reads or changes the shared
 * HandheldState. Database work runs through handles: opening or creating a database puts an entry
 * in mOpen, later requests name that handle, and databaseFor() turns it back into the database and
 * its per-handle cursors. Changes are noted with markChanged() and get their date when the handle
 * is closed. Card requests pass to CardFileServer, which works on the same state and may ask for
 * raw data through handleRawData(). The helpers at the top turn dates, attributes and entries into
 * reply bytes and back.
 */
#include "DlpServer.h"

#include "CardFileServer.h"
#include "DlpServer_p.h"

#include <QTimeZone>
#include <QtEndian>

#include <algorithm>

namespace HandheldSim {

using DesktopLink::DlpArgument;
using DesktopLink::DlpReply;
using DesktopLink::DlpRequest;
using namespace Detail;
using Answer = DlpServer::Answer;

namespace Detail {

// Writes eight bytes: a 16-bit year, then month, day, hour, minute, second and a zero byte. 1 June
// 2004 at 08:00:00 becomes 07 D4 06 01 08 00 00 00. An invalid date, or one before 1904, becomes
// eight zero bytes, which dateFrom() reads back as no date.
Data &Data::date(const QDateTime &wallClock)
{
    if (!wallClock.isValid() || wallClock.date().year() < 1904)
        return zeros(8);
    const QDate d = wallClock.date();
    const QTime t = wallClock.time();
    return u16(quint16(d.year())).u8(quint8(d.month())).u8(quint8(d.day()))
        .u8(quint8(t.hour())).u8(quint8(t.minute())).u8(quint8(t.second())).u8(0);
}

// Turns a database header's seconds into the eight-byte form of date(). Zero stands for a date
// that was never set, so it gives eight zero bytes and not the first day of the epoch.
// macSeconds() is the way back.
Data &Data::macDate(quint32 seconds)
{
    if (seconds == 0)
        return zeros(8);
    // Header dates count wall-clock seconds; read them without a time zone.
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(qint64(seconds) - PalmDatabaseFile::kMacEpochOffset,
                                                         QTimeZone::utc());
    // Only the wall-clock fields are carried over, so the UTC used for the arithmetic leaves no
    // trace in the bytes written.
    return date(QDateTime(wall.date(), wall.time()));
}

// Reads what date() writes. All eight bytes must be there, although the last is not used. A zero
// year or an impossible date or time gives an invalid QDateTime, so callers must decide what that
// means: setting the clock refuses it, while writeUserInfo() stores it as no date.
QDateTime dateFrom(const Fields &fields, size_t offset)
{
    if (!fields.has(offset, 8) || fields.u16(offset) == 0)
        return {};
    const QDate d(fields.u16(offset), fields.u8(offset + 2), fields.u8(offset + 3));
    const QTime t(fields.u8(offset + 4), fields.u8(offset + 5), fields.u8(offset + 6));
    if (!d.isValid() || !t.isValid())
        return {};
    return QDateTime(d, t);
}

// Counts the wall-clock fields as if they were UTC, which keeps the host's time zone and daylight
// saving out of the stored number. macDate() reads with the same convention, and changing only one
// of the two would shift every date shown to the desktop. An invalid time gives 0, the value for
// an unset date.
quint32 macSeconds(const QDateTime &wallClock)
{
    if (!wallClock.isValid())
        return 0;
    const QDateTime asUtc(wallClock.date(), wallClock.time(), QTimeZone::utc());
    return quint32(asUtc.toSecsSinceEpoch() + PalmDatabaseFile::kMacEpochOffset);
}

// Every answer of this class starts here: the function code is echoed with the reply flag added.
// An error reply made this way has no arguments. Methods that need other argument IDs, such as
// findDb(), start from this form and append their own.
Answer reply(quint8 function, quint16 error)
{
    Answer a;
    a.reply.function = quint8(function | DlpReply::kReplyFlag);
    a.reply.error = error;
    return a;
}

// Wraps the data as the single argument with the first ID, on top of a reply without an error.
// Further arguments may be appended to the result, as readSysInfo() does.
Answer reply(quint8 function, Data data)
{
    Answer a = reply(function);
    a.reply.arguments.push_back({DlpArgument::kFirstId, data.take()});
    return a;
}

} // namespace Detail

namespace {

// Request codes as they arrive. The two card entries mark the ends of a range and are not requests
// by themselves. Codes without an entry, such as 0x2D, fall through dispatch() and are answered as
// illegal. The codes ending in Ex are served only from DLP 1.4 on.
enum Function : quint8 {
    ReadUserInfo = 0x10, WriteUserInfo = 0x11, ReadSysInfo = 0x12, GetSysDateTime = 0x13, SetSysDateTime = 0x14,
    ReadStorageInfo = 0x15, ReadDBList = 0x16, OpenDB = 0x17, CreateDB = 0x18, CloseDB = 0x19, DeleteDB = 0x1A,
    ReadAppBlock = 0x1B, WriteAppBlock = 0x1C, ReadSortBlock = 0x1D, WriteSortBlock = 0x1E,
    ReadNextModifiedRec = 0x1F, ReadRecord = 0x20, WriteRecord = 0x21, DeleteRecord = 0x22, ReadResource = 0x23,
    WriteResource = 0x24, DeleteResource = 0x25, CleanUpDatabase = 0x26, ResetSyncFlags = 0x27,
    CallApplication = 0x28, ResetSystem = 0x29, AddSyncLogEntry = 0x2A, ReadOpenDBInfo = 0x2B, MoveCategory = 0x2C,
    OpenConduit = 0x2E, EndOfSync = 0x2F, ResetRecordIndex = 0x30, ReadRecordIDList = 0x31,
    ReadNextRecInCategory = 0x32, ReadNextModifiedRecInCategory = 0x33, ReadAppPreference = 0x34,
    WriteAppPreference = 0x35, ReadNetSyncInfo = 0x36, WriteNetSyncInfo = 0x37, ReadFeature = 0x38, FindDB = 0x39,
    FirstCardFunction = 0x3C, LastCardFunction = 0x5D,
    WriteRecordEx = 0x5E, WriteResourceEx = 0x5F, ReadRecordEx = 0x60, ReadNextModifiedRecEx = 0x61,
    ReadNextRecInCategoryEx = 0x62, ReadNextModifiedRecInCategoryEx = 0x63, ReadResourceEx = 0x64,
};

// A stored attribute byte holds flags in its upper four bits and the category in its lower four.
// kDlpArchived lies in the category's bits, so it can appear only in the byte sent over the wire,
// where the category travels separately.
constexpr quint8 kFileDeleted = 0x80;
constexpr quint8 kFileDirty = 0x40;
constexpr quint8 kFileSecret = 0x10;
constexpr quint8 kDlpArchived = 0x08;
// These two are bits of the mode given when a database is opened. They share their values with
// kFileDirty and kFileSecret but must be tested against OpenDatabase::mode, not against a record.
constexpr quint8 kOpenWrite = 0x40;
constexpr quint8 kOpenSecret = 0x10;
// This limit also guarantees that nextHandle() ends: with at most 16 of 255 handles in use there
// is a free one to find.
constexpr int kMaxOpenDatabases = 16;
constexpr int kDbListEntriesPerReply = 20;

// The attribute byte a handheld reports: the file's flags, and archived for
// a deleted record that kept its data.
quint8 dlpAttributes(const PalmRecordEntry &r)
{
    // The category bits are dropped before the archived bit is set, since they overlap. A stored
    // 0xC3 with data becomes 0xC8, and the same byte without data becomes 0xC0.
    quint8 a = r.attributes & 0xF0;
    if ((a & kFileDeleted) && !r.data.isEmpty())
        a |= kDlpArchived;
    return a;
}

// The file's attribute byte for a record the desktop writes; archived
// records are stored deleted with their data, the busy bit is the handheld's.
quint8 fileAttributes(quint8 dlp, quint8 category)
{
    // Only the dirty and secret flags are taken over as they are. An archived record of category
    // 3, sent as 0x08, is stored as 0x83; the data kept beside it is what lets dlpAttributes()
    // report it as archived again.
    quint8 a = dlp & (kFileDirty | kFileSecret);
    if (dlp & (kFileDeleted | kDlpArchived))
        a |= kFileDeleted;
    return quint8(a | (category & 0x0F));
}

// Several requests come in more than one form, told apart by argument ID. Callers compare the
// result with null to find out which form they were sent.
const DlpArgument *argumentOf(const DlpRequest &r, quint8 id = DlpArgument::kFirstId)
{
    return r.argument(id);
}

// Cuts the requested part out of a record, resource or block. An offset at or past the end gives
// an empty result and no error, and a count that is too large is shortened: from 10 bytes, offset
// 8 with count 5 gives 2 bytes. A count of all ones, in 16 or 32 bits, means everything from the
// offset on.
QByteArray slice(const QByteArray &data, quint32 offset, quint32 count)
{
    if (offset >= quint32(data.size()))
        return {};
    const qsizetype available = data.size() - qsizetype(offset);
    return data.mid(offset, count == 0xFFFF || count == 0xFFFFFFFF ? available : std::min<qsizetype>(available, count));
}

// The 44-byte fixed part and the name of a database-list entry.
void appendDbEntry(Data &out, const HandheldDatabase &db, quint16 index, bool isOpen)
{
    const PalmDatabaseFile &f = db.file;
    const QByteArray name = f.name();
    // The size byte covers the fixed part, the name with its terminator and the padding, so that a
    // reader can step from one entry to the next. A six-letter name gives 44 + 6 + 1 = 51, rounded
    // up to 52, and the padding after the name must match that rounding. A name of 31 characters,
    // the longest createDb() accepts, gives 76.
    size_t size = 44 + size_t(name.size()) + 1;
    size += size % 2;
    out.u8(quint8(size));
    out.u8(db.isInRom ? 0x00 : 0x40);
    // The stored open attribute is ignored and set anew from the session's handles, because being
    // open is a matter of this session and not of the file.
    out.u16(quint16((f.attributes & ~PalmDatabaseFile::OpenAttribute) | (isOpen ? PalmDatabaseFile::OpenAttribute : 0)));
    out.u32(f.type).u32(f.creator).u16(f.version).u32(f.modificationNumber);
    out.macDate(f.creationDate).macDate(f.modificationDate).macDate(f.backupDate);
    out.u16(index);
    out.cString(name).padToEven();
}

// Builds the reply shared by the record reads with 16-bit sizes: ID, index, size, attributes,
// category, then the data. The size is that of the whole record, not of the part sent, so reading
// 100 bytes of a 300-byte record reports 300 and the desktop can tell that more is left. Sizes
// beyond 16 bits are reported as 0xFFFF.
Answer recordReply(quint8 function, const PalmRecordEntry &r, qsizetype index, quint32 offset, quint32 count)
{
    Data d;
    d.u32(r.uniqueId).u16(quint16(index)).u16(quint16(std::min<qsizetype>(r.data.size(), 0xFFFF)));
    d.u8(dlpAttributes(r)).u8(r.category()).bytes(slice(r.data, offset, count));
    return reply(function, std::move(d));
}

} // namespace

// The card server gets the same state object, so both see one handheld. It keeps a reference,
// which means the state must outlive this server.
DlpServer::DlpServer(HandheldState &state, FaultPlan faults)
    : mState(state), mFaults(std::move(faults)), mCards(std::make_unique<CardFileServer>(state))
{
}

// Defined here because destroying the unique_ptr needs the complete CardFileServer type, which
// this file includes.
DlpServer::~DlpServer() = default;

// The version comes from the profile and decides what is offered: extra system information and
// several list entries per reply from 1.2, the Ex requests from 1.4.
DesktopLink::DlpVersion DlpServer::version() const
{
    return {mState.profile.system.dlpMajor, mState.profile.system.dlpMinor};
}

// The handheld's clock is the host's clock plus an offset. Setting the time changes only that
// offset, so the simulated clock keeps running and the host's is untouched.
QDateTime DlpServer::handheldNow() const
{
    return QDateTime::currentDateTime().addSecs(mState.profile.clockOffsetSeconds);
}

// A planned failure is answered before dispatch(), so such a request leaves the state as it was.
// The other faults are applied afterwards and spoil only the reply: a write whose reply is cut
// short has still taken place.
Answer DlpServer::handle(const DlpRequest &request)
{
    const auto failure = mFaults.failures.find(request.function);
    if (failure != mFaults.failures.end())
        return reply(request.function, failure->second);

    Answer a = dispatch(request);

    // Clearing comes before truncating, so a function listed for both faults is answered with no
    // arguments at all. Replies that already carry an error are left alone here.
    if (mFaults.argumentlessReplies.contains(request.function) && a.reply.error == 0)
        a.reply.arguments.clear();
    // Only the first argument is halved, rounding down: 7 bytes become 3. Later arguments keep
    // their full length.
    if (mFaults.truncatedReplies.contains(request.function) && !a.reply.arguments.empty()) {
        auto &data = a.reply.arguments.front().data;
        data.resize(data.size() / 2);
    }
    // The reply names another function than the one asked for, while its contents stay those of
    // the real answer. ReadRecord and ReadRecordEx swap their codes; requests not listed here keep
    // the right one.
    if (mFaults.mismatchedReplyFunctions) {
        switch (request.function) {
        case 0x56: a.reply.function = 0xD9; break;
        case WriteResource: a.reply.function = 0xAF; break;
        case ReadRecord: a.reply.function = 0x80 | ReadRecordEx; break;
        case ReadRecordEx: a.reply.function = 0x80 | ReadRecord; break;
        default: break;
        }
    }
    return a;
}

// Looks the handle up in mOpen, then searches for the database by its local ID. An ID is stored
// there and not a pointer, because the list of databases can grow or shrink while handles are
// open. For the same reason the returned pointer should not be kept beyond a change to that list.
// The open entry is handed out only on success, so callers must check the result before using it.
HandheldDatabase *DlpServer::databaseFor(quint8 handle, OpenDatabase **open)
{
    const auto it = mOpen.find(handle);
    if (it == mOpen.end())
        return nullptr;
    for (HandheldDatabase &db : mState.databases) {
        if (db.localId == it->second.localId) {
            if (open)
                *open = &it->second;
            return &db;
        }
    }
    return nullptr;
}

// Gives a handle from 1 to 255. Zero is never given, and findDb() relies on that when it uses 0
// for a database that is not open.
quint8 DlpServer::nextHandle()
{
    // Handles count up through the session, as on a handheld, skipping
    // those still open; the caller made sure one is free.
    do {
        // After 0xFF the count goes on at 1. If handle 1 is still open then, the loop moves on to
        // 2.
        mLastHandle = quint8(mLastHandle == 0xFF ? 1 : mLastHandle + 1);
    } while (mOpen.count(mLastHandle));
    return mLastHandle;
}

// Must follow every change made through a handle. The mark on the handle makes closeDatabase() set
// the modification date later, the one on the database records the change in the state, and the
// modification number grows by one for each call, not for each record touched.
void DlpServer::markChanged(OpenDatabase &open, HandheldDatabase &db)
{
    open.isChanged = true;
    db.isModified = true;
    ++db.file.modificationNumber;
}

// Gives an ID from 1 to 0xFFFFFF and moves the database's seed on to it. Call it only once the
// write is certain to go ahead, since each call uses up a value.
quint32 DlpServer::newRecordId(PalmDatabaseFile &f)
{
    // Unique IDs come from the database's seed, skipping any in use.
    for (;;) {
        f.uniqueIdSeed = (f.uniqueIdSeed + 1) & 0xFFFFFF;
        const quint32 id = f.uniqueIdSeed;
        // After 0xFFFFFF the seed wraps to 0, which is skipped because a write with ID 0 means
        // that a new record is wanted. The next candidate is then 1.
        if (id == 0)
            continue;
        const bool taken = std::any_of(f.records.begin(), f.records.end(),
                                       [id](const PalmRecordEntry &r) { return r.uniqueId == id; });
        if (!taken)
            return id;
    }
}

// Chooses the method for a request. Card requests are recognised by their range first, then the
// basic functions are tried, and the Ex functions last, behind a version check. Whatever is left
// is answered as an illegal request.
Answer DlpServer::dispatch(const DlpRequest &r)
{
    const quint8 f = r.function;
    if (f >= FirstCardFunction && f <= LastCardFunction) {
        CardFileServer::Answer card = mCards->handle(r);
        // The card server has an Answer type of its own, so the parts are moved over one by one.
        // Losing expectsRawData would leave the caller unaware that the bytes of a card write come
        // next, outside the usual request form.
        Answer a;
        a.reply = std::move(card.reply);
        a.followUps = std::move(card.followUps);
        a.expectsRawData = card.expectsRawData;
        return a;
    }
    switch (f) {
    case ReadUserInfo: return readUserInfo();
    case WriteUserInfo: return writeUserInfo(r);
    case ReadSysInfo: return readSysInfo(r);
    case GetSysDateTime: return reply(f, Data().date(handheldNow()));
    case SetSysDateTime: {
        const QDateTime wanted = dateFrom(Fields(argumentOf(r)), 0);
        if (!wanted.isValid())
            return reply(f, DlpErrorParameter);
        // The offset is the distance from the host's present time to the wanted one: with the host
        // at 10:00 and 12:00 wanted it becomes 7200 seconds. A time in the past gives a negative
        // offset.
        mState.profile.clockOffsetSeconds = QDateTime::currentDateTime().secsTo(wanted);
        return reply(f);
    }
    case ReadStorageInfo: return readStorageInfo(r);
    case ReadDBList: return readDbList(r);
    case OpenDB: return openDb(r);
    case CreateDB: return createDb(r);
    case CloseDB: return closeDb(r);
    case DeleteDB: return deleteDb(r);
    case ReadAppBlock: return readBlock(r, false);
    case WriteAppBlock: return writeBlock(r, false);
    case ReadSortBlock: return readBlock(r, true);
    case WriteSortBlock: return writeBlock(r, true);
    case ReadNextModifiedRec: return readNextRecord(r, true, false);
    case ReadRecord: return readRecord(r);
    case WriteRecord: return writeRecord(r);
    case DeleteRecord: return deleteRecord(r);
    case ReadResource: return readResource(r);
    case WriteResource: return writeResource(r);
    case DeleteResource: return deleteResource(r);
    case CleanUpDatabase: return cleanUpOrResetFlags(r, true);
    case ResetSyncFlags: return cleanUpOrResetFlags(r, false);
    case CallApplication: return callApplication(r);
    // Only a mark in the profile is set, which stateDump() reports. Databases and handles stay as
    // they are.
    case ResetSystem:
        mState.profile.isResetPending = true;
        return reply(f);
    case AddSyncLogEntry: {
        const Fields text(argumentOf(r));
        // The text normally ends at its terminator; if no such string is found, the whole argument
        // is taken. It goes into two lists: one of this session for stateDump(), and one in the
        // profile.
        const QByteArray entry = text.cString(0).value_or(text.tail(0));
        mLogEntries.append(QString::fromLatin1(entry));
        mState.profile.syncLog.append(QString::fromLatin1(entry));
        return reply(f);
    }
    case ReadOpenDBInfo: return readOpenDbInfo(r);
    case MoveCategory: return moveCategory(r);
    // A cancel on the handheld is reported at this point, when a conduit is about to start. No
    // other request handled here looks at that setting.
    case OpenConduit: return reply(f, mFaults.cancelledOnHandheld ? DlpErrorCancelled : DlpErrorNone);
    // The reply is still a normal one. endsSession tells the caller to finish once it has been
    // sent, and mEnded remembers it in the server. Handles that are still open are not closed by
    // this step.
    case EndOfSync: {
        Answer a = reply(f);
        a.endsSession = true;
        mEnded = true;
        return a;
    }
    // Both cursors go back to the start, so the next call of either kind of record walk begins at
    // index 0 again. Other handles on the same database keep their places.
    case ResetRecordIndex: {
        OpenDatabase *open = nullptr;
        if (!databaseFor(Fields(argumentOf(r)).u8(0), &open))
            return reply(f, DlpErrorNoneOpen);
        open->modifiedCursor = 0;
        open->categoryCursor = 0;
        return reply(f);
    }
    case ReadRecordIDList: return readRecordIdList(r);
    case ReadNextRecInCategory: return readNextRecord(r, false, true);
    case ReadNextModifiedRecInCategory: return readNextRecord(r, true, true);
    case ReadAppPreference: return readAppPreference(r);
    case WriteAppPreference: return writeAppPreference(r);
    case ReadNetSyncInfo: return readNetSyncInfo();
    case WriteNetSyncInfo: return writeNetSyncInfo(r);
    case ReadFeature: return readFeature(r);
    case FindDB: return findDb(r);
    default: break;
    }
    // A handheld with an older DLP version must refuse these codes as unknown: with a 1.3 profile,
    // ReadRecordEx ends as an illegal request.
    if (version().atLeast(1, 4)) {
        switch (f) {
        case WriteRecordEx: return writeRecordEx(r);
        case WriteResourceEx: return writeResourceEx(r);
        case ReadRecordEx: return readRecordEx(r);
        case ReadNextModifiedRecEx:
        case ReadNextRecInCategoryEx:
        case ReadNextModifiedRecInCategoryEx: return readNextRecordEx(r);
        case ReadResourceEx: return readResourceEx(r);
        default: break;
        }
    }
    return reply(f, DlpErrorIllegalRequest);
}

// The fixed part has 30 bytes: three 32-bit IDs, two dates and the two lengths. The name's length
// includes its terminator, so a three-letter name is announced as 4. An empty name is announced as
// 0 and then nothing is written for it, not even a terminator. The password follows as plain bytes
// without a terminator.
Answer DlpServer::readUserInfo()
{
    const HandheldUser &u = mState.profile.user;
    Data d;
    d.u32(u.userId).u32(u.viewerId).u32(u.lastSyncPc).date(u.successfulSyncDate).date(u.lastSyncDate);
    d.u8(quint8(u.name.isEmpty() ? 0 : u.name.size() + 1)).u8(quint8(u.password.size()));
    if (!u.name.isEmpty())
        d.cString(u.name);
    d.bytes(u.password);
    return reply(ReadUserInfo, std::move(d));
}

// Changes only the fields whose bits are set in the byte at offset 20, so a desktop can update one
// of them without knowing the others. The fixed part is 22 bytes: three IDs, a date, these bits
// and the name's length, with the name behind it.
Answer DlpServer::writeUserInfo(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.has(0, 22))
        return reply(r.function, DlpErrorParameter);
    const quint8 modify = a.u8(20);
    const quint8 nameLength = a.u8(21);
    HandheldUser &u = mState.profile.user;
    // The name is handled before the other fields because it is the only one that can still fail.
    // A refused request has therefore changed nothing. Length 0 is allowed and clears the name.
    if (modify & 0x10) {
        if (nameLength > 128 || !a.has(22, nameLength))
            return reply(r.function, DlpErrorParameter);
        QByteArray name = a.bytes(22, nameLength);
        if (name.endsWith('\0'))
            name.chop(1);
        // The text is cut at the first zero byte that is left, so nothing behind a terminator ends
        // up in the name.
        u.name = name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
    }
    if (modify & 0x80)
        u.userId = a.u32(0);
    if (modify & 0x08)
        u.viewerId = a.u32(4);
    if (modify & 0x40)
        u.lastSyncPc = a.u32(8);
    // Only the date of the last sync can be written this way; the date of the last successful one
    // is left alone. Eight zero bytes clear it, since dateFrom() then gives an invalid date.
    if (modify & 0x20)
        u.lastSyncDate = dateFrom(a, 12);
    return reply(r.function);
}

Answer DlpServer::readSysInfo(const DlpRequest &r)
{
    const HandheldSystem &s = mState.profile.system;
    Data main;
    main.u32(s.romVersion).u32(s.locale).u8(0).u8(quint8(s.productId.size())).bytes(s.productId);
    Answer a = reply(r.function, std::move(main));
    // Handhelds older than DLP 1.2 answer with the first argument alone. From 1.2 on, a second one
    // tells the desktop the DLP version, the compatible version and the largest record size, the
    // same limit that writeRecord() enforces.
    if (version().atLeast(1, 2)) {
        Data v;
        v.u16(s.dlpMajor).u16(s.dlpMinor).u16(s.compatibleMajor).u16(s.compatibleMinor).u32(s.maxRecordSize);
        a.reply.arguments.push_back({0x21, v.take()});
    }
    return a;
}

// Describes the one built-in memory card, number 0, and answers any other number as not found. A
// missing argument has an error of its own here, apart from the one for a wrong card.
Answer DlpServer::readStorageInfo(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.isPresent())
        return reply(r.function, DlpErrorArgumentMissing);
    if (a.u8(0) != 0)
        return reply(r.function, DlpErrorNotFound);
    qsizetype rom = 0;
    qsizetype ram = 0;
    qint64 used = 0;
    // Used memory is the sum of the RAM databases' sizes in file form. ROM databases are counted
    // but take no RAM. Each one is serialised just to measure it, so the cost grows with the
    // amount of data.
    for (const HandheldDatabase &db : mState.databases) {
        (db.isInRom ? rom : ram) += 1;
        if (!db.isInRom)
            used += db.file.toBytes().size();
    }
    const QByteArray name = "PalmCard";
    const QByteArray maker = "Palm Computing";
    constexpr quint32 kRamSize = 16 * 1024 * 1024;
    Data d;
    d.u8(0).u8(0).u8(0).u8(1); // last card 0, no more, one card
    // The entry's size byte must match what follows: 26 fixed bytes, 8 for the name and 14 for the
    // maker give 48, already even. Neither text has a terminator; their lengths stand before them.
    size_t size = 26 + size_t(name.size() + maker.size());
    size += size % 2;
    d.u8(quint8(size)).u8(0).u16(1).date(QDateTime(QDate(2004, 6, 1), QTime(8, 0)));
    // The free space is held at 0 before it becomes unsigned. Without that, databases larger than
    // the simulated 16 MB would show as nearly 4 GB free.
    d.u32(8 * 1024 * 1024).u32(kRamSize).u32(quint32(std::max<qint64>(0, kRamSize - used)));
    d.u8(quint8(name.size())).u8(quint8(maker.size())).bytes(name).bytes(maker).padToEven();
    Answer answer = reply(r.function, std::move(d));
    Data counts;
    counts.u16(quint16(rom)).u16(quint16(ram)).zeros(16);
    answer.reply.arguments.push_back({0x21, counts.take()});
    return answer;
}

// Lists databases from a start index on. Bit 0x80 of the flags asks for RAM databases, 0x40 for
// ROM ones and 0x20 for several entries per reply. The reply holds the last index sent and a mark
// for more, so the desktop can go on from the index after it. When nothing is left the answer is
// not found, which ends such a walk.
Answer DlpServer::readDbList(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.has(0, 4))
        return reply(r.function, DlpErrorParameter);
    const quint8 flags = a.u8(0);
    const quint16 start = a.u16(2);
    if (a.u8(1) != 0)
        return reply(r.function, DlpErrorNotFound);

    // RAM and ROM databases are each numbered from 0.
    std::vector<std::pair<const HandheldDatabase *, quint16>> listed;
    quint16 ramIndex = 0;
    quint16 romIndex = 0;
    for (const HandheldDatabase &db : mState.databases) {
        const quint16 index = db.isInRom ? romIndex++ : ramIndex++;
        if ((db.isInRom && (flags & 0x40)) || (!db.isInRom && (flags & 0x80)))
            listed.push_back({&db, index});
    }
    auto first = std::find_if(listed.begin(), listed.end(), [start](const auto &e) { return e.second >= start; });
    if (first == listed.end())
        return reply(r.function, DlpErrorNotFound);

    // Before DLP 1.2 one entry is sent per reply even if several are asked for. The fault for
    // extra databases overrides both limits and sends everything from the start index on.
    const bool multiple = (flags & 0x20) && version().atLeast(1, 2);
    const qsizetype wanted = mFaults.extraDatabases ? qsizetype(listed.size()) : (multiple ? kDbListEntriesPerReply : 1);
    Data entries;
    int count = 0;
    quint16 lastIndex = 0;
    auto it = first;
    for (; it != listed.end() && count < wanted; ++it, ++count) {
        // A database counts as open if any handle refers to it, whichever mode that handle has.
        const bool isOpen = std::any_of(mOpen.begin(), mOpen.end(),
                                        [&](const auto &o) { return o.second.localId == it->first->localId; });
        appendDbEntry(entries, *it->first, it->second, isOpen);
        lastIndex = it->second;
    }
    Data d;
    // This header can be written only after the loop, since the last index, the mark for more and
    // the count are its results. That is why the entries are collected separately and appended.
    d.u16(lastIndex).u8(it != listed.end() ? 0x80 : 0x00).u8(quint8(count));
    d.raw().insert(d.raw().end(), entries.raw().begin(), entries.raw().end());
    return reply(r.function, std::move(d));
}

// Opens a database by name and gives a new handle with its own mode and cursors. ROM databases can
// be opened too, in any mode; the writing methods refuse them later.
Answer DlpServer::openDb(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    const auto name = a.cString(2);
    if (!name)
        return reply(r.function, DlpErrorParameter);
    HandheldDatabase *db = mState.findDatabase(*name);
    if (!db)
        return reply(r.function, DlpErrorNotFound);
    if (int(mOpen.size()) >= kMaxOpenDatabases)
        return reply(r.function, DlpErrorTooManyOpen);
    const quint8 mode = a.u8(1);
    // Bit 0x20 of the mode rules out sharing, in both directions. A second open fails if either
    // the existing handle or the new request has it; otherwise the same database can have several
    // handles at once.
    for (const auto &[handle, open] : mOpen) {
        if (open.localId == db->localId && ((open.mode | mode) & 0x20))
            return reply(r.function, DlpErrorAlreadyOpen);
    }
    const quint8 handle = nextHandle();
    mOpen[handle] = {db->localId, mode};
    return reply(r.function, Data().u8(handle));
}

// Creates an empty RAM database and leaves it open for the desktop. Every check, including the one
// for a free handle, comes before addDatabase(), so a refused request leaves no half-made database
// behind. The name must have 1 to 31 characters.
Answer DlpServer::createDb(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    const auto name = a.cString(14);
    if (!name || name->isEmpty() || name->size() > 31)
        return reply(r.function, DlpErrorParameter);
    if (mState.findDatabase(*name))
        return reply(r.function, DlpErrorAlreadyExists);
    if (int(mOpen.size()) >= kMaxOpenDatabases)
        return reply(r.function, DlpErrorTooManyOpen);
    PalmDatabaseFile file;
    file.setName(*name);
    file.creator = a.u32(0);
    file.type = a.u32(4);
    // The open attribute is not stored, because appendDbEntry() works it out from the handles.
    file.attributes = quint16(a.u16(10) & ~PalmDatabaseFile::OpenAttribute);
    file.version = a.u16(12);
    file.creationDate = file.modificationDate = macSeconds(handheldNow());
    HandheldDatabase &db = mState.addDatabase(std::move(file));
    const quint8 handle = nextHandle();
    // The mode includes kOpenWrite, so the desktop can fill the new database at once without
    // opening it again. It lacks kOpenSecret, so the record walks skip secret records on this
    // handle.
    mOpen[handle] = {db.localId, 0xC0};
    mWrites.append(QVariantMap{{QStringLiteral("created"), QString::fromLatin1(*name)}});
    return reply(r.function, Data().u8(handle));
}

// Closes one handle and sets the dates that were put off until now. Option 0x40 sets the
// modification date even without a change, and 0x80 sets the backup date. A handle that leads to
// no database is removed as well and reported as not open.
quint16 DlpServer::closeDatabase(quint8 handle, quint8 options)
{
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(handle, &open);
    if (!db) {
        mOpen.erase(handle);
        return DlpErrorNoneOpen;
    }
    if (open->isChanged || (options & 0x40)) {
        db->file.modificationDate = macSeconds(handheldNow());
        // A database in ROM may get a new date in memory but is not marked as modified.
        db->isModified = !db->isInRom;
    }
    if (options & 0x80) {
        db->file.backupDate = macSeconds(handheldNow());
        db->isModified = !db->isInRom;
    }
    // The entry goes last because open points into mOpen and is used above.
    mOpen.erase(handle);
    return DlpErrorNone;
}

// Closes with no options, so only changed databases get a new modification date. The loop ends
// because closeDatabase() removes the handle on both of its paths.
void DlpServer::closeAll()
{
    while (!mOpen.empty())
        closeDatabase(mOpen.begin()->first, 0);
}

// Takes three forms by argument ID: 0x21 closes everything, 0x22 closes one handle with option
// bits, and the first ID closes one handle without options. The ID 0x21 argument counts by its
// presence alone; its contents are not read.
Answer DlpServer::closeDb(const DlpRequest &r)
{
    if (const DlpArgument *all = argumentOf(r, 0x21)) {
        Q_UNUSED(all);
        closeAll();
        return reply(r.function);
    }
    if (const DlpArgument *withOptions = argumentOf(r, 0x22)) {
        const Fields a(withOptions);
        return reply(r.function, closeDatabase(a.u8(0), a.u8(1)));
    }
    const Fields a(argumentOf(r));
    if (!a.has(0, 1))
        return reply(r.function, DlpErrorParameter);
    return reply(r.function, closeDatabase(a.u8(0), 0));
}

// Removes a RAM database by name. One that is open is refused, which keeps handles from pointing
// to a database that no longer exists.
Answer DlpServer::deleteDb(const DlpRequest &r)
{
    const auto name = Fields(argumentOf(r)).cString(2);
    if (!name)
        return reply(r.function, DlpErrorParameter);
    for (qsizetype i = 0; i < mState.databases.size(); ++i) {
        const HandheldDatabase &db = mState.databases[i];
        if (db.file.name() != *name)
            continue;
        if (db.isInRom)
            return reply(r.function, DlpErrorReadOnly);
        const bool isOpen = std::any_of(mOpen.begin(), mOpen.end(),
                                        [&](const auto &o) { return o.second.localId == db.localId; });
        if (isOpen)
            return reply(r.function, DlpErrorAlreadyOpen);
        // From here on db refers to an entry that is gone, so the note for the dump uses the name
        // from the request.
        mState.removeDatabase(i);
        mWrites.append(QVariantMap{{QStringLiteral("deleted"), QString::fromLatin1(*name)}});
        return reply(r.function);
    }
    return reply(r.function, DlpErrorNotFound);
}

// Reads a part of the application or sort block, as chosen by sortBlock. An empty block is treated
// like a missing one and answered as not found. An offset past the end of an existing block is no
// error and gives a size of 0.
Answer DlpServer::readBlock(const DlpRequest &r, bool sortBlock)
{
    const Fields a(argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    const auto &block = sortBlock ? db->file.sortInfo : db->file.appInfo;
    if (!block || block->isEmpty())
        return reply(r.function, DlpErrorNotFound);
    const QByteArray data = slice(*block, a.u16(2), a.u16(4));
    Data d;
    d.u16(quint16(data.size())).bytes(data);
    return reply(r.function, std::move(d));
}

// Replaces the whole block; there is no writing in parts. The size at offset 2 must be covered by
// the data from offset 4 on, and surplus bytes are ignored. The checks come first, so a refused
// request keeps the old block.
Answer DlpServer::writeBlock(const DlpRequest &r, bool sortBlock)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    const quint16 size = a.u16(2);
    if (!a.has(4, size))
        return reply(r.function, DlpErrorParameter);
    auto &block = sortBlock ? db->file.sortInfo : db->file.appInfo;
    // Size 0 removes the block, so a later read answers not found.
    if (size == 0)
        block.reset();
    else
        block = a.bytes(4, size);
    markChanged(*open, *db);
    return reply(r.function);
}

// Gives the next record that passes the filters and remembers the place in the handle. With
// changed records at 1 and 3, the first call returns 1, the second 3 and the third answers not
// found. Walks through a category have a cursor of their own, shared by the plain and the
// modified-only kind, so they do not disturb a walk through all modified records. Asking for
// another category does not move the cursor back.
Answer DlpServer::readNextRecord(const DlpRequest &r, bool modifiedOnly, bool inCategory)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    const quint8 category = a.u8(1);
    qsizetype &cursor = inCategory ? open->categoryCursor : open->modifiedCursor;
    const auto &records = db->file.records;
    while (cursor < records.size()) {
        // The cursor moves on before the filters are tried, so a record that is skipped is not
        // looked at again until the cursor is reset.
        const qsizetype index = cursor++;
        const PalmRecordEntry &rec = records[index];
        // Deleted records count as modified even without the dirty flag, since the desktop has to
        // learn of the deletion.
        if (modifiedOnly && !(rec.attributes & (kFileDirty | kFileDeleted)))
            continue;
        if (inCategory && rec.category() != category)
            continue;
        if ((rec.attributes & kFileSecret) && !(open->mode & kOpenSecret))
            continue;
        return recordReply(r.function, rec, index, 0, 0xFFFF);
    }
    return reply(r.function, DlpErrorNotFound);
}

// Reads one record by index, with argument 0x21, or by ID. The forms differ in length, 8 against
// 10 bytes, because an index has two bytes and an ID four, which moves the offset and count along.
// Both report the index, and neither moves the cursors of the record walks.
Answer DlpServer::readRecord(const DlpRequest &r)
{
    const bool byIndex = argumentOf(r, 0x21) != nullptr;
    const Fields a(byIndex ? argumentOf(r, 0x21) : argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    const auto &records = db->file.records;
    if (byIndex) {
        const quint16 index = a.u16(2);
        if (!a.has(0, 8))
            return reply(r.function, DlpErrorParameter);
        if (index >= records.size())
            return reply(r.function, DlpErrorNotFound);
        return recordReply(r.function, records[index], index, a.u16(4), a.u16(6));
    }
    if (!a.has(0, 10))
        return reply(r.function, DlpErrorParameter);
    const quint32 id = a.u32(2);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records[i].uniqueId == id)
            return recordReply(r.function, records[i], i, a.u16(6), a.u16(8));
    }
    return reply(r.function, DlpErrorNotFound);
}

// Stores a whole record. ID 0 asks for a new ID; an unknown ID is added at the end under that same
// ID, which lets a desktop restore records; a known one is replaced in place and keeps its index.
// All checks run before the first change, so a refused write neither alters a record nor uses up
// an ID. The reply tells the desktop which ID was used.
Answer DlpServer::writeRecord(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 8))
        return reply(r.function, DlpErrorParameter);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    if (db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    const QByteArray data = a.tail(8);
    // A profile with a limit of 0 is treated as a limit of one byte. Data exactly as long as the
    // limit is accepted.
    if (quint32(data.size()) > std::max<quint32>(mState.profile.system.maxRecordSize, 1))
        return reply(r.function, DlpErrorMemory);
    // Record IDs have 24 bits, so the top byte of the field is dropped before the search.
    // Otherwise a known record could be missed and stored a second time.
    quint32 id = a.u32(2) & 0xFFFFFF;
    const quint8 attributes = fileAttributes(a.u8(6), a.u8(7));
    auto &records = db->file.records;
    auto existing = std::find_if(records.begin(), records.end(), [id](const PalmRecordEntry &e) { return e.uniqueId == id; });
    if (id == 0 || existing == records.end()) {
        if (id == 0)
            id = newRecordId(db->file);
        records.append({attributes, id, data});
    } else {
        existing->attributes = attributes;
        existing->data = data;
    }
    markChanged(*open, *db);
    // This list feeds stateDump(), where it shows which records were written, in order. The size
    // is that of the stored record.
    mWrites.append(QVariantMap{{QStringLiteral("database"), QString::fromLatin1(db->file.name())},
                               {QStringLiteral("recordID"), qint64(id)},
                               {QStringLiteral("size"), qint64(data.size())}});
    return reply(r.function, Data().u32(id));
}

// Takes records out of the list at once and does not merely mark them as deleted. Flag 0x80
// removes all, 0x40 removes a category, and otherwise the one with the given ID goes. Only the
// last form answers not found when nothing matches; clearing an empty database succeeds.
Answer DlpServer::deleteRecord(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 6))
        return reply(r.function, DlpErrorParameter);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    const quint8 flags = a.u8(1);
    const quint32 id = a.u32(2);
    auto &records = db->file.records;
    qsizetype removed = 0;
    if (flags & 0x80) {
        removed = records.size();
        records.clear();
    } else if (flags & 0x40) {
        // For a whole category the ID field carries its number, in the lowest four bits.
        const quint8 category = quint8(id & 0x0F);
        removed = records.removeIf([category](const PalmRecordEntry &e) { return e.category() == category; });
    } else {
        removed = records.removeIf([id](const PalmRecordEntry &e) { return e.uniqueId == id; });
        if (removed == 0)
            return reply(r.function, DlpErrorNotFound);
    }
    // Removing everything or a category counts as a change even when no record matched, so the
    // modification number still grows.
    if (removed > 0 || (flags & 0xC0))
        markChanged(*open, *db);
    // Keeps the cursors within the shortened list. With a cursor at 5 and 3 records left, two
    // records added later would otherwise be passed over; at 3 they are found.
    open->modifiedCursor = std::min(open->modifiedCursor, records.size());
    open->categoryCursor = std::min(open->categoryCursor, records.size());
    return reply(r.function);
}

// Finds a resource by type and ID, with argument 0x21, or by index, and sends the requested part.
// Either way the reply names type, ID and index, so the desktop can switch from one form to the
// other. The size is that of the whole resource, held at 0xFFFF.
Answer DlpServer::readResource(const DlpRequest &r)
{
    const bool byType = argumentOf(r, 0x21) != nullptr;
    const Fields a(byType ? argumentOf(r, 0x21) : argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    const auto &resources = db->file.resources;
    qsizetype index = -1;
    quint16 offset = 0;
    quint16 count = 0;
    if (byType) {
        if (!a.has(0, 12))
            return reply(r.function, DlpErrorParameter);
        for (qsizetype i = 0; i < resources.size(); ++i) {
            if (resources[i].type == a.u32(2) && resources[i].id == a.u16(6)) {
                index = i;
                break;
            }
        }
        offset = a.u16(8);
        count = a.u16(10);
    } else {
        if (!a.has(0, 8))
            return reply(r.function, DlpErrorParameter);
        if (a.u16(2) < resources.size())
            index = a.u16(2);
        offset = a.u16(4);
        count = a.u16(6);
    }
    if (index < 0)
        return reply(r.function, DlpErrorNotFound);
    const PalmResourceEntry &res = resources[index];
    Data d;
    d.u32(res.type).u16(res.id).u16(quint16(index)).u16(quint16(std::min<qsizetype>(res.data.size(), 0xFFFF)));
    d.bytes(slice(res.data, offset, count));
    return reply(r.function, std::move(d));
}

// Stores a whole resource, found by type and ID together. An existing one keeps its index, and a
// new one goes to the end. The data starts at offset 10 and must be as long as the size field
// says.
Answer DlpServer::writeResource(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    const quint16 size = a.u16(8);
    if (!a.has(10, size))
        return reply(r.function, DlpErrorParameter);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    if (!db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    const quint32 type = a.u32(2);
    const quint16 id = a.u16(6);
    auto &resources = db->file.resources;
    auto existing = std::find_if(resources.begin(), resources.end(),
                                 [&](const PalmResourceEntry &e) { return e.type == type && e.id == id; });
    if (existing == resources.end())
        resources.append({type, id, a.bytes(10, size)});
    else
        existing->data = a.bytes(10, size);
    markChanged(*open, *db);
    return reply(r.function);
}

// Flag 0x80 removes all resources and succeeds even if there were none. Without it, type and ID
// must both match, and a miss is answered as not found without marking a change.
Answer DlpServer::deleteResource(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    auto &resources = db->file.resources;
    if (a.u8(1) & 0x80) {
        resources.clear();
    } else {
        const quint32 type = a.u32(2);
        const quint16 id = a.u16(6);
        if (resources.removeIf([&](const PalmResourceEntry &e) { return e.type == type && e.id == id; }) == 0)
            return reply(r.function, DlpErrorNotFound);
    }
    markChanged(*open, *db);
    return reply(r.function);
}

// Two requests that usually end a sync share their checks here. Cleaning up drops the records
// marked deleted, archived ones included, since they carry the same flag. Resetting flags clears
// only the dirty bit, so a deleted record still turns up in walks through modified records until a
// clean-up removes it.
Answer DlpServer::cleanUpOrResetFlags(const DlpRequest &r, bool cleanUp)
{
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(Fields(argumentOf(r)).u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    auto &records = db->file.records;
    if (cleanUp) {
        records.removeIf([](const PalmRecordEntry &e) { return e.attributes & kFileDeleted; });
        // The list may have become shorter, so the cursors are held to its new size as in
        // deleteRecord().
        open->modifiedCursor = std::min(open->modifiedCursor, records.size());
        open->categoryCursor = std::min(open->categoryCursor, records.size());
    } else {
        for (PalmRecordEntry &e : records)
            e.attributes &= quint8(~kFileDirty);
        // The dirty mark of the application block belongs to the database and not to a record, so
        // it is cleared separately.
        db->file.attributes &= quint16(~PalmDatabaseFile::AppInfoDirtyAttribute);
    }
    markChanged(*open, *db);
    return reply(r.function);
}

Answer DlpServer::callApplication(const DlpRequest &r)
{
    // DLP 1.0's form (argument 0x20, 16-bit fields) predates every handheld
    // this simulates; only the 0x21 form is served.
    const Fields a(argumentOf(r, 0x21));
    if (!a.has(0, 22))
        return reply(r.function, DlpErrorParameter);
    const quint32 creator = a.u32(0);
    const quint16 action = a.u16(8);
    const quint32 parameterSize = a.u32(10);
    // The announced size is checked against the bytes present before the parameters are copied.
    // They begin at offset 22, behind the fixed part.
    if (!a.has(22, parameterSize))
        return reply(r.function, DlpErrorParameter);
    const QByteArray parameterBytes = a.bytes(22, parameterSize);
    // Reads a big-endian number out of the parameters and gives 0 if fewer than four bytes are
    // left, so short parameters are no error for the actions that use it.
    auto parameterU32 = [&](int at) {
        return parameterBytes.size() >= at + 4
            ? qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(parameterBytes.constData() + at))
            : 0u;
    };
    const HandheldApplicationAnswers &app = mState.profile.application;

    Data result;
    // There are two levels of outcome. A DLP error means that the call itself was refused;
    // resultCode is what the called application returns inside a successful reply. An application
    // that the profile does not have is answered as not found.
    quint32 resultCode = 0;
    if (creator == fourCharCode("SYME") && app.hasSyncMedia) {
        // The media application's handshake answers.
        constexpr quint32 kSyncMediaStatus = 0xFF8F;
        // Actions without a case succeed with code 0 and no data, unlike those of the other
        // application below, which are refused. Action 0x03 returns no data either but writes
        // files to the card volumes.
        switch (action) {
        case 0x0F: result.u32(fourCharCode("H102")); break;
        case 0x17:
        case 0x1A: resultCode = kSyncMediaStatus; break;
        case 0x04: result.u32(320).u32(320); break;
        case 0x0E: result.u16(1); break;
        case 0x03: mCards->writeCollectionFiles(app.hiddenVolume); break;
        default: break;
        }
    } else if (creator == fourCharCode("CORV") && app.isInstalled) {
        switch (action) {
        case 0: // accepted file types
            // The number of types goes first, so the reader knows how many terminated strings
            // follow.
            result.u32(quint32(app.acceptedFileTypes.size()));
            for (const QString &type : app.acceptedFileTypes)
                result.cString(type.toLatin1());
            break;
        case 1: result.u16(app.hiddenVolume); break;
        case 5: result.u32(app.videoKind); break;
        case 3: { // open a card folder: volume, path
            if (!app.hasSonyFolders)
                return reply(r.function, DlpErrorNotSupported);
            // Two bytes for the volume and at least one for the path are needed.
            if (parameterBytes.size() < 3)
                return reply(r.function, DlpErrorParameter);
            // The casts to quint8 matter: where char is signed, a byte such as 0xFF would
            // otherwise be widened to a negative number and spoil the high byte.
            const quint16 volume = quint16((quint8(parameterBytes[0]) << 8) | quint8(parameterBytes[1]));
            QByteArray path = parameterBytes.mid(2);
            path.truncate(path.indexOf('\0') < 0 ? path.size() : path.indexOf('\0'));
            // A folder that cannot be opened gives reference 0 as the result, not a DLP error.
            result.u32(mCards->openFolder(volume, path));
            break;
        }
        case 2: { // one folder entry: folder, iterator
            if (!app.hasSonyFolders)
                return reply(r.function, DlpErrorNotSupported);
            // The desktop walks a folder by sending back the iterator from the previous entry. The
            // end shows in the result code while the DLP reply itself stays a success.
            const auto entry = mCards->folderEntry(parameterU32(0), parameterU32(4));
            if (!entry) {
                resultCode = 0x2A07; // no more entries
                break;
            }
            result.u32(entry->nextIterator).u32(entry->attributes).cString(entry->name);
            break;
        }
        case 4: // close the folder, by the low 16 bits of its reference
            if (!app.hasSonyFolders)
                return reply(r.function, DlpErrorNotSupported);
            mCards->closeFolder(quint16(parameterU32(0) & 0xFFFF));
            break;
        default: return reply(r.function, DlpErrorParameter);
        }
    } else {
        return reply(r.function, DlpErrorNotFound);
    }
    Data d;
    // Sixteen bytes stand before the result: the code, the length of the result and two zero
    // words. The result is collected separately because its length has to come first.
    d.u32(resultCode).u32(quint32(result.size())).u32(0).u32(0);
    d.raw().insert(d.raw().end(), result.raw().begin(), result.raw().end());
    Answer answer = reply(r.function);
    answer.reply.arguments.push_back({0x21, d.take()});
    return answer;
}

Answer DlpServer::readOpenDbInfo(const DlpRequest &r)
{
    HandheldDatabase *db = databaseFor(Fields(argumentOf(r)).u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    // The count is that of the entries the database really has: resources for a resource database,
    // otherwise records, deleted ones included until they are cleaned up.
    const qsizetype count = db->file.isResourceDatabase() ? db->file.resources.size() : db->file.records.size();
    return reply(r.function, Data().u16(quint16(count)));
}

// Gives every record of one category to another, as is done when a category is merged or removed.
// The flags are kept, so a record stored as 0x43 and moved from 3 to 5 becomes 0x45, and a clean
// record does not become dirty.
Answer DlpServer::moveCategory(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    const quint8 from = a.u8(1);
    const quint8 to = a.u8(2);
    // Without this check a target above 15 would spill into the flag bits when it is combined with
    // them below.
    if (from > 15 || to > 15)
        return reply(r.function, DlpErrorParameter);
    for (PalmRecordEntry &e : db->file.records) {
        if (e.category() == from)
            e.attributes = quint8((e.attributes & 0xF0) | to);
    }
    markChanged(*open, *db);
    return reply(r.function);
}

// Sends a run of record IDs, with their number in front. With 10 records, start 8 and maximum 5,
// the run ends at 10 and two IDs are sent. A start at or past the end, and so any start in an
// empty database, is answered as not found, which ends a walk in steps.
Answer DlpServer::readRecordIdList(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    const quint16 start = a.u16(2);
    const quint16 maximum = a.u16(4);
    const auto &records = db->file.records;
    if (start >= records.size())
        return reply(r.function, DlpErrorNotFound);
    // The list is already in the database's order, so "sort first" changes nothing.
    Data d;
    const qsizetype end = std::min<qsizetype>(records.size(), qsizetype(start) + maximum);
    d.u16(quint16(end - start));
    for (qsizetype i = start; i < end; ++i)
        d.u32(records[i].uniqueId);
    return reply(r.function, std::move(d));
}

// A preference is found by creator, ID and whether it is backed up; the same creator and ID may
// exist once in each of the two sets.
Answer DlpServer::readAppPreference(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.has(0, 9))
        return reply(r.function, DlpErrorParameter);
    const quint32 creator = a.u32(0);
    const quint16 id = a.u16(4);
    const quint16 maximum = a.u16(6);
    const bool backedUp = a.u8(8) & 0x80;
    for (const HandheldPreference &p : mState.profile.preferences) {
        if (p.creator != creator || p.id != id || p.isBackedUp != backedUp)
            continue;
        const QByteArray data = p.data.left(maximum);
        Data d;
        // Both sizes are sent: the stored one and that of the part returned. For 40 stored bytes
        // and a maximum of 16 they are 40 and 16, so the desktop sees that it did not get
        // everything.
        d.u16(p.version).u16(quint16(p.data.size())).u16(quint16(data.size())).bytes(data);
        return reply(r.function, std::move(d));
    }
    return reply(r.function, DlpErrorNotFound);
}

// Replaces the preference with the same three keys that readAppPreference() compares, or adds a
// new one. Version and data are replaced as a whole, and size 0 stores an empty preference without
// removing it.
Answer DlpServer::writeAppPreference(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    const quint16 size = a.u16(8);
    if (!a.has(12, size))
        return reply(r.function, DlpErrorParameter);
    HandheldPreference wanted{a.u32(0), a.u16(4), a.u16(6), bool(a.u8(10) & 0x80), a.bytes(12, size)};
    auto &prefs = mState.profile.preferences;
    auto it = std::find_if(prefs.begin(), prefs.end(), [&](const HandheldPreference &p) {
        return p.creator == wanted.creator && p.id == wanted.id && p.isBackedUp == wanted.isBackedUp;
    });
    if (it == prefs.end())
        prefs.append(wanted);
    else
        *it = wanted;
    return reply(r.function);
}

// The fixed part has 24 bytes: the LAN sync setting, 17 zero bytes and three lengths that include
// the terminators. writeNetSyncInfo() expects the same layout, so the two must change together.
Answer DlpServer::readNetSyncInfo()
{
    const HandheldNetSyncInfo &n = mState.profile.netSync;
    Data d;
    d.u8(n.lanSync).zeros(17);
    d.u16(quint16(n.hostName.size() + 1)).u16(quint16(n.hostAddress.size() + 1)).u16(quint16(n.subnetMask.size() + 1));
    d.cString(n.hostName).cString(n.hostAddress).cString(n.subnetMask);
    return reply(ReadNetSyncInfo, std::move(d));
}

Answer DlpServer::writeNetSyncInfo(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.has(0, 24))
        return reply(r.function, DlpErrorParameter);
    const quint8 modify = a.u8(0);
    const quint16 nameSize = a.u16(18);
    const quint16 addressSize = a.u16(20);
    const quint16 maskSize = a.u16(22);
    // All three lengths are checked even if only one text is to be changed, because each text's
    // place depends on the lengths before it. With lengths 5 and 10 for the first two, the third
    // starts at 24 + 5 + 10 = 39. Checking first also means that a refused request changes
    // nothing.
    if (nameSize > 256 || addressSize > 256 || maskSize > 256 || !a.has(24, size_t(nameSize) + addressSize + maskSize))
        return reply(r.function, DlpErrorParameter);
    // Takes a text up to its first zero byte, or all of it if there is none, so terminated and
    // plain texts are stored alike.
    auto text = [&](size_t offset, quint16 size) {
        QByteArray t = a.bytes(offset, size);
        const qsizetype end = t.indexOf('\0');
        return end < 0 ? t : t.left(end);
    };
    HandheldNetSyncInfo &n = mState.profile.netSync;
    if (modify & 0x80)
        n.lanSync = a.u8(1);
    if (modify & 0x40)
        n.hostName = text(24, nameSize);
    if (modify & 0x20)
        n.hostAddress = text(24 + nameSize, addressSize);
    if (modify & 0x10)
        n.subnetMask = text(24 + nameSize + addressSize, maskSize);
    return reply(r.function);
}

// Creator and number must both match. The value is sent as four bytes, and an unknown feature is
// answered as not found.
Answer DlpServer::readFeature(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    if (!a.has(0, 6))
        return reply(r.function, DlpErrorParameter);
    for (const HandheldFeature &f : mState.profile.features) {
        if (f.creator == a.u32(0) && f.number == a.u16(4))
            return reply(r.function, Data().u32(f.value));
    }
    return reply(r.function, DlpErrorNotFound);
}

// Finds a database by name, by open handle, or by type and creator, depending on the argument
// sent. The option bits then choose what the reply holds: 0x80 the list entry, 0x40 or 0x20 the
// sizes. With none of them the reply has no arguments, and its success alone says that the
// database exists.
Answer DlpServer::findDb(const DlpRequest &r)
{
    const DlpArgument *byName = argumentOf(r, 0x20);
    const DlpArgument *byHandle = argumentOf(r, 0x21);
    const DlpArgument *byTypeCreator = argumentOf(r, 0x22);
    HandheldDatabase *db = nullptr;
    quint8 options = 0;
    bool isByHandle = false;
    if (byName) {
        const Fields a(byName);
        options = a.u8(0);
        const auto name = a.cString(2);
        if (!name)
            return reply(r.function, DlpErrorParameter);
        if (a.u8(1) != 0)
            return reply(r.function, DlpErrorNotFound);
        db = mState.findDatabase(*name);
    } else if (byHandle) {
        const Fields a(byHandle);
        options = a.u8(0);
        db = databaseFor(a.u8(1));
        // An unknown handle is reported as not open, which sets it apart from a name that does not
        // exist.
        if (!db)
            return reply(r.function, DlpErrorNoneOpen);
        isByHandle = true;
    } else if (byTypeCreator) {
        const Fields a(byTypeCreator);
        if (!a.has(0, 10))
            return reply(r.function, DlpErrorParameter);
        options = a.u8(0);
        // The search by type and creator goes on from call to call through mFindIterator. This bit
        // starts it over; without it the search continues behind the last match.
        if (a.u8(1) & 0x80)
            mFindIterator = 0;
        const quint32 type = a.u32(2);
        const quint32 creator = a.u32(6);
        for (; mFindIterator < quint32(mState.databases.size()); ++mFindIterator) {
            HandheldDatabase &candidate = mState.databases[mFindIterator];
            // Zero for type or creator matches anything, so both as zero walk through all
            // databases.
            if ((type == 0 || candidate.file.type == type) && (creator == 0 || candidate.file.creator == creator)) {
                db = &candidate;
                // The break skips the loop's own step, so the iterator is moved past the match
                // here. Otherwise the next call would find the same database again.
                ++mFindIterator;
                break;
            }
        }
    } else {
        return reply(r.function, DlpErrorArgumentMissing);
    }
    if (!db)
        return reply(r.function, DlpErrorNotFound);

    Answer answer = reply(r.function);
    // Stays 0 if the database is not open, which works because nextHandle() never gives 0.
    quint8 openHandle = 0;
    for (const auto &[handle, open] : mOpen) {
        if (open.localId == db->localId)
            openHandle = handle;
    }
    if (options & 0x80) {
        Data info;
        info.u8(0).u8(0).u32(db->localId).u32(openHandle ? 0x00010000u | openHandle : 0);
        // The index counts only databases of the same kind, RAM or ROM, so that it agrees with the
        // numbering of readDbList().
        quint16 index = 0;
        for (const HandheldDatabase &other : mState.databases) {
            if (&other == db)
                break;
            if (other.isInRom == db->isInRom)
                ++index;
        }
        appendDbEntry(info, *db, index, openHandle != 0);
        answer.reply.arguments.push_back({0x20, info.take()});
    }
    // The second argument has 24 bytes in every case. The sizes of the two blocks and of the
    // largest entry are filled in only for a search by handle, the last of them only with option
    // 0x20; for the other searches those 12 bytes are zero.
    if ((options & 0x60) && !mFaults.findDbWithoutSizes) {
        const PalmDatabaseFile &f = db->file;
        quint32 dataBytes = 0;
        quint32 largest = 0;
        for (const PalmRecordEntry &e : f.records) {
            dataBytes += quint32(e.data.size());
            largest = std::max(largest, quint32(e.data.size()));
        }
        for (const PalmResourceEntry &e : f.resources) {
            dataBytes += quint32(e.data.size());
            largest = std::max(largest, quint32(e.data.size()));
        }
        Data sizes;
        sizes.u32(quint32(f.isResourceDatabase() ? f.resources.size() : f.records.size()));
        sizes.u32(quint32(f.toBytes().size())).u32(dataBytes);
        if (isByHandle) {
            sizes.u32(f.appInfo ? quint32(f.appInfo->size()) : 0).u32(f.sortInfo ? quint32(f.sortInfo->size()) : 0);
            sizes.u32((options & 0x20) ? largest : 0);
        } else {
            sizes.zeros(12);
        }
        answer.reply.arguments.push_back({0x21, sizes.take()});
    }
    return answer;
}

// Works like readRecord() but with 32-bit offsets and counts, so the forms are 12 bytes by index
// and 14 by ID. The full size is sent in 32 bits and is not cut at 0xFFFF, which lets the desktop
// fetch a large record in parts.
Answer DlpServer::readRecordEx(const DlpRequest &r)
{
    const bool byIndex = argumentOf(r, 0x21) != nullptr;
    const Fields a(byIndex ? argumentOf(r, 0x21) : argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    const auto &records = db->file.records;
    qsizetype index = -1;
    quint32 offset = 0;
    quint32 count = 0;
    if (byIndex) {
        if (!a.has(0, 12))
            return reply(r.function, DlpErrorParameter);
        if (a.u16(2) < records.size())
            index = a.u16(2);
        offset = a.u32(4);
        count = a.u32(8);
    } else {
        if (!a.has(0, 14))
            return reply(r.function, DlpErrorParameter);
        const quint32 id = a.u32(2);
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (records[i].uniqueId == id)
                index = i;
        }
        offset = a.u32(6);
        count = a.u32(10);
    }
    if (index < 0)
        return reply(r.function, DlpErrorNotFound);
    const PalmRecordEntry &rec = records[index];
    Data d;
    d.u32(rec.uniqueId).u16(quint16(index)).u16(0).u32(quint32(rec.data.size()));
    d.u8(dlpAttributes(rec)).u8(rec.category()).bytes(slice(rec.data, offset, count));
    return reply(r.function, std::move(d));
}

// Serves three requests, which differ only in their filters. It uses the same cursors as
// readNextRecord(), so a desktop that mixes both forms on one handle continues a single walk.
Answer DlpServer::readNextRecordEx(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 10))
        return reply(r.function, DlpErrorParameter);
    // The filters follow from the function code: each of the two single-filter requests switches
    // one off, and ReadNextModifiedRecInCategoryEx keeps both.
    const bool modifiedOnly = r.function != ReadNextRecInCategoryEx;
    const bool inCategory = r.function != ReadNextModifiedRecEx;
    const quint8 category = a.u8(1);
    qsizetype &cursor = inCategory ? open->categoryCursor : open->modifiedCursor;
    const auto &records = db->file.records;
    while (cursor < records.size()) {
        const qsizetype index = cursor++;
        const PalmRecordEntry &rec = records[index];
        if (modifiedOnly && !(rec.attributes & (kFileDirty | kFileDeleted)))
            continue;
        if (inCategory && rec.category() != category)
            continue;
        if ((rec.attributes & kFileSecret) && !(open->mode & kOpenSecret))
            continue;
        // Fixed part: record ID, attributes, category, total size (the
        // layout DesktopLink's README fixes for these replies).
        Data d;
        // Unlike recordReply() this layout has no index. The cursor has already moved on even if
        // only a part of the data was asked for, so the rest must be fetched by ID through
        // readRecordEx().
        d.u32(rec.uniqueId).u8(dlpAttributes(rec)).u8(rec.category()).u32(quint32(rec.data.size()));
        d.bytes(slice(rec.data, a.u32(2), a.u32(6)));
        return reply(r.function, std::move(d));
    }
    return reply(r.function, DlpErrorNotFound);
}

// Finds a resource by index only. The index is echoed and the full size is sent in 32 bits, so a
// large resource can be read in several requests.
Answer DlpServer::readResourceEx(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    HandheldDatabase *db = databaseFor(a.u8(0));
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 12))
        return reply(r.function, DlpErrorParameter);
    const quint16 index = a.u16(2);
    if (index >= db->file.resources.size())
        return reply(r.function, DlpErrorNotFound);
    const PalmResourceEntry &res = db->file.resources[index];
    Data d;
    d.u32(res.type).u16(res.id).u16(index).u32(quint32(res.data.size())).bytes(slice(res.data, a.u32(4), a.u32(8)));
    return reply(r.function, std::move(d));
}

// Writes a record in pieces. A first piece with ID 0 and offset 0 creates it, the reply gives the
// ID, and further pieces go to that ID at growing offsets. Each piece is stored at once, so the
// record is valid but shorter in between, and each adds its own note to mWrites with the size
// reached so far.
Answer DlpServer::writeRecordEx(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 12))
        return reply(r.function, DlpErrorParameter);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    if (db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    quint32 id = a.u32(2) & 0xFFFFFF;
    const quint32 offset = a.u32(8);
    const QByteArray piece = a.tail(12);
    auto &records = db->file.records;
    auto existing = std::find_if(records.begin(), records.end(), [id](const PalmRecordEntry &e) { return e.uniqueId == id; });
    // A new record starts out empty, so its first piece is accepted only at offset 0.
    QByteArray data = (id != 0 && existing != records.end()) ? existing->data : QByteArray();
    // The offset may equal the present size, which appends, but may not lie beyond it, since that
    // would leave a gap of undefined bytes.
    if (offset > quint32(data.size()))
        return reply(r.function, DlpErrorParameter);
    // Whatever followed the offset is dropped, not only overwritten: a 20-byte piece at offset 60
    // of a 100-byte record leaves 80 bytes. The limit below applies to this total and not to the
    // single piece.
    data = data.left(offset) + piece;
    if (quint32(data.size()) > std::max<quint32>(mState.profile.system.maxRecordSize, 1))
        return reply(r.function, DlpErrorMemory);
    const quint8 attributes = fileAttributes(a.u8(6), a.u8(7));
    if (id == 0 || existing == records.end()) {
        if (id == 0)
            id = newRecordId(db->file);
        records.append({attributes, id, data});
    } else {
        existing->attributes = attributes;
        existing->data = data;
    }
    markChanged(*open, *db);
    mWrites.append(QVariantMap{{QStringLiteral("database"), QString::fromLatin1(db->file.name())},
                               {QStringLiteral("recordID"), qint64(id)},
                               {QStringLiteral("size"), qint64(data.size())}});
    return reply(r.function, Data().u32(id));
}

// The counterpart of writeRecordEx() for resources, found by type and ID. The same rules hold for
// the offset: it may not lie past the end, and older data behind it is dropped. The first piece of
// a new resource must have offset 0.
Answer DlpServer::writeResourceEx(const DlpRequest &r)
{
    const Fields a(argumentOf(r));
    OpenDatabase *open = nullptr;
    HandheldDatabase *db = databaseFor(a.u8(0), &open);
    if (!db)
        return reply(r.function, DlpErrorNoneOpen);
    if (!a.has(0, 12))
        return reply(r.function, DlpErrorParameter);
    if (db->isInRom || !(open->mode & kOpenWrite))
        return reply(r.function, DlpErrorReadOnly);
    if (!db->file.isResourceDatabase())
        return reply(r.function, DlpErrorNotSupported);
    const quint32 type = a.u32(2);
    const quint16 id = a.u16(6);
    const quint32 offset = a.u32(8);
    auto &resources = db->file.resources;
    auto existing = std::find_if(resources.begin(), resources.end(),
                                 [&](const PalmResourceEntry &e) { return e.type == type && e.id == id; });
    QByteArray data = existing != resources.end() ? existing->data : QByteArray();
    if (offset > quint32(data.size()))
        return reply(r.function, DlpErrorParameter);
    data = data.left(offset) + a.tail(12);
    if (existing == resources.end())
        resources.append({type, id, data});
    else
        existing->data = data;
    markChanged(*open, *db);
    return reply(r.function);
}

// Takes the bytes that follow an answer with expectsRawData set. They have no request header, so
// the card server matches them to the write it has pending.
DlpReply DlpServer::handleRawData(const DesktopLink::Bytes &data)
{
    return mCards->handleRawData(data);
}

// Gives a snapshot for looking at the handheld from outside: what was written and logged in this
// session, together with the present state of user, clock, databases and card files. Nothing is
// changed by it.
QVariantMap DlpServer::stateDump() const
{
    const HandheldProfile &p = mState.profile;
    // The password stays out of the dump: only whether there is one.
    QVariantMap user = p.toVariant().value(QStringLiteral("user")).toMap();
    user.remove(QStringLiteral("password"));
    user.insert(QStringLiteral("hasPassword"), !p.user.password.isEmpty());
    QVariantList databases;
    for (const HandheldDatabase &db : mState.databases) {
        databases.append(QVariantMap{
            {QStringLiteral("name"), QString::fromLatin1(db.file.name())},
            {QStringLiteral("type"), fourCharCodeText(db.file.type)},
            {QStringLiteral("creator"), fourCharCodeText(db.file.creator)},
            {QStringLiteral("rom"), db.isInRom},
            {QStringLiteral("entries"), db.file.isResourceDatabase() ? db.file.resources.size() : db.file.records.size()},
            {QStringLiteral("modificationNumber"), qint64(db.file.modificationNumber)},
        });
    }
    return {
        {QStringLiteral("writes"), mWrites},
        {QStringLiteral("log"), mLogEntries},
        {QStringLiteral("user"), user},
        {QStringLiteral("clock"), handheldNow().toString(Qt::ISODate)},
        {QStringLiteral("resetPending"), p.isResetPending},
        {QStringLiteral("databases"), databases},
        {QStringLiteral("cardFiles"), mCards->fileList()},
    };
}

} // namespace HandheldSim
