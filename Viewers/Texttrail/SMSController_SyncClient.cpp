// After a sync that changed the store, or before the window's first data
// set-up, the window builds its senders again.
#include "SMSController.h"

bool SMSController::needsResetAfterSync() const
{
    return changedDuringSync() || !mInitialDataSetup;
}

void SMSController::resetDataAfterSync()
{
    if (mReset)
        mReset();
}
