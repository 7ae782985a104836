#pragma once

// The kit's Um functions: each forwards to one operation of the process's
// shared UserManager and answers its code (UmErrorCodes.h, 0 on success).
// A user ID of 0 stands for the current user where the operation says so.
//
// Strings and folder URLs cross as CvReferences.h objects. Arguments are
// borrowed; what a function hands out through an out argument belongs to
// the caller, who releases it with CvRelease. An out reference is set to
// null when there is nothing to hand out.
//
// The kit's folder specifications have one form here: the folder's
// absolute path as a string reference (`outFolderPath`). A folder that does
// not exist answers -50, as a path that names no folder did for the kit.

#include "CvReferences.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes 1 and 1.
int32_t UmGetLibVersion(uint16_t *major, uint16_t *minor);
// Always 0.
int32_t UmGetUserCount(uint16_t *count);
int32_t UmGetCurrentUser(uint32_t *userID);
int32_t UmAddUser(CvStringRef name);
int32_t UmGetUserID(uint16_t index, uint32_t *userID);
int32_t UmDeleteUser(uint32_t userID);
int32_t UmGetUserName(uint16_t index, CvStringRef *name);
int32_t UmGetUserNameByID(uint32_t userID, CvStringRef *name);
int32_t UmSetUserNameByID(uint32_t userID, CvStringRef name);
int32_t UmGetIDFromName(CvStringRef name, uint32_t *userID);
int32_t UmGetUserPassword(uint32_t userID, CvStringRef *password);
int32_t UmValidatePassword(uint32_t userID, CvStringRef password);
int32_t UmCopyUserDirectory(uint32_t userID, CvURLRef *folder);
int32_t UmSetUserDirectory(uint32_t userID, CvStringRef folderName);
int32_t UmGetIDFromDirectory(CvURLRef folder, uint32_t *userID);
int32_t UmSetUserInstall(uint32_t userID, uint8_t isInstalledUser);
int32_t UmIsUserInstalled(uint32_t userID, uint8_t *isInstalledUser);
// There are no profile users: writes 0, answers 0.
int32_t UmIsUserProfile(uint32_t userID, uint8_t *isProfileUser);
int32_t UmGetUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *syncPrefs);
int32_t UmSetUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs);
int32_t UmDeleteUserPermSyncPreferences(uint32_t userID);
int32_t UmGetUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *syncPrefs);
int32_t UmSetUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs);
int32_t UmRemoveUserTempSyncPreferences(uint32_t userID, uint32_t creator);
int32_t UmDeleteUserTempSyncPreferences(uint32_t userID);
int32_t UmCopyRootDirectory(CvURLRef *folder);
int32_t UmGetInteger(uint32_t userID, CvStringRef section, CvStringRef key, int32_t defaultValue, int32_t *value);
int32_t UmSetInteger(uint32_t userID, CvStringRef section, CvStringRef key, int32_t value);
int32_t UmGetString(uint32_t userID, CvStringRef section, CvStringRef key, CvStringRef defaultValue,
                    CvStringRef *value);
int32_t UmSetString(uint32_t userID, CvStringRef section, CvStringRef key, CvStringRef value);
int32_t UmDeleteKey(uint32_t userID, CvStringRef section, CvStringRef key);
int32_t UmGetFilesToInstallFolderSpec(uint32_t userID, CvStringRef *outFolderPath);
int32_t UmGetSlotCount(uint32_t userID, uint16_t *count);
int32_t UmCopySlotName(uint32_t userID, uint16_t slot, CvStringRef *name);
int32_t UmGetSlotFolderSpec(uint32_t userID, uint16_t slot, CvStringRef *outFolderPath);
// Not supported: answers -43 and touches nothing.
int32_t UmGetOSPatchesDirectorySpec(CvStringRef *outFolderPath);
int32_t UmGetUsersConduitsDirectory(CvStringRef *outFolderPath);
int32_t UmGetUsersDisabledConduitsDirectory(CvStringRef *outFolderPath);
int32_t UmGetGlobalConduitsDirectory(CvStringRef *outFolderPath);
int32_t UmGetGlobalDisabledConduitsDirectory(CvStringRef *outFolderPath);

#ifdef __cplusplus
} // extern "C"
#endif
