/*
 * Wakes on a timer and, at most once a day, shows one alert for all the overdue handhelds.
 * setReminderTime() starts or stops the timer; a tick runs checkForSyncReminder(), which gathers
 * the users from UserManager and lets reminderMessage() pick the overdue ones and word the text. A
 * process-wide flag marks the check as running until its alert is answered, so ticks under an open
 * alert do nothing. The connected, days and alert functions are supplied by the owner and may be
 * unset.
 */
#include "SyncReminder.h"

#include "MonitorLog.h"

#include "Clock.h"
#include "Timing.h"
#include "UserManager.h"
#include "UserDefaults.h"

#include <atomic>

namespace {

constexpr qint64 kDaySeconds = 86400;
std::atomic<bool> gCheckInProgress{false};

const char kDontRemindSentence[] = "Click OK & Don't Remind to disable this remind for this handheld.";

} // namespace

SyncReminder::SyncReminder(QObject *parent)
    : QObject(parent)
{
}

void SyncReminder::setReminderTime(int days)
{
    MonitorLog::log(QStringLiteral("reminder time: %1").arg(days));
    // Forgetting the last check lets the next tick run one, even if another ran an hour ago.
    mLastReminderCheck.reset();
    if (days == 0) {
        mTimer.reset();
        return;
    }
    // A running timer is left alone, so a change of days does not put off the next tick.
    if (mTimer)
        return;
    mTimer = std::make_unique<QTimer>();
    connect(mTimer.get(), &QTimer::timeout, this, &SyncReminder::checkForSyncReminder);
    mTimer->start(Kx::Timing::scaled(std::chrono::seconds(60)));
}

std::optional<SyncReminder::Message> SyncReminder::reminderMessage(const QList<Candidate> &users, int days,
                                                                   const QDateTime &now)
{
    const qint64 threshold = qint64(days) * kDaySeconds;
    QStringList names;
    Message message;
    qint64 since = 0;
    for (const Candidate &user : users) {
        // A handheld without a valid sync time, or with one that is not in the past, does not
        // count as overdue.
        if (!user.reminderEnabled || !user.lastSync.isValid() || !(user.lastSync < now))
            continue;
        const qint64 elapsed = user.lastSync.secsTo(now);
        // Overdue means strictly more than the threshold: with 7 days set, 604800 seconds is not
        // enough and 604801 is.
        if (elapsed <= threshold)
            continue;
        names << user.name;
        // The ID and `since` end up as those of the last overdue handheld, so they are of use only
        // when the list holds one name.
        message.userID = user.userID;
        since = elapsed;
    }
    if (names.isEmpty())
        return std::nullopt;
    if (names.size() == 1) {
        // Rounded down: 9 days and 20 hours reads as 9 days.
        const qint64 wholeDays = since / kDaySeconds;
        const QString first = wholeDays == 1
                                  ? QStringLiteral("You have not synchronized the handheld \"%1\" in 1 day.").arg(names[0])
                                  : QStringLiteral("You have not synchronized the handheld \"%1\" in %2 days.")
                                        .arg(names[0])
                                        .arg(wholeDays);
        message.text = first + QStringLiteral("\n\n") + QLatin1String(kDontRemindSentence);
        message.singleUser = true;
        return message;
    }
    QString list;
    // Two names give "A" and "B"; three give "A", "B", and "C".
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString quoted = QLatin1Char('"') + names[i] + QLatin1Char('"');
        if (i == 0)
            list = quoted;
        else if (names.size() == 2)
            list += QLatin1Char(' ') + QStringLiteral("and ") + quoted;
        else if (i + 1 == names.size())
            list += QStringLiteral(", and ") + quoted;
        else
            list += QStringLiteral(", ") + quoted;
    }
    // The handhelds have waited for different times, so the text gives the setting as a lower
    // bound, not an elapsed time.
    message.text = days == 1 ? QStringLiteral("You have not synchronized the handhelds %1 in at least 1 day.").arg(list)
                             : QStringLiteral("You have not synchronized the handhelds %1 in at least %2 days.")
                                   .arg(list)
                                   .arg(days);
    return message;
}

bool SyncReminder::isCheckInProgress()
{
    return gCheckInProgress.load();
}

void SyncReminder::checkForSyncReminder()
{
    const auto connected = [this] { return mConnected && mConnected(); };
    // The exchange tests and sets the flag in one step, so of two checks starting together one
    // goes on. A connected handheld ends the check before the flag is touched.
    if (connected() || gCheckInProgress.exchange(true))
        return;
    // Unmarked when the check ends without an alert, else when its alert goes.
    bool alertShown = false;
    // Clears the flag on the early returns below. It refers to alertShown, so setting that to true
    // later leaves the clearing to the alert's callback.
    struct Unmark
    {
        const bool &keep;
        ~Unmark()
        {
            if (!keep)
                gCheckInProgress = false;
        }
    } unmark{alertShown};

    const QDateTime now = Kx::currentDateTime();
    // With the clock set back, secsTo() is negative and would pass as less than a day; the last
    // test then lets the check run instead of waiting for the clock to catch up.
    if (mLastReminderCheck && mLastReminderCheck->secsTo(now) < kDaySeconds && !(now < *mLastReminderCheck))
        return;
    // Noted before the users are read, so a check that finds no one overdue also uses up the day.
    mLastReminderCheck = now;

    const int days = mDays ? mDays() : 0;
    UserManager *users = UserManager::defaultManager();
    if (!users)
        return;
    QList<Candidate> candidates;
    for (uint16_t index = 0; index < users->numUsers(); ++index) {
        Candidate user;
        // The ID must come first, as the later calls need it. A user with any failing answer is
        // left out and the others still count.
        if (users->getUserID(index, &user.userID) != 0 || users->getUserName(index, &user.name) != 0
            || users->syncReminderEnabled(user.userID, &user.reminderEnabled) != 0
            || users->getLastUserSyncTime(user.userID, &user.lastSync) != 0)
            continue;
        candidates << user;
    }
    const std::optional<Message> message = reminderMessage(candidates, days, now);
    // Asked again, since a handheld may have connected while the users were read.
    if (!message || connected() || !mAlert)
        return;
    alertShown = true;
    // Copied out, because the callback may run after `message` is gone.
    const bool singleUser = message->singleUser;
    const uint32_t userID = message->userID;
    mAlert(QStringLiteral("Corvane for Palm OS"), message->text, singleUser, [singleUser, userID](bool dontRemind) {
        if (dontRemind && singleUser) {
            if (UserManager *manager = UserManager::defaultManager())
                manager->setSyncReminderEnabled(userID, false);
        }
        gCheckInProgress = false;
    });
}
