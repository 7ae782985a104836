#include "MonitorLink.h"

#include "BusCall.h"
#include "BusNames.h"
#include "MonitorConnection.h"

#include <QtEndian>

#include <algorithm>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// How long the monitor may take to answer. Not shortened by the timing
// factor: it is the monitor's own pace, and under load a live monitor would
// otherwise count as gone and the session end early.
constexpr auto kLookUpTimeout = 2s;
constexpr auto kStopSyncTimeout = 5s;

QString monitorName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
}

QString interfaceName()
{
    return Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol"));
}

// Served on the monitor's own thread, so it answers while the monitor's
// main thread is busy with the handheld.
QString cancelName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@"));
}

Kx::BusReply callMonitor(const char *selector, std::chrono::milliseconds timeout)
{
    return Kx::callMember(monitorName(), interfaceName(), Kx::memberForSelector(QLatin1String(selector)), {},
                          timeout);
}

} // namespace

MonitorLink::~MonitorLink() = default;

bool BusMonitorLink::isAvailable()
{
    return Kx::nameAnswers(monitorName(), kLookUpTimeout);
}

int32_t BusMonitorLink::currentConnectionType()
{
    const Kx::BusReply reply = callMonitor("currentConnectionType", Kx::kWaitForCallee);
    return reply ? reply.value<int32_t>(0) : 1;
}

QString BusMonitorLink::incomingIPAddressString()
{
    const Kx::BusReply reply = callMonitor("incomingIPAddressString", Kx::kWaitForCallee);
    return reply ? reply.value<QString>(0) : QString();
}

bool BusMonitorLink::stopSync()
{
    // Only a connection of the open session may end it; this one joins
    // here, at its first (and only) session call.
    (void)claimMonitorSession(monitorName());
    return bool(callMonitor("stopSync", kStopSyncTimeout));
}

std::optional<bool> BusMonitorLink::endSync(uint16_t endCode)
{
    (void)claimMonitorSession(monitorName());
    const Kx::BusReply reply =
        Kx::callMember(monitorName(), interfaceName(), Kx::memberForSelector(QStringLiteral("stopSyncWithStatus:")),
                       {QVariant::fromValue(endCode)}, kStopSyncTimeout);
    if (reply && reply.count() >= 1)
        return reply.value<bool>(0);
    // A monitor without the status form is ended the plain way; it cannot
    // say what the handheld answered.
    if (!stopSync())
        return std::nullopt;
    return true;
}

bool BusMonitorLink::cancelSync()
{
    const QString name = cancelName();
    if (!Kx::nameAnswers(name, kLookUpTimeout))
        return false;
    return Kx::callOneWay(name, interfaceName(), Kx::memberForSelector(QStringLiteral("cancelSync")), {});
}

std::optional<bool> BusMonitorLink::isConnected()
{
    const Kx::BusReply reply = Kx::callMember(cancelName(), interfaceName(),
                                              Kx::memberForSelector(QStringLiteral("isConnected")), {},
                                              kLookUpTimeout);
    // A question left unanswered says nothing about the link: the session
    // is the sync's to end, not this look's.
    if (!reply || reply.count() < 1)
        return std::nullopt;
    return reply.value<bool>(0);
}

QString BusMonitorLink::lastLinkError()
{
    const Kx::BusReply reply = Kx::callMember(cancelName(), interfaceName(),
                                              Kx::memberForSelector(QStringLiteral("lastLinkError")), {},
                                              kLookUpTimeout);
    if (!reply || reply.count() < 1)
        return {};
    return reply.value<QString>(0);
}

int BusMonitorLink::slotCount()
{
    constexpr int kMaximumSlots = 32;
    const Kx::BusReply reply = callMonitor("slotEnumerate:", Kx::kWaitForCallee);
    if (!reply || reply.value<uint32_t>(0) != 0)
        return 0;
    // The handheld's reply: a 16-bit count, then one 16-bit reference per slot.
    const QByteArray data = reply.value<QByteArray>(1);
    if (data.size() < 2)
        return 0;
    const int count = qFromBigEndian<quint16>(data.constData());
    return std::min({count, int((data.size() - 2) / 2), kMaximumSlots});
}
