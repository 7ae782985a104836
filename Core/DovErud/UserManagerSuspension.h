#pragma once

#include "UserManager.h"

// Keeps the user manager's update notifications, and optionally its
// writes, off for the guard's life. On the way out notifications come back
// first, then writes, so the one write that follows is announced; an early
// return or a throw cannot leave them off. Guards nest.
class UserManagerSuspension
{
public:
    enum Scope { NotificationsOnly, WritesOnly, NotificationsAndWrites };

    explicit UserManagerSuspension(UserManager *manager, Scope scope = NotificationsAndWrites)
        : mManager(manager)
        , mWrites(scope != NotificationsOnly)
        , mNotifications(scope != WritesOnly)
    {
        if (mWrites && sWriteDepth++ == 0)
            mManager->suspendWrites(true);
        if (mNotifications && sNotificationDepth++ == 0)
            mManager->suspendNotifications(true);
    }
    // Only the outermost guard of a kind switches it on again.
    ~UserManagerSuspension()
    {
        if (mNotifications && --sNotificationDepth == 0)
            mManager->suspendNotifications(false);
        if (mWrites && --sWriteDepth == 0)
            mManager->suspendWrites(false);
    }
    UserManagerSuspension(const UserManagerSuspension &) = delete;
    UserManagerSuspension &operator=(const UserManagerSuspension &) = delete;

private:
    // Main thread only, like the model and the window that use the guards.
    static inline int sWriteDepth = 0;
    static inline int sNotificationDepth = 0;

    UserManager *mManager;
    bool mWrites;
    bool mNotifications;
};
