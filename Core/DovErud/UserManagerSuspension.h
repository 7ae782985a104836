#pragma once

#include "UserManager.h"

// Keeps the user manager's update notifications, and optionally its
// writes, off for the guard's life. On the way out notifications come back
// first, then writes, so the one write that follows is announced; an early
// return or a throw cannot leave them off.
class UserManagerSuspension
{
public:
    enum Scope { NotificationsOnly, NotificationsAndWrites };

    explicit UserManagerSuspension(UserManager *manager, Scope scope = NotificationsAndWrites)
        : mManager(manager)
        , mWrites(scope == NotificationsAndWrites)
    {
        if (mWrites)
            mManager->suspendWrites(true);
        mManager->suspendNotifications(true);
    }
    ~UserManagerSuspension()
    {
        mManager->suspendNotifications(false);
        if (mWrites)
            mManager->suspendWrites(false);
    }
    UserManagerSuspension(const UserManagerSuspension &) = delete;
    UserManagerSuspension &operator=(const UserManagerSuspension &) = delete;

private:
    UserManager *mManager;
    bool mWrites;
};
