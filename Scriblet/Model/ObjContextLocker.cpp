/*
 * Takes the context's lock on construction and releases it once, by unlock() or the destructor; a
 * null context locks nothing.
 */
#include "ObjContextLocker.h"

#include <ObjectContext.h>

ObjContextLocker::ObjContextLocker(Kx::ObjectContext *context, QString label)
    : mContext(context), mLabel(std::move(label))
{
    if (mContext) {
        mContext->lock();
        mLocked = true;
    }
}

ObjContextLocker::~ObjContextLocker()
{
    unlock();
}

void ObjContextLocker::unlock()
{
    if (mLocked) {
        mContext->unlock();
        mLocked = false;
    }
    mLabel.clear();
}
