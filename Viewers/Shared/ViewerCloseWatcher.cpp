/*
 * Turns a watched window's close event into a deferred callback for as long as mEnding returns
 * false.
 */
#include "ViewerCloseWatcher.h"

#include <QEvent>
#include <QTimer>

ViewerCloseWatcher::ViewerCloseWatcher(QObject *parent, std::function<bool()> ending, std::function<void()> onClose)
    : QObject(parent), mEnding(std::move(ending)), mOnClose(std::move(onClose))
{
}

bool ViewerCloseWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && !mEnding()) {
        event->ignore();
        // Runs once the close event has been handled, and is dropped if this watcher is destroyed
        // first.
        QTimer::singleShot(0, this, mOnClose);
        return true;
    }
    return QObject::eventFilter(watched, event);
}
