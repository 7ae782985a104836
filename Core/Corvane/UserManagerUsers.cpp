// The users, their passwords and what is stored per user and per conduit.

#include "UserManager.h"

#include "UserManager_p.h"

#include "CvGetDateTime.h"
#include "Folders.h"
#include "MD5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace UserManagerKeys;

namespace {

// Names are compared in a lossy ASCII form: accents are dropped, anything
// else without an ASCII form becomes "?", and case is ignored.
QString asciiFolded(const QString &name)
{
    // Compatibility decomposition splits an accented letter into its base letter and a combining
    // mark, and the loop drops the mark: "Zoë" becomes "zoe". A letter with no such split turns
    // into "?", so "Straße" becomes "stra?e".
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.unicode() < 0x80)
            folded.append(c.toLower());
        else if (c.category() != QChar::Mark_NonSpacing && !c.isLowSurrogate())
            folded.append(QLatin1Char('?'));
    }
    return folded;
}

// A password may be stored as a byte array, as setUserPassword() writes it, or as a string, as
// addUser() does. Any other type, or a missing entry, gives no bytes, which the callers take as
// "no password".
QByteArray passwordBytes(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    if (stored.typeId() == QMetaType::QString)
        return stored.toString().toUtf8();
    return {};
}

// Reads the map inside the list without copying it. The index must be in range, and the pointer is
// good only while the list is unchanged. An element that is not a map gives null, which callers
// skip or report.
const QVariantMap *recordAt(const QVariantList &list, qsizetype index)
{
    const QVariant &element = list.at(index);
    if (element.typeId() != QMetaType::QVariantMap)
        return nullptr;
    return static_cast<const QVariantMap *>(element.constData());
}

QVariantMap *recordAt(QVariantList &list, qsizetype index)
{
    if (list.at(index).typeId() != QMetaType::QVariantMap)
        return nullptr;
    // The non-const operator[] and data() detach shared data first, so writing through this
    // pointer changes this list and not another copy of it.
    return static_cast<QVariantMap *>(list[index].data());
}

// Section and key are joined into one flat key of the user's record: "Sync" and "Port" become
// "Sync - Port". Changing the separator would lose the values already stored.
QString sectionKey(const QString &section, const QString &key)
{
    return section + QStringLiteral(" - ") + key;
}

bool isSectionKeyValid(const QString &section, const QString &key)
{
    // A section may be empty as long as it is not null, but a key needs at least one character.
    return !section.isNull() && !key.isEmpty();
}

// Whether a folder may go to the Trash or be deleted: never the home or
// users folder, nor any folder that holds them.
bool isRemovableUserFolder(const QString &path)
{
    // The canonical path resolves links and "..", so a folder is judged by where it really is. It
    // is empty when the folder does not exist. The root needs its own test, because adding a slash
    // to it gives "//", which no kept path starts with.
    const QString folder = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return false;
    for (const QString &kept : {UserManager::usersRootPath(), Kx::folderPath(Kx::Folder::Home)}) {
        const QString canonical = QFileInfo(kept).canonicalFilePath();
        // A kept folder that does not exist has no canonical path, so its cleaned path is compared
        // instead.
        const QString cleaned = canonical.isEmpty() ? QDir::cleanPath(kept) : canonical;
        // The added slash limits the match to whole components. With "/a/b/Users" kept, "/a/b" is
        // refused because it holds that folder, while "/a/b/Us" is not taken for a parent of it.
        if (cleaned == folder || cleaned.startsWith(folder + QLatin1Char('/')))
            return false;
    }
    return true;
}

} // namespace

// --- users

int32_t UserManager::addUser(const QString &name)
{
    if (name.isEmpty())
        return kUmErrEmptyName;
    uint32_t ignored = 0;
    // The name counts as taken if it is equal after folding, so "ZOE" cannot be added beside
    // "Zoë".
    if (getIDFromName(name, &ignored) == kUmErrNone)
        return kUmErrInUse;

    // The new ID is one more than the larger of the clock value and the highest ID in use. With a
    // clock of 5000 and a highest ID of 1200 it is 5001; with a clock of 1000 it is 1201. Either
    // way it is above every ID in the list, so no search for a duplicate is needed unless the sum
    // wraps.
    uint32_t highest = 0;
    for (qsizetype i = 0; i < mUserList.size(); ++i) {
        if (const QVariantMap *record = recordAt(mUserList, i))
            highest = std::max(highest, lower32Bits(record->value(kUserID)));
    }
    uint32_t newID = std::max(CvGetDateTime(), highest) + 1;
    if (newID == 0) {
        // Past the last ID the count wraps to 0, which means "the current
        // user": take the lowest free ID instead.
        newID = 1;
        // A null pointer asks only whether the ID is in use. Starting from 1, the loop stops at
        // the first gap: with 1, 2 and 4 taken it gives 3.
        while (getIndexWithID(newID, nullptr))
            ++newID;
    }

    QVariantMap record;
    record.insert(kUsername, name);
    record.insert(kUserID, storedNumber(newID));
    record.insert(kPassword, QStringLiteral(""));
    mUserList.append(record);
    // Makes the default folder and its two subfolders. The result of this step is not reported;
    // the user is added in any case.
    createDirectories(name);
    setChanged(true);
    return kUmErrNone;
}

// Works from the list alone and does not look at the clock, so the number can differ from the one
// addUser() gives. An empty list, or one without a valid record, gives 1.
uint32_t UserManager::getNextUserID() const
{
    uint32_t highest = 0;
    bool hasUsers = false;
    for (qsizetype i = 0; i < mUserList.size(); ++i) {
        if (const QVariantMap *record = recordAt(mUserList, i)) {
            hasUsers = true;
            highest = std::max(highest, lower32Bits(record->value(kUserID)));
        }
    }
    return hasUsers ? highest + 1 : 1;
}

int32_t UserManager::deleteUser(uint32_t userID)
{
    // The first record with this ID is removed and the search ends there. Records without an ID
    // are passed over, and an ID that nobody has is not an error.
    for (qsizetype i = 0; i < mUserList.size(); ++i) {
        const QVariantMap *record = recordAt(mUserList, i);
        if (!record || !record->contains(kUserID) || lower32Bits(record->value(kUserID)) != userID)
            continue;
        // The path is taken while the record still exists, since the record pointer is no longer
        // valid after removeAt().
        const QString folder = userDirectory(*record);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            if (!isRemovableUserFolder(folder)) {
                // The folder stays on disk in this case, but the user is still removed from the
                // list. The same holds when moving or deleting the folder fails: each leads to a
                // warning, not to an error code.
                qCWarning(lcUserManager) << "not removing" << folder << "with its user: it holds other folders";
            } else if (!QFile::moveToTrash(folder)) {
                // The Trash is tried first so that the files can be brought back; they are deleted
                // for good only when that move fails.
                qCWarning(lcUserManager) << "could not move" << folder << "to the Trash; deleting it";
                if (!QDir(folder).removeRecursively())
                    qCWarning(lcUserManager) << "could not delete all of" << folder;
            }
        }
        mUserList.removeAt(i);
        setChanged(true);
        return kUmErrNone;
    }
    return kUmErrNone;
}

int32_t UserManager::getUserID(uint16_t index, uint32_t *oUserID) const
{
    // recordAt() does not check the range itself, so the index has to be tested before the call.
    if (index >= numUsers())
        return kUmErrIndexOutOfRange;
    const QVariantMap *record = recordAt(mUserList, index);
    if (!record)
        return kUmErrBadArgument;
    if (oUserID)
        *oUserID = lower32Bits(record->value(kUserID));
    return kUmErrNone;
}

int32_t UserManager::getUserName(uint16_t index, QString *oUserName) const
{
    if (index >= numUsers())
        return kUmErrIndexOutOfRange;
    const QVariantMap *record = recordAt(mUserList, index);
    if (!record)
        return kUmErrBadArgument;
    if (oUserName)
        *oUserName = record->value(kUsername).toString();
    return kUmErrNone;
}

int32_t UserManager::getUserNameByID(uint32_t userID, QString *oUserName) const
{
    uint16_t index = 0;
    if (!getIndexWithID(userID, &index))
        return kUmErrUnknownUser;
    return getUserName(index, oUserName);
}

int32_t UserManager::getIDFromName(const QString &name, uint32_t *oUserID) const
{
    if (name.isEmpty())
        return kUmErrUnknownUser;
    // The wanted name is folded once and each stored name in turn. The first match decides: if
    // that record has no ID, the answer is kUmErrUnknownUser and later records are not tried.
    const QString wanted = asciiFolded(name);
    for (qsizetype i = 0; i < mUserList.size(); ++i) {
        const QVariantMap *record = recordAt(mUserList, i);
        if (!record || asciiFolded(record->value(kUsername).toString()) != wanted)
            continue;
        if (!record->contains(kUserID))
            return kUmErrUnknownUser;
        if (oUserID)
            *oUserID = lower32Bits(record->value(kUserID));
        return kUmErrNone;
    }
    return kUmErrUnknownUser;
}

int32_t UserManager::setuserID(const QString &name, uint32_t newUserID)
{
    uint32_t userID = 0;
    if (const int32_t error = getIDFromName(name, &userID))
        return error;
    // The user being changed is not exempt from this test, so giving a user the ID it already has
    // is also answered with kUmErrInUse.
    if (getIndexWithID(newUserID, nullptr))
        return kUmErrInUse;
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // Only the ID changes. The folder is found by name or by stored path, so nothing on disk has
    // to move.
    record->insert(kUserID, storedNumber(newUserID));
    setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::setUserNameByID(uint32_t userID, const QString &newName)
{
    if (newName.isEmpty())
        return kUmErrBadArgument;
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // The ID is read from the record and not taken from the argument, because the argument may be
    // 0 for the current user and would then differ from the holder's real ID.
    const uint32_t ownID = lower32Bits(record->value(kUserID));
    uint32_t holder = 0;
    // The user's own record does not count as a conflict, so a change of case or accents only,
    // such as "Zoe" to "Zoë", is allowed.
    if (getIDFromName(newName, &holder) == kUmErrNone && holder != ownID)
        return kUmErrInUse;

    const QString oldName = record->value(kUsername).toString();
    const QString newFolderName = getDirectoryStringFromUsername(newName);
    QString source;
    QString target;
    if (record->contains(kUserPath)) {
        source = record->value(kUserPath).toString();
        // A user with a stored path keeps the same parent folder; only the last component follows
        // the new name, in its escaped form.
        target = QFileInfo(source).path() + QLatin1Char('/') + newFolderName;
        if (!QFileInfo(source).isDir())
            createDirectories(oldName);
    } else {
        source = defaultUserDirectory(oldName);
        target = defaultUserDirectory(newName);
        // Makes the old default folder if it is missing, so that the rename below has something to
        // move.
        createDirectories(oldName);
    }
    // Two names can give the same path, for instance when the name does not change, and then there
    // is nothing to move.
    if (!source.isEmpty() && !target.isEmpty() && source != target) {
        // A failed move leaves the folder where it was; the rename goes on.
        if (QFileInfo::exists(target) || !QDir().rename(source, target))
            qCWarning(lcUserManager) << "could not move" << source << "to" << target;
    }
    if (record->contains(kUserPath))
        record->insert(kUserPath, target);
    record->insert(kUsername, newName);
    setChanged(true);
    return kUmErrNone;
}

// --- passwords

QByteArray UserManager::encodePassword(const QString &password)
{
    // The result here is a null array, which setUserPassword() takes as a request to remove the
    // password.
    if (password.isEmpty())
        return {};
    // UTF-8 bytes and their full count: one byte per character would cut
    // every non-ASCII password short.
    const QByteArray bytes = password.toUtf8();
    MD5Context context;
    MD5Init(&context);
    for (qsizetype offset = 0; offset < bytes.size();) {
        // The length is passed on as a 16-bit number, so longer input goes in pieces of at most
        // 65535 bytes: 70000 bytes are hashed as 65535 and then 4465. The digest is the same as
        // for one single call.
        const uint16_t chunk = static_cast<uint16_t>(std::min<qsizetype>(bytes.size() - offset, 0xffff));
        MD5Update(&context, reinterpret_cast<const unsigned char *>(bytes.constData() + offset), chunk);
        offset += chunk;
    }
    MD5Final(&context);
    // The bytes are copied out of the context, which ends with this method. The result is the raw
    // binary digest and not hexadecimal text.
    return QByteArray(reinterpret_cast<const char *>(context.digest), sizeof context.digest);
}

int32_t UserManager::setUserPassword(uint32_t userID, const QByteArray &digest)
{
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // Null and empty differ here: a null digest removes the entry, while an empty one is stored.
    // Both read back as no password.
    if (digest.isNull())
        record->remove(kPassword);
    else
        record->insert(kPassword, digest);
    setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::getUserPassword(uint32_t userID, QString *oUserPassword) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QByteArray bytes = passwordBytes(record->value(kPassword));
    if (bytes.isEmpty())
        return kUmErrNoPassword;
    if (oUserPassword) {
        // Bytes of 0x80 and above have no place in an ASCII string. If there is even one, the
        // caller gets a null string together with kUmErrNone; userPasswordData() gives the bytes
        // themselves.
        const bool isAscii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
        *oUserPassword = isAscii ? QString::fromLatin1(bytes) : QString();
    }
    return kUmErrNone;
}

QByteArray UserManager::userPasswordData(uint32_t userID) const
{
    const QVariantMap *record = userRecord(userID);
    // An unknown user and a user without a password both give an empty array, so a caller who must
    // tell them apart needs one of the methods that return an error code.
    return record ? passwordBytes(record->value(kPassword)) : QByteArray();
}

int32_t UserManager::validatePassword(uint32_t userID, const QString &password) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QByteArray stored = passwordBytes(record->value(kPassword));
    // This test has to come before the comparison: the encoding of an empty password is empty too
    // and would otherwise equal a missing one.
    if (stored.isEmpty())
        return kUmErrNoPassword;
    return encodePassword(password) == stored ? kUmErrNone : kUmErrWrongPassword;
}

// --- per-user flags and lists

int32_t UserManager::getFlag(uint32_t userID, const QString &key, bool absent, bool *out) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // The absent value is used only when the key is missing; a stored value of any type goes
    // through toBool(). For an unknown user the output is not touched.
    if (out)
        *out = record->contains(key) ? record->value(key).toBool() : absent;
    return kUmErrNone;
}

int32_t UserManager::setUserValue(uint32_t userID, const QString &key, const QVariant &value)
{
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // An invalid value means "remove the entry", which the optional setters use to clear theirs.
    // The list is marked as changed even if the new value equals the old one.
    if (value.isValid())
        record->insert(key, value);
    else
        record->remove(key);
    setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::isUserInstalled(uint32_t userID, bool *oIsInstalledUser) const
{
    return getFlag(userID, kUserInstalled, false, oIsInstalledUser);
}

int32_t UserManager::setUserInstall(uint32_t userID, bool isInstalledUser)
{
    return setUserValue(userID, kUserInstalled, isInstalledUser);
}

int32_t UserManager::allowNetworkConnect(uint32_t userID, bool *oAllowConnect) const
{
    return getFlag(userID, kAllowNetwork, false, oAllowConnect);
}

int32_t UserManager::setAllowNetworkConnect(uint32_t userID, bool allowConnect)
{
    return setUserValue(userID, kAllowNetwork, allowConnect);
}

int32_t UserManager::syncReminderEnabled(uint32_t userID, bool *oSyncReminder) const
{
    // Set before the lookup, so an unknown user also reads as "reminder on". The other flags leave
    // the output alone in that case.
    if (oSyncReminder)
        *oSyncReminder = true;
    return getFlag(userID, kSyncReminder, true, oSyncReminder);
}

int32_t UserManager::setSyncReminderEnabled(uint32_t userID, bool syncReminder)
{
    return setUserValue(userID, kSyncReminder, syncReminder);
}

int32_t UserManager::palmAppInstalled(uint32_t userID, bool *oPalmAppInstalled) const
{
    return getFlag(userID, kPalmAppInstalled, false, oPalmAppInstalled);
}

int32_t UserManager::setPalmAppInstalled(uint32_t userID, bool palmAppInstalled)
{
    return setUserValue(userID, kPalmAppInstalled, palmAppInstalled);
}

int32_t UserManager::getAcceptedTypes(uint32_t userID, std::optional<QStringList> *outTypes) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    if (outTypes) {
        const QVariant types = record->value(kAcceptedFileTypes);
        // Both list types are accepted, since setAcceptedTypes() stores a variant list but a
        // string list can stand for the same thing. No entry, or another type, gives nullopt,
        // which is different from an empty list of types.
        if (types.typeId() == QMetaType::QVariantList || types.typeId() == QMetaType::QStringList)
            *outTypes = types.toStringList();
        else
            *outTypes = std::nullopt;
    }
    return kUmErrNone;
}

int32_t UserManager::setAcceptedTypes(uint32_t userID, const std::optional<QStringList> &inTypes)
{
    // The strings are turned into a variant list before they are stored. Without a list the value
    // is invalid, and setUserValue() removes the entry.
    return setUserValue(userID, kAcceptedFileTypes, inTypes ? QVariant(QVariant(*inTypes).toList()) : QVariant());
}

int32_t UserManager::getLastUserSyncTime(uint32_t userID, QDateTime *oDate) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant date = record->value(kUserLastSyncTime);
    if (date.typeId() != QMetaType::QDateTime)
        return kUmErrNoEntry;
    if (oDate)
        *oDate = date.toDateTime();
    return kUmErrNone;
}

int32_t UserManager::setLastUserSyncTime(uint32_t userID, const QDateTime &date)
{
    // The user is checked here first because an unknown one is answered with kUmErrNoEntry,
    // whereas setUserValue() would return kUmErrUnknownUser.
    if (!userRecord(userID))
        return kUmErrNoEntry;
    // An invalid date removes the stored time, after which getLastUserSyncTime() answers
    // kUmErrNoEntry.
    return setUserValue(userID, kUserLastSyncTime, date.isValid() ? QVariant(date) : QVariant());
}

// --- conduit records

QVariantList *UserManager::conduitRecords(QVariantMap &record)
{
    // operator[] adds the entry if it is missing, and a value of another type is replaced by an
    // empty list. Callers that only remove things therefore test the type first, so as not to
    // create a list. The pointer leads into the record and is good only while that entry stays in
    // place.
    QVariant &list = record[kConduitPreferences];
    if (list.typeId() != QMetaType::QVariantList)
        list = QVariantList();
    return static_cast<QVariantList *>(list.data());
}

int32_t UserManager::setConduitValue(uint32_t userID, uint32_t creator, const QString &key, const QVariant &value)
{
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrNoEntry;
    QVariantList *conduits = conduitRecords(*record);
    const bool isPermanent = key == kPermanentSyncAction;
    // Looks for the conduit by its creator and changes the first match; if there is none, a new
    // record is added after the loop.
    for (qsizetype i = 0; i < conduits->size(); ++i) {
        QVariantMap *conduit = recordAt(*conduits, i);
        if (!conduit || !conduit->contains(kConduitCreator))
            continue;
        const QVariant stored = conduit->value(kConduitCreator);
        // Normally the whole stored number must equal the creator. A creator stored as -1 reads as
        // a 64-bit number with every bit set and would not equal 0xffffffff, so for the permanent
        // action that one creator is also compared by its low 32 bits.
        const bool isMatch = stored.toULongLong() == creator
                             || (isPermanent && creator == 0xffffffffu && lower32Bits(stored) == creator);
        if (!isMatch)
            continue;
        // Setting the same name again is not a change and leaves the changed mark alone. For other
        // keys the value is written and marked even if it is equal.
        if (key == kConduitName && conduit->value(kConduitName) == value)
            return kUmErrNone;
        conduit->insert(key, value);
        setChanged(true);
        return kUmErrNone;
    }
    QVariantMap conduit;
    // A new record starts with just the creator and this one value; other values join it through
    // later calls, which find it by the creator.
    conduit.insert(kConduitCreator, storedNumber(creator));
    conduit.insert(key, value);
    conduits->append(conduit);
    setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::getSyncAction(uint32_t userID, uint32_t creator, const QString &key, bool lowBitsOnly,
                                   uint16_t *oSyncPrefs) const
{
    if (oSyncPrefs)
        *oSyncPrefs = 0;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant list = record->value(kConduitPreferences);
    if (list.typeId() != QMetaType::QVariantList)
        return kUmErrNoEntry;
    // The reference points into the local variant, which avoids a copy of the list; the variant
    // has to live as long as the loop uses it.
    const QVariantList &conduits = *static_cast<const QVariantList *>(list.constData());
    for (qsizetype i = 0; i < conduits.size(); ++i) {
        const QVariantMap *conduit = recordAt(conduits, i);
        if (!conduit || !conduit->contains(kConduitCreator))
            continue;
        const QVariant stored = conduit->value(kConduitCreator);
        // The permanent action is looked up by the low 32 bits and the temporary one by the whole
        // number.
        const bool isMatch = lowBitsOnly ? lower32Bits(stored) == creator : stored.toULongLong() == creator;
        if (!isMatch)
            continue;
        // The first record of this creator decides. If it lacks the key, the search ends, even if
        // a later record has the same creator.
        if (!conduit->contains(key))
            return kUmErrNoEntry;
        if (oSyncPrefs)
            *oSyncPrefs = static_cast<uint16_t>(conduit->value(key).toULongLong());
        return kUmErrNone;
    }
    return kUmErrNoEntry;
}

int32_t UserManager::getUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oSyncPrefs) const
{
    return getSyncAction(userID, creator, kPermanentSyncAction, true, oSyncPrefs);
}

int32_t UserManager::setUserPermSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs)
{
    return setConduitValue(userID, creator, kPermanentSyncAction, QVariant::fromValue<uint>(syncPrefs));
}

int32_t UserManager::getUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint16_t *oSyncPrefs) const
{
    return getSyncAction(userID, creator, kTemporarySyncAction, false, oSyncPrefs);
}

int32_t UserManager::setUserTempSyncPreferences(uint32_t userID, uint32_t creator, uint32_t syncPrefs)
{
    return setConduitValue(userID, creator, kTemporarySyncAction, QVariant::fromValue<uint>(syncPrefs));
}

int32_t UserManager::removeUserTempSyncPreferences(uint32_t userID, uint32_t creator)
{
    QVariantMap *record = userRecord(userID);
    // An unknown user or a missing list leaves nothing to remove and counts as success. The type
    // is tested before conduitRecords(), which would otherwise put an empty list into the record.
    if (!record || record->value(kConduitPreferences).typeId() != QMetaType::QVariantList)
        return kUmErrNone;
    QVariantList *conduits = conduitRecords(*record);
    for (qsizetype i = 0; i < conduits->size(); ++i) {
        QVariantMap *conduit = recordAt(*conduits, i);
        if (!conduit || !conduit->contains(kConduitCreator) || !conduit->contains(kTemporarySyncAction)
            || conduit->value(kConduitCreator).toULongLong() != creator)
            continue;
        // Only the temporary action goes. The conduit's record stays, with its name, permanent
        // action and last sync date.
        conduit->remove(kTemporarySyncAction);
        setChanged(true);
        break;
    }
    return kUmErrNone;
}

int32_t UserManager::removeConduitKey(uint32_t userID, const QString &key)
{
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    if (record->value(kConduitPreferences).typeId() != QMetaType::QVariantList)
        return kUmErrNone;
    QVariantList *conduits = conduitRecords(*record);
    // Goes through all of the user's conduits, and the list is marked as changed only if at least
    // one of them had the key.
    bool isRemoved = false;
    for (qsizetype i = 0; i < conduits->size(); ++i) {
        if (QVariantMap *conduit = recordAt(*conduits, i))
            isRemoved |= conduit->remove(key) > 0;
    }
    if (isRemoved)
        setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::deleteUserTempSyncPreferences(uint32_t userID)
{
    return removeConduitKey(userID, kTemporarySyncAction);
}

int32_t UserManager::deleteUserPermSyncPreferences(uint32_t userID)
{
    return removeConduitKey(userID, kPermanentSyncAction);
}

int32_t UserManager::setUserConduitName(uint32_t userID, uint32_t creator, const QString &name)
{
    if (name.isEmpty())
        return kUmErrBadArgument;
    return setConduitValue(userID, creator, kConduitName, name);
}

int32_t UserManager::getLastSyncTime(uint32_t userID, uint32_t creator, QDateTime *oDate) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // A missing entry or one of another type becomes an empty list here, and an element that is
    // not a map becomes an empty map, which the test for the creator then skips.
    const QVariantList conduits = record->value(kConduitPreferences).toList();
    for (const QVariant &element : conduits) {
        const QVariantMap conduit = element.toMap();
        if (!conduit.contains(kConduitCreator) || conduit.value(kConduitCreator).toULongLong() != creator)
            continue;
        const QVariant date = conduit.value(kLastSyncDate);
        if (date.typeId() != QMetaType::QDateTime)
            return kUmErrNoEntry;
        if (oDate)
            *oDate = date.toDateTime();
        return kUmErrNone;
    }
    return kUmErrNoEntry;
}

int32_t UserManager::setLastSyncTime(uint32_t userID, uint32_t creator, const QDateTime &date)
{
    // An invalid date is refused here and does not clear the entry, unlike in
    // setLastUserSyncTime().
    if (!date.isValid())
        return kUmErrBadArgument;
    return setConduitValue(userID, creator, kLastSyncDate, date);
}

// --- per-user values by section and key

int32_t UserManager::getInteger(uint32_t userID, const QString &section, const QString &key, int32_t defaultValue,
                                int32_t *oValue) const
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant value = record->value(sectionKey(section, key));
    // A missing value and one that is not a number both give the default, and the call still
    // succeeds. A negative number survives the round trip: -1 is stored as a 64-bit -1, its low 32
    // bits are 0xffffffff, and the cast makes that -1 again.
    if (oValue)
        *oValue = isNumber(value) ? static_cast<int32_t>(lower32Bits(value)) : defaultValue;
    return kUmErrNone;
}

int32_t UserManager::setInteger(uint32_t userID, const QString &section, const QString &key, int32_t value)
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    return setUserValue(userID, sectionKey(section, key), QVariant::fromValue<qint64>(value));
}

int32_t UserManager::getString(uint32_t userID, const QString &section, const QString &key,
                               const QString &defaultValue, QString *oValue) const
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant value = record->value(sectionKey(section, key));
    // Only a real string counts. A number stored under the same key is not converted; the caller
    // gets the default.
    if (oValue)
        *oValue = value.typeId() == QMetaType::QString ? value.toString() : defaultValue;
    return kUmErrNone;
}

int32_t UserManager::setString(uint32_t userID, const QString &section, const QString &key, const QString &value)
{
    // A null string is refused, but an empty one is a value like any other and is stored.
    if (!isSectionKeyValid(section, key) || value.isNull())
        return kUmErrBadArgument;
    return setUserValue(userID, sectionKey(section, key), value);
}

int32_t UserManager::getArray(uint32_t userID, const QString &section, const QString &key,
                              const QVariantList &defaultValue, QVariantList *oValue) const
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant value = record->value(sectionKey(section, key));
    // Only a variant list is accepted here; a value of any other type, a string list included,
    // gives the default.
    if (oValue)
        *oValue = value.typeId() == QMetaType::QVariantList ? value.toList() : defaultValue;
    return kUmErrNone;
}

int32_t UserManager::setArray(uint32_t userID, const QString &section, const QString &key,
                              const QVariantList &value)
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    return setUserValue(userID, sectionKey(section, key), value);
}

int32_t UserManager::deleteKey(uint32_t userID, const QString &section, const QString &key)
{
    if (!isSectionKeyValid(section, key))
        return kUmErrBadArgument;
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // Removing a key that is not there succeeds without marking the list as changed.
    if (record->remove(sectionKey(section, key)) > 0)
        setChanged(true);
    return kUmErrNone;
}

int32_t UserManager::getLastVersionForAssistant(uint32_t userID, const QString &section, uint32_t *outVersion) const
{
    if (outVersion)
        *outVersion = 0;
    // An empty section is refused here, whereas the general getters and setters refuse only a null
    // one.
    if (section.isEmpty())
        return kUmErrBadArgument;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant value = record->value(sectionKey(section, QStringLiteral("LastCorvaneVersion")));
    // A user without a stored version gets the same error code as an unknown user, and the output
    // is 0 in both cases.
    if (!isNumber(value))
        return kUmErrUnknownUser;
    if (outVersion)
        *outVersion = lower32Bits(value);
    return kUmErrNone;
}

int32_t UserManager::setLastVersionForAssistant(uint32_t userID, const QString &section, uint32_t version)
{
    if (section.isEmpty())
        return kUmErrBadArgument;
    return setUserValue(userID, sectionKey(section, QStringLiteral("LastCorvaneVersion")), storedNumber(version));
}

// --- conduit settings

int32_t UserManager::getDictionaryForConduitDomain(uint32_t userID, const QString &conduitDomain,
                                                   QVariantMap *oDictionary) const
{
    // Cleared first, so that after every error the caller holds an empty dictionary and not an
    // earlier one.
    if (oDictionary)
        oDictionary->clear();
    if (conduitDomain.isEmpty())
        return kUmErrBadArgument;
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    // The domain is used as the key just as it is, with no section in front, so the dictionary
    // sits directly in the user's record.
    const QVariant value = record->value(conduitDomain);
    if (value.typeId() != QMetaType::QVariantMap)
        return kUmErrNoEntry;
    if (oDictionary)
        *oDictionary = value.toMap();
    return kUmErrNone;
}

int32_t UserManager::setDictionaryForConduitDomain(uint32_t userID, const QString &conduitDomain,
                                                   const std::optional<QVariantMap> &dictionary)
{
    if (conduitDomain.isEmpty())
        return kUmErrBadArgument;
    // nullopt removes the domain's entry, while an empty dictionary is stored and can be read back
    // as an empty one.
    return setUserValue(userID, conduitDomain, dictionary ? QVariant(*dictionary) : QVariant());
}

// --- conduit profiles

int32_t UserManager::setProfile(uint32_t userID, const QString &key, const QString &name)
{
    // An empty profile name is allowed and stored; only a null one is refused. No call with a name
    // removes the entry.
    if (name.isNull())
        return kUmErrBadArgument;
    if (!userRecord(userID))
        return kUmErrNoEntry;
    return setUserValue(userID, key, name);
}

int32_t UserManager::getProfile(uint32_t userID, const QString &key, QString *out) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QVariant value = record->value(key);
    // A profile that was never set is answered with kUmErrUnknownUser as well, so this code alone
    // does not tell whether the user exists.
    if (value.typeId() != QMetaType::QString)
        return kUmErrUnknownUser;
    if (out)
        *out = value.toString();
    return kUmErrNone;
}

int32_t UserManager::setBluetoothProfile(uint32_t userID, const QString &profileName)
{
    return setProfile(userID, kBluetoothProfile, profileName);
}

int32_t UserManager::setUSBProfile(uint32_t userID, const QString &profileName)
{
    return setProfile(userID, kUSBProfile, profileName);
}

int32_t UserManager::setNetworkProfile(uint32_t userID, const QString &profileName)
{
    return setProfile(userID, kNetworkProfile, profileName);
}

int32_t UserManager::getBluetoothProfile(uint32_t userID, QString *oProfileName) const
{
    return getProfile(userID, kBluetoothProfile, oProfileName);
}

int32_t UserManager::getUSBProfile(uint32_t userID, QString *oProfileName) const
{
    return getProfile(userID, kUSBProfile, oProfileName);
}

int32_t UserManager::getNetworkProfile(uint32_t userID, QString *oProfileName) const
{
    return getProfile(userID, kNetworkProfile, oProfileName);
}

// --- disabled conduits

std::optional<QStringList> UserManager::getDisabledConduits(uint32_t userID) const
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return std::nullopt;
    const QVariant list = record->value(kDisabledConduits);
    // nullopt stands for an unknown user or for no usable list; an empty list means that one is
    // stored and names nothing.
    if (list.typeId() != QMetaType::QVariantList && list.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return list.toStringList();
}

void UserManager::disableConduit(uint32_t userID, const QString &conduitName)
{
    if (conduitName.isEmpty())
        return;
    QVariantMap *record = userRecord(userID);
    if (!record)
        return;
    QStringList names = getDisabledConduits(userID).value_or(QStringList());
    // The name is added only once, which keeps the list free of repeats however often the conduit
    // is disabled.
    if (!names.contains(conduitName))
        names.append(conduitName);
    record->insert(kDisabledConduits, QVariant(names).toList());
    // Changes to this list are marked by a flag of their own and not by setChanged().
    setConduitsEnabledChanged(true);
}

void UserManager::enableConduit(uint32_t userID, const QString &conduitName)
{
    QVariantMap *record = userRecord(userID);
    if (!record || conduitName.isEmpty())
        return;
    QStringList names = getDisabledConduits(userID).value_or(QStringList());
    // A conduit that was not disabled leaves the record and the flag as they are. removeAll() also
    // takes out repeated names, so one call is enough to enable the conduit.
    if (names.removeAll(conduitName) == 0)
        return;
    record->insert(kDisabledConduits, QVariant(names).toList());
    setConduitsEnabledChanged(true);
}

bool UserManager::isConduitEnabled(uint32_t userID, const QString &conduitName) const
{
    if (conduitName.isEmpty())
        return false;
    const QVariantMap *record = userRecord(userID);
    // Conduits are enabled unless they are listed, so an unknown user or a user without a list
    // gives true. Only an empty name gives false without a lookup.
    if (!record)
        return true;
    const std::optional<QStringList> names = getDisabledConduits(userID);
    return !names || !names->contains(conduitName);
}
