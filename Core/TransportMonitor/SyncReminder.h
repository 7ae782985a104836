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
    // The alert: title, text, whether to offer "OK & Don't Remind"; returns
    // true when the user chose it.
    using AlertFunction = std::function<bool(const QString &title, const QString &text, bool offerDontRemind)>;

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

    // One check, as on each timer tick.
    void checkForSyncReminder();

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
