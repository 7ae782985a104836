#pragma once

#include <QVariantMap>

#include <cstdint>

class SyncManager;

// What the sync manager asks of the encoding utilities when it is made in a
// conduit host: learn the handheld's text encoding, then its per-model
// options from the monitor's device list. Both go to the shared
// KxEncodingUtilities.
void setupEncodingWithSyncManager(SyncManager &manager);
void setupSpecialPIMInfoWithSyncManager(const QVariantMap &info, SyncManager &manager);

// The handheld's Palm encoding number as the last set-up found it (3 when
// the feature could not be read).
uint32_t handheldEncodingNumber();
