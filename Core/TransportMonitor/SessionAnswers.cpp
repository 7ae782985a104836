/*
 * Keeps handheld answers in one table per kind, each looked up by the caller's key. A lookup
 * either returns the kept answer or runs the caller's request and stores what the handheld said.
 * Two paths drop answers: beforeCall judges a call by its name before it runs, and noteCardAnswer
 * reacts to an error afterwards. The name table is filled once in the constructor and survives
 * clear, which empties only the answers.
 */
#include "SessionAnswers.h"

#include "BusNames.h"
#include "DesktopLink.h"

namespace {

// Calls that change none of the kept answers. Anything not named here is
// taken to change the database list, so a call added later can only cost
// a request, never give a stale list.
constexpr const char *kKeepingSelectors[] = {
    "cancelSync", "isConnected", "currentMode", "currentConnectionType", "incomingIPAddressString",
    "claimSession:", "loadDeviceList", "setCurrentMode:", "setReminderTime:", "reloadConnectionSettings",
    "specialPIMInfoDictionary", "addLogEntry:", "readUserID:", "writeUserID:",
    "readSystemInfo:localeID:productIDLength:prodName:", "readProdCompInfo:", "maxRemoteRecSize:",
    "getHHOSVersion:", "readFeature:wFtrNum:pdwFtrValue:", "readSysDateTime:", "writeSysDateTime:", "tickleDevice",
    "registerConduit:", "unRegisterConduit:", "readNetSyncInfo:outData:", "writeNetSyncInfo:",
    "readDBList:startIx:bRam:pList:rCnt:", "findDbByName:dbName:infoData:", "findDbByTypeCreator:infoData:",
    "readOpenDbInfo:data:", "readSingleCardInfo:outData:", "openDB:rHandle:openMode:",
    "openDBReadingInfo:openMode:infoOptions:blockInfo:", "getDBRecordCount:rNumRecs:",
    "readRecordsByIndex:count:data:index:", "readResRecordByIndex:bBody:data:outRecordInfo:",
    "readPositionXMap:outData:", "readDBAppInfoBlock:inInfo:data:outInfo:", "readDBSortInfoBlock:inInfo:data:outInfo:",
    "dmReadRecordById:recordID:outIndex:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
    "dmReadRecordByIndex:index:outID:offset:numBytes:outData:outTotalSize:outAttribs:outCategory:",
    "dmReadResource:index:offset:numBytes:outData:outType:outID:outTotalSize:",
    // Card calls that leave slots, cards and volumes as they are: files
    // change, the volumes' information does not.
    "slotEnumerate:", "slotMediaType:pui32SlotMediaType:", "cardPresent:", "cardInfo:data:",
    "vfsVolumeEnumerate:outVolumeList:", "vfsVolumeInfo:outVolInfo:", "vfsVolumeSize:used:total:",
    "vfsVolumeGetLabel:name:", "vfsGetDefaultDirectory:type:name:", "vfsDirCreate:name:",
    "vfsDirEntryEnumerate:entry:info:", "vfsFileCreate:name:", "vfsFileDelete:name:", "vfsFileRename:oldname:newname:",
    "vfsFileOpen:name:mode:outFileRef:", "vfsFileClose:", "vfsFileResize:newSize:", "vfsFileSetAttributes:attribs:",
    "vfsFileSeek:origin:offset:", "vfsFileEOF:isEOF:", "vfsFileGetDate:whichDate:date:",
    "vfsFileSetDate:whichDate:date:", "vfsFileRead:numBytes:outData:", "vfsFileWrite:data:bytesWritten:",
    "vfsExportDatabase:name:cardNo:localID:", "setCurrentPath:", "vfsFileGet:devicePath:localPath:",
    "vfsFilePut:devicePath:localPath:",
};

// A new call that alters slots, cards or volumes has to be listed here: an unlisted one drops only
// the database list and would leave old volume answers in use.
constexpr const char *kCardChangingSelectors[] = {
    "vfsVolumeSetLabel:name:",
    "vfsVolumeFormat:lib:params:",
};

// Code on the handheld may change anything, so these drop every kind. No other call makes
// beforeCall drop the SystemInfo and Feature answers.
constexpr const char *kCodeRunningSelectors[] = {
    "callRemoteModule:inData:outRec:outData:",
    "vfsCustomControl:apiCreator:selector:inData:outData:",
    "rebootSystem",
};

// The card's own "not present", "invalid slot" and "bad volume" errors.
constexpr int kCardGoneErrors[] = {0x2903, 0x2904, 0x2A09};

} // namespace

// Selectors are converted to member names here because beforeCall looks calls up by member. A
// selector in two lists would take the effect of the later one, as insert replaces the earlier
// entry.
SessionAnswers::SessionAnswers()
{
    for (const char *selector : kKeepingSelectors)
        mEffects.insert(Kx::memberForSelector(QLatin1String(selector)), Effect::Keeps);
    for (const char *selector : kCardChangingSelectors)
        mEffects.insert(Kx::memberForSelector(QLatin1String(selector)), Effect::ChangesCards);
    for (const char *selector : kCodeRunningSelectors)
        mEffects.insert(Kx::memberForSelector(QLatin1String(selector)), Effect::RunsCode);
}

SessionAnswers::Answer SessionAnswers::answer(Kind kind, const QByteArray &key, const std::function<Answer()> &ask)
{
    // This refers to a fixed array element, so it stays valid even if the request made by ask
    // empties the tables.
    QHash<QByteArray, Answer> &kept = mAnswers[static_cast<int>(kind)];
    if (const auto found = kept.constFind(key); found != kept.constEnd())
        return *found;
    Answer fresh = ask();
    // A PI_ERR_DLP_PALMOS result is the handheld's own refusal and is kept with its error code, so
    // asking again returns the same refusal without a request. Any other negative result is passed
    // on but not stored, and the next call tries again.
    if (fresh.result >= 0 || fresh.result == PI_ERR_DLP_PALMOS)
        kept.insert(key, fresh);
    return fresh;
}

void SessionAnswers::beforeCall(const QString &member)
{
    // An unknown member falls to ChangesDatabases, which leaves the card, SystemInfo and Feature
    // answers alone.
    switch (mEffects.value(member, Effect::ChangesDatabases)) {
    case Effect::Keeps:
        return;
    case Effect::ChangesCards:
        forgetCards();
        return;
    case Effect::RunsCode:
        clear();
        return;
    case Effect::ChangesDatabases:
        forget(Kind::DatabaseList);
        return;
    }
}

void SessionAnswers::noteCardAnswer(int result, int handheldError)
{
    // The handheld's error code counts only with this result. For example, 0x2903 with
    // PI_ERR_DLP_PALMOS drops the card answers, while the same number beside another result is
    // ignored.
    if (result != PI_ERR_DLP_PALMOS)
        return;
    for (const int gone : kCardGoneErrors) {
        if (handheldError == gone) {
            forgetCards();
            return;
        }
    }
}

void SessionAnswers::clear()
{
    for (QHash<QByteArray, Answer> &kept : mAnswers)
        kept.clear();
}

// True for an answer under any key, a kept refusal included.
bool SessionAnswers::holds(Kind kind) const
{
    return !mAnswers[static_cast<int>(kind)].isEmpty();
}

void SessionAnswers::forget(Kind kind)
{
    mAnswers[static_cast<int>(kind)].clear();
}

void SessionAnswers::forgetCards()
{
    // The four kinds go together, since a changed or missing card can make each of them wrong; a
    // new card-related kind must be added here.
    for (const Kind kind : {Kind::Slots, Kind::CardPresent, Kind::Volumes, Kind::VolumeInfo})
        forget(kind);
}
