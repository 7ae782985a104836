/*
 * Exposes the user manager as plain C-callable functions. A typical call fetches the shared
 * UserManager, turns the caller's CvStringRef or CvURLRef arguments into Qt values, forwards them
 * and answers the manager's result code unchanged. Values going back as references pass through
 * the local helpers, which null the caller's variable first and fill it only on success. Without a
 * manager the functions that need one answer kUmErrNone and do nothing, except that UmGetUserCount
 * writes 0 and UmGetCurrentUser answers kUmErrUnknownUser. A result of 0 therefore does not prove
 * that a value was delivered, so callers have to look at the output too.
 */
#include "UmFunctions.h"

#include "CvReferenceBridges.h"
#include "UmErrorCodes.h"
#include "UserManager.h"

#include <QFileInfo>

namespace {

// Nulls the caller's reference before any work starts, so that an early return or a failed lookup
// leaves null there instead of an old value. A reference already stored in the variable is
// overwritten, not released; the caller has to release it beforehand. One template serves both
// string and URL references.
template <typename Ref>
void clear(Ref *out)
{
    // A null out-address is allowed here and in handOut, so a caller can ask for the result code
    // alone.
    if (out)
        *out = nullptr;
}

// Hands a string to the caller, who owns it.
void handOut(CvStringRef *out, const QString &string)
{
    if (out)
        *out = CvStringCreateWithQString(string);
}

// The object is created only when there is an address to receive it; otherwise it would exist with
// nobody to release it.
void handOut(CvURLRef *out, const QUrl &url)
{
    if (out)
        *out = CvURLCreateWithQUrl(url);
}

// The path form of the kit's folder specifications: only an existing folder
// makes one.
int32_t handOutFolder(int32_t result, const QString &path, CvStringRef *outFolderPath)
{
    // Clearing again costs nothing after a caller that already did so, and keeps the helper
    // correct when used on its own.
    clear(outFolderPath);
    // The manager's own error goes first; the path is looked at only after a success, since it may
    // not have been filled otherwise.
    if (result != kUmErrNone)
        return result;
    // A successful lookup can still end in an error here. If the manager answers 0 with the path
    // of a folder that was never created, the function returns kUmErrBadArgument (-50) and the
    // caller's reference stays null. The folder is not created, and a path naming a plain file is
    // refused in the same way.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return kUmErrBadArgument;
    handOut(outFolderPath, path);
    return kUmErrNone;
}

} // namespace

extern "C" {

// Answers the fixed version 1.1 without needing a manager; either address may be null.
int32_t UmGetLibVersion(uint16_t *major, uint16_t *minor)
{
    if (major)
        *major = 1;
    if (minor)
        *minor = 1;
    return kUmErrNone;
}

int32_t UmGetUserCount(uint16_t *count)
{
    UserManager *manager = UserManager::defaultManager();
    // The count address is optional, and a missing manager counts as no users, so a loop over the
    // indexes simply does not run.
    if (count)
        *count = manager ? manager->numUsers() : 0;
    return kUmErrNone;
}

int32_t UmGetCurrentUser(uint32_t *userID)
{
    UserManager *manager = UserManager::defaultManager();
    // Unlike its neighbours this answers an error without a manager, because 0 would tell the
    // caller that userID had been filled.
    if (!manager)
        return kUmErrUnknownUser;
    if (userID)
        *userID = manager->getCurrentPalmUserID();
    return kUmErrNone;
}

int32_t UmAddUser(CvStringRef name)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->addUser(CvStringToQString(name)) : kUmErrNone;
}

int32_t UmGetUserID(uint16_t index, uint32_t *userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getUserID(index, userID) : kUmErrNone;
}

int32_t UmDeleteUser(uint32_t userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->deleteUser(userID) : kUmErrNone;
}

int32_t UmGetUserName(uint16_t index, CvStringRef *name)
{
    // Runs before the manager is fetched, so that the return without a manager also leaves null.
    clear(name);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString value;
    const int32_t result = manager->getUserName(index, &value);
    // Only a success creates a string; after an error there is nothing for the caller to release.
    if (result == kUmErrNone)
        handOut(name, value);
    return result;
}

int32_t UmGetUserNameByID(uint32_t userID, CvStringRef *name)
{
    clear(name);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString value;
    const int32_t result = manager->getUserNameByID(userID, &value);
    if (result == kUmErrNone)
        handOut(name, value);
    return result;
}

int32_t UmSetUserNameByID(uint32_t userID, CvStringRef name)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setUserNameByID(userID, CvStringToQString(name)) : kUmErrNone;
}

int32_t UmGetIDFromName(CvStringRef name, uint32_t *userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getIDFromName(CvStringToQString(name), userID) : kUmErrNone;
}

int32_t UmGetUserPassword(uint32_t userID, CvStringRef *password)
{
    clear(password);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString value;
    const int32_t result = manager->getUserPassword(userID, &value);
    if (result == kUmErrNone)
        handOut(password, value);
    return result;
}

int32_t UmValidatePassword(uint32_t userID, CvStringRef password)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->validatePassword(userID, CvStringToQString(password)) : kUmErrNone;
}

int32_t UmCopyUserDirectory(uint32_t userID, CvURLRef *folder)
{
    clear(folder);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QUrl url;
    const int32_t result = manager->copyUserDirectory(userID, &url);
    if (result == kUmErrNone)
        handOut(folder, url);
    return result;
}

// Takes the folder as a string, while UmCopyUserDirectory gives it back as a URL.
int32_t UmSetUserDirectory(uint32_t userID, CvStringRef folderName)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setUserDirectory(userID, CvStringToQString(folderName)) : kUmErrNone;
}

int32_t UmGetIDFromDirectory(CvURLRef folder, uint32_t *userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getUserIDFromDirectory(CvURLToQUrl(folder), userID) : kUmErrNone;
}

int32_t UmSetUserInstall(uint32_t userID, uint8_t isInstalledUser)
{
    UserManager *manager = UserManager::defaultManager();
    // Any non-zero byte counts as true: 1 and 2 both reach the manager as true.
    return manager ? manager->setUserInstall(userID, isInstalledUser != 0) : kUmErrNone;
}

int32_t UmIsUserInstalled(uint32_t userID, uint8_t *isInstalledUser)
{
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    // The manager writes to a local bool because the C side uses a byte. The caller's byte becomes
    // exactly 0 or 1 on success and keeps its old content after an error.
    bool value = false;
    const int32_t result = manager->isUserInstalled(userID, &value);
    if (result == kUmErrNone && isInstalledUser)
        *isInstalledUser = value ? 1 : 0;
    return result;
}

// Answers 0 for every user ID, known or not, without asking the manager.
int32_t UmIsUserProfile(uint32_t, uint8_t *isProfileUser)
{
    if (isProfileUser)
        *isProfileUser = 0;
    return kUmErrNone;
}

int32_t UmGetUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *syncPrefs)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getUserPermSyncPreferences(userID, creator, syncPrefs) : kUmErrNone;
}

// The value goes in as 32 bits but UmGetUserPermSyncPreferences answers through a 16-bit address,
// so something like 0x10002 cannot come back whole. The temporary pair has the same widths.
int32_t UmSetUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setUserPermSyncPreferences(userID, creator, syncPrefs) : kUmErrNone;
}

int32_t UmDeleteUserPermSyncPreferences(uint32_t userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->deleteUserPermSyncPreferences(userID) : kUmErrNone;
}

int32_t UmGetUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *syncPrefs)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getUserTempSyncPreferences(userID, creator, syncPrefs) : kUmErrNone;
}

int32_t UmSetUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setUserTempSyncPreferences(userID, creator, syncPrefs) : kUmErrNone;
}

// Drops the entry of a single creator, whereas UmDeleteUserTempSyncPreferences takes only the
// user. The permanent preferences have just the per-user form.
int32_t UmRemoveUserTempSyncPreferences(uint32_t userID, uint32_t creator)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->removeUserTempSyncPreferences(userID, creator) : kUmErrNone;
}

int32_t UmDeleteUserTempSyncPreferences(uint32_t userID)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->deleteUserTempSyncPreferences(userID) : kUmErrNone;
}

int32_t UmCopyRootDirectory(CvURLRef *folder)
{
    clear(folder);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QUrl url;
    const int32_t result = manager->copyRootDirectory(&url);
    if (result == kUmErrNone)
        handOut(folder, url);
    return result;
}

// The default is applied by the manager, not here. Without a manager the value address is not
// written, so a caller that relies on the default should store it there before the call.
int32_t UmGetInteger(uint32_t userID, CvStringRef section, CvStringRef key, int32_t defaultValue, int32_t *value)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getInteger(userID, CvStringToQString(section), CvStringToQString(key), defaultValue,
                                         value)
                   : kUmErrNone;
}

int32_t UmSetInteger(uint32_t userID, CvStringRef section, CvStringRef key, int32_t value)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setInteger(userID, CvStringToQString(section), CvStringToQString(key), value)
                   : kUmErrNone;
}

int32_t UmGetString(uint32_t userID, CvStringRef section, CvStringRef key, CvStringRef defaultValue,
                    CvStringRef *value)
{
    // The references are passed by value, so clearing the output does not change defaultValue even
    // when the caller keeps both in one variable.
    clear(value);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString string;
    const int32_t result = manager->getString(userID, CvStringToQString(section), CvStringToQString(key),
                                              CvStringToQString(defaultValue), &string);
    if (result == kUmErrNone)
        handOut(value, string);
    return result;
}

int32_t UmSetString(uint32_t userID, CvStringRef section, CvStringRef key, CvStringRef value)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->setString(userID, CvStringToQString(section), CvStringToQString(key),
                                        CvStringToQString(value))
                   : kUmErrNone;
}

int32_t UmDeleteKey(uint32_t userID, CvStringRef section, CvStringRef key)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->deleteKey(userID, CvStringToQString(section), CvStringToQString(key)) : kUmErrNone;
}

int32_t UmGetFilesToInstallFolderSpec(uint32_t userID, CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->copyFilesToInstallDirectoryString(userID, &path);
    // The result is passed on unchecked because handOutFolder tests it before using the path.
    return handOutFolder(result, path, outFolderPath);
}

int32_t UmGetSlotCount(uint32_t userID, uint16_t *count)
{
    UserManager *manager = UserManager::defaultManager();
    return manager ? manager->getSlotCount(userID, count) : kUmErrNone;
}

int32_t UmCopySlotName(uint32_t userID, uint16_t slot, CvStringRef *name)
{
    clear(name);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString value;
    const int32_t result = manager->copySlotName(userID, slot, &value);
    if (result == kUmErrNone)
        handOut(name, value);
    return result;
}

// Answers a folder that must exist on disk, so a slot the manager knows can still give
// kUmErrBadArgument when its folder is missing.
int32_t UmGetSlotFolderSpec(uint32_t userID, uint16_t slot, CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->getSlotFolderPathString(userID, slot, &path);
    return handOutFolder(result, path, outFolderPath);
}

// Always refuses and leaves the out-address untouched, unlike the other folder functions, which
// null it first. Callers must go by the code and not read the variable.
int32_t UmGetOSPatchesDirectorySpec(CvStringRef *)
{
    return kUmErrNotSupported;
}

// Takes no user ID, like the three folder functions after it. The four differ only in which path
// they ask the manager for; the existence check and its error code are shared through
// handOutFolder.
int32_t UmGetUsersConduitsDirectory(CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->copyPathToUsersConduitsDirectoryString(&path);
    return handOutFolder(result, path, outFolderPath);
}

int32_t UmGetUsersDisabledConduitsDirectory(CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->copyPathToUsersDisabledConduitsDirectoryString(&path);
    return handOutFolder(result, path, outFolderPath);
}

int32_t UmGetGlobalConduitsDirectory(CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->copyPathToGlobalConduitsDirectoryString(&path);
    return handOutFolder(result, path, outFolderPath);
}

int32_t UmGetGlobalDisabledConduitsDirectory(CvStringRef *outFolderPath)
{
    clear(outFolderPath);
    UserManager *manager = UserManager::defaultManager();
    if (!manager)
        return kUmErrNone;
    QString path;
    const int32_t result = manager->copyPathToGlobalDisabledConduitsDirectoryString(&path);
    return handOutFolder(result, path, outFolderPath);
}

} // extern "C"
