#pragma once

#include "DistributedNotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace Kx {

// A Qt-signal face of one observation: emits notified() for each matching
// notification, on this object's thread, for as long as it lives.
class NotificationObserver : public QObject
{
    Q_OBJECT

public:
    explicit NotificationObserver(const QString &name, const QString &object = {}, QObject *parent = nullptr,
                                  DistributedNotificationCenter *center = DistributedNotificationCenter::defaultCenter());
    ~NotificationObserver() override;

Q_SIGNALS:
    void notified(const Kx::DistributedNotification &notification);

private:
    QPointer<DistributedNotificationCenter> mCenter;
    int mId = 0;
};

} // namespace Kx
