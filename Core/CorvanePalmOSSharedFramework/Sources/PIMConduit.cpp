/*
 * Carries a conduit through one sync and gives it shared calls for records, categories and
 * settings. openConduitWithProgress registers the conduit and settles its action, performSync
 * turns that action into calls of the sync hooks, and endConduit closes the database and
 * unregisters. The hooks defined here do nothing and return neutral values. Record and category
 * methods all work on the database in mDbHandle. They also note whether it was touched, by a write
 * or by reading a record marked for the sync, which decides whether deleted records are purged and
 * how the database is closed.
 */
#include "PIMConduit.h"

#include "KxEncodingUtilities.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UmErrorCodes.h"
#include "UserManager.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The user manager's answer when no action is stored for the conduit.
constexpr int32_t kNoStoredAction = -71014;
constexpr uint32_t kApplicationType = 0x6170706C; // 'appl'
// The category block starts with two other bytes, then holds the fixed-width labels in a row, then
// one ID byte per category; the offset of the IDs follows from the size of the label table.
constexpr int kLabelsOffset = 2;
constexpr int kUniqueIDsOffset = kLabelsOffset + PIMConduit::kCategoryCount * PIMConduit::kCategoryLabelSize;
// One byte less than a label's slot, so that a written label is always followed by a zero.
constexpr int kMaxLabelBytes = PIMConduit::kCategoryLabelSize - 1;
// A record the handheld marks for the sync: deleted, changed, archived.
constexpr uint8_t kSyncAttributes = 0x80 | 0x40 | 0x08;

} // namespace

PIMConduit::PIMConduit()
    : mSyncMgr(SyncManager::manager()), mUserMgr(UserManager::defaultManager()), mLogMgr(LogManager::manager())
{
}

PIMConduit::~PIMConduit() = default;

// --- hooks

std::optional<QVariantMap> PIMConduit::prefsDict()
{
    return std::nullopt;
}

QString PIMConduit::conduitDomain() const
{
    return QString();
}

QString PIMConduit::getActionString(CSyncPreference *, const QString &)
{
    return QString();
}

QVariant PIMConduit::readSettingsForConduit()
{
    return QVariant();
}

bool PIMConduit::storeSettingsForConduit(const QVariant &)
{
    return false;
}

int32_t PIMConduit::configureConduit(CSyncPreference *, const QString &, QObject *)
{
    return 0;
}

int32_t PIMConduit::openConduit(CorvaneConduitProgressFn, CSyncProperties *)
{
    return 0;
}

int32_t PIMConduit::writeAllToHandheld()
{
    return 0;
}

int32_t PIMConduit::writeAllToDesktop()
{
    return 0;
}

int32_t PIMConduit::doSlowSync()
{
    return 0;
}

int32_t PIMConduit::doFastSync()
{
    return 0;
}

bool PIMConduit::hasNewApplication() const
{
    return mHasNewApplication;
}

// --- information

std::optional<Kx::Bundle> PIMConduit::bundle()
{
    // Looked up once: a miss is remembered too, so later calls return the same answer without
    // trying again.
    if (!mBundleLookedUp) {
        // No look-up by identifier exists: the conduit's own bundle serves
        // when it is the one its domain names.
        mBundleLookedUp = true;
        auto own = classBundle();
        if (own && own->identifier() == conduitDomain())
            mConduitBundle = own;
    }
    return mConduitBundle;
}

QString PIMConduit::makeClientIdentifier(const QString &base)
{
    const UserManager *users = UserManager::defaultManager();
    QString name;
    uint32_t userID = 0;
    // A user the manager does not know keeps the ID 0.
    if (users && users->getUserNameByID(0, &name) == kUmErrNone)
        users->getIDFromName(name, &userID);
    // Base "Photos" gives "Photos_1234" for the user with ID 1234, and "Photos_0" when no user is
    // known.
    return base + QLatin1Char('_') + QString::number(userID);
}

QString PIMConduit::localizedString(const QString &key) const
{
    // The cast is needed because bundle() fills its cache on first use. Without a bundle, the key
    // itself serves as the text.
    auto own = const_cast<PIMConduit *>(this)->bundle();
    return own ? own->localizedString(key, key) : key;
}

QVariantMap PIMConduit::getConduitInformation()
{
    const auto own = bundle();
    if (!own)
        return {};
    // A missing bundle, file or readable list all end in an empty map, so getConduitName then
    // gives an empty name and creatorID gives 0.
    const QString path = own->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist"));
    if (path.isEmpty())
        return {};
    const auto information = Kx::readPropertyListFile(path);
    return information ? information->toMap() : QVariantMap();
}

QString PIMConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

uint32_t PIMConduit::creatorID()
{
    return getConduitInformation().value(QStringLiteral("CreatorID")).toUInt();
}

// --- the road of one sync

int32_t PIMConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    // A null progress keeps the one set earlier instead of clearing it.
    if (progress)
        mProgress = progress;
    // Tested before registering, so this early return leaves nothing to unregister.
    if (!mSyncMgr || !mUserMgr || !mLogMgr)
        return -1;
    mHardReset = syncProperties && syncProperties->m_FirstDevice == kFirstDeviceHardReset;
    if (const uint32_t result = mSyncMgr->registerConduit(&mConduitHandle); result != kSyncErrNone)
        return static_cast<int32_t>(result);
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    const int32_t found = mUserMgr->getUserTempSyncPreferences(0, creatorID(), &mSyncPrefs);
    // No stored action is not an error here: the conduit then does a normal sync.
    if (found == kNoStoredAction)
        mSyncPrefs = Synchronize;
    if (mSyncPrefs == DoNothing) {
        const QString text = localizedString(QStringLiteral("%@ is not configured to do anything"));
        // The name is put in after the translation is looked up, so a translated text may place
        // "%@" where its grammar needs it.
        mLogMgr->addEntryToCurrentUser(QString(text).replace(QLatin1String("%@"), getConduitName()), 0, false);
        // The conduit still counts as opened: the result is 0 and it stays registered, with mDone
        // marking that no work is left.
        mDone = true;
    }
    // A handle left from an earlier run is closed before the touched mark is reset, since the mark
    // is to describe the next database only.
    if (mDbHandle != 0) {
        mSyncMgr->closeDBEx(mDbHandle, kCloseFlags);
        mDbHandle = 0;
    }
    // The database this sync opens next starts untouched.
    mDatabaseTouched.store(false);
    return 0;
}

int32_t PIMConduit::endConduit()
{
    if (mDbHandle != 0) {
        // A database this run left as it was keeps its modification date.
        mSyncMgr->closeDBEx(mDbHandle, databaseTouched() ? kCloseFlags : uint8_t(0));
        mDbHandle = 0;
    }
    mUserMgr->readPreferences();
    // Kept in a local because each creatorID() call goes back to the conduit's information list.
    const uint32_t creator = creatorID();
    // The permanent action is copied over the temporary one, so a choice made for one sync does
    // not last: after a single HandheldOverwritesDesktop, a permanent Synchronize applies again
    // next time.
    int32_t found = mUserMgr->getUserPermSyncPreferences(0, creator, &mSyncPrefs);
    if (found == kNoStoredAction) {
        mSyncPrefs = Synchronize;
        found = kUmErrNone;
    }
    // When the permanent action cannot be read for some other reason, the temporary one is left
    // alone.
    if (found == kUmErrNone)
        mUserMgr->setUserTempSyncPreferences(0, creator, mSyncPrefs);
    mSyncMgr->unRegisterConduit(mConduitHandle);
    return 0;
}

int32_t PIMConduit::performSync()
{
    // The count is taken through mDbHandle, so the database must already be open when the sync is
    // performed.
    if (handheldRecordCount() == 0)
        mSyncPrefs = DesktopOverwritesHandheld;
    switch (mSyncPrefs) {
    case DesktopOverwritesHandheld:
        writeAllToHandheld();
        break;
    case HandheldOverwritesDesktop:
        writeAllToDesktop();
        break;
    default:
        // A slow sync does not replace the fast one: when it is needed it runs first, and the fast
        // sync follows.
        if (mNeedSlowSync)
            doSlowSync();
        doFastSync();
        break;
    }
    return 0;
}

// --- databases and records

bool PIMConduit::doesHandheldApplicationExistByCreator(uint32_t creator)
{
    if (!mSyncMgr)
        return false;
    SyncFindDbByTypeCreatorParams search{};
    search.bOptFlags = kSyncFindDbInfo;
    search.bSrchFlags = 0x80; // a new search
    search.dwType = kApplicationType;
    search.dwCreator = creator;
    SyncDatabaseInfoType info{};
    // Any result but kSyncErrNone counts as the application not being there.
    return mSyncMgr->findDbByTypeCreator(&search, &info) == kSyncErrNone;
}

bool PIMConduit::doesHandheldApplicationExistByName(const QString &) const
{
    return false;
}

uint16_t PIMConduit::handheldRecordCount()
{
    // A count of 0 stands for an empty database, a missing manager and a failed query alike.
    if (!mSyncMgr)
        return 0;
    uint16_t count = 0;
    if (mSyncMgr->getDBRecordCount(mDbHandle, &count) != kSyncErrNone)
        return 0;
    return count;
}

uint32_t PIMConduit::writeRecordToHandheld(const uint8_t *bytes, uint16_t bufferSize, int16_t category,
                                           uint32_t *recordID)
{
    // Passes explicit zero attributes, so the record is written with no flags set.
    const uint8_t noAttributes = 0;
    return writeRecordToHandheldWithAttributes(bytes, bufferSize, category, recordID, &noAttributes);
}

uint32_t PIMConduit::writeRecordToHandheldWithAttributes(const uint8_t *bytes, uint16_t bufferSize, int16_t category,
                                                         uint32_t *recordID, const uint8_t *attributes)
{
    CRawRecordInfo record{};
    record.m_FileHandle = mDbHandle;
    // recordID works both ways: its value goes in with the record, a null pointer counting as 0,
    // and the ID the record holds afterwards is handed back, even when the write failed.
    record.m_RecId = recordID ? *recordID : 0;
    record.m_Attribs = attributes ? *attributes : 0;
    record.m_CatId = category;
    record.m_RecSize = bufferSize;
    record.m_TotalBytes = bufferSize;
    record.m_pBytes = const_cast<uint8_t *>(bytes); // the write only reads it
    // Noted before the result is known, so a write that fails still counts as one.
    noteWrite();
    const uint32_t result = mSyncMgr->writeRec(&record);
    if (recordID)
        *recordID = record.m_RecId;
    return result;
}

namespace {

void copyRecordOut(const CRawRecordInfo &record, uint16_t *outByteCount, uint32_t *recordID, uint8_t *attribs,
                   int16_t *category)
{
    // A null pointer means the caller does not want that value.
    if (outByteCount)
        *outByteCount = static_cast<uint16_t>(record.m_RecSize);
    if (recordID)
        *recordID = record.m_RecId;
    if (attribs)
        *attribs = record.m_Attribs;
    if (category)
        *category = record.m_CatId;
}

} // namespace

uint32_t PIMConduit::readRecordFromHandheld(uint16_t index, uint8_t *buffer, uint16_t bufferSize,
                                            uint16_t *outByteCount, uint32_t *recordID, uint8_t *attribs,
                                            int16_t *category)
{
    CRawRecordInfo record{};
    record.m_FileHandle = mDbHandle;
    record.m_RecIndex = index;
    record.m_TotalBytes = bufferSize;
    record.m_pBytes = buffer;
    const uint32_t result = mSyncMgr->readRecordByIndex(&record);
    noteRecordRead(result, record.m_Attribs);
    // Copied whatever the result was, so the outputs mean something only when kSyncErrNone is
    // returned.
    copyRecordOut(record, outByteCount, recordID, attribs, category);
    return result;
}

uint32_t PIMConduit::readRecordFromHandheldByID(uint32_t recordID, uint8_t *buffer, uint16_t bufferSize,
                                                uint16_t *outByteCount, uint8_t *attribs, int16_t *category)
{
    CRawRecordInfo record{};
    record.m_FileHandle = mDbHandle;
    record.m_RecId = recordID;
    record.m_TotalBytes = bufferSize;
    record.m_pBytes = buffer;
    const uint32_t result = mSyncMgr->readRecordById(&record);
    noteRecordRead(result, record.m_Attribs);
    // The ID is not handed back, since the caller supplied it.
    copyRecordOut(record, outByteCount, nullptr, attribs, category);
    return result;
}

uint32_t PIMConduit::readNextModifiedRecordFromHandheld(CRawRecordInfo *record, uint8_t *buffer, uint16_t bufferSize,
                                                        uint16_t *outByteCount, uint32_t *recordID, uint8_t *attribs,
                                                        int16_t *category)
{
    if (!record)
        return kSyncErrArgMissing;
    // The caller's own record is used here, not a fresh one: only the handle, buffer and size are
    // set, and the other fields go to the manager as the caller left them.
    record->m_FileHandle = mDbHandle;
    record->m_pBytes = buffer;
    record->m_TotalBytes = bufferSize;
    const uint32_t result = mSyncMgr->readNextModifiedRec(record);
    noteRecordRead(result, record->m_Attribs);
    copyRecordOut(*record, outByteCount, recordID, attribs, category);
    return result;
}

uint32_t PIMConduit::deleteRecordFromHandheldByIndex(uint16_t index)
{
    CRawRecordInfo record{};
    record.m_FileHandle = mDbHandle;
    record.m_RecIndex = index;
    // With no ID given, the index alone names the record.
    record.m_RecId = 0;
    noteWrite();
    return mSyncMgr->deleteRec(&record);
}

uint32_t PIMConduit::deleteRecordFromHandheldByID(uint32_t recordID)
{
    CRawRecordInfo record{};
    record.m_FileHandle = mDbHandle;
    record.m_RecId = recordID;
    noteWrite();
    return mSyncMgr->deleteRec(&record);
}

uint32_t PIMConduit::deleteAllRecordsFromHandheld()
{
    noteWrite();
    return mSyncMgr->purgeAllRecs(mDbHandle);
}

uint32_t PIMConduit::purgeAllDeletedRecs()
{
    // A record the handheld deleted or archived comes with its changed
    // flag, so a run that met none has none to purge.
    if (!databaseTouched())
        return kSyncErrNone;
    return mSyncMgr->purgeDeletedRecs(mDbHandle);
}

uint32_t PIMConduit::purgeAllRecordsInCategory(int16_t category)
{
    noteWrite();
    mSyncMgr->purgeAllRecsInCategory(mDbHandle, category);
    return 0;
}

QVariantList PIMConduit::getDeviceRecordIDs()
{
    const uint16_t count = handheldRecordCount();
    QVariantList ids;
    ids.reserve(count);
    if (count == 0)
        return ids;
    // Filled piece by piece. If 300 IDs are wanted and 200 come first, the next request starts at
    // position 200, asks for 100 and writes behind the first 200 in the buffer.
    std::vector<uint32_t> buffer(std::size_t(count) + 1, 0);
    CPositionInfo position{};
    position.m_FileHandle = mDbHandle;
    position.m_FirstPos = 0;
    position.m_MaxEntries = count;
    position.m_pIDs = buffer.data();
    uint16_t read = 0;
    while (read < count) {
        position.m_NumRead = 0;
        // An answer with no entries must end the loop too, or it would ask for the same position
        // forever. The IDs read up to then are still returned.
        if (mSyncMgr->readPositionXMap(&position) != kSyncErrNone || position.m_NumRead == 0)
            break;
        // The manager never fills more than asked; the handheld may answer
        // fewer at a time, so the rest is asked for from where it stopped.
        const uint16_t got = std::min<uint16_t>(position.m_NumRead, uint16_t(count - read));
        read += got;
        position.m_FirstPos = static_cast<uint16_t>(position.m_FirstPos + got);
        position.m_MaxEntries = static_cast<uint16_t>(count - read);
        position.m_pIDs = buffer.data() + read;
    }
    for (uint16_t i = 0; i < read; ++i)
        ids << QVariant::fromValue(buffer[i]);
    return ids;
}

// --- categories

uint32_t PIMConduit::readAppInfoBlock(QByteArray *block)
{
    QByteArray buffer(kRecordBufferSize, '\0');
    CDbGenInfo info{};
    info.m_TotalBytes = kRecordBufferSize;
    info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
    uint32_t result = mSyncMgr->readDBAppInfoBlock(mDbHandle, &info);
    if (result == kSyncErrNone && info.m_BytesRead > kRecordBufferSize) {
        // The block is longer than the buffer took: read it again whole, so
        // a write-back neither cuts it nor sends bytes that never came.
        const uint16_t size = info.m_BytesRead;
        buffer = QByteArray(size, '\0');
        info = CDbGenInfo{};
        info.m_TotalBytes = size;
        info.m_pBytes = reinterpret_cast<uint8_t *>(buffer.data());
        result = mSyncMgr->readDBAppInfoBlock(mDbHandle, &info);
        // The block may have grown between the two reads; a partial read is then reported instead
        // of handing over a cut block.
        if (result == kSyncErrNone && info.m_BytesRead > size)
            result = kSyncErrPartialRead;
    }
    // On failure the caller's block is not touched.
    if (result != kSyncErrNone)
        return result;
    // Cut to the bytes that really came, so callers can tell from the size whether the category
    // table is complete.
    buffer.truncate(info.m_BytesRead);
    *block = buffer;
    return kSyncErrNone;
}

std::optional<QVariantList> PIMConduit::getHandheldCategories()
{
    QByteArray block;
    // A block too short for the whole table gives nothing at all, not a partial list.
    if (readAppInfoBlock(&block) != kSyncErrNone || block.size() < kCategoryBlockSize)
        return std::nullopt;
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    QVariantList categories;
    // Empty slots are listed too, so a category's place in the list is its slot number.
    for (int slot = 0; slot < kCategoryCount; ++slot) {
        const char *label = block.constData() + kLabelsOffset + slot * kCategoryLabelSize;
        // A label that fills its slot has no closing zero; the bounded length keeps the read from
        // running into the next slot.
        const auto length = static_cast<qsizetype>(strnlen(label, kCategoryLabelSize));
        // The ID goes through uint8_t so that high values stay positive: byte 0xC8 gives 200, not
        // -56.
        categories << QVariantMap{
            {kPIMCategoryLabelKey, encoding->convertFromDeviceEncoding(QByteArray(label, length))},
            {kPIMCategoryIDKey, int(uint8_t(block.at(kUniqueIDsOffset + slot)))},
        };
    }
    return categories;
}

void PIMConduit::writeHandheldCategories(const QVariantList &categories)
{
    QByteArray block;
    // Holds the block exactly as it was read, for comparison after the edit. When the read fails
    // it stays empty, and the block is then written in any case.
    std::optional<QByteArray> held;
    if (readAppInfoBlock(&block) == kSyncErrNone)
        held = block;
    if (!held || block.size() < kCategoryBlockSize)
        block = QByteArray(kCategoryBlockSize, '\0');
    // The edit changes only labels and IDs, so the first two bytes and whatever follows the table
    // go back as they were read.
    editCategoryBlock(block, categories);
    writeAppInfoBlockUnlessHeld(block, held);
}

void PIMConduit::editCategoryBlock(QByteArray &block, const QVariantList &categories)
{
    if (block.size() < kCategoryBlockSize)
        block.append(kCategoryBlockSize - block.size(), '\0');
    char *bytes = block.data();
    // All slots are blanked and given their own number as ID first, so a category no longer in the
    // list leaves nothing behind.
    std::memset(bytes + kLabelsOffset, 0, kCategoryCount * kCategoryLabelSize);
    for (int slot = 0; slot < kCategoryCount; ++slot)
        bytes[kUniqueIDsOffset + slot] = char(slot);
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    // Entries beyond the number of slots are ignored.
    const int used = std::min<int>(int(categories.size()), kCategoryCount);
    for (int slot = 0; slot < used; ++slot) {
        const QVariantMap category = categories.at(slot).toMap();
        // An entry without a label keeps its blank slot, and the entries after it are not moved
        // up.
        if (!category.contains(kPIMCategoryLabelKey))
            continue;
        QByteArray label = encoding->convertToDeviceEncoding(category.value(kPIMCategoryLabelKey).toString());
        // Readers stop at the first zero, so bytes after it would be stored but never seen.
        if (const qsizetype nul = label.indexOf('\0'); nul >= 0)
            label.truncate(nul);
        // Cut after the conversion, because the limit counts device bytes and not characters.
        label.truncate(kMaxLabelBytes);
        std::memcpy(bytes + kLabelsOffset + slot * kCategoryLabelSize, label.constData(), std::size_t(label.size()));
        // Only the low byte fits the slot: an ID of 300 (0x12C) is stored as 0x2C, which reads
        // back as 44.
        bytes[kUniqueIDsOffset + slot] = char(category.value(kPIMCategoryIDKey).toInt() & 0xFF);
    }
}

uint32_t PIMConduit::writeAppInfoBlock(QByteArray &block)
{
    CDbGenInfo info{};
    // The length goes into 16-bit fields. The block remains the caller's; the request only points
    // at its bytes.
    info.m_TotalBytes = static_cast<uint16_t>(block.size());
    info.m_BytesRead = static_cast<uint16_t>(block.size());
    info.m_pBytes = reinterpret_cast<uint8_t *>(block.data());
    noteWrite();
    return mSyncMgr->writeDBAppInfoBlock(mDbHandle, &info);
}

uint32_t PIMConduit::writeAppInfoBlockUnlessHeld(QByteArray &edited, const std::optional<QByteArray> &held)
{
    // The same bytes written again would change nothing but the database's
    // modification number and date.
    if (held && *held == edited)
        return kSyncErrNone;
    return writeAppInfoBlock(edited);
}

void PIMConduit::noteRecordRead(uint32_t result, uint8_t attributes)
{
    // The mask is 0xC8, so attributes 0x48 mark the database as touched while 0x11 do not. A read
    // never clears the mark; only openConduitWithProgress resets it.
    if (result == kSyncErrNone && (attributes & kSyncAttributes))
        mDatabaseTouched.store(true);
}
