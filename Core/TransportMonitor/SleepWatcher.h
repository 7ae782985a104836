#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

// System sleep through logind: PrepareForSleep(true/false) on the system bus
// becomes "will sleep" / "did wake", and while a handheld is connected a
// sleep inhibitor (mode "block") is held so the system does not sleep in
// the middle of a sync. Without a system bus it does nothing.
class SleepWatcher : public QObject
{
    Q_OBJECT

public:
    // `bus` is the system bus unless a test gives another with a fake logind.
    explicit SleepWatcher(const QDBusConnection &bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    ~SleepWatcher() override;

    // False when there is no system bus or no logind.
    bool isActive() const;
    // Held while `held` is true; released otherwise.
    void setSleepInhibited(bool held);
    bool isSleepInhibited() const;

signals:
    void systemWillSleep();
    void systemHasPoweredOn();

private slots:
    void prepareForSleep(bool start);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
