#pragma once

#include <QVariantMap>

#include <cstdint>

class SyncManager;

// What the sync manager asks of the encoding utilities when it is made in a
// conduit host: learn the handheld's text encoding, then its per-model
// options from the monitor's device list.
//
// Stand-in until the encoding utilities land: it reads the same handheld
// features the real set-up reads and keeps the encoding number it found.
void setupEncodingWithSyncManager(SyncManager &manager);
void setupSpecialPIMInfoWithSyncManager(const QVariantMap &info, SyncManager &manager);

// The handheld's encoding number as the last set-up found it (3 when the
// feature could not be read).
uint32_t handheldEncodingNumber();
