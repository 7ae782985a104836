/*
 * Guards the start against other processes: one step claims the monitor's session over the bus and
 * reports whether to go on, the other polls until a bus name has no owner.
 */
#include "ConduitServer.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Format.h"
#include "MonitorConnection.h"
#include "SyncErrorCodes.h"
#include "Timing.h"

#include <QDeadlineTimer>
#include <QThread>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kOlderConduitorWait = 10s;
constexpr auto kNamePollStep = 50ms;

} // namespace

bool ConduitServer::claimMonitorSessionAtStart()
{
    // With the variable unset or empty there is no session to claim, so the start goes on.
    if (qEnvironmentVariableIsEmpty("CORVANE_SYNC_SESSION"))
        return true;
    const uint32_t claimed = claimMonitorSession(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@")));
    if (claimed == kSyncErrNone)
        return true;
    debug(Kx::format(QStringLiteral("the monitor refused this Conduitor its session (0x%x); quitting"),
                     {qint64(claimed)}));
    return false;
}

void ConduitServer::waitForOlderConduitor(const QString &name)
{
    if (Kx::nameOwner(name).isEmpty())
        return;
    debug(QStringLiteral("waiting for the Conduitor before to release its name"));
    const QDeadlineTimer deadline(Kx::Timing::scaled(kOlderConduitorWait));
    // The deadline also ends the loop, so the name may still be owned on return.
    while (!Kx::nameOwner(name).isEmpty() && !deadline.hasExpired())
        QThread::msleep(static_cast<unsigned long>(Kx::Timing::scaled(kNamePollStep).count()));
}
