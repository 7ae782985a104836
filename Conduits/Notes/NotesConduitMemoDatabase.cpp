// The handheld side of the notes conduit: the memo database, its
// application block and its records.

#include "NotesConduit.h"

#include "Clock.h"
#include "Format.h"
#include "KxEncodingUtilities.h"
#include "KxFileInfo.h"
#include "KxNSStringExtensions.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "SyncNote.h"
#include "UserManager.h"

#include <QDateTime>
#include <QDir>
#include <QStringEncoder>
#include <QTimeZone>

#include <cstring>
#include <vector>

namespace {

// Opens the handheld's memo database through the sync manager, moves its application block in both
// directions, and sorts its records into changed and deleted ones for the conduit. The record
// calls work on the handle in mDbHandle, so the database has to be open before them. The category
// pass reads the copy in mMemoAppInfo and not the device, so that copy has to be filled first.
// Records and categories are keyed by zero-padded decimal strings, which the small helpers at the
// end build or turn back into numbers.
constexpr uint32_t kNotFound = 0x4003;
constexpr uint8_t kOpenMode = 0xD0;
constexpr uint32_t kTypeData = 0x44415441;  // 'DATA'
constexpr uint32_t kTypeAppl = 0x6170706C;  // 'appl'
constexpr uint32_t kCreatorPMem = 0x504D656D; // 'PMem'
constexpr uint32_t kCreatorMemo = 0x6D656D6F; // 'memo'
constexpr uint16_t kCreateFlags = 8;
// These bits can be set together in m_Attribs, so they are tested with a mask and the order of the
// tests matters.
constexpr uint8_t kAttributeDeleted = 0x80;
constexpr uint8_t kAttributeArchived = 0x08;
constexpr uint8_t kAttributeDirty = 0x40;
constexpr quint32 kStatusIntervalTicks = 60;
constexpr uint16_t kExtendedBlockSize = 300;
constexpr int32_t kActivityNoWarning = -1;

const char kNewerDatabase[] = "MemosDB-PMem";
const char kOlderDatabase[] = "MemoDB";

// Pads with zeros to eight digits, so memo 42 gets the key "00000042". deviceRecordIDFromString
// reads that key back as 42, because it converts in base ten.
QString recordKey(uint32_t id)
{
    return Kx::format(QStringLiteral("%08d"), int(id));
}

// What NSDate's description gives: local date, time and offset from GMT.
QString dateDescription()
{
    const QDateTime now = Kx::currentLocalDateTime();
    const int offset = now.offsetFromUtc();
    // The sign is dropped here and put back from offset below, so that the divisions work on a
    // positive number: an offset of -12600 seconds gives 210 minutes, printed as -0330.
    const int minutes = std::abs(offset) / 60;
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The title part of an archived memo's file name: the first line can be any
// text, so it must not name another folder or a hidden file.
QString archiveTitle(const QString &title)
{
    QString safe = KxNSStringExtensions::windowsValidFilename(title);
    // A single removal would not do: "..x" would still begin with a dot and stay hidden.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    safe = safe.trimmed();
    return safe.isEmpty() ? QStringLiteral("Memo") : safe;
}

} // namespace

// Chooses the database by asking whether an application with creator 'PMem' is on the handheld: if
// it is, MemosDB-PMem is used, otherwise MemoDB. dbIsNew reports that choice, not whether the
// database was created here, and it is set even if opening then fails. The result is 0 on success,
// otherwise the sync manager's code.
uint32_t NotesConduit::openDeviceDatabase(uint8_t *handle, bool *dbIsNew)
{
    *handle = 0;
    *dbIsNew = false;
    SyncFindDbByTypeCreatorParams params{};
    params.bOptFlags = 0x80;
    params.bSrchFlags = 0x80;
    params.dwType = kTypeAppl;
    params.dwCreator = kCreatorPMem;
    SyncDatabaseInfoType found{};
    const bool newer = mSyncMgr->findDbByTypeCreator(&params, &found) == 0;
    const char *name = newer ? kNewerDatabase : kOlderDatabase;
    const uint32_t creator = newer ? kCreatorPMem : kCreatorMemo;
    if (newer)
        *dbIsNew = true;
    uint32_t code = mSyncMgr->openDB(name, handle, kOpenMode);
    // Only a missing database is created; any other error goes back to the caller as it is.
    // Creating also opens, so the handle comes from the create call and openDB is not tried again.
    if (code == kNotFound) {
        CDbCreateDB create{};
        create.m_Creator = creator;
        create.m_Flags = kCreateFlags;
        create.m_CardNo = 0;
        // One byte less than the field is copied. The structure was zeroed, so its last byte stays
        // 0 and the name is terminated whatever its length.
        std::strncpy(create.m_Name, name, sizeof create.m_Name - 1);
        create.m_Type = kTypeData;
        code = mSyncMgr->createDB(&create);
        if (code == 0)
            *handle = create.m_FileHandle;
    }
    return code;
}

// Fills info in host byte order and gives the engine the same bytes, if there is an engine. The
// first read uses the short layout; if the block turns out to be the long one, it is read a second
// time in full. A non-zero result is the code of the read that failed.
uint32_t NotesConduit::getMemoAppInfo(MemoAppInfoType *info, bool *extended, uint8_t handle)
{
    *extended = false;
    std::memset(info, 0, sizeof *info);
    CDbGenInfo genInfo{};
    genInfo.m_TotalBytes = sizeof *info;
    genInfo.m_BytesRead = sizeof *info;
    genInfo.m_pBytes = reinterpret_cast<uint8_t *>(info);
    if (const uint32_t code = mSyncMgr->readDBAppInfoBlock(handle, &genInfo); code != 0)
        return code;
    KxSwapMemoAppInfo(info);
    if (mNotesEngine)
        mNotesEngine->setPalmMemoAppInfo(QByteArray(reinterpret_cast<const char *>(info), sizeof *info));
    // The count the read leaves in m_BytesRead tells the two layouts apart: exactly 300 means the
    // long form, and any other count keeps the short one.
    if (genInfo.m_BytesRead == kExtendedBlockSize) {
        *extended = true;
        // The short reading is discarded before the second read, so if that read fails the caller
        // gets zeros in info, with extended already true.
        std::memset(info, 0, sizeof *info);
        MemoAppInfoExtendedType longForm{};
        CDbGenInfo longInfo{};
        longInfo.m_TotalBytes = sizeof longForm;
        longInfo.m_BytesRead = sizeof longForm;
        longInfo.m_pBytes = reinterpret_cast<uint8_t *>(&longForm);
        if (const uint32_t code = mSyncMgr->readDBAppInfoBlock(handle, &longInfo); code != 0)
            return code;
        KxSwapMemoAppInfoExtended(&longForm);
        // The whole long form has been swapped by now, so its leading part can be copied as a
        // MemoAppInfoType in host order.
        std::memcpy(info, &longForm, sizeof *info);
        if (mNotesEngine)
            mNotesEngine->setPalmMemoAppInfo(QByteArray(reinterpret_cast<const char *>(info), sizeof *info));
    }
    return 0;
}

// Takes info in host order and writes it in whichever layout the device already has, so a long
// block is not replaced by a short one. Failures are logged here as well as returned, except that
// the second read of a long block shares the message for a failed update.
uint32_t NotesConduit::setMemoAppInfo(const MemoAppInfoType &info, uint8_t handle)
{
    // The contents of this first read are not used; only its byte count matters, to choose the
    // layout.
    MemoAppInfoType probe{};
    CDbGenInfo probeInfo{};
    probeInfo.m_TotalBytes = sizeof probe;
    probeInfo.m_BytesRead = sizeof probe;
    probeInfo.m_pBytes = reinterpret_cast<uint8_t *>(&probe);
    if (const uint32_t code = mSyncMgr->readDBAppInfoBlock(handle, &probeInfo); code != 0) {
        logWarning(Kx::format(localized(QStringLiteral("Notes failed to read the database info from the device (%d).")),
                              int(code)));
        return code;
    }
    uint32_t code = 0;
    if (probeInfo.m_BytesRead != kExtendedBlockSize) {
        // The swap works in place, so it is done on a copy: info has to stay in host order for the
        // engine below.
        MemoAppInfoType out = info;
        KxSwapMemoAppInfo(&out);
        CDbGenInfo write{};
        write.m_TotalBytes = sizeof out;
        write.m_BytesRead = sizeof out;
        write.m_pBytes = reinterpret_cast<uint8_t *>(&out);
        code = mSyncMgr->writeDBAppInfoBlock(handle, &write);
    } else {
        // The long form's bytes past the first 282 are not ours: read them
        // back and write them unchanged.
        MemoAppInfoExtendedType longForm{};
        CDbGenInfo read{};
        read.m_TotalBytes = sizeof longForm;
        read.m_BytesRead = sizeof longForm;
        read.m_pBytes = reinterpret_cast<uint8_t *>(&longForm);
        code = mSyncMgr->readDBAppInfoBlock(handle, &read);
        if (code == 0) {
            // The long form is brought to host order before info is laid over its start, then
            // swapped back as a whole. Copying without the first swap would mix two byte orders in
            // one block.
            KxSwapMemoAppInfoExtended(&longForm);
            std::memcpy(&longForm, &info, sizeof info);
            KxSwapMemoAppInfoExtended(&longForm);
            CDbGenInfo write{};
            write.m_TotalBytes = sizeof longForm;
            write.m_BytesRead = sizeof longForm;
            write.m_pBytes = reinterpret_cast<uint8_t *>(&longForm);
            code = mSyncMgr->writeDBAppInfoBlock(handle, &write);
        }
    }
    // The engine's copy changes only after the device has taken the block, so a failed write
    // leaves the engine with the values it had.
    if (code == 0) {
        if (mNotesEngine)
            mNotesEngine->setPalmMemoAppInfo(QByteArray(reinterpret_cast<const char *>(&info), sizeof info));
    } else {
        logWarning(Kx::format(localized(QStringLiteral("Notes failed to update the database info on the device (%d).")),
                              int(code)));
    }
    return code;
}

// Leaves off the record's last byte, its terminator, before converting: a record of 6 bytes yields
// 5 bytes of text, and one of 0 or 1 bytes yields an empty string.
QString NotesConduit::memoTextFromRecord(const CRawRecordInfo &info, const QByteArray &buffer) const
{
    // The buffer is reused and larger than most memos, so the record's own size sets the length,
    // and the buffer's size caps it.
    const qsizetype length = std::min<qsizetype>(info.m_RecSize & 0xFFFF, buffer.size());
    if (length <= 1)
        return QString("");
    return KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(buffer.left(length - 1));
}

// Goes through the database by index, so memos without any change mark are also put into changed.
void NotesConduit::readDeviceRecords(QVariantMap *changed, QVariantList *deleted)
{
    readRecords(false, changed, deleted);
}

void NotesConduit::readDeviceChangedRecords(QVariantMap *changed, QVariantList *deleted)
{
    readRecords(true, changed, deleted);
}

// Shared loop of the two readers above. Results are gathered locally and replace what the caller's
// containers held; they are not appended.
void NotesConduit::readRecords(bool modifiedOnly, QVariantMap *changed, QVariantList *deleted)
{
    QVariantMap changedRecords;
    QVariantList deletedRecords;
    quint32 lastStatus = Kx::tickCount();
    int statusUpdates = 0;
    uint32_t code = 0;
    // One buffer serves every pass. Bytes of a longer earlier memo may remain behind a shorter
    // one, which is why memoTextFromRecord goes by the record size.
    QByteArray buffer(int(kRecordBufferSize), '\0');
    bool marked = false; // a record the handheld marks deleted, changed or archived
    for (uint16_t index = 0;; ++index) {
        // Unsigned subtraction gives the right elapsed time even when the tick counter wraps
        // around between the two readings.
        if (quint32(Kx::tickCount() - lastStatus) > kStatusIntervalTicks) {
            ++statusUpdates;
            // In a full pass the number shown is how many records have been read; in a
            // modified-only pass it merely counts the status updates.
            setStatusString(Kx::format(localized(QStringLiteral("Reading note records from device... (%d)")),
                                       modifiedOnly ? statusUpdates : int(index)));
            lastStatus = Kx::tickCount();
        }
        CRawRecordInfo info{};
        info.m_FileHandle = mDbHandle;
        info.m_RecIndex = index;
        info.m_TotalBytes = uint16_t(kRecordBufferSize);
        info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
        code = modifiedOnly ? mSyncMgr->readNextModifiedRec(&info) : mSyncMgr->readRecordByIndex(&info);
        if (code != 0)
            break;
        marked = marked || (info.m_Attribs & (kAttributeDeleted | kAttributeDirty | kAttributeArchived));
        const QString text = memoTextFromRecord(info, buffer);
        // The handheld archives a memo by deleting it with its data kept, so
        // the archive bit comes with the delete bit: test it first, or the
        // memo the user meant to keep would simply be gone.
        if (info.m_Attribs & kAttributeArchived) {
            // Attributes of 0x88, archived and deleted together, end here and do not reach the
            // delete branch.
            handleArchivedRecord(info, text, &deletedRecords);
        } else if (info.m_Attribs & kAttributeDeleted) {
            deletedRecords << QVariantMap{{QStringLiteral("device_record_id"), recordKey(info.m_RecId)},
                                          {QStringLiteral("MemoID"), info.m_RecId},
                                          {QStringLiteral("CategoryID"), int(info.m_CatId)},
                                          {QStringLiteral("MemoAttributes"), int(info.m_Attribs)}};
        } else {
            // Keyed by record ID, so a record delivered twice in one pass leaves one entry, the
            // later one.
            changedRecords.insert(recordKey(info.m_RecId),
                                  QVariantMap{{QStringLiteral("MemoText"), text},
                                              {QStringLiteral("MemoID"), info.m_RecId},
                                              {QStringLiteral("CategoryID"), int(info.m_CatId)},
                                              {QStringLiteral("MemoAttributes"), int(info.m_Attribs)}});
        }
        // The index is 16 bits wide: another increment would wrap to 0 and start the database
        // over. Leaving here keeps code at 0, so the purge below does not run.
        if (index == 0xFFFF)
            break;
    }
    // Without a marked record there is nothing to purge or clear, and the
    // calls would still move the database's modification number and date,
    // so that the backup would copy it all again.
    if (code == kNotFound && marked) {
        // The reads end with kNotFound when no record is left. After any other error the marks
        // stay on the handheld, because the pass did not see every record.
        mSyncMgr->purgeDeletedRecs(mDbHandle);
        mSyncMgr->resetSyncFlags(mDbHandle);
    }
    if (changed)
        *changed = changedRecords;
    if (deleted)
        *deleted = deletedRecords;
}

// Writes the memo to a text file in the user's archive folder if it has text and the user's folder
// exists, then lists the record as deleted in every case.
void NotesConduit::handleArchivedRecord(const CRawRecordInfo &info, const QString &text, QVariantList *deleted)
{
    QString userFolder;
    if (!text.isEmpty() && mUserMgr && mUserMgr->copyUserDirectoryString(0, &userFolder) == 0 &&
        QFileInfo(userFolder).isDir()) {
        const QString folderName = localized(QStringLiteral("Archived Memos"));
        const QString folderPath = QDir(userFolder).filePath(folderName);
        QDir().mkpath(folderPath);
        KxFileInfo folder(folderPath);
        // The result of mkpath is not looked at; this test decides, and it also covers a plain
        // file that already has the folder's name.
        if (folder.isFolder()) {
            const QString title = archiveTitle(SyncNote::autoTitleFromString(text, SyncNote::PlainTextKind));
            const QString name = Kx::format(QStringLiteral("%@ [%@].txt"), title, dateDescription());
            // The byte order mark lets a text editor recognise the file as UTF-16 and tell its
            // byte order.
            QStringEncoder encoder(QStringEncoder::Utf16, QStringEncoder::Flag::WriteBom);
            const QByteArray contents = encoder.encode(text);
            const std::optional<KxFileInfo> file =
                folder.createFile(name, contents, {}, KxFileInfo::NameMode::EnsureUniqueName);
            // Keeping the memo is what the user asked for: the line informs and
            // is no warning, or every sync that archives would end in an alert.
            if (file && file->exists() &&
                QFileInfo(file->path()).absoluteDir() == QDir(QFileInfo(folderPath).absoluteFilePath()))
                mLogMgr->addEntryToCurrentUser(
                    Kx::format(localized(QStringLiteral("Archived the device memo \"%@\" at \"%@\".")),
                               QFileInfo(file->path()).fileName(), folderPath),
                    kActivityNoWarning, false);
        }
    }
    // Archived or not, the memo left the handheld's list like a deleted one.
    deleted->append(QVariantMap{{QStringLiteral("device_record_id"), recordKey(info.m_RecId)},
                                {QStringLiteral("MemoID"), info.m_RecId},
                                {QStringLiteral("CategoryID"), int(info.m_CatId)},
                                {QStringLiteral("MemoAttributes"), int(info.m_Attribs)}});
}

// Turns the labels in mMemoAppInfo into records keyed by slot: slot 3 becomes "00000003", the form
// stringWithCategoryIndex gives. Slots with an empty label are left out, so the keys can have
// gaps.
QVariantMap NotesConduit::readDeviceCategoryRecords()
{
    QVariantMap categories;
    for (int index = 0; index < NotesSyncEngine::kCategorySlots; ++index) {
        syncYieldCycles();
        const char *label = mMemoAppInfo.categoryLabels[index];
        if (label[0] == 0)
            continue;
        // A label that fills its field has no terminator, so the length is bounded by the field
        // size.
        const QByteArray bytes(label, qsizetype(qstrnlen(label, NotesSyncEngine::kLabelSize)));
        categories.insert(Kx::format(QStringLiteral("%08d"), index),
                          QVariantMap{{QStringLiteral("CategoryName"),
                                       KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(bytes)},
                                      {QStringLiteral("CategoryIndex"), index}});
    }
    return categories;
}

uint32_t NotesConduit::deleteDeviceRecordWithID(uint32_t recordID)
{
    CRawRecordInfo info{};
    info.m_FileHandle = mDbHandle;
    info.m_RecId = recordID;
    return mSyncMgr->deleteRec(&info);
}

// Reads the whole record just to learn its category. -1 means the read failed, which
// stringWithCategoryIndex turns into an empty string.
int NotesConduit::categoryIndexForDeviceMemo(uint32_t recordID)
{
    QByteArray buffer(int(kRecordBufferSize), '\0');
    CRawRecordInfo info{};
    info.m_FileHandle = mDbHandle;
    info.m_RecId = recordID;
    info.m_TotalBytes = uint16_t(kRecordBufferSize);
    info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
    if (mSyncMgr->readRecordById(&info) != 0)
        return -1;
    return info.m_CatId;
}

// Takes the number at the start of the text and ignores what follows: "00000042" gives 42, while a
// null string, text without a leading number and a value too big for int give -1. A written minus
// sign is kept, so callers test for below zero, not just for -1.
int NotesConduit::deviceRecordIDFromString(const QString &text)
{
    if (text.isNull())
        return -1;
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    return ok ? value : -1;
}

// Folds a missing note and an unusable ID into 0, so that a caller may cast the result to unsigned
// without -1 becoming 0xFFFFFFFF.
int NotesConduit::deviceRecordIDFromNoteRecord(const KxDatabaseRecordPtr &note)
{
    if (!note)
        return 0;
    const int id = deviceRecordIDFromString(note->value(QStringLiteral("device_record_id")).toString());
    return id < 0 ? 0 : id;
}

QString NotesConduit::stringWithCategoryIndex(int index)
{
    return index < 0 ? QString("") : Kx::format(QStringLiteral("%08d"), index);
}
