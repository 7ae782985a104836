// Start-up of a Conduitor and its liaison with the main application and
// the monitor; the sync itself is in the other ConduitServer*.cpp files.

#include "ConduitServer.h"

#include "BusNames.h"
#include "BusServer.h"
#include "CarbonShims.h"
#include "Format.h"
#include "FrameworkConduitCatalog.h"
#include "HandheldText.h"
#include "KitRecordLayout.h"
#include "MainThread.h"
#include "MonitorLink.h"
#include "SyncErrorCodes.h"
#include "SyncLogWriter.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kPingInterval = 2500ms;
constexpr auto kForceQuitDelay = 3s;
// How long a main application Conduitor started may take to announce
// itself before the session is ended.
constexpr auto kUIAvailableLimit = 120s;

constexpr int kMaximumDatabaseName = 31;

constexpr const char *kSharedDomain = "com.kestrix.corvane.palmos";

QString member(const char *selector)
{
    return Kx::memberForSelector(QLatin1String(selector));
}

// Queues `work` to the object's thread without waiting.
template <typename Work>
void later(QObject *context, Work &&work)
{
    QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

} // namespace

ConduitServer::ConduitServer(Environment environment, QObject *parent)
    : QObject(parent)
    , mEnv(std::move(environment))
{
    if (!mEnv.monitor)
        mEnv.monitor = std::make_unique<BusMonitorLink>();
    if (!mEnv.catalog)
        mEnv.catalog = std::make_unique<FrameworkConduitCatalog>();
    if (!mEnv.log)
        mEnv.log = std::make_unique<FrameworkSyncLogWriter>();
    mSystemInfo.m_ProductIdText = mProductID;
    mSystemInfo.m_AllocedLen = sizeof mProductID - 1;
}

ConduitServer::~ConduitServer()
{
    stopServer();
    setStatusTextReceiver({});
}

void ConduitServer::debug(const QString &line) const
{
    mEnv.log->debug(line);
}

// ---- start-up ----------------------------------------------------------------------------

void ConduitServer::launchUIAppAheadOfStart()
{
    if (setupUIProxy()) {
        tearDownUIProxy();
        return;
    }
    mUIAppLaunchedAhead = true;
    mUIAppLaunchAheadSucceeded = openMainApplication();
}

bool ConduitServer::openMainApplication()
{
    debug(QStringLiteral("launching UI app"));
    return mEnv.openApplication && mEnv.openApplication(mainApplicationPath(mEnv.bundlePath));
}

void ConduitServer::startServer()
{
    installCarbonShims();

    mRunning = true;
    mDebugConduits = false;
    {
        Kx::UserDefaults shared{QString::fromLatin1(kSharedDomain)};
        mDebugConduits = shared.boolForKey(QStringLiteral("debugConduits"));
    }

    if (mUI.isBusy().value_or(false)) {
        tearDownUIProxy();
        mRunning = false;
        mServerThreadDone = true;
        terminateSync();
        return;
    }
    mUI.stopModalDialogs();

    // A main application started ahead was not running when Conduitor
    // started, however far it has come since.
    mUIAppRunningOnStartup = !mUIAppLaunchedAhead && setupUIProxy();
    if (mUIAppRunningOnStartup)
        tearDownUIProxy();

    // The server thread: the protocol and the liveness check.
    debug(QStringLiteral("starting new thread to handle server"));
    mServerConnection =
        std::make_unique<Kx::BusServer>(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")));
    const bool serving = mServerConnection->serveOnOwnThread([this](const QDBusMessage &call) -> QDBusMessage {
        const QString name = call.member();
        if (name == member("cancelSync"))
            cancelSync();
        else if (name == member("quitConduitor"))
            quitConduitor();
        else if (name == member("uiAvailable"))
            uiAvailable();
        else if (name == member("pingDevice"))
            pingDevice();
        else if (name == member("terminateSync"))
            terminateSync();
        else if (name == member("syncStarted"))
            return call.createReply(QVariantList{bool(mStarted)});
        else if (name == member("dbInfo:outData:")) {
            QByteArray data;
            const QString database = call.arguments().value(0).toString();
            const uint32_t result = dbInfo(database, &data);
            return call.createReply(QVariantList{result, data});
        } else
            return call.createErrorReply(QDBusError::UnknownMethod, name);
        return {};
    });
    if (serving) {
        mPinger = new QObject;
        mPinger->moveToThread(mServerConnection->thread());
        later(mPinger, [this] {
            auto *timer = new QTimer(mPinger);
            timer->setInterval(Kx::Timing::scaled(kPingInterval));
            connect(timer, &QTimer::timeout, mPinger, [this] { pingUIApp(); });
            timer->start();
        });
    } else {
        debug(Kx::format(QStringLiteral("cannot register the Conduitor name: %@"),
                         {mServerConnection->errorString()}));
    }

    setupSync();
}

void ConduitServer::stopServer()
{
    if (!mServerConnection)
        return;
    debug(QStringLiteral("stopping server"));
    mRunning = false;
    if (mPinger) {
        QObject *pinger = mPinger;
        mPinger = nullptr;
        QMetaObject::invokeMethod(pinger, [pinger] { delete pinger; }, Qt::BlockingQueuedConnection);
    }
    mServerConnection->stop();
    mServerConnection.reset();
    mServerThreadDone = true;
    debug(QStringLiteral("end new thread for server"));
    mEnv.catalog->destroySharedConduitUtilities();
}

bool ConduitServer::setupUIProxy()
{
    mHasStatusObject = mUI.statusObjectAnswers();
    return mHasStatusObject;
}

void ConduitServer::setupSync()
{
    debug(QStringLiteral("setupSync"));
    // One started ahead announces itself once Conduitor's name is there,
    // even when its status object already answers: starting the sync here
    // too would start it twice.
    if (!mUIAppLaunchedAhead && setupUIProxy()) {
        tearDownUIProxy();
        startSync();
        return;
    }
    launchUIApp();
}

QString ConduitServer::mainApplicationPath(const QString &conduitorBundlePath)
{
    QStringList components = QDir::cleanPath(conduitorBundlePath).split(QLatin1Char('/'));
    if (components.size() >= 3 && components.at(components.size() - 2) == QLatin1String("SharedSupport")) {
        components.resize(components.size() - 3);
        return components.join(QLatin1Char('/'));
    }
    if (components.isEmpty())
        return {};
    components.last() = QStringLiteral("Corvane for Palm OS.app");
    return components.join(QLatin1Char('/'));
}

void ConduitServer::launchUIApp()
{
    const bool launched = mUIAppLaunchedAhead ? mUIAppLaunchAheadSucceeded : openMainApplication();
    if (!launched) {
        // Without the main application nobody can start the sync: end the
        // session rather than keep the handheld waiting.
        debug(Kx::format(QStringLiteral("cannot launch the main application at %@"),
                         {mainApplicationPath(mEnv.bundlePath)}));
        terminateSync();
        return;
    }
    QTimer::singleShot(Kx::Timing::scaled(kUIAvailableLimit), this, [this] {
        if (mStarted || mQuitting)
            return;
        debug(QStringLiteral("the main application did not announce itself; ending the sync"));
        terminateSync();
    });
}

void ConduitServer::startSync()
{
    try {
        debug(QStringLiteral("startSync"));
        if (mStarted) {
            debug(QStringLiteral("Attempted to start sync twice"));
            (void)mEnv.monitor->stopSync();
            tearDownUIProxy();
            quit();
            return;
        }
        mStarted = true;
        debug(QStringLiteral("tearing down UI proxy"));
        tearDownUIProxy();
        debug(QStringLiteral("starting sync on new thread"));
        startSyncInternal();
        debug(QStringLiteral("starting sync"));
    } catch (const std::exception &error) {
        debug(Kx::format(QStringLiteral("startSync: %@"), {QString::fromUtf8(error.what())}));
    }
}

void ConduitServer::startSyncInternal()
{
    debug(QStringLiteral("setting up UI proxy"));
    if (setupUIProxy()) {
        debug(QStringLiteral("setting progress as indeterminate"));
        mUI.setProgressIndeterminate();
    }
    debug(QStringLiteral("doSync start"));
    doSync();
    mConduits.clear();
    mEnabledConduitsAtStart.reset();
}

// ---- the liveness check (server thread) ---------------------------------------------------

void ConduitServer::pingUIApp()
{
    if (!mHasStatusObject)
        return;
    if (mUI.answersBusyQuestion())
        return;
    debug(QStringLiteral("UI app is no longer alive - either crashed or force quit"));
    tearDownUIProxy();
    cancelSync();
    if (mQuitScheduled.exchange(true))
        return;
    QTimer::singleShot(Kx::Timing::scaled(kForceQuitDelay), mPinger, [this] {
        // A Conduitor already on its way out is left to finish: killing it
        // now could cut the user manager's last write short.
        if (mQuitting)
            return;
        debug(QStringLiteral("force quitting Conduitor; a conduit is probably locked up"));
        if (mEnv.forceQuit)
            mEnv.forceQuit();
    });
}

// ---- ConduitorProtocol -------------------------------------------------------------------

void ConduitServer::cancelSync()
{
    try {
        debug(QStringLiteral("cancelSync"));
        mCancel = true;
        // At once, from this thread: conduits reading the status bits see
        // the cancel before the main thread gets to it.
        {
            const std::lock_guard lock(mManagersMutex);
            if (mManagersLive)
                SyncManager::manager()->setStatusBits(1);
        }
        // The monitor is told from this thread too: the main thread may sit
        // inside a conduit's handheld calls for as long as the conduit runs,
        // and until the monitor knows, it carries every one of them out.
        // Its cancel name answers on a thread of its own, so this does not
        // wait on the handheld.
        if (mEnv.monitor->cancelSync()) {
            debug(QStringLiteral("telling TM to cancel sync"));
            return;
        }
        debug(QStringLiteral("the monitor's cancel name does not answer"));
        later(this, [this] { quit(); });
    } catch (...) {
    }
}

void ConduitServer::quitConduitor()
{
    later(this, [this] {
        tearDownUIProxy();
        quit();
    });
}

void ConduitServer::uiAvailable()
{
    later(this, [this] {
        if (!setupUIProxy()) {
            debug(QStringLiteral("the announced status object does not answer"));
            return;
        }
        tearDownUIProxy();
        startSync();
    });
}

void ConduitServer::pingDevice()
{
    try {
        const std::lock_guard lock(mManagersMutex);
        if (mManagersLive)
            (void)SyncManager::manager()->yieldCycles(1);
    } catch (...) {
    }
}

void ConduitServer::terminateSync()
{
    if (!Kx::isMainThread()) {
        later(this, [this] { terminateSync(); });
        return;
    }
    debug(QStringLiteral("terminating sync"));
    try {
        (void)mEnv.monitor->stopSync();
    } catch (...) {
    }
    stopSync(false, false);
}

uint32_t ConduitServer::dbInfo(const QString &databaseName, QByteArray *outData)
{
    const std::lock_guard lock(mManagersMutex);
    if (!mManagersLive)
        return kSyncErrWriteFailed;
    try {
        const QByteArray name = HandheldText::encode(databaseName, kMaximumDatabaseName);
        SyncFindDbByNameParams params{kSyncFindDbInfo, 0, name.constData()};
        SyncDatabaseInfoType info{};
        const uint32_t result = SyncManager::manager()->findDbByName(&params, &info);
        if (result != kSyncErrNone)
            return result;
        if (outData)
            *outData = KitLayout::toWire(info);
        return kSyncErrNone;
    } catch (const std::exception &) {
        return kSyncErrNoConnection;
    }
}

void ConduitServer::setStatusText(const QString &text)
{
    if (const MainApplicationLink *status = ui())
        status->setStatusText(text);
}

void ConduitServer::quit()
{
    if (mQuitting.exchange(true))
        return;
    debug(QStringLiteral("quitting"));
    if (mEnv.quit)
        later(this, [this] { mEnv.quit(); });
}
