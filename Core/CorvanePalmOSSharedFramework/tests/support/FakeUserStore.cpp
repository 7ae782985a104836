/*
 * Answers user-manager calls from the fake's own members, which tests set and inspect directly. A
 * missing entry or an unset path becomes an error code, and the out parameter is then left
 * untouched. The user ID argument is ignored here, so whatever ID a caller passes reaches the same
 * data.
 */
#include "FakeUserStore.h"

#include "UmErrorCodes.h"

namespace {

// Turns an empty string, meaning a path the test has not set, into kUmErrNoFolder.
int32_t answer(const QString &value, QString *out)
{
    if (value.isEmpty())
        return kUmErrNoFolder;
    *out = value;
    return kUmErrNone;
}

} // namespace

int32_t FakeUserStore::getUserPermSyncPreferences(uint32_t, uint32_t creator, uint16_t *oAction) const
{
    // Asked first because value() gives 0 for an absent creator, which could not be told from a
    // stored 0.
    if (!permActions.contains(creator))
        return kUmErrNoEntry;
    *oAction = permActions.value(creator);
    return kUmErrNone;
}

int32_t FakeUserStore::setUserPermSyncPreferences(uint32_t, uint32_t creator, uint16_t action)
{
    permActions.insert(creator, action);
    return kUmErrNone;
}

int32_t FakeUserStore::getUserTempSyncPreferences(uint32_t, uint32_t creator, uint16_t *oAction) const
{
    if (!tempActions.contains(creator))
        return kUmErrNoEntry;
    *oAction = tempActions.value(creator);
    return kUmErrNone;
}

int32_t FakeUserStore::setUserTempSyncPreferences(uint32_t, uint32_t creator, uint16_t action)
{
    // Counts each call, even one that stores the action already there, so a test can detect
    // needless writes.
    ++tempWrites;
    tempActions.insert(creator, action);
    return kUmErrNone;
}

int32_t FakeUserStore::setUserConduitName(uint32_t, uint32_t creator, const QString &name)
{
    conduitNames.insert(creator, name);
    return kUmErrNone;
}

int32_t FakeUserStore::getLastSyncTime(uint32_t, uint32_t creator, QDateTime *oDate) const
{
    if (!lastSyncTimes.contains(creator))
        return kUmErrNoEntry;
    *oDate = lastSyncTimes.value(creator);
    return kUmErrNone;
}

int32_t FakeUserStore::getIDFromName(const QString &name, uint32_t *oUserID) const
{
    // The match is exact and case sensitive, and the ID given is the one getCurrentPalmUserID
    // returns.
    if (name != QLatin1String("Test User"))
        return kUmErrUnknownUser;
    *oUserID = 1;
    return kUmErrNone;
}

int32_t FakeUserStore::copyUserDirectoryString(uint32_t, QString *oPath)
{
    return answer(userFolder, oPath);
}

int32_t FakeUserStore::copyFilesToInstallDirectoryString(uint32_t, QString *oPath)
{
    // The check comes before the suffix is added; otherwise an unset folder would give "/Files To
    // Install" and pass for a real path.
    return answer(userFolder.isEmpty() ? QString() : userFolder + QStringLiteral("/Files To Install"), oPath);
}

int32_t FakeUserStore::copyPathToLogString(uint32_t, QString *oPath)
{
    return answer(userFolder.isEmpty() ? QString() : userFolder + QStringLiteral("/CorvaneLog.txt"), oPath);
}

int32_t FakeUserStore::copyPathToGlobalConduitsDirectoryString(QString *oPath) const
{
    return answer(globalConduits, oPath);
}

int32_t FakeUserStore::copyPathToUsersConduitsDirectoryString(QString *oPath) const
{
    return answer(userConduits, oPath);
}
