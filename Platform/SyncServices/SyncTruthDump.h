#pragma once

#include <QByteArray>

class ISyncManager;

namespace Kx {

// The truth as sorted text: schemas, records, staging. One truth always
// gives the same bytes.
QByteArray dumpTruth(ISyncManager &manager);
// Clients with type and per-entity status, and the conflicts journal.
QByteArray dumpClients(ISyncManager &manager);
QByteArray dumpConflicts(ISyncManager &manager);

} // namespace Kx
