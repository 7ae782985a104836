#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class KxSetupAssistantEngine;
class KxSetupWindowController;

// Holds one run of the setup assistants while it is created: the engine,
// and the setup window when the run needs one. Outside a HotSync the
// assistants are created on a worker thread behind a small wait window;
// during a HotSync everything happens on the calling (main) thread.
class KxSetupAssistants : public QObject
{
    Q_OBJECT
public:
    // Creates the run at once (blocking, with the wait window outside a
    // sync). `rebuildConduitsList` is handed to the engine.
    static std::unique_ptr<KxSetupAssistants> assistantsIsSynching(bool isSynching, uint32_t palmUserID,
                                                                   int32_t runMode,
                                                                   std::function<void()> rebuildConduitsList);
    ~KxSetupAssistants() override;

    bool needsUI() const { return mNeedsUI; }
    bool needsToRun() const { return mNeedsToRun; }
    bool isSynching() const { return mIsSynching; }
    bool ready() const { return mReady; }

    // The window, for the caller to show or run; it deletes itself when it
    // closes. Null when the run needs no window.
    KxSetupWindowController *uiReleaseOwnership();
    // The engine of a run that needs no window, for the caller to run().
    std::unique_ptr<KxSetupAssistantEngine> engineReleaseOwnership();

    // The creation step; on the worker thread outside a sync.
    void create();

private:
    KxSetupAssistants(bool isSynching, uint32_t palmUserID, int32_t runMode, std::function<void()> rebuildConduitsList);
    void createBehindWaitWindow();

    std::unique_ptr<KxSetupAssistantEngine> mEngine;
    QPointer<KxSetupWindowController> mUI;
    std::atomic<bool> mReady{false};
    bool mIsSynching = false;
    uint32_t mPalmUserID = 0;
    int32_t mRunMode = 0;
    bool mNeedsToRun = false;
    bool mNeedsUI = false;
    std::function<void()> mRebuildConduitsList;
};
