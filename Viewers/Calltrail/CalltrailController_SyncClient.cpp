// After a sync that changed the store: every call looks its contact up
// again and the list is sorted anew.
#include "CalltrailController.h"

void CalltrailController::resetDataAfterSync()
{
    for (CallMO *call : allCalls())
        call->resetRecord();
    if (mResort)
        mResort();
}
