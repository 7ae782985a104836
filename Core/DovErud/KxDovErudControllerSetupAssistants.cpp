// The main controller's road to the setup assistants: the model's hook for
// runs outside a sync, the status server's run at the start of a HotSync,
// and the Help items of the installed assistants.
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupAssistants.h"
#include "KxSetupAssistantsMenus.h"
#include "KxSetupWindowController.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QMainWindow>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kKeepAliveInterval = 1s;

void runSetupAssistants(KxSetupAssistants &assistants)
{
    if (KxSetupWindowController *window = assistants.uiReleaseOwnership()) {
        if (!assistants.isSynching()) {
            window->showWindow();
            return;
        }
        // The handheld waits while the user answers; keep it awake.
        QTimer keepAlive;
        keepAlive.setInterval(Kx::Timing::scaled(kKeepAliveInterval));
        QObject::connect(&keepAlive, &QTimer::timeout, [] { KxDovErudModel::keepDeviceAliveTask(); });
        keepAlive.start();
        const qint64 timeout =
            Kx::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("Sync End Alert Timeout"));
        (void)window->runModalWithTimeout(int(std::clamp<qint64>(timeout, 0, 24 * 3600)));
        keepAlive.stop();
        return;
    }
    if (std::unique_ptr<KxSetupAssistantEngine> engine = assistants.engineReleaseOwnership())
        engine->run();
}

} // namespace

void KxDovErudController::installSetupAssistants()
{
    const auto rebuild = [this] { forceRebuildConduitsList(); };
    setSetupWindowRunning(&KxSetupWindowController::isRunning);
    setSetupAssistantHook([rebuild](bool isSyncing, uint32_t userID, int runMode) {
        if (KxSetupWindowController::isRunning())
            return;
        std::unique_ptr<KxSetupAssistants> assistants =
            KxSetupAssistants::assistantsIsSynching(isSyncing, userID, runMode, rebuild);
        if (assistants)
            runSetupAssistants(*assistants);
    });
    setSetupAssistantRunner([this] {
        if (mModel)
            mModel->runSetupAssistants(mDoingSync, 0, KxSetupAssistantEngine::HotSyncMode);
    });
    (void)KxSetupAssistantsMenus::assistantsMenus(rebuild, mWindow ? mWindow->menuBar() : nullptr);
}
