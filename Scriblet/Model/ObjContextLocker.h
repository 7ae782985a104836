#pragma once

#include <QString>

namespace Kx {
class ObjectContext;
}

// Holds an object context's lock for a scope; the lock is recursive on the
// holding thread, so guards nest. unlock() gives it up early; the guard's
// end releases it otherwise, on every path out of the scope. A guard
// belongs to the thread that made it.
class ObjContextLocker
{
public:
    ObjContextLocker(Kx::ObjectContext *context, QString label);
    ~ObjContextLocker();
    ObjContextLocker(const ObjContextLocker &) = delete;
    ObjContextLocker &operator=(const ObjContextLocker &) = delete;

    void unlock();
    bool isLocked() const { return mLocked; }
    const QString &label() const { return mLabel; }

private:
    Kx::ObjectContext *mContext;
    bool mLocked = false;
    QString mLabel;
};
