/*
 * Answers questions about one user by turning the stored name into an ID and asking the user
 * manager with it; a failed call ends in a default value, not an error.
 */
#include "KxUserProfile.h"

#include "KxConduitSettings.h"
#include "UserManager.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocale>

namespace {

bool userID(const QString &name, uint32_t *outID)
{
    // The manager answers 0 for success, and outID counts only then.
    return UserManager::defaultManager()->getIDFromName(name, outID) == 0;
}

} // namespace

KxUserProfile::KxUserProfile(const QString &name)
    : mName(name)
    , mIsUser(true)
{
}

QDateTime KxUserProfile::lastSyncDate()
{
    QDateTime date = KxConduitSettings::distantFuture();
    uint32_t id = 0;
    QDateTime stored;
    if (userID(mName, &id) && UserManager::defaultManager()->getLastUserSyncTime(id, &stored) == 0
        && stored.isValid() && stored <= QDateTime::currentDateTime())
        date = stored;
    mLastSyncDate = date;
    return date;
}

QString KxUserProfile::lastSyncDateString()
{
    const QDateTime date = lastSyncDate();
    // lastSyncDate gives either a time that has passed or the distant future, so this test picks
    // out the second.
    if (date > QDateTime::currentDateTime())
        return QCoreApplication::translate("KxUserProfile", "Never");
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}

bool KxUserProfile::netsync() const
{
    uint32_t id = 0;
    bool allow = false;
    if (!userID(mName, &id) || UserManager::defaultManager()->allowNetworkConnect(id, &allow) != 0)
        return false;
    return allow;
}

bool KxUserProfile::reminder() const
{
    uint32_t id = 0;
    bool remind = false;
    if (!userID(mName, &id) || UserManager::defaultManager()->syncReminderEnabled(id, &remind) != 0)
        return false;
    return remind;
}

void KxUserProfile::encode(QDataStream &stream) const
{
    // decode has to read in this same order. The cached sync date is not written, so a decoded
    // profile has none until lastSyncDate is called.
    stream << mName << qint8(mIsUser ? 1 : 0);
}

KxUserProfile KxUserProfile::decode(QDataStream &stream)
{
    KxUserProfile profile;
    qint8 isUser = 0;
    stream >> profile.mName >> isUser;
    profile.mIsUser = isUser != 0;
    return profile;
}

int CompareUserProfiles(const KxUserProfile &first, const KxUserProfile &second)
{
    // The names ann and Ann give 0, so a result of 0 does not mean identical names.
    return first.name().compare(second.name(), Qt::CaseInsensitive);
}
