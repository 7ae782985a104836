/*
 * Puts one conduit's settings together from two sources: the current user store, looked up afresh
 * on each call with user ID 0, and the conduit accessor, which supplies creator code, name and
 * dialogs. The store deals in actions and the conduit in sync types, so one-time settings pass
 * through the two mapping functions on their way in and out. The enabled flag and next-sync text
 * are cached in members, and the text depends on the flag, so changes to the flag must come before
 * the text is rebuilt.
 */
#include "KxConduitSettings.h"

#include "KxConduitUserStore.h"
#include "KxDateExtensions.h"
#include "KxFrameworkStrings.h"
#include "BusNames.h"
#include "UmErrorCodes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

namespace {

constexpr char kConduitorNameFormat[] = "com.kestrix.corvane.conduitor-%@";

} // namespace

// Actions without a case, 5 among them, come out as type 0, the same as action 0.
uint8_t KxConduitSettings::syncTypeForAction(uint16_t action)
{
    switch (action) {
    case 1:
        return 3;
    case 2:
        return 2;
    case 3:
        return 6;
    case 4:
        return 7;
    case 6:
        return 4;
    case 7:
        return 5;
    default:
        return 0;
    }
}

// Not a full inverse of syncTypeForAction: type 1 becomes action 0, which reads back as type 0.
// Types 2 to 7 survive the round trip, for example 6 to action 3 and back to 6.
uint16_t KxConduitSettings::actionForSyncType(uint8_t syncType)
{
    switch (syncType) {
    case 2:
        return 2;
    case 3:
        return 1;
    case 4:
        return 6;
    case 5:
        return 7;
    case 6:
        return 3;
    case 7:
        return 4;
    default:
        return 0;
    }
}

QString KxConduitSettings::getTextForDefault(uint16_t action)
{
    switch (action) {
    case 1:
        return kxFrameworkString("Macintosh overwrites handheld");
    case 2:
        return kxFrameworkString("Handheld overwrites Macintosh");
    case 3:
        return kxFrameworkString("Do nothing");
    default:
        return kxFrameworkString("Synchronize the files");
    }
}

QDateTime KxConduitSettings::distantFuture()
{
    // Later than any real clock time, so the comparison with the current time in
    // lastSyncDateString turns it into "Never".
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

KxConduitSettings::KxConduitSettings(std::shared_ptr<KxConduitAccessor> conduit, const QString &userDirPath)
    : mUserDirPath(userDirPath), mConduit(std::move(conduit))
{
    // fileName() reads mConduit, which the initializer list has already set. Without a store the
    // flag keeps its default of true.
    if (KxConduitUserStore *store = KxConduitUserStore::current())
        mEnabled = store->isConduitEnabled(0, fileName());
}

QString KxConduitSettings::fileName() const
{
    return mConduit ? QFileInfo(mConduit->conduitPath()).fileName() : QString();
}

QString KxConduitSettings::name() const
{
    return mConduit ? mConduit->name() : QString();
}

uint16_t KxConduitSettings::getPermanentSyncAction() const
{
    KxConduitUserStore *store = KxConduitUserStore::current();
    uint16_t action = 0;
    // A failed lookup gives the same 0 as a stored action 0, so callers cannot tell the two apart.
    if (!store || !mConduit || store->getUserPermSyncPreferences(0, mConduit->creatorID(), &action) != kUmErrNone)
        return 0;
    return action;
}

uint16_t KxConduitSettings::getTempSyncAction() const
{
    KxConduitUserStore *store = KxConduitUserStore::current();
    if (!store || !mConduit)
        return 0;
    const uint32_t creator = mConduit->creatorID();
    const QString conduitName = mConduit->name();
    // An empty name is not written, so a conduit that cannot give its name leaves the stored one
    // alone.
    if (!conduitName.isEmpty())
        store->setUserConduitName(0, creator, conduitName);
    uint16_t action = 0;
    if (store->getUserTempSyncPreferences(0, creator, &action) != kUmErrNone)
        return 0;
    return action;
}

void KxConduitSettings::setPermanentSyncAction(uint16_t action)
{
    if (KxConduitUserStore *store = KxConduitUserStore::current(); store && mConduit)
        store->setUserPermSyncPreferences(0, mConduit->creatorID(), action);
}

void KxConduitSettings::setTempSyncAction(uint16_t action)
{
    if (KxConduitUserStore *store = KxConduitUserStore::current(); store && mConduit)
        store->setUserTempSyncPreferences(0, mConduit->creatorID(), action);
}

uint8_t KxConduitSettings::getTempSyncType()
{
    mSyncType = syncTypeForAction(getTempSyncAction());
    return mSyncType;
}

void KxConduitSettings::setTempSyncType(uint8_t syncType)
{
    const uint16_t action = actionForSyncType(syncType);
    // Compares actions, not types: going from type 0 to type 1 writes nothing, as both are action
    // 0. Nor does choosing either create an entry where none is stored, because a missing entry
    // also reads as 0.
    if (action != getTempSyncAction())
        setTempSyncAction(action);
}

bool KxConduitSettings::getEnabled()
{
    if (KxConduitUserStore *store = KxConduitUserStore::current())
        mEnabled = store->isConduitEnabled(0, fileName());
    return mEnabled;
}

void KxConduitSettings::setEnabled(bool enabled)
{
    if (KxConduitUserStore *store = KxConduitUserStore::current()) {
        if (enabled)
            store->enableConduit(0, fileName());
        else
            store->disableConduit(0, fileName());
    }
    // Must precede the update below, which picks its text by this flag.
    mEnabled = enabled;
    updateNextSyncDescription();
}

QString KxConduitSettings::nextSyncDescription()
{
    // Empty doubles as "not yet known", so a conduit that has no text is asked again on each call.
    if (mNextSyncDescription.isEmpty())
        updateNextSyncDescription();
    return mNextSyncDescription;
}

void KxConduitSettings::updateNextSyncDescription()
{
    // Tests the cached flag without asking the store; a change made there by other means shows up
    // only after getEnabled() has refreshed it.
    if (!mEnabled) {
        mNextSyncDescription = kxFrameworkString("Do Nothing");
        return;
    }
    mNextSyncDescription = mConduit ? mConduit->updateNextSyncDescriptionForSyncPref(kOneTimePreference,
                                                                                      getTempSyncType(), mUserDirPath)
                                    : QString();
}

void KxConduitSettings::showConduitSettingsUI()
{
    if (!mConduit)
        return;
    const uint8_t before = getTempSyncType();
    uint8_t syncType = before;
    mConduit->showConduitSettingsUIForSyncPref(kOneTimePreference, &syncType, mUserDirPath, nullptr);
    // The dialog changes only the local copy, so a dialog that leaves the type as it was causes no
    // write.
    if (syncType != before)
        setTempSyncType(syncType);
    mNextSyncDescription.clear();
    updateNextSyncDescription();
}

bool KxConduitSettings::useDefaultUI() const
{
    return !mConduit || !mConduit->wantsUI();
}

QDateTime KxConduitSettings::lastSyncDate()
{
    mLastSyncDate = distantFuture();
    QDateTime stored;
    // Both the result code and the date must be good; otherwise the distant future set above
    // stands.
    if (KxConduitUserStore *store = KxConduitUserStore::current(); store && mConduit
        && store->getLastSyncTime(0, mConduit->creatorID(), &stored) == kUmErrNone && stored.isValid())
        mLastSyncDate = stored;
    return mLastSyncDate;
}

// Conduitor holds its name for the whole of its sync: one question to the
// bus daemon, where a look through every running process would cost the
// main window a scan of the process table for each row it draws.
bool KxConduitSettings::syncUnderWay()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A missing bus interface or a failed query counts as no sync running, since a failed reply's
    // value is false.
    return bus && bus->isServiceRegistered(Kx::busNameFor(QLatin1String(kConduitorNameFormat))).value();
}

QString KxConduitSettings::lastSyncDateString()
{
    if (syncUnderWay())
        return QString(QLatin1String(""));
    const QDateTime date = lastSyncDate();
    // A stored date ahead of the clock also reads as "Never", just like the distant-future
    // placeholder.
    if (!date.isValid() || date > QDateTime::currentDateTimeUtc())
        return kxFrameworkString("Never");
    return KxDateExtensions::dateAsString(date, KxDateExtensions::Style::Short, KxDateExtensions::Style::Short);
}

QIcon KxConduitSettings::helperAppIcon() const
{
    return mConduit ? mConduit->helperAppIcon() : QIcon();
}

bool KxConduitSettings::launchHelperApp()
{
    return mConduit && mConduit->launchHelperApp();
}

bool KxConduitSettings::loadedFromCompatibilityApp() const
{
    return mConduit && mConduit->loadedFromCompatibilityApp();
}
