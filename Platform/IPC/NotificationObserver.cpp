/*
 * Turns the callbacks of a notification centre into a Qt signal, with the object itself as the
 * observer's context.
 */
#include "NotificationObserver.h"

namespace Kx {

NotificationObserver::NotificationObserver(const QString &name, const QString &object, QObject *parent,
                                           DistributedNotificationCenter *center)
    : QObject(parent), mCenter(center)
{
    if (mCenter) {
        mId = mCenter->addObserver(this, name, object,
                                   [this](const DistributedNotification &notification) { emit notified(notification); });
    }
}

NotificationObserver::~NotificationObserver()
{
    // The guarded pointer is null if the centre was deleted first.
    if (mCenter)
        mCenter->removeObserver(mId);
}

} // namespace Kx
