#pragma once

#include "UmErrorCodes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// The handheld users of this desktop user, with their conduit actions,
// settings and folders, and a few suite-wide switches, kept in the shared
// defaults domain "com.kestrix.corvane.palmos". Every program of the suite
// goes through here for the users; the domain's other keys belong to the
// programs that write them and survive every write.
//
// Each change is written at once (unless writes are suspended) under a
// lock file shared by the user's processes; a busy lock skips the write and
// the change flags stay set, so the next change writes everything again.
// The whole "User List" of the writer replaces the stored one. After a
// write the notification kUpdateNotification is posted with
// object `Kx::busNameFor("com.kestrix.corvane.usermanager-%@")`.
//
// A user ID of 0 stands for the current user wherever an operation takes a
// user ID (deleteUser excepted); an unknown user answers kUmErrUnknownUser.
// Operations answer the codes of UmErrorCodes.h, 0 on success, also when
// the write that follows a change was skipped. Not thread-safe: a program
// uses its manager from one thread at a time.
class UserManager
{
public:
    static constexpr const char *kDomain = "com.kestrix.corvane.palmos";
    static constexpr const char *kUpdateNotification = "com.kestrix.corvane.usermanager.updateNotification";

    // Reads the domain (and may write it, see readPreferences).
    UserManager();
    // Writes pending changes first.
    ~UserManager();
    UserManager(const UserManager &) = delete;
    UserManager &operator=(const UserManager &) = delete;

    // The process's shared instance, made on first use; re-reads the domain
    // when more than 3,599 ticks passed since any instance last read it.
    // Never null.
    static UserManager *defaultManager();
    // Drops the shared instance (writing its pending changes).
    static void releaseManager();

    // --- the stored state

    // Replaces the in-memory state with the stored one, making users for
    // the folders in ~/Documents/Palm/Users when there are none, and a PC ID
    // when there is none; writes (without notification) when that changed
    // anything. Keeps the change flags.
    void readPreferences();
    // Stores the state and posts the notification; see the class comment.
    void writePreferences();

    // While suspended (process-wide), writes do nothing and the change
    // flags accumulate; lifting the suspension writes once when a flag is set.
    void suspendWrites(bool suspend);
    // While suspended (process-wide), writes post no notification and keep
    // the change flags for the next notified write.
    void suspendNotifications(bool suspend);

    bool changed() const { return mChanged; }
    bool currentUserChanged() const { return mCurrentUserChanged; }
    bool conduitsEnabledChanged() const { return mConduitsEnabledChanged; }
    bool loggingChanged() const { return mLoggingChanged; }
    // Each sets its flag; YES writes at once.
    void setChanged(bool changed);
    void setCurrentUserChanged(bool changed);
    void setConduitsEnabledChanged(bool changed);
    void setLoggingChanged(bool changed);

    uint16_t numUsers() const;
    // The current user's ID; when none is set, the first user's (0 without
    // users).
    uint32_t getCurrentPalmUserID() const;
    void setCurrentPalmUserID(uint32_t userID);
    // The index of the first user with the ID (0: the current user).
    bool getIndexWithID(uint32_t userID, uint16_t *oIndex) const;
    // The live record at the index; null out of range or when the element is
    // not a record. Valid until the user list changes.
    QVariantMap *getUserEntryForIndex(uint16_t index);

    // Whether debug logging is on; `verbose` (may be null) gets the verbose
    // switch.
    bool isLoggingEnabled(bool *verbose) const;
    void setLogging(bool enabled, bool verbose);
    bool deviceListUpdated() const { return mDeviceListUpdated; }
    void setDeviceListUpdated(bool updated);
    // This computer's ID, made from the clock on first use.
    uint32_t getPCId();

    // --- users

    // Appends a user with a new ID and an empty password, and makes its
    // folder. kUmErrEmptyName, or kUmErrInUse for a name that compares equal
    // to an existing one (ASCII-folded, ignoring case).
    int32_t addUser(const QString &name);
    uint32_t getNextUserID() const;
    // Moves the user's folder to the Trash (deleting it when that fails) and
    // removes the record. 0 also when no user has the ID; 0 is no user here.
    int32_t deleteUser(uint32_t userID);
    int32_t getUserID(uint16_t index, uint32_t *oUserID) const;
    int32_t getUserName(uint16_t index, QString *oUserName) const;
    int32_t getUserNameByID(uint32_t userID, QString *oUserName) const;
    int32_t getIDFromName(const QString &name, uint32_t *oUserID) const;
    int32_t setuserID(const QString &name, uint32_t newUserID);
    // Renames the user and moves its folder along (a failed move is ignored).
    int32_t setUserNameByID(uint32_t userID, const QString &newName);

    // --- passwords

    // The 16-byte MD5 digest of the password's UTF-8 bytes; empty for an
    // empty password.
    static QByteArray encodePassword(const QString &password);
    // Stores a digest from encodePassword(); a null array removes it.
    int32_t setUserPassword(uint32_t userID, const QByteArray &digest);
    // The stored digest read as ASCII text (a null string when it is not
    // ASCII); kUmErrNoPassword when none is stored.
    int32_t getUserPassword(uint32_t userID, QString *oUserPassword) const;
    // The stored bytes as they are; empty when none are stored.
    QByteArray userPasswordData(uint32_t userID) const;
    // 0 when the password's digest equals the stored one; kUmErrNoPassword,
    // kUmErrWrongPassword.
    int32_t validatePassword(uint32_t userID, const QString &password) const;

    // --- per-user flags and lists

    int32_t isUserInstalled(uint32_t userID, bool *oIsInstalledUser) const;
    int32_t setUserInstall(uint32_t userID, bool isInstalledUser);
    int32_t allowNetworkConnect(uint32_t userID, bool *oAllowConnect) const;
    int32_t setAllowNetworkConnect(uint32_t userID, bool allowConnect);
    // YES when unset, also for an unknown user (which still answers the error).
    int32_t syncReminderEnabled(uint32_t userID, bool *oSyncReminder) const;
    int32_t setSyncReminderEnabled(uint32_t userID, bool syncReminder);
    int32_t palmAppInstalled(uint32_t userID, bool *oPalmAppInstalled) const;
    int32_t setPalmAppInstalled(uint32_t userID, bool palmAppInstalled);
    // Nothing when none are known.
    int32_t getAcceptedTypes(uint32_t userID, std::optional<QStringList> *outTypes) const;
    // Nothing removes the list.
    int32_t setAcceptedTypes(uint32_t userID, const std::optional<QStringList> &inTypes);
    int32_t getLastUserSyncTime(uint32_t userID, QDateTime *oDate) const;
    int32_t setLastUserSyncTime(uint32_t userID, const QDateTime &date);

    // --- conduit records, by creator code

    int32_t getUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oSyncPrefs) const;
    int32_t setUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs);
    int32_t getUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oSyncPrefs) const;
    int32_t setUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs);
    int32_t removeUserTempSyncPreferences(uint32_t userID, uint32_t creator);
    int32_t deleteUserTempSyncPreferences(uint32_t userID);
    int32_t deleteUserPermSyncPreferences(uint32_t userID);
    int32_t setUserConduitName(uint32_t userID, uint32_t creator, const QString &name);
    int32_t getLastSyncTime(uint32_t userID, uint32_t creator, QDateTime *oDate) const;
    int32_t setLastSyncTime(uint32_t userID, uint32_t creator, const QDateTime &date);

    // --- per-user values under "<section> - <key>"; a null section or an
    // empty key answers kUmErrBadArgument

    int32_t getInteger(uint32_t userID, const QString &section, const QString &key, int32_t defaultValue,
                       int32_t *oValue) const;
    int32_t setInteger(uint32_t userID, const QString &section, const QString &key, int32_t value);
    // The stored string, else the default.
    int32_t getString(uint32_t userID, const QString &section, const QString &key, const QString &defaultValue,
                      QString *oValue) const;
    int32_t setString(uint32_t userID, const QString &section, const QString &key, const QString &value);
    int32_t getArray(uint32_t userID, const QString &section, const QString &key, const QVariantList &defaultValue,
                     QVariantList *oValue) const;
    int32_t setArray(uint32_t userID, const QString &section, const QString &key, const QVariantList &value);
    int32_t deleteKey(uint32_t userID, const QString &section, const QString &key);
    // Under "<section> - LastCorvaneVersion"; kUmErrUnknownUser also when
    // none is stored.
    int32_t getLastVersionForAssistant(uint32_t userID, const QString &section, uint32_t *outVersion) const;
    int32_t setLastVersionForAssistant(uint32_t userID, const QString &section, uint32_t version);

    // --- a conduit's settings, under its domain string

    // kUmErrNoEntry (and an empty map) when none is stored.
    int32_t getDictionaryForConduitDomain(uint32_t userID, const QString &conduitDomain,
                                          QVariantMap *oDictionary) const;
    // Nothing removes the settings.
    int32_t setDictionaryForConduitDomain(uint32_t userID, const QString &conduitDomain,
                                          const std::optional<QVariantMap> &dictionary);

    // --- conduit profiles per connection kind; the getters answer
    // kUmErrUnknownUser when none is stored

    int32_t setBluetoothProfile(uint32_t userID, const QString &profileName);
    int32_t setUSBProfile(uint32_t userID, const QString &profileName);
    int32_t setNetworkProfile(uint32_t userID, const QString &profileName);
    int32_t getBluetoothProfile(uint32_t userID, QString *oProfileName) const;
    int32_t getUSBProfile(uint32_t userID, QString *oProfileName) const;
    int32_t getNetworkProfile(uint32_t userID, QString *oProfileName) const;

    // --- disabled conduits, by bundle file name

    // Nothing for an unknown user or when none are disabled.
    std::optional<QStringList> getDisabledConduits(uint32_t userID) const;
    void disableConduit(uint32_t userID, const QString &conduitName);
    void enableConduit(uint32_t userID, const QString &conduitName);
    bool isConduitEnabled(uint32_t userID, const QString &conduitName) const;

    // --- folders

    // The user's folder name: backslashes doubled, ":" as "\3A", "/" as
    // "\2F", and a name of only "." or ".." with each dot as "\2E", so that
    // no name leaves the users folder. Null for an empty name.
    static QString getDirectoryStringFromUsername(const QString &userName);
    // ~/Documents/Palm/Users, without a trailing slash.
    static QString usersRootPath();
    // The user's folder ("UserPath", else the default one), made with its
    // missing parents.
    int32_t copyUserDirectoryString(uint32_t userID, QString *oUserDirectory);
    // kUmErrNoFolder when the folder is missing afterwards.
    int32_t copyUserDirectory(uint32_t userID, QUrl *oUserDirectory);
    // kUmErrNoFolder when the users folder does not exist (nothing is made).
    int32_t copyRootDirectory(QUrl *oRootDirectory) const;
    int32_t copyFilesToInstallDirectoryString(uint32_t userID, QString *oDirectoryString);
    int32_t conduitCopierSettingsDirectoryString(uint32_t userID, QString *oDirectoryString);
    // The sync log's path; the file is not made.
    int32_t copyPathToLogString(uint32_t userID, QString *oDirectoryString);
    // The conduit folders, made when missing; the global ones are made
    // group-writable for the "admin" group where possible.
    int32_t copyPathToGlobalConduitsDirectoryString(QString *oPath) const;
    int32_t copyPathToUsersConduitsDirectoryString(QString *oPath) const;
    int32_t copyPathToGlobalDisabledConduitsDirectoryString(QString *oPath) const;
    int32_t copyPathToUsersDisabledConduitsDirectoryString(QString *oPath) const;
    // Moves the user's folder to `directoryName` beside it (the name is used
    // as given, not escaped); kUmErrMoveFailed when it cannot be moved.
    int32_t setUserDirectory(uint32_t userID, const QString &directoryName);
    // The user whose folder is `directory`: by "UserPath" or default path
    // (ignoring case), else by equal folder contents.
    int32_t getUserIDFromDirectory(const QUrl &directory, uint32_t *oUserID) const;
    // Makes the user's default folder with "Files To Install" and "Conduit
    // Settings" when it does not exist.
    void createDirectories(const QString &userName) const;
    void createDirectoriesToPath(const QString &path) const;
    // Card-slot folders: the folders directly inside "Files To Install",
    // ordered by name.
    int32_t getSlotCount(uint32_t userID, uint16_t *oSlotCount);
    int32_t copySlotName(uint32_t userID, uint16_t slot, QString *oSlotName);
    int32_t getSlotFolderPathString(uint32_t userID, uint16_t slot, QString *oPathString);

private:
    QVariantMap *userRecord(uint32_t userID);
    const QVariantMap *userRecord(uint32_t userID) const;
    QString defaultUserDirectory(const QString &userName) const;
    QString userDirectory(const QVariantMap &record) const;
    QVariantList *conduitRecords(QVariantMap &record);
    int32_t setConduitValue(uint32_t userID, uint32_t creator, const QString &key, const QVariant &value);
    int32_t getSyncAction(uint32_t userID, uint32_t creator, const QString &key, bool lowBitsOnly,
                          uint16_t *oSyncPrefs) const;
    int32_t removeConduitKey(uint32_t userID, const QString &key);
    int32_t getFlag(uint32_t userID, const QString &key, bool absent, bool *out) const;
    int32_t setUserValue(uint32_t userID, const QString &key, const QVariant &value);
    int32_t getProfile(uint32_t userID, const QString &key, QString *out) const;
    int32_t setProfile(uint32_t userID, const QString &key, const QString &name);
    QStringList slotNames(uint32_t userID, int32_t *error);
    void makeUsersFromFolders();
    void postUpdateNotification();

    QVariantList mUserList;
    bool mChanged = false;
    bool mCurrentUserChanged = false;
    bool mConduitsEnabledChanged = false;
    bool mLoggingChanged = false;
    // Changes not yet stored. The four flags above also say what the next
    // notification reports, and stay set while notifications are
    // suspended; only this one decides whether anything is left to write.
    bool mHasUnwrittenChanges = false;
    uint32_t mCurrentPalmUserID = 0;
    bool mLoggingEnabled = false;
    bool mVerboseLoggingEnabled = false;
    bool mDeviceListUpdated = false;
    uint32_t mPcID = 0;
};
