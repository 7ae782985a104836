/*
 * Creates one run of the setup assistants and holds it until the caller takes it. The factory
 * blocks until create() is over: during a sync create() runs on the calling thread, otherwise on a
 * worker while a local event loop keeps the wait window alive. create() leaves the run either in
 * mUI or in mEngine, and in neither when there is nothing to run or creation threw. mReady turns
 * true last in every case, so the waiting side can rely on it.
 */
#include "KxSetupAssistants.h"

#include "CreateAssistantsProgress.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupWindowController.h"
#include "LogManager.h"
#include "MainThread.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
}

std::unique_ptr<KxSetupAssistants> KxSetupAssistants::assistantsIsSynching(bool isSynching, uint32_t palmUserID,
                                                                           int32_t runMode,
                                                                           std::function<void()> rebuildConduitsList)
{
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<KxSetupAssistants> holder(
        new KxSetupAssistants(isSynching, palmUserID, runMode, std::move(rebuildConduitsList)));
    if (isSynching)
        holder->create();
    else
        holder->createBehindWaitWindow();
    return holder;
}

KxSetupAssistants::KxSetupAssistants(bool isSynching, uint32_t palmUserID, int32_t runMode,
                                     std::function<void()> rebuildConduitsList)
    : mIsSynching(isSynching)
    , mPalmUserID(palmUserID)
    , mRunMode(runMode)
    , mRebuildConduitsList(std::move(rebuildConduitsList))
{
}

KxSetupAssistants::~KxSetupAssistants()
{
    // A window nobody took closes with its run cancelled.
    if (mUI)
        mUI->cancelAndClose();
}

KxSetupWindowController *KxSetupAssistants::uiReleaseOwnership()
{
    // Clearing mUI passes the window on; otherwise the destructor would cancel the run the caller
    // has just taken.
    KxSetupWindowController *window = mUI;
    mUI = nullptr;
    return window;
}

std::unique_ptr<KxSetupAssistantEngine> KxSetupAssistants::engineReleaseOwnership()
{
    return std::move(mEngine);
}

void KxSetupAssistants::createBehindWaitWindow()
{
    QDialog wait;
    wait.setObjectName(QStringLiteral("setupAssistantsWait"));
    wait.setWindowTitle(QCoreApplication::applicationName());
    auto *layout = new QVBoxLayout(&wait);
    auto *text = new QLabel(&wait);
    text->setObjectName(QStringLiteral("progressText"));
    auto *indicator = new QProgressBar(&wait);
    indicator->setObjectName(QStringLiteral("progressIndicator"));
    indicator->setTextVisible(false);
    layout->addWidget(text);
    layout->addWidget(indicator);
    const QString message = tr("Initializing Setup Assistants...");
    text->setText(message);
    wait.setWindowModality(Qt::ApplicationModal);
    wait.show();

    CreateAssistantsProgress progress(&wait, indicator, text);
    QThread *worker = QThread::create([this] { create(); });
    worker->setObjectName(QStringLiteral("setup assistants"));
    // The calling thread has to keep handling events here: create() may hand the building of the
    // window back to the main thread and wait for its result, so a plain wait() could leave both
    // threads waiting for each other.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollInterval);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (mReady)
            loop.quit();
        else
            progress.setMessage(message);
    });
    connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    poll.start();
    worker->start();
    // If the worker is already done the loop is skipped. If it ends just after this test, the next
    // poll tick or the queued finished signal still ends the loop.
    if (!mReady)
        loop.exec();
    // mReady is set before the thread has returned, and a QThread must not be deleted while it
    // runs.
    worker->wait();
    delete worker;
    poll.stop();
    wait.hide();
}

void KxSetupAssistants::create()
{
    // An exception leaving the worker's function would end the process. Caught here, it is logged
    // and the run simply stays empty.
    try {
        std::unique_ptr<KxSetupAssistantEngine> engine = KxSetupAssistantEngine::engineWithRunMode(
            mRunMode, mPalmUserID, mIsSynching, &mNeedsToRun, &mNeedsUI);
        engine->setDelegate(mRebuildConduitsList);
        // An engine that fails this test is destroyed at the end of the block.
        if (engine->numAssistants() > 0 && mNeedsToRun) {
            // Objects made here belong to this thread; the window and the
            // caller use them on the main thread.
            if (QCoreApplication *app = QCoreApplication::instance())
                engine->moveAssistantsToThread(app->thread());
            if (!mNeedsUI) {
                mEngine = std::move(engine);
            } else {
                mUI = Kx::runOnMainThread([&engine] {
                    return QPointer<KxSetupWindowController>(
                        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine)));
                });
            }
        }
    } catch (const std::exception &error) {
        LogManager::logMessage(QStringLiteral("The setup assistants could not be created: ") +
                               QString::fromUtf8(error.what()));
    }
    mReady = true;
}
