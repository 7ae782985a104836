#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Tells the user, at most once a day, which handhelds have gone unsynced for
// longer than the chosen number of days.
class SyncReminder : public QObject
{
    Q_OBJECT

public:
    struct Candidate
    {
        QString name;
        uint32_t userID = 0;
        bool reminderEnabled = true;
        QDateTime lastSync;
    };
    struct Message
    {
        QString text;
        // Only a single handheld's alert offers "OK & Don't Remind".
        bool singleUser = false;
        uint32_t userID = 0;
    };
    // Shows the alert (title, text, whether to offer "OK & Don't Remind")
    // without waiting for it, and calls `done` once it has gone: true when
    // the user chose "OK & Don't Remind", false for "OK" or an alert closed
    // without a button (a handheld connected).
    using AlertDone = std::function<void(bool dontRemind)>;
    using AlertFunction =
        std::function<void(const QString &title, const QString &text, bool offerDontRemind, AlertDone done)>;

    explicit SyncReminder(QObject *parent = nullptr);

    // days 0 turns the reminder off; otherwise the next 60-second tick checks.
    void setReminderTime(int days);
    bool isArmed() const { return mTimer != nullptr; }
    void setLastReminderCheck(const std::optional<QDateTime> &when) { mLastReminderCheck = when; }
    std::optional<QDateTime> lastReminderCheck() const { return mLastReminderCheck; }

    void setConnectedFunction(std::function<bool()> connected) { mConnected = std::move(connected); }
    void setAlertFunction(AlertFunction alert) { mAlert = std::move(alert); }
    // Reads "days to remind to sync"; tests give their own.
    void setDaysFunction(std::function<int()> days) { mDays = std::move(days); }

    // One check, as on each timer tick. A check lasts until its alert has
    // gone: no other check runs meanwhile.
    void checkForSyncReminder();
    static bool isCheckInProgress();

    // The alert text for the overdue handhelds among `users`; none when no
    // handheld is overdue. `days` is the setting.
    static std::optional<Message> reminderMessage(const QList<Candidate> &users, int days, const QDateTime &now);

private:
    std::unique_ptr<QTimer> mTimer;
    std::optional<QDateTime> mLastReminderCheck;
    std::function<bool()> mConnected;
    AlertFunction mAlert;
    std::function<int()> mDays;
};
