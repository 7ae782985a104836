/*
 * Turns bursts of changes into single sync runs. start() watches one store for each kind of source
 * and observes the truth; both callbacks end in schedule(), which restarts the mDebounce timer,
 * and its timeout runs syncNow(). That reads the settings again and either emits switchedOff() or
 * runs a new PimBridge, whose result clears or shows mFailure.
 */
#include "PimBridgeService.h"

#include "DistributedNotificationCenter.h"
#include "ISyncConstants.h"
#include "PimBridgeSettings.h"
#include "Timing.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPimBridgeService, "kx.pimbridge.service")

namespace {
// Changes come in bursts (a HotSync commits, a program saves many items);
// one sync after the burst is enough.
constexpr std::chrono::milliseconds kDebounce{2000};
} // namespace

PimBridgeService::PimBridgeService(Kx::Pim::PimSourceRegistry &registry, QObject *parent)
    : QObject(parent), mRegistry(registry)
{
    mDebounce.setSingleShot(true);
    mDebounce.setInterval(Kx::Timing::scaled(kDebounce));
    connect(&mDebounce, &QTimer::timeout, this, &PimBridgeService::syncNow);
}

PimBridgeService::~PimBridgeService()
{
    // The observer's callback captures this, so it must be gone before the object is. A value of
    // -1 means that start() never got as far as adding it.
    if (mObserver >= 0)
        Kx::DistributedNotificationCenter::defaultCenter()->removeObserver(mObserver);
}

// error must point to a string, as it is written without a test. The sources to watch are chosen
// once, here.
bool PimBridgeService::start(QString *error)
{
    const PimBridgeSettings settings = PimBridgeSettings::read();
    const struct {
        Kx::Pim::PimSourceKind kind;
        QString uid;
    } wanted[] = {{Kx::Pim::PimSourceKind::AddressBook, settings.sources.addressBook},
                  {Kx::Pim::PimSourceKind::Calendar, settings.sources.calendar},
                  {Kx::Pim::PimSourceKind::TaskList, settings.sources.taskList}};
    for (const auto &w : wanted) {
        // An empty UID stands for the desktop's default source of that kind.
        const auto source = w.uid.isEmpty() ? mRegistry.defaultSource(w.kind) : mRegistry.source(w.uid, w.kind);
        if (!source) {
            *error = QStringLiteral("no such %1: %2").arg(Kx::Pim::kindName(w.kind), w.uid);
            return false;
        }
        auto store = Kx::Pim::PimStore::connect(mRegistry, *source, error);
        if (!store || !store->watch([this] { schedule(); }, error))
            return false;
        mWatched.push_back(std::move(store));
    }
    mObserver = Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, ISyncTruthChangedNotification, QString(), [this](const Kx::DistributedNotification &n) {
            // Our own commits come back as notifications too.
            if (n.object != QLatin1String(Kx::Pim::PimBridge::kClientIdentifier))
                schedule();
        });
    // The first sync also goes through the timer, so it runs from the event loop after start() has
    // returned. That leaves the caller time to connect switchedOff().
    schedule();
    return true;
}

void PimBridgeService::schedule()
{
    // Starting a running timer begins its wait anew: with the unscaled 2 s, changes at 0 s and 1.5
    // s give one sync at 3.5 s.
    mDebounce.start();
}

void PimBridgeService::syncNow()
{
    // With everything on one thread, this is true only when syncNow() is entered again from within
    // syncOnce(), as an event loop running there could do.
    if (mSyncing)
        return;
    const PimBridgeSettings settings = PimBridgeSettings::read();
    if (!settings.enabled) {
        Q_EMIT switchedOff();
        return;
    }
    mSyncing = true;
    Kx::Pim::PimBridge bridge(mRegistry, settings.sources);
    if (bridge.syncOnce()) {
        mFailure.clear();
    } else {
        qCWarning(lcPimBridgeService).noquote() << "sync failed:" << bridge.errorString();
        mFailure.show(bridge.errorString());
    }
    mSyncing = false;
    // Our own writes to the sources notify the views; that burst ends in a
    // sync that finds nothing to do.
}
