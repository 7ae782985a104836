#include "ConduitorController.h"

#include "LogFunctions.h"
#include "SyncLogWriter.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kStartDelay = 500ms;

} // namespace

ConduitorController::ConduitorController(ConduitServer::Environment environment, QObject *parent)
    : QObject(parent)
    , mEnvironment(std::move(environment))
{
}

ConduitorController::~ConduitorController() = default;

void ConduitorController::applicationDidFinishLaunching()
{
    LogManagerSetupLogging();
    mServer = std::make_unique<ConduitServer>(std::move(mEnvironment));
    // A Conduitor whose session has already ended (the link went while it
    // started) must not take the name the next session's Conduitor needs.
    if (!mServer->claimMonitorSessionAtStart()) {
        QTimer::singleShot(0, mServer.get(), [] { QCoreApplication::exit(1); });
        return;
    }
    // The main application is needed right after the delay; its launch
    // takes about as long, so both run at once.
    mServer->launchUIAppAheadOfStart();
    QTimer::singleShot(Kx::Timing::scaled(kStartDelay), mServer.get(), [server = mServer.get()] {
        server->startServer();
    });
}

void ConduitorController::applicationShouldTerminate()
{
    if (mServer) {
        mServer->stopServer();
        mServer.reset();
    }
    conduitorDebug(QStringLiteral("Quitting"));
}
