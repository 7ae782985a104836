#pragma once

#include <QDateTime>
#include <QString>

class QDataStream;

// One handheld user as the main window's lists show it. Only the name is
// kept: the values that change on the handheld side are asked of the user
// manager on every read, looking the user up by name (ignoring case).
class KxUserProfile
{
public:
    KxUserProfile() = default;
    explicit KxUserProfile(const QString &name);

    const QString &name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    bool isUser() const { return mIsUser; }
    void setIsUser(bool isUser) { mIsUser = isUser; }

    // The user's last sync time; the distant future when there is none, the
    // user is unknown, or the stored time lies ahead. Kept as the cached
    // value too.
    QDateTime lastSyncDate();
    QDateTime cachedLastSyncDate() const { return mLastSyncDate; }
    // "Never" for the distant future, else the date in the locale's short
    // date-and-time format.
    QString lastSyncDateString();
    // The user's network-sync permission and sync-reminder flag; false on
    // any failure.
    bool netsync() const;
    bool reminder() const;
    // Always 1: the per-connection profiles are read by the handhelds window.
    int usbprofile() const { return 1; }

    // Sequential archive: the name, then isUser as one signed char.
    void encode(QDataStream &stream) const;
    static KxUserProfile decode(QDataStream &stream);

private:
    QString mName;
    QDateTime mLastSyncDate;
    bool mIsUser = true;
};

// Case-insensitive order of the names: negative, 0 or positive.
int CompareUserProfiles(const KxUserProfile &first, const KxUserProfile &second);
