// The re-sort after launch, behind the progress sheet.
#include "CalltrailController.h"

#include "MainThread.h"
#include "ViewerStrings.h"

void CalltrailController::updateData()
{
    startProgress(viewerStringWithEllipsis(QStringLiteral("Re-sorting%C")));
    // The list belongs to the main thread; the worker only holds the busy
    // flag so no other worker starts meanwhile.
    runWorker([this] {
        if (mResort)
            Kx::runOnMainThread([this] { mResort(); });
    });
    stopProgress();
}
