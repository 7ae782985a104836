/*
 * Keeps the in-memory user list and the suite-wide switches in step with the shared defaults
 * domain. readPreferences() loads and repairs the stored state; a setter changes a member and then
 * raises a change flag, which leads straight into writePreferences(), where this class's keys are
 * merged into the domain under the lock and the notification goes out. mHasUnwrittenChanges tracks
 * what is still to be stored, the four other flags what is still to be announced. The suppress
 * switches and the time of the last read are shared by the process's instances. Lookups by user ID
 * go through getIndexWithID(), which turns 0 into the current user.
 */
#include "UserManager.h"

#include "UserManager_p.h"

#include "Bundle.h"
#include "BusNames.h"
#include "Clock.h"
#include "CvGetDateTime.h"
#include "DistributedLock.h"
#include "DistributedNotificationCenter.h"
#include "ProcessShutdown.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcUserManager, "corvane.usermanager")

using namespace UserManagerKeys;

namespace {

// A program that keeps its manager re-reads the domain after this long.
constexpr uint32_t kRereadTicks = 3599;
// A lock dated further than this from now, either way, is taken as stale.
constexpr std::chrono::milliseconds kStaleLockAge{15000};

// Process-wide, shared by every instance.
bool gSuppressWrites = false;
bool gSuppressNotification = false;
uint32_t gLastPreferencesReadCount = 0;

// Guards the pointer below, and the construction or re-read inside defaultManager(). It is not
// recursive, so nothing reached from the constructor or readPreferences() may call
// defaultManager(). Use of the returned manager is not covered.
std::mutex gSharedInstanceMutex;
// Released by the process's shutdown (which writes what is still pending),
// never by a static destructor.
UserManager *gSharedInstance = nullptr;

QString domainName()
{
    return QString::fromLatin1(UserManager::kDomain);
}

// Re-makes a stored number from its lower 32 bits; true when that changed it.
bool normalizeNumber(QVariantMap &map, const QString &key)
{
    const auto found = map.find(key);
    if (found == map.end())
        return false;
    const uint32_t value = lower32Bits(*found);
    if (found->toULongLong() == value && isNumber(*found))
        return false;
    *found = storedNumber(value);
    return true;
}

} // namespace

UserManager::UserManager()
{
    readPreferences();
}

UserManager::~UserManager()
{
    // Only what was never stored: writing the whole list again would put
    // this process's old copy over users other programs added meanwhile.
    if (mHasUnwrittenChanges)
        writePreferences();
}

// A call can re-read the domain, which clears the user list, so a record pointer taken earlier
// must not be used after it.
UserManager *UserManager::defaultManager()
{
    std::lock_guard<std::mutex> locker(gSharedInstanceMutex);
    if (!gSharedInstance) {
        gSharedInstance = new UserManager;
        // The else branch subtracts unsigned, so a wrapped counter still gives the elapsed ticks:
        // a last read at 0xFFFFFFF0 and a count of 0x10 make 32.
        Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("UserManager"), &UserManager::releaseManager);
    } else if (uint32_t(Kx::tickCount() - gLastPreferencesReadCount) > kRereadTicks)
        gSharedInstance->readPreferences();
    return gSharedInstance;
}

void UserManager::releaseManager()
{
    // Declared outside the locked block so that the manager is destroyed after the mutex is
    // released; its destructor may write and post a notification. A second call finds null and
    // destroys nothing.
    std::unique_ptr<UserManager> released;
    {
        std::lock_guard<std::mutex> locker(gSharedInstanceMutex);
        released.reset(std::exchange(gSharedInstance, nullptr));
    }
}

// Edits not yet written are dropped together with the old list. mPcID is not reset, so an ID this
// process already has survives a domain that holds none.
void UserManager::readPreferences()
{
    gLastPreferencesReadCount = Kx::tickCount();
    mHasUnwrittenChanges = false;
    mVerboseLoggingEnabled = false;
    mCurrentPalmUserID = 0;
    mLoggingEnabled = false;
    mDeviceListUpdated = false;
    mUserList.clear();

    bool isChanged = false;
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.synchronize();
    if (const std::optional<QVariantMap> domain = defaults.persistentDomainForName(domainName())) {
        QVariantMap stored = *domain;
        const QVariant list = stored.value(kUserList);
        if (list.typeId() == QMetaType::QVariantList) {
            mUserList = list.toList();
            for (QVariant &element : mUserList) {
                if (element.typeId() != QMetaType::QVariantMap)
                    continue;
                // data() detaches the variant, so the number is corrected in mUserList itself and
                // the copy in `stored` stays as it was.
                QVariantMap *record = static_cast<QVariantMap *>(element.data());
                isChanged |= normalizeNumber(*record, kUserID);
            }
        }
        isChanged |= normalizeNumber(stored, kCurrentUserID);
        isChanged |= normalizeNumber(stored, kPcID);
        if (stored.contains(kCurrentUserID))
            mCurrentPalmUserID = lower32Bits(stored.value(kCurrentUserID));
        if (stored.contains(kPcID))
            mPcID = lower32Bits(stored.value(kPcID));
        if (stored.contains(kLogging))
            mLoggingEnabled = stored.value(kLogging).toBool();
        if (stored.contains(kVerboseLogging))
            mVerboseLoggingEnabled = stored.value(kVerboseLogging).toBool();
        if (stored.contains(kDeviceListUpdated))
            mDeviceListUpdated = stored.value(kDeviceListUpdated).toBool();
    }

    if (mUserList.isEmpty()) {
        makeUsersFromFolders();
        isChanged |= !mUserList.isEmpty();
    }

    // A current ID that no record carries falls back to 0, which getCurrentPalmUserID() resolves
    // to the first user. With users 5 and 9 and a stored current ID of 7, the current user becomes
    // 5.
    uint16_t index = 0;
    if (!getIndexWithID(mCurrentPalmUserID, &index))
        setCurrentPalmUserID(0);

    if (mPcID == 0) {
        mPcID = CvGetDateTime();
        isChanged = true;
    }

    // The previous value is put back afterwards, not plain false, because a caller may have
    // suspended notifications itself. mChanged stays set after this silent write and is reported
    // by the next notified one.
    const bool wasSuppressingNotification = gSuppressNotification;
    gSuppressNotification = true;
    if (isChanged)
        setChanged(true);
    gSuppressNotification = wasSuppressingNotification;
}

void UserManager::makeUsersFromFolders()
{
    const QDir root(usersRootPath());
    if (!root.exists())
        return;
    // The folder listing has no order of its own here; take the names' order.
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    // IDs start at 1 because 0 means the current user. Folders "Ann" and "Bob" become users 1 and
    // 2.
    uint32_t nextID = 1;
    for (const QString &folder : folders) {
        QVariantMap record;
        record.insert(kUsername, folder);
        record.insert(kUserID, storedNumber(nextID++));
        record.insert(kPassword, QStringLiteral(""));
        mUserList.append(record);
    }
}

void UserManager::writePreferences()
{
    if (gSuppressWrites)
        return;

    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.synchronize();
    // Starts from the stored domain, not an empty map: only the six keys inserted below are
    // replaced, and other programs' keys go back as they were read.
    QVariantMap domain = defaults.persistentDomainForName(domainName()).value_or(QVariantMap());

    const QString lockName = QStringLiteral("com.kestrix.corvane.palmos.%1.userlock").arg(Kx::loginName());
    Kx::Result<Kx::DistributedLock> made = Kx::DistributedLock::lockWithName(lockName);
    if (!made) {
        qCWarning(lcUserManager) << "not writing the users: no lock file:" << made.message();
        return;
    }
    Kx::DistributedLock lock = std::move(made).value();
    // The age is checked in both directions because a changed clock can date a lock in the future:
    // 20,000 ms old or 20,000 ms ahead is broken, exactly 15,000 is not. Breaking does not acquire
    // the lock, so tryLock() must still succeed.
    if (const std::optional<QDateTime> date = lock.lockDate(); date && date->toMSecsSinceEpoch() > 0) {
        const std::optional<std::chrono::milliseconds> age = lock.age(Kx::currentDateTime());
        if (age && (*age > kStaleLockAge || *age < -kStaleLockAge))
            lock.breakLock();
    }
    // Another process is writing; our flags stay set, so the next change
    // writes everything again.
    if (!lock.tryLock())
        return;

    domain.insert(kUserList, mUserList);
    // Stores the resolved ID: with no current user set and a first user of ID 5, the domain gets
    // 5, not 0.
    domain.insert(kCurrentUserID, storedNumber(getCurrentPalmUserID()));
    domain.insert(kLogging, mLoggingEnabled);
    domain.insert(kVerboseLogging, mVerboseLoggingEnabled);
    domain.insert(kDeviceListUpdated, mDeviceListUpdated);
    domain.insert(kPcID, storedNumber(mPcID));
    // synchronize() runs only when the domain was accepted. The result is kept in a variable so
    // that the lock is released on failure too.
    const bool isStored = defaults.setPersistentDomain(domain, domainName()) && defaults.synchronize();
    lock.unlock();
    if (!isStored) {
        // Keep the flags: what was not stored must not be reported as stored.
        qCWarning(lcUserManager) << "could not store the users in" << defaults.pathForDomain(domainName());
        return;
    }

    // Cleared as soon as the data is stored, even with notifications suspended; otherwise the
    // destructor would write the list again. The other flags wait until they have been announced.
    mHasUnwrittenChanges = false;
    if (!gSuppressNotification) {
        postUpdateNotification();
        mChanged = false;
        mCurrentUserChanged = false;
        mConduitsEnabledChanged = false;
        mLoggingChanged = false;
    }
}

// Reads the change flags as they stand, so it has to run before writePreferences() clears them.
// Without a notification center nothing is posted, and the caller clears the flags all the same.
void UserManager::postUpdateNotification()
{
    QVariantMap userInfo;
    userInfo.insert(QStringLiteral("User List Changed"), mChanged);
    userInfo.insert(QStringLiteral("Current User Changed"), mCurrentUserChanged);
    QString currentName;
    if (getUserNameByID(0, &currentName) == kUmErrNone) {
        userInfo.insert(QStringLiteral("Conduits Enabled Changed"), mConduitsEnabledChanged);
        userInfo.insert(QStringLiteral("Current User Name"), currentName);
    } else {
        userInfo.insert(QStringLiteral("Logging Changed"), mLoggingChanged);
    }
    userInfo.insert(QStringLiteral("App Sending Notification"), Kx::Bundle::mainBundle().identifier());

    Kx::DistributedNotificationCenter *center = Kx::DistributedNotificationCenter::defaultCenter();
    if (center)
        center->postNotification(QString::fromLatin1(kUpdateNotification),
                                 Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@")), userInfo);
}

// The switch is a plain boolean, so nested suspensions do not add up and the first lift ends them.
// Lifting writes only the pending changes of the instance it is called on.
void UserManager::suspendWrites(bool suspend)
{
    gSuppressWrites = suspend;
    if (!suspend && mHasUnwrittenChanges)
        writePreferences();
}

// Lifting posts nothing by itself; the flags kept meanwhile go out with the next write.
void UserManager::suspendNotifications(bool suspend)
{
    gSuppressNotification = suspend;
}

// Change the state before calling this, since the write happens inside. The pending mark is set
// first so that a skipped or failed write is remembered. Passing false clears only the
// announcement and leaves an unwritten change pending.
void UserManager::setChanged(bool changed)
{
    mChanged = changed;
    if (changed) {
        mHasUnwrittenChanges = true;
        writePreferences();
    }
}

void UserManager::setCurrentUserChanged(bool changed)
{
    mCurrentUserChanged = changed;
    if (changed) {
        mHasUnwrittenChanges = true;
        writePreferences();
    }
}

void UserManager::setConduitsEnabledChanged(bool changed)
{
    mConduitsEnabledChanged = changed;
    if (changed) {
        mHasUnwrittenChanges = true;
        writePreferences();
    }
}

void UserManager::setLoggingChanged(bool changed)
{
    mLoggingChanged = changed;
    if (changed) {
        mHasUnwrittenChanges = true;
        writePreferences();
    }
}

// Capped because a bare cast would turn 65,536 entries into 0. Entries past 65,535 are not reached
// by the ID lookup.
uint16_t UserManager::numUsers() const
{
    return static_cast<uint16_t>(std::min<qsizetype>(mUserList.size(), 0xffff));
}

uint32_t UserManager::getCurrentPalmUserID() const
{
    if (mCurrentPalmUserID == 0 && !mUserList.isEmpty())
        return lower32Bits(mUserList.first().toMap().value(kUserID));
    return mCurrentPalmUserID;
}

void UserManager::setCurrentPalmUserID(uint32_t userID)
{
    mCurrentPalmUserID = userID;
    setCurrentUserChanged(true);
}

// With duplicate IDs the first record wins. Elements that are not records are skipped but still
// counted: in a list of record 5, a string and record 9, ID 9 has index 2. On failure `oIndex` is
// left untouched; it may be null.
bool UserManager::getIndexWithID(uint32_t userID, uint16_t *oIndex) const
{
    if (userID == 0)
        userID = getCurrentPalmUserID();
    const uint16_t count = numUsers();
    for (uint16_t i = 0; i < count; ++i) {
        const QVariant &element = mUserList.at(i);
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariant id = static_cast<const QVariantMap *>(element.constData())->value(kUserID);
        // The validity check keeps a record without an ID from matching.
        if (id.isValid() && lower32Bits(id) == userID) {
            if (oIndex)
                *oIndex = i;
            return true;
        }
    }
    return false;
}

QVariantMap *UserManager::getUserEntryForIndex(uint16_t index)
{
    if (index >= mUserList.size() || mUserList.at(index).typeId() != QMetaType::QVariantMap)
        return nullptr;
    // Non-const access detaches the list and the element, so edits through the pointer land in
    // mUserList. They are not stored until a change flag is raised.
    return static_cast<QVariantMap *>(mUserList[index].data());
}

QVariantMap *UserManager::userRecord(uint32_t userID)
{
    uint16_t index = 0;
    if (!getIndexWithID(userID, &index))
        return nullptr;
    return getUserEntryForIndex(index);
}

// Reads through constData(), which avoids the detaching copy that the non-const overload can
// cause.
const QVariantMap *UserManager::userRecord(uint32_t userID) const
{
    uint16_t index = 0;
    if (!getIndexWithID(userID, &index) || mUserList.at(index).typeId() != QMetaType::QVariantMap)
        return nullptr;
    return static_cast<const QVariantMap *>(mUserList.at(index).constData());
}

bool UserManager::isLoggingEnabled(bool *verbose) const
{
    if (verbose)
        *verbose = mVerboseLoggingEnabled;
    return mLoggingEnabled;
}

// Both switches are set before the flag is raised, so one write stores the pair.
void UserManager::setLogging(bool enabled, bool verbose)
{
    mLoggingEnabled = enabled;
    mVerboseLoggingEnabled = verbose;
    setLoggingChanged(true);
}

// This switch has no flag of its own; raising the logging flag is what gets it written.
void UserManager::setDeviceListUpdated(bool updated)
{
    mDeviceListUpdated = updated;
    setLoggingChanged(true);
}

// Reading the preferences normally supplies the ID already. One made here is written at once, so
// that later runs find the same value.
uint32_t UserManager::getPCId()
{
    if (mPcID == 0) {
        mPcID = CvGetDateTime();
        setChanged(true);
    }
    return mPcID;
}
