#pragma once

#include "BridgeFailureAlert.h"
#include "PimBridge.h"
#include "PimSourceRegistry.h"
#include "PimStore.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

// The bridge as a per-user service: syncs at start, and again a little
// after the truth or a watched source changes, until the bridge is switched
// off in the settings. A failed sync changes neither side and tells the
// user. Home thread: the main thread.
class PimBridgeService : public QObject
{
    Q_OBJECT
public:
    explicit PimBridgeService(Kx::Pim::PimSourceRegistry &registry, QObject *parent = nullptr);
    ~PimBridgeService() override;

    // Watches the sources and the truth and schedules the first sync. False
    // when a source cannot be watched.
    bool start(QString *error);

Q_SIGNALS:
    // The settings switched the bridge off.
    void switchedOff();

private:
    void schedule();
    void syncNow();

    Kx::Pim::PimSourceRegistry &mRegistry;
    std::vector<std::unique_ptr<Kx::Pim::PimStore>> mWatched;
    QTimer mDebounce;
    BridgeFailureAlert mFailure;
    int mObserver = -1;
    bool mSyncing = false;
};
