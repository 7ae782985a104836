#include "ConduitServer.h"

#include "Bundle.h"
#include "CarbonShims.h"
#include "Format.h"
#include "SyncErrorCodes.h"
#include "SyncLogWriter.h"


void ConduitServer::installCarbonShims()
{
    setStatusTextReceiver([this](const QString &text) { setStatusText(text); });
    ExitToShellHooks hooks;
    hooks.endSync = [this](const QString &name) { endSyncAfterExitToShell(name); };
    hooks.showCriticalAlert = mEnv.showCriticalAlert;
    hooks.originalExitToShell = mEnv.exitToShell;
    SetupExitToShellPatch(std::move(hooks));
}

void ConduitServer::endSyncAfterExitToShell(const QString &conduitName)
{
    debug(Kx::format(QStringLiteral("%@ called ExitToShell"), {conduitName}));
    // The conduit never returns: its failure is written as a returned one
    // would be, and the sync ends here, before any later conduit.
    mEnv.log->addEntry(0, Kx::format(Kx::Bundle::mainBundle().localizedString(QStringLiteral("Failed %@ (0x%04x)")), {conduitName, uint(kSyncErrSystem)}), 0);
    mConduitError = true;
    mSyncSuccessful = false;
    stopSync(mConduitError, mConduitMessages);
}
